"""The grid method in a QGIS project: krestel's PROJ grids (exported once
into the profile's PROJ folder) and its pipelines registered as the project's
coordinate operations between ETRS89 and Stereo 70/Stereo 30, and on from
Stereo 70 to the TM zones and LAEA, so the map canvas, identify, measure and
every reprojection of the project use the method. Stopping removes them."""
import os
import subprocess

from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsProcessingOutputString, QgsProcessingParameterFile, QgsProject)

from processing.core.ProcessingConfig import ProcessingConfig

from .krestel_process import GRID_FOLDER_SETTING, OPTIONS_PLACE, fail, krestel_program, run_krestel
from .transformations import EPSG_OF_SYSTEM, STEREO70_GRID, TRANSFORMATIONS

# Where the project remembers that it uses the method (the grids' folder).
PROJECT_SCOPE, PROJECT_KEY = "krestel", "grid_method_folder"


def profile_proj_folder():
    """The folder of krestel's PROJ grids in the QGIS profile's PROJ folder."""
    return os.path.join(QgsApplication.qgisSettingsDirPath(), "proj", "krestel")


def pairs():
    """Every FROM TO of krestel's table, once each (both zones of TM)."""
    return [(row.source, row.target) for t in TRANSFORMATIONS for row in t.rows.values()]


def _crs(system):
    return QgsCoordinateReferenceSystem(f"EPSG:{EPSG_OF_SYSTEM[system]}")


def export_grids(grid_folder, folder, feedback):
    """Exports the grids into `folder`, unless they are there already."""
    if os.path.isfile(os.path.join(folder, "krestel_st70_etrs89.tif")):
        feedback.pushInfo(f"Using the grids already exported to {folder}.")
        return
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    status, messages = run_krestel(["proj", "export", folder, "--grid-dir", grid_folder, "--quiet"], feedback)
    for line in messages:
        feedback.pushInfo(line)
    if status != 0:
        fail("krestel could not export its PROJ grids; the project is unchanged.", messages)


def _pipeline_text(source, target, folder):
    """krestel's pipeline of a pair. QGIS hands its operations x and y as it
    shows them (longitude or easting first, degrees), krestel's own order,
    not the EPSG systems' (measured with QGIS 3.22)."""
    result = subprocess.run([krestel_program(), "proj", "pipeline", source, target, "--proj-dir", folder],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"krestel gave no pipeline for {source} -> {target}; the project is unchanged.",
             result.stderr.splitlines())
    return result.stdout.strip()


def use_grid_method(project, grid_folder, folder, feedback):
    """Registers the pipelines of every pair as the project's coordinate
    operations; where a point lies outside the grids QGIS falls back to its
    own operation (and says so in its message bar)."""
    export_grids(grid_folder, folder, feedback)
    context = project.transformContext()
    for source, target in pairs():
        text = _pipeline_text(source, target, folder)
        if not context.addCoordinateOperation(_crs(source), _crs(target), text, True):
            raise QgsProcessingException(f"QGIS refused the operation {source} -> {target}: {text}")
    project.setTransformContext(context)
    project.writeEntry(PROJECT_SCOPE, PROJECT_KEY, folder)


def stop_using_grid_method(project):
    context = project.transformContext()
    for source, target in pairs():
        context.removeCoordinateOperation(_crs(source), _crs(target))
    project.setTransformContext(context)
    project.removeEntry(PROJECT_SCOPE, PROJECT_KEY)


class UseGridMethod(QgsProcessingAlgorithm):
    GRID_FOLDER = "GRID_FOLDER"
    PROJ_FOLDER = "PROJ_FOLDER"
    OUTPUT = "PROJ_FOLDER_USED"

    def createInstance(self):  # noqa: N802 (the names QGIS calls)
        return type(self)()

    def name(self):
        return "usegridmethod"

    def displayName(self):  # noqa: N802
        return "Use the grid method in this project"

    def flags(self):
        # It changes the project: on QGIS's main thread.
        return super().flags() | QgsProcessingAlgorithm.FlagNoThreading

    def shortHelpString(self):  # noqa: N802
        return ("<p>Makes QGIS itself use the grid method in this project: the map canvas, identify, measure and "
                "every reprojection between ETRS89 (EPSG:4258), Stereo 70 (EPSG:3844), Stereo 30 (EPSG:31600), "
                "the TM zones (EPSG:25834/25835) and LAEA (EPSG:3035) go through krestel's PROJ grids instead of "
                "QGIS's own operations (3 m for Stereo 70, tens of metres for Stereo 30). The grids are exported "
                "once from the grid files into the profile's PROJ folder (or the folder given) and reused. "
                "Outside the grids QGIS falls back to its own operation. Undo with Stop using the grid method "
                "in this project. Project > Properties > Transformations lists the operations.</p>"
                "<p><b>Grid folder</b>: the folder of the grid files (empty: the one set in the provider's "
                "options).</p>")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile(
            self.GRID_FOLDER, "Grid folder (empty: the one set in the Krestel provider's options)",
            behavior=QgsProcessingParameterFile.Folder, optional=True))
        self.addParameter(QgsProcessingParameterFile(
            self.PROJ_FOLDER, "Folder of the PROJ grids (empty: krestel/ in the profile's PROJ folder)",
            behavior=QgsProcessingParameterFile.Folder, optional=True))
        self.addOutput(QgsProcessingOutputString(self.OUTPUT, "Folder of the PROJ grids"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        grid_folder = (self.parameterAsFile(parameters, self.GRID_FOLDER, context)
                       or ProcessingConfig.getSetting(GRID_FOLDER_SETTING))
        if not grid_folder or not os.path.isfile(os.path.join(grid_folder, STEREO70_GRID)):
            raise QgsProcessingException(
                f"No grid folder with {STEREO70_GRID}: give it as Grid folder, or set it once in {OPTIONS_PLACE}.")
        folder = self.parameterAsFile(parameters, self.PROJ_FOLDER, context) or profile_proj_folder()
        project = context.project() or QgsProject.instance()
        use_grid_method(project, grid_folder, folder, feedback)
        feedback.pushInfo(f"This project now converts with the grid method ({len(pairs())} operations).")
        return {self.OUTPUT: folder}


class StopGridMethod(QgsProcessingAlgorithm):
    def createInstance(self):  # noqa: N802
        return type(self)()

    def name(self):
        return "stopgridmethod"

    def displayName(self):  # noqa: N802
        return "Stop using the grid method in this project"

    def flags(self):
        return super().flags() | QgsProcessingAlgorithm.FlagNoThreading

    def shortHelpString(self):  # noqa: N802
        return ("<p>Removes the coordinate operations that Use the grid method in this project registered: "
                "QGIS converts with its own operations again. The exported grids stay in their folder.</p>")

    def initAlgorithm(self, config=None):  # noqa: N802
        pass

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        stop_using_grid_method(context.project() or QgsProject.instance())
        feedback.pushInfo("This project converts with QGIS's own operations again.")
        return {}
