#!/usr/bin/env python3
"""`krestel proj`: the grids and pipelines it makes, run by PROJ's own tools
(cct, cs2cs, gdalwarp), against `krestel points --exact` on random points of
the whole area the grids cover, both ways for the twelve pairs.

    proj_test.py KRESTEL DATA_DIR
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy
from osgeo import gdal, osr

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


class ProjTest(krestel_case.KrestelCase):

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


    def test_ntv2_gives_what_the_geotiff_grids_give(self):
        for source, target in [("etrs89", "st70"), ("st30", "etrs89")]:
            with self.subTest(source=source, target=target):
                points = points_in(source, 200, 7)
                tif = pipeline(source, target)
                # Both shift grids of a plane (each read forwards, one way each).
                other = re.sub(r"(krestel_(?:st[37]0_etrs89|etrs89_st[37]0))\.tif", r"\1.gsb", tif)
                self.assertEqual(other.count(".gsb"), 2, other)
                plane, height = worst(cct(other, points), cct(tif, points), target == "etrs89")
                self.assertLessEqual(plane, 1e-9 if target == "etrs89" else 1e-6)
                self.assertLessEqual(height, 1e-6)

    def test_cs2cs_with_the_postgis_systems(self):
        """The proj4text of postgis.sql as a CRS of cs2cs, both ways, from EPSG:4258 (latitude first)."""
        with open(os.path.join(EXPORT, "postgis.sql")) as stream:
            sql = stream.read()
        for system, srid in [("st70", 903844), ("st30", 931600)]:
            with self.subTest(system=system):
                proj4 = sql.split(f"VALUES ({srid},", 1)[1].split("'+proj=", 1)[1].split("'", 1)[0]
                crs = ["+proj=" + word if n == 0 else word for n, word in enumerate(proj4.split())]
                points = [point[:2] for point in etrs89_points(200, 11)]
                expected = exact("etrs89", system, points)
                got = numbers(run(["cs2cs", "-d", "10", "EPSG:4258", "+to", *crs],
                                  lines([[lat, lon] for lon, lat in points])))
                self.assertLessEqual(max(abs(g[k] - e[k]) for g, e in zip(got, expected) for k in (0, 1)), METRE)
                back = numbers(run(["cs2cs", "-d", "12", *crs, "+to", "EPSG:4258"], lines(expected)))
                self.assertLessEqual(max(abs(b[1 - k] - p[k]) for b, p in zip(back, points) for k in (0, 1)), DEGREE)

    def test_crs_order_is_the_epsg_systems_order(self):
        """With --crs-order a pipeline reads and writes as PROJ's own EPSG
        operation does (PROJ's is metres off: the axes and units are what
        is compared)."""
        epsg = {"etrs89": 4258, "st70": 3844, "st30": 31600, "tmz34": 25834, "tmz35": 25835, "laea": 3035}
        for n, (source, target) in enumerate(PAIRS):
            with self.subTest(source=source, target=target):
                points = [point[:2] for point in points_in(source, 20, 100 + n,
                                                              BANDS.get(source, BANDS.get(target, (20.2, 29.8))))]
                in_crs_order = [list(reversed(p)) if source in ("etrs89", "st70", "laea") else p for p in points]
                ours = cct(pipeline(source, target, "--crs-order"), [p + [0.0] for p in in_crs_order])
                proj = numbers(run(["cs2cs", "-d", "10", f"EPSG:{epsg[source]}", f"EPSG:{epsg[target]}"],
                                   lines(in_crs_order)))
                tolerance = 1e-3 if target == "etrs89" else 100.0  # Stereo 30: PROJ's shift is tens of metres off
                self.assertLessEqual(max(abs(o[k] - p[k]) for o, p in zip(ours, proj) for k in (0, 1)), tolerance)

    def test_gdalwarp_of_an_image_and_of_a_dem(self):
        """A bright pixel of a Stereo 70 image lands where the method puts its
        centre; a DEM of Black Sea heights becomes EVRF2007 heights in LAEA
        (-vshift applies the pipeline's heights to the pixel values)."""
        size, cell, west, north = 41, 10.0, 400000.0, 500000.0
        image = gdal.GetDriverByName("GTiff").Create(self.path("st70.tif"), size, size, 1, gdal.GDT_Float32)
        image.SetGeoTransform([west, cell, 0, north, 0, -cell])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(3844)
        image.SetProjection(srs.ExportToWkt())
        band = image.GetRasterBand(1)
        band.Fill(100.0)
        band.WriteArray(numpy.full((1, 1), 1000.0), 20, 20)
        image = None
        centre = [west + 20.5 * cell, north - 20.5 * cell, 100.0]
        for target, epsg in [("etrs89", 4258), ("laea", 3035)]:
            with self.subTest(target=target):
                out = self.path(f"{target}.tif")
                resolution = ["-tr", "0.0001", "0.0001"] if target == "etrs89" else ["-tr", "10", "10"]
                run(["gdalwarp", "-q", "-overwrite", "-s_srs", "EPSG:3844", "-t_srs", f"EPSG:{epsg}", *resolution,
                     "-ct", pipeline("st70", target, "--crs-order"), "-vshift", "-r", "near",
                     self.path("st70.tif"), out])
                warped = gdal.Open(out)
                values = warped.ReadAsArray()
                row, column = map(int, numpy.unravel_index(values.argmax(), values.shape))
                x0, dx, _, y0, _, dy = warped.GetGeoTransform()
                x, y = x0 + (column + 0.5) * dx, y0 + (row + 0.5) * dy
                expected = exact("st70", target, [centre])[0]
                self.assertLessEqual(abs(x - expected[0]), abs(dx))
                self.assertLessEqual(abs(y - expected[1]), abs(dy))
                # Heights: h from H (+ quasi-geoid) or EVRF2007 from H, in the pixel values.
                self.assertAlmostEqual(float(values[row, column]) - 1000.0, expected[2] - 100.0, delta=0.01)


    def test_bad_input_gives_a_line_and_writes_nothing(self):
        grids = self.path("grids")
        shutil.copytree(GRIDS, grids)
        truncated = self.path("truncated")
        shutil.copytree(GRIDS, truncated)
        with open(os.path.join(truncated, "ETRS89_KRASOVSCHI42_2DJ.GRD"), "r+b") as grid:
            grid.truncate(4000)
        bad_header = self.path("bad_header")
        shutil.copytree(GRIDS, bad_header)
        with open(os.path.join(bad_header, "EGG97_QGRJ.GRD"), "r+b") as grid:
            grid.write(bytes(48))
        with open(self.path("a_file"), "w") as stream:
            stream.write("x")
        os.makedirs(self.path("full"))
        with open(self.path("full/keep.txt"), "w") as stream:
            stream.write("mine")
        rows = [  # arguments, exit status, a part of the message, the folder asked for
            (["--grid-dir", self.path("nowhere")], 3, "no grid file", "out1"),
            (["--grid-dir", truncated], 3, "ETRS89_KRASOVSCHI42_2DJ.GRD", "out2"),
            (["--grid-dir", bad_header], 3, "EGG97_QGRJ.GRD", "out3"),
            (["--grid-dir", grids, "--spacing", "0.5"], 2, "--force", "out4"),
            (["--grid-dir", grids], 1, "cannot make", "a_file/out5"),
            (["--grid-dir", grids], 1, "not an empty folder", "full"),
        ]
        for arguments, status, message, folder in rows:
            with self.subTest(arguments=arguments, folder=folder):
                before = sorted(os.listdir(self.dir))
                run = krestel("proj", "export", self.path(folder), *arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)  # no folder, no temporary
        self.assertEqual(os.listdir(self.path("full")), ["keep.txt"])
        unknown = krestel("proj", "pipeline", "etrs89", "laea", "--proj-dir", EXPORT)
        self.assertEqual(unknown.returncode, 2)
        without_grids = krestel("proj", "pipeline", "etrs89", "st70", "--proj-dir", self.dir)
        self.assertEqual(without_grids.returncode, 1)
        self.assertIn("krestel proj export", without_grids.stderr)


    def test_what_an_export_says_and_refuses_at_once(self):
        only_st70 = self.path("only_st70")
        os.makedirs(only_st70)
        for name in ("EGG97_QGRJ.GRD", "ETRS89_KRASOVSCHI42_2DJ.GRD"):
            shutil.copy(os.path.join(GRIDS, name), only_st70)
        # A folder left by an export killed outright (its process gone).
        dead = subprocess.Popen(["true"])
        dead.wait()
        os.makedirs(self.path(f"quiet.krestel-tmp-{dead.pid}-abcdef"))
        rows = [  # arguments, umask, exit status, what standard error holds (exactly, when a list)
            (["", "--grid-dir", GRIDS], 0o022, 2, "needs an OUT_DIR"),
            ([self.path("a b"), "--grid-dir", GRIDS], 0o022, 1, "path with a blank"),
            ([self.path("huge"), "--grid-dir", GRIDS, "--spacing", "0.001"], 0o022, 2, "MB written"),
            ([self.path("quiet"), "--grid-dir", GRIDS, "--quiet"], 0o022, 0, []),
            ([self.path("private"), "--grid-dir", GRIDS, "--quiet"], 0o077, 0, "chmod -R a+rX"),
            ([self.path("partial"), "--grid-dir", only_st70, "--quiet"], 0o022, 0,
             "cannot serve etrs89 -> st30, st30 -> etrs89, st30 -> st70, st70 -> st30"),
        ]
        for arguments, mask, status, said in rows:
            with self.subTest(arguments=arguments):
                result = subprocess.run([krestel_case.KRESTEL, "proj", "export", *arguments], capture_output=True,
                                        text=True, preexec_fn=lambda: os.umask(mask))
                self.assertEqual(result.returncode, status, result.stderr)
                if isinstance(said, list):
                    self.assertEqual(result.stderr.splitlines(), said)
                else:
                    self.assertIn(said, result.stderr)
        self.assertFalse(any(".krestel-tmp-" in name for name in os.listdir(self.dir)), os.listdir(self.dir))
        self.assertFalse(os.path.exists(self.path("huge")))
        unserved = krestel("proj", "pipeline", "st30", "st70", "--proj-dir", self.path("partial"))
        self.assertEqual(unserved.returncode, 1)

    def test_ctrl_c_during_an_export_leaves_nothing(self):
        process = subprocess.Popen([krestel_case.KRESTEL, "proj", "export", self.path("proj"), "--grid-dir", GRIDS],
                                   stderr=subprocess.PIPE, text=True)
        while not any(".krestel-tmp-" in name for name in os.listdir(self.dir)) and process.poll() is None:
            time.sleep(0.005)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate()
        self.assertEqual(process.returncode, 130, err)
        self.assertIn("interrupted", err)
        self.assertEqual(os.listdir(self.dir), [])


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
