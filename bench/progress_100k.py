#!/usr/bin/env python3
"""The progress bar over a whole run of 100,000 spectra, as a user at a terminal sees it.

Generates the run, then condenses, checks and expands it with the command-line verbs,
each under a pseudo-terminal, and prints per verb the first and the last frame of every
bar it drew, how many frames it drew and how long it took (a bar redrawn at most five
times a second draws about 5 frames a second plus one).

    python3 bench/progress_100k.py build/scanBinder [--spectra N] [--keep DIR]
"""
import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def on_terminal(argv, cwd):
    """Runs argv with its standard streams on a pseudo-terminal; (text, status, seconds)."""
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(argv[0], argv)
    chunks = []
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    _, status = os.waitpid(pid, 0)
    return b"".join(chunks).decode("utf-8", "replace"), os.waitstatus_to_exitcode(status), time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--spectra", type=int, default=100000)
    parser.add_argument("--keep")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    config = os.path.join(HERE, "..", "config", "msparams_lith")
    work = args.keep or tempfile.mkdtemp(prefix="progress_100k.")
    os.makedirs(work, exist_ok=True)
    try:
        subprocess.run([sys.executable, os.path.join(HERE, "..", "scripts", "generate_pkl_run.py"), work,
                        "--run", "run1", "--spectra", str(args.spectra), "--peaks", "60", "--seed", "1"],
                       check=True, stdout=subprocess.DEVNULL)
        for verb in (["condense", "--config", config, "run1"], ["check", "run1.mzXML"],
                     ["expand", "run1.mzXML", "-d", "out"]):
            text, status, seconds = on_terminal([program] + verb, work)
            frames = [f for f in re.split(r"[\r\n]+", text) if f.startswith("[")]
            print("%s: status %d, %.1f s, %d frames" % (verb[0], status, seconds, len(frames)))
            phases = {}
            for frame in frames:
                phase = re.sub(r"^\[[#.]*\] \d+/\d+ (\S+ \S+).*", r"\1", frame)
                phases.setdefault(phase, []).append(frame)
            for phase, shown in phases.items():
                print("  first: %s\n  last:  %s" % (shown[0], shown[-1]))
            summary = [line for line in re.split(r"[\r\n]+", text) if line and not line.startswith("[")]
            for line in summary:
                print("  " + line)
    finally:
        if not args.keep:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
