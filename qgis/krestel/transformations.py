"""The ten transformations as the Krestel window lists them, the krestel
codes of their systems, the grid files each reads and what becomes of the
heights, read from krestel's own table (transformations.json, written at
build time by `krestel --list-transformations`); and the help text that the
algorithms share."""
import html
import json
import os
from collections import namedtuple

TABLE = os.path.join(os.path.dirname(__file__), "transformations.json")

ZONES = (34, 35)

# A transformation of the window's list: its name, its rows of krestel's
# table by Transverse Mercator zone (0: the one row of a transformation
# without a zone), the plane grids it always reads and what becomes of Z.
Transformation = namedtuple("Transformation", "name label rows grids heights")
Row = namedtuple("Row", "source target")

# Systems as the dialogs' short labels name them (the window's names are long).
_LABELS = {"etrs89": "ETRS89", "st70": "Stereo 70", "st30": "Stereo 30", "tmz34": "TM", "tmz35": "TM",
           "laea": "ETRS89-LAEA"}


def _label(row):
    """"ETRS89 -> Stereo 70"; a TM side "TM (zone below)"."""
    def side(code):
        return _LABELS[code] + (" (zone below)" if code.startswith("tmz") else "")
    return f"{side(row['from'])} \u2192 {side(row['to'])}"


def _load(path):
    with open(path, encoding="utf-8") as stream:
        table = json.load(stream)
    options = {}
    for row in table["transformations"]:
        options.setdefault(row["window_option"], []).append(row)
    transformations = tuple(
        Transformation(name=rows[0]["item_text"].rstrip(), label=_label(rows[0]),
                       rows={row["tm_zone"]: Row(row["from"], row["to"]) for row in rows},
                       grids=tuple(rows[0]["plane_grids"]), heights=rows[0]["heights_text"])
        for _, rows in sorted(options.items()))
    systems = {system["name"]: system for system in table["systems"]}
    return transformations, systems, table["quasigeoid_grid"]


TRANSFORMATIONS, _SYSTEMS, QUASIGEOID = _load(TABLE)
EPSG_OF_SYSTEM = {name: system["epsg"] for name, system in _SYSTEMS.items()}
STEREO70_GRID = _SYSTEMS["st70"]["plane_grid"]
STEREO30_GRID = _SYSTEMS["st30"]["plane_grid"]


def krestel_codes(transformation, zone):
    """The FROM and TO codes krestel takes, for the Transverse Mercator
    transformations those of `zone` (34 or 35)."""
    row = transformation.rows.get(0) or transformation.rows[zone]
    return row.source, row.target


def missing_grids(transformation, folder):
    """The plane grid files the transformation always reads that `folder`
    lacks (the quasi-geoid is read only for heights; krestel names it when
    it is missing)."""
    return [name for name in transformation.grids if not os.path.isfile(os.path.join(folder, name))]


def _list_items():
    return "\n".join(f"<li><b>{html.escape(t.label, quote=False)}</b>: {html.escape(t.name, quote=False)}<br>"
                     f"grids: {', '.join(t.grids)}; Z: {t.heights}.</li>"
                     for t in TRANSFORMATIONS)


# The numbers (from 1) of the transformations that take a zone: "4 and 9".
ZONE_OPTIONS = " and ".join(str(n + 1) for n, t in enumerate(TRANSFORMATIONS) if 0 not in t.rows)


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
<p><b>Transverse Mercator zone</b>: 34 (18&deg;..24&deg; E) or 35 (24&deg;..30&deg; E), for transformations
{ZONE_OPTIONS} only.</p>
<p><b>Grid folder</b>: the folder that holds the grid files: {QUASIGEOID} (quasi-geoid, for heights to or
from ETRS89), {STEREO70_GRID} (Stereo 70 corrections) and {STEREO30_GRID} (Stereo 30 corrections). Put the
official files of the national cadastre agency together in one folder and give it here, or once for every
run in Settings &gt; Options &gt; Processing &gt; Providers &gt; Krestel (Grid folder). The demonstration
grids of the krestel package (/usr/share/krestel/demo/grids) are for trying the tools only: with them
results are decimetres off, heights metres.</p>
<p>The krestel program runs the conversion: krestel on PATH (Debian package krestel), or the program set in
Settings &gt; Options &gt; Processing &gt; Providers &gt; Krestel.</p>
"""
