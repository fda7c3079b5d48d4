"""The Processing provider "Krestel": its algorithms, its icon, the output
formats krestel writes with their system, and its options (where krestel
and the grid files are)."""
import json
import os

from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from processing.core.ProcessingConfig import ProcessingConfig, Setting

from .check_layer import CheckLayer
from .convert_layer import ConvertLayer
from .convert_points import ConvertPoints
from .grid_method import StopGridMethod, UseGridMethod
from .krestel_process import GRID_FOLDER_SETTING, PROGRAM_SETTING, user_grid_folder
from .server_grids import DEFAULT_TIMEOUT_SECONDS, TIMEOUT_SETTING


class KrestelProvider(QgsProcessingProvider):
    def id(self):
        return "krestel"

    def name(self):
        return "Krestel"

    def longName(self):  # noqa: N802 (the names QGIS calls)
        return "Krestel: Romanian and European coordinate systems by the official grids"

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), "icon.svg"))

    def load(self):
        ProcessingConfig.settingIcons[self.name()] = self.icon()
        ProcessingConfig.addSetting(Setting(
            self.name(), PROGRAM_SETTING, "krestel program (empty: krestel on PATH)", "", valuetype=Setting.FILE))
        ProcessingConfig.addSetting(Setting(
            self.name(), GRID_FOLDER_SETTING, "Grid folder (when an algorithm gives none)", user_grid_folder(),
            valuetype=Setting.FOLDER))
        ProcessingConfig.addSetting(Setting(
            self.name(), TIMEOUT_SETTING, "Seconds a krestel server may stay silent before its download stops",
            DEFAULT_TIMEOUT_SECONDS, valuetype=Setting.INT))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        for setting in (PROGRAM_SETTING, GRID_FOLDER_SETTING, TIMEOUT_SETTING):
            ProcessingConfig.removeSetting(setting)

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in (ConvertLayer(), CheckLayer(), ConvertPoints(), UseGridMethod(), StopGridMethod()):
            self.addAlgorithm(algorithm)

    def supportedOutputVectorLayerExtensions(self):  # noqa: N802
        # The formats krestel writes that keep the system of their layers:
        # krestel's own table (formats.json, written at build time by
        # `krestel --list-formats`).
        with open(os.path.join(os.path.dirname(__file__), "formats.json"), encoding="utf-8") as table:
            return [f["extension"].lstrip(".") for f in json.load(table) if f["from_qgis"]]
