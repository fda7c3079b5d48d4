"""The plugin: registers the Krestel provider with Processing, in QGIS and in
qgis_process, adds the grid method's two project actions to the Plugins menu,
and removes both when the plugin is unloaded."""
from qgis.core import QgsApplication
from qgis.PyQt.QtWidgets import QAction

from .provider import KrestelProvider

MENU = "Krestel"
PROJECT_ACTIONS = (("Use the grid method in this project", "krestel:usegridmethod"),
                   ("Stop using the grid method in this project", "krestel:stopgridmethod"))


class KrestelPlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None
        self.actions = []

    def initProcessing(self):  # noqa: N802 (the names QGIS calls)
        self.provider = KrestelProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()
        import processing
        for text, algorithm in PROJECT_ACTIONS:
            action = QAction(text, self.iface.mainWindow())
            action.triggered.connect(lambda _checked=False, a=algorithm: processing.execAlgorithmDialog(a))
            self.iface.addPluginToMenu(MENU, action)
            self.actions.append(action)

    def unload(self):
        for action in self.actions:
            self.iface.removePluginMenu(MENU, action)
        QgsApplication.processingRegistry().removeProvider(self.provider)
