#!/usr/bin/python3
"""The plugin's algorithms run by qgis_process (Debian's QGIS, headless):
each gives what the krestel command gives for the same files; a failing
conversion and a missing krestel fail with their messages and leave nothing.

Usage: qgis_process_test.py KRESTEL DATA_DIR PLUGINS_DIR (the folder that
holds the plugin folder krestel/).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import qgis_case  # noqa: E402
from convert_test import outline, read_gdal, vertices  # noqa: E402
from gis_outputs_test import write_points  # noqa: E402
from krestel_case import KrestelCase, krestel  # noqa: E402
from osgeo import gdal  # noqa: E402
from qgis_case import QgisFolders  # noqa: E402

gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")  # GDAL's notes on the fixtures it writes

# Debian's /usr/bin/qgis_process adds --noversioncheck, which qgis_process then refuses.
QGIS_PROCESS = "/usr/bin/qgis_process.bin"


class QgisProcess(KrestelCase):
    """The algorithms run by qgis_process, against the krestel command."""

    @classmethod
    def setUpClass(cls):
        cls.folders = QgisFolders()
        enabled = subprocess.run([QGIS_PROCESS, "plugins", "enable", "krestel"], env=cls.folders.env,
                                 capture_output=True, text=True)
        assert enabled.returncode == 0, enabled.stdout + enabled.stderr

    @classmethod
    def tearDownClass(cls):
        cls.folders.remove()

    def run_algorithm(self, algorithm, env=None, **parameters):
        """qgis_process's exit status, and its JSON results or its messages."""
        command = [QGIS_PROCESS, "--json", "run", "krestel:" + algorithm, "--",
                   *(f"{name}={value}" for name, value in parameters.items())]
        run = subprocess.run(command, env=env or self.folders.env, capture_output=True, text=True)
        return run.returncode, json.loads(run.stdout) if run.returncode == 0 else run.stdout + run.stderr

    def assertSameLayer(self, path, reference, epsg):
        (stored_epsg, features), = read_gdal(path).values()
        (reference_epsg, expected), = read_gdal(reference).values()
        self.assertEqual((stored_epsg, reference_epsg), (epsg, epsg))
        self.assertEqual(len(features), len(expected))
        for (_, values, geometry), (_, reference_values, reference_geometry) in zip(features, expected):
            self.assertEqual(values, reference_values)
            self.assertEqual(outline(geometry), outline(reference_geometry))
            self.assertEqual(vertices(geometry), vertices(reference_geometry))

    def test_convert_layer_gives_what_krestel_convert_gives(self):
        towns = os.path.join(self.sample, "towns_etrs89.shp")
        plan = self.path("plan.gpkg")
        gdal.VectorTranslate(plan, os.path.join(self.sample, "parcel_st70.shp"), layerName="parcel")
        gdal.VectorTranslate(plan, os.path.join(self.sample, "towns_st70.shp"), layerName="towns", accessMode="update")
        # input as QGIS names it, transformation, zone, krestel's input and options, FROM, TO, output, EPSG
        rows = [(towns, 0, 0, [towns], "etrs89", "st70", "towns.gpkg", 3844),
                (plan + "|layername=parcel", 3, 1, [plan, "--layer", "parcel"], "st70", "tmz35", "parcel.shp", 25835)]
        for layer, transformation, zone, krestel_input, source, target, output, epsg in rows:
            with self.subTest(output):
                status, result = self.run_algorithm("convertlayer", INPUT=layer, TRANSFORMATION=transformation,
                                                    ZONE=zone, GRID_FOLDER=self.grids, OUTPUT=self.path(output))
                self.assertEqual(status, 0, result)
                self.assertEqual(result["results"]["OUTPUT"], self.path(output))
                reference = self.path("krestel_" + output)
                run = krestel("convert", source, target, krestel_input[0], reference, *krestel_input[1:],
                              "--grid-dir", self.grids)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertSameLayer(self.path(output), reference, epsg)

    def test_check_layer_lists_what_krestel_check_lists(self):
        points = [(25.0, 46.0, 300.0), (10.0, 45.0, 1.5), (24.0, 45.5, 2.0), (40.0, 47.0, 3.0)]
        write_points(self.path("points.shp"), points)
        gdal.VectorTranslate(self.path("points.gpkg"), self.path("points.shp"))  # read through a temporary shapefile
        status, result = self.run_algorithm("checklayer", INPUT=self.path("points.gpkg"), TRANSFORMATION=0,
                                            GRID_FOLDER=self.grids, OUTPUT=self.path("failing.csv"))
        self.assertEqual(status, 0, result)
        expected = krestel("check", "etrs89", "st70", self.path("points.shp"), "--grid-dir", self.grids)
        with open(self.path("failing.csv"), newline="") as table:
            self.assertEqual(table.read(), expected.stdout)
        self.assertEqual(result["results"]["FAILING"], 2)

    def test_convert_points_table_gives_what_krestel_points_gives(self):
        table = ("Punct;X;Y;H;Cod\n"
                 "P12;326177.223;587700.404;85.258;borna\n"
                 "Borna-7;586549.337;393210.923;361.994;gard beton\n"
                 "Departe;1.0;2.0;3.0;in afara\n")
        with open(self.path("points.csv"), "w") as f:
            f.write(table)
        status, result = self.run_algorithm("convertpoints", INPUT=self.path("points.csv"), TRANSFORMATION=5,
                                            NORTHING_FIRST="true", GRID_FOLDER=self.grids,
                                            OUTPUT=self.path("converted.csv"))
        self.assertEqual(status, 0, result)
        expected = krestel("points", "st70", "etrs89", "--ne", "--grid-dir", self.grids, stdin=table)
        with open(self.path("converted.csv")) as f:
            self.assertEqual(f.read(), expected.stdout)
        self.assertIn("Departe;*;*;*;in afara", expected.stdout)
        self.assertEqual(result["results"]["FAILED"], 1)

    def test_a_failing_conversion_fails_with_krestels_message_and_leaves_nothing(self):
        # ETRS89 degrees taken as Stereo 70 metres: refused by the layer's .prj, or,
        # without one, at the first vertex; and Stereo 70 towns with a damaged grid,
        # which the message tells apart from the data.
        with tempfile.TemporaryDirectory() as bare, tempfile.TemporaryDirectory() as damaged:
            for extension in ("shp", "shx", "dbf"):
                shutil.copy(os.path.join(self.sample, "towns_etrs89." + extension), bare)
            for name in os.listdir(self.grids):
                shutil.copy(os.path.join(self.grids, name), damaged)
            os.truncate(os.path.join(damaged, "ETRS89_KRASOVSCHI42_2DJ.GRD"), 200)
            grids_at_fault = "A grid file in the grid folder is missing or damaged"
            for towns, grids, message, at_fault in [
                    (os.path.join(self.sample, "towns_etrs89.shp"), self.grids,
                     "towns_etrs89 is in etrs89 (EPSG:4258), not the chosen source st70 (EPSG:3844)", False),
                    (os.path.join(bare, "towns_etrs89.shp"), self.grids,
                     "Eroare: nu se poate transforma layer towns_etrs89 feature 0 vertice 0", False),
                    (os.path.join(self.sample, "towns_st70.shp"), damaged,
                     "ETRS89_KRASOVSCHI42_2DJ.GRD: read beyond end of file", True)]:
                with self.subTest(towns=towns, grids=grids):
                    status, messages = self.run_algorithm("convertlayer", INPUT=towns, TRANSFORMATION=5,
                                                          GRID_FOLDER=grids, OUTPUT=self.path("out.gpkg"))
                    self.assertNotEqual(status, 0)
                    self.assertIn(message, messages)
                    self.assertEqual(grids_at_fault in messages, at_fault, messages)
                    self.assertEqual(os.listdir(self.dir), [])

    def test_without_krestel_the_message_says_where_to_get_it(self):
        env = dict(self.folders.env, PATH=self.folders.nothing)
        status, messages = self.run_algorithm("convertlayer", env=env, INPUT=os.path.join(self.sample, "towns_etrs89.shp"),
                                              TRANSFORMATION=0, GRID_FOLDER=self.grids, OUTPUT=self.path("out.gpkg"))
        self.assertNotEqual(status, 0)
        self.assertIn("runs the krestel program, which was not found on PATH. Install the krestel Debian package", messages)
        self.assertEqual(os.listdir(self.dir), [])



if __name__ == "__main__":
    qgis_case.main()
