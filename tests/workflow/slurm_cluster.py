"""A one-node Slurm cluster on 127.0.0.1 for the workflow tests, from Debian's packages.

Cluster(scratch) writes a munge key, a slurm.conf and a job_submit.lua into scratch, starts
munged (on its own socket), slurmctld and slurmd (on free ports) in the foreground as
children of this process, and waits until the node takes jobs. stop() ends each daemon by
its pid, slurmd first. Nothing is installed or changed outside scratch, so several
clusters (other test runs on the machine) can run side by side.

The job submission plugin takes only jobs of account ACCOUNT, so a batch that names
another account is refused the way a cluster with accounting refuses an account that does
not exist.

unavailable() says why this machine cannot run such a cluster (None when it can).
"""
import os
import shutil
import signal
import socket
import subprocess
import time

ACCOUNT = "scanlab"
PARTITION = "batch"
NODE = "sbnode"
DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scancel", "sinfo")


def unavailable():
    if os.geteuid() != 0:
        return "slurmd must run as root to start jobs as their users, and this is not root"
    for program in DAEMONS + CLIENTS:
        if shutil.which(program) is None and not os.path.exists(os.path.join("/usr/sbin", program)):
            return "%s is not installed (Debian packages munge, slurmctld, slurmd, slurm-client)" % program
    return None


def program(name):
    return shutil.which(name) or os.path.join("/usr/sbin", name)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


JOB_SUBMIT_LUA = """\
function slurm_job_submit(job_desc, part_list, submit_uid)
  if job_desc.account ~= "%s" then
    slurm.log_user("no such account: %%s", tostring(job_desc.account))
    return slurm.ESLURM_INVALID_ACCOUNT
  end
  return slurm.SUCCESS
end

function slurm_job_modify(job_desc, job_rec, part_list, modify_uid)
  return slurm.SUCCESS
end
""" % ACCOUNT


class ClusterError(Exception):
    pass


class Cluster:
    def __init__(self, scratch, cpus=4, memory_mb=2000):
        self.dir = os.path.join(scratch, "slurm")
        os.makedirs(self.dir)
        # munged wants every directory above its socket searchable.
        os.chmod(scratch, 0o711)
        os.chmod(self.dir, 0o711)
        self.conf = os.path.join(self.dir, "slurm.conf")
        self.socket = os.path.join(self.dir, "munge.socket")
        self.cpus = cpus
        self.memory_mb = memory_mb
        self.processes = {}
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_configuration(self):
        key = self.path("munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        for name in ("state", "spool"):
            os.makedirs(self.path(name))
        settings = [
            "ClusterName=scanbinder-test",
            "SlurmctldHost=localhost(127.0.0.1)",
            "SlurmctldPort=%d" % free_port(),
            "SlurmdPort=%d" % free_port(),
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=" + self.socket,
            "StateSaveLocation=" + self.path("state"),
            "SlurmdSpoolDir=" + self.path("spool"),
            "SlurmctldPidFile=" + self.path("slurmctld.pid"),
            "SlurmdPidFile=" + self.path("slurmd.pid"),
            "SlurmctldLogFile=" + self.path("slurmctld.log"),
            "SlurmdLogFile=" + self.path("slurmd.log"),
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "JobSubmitPlugins=lua",
            "MpiDefault=none",
            "SchedulerType=sched/builtin",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core_Memory",
            "SlurmdParameters=config_overrides",
            "ReturnToService=2",
            "DefMemPerCPU=100",
            # A job past its time limit is ended at once; ended jobs stay in squeue's view.
            "OverTimeLimit=0",
            "KillWait=2",
            "MinJobAge=600",
            "SlurmctldTimeout=30",
            "SlurmdTimeout=30",
            "NodeName=%s NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=%d RealMemory=%d State=UNKNOWN"
            % (NODE, self.cpus, self.memory_mb),
            "PartitionName=%s Nodes=%s Default=YES MaxTime=INFINITE State=UP" % (PARTITION, NODE),
        ]
        with open(self.conf, "w") as f:
            f.write("\n".join(settings) + "\n")
        with open(self.path("job_submit.lua"), "w") as f:
            f.write(JOB_SUBMIT_LUA)

    def start_daemon(self, name, args):
        out = open(self.path(name + ".out"), "wb")
        self.processes[name] = subprocess.Popen([program(name)] + args, stdout=out, stderr=subprocess.STDOUT,
                                                stdin=subprocess.DEVNULL, env=self.env)
        out.close()

    def wait_for(self, what, ready, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            for name, process in self.processes.items():
                if process.poll() is not None:
                    raise ClusterError("%s ended (status %d) while waiting for %s:\n%s"
                                       % (name, process.returncode, what, self.tail(name)))
            if ready():
                return
            time.sleep(0.25)
        raise ClusterError("no %s after %d s:\n%s" % (what, seconds, "\n".join(self.tail(n) for n in self.processes)))

    def tail(self, name):
        try:
            with open(self.path(name + ".out"), errors="replace") as f:
                return "== %s\n%s" % (name, "".join(f.readlines()[-15:]))
        except OSError:
            return "== %s: no output" % name

    def node_idle(self):
        answer = subprocess.run(["sinfo", "--noheader", "--format=%t", "--nodes=" + NODE], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return answer.returncode == 0 and answer.stdout.strip() == "idle"

    def start(self):
        self.write_configuration()
        self.start_daemon("munged", ["--foreground", "--force", "--socket=" + self.socket,
                                     "--key-file=" + self.path("munge.key"), "--pid-file=" + self.path("munged.pid"),
                                     "--seed-file=" + self.path("munged.seed"),
                                     "--log-file=" + self.path("munged.log")])
        self.wait_for("munge socket", lambda: os.path.exists(self.socket))
        self.start_daemon("slurmctld", ["-D", "-i", "-f", self.conf])
        self.start_daemon("slurmd", ["-D", "-N", NODE, "-f", self.conf])
        self.wait_for("idle node", self.node_idle, seconds=60)

    def stop(self):
        for name in ("slurmd", "slurmctld", "munged"):
            process = self.processes.get(name)
            if process is None or process.poll() is not None:
                continue
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()

    def jobs(self):
        """Every job the controller knows: dicts of id, name, state, submit, end (epoch seconds)."""
        answer = subprocess.run(["squeue", "--noheader", "--states=all", "--format=%i|%j|%T|%V|%e"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
        jobs = []
        for line in answer.stdout.splitlines():
            jobid, name, state, submit, end = line.strip().split("|")
            jobs.append({"id": int(jobid), "name": name, "state": state, "submit": epoch(submit), "end": epoch(end)})
        return sorted(jobs, key=lambda job: job["id"])


def epoch(text):
    try:
        return time.mktime(time.strptime(text, "%Y-%m-%dT%H:%M:%S"))
    except ValueError:
        return None
