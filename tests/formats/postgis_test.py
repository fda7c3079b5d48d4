#!/usr/bin/env python3
"""PostGIS with the grid method, in a throw-away cluster (run under
pg_virtualenv, which sets PGHOST, PGPORT, PGUSER and PGPASSWORD): the systems
of `krestel proj export`'s postgis.sql in ST_Transform, both ways, against
`krestel points --exact`; `krestel convert` into and out of the database.

    pg_virtualenv -v 15 python3 postgis_test.py KRESTEL DATA_DIR
"""
import json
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

DATABASE = "PG:dbname=" + os.environ.get("PGDATABASE", "postgres")


def psql(sql):
    result = subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return result.stdout


def exact(source, target, points):
    result = krestel("points", source, target, "--exact", "--grid-dir", GRIDS,
                     stdin="".join(f"{x!r} {y!r}\n" for x, y in points))
    assert result.returncode == 0, result.stderr
    return [[float(v) for v in line.split()] for line in result.stdout.splitlines()]


def etrs89_points(count, seed):
    rnd = random.Random(seed)
    return [(rnd.uniform(20.5, 29.5), rnd.uniform(43.8, 48.2)) for _ in range(count)]


def transformed(points, srid_from, srid_to):
    rows = ",".join(f"({n},{x!r},{y!r})" for n, (x, y) in enumerate(points))
    text = psql(f"SELECT ST_X(g), ST_Y(g) FROM (SELECT n, ST_Transform(ST_SetSRID(ST_MakePoint(x, y), {srid_from}), "
                f"{srid_to}) g FROM (VALUES {rows}) v(n, x, y)) t ORDER BY n")
    return [[float(v) for v in line.split("|")] for line in text.splitlines()]


class PostgisTest(krestel_case.KrestelCase):

    def test_st_transform_both_ways_agrees_with_the_exact_method(self):
        for system, srid, in [("st70", 903844), ("st30", 931600)]:
            with self.subTest(system=system):
                points = etrs89_points(300, srid)
                expected = exact("etrs89", system, points)
                got = transformed(points, 4258, srid)
                self.assertLessEqual(max(abs(g[k] - e[k]) for g, e in zip(got, expected) for k in (0, 1)), 0.001)
                back = transformed([tuple(e) for e in expected], srid, 4258)
                self.assertLessEqual(max(abs(b[k] - p[k]) for b, p in zip(back, points) for k in (0, 1)), 1e-8)

    def test_st_transform_never_gives_a_number_the_method_refuses_or_another(self):
        """Random points of the whole extent of the grids and beyond, each in
        its own ST_Transform (a refusal is an error, made NULL here)."""
        for source, target, srid_from, srid_to, box in [
                ("st70", "etrs89", 903844, 4258, (-1e5, 1.1e6, -1e5, 1.1e6)),
                ("etrs89", "st30", 4258, 931600, (18.5, 31.5, 42.5, 49.0)),
                ("st30", "etrs89", 931600, 4258, (-2e5, 1.1e6, -1e5, 1.2e6))]:
            with self.subTest(source=source, target=target):
                rnd = random.Random(srid_from + srid_to)
                points = [(rnd.uniform(box[0], box[1]), rnd.uniform(box[2], box[3])) for _ in range(1000)]
                result = krestel("points", source, target, "--exact", "--grid-dir", GRIDS,
                                 stdin="".join(f"{x!r} {y!r}\n" for x, y in points))
                expected = [None if "*" in line else [float(v) for v in line.split()]
                            for line in result.stdout.splitlines()]
                rows = ",".join(f"({n},{x!r},{y!r})" for n, (x, y) in enumerate(points))
                text = psql(
                    "CREATE FUNCTION pg_temp.attempt(g geometry, srid int) RETURNS geometry AS $$ BEGIN "
                    "RETURN ST_Transform(g, srid); EXCEPTION WHEN OTHERS THEN RETURN NULL; END $$ LANGUAGE plpgsql; "
                    f"SELECT coalesce(ST_X(g)::text, '*'), coalesce(ST_Y(g)::text, '*') FROM (SELECT n, "
                    f"pg_temp.attempt(ST_SetSRID(ST_MakePoint(x, y), {srid_from}), {srid_to}) g "
                    f"FROM (VALUES {rows}) v(n, x, y)) t ORDER BY n")
                got = [None if "*" in line else [float(v) for v in line.split("|")] for line in text.splitlines()]
                tolerance = 1e-8 if target == "etrs89" else 0.001
                wrong = [(p, e, g) for p, e, g in zip(points, expected, got)
                         if g is not None and (e is None or max(abs(g[k] - e[k]) for k in (0, 1)) > tolerance)]
                lost = sum(e is not None and g is None for e, g in zip(expected, got))
                print(f"PostGIS {source}->{target}: {len(wrong)} wrong, {lost} of "
                      f"{sum(e is not None for e in expected)} converted by the method refused", file=sys.stderr)
                self.assertEqual(wrong[:3], [])
                self.assertLessEqual(lost, 0.01 * len(points))

    def test_a_line_goes_vertex_by_vertex(self):
        points = etrs89_points(5, 3)
        line = "LINESTRING(" + ",".join(f"{x!r} {y!r}" for x, y in points) + ")"
        text = psql(f"SELECT ST_AsGeoJSON(ST_Transform(ST_GeomFromText('{line}', 4258), 903844), 15)")
        got = json.loads(text)["coordinates"]
        for g, e in zip(got, exact("etrs89", "st70", points)):
            self.assertLessEqual(max(abs(g[0] - e[0]), abs(g[1] - e[1])), 0.001)

    def test_convert_into_and_out_of_the_database(self):
        points = etrs89_points(50, 5)
        features = [{"type": "Feature", "properties": {"nume": f"P{n}"},
                     "geometry": {"type": "Point", "coordinates": [x, y]}} for n, (x, y) in enumerate(points)]
        with open(self.path("borne.geojson"), "w") as stream:
            json.dump({"type": "FeatureCollection", "features": features}, stream)
        run = krestel("convert", "etrs89", "st70", self.path("borne.geojson"), DATABASE, "--grid-dir", GRIDS)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = psql("SELECT nume, ST_X(wkb_geometry), ST_Y(wkb_geometry), ST_SRID(wkb_geometry) FROM borne ORDER BY ogc_fid").splitlines()
        expected = exact("etrs89", "st70", points)
        for row, e in zip(rows, expected):
            name, x, y, srid = row.split("|")
            self.assertEqual((float(x), float(y), int(srid)), (e[0], e[1], 3844))  # every bit, in EPSG:3844
        back = krestel("convert", "st70", "etrs89", DATABASE, self.path("back.geojson"), "--layer", "borne",
                       "--grid-dir", GRIDS)
        self.assertEqual(back.returncode, 0, back.stderr)
        with open(self.path("back.geojson")) as stream:
            names = [f["properties"]["nume"] for f in json.load(stream)["features"]]
        self.assertEqual(names, [f"P{n}" for n in range(50)])
        again = krestel("convert", "etrs89", "st70", self.path("borne.geojson"), DATABASE, "--grid-dir", GRIDS)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already has a table borne", again.stderr)

    def test_a_failing_conversion_leaves_no_table(self):
        features = [{"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": c}}
                    for c in ([25.0, 45.0], [10.0, 60.0])]
        with open(self.path("rau.geojson"), "w") as stream:
            json.dump({"type": "FeatureCollection", "features": features}, stream)
        run = krestel("convert", "etrs89", "st70", self.path("rau.geojson"), DATABASE, "--grid-dir", GRIDS)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(psql("SELECT count(*) FROM pg_tables WHERE tablename = 'rau'").strip(), "0")

    def test_a_password_on_the_command_line_is_refused_and_never_shown(self):
        host = os.environ.get("PGHOST", "localhost")
        for connection, refused in [(DATABASE + " password=secret", True),
                                    (f"PG:postgresql://{os.environ.get('PGUSER', 'postgres')}:secret@{host}/postgres",
                                     True),
                                    ("PG:postgresql://someone:secret@localhost:1/nowhere", True),
                                    ("PG:dbname='x' password = 'secret'", True),
                                    ("PG:dbname=password", False)]:
            with self.subTest(connection=connection):
                run = krestel("convert", "etrs89", "st70", self.path("x.geojson"), connection)
                self.assertEqual(run.returncode == 2 and "PGPASSWORD" in run.stderr, refused, run.stderr)
                self.assertNotIn("secret", run.stderr)


def main():
    global GRIDS
    krestel_case.KRESTEL, krestel_case.DATA = sys.argv[1], sys.argv[2]
    GRIDS = os.path.join(krestel_case.DATA, "grids")
    root = tempfile.mkdtemp()
    os.chmod(root, 0o755)  # the server reads the grids as a user of its own
    try:
        export = os.path.join(root, "proj")
        result = krestel("proj", "export", export, "--grid-dir", GRIDS)
        assert result.returncode == 0, result.stderr
        psql("CREATE EXTENSION IF NOT EXISTS postgis")
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", os.path.join(export, "postgis.sql")],
                       check=True, capture_output=True)
        unittest.main(module="__main__", argv=sys.argv[:1])
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
