"""The plugin: registers the Krestel provider with Processing, in QGIS and in
qgis_process, adds the grid method's two project actions to the Plugins menu,
redraws the map when the project's coordinate operations change, and removes
all of it when the plugin is unloaded."""
from qgis.core import QgsApplication, QgsProject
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
        self.watch_coordinate_operations()
        import processing
        for text, algorithm in PROJECT_ACTIONS:
            action = QAction(text, self.iface.mainWindow())
            action.triggered.connect(lambda _checked=False, a=algorithm: processing.execAlgorithmDialog(a))
            self.iface.addPluginToMenu(MENU, action)
            self.actions.append(action)

    def watch_coordinate_operations(self):
        """The canvas keeps its layers drawn and reprojected with the
        operations of their drawing: when the project's operations change
        (the grid method turned on or off, or Project Properties), every
        layer is drawn again with the new ones."""
        QgsProject.instance().transformContextChanged.connect(self.redraw)

    def redraw(self):
        self.iface.mapCanvas().refreshAllLayers()

    def unload(self):
        if self.iface:
            try:
                QgsProject.instance().transformContextChanged.disconnect(self.redraw)
            except TypeError:  # initGui never ran
                pass
        for action in self.actions:
            self.iface.removePluginMenu(MENU, action)
        QgsApplication.processingRegistry().removeProvider(self.provider)
