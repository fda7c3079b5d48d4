"""What the QGIS plugin tests share: the krestel program, the data folder and
the plugin folder from the command line, and folders for QGIS of their own."""
import os
import shutil
import sys
import tempfile

import krestel_case

PLUGINS = None  # the folder that holds the plugin folder krestel/


class QgisFolders:
    """A QGIS profile of its own (HOME), the offscreen platform, the plugin
    on QGIS_PLUGINPATH and krestel alone in a folder for PATH."""

    def __init__(self):
        self.root = tempfile.mkdtemp()
        self.bin = os.path.join(self.root, "bin")
        self.nothing = os.path.join(self.root, "nothing")
        runtime = os.path.join(self.root, "runtime")
        for folder in (self.bin, self.nothing, runtime):
            os.mkdir(folder, 0o700)
        os.symlink(os.path.abspath(krestel_case.KRESTEL), os.path.join(self.bin, "krestel"))
        # No __pycache__ in the source's plugin folder, which is packaged.
        self.env = dict(os.environ, HOME=self.root, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen",
                        QGIS_PLUGINPATH=PLUGINS, PATH=self.bin + os.pathsep + "/usr/bin:/bin",
                        PYTHONDONTWRITEBYTECODE="1")

    def remove(self):
        shutil.rmtree(self.root)


class PluginInThisProcess:
    """QgsApplication in this process with Processing and the plugin, in a
    QGIS profile of its own (QgisFolders); `prepare(folders)` runs before
    QGIS starts; `gui` gives QGIS its widgets (offscreen)."""

    def __init__(self, prepare=None, gui=False):
        self.folders = QgisFolders()
        if prepare:
            prepare(self.folders)
        os.environ.update(self.folders.env)
        from qgis.core import QgsApplication
        self.app = QgsApplication([], gui)
        self.app.initQgis()
        sys.path[:0] = ["/usr/share/qgis/python", "/usr/share/qgis/python/plugins", PLUGINS]
        from processing.core.Processing import Processing
        Processing.initialize()
        import krestel as plugin_package
        self.plugin = plugin_package.classFactory(None)
        self.plugin.initProcessing()

    def close(self):
        self.plugin.unload()
        self.app.exitQgis()
        self.folders.remove()


def main():
    """Runs the tests of the calling script: KRESTEL DATA_DIR PLUGINS_DIR on
    its command line."""
    global PLUGINS
    PLUGINS = os.path.abspath(sys.argv.pop(3))
    sys.dont_write_bytecode = True
    krestel_case.main()
