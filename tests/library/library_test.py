#!/usr/bin/python3
"""libkrestel and `import krestel` against the command line: over the twelve
FROM TO pairs, with and without heights, every converted point is the same
double, bit for bit, as `krestel points --exact` writes, and every point it
refuses is refused, with its messages. Then the C usage errors, one context
called from several threads at once, Python's errors, and GeoPandas against
`krestel convert` on the sample layers.

Usage: library_test.py KRESTEL DATA_DIR PKG_CONFIG_DIR PYTHON_DIR [CFLAG ...]
  PKG_CONFIG_DIR: where krestel.pc is (build/pkgconfig, or /usr/lib/... for
  the installed package); PYTHON_DIR: the folder holding the package
  krestel ("-": Python's own path); CFLAGs: added when compiling the C
  program (the sanitizers of the build). KRESTEL_LIBRARY_TESTS in the
  environment names the tests to run (unittest names), all when unset.
"""
import concurrent.futures
import enum
import math
import os
import pathlib
import pickle
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy as np

KRESTEL, DATA, PKG_CONFIG_DIR, PYTHON_DIR = sys.argv[1:5]
EXTRA_CFLAGS = sys.argv[5:]
del sys.argv[1:]
if PYTHON_DIR != "-":
    sys.path.insert(0, PYTHON_DIR)
import krestel  # noqa: E402

GRIDS = os.path.realpath(os.path.join(DATA, "grids"))
HERE = os.path.dirname(os.path.abspath(__file__))

PAIRS = [("etrs89", "st70"), ("etrs89", "st30"), ("st30", "st70"), ("st70", "tmz34"), ("st70", "tmz35"),
         ("st70", "laea"), ("st70", "etrs89"), ("st30", "etrs89"), ("st70", "st30"), ("tmz34", "st70"),
         ("tmz35", "st70"), ("laea", "st70")]

# Points of Romania in ETRS89 (longitude, latitude, h), inside the demonstration grids.
ETRS89_POINTS = [(26.1, 44.43, 120.0), (23.6, 46.77, 402.5), (21.23, 45.75, 90.0), (27.59, 47.16, 60.25)]
# A point of each system that the method refuses: outside the grids.
REFUSED = {"etrs89": (10.0, 46.0, 100.0)}
REFUSED_PLANE = (1000.0, 1000.0, 10.0)


def cli_points(source, target, lines, *options):
    run = subprocess.run([KRESTEL, "points", source, target, "--grid-dir", GRIDS, "--exact", *options],
                         input="".join(line + "\n" for line in lines), capture_output=True, text=True)
    return run.stdout.splitlines(), run.stderr


def points_of_every_system():
    """The sample points in each of the six systems, made by the command line."""
    points = {"etrs89": ["%r %r %r" % p for p in ETRS89_POINTS]}
    for source, target in [("etrs89", "st70"), ("etrs89", "st30"), ("st70", "tmz34"), ("st70", "tmz35"),
                           ("st70", "laea")]:
        points[target], errors = cli_points(source, target, points[source])
        assert "*" not in "".join(points[target]), errors
    for system, lines in points.items():
        lines.append("%r %r %r" % REFUSED.get(system, REFUSED_PLANE))
    return points


POINTS = points_of_every_system()


def cases():
    """(source, target, input lines, with heights) over the pairs."""
    for source, target in PAIRS:
        for with_heights in (True, False):
            lines = [line if with_heights else " ".join(line.split()[:2]) for line in POINTS[source]]
            yield source, target, lines, with_heights


def as_doubles(line):
    """The numbers of an output line; None for a refused point."""
    fields = line.split()
    if "*" in fields:
        return None
    return [float.fromhex(f) if f.startswith(("0x", "-0x")) else float(f) for f in fields]


def bits(values):
    return None if values is None else [v.hex() for v in values]


# st70 500000 500000 to ETRS89 by the command line: (longitude, latitude).
POINTS_ST70_ETRS89 = as_doubles(cli_points("st70", "etrs89", ["500000.0 500000.0"])[0][0])

# The EPSG codes of each system (EPSG's registry): the first is the one written.
EPSG_CODES = {"etrs89": [4258, 4937], "st70": [3844, 31700], "st30": [31600], "tmz34": [25834, 3046],
              "tmz35": [25835, 3047], "laea": [3035]}


def method_messages(stderr):
    """The command line's lines for its first refused point, without the
    line naming the input line."""
    lines = []
    for line in stderr.splitlines():
        if line.startswith("Eroare: linia"):
            return lines
        lines.append(line)
    return lines


def library_dir():
    """The folder of libkrestel.so.1, as pkg-config names it."""
    env = dict(os.environ, PKG_CONFIG_PATH=PKG_CONFIG_DIR)
    return subprocess.run(["pkg-config", "--variable=libdir", "krestel"], env=env, capture_output=True,
                          text=True, check=True).stdout.strip()


def python_subprocess(code, *args, user=None):
    """/usr/bin/python3 -c CODE ARGS with the module on its path; a run that
    hangs fails the test rather than the suite."""
    env = dict(os.environ)
    if PYTHON_DIR != "-":
        env["PYTHONPATH"] = PYTHON_DIR
    return subprocess.run(["/usr/bin/python3", "-c", code, *args], env=env, capture_output=True, text=True,
                          timeout=120, user=user)


def sanitized():
    """A sanitizer's runtime reserves more address space than any limit leaves."""
    return bool(EXTRA_CFLAGS) or "LD_PRELOAD" in os.environ


def convert_elsewhere(transformer, x, y, z):
    """Runs in a process of a pool: the Transformer came pickled."""
    return os.getpid(), transformer.transform(x, y, z)


def folder_with(root, name, grids):
    """The folder `name` (str or bytes) made under `root`, holding links to
    the demonstration grids named."""
    folder = os.path.join(os.fsencode(root), os.fsencode(name))
    os.mkdir(folder)
    for grid in grids:
        os.symlink(os.fsencode(os.path.join(GRIDS, grid)), os.path.join(folder, os.fsencode(grid)))
    return folder if isinstance(name, bytes) else os.fsdecode(folder)


# Under a limit of the address space a little above what the process uses:
# in C through ctypes, or in Python, a call of 70 000 points with many
# threads asked for. Prints the limited call's outcome ("ok" or the code),
# then the first x of the same call once the limit is lifted.
UNDER_A_MEMORY_LIMIT = r"""
import ctypes, resource, sys
import numpy as np
door, grids, library, room = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def limited(call):
    size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (size + room, hard))
    try:
        return call()
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

x = np.full(70000, 500000.0)
if door == "c":
    c = ctypes.CDLL(library)
    c.krestel_open_threads.restype = ctypes.c_void_p
    c.krestel_open_threads.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
    c.krestel_transform.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                                    ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    c.krestel_transform.restype = ctypes.c_long
    c.krestel_last_code.argtypes = [ctypes.c_void_p]
    c.krestel_code_name.restype = ctypes.c_char_p
    context = c.krestel_open_threads(grids.encode(), 1000, None, 0)

    def call(count):
        xs, ys = x[:count].copy(), x[:count].copy()
        if c.krestel_transform(context, b"st70", b"etrs89", count, xs.ctypes.data, ys.ctypes.data, None, None) < 0:
            return c.krestel_code_name(c.krestel_last_code(context)).decode(), xs
        return "ok", xs
else:
    import krestel
    t = krestel.Transformer("st70", "etrs89", grid_dir=grids, threads=100000)

    def call(count):
        try:
            return "ok", t.transform(x[:count], x[:count])[0]
        except krestel.Error as error:
            return error.code, None

call(1)  # the grids read before the limit, no thread started
print(limited(lambda: call(x.size))[0])
print(call(x.size)[1][0].hex())
"""


def compile_c_program(folder):
    env = dict(os.environ, PKG_CONFIG_PATH=PKG_CONFIG_DIR)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "krestel"], env=env, capture_output=True,
                           text=True, check=True).stdout.split()
    libdir = subprocess.run(["pkg-config", "--variable=libdir", "krestel"], env=env, capture_output=True,
                            text=True, check=True).stdout.strip()
    program = os.path.join(folder, "points_through_c")
    subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", *EXTRA_CFLAGS,
                    os.path.join(HERE, "points_through_c.c"), "-o", program, *flags, "-lm", "-pthread",
                    f"-Wl,-rpath,{libdir}"], check=True)
    return program


class CApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="krestel-library-test-")
        cls.program = compile_c_program(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def through_c(self, source, target, lines, callers=1):
        run = subprocess.run([self.program, GRIDS, source, target, str(callers)], capture_output=True, text=True,
                             input="".join(line + "\n" for line in lines))
        self.assertEqual(run.returncode, 0, run.stderr)
        refused_line, _, message = run.stderr.partition("\n")
        return run.stdout.splitlines(), int(refused_line.split()[1]), message.rstrip("\n")

    def test_every_pair_gives_the_doubles_and_refusals_of_points_exact(self):
        for source, target, lines, with_heights in cases():
            with self.subTest(pair=(source, target), heights=with_heights):
                expected, cli_errors = cli_points(source, target, lines)
                got, refused, message = self.through_c(source, target, lines)
                self.assertEqual([bits(as_doubles(line)) for line in got],
                                 [bits(as_doubles(line)) for line in expected])
                self.assertEqual(refused, 1)
                self.assertEqual(message.split("\n"),
                                 method_messages(cli_errors) + ["Eroare: punctul nu se poate transforma"])

    def test_usage_errors_codes_and_the_small_functions(self):
        with tempfile.TemporaryDirectory() as partial:
            os.symlink(os.path.join(GRIDS, "EGG97_QGRJ.GRD"), os.path.join(partial, "EGG97_QGRJ.GRD"))
            run = subprocess.run([self.program, "--usage", GRIDS, partial], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_callers_on_one_context_at_once_get_the_one_thread_results(self):
        # More points than one batch, so the context's own threads convert too;
        # a refused point on each side of a batch's end.
        rng = np.random.default_rng(23)
        lines = ["%r %r %r" % (lon, lat, h) for lon, lat, h in
                 zip(rng.uniform(20.0, 30.0, 70000), rng.uniform(43.5, 48.5, 70000), rng.uniform(0, 900, 70000))]
        lines[32767] = lines[32768] = lines[69999] = "%r %r %r" % REFUSED["etrs89"]
        expected, _ = cli_points("etrs89", "st70", lines, "--threads", "1")
        got, refused, _ = self.through_c("etrs89", "st70", lines, callers=4)
        self.assertEqual(refused, sum(line.startswith("*") for line in expected))
        self.assertEqual([bits(as_doubles(line)) for line in got], [bits(as_doubles(line)) for line in expected])


class Python(unittest.TestCase):
    def test_every_pair_gives_the_doubles_and_refusals_of_points_exact(self):
        for source, target, lines, with_heights in cases():
            with self.subTest(pair=(source, target), heights=with_heights):
                expected, cli_errors = cli_points(source, target, lines)
                numbers = np.array([[float(n) for n in line.split()] for line in lines])
                t = krestel.Transformer(source, target, grid_dir=GRIDS)
                got = np.column_stack(t.transform(*numbers.T))
                want = [as_doubles(line) for line in expected]
                for row, wanted in zip(got, want):
                    if wanted is None:
                        self.assertTrue(np.isnan(row).all(), row)
                    else:
                        self.assertEqual(bits(list(row)), bits(wanted))
                with self.assertRaises(krestel.Error) as raised:
                    t.transform(*numbers.T, errors="raise")
                self.assertEqual(raised.exception.index, len(lines) - 1)
                self.assertEqual(raised.exception.message.split("\n"),
                                 method_messages(cli_errors) + ["Eroare: punctul nu se poate transforma"])

    def test_inputs_of_every_number_type_and_shape_give_new_float64_arrays(self):
        import pandas
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        want_x, want_y = t.transform([500000.0, 400000.0], [500000.0, 600000.0])
        for x, y in [([500000, 400000], [500000, 600000]),
                     (np.array([500000, 400000], dtype=np.int32), np.array([500000, 600000], dtype=np.uint32)),
                     (np.array([500000, 400000], dtype=np.float32), np.array([500000, 600000], dtype=np.float32)),
                     (pandas.Series([500000, 400000]), pandas.Series([500000.0, 600000.0]))]:
            with self.subTest(types=(type(x).__name__, getattr(x, "dtype", None))):
                got_x, got_y = t.transform(x, y)
                if isinstance(x, list):  # lists give lists: test_each_input_form_gives_its_form_back
                    got_x, got_y = np.array(got_x), np.array(got_y)
                self.assertEqual((got_x.dtype, got_x.shape), (np.float64, (2,)))
                np.testing.assert_array_equal(got_x, want_x)
                np.testing.assert_array_equal(got_y, want_y)
        given = np.array([[500000.0, 400000.0]] * 3)
        out_x, _ = t.transform(given, given)
        self.assertEqual(out_x.shape, (3, 2))
        self.assertEqual(given[0, 0], 500000.0)  # inputs untouched
        self.assertEqual(t.transform(np.float64(500000.0), 500000.0)[0].shape, ())

    def test_errors(self):
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        for call, error, words in [
                (lambda: krestel.Transformer("st70", "wgs84", grid_dir=GRIDS), ValueError, "unknown system code"),
                (lambda: krestel.Transformer("st70", "ST70", grid_dir=GRIDS), ValueError, "sisteme identice"),
                (lambda: krestel.Transformer("st70", "etrs89", grid_dir="/nonexistent"), krestel.Error,
                 "/nonexistent"),
                (lambda: krestel.Transformer("st70", "etrs89", grid_dir=HERE), krestel.Error, "none of the grid"),
                (lambda: t.transform([1.0, 2.0], [1.0]), ValueError, "differ in shape"),
                (lambda: t.transform([1.0], [1.0], [1.0, 2.0]), ValueError, "differ in shape"),
                (lambda: t.transform(["500000"], [500000]), TypeError, "numbers"),
                (lambda: t.transform([True], [False]), TypeError, "numbers"),
                (lambda: t.transform([1 + 2j], [1.0]), TypeError, "numbers"),
                (lambda: t.transform([None], [1.0]), TypeError, "numbers"),
                (lambda: t.transform([1.0], [1.0], errors="ignore"), ValueError, "errors"),
                (lambda: t.transform([500000.0, np.inf], [500000.0, 500000.0], errors="raise"), krestel.Error,
                 "point 1 cannot be converted"),
                (lambda: t.transform([500000.0, np.inf], [500000.0, 500000.0], errcheck=True), krestel.Error,
                 "point 1 cannot be converted"),
                (lambda: t.transform([np.inf], [500000.0], errors="nan", errcheck=True), krestel.Error,
                 "point 0 cannot be converted"),
                (lambda: list(t.itransform([(500000.0, 500000.0), (np.inf, 1.0)], errcheck=True)), krestel.Error,
                 "point 1 cannot be converted")]:
            with self.subTest(words=words):
                with self.assertRaisesRegex(error, words) as raised:
                    call()
                self.assertIsInstance(raised.exception, krestel.Error)  # each with its code
                self.assertIn(raised.exception.code, ("usage", "invalid_pair", "grid_missing", "not_finite"))
        for bad in (np.nan, np.inf, -np.inf):
            with self.subTest(input=bad):
                x, y, z = t.transform([bad, 500000.0], [500000.0, bad], [10.0, 10.0])
                self.assertTrue(np.isnan([x, y, z]).all())

    def test_threads_calling_one_transformer_get_the_one_thread_results(self):
        rng = np.random.default_rng(5)
        x, y = rng.uniform(200000, 800000, 100000), rng.uniform(250000, 750000, 100000)
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS, threads=1)
        want = t.transform(x, y)
        shared = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        results = [None] * 4

        def convert(k):
            results[k] = shared.transform(x, y)

        threads = [threading.Thread(target=convert, args=(k,)) for k in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for got in results:
            np.testing.assert_array_equal(got[0], want[0])
            np.testing.assert_array_equal(got[1], want[1])

    def test_each_transformer_reads_its_own_grid_folder(self):
        with tempfile.TemporaryDirectory() as other:
            os.symlink(os.path.join(GRIDS, "EGG97_QGRJ.GRD"), os.path.join(other, "EGG97_QGRJ.GRD"))
            full = krestel.Transformer("etrs89", "st70", grid_dir=GRIDS)
            without_plane_grid = krestel.Transformer("etrs89", "st70", grid_dir=other)
            for _ in range(2):
                self.assertFalse(np.isnan(full.transform([26.1], [44.43])[0]).any())
                for errors in ("nan", "raise"):  # the installation, not the data: raised either way
                    with self.assertRaisesRegex(krestel.GridError, "ETRS89_KRASOVSCHI42_2DJ.GRD.*" + other) as raised:
                        without_plane_grid.transform([26.1], [44.43], errors=errors)
                    self.assertEqual(raised.exception.code, "grid_missing")

    def test_a_refusal_of_the_data_and_one_of_the_setup_are_told_apart(self):
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        with self.assertRaises(krestel.OutsideGridError) as raised:
            t.transform([500000.0, 19000.0], [500000.0, 500000.0], errors="raise")
        self.assertEqual((raised.exception.code, raised.exception.index), ("outside_grid", 1))
        self.assertNotIsInstance(raised.exception, krestel.GridError)
        with self.assertRaises(krestel.RefusedError) as raised:
            t.transform([np.nan], [500000.0], errors="raise")
        self.assertEqual(raised.exception.code, "not_finite")

    def test_a_pickled_transformer_converts_alike_in_a_pool_of_processes(self):
        rng = np.random.default_rng(17)
        x, y, z = rng.uniform(200000, 800000, 80000), rng.uniform(250000, 750000, 80000), rng.uniform(0, 900, 80000)
        x[[5, 40000]] = 19000.0  # refused
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS, threads=2)
        want = t.transform(x, y, z)
        parts = np.array_split(np.arange(x.size), 4)
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            got = list(pool.map(convert_elsewhere, [t] * 4, *[[a[part] for part in parts] for a in (x, y, z)]))
        self.assertNotIn(os.getpid(), {pid for pid, _ in got})
        for k in range(3):
            self.assertEqual(np.concatenate([arrays[k] for _, arrays in got]).tobytes(), want[k].tobytes())

    def test_a_child_forked_after_the_threads_started_converts_and_closes_the_inherited_transformer(self):
        rng = np.random.default_rng(19)
        x, y = rng.uniform(200000, 800000, 80000), rng.uniform(250000, 750000, 80000)
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        want = t.transform(x, y)  # the context's threads started
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                got = t.transform(x, y)
                t.close()  # the parent's threads are not the child's: nothing to wait for
                status = 0 if all(g.tobytes() == w.tobytes() for g, w in zip(got, want)) else 3
            finally:
                os._exit(status)
        for _ in range(600):  # a child that hangs fails the test, not the suite
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            threading.Event().wait(0.1)
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            self.fail("the child hangs")
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)

    def test_a_transformer_keeps_its_grid_folder_and_threads_through_pickle(self):
        with tempfile.TemporaryDirectory() as root:
            odd = folder_with(root, b"grids\xff", os.listdir(GRIDS))  # a name that is no UTF-8
            cwd = os.getcwd()
            os.chdir(GRIDS)
            try:
                relative = krestel.Transformer("st70", "etrs89", threads=3)  # the current folder, taken now
            finally:
                os.chdir(cwd)
            for given, folder in [(GRIDS, GRIDS), (os.fsencode(GRIDS), GRIDS), (pathlib.Path(GRIDS), GRIDS),
                                  (odd, os.fsdecode(odd)), (os.fsdecode(odd), os.fsdecode(odd)), (None, GRIDS)]:
                with self.subTest(grid_dir=given):
                    t = relative if given is None else krestel.Transformer("st70", "etrs89", grid_dir=given,
                                                                           threads=3)
                    again = pickle.loads(pickle.dumps(t))
                    for each in (t, again):
                        self.assertEqual((each.source, each.target, each.grid_dir, each.threads),
                                         ("st70", "etrs89", folder, 3))
                        self.assertEqual(each.transform(np.array([500000.0]), np.array([500000.0]))[0].tobytes(),
                                         np.array([float(POINTS_ST70_ETRS89[0])]).tobytes())

    def test_masked_arrays_nan_heights_and_missing_values_of_pandas(self):
        import pandas
        # Two points inside the grids: each converted with its height, and in 2D.
        p, q = (500000.0, 500000.0, 100.0), (400000.0, 600000.0, 200.0)
        three = [as_doubles(line) for line in cli_points("st70", "etrs89", ["%r %r %r" % p, "%r %r %r" % q])[0]]
        two = [as_doubles(line) for line in cli_points("st70", "etrs89", ["%r %r" % p[:2], "%r %r" % q[:2]])[0]]
        nan = float("nan")
        converted = [three[0] + [False], three[1] + [False]]  # x, y, z, masked
        xs, ys, zs = [p[0], q[0]], [p[1], q[1]], [p[2], q[2]]
        refused = [nan, nan, nan, False]
        for case, x, y, z, options, want in [
                ("masked x", np.ma.masked_array(xs, [False, True]), ys, zs, {},
                 [converted[0], [q[0], q[1], q[2], True]]),
                ("masked z", xs, ys, np.ma.masked_array(zs, [True, False]), {},
                 [[p[0], p[1], p[2], True], converted[1]]),
                ("NaN height", xs, ys, [nan, q[2]], {}, [two[0] + [nan, False], converted[1]]),
                ("NaN height refused", xs, ys, [nan, q[2]], {"nan_heights": "refuse"}, [refused, converted[1]]),
                ("NaN height outside", [19000.0, q[0]], ys, [nan, q[2]], {}, [refused, converted[1]]),
                ("Float64 with NA", pandas.Series([p[0], None], dtype="Float64"), ys, zs, {},
                 [converted[0], refused]),
                ("Int64 heights with NA", xs, ys, pandas.Series([100, None], dtype="Int64"), {},
                 [converted[0], two[1] + [nan, False]]),
                ("object Series", pandas.Series(xs, dtype=object), pandas.Series([p[1], None], dtype=object), zs,
                 {}, [converted[0], refused])]:
            with self.subTest(case=case):
                got = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS).transform(x, y, z, **options)
                masked = any(isinstance(a, np.ma.MaskedArray) for a in (x, y, z))
                self.assertEqual([isinstance(a, np.ma.MaskedArray) for a in got], [masked] * 3)
                rows = [list(point) + [bool(np.ma.getmaskarray(got[0])[n])]
                        for n, point in enumerate(zip(*[np.ma.getdata(a) for a in got]))]
                self.assertEqual([bits(row[:3]) + row[3:] for row in rows], [bits(row[:3]) + row[3:] for row in want])
                if masked:
                    self.assertTrue((np.ma.getmaskarray(got[1]) == np.ma.getmaskarray(got[0])).all())
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        with self.assertRaises(krestel.RefusedError) as raised:
            t.transform(pandas.Series([p[0], None], dtype="Float64"), ys, errors="raise")
        self.assertEqual((raised.exception.code, raised.exception.index), ("not_finite", 1))
        t.transform(xs, ys, [nan, q[2]], errors="raise")  # a NaN height refuses nothing

    def test_close_and_with(self):
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        with t as same:
            self.assertIs(same, t)
            self.assertFalse(np.isnan(t.transform([500000.0], [500000.0])[0]).any())
        for _ in range(2):
            t.close()
            with self.assertRaisesRegex(krestel.UsageError, "closed") as raised:
                t.transform([500000.0], [500000.0])
            self.assertEqual(raised.exception.code, "usage")
        # Closed while other threads convert: each call converts or raises, none crashes.
        shared = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        x = np.full(70000, 500000.0)
        outcomes, started = [], threading.Barrier(5)

        def convert():
            started.wait()
            while True:
                try:
                    outcomes.append(bits(list(shared.transform(x, x)[0][[0, -1]])))
                except krestel.UsageError:
                    return

        threads = [threading.Thread(target=convert) for _ in range(4)]
        for thread in threads:
            thread.start()
        started.wait()
        shared.close()
        for thread in threads:
            thread.join()
        self.assertEqual({tuple(o) for o in outcomes} - {(POINTS_ST70_ETRS89[0].hex(),) * 2}, set())

    def test_grid_folders_threads_and_pairs_are_named_in_the_errors(self):
        with tempfile.TemporaryDirectory() as root:
            os.chmod(root, 0o755)  # for the run as another user
            quasigeoid = folder_with(root, "quasigeoid", ["EGG97_QGRJ.GRD"])
            unreadable = os.path.join(quasigeoid, "ETRS89_KRASOVSCHI42_2DJ.GRD")
            with open(unreadable, "wb") as grid:
                grid.write(b"\0" * 64)
            os.chmod(unreadable, 0)
            fifo = folder_with(root, "fifo", ["ETRS89_KRASOVSCHI42_2DJ.GRD", "ETRS89_Stereo30_2DJ.GRD"])
            os.mkfifo(os.path.join(fifo, "EGG97_QGRJ.GRD"))
            missing = os.path.join(os.fsencode(root), b"none\xff")
            for case, call, error, code, words in [
                    ("bytes folder that is no UTF-8", lambda: krestel.Transformer("st70", "etrs89", grid_dir=missing),
                     krestel.GridError, "grid_missing",
                     [os.fsdecode(root) + "/none\\xff: No such file or directory"]),
                    ("threads beyond a C int", lambda: krestel.Transformer("st70", "etrs89", GRIDS, threads=2**40),
                     krestel.UsageError, "usage", ["threads=1099511627776", "2147483647"]),
                    ("a pair without a transformation", lambda: krestel.Transformer("st70", "ST70", GRIDS),
                     krestel.UsageError, "invalid_pair",
                     ["no transformation from st70 to ST70; the pairs are etrs89 to st70, st70 to etrs89,",
                      "laea to st70\nEroare: sistem de coordonate invalid sau sisteme identice!"]),
                    ("an unknown code", lambda: krestel.Transformer("st70", "wgs84", GRIDS),
                     krestel.UsageError, "usage", ['unknown system code "wgs84"'])]:
                with self.subTest(case=case):
                    with self.assertRaises(error) as raised:
                        call()
                    self.assertEqual(raised.exception.code, code)
                    for text in words:
                        self.assertIn(text, str(raised.exception))
            # In a process of its own: a grid opened by a user who may not read
            # it (root reads any file), a FIFO that would hang the call.
            user = 65534 if os.geteuid() == 0 else None
            for folder, source, words in [(quasigeoid, "st70", unreadable + ": Permission denied"),
                                          (fifo, "etrs89", fifo + "/EGG97_QGRJ.GRD: not a regular file")]:
                with self.subTest(folder=folder):
                    run = python_subprocess(
                        "import sys, krestel\n"
                        "try:\n"
                        "    krestel.Transformer(sys.argv[2], 'st30', grid_dir=sys.argv[1]).transform([25.0], [46.0], [9.0])\n"
                        "except krestel.GridError as error:\n"
                        "    print(error.code, error)\n", folder, source, user=user)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertIn("grid_missing ", run.stdout)
                    self.assertIn(words, run.stdout)

    def test_many_threads_under_a_memory_limit_fail_the_call_not_the_process(self):
        if sanitized():
            self.skipTest("a sanitizer's shadow memory exceeds any address space limit")
        more_than_one_core = len(os.sched_getaffinity(0)) > 1
        want_x = POINTS_ST70_ETRS89[0].hex()
        library = os.path.join(library_dir(), "libkrestel.so.1")
        for door in ("c", "python"):
            # Room for no thread's stack; room for a few.
            for room, outcomes in [(4 << 20, {"no_resources"} if more_than_one_core else {"ok"}),
                                   (64 << 20, {"ok", "no_resources"})]:
                with self.subTest(door=door, room=room):
                    run = python_subprocess(UNDER_A_MEMORY_LIMIT, door, GRIDS, library, str(room))
                    self.assertEqual(run.returncode, 0, run.stderr)
                    outcome, x = run.stdout.split()
                    self.assertIn(outcome, outcomes)
                    self.assertEqual(x, want_x)  # the same call again, the limit lifted

    def test_each_input_form_gives_its_form_back(self):
        import pandas
        lon, lat = POINTS_ST70_ETRS89
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        # (input, type of the outputs, their values)
        for given, kind, want in [
                (500000.0, np.float64, [lon, lat]),
                (500000, np.float64, [lon, lat]),
                (np.float64(500000.0), np.float64, [lon, lat]),
                (np.int32(500000), np.float64, [lon, lat]),
                ([500000.0, 500000], list, [[lon, lon], [lat, lat]]),
                ((500000.0, 500000), tuple, [(lon, lon), (lat, lat)]),
                ([[500000.0], [500000.0]], list, [[[lon], [lon]], [[lat], [lat]]]),
                (np.array(500000.0), np.ndarray, [lon, lat]),
                (np.array([500000.0]), np.ndarray, [[lon], [lat]]),
                (pandas.Series([500000.0]), np.ndarray, [[lon], [lat]])]:
            with self.subTest(given=given):
                got = t.transform(given, given)
                self.assertEqual([type(g) for g in got], [kind, kind])
                self.assertEqual([np.shape(g) for g in got], [np.shape(w) for w in want])
                self.assertEqual([bits(np.ravel(g).tolist()) for g in got], [bits(np.ravel(w).tolist()) for w in want])
                item = got[0]
                while isinstance(item, (list, tuple)):
                    item = item[0]
                if kind is not np.ndarray:
                    self.assertIsInstance(item, float)  # Python's floats in lists, numpy's float64 for a number
        mixed = t.transform([500000.0], (500000.0,), [10.0])
        self.assertEqual([type(g) for g in mixed], [list, tuple, list])  # each its own input's form

    def test_itransform_yields_tuples_of_the_points_in_order(self):
        lines = POINTS["st70"]
        numbers = [tuple(float(n) for n in line.split()) for line in lines]
        with_heights = [as_doubles(line) for line in cli_points("st70", "etrs89", lines)[0]]
        flat = [as_doubles(line) for line in cli_points("st70", "etrs89", [line.rsplit(" ", 1)[0]
                                                                           for line in lines])[0]]
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        for case, points, want in [("tuples", numbers, with_heights),
                                   ("a generator", (p for p in numbers), with_heights),
                                   ("numpy rows", np.array(numbers), with_heights),
                                   ("lists", [list(p) for p in numbers], with_heights),
                                   ("2D", [p[:2] for p in numbers], flat)]:
            with self.subTest(case=case):
                got = list(t.itransform(points))
                self.assertEqual([type(p) for p in got], [tuple] * len(numbers))
                self.assertEqual([None if np.isnan(p).all() else bits(p) for p in got], [bits(w) for w in want])
        # Beyond the first run of points read at once: the points before the
        # refused one come out, then its error with its place in the whole.
        many = [(500000.0, 500000.0)] * 70000
        many[66000] = (19000.0, 500000.0)
        came = []
        with self.assertRaises(krestel.OutsideGridError) as raised:
            for point in t.itransform(iter(many), errors="raise"):
                came.append(point)
        self.assertEqual((raised.exception.index, raised.exception.code), (66000, "outside_grid"))
        self.assertEqual(len(came), 66000)
        self.assertEqual({tuple(bits(p)) for p in came}, {tuple(bits(POINTS_ST70_ETRS89))})
        for points, direction, error, words in [
                ([(1.0, 2.0), (1.0, 2.0, 3.0)], "FORWARD", krestel.UsageError, "point 1 has 3"),
                ([(1.0, 2.0, 3.0, 4.0)], "FORWARD", krestel.UsageError, "not of 4"),
                ([("500000", 1.0)], "FORWARD", krestel.InputTypeError, "numbers"),
                ([(1.0, 2.0)], "SIDEWAYS", krestel.UsageError, "direction")]:
            with self.subTest(points=points, direction=direction):
                with self.assertRaisesRegex(error, words):
                    list(t.itransform(points, direction=direction))

    def test_the_inverse_direction_and_the_inverse_transformer_give_the_reverse_pair(self):
        class Direction(enum.Enum):  # as pyproj's TransformDirection
            FORWARD = 0
            INVERSE = 1

        for source, target in PAIRS:
            with self.subTest(pair=(source, target)):
                lines = POINTS[target]
                expected, _ = cli_points(target, source, lines)
                numbers = np.array([[float(n) for n in line.split()] for line in lines])
                t = krestel.Transformer(source, target, grid_dir=GRIDS, threads=2)
                inverse = t.inverse()
                self.assertEqual((inverse.source, inverse.target, inverse.grid_dir, inverse.threads),
                                 (target, source, GRIDS, 2))
                want = [bits(as_doubles(line)) for line in expected]
                for got in [t.transform(*numbers.T, direction="INVERSE"), t.transform(*numbers.T, direction="inverse"),
                            t.transform(*numbers.T, direction=Direction.INVERSE), inverse.transform(*numbers.T)]:
                    rows = [None if np.isnan(row).all() else bits(list(row)) for row in np.column_stack(got)]
                    self.assertEqual(rows, want)
                with self.assertRaisesRegex(krestel.OutsideGridError, f"from {target} to {source}"):
                    t.transform(*numbers.T, errors="raise", direction="INVERSE")
        t = krestel.Transformer("st70", "etrs89", grid_dir=GRIDS)
        for direction in ("IDENT", 1, None):
            with self.subTest(direction=direction):
                with self.assertRaisesRegex(krestel.UsageError, '"FORWARD" or "INVERSE"'):
                    t.transform([1.0], [1.0], direction=direction)

    def test_repr_names_the_pair_grid_folder_and_threads(self):
        for source, target, threads, shown in [("etrs89", "st70", 0, "'etrs89', 'st70'"),
                                               (3844, "EPSG:4258", 3, "'st70', 'etrs89'")]:
            with self.subTest(source=source):
                t = krestel.Transformer(source, target, grid_dir=GRIDS, threads=threads)
                self.assertEqual(repr(t), f"krestel.Transformer({shown}, grid_dir={GRIDS!r}, threads={threads})")

    def test_transform_bounds_as_pyproj_gives_them(self):
        import pyproj
        box = (300000.0, 300000.0, 700000.0, 600000.0)  # Stereo 70 easting, northing
        got = krestel.Transformer(3844, 4258, grid_dir=GRIDS).transform_bounds(*box)
        theirs = pyproj.Transformer.from_crs(3844, 4258, always_xy=True).transform_bounds(*box)
        for ours, pyprojs in zip(got, theirs):  # PROJ's datum shift, not the grids: within 10 m
            self.assertAlmostEqual(ours, pyprojs, delta=1e-4)
        # pyproj's axes: northing first in, latitude first out, as from_crs(3844, 4258) reads and gives them
        northing_first = krestel.Transformer.from_crs(3844, 4258, grid_dir=GRIDS)
        self.assertEqual(northing_first.transform_bounds(box[1], box[0], box[3], box[2]), (got[1], got[0], got[3], got[2]))
        back = krestel.Transformer(4258, 3844, grid_dir=GRIDS).transform_bounds(*box, direction="INVERSE")
        self.assertEqual(back, got)  # INVERSE of 4258 -> 3844 is 3844 -> 4258
        t = krestel.Transformer(3844, 4258, grid_dir=GRIDS)
        partly_outside = (-2e6, 300000.0, 700000.0, 600000.0)
        inside_part = t.transform_bounds(*partly_outside)
        self.assertTrue(all(math.isfinite(v) for v in inside_part))
        self.assertEqual(inside_part[2:], (got[2], inside_part[3]))
        for call, error in [(lambda: t.transform_bounds(*partly_outside, errcheck=True), krestel.OutsideGridError),
                            (lambda: t.transform_bounds(-9e6, -9e6, -8e6, -8e6), krestel.OutsideGridError),
                            (lambda: t.transform_bounds(700000, 300000, 300000, 600000), krestel.UsageError),
                            (lambda: t.transform_bounds(*box, densify_pts=-1), krestel.UsageError)]:
            with self.assertRaises(error):
                call()

    def test_from_crs_takes_and_gives_the_axis_order_of_each_epsg_code(self):
        import pyproj
        codes = [code for s in krestel.transformations()["systems"] for code in [s["epsg"], *s["also_epsg"]]]
        self.assertEqual(sorted(krestel._NORTH_FIRST), sorted(codes))
        for code in codes:  # the table against pyproj's EPSG database
            with self.subTest(code=code):
                self.assertEqual(krestel._NORTH_FIRST[code],
                                 pyproj.CRS.from_epsg(code).axis_info[0].direction == "north")

        def swap(columns, north_first):
            return [columns[1], columns[0], *columns[2:]] if north_first else list(columns)

        def shown(code):
            return code if code in POINTS else int(str(code).split(":")[-1])

        # (from, to, always_xy, the input north first, the output north first)
        for source, target, always_xy, north_in, north_out in [
                (4258, 3844, False, True, True), ("EPSG:4258", "EPSG:3844", True, False, False),
                (4937, "st70", False, True, False), ("etrs89", "EPSG:31700", False, False, True),
                (3844, 25834, False, True, False), (31700, 3046, False, True, True),
                (3844, 31600, False, True, False), (31600, 4258, False, False, True), (3035, 3844, False, True, True)]:
            with self.subTest(source=source, target=target, always_xy=always_xy):
                plain = krestel.Transformer(source, target, grid_dir=GRIDS)
                t = krestel.Transformer.from_crs(source, target, always_xy=always_xy, grid_dir=GRIDS)
                again = pickle.loads(pickle.dumps(t))
                xy_in = list(np.array([[float(n) for n in line.split()] for line in POINTS[plain.source]]).T)
                xy_out = list(plain.transform(*xy_in))
                xy_back = list(plain.transform(*xy_out, direction="INVERSE"))
                given, want, want_back = swap(xy_in, north_in), swap(xy_out, north_out), swap(xy_back, north_in)
                for got, wanted in [(t.transform(*given), want), (again.transform(*given), want),
                                    (np.array(list(t.itransform(zip(*given)))).T, want),
                                    (t.transform(*want, direction="INVERSE"), want_back),
                                    (t.inverse().transform(*want), want_back),
                                    (again.inverse().transform(*want), want_back)]:
                    self.assertEqual(np.array(got).tobytes(), np.array(wanted).tobytes())
                self.assertEqual((t.source, t.target, again.always_xy), (plain.source, plain.target, always_xy))
                made = (f"krestel.Transformer.from_crs({shown(source)!r}, {shown(target)!r}, always_xy=False, "
                        f"grid_dir={GRIDS!r}, threads=0)")
                self.assertEqual({repr(t), repr(again)}, {made if north_in or north_out else repr(plain)})
                if not {source, target} & set(POINTS):  # pyproj knows the EPSG codes, not the system codes
                    theirs = pyproj.Transformer.from_crs(source, target, always_xy=always_xy).transform(*given[:2])
                    # pyproj shifts the datums its own way, by up to some 100 m; axes exchanged are 100 km off.
                    within = 1e-2 if plain.target == "etrs89" else 1000.0  # degrees or metres
                    np.testing.assert_allclose(np.array(theirs)[:, :-1], np.array(want[:2])[:, :-1], rtol=0,
                                               atol=within)  # the last point lies outside the grids
        st70, tmz34 = krestel.Transformer("st70", "tmz34", grid_dir=GRIDS).transform([500000.0], [400000.0])
        got = krestel.Transformer.from_crs(3844, 25834, grid_dir=GRIDS).transform([400000.0], (500000.0,))
        self.assertEqual(got, ([st70[0]], (tmz34[0],)))  # each output in the form of the input in its place

    def test_epsg_codes_name_the_systems_as_their_own_codes_do(self):
        # Each system to the first system it converts to, by its own code and by each EPSG form.
        targets = {source: target for source, target in reversed(PAIRS)}
        for system, codes in EPSG_CODES.items():
            lines = [" ".join(line.split()[:2]) for line in POINTS[system]]
            want = [bits(as_doubles(line)) for line in cli_points(system, targets[system], lines)[0]]
            numbers = np.array([[float(n) for n in line.split()] for line in lines])
            target_epsg = EPSG_CODES[targets[system]][0]
            for code in codes:
                for form in (code, np.int64(code), f"EPSG:{code}", f"epsg:{code}"):
                    with self.subTest(system=system, form=form):
                        t = krestel.Transformer(form, target_epsg, grid_dir=GRIDS)
                        self.assertEqual((t.source, t.target), (system, targets[system]))
                        rows = [None if np.isnan(row).all() else bits(list(row))
                                for row in np.column_stack(t.transform(*numbers.T))]
                        self.assertEqual(rows, want)
        for unknown, words in [(4326, "unknown system EPSG:4326"), ("EPSG:32635", "unknown system EPSG:32635"),
                               ("EPSG:", 'unknown system code "EPSG:"'), (True, 'unknown system code "True"'),
                               ("wgs84", 'unknown system code "wgs84"')]:
            with self.subTest(unknown=unknown):
                with self.assertRaisesRegex(krestel.UsageError, words) as raised:
                    krestel.Transformer(unknown, 3844, grid_dir=GRIDS)
                self.assertEqual(raised.exception.code, "usage")
                for named in ("etrs89 (EPSG:4258 or 4937)", "st70 (EPSG:3844 or 31700)", "laea (EPSG:3035)"):
                    self.assertIn(named, str(raised.exception))

    def test_the_package_carries_its_types_and_they_match_the_code(self):
        folder = os.path.dirname(krestel.__file__)
        for name in ("py.typed", "__init__.pyi", "geopandas.pyi"):
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), folder)
        # mypy's stubtest: every name and signature of the stubs against the imported package.
        env = dict(os.environ, PYTHONPATH=os.path.dirname(folder))
        with tempfile.TemporaryDirectory() as cache:
            run = subprocess.run(["/usr/bin/python3", "-m", "mypy.stubtest", "krestel"], cwd=cache, env=env,
                                 capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_transformations_and_version(self):
        table = krestel.transformations()
        self.assertEqual(len(table["transformations"]), 12)
        self.assertEqual({s["name"]: s["epsg"] for s in table["systems"]}["st70"], 3844)
        self.assertEqual(krestel.__version__, subprocess.run([KRESTEL, "--version"], capture_output=True,
                                                             text=True).stdout.split()[-1])


class GeoPandas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import geopandas
        cls.geopandas = geopandas
        cls.folder = tempfile.TemporaryDirectory(prefix="krestel-geopandas-test-")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def converted_by_cli(self, source, target, layer):
        output = os.path.join(self.folder.name, f"{layer}_{target}.gpkg")
        run = subprocess.run([KRESTEL, "convert", source, target, os.path.join(DATA, "sample", layer + ".shp"),
                              output, "--grid-dir", GRIDS], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return self.geopandas.read_file(output)

    def assert_same_coordinates(self, got, want):
        from shapely.geometry import mapping
        self.assertEqual([mapping(g) for g in got.geometry], [mapping(g) for g in want.geometry])

    def test_sample_layers_equal_krestel_convert(self):
        for layer, source, target in [("parcel_etrs89", "etrs89", "st70"), ("road_etrs89", "etrs89", "st70"),
                                      ("towns_etrs89", "etrs89", "st30"), ("parcel_st70", "st70", "etrs89"),
                                      ("road_st70", "st70", "laea"), ("towns_st70", "st70", "tmz35")]:
            with self.subTest(layer=layer, target=target):
                frame = self.geopandas.read_file(os.path.join(DATA, "sample", layer + ".shp"))
                frame.index = frame.index + 100  # an index of its own, kept
                got = frame.krestel.to(target, grid_dir=GRIDS, source=source)
                want = self.converted_by_cli(source, target, layer)
                self.assert_same_coordinates(got, want)
                self.assertEqual(got.crs.to_epsg(), want.crs.to_epsg())
                self.assertEqual(list(got.index), list(frame.index))
                attributes = [c for c in frame.columns if c != "geometry"]
                self.assertEqual(got[attributes].values.tolist(), frame[attributes].values.tolist())
                # The source system from the CRS alone gives the same.
                epsg = {s["name"]: s["epsg"] for s in krestel.transformations()["systems"]}[source]
                again = frame.set_crs(f"EPSG:{epsg}", allow_override=True)
                self.assert_same_coordinates(again.krestel.to(target, grid_dir=GRIDS), got)

    def test_geoseries_and_epsg_targets_equal_krestel_convert(self):
        import pyproj
        frame = self.geopandas.read_file(os.path.join(DATA, "sample", "towns_etrs89.shp"))
        frame.index = frame.index + 100
        want = self.converted_by_cli("etrs89", "st70", "towns_etrs89")
        transformer = krestel.Transformer("etrs89", "st70", grid_dir=GRIDS)
        without_crs = self.geopandas.GeoSeries(list(frame.geometry), index=frame.index, name="where")
        grids = {"grid_dir": GRIDS}
        # (what is converted, target, options, the result's EPSG code)
        for data, target, options, epsg in [
                (frame, "st70", grids, 3844), (frame, 3844, grids, 3844), (frame, "EPSG:3844", grids, 3844),
                (frame, "epsg:31700", grids, 31700), (frame, transformer, {}, 3844),
                (frame.geometry, "st70", grids, 3844), (frame.geometry, 31700, grids, 31700),
                (frame.geometry, transformer, {}, 3844),
                (frame, krestel.Transformer.from_crs(4258, 3844, grid_dir=GRIDS), {}, 3844),  # geometries: x, y
                (without_crs, "EPSG:3844", dict(grids, source=4258), 3844),
                (without_crs, 3844, dict(grids, source="EPSG:4937"), 3844),
                (without_crs, transformer, {}, 3844),
                (frame, pyproj.CRS.from_epsg(31700), grids, 31700),  # another layer's .crs
                (frame, "to_crs", dict(grids, epsg=3844), 3844), (frame.geometry, "to_crs", dict(grids, crs=3844), 3844)]:
            with self.subTest(kind=type(data).__name__, target=target, options=options):
                got = data.krestel.to_crs(**options) if target == "to_crs" else data.krestel.to(target, **options)
                self.assertIs(type(got), type(data))
                geometries = got if isinstance(got, self.geopandas.GeoSeries) else got.geometry
                self.assert_same_coordinates(self.geopandas.GeoDataFrame(geometry=geometries), want)
                self.assertEqual((got.crs.to_epsg(), list(got.index)), (epsg, list(frame.index)))
                if isinstance(got, self.geopandas.GeoSeries):
                    self.assertEqual(got.name, data.name)
        import pandas
        for call, error, words in [
                (lambda: frame.krestel.to(transformer, grid_dir=GRIDS), krestel.UsageError, "the Transformer's own"),
                (lambda: frame.set_crs(3844, allow_override=True).krestel.to(transformer), krestel.UsageError,
                 "converts from etrs89, but the GeoDataFrame's coordinates are in st70"),
                (lambda: frame.krestel.to(4326, grid_dir=GRIDS), krestel.UsageError, "unknown system EPSG:4326"),
                (lambda: frame.krestel.to(3844, grid_dir=GRIDS, source=3844), krestel.Error, "source=3844"),
                (lambda: without_crs.krestel.to(3844, grid_dir=GRIDS), krestel.Error, "GeoSeries has no CRS"),
                (lambda: pandas.Series([1.0]).krestel.to(3844), krestel.InputTypeError, "not a Series"),
                (lambda: frame.krestel.to_crs(grid_dir=GRIDS), krestel.UsageError, "one of crs and epsg"),
                (lambda: frame.krestel.to_crs(3844, epsg=3844, grid_dir=GRIDS), krestel.UsageError, "one of crs and epsg"),
                (lambda: frame.krestel.to(pyproj.CRS("+proj=tmerc +lon_0=24.3 +k=0.9991 +ellps=GRS80 +units=m"), grid_dir=GRIDS), krestel.UsageError,
                 "has no EPSG code")]:
            with self.subTest(words=words):
                with self.assertRaisesRegex(error, words) as raised:
                    call()
                self.assertEqual(raised.exception.code, "usage")

    def test_refusals_name_the_crs_or_the_row(self):
        from shapely.geometry import LineString, Point
        geometries = [Point(26.1, 44.43), LineString([(26.1, 44.43), (10.0, 46.0)])]
        frame = self.geopandas.GeoDataFrame({"name": ["in", "out"]}, index=["a", "b"], geometry=geometries,
                                            crs="EPSG:4258")
        without_crs = self.geopandas.GeoDataFrame({"name": ["in", "out"]}, geometry=geometries)
        for call, words, code in [
                (lambda: frame.krestel.to("st70", grid_dir=GRIDS), r"row 'b'.*Outside bounding box", "outside_grid"),
                (lambda: frame.set_crs("EPSG:32635", allow_override=True).krestel.to("st70", grid_dir=GRIDS),
                 "EPSG:32635", "usage"),
                (lambda: without_crs.krestel.to("st70", grid_dir=GRIDS), "no CRS", "usage"),
                (lambda: frame.krestel.to("st70", grid_dir=GRIDS, source="st30"), "source='st30'", "usage")]:
            with self.subTest(words=words):
                with self.assertRaisesRegex(krestel.Error, words) as raised:
                    call()
                self.assertEqual(raised.exception.code, code)
        with self.assertRaises(krestel.OutsideGridError) as raised:
            frame.krestel.to("st70", grid_dir=GRIDS)
        self.assertEqual((raised.exception.code, raised.exception.index), ("outside_grid", "b"))
        kept = frame.krestel.to("st70", grid_dir=GRIDS, errors="nan")
        self.assertEqual(kept.crs.to_epsg(), 3844)
        line = np.asarray(kept.geometry["b"].coords)
        self.assertTrue(np.isfinite(line[0]).all() and np.isnan(line[1]).all(), line)
        self.assertEqual(line[0].tolist(), list(kept.geometry["a"].coords[0]))


if __name__ == "__main__":
    # KRESTEL_LIBRARY_TESTS: the tests to run (unittest names), all when unset.
    unittest.main(verbosity=2, argv=[sys.argv[0], *os.environ.get("KRESTEL_LIBRARY_TESTS", "").split()])
