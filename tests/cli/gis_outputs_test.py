#!/usr/bin/python3
"""The command line's outputs as a GIS reads them, through GDAL's Python
bindings: the system GDAL identifies from the .prj, the table's letters
through the .cpg, the refusal of an input whose .prj names another system,
`krestel check`, folders of files, and the progress line on a terminal.

Usage: gis_outputs_test.py KRESTEL DATA_DIR (the project's data/ folder).
"""
import os
import pty
import re
import resource
import shutil
import subprocess

import krestel_case
from krestel_case import KrestelCase, krestel
from osgeo import ogr, osr

ogr.UseExceptions()
osr.UseExceptions()



def write_points(path, points, srs_epsg=None, fields=None, encoding="UTF-8"):
    """A PointZ shapefile through GDAL; `fields` maps a name to one value a point."""
    driver = ogr.GetDriverByName("ESRI Shapefile")
    data = driver.CreateDataSource(path)
    srs = None
    if srs_epsg:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(srs_epsg)
    layer = data.CreateLayer(os.path.splitext(os.path.basename(path))[0], srs, ogr.wkbPoint25D,
                             [f"ENCODING={encoding}"])
    for name in (fields or {}):
        layer.CreateField(ogr.FieldDefn(name, ogr.OFTString))
    for n, (x, y, z) in enumerate(points):
        feature = ogr.Feature(layer.GetLayerDefn())
        for name, values in (fields or {}).items():
            feature.SetField(name, values[n])
        point = ogr.Geometry(ogr.wkbPoint25D)
        point.AddPoint(x, y, z)
        feature.SetGeometry(point)
        layer.CreateFeature(feature)
    del layer
    data = None  # closes the file


def identified_epsg(path):
    data = ogr.Open(path)
    srs = data.GetLayer(0).GetSpatialRef().Clone()
    srs.AutoIdentifyEPSG()
    return int(srs.GetAuthorityCode(None))


def prj_gdal_writes(epsg, folder):
    path = os.path.join(folder, f"gdal{epsg}.shp")
    write_points(path, [(0, 0, 0)], srs_epsg=epsg)
    with open(path[:-4] + ".prj", "rb") as f:
        return f.read()


class GisOutputs(KrestelCase):
    def convert(self, source, target, inp, out, *options, env=None):
        return krestel("shapefile", source, target, inp, out, "--grid-dir", self.grids, *options, env=env)

    def test_every_target_system_is_identified_from_the_prj_gdal_would_write(self):
        rows = [("etrs89", "st70", "parcel_etrs89", 3844), ("etrs89", "st30", "parcel_etrs89", 31600),
                ("st70", "etrs89", "parcel_st70", 4258), ("st70", "tmz34", "parcel_st70", 25834),
                ("st70", "tmz35", "parcel_st70", 25835), ("st70", "laea", "parcel_st70", 3035)]
        for source, target, sample, epsg in rows:
            with self.subTest(f"{source} -> {target}"):
                out = self.path(f"{target}.shp")
                run = self.convert(source, target, os.path.join(self.sample, sample + ".shp"), out)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(identified_epsg(out), epsg)
                with open(out[:-4] + ".prj", "rb") as f:
                    self.assertEqual(f.read(), prj_gdal_writes(epsg, self.dir))

    def test_letters_of_the_table_survive_through_the_cpg(self):
        # The legacy code page has the letters with a cedilla, not a comma below.
        for encoding, cpg_name, names in [("UTF-8", "in.cpg", ["Brașov", "Țăndărei", "Câmpina", "Însurăței"]),
                                          ("CP1250", "in.CPG", ["Braşov", "Ţăndărei", "Câmpina", "Însurăţei"])]:
            with self.subTest(encoding):
                for old in os.listdir(self.dir):
                    os.remove(self.path(old))
                write_points(self.path("in.shp"), [(25.0 + n / 10, 46.0, 300.0) for n in range(4)],
                             fields={"nume": names}, encoding=encoding)
                if cpg_name != "in.cpg":
                    os.rename(self.path("in.cpg"), self.path(cpg_name))
                with open(self.path(cpg_name), "rb") as f:
                    cpg = f.read()
                run = self.convert("etrs89", "st70", self.path("in.shp"), self.path("out.shp"))
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(self.path("out.cpg"), "rb") as f:
                    self.assertEqual(f.read(), cpg)
                data = ogr.Open(self.path("out.shp"))
                self.assertEqual([feature.GetField("nume") for feature in data.GetLayer(0)], names)

    def test_spatial_indexes_are_neither_copied_nor_left_stale(self):
        shutil.copy(os.path.join(self.sample, "towns_etrs89.shp"), self.path("in.shp"))
        shutil.copy(os.path.join(self.sample, "towns_etrs89.shx"), self.path("in.shx"))
        shutil.copy(os.path.join(self.sample, "towns_etrs89.dbf"), self.path("in.dbf"))
        data = ogr.Open(self.path("in.shp"), 1)
        data.ExecuteSQL("CREATE SPATIAL INDEX ON in")
        data = None  # closes the file
        self.assertTrue(os.path.exists(self.path("in.qix")))
        for stale in ("out.qix", "out.sbn", "out.sbx"):
            with open(self.path(stale), "w") as f:
                f.write("index of an earlier output")
        run = self.convert("etrs89", "st70", self.path("in.shp"), self.path("out.shp"))
        self.assertEqual(run.returncode, 0, run.stderr)
        for index in ("out.qix", "out.sbn", "out.sbx"):
            self.assertFalse(os.path.exists(self.path(index)), index)

    def test_an_input_prj_that_names_another_system_is_refused_unless_forced(self):
        points = [(25.0, 46.0, 300.0), (24.0, 45.5, 200.0)]
        write_points(self.path("says_st70.shp"), points, srs_epsg=3844)
        run = self.convert("etrs89", "st70", self.path("says_st70.shp"), self.path("out.shp"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("st70 (EPSG:3844)", run.stderr)
        self.assertIn("etrs89 (EPSG:4258)", run.stderr)
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith("out")])
        run = self.convert("etrs89", "st70", self.path("says_st70.shp"), self.path("out.shp"), "--force")
        self.assertEqual(run.returncode, 0, run.stderr)
        # A .prj of a system outside the six (WGS 84) or of the source itself passes silently.
        for epsg, name in [(4326, "wgs84"), (4258, "etrs89")]:
            write_points(self.path(name + ".shp"), points, srs_epsg=epsg)
            run = self.convert("etrs89", "st70", self.path(name + ".shp"), self.path(name + "_out.shp"))
            self.assertEqual((run.returncode, run.stderr), (0, ""), name)

    def test_check_lists_every_failing_vertex(self):
        write_points(self.path("in.shp"), [(25.0, 46.0, 300.0), (10.0, 45.0, 1.5), (24.0, 45.5, 2.0),
                                           (40.0, 47.0, 3.0)])
        run = krestel("check", "etrs89", "st70", self.path("in.shp"), "--grid-dir", self.grids)
        self.assertEqual(run.returncode, 1)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "record,part,vertex,x,y,z,message")
        self.assertEqual([line.split(",")[:6] for line in lines[1:]],
                         [["1", "", "0", "10", "45", "1.5"], ["3", "", "0", "40", "47", "3"]])
        self.assertTrue(lines[1].endswith('Eroare: nu se poate transforma shape 1 vertice 0"'), lines[1])
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith("out")])
        write_points(self.path("good.shp"), [(25.0, 46.0, 300.0)])
        run = krestel("check", "etrs89", "st70", self.path("good.shp"), "--grid-dir", self.grids)
        self.assertEqual((run.returncode, run.stdout), (0, "record,part,vertex,x,y,z,message\n"))

    def test_every_message_is_a_line_of_its_own(self):
        """The grid reader's message and the job's line, which the window's
        console shows run together, are two lines on standard error."""
        write_points(self.path("in.shp"), [(25.0, 46.0, 300.0), (10.0, 45.0, 1.5)])
        geoid = "Error: Outside bounding box of EGG97_QGRJ.GRD!"
        for command, job_line in [
                (["shapefile", "etrs89", "st70", self.path("in.shp"), self.path("out.shp")],
                 "Eroare: nu se poate transforma shape 1 vertice 0"),
                (["convert", "etrs89", "st70", self.path("in.shp"), self.path("out.gpkg")],
                 "Eroare: nu se poate transforma layer in feature 1 vertice 0")]:
            with self.subTest(command=command[0]):
                run = krestel(*command, "--grid-dir", self.grids, "--threads", "2")
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr.splitlines()[:2], [geoid, job_line])

    def test_a_folder_converts_file_by_file_with_a_summary(self):
        os.makedirs(self.path("in/sub"))
        for name in ("a", "b", "sub/c"):
            write_points(self.path(f"in/{name}.shp"), [(25.0, 46.0, 300.0)])
        write_points(self.path("in/bad.shp"), [(25.0, 46.0, 300.0), (10.0, 45.0, 0.0)])
        run = krestel("shapefile", "etrs89", "st70", self.path("in"), self.path("out"), "--recursive", "-j", "2",
                      "--grid-dir", self.grids)
        self.assertEqual(run.returncode, 1)
        self.assertIn("krestel: 3 converted, 1 failed:", run.stderr)
        self.assertIn("bad.shp: Error: Outside bounding box", run.stderr)
        for name in ("a", "b", "sub/c"):
            self.assertEqual(identified_epsg(self.path(f"out/{name}.shp")), 3844, name)
        self.assertFalse(os.path.exists(self.path("out/bad.shp")))
        # Files named one by one go to the folder under their own names.
        run = krestel("shapefile", "etrs89", "st70", self.path("in/a.shp"), self.path("in/b.shp"),
                      self.path("list/"), "--grid-dir", self.grids)
        self.assertEqual((run.returncode, sorted(os.listdir(self.path("list")))),
                         (0, ["a.cpg", "a.dbf", "a.prj", "a.shp", "a.shx", "b.cpg", "b.dbf", "b.prj", "b.shp",
                              "b.shx"]))

    def test_a_folder_converts_in_this_one_process_with_the_exit_status_of_its_worst_file(self):
        os.makedirs(self.path("in"))
        for name in ("a", "b", "c"):
            write_points(self.path(f"in/{name}.shp"), [(25.0, 46.0, 300.0)])
        trace = self.path("calls")
        # LeakSanitizer cannot run under a tracer: off for this run (the sanitized builds).
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=fork,vfork,clone,clone3", "-o", trace,
                              krestel_case.KRESTEL, "shapefile", "etrs89", "st70", self.path("in"), self.path("out"),
                              "-j", "3", "--grid-dir", self.grids], capture_output=True, text=True, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(trace) as f:
            calls = [line for line in f if "clone" in line or "fork(" in line]
        self.assertEqual([call for call in calls if "CLONE_THREAD" not in call], [])  # no process
        self.assertTrue(calls)  # the files ran on threads
        # Without the Stereo 70 grid: the installation's fault, 3, for the whole run.
        partial = self.path("partial")
        os.makedirs(partial)
        shutil.copy(os.path.join(self.grids, "EGG97_QGRJ.GRD"), partial)
        write_points(self.path("in/far.shp"), [(10.0, 45.0, 0.0)])
        run = krestel("shapefile", "etrs89", "st70", self.path("in"), self.path("out2"), "--grid-dir", partial)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("krestel: 0 converted, 4 failed:", run.stderr)
        self.assertIn("a.shp: I/O " + partial, run.stderr)

    def test_threads_the_system_cannot_start_are_done_without(self):
        """Under an address-space limit that leaves room for a few thread
        stacks, --threads 300 gives the bytes of one thread, never an abort."""
        with open(krestel_case.KRESTEL, "rb") as program:
            if re.search(rb"__(asan|tsan)_init", program.read()):
                self.skipTest("a sanitizer's shadow memory exceeds any address space limit")
        points = "".join(f"{21 + n % 75 * 0.1:.7f} {44 + n % 38 * 0.1:.7f} {n % 900}.5\n" for n in range(3000))
        one = krestel("points", "etrs89", "st70", "--grid-dir", self.grids, "--threads", "1", stdin=points)
        self.assertEqual((one.returncode, len(one.stdout.splitlines())), (0, 3000), one.stderr)
        for megabytes in (150, 300):
            with self.subTest(megabytes=megabytes):
                limit = megabytes * 1024 * 1024
                run = subprocess.run(
                    [krestel_case.KRESTEL, "points", "etrs89", "st70", "--grid-dir", self.grids, "--threads", "300"],
                    input=points, capture_output=True, text=True,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, one.stdout, one.stderr))

    def test_a_pair_without_a_transformation_is_a_usage_error_for_every_command(self):
        for command in (["shapefile", "st70", "st70", self.path("a.shp"), self.path("b.shp")],
                        ["shapefile", "st70", "st70", self.path("a.shp"), self.path("out/")],
                        ["check", "st70", "st70", self.path("a.shp")],
                        ["convert", "st70", "st70", self.path("a.gpkg"), self.path("b.gpkg")],
                        ["points", "st70", "st70"], ["proj", "pipeline", "st70", "st70"]):
            with self.subTest(command=command[0]):
                run = krestel(*command)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.startswith(
                    "krestel: Eroare: sistem de coordonate invalid sau sisteme identice!\nUsage:"), run.stderr)

    def test_the_table_of_commands_is_what_help_the_man_page_and_completion_offer(self):
        repo = os.path.dirname(os.path.abspath(krestel_case.DATA))
        with open(os.path.join(repo, "packaging", "man", "krestel.1"), encoding="utf-8") as page:
            man = page.read().replace("\\-", "-")
        help_text = krestel("--help").stdout
        commands = krestel("--options").stdout.split()
        self.assertEqual(commands[:6], ["shapefile", "check", "convert", "points", "proj", "serve"])
        completion = os.path.join(repo, "packaging", "bash-completion", "krestel")
        for command in ("shapefile", "check", "convert", "points", "proj export", "proj pipeline"):
            options = krestel("--options", *command.split()).stdout.split()
            for option in options:
                with self.subTest(command=command, option=option):
                    self.assertIn(option, man)
                    self.assertIn(option, help_text)
            words = ["krestel", *command.split(), *(["OUT"] if command == "proj export" else []), "-"]
            script = (f"source {completion}; PATH={os.path.dirname(krestel_case.KRESTEL)}:$PATH; "
                      f"COMP_WORDS=({' '.join(words)}); COMP_CWORD={len(words) - 1}; _krestel; "
                      "echo ${COMPREPLY[@]}")
            offered = subprocess.run(["bash", "-c", script], capture_output=True, text=True).stdout.split()
            self.assertEqual(sorted(offered), sorted(o for o in options if o.startswith("-")), command)
        run = krestel("points", "st70", "etrs89", "--recursive")
        self.assertEqual((run.returncode, run.stderr.splitlines()[0]),
                         (2, "krestel: points takes FROM TO and --grid-dir, --exact, --ne, --names, --threads"))

    def test_a_folder_run_never_walks_into_its_own_output_or_a_folder_twice(self):
        os.makedirs(self.path("in/sub"))
        write_points(self.path("in/a.shp"), [(25.0, 46.0, 300.0)])
        write_points(self.path("in/sub/b.shp"), [(25.0, 46.0, 300.0)])
        os.symlink(self.path("in"), self.path("in/sub/loop"))   # back up: a loop
        os.symlink(self.path("in/sub"), self.path("in/again"))  # a folder reached twice
        for _ in range(2):
            run = krestel("shapefile", "etrs89", "st70", self.path("in"), self.path("in/out"), "--recursive",
                          "--grid-dir", self.grids)
            self.assertEqual((run.returncode, run.stderr.splitlines()[-1:]), (0, ["krestel: 2 converted, 0 failed"]))
        self.assertEqual(sorted(n for n in os.listdir(self.path("in/out")) if n.endswith(".shp")), ["a.shp"])
        self.assertEqual(sorted(os.listdir(self.path("in/out/sub"))),
                         ["b.cpg", "b.dbf", "b.prj", "b.shp", "b.shx"])

    def test_ctrl_c_leaves_no_temporaries_and_the_old_output(self):
        write_long_polylines(self.path("in"))
        for name, command in [
                ("shapefile", ["shapefile", "etrs89", "st70", self.path("in.shp"), self.path("out.shp")]),
                ("convert", ["convert", "etrs89", "st70", self.path("in.shp"), self.path("out.gpkg")])]:
            with self.subTest(name):
                for ext in ("shp", "gpkg"):
                    with open(self.path("out." + ext), "w") as f:
                        f.write("old output")
                before = sorted(os.listdir(self.dir))
                status, err = interrupted([krestel_case.KRESTEL, *command, "--grid-dir", self.grids], self.dir,
                                          lambda names: any("krestel-tmp" in n for n in names))
                self.assertEqual(status, 130, err)
                self.assertIn("interrupted", err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                with open(self.path("out.shp")) as f:
                    self.assertEqual(f.read(), "old output")

    def test_a_stop_while_the_output_is_committed_leaves_nothing(self):
        """SIGTERM once every feature is written (50 %: a GeoPackage commits as much
        again), while the driver commits and closes: nothing stands at the output."""
        import signal
        write_long_polylines(self.path("in"), records=8000)
        child = subprocess.Popen([krestel_case.KRESTEL, "convert", "etrs89", "st70", self.path("in.shp"),
                                  self.path("out.gpkg"), "--grid-dir", self.grids, "--progress=plain"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        for line in child.stderr:
            lines.append(line)
            if line.strip().isdigit() and int(line) >= 50:
                child.send_signal(signal.SIGTERM)
                break
        lines += child.stderr.readlines()
        child.wait()
        self.assertEqual(child.returncode, 130, "".join(lines))
        self.assertIn("interrupted", "".join(lines))
        self.assertEqual(sorted(name for name in os.listdir(self.dir) if not name.startswith("in.")), [])

    def test_progress_only_on_a_terminal(self):
        write_points(self.path("in.shp"), [(24.0 + n / 1000, 46.0, 1.0) for n in range(2000)])
        env = dict(os.environ, KRESTEL_PROGRESS_AFTER="0")
        args = ["etrs89", "st70", self.path("in.shp"), self.path("out.shp")]
        on_terminal = run_on_terminal([krestel_case.KRESTEL, "shapefile", *args, "--grid-dir", self.grids], env)
        self.assertIn("records", on_terminal)
        self.assertIn("%", on_terminal)
        self.assertTrue(on_terminal.endswith("\r\x1b[K"), repr(on_terminal[-40:]))
        quiet = run_on_terminal([krestel_case.KRESTEL, "shapefile", *args, "--grid-dir", self.grids, "--quiet"], env)
        self.assertEqual(quiet, "")
        piped = self.convert(*args, env=env)
        self.assertEqual((piped.returncode, piped.stderr), (0, ""))

    def test_plain_progress_is_whole_percents_between_the_messages(self):
        write_points(self.path("in.shp"), [(24.0 + n / 1000, 46.0, 1.0) for n in range(150)] + [(10.0, 45.0, 1.0)])
        for command, output, stdout_kept in [("check", [], True), ("convert", [self.path("out.gpkg")], False)]:
            with self.subTest(command):
                args = [command, "etrs89", "st70", self.path("in.shp"), *output, "--grid-dir", self.grids]
                plain = krestel(*args)
                with_progress = krestel(*args, "--progress=plain")
                self.assertEqual(with_progress.returncode, plain.returncode)
                if stdout_kept:
                    self.assertEqual(with_progress.stdout, plain.stdout)
                lines = with_progress.stderr.splitlines()
                percents = [int(line) for line in lines if line.isdigit()]
                self.assertEqual(percents, sorted(set(percents)))
                # A failed convert never reaches 100: its output never stands.
                self.assertTrue(percents[-1] < 100 if command == "convert" else percents[-1] == 100, percents[-1])
                self.assertEqual([line for line in lines if not line.isdigit()], plain.stderr.splitlines())
        self.assertEqual(krestel("points", "etrs89", "st70", "--progress=plain", stdin="").returncode, 2)

    def test_plain_progress_reaches_100_when_the_output_stands(self):
        """The writing, committing and moving count: a GeoPackage is most of
        its writing after its last feature."""
        write_long_polylines(self.path("in"))
        out = self.path("out.gpkg")
        process = subprocess.Popen([krestel_case.KRESTEL, "convert", "etrs89", "st70", self.path("in.shp"), out,
                                    "--grid-dir", self.grids, "--progress=plain"], stderr=subprocess.PIPE, text=True)
        standing_at = {}
        for line in process.stderr:
            if line.strip().isdigit():
                standing_at[int(line)] = os.path.exists(out)
        self.assertEqual(process.wait(), 0)
        self.assertTrue(standing_at[100])
        self.assertFalse(any(standing for percent, standing in standing_at.items() if percent < 100))


def write_long_polylines(base, records=4000, vertices=250):
    """A PolyLine shapefile of records x vertices over Romania, written byte
    by byte (fast), with a .dbf of one numeric field."""
    import array
    import struct
    content = 4 + 32 + 4 + 4 + 4 + 16 * vertices
    with open(base + ".shp", "wb") as shp, open(base + ".shx", "wb") as shx:
        length = 50 + records * (4 + content // 2)
        for f, words in ((shp, length), (shx, 50 + 4 * records)):
            f.write(struct.pack(">7i", 9994, 0, 0, 0, 0, 0, words))
            f.write(struct.pack("<2i4d", 1000, 3, 21.0, 44.0, 29.0, 48.0) + bytes(32))
        offset = 50
        for r in range(records):
            xy = array.array("d")
            for v in range(vertices):
                xy.extend((21.5 + 7.0 * v / vertices, 44.5 + 3.0 * r / records))
            shp.write(struct.pack(">2i", r + 1, content // 2))
            shp.write(struct.pack("<i4d2ii", 3, 21.5, 44.5, 28.5, 47.5, 1, vertices, 0) + xy.tobytes())
            shx.write(struct.pack(">2i", offset, content // 2))
            offset += 4 + content // 2
    with open(base + ".dbf", "wb") as dbf:
        dbf.write(struct.pack("<4BIHH20x", 3, 126, 1, 1, records, 32 + 32 + 1, 1 + 5))
        dbf.write(b"ID" + bytes(9) + b"N" + bytes(4) + bytes([5, 0]) + bytes(14) + b"\r")
        for r in range(records):
            dbf.write(b" " + str(r).rjust(5).encode())
        dbf.write(b"\x1a")


def interrupted(command, folder, started):
    """Runs `command`, sends it SIGINT once `started(names in folder)` holds,
    and gives its exit status and standard error."""
    import signal
    import time
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
    for _ in range(20000):
        if child.poll() is not None or started(os.listdir(folder)):
            break
        time.sleep(0.0005)
    child.send_signal(signal.SIGINT)
    _, err = child.communicate()
    return child.returncode, err


def run_on_terminal(command, env):
    """What `command` writes to its standard error when that is a terminal."""
    leader, follower = pty.openpty()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
                             env=env)
    os.close(follower)
    text = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal closed with the child
            break
        if not chunk:
            break
        text += chunk
    os.close(leader)
    assert child.wait() == 0
    return text.decode()


if __name__ == "__main__":
    krestel_case.main()
