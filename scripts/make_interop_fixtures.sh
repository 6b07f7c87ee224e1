#!/usr/bin/env bash
# Made tests/data/interop/ once: six generated spectra written by other programs'
# writers, and beside each file what that writer's own reader (and OpenMS FileInfo)
# reports for it. The committed files are the reference; run this again only to make a
# new set on purpose (the writers stamp dates and their versions into their files).
#
# With the argument "samples", only the readings of the sample files of
# tests/data/samples/ are made (into tests/data/interop/samples/): what the writer's
# own reader (msconvert for ProteoWizard's files, FileConverter for OpenMS's and the
# rest) exports to MGF, and FileInfo's listing.
#
# Needs: python3, msconvert (Debian libpwiz-tools), FileConverter and FileInfo (topp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/data/interop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fileinfo() {  # FILE OUTPUT
  FileInfo -in "$1" -d 2>/dev/null | sed -n '/^-- General information --/,$p' | grep -v ' took .* (wall)' >"$2"
}

if [ "${1:-}" = samples ]; then
  samples=${SAMPLES_DIR:-$root/tests/data/samples}
  mkdir -p "$out/samples"
  for f in "$samples"/*.mzXML "$samples"/*.mzML; do
    b=$(basename "$f")
    cp "$f" "$b"
    case $b in
      openms*) FileConverter -in "$b" -out "$b.mgf" >/dev/null ;;
      *) msconvert "$b" --mgf --outfile "$b.mgf" -o . >/dev/null ;;
    esac
    cp "$b.mgf" "$out/samples/$b.mgf"
    fileinfo "$b" "$out/samples/$b.fileinfo.txt"
  done
  ls -l "$out/samples"
  exit 0
fi

python3 "$root/scripts/generate_pkl_run.py" gen --run ix --spectra 6 --peaks 8 --seed 16 >/dev/null
# The spectra as MGF, the input both writers read: the PKL parent line as PEPMASS and
# CHARGE, a retention time of 30.25 s per place in the run, the scan number as SCANS.
python3 - gen/ix >ix.mgf <<'PY'
import os, sys
d = sys.argv[1]
out = []
for i, name in enumerate(sorted(os.listdir(d))):
    lines = open(os.path.join(d, name)).read().split("\n")
    mz, intensity, z = lines[0].split("\t")
    out += ["BEGIN IONS", "TITLE=%s" % name[:-4], "PEPMASS=%s %s" % (mz, intensity)]
    if int(z) > 0:
        out.append("CHARGE=%s+" % z)
    out += ["RTINSECONDS=%.1f" % (30.0 * (i + 1) + 0.25), "SCANS=%s" % name.split(".")[1]]
    out += [" ".join(l.split("\t")) for l in lines[1:] if l.strip()]
    out += ["END IONS", ""]
sys.stdout.write("\n".join(out))
PY
cp ix.mgf "$out/ix.mgf"

pwiz() {  # NAME FORMAT OPTIONS...
  local name=$1 format=$2
  shift 2
  msconvert ix.mgf "--$format" "$@" --outfile "$name" -o . >/dev/null
  cp "$name" "$out/$name"
}
pwiz msconvert_default.mzXML mzXML
pwiz msconvert_32bit_zlib.mzXML mzXML --32 --zlib
pwiz msconvert_64bit_zlib.mzXML mzXML --64 --zlib
pwiz msconvert_default.mzML mzML
pwiz msconvert_32bit_zlib.mzML mzML --32 --zlib
pwiz msconvert_64bit_zlib.mzML mzML --64 --zlib
pwiz msconvert_noindex.mzML mzML --noindex
FileConverter -in ix.mgf -out openms_FileConverter.mzXML >/dev/null
FileConverter -in ix.mgf -out openms_FileConverter.mzML >/dev/null
cp openms_FileConverter.mzXML openms_FileConverter.mzML "$out/"

# What the readers report: the writer's own reader exports the peaks to MGF; FileInfo
# lists every spectrum's header (its timing and memory lines dropped, they vary).
for f in msconvert_*.mz*; do
  msconvert "$f" --mgf --outfile "$f.mgf" -o . >/dev/null
  cp "$f.mgf" "$out/$f.mgf"
done
for f in openms_*.mz*; do
  FileConverter -in "$f" -out "$f.mgf" >/dev/null
  cp "$f.mgf" "$out/$f.mgf"
done
for f in msconvert_*.mz* openms_*.mz*; do
  case $f in *.mgf) continue ;; esac
  fileinfo "$f" "$out/$f.fileinfo.txt"
done
ls -l "$out"
