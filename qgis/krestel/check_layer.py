"""Check layer: `krestel check`, the vertices that would fail, as CSV."""
import csv

from qgis.core import (QgsProcessing, QgsProcessingOutputNumber, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterFileDestination)

from .algorithm import KrestelAlgorithm, replaced_on_success
from .krestel_process import fail, run_krestel


class CheckLayer(KrestelAlgorithm):
    INPUT = "INPUT"
    OUTPUT = "OUTPUT"
    FAILING = "FAILING"
    ABOUT = """<p>Converts every vertex of a vector layer as Convert layer would, writes no layer, and lists
every vertex that would fail (outside the grids or the country) in a CSV table: record, part, vertex, x, y,
z and krestel's message. The record is the feature's place in the layer, counting from 0 (a layer that is
not a shapefile is written to a temporary shapefile first, in the layer's order). The log gives their
count.</p>"""

    def name(self):
        return "checklayer"

    def displayName(self):  # noqa: N802 (the names QGIS calls)
        return "Check layer"

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, "Input layer", [QgsProcessing.TypeVectorAnyGeometry]))
        self.addTransformationParameters()
        self.addParameter(QgsProcessingParameterFileDestination(
            self.OUTPUT, "Failing vertices", fileFilter="CSV files (*.csv)"))
        self.addOutput(QgsProcessingOutputNumber(self.FAILING, "Vertices or records that would fail"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        transformation, source_code, target_code = self.transformation(parameters, context)
        grids = self.gridFolder(parameters, context, transformation)
        self.warnOfAnotherSystem(self.parameterAsSource(parameters, self.INPUT, context).sourceCrs(), source_code,
                                 feedback)
        path, _ = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, self.INPUT, context, ["shp"], "shp", feedback)
        output = self.parameterAsFileOutput(parameters, self.OUTPUT, context)
        with replaced_on_success(output) as table:
            status, messages = run_krestel(
                ["check", source_code, target_code, path, "--grid-dir", grids, "--progress=plain"], feedback,
                stdout=table)
            # Failing vertices are exit status 1 with krestel's count line; any other failure is the check's own.
            if status != 0 and not any(line.endswith(" would fail") for line in messages):
                fail("krestel could not check the layer.", messages, status)
        with open(output, newline="", encoding="utf-8", errors="replace") as table:
            failing = sum(1 for _ in csv.reader(table)) - 1
        feedback.pushInfo(f"{failing} vertices or records would fail: see {output}" if failing
                          else "Every vertex would convert.")
        return {self.OUTPUT: output, self.FAILING: failing}
