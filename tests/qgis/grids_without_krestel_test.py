#!/usr/bin/python3
"""The QGIS plugin on a desktop without the krestel program (PATH holds
none): Use the grid method in this project from a folder that `krestel proj
export` made elsewhere, and from a `krestel serve` with a token, started
here; QGIS's own transformations then give the method. The algorithms that
need the program say so.

Usage: grids_without_krestel_test.py KRESTEL DATA_DIR PLUGINS_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import krestel_case  # noqa: E402
import qgis_case  # noqa: E402
from krestel_case import KrestelCase, krestel  # noqa: E402
from qgis_case import PluginInThisProcess  # noqa: E402

TOKEN = "office-token-3844"
POINTS = [(21.3 + 0.6 * n, 44.2 + 0.35 * n) for n in range(12)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WithoutKrestel(KrestelCase):
    @classmethod
    def setUpClass(cls):
        cls.qgis = PluginInThisProcess(prepare=lambda folders: folders.env.update(PATH=folders.nothing))
        from processing.core.ProcessingConfig import ProcessingConfig
        # The server's first download exports its grids before it answers: slow on a busy machine.
        ProcessingConfig.setSettingValue("KRESTEL_SERVER_TIMEOUT", 600)
        root = cls.qgis.folders.root
        cls.exported = os.path.join(root, "shared", "krestel-proj")
        os.mkdir(os.path.dirname(cls.exported))
        run = subprocess.run([krestel_case.KRESTEL, "proj", "export", cls.exported, "--grid-dir",
                              os.path.join(krestel_case.DATA, "grids"), "--quiet"], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        cls.token_file = os.path.join(root, "token")
        with open(cls.token_file, "w") as stream:
            stream.write(TOKEN + "\n")
        cls.url = f"http://127.0.0.1:{free_port()}"
        cls.server = subprocess.Popen(
            [krestel_case.KRESTEL, "serve", "--listen", cls.url[len("http://"):], "--grid-dir",
             os.path.join(krestel_case.DATA, "grids"), "--token-file", cls.token_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=root))
        deadline = time.monotonic() + 30
        while True:
            try:
                urllib.request.urlopen(cls.url + "/api/v1/health", timeout=1).close()
                break
            except urllib.error.HTTPError:  # it answers (401 without the token)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.qgis.close()

    def use(self, parameters):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback, QgsProject
        context = QgsProcessingContext()
        context.setProject(QgsProject.instance())
        feedback = QgsProcessingFeedback()
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:usegridmethod")
        try:
            _, ok = algorithm.run(parameters, context, feedback)
        except Exception as error:  # QGIS raises for a failing algorithm run from Python
            return False, f"{feedback.textLog()}\n{error}"
        return ok, feedback.textLog()

    def assert_qgis_gives_the_method(self):
        from qgis.core import QgsCoordinateReferenceSystem, QgsCoordinateTransform, QgsPointXY, QgsProject
        exact = krestel("points", "etrs89", "st70", "--exact", "--grid-dir", os.path.join(krestel_case.DATA, "grids"),
                        stdin="".join(f"{x!r} {y!r}\n" for x, y in POINTS))
        expected = [tuple(map(float, line.split())) for line in exact.stdout.splitlines()]
        transform = QgsCoordinateTransform(QgsCoordinateReferenceSystem("EPSG:4258"),
                                           QgsCoordinateReferenceSystem("EPSG:3844"), QgsProject.instance())
        for (x, y), e in zip(POINTS, expected):
            got = transform.transform(QgsPointXY(x, y))
            self.assertLessEqual(max(abs(got.x() - e[0]), abs(got.y() - e[1])), 0.001, (x, y))

    def stop(self, keep_grids=True):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback, QgsProject
        context = QgsProcessingContext()
        context.setProject(QgsProject.instance())
        _, ok = QgsApplication.processingRegistry().createAlgorithmById("krestel:stopgridmethod").run(
            {"KEEP_GRIDS": keep_grids}, context, QgsProcessingFeedback())
        self.assertTrue(ok)

    def test_no_krestel_here(self):
        self.assertIsNone(shutil.which("krestel"))

    def test_from_a_folder_exported_elsewhere(self):
        ok, log = self.use({"EXPORTED": self.exported})
        self.assertTrue(ok, log)
        self.assertIn("12 operations", log)
        self.assert_qgis_gives_the_method()
        self.stop()

    def test_from_a_server_with_its_token(self):
        for parameters, words in [({"SERVER": self.url}, "401"),
                                  ({"SERVER": "file:///etc/passwd"}, "Not the address of a krestel server"),
                                  ({"SERVER": self.url, "EXPORTED": self.exported}, "not both")]:
            with self.subTest(parameters=parameters):
                ok, log = self.use(parameters)
                self.assertFalse(ok)
                self.assertIn(words, log)
        ok, log = self.use({"SERVER": self.url, "TOKEN_FILE": self.token_file})
        self.assertTrue(ok, log)
        self.assertNotIn(TOKEN, log)
        self.assert_qgis_gives_the_method()
        downloaded = [line for line in log.splitlines() if "grids in " in line][0].split("grids in ")[1].rstrip(").")
        self.assertTrue(os.path.isdir(downloaded), log)
        self.stop(keep_grids=False)
        self.assertFalse(os.path.exists(downloaded))
        self.assertTrue(os.path.isdir(self.exported))  # a folder exported elsewhere is never touched

    def test_the_algorithms_that_run_krestel_say_so(self):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback
        feedback = QgsProcessingFeedback()
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:convertlayer")
        try:
            _, ok = algorithm.run({"INPUT": os.path.join(krestel_case.DATA, "sample", "towns_etrs89.shp"),
                                   "TRANSFORMATION": 0, "GRID_FOLDER": os.path.join(krestel_case.DATA, "grids"),
                                   "OUTPUT": self.path("out.gpkg")}, QgsProcessingContext(), feedback)
            log = feedback.textLog()
        except Exception as error:
            ok, log = False, f"{feedback.textLog()}\n{error}"
        self.assertFalse(ok)
        self.assertIn("runs the krestel program, which was not found", log)


if __name__ == "__main__":
    qgis_case.main()
