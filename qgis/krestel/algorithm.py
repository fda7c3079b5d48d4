"""What the Krestel algorithms share: the transformation, zone and grid
folder parameters, the warning for a layer in another system, and outputs
that appear only when the run succeeded."""
import contextlib
import os
import secrets

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterEnum,
                       QgsProcessingParameterFile, QgsSettings)

from processing.core.ProcessingConfig import ProcessingConfig

from .krestel_process import GRID_FOLDER_SETTING, OPTIONS_PLACE, user_grid_folder
from .transformations import (EPSG_OF_SYSTEM, TRANSFORMATIONS, TRANSFORMATIONS_HELP, ZONES,
                              krestel_codes, missing_grids)


# Where the grid folder of the last run is kept (QGIS's settings of the profile).
LAST_GRID_FOLDER = "krestel/last_grid_folder"


class KrestelAlgorithm(QgsProcessingAlgorithm):
    TRANSFORMATION = "TRANSFORMATION"
    ZONE = "ZONE"
    GRID_FOLDER = "GRID_FOLDER"

    # What the algorithm does, the first paragraph of its help.
    ABOUT = ""

    def createInstance(self):  # noqa: N802 (the names QGIS calls)
        return type(self)()

    def shortHelpString(self):  # noqa: N802
        # QGIS shows every line break of the help as a new paragraph.
        return " ".join((self.ABOUT + TRANSFORMATIONS_HELP).split())

    def addTransformationParameters(self):  # noqa: N802
        self.addParameter(QgsProcessingParameterEnum(
            self.TRANSFORMATION, "Transformation", options=[t.label for t in TRANSFORMATIONS], defaultValue=0))
        self.addParameter(QgsProcessingParameterEnum(
            self.ZONE, "TM zone",
            options=["34 (18°..24° E)", "35 (24°..30° E)"], defaultValue=0))
        # The folder of the last run, so the dialog does not start empty each time.
        self.addParameter(QgsProcessingParameterFile(
            self.GRID_FOLDER, "Grid folder", behavior=QgsProcessingParameterFile.Folder, optional=True,
            defaultValue=QgsSettings().value(LAST_GRID_FOLDER, "") or None))

    def transformation(self, parameters, context):
        """The transformation chosen and its FROM and TO codes for krestel."""
        transformation = TRANSFORMATIONS[self.parameterAsEnum(parameters, self.TRANSFORMATION, context)]
        zone = ZONES[self.parameterAsEnum(parameters, self.ZONE, context)]
        return (transformation, *krestel_codes(transformation, zone))

    def gridFolder(self, parameters, context, transformation):  # noqa: N802
        """The grid folder given, or the one of the options; it must hold
        the plane grids of the transformation."""
        folder = (self.parameterAsFile(parameters, self.GRID_FOLDER, context)
                  or ProcessingConfig.getSetting(GRID_FOLDER_SETTING))
        if not folder or (folder == user_grid_folder() and not os.path.isdir(folder)):
            raise QgsProcessingException(
                "No grid folder: give the folder of the grid files as Grid folder, set it once in "
                f"{OPTIONS_PLACE}, or put the grid files in {user_grid_folder()} (the Krestel window's).")
        if not os.path.isdir(folder):
            raise QgsProcessingException(f"The grid folder {folder} does not exist.")
        missing = missing_grids(transformation, folder)
        if missing:
            raise QgsProcessingException(
                f"The grid folder {folder} lacks {', '.join(missing)}, which this transformation reads.")
        QgsSettings().setValue(LAST_GRID_FOLDER, folder)
        return folder

    def warnOfAnotherSystem(self, crs, source_code, feedback):  # noqa: N802
        """A warning when the layer's system is another of krestel's than
        the one the transformation reads (as the Krestel window warns)."""
        systems = {f"EPSG:{epsg}": code for code, epsg in EPSG_OF_SYSTEM.items()}
        layer_system = systems.get(crs.authid())
        if layer_system and layer_system != source_code:
            feedback.pushWarning(
                f"The layer's system is {crs.authid()} ({layer_system}), but the transformation reads "
                f"{source_code}: check the transformation chosen.")


@contextlib.contextmanager
def replaced_on_success(path):
    """A file opened for writing under a temporary name beside `path`, moved
    to `path` when the block ends without an exception and removed when it
    raises, so a failed run leaves what stood at `path` before."""
    temporary = f"{path}.krestel-tmp-{secrets.token_hex(4)}"
    try:
        # Made as any new file (the umask applies), not private as mkstemp's.
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except OSError as error:
        raise QgsProcessingException(f"Cannot write {path}: {error.strerror}")
    try:
        with os.fdopen(descriptor, "wb") as stream:
            yield stream
        os.replace(temporary, path)
    except BaseException:
        os.remove(temporary)
        raise
