#!/usr/bin/python3
"""Convert layer on a PostGIS layer whose connection holds a password, in a
throw-away cluster (run under pg_virtualenv): the krestel the plugin runs
never gets the password in its arguments (which every user's ps sees), the
Processing log never shows it, and the layer is converted.

Usage: pg_virtualenv -v 15 database_layer_test.py KRESTEL DATA_DIR PLUGINS_DIR
"""
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import qgis_case  # noqa: E402
from krestel_case import KrestelCase, krestel  # noqa: E402
from qgis_case import PluginInThisProcess  # noqa: E402


class DatabaseLayer(KrestelCase):
    """QgsApplication in this process with Processing and the plugin, krestel
    on PATH a script that keeps its arguments and then runs krestel."""

    @classmethod
    def setUpClass(cls):
        def keep_arguments(folders):
            cls.arguments = os.path.join(folders.root, "arguments")
            wrapper = os.path.join(folders.bin, "krestel")
            os.remove(wrapper)
            with open(wrapper, "w") as script:
                script.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> {cls.arguments}\n'
                             f'exec {os.path.abspath(qgis_case.krestel_case.KRESTEL)} "$@"\n')
            os.chmod(wrapper, stat.S_IRWXU)
        cls.qgis = PluginInThisProcess(keep_arguments)

    @classmethod
    def tearDownClass(cls):
        cls.qgis.close()

    def setUp(self):
        super().setUp()
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                        "CREATE EXTENSION IF NOT EXISTS postgis; DROP TABLE IF EXISTS borne; "
                        "CREATE TABLE borne (id serial PRIMARY KEY, nume text, geom geometry(Point, 4258)); "
                        "INSERT INTO borne (nume, geom) VALUES ('P1', ST_SetSRID(ST_MakePoint(26.1, 44.43), 4258)), "
                        "('P2', ST_SetSRID(ST_MakePoint(23.6, 46.77), 4258));"], check=True, capture_output=True)

    def test_the_password_stays_out_of_krestels_arguments_and_the_log(self):
        from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback, QgsVectorLayer
        password = os.environ["PGPASSWORD"]
        uri = (f"dbname='{os.environ['PGDATABASE']}' host={os.environ['PGHOST']} port={os.environ['PGPORT']} "
               f"user='{os.environ['PGUSER']}' password='{password}' key='id' srid=4258 type=Point "
               f"table=\"public\".\"borne\" (geom)")
        layer = QgsVectorLayer(uri, "borne", "postgres")
        self.assertTrue(layer.isValid())
        feedback = QgsProcessingFeedback()
        algorithm = QgsApplication.processingRegistry().createAlgorithmById("krestel:convertlayer")
        _, ok = algorithm.run({"INPUT": layer, "TRANSFORMATION": 0, "GRID_FOLDER": self.grids,
                               "OUTPUT": self.path("borne_st70.gpkg")}, QgsProcessingContext(), feedback)
        self.assertTrue(ok, feedback.textLog())
        with open(self.arguments) as stream:
            given = stream.read()
        self.assertIn("convert", given)
        self.assertNotIn(password, given)
        self.assertNotIn(password, feedback.textLog())
        converted = QgsVectorLayer(self.path("borne_st70.gpkg"), "out", "ogr")
        got = sorted((f["nume"], f.geometry().asPoint().x(), f.geometry().asPoint().y())
                     for f in converted.getFeatures())
        expected = krestel("points", "etrs89", "st70", "--exact", "--grid-dir", self.grids,
                           stdin="26.1 44.43\n23.6 46.77\n").stdout.split()
        self.assertEqual([(n, round(x, 6), round(y, 6)) for n, x, y in got],
                         [("P1", round(float(expected[0]), 6), round(float(expected[1]), 6)),
                          ("P2", round(float(expected[2]), 6), round(float(expected[3]), 6))])


if __name__ == "__main__":
    qgis_case.main()
