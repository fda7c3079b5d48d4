"""The web page of `krestel serve` in Debian's headless Chromium (driven by
chromedriver and python3-selenium), with the command line as the oracle:
a typed point, a pasted list, a shapefile zip converted and downloaded, a
point outside the grids, a file above the upload limit, the language switch.

    python3 web_test.py KRESTEL DATA_DIR
"""
import os
import shutil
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

    def test_point_outside_the_grids_shows_the_message(self):
        self.choose(5)  # st70 -> etrs89
        self.type_point("19000", "500000")
        self.find("point-go").click()
        error = self.find("point-error")
        wait_for(self.browser, error.is_displayed, "the error")
        status, answer = self.server.json("GET", "/api/v1/point?from=st70&to=etrs89&x=19000&y=500000")
        self.assertEqual(status, 422)
        self.assertEqual(error.text, answer["error"].strip())
        self.assertIn("Eroare: punctul nu se poate transforma", error.text)
        self.assertFalse(self.find("point-result").is_displayed())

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
