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
from krestel_case import KrestelCase  # noqa: E402
from qgis_case import QgisFolders  # noqa: E402

GRID_NAMES = ("EGG97_QGRJ.GRD", "ETRS89_KRASOVSCHI42_2DJ.GRD", "ETRS89_Stereo30_2DJ.GRD")


class InQgis(KrestelCase):
    """QgsApplication in this process with Processing and the plugin."""

    @classmethod
    def setUpClass(cls):
        cls.folders = QgisFolders()
        os.environ.update(cls.folders.env)
        from qgis.core import QgsApplication
        cls.app = QgsApplication([], False)
        cls.app.initQgis()
        sys.path[:0] = ["/usr/share/qgis/python", "/usr/share/qgis/python/plugins", qgis_case.PLUGINS]
        from processing.core.Processing import Processing
        Processing.initialize()
        import krestel as plugin_package
        cls.plugin = plugin_package.classFactory(None)
        cls.plugin.initProcessing()

    @classmethod
    def tearDownClass(cls):
        cls.plugin.unload()
        cls.app.exitQgis()
        cls.folders.remove()

    def test_the_plugin_loads_its_provider_and_algorithms(self):
        from qgis.core import QgsApplication
        import pyplugin_installer.installer_data as installer
        metadata = installer.plugins.getInstalledPlugin("krestel", os.path.join(qgis_case.PLUGINS, "krestel"), True)
        self.assertEqual((metadata["name"], metadata["error"]), ("Krestel", ""))
        provider = QgsApplication.processingRegistry().providerById("krestel")
        self.assertEqual(provider.name(), "Krestel")
        self.assertEqual(sorted(a.id() for a in provider.algorithms()),
                         ["krestel:checklayer", "krestel:convertlayer", "krestel:convertpoints"])
        for algorithm in provider.algorithms():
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



if __name__ == "__main__":
    qgis_case.main()
