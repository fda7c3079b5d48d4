"""The web page of `krestel serve` in Debian's headless Chromium (driven by
chromedriver and python3-selenium), with the command line as the oracle:
a typed point, a pasted list, a shapefile zip converted and downloaded, a
file above the upload limit, the language switch; the grids' area on the map
and a point outside it, errors in the page's words, degrees, minutes and
seconds, the reverse button, plain names on a phone's width, the help and API
pages.

    python3 web_test.py KRESTEL DATA_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_case  # noqa: E402
from server_case import Server, ServerCase, krestel  # noqa: E402

from osgeo import ogr  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

ogr.UseExceptions()
WAIT = 60


def start_chromium(download_dir, profile_dir, width=1400, height=1000):
    """Headless Chromium in a new empty profile, downloads into `download_dir`.
    The background-networking flags keep it from calling out (the network
    here is closed and refuses)."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile_dir}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return browser


def open_page(browser, url):
    browser.get(url + "/")
    WebDriverWait(browser, WAIT).until(
        lambda b: b.execute_script("return document.body.dataset.ready === 'true'")
        and b.find_element(By.ID, "transformation").is_enabled())


def wait_for(browser, condition, what):
    try:
        return WebDriverWait(browser, WAIT).until(lambda b: condition())
    except Exception:
        raise AssertionError(f"waited {WAIT} s for {what}; the page says: "
                             + browser.find_element(By.TAG_NAME, "main").text)


def wait_for_download(folder, name):
    path = os.path.join(folder, name)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
            return path
        time.sleep(0.1)
    raise AssertionError(f"no download {name} in {folder}: {os.listdir(folder)}")


def inside(ring, lon, lat):
    """Even-odd test of a point against a GeoJSON ring."""
    crossings = 0
    for (x1, y1), (x2, y2) in zip(ring, ring[1:]):
        if (y1 > lat) != (y2 > lat) and lon < x1 + (lat - y1) * (x2 - x1) / (y2 - y1):
            crossings += 1
    return crossings % 2 == 1


def features(path):
    """Every feature of every layer: its fields and its geometry as ISO WKB
    (the doubles themselves)."""
    dataset = ogr.Open(path)
    found = {}
    for n in range(dataset.GetLayerCount()):
        layer = dataset.GetLayerByIndex(n)
        found[layer.GetName()] = [(feature.items(), bytes(feature.GetGeometryRef().ExportToIsoWkb()))
                                  for feature in layer]
    return found


class WebPage(ServerCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.downloads = tempfile.mkdtemp(prefix="krestel-web-downloads-")
        cls.profile = tempfile.mkdtemp(prefix="krestel-web-profile-")
        cls.browser = start_chromium(cls.downloads, cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.downloads, ignore_errors=True)
        shutil.rmtree(cls.profile, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        # Each test starts from the page as a first visit shows it.
        self.browser.get(self.server.url + "/config.json")
        self.browser.execute_script("localStorage.clear(); sessionStorage.clear();")
        open_page(self.browser, self.server.url)

    def find(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def choose(self, option, zone=None):
        """The transformation of the window's option number (and zone)."""
        Select(self.find("transformation")).select_by_value(str(option))
        if zone:
            self.browser.find_element(By.CSS_SELECTOR, f"input[name=zone][value='{zone}']").click()

    def tab(self, name):
        self.find(f"tab-{name}").click()

    def cli_points(self, source, target, text, *flags):
        result = krestel("points", source, target, "--grid-dir", self.grids, *flags, stdin=text)
        return result.stdout

    def type_point(self, x, y, z=None):
        for field, value in (("point-x", x), ("point-y", y), ("point-z", z)):
            self.find(field).clear()
            if value is not None:
                self.find(field).send_keys(value)

    def test_typed_point_equals_command_line(self):
        # The page shows what `krestel points` prints: 3 decimals for metres,
        # 9 for degrees; "exact" shows `krestel points --exact`.
        self.choose(0)  # etrs89 -> st70
        self.assertEqual(self.find("point-x-label").text, "Longitudine L (grade, est)")
        self.type_point("26.1", "44.43", "120")  # no Enter: the call made while typing
        result = self.find("point-result-text")
        expected = self.cli_points("etrs89", "st70", "26.1 44.43 120\n").strip()
        wait_for(self.browser, lambda: result.text == expected, f"the result {expected!r}")
        self.find("point-exact").click()
        exact = self.cli_points("etrs89", "st70", "26.1 44.43 120\n", "--exact").strip()
        wait_for(self.browser, lambda: result.text == exact, f"the exact result {exact!r}")
        # Transverse Mercator: the zone picks the row; Enter converts.
        self.choose(3, zone=34)
        self.assertIn("„Y” la topografi", self.find("point-x-label").text)
        self.type_point("587700.404", "326177.223")
        self.find("point-y").send_keys(Keys.ENTER)
        tm = self.cli_points("st70", "tmz34", "587700.404 326177.223\n", "--exact").strip()
        wait_for(self.browser, lambda: result.text == tm, f"the zone 34 result {tm!r}")
        # The result is on the map, as a marker.
        wait_for(self.browser, lambda: self.browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-icon"), "a marker")

    def shown_fields(self):
        """The point's number fields in the order the page shows them."""
        return self.browser.find_elements(By.CSS_SELECTOR, "#point-form .coords input")

    def test_northing_first_point_equals_easting_first_swapped(self):
        self.choose(3, zone=34)  # st70 -> tmz34: plane in, plane out
        east, north = "587700.404", "326177.223"
        result = self.find("point-result-text")
        self.type_point(east, north)
        self.find("point-go").click()
        easting_first = self.cli_points("st70", "tmz34", f"{east} {north}\n").split()
        wait_for(self.browser, lambda: result.text.split() == easting_first, f"the result {easting_first}")
        self.find("point-ne").click()
        first, second, _ = self.shown_fields()
        self.assertEqual(first.get_attribute("id"), "point-y")
        self.assertIn("Nord", self.find("point-y-label").text)
        for field, value in ((first, north), (second, east)):
            field.clear()
            field.send_keys(value)
        self.find("point-go").click()
        northing_first = self.cli_points("st70", "tmz34", f"{north} {east}\n", "--ne").split()
        self.assertEqual(northing_first, easting_first[::-1])
        wait_for(self.browser, lambda: result.text.split() == northing_first, f"the result {northing_first}")
        # Remembered; ETRS89 stays longitude, latitude whatever the choice.
        open_page(self.browser, self.server.url)
        self.assertTrue(self.find("point-ne").is_selected())
        self.assertEqual([f.get_attribute("id") for f in self.shown_fields()], ["point-y", "point-x", "point-z"])
        self.choose(0)  # etrs89 -> st70
        self.assertEqual([f.get_attribute("id") for f in self.shown_fields()], ["point-x", "point-y", "point-z"])

    def test_pasted_list_as_table_with_failed_point(self):
        self.choose(0)
        self.tab("points")
        text = "Punct;Lon;Lat;h;Cod\nP12;26.1;44.43;120;borna\n# a comment\nP99;10;10;5;departe\nB7;23.6;46.77;402.5;gard beton\n"
        self.find("points-text").send_keys(text)
        self.find("points-go").click()
        rows = lambda: self.browser.find_elements(By.CSS_SELECTOR, "#points-table tbody tr")  # noqa: E731
        wait_for(self.browser, lambda: len(rows()) == 3, "three rows in the table")
        expected = self.cli_points("etrs89", "st70", text).splitlines()
        header = [th.text for th in self.browser.find_elements(By.CSS_SELECTOR, "#points-table thead th")]
        self.assertEqual(header[1:-1], expected[0].split(";"))
        for row, line in zip(rows(), expected[1:]):
            cells = [td.text for td in row.find_elements(By.TAG_NAME, "td")]
            self.assertEqual(cells[:-1], line.split(";"))
        self.assertEqual([r.get_attribute("class") for r in rows()], ["", "failed", ""])
        self.assertIn("eșuat", rows()[1].text)
        # The count comes from X-Krestel-Failed.
        self.assertIn("1 punct nu s-a putut transforma", self.find("points-status").text)
        # Two converted points as markers on the map, the failed one drawn apart.
        wait_for(self.browser, lambda: len(self.browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-icon")) == 2,
                 "two markers")
        self.find("points-download").click()
        downloaded = wait_for_download(self.downloads, "puncte_st70.txt")
        with open(downloaded, encoding="utf-8") as f:
            self.assertEqual(f.read(), self.cli_points("etrs89", "st70", text))

    def test_points_with_numeric_names_checkbox_and_decision(self):
        # A total station's numbered points, northing first: with the box
        # "Numele punctelor în prima coloană" (names=1), then without it, the
        # server deciding and the page saying so; the numbers are those of
        # `krestel points` for the same coordinates as a plain line.
        self.choose(5)  # st70 -> etrs89
        self.tab("points")
        self.find("points-ne").click()
        self.find("points-names").click()
        self.find("points-text").send_keys("101 325819.991 587907.546 72.007\n102 325819.991 587907.546 72.007\n")
        self.find("points-go").click()
        rows = lambda: self.browser.find_elements(By.CSS_SELECTOR, "#points-table tbody tr")  # noqa: E731
        cells = lambda row: [td.text for td in row.find_elements(By.TAG_NAME, "td")][:-1]  # noqa: E731
        wait_for(self.browser, lambda: len(rows()) == 2, "two rows in the table")
        plain = self.cli_points("st70", "etrs89", "587907.546 325819.991 72.007\n").split()
        self.assertEqual([cells(r) for r in rows()], [["101", *plain, ""], ["102", *plain, ""]])
        self.assertEqual([r.get_attribute("class") for r in rows()], ["", ""])
        note = self.find("points-names-note")
        self.assertFalse(note.is_displayed())
        self.find("points-names").click()
        self.find("points-go").click()
        wait_for(self.browser, note.is_displayed, "the note that the names were read")
        self.assertIn("Prima coloană a fost citită ca numele punctelor", note.text)
        self.assertEqual([cells(r) for r in rows()], [["101", *plain, ""], ["102", *plain, ""]])
        # Not decided (a first point with a name of letters): the numbered
        # line shows the server's reason, which names the box's option.
        self.find("points-text").send_keys(Keys.CONTROL, "a")
        self.find("points-text").send_keys("P1 325819.991 587907.546 72.007\n101 325819.991 587907.546 72.007\n")
        self.find("points-go").click()
        first_name = "const c = document.querySelector('#points-table tbody td'); return c ? c.textContent : '';"
        wait_for(self.browser, lambda: self.browser.execute_script(first_name) == "P1", "the list with P1")
        self.assertFalse(note.is_displayed())
        self.assertEqual([r.get_attribute("class") for r in rows()], ["", "failed"])
        state = rows()[1].find_elements(By.TAG_NAME, "td")[-1].text
        self.assertIn("nu este punct", state)
        self.assertIn("Eroare: linia 2: se asteapta doua sau trei numere", state)
        self.assertIn("(--names)", state)

    def test_shapefile_zip_converted_and_downloaded(self):
        archive = self.path("parcele.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for extension in ("shp", "shx", "dbf"):
                z.write(os.path.join(self.sample, f"parcel_st70.{extension}"), f"parcel_st70.{extension}")
        self.choose(5)  # st70 -> etrs89
        self.tab("files")
        # The output formats offered are the server's table, spreadsheets included.
        _, config = self.server.json("GET", "/config.json")
        offered = [o.get_attribute("value") for o in self.find("file-format").find_elements(By.TAG_NAME, "option")]
        self.assertEqual(offered, [""] + [f["driver"] for f in config["output_formats"]])
        self.assertTrue({"GPKG", "ESRI Shapefile", "XLSX", "ODS"} <= set(offered), offered)
        self.find("file-input").send_keys(archive)
        self.find("file-go").click()
        link = self.find("file-link")
        wait_for(self.browser, link.is_displayed, "the download link")
        self.assertEqual(link.get_attribute("download"), "parcele_etrs89.zip")
        link.click()
        downloaded = wait_for_download(self.downloads, "parcele_etrs89.zip")
        unpacked = self.path("page")
        with zipfile.ZipFile(downloaded) as z:
            z.extractall(unpacked)
        cli = self.path("cli.shp")
        result = krestel("convert", "st70", "etrs89", os.path.join(self.sample, "parcel_st70.shp"), cli,
                         "--grid-dir", self.grids)
        self.assertEqual(result.returncode, 0, result.stderr)
        page = features(os.path.join(unpacked, "parcel_st70.shp"))
        self.assertEqual(list(page.values()), list(features(cli).values()))
        self.assertTrue(list(page.values())[0])
        # The preview: the parcel drawn over no basemap, with a scale bar.
        wait_for(self.browser, lambda: "Pe hartă: 1 obiect" in self.find("map-note").text, "the map preview")
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, ".leaflet-overlay-pane path"))
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, ".leaflet-control-scale"))
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, ".leaflet-tile"))

    def test_convert_anyway_converts_a_zip_whose_prj_names_another_system(self):
        folder, archive = self.path("parcele"), self.path("parcele.zip")
        os.mkdir(folder)
        for extension in ("shp", "shx", "dbf"):
            shutil.copy(os.path.join(self.sample, f"parcel_st70.{extension}"), folder)
        shutil.copy(os.path.join(self.sample, "parcel_etrs89.prj"), os.path.join(folder, "parcel_st70.prj"))
        with zipfile.ZipFile(archive, "w") as z:
            for name in sorted(os.listdir(folder)):
                z.write(os.path.join(folder, name), name)
        self.choose(5)  # st70 -> etrs89
        self.tab("files")
        self.assertFalse(self.find("file-force").is_displayed())
        self.find("file-input").send_keys(archive)
        self.find("file-go").click()
        error = self.find("file-error")
        wait_for(self.browser, error.is_displayed, "the refusal")
        self.assertIn("parcel_st70.shp", error.text)
        self.assertIn("Transformă oricum", error.text)
        self.assertTrue(self.find("file-force").is_displayed())
        self.find("file-force").click()
        self.find("file-go").click()
        link = self.find("file-link")
        wait_for(self.browser, link.is_displayed, "the download link")
        link.click()
        downloaded = wait_for_download(self.downloads, "parcele_etrs89.zip")
        with zipfile.ZipFile(downloaded) as z:
            z.extractall(self.path("page"))
        cli = self.path("cli.shp")
        result = krestel("convert", "st70", "etrs89", os.path.join(folder, "parcel_st70.shp"), cli,
                         "--grid-dir", self.grids, "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        page = features(self.path("page/parcel_st70.shp"))
        self.assertEqual(list(page.values()), list(features(cli).values()))
        self.assertTrue(list(page.values())[0])

    def test_errors_in_the_page_language_name_the_field(self):
        # The page's own words, naming the field as its label does and what
        # to do; the method's lines kept folded below the server's refusals.
        cases = [  # option, X, Y, the message, the method's line
            (5, "587700,404.1", "326177", "Est E: nu este un număr; scrieți-l cu punct zecimal.", None),
            (5, "587700", "", "Nord N: lipsește; scrieți un număr.", None),
            (0, "26.1", "44°75'00\"N", "Latitudine B: minutele și secundele trebuie să fie mai mici de 60.", None),
            (0, "44°25'N", "26.1", "Longitudine L: litera nu se potrivește; folosiți N sau S pentru latitudine, "
                                   "E sau V pentru longitudine.", None),
            (5, "19000", "500000", "Punctul este în afara grilei ETRS89_KRASOVSCHI42_2DJ.GRD și nu se poate "
                                   "transforma. Verificați sistemul ales și dacă X și Y nu sunt inversate.",
             "Eroare: punctul nu se poate transforma"),
        ]
        error = self.find("point-error")
        for option, x, y, message, method_line in cases:
            with self.subTest(x=x, y=y):
                self.choose(option)
                self.type_point(x, y)
                self.find("point-go").click()
                wait_for(self.browser, lambda: error.is_displayed() and error.text.startswith(message), message)
                self.assertFalse(self.find("point-result").is_displayed())
                details = error.find_elements(By.TAG_NAME, "details")
                if method_line is None:
                    self.assertEqual(error.text, message)
                    continue
                self.assertEqual(error.text, message + "\nMesajul metodei")  # folded: the English line unseen
                status, answer = self.server.json("GET", f"/api/v1/point?from=st70&to=etrs89&x={x}&y={y}")
                self.assertEqual((status, answer["code"]), (422, "outside_grid"))
                self.assertEqual(details[0].find_element(By.TAG_NAME, "pre").get_attribute("textContent"),
                                 answer["error"].strip())
                self.assertIn(method_line, answer["error"])

    def test_area_drawn_and_a_point_outside_it_marked(self):
        # The server's outline of each grid: the quasi-geoid's demonstration
        # grid has data everywhere, so its outline is its box one node in:
        # 19.5 + 1/12 .. 30.5 - 1/12 east, 43 + 1/12 .. 48.5 - 1/12 north.
        status, area = self.server.json("GET", "/api/v1/area")
        self.assertEqual(status, 200)
        grids = {f["properties"]["grid"]: f["geometry"] for f in area["features"]}
        self.assertEqual(set(grids), {"ETRS89_KRASOVSCHI42_2DJ.GRD", "ETRS89_Stereo30_2DJ.GRD", "EGG97_QGRJ.GRD"})
        quasigeoid = grids["EGG97_QGRJ.GRD"]["coordinates"]
        self.assertEqual(len(quasigeoid), 1)
        self.assertEqual(sorted(set(map(tuple, quasigeoid[0][0]))),
                         [(19.5833333, 43.0833333), (19.5833333, 48.4166667),
                          (30.4166667, 43.0833333), (30.4166667, 48.4166667)])
        stereo70 = grids["ETRS89_KRASOVSCHI42_2DJ.GRD"]["coordinates"][0][0]
        self.assertTrue(inside(stereo70, 26.1, 44.43) and not inside(stereo70, 34, 46))
        # On the map: the outline of the pair's grid, grid lines with their degrees.
        self.choose(0)  # etrs89 -> st70
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, "path.method-area"))
        self.assertIn("ETRS89_KRASOVSCHI42_2DJ.GRD", self.find("map-note").text)
        labels = [e.text for e in self.browser.find_elements(By.CSS_SELECTOR, ".graticule-label")]
        self.assertTrue(any(re.fullmatch(r"\d+(\.\d+)?° E", text) for text in labels), labels)
        self.assertTrue(any(re.fullmatch(r"\d+(\.\d+)?° N", text) for text in labels), labels)
        # A point east of the area: refused, marked apart, said in the note.
        self.type_point("34", "46")
        self.find("point-go").click()
        wait_for(self.browser, lambda: self.browser.find_elements(By.CSS_SELECTOR, ".outside-marker"), "the ✗ marker")
        self.assertIn("în afara zonei metodei", self.find("map-note").text)
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, ".outside-marker").get_attribute("title"),
                         "În afara zonei metodei")
        self.type_point("26.1", "44.43")
        self.find("point-go").click()
        wait_for(self.browser, lambda: len(self.point_markers()) == 1, "the converted point's marker")
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, ".outside-marker"))

    def test_area_outline_goes_round_the_grids_no_data(self):
        # A quasi-geoid grid of 20 x 16 nodes, 1° apart from 20° E, 40° N,
        # with no data ("999") on its edge nodes, at the node 29° E 48° N and
        # in the corner from 34° E 51° N: the cells whose 4 x 4 nodes all
        # have data are outlined, a hole round the lone node, a notch at the corner.
        folder = self.path("grids")
        os.mkdir(folder)
        nodes = [10.0 if 1 <= i <= 18 and 1 <= j <= 14 and (i, j) != (9, 8) and not (i >= 14 and j >= 11) else 999.5
                 for j in range(16) for i in range(20)]
        with open(os.path.join(folder, "EGG97_QGRJ.GRD"), "wb") as f:
            f.write(struct.pack("<6d", 20, 39, 40, 55, 1, 1) + struct.pack(f"<{len(nodes)}d", *nodes))
        own = Server(grid_dir=folder)
        try:
            status, area = own.json("GET", "/api/v1/area")
        finally:
            own.stop()
        self.assertEqual(status, 200)
        self.assertEqual([f["properties"] for f in area["features"]], [{"grid": "EGG97_QGRJ.GRD", "system": "etrs89"}])
        self.assertEqual(area["features"][0]["geometry"]["coordinates"], [[
            [[22, 42], [37, 42], [37, 49], [32, 49], [32, 53], [22, 53], [22, 42]],  # anticlockwise
            [[27, 46], [27, 50], [31, 50], [31, 46], [27, 46]],  # the hole, clockwise
        ]])

    def point_markers(self):
        return self.browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-icon:not(.outside-marker)")

    def test_marker_cleared_after_error_and_numbers_on_a_new_source(self):
        self.choose(5)  # st70 -> etrs89
        result = self.find("point-result-text")
        self.type_point("587700.404", "326177.223")
        self.find("point-go").click()
        wait_for(self.browser, lambda: len(self.point_markers()) == 1, "the marker")
        self.type_point("19000", "500000")
        self.find("point-go").click()
        wait_for(self.browser, self.find("point-error").is_displayed, "the error")
        self.assertEqual(self.point_markers(), [])
        # Another target: the same numbers converted anew; another source:
        # numbers and result cleared, not read in the other system.
        self.type_point("587700.404", "326177.223")
        self.find("point-go").click()
        wait_for(self.browser, result.is_displayed, "the result")
        self.choose(7)  # st70 -> st30
        expected = self.cli_points("st70", "st30", "587700.404 326177.223\n").strip()
        wait_for(self.browser, lambda: result.text == expected, f"the Stereo 30 result {expected!r}")
        self.choose(0)  # etrs89 -> st70
        self.assertEqual([self.find(f).get_attribute("value") for f in ("point-x", "point-y", "point-z")], ["", "", ""])
        self.assertFalse(self.find("point-result").is_displayed())
        self.assertEqual(self.point_markers(), [])

    def test_degrees_minutes_seconds_read_and_written(self):
        # Read: the decimal degrees computed by hand (25' = 0.416666..°,
        # 36.3" = 0.010083..°); written: the seconds to 1e-5.
        read = [  # text, axis, degrees
            ("44°25'36.3\"N", "lat", 44 + 25 / 60 + 36.3 / 3600), ("44 25 36.3", "lat", 44.42675),
            ("N 44 25 36,3", "lat", 44.42675), ("44°25′36.3″ N", "lat", 44.42675),
            ("26°06'E", "lon", 26.1), ("26 6 0 E", "lon", 26.1), ("0 30 V", "lon", -0.5),
            ("0°30'W", "lon", -0.5), ("-23.5", "lon", -23.5), ("44,5", "lat", 44.5),
            ("26 E", "lat", "hemisphere"), ("44 60 0", "lat", "minutes"), ("44.5 30", "lat", "notNumber"),
        ]
        written = [  # degrees, letters, text
            (44.42675, ["N", "S"], "44°25′36.30000″ N"), (-0.5, ["E", "V"], "0°30′00.00000″ V"),
            (26.999999999, ["E", "V"], "27°00′00.00000″ E"), (23.000002778, ["E", "V"], "23°00′00.01000″ E"),
        ]
        got = self.browser.execute_async_script("""
            const [read, written, done] = arguments;
            import('/dms.js').then((m) => done([
              read.map(([text, axis]) => { const r = m.readDegrees(text, axis); return r.error || r.value; }),
              written.map(([value, letters]) => m.formatDegrees(value, letters))]));""", read, written)
        self.assertEqual(got[0], [r[2] for r in read])
        self.assertEqual(got[1], [w[2] for w in written])
        # Typed into the form: the point of the decimal degrees.
        self.choose(0)  # etrs89 -> st70
        self.type_point("26°06'E", "44°25'36.3\"N")
        self.find("point-go").click()
        expected = self.cli_points("etrs89", "st70", "26.1 44.42675\n").strip()
        wait_for(self.browser, lambda: self.find("point-result-text").text == expected, f"the result {expected!r}")

    def test_reverse_moves_the_result_into_the_input(self):
        # There and back: the geographic result in degrees, minutes and
        # seconds is the point typed (44°25'36.3"N 26°06'E) within 1e-4".
        self.choose(0)  # etrs89 -> st70
        self.type_point("26.1", "44.42675", "120")
        self.find("point-go").click()
        result = self.find("point-result-text")
        there = self.cli_points("etrs89", "st70", "26.1 44.42675 120\n", "--exact").split()
        wait_for(self.browser, result.is_displayed, "the result")
        self.find("point-reverse").click()
        self.assertEqual(self.find("transformation").get_attribute("value"), "5")  # st70 -> etrs89
        self.assertEqual([float(self.find(f).get_attribute("value")) for f in ("point-x", "point-y", "point-z")],
                         [float(v) for v in there])
        wait_for(self.browser, lambda: len(self.browser.find_elements(By.CSS_SELECTOR, "#point-result-list .dms")) == 2,
                 "the result in degrees, minutes and seconds")
        shown = [e.text for e in self.browser.find_elements(By.CSS_SELECTOR, "#point-result-list .dms")]
        for text, (degrees, minutes, seconds, letter) in zip(shown, [(26, 6, 0.0, "E"), (44, 25, 36.3, "N")]):
            d, m, s, hemisphere = re.fullmatch(r"(\d+)°(\d\d)′(\d\d\.\d{5})″ ([ENSV])", text).groups()
            self.assertEqual((int(d), int(m), hemisphere), (degrees, minutes, letter))
            self.assertAlmostEqual(float(s), seconds, delta=1e-4)

    def test_plain_names_and_a_phone_layout(self):
        names = [o.text for o in self.browser.find_elements(By.CSS_SELECTOR, "#transformation option")]
        self.assertEqual(names, [
            "ETRS89 → Stereo 70", "ETRS89 → Stereo 30 București", "Stereo 30 București → Stereo 70",
            "Stereo 70 → TM zona 34/35", "Stereo 70 → ETRS89-LAEA", "Stereo 70 → ETRS89",
            "Stereo 30 București → ETRS89", "Stereo 70 → Stereo 30 București", "TM zona 34/35 → Stereo 70",
            "ETRS89-LAEA → Stereo 70"])
        self.choose(5)
        self.assertEqual(self.find("transformation-code").text,
                         "În fereastra metodei: [E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [L,B,(h)]_ETRS89")
        self.find("lang-en").click()
        self.assertEqual(Select(self.find("transformation")).first_selected_option.text, "Stereo 70 → ETRS89")
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#transformation option")[3].text,
                         "Stereo 70 → TM zone 34/35")
        self.find("lang-ro").click()
        # A phone 390 px wide: each name whole in the list, the numbers of
        # a result inside their card, nothing wider than the screen.
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                     {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        try:
            self.type_point("587700.404", "326177.223", "85.258")
            self.find("point-exact").click()
            self.find("point-go").click()
            wait_for(self.browser, self.find("point-result").is_displayed, "the result")
            overflow = self.browser.execute_script("""
                const select = document.getElementById('transformation');
                const style = getComputedStyle(select);
                const context = document.createElement('canvas').getContext('2d');
                context.font = `${style.fontSize} ${style.fontFamily}`;
                const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
                const cut = [...select.options].filter((o) => context.measureText(o.text).width > room).map((o) => o.text);
                const out = [];
                document.querySelectorAll('.card').forEach((card) => {
                  const box = card.getBoundingClientRect();
                  card.querySelectorAll('*').forEach((e) => {
                    if (e.closest('.table-wrap, .leaflet-container') || !e.getClientRects().length) return;
                    const r = e.getBoundingClientRect();
                    if (r.right > box.right + 0.5 || r.left < box.left - 0.5) out.push(e.id || e.tagName + ':' + e.textContent.slice(0, 30));
                  });
                });
                return {cut, out, page: document.documentElement.scrollWidth};""")
            self.assertEqual(overflow, {"cut": [], "out": [], "page": 390})
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_help_page_in_both_languages_and_the_api_page(self):
        self.browser.find_element(By.CSS_SELECTOR, "footer a[href='/help.html']").click()
        wait_for(self.browser, lambda: self.browser.execute_script("return document.body.dataset.ready === 'true'"),
                 "the help page")
        headings = lambda: [h.text for h in self.browser.find_elements(By.CSS_SELECTOR, "main h2") if h.is_displayed()]  # noqa: E731
        self.assertEqual(headings(), ["Metoda", "Precizia", "Grilele", "API"])
        self.find("lang-en").click()
        self.assertEqual(headings(), ["The method", "Accuracy", "The grids", "The API"])
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "html").get_attribute("lang"), "en")
        self.browser.find_element(By.XPATH, "//article[@lang='en']//a[@href='/api.html']").click()
        wait_for(self.browser, lambda: self.browser.execute_script("return document.body.dataset.ready === 'true'")
                 and self.browser.find_elements(By.CSS_SELECTOR, "#api-paths li"), "the API page")
        status, doc = self.server.json("GET", "/openapi.json")
        listed = [li.find_element(By.TAG_NAME, "code").text for li in self.browser.find_elements(By.CSS_SELECTOR, "#api-paths li")]
        self.assertEqual(sorted(set(listed)), sorted(doc["paths"]))
        point = self.find("getPoint")
        self.assertIn("from", [td.text for td in point.find_elements(By.CSS_SELECTOR, "td:first-child")])
        self.assertIn('"x": 587700.4040513906', point.find_element(By.CSS_SELECTOR, ".api-example").text)
        # The page's own language is the one the help page left.
        open_page(self.browser, self.server.url)
        self.assertEqual(self.find("tab-points").text, "List of points")

    def test_file_above_the_upload_limit_refused_in_the_page(self):
        small = Server("--max-upload-mb", "1")
        try:
            open_page(self.browser, small.url)
            big = self.path("mare.geojson")
            with open(big, "w") as f:
                f.write('{"type": "FeatureCollection", "features": []}' + " " * (2 * 1024 * 1024))
            self.tab("files")
            self.find("file-input").send_keys(big)
            error = self.find("file-error")
            wait_for(self.browser, error.is_displayed, "the refusal")
            self.assertIn("cel mult 1 MB", error.text)
            self.find("file-go").click()
            time.sleep(0.5)
            self.assertIn("cel mult 1 MB", error.text)
            self.assertNotIn("/api/v1/convert", small.log_text())
        finally:
            small.stop()
            shutil.rmtree(small.tmp, ignore_errors=True)

    def test_language_switch_is_remembered(self):
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "html").get_attribute("lang"), "ro")
        self.choose(5)
        self.find("lang-en").click()
        self.assertEqual(self.find("point-y-label").text, "Northing N (m) — surveyors’ “X”")
        self.assertEqual(self.find("tab-files").text, "Files")
        open_page(self.browser, self.server.url)
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "html").get_attribute("lang"), "en")
        self.assertEqual(self.find("tab-points").text, "List of points")
        self.find("lang-ro").click()
        self.assertEqual(self.find("tab-points").text, "Listă de puncte")


if __name__ == "__main__":
    server_case.main()
