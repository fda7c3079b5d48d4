"""Convert points table: `krestel points` on a text or CSV file of points."""
from qgis.core import (QgsProcessingOutputNumber, QgsProcessingParameterBoolean, QgsProcessingParameterFile,
                       QgsProcessingParameterFileDestination)

from .algorithm import KrestelAlgorithm, replaced_on_success
from .krestel_process import fail, run_krestel

# krestel points: 0 all converted, 1 some lines failed (written as *, each with
# its line "Eroare: linia N: ...") or the run failed, 2 a usage error.
SOME_POINTS_FAILED = 1


class ConvertPoints(KrestelAlgorithm):
    INPUT = "INPUT"
    NORTHING_FIRST = "NORTHING_FIRST"
    EXACT = "EXACT"
    OUTPUT = "OUTPUT"
    FAILED = "FAILED"
    ABOUT = """<p>Converts a text or CSV file of points, one a line: "X Y" or "X Y Z", after an optional
point name and before other columns (codes, descriptions), which are kept, as is a header line. Fields are
separated by blanks, tabs, commas or semicolons; numbers take a decimal point. The output has the same
lines, with metres to 3 decimals and degrees to 9 (or the shortest exact numbers). A point that cannot be
converted keeps its line with * for its numbers, and the log names its line.</p>
<p><b>Northing first</b>: plane coordinates are read and written northing first (the surveyors'
X is the Stereo 70 northing); ETRS89 stays longitude, latitude. <b>Exact numbers</b>: the shortest
text that reads back as the same double, instead of 3 decimals (metres) and 9 (degrees).</p>"""

    def name(self):
        return "convertpoints"

    def displayName(self):  # noqa: N802 (the names QGIS calls)
        return "Convert points table"

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile(
            self.INPUT, "Points table (text or CSV)", fileFilter="Point tables (*.csv *.txt);;All files (*)"))
        self.addTransformationParameters()
        self.addParameter(QgsProcessingParameterBoolean(
            self.NORTHING_FIRST, "Northing first (surveyors' X)",
            defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.EXACT, "Exact numbers", defaultValue=False))
        self.addParameter(QgsProcessingParameterFileDestination(
            self.OUTPUT, "Converted points", fileFilter="CSV files (*.csv);;Text files (*.txt)"))
        self.addOutput(QgsProcessingOutputNumber(self.FAILED, "Lines not converted"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        transformation, source_code, target_code = self.transformation(parameters, context)
        grids = self.gridFolder(parameters, context, transformation)
        arguments = ["points", source_code, target_code, "--grid-dir", grids]
        if self.parameterAsBool(parameters, self.NORTHING_FIRST, context):
            arguments.append("--ne")
        if self.parameterAsBool(parameters, self.EXACT, context):
            arguments.append("--exact")
        output = self.parameterAsFileOutput(parameters, self.OUTPUT, context)
        with open(self.parameterAsFile(parameters, self.INPUT, context), "rb") as points, \
                replaced_on_success(output) as converted:
            status, messages = run_krestel(arguments, feedback, stdin=points, stdout=converted)
            failed = sum(1 for line in messages if line.startswith("Eroare: linia"))
            if status != 0 and not (status == SOME_POINTS_FAILED and failed):
                fail("krestel could not convert the points.", messages, status)
        for line in messages:
            feedback.pushInfo(line)
        if failed:
            feedback.pushWarning(f"Lines not converted: {failed}; they hold * in place of their numbers.")
        return {self.OUTPUT: output, self.FAILED: failed}
