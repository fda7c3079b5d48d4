#!/usr/bin/python3
"""The QGIS plugin in QgsApplication, headless (Debian's QGIS): the plugin
manager accepts its metadata, it registers its provider and algorithms with
their help, and a cancel stops krestel and leaves nothing.

Usage: plugin_in_qgis_test.py KRESTEL DATA_DIR PLUGINS_DIR (the folder that
holds the plugin folder krestel/).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import qgis_case  # noqa: E402
from gis_outputs_test import write_long_polylines  # noqa: E402
from krestel_case import KrestelCase, krestel  # noqa: E402
from qgis_case import PluginInThisProcess  # noqa: E402

GRID_NAMES = ("EGG97_QGRJ.GRD", "ETRS89_KRASOVSCHI42_2DJ.GRD", "ETRS89_Stereo30_2DJ.GRD")


class InQgis(KrestelCase):
    """QgsApplication in this process with Processing and the plugin."""

    @classmethod
    def setUpClass(cls):
        cls.qgis = PluginInThisProcess()
        cls.folders = cls.qgis.folders

    @classmethod
    def tearDownClass(cls):
        cls.qgis.close()

    def test_the_plugin_loads_its_provider_and_algorithms(self):
        from qgis.core import QgsApplication
        import pyplugin_installer.installer_data as installer
        metadata = installer.plugins.getInstalledPlugin("krestel", os.path.join(qgis_case.PLUGINS, "krestel"), True)
        self.assertEqual((metadata["name"], metadata["error"]), ("Krestel", ""))
        provider = QgsApplication.processingRegistry().providerById("krestel")
        self.assertEqual(provider.name(), "Krestel")
        self.assertEqual(sorted(a.id() for a in provider.algorithms()),
                         ["krestel:checklayer", "krestel:convertlayer", "krestel:convertpoints",
                          "krestel:stopgridmethod", "krestel:usegridmethod"])
        for algorithm in provider.algorithms():
            # QGIS 3.22's toolbox runs an algorithm without visible parameters
            # itself, and its progress bar there fails on QGIS's own progress.
            self.assertGreater(algorithm.countVisibleParameters(), 0, algorithm.id())
            if "gridmethod" in algorithm.id():
                continue
            help_text = algorithm.shortHelpString()
            for text in ("Stereo '70", "LAEA", "Transverse Mercator", "Grid folder", *GRID_NAMES):
                self.assertIn(text, help_text, algorithm.id())

    def test_a_cancel_stops_krestel_and_leaves_nothing(self):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback
        write_long_polylines(self.path("in"))
        before = sorted(os.listdir(self.dir))
        feedback = QgsProcessingFeedback()
        feedback.progressChanged.connect(lambda _: feedback.cancel())  # at krestel's first percent line
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:convertlayer")
        _, ok = algorithm.run({"INPUT": self.path("in.shp"), "TRANSFORMATION": 0, "GRID_FOLDER": self.grids,
                               "OUTPUT": self.path("out.gpkg")}, QgsProcessingContext(), feedback)
        self.assertFalse(ok)
        self.assertIn("krestel: interrupted", feedback.textLog())
        self.assertEqual(sorted(os.listdir(self.dir)), before)


    def test_a_cancel_says_what_krestel_did(self):
        """Cancelled at krestel's last percent, the run says the output was
        written exactly when it stands; a cancel that reaches krestel only
        after its output stood (here krestel runs under a shell that ignores
        the stop) says so and keeps the output."""
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback
        write_long_polylines(self.path("in"))

        def convert(output, cancel_at):
            feedback = QgsProcessingFeedback()
            feedback.progressChanged.connect(lambda percent: percent >= cancel_at and feedback.cancel())
            algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:convertlayer")
            _, ok = algorithm.run({"INPUT": self.path("in.shp"), "TRANSFORMATION": 0, "GRID_FOLDER": self.grids,
                                   "OUTPUT": self.path(output)}, QgsProcessingContext(), feedback)
            return ok, feedback.textLog()

        for n in range(3):
            ok, log = convert(f"at100_{n}.gpkg", 100)
            written = os.path.exists(self.path(f"at100_{n}.gpkg"))
            self.assertEqual(ok, written, log)
            self.assertIn("the output was written" if written else "wrote no output", log)
        real = os.path.join(self.folders.bin, "krestel")
        late = os.path.join(self.folders.root, "late-krestel")
        with open(late, "w") as script:
            script.write(f'#!/bin/sh\ntrap "" TERM\n"{os.path.realpath(real)}" "$@"\n')
        os.chmod(late, 0o755)
        from processing.core.ProcessingConfig import ProcessingConfig
        ProcessingConfig.setSettingValue("KRESTEL_PROGRAM", late)
        try:
            ok, log = convert("late.gpkg", 0)
        finally:
            ProcessingConfig.setSettingValue("KRESTEL_PROGRAM", "")
        self.assertTrue(ok, log)
        self.assertTrue(os.path.exists(self.path("late.gpkg")))
        # QGIS loads nothing of a canceled run: the plugin loads the layer written.
        QgsApplication.processEvents()
        from qgis.core import QgsProject
        loaded = QgsProject.instance().mapLayersByName("late")
        self.assertEqual([layer.source().split("|")[0] for layer in loaded], [self.path("late.gpkg")])
        QgsProject.instance().removeMapLayers([layer.id() for layer in loaded])
        self.assertIn("krestel had finished before the cancel arrived: the output was written", log)

    def test_a_converted_layer_is_named_after_its_file(self):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback, QgsProject
        context = QgsProcessingContext()
        context.setProject(QgsProject.instance())
        output = self.path("parcele_st70.gpkg")
        # As QGIS's dialog asks for the result to be loaded, under the output's description.
        context.addLayerToLoadOnCompletion(output, QgsProcessingContext.LayerDetails(
            "Converted layer", QgsProject.instance(), "OUTPUT"))
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:convertlayer")
        _, ok = algorithm.run({"INPUT": os.path.join(self.sample, "parcel_etrs89.shp"), "TRANSFORMATION": 0,
                               "GRID_FOLDER": self.grids, "OUTPUT": output}, context, QgsProcessingFeedback())
        self.assertTrue(ok)
        self.assertEqual(context.layerToLoadOnCompletionDetails(output).name, "parcele_st70")
        # The next dialog starts with the grid folder of this run.
        again = QgsApplication.processingRegistry().createAlgorithmById("krestel:checklayer")
        self.assertEqual(again.parameterDefinition("GRID_FOLDER").defaultValue(), self.grids)

    def test_the_map_is_drawn_again_when_the_operations_change(self):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback, QgsProject

        class Canvas:
            redrawn = 0

            def refreshAllLayers(self):  # noqa: N802 (QGIS's name)
                Canvas.redrawn += 1

        class Iface:
            def mapCanvas(self):  # noqa: N802
                return Canvas()

        import krestel as plugin_package
        plugin = plugin_package.classFactory(Iface())
        plugin.watch_coordinate_operations()
        try:
            context = QgsProcessingContext()
            context.setProject(QgsProject.instance())
            registry = QgsApplication.processingRegistry()
            _, ok = registry.createAlgorithmById("krestel:usegridmethod").run(
                {"GRID_FOLDER": self.grids, "PROJ_FOLDER": self.path("proj")}, context, QgsProcessingFeedback())
            self.assertTrue(ok)
            self.assertGreaterEqual(Canvas.redrawn, 1)
            before = Canvas.redrawn
            _, ok = registry.createAlgorithmById("krestel:stopgridmethod").run({}, context, QgsProcessingFeedback())
            self.assertTrue(ok)
            self.assertGreater(Canvas.redrawn, before)
        finally:
            for signal, slot in plugin.project_slots():
                signal.disconnect(slot)

    def test_a_project_whose_grids_this_machine_lacks_is_found(self):
        from qgis.core import QgsProject
        from krestel.grid_method import PROJECT_KEY, PROJECT_SCOPE, grids_missing_here
        project = QgsProject()
        self.assertIsNone(grids_missing_here(project))  # a project without the method
        project.writeEntry(PROJECT_SCOPE, PROJECT_KEY, self.path("elsewhere/krestel"))
        self.assertEqual(grids_missing_here(project), self.path("elsewhere/krestel"))
        export = self.path("here")
        self.assertEqual(krestel("proj", "export", export, "--grid-dir", self.grids, "--quiet").returncode, 0)
        project.writeEntry(PROJECT_SCOPE, PROJECT_KEY, export)
        self.assertIsNone(grids_missing_here(project))

    def test_the_grid_method_in_a_project(self):
        """QGIS's own transformations of the project (what the canvas,
        identify and reprojections use) give the method once it is on, and
        QGIS's again once it is off."""
        from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                               QgsPointXY, QgsProcessingContext, QgsProcessingFeedback, QgsProject)
        project = QgsProject.instance()
        context = QgsProcessingContext()
        context.setProject(project)
        registry = QgsApplication.processingRegistry()
        _, ok = registry.createAlgorithmById("krestel:usegridmethod").run(
            {"GRID_FOLDER": self.grids, "PROJ_FOLDER": self.path("proj")}, context, QgsProcessingFeedback())
        self.assertTrue(ok)
        points = [(20.5 + 0.7 * n, 44.0 + 0.33 * n) for n in range(12)]
        cases = [("etrs89", "st70", 4258, 3844), ("etrs89", "st30", 4258, 31600), ("st70", "laea", 3844, 3035),
                 ("st70", "tmz35", 3844, 25835)]

        def qgis(source_epsg, target_epsg, xy):
            transform = QgsCoordinateTransform(QgsCoordinateReferenceSystem(f"EPSG:{source_epsg}"),
                                               QgsCoordinateReferenceSystem(f"EPSG:{target_epsg}"), project)
            return [transform.transform(QgsPointXY(x, y)) for x, y in xy]

        def exact(source, target, xy):
            run = krestel("points", source, target, "--exact", "--grid-dir", self.grids,
                          stdin="".join(f"{x!r} {y!r}\n" for x, y in xy))
            return [tuple(map(float, line.split())) for line in run.stdout.splitlines()]

        for source, target, source_epsg, target_epsg in cases:
            with self.subTest(source=source, target=target):
                xy = points if source == "etrs89" else exact("etrs89", source, points)
                if target == "tmz35":
                    xy = xy[5:]  # inside the zone's band
                expected = exact(source, target, xy)
                for p, e in zip(qgis(source_epsg, target_epsg, xy), expected):
                    self.assertLessEqual(max(abs(p.x() - e[0]), abs(p.y() - e[1])), 0.001)
                for p, e in zip(qgis(target_epsg, source_epsg, expected), xy):
                    tolerance = 1e-8 if source == "etrs89" else 0.001
                    self.assertLessEqual(max(abs(p.x() - e[0]), abs(p.y() - e[1])), tolerance)

        _, ok = registry.createAlgorithmById("krestel:stopgridmethod").run({}, context, QgsProcessingFeedback())
        self.assertTrue(ok)
        expected = exact("etrs89", "st30", points)
        off = [max(abs(p.x() - e[0]), abs(p.y() - e[1])) for p, e in zip(qgis(4258, 31600, points), expected)]
        self.assertGreater(min(off), 1.0)  # QGIS's own Stereo 30 is metres off


if __name__ == "__main__":
    qgis_case.main()
