"""Web tests' harness: a scratch installation of scanBinder served by a real web server.

A ScratchTree is an installed tree in a fresh temporary directory (the built program,
the chemistry configuration, the static pages, the server configurations filled in by
deploy/render-config.sh) with a data directory PREFIX/data. A Server runs lighttpd or
Apache httpd from the Debian packages on a free port of 127.0.0.1 for such a tree and
speaks HTTP to it; run_direct runs the program as the server would start it, to compare
the server's answer with the bytes the program writes itself.

Started as root, the servers change to www-data (as they do in production), so the tree
is made readable and the data directory writable for that user.

Only the Python standard library is used. Nothing here talks to any address but
127.0.0.1.
"""

import http.client
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SERVE_USER = "www-data"
BIND = "127.0.0.1"


class HarnessError(Exception):
    pass


def is_root():
    return os.geteuid() == 0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((BIND, 0))
        return s.getsockname()[1]


class ScratchTree:
    """An installed tree: PREFIX/lithbin, msparams_lith, lithhtml, deploy, data."""

    def __init__(self, source_dir, program, keep=False):
        self.source_dir = os.path.abspath(source_dir)
        self.program = os.path.abspath(program)
        self.keep = keep
        self.prefix = os.path.realpath(tempfile.mkdtemp(prefix="scanbinder-web-"))
        os.chmod(self.prefix, 0o755)
        self.data = os.path.join(self.prefix, "data")
        lithbin = os.path.join(self.prefix, "lithbin")
        os.makedirs(lithbin)
        shutil.copy2(self.program, os.path.join(lithbin, "scanBinder"))
        shutil.copytree(os.path.join(self.source_dir, "config", "msparams_lith"),
                        os.path.join(self.prefix, "msparams_lith"))
        shutil.copytree(os.path.join(self.source_dir, "web"), os.path.join(self.prefix, "lithhtml"))
        shutil.copytree(os.path.join(self.source_dir, "deploy"), os.path.join(self.prefix, "deploy"))
        os.makedirs(self.data)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def generate_run(self, run, spectra, peaks=60, seed=7, directory="data"):
        """A run of generated PKL files in PREFIX/DIRECTORY/RUN/ with its list file beside
        it; returns the file names in list order."""
        target = self.path(directory)
        subprocess.run([sys.executable, os.path.join(self.source_dir, "scripts", "generate_pkl_run.py"),
                        target, "--run", run, "--spectra", str(spectra), "--peaks", str(peaks),
                        "--seed", str(seed)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(target, run + ".list")) as f:
            return [line.strip() for line in f if line.strip()]

    def hand_over(self):
        """Lets the serving user read the tree and write the data directory."""
        if not is_root():
            return
        entry = pwd.getpwnam(SERVE_USER)
        for root, dirs, files in os.walk(self.data):
            os.chown(root, entry.pw_uid, entry.pw_gid)
            for name in files:
                os.lchown(os.path.join(root, name), entry.pw_uid, entry.pw_gid)

    def files(self, below=""):
        """Every file and directory below PREFIX/BELOW (relative names, sorted), with the
        servers' own run directories left out."""
        top = self.path(below)
        out = []
        for root, dirs, files in os.walk(top):
            rel = os.path.relpath(root, top)
            if rel.split(os.sep)[0].startswith("run-"):
                continue
            for name in dirs + files:
                out.append(os.path.normpath(os.path.join(rel, name)))
        return sorted(out)

    def remove(self):
        if not self.keep:
            shutil.rmtree(self.prefix, ignore_errors=True)


def parse_cgi(output):
    """Splits a CGI program's output into (status, headers, body): the header block up
    to the first blank line, its Status line (200 when there is none)."""
    end = output.find(b"\n\n")
    if end < 0:
        raise HarnessError("no CGI header block in %r" % output[:200])
    headers = {}
    for line in output[:end].split(b"\n"):
        name, sep, value = line.partition(b":")
        if not sep:
            raise HarnessError("malformed CGI header line %r" % line)
        headers[name.decode().strip().lower()] = value.decode().strip()
    status = 200
    if "status" in headers:
        status = int(headers["status"].split()[0])
    return status, headers, output[end + 2:]


def run_direct(tree, query=None, body=None, method=None, content_length=None, timeout=30, content_type=None):
    """Runs PREFIX/lithbin/scanBinder as a web server starts it: no arguments, the
    working directory lithbin, the data directory set, the request in QUERY_STRING (GET)
    or as a body of CONTENT_LENGTH bytes (POST). Returns (stdout bytes, exit status)."""
    env = {"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1",
           "SCANBINDER_DATA_ROOT": tree.data, "SERVER_PROTOCOL": "HTTP/1.1"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    stdin = b""
    if body is not None:
        env["REQUEST_METHOD"] = method or "POST"
        env["CONTENT_LENGTH"] = str(len(body) if content_length is None else content_length)
        env["CONTENT_TYPE"] = content_type or "application/x-www-form-urlencoded"
        env["QUERY_STRING"] = query or ""
        stdin = body
    else:
        env["REQUEST_METHOD"] = method or "GET"
        env["QUERY_STRING"] = query or ""
    r = subprocess.run([tree.path("lithbin/scanBinder")], cwd=tree.path("lithbin"), env=env,
                       input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return r.stdout, r.returncode


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case names
        self.body = body

    @property
    def content_type(self):
        return self.headers.get("content-type")


class Server:
    """lighttpd or Apache httpd serving a ScratchTree on a free port of 127.0.0.1."""

    def __init__(self, tree, kind, render_args=()):
        if kind not in ("lighttpd", "apache2"):
            raise HarnessError("unknown server " + kind)
        self.tree = tree
        self.kind = kind
        self.render_args = list(render_args)  # more options of deploy/render-config.sh
        self.port = free_port()
        self.rundir = tree.path("run-" + kind)
        self.process = None

    def start(self, timeout=15):
        binary = shutil.which(self.kind) or shutil.which(self.kind, path="/usr/sbin:/sbin")
        if binary is None:
            raise HarnessError("%s is not installed: run scripts/install-deps.sh" % self.kind)
        subprocess.run([self.tree.path("deploy/render-config.sh"), "--prefix", self.tree.prefix,
                        "--port", str(self.port), "--rundir", self.rundir, "--user", SERVE_USER]
                       + self.render_args,
                       check=True, stdout=subprocess.DEVNULL)
        if self.kind == "lighttpd":
            argv = [binary, "-D", "-f", os.path.join(self.rundir, "lighttpd.conf")]
        else:
            argv = [binary, "-f", os.path.join(self.rundir, "apache2-httpd.conf"), "-DFOREGROUND"]
        self.tree.hand_over()
        # A server of its own session, so that stopping it stops its workers too.
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True,
                                        env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise HarnessError("%s ended at start with status %d:\n%s" %
                                   (self.kind, self.process.returncode, self.error_log()))
            try:
                with socket.create_connection((BIND, self.port), timeout=0.5):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise HarnessError("%s did not listen on port %d:\n%s" % (self.kind, self.port, self.error_log()))

    def error_log(self):
        name = "lighttpd-error.log" if self.kind == "lighttpd" else "apache2-error.log"
        try:
            with open(os.path.join(self.rundir, name), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def request(self, method, path, body=None, headers=None, timeout=60):
        connection = http.client.HTTPConnection(BIND, self.port, timeout=timeout)
        try:
            all_headers = {"Connection": "close"}
            if body is not None:
                all_headers["Content-Type"] = "application/x-www-form-urlencoded"
            all_headers.update(headers or {})
            connection.request(method, path, body=body, headers=all_headers)
            r = connection.getresponse()
            data = r.read()
            return Response(r.status, {k.lower(): v for k, v in r.getheaders()}, data)
        finally:
            connection.close()

    def get(self, query, **kw):
        path = "/lithbin/scanBinder" + ("?" + query if query is not None else "")
        return self.request("GET", path, **kw)

    def post(self, body, **kw):
        return self.request("POST", "/lithbin/scanBinder", body=body.encode() if isinstance(body, str) else body,
                            **kw)

    def raw(self, data, timeout=20):
        """Sends bytes as they stand and returns what the server answers until it closes."""
        with socket.create_connection((BIND, self.port), timeout=timeout) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)


def run_page_test(tree, server_kind, source, script, script_args, tally_name):
    """Serves the tree, drives one page test of tests/web/ (Node and puppeteer-core) against
    it, and stops the server and removes the tree whatever happened. Returns the test's
    exit status; a server that does not start is one failed check of the tally."""
    server = Server(tree, server_kind)
    try:
        server.start()
        env = dict(os.environ)
        env["NODE_PATH"] = os.path.join(source, "node_modules")
        r = subprocess.run(["node", os.path.join(source, "tests", "web", script),
                            "--base", "http://127.0.0.1:%d" % server.port] + list(script_args),
                           cwd=source, env=env, timeout=240)
        return r.returncode
    except HarnessError as e:
        print("FAIL the server started\n" + str(e))
        print("%s: 0 passed, 1 failed" % tally_name)
        return 1
    finally:
        server.stop()
        tree.remove()


def multipart_body(parts, boundary="----scanBinderWebTest7MA4YWxkTrZu0gW"):
    """A multipart/form-data body as a browser sends it, and its Content-Type. parts holds
    (name, value) for a field and (name, filename, bytes) for a file."""
    chunks = []
    for part in parts:
        chunks.append(b"--" + boundary.encode() + b"\r\n")
        if len(part) == 2:
            name, value = part
            chunks.append(b'Content-Disposition: form-data; name="%s"\r\n\r\n' % name.encode())
            chunks.append(value.encode() if isinstance(value, str) else value)
        else:
            name, filename, data = part
            chunks.append(b'Content-Disposition: form-data; name="%s"; filename="%s"\r\n' %
                          (name.encode(), filename.encode()))
            chunks.append(b"Content-Type: application/octet-stream\r\n\r\n")
            chunks.append(data)
        chunks.append(b"\r\n")
    chunks.append(b"--" + boundary.encode() + b"--\r\n")
    return b"".join(chunks), "multipart/form-data; boundary=" + boundary


class Checks:
    """Collects named checks and prints one line each, then the tally."""

    def __init__(self, title):
        self.title = title
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok   %s" % name)
        else:
            self.failed += 1
            print("FAIL %s%s" % (name, ("\n     " + detail.replace("\n", "\n     ")) if detail else ""))
        sys.stdout.flush()
        return condition

    def equal(self, name, actual, expected):
        if actual == expected:
            return self.check(name, True)
        a, e = repr(actual), repr(expected)
        return self.check(name, False, "actual:   %s\nexpected: %s" % (a[:1500], e[:1500]))

    def finish(self):
        print("%s: %d passed, %d failed" % (self.title, self.passed, self.failed))
        return 0 if self.failed == 0 else 1
