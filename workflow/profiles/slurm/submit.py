#!/usr/bin/env python3
"""Submit command of the Slurm profile: hands one Snakemake job script to sbatch.

    submit.py JOBSCRIPT        prints the Slurm job ID

The job's request comes from the job script's properties, which the Snakefile fills from
workflow/config.yaml: --cpus-per-task from its threads, --mem and --time from its mem_mb and
runtime (minutes), --account and --partition from slurm_account and slurm_partition when
they are set. Slurm's own log of the job goes to logs/slurm/RULE-RUN-ID.out.

A retry (Snakemake's --attempt 2 and on) goes to Slurm only when the last job of the step
ended in a way another attempt can mend (time limit, memory, node failure, preemption).
Otherwise no job is submitted and the ID printed is "not-retried.STEP", which the status
command reports as failed at once: a run that failed its check is not run again.
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slurm_jobs  # noqa: E402


def say(message):
    sys.stderr.write("scanBinder slurm profile: " + message + "\n")


def main():
    if len(sys.argv) != 2:
        say("usage: submit.py JOBSCRIPT")
        return 2
    jobscript = sys.argv[1]
    with open(jobscript, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^# properties = (.*)$", text, re.M)
    if not found:
        say("%s: no job properties in the job script" % jobscript)
        return 1
    job = json.loads(found.group(1))
    attempt = re.search(r"--attempt (\d+)", text)
    attempt = int(attempt.group(1)) if attempt else 1
    rule = job.get("rule", "group")
    wildcards = "-".join(str(v) for v in (job.get("wildcards") or {}).values()) or str(job.get("jobid", ""))
    step = "%s.%s" % (rule, wildcards)
    resources = job.get("resources") or {}

    if attempt > 1:
        last = slurm_jobs.read_record("outcomes", step).split()
        state = last[1] if len(last) > 1 else ""
        if state not in slurm_jobs.RETRYABLE_STATES:
            say("%s: not submitted again: its last job (%s) ended %s, which another attempt would not mend"
                % (step, last[0] if last else "unknown", state or "without a known state"))
            print("not-retried." + step)
            return 0
    slurm_jobs.remove_record("outcomes", step)

    os.makedirs(os.path.join("logs", "slurm"), exist_ok=True)
    command = [
        "sbatch", "--parsable",
        "--job-name=scanBinder-%s-%s" % (rule, wildcards),
        "--cpus-per-task=%d" % int(job.get("threads") or 1),
        "--output=" + os.path.join("logs", "slurm", "%s-%s-%%j.out" % (rule, wildcards)),
    ]
    if resources.get("mem_mb"):
        command.append("--mem=%d" % int(resources["mem_mb"]))
    if resources.get("runtime"):
        command.append("--time=%d" % int(resources["runtime"]))
    for option, key in (("--account", "slurm_account"), ("--partition", "slurm_partition")):
        if resources.get(key):
            command.append("%s=%s" % (option, resources[key]))
    command.append(jobscript)
    answer = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if answer.returncode != 0:
        said = [line for line in answer.stderr.splitlines() if line.strip()]
        say("sbatch refused %s: %s (account and partition: workflow/config.yaml)"
            % (step, said[-1] if said else "exit status %d" % answer.returncode))
        return 1
    jobid = answer.stdout.strip().split(";")[0]
    if not jobid.isdigit():
        say("sbatch answered %r for %s, not a job ID" % (answer.stdout.strip(), step))
        return 1
    slurm_jobs.write_record("jobs", jobid, step)
    print(jobid)
    return 0


if __name__ == "__main__":
    sys.exit(main())
