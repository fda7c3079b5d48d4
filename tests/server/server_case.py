"""What the server tests share: a `krestel serve` started on a free
localhost port with the demonstration grids, the command line to compare it
with, and a scratch folder a test.

    python3 TEST.py KRESTEL DATA_DIR [more arguments the test takes]
"""
import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

KRESTEL = DATA = None
EXTRA_ARGS = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def krestel(*args, stdin=None, cwd=None, env=None, text=True):
    return subprocess.run([KRESTEL, *args], capture_output=True, text=text, input=stdin, cwd=cwd, env=env)


class Server:
    """One `krestel serve` process; its standard error (the request log) is
    kept in `log_path`. TMPDIR is a folder of the test's, so the test sees
    every temporary the server leaves."""

    def __init__(self, *args, grid_dir=None, tmp=None, port=None):
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.tmp = tmp or tempfile.mkdtemp(prefix="krestel-serve-test-")
        if not tmp:  # the test may look into it after the stop; gone when the test ends
            atexit.register(shutil.rmtree, self.tmp, True)
        self.log_path = os.path.join(self.tmp, "server.log")
        env = dict(os.environ, TMPDIR=self.tmp)
        grids = grid_dir or os.path.join(DATA, "grids")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [KRESTEL, "serve", "--listen", f"127.0.0.1:{self.port}", "--grid-dir", grids, *args],
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.wait_ready()

    def wait_ready(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"krestel serve ended with {self.process.returncode}: {self.log_text()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("krestel serve did not start: " + self.log_text())

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers, body bytes) of one request; never raises for an HTTP status."""
        data = body.encode() if isinstance(body, str) else body
        request = urllib.request.Request(self.url + path, data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def json(self, method, path, body=None, headers=None):
        status, headers, content = self.request(method, path, body, headers)
        return status, json.loads(content)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(timeout=timeout)
        self.log.close()
        return self.process.returncode

    def temporaries(self):
        """What the server left in its temporary folder (its log aside)."""
        return sorted(n for n in os.listdir(self.tmp) if n != "server.log")


class ServerCase(unittest.TestCase):
    """A server for the whole class (started with `server_args`), and a
    scratch folder for each test."""

    server_args = ()

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.server_args)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.server.tmp, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.grids = os.path.join(DATA, "grids")
        self.sample = os.path.join(DATA, "sample")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


def main():
    """Runs the tests of the calling script: KRESTEL DATA_DIR [EXTRA...] on its command line."""
    global KRESTEL, DATA, EXTRA_ARGS
    KRESTEL, DATA, EXTRA_ARGS = sys.argv[1], sys.argv[2], sys.argv[3:]
    unittest.main(module="__main__", argv=sys.argv[:1])
