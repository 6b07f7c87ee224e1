#!/usr/bin/env python3
"""The Slurm profile's status and submit commands against stand-in Slurm clients.

squeue, sacct and sbatch are replaced by small scripts on the PATH that answer what each
case sets and keep the arguments they were given, so every Slurm state and every way the
clients can fail is covered without a cluster (the real one: slurm_test.py).

    profile_test.py --source DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

STAND_IN = """#!/bin/sh
# Answers with $NAME_OUT on standard output, $NAME_ERR on standard error, status $NAME_RC.
echo "$@" >> "$STAND_IN_DIR/%(name)s.calls"
[ -n "$%(var)s_OUT" ] && printf '%%s\\n' "$%(var)s_OUT"
[ -n "$%(var)s_ERR" ] && printf '%%s\\n' "$%(var)s_ERR" >&2
exit "${%(var)s_RC:-0}"
"""


class ProfileCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="scanbinder-profile-")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        for name in ("squeue", "sacct", "sbatch"):
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(STAND_IN % {"name": name, "var": name.upper()})
            os.chmod(path, 0o755)
        self.env = {"PATH": self.bin + ":/usr/bin:/bin", "STAND_IN_DIR": self.dir}
        self.profile = os.path.join(SOURCE, "workflow", "profiles", "slurm")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_command(self, script, argument, **answers):
        env = dict(self.env, **answers)
        return subprocess.run([sys.executable, os.path.join(self.profile, script), argument], cwd=self.dir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def calls(self, name):
        try:
            with open(os.path.join(self.dir, name + ".calls")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def record(self, kind, name):
        try:
            with open(os.path.join(self.dir, ".snakemake", "slurm", kind, name)) as f:
                return f.read().strip()
        except OSError:
            return None

    def write_record(self, kind, name, text):
        path = os.path.join(self.dir, ".snakemake", "slurm", kind, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text + "\n")

    def jobscript(self, attempt, account="scanlab", partition="short"):
        properties = {"type": "single", "rule": "condense", "wildcards": {"run": "run7"}, "threads": 4,
                      "resources": {"mem_mb": 2000 * attempt, "runtime": 30 * attempt, "slurm_account": account,
                                    "slurm_partition": partition}, "jobid": 3}
        path = os.path.join(self.dir, "snakejob.condense.3.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n# properties = %s\ncd /lab && python3 -m snakemake --attempt %d --cores all\n"
                    % (json.dumps(properties), attempt))
        return path


class StatusTest(ProfileCase):
    def test_every_state_squeue_reports(self):
        cases = [
            ("PENDING", "running"), ("CONFIGURING", "running"), ("RUNNING", "running"), ("COMPLETING", "running"),
            ("SUSPENDED", "running"), ("REQUEUED", "running"), ("REQUEUE_HOLD", "running"), ("RESIZING", "running"),
            ("SIGNALING", "running"), ("STAGE_OUT", "running"), ("STOPPED", "running"),
            ("COMPLETED", "success"),
            ("FAILED", "failed"), ("CANCELLED", "failed"), ("TIMEOUT", "failed"), ("OUT_OF_MEMORY", "failed"),
            ("NODE_FAIL", "failed"), ("PREEMPTED", "failed"), ("BOOT_FAIL", "failed"), ("DEADLINE", "failed"),
            ("REVOKED", "failed"), ("SPECIAL_EXIT", "failed"), ("A_STATE_OF_A_LATER_SLURM", "failed"),
        ]
        for state, answer in cases:
            with self.subTest(state=state):
                done = self.run_command("status.py", "41", SQUEUE_OUT=state)
                self.assertEqual((done.returncode, done.stdout), (0, answer + "\n"), done.stderr)
        self.assertEqual(self.calls("squeue")[0], "--noheader --states=all --format=%T --jobs=41")
        self.assertEqual(self.calls("sacct"), [])

    def test_ended_job_records_how_it_ended_for_the_retry(self):
        self.write_record("jobs", "41", "condense.run7")
        cases = [
            # squeue no longer lists the job; sacct still knows it.
            ({"SQUEUE_RC": "1", "SQUEUE_ERR": "slurm_load_jobs error: Invalid job id specified",
              "SACCT_OUT": "CANCELLED by 0"}, "failed", "41 CANCELLED"),
            ({"SQUEUE_OUT": "", "SACCT_OUT": "TIMEOUT"}, "failed", "41 TIMEOUT"),
            ({"SQUEUE_OUT": "OUT_OF_MEMORY"}, "failed", "41 OUT_OF_MEMORY"),
            # Neither knows it: the job is lost, which a retry can mend.
            ({"SQUEUE_RC": "1", "SQUEUE_ERR": "slurm_load_jobs error: Invalid job id specified",
              "SACCT_RC": "1", "SACCT_ERR": "Slurm accounting storage is disabled"}, "failed", "41 LOST"),
            ({"SQUEUE_OUT": "COMPLETED"}, "success", None),
        ]
        for answers, answer, outcome in cases:
            with self.subTest(answers=answers):
                shutil.rmtree(os.path.join(self.dir, ".snakemake", "slurm", "outcomes"), ignore_errors=True)
                done = self.run_command("status.py", "41", **answers)
                self.assertEqual(done.stdout, answer + "\n", done.stderr)
                self.assertEqual(self.record("outcomes", "condense.run7"), outcome)

    def test_unreachable_controller_keeps_the_job_running(self):
        done = self.run_command("status.py", "41", SQUEUE_RC="1",
                                SQUEUE_ERR="slurm_load_jobs error: Unable to contact slurm controller (connect failure)",
                                SACCT_RC="1", SACCT_ERR="sacct: error: slurmdbd: Connection refused")
        self.assertEqual(done.stdout, "running\n")

    def test_step_not_submitted_again_is_failed(self):
        done = self.run_command("status.py", "not-retried.condense.run7")
        self.assertEqual(done.stdout, "failed\n")
        self.assertEqual(self.calls("squeue"), [])


class SubmitTest(ProfileCase):
    def test_request_from_the_job_properties(self):
        jobscript = self.jobscript(1)
        done = self.run_command("submit.py", jobscript, SBATCH_OUT="812")
        self.assertEqual((done.returncode, done.stdout), (0, "812\n"), done.stderr)
        self.assertEqual(self.calls("sbatch"), [
            "--parsable --job-name=scanBinder-condense-run7 --cpus-per-task=4 "
            "--output=logs/slurm/condense-run7-%j.out --mem=2000 --time=30 --account=scanlab --partition=short "
            + jobscript])
        self.assertEqual(self.record("jobs", "812"), "condense.run7")
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "logs", "slurm")))

    def test_slurm_defaults_when_no_account_or_partition(self):
        self.run_command("submit.py", self.jobscript(1, account="", partition=""), SBATCH_OUT="813;cluster7")
        self.assertNotIn("--account", self.calls("sbatch")[0])
        self.assertNotIn("--partition", self.calls("sbatch")[0])
        self.assertEqual(self.record("jobs", "813"), "condense.run7")

    def test_retry_only_after_what_a_retry_mends(self):
        cases = [("TIMEOUT", True), ("OUT_OF_MEMORY", True), ("NODE_FAIL", True), ("PREEMPTED", True),
                 ("BOOT_FAIL", True), ("LOST", True), ("FAILED", False), ("CANCELLED", False), ("DEADLINE", False)]
        for state, retried in cases:
            with self.subTest(state=state):
                os.remove(os.path.join(self.dir, "sbatch.calls")) if self.calls("sbatch") else None
                self.write_record("outcomes", "condense.run7", "812 " + state)
                done = self.run_command("submit.py", self.jobscript(2), SBATCH_OUT="900")
                self.assertEqual(done.returncode, 0, done.stderr)
                if retried:
                    self.assertEqual(done.stdout, "900\n")
                    self.assertIn("--mem=4000 --time=60", self.calls("sbatch")[0])
                    self.assertIsNone(self.record("outcomes", "condense.run7"))
                else:
                    self.assertEqual(done.stdout, "not-retried.condense.run7\n")
                    self.assertEqual(self.calls("sbatch"), [])
                    self.assertEqual(done.stderr, "scanBinder slurm profile: condense.run7: not submitted again: its "
                                     "last job (812) ended %s, which another attempt would not mend\n" % state)

    def test_first_attempt_forgets_an_earlier_batch(self):
        self.write_record("outcomes", "condense.run7", "700 FAILED")
        done = self.run_command("submit.py", self.jobscript(1), SBATCH_OUT="901")
        self.assertEqual(done.stdout, "901\n")
        self.assertIsNone(self.record("outcomes", "condense.run7"))

    def test_refused_submission_says_why(self):
        done = self.run_command("submit.py", self.jobscript(1), SBATCH_RC="1",
                                SBATCH_ERR="sbatch: error: Batch job submission failed: Invalid account or "
                                           "account/partition combination specified")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr, "scanBinder slurm profile: sbatch refused condense.run7: sbatch: error: Batch "
                         "job submission failed: Invalid account or account/partition combination specified "
                         "(account and partition: workflow/config.yaml)\n")

    def test_answer_that_is_no_job_id(self):
        done = self.run_command("submit.py", self.jobscript(1), SBATCH_OUT="Submitted batch job")
        self.assertEqual(done.returncode, 1)
        self.assertIn("not a job ID", done.stderr)


def main():
    global SOURCE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
