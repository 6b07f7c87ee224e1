# What the rules of the batch share: the settings (config.yaml beside the Snakefile, then
# --configfile and --config), the run folders of the data folder, and the checks that end
# a batch before its first job, so that nothing of an earlier batch changes.
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(workflow.basedir, "scripts"))
import batch_report  # noqa: E402


configfile: os.path.join(workflow.basedir, "config.yaml")


def refuse(message):
    """Ends snakemake while it reads the workflow: one line, status 1, nothing started."""
    sys.stderr.write(f"scanBinder batch: {message}\n")
    sys.stderr.flush()
    os._exit(1)


def setting(key):
    value = config.get(key)
    return "" if value is None else str(value)


DATA = os.path.normpath(setting("data") or ".")
SCANBINDER = setting("scanbinder") or "scanBinder"
OPTIONS = setting("options")
BATCH = os.path.normpath(setting("batch") or "batch")
FORMAT = setting("format")
STEP = os.path.join(workflow.basedir, "scripts", "step.py")

# Names that stay one plain word in a shell, a URL and a page.
RUN_NAME = "[A-Za-z0-9][A-Za-z0-9._+-]*"

if FORMAT not in ("mzXML", "mzML"):
    refuse(f'format must be mzXML or mzML, not "{FORMAT}"')


def step_settings(name):
    """A step's threads and Slurm request: its own entry of the config over the batch's."""
    entry = config.get(name) or {}
    if not isinstance(entry, dict):
        refuse(f"{name}: needs keys such as threads, mem_mb and runtime, not {entry!r}")
    settings = {}
    for key in ("threads", "mem_mb", "runtime"):
        value = entry.get(key)
        # --config hands the values of a nested setting over as texts.
        if isinstance(value, bool) or not re.fullmatch(r"[0-9]+", str(value)) or int(value) < 1:
            refuse(f'{name}.{key} must be a whole number of at least 1, not "{value}"')
        settings[key] = int(value)
    for key in ("account", "partition"):
        value = str(entry.get(key) or config.get(key) or "")
        if not re.fullmatch(r"[A-Za-z0-9._-]*", value):
            refuse(f'{key}: "{value}" is no Slurm name')
        settings[key] = value
    return settings


STEPS = {name: step_settings(name) for name in ("condense", "check")}


def peak_list_files(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".pkl") and os.path.isfile(os.path.join(folder, f)))


def find_runs():
    """The run folders of DATA, and the folders left out with the reason for each."""
    if not os.path.isdir(DATA):
        refuse(f"{DATA}: no such data folder")
    try:
        names = sorted(os.listdir(DATA))
    except OSError as e:
        refuse(f"{DATA}: cannot read the data folder ({e.strerror})")
    runs, skipped = [], {}
    for name in names:
        folder = os.path.join(DATA, name)
        if name.startswith(".") or not os.path.isdir(folder):
            continue
        if not re.fullmatch(RUN_NAME, name):
            skipped[name] = (
                'the name may hold letters, digits, ".", "_", "+" and "-" only (no spaces or markup); rename the folder'
            )
        elif not peak_list_files(folder):
            skipped[name] = "holds no peak-list file (*.pkl)"
        else:
            runs.append(name)
    for name, reason in skipped.items():
        sys.stderr.write(f"scanBinder batch: {os.path.join(DATA, name)}: skipped: {reason}\n")
    if not runs:
        refuse(f"{DATA}: holds no run folder (a folder of *.pkl files); nothing was done")
    return runs, skipped


RUNS, SKIPPED = find_runs()


def check_slurm_request():
    """Asks Slurm, before the first job, whether it takes each step's account and partition.

    A refusal then ends the batch with one message instead of failing every job the same
    way. Only the driving process asks; the jobs on the nodes run their rule locally."""
    if workflow.run_local or shutil.which("sbatch") is None:
        return
    asked = set()
    for step in STEPS.values():
        request = (step["account"], step["partition"])
        if request in asked:
            continue
        asked.add(request)
        command = ["sbatch", "--test-only", "--job-name=scanBinder-test", "--wrap", "true"]
        if step["account"]:
            command.append(f"--account={step['account']}")
        if step["partition"]:
            command.append(f"--partition={step['partition']}")
        answer = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if answer.returncode != 0:
            said = [line for line in answer.stdout.splitlines() if line.strip()]
            refuse(
                f'Slurm refuses jobs of account "{step["account"] or "(default)"}" in partition '
                f'"{step["partition"] or "(default)"}" ({said[-1] if said else "no reason given"}); '
                "set account and partition in workflow/config.yaml or with --config account=NAME partition=NAME "
                "(sacctmgr show associations user=$USER lists yours, sinfo the partitions)"
            )


check_slurm_request()


def run_file(wildcards):
    return os.path.join(DATA, f"{wildcards.run}.{FORMAT}")


def peak_lists_of_run(wildcards):
    folder = os.path.join(DATA, wildcards.run)
    return [os.path.join(folder, f) for f in peak_list_files(folder)]


def run_folder(wildcards):
    return os.path.join(DATA, wildcards.run)


def step_log(step, kind):
    return os.path.join(BATCH, "logs", f"{{run}}.{step}.{kind}")


def step_record(step):
    """The step's record for the report; no log of Snakemake's, which a retry removes."""
    return lambda wildcards: os.path.join(BATCH, "logs", f"{wildcards.run}.{step}.tsv")


def doubled_on_retry(step, key):
    """The step's memory or time limit, twice as much for each retry after it ran out."""
    return lambda wildcards, attempt: STEPS[step][key] * attempt


def write_batch_report():
    counts = {run: len(peak_list_files(os.path.join(DATA, run))) for run in RUNS}
    batch_report.write(BATCH, DATA, FORMAT, RUNS, SKIPPED, counts)
