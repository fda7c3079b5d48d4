"""The plugin: registers the Krestel provider with Processing, in QGIS and in
qgis_process, and removes it when the plugin is unloaded."""
from qgis.core import QgsApplication

from .provider import KrestelProvider


class KrestelPlugin:
    def __init__(self, iface):
        self.provider = None

    def initProcessing(self):  # noqa: N802 (the names QGIS calls)
        self.provider = KrestelProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()

    def unload(self):
        QgsApplication.processingRegistry().removeProvider(self.provider)
