"""The ten transformations as the Krestel window lists them, the krestel
codes of their systems, the grid files each reads and what becomes of the
heights; and the help text that the algorithms share."""
import html
import os
from collections import namedtuple

QUASIGEOID = "EGG97_QGRJ.GRD"
STEREO70_GRID = "ETRS89_KRASOVSCHI42_2DJ.GRD"
STEREO30_GRID = "ETRS89_Stereo30_2DJ.GRD"

# The EPSG code krestel gives each system's outputs.
EPSG_OF_SYSTEM = {"etrs89": 4258, "st70": 3844, "st30": 31600, "tmz34": 25834, "tmz35": 25835, "laea": 3035}

TRANSVERSE_MERCATOR = "tm"  # stands for tmz34 or tmz35, by the zone chosen
ZONES = (34, 35)

Transformation = namedtuple("Transformation", "name source target grids heights")

TO_NORMAL = f"ellipsoidal h to Black Sea 1975 normal H through the quasi-geoid {QUASIGEOID}"
TO_ELLIPSOIDAL = f"Black Sea 1975 normal H to ellipsoidal h through the quasi-geoid {QUASIGEOID}"
TO_EVRF = "Black Sea 1975 H to EVRF2007 (a formula, no grid)"
FROM_EVRF = "EVRF2007 to Black Sea 1975 H (a formula, no grid)"
COPIED = "copied unchanged"

TRANSFORMATIONS = (
    Transformation("[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
                   "etrs89", "st70", (STEREO70_GRID,), TO_NORMAL),
    Transformation("[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo '30 Bucuresti, (Marea Neagra '75)",
                   "etrs89", "st30", (STEREO30_GRID,), TO_NORMAL),
    Transformation("[E,N]_Stereo '30 Bucuresti --> [E,N]_Stereo '70",
                   "st30", "st70", (STEREO30_GRID, STEREO70_GRID), COPIED),
    Transformation("[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007)",
                   "st70", TRANSVERSE_MERCATOR, (STEREO70_GRID,), TO_EVRF),
    Transformation("[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_LAEA, (EVRF2007)",
                   "st70", "laea", (STEREO70_GRID,), TO_EVRF),
    Transformation("[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [L,B,(h)]_ETRS89",
                   "st70", "etrs89", (STEREO70_GRID,), TO_ELLIPSOIDAL),
    Transformation("[E,N,(H)]_Stereo '30 Bucuresti, (Marea Neagra '75) --> [L,B,(h)]_ETRS89",
                   "st30", "etrs89", (STEREO30_GRID,), TO_ELLIPSOIDAL),
    Transformation("[E,N]_Stereo '70 --> [E,N]_Stereo '30 Bucuresti",
                   "st70", "st30", (STEREO70_GRID, STEREO30_GRID), COPIED),
    Transformation("[E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
                   TRANSVERSE_MERCATOR, "st70", (STEREO70_GRID,), FROM_EVRF),
    Transformation("[E,N,(H)]_LAEA, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
                   "laea", "st70", (STEREO70_GRID,), FROM_EVRF),
)


def krestel_codes(transformation, zone):
    """The FROM and TO codes krestel takes, the Transverse Mercator zone
    (34 or 35) filled in."""
    def code(system):
        return f"tmz{zone}" if system == TRANSVERSE_MERCATOR else system
    return code(transformation.source), code(transformation.target)


def missing_grids(transformation, folder):
    """The plane grid files the transformation always reads that `folder`
    lacks (the quasi-geoid is read only for heights; krestel names it when
    it is missing)."""
    return [name for name in transformation.grids if not os.path.isfile(os.path.join(folder, name))]


def _list_items():
    return "\n".join(f"<li>{html.escape(t.name, quote=False)}<br>grids: {', '.join(t.grids)}; Z: {t.heights}.</li>" for t in TRANSFORMATIONS)


TRANSFORMATIONS_HELP = f"""
<p><b>Transformation</b>: one of the ten of the Krestel window. Each converts every vertex by the official
method: oblique stereographic projection on GRS80, a plane similarity, the bicubic correction grid of the
plane and, for heights, the quasi-geoid grid (centimetres; a generic Stereo 70 transformation gives about
3 m). In the names L, B are longitude and latitude, E, N easting and northing, h the ellipsoidal and H the
normal height. X is the easting or the longitude, Y the northing or the latitude. Z is converted as the list
says when the geometry has Z; M is kept.</p>
<ol>
{_list_items()}
</ol>
<p><b>Transverse Mercator zone</b>: 34 (18&deg;..24&deg; E) or 35 (24&deg;..30&deg; E), for transformations 4
and 9 only.</p>
<p><b>Grid folder</b>: the folder that holds the grid files: {QUASIGEOID} (quasi-geoid, for heights to or
from ETRS89), {STEREO70_GRID} (Stereo 70 corrections) and {STEREO30_GRID} (Stereo 30 corrections). Put the
official files of the national cadastre agency together in one folder and give it here, or once for every
run in Settings &gt; Options &gt; Processing &gt; Providers &gt; Krestel (Grid folder). The demonstration
grids of the krestel package (/usr/share/krestel/demo/grids) are for trying the tools only: with them
results are decimetres off, heights metres.</p>
<p>The krestel program runs the conversion: krestel on PATH (Debian package krestel), or the program set in
Settings &gt; Options &gt; Processing &gt; Providers &gt; Krestel.</p>
"""
