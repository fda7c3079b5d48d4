#!/usr/bin/env python3
"""`krestel proj`: the grids and pipelines it makes, run by PROJ's own tools
(cct, cs2cs, gdalwarp), against `krestel points --exact` on random points of
the whole area the grids cover, both ways for the twelve pairs.

    proj_test.py KRESTEL DATA_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import krestel_case  # noqa: E402
from krestel_case import krestel  # noqa: E402

PAIRS = [("etrs89", "st70"), ("st70", "etrs89"), ("etrs89", "st30"), ("st30", "etrs89"), ("st30", "st70"),
         ("st70", "st30"), ("st70", "tmz34"), ("st70", "tmz35"), ("tmz34", "st70"), ("tmz35", "st70"),
         ("st70", "laea"), ("laea", "st70")]
METRE = 0.001      # 1 mm, plane coordinates and heights
DEGREE = 1e-8      # latitude and longitude
BANDS = {"tmz34": (20.2, 24.0), "tmz35": (24.0, 29.8)}  # TM: inside the zone's band

EXPORT = None      # the folder exported once for all the tests


def run(command, stdin=None):
    result = subprocess.run(command, capture_output=True, text=True, input=stdin)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed: {result.stderr}")
    return result.stdout


def numbers(text):
    """The first three numbers of each line; cct's refusal ("# Record n ...",
    then its reason on a line of its own) as infinities."""
    records = []
    for line in text.splitlines():
        if line.startswith("#"):
            records.append([float("inf")] * 3)
        elif line.strip() and not line.startswith(" ("):
            records.append([float(word) for word in line.split()[:3]])
    return records


def lines(points):
    return "".join(" ".join(repr(value) for value in point) + "\n" for point in points)


def exact(source, target, points):
    return numbers(run([krestel_case.KRESTEL, "points", source, target, "--exact", "--grid-dir", GRIDS],
                       lines(points)))


def pipeline(source, target, *options, folder=None):
    return run([krestel_case.KRESTEL, "proj", "pipeline", source, target, "--proj-dir", folder or EXPORT,
                *options]).strip()


def cct(pipe, points):
    return numbers(run(["cct", "-d", "12", *pipe.split()], lines(points)))


def etrs89_points(count, seed, west=20.2, east=29.8):
    rnd = random.Random(seed)
    return [[rnd.uniform(west, east), rnd.uniform(43.7, 48.3), rnd.uniform(0, 1500)] for _ in range(count)]


def points_in(system, count, seed, band=(20.2, 29.8)):
    """Random points of the grids' area (between the meridians of `band`),
    in `system` (X Y Z as krestel points takes them)."""
    west, east = band
    points = etrs89_points(count, seed, west, east)
    if system == "etrs89":
        return points
    stereo70 = exact("etrs89", "st70", points)
    return stereo70 if system == "st70" else exact("st70", system, stereo70) if system != "st30" \
        else exact("etrs89", "st30", points)


def worst(got, expected, geographic):
    """The largest difference in X/Y and in Z."""
    plane = max(abs(g[k] - e[k]) for g, e in zip(got, expected) for k in (0, 1))
    height = max(abs(g[2] - e[2]) for g, e in zip(got, expected))
    return plane, height


class ProjTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_every_pair_through_cct_agrees_with_the_exact_method(self):
        report = []
        for n, (source, target) in enumerate(PAIRS):
            with self.subTest(source=source, target=target):
                points = points_in(source, 300, n, BANDS.get(source, BANDS.get(target, (20.2, 29.8))))
                expected = exact(source, target, points)
                got = cct(pipeline(source, target), points)
                plane, height = worst(got, expected, target == "etrs89")
                at = max(range(len(points)), key=lambda k: abs(got[k][0] - expected[k][0]) + abs(got[k][1] - expected[k][1]))
                self.assertLessEqual(plane, DEGREE if target == "etrs89" else METRE, points[at])
                self.assertLessEqual(height, METRE)
                report.append(f"{source}->{target}: {plane:.2e} {'degree' if target == 'etrs89' else 'm'}, "
                              f"height {height:.2e} m")
        print("\n" + "\n".join(report), file=sys.stderr)

    def test_a_point_the_method_refuses_gets_no_number(self):
        # Outside every grid, and inside the shift grid's rectangle but in its
        # corner beyond the plane grid's edge (the GeoTIFF's no data).
        for source, target, point in [("etrs89", "st70", [10.0, 60.0, 100.0]), ("st70", "etrs89", [15000.0, 15000.0, 100.0]),
                                      ("st30", "st70", [-90000.0, 10000.0, 0.0])]:
            with self.subTest(source=source, target=target):
                refused = krestel("points", source, target, "--exact", "--grid-dir", GRIDS, stdin=lines([point]))
                self.assertEqual(refused.returncode, 1, refused.stdout)
                got = cct(pipeline(source, target), [point])
                self.assertTrue(any(abs(value) == float("inf") for value in got[0]), got)


def main():
    global EXPORT, GRIDS
    krestel_case.KRESTEL, krestel_case.DATA = sys.argv[1], sys.argv[2]
    GRIDS = os.path.join(krestel_case.DATA, "grids")
    root = tempfile.mkdtemp()
    try:
        EXPORT = os.path.join(root, "proj")
        run([krestel_case.KRESTEL, "proj", "export", EXPORT, "--grid-dir", GRIDS])
        unittest.main(module="__main__", argv=sys.argv[:1])
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
