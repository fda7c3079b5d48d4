"""QGIS plugin: the Processing provider "Krestel", which runs the krestel
program on layers and point files."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    from .plugin import KrestelPlugin
    return KrestelPlugin(iface)
