"""What the Slurm profile's submit and status commands share: the states of Slurm's jobs,
what each means to Snakemake, and the small records they keep for each step of the batch.

The records live in .snakemake/slurm/ of the directory snakemake runs in:
    jobs/ID        the step ("rule.run") that Slurm job ID runs, written at submission
    outcomes/STEP  "ID STATE": how the last job of that step ended, written by the status
                   command once the job has ended; the submit command reads it before a
                   retry, and the batch report for a job that never finished.
"""
import os

STATE_DIR = os.path.join(".snakemake", "slurm")

# Every state squeue and sacct report (Slurm 20 to 24), and what it means for the batch.
RUNNING_STATES = {
    "PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "REQUEUE_FED",
    "REQUEUE_HOLD", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD", "POWER_UP_NODE",
}
SUCCESS_STATES = {"COMPLETED"}
FAILED_STATES = {
    "FAILED", "CANCELLED", "TIMEOUT", "OUT_OF_MEMORY", "NODE_FAIL", "PREEMPTED", "BOOT_FAIL", "DEADLINE",
    "REVOKED", "SPECIAL_EXIT", "LOST",
}
# The failures that another attempt can mend: a job that ran out of its time or memory
# (the retry asks for twice as much), and one whose node failed or that another job
# preempted. A job that ended by its own failure (a damaged run, a failed check), a cancel
# or a passed deadline would end the same way again.
RETRYABLE_STATES = {"TIMEOUT", "OUT_OF_MEMORY", "NODE_FAIL", "PREEMPTED", "BOOT_FAIL", "LOST"}


def meaning(state):
    """"running", "success" or "failed" for a Slurm state such as "CANCELLED by 0"."""
    word = state.split()[0].rstrip("+") if state.split() else ""
    if word in RUNNING_STATES:
        return "running"
    if word in SUCCESS_STATES:
        return "success"
    return "failed"


def record_path(kind, name):
    return os.path.join(STATE_DIR, kind, name)


def write_record(kind, name, text):
    path = record_path(kind, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    os.replace(temporary, path)


def read_record(kind, name):
    try:
        with open(record_path(kind, name), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def remove_record(kind, name):
    try:
        os.remove(record_path(kind, name))
    except FileNotFoundError:
        pass
