#!/usr/bin/env python3
"""The batch workflow on a real, one-node Slurm cluster through workflow/profiles/slurm.

Four runs: two good ones, one whose first condense outlasts its one-minute time limit, and
a damaged one (a peak-list file without a precursor). The batch must condense and check
the three others, fail the damaged run's job without submitting it again, notice the timed
out job within 90 s of its end and run it once more, and write the batch report. A second
batch naming an account the cluster does not have is refused with one message, before any
job, and leaves the first batch's files as they were.

    slurm_test.py --source DIR --program BUILT_SCANBINDER

Exit status 0 passed, 1 failed, 77 skipped (the machine cannot run Slurm; the reason is
printed).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slurm_cluster  # noqa: E402

SKIP = 77
RUNS = ("run1", "run2", "slow")
SPECTRA = 10


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def make_batch(source, program, work):
    data = os.path.join(work, "data")
    for seed, run in enumerate(RUNS, start=1):
        subprocess.run([sys.executable, os.path.join(source, "scripts", "generate_pkl_run.py"), data, "--run", run,
                        "--spectra", str(SPECTRA), "--peaks", "20", "--seed", str(seed)],
                       check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(data, "bad"))
    with open(os.path.join(data, "bad", "bad.1000.1000.2.pkl"), "w") as f:
        f.write("0.0\t100\t2\n200.1\t5.0\n")
    # The program as the jobs see it: the first condense of the run "slow" sleeps past any
    # time limit the test sets; Slurm ends it, and the retry finds the marker and runs.
    wrapper = os.path.join(work, "slow_once.sh")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\ncase "$*" in *"data/slow.mzXML"*)\n'
                '  [ -e slow.started ] || { : > slow.started; sleep 600; } ;;\nesac\n'
                'exec "%s" "$@"\n' % program)
    os.chmod(wrapper, 0o755)
    return wrapper


def snakemake(source, work, cluster, settings, log_name):
    command = ["snakemake", "--snakefile", os.path.join(source, "workflow", "Snakefile"),
               "--profile", os.path.join(source, "workflow", "profiles", "slurm"),
               "--directory", work, "--latency-wait", "5", "--config"] + settings
    with open(os.path.join(work, log_name), "w") as log:
        try:
            status = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, env=cluster.env,
                                    timeout=420).returncode
        except subprocess.TimeoutExpired:
            raise Failure("the batch did not end within 420 s; see " + log_name)
    return status, read(os.path.join(work, log_name))


def check_batch(source, program, work, cluster, config_dir):
    status, said = snakemake(source, work, cluster, [
        "data=data", "scanbinder=" + os.path.join(work, "slow_once.sh"), "options=--config " + config_dir,
        "account=" + slurm_cluster.ACCOUNT, "partition=" + slurm_cluster.PARTITION,
        "condense={threads: 2, mem_mb: 100, runtime: 1}", "check={threads: 1, mem_mb: 100, runtime: 1}",
    ], "batch.log")
    expect(status == 1, "the batch with a damaged run should end with status 1, not %d:\n%s" % (status, said))

    jobs = cluster.jobs()
    by_name = {}
    for job in jobs:
        by_name.setdefault(job["name"], []).append(job)
    states = {name: [job["state"] for job in runs] for name, runs in by_name.items()}
    expected = {"scanBinder-condense-bad": ["FAILED"], "scanBinder-condense-slow": ["TIMEOUT", "COMPLETED"]}
    for run in RUNS:
        expected.setdefault("scanBinder-condense-" + run, ["COMPLETED"])
        expected["scanBinder-check-" + run] = ["COMPLETED"]
    expect(states == expected, "Slurm's jobs: %r, expected %r\n%s" % (states, expected, said))
    timed_out, retried = by_name["scanBinder-condense-slow"]
    noticed = retried["submit"] - timed_out["end"]
    expect(noticed <= 90, "the timed-out job ended %d s before its retry was submitted" % noticed)
    expect("condense.bad: not submitted again: its last job (%d) ended FAILED" % by_name["scanBinder-condense-bad"][0]["id"]
           in said, "the damaged run's retry is not refused with its reason:\n" + said)

    data = os.path.join(work, "data")
    for run in RUNS:
        check = read(os.path.join(data, run + ".check.txt"))
        expect(check == "data/%s.mzXML: ok (sha1, %d scans, %d + %d index entries, %d PKL files compared)\n"
               % (run, SPECTRA, SPECTRA, SPECTRA, SPECTRA), "%s.check.txt: %r" % (run, check))
    direct = os.path.join(work, "direct.mzXML")
    subprocess.run([program, "condense", "--quiet", "--config", config_dir, "-o", "direct.mzXML", "data/slow"],
                   check=True, cwd=work, stdout=subprocess.DEVNULL)
    expect(read(direct, "rb") == read(os.path.join(data, "slow.mzXML"), "rb"),
           "the retried run differs from what condense writes for it")
    os.remove(direct)
    expect(not os.path.exists(os.path.join(data, "bad.mzXML")), "the damaged run left a run file")

    report = read(os.path.join(work, "batch", "report.tsv")).splitlines()
    expect(report[0] == "run\tstate\tpkl_files\tscans\trun_bytes\tcheck\tseconds\terror", "report header: " + report[0])
    lines = [line.split("\t") for line in report[1:]]
    expect([line[0] for line in lines] == ["bad", "run1", "run2", "slow"], "report runs: %r" % report)
    for line in lines:
        expect(re.fullmatch(r"[0-9]+\.[0-9]{2}", line[6]), "report seconds of %s: %r" % (line[0], line[6]))
        line[6] = "S"
    expect(lines[0] == ["bad", "failed", "1", "", "", "not run", "S",
                        "scanBinder: No precursor m/z above 0 in the parent line of the peak-list file. "
                        "readInSpectra Filename = data/bad/bad.1000.1000.2.pkl."], "report of bad: %r" % lines[0])
    for line, run in zip(lines[1:], RUNS):
        size = str(os.path.getsize(os.path.join(data, run + ".mzXML")))
        expect(line == [run, "done", str(SPECTRA), str(SPECTRA), size, "ok", "S", ""], "report of %s: %r" % (run, line))
    page = read(os.path.join(work, "batch", "report.html"))
    expect("<p>4 runs: 3 done, 1 failed</p>" in page and '<tr class="failed"><td>bad</td>' in page,
           "report.html does not name the failed run:\n" + page)


def check_unknown_account(source, work, cluster, config_dir):
    """An account the cluster does not know: one message, no job, the first batch intact."""
    kept = {}
    for root, _, files in os.walk(os.path.join(work, "data")):
        for name in files:
            path = os.path.join(root, name)
            kept[path] = (read(path, "rb"), os.path.getmtime(path))
    for name in ("report.tsv", "report.html"):
        path = os.path.join(work, "batch", name)
        kept[path] = (read(path, "rb"), os.path.getmtime(path))
    os.remove(os.path.join(work, "data", "run2.check.txt"))
    del kept[os.path.join(work, "data", "run2.check.txt")]
    jobs_before = len(cluster.jobs())

    status, said = snakemake(source, work, cluster, [
        "data=data", "scanbinder=" + os.path.join(work, "slow_once.sh"), "options=--config " + config_dir,
        "account=nosuch", "partition=" + slurm_cluster.PARTITION], "account.log")
    expect(status == 1, "a batch with an unknown account should end with status 1, not %d:\n%s" % (status, said))
    refusals = [line for line in said.splitlines() if line.startswith("scanBinder batch: ")]
    expect(refusals == [
        'scanBinder batch: Slurm refuses jobs of account "nosuch" in partition "batch" (allocation failure: '
        "Invalid account or account/partition combination specified); set account and partition in "
        "workflow/config.yaml or with --config account=NAME partition=NAME (sacctmgr show associations "
        "user=$USER lists yours, sinfo the partitions)"], "the refusal:\n" + said)
    expect(len(cluster.jobs()) == jobs_before, "a job was submitted with the unknown account")
    for path, (content, mtime) in kept.items():
        expect(os.path.exists(path) and read(path, "rb") == content and os.path.getmtime(path) == mtime,
               "%s changed after the refused batch" % path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()
    reason = slurm_cluster.unavailable()
    if reason is None and shutil.which("snakemake") is None:
        reason = "snakemake is not installed"
    if reason:
        print("skipped: " + reason)
        return SKIP
    source = os.path.abspath(args.source)
    program = os.path.abspath(args.program)
    config_dir = os.path.join(source, "config", "msparams_lith")
    scratch = tempfile.mkdtemp(prefix="scanbinder-slurm-")
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    cluster = slurm_cluster.Cluster(scratch)
    started = time.time()
    try:
        cluster.start()
        make_batch(source, program, work)
        check_batch(source, program, work, cluster, config_dir)
        check_unknown_account(source, work, cluster, config_dir)
    except (Failure, slurm_cluster.ClusterError) as e:
        print("FAILED: %s" % e)
        print("scratch directory kept: " + scratch)
        args.keep = True
        return 1
    finally:
        cluster.stop()
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print("passed in %.0f s" % (time.time() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
