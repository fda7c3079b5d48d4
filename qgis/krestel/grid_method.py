"""The grid method in a QGIS project: krestel's PROJ grids and their
pipelines registered as the project's coordinate operations between ETRS89
and Stereo 70/Stereo 30, and on from Stereo 70 to the TM zones and LAEA, so
the map canvas, identify, measure and every reprojection of the project use
the method. The grids come from the krestel program (exported once into the
profile's PROJ folder), or, with no krestel on this desktop, from a folder
that `krestel proj export` made elsewhere or from a `krestel serve`.
Stopping removes the operations."""
import json
import os
import shutil

from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransformContext,
                       QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingOutputString,
                       QgsProcessingParameterBoolean, QgsProcessingParameterFile, QgsProcessingParameterString,
                       QgsProject, QgsSettings)

from processing.core.ProcessingConfig import ProcessingConfig

from .algorithm import LAST_GRID_FOLDER
from .krestel_process import GRID_FOLDER_SETTING, OPTIONS_PLACE, fail, run_krestel
from .server_grids import grids_from_server, server_parts
from .transformations import EPSG_OF_SYSTEM, STEREO70_GRID, TRANSFORMATIONS

# Where the project remembers that it uses the method (the grids' folder).
PROJECT_SCOPE, PROJECT_KEY = "krestel", "grid_method_folder"
PIPELINES = "pipelines.json"  # written by krestel proj export beside the grids


def profile_proj_folder(name="krestel"):
    """A folder of krestel's PROJ grids in the QGIS profile's PROJ folder."""
    return os.path.join(QgsApplication.qgisSettingsDirPath(), "proj", name)


def pairs():
    """Every FROM TO of krestel's table, once each (both zones of TM)."""
    return [(row.source, row.target) for t in TRANSFORMATIONS for row in t.rows.values()]


def _crs(system):
    return QgsCoordinateReferenceSystem(f"EPSG:{EPSG_OF_SYSTEM[system]}")


def export_grids(grid_folder, folder, feedback):
    """Exports the grids into `folder` with the krestel program, unless they
    are there already."""
    if os.path.isfile(os.path.join(folder, PIPELINES)):
        feedback.pushInfo(f"Using the grids already exported to {folder}.")
        return
    if os.path.isdir(folder) and os.listdir(folder):
        if folder != profile_proj_folder():
            raise QgsProcessingException(f"{folder} is not empty and holds no {PIPELINES}: give an empty folder.")
        shutil.rmtree(folder)  # the plugin's own export by an older krestel, without its pipelines: made again
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    status, messages = run_krestel(["proj", "export", folder, "--grid-dir", grid_folder, "--quiet"], feedback)
    for line in messages:
        feedback.pushInfo(line)
    if status != 0:
        fail("krestel could not export its PROJ grids; the project is unchanged.", messages, status)


def pipelines_of(folder):
    """{(FROM, TO): pipeline} of an export's pipelines.json, its grids named
    by the folder's path here."""
    path = os.path.join(folder, PIPELINES)
    if not os.path.isfile(path):
        raise QgsProcessingException(
            f"{folder} holds no {PIPELINES}: export the grids with krestel 2.01 or later (krestel proj export).")
    where = os.path.abspath(folder).replace(os.sep, "/")
    if any(c in where for c in " \t\"'"):
        raise QgsProcessingException(
            f"PROJ cannot read grids from a path with a blank or a quote ({where}): copy the folder to one whose "
            "path has none.")
    with open(path, encoding="utf-8") as stream:
        table = json.load(stream)
    return {(p["from"], p["to"]): p["pipeline"].replace("{folder}", where) for p in table["pipelines"]}


def operations_of(folder, feedback):
    """(FROM, TO, pipeline) of every pair the export in `folder` has, each
    one checked as QGIS takes it (away from the project, so that this can
    run in the background)."""
    pipelines = pipelines_of(folder)
    check = QgsCoordinateTransformContext()
    operations = []
    for source, target in pairs():
        text = pipelines.get((source, target))
        if text is None:
            feedback.pushInfo(f"No pipeline for {source} -> {target} in {folder} (its grid was not exported).")
            continue
        if not check.addCoordinateOperation(_crs(source), _crs(target), text, True):
            raise QgsProcessingException(f"QGIS refused the operation {source} -> {target}: {text}")
        operations.append((source, target, text))
    return operations


def use_grid_method(project, folder, operations):
    """Registers `operations` (operations_of) as the project's coordinate
    operations; where a point lies outside the grids QGIS falls back to its
    own operation (and says so in its message bar)."""
    context = project.transformContext()
    for source, target, text in operations:
        context.addCoordinateOperation(_crs(source), _crs(target), text, True)
    # Written first: what listens to the operations reads where the grids are.
    project.writeEntry(PROJECT_SCOPE, PROJECT_KEY, folder)
    unchanged = context == project.transformContext()
    project.setTransformContext(context)
    if unchanged:
        # The pipelines the project had, their grids set up only now: QGIS
        # announces no change, yet the map is to be drawn with the grids.
        project.transformContextChanged.emit()


def grids_missing_here(project):
    """The folder of the grids a project saved with the grid method names,
    when this machine lacks them; None otherwise."""
    folder, used = project.readEntry(PROJECT_SCOPE, PROJECT_KEY, "")
    if not used or not folder or os.path.isfile(os.path.join(folder, PIPELINES)):
        return None
    return folder


def stop_using_grid_method(project):
    context = project.transformContext()
    for source, target in pairs():
        context.removeCoordinateOperation(_crs(source), _crs(target))
    project.setTransformContext(context)
    # QGIS 3.22 removes the operations from the project's own context too,
    # so the context set is the one it has and no change is announced: the
    # map and every other listener are told here.
    project.transformContextChanged.emit()
    project.removeEntry(PROJECT_SCOPE, PROJECT_KEY)


class UseGridMethod(QgsProcessingAlgorithm):
    GRID_FOLDER = "GRID_FOLDER"
    PROJ_FOLDER = "PROJ_FOLDER"
    EXPORTED = "EXPORTED"
    SERVER = "SERVER"
    TOKEN_FILE = "TOKEN_FILE"
    OUTPUT = "PROJ_FOLDER_USED"

    def createInstance(self):  # noqa: N802 (the names QGIS calls)
        return type(self)()

    def name(self):
        return "usegridmethod"

    def displayName(self):  # noqa: N802
        return "Use the grid method in this project"

    def shortHelpString(self):  # noqa: N802
        return ("<p>Makes QGIS itself use the grid method in this project: the map canvas, identify, measure and "
                "every reprojection between ETRS89 (EPSG:4258), Stereo 70 (EPSG:3844), Stereo 30 (EPSG:31600), "
                "the TM zones (EPSG:25834/25835) and LAEA (EPSG:3035) go through krestel's PROJ grids instead of "
                "QGIS's own operations (3 m for Stereo 70, tens of metres for Stereo 30). "
                "Outside the grids QGIS falls back to its own operation. Undo with Stop using the grid method "
                "in this project. Project > Properties > Transformations lists the operations.</p>"
                "<p>The grids come from one of:</p><ul>"
                "<li><b>Exported grids</b>: a folder that <i>krestel proj export</i> made (on another machine, "
                "shared in the office). No krestel needed on this desktop.</li>"
                "<li><b>Server</b>: the address of a <i>krestel serve</i> (http://HOST:PORT), with its "
                "<b>Token file</b> when it asks for one; its grids are downloaded into the profile's PROJ "
                "folder (Cancel stops the download; a server silent for longer than the timeout set in "
                f"{OPTIONS_PLACE} ends it). No krestel needed on this desktop.</li>"
                "<li>Otherwise the krestel program exports them once from the <b>Grid folder</b> (empty: the "
                "one set in the provider's options) into the profile's PROJ folder, or <b>Export into</b>.</li>"
                "</ul>"
                "<p>What then uses the method: the map canvas, Identify, the coordinates in the status bar, "
                "measuring, on-the-fly reprojection and Save Features As (X and Y). What does not: Processing's "
                "Reproject layer, whose Coordinate operation keeps PROJ's own unless you paste krestel's "
                "pipeline there, and heights: Save Features As keeps Z as it is. For heights and for the exact "
                "numbers of every vertex use Convert layer.</p>")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile(
            self.EXPORTED, "Exported grids",
            behavior=QgsProcessingParameterFile.Folder, optional=True))
        self.addParameter(QgsProcessingParameterString(
            self.SERVER, "Server (http://HOST:PORT)", optional=True))
        self.addParameter(QgsProcessingParameterFile(self.TOKEN_FILE, "Server's token file", optional=True))
        # The folder of the last run of any Krestel dialog, as they start.
        self.addParameter(QgsProcessingParameterFile(
            self.GRID_FOLDER, "Grid folder", behavior=QgsProcessingParameterFile.Folder, optional=True,
            defaultValue=QgsSettings().value(LAST_GRID_FOLDER, "") or None))
        self.addParameter(QgsProcessingParameterFile(
            self.PROJ_FOLDER, "Export into",
            behavior=QgsProcessingParameterFile.Folder, optional=True))
        self.addOutput(QgsProcessingOutputString(self.OUTPUT, "Folder of the PROJ grids"))

    def checkParameterValues(self, parameters, context):  # noqa: N802
        """The dialog says what is wrong with the server's address before anything runs."""
        ok, message = super().checkParameterValues(parameters, context)
        server = self.parameterAsString(parameters, self.SERVER, context)
        if ok and server:
            try:
                server_parts(server)
            except QgsProcessingException as error:
                return False, str(error)
        return ok, message

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        # In the background (QGIS's dialog runs it as a task: its progress
        # and Cancel stay live); the project is changed in
        # postProcessAlgorithm, on QGIS's main thread.
        self.folder = self.grids_folder(parameters, context, feedback)
        self.operations = operations_of(self.folder, feedback)
        return {self.OUTPUT: self.folder}

    def grids_folder(self, parameters, context, feedback):
        """The folder of the PROJ grids, exported or downloaded first when the parameters say so."""
        exported = self.parameterAsFile(parameters, self.EXPORTED, context)
        server = self.parameterAsString(parameters, self.SERVER, context)
        if exported and server:
            raise QgsProcessingException("Give Exported grids or Server, not both.")
        if exported:
            return exported
        if server:
            folder = profile_proj_folder("krestel-server")
            grids_from_server(server, self.parameterAsFile(parameters, self.TOKEN_FILE, context), folder, feedback)
            return folder
        grid_folder = (self.parameterAsFile(parameters, self.GRID_FOLDER, context)
                       or ProcessingConfig.getSetting(GRID_FOLDER_SETTING))
        if not grid_folder or not os.path.isfile(os.path.join(grid_folder, STEREO70_GRID)):
            raise QgsProcessingException(
                f"No grid folder with {STEREO70_GRID}: give it as Grid folder, or set it once in "
                f"{OPTIONS_PLACE}; without the krestel program, give Exported grids or a Server.")
        QgsSettings().setValue(LAST_GRID_FOLDER, grid_folder)
        folder = self.parameterAsFile(parameters, self.PROJ_FOLDER, context) or profile_proj_folder()
        export_grids(grid_folder, folder, feedback)
        return folder

    def postProcessAlgorithm(self, context, feedback):  # noqa: N802
        use_grid_method(context.project() or QgsProject.instance(), self.folder, self.operations)
        feedback.pushInfo(f"This project now converts with the grid method ({len(self.operations)} operations, "
                          f"grids in {self.folder}).")
        return {self.OUTPUT: self.folder}


class StopGridMethod(QgsProcessingAlgorithm):
    KEEP_GRIDS = "KEEP_GRIDS"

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
                "QGIS converts with its own operations again.</p>"
                "<p><b>Keep the grids</b>: leave the grids the plugin put in the profile's PROJ folder for the "
                "next use (unticked: removes them; a folder exported elsewhere is never touched).</p>")

    def initAlgorithm(self, config=None):  # noqa: N802
        # A parameter also makes the toolbox open this dialog, as the menu
        # does: QGIS 3.22 runs an algorithm without visible parameters
        # straight from the toolbox, and its progress bar there refuses the
        # progress QGIS reports.
        self.addParameter(QgsProcessingParameterBoolean(self.KEEP_GRIDS, "Keep the grids", defaultValue=True))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        stop_using_grid_method(context.project() or QgsProject.instance())
        feedback.pushInfo("This project converts with QGIS's own operations again.")
        if not self.parameterAsBool(parameters, self.KEEP_GRIDS, context):
            for folder in (profile_proj_folder(), profile_proj_folder("krestel-server")):
                if os.path.isdir(folder):
                    shutil.rmtree(folder)
                    feedback.pushInfo(f"Removed {folder}.")
        return {}
