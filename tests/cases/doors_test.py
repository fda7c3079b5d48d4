#!/usr/bin/python3
"""The table of cases doors.txt through every door: `krestel points`, the
server's GET /api/v1/point, the C library (a C program built with
pkg-config) and the Python module. A door that answers a case otherwise
than the table, or otherwise than the other doors, fails.

Each door gives a refusal in its own form: the command line a '*' line, the
catalogue's words and exit status 1 (the data) or 3 (the grids); the server
"code" with 422 or 503; C the krestel_code of the call (a grid missing fails
the call); Python the exception class and its .code.

Usage: doors_test.py KRESTEL DATA_DIR PKG_CONFIG_DIR PYTHON_DIR [CFLAG ...]
  CFLAGs: added when compiling the C program (the sanitizers of the build).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

KRESTEL, DATA, PKG_CONFIG_DIR, PYTHON_DIR = sys.argv[1:5]
EXTRA_CFLAGS = sys.argv[5:]
del sys.argv[1:]
sys.path.insert(0, PYTHON_DIR)
import krestel  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP_CODES = ("grid_missing", "grid_damaged")
# What the command line prints for a refusal, by code.
WORDS = {"outside_grid": "Error: Outside bounding box of ", "outside_country": "Error: Outside of country border!",
         "outside_tm_zone": "Eroare: Date invalide pentru TMzn", "grid_missing": "I/O "}


class Case:
    def __init__(self, line):
        left, _, right = line.partition("->")
        self.grids, self.source, self.target, *numbers = left.split()
        self.point = [float(n) for n in numbers]
        expected = right.split()
        self.code = expected[0] if len(expected) == 1 else None
        self.expected = [float(n) for n in expected[:-1]] if not self.code else None
        self.tolerance = float(expected[-1]) if not self.code else None
        self.text = line.strip()


def cases():
    with open(os.path.join(HERE, "doors.txt"), encoding="utf-8") as table:
        return [Case(line) for line in table if line.strip() and not line.startswith("#")]


class GridFolders:
    """The demonstration grids, and copies without one file."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="krestel-doors-")
        self.demo = os.path.realpath(os.path.join(DATA, "grids"))

    def folder(self, grids):
        if grids == "demo":
            return self.demo
        name = grids.split(":", 1)[1]
        folder = os.path.join(self.root, name)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for kept in os.listdir(self.demo):
                if kept != name:
                    os.symlink(os.path.join(self.demo, kept), os.path.join(folder, kept))
        return folder

    def remove(self):
        shutil.rmtree(self.root)


class Door(unittest.TestCase):
    """Runs every case through `answer(case, folder)`, which gives the
    converted numbers, or the code of the refusal."""

    @classmethod
    def setUpClass(cls):
        cls.folders = GridFolders()

    @classmethod
    def tearDownClass(cls):
        cls.folders.remove()

    def check_every_case(self):
        for case in cases():
            with self.subTest(case=case.text):
                got = self.answer(case, self.folders.folder(case.grids))
                if case.code:
                    self.assertEqual(got, case.code)
                else:
                    self.assertIsInstance(got, list, got)
                    for value, expected in zip(got, case.expected):
                        self.assertAlmostEqual(value, expected, delta=case.tolerance)


class CommandLine(Door):
    def answer(self, case, folder):
        run = subprocess.run([KRESTEL, "points", case.source, case.target, "--grid-dir", folder, "--exact"],
                             input="%r %r\n" % tuple(case.point), capture_output=True, text=True)
        if run.returncode == 0:
            return [float(n) for n in run.stdout.split()]
        self.assertEqual(run.stdout, "* *\n")
        code = next(code for code, words in WORDS.items() if run.stderr.startswith(words))
        self.assertEqual(run.returncode, 3 if code in SETUP_CODES else 1, run.stderr)
        return code

    def test_every_case(self):
        self.check_every_case()


class Server(Door):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.servers = {}

    @classmethod
    def tearDownClass(cls):
        for process in cls.servers.values():
            process.terminate()
            process.wait(timeout=30)
        super().tearDownClass()

    def server(self, folder):
        """The address of a server of the grids of `folder`, started at the first need."""
        if folder not in self.servers:
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                port = probe.getsockname()[1]
            self.servers[folder] = subprocess.Popen(
                [KRESTEL, "serve", "--listen", f"127.0.0.1:{port}", "--grid-dir", folder],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.servers[folder].url = f"http://127.0.0.1:{port}"
            for _ in range(300):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                    break
                except OSError:
                    time.sleep(0.05)
        return self.servers[folder].url

    def answer(self, case, folder):
        query = urllib.parse.urlencode({"from": case.source, "to": case.target, "x": repr(case.point[0]),
                                        "y": repr(case.point[1])})
        try:
            with urllib.request.urlopen(f"{self.server(folder)}/api/v1/point?{query}", timeout=30) as answer:
                body = json.load(answer)
                return [body["x"], body["y"]]
        except urllib.error.HTTPError as refusal:
            body = json.load(refusal)
            self.assertEqual(refusal.code, 503 if body["code"] in SETUP_CODES else 422, body)
            return body["code"]

    def test_every_case(self):
        self.check_every_case()


class CLibrary(Door):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        env = dict(os.environ, PKG_CONFIG_PATH=PKG_CONFIG_DIR)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "krestel"], env=env, capture_output=True,
                               text=True, check=True).stdout.split()
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "krestel"], env=env, capture_output=True,
                                text=True, check=True).stdout.strip()
        cls.program = os.path.join(cls.folders.root, "points_through_c")
        subprocess.run(["cc", "-std=c99", *EXTRA_CFLAGS, os.path.join(HERE, "..", "library", "points_through_c.c"), "-o",
                        cls.program, *flags, "-lm", "-pthread", f"-Wl,-rpath,{libdir}"], check=True)

    def answer(self, case, folder):
        run = subprocess.run([self.program, folder, case.source, case.target], input="%r %r\n" % tuple(case.point),
                             capture_output=True, text=True)
        first = run.stderr.split("\n", 1)[0].split()
        if first[:2] == ["call", "failed:"]:  # "call failed: CODE"
            return first[2]
        self.assertEqual(run.returncode, 0, run.stderr)
        if first[1] == "1":  # "refused 1 CODE"
            return first[2]
        return [float.fromhex(n) for n in run.stdout.split()]

    def test_every_case(self):
        self.check_every_case()


class Python(Door):
    def answer(self, case, folder):
        t = krestel.Transformer(case.source, case.target, grid_dir=folder)
        try:
            x, y = t.transform([case.point[0]], [case.point[1]], errors="raise")
            return [float(x[0]), float(y[0])]
        except krestel.GridError as error:
            self.assertIn(error.code, SETUP_CODES)
            return error.code
        except krestel.RefusedError as error:
            self.assertEqual(isinstance(error, krestel.OutsideGridError),
                             error.code in ("outside_grid", "outside_country"))
            return error.code

    def test_every_case(self):
        self.check_every_case()


if __name__ == "__main__":
    unittest.main(verbosity=2)
