#!/usr/bin/python3
"""Use the grid method in this project with a `krestel serve` as the grids'
source, run as QGIS's dialog runs it (a task beside QGIS's main thread): the
download's progress up to its end, a cancel, servers that stay silent,
addresses that are not a server's, a missing and a wrong token; the grid
folder its dialog starts with; and the message of a project whose grids this
machine lacks, gone once they are set up. QGIS with its widgets, offscreen.

Usage: grids_from_server_test.py KRESTEL DATA_DIR PLUGINS_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "cli"), os.path.join(HERE, "..", "server")]
import krestel_case  # noqa: E402
import qgis_case  # noqa: E402
import server_case  # noqa: E402
from krestel_case import KrestelCase  # noqa: E402
from qgis_case import PluginInThisProcess  # noqa: E402

TOKEN = "office-token-3844"
TIMEOUT_SETTING = "KRESTEL_SERVER_TIMEOUT"
# Only a hang of the test itself: every run here ends long before.
HANG_SECONDS = 300


class HoldingServer:
    """Accepts connections, sends each `reply` (maybe nothing) and then holds
    it open without another byte."""

    def __init__(self, reply=b""):
        self.reply = reply
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:  # closed
                return
            connection.sendall(self.reply)
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


class GridsFromServer(KrestelCase):
    @classmethod
    def setUpClass(cls):
        cls.qgis = PluginInThisProcess(gui=True)
        root = cls.qgis.folders.root
        cls.token_file = os.path.join(root, "token")
        with open(cls.token_file, "w") as stream:
            stream.write(TOKEN + "\n")
        server_case.KRESTEL, server_case.DATA = krestel_case.KRESTEL, krestel_case.DATA
        os.mkdir(os.path.join(root, "serve"))
        cls.server = server_case.Server("--token-file", cls.token_file, tmp=os.path.join(root, "serve"))
        cls.exported = os.path.join(root, "krestel-proj")
        run = subprocess.run([krestel_case.KRESTEL, "proj", "export", cls.exported, "--grid-dir",
                              os.path.join(krestel_case.DATA, "grids"), "--quiet"], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        from krestel.grid_method import profile_proj_folder
        cls.downloaded = profile_proj_folder("krestel-server")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.qgis.close()

    def setUp(self):
        super().setUp()
        from qgis.core import QgsProject
        QgsProject.instance().clear()
        shutil.rmtree(self.downloaded, ignore_errors=True)
        # The server's first download exports its grids before it answers: slow on a busy machine.
        self.set_timeout(HANG_SECONDS)

    def set_timeout(self, seconds):
        from processing.core.ProcessingConfig import ProcessingConfig
        ProcessingConfig.setSettingValue(TIMEOUT_SETTING, seconds)

    def run_as_the_dialog_does(self, parameters, while_running=lambda feedback: None):
        """Use the grid method as a task, QGIS's main thread going on with
        its events (and `while_running`) meanwhile: (ok, log, progress)."""
        from qgis.core import (QgsApplication, QgsProcessingAlgRunnerTask, QgsProcessingContext,
                               QgsProcessingFeedback, QgsProject)
        context = QgsProcessingContext()
        context.setProject(QgsProject.instance())
        feedback = QgsProcessingFeedback()
        progress = []
        feedback.progressChanged.connect(progress.append)
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:usegridmethod")
        task = QgsProcessingAlgRunnerTask(algorithm, parameters, context, feedback)
        ended = []
        task.executed.connect(lambda ok, _results: ended.append(ok))
        QgsApplication.taskManager().addTask(task)
        deadline = time.monotonic() + HANG_SECONDS
        while not ended:
            self.assertLess(time.monotonic(), deadline, f"the run never ended: {feedback.textLog()}")
            QgsApplication.processEvents()
            while_running(feedback)
            time.sleep(0.01)
        QgsApplication.processEvents()
        return ended[0], feedback.textLog(), progress

    def assert_nothing_downloaded(self, log):
        proj = os.path.dirname(self.downloaded)
        self.assertEqual([n for n in os.listdir(proj) if "server" in n] if os.path.isdir(proj) else [], [], log)
        self.assertNotIn("Traceback", log)

    def test_the_download_runs_beside_qgis_with_its_progress(self):
        from qgis.core import QgsApplication, QgsProcessingAlgorithm, QgsProject
        from krestel.grid_method import PROJECT_KEY, PROJECT_SCOPE, PIPELINES
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:usegridmethod")
        # What makes QGIS's dialog run it as a task rather than on its main thread.
        self.assertFalse(algorithm.flags() & QgsProcessingAlgorithm.FlagNoThreading)
        self.assertTrue(algorithm.flags() & QgsProcessingAlgorithm.FlagCanCancel)
        ok, log, progress = self.run_as_the_dialog_does({"SERVER": self.server.url, "TOKEN_FILE": self.token_file})
        self.assertTrue(ok, log)
        self.assertNotIn(TOKEN, log)
        self.assertGreater(len(progress), 1, log)
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 100)
        self.assertIn("12 operations", log)
        self.assertTrue(os.path.isfile(os.path.join(self.downloaded, PIPELINES)))
        self.assertEqual(QgsProject.instance().readEntry(PROJECT_SCOPE, PROJECT_KEY, "")[0], self.downloaded)

    def test_a_cancel_ends_the_download(self):
        silent = HoldingServer()
        self.addCleanup(silent.close)
        self.set_timeout(3 * HANG_SECONDS)  # only the cancel can end it

        def cancel_once_connected(feedback):
            if silent.held:
                feedback.cancel()

        ok, log, _ = self.run_as_the_dialog_does({"SERVER": silent.url}, cancel_once_connected)
        self.assertFalse(ok)
        self.assertIn("Canceled: the grids were not downloaded; the project is unchanged.", log)
        self.assert_nothing_downloaded(log)

    def test_a_silent_server_times_out(self):
        self.set_timeout(1)
        for reply, message in [
                (b"", "did not answer within 1 s (the timeout is set in Settings > Options"),
                (b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 1000\r\n\r\n0123456789",
                 "stopped sending for 1 s after 10 of 1000 bytes")]:
            with self.subTest(message=message):
                silent = HoldingServer(reply)
                self.addCleanup(silent.close)
                ok, log, _ = self.run_as_the_dialog_does({"SERVER": silent.url})
                self.assertFalse(ok)
                self.assertIn(f"The server at {silent.url} {message}", log)
                self.assert_nothing_downloaded(log)

    def test_addresses_that_are_not_a_server_are_said_so(self):
        from qgis.core import QgsApplication, QgsProcessingContext
        for url, why in [("http://127.0.0.1:18x95", 'its port "18x95" is not a number from 1 to 65535'),
                         ("http://127.0.0.1:99999", 'its port "99999" is not a number from 1 to 65535'),
                         ("http://127.0.0.1:", 'its port "" is not a number'),
                         ("http://[127.0.0.1:18495", "its brackets do not pair"),
                         ("127.0.0.1:18495", "it does not start with http:// or https://"),
                         ("file:///etc/passwd", "it does not start with http:// or https://"),
                         ("http://:18495", "it names no host"),
                         ("http://office server:18495", "it holds a blank"),
                         ("http://me:secret@127.0.0.1:18495", "only a host, a port and a path belong in it")]:
            with self.subTest(url=url):
                message = f"Not the address of a krestel server: {url} ({why}"
                algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:usegridmethod")
                ok, checked = algorithm.checkParameterValues({"SERVER": url}, QgsProcessingContext())
                self.assertFalse(ok)
                self.assertIn(message, checked)  # what QGIS's dialog shows before it runs anything
                ok, log, _ = self.run_as_the_dialog_does({"SERVER": url})
                self.assertFalse(ok)
                self.assertIn(message, log)
                self.assert_nothing_downloaded(log)

    def test_a_missing_token_and_a_wrong_one_are_told_apart(self):
        wrong = self.path("wrong-token")
        with open(wrong, "w") as stream:
            stream.write("not-the-office-token\n")
        empty = self.path("empty-token")
        open(empty, "w").close()
        for token_file, message in [
                (None, f"The server at {self.server.url} answered 401: the server needs a token"),
                (wrong, f"The server at {self.server.url} answered 401: the server refused the token"),
                (empty, f"The token file {empty} is empty."),
                (self.path("nowhere"), f"Cannot read the token file {self.path('nowhere')}")]:
            with self.subTest(message=message):
                parameters = {"SERVER": self.server.url}
                if token_file:
                    parameters["TOKEN_FILE"] = token_file
                ok, log, _ = self.run_as_the_dialog_does(parameters)
                self.assertFalse(ok)
                self.assertIn(message, log)
                self.assert_nothing_downloaded(log)

    def test_the_dialogs_start_with_the_grid_folder_of_the_last_run(self):
        from qgis.core import QgsApplication
        registry = QgsApplication.processingRegistry()
        for name in ("grids-a", "grids-b"):
            folder = self.path(name)
            os.symlink(os.path.abspath(os.path.join(krestel_case.DATA, "grids")), folder)
            # Exported already: krestel says so and exports nothing.
            ok, log, _ = self.run_as_the_dialog_does({"GRID_FOLDER": folder, "PROJ_FOLDER": self.exported})
            self.assertTrue(ok, log)
            for dialog in ("krestel:usegridmethod", "krestel:convertlayer", "krestel:checklayer"):
                with self.subTest(folder=name, dialog=dialog):
                    algorithm = registry.createAlgorithmById(dialog)
                    self.assertEqual(algorithm.parameterDefinition("GRID_FOLDER").defaultValue(), folder)

    def test_the_message_of_missing_grids_goes_once_they_are_set_up(self):
        """From another folder than the one the project names, and from the
        same one back in place (the same operations as the project had)."""
        from qgis.core import QgsProject
        from qgis.gui import QgsMessageBar
        from krestel.grid_method import PROJECT_KEY, PROJECT_SCOPE
        bar = QgsMessageBar()

        class Canvas:
            def refreshAllLayers(self):  # noqa: N802 (QGIS's name)
                pass

        class Iface:
            def messageBar(self):  # noqa: N802
                return bar

            def mapCanvas(self):  # noqa: N802
                return Canvas()

        import krestel as plugin_package
        plugin = plugin_package.classFactory(Iface())
        plugin.watch_coordinate_operations()
        self.addCleanup(lambda: [signal.disconnect(slot) for signal, slot in plugin.project_slots()])
        project = QgsProject.instance()
        away = self.exported + "-away"

        def names_a_missing_folder():
            project.writeEntry(PROJECT_SCOPE, PROJECT_KEY, self.path("elsewhere/krestel"))

        def moved_away_from_its_folder():
            ok, log, _ = self.run_as_the_dialog_does({"EXPORTED": self.exported})
            self.assertTrue(ok, log)
            os.rename(self.exported, away)
            self.addCleanup(lambda: os.path.isdir(away) and os.rename(away, self.exported))

        for make_the_grids_missing in (names_a_missing_folder, moved_away_from_its_folder):
            with self.subTest(make_the_grids_missing.__name__):
                project.clear()
                make_the_grids_missing()
                plugin.check_grids_of_project()  # as when the project is read
                self.assertEqual(len(bar.items()), 1)
                if os.path.isdir(away):
                    os.rename(away, self.exported)
                ok, log, _ = self.run_as_the_dialog_does({"EXPORTED": self.exported})
                self.assertTrue(ok, log)
                self.assertEqual(bar.items(), [])


if __name__ == "__main__":
    qgis_case.main()
