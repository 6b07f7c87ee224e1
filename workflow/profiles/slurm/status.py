#!/usr/bin/env python3
"""Status command of the Slurm profile: "running", "success" or "failed" for one job.

    status.py JOBID

Snakemake asks every 10 s for each job it waits for. The state comes from squeue (which
keeps an ended job for MinJobAge, 300 s by default) and, for a job it no longer lists,
from sacct; a job that neither knows is lost (failed). Every Slurm state maps to one
answer (slurm_jobs.py), so a job ended by its time limit, its memory, a node failure or
preemption is a failed job at the next question, and Snakemake retries it or goes on
with the others. When Slurm cannot be reached the job counts as running: a controller that
is restarting loses no job.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slurm_jobs  # noqa: E402


def ask(command):
    try:
        answer = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None, ""
    return answer.returncode, answer.stdout.strip() + answer.stderr.strip()


def slurm_state(jobid):
    """The job's state, "LOST" when Slurm no longer knows it, None when Slurm did not answer."""
    status, said = ask(["squeue", "--noheader", "--states=all", "--format=%T", "--jobs=" + jobid])
    if status == 0 and said:
        return said.splitlines()[0].strip()
    unknown_to_squeue = status == 0 or "Invalid job id" in said
    status, said = ask(["sacct", "--noheader", "--parsable2", "--allocations", "--format=State", "--jobs=" + jobid])
    if status == 0 and said:
        return said.splitlines()[0].strip()
    if unknown_to_squeue:
        return "LOST"
    return None


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: status.py JOBID\n")
        return 2
    jobid = sys.argv[1]
    if jobid.startswith("not-retried."):
        print("failed")
        return 0
    state = slurm_state(jobid)
    if state is None:
        print("running")
        return 0
    answer = slurm_jobs.meaning(state)
    if answer == "failed":
        step = slurm_jobs.read_record("jobs", jobid)
        if step:
            slurm_jobs.write_record("outcomes", step, "%s %s" % (jobid, state.split()[0].rstrip("+")))
    print(answer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
