#!/usr/bin/python3
"""The README's library examples, run word for word: every fenced block
after a line `<!-- example: NAME -->` is a file NAME (stereo.c, ...), the
commands of a run (NAME "checkout" or "package"), or what the runs before it
print (NAME "output"). The files are written into an empty folder, each run
of the mode asked for is given to bash there, and what it prints must be the
output block exactly.

Usage: readme_examples.py README.md checkout BUILD_DIR DATA_DIR
         the folder is laid out as a checkout after scripts/build: build/
         (BUILD_DIR) and data/ (DATA_DIR)
       readme_examples.py README.md package
         against the installed package (packaging/check-package)
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

README, MODE = sys.argv[1:3]
LAYOUT = dict(zip(("build", "data"), sys.argv[3:5]))
del sys.argv[1:]
MARKER = re.compile(r"<!-- example: (\S+) -->$")
# What the runs find from the environment of the test is only what a user's shell has.
UNSET = ("PYTHONPATH", "PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CFLAGS", "LDFLAGS")


def examples(text):
    """[(name, block)] in the README's order."""
    found, lines = [], text.splitlines()
    for n, line in enumerate(lines):
        marked = MARKER.match(line.strip())
        if not marked:
            continue
        if not lines[n + 1].startswith("```"):
            raise ValueError(f"README.md line {n + 2}: no fenced block after {line.strip()}")
        end = lines.index("```", n + 2)
        found.append((marked.group(1), "".join(line + "\n" for line in lines[n + 2:end])))
    return found


def runs(found, mode):
    """[(commands, expected output)] of the mode: each run with the output
    block that follows it."""
    pending, paired = [], []
    for name, block in found:
        if name == mode:
            pending.append(block)
        elif name == "output":
            paired += [(commands, block) for commands in pending]
            pending = []
    if pending:
        raise ValueError(f"a {mode} run without an output block after it")
    return paired


class ReadmeExamples(unittest.TestCase):
    def test_each_run_prints_what_the_readme_shows(self):
        with open(README, encoding="utf-8") as readme:
            found = examples(readme.read())
        paired = runs(found, MODE)
        self.assertGreaterEqual(len(paired), 2, "the C and the Python examples")
        env = {k: v for k, v in os.environ.items() if k not in UNSET}
        # A sanitizer's runtime (the sanitized builds' tests) for the programs
        # the runs start, not for bash, which ThreadSanitizer's crashes.
        preload = env.pop("LD_PRELOAD", None)
        prefix = f"export LD_PRELOAD={shlex.quote(preload)}\n" if preload else ""
        with tempfile.TemporaryDirectory(prefix="krestel-readme-") as folder:
            for name, target in LAYOUT.items():
                os.symlink(os.path.realpath(target), os.path.join(folder, name))
            for name, block in found:
                if "." in name:
                    with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                        file.write(block)
            for commands, expected in paired:
                with self.subTest(commands=commands.splitlines()[0]):
                    run = subprocess.run(["bash", "-euo", "pipefail", "-c", prefix + commands], cwd=folder, env=env,
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stdout, expected, run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
