#!/usr/bin/env python3
"""The exported grids never give a wrong number: over random points of the
whole extent of the grids and beyond, every number cct and cs2cs give is
the method's (within 1 mm, 1e-8 degree), and every point the method
refuses they refuse too. With the demonstration grids, with grids that
have no-data regions as official grids have beyond the border (a corner cut
off along a diagonal, and a hole), and with Stereo 30's grid no data north
of a line, the points near it. Prints, for each, how many points the
method converts that PROJ refuses (the lost band along the edges).

    proj_refusals_test.py KRESTEL DATA_DIR
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy

KRESTEL = GRIDS = None
METRE, DEGREE = 0.001, 1e-8
POINTS = 2000
HEADER = 6  # doubles


def run(command, stdin=None):
    result = subprocess.run(command, capture_output=True, text=True, input=stdin)
    if result.returncode not in (0, 1):
        raise AssertionError(f"{command[0]} failed: {result.stderr}")
    return result.stdout


def lines(points):
    return "".join(" ".join(repr(v) for v in point) + "\n" for point in points)


def records(text):
    """One record a point: its numbers, or None where refused (krestel's
    "*", cct's and cs2cs's "# Record ..." or "*")."""
    out = []
    for line in text.splitlines():
        if line.startswith(" (") or not line.strip():
            continue  # cct's reason, under its "# Record" line
        numbers = line.split()[:3]  # cct adds the time, inf when not given
        if line.startswith("#") or any(w == "*" or "inf" in w for w in numbers):
            out.append(None)
        else:
            out.append([float(w) for w in numbers])
    return out


def method(grids, source, target, points):
    return records(run([KRESTEL, "points", source, target, "--exact", "--grid-dir", grids], lines(points)))


def export(grids, folder):
    result = subprocess.run([KRESTEL, "proj", "export", folder, "--grid-dir", grids], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stderr


def pipeline(source, target, folder):
    return run([KRESTEL, "proj", "pipeline", source, target, "--proj-dir", folder]).split()


def postgis_crs(folder, srid):
    """The system `srid` of postgis.sql as PostGIS reads it: its srtext."""
    with open(os.path.join(folder, "postgis.sql")) as stream:
        values = stream.read().split(f"VALUES ({srid},", 1)[1]
    auth_name, srtext, proj4text = re.findall(r"'((?:[^']|'')*)'", values)[:3]
    return [srtext.replace("''", "'")]


def random_points(box, count, seed, heights):
    """Points over `box` (x0, x1, y0, y1) widened by a tenth on each side."""
    rnd = random.Random(seed)
    x0, x1, y0, y1 = box
    wx, wy = (x1 - x0) / 10, (y1 - y0) / 10
    return [[rnd.uniform(x0 - wx, x1 + wx), rnd.uniform(y0 - wy, y1 + wy)] + ([rnd.uniform(0, 1500)] if heights else [])
            for _ in range(count)]


def read_grid(path, components):
    values = numpy.fromfile(path, dtype="<f8")
    xmin, xmax, ymin, ymax, dx, dy = values[:HEADER]
    columns, rows = round((xmax - xmin) / dx) + 1, round((ymax - ymin) / dy) + 1
    nodes = values[HEADER:HEADER + rows * columns * components].reshape(rows, columns, components)
    x = xmin + dx * numpy.arange(columns)
    y = ymin + dy * numpy.arange(rows)
    return values, nodes, numpy.meshgrid(x, y)


def cut_off(path, components, beyond):
    """Nodes where beyond(x, y) holds become "no data" (999)."""
    values, nodes, (x, y) = read_grid(path, components)
    nodes[beyond(x, y)] = 999.0
    values.tofile(path)


def grids_cut_off(folder, cuts):
    shutil.copytree(GRIDS, folder)
    for name, components, beyond in cuts:
        cut_off(os.path.join(folder, name), components, beyond)
    return folder


STEREO70, STEREO30, QUASIGEOID = "ETRS89_KRASOVSCHI42_2DJ.GRD", "ETRS89_Stereo30_2DJ.GRD", "EGG97_QGRJ.GRD"

# The grids: a name, their nodes made "no data" (file, numbers a node,
# where), and the boxes of random points of a source system that take the
# place of the cases' own, near a no-data border. Stereo 30's grid without
# data north of N 760 km: the method refuses north of N 725 km (a point
# whose 4x4 nodes reach N 775 km), Stereo 70 N 713 km, latitude 47.9 in the
# middle; a pipeline that reads that grid the way towards the plane by
# PROJ's inverse iteration gives there a number centimetres off, or one
# where the method refuses.
GRID_SETS = [
    ("demo", [], {}),
    ("no-data", [(STEREO70, 2, lambda x, y: (x + y > 1.45e6) | ((x - 500e3) ** 2 + (y - 400e3) ** 2 < 60e3 ** 2)),
                 (STEREO30, 2, lambda x, y: x - y > 0.6e6),
                 (QUASIGEOID, 1, lambda lon, lat: (lon + lat > 76.0) | ((lon - 24.0) ** 2 + (lat - 45.0) ** 2 < 0.3 ** 2))],
     {}),
    ("st30-north", [(STEREO30, 2, lambda x, y: y > 760e3)],
     {"st70": (0, 1e6, 620e3, 820e3), "st30": (-1e5, 1e6, 625e3, 825e3), "etrs89": (19.5, 30.5, 47.0, 48.8)}),
]


# Source, target, the box of random source points. cct gets heights (three
# numbers a line, all converted as the method converts them); cs2cs, with
# postgis.sql's systems (srtext, as PostGIS's ST_Transform), X and Y alone.
# A TM zone's pipelines give numbers only within 5 degrees of its central
# meridian, by design: its refusals beyond are not counted as lost.
CASES = [
    ("st70", "etrs89", (0, 1e6, 0, 1e6)),
    ("etrs89", "st70", (19.5, 30.5, 43.0, 48.5)),
    ("st30", "etrs89", (-1e5, 1e6, 0, 1.1e6)),
    ("etrs89", "st30", (19.5, 30.5, 43.0, 48.5)),
    ("st70", "st30", (0, 1e6, 0, 1e6)),
    ("st30", "st70", (-1e5, 1e6, 0, 1.1e6)),
    ("st70", "laea", (0, 1e6, 0, 1e6)),
    ("st70", "tmz35", (0, 1e6, 0, 1e6)),
    ("tmz34", "st70", (-5e5, 1e6, 4.6e6, 5.5e6)),
]


def same(expected, got, geographic):
    """Within 1e-8 degree (geographic X, Y) or 1 mm (plane X, Y and heights)."""
    return all(abs(g - e) <= (DEGREE if geographic and k < 2 else METRE)
               for k, (e, g) in enumerate(zip(expected, got)))


class NeverAWrongNumber(unittest.TestCase):
    def compare(self, label, expected, got, geographic, report, bounded=True):
        self.assertEqual(len(got), len(expected), label)
        wrong, lost, converted = [], 0, 0
        for n, (e, g) in enumerate(zip(expected, got)):
            converted += e is not None
            if g is None:
                lost += e is not None
            elif e is None or not same(e, g, geographic):
                wrong.append((n, e, g))
        report.append(f"{label}: {len(wrong)} wrong, {lost} of {converted} converted by the method refused"
                      + ("" if bounded else " (most beyond the TM area)"))
        self.assertEqual(wrong[:3], [], label)
        if bounded:
            self.assertLessEqual(lost, 0.01 * converted, label)

    def check(self, name, grids, folder, boxes, report):
        for n, (source, target, box) in enumerate(CASES):
            with self.subTest(grids=name, source=source, target=target):
                points = random_points(boxes.get(source, box), POINTS, n, True)
                expected = method(grids, source, target, points)
                got = records(run(["cct", "-d", "12", *pipeline(source, target, folder)], lines(points)))
                self.compare(f"{name} cct {source}->{target}", expected, got, target == "etrs89", report,
                             bounded="tmz" not in source + target)
                if {source, target} <= {"etrs89", "st70", "st30"}:
                    flat = [point[:2] for point in points]
                    expected = method(grids, source, target, flat)
                    crs = {"etrs89": ["EPSG:4258"], "st70": postgis_crs(folder, 903844),
                           "st30": postgis_crs(folder, 931600)}
                    given = [[lat, lon] for lon, lat in flat] if source == "etrs89" else flat  # EPSG:4258: latitude first
                    got = records(run(["cs2cs", "-d", "12" if target == "etrs89" else "10", *crs[source], "+to",
                                       *crs[target]], lines(given)))
                    got = [None if g is None else [g[1], g[0]] if target == "etrs89" else g[:2] for g in got]
                    self.compare(f"{name} cs2cs {source}->{target}", expected, got, target == "etrs89", report)

    def test_demo_grids_and_grids_with_no_data_regions(self):
        report = []
        with tempfile.TemporaryDirectory() as root:
            for name, cuts, boxes in GRID_SETS:
                grids = grids_cut_off(os.path.join(root, f"grids-{name}"), cuts) if cuts else GRIDS
                folder = os.path.join(root, f"proj-{name}")
                report.append(export(grids, folder).strip().replace("krestel: ", f"{name}: "))
                self.check(name, grids, folder, boxes, report)
        print("\n" + "\n".join(report), file=sys.stderr)


if __name__ == "__main__":
    KRESTEL, GRIDS = sys.argv[1], os.path.join(sys.argv[2], "grids")
    unittest.main(argv=sys.argv[:1], verbosity=2)
