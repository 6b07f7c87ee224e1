#!/usr/bin/env python3
"""Runs one step of a batch (a scanBinder verb) and keeps what the batch report needs.

    step.py --log LOG --record RECORD [--stdout FILE] -- PROGRAM ARGUMENTS...

The program's standard error goes to LOG and, line for line, to this process's own, so
the console or the Slurm job's log shows it too; its standard output goes to FILE when one
is given. RECORD is one tab-separated line, "state<TAB>seconds<TAB>error": "running" with
the start time while the program runs, then "done" or "failed" with the seconds it took
and, for a failure, the program's last line on standard error (or, when it said nothing
there, the first and last lines it wrote to FILE). A job that Slurm kills
leaves "running" behind, which the report reads as a job that never finished.

The exit status is the program's (128 + N when signal N ended it).
"""
import argparse
import os
import subprocess
import sys
import time


def write_record(path, fields):
    """Replaces RECORD whole, so a reader sees the old line or the new one."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\t".join(fields) + "\n")
    os.replace(temporary, path)


def one_line(text):
    return " ".join(text.replace("\t", " ").split())


def said_on_stdout(path):
    """The first and the last line a program that reports on standard output (check) wrote."""
    if not path:
        return ""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [one_line(line) for line in f if line.strip()]
    except OSError:
        return ""
    return " | ".join(lines[:1] + lines[-1:]) if len(lines) > 1 else "".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--stdout")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    started = time.time()
    write_record(args.record, ["running", "%.0f" % started, ""])
    os.makedirs(os.path.dirname(args.log) or ".", exist_ok=True)
    last = ""
    with open(args.log, "wb") as log:
        out = open(args.stdout, "wb") if args.stdout else None
        try:
            child = subprocess.Popen(command, stdout=out, stderr=subprocess.PIPE)
        except OSError as e:
            message = "%s: cannot start (%s)" % (command[0], e.strerror)
            log.write((message + "\n").encode())
            sys.stderr.write(message + "\n")
            write_record(args.record, ["failed", "%.2f" % (time.time() - started), message])
            return 127
        for line in child.stderr:
            log.write(line)
            log.flush()
            sys.stderr.buffer.write(line)
            sys.stderr.flush()
            if line.strip():
                last = line.decode("utf-8", "replace")
        status = child.wait()
        if out:
            out.close()
    seconds = "%.2f" % (time.time() - started)
    if status == 0:
        write_record(args.record, ["done", seconds, ""])
        return 0
    if status < 0:
        error = "%s ended by signal %d" % (os.path.basename(command[0]), -status)
        status = 128 - status
    else:
        error = one_line(last) or said_on_stdout(args.stdout) or \
            "%s exited with status %d and said nothing" % (os.path.basename(command[0]), status)
    write_record(args.record, ["failed", seconds, error])
    return status


if __name__ == "__main__":
    sys.exit(main())
