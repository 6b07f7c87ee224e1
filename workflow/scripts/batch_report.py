"""The batch report: one line per run folder of the data folder, as a TSV and an HTML page.

    BATCH/report.tsv    run, state, PKL files, scans, run size, check result, seconds, error
    BATCH/report.html   the same table, for a browser

A run is "done" when its run file and its check report stand and the last attempt of each
step succeeded; "failed" otherwise, with the error of the first step that failed (the
program's last line on standard error, or how Slurm ended a job that never finished);
"skipped" for a folder that is no run, with the reason. The seconds are those of the steps'
last attempts, as step.py recorded them under BATCH/logs/. Both files are replaced whole.
"""
import html
import os
import re

COLUMNS = ["run", "state", "pkl_files", "scans", "run_bytes", "check", "seconds", "error"]

# Where the Slurm profile's status command leaves the last state of each step's job.
SLURM_OUTCOMES = os.path.join(".snakemake", "slurm", "outcomes")

SLURM_MEANING = {
    "TIMEOUT": "its time limit",
    "OUT_OF_MEMORY": "its memory limit",
    "NODE_FAIL": "a node failure",
    "BOOT_FAIL": "a node that failed to boot",
    "PREEMPTED": "preemption",
    "DEADLINE": "its deadline",
    "CANCELLED": "a cancel",
    "LOST": "a job Slurm no longer knows",
}


def read_record(batch, run, step):
    """(state, seconds or None, error) of the step's last attempt; state None when never run."""
    try:
        with open(os.path.join(batch, "logs", "%s.%s.tsv" % (run, step)), encoding="utf-8") as f:
            fields = f.readline().rstrip("\n").split("\t")
    except OSError:
        return None, None, ""
    fields += [""] * (3 - len(fields))
    state, seconds, error = fields[:3]
    if state == "running":
        return state, None, error
    try:
        return state, float(seconds), error
    except ValueError:
        return state, None, error


def slurm_outcome(run, step):
    try:
        with open(os.path.join(SLURM_OUTCOMES, "%s.%s" % (step, run)), encoding="utf-8") as f:
            words = f.read().split()
    except OSError:
        return ""
    return words[1] if len(words) > 1 else ""


def unfinished(run, step):
    state = slurm_outcome(run, step)
    if state in SLURM_MEANING:
        return "the %s job was ended by %s (Slurm state %s)" % (step, SLURM_MEANING[state], state)
    return "the %s job ended before the program did (a time limit, memory, a lost node or a cancel)" % step


def run_line(batch, data, fmt, run, pkl_files):
    run_file = os.path.join(data, run + "." + fmt)
    check_file = os.path.join(data, run + ".check.txt")
    line = {"run": run, "pkl_files": str(pkl_files), "scans": "", "run_bytes": "", "check": "not run",
            "seconds": "", "error": ""}
    total = 0.0
    timed = False
    error = ""
    for step in ("condense", "check"):
        state, seconds, said = read_record(batch, run, step)
        if seconds is not None:
            total += seconds
            timed = True
        if error:
            continue
        if state == "failed":
            error = said or "the %s step failed" % step
        elif state == "running":
            error = unfinished(run, step)
        if step == "condense" and error:
            break
    stands = os.path.isfile(run_file) and os.path.isfile(check_file) and \
        os.path.getmtime(check_file) >= os.path.getmtime(run_file)
    if stands and not error:
        with open(check_file, encoding="utf-8", errors="replace") as f:
            said = f.readline().strip()
        verdict = said[len(run_file) + 2:] if said.startswith(run_file + ": ") else said
        line["check"] = verdict.split(" (")[0]
        scans = re.search(r"(\d+) (?:scans|spectra)\b", verdict)
        line["scans"] = scans.group(1) if scans else ""
        line["run_bytes"] = str(os.path.getsize(run_file))
        line["state"] = "done"
    else:
        line["state"] = "failed"
        line["check"] = "failed" if read_record(batch, run, "check")[0] == "failed" and \
            read_record(batch, run, "condense")[0] == "done" else "not run"
        line["error"] = error or "no step of this run finished"
    if timed:
        line["seconds"] = "%.2f" % total
    return line


def lines_of(batch, data, fmt, runs, skipped, pkl_counts):
    lines = [run_line(batch, data, fmt, run, pkl_counts[run]) for run in runs]
    for name, reason in skipped.items():
        lines.append({"run": name, "state": "skipped", "pkl_files": "", "scans": "", "run_bytes": "",
                      "check": "not run", "seconds": "", "error": reason})
    return sorted(lines, key=lambda line: line["run"])


def tsv_field(text):
    return " ".join(text.replace("\t", " ").split())


def replace_file(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def page(data, lines):
    counts = {state: sum(1 for line in lines if line["state"] == state) for state in ("done", "failed", "skipped")}
    runs = counts["done"] + counts["failed"]
    summary = "%d run%s: %d done, %d failed" % (runs, "" if runs == 1 else "s", counts["done"], counts["failed"])
    if counts["skipped"]:
        summary += ", %d folder%s skipped" % (counts["skipped"], "" if counts["skipped"] == 1 else "s")
    headings = ["Run", "State", "PKL files", "Scans", "Run size (bytes)", "Check", "Seconds", "Error"]
    rows = []
    for line in lines:
        cells = "".join("<td>%s</td>" % html.escape(line[key]) for key in COLUMNS)
        rows.append('<tr class="%s">%s</tr>\n' % (line["state"], cells))
    return (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>scanBinder batch: %s</title>\n"
        "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
        "td,th{border:1px solid #bbb;padding:2px 6px;text-align:left}"
        "tr.failed{background:#fdd}tr.skipped{background:#eee}</style>\n"
        "</head>\n<body>\n<h1>scanBinder batch: %s</h1>\n<p>%s</p>\n<table>\n<tr>%s</tr>\n%s</table>\n"
        "</body>\n</html>\n"
        % (html.escape(data), html.escape(data), html.escape(summary),
           "".join("<th>%s</th>" % h for h in headings), "".join(rows))
    )


def write(batch, data, fmt, runs, skipped, pkl_counts):
    """Writes BATCH/report.tsv and BATCH/report.html over every run and skipped folder."""
    lines = lines_of(batch, data, fmt, runs, skipped, pkl_counts)
    os.makedirs(batch, exist_ok=True)
    tsv = "\t".join(COLUMNS) + "\n" + "".join(
        "\t".join(tsv_field(line[key]) for key in COLUMNS) + "\n" for line in lines)
    replace_file(os.path.join(batch, "report.tsv"), tsv)
    replace_file(os.path.join(batch, "report.html"), page(data, lines))
    failed = sum(1 for line in lines if line["state"] == "failed")
    print("scanBinder batch: %d of %d runs done, %d failed; report in %s" % (
        len(runs) - failed, len(runs), failed, os.path.join(batch, "report.html")))
