#!/usr/bin/python3
"""Every Krestel Processing dialog fits QGIS's default dialog size (690 x 550)
without horizontal scrolling, as QGIS's own Reproject layer does: the
parameters panel's widgets are no wider than its visible area. QGIS 3.22 with
its GUI, on the offscreen platform.

Usage: dialogs_fit_test.py KRESTEL DATA_DIR PLUGINS_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import qgis_case  # noqa: E402
from krestel_case import KrestelCase  # noqa: E402
from qgis_case import QgisFolders  # noqa: E402


class DialogsFit(KrestelCase):
    @classmethod
    def setUpClass(cls):
        cls.folders = QgisFolders()
        os.environ.update(cls.folders.env)
        from qgis.core import QgsApplication
        cls.app = QgsApplication([], True)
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

    def overflow(self, algorithm_id):
        """Pixels the parameters panel would scroll sideways at 690 x 550."""
        from qgis.core import QgsApplication
        from qgis.PyQt.QtWidgets import QScrollArea
        from processing.gui.AlgorithmDialog import AlgorithmDialog
        algorithm = QgsApplication.processingRegistry().createAlgorithmById(algorithm_id)
        dialog = AlgorithmDialog(algorithm, False, None)
        try:
            dialog.resize(690, 550)
            dialog.show()
            self.app.processEvents()
            return max(area.horizontalScrollBar().maximum() for area in dialog.findChildren(QScrollArea))
        finally:
            dialog.close()

    def test_every_dialog_fits_as_reproject_layer_does(self):
        from qgis.core import QgsApplication
        self.assertEqual(self.overflow("native:reprojectlayer"), 0)
        for algorithm in QgsApplication.processingRegistry().providerById("krestel").algorithms():
            with self.subTest(algorithm=algorithm.id()):
                self.assertEqual(self.overflow(algorithm.id()), 0)


if __name__ == "__main__":
    qgis_case.main()
