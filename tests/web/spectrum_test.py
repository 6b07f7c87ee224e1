#!/usr/bin/env python3
"""The spectrum page with a peptide, in headless Chromium, served by lighttpd.

Usage: spectrum_test.py --source SOURCE_DIR --program SCANBINDER --out SCREENSHOT_DIR [--keep]

Sets up a scratch installation whose data directory holds the collection "lab": the
theoretical spectra of six peptides as PKL files (lab/pep6/) condensed into the run
lab/pep6.mzXML, and the same six spectra of another writer as an mzXML run (lab/ix.mzXML)
and an mzML run (mzml/ix.mzML); and a spectrum of 10,000 peaks holding the ions of a
40-residue peptide. Runs `scanBinder view` for every case the page shows, so that the
page's labels are compared with the command line's, then drives the page through
tests/web/spectrum_test.mjs (Node, puppeteer-core, Debian's chromium).
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webharness  # noqa: E402
from webharness import ScratchTree  # noqa: E402

RESIDUES = {
    "G": 57.021464, "A": 71.037114, "S": 87.032028, "P": 97.052764, "V": 99.068414, "T": 101.047679,
    "L": 113.084064, "I": 113.084064, "N": 114.042927, "D": 115.026943, "Q": 128.058578, "K": 128.094963,
    "E": 129.042593, "M": 131.040485, "H": 137.058912, "F": 147.068414, "R": 156.101111, "Y": 163.063329,
    "W": 186.079313,
}
PROTON = 1.007276
WATER = 18.010565

# (ProForma, sequence, {position: modification mass})
PEPTIDES = [
    ("LVNEVTEFAK", "LVNEVTEFAK", {}),
    ("YLYEIARR", "YLYEIARR", {}),
    ("HPYFYAPELLFFAK", "HPYFYAPELLFFAK", {}),
    ("AEFVEVTK", "AEFVEVTK", {}),
    ("SAM[Oxidation]PLER", "SAMPLER", {2: 15.994915}),
    ("EVES[Phospho]PEK", "EVESPEK", {3: 79.966331}),
]
LONG = "MKWVTFISLLLLFSSAYSRGVFRRDTHKSEIAHRFKDLGE"  # 40 residues


def ions(sequence, shifts):
    masses = [RESIDUES[aa] + shifts.get(i, 0.0) for i, aa in enumerate(sequence)]
    total = WATER + sum(masses)
    b, out = 0.0, []
    for i in range(len(sequence) - 1):
        b += masses[i]
        out.append((b + PROTON, 500.0 + i))
        out.append((total - b + PROTON, 1000.0 + i))
    return total, out


def write_pkl(path, precursor_mz, peaks):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("%0.4f\t%.0f\t2\n" % (precursor_mz, 250000.0))
        for mz, intensity in sorted(peaks):
            f.write("%.4f\t%.1f\n" % (mz, intensity))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    if not os.path.isdir(os.path.join(source, "node_modules", "puppeteer-core")):
        print("spectrum: puppeteer-core is not installed: run scripts/install-deps.sh (npm ci)")
        return 77
    chromium = shutil.which("chromium")
    if chromium is None:
        print("spectrum: chromium is not installed: run scripts/install-deps.sh")
        return 77

    tree = ScratchTree(source, args.program, keep=args.keep)
    for k, (_, sequence, shifts) in enumerate(PEPTIDES):
        total, peaks = ions(sequence, shifts)
        write_pkl(tree.path("data/lab/pep6/pep6.%d.%d.2.pkl" % (k + 1, k + 1)), (total + 2 * PROTON) / 2,
                  peaks + [(333.3, 77.0)])
    shutil.copy(os.path.join(source, "tests/data/interop/msconvert_default.mzXML"), tree.path("data/lab/ix.mzXML"))
    os.makedirs(tree.path("data/mzml"))
    shutil.copy(os.path.join(source, "tests/data/interop/msconvert_default.mzML"), tree.path("data/mzml/ix.mzML"))
    # 10,000 peaks, among them the b and y ions of a 40-residue peptide.
    rng = random.Random(11)
    total, peaks = ions(LONG, {})
    mz = 100.0
    while len(peaks) < 10000:
        mz += rng.uniform(0.05, 0.3)
        peaks.append((mz, rng.expovariate(1 / 800.0)))
    write_pkl(tree.path("data/big/big.5001.5001.2.pkl"), (total + 2 * PROTON) / 2, peaks)

    program = tree.path("lithbin/scanBinder")
    config = "--config=" + tree.path("msparams_lith")
    env = {"PATH": "/usr/bin:/bin", "SCANBINDER_COLLECTIONS": tree.data}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]

    def view(*words):
        r = subprocess.run([program, "view", "-q", config] + list(words), cwd=tree.prefix, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.returncode != 0:
            raise webharness.HarnessError("view %s: %s" % (" ".join(words), r.stderr.decode()))
        return r.stdout.decode()

    try:
        subprocess.run([program, "condense", "-q", config, "data/lab/pep6"], cwd=tree.prefix, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cases = []
        for k, (proforma, sequence, _) in enumerate(PEPTIDES):
            file = "data/lab/pep6/pep6.%d.%d.2.pkl" % (k + 1, k + 1)
            usi = "mzspec:lab:pep6:scan:%d:%s/2" % (k + 1, proforma)
            cases.append({"peptide": proforma, "sequence": sequence, "file": file, "usi": usi,
                          "scanUsi": "mzspec:lab:pep6:scan:%d" % (k + 1),
                          "fromFile": view(file, "--peptide", proforma, "--fragments"),
                          "fromRun": view(usi, "--fragments")})
        runs = [{"usi": usi, "view": view(usi)} for usi in
                ("mzspec:lab:ix:scan:3", "mzspec:mzml:ix:scan:3", "mzspec:mzml:ix:index:2",
                 "mzspec:mzml:ix:nativeId:index=2")]
        big = {"file": "data/big/big.5001.5001.2.pkl", "peptide": LONG,
               "view": view("data/big/big.5001.5001.2.pkl", "--peptide", LONG)}
    except (subprocess.CalledProcessError, webharness.HarnessError) as e:
        print("FAIL the expected answers\n" + str(e))
        print("spectrum: 0 passed, 1 failed")
        tree.remove()
        return 1
    expected = tree.path("expected.json")
    with open(expected, "w") as f:
        json.dump({"cases": cases, "runs": runs, "big": big}, f)
    tree.hand_over()

    os.makedirs(args.out, exist_ok=True)
    return webharness.run_page_test(tree, "lighttpd", source, "spectrum_test.mjs",
                                    ["--expected", expected, "--chromium", chromium,
                                     "--out", os.path.abspath(args.out)], "spectrum")


if __name__ == "__main__":
    sys.exit(main())
