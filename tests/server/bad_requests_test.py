"""Bad and hostile requests to `krestel serve`: each is refused with its
status and a line saying why, no answer holds a server file's content or a
server path, and after each the server still answers and has no request
folder left. Then the limits under load (503 with Retry-After), SIGTERM in
the middle of requests, the request log, and the OpenAPI description
against the routes the server has.

    python3 bad_requests_test.py KRESTEL DATA_DIR
"""
import glob
import html
import http.client
import io
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import struct
import tempfile
import threading
import time
import unittest
import zipfile
from collections import namedtuple

import server_case
from server_case import Server, ServerCase

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOKEN = "kr3stel-test-token-5a9c"
PAIR = "from=etrs89&to=st70"
INSIDE, OUTSIDE = [26.1, 44.43], [2.1, 44.43]  # Bucharest; France, outside the grids
with open("/etc/passwd", encoding="utf-8", errors="replace") as passwd_file:
    PASSWD_LINES = [line.encode() for line in passwd_file.read().splitlines() if len(line) > 8]


def geojson(*geometries):
    return json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"n": n}, "geometry": g} for n, g in enumerate(geometries)]})


def point(xy):
    return {"type": "Point", "coordinates": xy}


def zip_of(*entries):
    """A zip of (name, bytes[, unix type and mode]) entries, each name kept as given."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, *mode in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (mode[0] if mode else stat.S_IFREG | 0o644) << 16
            archive.writestr(info, data)
    return out.getvalue()


def multipart(filename, data, boundary="krestel-test-boundary"):
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{filename}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    return head + data + f"\r\n--{boundary}--\r\n".encode()


def points_text(count, xy=INSIDE):
    return "".join(f"{xy[0] + n * 1e-6:.6f} {xy[1]:.6f} 100.0\n" for n in range(count))


def zip_bomb(megabytes):
    """A zip of one file of zeros that unpacks to `megabytes` MB, its sizes stated truly."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        with archive.open("zeros.csv", "w") as entry:
            zeros = bytes(1 << 20)
            for _ in range(megabytes):
                entry.write(zeros)
    return out.getvalue()


def lying_zip(data, size=1000):
    """The one-entry zip `data` with its unpacked size stated as `size` in both headers."""
    data = bytearray(data)
    struct.pack_into("<I", data, 22, size)
    struct.pack_into("<I", data, data.rfind(b"PK\x01\x02") + 24, size)
    return bytes(data)


def stating_entries(data, count):
    """The zip `data` (no comment) with its end record stating `count` entries."""
    data = bytearray(data)
    struct.pack_into("<HH", data, len(data) - 22 + 8, count, count)
    return bytes(data)


VRT = (b'<OGRVRTDataSource><OGRVRTLayer name="x"><SrcDataSource>/etc/passwd</SrcDataSource>'
       b'<GeometryType>wkbPoint</GeometryType><GeometryField encoding="PointFromColumns" x="field_1" '
       b'y="field_2"/></OGRVRTLayer></OGRVRTDataSource>')
GML = b"""<?xml version="1.0" encoding="utf-8" ?>
<!DOCTYPE ogr:FeatureCollection [<!ENTITY leak SYSTEM "file:///etc/passwd">]>
<ogr:FeatureCollection xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://ogr.maptools.org/ /etc/passwd" xmlns:ogr="http://ogr.maptools.org/"
    xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:gml="http://www.opengis.net/gml">
  <gml:featureMember><ogr:t fid="t.0">
    <ogr:geometryProperty><gml:Point><gml:coordinates>26.1,44.43</gml:coordinates></gml:Point></ogr:geometryProperty>
    <ogr:name>&leak;</ogr:name><ogr:ref xlink:href="file:///etc/passwd#x"/>
  </ogr:t></gml:featureMember>
  <gml:featureMember><ogr:t fid="t.1"><ogr:geometryProperty xlink:href="file:///etc/passwd#g"/>
    <ogr:name>b</ogr:name></ogr:t></gml:featureMember>
</ogr:FeatureCollection>
"""
KML = b"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE kml [<!ENTITY leak SYSTEM "file:///etc/passwd">]>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
  <NetworkLink><Link><href>file:///etc/passwd</href></Link></NetworkLink>
  <Placemark><name>&leak;</name><Point><coordinates>26.1,44.43</coordinates></Point></Placemark>
</Document></kml>
"""

# method, path, headers (over the right token and no type; None drops one),
# body (a list of pieces: sent chunked), status, a piece of the answer's error
Case = namedtuple("Case", "name method path headers body status piece")
TEXT = {"Content-Type": "text/plain"}
JSON = {"Content-Type": "application/json"}
GEOJSON = {"Content-Type": "application/geo+json"}
RAW = {"Content-Type": "application/octet-stream"}
FORM = {"Content-Type": "multipart/form-data; boundary=krestel-test-boundary"}
POINT = "/api/v1/point?" + PAIR
CONVERT = "/api/v1/convert?" + PAIR
NO_TOKEN = {"Authorization": None}
MB = 1024 * 1024
ALLOWED = "https://gis.primarie.ro"  # the server's --cors
SITE = {"Host": "krestel.example.org"}
PREFLIGHT = {"Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type",
             "Authorization": None}

CASES = [
    # 400: what the request says cannot be meant
    Case("unknown system", "GET", "/api/v1/point?from=wgs84&to=st70&x=26.1&y=44.43", {}, None, 400,
         'unknown system code "wgs84"'),
    Case("no from", "GET", "/api/v1/point?to=st70&x=26.1&y=44.43", {}, None, 400, "from and to are needed"),
    Case("no transformation", "GET", "/api/v1/point?from=etrs89&to=tmz34&x=26.1&y=44.43", {}, None, 400,
         "sisteme identice"),
    Case("same system", "GET", "/api/v1/point?from=st70&to=ST70&x=1.0&y=1.0", {}, None, 400, "sisteme identice"),
    *[Case(f"x={x}", "GET", f"{POINT}&x={x}&y=44.43", {}, None, 400, "x is not a finite number")
      for x in ["abc", "nan", "inf", "-inf", "1e999", "26,1", "0x1A", "", "%2026.1"]],
    Case("no y", "GET", f"{POINT}&x=26.1", {}, None, 400, "y is needed"),
    Case("z=nan", "GET", f"{POINT}&x=26.1&y=44.43&z=nan", {}, None, 400, "z is not a finite number"),
    Case("ne=2", "POST", f"/api/v1/points?{PAIR}&ne=2", TEXT, "26.1 44.43\n", 400, "ne takes 1 or 0"),
    Case("bad JSON", "POST", "/api/v1/points?" + PAIR, JSON, '{"coordinates": [[26.1, 44.43]', 400, "not JSON"),
    Case("JSON of another shape", "POST", "/api/v1/points?" + PAIR, JSON, '{"points": []}', 400,
         "the body must be"),
    Case("JSON coordinate of text", "POST", "/api/v1/points?" + PAIR, JSON, '{"coordinates": [[26.1, "44.43"]]}',
         400, "every coordinate must be"),
    Case("JSON deeper than 8", "POST", "/api/v1/points?" + PAIR, JSON,
         '{"coordinates": [' + "[" * 9 + "]" * 9 + "]}", 400, "nests deeper than 8"),
    Case("JSON 200000 deep", "POST", "/api/v1/geojson?" + PAIR, GEOJSON, "[" * 200000, 400, "nests deeper than 8"),
    Case("GeoJSON of no type", "POST", "/api/v1/geojson?" + PAIR, GEOJSON, '{"features": []}', 400,
         'without a "type"'),
    Case("GeoJSON unknown geometry", "POST", "/api/v1/geojson?" + PAIR, GEOJSON,
         '{"type": "Circle", "coordinates": [26.1, 44.43]}', 400, 'unknown geometry type "Circle"'),
    Case("GeoJSON short position", "POST", "/api/v1/geojson?" + PAIR, GEOJSON,
         geojson({"type": "LineString", "coordinates": [INSIDE, [26.2]]}), 400, "fewer than two numbers"),
    Case("GeoJSON naming a server file", "POST", "/api/v1/geojson?" + PAIR, GEOJSON, "/etc/passwd", 400,
         "not JSON"),
    Case("garbage named .gpkg", "POST", CONVERT + "&name=x.gpkg", RAW, bytes(range(256)) * 40, 400,
         "cannot open x.gpkg"),
    Case("a path as the name", "POST", CONVERT + "&name=/etc/passwd.gpkg", RAW, b"garbage", 400,
         "cannot open passwd.gpkg"),
    Case("no name", "POST", CONVERT, RAW, geojson(point(INSIDE)), 400, "the file's name is needed"),
    Case("unknown format", "POST", CONVERT + "&name=x.geojson&format=VRT", RAW, geojson(point(INSIDE)), 400,
         'unknown format "VRT"'),
    *[Case(f"geometries into {driver}", "POST", f"{CONVERT}&name=g.geojson&format={driver}", RAW,
           geojson(point(INSIDE)), 400, "not geometries: layer g of g.geojson has geometries of its own")
      for driver in ("XLSX", "ODS")],
    Case("form of no file", "POST", CONVERT, FORM,
         b'--krestel-test-boundary\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n'
         b'--krestel-test-boundary--\r\n',
         400, "the form holds no file"),
    Case("VRT named .gpkg", "POST", CONVERT + "&name=x.gpkg", RAW, VRT, 400, "cannot open x.gpkg"),
    Case("VRT named .geojson", "POST", CONVERT + "&name=x.geojson", RAW, VRT, 400, "cannot open x.geojson"),
    Case("a server path as a GeoJSON file", "POST", CONVERT + "&name=x.geojson", RAW, b"/etc/passwd", 400,
         "cannot open x.geojson"),
    Case("not a zip named .zip", "POST", CONVERT + "&name=x.zip", RAW, b"PK\x03\x04 and no more", 400,
         "not a readable zip"),
    Case("zip slip ..", "POST", CONVERT + "&name=x.zip", RAW, zip_of(("../evil.txt", b"evil")), 400,
         "outside the archive's folder"),
    Case("zip slip deep ..", "POST", CONVERT + "&name=x.zip", RAW, zip_of(("a/../../evil.geojson", b"{}")), 400,
         "outside the archive's folder"),
    Case("zip absolute", "POST", CONVERT + "&name=x.zip", RAW, zip_of(("/tmp/evil", b"evil")), 400,
         "an absolute path"),
    Case("zip symlink", "POST", CONVERT + "&name=x.zip", RAW,
         zip_of(("x.geojson", b"/etc/passwd", stat.S_IFLNK | 0o777)), 400, "a link"),
    Case("zip symlink, then a file through it", "POST", CONVERT + "&name=x.zip", RAW,
         zip_of(("d", b"/tmp", stat.S_IFLNK | 0o777), ("d/evil.geojson", b"{}")), 400, "a link"),
    Case("zip of one name twice", "POST", CONVERT + "&name=x.zip", RAW,
         zip_of(("a.geojson", b"{}"), ("./a.geojson", b"{}")), 400, "twice"),
    # 401: the token, on every /api/ path
    Case("no token", "GET", "/api/v1/health", NO_TOKEN, None, 401, "missing or wrong token"),
    Case("wrong token", "GET", "/api/v1/health", {"Authorization": "Bearer " + TOKEN[:-1] + "d"}, None, 401,
         "missing or wrong token"),
    Case("token and more", "GET", "/api/v1/health", {"Authorization": "Bearer " + TOKEN + "x"}, None, 401,
         "missing or wrong token"),
    Case("token not as Bearer", "GET", "/api/v1/health", {"Authorization": "Basic " + TOKEN}, None, 401,
         "missing or wrong token"),
    Case("token as Bearers", "GET", "/api/v1/health", {"Authorization": "Bearers " + TOKEN}, None, 401,
         "missing or wrong token"),
    Case("token glued to Bearer", "GET", "/api/v1/health", {"Authorization": "Bearer" + TOKEN}, None, 401,
         "missing or wrong token"),
    Case("wrong token, bearer in lower case", "GET", "/api/v1/health", {"Authorization": "bearer wrong-67d1f"},
         None, 401, "missing or wrong token"),
    Case("token, bearer in lower case", "GET", "/api/v1/health", {"Authorization": "bearer " + TOKEN}, None, 200,
         None),
    Case("token, BEARER in capitals", "GET", "/api/v1/health", {"Authorization": "BEARER " + TOKEN}, None, 200,
         None),
    Case("token, BeArEr mixed", "GET", "/api/v1/health", {"Authorization": "BeArEr " + TOKEN}, None, 200, None),
    Case("token in the query", "GET", "/api/v1/health?token=" + TOKEN, NO_TOKEN, None, 401,
         "missing or wrong token"),
    Case("no token, a path escaped", "GET", "/%61pi/v1/health", NO_TOKEN, None, 401, "missing or wrong token"),
    Case("no token, an upload", "POST", CONVERT + "&name=x.geojson", dict(RAW, Authorization=None),
         geojson(point(INSIDE)), 401, "missing or wrong token"),
    Case("no token, unknown API", "GET", "/api/v2/point", NO_TOKEN, None, 401, "missing or wrong token"),
    # 403: a browser sent by a page of another site; its own page and --cors pass
    *[Case(f"POST from {origin}", "POST", "/api/v1/points?" + PAIR, dict(TEXT, **SITE, Origin=origin), "26.1 44.43\n",
           403, "allow it with --cors ORIGIN")
      for origin in ["https://evil.example", "null", "http://krestel.example.org.evil.example",
                     "http://krestel.example.org:8080", "https://gis.primarie.ro/", "http://gis.primarie.ro"]],
    Case("upload from another site", "POST", CONVERT + "&name=x.geojson", dict(RAW, Origin="https://evil.example"),
         geojson(point(INSIDE)), 403, "allow it with --cors ORIGIN"),
    Case("preflight from another site", "OPTIONS", "/api/v1/points", dict(PREFLIGHT, Origin="https://evil.example"),
         None, 403, "allow it with --cors ORIGIN"),
    *[Case(f"POST from {origin}", "POST", "/api/v1/points?" + PAIR, dict(TEXT, **SITE, Origin=origin), "26.1 44.43\n",
           200, None) for origin in ["http://krestel.example.org", "https://Krestel.Example.org", ALLOWED]],
    Case("GET from --cors", "GET", "/api/v1/health", {"Origin": ALLOWED}, None, 200, None),
    Case("no token from --cors", "GET", "/api/v1/health", dict(NO_TOKEN, Origin=ALLOWED), None, 401,
         "missing or wrong token"),
    Case("preflight from --cors", "OPTIONS", "/api/v1/points", dict(PREFLIGHT, Origin=ALLOWED), None, 204, None),
    # 404, 405
    Case("unknown API", "GET", "/api/v2/point", {}, None, 404, "no such page or API"),
    Case("unknown page", "GET", "/nothing.html", NO_TOKEN, None, 404, "no such page or API"),
    Case("dot-dot path", "GET", "/../etc/passwd", NO_TOKEN, None, 404, "no such page or API"),
    Case("GET points", "GET", "/api/v1/points?" + PAIR, {}, None, 405, "takes POST"),
    Case("POST point", "POST", f"{POINT}&x=26.1&y=44.43", TEXT, "", 405, "takes GET"),
    Case("POST point, no body", "POST", f"{POINT}&x=26.1&y=44.43", {}, None, 405, "takes GET"),
    Case("GET convert", "GET", CONVERT, {}, None, 405, "takes POST"),
    Case("DELETE health", "DELETE", "/api/v1/health", {}, None, 405, "takes GET"),
    # 413: over the limits
    Case("body over 1 MB", "POST", "/api/v1/points?" + PAIR, TEXT, "26.1 44.43\n" * (MB // 10), 413, "larger than 1 MB"),
    Case("chunked body over 1 MB", "POST", "/api/v1/points?" + PAIR, TEXT,
         [b"#" + b" " * (MB // 8)] * 10 + [b"\n26.1 44.43\n"], 413, "larger than 1 MB"),
    Case("upload over 1 MB", "POST", CONVERT + "&name=x.csv", RAW, b"x,y\n" + b"26.1,44.43\n" * (MB // 10), 413,
         "larger than 1 MB"),
    Case("chunked upload over 1 MB", "POST", CONVERT + "&name=x.csv", RAW, [b"26.1,44.43\n" * 10000] * 12, 413,
         "larger than 1 MB"),
    Case("101 points of text", "POST", "/api/v1/points?" + PAIR, TEXT, points_text(101), 413,
         "more than 100 points"),
    Case("101 points of JSON", "POST", "/api/v1/points?" + PAIR, JSON,
         json.dumps({"coordinates": [INSIDE] * 101}), 413, "more than 100 points"),
    Case("zip of 21 entries", "POST", CONVERT + "&name=x.zip", RAW,
         zip_of(*[(f"{n}.geojson", b"{}") for n in range(21)]), 413, "more than 20 entries (--max-zip-entries)"),
    Case("zip stating 65535 entries", "POST", CONVERT + "&name=x.zip", RAW,
         stating_entries(zip_of(("a.geojson", b"{}")), 65535), 413, "more than 20 entries (--max-zip-entries)"),
    Case("zip stating small sizes", "POST", CONVERT + "&name=x.zip", RAW, lying_zip(zip_bomb(20)), 400,
         "a damaged archive: it unpacks past the 1000 bytes its header states"),
    # a spreadsheet is a zip GDAL unpacks whole in memory: checked before it is opened, alone or in a zip,
    # bounded by the smaller of --max-unzipped-mb and --max-json-mb
    Case("spreadsheet unpacking to 100 MB", "POST", CONVERT + "&name=x.xlsx", RAW, zip_bomb(100), 413,
         "x.xlsx: the zip unpacks to more than 5 MB (--max-json-mb)"),
    Case("spreadsheet unpacking to 100 MB in a zip", "POST", CONVERT + "&name=x.zip", RAW,
         zip_of(("in/b.ods", zip_bomb(100))), 413, "in/b.ods: the zip unpacks to more than 5 MB (--max-json-mb)"),
    Case("spreadsheet of a ../ entry", "POST", CONVERT + "&name=x.xlsx", RAW, zip_of(("../sheet1.xml", b"<x/>")),
         400, 'x.xlsx: zip entry "../sheet1.xml": a path outside'),
    Case("spreadsheet stating small sizes", "POST", CONVERT + "&name=x.ods", RAW, lying_zip(zip_bomb(2)), 400,
         "x.ods: zip entry \"zeros.csv\": a damaged archive"),
    Case("spreadsheet not a zip", "POST", CONVERT + "&name=x.xlsx", RAW, b"Nume,Nord,Est\n", 400,
         "x.xlsx: not a readable zip archive"),
    Case("address too long", "GET", f"{POINT}&y=44.43&x=" + "1" * 20000, {}, None, 414, "too long"),
    # 415
    Case("points as XML", "POST", "/api/v1/points?" + PAIR, {"Content-Type": "application/xml"}, "<p/>", 415,
         "points takes text/plain"),
    Case("points as a form", "POST", "/api/v1/points?" + PAIR,
         {"Content-Type": "application/x-www-form-urlencoded"}, "x=26.1&y=44.43", 415, "points takes text/plain"),
    Case("GeoJSON as text", "POST", "/api/v1/geojson?" + PAIR, TEXT, geojson(point(INSIDE)), 415,
         "geojson takes application/geo+json"),
    Case("convert .exe", "POST", CONVERT + "&name=x.exe", RAW, b"MZ\x90\x00", 415,
         'unsupported file type of "x.exe"'),
    Case("convert .vrt", "POST", CONVERT + "&name=x.vrt", RAW, VRT, 415, 'unsupported file type of "x.vrt"'),
    Case("convert a form's .vrt", "POST", CONVERT, FORM, multipart("x.vrt", VRT), 415,
         'unsupported file type of "x.vrt"'),
    Case("a lone .shp", "POST", CONVERT + "&name=x.shp", RAW, b"\x00\x00\x27\x0a", 415, "unsupported file type"),
    Case("zip of a .vrt", "POST", CONVERT + "&name=x.zip", RAW, zip_of(("x.vrt", VRT)), 415,
         "the zip holds no file krestel converts"),
    # 422: the method refuses a point
    Case("point outside", "GET", f"{POINT}&x=2.1&y=44.43", {}, None, 422, "Outside bounding box"),
    Case("file vertex outside", "POST", CONVERT + "&name=o.geojson", RAW, geojson(point(INSIDE), point(OUTSIDE)),
         422, "o.geojson: Error: Outside bounding box"),
    # a table without coordinate columns, never opened as the VRT its text is
    Case("CSV of a VRT's text", "POST", CONVERT + "&name=x.csv", RAW, VRT, 422, "no coordinate columns"),
    # hostile files that convert: nothing of the server's files in the answer
    Case("GML linking a server file", "POST", CONVERT + "&name=h.gml", RAW, GML, 200, None),
    Case("GML linking a server file, to GeoJSON", "POST", CONVERT + "&name=h.gml&format=GeoJSON", RAW, GML, 200,
         None),
    Case("KML linking a server file", "POST", CONVERT + "&name=h.kml&format=GeoJSON", FORM, multipart("h.kml", KML),
         200, None),
]

# Requests as the bytes a client sends on one connection: the statuses of
# the answers in order, and whether the server then closes the connection.
ProtocolCase = namedtuple("ProtocolCase", "name data statuses closes")
AUTH_LINE = f"Authorization: Bearer {TOKEN}\r\n".encode()
GET_CONFIG = b"GET /config.json HTTP/1.1\r\nHost: x\r\n\r\n"
GET_CONFIG_LAST = b"GET /config.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
POST_POINT = (b"POST /api/v1/points?" + PAIR.encode() + b" HTTP/1.1\r\nHost: x\r\n" + AUTH_LINE +
              b"Content-Type: text/plain\r\nContent-Length: 11\r\n\r\n26.1 44.43\n")

PROTOCOL_CASES = [
    # pipelining: a request in the same packet as the one before is answered
    ProtocolCase("two GETs in one packet", GET_CONFIG + GET_CONFIG_LAST, [200, 200], True),
    ProtocolCase("three GETs in one packet", GET_CONFIG * 2 + GET_CONFIG_LAST, [200, 200, 200], True),
    ProtocolCase("a POST with its body, then a GET", POST_POINT + GET_CONFIG_LAST, [200, 200], True),
    ProtocolCase("a GET, then a POST refused before its body", GET_CONFIG + POST_POINT.replace(AUTH_LINE, b""),
                 [200, 401], True),
    # headers too large: 431, and nothing after them read
    ProtocolCase("a header line over 8 KB", b"GET /config.json HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"a" * 9000 +
                 b"\r\n\r\n" + GET_CONFIG, [431], True),
    ProtocolCase("headers over 64 KB in short lines", b"GET /config.json HTTP/1.1\r\nHost: x\r\n" +
                 b"X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n" * 2000 + b"\r\n" + GET_CONFIG, [431], True),
    ProtocolCase("headers just within 64 KB", b"GET /config.json HTTP/1.1\r\nHost: x\r\n" +
                 b"X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n" * 1300 + b"Connection: close\r\n\r\n",
                 [200], True),
    ProtocolCase("a request line over 8 KB", b"POST /config.json?" + b"a" * 9000 + b" HTTP/1.1\r\nHost: x\r\n"
                 b"Content-Length: %d\r\n\r\n" % len(GET_CONFIG) + GET_CONFIG, [414], True),
    # a request the library cannot read: what follows is never taken for a request
    ProtocolCase("a malformed request line", b"HELLO\r\n\r\n" + GET_CONFIG, [400], True),
    ProtocolCase("a request line of control bytes", b"\x01\x02\x03 / HTTP/1.1\r\n\r\n" + GET_CONFIG, [400], True),
]



def request_folders(server):
    """The request folders under the server's private folder."""
    folders = []
    for name in server.temporaries():
        path = os.path.join(server.tmp, name)
        if os.path.isdir(path):
            folders += [f"{name}/{inner}" for inner in os.listdir(path) if inner.startswith("request-")]
    return folders


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1))


def raw_exchange(port, data, read_seconds=5.0):
    """Sends `data` on a new connection and reads until the server closes or is silent for `read_seconds`."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_seconds) as s:
        s.sendall(data)
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return answer


class Checks:
    """What must hold after any request: the answer shows nothing of the
    server's files or folders; the server answers; no request folder is left."""

    def assertNoLeak(self, server, content):
        texts = [content]
        if content.startswith(b"PK"):
            with zipfile.ZipFile(io.BytesIO(content)) as archive:
                texts += [archive.read(name) for name in archive.namelist()]
        for text in texts:
            for secret in PASSWD_LINES + [server.tmp.encode(), os.path.join(server_case.DATA, "grids").encode(),
                                          b"krestel-serve-", TOKEN.encode()]:
                self.assertNotIn(secret, text)

    def assertClean(self, server, headers=None, seconds=30, settle=0.0):
        """No request folder left; with `settle`, none for that many seconds
        on end (a connection the client cut may be taken up, and its folder
        made, only after the test looked)."""
        deadline = time.monotonic() + seconds
        clean_since = None
        while time.monotonic() < deadline:
            if request_folders(server):
                clean_since = None
            elif clean_since is None:
                clean_since = time.monotonic()
            if clean_since is not None and time.monotonic() - clean_since >= settle:
                break
            time.sleep(0.05)
        self.assertEqual(request_folders(server), [])
        status, _, _ = server.request("GET", "/api/v1/health", headers=headers, timeout=10)
        self.assertEqual(status, 200)
        mine = f"krestel-serve-{server.process.pid}-"
        self.assertTrue(all(name.startswith(mine) for name in server.temporaries()), server.temporaries())


class BadRequestsTest(ServerCase, Checks):
    auth = {"Authorization": "Bearer " + TOKEN}

    @classmethod
    def setUpClass(cls):
        cls.token_file = tempfile.NamedTemporaryFile("w", suffix=".token", delete=False)
        cls.token_file.write(TOKEN + "\n")
        cls.token_file.close()
        cls.server_args = ("--token-file", cls.token_file.name, "--max-upload-mb", "1", "--max-points", "100",
                           "--max-json-depth", "8", "--max-unzipped-mb", "10", "--max-zip-entries", "20", "--max-json-mb", "5",
                           "--read-timeout", "5", "--cors", ALLOWED, "--cors", "https://other.example")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        os.unlink(cls.token_file.name)

    def send(self, method, path, headers=None, body=None, timeout=30):
        merged = {k: v for k, v in dict(self.auth, **(headers or {})).items() if v is not None}
        return self.server.request(method, path, body, merged, timeout=timeout)

    def test_table(self):
        for case in CASES:
            with self.subTest(case.name):
                status, headers, content = self.send(case.method, case.path, case.headers, case.body)
                self.assertEqual(status, case.status, content[:300])
                if case.piece:
                    self.assertEqual(headers.get_content_type(), "application/json")
                    self.assertIn(case.piece, json.loads(content)["error"])
                if status == 401:
                    self.assertEqual(headers["WWW-Authenticate"], "Bearer")
                if status == 405:
                    self.assertIn(headers["Allow"], ("GET", "POST"))
                if status == 403:
                    self.assertEqual((headers["Connection"], json.loads(content)["code"]), ("close", "forbidden"))
                allowed = case.headers.get("Origin") == ALLOWED
                self.assertEqual(headers["Access-Control-Allow-Origin"], ALLOWED if allowed else None)
                self.assertEqual(headers["Vary"], "Origin" if allowed else None)
                if case.method == "OPTIONS" and status == 204:
                    self.assertEqual(headers["Access-Control-Allow-Methods"], "GET, POST")
                    self.assertEqual(headers["Access-Control-Allow-Headers"], "Authorization, Content-Type")
                self.assertNoLeak(self.server, content)
                self.assertClean(self.server, self.auth)

    def test_hostile_layer_names_stay_in_the_answer(self):
        """KML folders name the layers, and CSV writes a file a layer: the
        names become plain files of the answer, nothing outside."""
        escaped = tempfile.mkdtemp(prefix="krestel-escaped-")
        names = ["../../../../../../" + escaped.lstrip("/") + "/PWNED", escaped + "/ABS", "..", "CON", "L" * 300]
        folders = "".join(f"<Folder><name>{html.escape(name)}</name><Placemark><Point><coordinates>26.1,44.43"
                          "</coordinates></Point></Placemark></Folder>" for name in names)
        kml = ('<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>'
               + folders + "</Document></kml>")
        try:
            status, _, content = self.send("POST", CONVERT + "&name=hostile.kml&format=CSV", RAW, kml.encode())
            self.assertEqual(status, 200, content[:300])
            members = zipfile.ZipFile(io.BytesIO(content)).namelist()
            self.assertEqual(len(members), len(names), members)
            self.assertTrue(all("/" not in m and not m.startswith(".") and len(m) < 256 for m in members), members)
            self.assertEqual(os.listdir(escaped), [])
        finally:
            shutil.rmtree(escaped)
        self.assertClean(self.server, self.auth)

    def test_a_damaged_record_is_a_failed_feature(self):
        """A zipped shapefile whose second record counts 2^31-1 points: 422
        naming the layer and the feature, not a feature without geometry."""
        from osgeo import ogr, osr
        folder = tempfile.mkdtemp()
        try:
            srs = osr.SpatialReference()
            srs.ImportFromEPSG(4258)
            data = ogr.GetDriverByName("ESRI Shapefile").CreateDataSource(os.path.join(folder, "lines.shp"))
            layer = data.CreateLayer("lines", srs, ogr.wkbLineString)
            for n in range(3):
                feature = ogr.Feature(layer.GetLayerDefn())
                feature.SetGeometry(ogr.CreateGeometryFromWkt(f"LINESTRING (26.1{n} 44.4,26.2{n} 44.5)"))
                layer.CreateFeature(feature)
            data = layer = None
            files = {ext: open(os.path.join(folder, "lines." + ext), "rb").read() for ext in ("shp", "shx", "dbf", "prj")}
        finally:
            shutil.rmtree(folder)
        shp = bytearray(files["shp"])
        second = 100 + 8 + 2 * struct.unpack(">i", shp[104:108])[0]
        struct.pack_into("<i", shp, second + 8 + 4 + 32 + 4, 2 ** 31 - 1)  # the point count after type, box, parts
        files["shp"] = bytes(shp)
        body = zip_of(*[("lines." + ext, data) for ext, data in files.items()])
        status, _, content = self.send("POST", CONVERT + "&name=lines.zip&format=GeoJSON", RAW, body)
        self.assertEqual(status, 422, content[:300])
        answer = json.loads(content)
        self.assertEqual(answer["code"], "unreadable_feature")
        self.assertIn("nu se poate citi layer lines feature 1", answer["error"])
        self.assertClean(self.server, self.auth)

    def test_geojson_vertex_outside(self):
        body = geojson(point(INSIDE), {"type": "LineString", "coordinates": [INSIDE, [26.2, 44.4], OUTSIDE]})
        status, headers, content = self.send("POST", "/api/v1/geojson?" + PAIR, GEOJSON, body)
        self.assertEqual(status, 422)
        answer = json.loads(content)
        self.assertEqual((answer["feature"], answer["vertex"]), (1, 2))
        self.assertIn("Outside bounding box", answer["error"])
        self.assertClean(self.server, self.auth)

    def test_the_right_token_passes_where_needed(self):
        for path in ["/api/v1/health", "/api/v1/transformations", f"{POINT}&x=26.1&y=44.43"]:
            self.assertEqual(self.send("GET", path)[0], 200, path)
        for path in ["/", "/config.json", "/openapi.json"]:
            self.assertEqual(self.send("GET", path, NO_TOKEN)[0], 200, path)

    def test_broken_connections(self):
        """Bodies cut short, a POST without a length, endless headers."""
        head = (f"Host: x\r\nAuthorization: Bearer {TOKEN}\r\n").encode()
        form = multipart("x.geojson", geojson(point(INSIDE)).encode())
        for name, data in [
                ("multipart cut short", b"POST " + CONVERT.encode() + b" HTTP/1.1\r\n" + head + b"Content-Type: " +
                 FORM["Content-Type"].encode() + b"\r\nContent-Length: 100000\r\n\r\n" + form[:len(form) // 2]),
                ("upload cut short", b"POST " + CONVERT.encode() + b"&name=x.geojson HTTP/1.1\r\n" + head +
                 b"Content-Length: 100000\r\n\r\n" + form[:100]),
                ("points cut short", b"POST /api/v1/points?" + PAIR.encode() + b" HTTP/1.1\r\n" + head +
                 b"Content-Type: text/plain\r\nContent-Length: 100000\r\n\r\n26.1 44.43\n")]:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.server.port)) as s:
                    s.sendall(data)
                self.assertClean(self.server, self.auth, settle=1.0)
        with self.subTest("a body not read is never read as a request"):
            inner = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
            for path, auth in [(CONVERT + "&name=x.geojson", b"Host: x\r\n"),  # no token
                               ("/api/v1/convert?from=wgs84&to=st70", head)]:  # refused before the body
                answer = raw_exchange(self.server.port, b"POST " + path.encode() + b" HTTP/1.1\r\n" + auth +
                                      b"Content-Length: %d\r\n\r\n" % len(inner) + inner, read_seconds=1)
                self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)
            self.assertNotIn("/smuggled", self.server.log_text())
        with self.subTest("POST without a body or a length is answered at once"):
            # No Content-Length and no Transfer-Encoding: a request without a body.
            answer = raw_exchange(self.server.port, b"POST " + POINT.encode() + b"&x=26.1&y=44.43 HTTP/1.1\r\n" +
                                  head + b"Connection: close\r\n\r\n", read_seconds=3)
            self.assertRegex(answer[:200], rb"^HTTP/1.1 (405|411) ")  # 411: Length Required
            self.assertClean(self.server, self.auth)
        # The HTTP library bounds each header line (8 KB), not their number:
        # a server facing the internet stands behind nginx, which bounds them.
        with self.subTest("endless headers leave the server serving"):
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
                s.sendall(b"GET /api/v1/health HTTP/1.1\r\n" + head)
                line, sent = b"X-Filler: " + b"a" * 1000 + b"\r\n", 0
                try:
                    while sent < 8 * MB:
                        s.sendall(line * 64)
                        sent += len(line) * 64
                except OSError:
                    pass
            self.assertClean(self.server, self.auth)

    def test_a_body_of_ambiguous_length_is_refused_unread(self):
        """RFC 9112: a proxy in front could read such a body's end elsewhere
        than the server, and the rest as another request."""
        head = f"POST /api/v1/points?{PAIR} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {TOKEN}\r\n".encode()
        body = b"0\r\n\r\n" + b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
        for lengths, status in [
                (b"Content-Length: 5\r\nContent-Length: 40\r\n", 400),
                (b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400),
                (b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400),
                (b"Content-Length: 5, 40\r\n", 400),
                (b"Content-Length: +5\r\n", 400),
                (b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400),
                (b"Transfer-Encoding: gzip, chunked\r\n", 400),
                (b"Transfer-Encoding: chunked, identity\r\n", 400),
                (b"Content-Length: 11\r\nContent-Length: 11\r\nConnection: close\r\n", 200)]:
            with self.subTest(lengths):
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=20) as s:
                    s.sendall(head + b"Content-Type: text/plain\r\n" + lengths + b"\r\n" +
                              (body if status == 400 else b"26.1 44.43\n"))
                    answer = s.recv(65536)
                    if status == 400:
                        while chunk := s.recv(65536):  # closed by the server, not by a timeout
                            answer += chunk
                        self.assertIn(b"\r\nConnection: close\r\n", answer)
                        self.assertIn(b"ambiguous body length", answer)
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % status), answer[:300])
                self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)
        self.assertNotIn("/smuggled", self.server.log_text())
        self.assertClean(self.server, self.auth)

    def test_slow_client_does_not_hold_up_others(self):
        request = f"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {TOKEN}\r\n\r\n".encode()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as slow:
            served = 0
            for byte in request[:3]:  # one byte a second, the headers whole within the read timeout
                slow.sendall(bytes([byte]))
                started = time.monotonic()
                while time.monotonic() - started < 1:
                    status, _, _ = self.send("GET", f"{POINT}&x=26.1&y=44.43", timeout=5)
                    self.assertEqual(status, 200)
                    served += 1
                    time.sleep(0.1)
            slow.sendall(request[3:])
            self.assertTrue(slow.recv(100).startswith(b"HTTP/1.1 200"))
        self.assertGreater(served, 10)
        self.assertClean(self.server, self.auth)

    def test_protocol_table(self):
        for case in PROTOCOL_CASES:
            with self.subTest(case.name):
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
                    s.sendall(case.data)
                    answer, closed = b"", False
                    try:
                        while chunk := s.recv(65536):
                            answer += chunk
                        closed = True
                    except socket.timeout:
                        pass
                statuses = [int(status) for status in re.findall(rb"(?:^|\n)HTTP/1\.1 (\d{3}) ", answer)]
                self.assertEqual(statuses, case.statuses, answer[:500])
                self.assertEqual(closed, case.closes)
                if 431 in statuses:
                    self.assertIn(b'"code":"headers_too_large"', answer)
                self.assertNoLeak(self.server, answer)
        self.assertClean(self.server, self.auth)

    def test_unreadable_request_logged_with_its_own_duration(self):
        """The library's own refusals are logged as lines like any other:
        "-" for what the request lacks, the time since its first byte."""
        before = len(self.server.log_text().splitlines())
        raw_exchange(self.server.port, b"\x01BAD /\r\n\r\n", read_seconds=3)
        deadline = time.monotonic() + 5
        while len(self.server.log_text().splitlines()) == before and time.monotonic() < deadline:
            time.sleep(0.05)
        line = self.server.log_text().splitlines()[-1]
        self.assertRegex(line, r"^\S+Z \?BAD - 400 \d+ B \d+\.\d ms$")
        self.assertLess(float(line.split()[-2]), 3000)

    def test_headers_slower_than_the_read_timeout_in_total(self):
        """A byte every half second keeps every read within --read-timeout
        (5 s), but the headers must be whole within it from their first byte."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=20) as slow:
            slow.sendall(b"GET /config.json HTTP/1.1\r\n")
            started, answer = time.monotonic(), b""
            for byte in b"X-Slow: " + b"a" * 20:
                slow.sendall(bytes([byte]))
                if select.select([slow], [], [], 0.5)[0]:  # answered: read it all
                    while chunk := slow.recv(65536):
                        answer += chunk
                    break
            self.assertLess(time.monotonic() - started, 9)
        self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer[:300])
        self.assertIn(b"--read-timeout", answer)
        self.assertClean(self.server, self.auth)

    def test_log_holds_a_line_a_request_and_no_secret(self):
        # Lines of the tests before may still be on their way: wait until the log stands still.
        before = -1
        while before != len(self.server.log_text().splitlines()):
            before = len(self.server.log_text().splitlines())
            time.sleep(0.3)
        sent = [("GET", "/api/v1/point", f"{POINT}&x=123.456789&y=44.43&z=987.654321", {}, 422),
                ("GET", "/api/v1/health", "/api/v1/health", {"Authorization": "Bearer wrong-67d1f"}, 401),
                ("GET", "/api/v1/health", "/api/v1/health?token=" + TOKEN, NO_TOKEN, 401),
                ("POST", "/api/v1/points", "/api/v1/points?" + PAIR, TEXT, 200),
                ("GET", "/nothing", "/nothing?secret=5551234", {}, 404)]
        for method, _, path, headers, status in sent:
            body = "26.987654 44.123456\n" if method == "POST" else None
            self.assertEqual(self.send(method, path, headers, body)[0], status)
        deadline = time.monotonic() + 5
        while len(self.server.log_text().splitlines()) < before + len(sent) and time.monotonic() < deadline:
            time.sleep(0.05)
        log = self.server.log_text()
        lines = log.splitlines()[before:]
        # A line is written after its answer went out: the next request may be logged first.
        self.assertEqual(sorted(tuple(line.split()[1:4]) for line in lines),
                         sorted((method, path, str(status)) for method, path, _, _, status in sent))
        for secret in ["123.456789", "987.654321", "26.987654", "5551234", "wrong-67d1f", TOKEN, "from="]:
            self.assertNotIn(secret, log)


class ZipBombTest(ServerCase, Checks):
    server_args = ("--max-unzipped-mb", "10")

    def test_zip_bomb_refused_in_small_memory(self):
        bomb = zip_bomb(300)
        too_large = (413, "the zip unpacks to more than 10 MB (--max-unzipped-mb)")
        for name, upload, body, headers, (expected, line) in [
                ("raw", "bomb.zip", bomb, RAW, too_large),
                ("form", "bomb.zip", multipart("bomb.zip", bomb), FORM, too_large),
                ("stating small sizes", "bomb.zip", lying_zip(bomb), RAW,
                 (400, "a damaged archive: it unpacks past the 1000 bytes its header states")),
                ("spreadsheet", "bomb.xlsx", bomb, RAW, (413, "bomb.xlsx: " + too_large[1]))]:
            with self.subTest(name):
                started = time.monotonic()
                status, _, content = self.server.request("POST", CONVERT + "&name=" + upload, body, headers)
                self.assertEqual(status, expected, content)
                self.assertIn(line, json.loads(content)["error"])
                self.assertLess(time.monotonic() - started, 20)
                self.assertClean(self.server)
        self.assertLess(vm_hwm_kb(self.server.process.pid), 100 * 1024)


class SlowClientsTest(ServerCase, Checks):
    """70 clients of one address that send a byte a second, more than the
    default --connections with 2 workers: another address is served."""
    server_args = ("--workers", "2")

    def test_slow_clients_hold_only_their_share(self):
        slow, stop = [], threading.Event()

        def trickle():
            request = b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"a" * 100
            for byte in request:
                for s in slow:
                    try:
                        s.sendall(bytes([byte]))
                    except OSError:
                        pass
                if stop.wait(1):
                    return
        sender = threading.Thread(target=trickle)
        try:
            for _ in range(70):
                s = socket.socket()
                s.bind(("127.0.0.2", 0))
                s.connect(("127.0.0.1", self.server.port))
                slow.append(s)
            sender.start()
            time.sleep(2)  # every slow connection taken up, or turned away
            for _ in range(5):
                status, _, _ = self.server.request("GET", f"/api/v1/point?{PAIR}&x=26.1&y=44.43", timeout=10)
                self.assertEqual(status, 200)
        finally:
            stop.set()
            if sender.is_alive():
                sender.join()
            for s in slow:
                s.close()
        self.assertClean(self.server)


class BusyTest(ServerCase, Checks):
    """One conversion at once and one waiting: a third at the same time is
    turned away with 503 and Retry-After."""
    server_args = ("--workers", "1", "--queue", "1")

    def test_503_when_every_slot_and_the_queue_are_taken(self):
        body = points_text(150000)
        statuses = []
        for _ in range(5):
            answers, start = [], threading.Barrier(3)

            def post():
                start.wait()
                answers.append(self.server.request("POST", "/api/v1/points?" + PAIR, body, TEXT))
            threads = [threading.Thread(target=post) for _ in range(3)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            statuses += [status for status, _, _ in answers]
            busy = [(headers, content) for status, headers, content in answers if status == 503]
            if busy:
                break
        self.assertTrue(set(statuses) <= {200, 503}, statuses)
        self.assertTrue(busy, f"no 503 in {len(statuses)} requests")
        headers, content = busy[0]
        self.assertEqual(headers["Retry-After"], "1")
        self.assertIn("every conversion slot is taken", json.loads(content)["error"])
        self.assertClean(self.server)


class ShutdownTest(unittest.TestCase):
    def test_sigterm_finishes_the_requests_in_flight(self):
        server = Server()
        self.addCleanup(shutil.rmtree, server.tmp, True)
        big, small = points_text(200000), points_text(2000)
        upload, big_upload = (geojson(*[point([INSIDE[0] + n * 1e-5, INSIDE[1]]) for n in range(count)]).encode()
                              for count in (3000, 30000))
        results, stop_sending = [], threading.Event()

        def post(path, body, headers, check):
            """One request on a new connection: "ok" for a whole answer, "refused" when the
            connection was refused or closed before any answer, else what went wrong."""
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
            try:
                try:
                    connection.request("POST", path, body, headers)
                    answer = connection.getresponse()
                except (ConnectionRefusedError, ConnectionResetError, BrokenPipeError):
                    return "refused"  # RemoteDisconnected included: a connection not taken yet
                try:
                    content = answer.read()
                except Exception as error:  # an answer cut short
                    return repr(error)
                if answer.status == 503 and answer.headers["Retry-After"] and b"the server is stopping" in content:
                    return "refused"  # a connection taken just before the stop, told to try again
                try:
                    whole = answer.status == 200 and check(answer, content)
                except ValueError:
                    whole = False
                return "ok" if whole else f"{answer.status} {content[:200]}"
            finally:
                connection.close()

        def whole_points(count):
            return lambda answer, content: content.count(b"\n") == count and answer.headers["X-Krestel-Failed"] == "0"

        def whole_file(count):
            return lambda answer, content: len(json.loads(content)["features"]) == count

        def load(path, body, headers, check):
            while not stop_sending.is_set():
                outcome = post(path, body, headers, check)
                results.append(outcome)
                if outcome == "refused":
                    return

        in_flight = {}
        loads = [threading.Thread(target=load, args=("/api/v1/points?" + PAIR, small, TEXT, whole_points(2000))),
                 threading.Thread(target=load, args=(CONVERT + "&name=u.geojson", upload, RAW, whole_file(3000))),
                 threading.Thread(target=lambda: in_flight.update(
                     points=post("/api/v1/points?" + PAIR, big, TEXT, whole_points(200000)))),
                 threading.Thread(target=lambda: in_flight.update(
                     convert=post(CONVERT + "&name=b.geojson", big_upload, RAW, whole_file(30000))))]
        try:
            for thread in loads[:2]:
                thread.start()
            time.sleep(1)
            for thread in loads[2:]:
                thread.start()
            time.sleep(0.3)  # both big ones are being converted
            server.process.send_signal(signal.SIGTERM)
            self.assertEqual(server.process.wait(timeout=40), 0)
        finally:
            stop_sending.set()
            for thread in loads:
                thread.join(timeout=60)
            server.stop()
        self.assertEqual(server.temporaries(), [])
        self.assertIn("krestel serve: stopped", server.log_text())
        self.assertGreater(results.count("ok"), 2)
        self.assertEqual([r for r in results if r not in ("ok", "refused")], [])
        self.assertEqual(in_flight, {"points": "ok", "convert": "ok"})


class OpenApiTest(ServerCase):
    """/openapi.json: a valid OpenAPI 3.0 document naming every route the
    server has, each answered by the server."""

    # The OpenAPI 3.0 JSON schema, as a Debian package of scripts/setup ships it.
    SCHEMAS = glob.glob("/usr/lib/python3/dist-packages/*/validation/openapi3_schema.json")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        status, headers, content = cls.server.request("GET", "/openapi.json")
        assert status == 200 and headers.get_content_type() == "application/json", status
        cls.doc = json.loads(content)

    def test_valid_openapi_3_0(self):
        self.assertEqual(self.doc["openapi"], "3.0.3")
        if not self.SCHEMAS:
            self.skipTest("no OpenAPI 3.0 JSON schema installed: run scripts/setup")
        import jsonschema
        with open(self.SCHEMAS[0]) as f:
            schema = json.load(f)
        errors = [f"{'/'.join(map(str, e.path))}: {e.message[:200]}"
                  for e in jsonschema.Draft4Validator(schema).iter_errors(self.doc)]
        self.assertEqual(errors, [])

        def refs(node):
            if isinstance(node, dict):
                yield from ([node["$ref"]] if "$ref" in node else [])
                for value in node.values():
                    yield from refs(value)
            elif isinstance(node, list):
                for value in node:
                    yield from refs(value)
        for ref in refs(self.doc):
            target = self.doc
            for step in ref.lstrip("#/").split("/"):
                target = target.get(step) if isinstance(target, dict) else None
            self.assertIsNotNone(target, ref)

    def test_every_route_described_and_answered(self):
        with open(os.path.join(SOURCE, "server", "Api.cpp")) as f:
            api = f.read()
        with open(os.path.join(SOURCE, "server", "Server.h")) as f:
            header = f.read()
        routes = set(re.findall(r'\{"(GET|POST)", "(/[^"]*)"', api))
        routes |= {(method.upper(), path) for method, path in re.findall(r'server\.(Get|Post)\("(/[^"*]*)"', api)}
        routes |= set(re.findall(r"^//\s+(GET|POST)\s+(/[^\s?\[]*)", header, re.M))
        self.assertGreater(len(routes), 8)
        described = {(method.upper(), path) for path, item in self.doc["paths"].items() for method in item}
        self.assertEqual(routes - described, set())
        for path, item in self.doc["paths"].items():
            for method, operation in item.items():
                for parameter in operation.get("parameters", []):
                    if parameter.get("in") == "path":
                        value = parameter.get("example") or parameter["schema"]["enum"][0]
                        path = path.replace("{" + parameter["name"] + "}", value)
                secured = bool(operation.get("security"))
                self.assertEqual(secured, path.startswith("/api/"), path)
                self.assertEqual("401" in operation["responses"], secured, path)
                if path.startswith("/api/"):
                    # The other method names this one, without running a conversion.
                    status, headers, _ = self.server.request("POST" if method == "get" else "GET", path,
                                                             b"" if method == "get" else None)
                    self.assertEqual((status, headers["Allow"]), (405, method.upper()), path)
                else:
                    self.assertEqual(self.server.request("GET", path)[0], 200, path)

if __name__ == "__main__":
    server_case.main()
