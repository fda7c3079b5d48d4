#!/usr/bin/python3
"""`krestel serve` against the command line: every answer of the API is the
bytes or the doubles that `krestel points --exact`, `krestel convert`,
`krestel proj export` and `krestel --list-transformations` give for the same
input, over the twelve FROM TO pairs.

Usage: api_test.py KRESTEL DATA_DIR (the project's data/ folder).
"""
import brotli
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import tempfile
import urllib.parse
import zipfile

from osgeo import ogr

import server_case
from server_case import ServerCase, krestel

ogr.UseExceptions()

PAIRS = [("etrs89", "st70"), ("etrs89", "st30"), ("st30", "st70"), ("st70", "tmz34"), ("st70", "tmz35"),
         ("st70", "laea"), ("st70", "etrs89"), ("st30", "etrs89"), ("st70", "st30"), ("tmz34", "st70"),
         ("tmz35", "st70"), ("laea", "st70")]

# Points of Romania in ETRS89 (longitude, latitude, h), inside the demonstration grids.
ETRS89_POINTS = [(26.1, 44.43, 120.0), (23.6, 46.77, 402.5), (21.23, 45.75, 90.0), (27.59, 47.16, 60.25)]


def cli_points(source, target, lines, *options):
    run = krestel("points", source, target, "--grid-dir", server_case.DATA + "/grids", "--exact", *options,
                  stdin="".join(line + "\n" for line in lines))
    return run


def parse_numbers(line):
    return [float(n) for n in line.split()]


class ApiAgainstCommandLine(ServerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.points = cls.points_of_every_system()

    @staticmethod
    def points_of_every_system():
        """The sample points in each of the six systems, made by the command line."""
        lines = ["%r %r %r" % p for p in ETRS89_POINTS]
        points = {"etrs89": lines}
        for source, target in [("etrs89", "st70"), ("etrs89", "st30"), ("st70", "tmz34"), ("st70", "tmz35"),
                               ("st70", "laea")]:
            run = cli_points(source, target, points[source])
            assert run.returncode == 0, run.stderr
            points[target] = run.stdout.splitlines()
        return points

    def get_point(self, source, target, numbers, **extra):
        query = {"from": source, "to": target, "x": repr(numbers[0]), "y": repr(numbers[1]), **extra}
        if len(numbers) == 3:
            query["z"] = repr(numbers[2])
        return self.server.json("GET", "/api/v1/point?" + urllib.parse.urlencode(query))

    def test_point_gives_the_doubles_of_points_exact_for_every_pair(self):
        for source, target in PAIRS:
            for with_height in (True, False):
                lines = [line if with_height else " ".join(line.split()[:2]) for line in self.points[source]]
                expected = cli_points(source, target, lines).stdout.splitlines()
                for line, want in zip(lines, expected):
                    with self.subTest(pair=(source, target), point=line):
                        status, answer = self.get_point(source, target, parse_numbers(line))
                        self.assertEqual(status, 200, answer)
                        got = [answer["x"], answer["y"]] + ([answer["z"]] if with_height else [])
                        self.assertEqual(got, parse_numbers(want))  # the same doubles, bit for bit

    def test_point_northing_first_reads_surveyors_order_and_names_the_answer(self):
        # ne=1 swaps X and Y of a plane source only; the answer's x, y stay
        # easting, northing, and a plane target is named besides. Checked
        # against `krestel points --exact` and `--exact --ne` of the same lines.
        for source, target in PAIRS:
            plane_in, plane_out = source != "etrs89", target != "etrs89"
            lines = self.points[source]
            ne_lines = [" ".join(l.split()[1::-1] + l.split()[2:]) if plane_in else l for l in lines]
            plain = cli_points(source, target, lines).stdout.splitlines()
            ne = cli_points(source, target, ne_lines, "--ne").stdout.splitlines()
            for line, ne_line, want, want_ne in zip(lines, ne_lines, plain, ne):
                with self.subTest(pair=(source, target), point=line):
                    status, answer = self.get_point(source, target, parse_numbers(ne_line), ne="1")
                    self.assertEqual(status, 200, answer)
                    self.assertEqual([answer["x"], answer["y"], answer["z"]], parse_numbers(want))
                    named = [answer["northing"], answer["easting"]] if plane_out else [answer["x"], answer["y"]]
                    self.assertEqual(named + [answer["z"]], parse_numbers(want_ne))
                    self.assertEqual("northing" in answer, plane_out)
                    self.assertEqual(self.get_point(source, target, parse_numbers(line), ne="0"),
                                     self.get_point(source, target, parse_numbers(line)))

    def test_point_the_method_refuses_gives_422_with_the_jobs_lines(self):
        for source, target, numbers, message in [
                ("st70", "etrs89", [19000.0, 500000.0], "Outside bounding box of ETRS89_KRASOVSCHI42_2DJ.GRD"),
                ("etrs89", "st70", [10.0, 10.0, 5.0], "EGG97_QGRJ.GRD")]:
            with self.subTest(source=source):
                status, answer = self.get_point(source, target, numbers)
                self.assertEqual(status, 422)
                self.assertEqual(answer["code"], "outside_grid")
                self.assertIn(answer["grid"], message)
                self.assertIn(message, answer["error"])
                self.assertIn("Eroare: punctul nu se poate transforma", answer["error"])
                self.assertNotIn(self.grids, answer["error"])  # the server's folders stay its own

    def test_points_text_is_the_bytes_of_krestel_points(self):
        st70 = self.points["st70"]
        bodies = [
            ("named, header, extra fields, a failed point",
             "Punct;E;N;H;Cod\n" + "\n".join("P%d;%s;borna %d" % (n, ";".join(line.split()), n)
                                               for n, line in enumerate(st70)) + "\nRau;19000;500000;1;x\n", []),
            ("bare numbers, comments and blank lines", "# proba\n\n" + "\n".join(st70) + "\n1 2 3 4\n", []),
            ("northing first", "\n".join("B%d %s %s" % (n, l.split()[1], l.split()[0])
                                         for n, l in enumerate(st70)), ["--ne"]),
        ]
        for what, body, options in bodies:
            for exact in (True, False):
                with self.subTest(what=what, exact=exact):
                    cli_options = options + (["--exact"] if exact else [])
                    cli = krestel("points", "st70", "etrs89", "--grid-dir", self.grids, *cli_options, stdin=body)
                    query = {"from": "st70", "to": "etrs89", "exact": int(exact), "ne": int("--ne" in options)}
                    status, headers, answer = self.server.request(
                        "POST", "/api/v1/points?" + urllib.parse.urlencode(query), body,
                        {"Content-Type": "text/plain; charset=utf-8"})
                    self.assertEqual(status, 200)
                    self.assertEqual(answer.decode(), cli.stdout)
                    failed = sum(line.startswith("Eroare: linia") for line in cli.stderr.splitlines())
                    self.assertEqual(int(headers["X-Krestel-Failed"]), failed)

    def test_points_numeric_names_with_names_1_or_decided_by_the_first_line(self):
        # A total station's numbered points, northing first: the numbers of
        # `krestel points` for the same coordinates as a plain line (the other
        # door), the name written first; names=1, or decided without it.
        plain = krestel("points", "st70", "etrs89", "--grid-dir", self.grids, stdin="587907.546 325819.991 72.007\n")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        lon, lat, _ = parse_numbers(plain.stdout)
        self.assertAlmostEqual(lon, 26.10, delta=0.005)
        self.assertAlmostEqual(lat, 44.43, delta=0.005)
        body = "101 325819.991 587907.546 72.007\n102 325819.991 587907.546 72.007\n"
        expected = "101 " + plain.stdout + "102 " + plain.stdout
        self.assertEqual(krestel("points", "st70", "etrs89", "--grid-dir", self.grids, "--ne", "--names",
                                 stdin=body).stdout, expected)
        text = {"Content-Type": "text/plain; charset=utf-8"}
        for names in ("1", ""):
            with self.subTest(names=names):
                status, headers, answer = self.server.request(
                    "POST", f"/api/v1/points?from=st70&to=etrs89&ne=1&names={names}", body, text)
                self.assertEqual(status, 200, answer)
                self.assertEqual(answer.decode(), expected)
                self.assertEqual((headers["X-Krestel-Names"], headers["X-Krestel-Failed"]), ("1", "0"))
        # messages=1: the same bytes in JSON with the lines of standard error.
        status, answer = self.server.json("POST", "/api/v1/points?from=st70&to=etrs89&ne=1&messages=1", body, text)
        self.assertEqual(status, 200, answer)
        cli = krestel("points", "st70", "etrs89", "--grid-dir", self.grids, "--ne", stdin=body)
        self.assertEqual(answer, {"text": expected, "messages": cli.stderr.rstrip("\n"), "failed": 0, "names": True})
        self.assertIn("read as the point's name (--names); line 1 converts only so", answer["messages"])
        # Not decided (the first point line has a name of letters): the
        # numbered line fails, and says why.
        mixed = "P1 325819.991 587907.546 72.007\n" + body
        status, headers, answer = self.server.request(
            "POST", "/api/v1/points?from=st70&to=etrs89&ne=1&messages=1", mixed, text)
        self.assertEqual((status, headers["X-Krestel-Names"], headers["X-Krestel-Failed"]), (200, "0", "2"))
        answer = json.loads(answer)
        self.assertEqual(answer["text"], "P1 " + plain.stdout + "*\n*\n")
        self.assertIn("Eroare: linia 2: se asteapta doua sau trei numere\n"
                      "krestel: line 2: with its first field read as the point's name (--names) the line converts",
                      answer["messages"])
        # JSON coordinates hold no names.
        status, answer = self.server.json("POST", "/api/v1/points?from=st70&to=etrs89&names=1",
                                          json.dumps({"coordinates": [[587907.546, 325819.991]]}),
                                          {"Content-Type": "application/json"})
        self.assertEqual(status, 400)
        self.assertIn("names=1 takes a text/plain body", answer["error"])

    def test_points_json_gives_null_and_the_message_for_a_refused_point(self):
        lines = self.points["etrs89"]
        coordinates = [parse_numbers(line) for line in lines] + [[10.0, 10.0], [26.1, 44.43]]
        status, answer = self.server.json("POST", "/api/v1/points?from=etrs89&to=st70",
                                          json.dumps({"coordinates": coordinates}),
                                          {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        expected = [parse_numbers(line) for line in cli_points(
            "etrs89", "st70", [" ".join(map(repr, c)) for c in coordinates[:-2]] + ["26.1 44.43"]).stdout.splitlines()]
        self.assertEqual(answer["coordinates"][:-2] + answer["coordinates"][-1:], expected)
        self.assertIsNone(answer["coordinates"][-2])
        self.assertEqual(answer["errors"][:-2] + answer["errors"][-1:], [None] * len(expected))
        self.assertIn("Eroare", answer["errors"][-2])
        self.assertEqual(answer["codes"], [None] * (len(coordinates) - 2) + ["outside_grid", None])

    def geojson(self):
        st70 = [parse_numbers(line) for line in self.points["st70"]]
        return {"type": "FeatureCollection", "name": "borne", "features": [
            {"type": "Feature", "id": 7, "properties": {"nume": "Brașov", "nr": 1.5, "lista": [1, 2]},
             "geometry": {"type": "Point", "coordinates": st70[0]}},
            {"type": "Feature", "id": "b", "properties": None,
             "geometry": {"type": "Polygon", "coordinates": [[p[:2] for p in st70] + [st70[0][:2]]]}},
            {"type": "Feature", "properties": {}, "geometry": {"type": "GeometryCollection", "geometries": [
                {"type": "MultiLineString", "coordinates": [[st70[1], st70[2]], [st70[3], st70[0]]]}]}},
            {"type": "Feature", "properties": {"gol": True}, "geometry": None}]}

    def test_geojson_converts_every_position_and_keeps_all_else(self):
        document = self.geojson()
        status, answer = self.server.json("POST", "/api/v1/geojson?from=st70&to=etrs89", json.dumps(document),
                                          {"Content-Type": "application/geo+json"})
        self.assertEqual(status, 200, answer)
        converted = {}
        for line in self.points["st70"]:
            for numbers in (parse_numbers(line), parse_numbers(line)[:2]):
                run = cli_points("st70", "etrs89", [" ".join(map(repr, numbers))])
                converted[tuple(numbers)] = parse_numbers(run.stdout)

        def expected(coordinates):
            if isinstance(coordinates[0], float):
                return converted[tuple(coordinates)]
            return [expected(c) for c in coordinates]

        for was, now in zip(document["features"], answer["features"]):
            self.assertEqual({k: v for k, v in now.items() if k != "geometry"},
                             {k: v for k, v in was.items() if k != "geometry"})
        features = answer["features"]
        self.assertEqual(features[0]["geometry"]["coordinates"], expected(document["features"][0]["geometry"]["coordinates"]))
        self.assertEqual(features[1]["geometry"]["coordinates"], expected(document["features"][1]["geometry"]["coordinates"]))
        self.assertEqual(features[2]["geometry"]["geometries"][0]["coordinates"],
                         expected(document["features"][2]["geometry"]["geometries"][0]["coordinates"]))
        self.assertIsNone(features[3]["geometry"])
        self.assertEqual(answer["name"], "borne")

    def test_geojson_vertex_the_method_refuses_names_feature_and_vertex(self):
        document = self.geojson()
        document["features"][2]["geometry"]["geometries"][0]["coordinates"][1][1] = [19000.0, 500000.0, 1.0]
        status, answer = self.server.json("POST", "/api/v1/geojson?from=st70&to=etrs89", json.dumps(document),
                                          {"Content-Type": "application/json"})
        self.assertEqual(status, 422)
        self.assertEqual((answer["feature"], answer["vertex"]), (2, 3))
        self.assertIn("feature 2 vertice 3", answer["error"])

    def upload(self, path, name, query):
        with open(path, "rb") as f:
            return self.server.request("POST", "/api/v1/convert?" + urllib.parse.urlencode(dict(query, name=name)),
                                       f.read(), {"Content-Type": "application/octet-stream"})

    def assertSameFeatures(self, got_path, want_path):
        got, want = ogr.Open(got_path), ogr.Open(want_path)
        self.assertEqual(got.GetLayerCount(), want.GetLayerCount())
        for n in range(want.GetLayerCount()):
            got_layer, want_layer = got.GetLayer(n), want.GetLayer(n)
            self.assertEqual(got_layer.GetSpatialRef().GetAuthorityCode(None),
                             want_layer.GetSpatialRef().GetAuthorityCode(None))
            got_features, want_features = list(got_layer), list(want_layer)
            self.assertEqual(len(got_features), len(want_features))
            for g, w in zip(got_features, want_features):
                self.assertEqual(g.items(), w.items())
                self.assertEqual(g.GetGeometryRef().ExportToIsoWkb(), w.GetGeometryRef().ExportToIsoWkb())

    def test_convert_a_zip_of_shapefiles_gives_the_files_of_krestel_convert(self):
        archive = self.path("sample.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in sorted(os.listdir(self.sample)):
                if "etrs89" in name:
                    z.write(os.path.join(self.sample, name), "sample/" + name)
        status, headers, body = self.upload(archive, "sample.zip", {"from": "etrs89", "to": "st70"})
        self.assertEqual(status, 200, body[:300])
        self.assertIn('filename="sample_st70.zip"', headers["Content-Disposition"])
        zipfile.ZipFile(io.BytesIO(body)).extractall(self.path("answer"))
        for layer in ("parcel", "road", "towns"):
            with self.subTest(layer=layer):
                want = self.path(layer + "_cli.shp")
                run = krestel("convert", "etrs89", "st70", os.path.join(self.sample, layer + "_etrs89.shp"), want,
                              "--grid-dir", self.grids)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertSameFeatures(self.path("answer/sample/%s_etrs89.shp" % layer), want)

    def test_convert_one_file_into_another_format(self):
        source = self.path("parcel.gpkg")
        run = krestel("convert", "etrs89", "st70", os.path.join(self.sample, "parcel_etrs89.shp"), source,
                      "--grid-dir", self.grids)
        self.assertEqual(run.returncode, 0, run.stderr)
        for fmt, extension in [("", ".gpkg"), ("GeoJSON", ".geojson"), ("FlatGeobuf", ".fgb")]:
            with self.subTest(format=fmt):
                query = {"from": "st70", "to": "etrs89"}
                if fmt:
                    query["format"] = fmt
                status, headers, body = self.upload(source, "parcel.gpkg", query)
                self.assertEqual(status, 200, body[:300])
                self.assertIn('filename="parcel_etrs89%s"' % extension, headers["Content-Disposition"])
                got = self.path("got" + fmt + extension)
                with open(got, "wb") as f:
                    f.write(body)
                want = self.path("want" + fmt + extension)
                cli = ["-f", fmt] if fmt else []
                run = krestel("convert", "st70", "etrs89", source, want, "--grid-dir", self.grids, *cli)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertSameFeatures(got, want)

    def test_convert_answer_keeps_the_letters_of_the_name_and_nothing_of_a_path(self):
        source = self.path("u.geojson")
        with open(source, "w") as f:
            json.dump({"type": "FeatureCollection", "features": [
                {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [26.1, 44.43]}}]}, f)
        # name sent, the ASCII fallback, the name with its letters
        for given, fallback, full in [
                ("Parcele Ștefănești.geojson", "Parcele___tef__ne__ti_st70.geojson", "Parcele Ștefănești_st70.geojson"),
                ("../../x.geojson", "x_st70.geojson", "x_st70.geojson"),
                ("C:\\Users\\ana\\hartă.geojson", "hart___st70.geojson", "hartă_st70.geojson"),
                ('a"\r\nX-Injected: 1.geojson', "a___X-Injected__1_st70.geojson", "a___X-Injected_ 1_st70.geojson"),
                ("\u202egpj.exe.geojson", "_gpj.exe_st70.geojson", "_gpj.exe_st70.geojson"),
                (b"caf\xe9 ..geojson", "caf__._st70.geojson", "caf_ ._st70.geojson"),
                ("..geojson", "upload._st70.geojson", "upload._st70.geojson")]:
            with self.subTest(given=given):
                status, headers, body = self.upload(source, given, {"from": "etrs89", "to": "st70"})
                self.assertEqual(status, 200, body[:300])
                self.assertNotIn("X-Injected", headers)
                self.assertEqual(headers.get_all("Content-Disposition"), [
                    "attachment; filename=\"%s\"; filename*=UTF-8''%s" % (fallback, urllib.parse.quote(full, safe=""))])
        self.assertEqual([n for n in os.listdir(self.server.tmp) if n != "server.log"
                          and not n.startswith("krestel-serve-")], [])

    def test_convert_failing_vertex_gives_422_with_the_jobs_lines_and_no_file(self):
        source = self.path("far.geojson")
        inside, outside = [26.1, 44.43], [10.0, 10.0]
        with open(source, "w") as f:
            json.dump({"type": "FeatureCollection", "features": [
                {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": inside}},
                {"type": "Feature", "properties": {},
                 "geometry": {"type": "LineString", "coordinates": [inside, outside]}}]}, f)
        status, _, body = self.upload(source, "far.geojson", {"from": "etrs89", "to": "st70"})
        answer = json.loads(body)
        self.assertEqual(status, 422)
        self.assertEqual({k: answer[k] for k in ("code", "grid", "layer", "feature", "vertex")},
                         {"code": "outside_grid", "grid": "ETRS89_KRASOVSCHI42_2DJ.GRD", "layer": "far",
                          "feature": 1, "vertex": 1})
        self.assertTrue(answer["error"].startswith("far.geojson: "), answer["error"])
        self.assertIn("Eroare: nu se poate transforma layer far feature 1 vertice 1", answer["error"])
        self.assertEqual([n for n in os.listdir(self.server.tmp) if n != "server.log"
                          for r in os.listdir(os.path.join(self.server.tmp, n)) if r.startswith("request")], [])

    def zip_with_a_contradicting_prj(self):
        """parcel_st70's shapefile with the .prj of its ETRS89 twin, as a zip
        and as a folder for the command line."""
        folder, archive = self.path("contradicting"), self.path("contradicting.zip")
        os.mkdir(folder)
        for extension in ("shp", "shx", "dbf"):
            shutil.copy(os.path.join(self.sample, "parcel_st70." + extension), folder)
        shutil.copy(os.path.join(self.sample, "parcel_etrs89.prj"), os.path.join(folder, "parcel_st70.prj"))
        with zipfile.ZipFile(archive, "w") as z:
            for name in sorted(os.listdir(folder)):
                z.write(os.path.join(folder, name), name)
        return folder, archive

    def test_convert_force_lifts_only_the_contradicting_prj(self):
        folder, archive = self.zip_with_a_contradicting_prj()
        want = self.path("cli.shp")
        run = krestel("convert", "st70", "etrs89", os.path.join(folder, "parcel_st70.shp"), want,
                      "--grid-dir", self.grids, "--force")
        self.assertEqual(run.returncode, 0, run.stderr)
        refused = krestel("convert", "st70", "etrs89", os.path.join(folder, "parcel_st70.shp"), self.path("no.shp"),
                          "--grid-dir", self.grids)
        self.assertIn("--force converts anyway", refused.stderr)  # the command line keeps its words
        for query, status, code in [({}, 422, "source_mismatch"), ({"force": "0"}, 422, "source_mismatch"),
                                    ({"force": "1"}, 200, None), ({"force": "yes"}, 400, "bad_request")]:
            with self.subTest(query=query):
                got, _, body = self.upload(archive, "parcele.zip", dict(query, **{"from": "st70", "to": "etrs89"}))
                self.assertEqual(got, status, body[:300])
                if code:
                    answer = json.loads(body)
                    self.assertEqual(answer["code"], code)
                    if code == "source_mismatch":
                        self.assertTrue(answer["error"].startswith("parcel_st70.shp: parcel_st70 is in etrs89"),
                                        answer["error"])
                        self.assertIn("force=1 converts anyway", answer["error"])
                        self.assertNotIn("--force", answer["error"])
                    continue
                unpacked = self.path("forced")
                zipfile.ZipFile(io.BytesIO(body)).extractall(unpacked)
                self.assertSameFeatures(os.path.join(unpacked, "parcel_st70.shp"), want)

    def test_convert_table_of_x_and_y_columns_needs_the_axis_order(self):
        # Surveyors' columns: Y the easting, X the northing; read with ne=1,
        # and as the other order with en=1, each checked against `krestel
        # points --exact` of the easting and northing meant. A shapefile in
        # the same zip is read as it stores itself, checked against `krestel
        # convert`.
        st70 = [parse_numbers(line) for line in self.points["st70"]]
        archive = self.path("borne.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("borne.csv", "Punct,Y,X,H\n" + "".join("P%d,%r,%r,%r\n" % (n, e, north, h)
                                                              for n, (e, north, h) in enumerate(st70)))
            for extension in ("shp", "shx", "dbf", "prj"):
                z.write(os.path.join(self.sample, "parcel_st70." + extension), "parcel_st70." + extension)
        parcel = self.path("parcel_cli.gpkg")
        run = krestel("convert", "st70", "etrs89", os.path.join(self.sample, "parcel_st70.shp"), parcel,
                      "--grid-dir", self.grids)
        self.assertEqual(run.returncode, 0, run.stderr)
        swapped = [[north, e] for e, north, _ in st70]
        for query, status, code, meant in [
                ({}, 400, "axis_order_unstated", None), ({"ne": "0", "en": "0"}, 400, "axis_order_unstated", None),
                ({"ne": "1", "en": "1"}, 400, "bad_request", None), ({"ne": "2"}, 400, "bad_request", None),
                ({"ne": "1"}, 200, None, [p[:2] for p in st70]), ({"en": "true"}, 200, None, swapped)]:
            with self.subTest(query=query):
                got, _, body = self.upload(archive, "borne.zip",
                                           dict(query, **{"from": "st70", "to": "etrs89", "format": "GPKG"}))
                self.assertEqual(got, status, body[:300])
                if code:
                    answer = json.loads(body)
                    self.assertEqual(answer["code"], code, answer)
                    if code == "axis_order_unstated":
                        self.assertIn("borne.csv: ", answer["error"])
                        self.assertIn("ne=1", answer["error"])
                        self.assertIn("en=1", answer["error"])
                        self.assertNotIn("--ne", answer["error"])
                    continue
                unpacked = self.path("answer%d" % len(os.listdir(self.dir)))
                zipfile.ZipFile(io.BytesIO(body)).extractall(unpacked)
                expected = cli_points("st70", "etrs89", ["%r %r" % tuple(p) for p in meant]).stdout.splitlines()
                dataset = ogr.Open(os.path.join(unpacked, "borne.gpkg"))
                self.assertEqual([[f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY()] for f in dataset.GetLayer(0)],
                                 [parse_numbers(line) for line in expected])
                self.assertSameFeatures(os.path.join(unpacked, "parcel_st70.gpkg"), parcel)

    @staticmethod
    def rows(path):
        """(fields, ISO WKB or None) of each feature of the first layer of `path`."""
        data = ogr.Open(path)
        rows = [(f.items(), f.GetGeometryRef() and f.GetGeometryRef().ExportToIsoWkb()) for f in data.GetLayer(0)]
        data = None
        return rows

    def test_convert_spreadsheets_give_what_krestel_convert_gives(self):
        # An XLSX and an ODS table of Stereo 70 points (Nume, Nord, Est, H),
        # alone or in a zip, into GeoJSON: the features of `krestel convert`;
        # into a spreadsheet: the same columns, Nord and Est become Lat and Lon.
        st70 = [parse_numbers(line) for line in self.points["st70"]]
        for driver, extension in (("XLSX", ".xlsx"), ("ODS", ".ods")):
            data = ogr.GetDriverByName(driver).CreateDataSource(self.path("borne" + extension))
            layer = data.CreateLayer("borne", None, ogr.wkbNone)
            for name, kind in (("Nume", ogr.OFTString), ("Nord", ogr.OFTReal), ("Est", ogr.OFTReal),
                               ("H", ogr.OFTReal)):
                layer.CreateField(ogr.FieldDefn(name, kind))
            for n, (east, north, h) in enumerate(st70):
                feature = ogr.Feature(layer.GetLayerDefn())
                for field, value in (("Nume", "B%d" % n), ("Nord", north), ("Est", east), ("H", h)):
                    feature.SetField(field, value)
                layer.CreateFeature(feature)
            data = None
        with zipfile.ZipFile(self.path("borne.zip"), "w") as z:
            z.write(self.path("borne.xlsx"), "borne.xlsx")
        # upload, format, the answer's extension, the columns of a spreadsheet answer (None: points)
        for upload, fmt, extension, columns in [
                ("borne.xlsx", "GeoJSON", ".geojson", None), ("borne.ods", "GeoJSON", ".geojson", None),
                ("borne.zip", "GeoJSON", ".geojson", None), ("borne.xlsx", "", ".xlsx", ["Nume", "Lat", "Lon", "H"]),
                ("borne.ods", "XLSX", ".xlsx", ["Nume", "Lat", "Lon", "H"]),
                ("borne.xlsx", "ODS", ".ods", ["Nume", "Lat", "Lon", "H"])]:
            with self.subTest(upload=upload, format=fmt):
                query = dict({"from": "st70", "to": "etrs89"}, **({"format": fmt} if fmt else {}))
                status, headers, body = self.upload(self.path(upload), upload, query)
                self.assertEqual(status, 200, body[:300])
                self.assertIn('filename="borne_etrs89%s"' % extension, headers["Content-Disposition"])
                got, want = self.path("got" + extension), self.path("want" + extension)
                with open(got, "wb") as f:
                    f.write(body)
                source = self.path("borne.xlsx" if upload.endswith(".zip") else upload)
                run = krestel("convert", "st70", "etrs89", source, want, "--grid-dir", self.grids,
                              *(["-f", fmt] if fmt else []))
                self.assertEqual(run.returncode, 0, run.stderr)
                got_rows, want_rows = (self.rows(path) for path in (got, want))
                self.assertEqual(got_rows, want_rows)
                self.assertEqual([items["Nume"] for items, _ in got_rows], ["B%d" % n for n in range(len(st70))])
                if columns:
                    self.assertEqual([list(items) for items, geometry in got_rows], [columns] * len(st70))
                    self.assertTrue(all(geometry is None for _, geometry in got_rows))
                else:
                    self.assertTrue(all(geometry for _, geometry in got_rows))
                os.remove(got)
                os.remove(want)

    def test_proj_grids_zip_holds_what_proj_export_writes(self):
        # The first request exports every grid: minutes in a sanitized build on a busy machine.
        status, headers, body = self.server.request("GET", "/api/v1/proj/grids.zip", timeout=900)
        self.assertEqual(status, 200)
        names = sorted(zipfile.ZipFile(io.BytesIO(body)).namelist())
        run = krestel("proj", "export", self.path("proj"), "--grid-dir", self.grids, "--quiet")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(names, sorted(os.listdir(self.path("proj"))))
        with zipfile.ZipFile(io.BytesIO(body)) as z:
            for name in names:
                if name.endswith(".tif") or name.endswith(".gsb"):
                    with open(self.path("proj/" + name), "rb") as f:
                        self.assertEqual(z.read(name), f.read(), name)

    def test_table_health_and_page(self):
        status, _, body = self.server.request("GET", "/api/v1/transformations")
        self.assertEqual((status, body.decode()), (200, krestel("--list-transformations").stdout))
        status, health = self.server.json("GET", "/api/v1/health")
        self.assertEqual((status, health["status"], health["version"]), (200, "ok", krestel("--version").stdout.strip()))
        self.assertEqual(health["grids"], {"EGG97_QGRJ.GRD": True, "ETRS89_KRASOVSCHI42_2DJ.GRD": True,
                                           "ETRS89_Stereo30_2DJ.GRD": True})
        for path, kind in [("/", "text/html"), ("/leaflet/leaflet.js", "text/javascript"),
                           ("/leaflet/leaflet.css", "text/css"), ("/openapi.json", "application/json")]:
            with self.subTest(path=path):
                status, headers, _ = self.server.request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith(kind))

    def test_assets_state_their_charset_and_revalidate_by_etag(self):
        """Text with charset=utf-8; every asset no-cache with an ETag of its
        bytes (the URLs stay when the bytes change), answered 304 without a
        body when the client holds it."""
        text = "; charset=utf-8"
        assets = [("/", "text/html" + text), ("/index.html", "text/html" + text),
                  ("/main.js", "text/javascript" + text), ("/style.css", "text/css" + text),
                  ("/openapi.json", "application/json" + text), ("/leaflet/leaflet.js", "text/javascript" + text),
                  ("/leaflet/leaflet.css", "text/css" + text), ("/leaflet/images/marker-icon.png", "image/png")]
        etags = {}
        for path, kind in assets:
            with self.subTest(path=path):
                status, headers, body = self.server.request("GET", path)
                self.assertEqual((status, headers["Content-Type"], headers["Cache-Control"]), (200, kind, "no-cache"))
                etag = headers["ETag"]
                self.assertEqual(etag, '"' + hashlib.sha256(body).hexdigest()[:32] + '"')
                etags[path] = etag
                for held, answer in [(etag, 304), ("W/" + etag, 304), ('"other", ' + etag, 304), ("*", 304),
                                     ('"other"', 200), (etag[:-2] + '"', 200), ("", 200), ("," * 5000, 200)]:
                    status, again, content = self.server.request("GET", path, headers={"If-None-Match": held})
                    self.assertEqual(status, answer, held[:40])
                    self.assertEqual(again["ETag"], etag)
                    self.assertEqual(again["Content-Length"], str(len(body)))
                    self.assertEqual(content, b"" if answer == 304 else body)
        self.assertEqual(etags["/"], etags["/index.html"])
        self.assertEqual(len(set(etags.values())), len(assets) - 1)
        for path in ["/config.json", "/api/v1/health", "/api/v1/transformations", "/api/v1/nothing"]:
            with self.subTest(path=path):
                _, headers, _ = self.server.request("GET", path)
                self.assertEqual(headers["Content-Type"], "application/json" + text)


    def test_page_links_its_files_under_this_builds_prefix_kept_a_year(self):
        """The page links every file under /v/SET/: the same bytes as the
        plain path, immutable for a year there; another SET revalidates."""
        _, headers, page = self.server.request("GET", "/")
        self.assertEqual(headers["Cache-Control"], "no-cache")
        linked = re.findall(r'(?:src|href)="(/v/[0-9a-f]{16}(/[^"]+))"', page.decode())
        self.assertEqual({plain for _, plain in linked} >= {"/main.js", "/style.css", "/leaflet/leaflet.js"}, True)
        self.assertEqual(len({url.split("/")[2] for url, _ in linked}), 1)
        for url, plain in linked:
            with self.subTest(url=url):
                status, headers, body = self.server.request("GET", url)
                self.assertEqual((status, headers["Cache-Control"]), (200, "public, max-age=31536000, immutable"))
                self.assertEqual(body, self.server.request("GET", plain)[2])
                stale = self.server.request("GET", "/v/0123456789abcdef" + plain)
                self.assertEqual((stale[0], stale[1]["Cache-Control"], stale[2]), (200, "no-cache", body))
        self.assertEqual(self.server.request("GET", "/v/0123456789abcdef/nothing.js")[0], 404)

    def test_answers_compressed_only_where_it_pays(self):
        """brotli or gzip as the client takes them (q=0 refuses one), for
        text above a packet; never the single point or a small answer. The
        decoded bytes are the plain answer's; each representation has its
        own ETag."""
        many = "".join(f"{587000 + n:.3f} {325000 + n % 900:.3f} 70.0\n" for n in range(3000))
        points = "/api/v1/points?from=st70&to=etrs89"
        point = "/api/v1/point?from=st70&to=etrs89&x=587907.546&y=325819.991"
        cases = [  # method, path, body, Accept-Encoding, coding expected
            ("POST", points, many, "gzip, deflate, br", "br"),
            ("POST", points, many, "gzip", "gzip"),
            ("POST", points, many, "br;q=0, gzip;q=0.5", "gzip"),
            ("POST", points, many, "BR ; q=0.000, GZIP;Q=0", None),
            ("POST", points, many, "", None),
            ("POST", points, "587907.546 325819.991\n", "br", None),
            ("GET", point, None, "gzip, deflate, br", None),
            ("GET", "/leaflet/leaflet.js", None, "gzip, deflate, br", "br"),
            ("GET", "/style.css", None, "gzip", "gzip"),
            ("GET", "/leaflet/images/layers.png", None, "br", None),
        ]
        decoders = {"br": brotli.decompress, "gzip": gzip.decompress, None: lambda body: body}
        for method, path, body, accepted, coding in cases:
            with self.subTest(path=path[:30], accepted=accepted):
                sent = {"Content-Type": "text/plain"} if body else {}
                _, plain_headers, plain = self.server.request(method, path, body, sent)
                status, headers, encoded = self.server.request(method, path, body,
                                                               dict(sent, **{"Accept-Encoding": accepted}))
                self.assertEqual((status, headers.get("Content-Encoding")), (200, coding))
                self.assertEqual(decoders[coding](encoded), plain)
                if coding:
                    self.assertIn("Accept-Encoding", headers["Vary"])
                if "ETag" in plain_headers:
                    self.assertEqual(headers["ETag"] == plain_headers["ETag"], coding is None)
                    status, _, empty = self.server.request(method, path, body, {"Accept-Encoding": accepted,
                                                                              "If-None-Match": headers["ETag"]})
                    self.assertEqual((status, empty), (304, b""))


class ServerWithoutTheStereo70Grid(ServerCase):
    """A grid missing on the server is its setup (503, grid_missing), told
    apart from a point outside the grids (422, outside_grid)."""

    @classmethod
    def setUpClass(cls):
        cls.partial = tempfile.mkdtemp(prefix="krestel-partial-grids-")
        for name in ("EGG97_QGRJ.GRD", "ETRS89_Stereo30_2DJ.GRD"):
            os.symlink(os.path.join(server_case.DATA, "grids", name), os.path.join(cls.partial, name))
        cls.server = server_case.Server(grid_dir=cls.partial)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.partial)

    def test_every_way_in_answers_503_grid_missing(self):
        json_body = {"Content-Type": "application/json"}
        feature = {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [500000, 500000]}}
        for what, method, path, body, headers in [
                ("point", "GET", "/api/v1/point?from=st70&to=etrs89&x=500000&y=500000", None, {}),
                ("points json", "POST", "/api/v1/points?from=st70&to=etrs89",
                 json.dumps({"coordinates": [[500000, 500000]]}), json_body),
                ("points text", "POST", "/api/v1/points?from=st70&to=etrs89", "500000 500000\n",
                 {"Content-Type": "text/plain"}),
                ("geojson", "POST", "/api/v1/geojson?from=st70&to=etrs89", json.dumps(feature), json_body),
                ("convert", "POST", "/api/v1/convert?from=st70&to=etrs89&name=p.geojson",
                 json.dumps({"type": "FeatureCollection", "features": [feature]}), {})]:
            with self.subTest(what=what):
                status, answer = self.server.json(method, path, body, headers)
                self.assertEqual((status, answer["code"], answer["grid"]),
                                 (503, "grid_missing", "ETRS89_KRASOVSCHI42_2DJ.GRD"), answer)
                self.assertIn("ETRS89_KRASOVSCHI42_2DJ.GRD", answer["error"])
                self.assertNotIn(self.partial, answer["error"])
        status, answer = self.server.json("GET", "/api/v1/point?from=st30&to=etrs89&x=1e9&y=1e9")
        self.assertEqual((status, answer["code"], answer["grid"]), (422, "outside_grid", "ETRS89_Stereo30_2DJ.GRD"))

    def test_errors_outside_the_method_carry_a_code_too(self):
        for path, status, code in [("/api/v1/point?from=st70&to=st70&x=1&y=1", 400, "invalid_pair"),
                                   ("/api/v1/point?from=st70&to=etrs89&x=a&y=1", 400, "bad_request"),
                                   ("/api/v1/nothing", 404, "not_found")]:
            with self.subTest(path=path):
                got, answer = self.server.json("GET", path)
                self.assertEqual((got, answer["code"]), (status, code), answer)


if __name__ == "__main__":
    server_case.main()
