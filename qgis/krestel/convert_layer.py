"""Convert layer: `krestel convert` on any vector layer QGIS opens."""
import os

from qgis.core import (QgsProcessing, QgsProcessingParameterFeatureSource, QgsProcessingParameterVectorDestination,
                       QgsProject, QgsVectorLayer)
from qgis.PyQt.QtCore import QObject, pyqtSignal

from .algorithm import KrestelAlgorithm
from .krestel_process import fail, run_krestel

# Files krestel reads as QGIS shows them (one layer of one geometry type or
# a named layer of a dataset); a layer of any other source, a filtered
# layer or selected features are first written to a temporary GeoPackage.
READ_DIRECTLY = ["gpkg", "shp", "fgb", "sqlite"]


class _LoaderOnMainThread(QObject):
    """Adds a layer to the project on QGIS's main thread, whatever thread
    asks: made when the plugin loads, on that thread."""
    load = pyqtSignal(str, str)

    def __init__(self):
        super().__init__()
        self.load.connect(self._add)

    @staticmethod
    def _add(path, name):
        layer = QgsVectorLayer(path, name, "ogr")
        if layer.isValid():
            QgsProject.instance().addMapLayer(layer)


_LOADER = _LoaderOnMainThread()


class ConvertLayer(KrestelAlgorithm):
    INPUT = "INPUT"
    OUTPUT = "OUTPUT"
    ABOUT = """<p>Converts every vertex of a vector layer from one system to another with the krestel
program and the grid files, and writes the result as a new layer in the target system (GeoPackage,
shapefile, GeoJSON, FlatGeobuf, GML or SpatiaLite, by the output's extension). Attributes are kept. A
layer that is not a plain file (a memory or database layer, a filtered layer, selected features) is
written to a temporary GeoPackage first. The first vertex that cannot be converted (outside the grids)
fails the run with krestel's message naming the feature, and nothing is written.</p>"""

    def name(self):
        return "convertlayer"

    def displayName(self):  # noqa: N802 (the names QGIS calls)
        return "Convert layer"

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, "Input layer", [QgsProcessing.TypeVectorAnyGeometry]))
        self.addTransformationParameters()
        self.addParameter(QgsProcessingParameterVectorDestination(self.OUTPUT, "Converted layer"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        transformation, source_code, target_code = self.transformation(parameters, context)
        grids = self.gridFolder(parameters, context, transformation)
        self.warnOfAnotherSystem(self.parameterAsSource(parameters, self.INPUT, context).sourceCrs(), source_code,
                                 feedback)
        path, layer = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, self.INPUT, context, READ_DIRECTLY, "gpkg", feedback)
        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        arguments = ["convert", source_code, target_code, path, output, "--grid-dir", grids, "--progress=plain"]
        if layer:
            arguments += ["--layer", layer]
        status, messages = run_krestel(arguments, feedback)
        if status != 0:
            fail("krestel could not convert the layer; nothing was written.", messages, status)
        name = os.path.splitext(os.path.basename(output))[0]
        if feedback.isCanceled():
            # krestel had put the output in place before the cancel reached it:
            # QGIS ends a canceled run as failed and loads nothing, so the
            # layer written is loaded here.
            _LOADER.load.emit(output, name)
            feedback.pushInfo(f"The layer {name} written is loaded into the project.")
        elif context.willLoadLayerOnCompletion(output):
            # Named as its file, as krestel names its table, not "Converted layer".
            context.layerToLoadOnCompletionDetails(output).name = name
        return {self.OUTPUT: output}
