"""What the command-line tests in Python share: the `krestel` program and the
project's data/ folder from the command line, and a scratch folder a test."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

KRESTEL = DATA = None


def krestel(*args, stdin=None, cwd=None, env=None):
    return subprocess.run([KRESTEL, *args], capture_output=True, text=True, input=stdin, cwd=cwd, env=env)


class KrestelCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.grids = os.path.join(DATA, "grids")
        self.sample = os.path.join(DATA, "sample")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


def main():
    """Runs the tests of the calling script: KRESTEL DATA_DIR on its command line."""
    global KRESTEL, DATA
    KRESTEL, DATA = sys.argv[1], sys.argv[2]
    unittest.main(module="__main__", argv=sys.argv[:1] + sys.argv[3:])  # the rest: unittest options, e.g. -k NAME
