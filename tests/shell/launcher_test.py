#!/usr/bin/python3
"""The desktop entry's command from a clean home: it makes the user's grid
folder with its note and starts the window there (the window reads its grids
from its working folder); a second start keeps what the user put there; the
QGIS provider's grid folder defaults to the same folder.

    launcher_test.py SOURCE_DIR
"""
import configparser
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


class Launcher(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        # The window as a script that says where it was started.
        self.window = os.path.join(self.home, "window")
        with open(self.window, "w") as script:
            script.write('#!/bin/sh\npwd > "$HOME/started-in"\n')
        os.chmod(self.window, 0o755)
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.path.join(SOURCE, "shell/resources/krestel-gui.desktop"))
        installed = entry["Desktop Entry"]["Exec"]
        self.assertEqual(installed, "/usr/lib/krestel/krestel-gui-start")
        self.command = [os.path.join(SOURCE, "shell/resources", os.path.basename(installed))]

    def start(self):
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "KRESTEL_GUI": self.window}
        subprocess.run(self.command, env=env, check=True)
        with open(os.path.join(self.home, "started-in")) as stream:
            return stream.read().strip()

    def test_the_first_start_makes_the_grid_folder_and_starts_there(self):
        grids = os.path.join(self.home, ".local/share/krestel/grids")
        self.assertEqual(self.start(), grids)
        with open(os.path.join(grids, "CITESTE.txt")) as stream:
            note = stream.read()
        for text in ("EGG97_QGRJ.GRD", "ETRS89_KRASOVSCHI42_2DJ.GRD", "ETRS89_Stereo30_2DJ.GRD", "NOT survey"):
            self.assertIn(text, note)
        with open(os.path.join(grids, "CITESTE.txt"), "w") as stream:
            stream.write("mine")
        self.assertEqual(self.start(), grids)
        with open(os.path.join(grids, "CITESTE.txt")) as stream:
            self.assertEqual(stream.read(), "mine")

    def test_the_qgis_provider_defaults_to_the_same_folder(self):
        code = ("import sys; sys.path[:0] = [sys.argv[1], '/usr/share/qgis/python', '/usr/share/qgis/python/plugins']; "
                "from krestel.krestel_process import user_grid_folder; "
                "print(user_grid_folder())")
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "QT_QPA_PLATFORM": "offscreen"}
        folder = subprocess.run(["/usr/bin/python3", "-c", code, os.path.join(SOURCE, "qgis")], env=env,
                                capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(folder, os.path.join(self.home, ".local/share/krestel/grids"))


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
