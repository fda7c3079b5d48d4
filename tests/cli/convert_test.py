#!/usr/bin/python3
"""`krestel convert` read back through GDAL's Python bindings: every vertex
of every format and geometry type equals what `krestel points --exact` makes
of it (and what `krestel shapefile` makes of the sample shapefiles), with the
layers, attributes, feature ids and target system kept; a failed run leaves
nothing at the output.

Usage: convert_test.py KRESTEL DATA_DIR (the project's data/ folder).
"""
import csv
import math
import json
import re
import os
import shutil
import struct

import krestel_case
from krestel_case import KrestelCase, krestel
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
ogr.UseExceptions()
osr.UseExceptions()



class Layer:
    """A fixture layer: its features are (fid, attributes, WKT) with
    coordinates of at most 15 significant digits, so that every format
    (DXF and CSV print 15) stores them unchanged."""

    def __init__(self, name, geometry_type, fields, features):
        self.name, self.geometry_type, self.fields, self.features = name, geometry_type, fields, features

    def geometries(self):
        return [ogr.CreateGeometryFromWkt(wkt) for _, _, wkt in self.features]


PUNCTE = Layer("puncte", ogr.wkbPoint25D, [("nume", ogr.OFTString), ("nr", ogr.OFTInteger), ("cota", ogr.OFTReal)], [
    (10, {"nume": "Brașov – Țara Bârsei", "nr": 7, "cota": 562.5}, "POINT Z (25.6083 45.6635 562.85)"),
    (20, {"nume": "Sfântu Gheorghe", "nr": 8, "cota": 525.25}, "POINT Z (25.7877 45.8636 525.4)"),
    (30, {"nume": "ÎNSURĂȚEI, Șoseaua Ștefan cel Mare", "nr": 9, "cota": 30.5}, "POINT Z (27.6 44.92 30.1)")])
PARCELE = Layer("parcele", ogr.wkbPolygon, [("cod", ogr.OFTString)], [
    (1, {"cod": "ă-1"}, "POLYGON ((25.608 45.6635,25.6078 45.6662,25.6105 45.6665,25.613 45.6636,25.608 45.6635),"
                        "(25.61 45.6647,25.611 45.6647,25.611 45.6653,25.61 45.6647))"),
    (2, {"cod": "ț-2"}, "POLYGON ((24.14 45.78,24.1455 45.7832,24.151 45.7851,24.14 45.78))")])
DRUMURI = Layer("drumuri", ogr.wkbLineString25D, [("nume", ogr.OFTString)], [  # Stereo 70
    (0, {"nume": "DN1 Ploiești"}, "LINESTRING Z (587700.404 326177.223 85.258,588012.5 326410.75 88.5,"
                                  "588400.125 326800.5 91)"),
    (1, {"nume": "DJ 102"}, "LINESTRING Z (393210.923 586549.337 361.994,393500.1 586700.2 365.3)")])
SCHITA = Layer("entities", ogr.wkbUnknown, [], [
    (0, {}, "POINT Z (24.14 45.78 420.5)"),
    (1, {}, "LINESTRING Z (24.14 45.78 420.5,24.1455 45.7832 425,24.151 45.7851 428.75,24.1572 45.788 431.25)"),
    (2, {}, "POINT Z (24.1572 45.788 431.25)")])
REPERE = Layer("repere", ogr.wkbUnknown, [("nume", ogr.OFTString), ("cod", ogr.OFTString)], [  # Stereo 70, CSV WKT
    (1, {"nume": "Parcela", "cod": "ș1"}, "POLYGON ((500000 500000,500100 500000,500100 500100,500000 500000),"
                                          "(500010 500005,500090 500005,500090 500085,500010 500005))"),
    (2, {"nume": "Gard", "cod": "ț2"}, "LINESTRING M (500000 500000 0,500050.5 500020.25 12.5)"),
    (3, {"nume": "Canal", "cod": "â3"}, "LINESTRING Z (500000 500000 300,500200 500300 301.5)")])
BORNE_XYZ = Layer("borne_xyz", ogr.wkbPoint25D, [("nume", ogr.OFTString)], [  # CSV X,Y,Z
    (1, {"nume": "Bornă 1"}, "POINT Z (26.1 44.43 120)"),
    (2, {"nume": "Bornă 2"}, "POINT Z (23.6 46.77 402.5)")])


def write_layers(path, driver, layers, epsg=None):
    data = ogr.GetDriverByName(driver).CreateDataSource(path)
    srs = None
    if epsg:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(epsg)
    for fixture in layers:
        layer = data.CreateLayer(fixture.name, srs, fixture.geometry_type)
        for name, kind in fixture.fields:
            layer.CreateField(ogr.FieldDefn(name, kind))
        for (fid, attributes, _), geometry in zip(fixture.features, fixture.geometries()):
            feature = ogr.Feature(layer.GetLayerDefn())
            if driver == "GPKG":
                feature.SetFID(fid)
            for name, value in attributes.items():
                feature.SetField(name, value)
            feature.SetGeometry(geometry)
            layer.CreateFeature(feature)
    data = None  # closes the file


def write_csv(path, fixture, xyz):
    """X,Y,Z columns (after the attributes, so they are found by name) or a WKT column between them."""
    names = [name for name, _ in fixture.fields]
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(names + ["X", "Y", "Z"] if xyz else names[:1] + ["WKT"] + names[1:])
        for (_, attributes, wkt), geometry in zip(fixture.features, fixture.geometries()):
            values = [attributes[name] for name in names]
            if xyz:
                out.writerow(values + [repr(geometry.GetX()), repr(geometry.GetY()), repr(geometry.GetZ())])
            else:
                out.writerow(values[:1] + [wkt] + values[1:])


def vertices(geometry):
    """Every vertex as (x, y, z, m), parts and rings in order."""
    if geometry.GetGeometryCount():
        return [v for n in range(geometry.GetGeometryCount()) for v in vertices(geometry.GetGeometryRef(n))]
    return [(geometry.GetX(n), geometry.GetY(n), geometry.GetZ(n), geometry.GetM(n))
            for n in range(geometry.GetPointCount())]


def flatten(coordinates):
    """The numbers of GeoJSON coordinates, in order."""
    if isinstance(coordinates, (int, float)):
        return [coordinates]
    return [n for c in coordinates for n in flatten(c)]


def outline(geometry):
    """Type, dimensions and parts of a geometry, without its coordinates."""
    parts = [outline(geometry.GetGeometryRef(n)) for n in range(geometry.GetGeometryCount())]
    return (ogr.GeometryTypeToName(geometry.GetGeometryType()), parts or geometry.GetPointCount())


def exact_conversions(source, target, geometries, grids):
    """The vertices of `geometries` through `krestel points --exact`, one run:
    with Z when the geometry has Z, M as it was (the points path has none)."""
    lines = []
    for geometry in geometries:
        for x, y, z, _ in vertices(geometry):
            lines.append(f"{x!r} {y!r} {z!r}" if geometry.Is3D() else f"{x!r} {y!r}")
    run = krestel("points", source, target, "--exact", "--grid-dir", grids, stdin="\n".join(lines) + "\n")
    assert run.returncode == 0, run.stderr
    converted = iter(run.stdout.splitlines())
    expected = []
    for geometry in geometries:
        rows = []
        for *_, m in vertices(geometry):
            numbers = [float(text) for text in next(converted).split()]
            rows.append((numbers[0], numbers[1], numbers[2] if geometry.Is3D() else 0.0, m))
        expected.append(rows)
    return expected


def epsg_of(layer):
    srs = layer.GetSpatialRef()
    if srs is None:
        return None
    srs = srs.Clone()
    if srs.GetAuthorityCode(None) is None:
        srs.AutoIdentifyEPSG()
    return int(srs.GetAuthorityCode(None))


def read_gdal(path):
    """{layer name: (EPSG, [(fid, attributes, geometry)])}."""
    data = ogr.Open(path)
    layers = {}
    for layer in data:
        features = [(f.GetFID(), f.items(), f.GetGeometryRef().Clone()) for f in layer]
        layers[layer.GetName()] = (epsg_of(layer), features)
    return layers


def read_csv(path):
    """A CSV output as text: {None: (None, [(None, attributes, geometry)])}, and its header."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
        header = list(rows[0].keys())
    features = []
    for row in rows:
        if "WKT" in row:
            geometry = ogr.CreateGeometryFromWkt(row.pop("WKT"))
        else:
            geometry = ogr.Geometry(ogr.wkbPoint25D)
            geometry.AddPoint(float(row.pop("X")), float(row.pop("Y")), float(row.pop("Z")))
        features.append((None, row, geometry))
    return {None: (None, features)}, header


def read_table(path, separator):
    """A table output as rows of cells, its header first: a CSV's as text,
    split at `separator`; a spreadsheet's as GDAL reads its cells (None for
    an empty one)."""
    if separator is not None:
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(f, delimiter=separator))
    data = ogr.Open(path)
    defn = data.GetLayer(0).GetLayerDefn()
    fields = range(defn.GetFieldCount())
    return [[defn.GetFieldDefn(n).GetName() for n in fields]] + [[f.GetField(n) for n in fields]
                                                                  for f in data.GetLayer(0)]


class Convert(KrestelCase):
    def convert(self, source, target, inp, out, *options):
        return krestel("convert", source, target, inp, out, "--grid-dir", self.grids, *options)

    def assertSameVertices(self, actual, expected, exact, where):
        if exact:
            self.assertEqual(actual, expected, where)
            return
        # DXF and CSV print 15 significant digits (GeoJSON 15 decimals, more):
        # half a unit of the 15th digit is at most 5e-15 of the value, so a
        # relative 1e-14 passes the printing and fails any other difference
        # (5.6e-8 m at a LAEA easting of 5.6e6 m, 2.6e-13 degrees).
        self.assertEqual(len(actual), len(expected), where)
        for n, (a, e) in enumerate(zip(actual, expected)):
            self.assertTrue(all(math.isclose(p, q, rel_tol=1e-14, abs_tol=1e-12) for p, q in zip(a, e)),
                            f"{where} vertex {n}: {a} != {e}")

    def test_formats_and_geometry_types(self):
        write_layers(self.path("plan.gpkg"), "GPKG", [PUNCTE, PARCELE])
        write_layers(self.path("drumuri_st70.geojson"), "GeoJSON", [DRUMURI], epsg=3844)
        write_layers(self.path("schita.dxf"), "DXF", [SCHITA])
        write_csv(self.path("repere_st70.csv"), REPERE, xyz=False)
        write_csv(self.path("borne.csv"), BORNE_XYZ, xyz=True)
        # input, FROM, TO, output, options, {output layer: fixture}, EPSG stored (None: the format has none),
        # layer names kept, feature ids kept, attributes kept, exact (a binary format)
        rows = [("plan.gpkg", "etrs89", "st70", "plan_st70.gpkg", [], {"puncte": PUNCTE, "parcele": PARCELE},
                 3844, True, True, True, True),
                ("plan.gpkg", "etrs89", "st70", "puncte.csv", ["--layer", "puncte"], {None: PUNCTE},
                 None, False, False, True, False),
                ("plan.gpkg", "etrs89", "st70", "parcele.out", ["-f", "GeoJSON", "--layer", "parcele"],
                 {"parcele": PARCELE}, 3844, True, False, True, False),
                ("drumuri_st70.geojson", "st70", "etrs89", "drumuri.geojson", [], {"drumuri": DRUMURI},
                 4258, True, False, True, False),
                ("schita.dxf", "etrs89", "st70", "schita_st70.dxf", [], {"entities": SCHITA},
                 None, False, False, False, False),
                ("repere_st70.csv", "st70", "laea", "repere_laea.csv", [], {None: REPERE},
                 None, False, False, True, False),
                ("borne.csv", "etrs89", "st70", "borne.fgb", [], {None: BORNE_XYZ}, 3844, False, False, True, True)]
        for inp, source, target, out, options, fixtures, epsg, names, fids, attributes, exact in rows:
            with self.subTest(f"{inp} {source} -> {target} {out} {' '.join(options)}"):
                run = self.convert(source, target, self.path(inp), self.path(out), *options)
                self.assertEqual(run.returncode, 0, run.stderr)
                if out.endswith(".csv"):
                    layers, header = read_csv(self.path(out))
                    # The geometry once, as X,Y,Z for points or WKT, then the attributes.
                    geometry_columns = ["X", "Y", "Z"] if fixtures[None] is PUNCTE else ["WKT"]
                    self.assertEqual(header, geometry_columns + [name for name, _ in fixtures[None].fields])
                else:
                    layers = read_gdal(self.path(out))
                if names:
                    self.assertEqual(sorted(layers), sorted(fixtures))
                else:
                    self.assertEqual(len(layers), 1)
                    layers = {name: layers[next(iter(layers))] for name in fixtures}
                for name, fixture in fixtures.items():
                    stored_epsg, features = layers[name]
                    if epsg:
                        self.assertEqual(stored_epsg, epsg, name)
                    self.assertEqual(len(features), len(fixture.features), name)
                    expected = exact_conversions(source, target, fixture.geometries(), self.grids)
                    for (fid, values, geometry), (in_fid, in_values, _), in_geometry, rows_expected in zip(
                            features, fixture.features, fixture.geometries(), expected):
                        where = f"{name} feature {in_fid}"
                        self.assertSameVertices(vertices(geometry), rows_expected, exact, where)
                        if out.endswith(".dxf"):
                            continue  # DXF: the coordinates only
                        self.assertEqual(outline(geometry), outline(in_geometry), where)
                        if fids:
                            self.assertEqual(fid, in_fid, where)
                        if attributes:
                            if out.endswith(".csv"):
                                in_values = {k: str(v) for k, v in in_values.items()}
                            self.assertEqual(values, in_values, where)

    def test_shapefiles_match_the_shapefile_job_bit_for_bit(self):
        rows = [("etrs89", "st70", "parcel_etrs89", 3844), ("etrs89", "st70", "road_etrs89", 3844),
                ("etrs89", "st70", "towns_etrs89", 3844), ("st70", "laea", "parcel_st70", 3035),
                ("st70", "st30", "towns_st70", 31600)]
        for source, target, sample, epsg in rows:
            with self.subTest(f"{sample} {source} -> {target}"):
                inp = os.path.join(self.sample, sample + ".shp")
                reference = self.path(f"{sample}_{target}_ref.shp")
                run = krestel("shapefile", source, target, inp, reference, "--grid-dir", self.grids)
                self.assertEqual(run.returncode, 0, run.stderr)
                (_, expected), = read_gdal(reference).values()
                # Shapefile -> GeoPackage, and a GeoPackage GDAL made of the shapefile -> shapefile.
                gpkg_in = self.path(sample + ".gpkg")
                gdal.VectorTranslate(gpkg_in, inp, format="GPKG")
                # FlatGeobuf keeps one geometry type a layer: a shapefile's lines and
                # polygons, single and multi-part, come as multi-geometries.
                for case_inp, out in [(inp, self.path(f"{sample}_{target}.gpkg")),
                                      (gpkg_in, self.path(f"{sample}_{target}.shp")),
                                      (inp, self.path(f"{sample}_{target}.fgb"))]:
                    run = self.convert(source, target, case_inp, out)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    (stored_epsg, features), = read_gdal(out).values()
                    self.assertEqual(stored_epsg, epsg, out)
                    self.assertEqual(len(features), len(expected), out)
                    wanted = expected
                    if out.endswith(".fgb"):  # its spatial index orders the features by place
                        features, wanted = (sorted(f, key=lambda f: repr(f[1])) for f in (features, expected))
                    for (_, values, geometry), (_, ref_values, ref_geometry) in zip(features, wanted):
                        self.assertEqual(values, ref_values, out)
                        if not out.endswith(".fgb"):
                            self.assertEqual(outline(geometry), outline(ref_geometry), out)
                        self.assertEqual(vertices(geometry), vertices(ref_geometry), out)

    def test_a_failed_run_leaves_nothing_and_an_earlier_output_untouched(self):
        good = Layer("repere", ogr.wkbPoint25D, [("nume", ogr.OFTString)], [
            (1, {"nume": "R1"}, "POINT Z (25 46 300)"), (2, {"nume": "R2"}, "POINT Z (24 45.5 200)")])
        bad = Layer("borne", ogr.wkbPoint25D, [("nume", ogr.OFTString)], [
            (n, {"nume": f"B{n}"}, f"POINT Z ({x} 45.5 100)") for n, x in enumerate([25, 25.1, 10, 25.2, 25.3], 1)])
        write_layers(self.path("bad.gpkg"), "GPKG", [good, bad])  # fails in its second layer
        os.mkdir(self.path("out"))
        for out, options in [("out.gpkg", []), ("out.shp", ["--layer", "borne"]),
                             ("out.geojson", ["--layer", "borne"])]:
            with self.subTest(out):
                target = os.path.join(self.path("out"), out)
                for before in ("nothing", "an earlier output"):
                    if before != "nothing":
                        run = self.convert("etrs89", "st70", self.path("bad.gpkg"), target, "--layer", "repere")
                        self.assertEqual(run.returncode, 0, run.stderr)
                    files = self.files("out")
                    run = self.convert("etrs89", "st70", self.path("bad.gpkg"), target, *options)
                    self.assertEqual(run.returncode, 1, before)
                    self.assertIn("layer borne", run.stderr)
                    self.assertIn("feature 3", run.stderr)
                    self.assertEqual(self.files("out"), files, before)  # no temporaries either
                for name in os.listdir(self.path("out")):
                    os.remove(os.path.join(self.path("out"), name))

        run = self.convert("etrs89", "st70", self.path("bad.gpkg"), self.path("out/x.gpkg"), "-f", "NoSuchFormat")
        self.assertEqual(run.returncode, 2)
        self.assertIn("NoSuchFormat", run.stderr)
        run = self.convert("etrs89", "st70", self.path("missing.gpkg"), self.path("out/x.gpkg"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("missing.gpkg", run.stderr)
        self.assertEqual(os.listdir(self.path("out")), [])
        # KML holds WGS 84 longitude and latitude only: GDAL would move Stereo 70 there itself.
        run = self.convert("etrs89", "st70", self.path("bad.gpkg"), self.path("out/x.kml"), "--layer", "repere")
        self.assertEqual(run.returncode, 2)
        self.assertIn("KML", run.stderr)
        self.assertEqual(os.listdir(self.path("out")), [])

    def test_layers_in_another_system_than_from_are_refused_by_name(self):
        dataset = ogr.GetDriverByName("GPKG").CreateDataSource(self.path("mixed.gpkg"))
        for name, epsg, wkt in [("in_st70", 3844, "POINT (500000 400000)"), ("in_st30", 31600, "POINT (400000 300000)")]:
            srs = osr.SpatialReference()
            srs.ImportFromEPSG(epsg)
            layer = dataset.CreateLayer(name, srs, ogr.wkbPoint)
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
            layer.CreateFeature(feature)
        dataset = None
        for options, named in [([], ["in_st30 is in st30 (EPSG:31600)", "--layer"]),
                               (["--layer", "in_st30"], ["in_st30 is in st30 (EPSG:31600)"])]:
            with self.subTest(options=options):
                run = self.convert("st70", "etrs89", self.path("mixed.gpkg"), self.path("out.gpkg"), *options)
                self.assertEqual(run.returncode, 1, run.stderr)
                for words in named + ["not the chosen source st70 (EPSG:3844)", "--force"]:
                    self.assertIn(words, run.stderr)
                self.assertNotIn("in_st70 is", run.stderr)
                self.assertFalse(os.path.exists(self.path("out.gpkg")))
        run = self.convert("st70", "etrs89", self.path("mixed.gpkg"), self.path("out.gpkg"), "--layer", "in_st70")
        self.assertEqual(run.returncode, 0, run.stderr)
        run = self.convert("st70", "etrs89", self.path("mixed.gpkg"), self.path("forced.gpkg"), "--force")
        self.assertEqual(run.returncode, 0, run.stderr)  # the Stereo 30 numbers read as Stereo 70, as asked

    def test_one_layer_is_named_after_the_output_or_layer_name(self):
        parcel = os.path.join(self.sample, "parcel_etrs89.shp")
        for output, options, name in [("parcele_st70.gpkg", [], "parcele_st70"),
                                      ("b.gpkg", ["--layer-name", "parcele"], "parcele"),
                                      ("c.geojson", [], "c")]:
            with self.subTest(output=output):
                run = self.convert("etrs89", "st70", parcel, self.path(output), *options)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([layer.GetName() for layer in ogr.Open(self.path(output))], [name])
        write_layers(self.path("two.gpkg"), "GPKG", [PUNCTE, PARCELE])
        run = self.convert("etrs89", "st70", self.path("two.gpkg"), self.path("two_st70.gpkg"), "--layer-name", "x")
        self.assertEqual(run.returncode, 2)
        self.assertIn("--layer-name names the one layer", run.stderr)
        run = self.convert("etrs89", "st70", self.path("two.gpkg"), self.path("two_st70.gpkg"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(layer.GetName() for layer in ogr.Open(self.path("two_st70.gpkg"))),
                         sorted([PUNCTE.name, PARCELE.name]))  # several layers keep their names

    def test_a_layer_name_never_steers_where_a_file_is_written(self):
        """Hostile layer names into every file format: each output stays
        one file, or one folder of plain files, and nothing is written
        beside it."""
        os.makedirs(self.path("escaped"))
        hostile = ["../../../../../../" + self.path("escaped/PWNED").lstrip("/"), self.path("escaped/ABS"),
                   "..\\..\\escaped\\BACK", "..", "L" * 300, "CON", "a:b*c?"]
        layers = [Layer(name, ogr.wkbPoint, [("nume", ogr.OFTString)],
                        [(1, {"nume": "B1"}, "POINT (587907.546 325819.991)")]) for name in hostile]
        write_layers(self.path("hostile.sqlite"), "SQLite", layers, epsg=3844)  # GeoPackage refuses such names
        # (output, options, converts): formats of one layer refuse a second
        # one, GeoPackage a name starting with '.'.
        outputs = [("out.gpkg", [], False), ("out.sqlite", [], True), ("out.gml", [], True), ("out.kml", [], True),
                   ("csv_out", ["-f", "CSV"], True), ("shp_out", ["-f", "ESRI Shapefile"], True),
                   ("fgb_out", ["-f", "FlatGeobuf"], True),
                   ("out.geojson", [], False), ("out.fgb", [], False), ("out.dxf", [], False)]
        before = set(os.listdir(self.dir))
        for output, options, converts in outputs:
            with self.subTest(output=output):
                run = self.convert("st70", "etrs89", self.path("hostile.sqlite"), self.path(output), *options)
                self.assertEqual(run.returncode, 0 if converts else 1, run.stderr)
                self.assertEqual(os.listdir(self.path("escaped")), [])
                made = set(os.listdir(self.dir)) - before
                self.assertLessEqual(made, {output, "out.xsd"} if converts else set())  # GML's schema beside it
                if os.path.isdir(self.path(output)):
                    files = os.listdir(self.path(output))
                    self.assertTrue(all(os.path.isfile(os.path.join(self.path(output), name)) for name in files))
                    self.assertEqual(len({os.path.splitext(name)[0] for name in files}), len(hostile), files)
                    self.assertTrue(all(len(name.encode()) < 256 for name in files), files)
                elif converts:  # a name inside a file names no file: kept as it is
                    self.assertIn("..", [layer.GetName() for layer in ogr.Open(self.path(output))])
                for name in made:
                    shutil.rmtree(self.path(name)) if os.path.isdir(self.path(name)) else os.unlink(self.path(name))

    def test_a_damaged_record_fails_its_feature(self):
        """A record whose point count runs past the file: GDAL reads the
        feature without its geometry and warns; the run fails naming it,
        on one thread and on several, and writes nothing."""
        write_layers(self.path("lines.shp"), "ESRI Shapefile",
                     [Layer("lines", ogr.wkbLineString, [("nume", ogr.OFTString)],
                            [(n, {"nume": f"L{n}"}, f"LINESTRING (26.1{n} 44.4,26.2{n} 44.5)") for n in range(3)])],
                     epsg=4258)
        with open(self.path("lines.shp"), "r+b") as shp:
            first = 100 + 8 + 2 * struct.unpack(">i", shp.read()[104:108])[0]
            shp.seek(first + 8 + 4 + 32 + 4)  # record header, shape type, box, part count
            shp.write(struct.pack("<i", 2 ** 31 - 1))
        for threads in ("1", "3"):
            with self.subTest(threads=threads):
                run = self.convert("etrs89", "st70", self.path("lines.shp"), self.path("out.geojson"),
                                   "--threads", threads)
                self.assertEqual(run.returncode, 1)
                self.assertIn("Eroare: nu se poate citi layer lines feature 1: Corrupted .shp file", run.stderr)
                self.assertFalse(os.path.exists(self.path("out.geojson")))

    def test_threads_give_the_one_thread_output(self):
        """Thousands of features over several batches: the same files (text
        formats) or content (GeoPackage), lines and status on 1 and 3 threads,
        also when a feature in the middle fails and later ones fail too."""
        lines = [(n, {"nume": f"L{n}"}, "LINESTRING Z (" + ",".join(
            f"{23 + (n % 97) * 0.03 + k * 0.001!r} {45 + (n % 89) * 0.02 + k * 0.0007!r} {100 + k}"
            for k in range(n % 7 + 2)) + ")") for n in range(1, 3001)]
        many = Layer("drumuri", ogr.wkbLineString25D, [("nume", ogr.OFTString)], lines)
        write_layers(self.path("many.gpkg"), "GPKG", [many])
        broken = Layer("drumuri", ogr.wkbLineString25D, [("nume", ogr.OFTString)], [
            (fid, attributes, wkt.replace("LINESTRING Z (2", "LINESTRING Z (1", 1) if fid in (1700, 1701, 2900) else wkt)
            for fid, attributes, wkt in lines])
        write_layers(self.path("broken.gpkg"), "GPKG", [broken])
        for source, out, failing in [("many.gpkg", "out.geojson", False), ("many.gpkg", "out.shp", False),
                                     ("many.gpkg", "out.gpkg", False), ("broken.gpkg", "out.geojson", True)]:
            with self.subTest(source=source, out=out):
                results = []
                for threads in ("1", "3"):
                    os.makedirs(self.path(threads), exist_ok=True)
                    target = os.path.join(self.path(threads), out)
                    run = self.convert("etrs89", "st70", self.path(source), target, "--threads", threads)
                    content = None
                    if out.endswith(".gpkg") and run.returncode == 0:
                        content = {name: (epsg, [(fid, items, g.ExportToIsoWkt()) for fid, items, g in features])
                                   for name, (epsg, features) in read_gdal(target).items()}
                    elif run.returncode == 0:
                        content = {name: open(os.path.join(self.path(threads), name), "rb").read()
                                   for name in sorted(os.listdir(self.path(threads)))}
                    results.append((run.returncode, run.stderr, content))
                    shutil.rmtree(self.path(threads))
                self.assertEqual(results[0], results[1])
                self.assertEqual(results[0][0], 1 if failing else 0, results[0][1])
                if failing:
                    self.assertIn("feature 1700 vertice 0", results[0][1])
                    self.assertNotIn("feature 1701", results[0][1])

    def test_text_outputs_keep_every_bit_but_dxf(self):
        """The coordinates CSV (points as X, Y, Z, other geometries as WKT),
        GML and GeoJSON write are the very doubles of the GeoPackage of the
        same conversion (read with Python's exact parser: GDAL's own readers
        may be an ulp off); DXF keeps 15 significant digits."""
        lines = [(n, {"nume": f"L{n}"}, "LINESTRING Z (" + ",".join(
            f"{23 + n * 0.0123456789!r} {45 + k * 0.00987654321 + n * 1e-7!r} {100 + k / 3!r}" for k in range(5)) + ")")
                 for n in range(1, 30)]
        points = [(n, {"nume": f"P{n}"}, f"POINT Z ({24 + n / 30!r} {46 + n / 70!r} {n / 3!r})") for n in range(1, 30)]
        number = re.compile(r"-?\d+\.\d+(?:[eE][-+]?\d+)?")
        for name, layer in [("lines", Layer("lines", ogr.wkbLineString25D, [("nume", ogr.OFTString)], lines)),
                            ("points", Layer("points", ogr.wkbPoint25D, [("nume", ogr.OFTString)], points))]:
            write_layers(self.path(f"{name}.gpkg"), "GPKG", [layer])
            reference = self.path(f"{name}_st70.gpkg")
            self.assertEqual(self.convert("etrs89", "st70", self.path(f"{name}.gpkg"), reference).returncode, 0)
            expected = [v[:3] for _, _, g in next(iter(read_gdal(reference).values()))[1] for v in vertices(g)]
            for ext in ("csv", "gml", "geojson", "dxf"):
                with self.subTest(layer=name, format=ext):
                    out = self.path(f"{name}_st70.{ext}")
                    self.assertEqual(self.convert("etrs89", "st70", self.path(f"{name}.gpkg"), out).returncode, 0)
                    with open(out, encoding="utf-8") as stream:
                        text = stream.read()
                    if ext == "dxf":
                        got = [v[:3] for _, _, g in next(iter(read_gdal(out).values()))[1] for v in vertices(g)]
                        self.assertLess(max(abs(a - b) for g, e in zip(got, expected) for a, b in zip(g, e)), 1e-8)
                        continue
                    if ext == "geojson":
                        found = [c for f in json.loads(text)["features"] for c in flatten(f["geometry"]["coordinates"])]
                        wanted = [c for v in expected for c in v]
                    elif ext == "gml":  # EPSG:3844 northing first
                        found = [float(x) for pos in re.findall(r"<gml:pos(?:List)?[^>]*>([^<]*)<", text)
                                 for x in pos.split()]
                        wanted = [c for x, y, z in expected for c in (y, x, z)]
                    else:
                        found = [float(x) for x in number.findall(text)]
                        wanted = [c for v in expected for c in v]
                    self.assertEqual(found, wanted)

    def test_every_geometry_column_is_converted_or_the_run_refused(self):
        with open(self.path("two.csv"), "w") as f:
            f.write('_WKTpunct,_WKTtraseu,nume\n"POINT (25 46)","LINESTRING (24 45,24.1 45.1)",x\n')
        run = self.convert("etrs89", "st70", self.path("two.csv"), self.path("two_st70.csv"))
        self.assertEqual(run.returncode, 0, run.stderr)
        expected = krestel("points", "etrs89", "st70", "--exact", "--grid-dir", self.grids,
                           stdin="25 46\n24 45\n24.1 45.1\n").stdout.split()
        data = ogr.Open(self.path("two_st70.csv"))
        feature = data.GetLayer(0).GetNextFeature()
        found = []
        for g in range(feature.GetGeomFieldCount()):
            geometry = feature.GetGeomFieldRef(g)
            found += [c for i in range(geometry.GetPointCount()) for c in geometry.GetPoint_2D(i)]
        self.assertEqual(len(found), 6)
        for got, want in zip(found, expected):
            self.assertAlmostEqual(got, float(want), delta=abs(float(want)) * 1e-14)
        # A GeoPackage table has one geometry column: refused, not dropped.
        run = self.convert("etrs89", "st70", self.path("two.csv"), self.path("two.gpkg"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("_WKTtraseu", run.stderr)
        self.assertFalse(os.path.exists(self.path("two.gpkg")))

    def test_empty_and_missing_geometries_pass_through(self):
        layer = Layer("mixt", ogr.wkbPoint25D, [("nume", ogr.OFTString)], [
            (1, {"nume": "gol"}, "POINT EMPTY"), (2, {"nume": "plin"}, "POINT Z (25 46 300)")])
        write_layers(self.path("in.gpkg"), "GPKG", [layer])
        run = self.convert("etrs89", "st70", self.path("in.gpkg"), self.path("out.gpkg"))
        self.assertEqual(run.returncode, 0, run.stderr)
        data = ogr.Open(self.path("out.gpkg"))
        empty = [f.GetGeometryRef() is None or f.GetGeometryRef().IsEmpty() for f in data.GetLayer(0)]
        self.assertEqual(empty, [True, False])

    def test_tables_give_points_from_their_coordinate_columns(self):
        """A table (CSV, XLSX, ODS) gives its points from the columns named
        for their axes, whatever their order; columns X and Y in a plane
        system only with --ne or --en; a table without coordinate columns is
        refused and nothing written. Each point equals what `krestel points
        --exact` makes of the same numbers (easting first)."""
        def sheet(path, driver, fields, rows):
            data = ogr.GetDriverByName(driver).CreateDataSource(path)
            layer = data.CreateLayer("borne", None, ogr.wkbNone)
            for name, kind in fields:
                layer.CreateField(ogr.FieldDefn(name, kind))
            for row in rows:
                feature = ogr.Feature(layer.GetLayerDefn())
                for n, value in enumerate(row):
                    if value is not None:
                        feature.SetField(n, value)
                layer.CreateFeature(feature)
            data = None

        real, text = ogr.OFTReal, ogr.OFTString
        sheet(self.path("borne.xlsx"), "XLSX", [("Nume", text), ("Est", real), ("Nord", real), ("Cotă", real)],
              [("B1", 587907.546, 325819.991, 72.007), ("B2", None, None, None)])
        sheet(self.path("borne.ods"), "ODS", [("Nume", text), ("Longitudine", real), ("Latitudine", real)],
              [("B1", 26.1, 44.43), ("B2", None, None)])
        tables = {"nord_est.csv": "Nume;Nord;Est;H\nB1;325819.991;587907.546;72.007\nB2;;;\n",
                  "surveyors.csv": "Punct,Y,X,H\nB1,587907.546,325819.991,72.007\n",
                  "lon_lat.csv": "id,lat,lon\n7,44.43,26.1\n",
                  "xy.csv": "id,X,Y\n7,26.1,44.43\n",
                  "words.csv": "Nume,Strada,Nr\nB1,Lunga,12\n",
                  "no_number.csv": "Nume,E,N\nB1,587907.546,325819.991\nB2,587907.5x,325819.991\n",
                  "half_empty.csv": "Nume;Nord;Est\nB1;325819.991;587907.546\nB2;325819.991;\n"}
        for name, content in tables.items():
            with open(self.path(name), "w", encoding="utf-8") as f:
                f.write(content)
        # input, FROM, TO, options, exit status, then for a conversion the input points as
        # `points` takes them (None: no geometry) and the attributes kept, else words of the line
        cases = [("nord_est.csv", "st70", "etrs89", [], 0, ["587907.546 325819.991 72.007", None],
                  [{"Nume": "B1"}, {"Nume": "B2"}]),
                 ("surveyors.csv", "st70", "etrs89", [], 2, ["--ne", "--en", "X and Y", "st70 (EPSG:3844)"]),
                 ("surveyors.csv", "st70", "etrs89", ["--ne"], 0, ["587907.546 325819.991 72.007"],
                  [{"Punct": "B1"}]),
                 ("surveyors.csv", "st70", "etrs89", ["--en"], 0, ["325819.991 587907.546 72.007"],
                  [{"Punct": "B1"}]),
                 ("surveyors.csv", "st70", "etrs89", ["--ne", "--en"], 2, ["--ne and --en"]),
                 ("lon_lat.csv", "etrs89", "st70", [], 0, ["26.1 44.43"], [{"id": 7}]),
                 ("xy.csv", "etrs89", "st70", [], 0, ["26.1 44.43"], [{"id": 7}]),  # X the longitude in etrs89
                 ("words.csv", "st70", "etrs89", [], 1, ["layer words", "Nume, Strada, Nr", "Nord", "Latitude"]),
                 ("no_number.csv", "st70", "etrs89", [], 1, ["layer no_number", "feature 2", "column E",
                                                             '"587907.5x"']),
                 ("half_empty.csv", "st70", "etrs89", [], 1, ["layer half_empty feature 2: column Est is empty"]),
                 ("borne.xlsx", "st70", "etrs89", [], 0, ["587907.546 325819.991 72.007", None],
                  [{"Nume": "B1"}, {"Nume": "B2"}]),
                 ("borne.ods", "etrs89", "st70", [], 0, ["26.1 44.43", None], [{"Nume": "B1"}, {"Nume": "B2"}]),
                 ("towns_etrs89.shp", "etrs89", "st70", ["--ne"], 2, ["--ne and --en apply to tables"])]
        for inp, source, target, options, status, *expected in cases:
            with self.subTest(f"{inp} {source} -> {target} {' '.join(options)}"):
                out = self.path("out.gpkg")
                folder = self.sample if inp.endswith(".shp") else self.dir
                run = self.convert(source, target, os.path.join(folder, inp), out, *options)
                self.assertEqual(run.returncode, status, run.stderr)
                if status != 0:
                    for words in expected[0]:
                        self.assertIn(words, run.stderr)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted([*tables, "borne.ods", "borne.xlsx"]))
                    continue
                points, attributes = expected
                lines = [p for p in points if p]
                oracle = krestel("points", source, target, "--exact", "--grid-dir", self.grids,
                                 stdin="\n".join(lines) + "\n")
                self.assertEqual(oracle.returncode, 0, oracle.stderr)
                wanted = iter([float(x) for x in line.split()] for line in oracle.stdout.splitlines())
                data = ogr.Open(out)
                layer = data.GetLayer(0)
                self.assertEqual(epsg_of(layer), {"st70": 3844, "etrs89": 4258}[target])
                found = [(f.items(), f.GetGeometryRef() and f.GetGeometryRef().Clone()) for f in layer]
                self.assertEqual([items for items, _ in found], attributes)  # no coordinate column among them
                for (_, geometry), point in zip(found, points):
                    if point is None:
                        self.assertIsNone(geometry)
                        continue
                    self.assertEqual(list(geometry.GetPoint() if geometry.Is3D() else geometry.GetPoint_2D()),
                                     next(wanted))
                data = None
                os.remove(out)
        # The oracle itself: the Stereo 70 point of these tables lies in Bucharest.
        lon, lat, _ = (float(v) for v in krestel("points", "st70", "etrs89", "--grid-dir", self.grids,
                                                  stdin="587907.546 325819.991 72.007\n").stdout.split())
        self.assertLess(abs(lon - 26.10) + abs(lat - 44.43), 0.01)

    def test_table_into_csv_keeps_its_columns_in_their_order(self):
        """A table converted into CSV keeps its columns where they were, the
        converted numbers in the coordinate columns as the shortest text of
        the doubles `krestel points --exact` gives; a column is renamed only
        when degrees become metres or back; an empty row stays empty. The
        other columns of a CSV into CSV come back as written ("007", "1,50"). A CSV
        into CSV keeps the separator GDAL read it with and, column by column,
        the decimal mark of its first number that has one; a table into XLSX
        or ODS keeps its columns too, the coordinates as numbers (XLSX writes
        16 significant digits)."""
        # input, FROM, TO, options, output, header out, the input points as `points` takes them
        # (None: empty row), the input's separator, the output's decimal mark (None: a spreadsheet's numbers)
        cases = [("Nume,X,Y,H,Cod\nP1,26.1,44.4,100,a\nP2,,,,b\n", "etrs89", "st70", [], ".csv",
                  ["Nume", "E", "N", "H", "Cod"], ["26.1 44.4 100", None], ",", "."),
                 ("Nume;Nord;Est;H;Cod\nP1;325819.991;587907.546;72.007;a\n", "st70", "st30", [], ".csv",
                  ["Nume", "Nord", "Est", "H", "Cod"], ["587907.546 325819.991 72.007"], ";", "."),
                 ("Punct,X,Y\n1,325819.991,587907.546\n", "st70", "etrs89", ["--ne"], ".csv",
                  ["Punct", "Lat", "Lon"], ["587907.546 325819.991"], ",", "."),
                 ("Nume;Nord;Est;H;Cod\nP1;325820;587907,546;72,007;007\nP2;325819,991;587907;73;1,50\n", "st70",
                  "etrs89", [], ".csv", ["Nume", "Lat", "Lon", "H", "Cod"],
                  ["587907.546 325820 72.007", "587907 325819.991 73"], ";", ","),
                 ("Nume,X,Y,H,Cod\nP1,26.1,44.4,100,0012\nP2,26.2,44.5,90.50,1.50\n", "etrs89", "st70", [],
                  ".csv", ["Nume", "E", "N", "H", "Cod"], ["26.1 44.4 100", "26.2 44.5 90.50"], ",", "."),
                 ("Nume\tE\tN\tCod\nP1\t587907.546\t325819.991\ta\n", "st70", "st30", [], ".csv",
                  ["Nume", "E", "N", "Cod"], ["587907.546 325819.991"], "\t", "."),
                 ("Nume;Nord;Est;H;Cod\nP1;325819,991;587907,546;72,007;a\nP2;;;;b\n", "st70", "etrs89", [],
                  ".xlsx", ["Nume", "Lat", "Lon", "H", "Cod"], ["587907.546 325819.991 72.007", None], ";", None),
                 ("Nume,X,Y,H,Cod\nP1,26.1,44.4,100,a\n", "etrs89", "st70", [], ".ods",
                  ["Nume", "E", "N", "H", "Cod"], ["26.1 44.4 100"], ",", None)]
        for content, source, target, options, extension, header, points, separator, mark in cases:
            with self.subTest(header=header, separator=separator, output=extension):
                inp, out = self.path("table.csv"), self.path("table_out" + extension)
                with open(inp, "w", encoding="utf-8") as f:
                    f.write(content)
                run = self.convert(source, target, inp, out, *options)
                self.assertEqual(run.returncode, 0, run.stderr)
                rows = read_table(out, separator if mark else None)
                self.assertEqual(rows[0], header)
                given = list(csv.reader(content.splitlines(), delimiter=separator))[1:]
                oracle = krestel("points", source, target, "--exact", "--grid-dir", self.grids,
                                 stdin="".join(p + "\n" for p in points if p)).stdout.split("\n")
                self.assertEqual(len(rows[1:]), len(given))
                for row, point, given_row in zip(rows[1:], points, given):
                    roles = [header.index(name) for name in header if name not in ("Nume", "Punct", "Cod")]
                    self.assertEqual([cell for n, cell in enumerate(row) if n not in roles],
                                     [cell for n, cell in enumerate(given_row) if n not in roles])
                    if point is None:
                        self.assertEqual([row[n] for n in roles], [None if mark is None else ""] * len(roles))
                        continue
                    x, y, *z = (float(v) for v in oracle.pop(0).split())
                    northing_first = header[roles[0]] in ("Nord", "Lat", "N") or options == ["--ne"]
                    expected = ([y, x] if northing_first else [x, y]) + z
                    if mark is None:  # a spreadsheet's numbers
                        self.assertTrue(all(isinstance(row[n], float) for n in roles), row)
                        self.assertTrue(all(math.isclose(row[n], e, rel_tol=1e-15) for n, e in zip(roles, expected)),
                                        f"{row} != {expected}")
                        continue
                    self.assertEqual([float(row[n].replace(mark, ".")) for n in roles], expected)
                    self.assertEqual([row[n] for n in roles], [repr(v).replace(".", mark) for v in expected])
                os.remove(out)

    def test_a_csv_into_a_typed_format_loses_no_cell(self):
        """GDAL types a CSV's columns from its first bytes; a column whose type
        would change a cell's text (a code "007", a 20-digit identifier, a
        word far down a column of numbers) comes as text instead, and the
        other columns keep GDAL's types."""
        far_down = "Nume,E,N,Arie\n" + "P,587907.546,325819.991,1.5\n" * 40000 + "Q,587907.546,325819.991,n/a\n"
        # CSV, the output's fields {name: (type, values)} of its first two rows (or its last, for far_down)
        cases = [("Cod;Nord;Est;Suprafata;Id;Nr\n007;325819,991;587907,546;12,50;12345678901234567890;1\n"
                  "012;325820,5;587908,1;3;2;2\n",
                  {"Cod": ("String", ["007", "012"]), "Suprafata": ("Real", [12.5, 3.0]),
                   "Id": ("String", ["12345678901234567890", "2"]), "Nr": ("Integer", [1, 2])}),
                 ("Cod,E,N\n7,587907.546,325819.991\n12,587908.1,325820.5\n", {"Cod": ("Integer", [7, 12])}),
                 (far_down, {"Nume": ("String", ["Q"]), "Arie": ("String", ["n/a"])})]
        for content, fields in cases:
            with self.subTest(content[:40]):
                inp, out = self.path("table.csv"), self.path("table.gpkg")
                with open(inp, "w", encoding="utf-8") as f:
                    f.write(content)
                run = self.convert("st70", "etrs89", inp, out)
                self.assertEqual(run.returncode, 0, run.stderr)
                data = ogr.Open(out)
                layer = data.GetLayer(0)
                definition = layer.GetLayerDefn()
                rows = [f.items() for f in layer]
                for name, (kind, values) in fields.items():
                    field = definition.GetFieldDefn(definition.GetFieldIndex(name))
                    self.assertEqual(field.GetTypeName(), kind, name)
                    got = [row[name] for row in rows]
                    self.assertEqual(got[:2] if len(values) == 2 else got[-1:], values, name)
                self.assertTrue(all(f.GetGeometryRef() for f in layer))
                data = None
                os.remove(out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["table.csv"])

    def test_layers_with_geometries_are_refused_by_spreadsheets(self):
        """XLSX and ODS hold tables: a layer with geometries of its own is
        refused (exit 2) rather than written without them."""
        for extension in (".xlsx", ".ods"):
            with self.subTest(extension):
                run = self.convert("etrs89", "st70", os.path.join(self.sample, "towns_etrs89.shp"),
                                   self.path("towns" + extension))
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("layer towns_etrs89", run.stderr)
                self.assertIn("has geometries of its own", run.stderr)
                self.assertEqual(os.listdir(self.dir), [])

    def files(self, folder):
        """{name: contents} of the files in `folder`."""
        result = {}
        for name in os.listdir(self.path(folder)):
            with open(os.path.join(self.path(folder), name), "rb") as f:
                result[name] = f.read()
        return result


if __name__ == "__main__":
    krestel_case.main()
