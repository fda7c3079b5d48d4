"""The plugin: registers the Krestel provider with Processing, in QGIS and in
qgis_process, adds the grid method's two project actions to the Plugins menu,
redraws the map when the project's coordinate operations change, says when
an opened project's grids are missing here (until they are set up), and
removes all of it when the plugin is unloaded."""
from qgis.core import Qgis, QgsApplication, QgsProject
from qgis.PyQt import sip
from qgis.PyQt.QtWidgets import QAction, QPushButton

from .grid_method import grids_missing_here
from .provider import KrestelProvider

MENU = "Krestel"
PROJECT_ACTIONS = (("Use the grid method in this project", "krestel:usegridmethod"),
                   ("Stop using the grid method in this project", "krestel:stopgridmethod"))


class KrestelPlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None
        self.actions = []
        self.missing_grids_message = None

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
        layer is drawn again with the new ones. A project opened that uses
        the method with grids this machine lacks says so."""
        for signal, slot in self.project_slots():
            signal.connect(slot)

    def project_slots(self):
        project = QgsProject.instance()
        return ((project.transformContextChanged, self.redraw),
                (project.transformContextChanged, self.withdraw_missing_grids_message),
                (project.cleared, self.withdraw_missing_grids_message),
                (project.readProject, self.check_grids_of_project))

    def redraw(self):
        self.iface.mapCanvas().refreshAllLayers()

    def check_grids_of_project(self, _document=None):
        """A project saved with the grid method names the folder of its
        grids; on another machine it is missing and QGIS falls back to its
        own operations: the message bar says so and offers to set them up."""
        self.remove_missing_grids_message()
        folder = grids_missing_here(QgsProject.instance())
        if not folder:
            return
        bar = self.iface.messageBar()
        message = bar.createMessage(
            "Krestel", f"This project uses the grid method with grids in {folder}, which this machine lacks: "
                       "QGIS converts with its own operations (metres off) until they are set up.")
        button = QPushButton("Set up the grids…", message)
        button.clicked.connect(lambda: __import__("processing").execAlgorithmDialog("krestel:usegridmethod"))
        message.layout().addWidget(button)
        bar.pushWidget(message, Qgis.Warning)
        self.missing_grids_message = message

    def withdraw_missing_grids_message(self):
        """The operations changed or the project was closed: once the grids
        are set up (or the method is stopped) the message of missing grids
        no longer holds."""
        if not grids_missing_here(QgsProject.instance()):
            self.remove_missing_grids_message()

    def remove_missing_grids_message(self):
        message, self.missing_grids_message = self.missing_grids_message, None
        if message is not None and not sip.isdeleted(message):  # the user may have closed it
            self.iface.messageBar().popWidget(message)

    def unload(self):
        if self.iface:
            for signal, slot in self.project_slots():
                try:
                    signal.disconnect(slot)
                except TypeError:  # initGui never ran
                    pass
            self.remove_missing_grids_message()
        for action in self.actions:
            self.iface.removePluginMenu(MENU, action)
        QgsApplication.processingRegistry().removeProvider(self.provider)
