"""Krestel: coordinates between ETRS89, Stereo 70, Stereo 30, TM zones 34/35
and ETRS89-LAEA by the grid method, on numpy arrays.

    import krestel
    t = krestel.Transformer("etrs89", "st70", grid_dir="/usr/share/krestel/demo/grids")
    easting, northing, H = t.transform(lon, lat, h)

Systems are named by the command line's codes (etrs89, st70, st30, tmz34,
tmz35, laea) or by their EPSG codes, as numbers or "EPSG:NNNN" (4258/4937,
3844/31700, 31600, 25834/3046, 25835/3047, 3035). Axis order: x is ALWAYS
the longitude or the easting, y the latitude or the northing (surveyors'
Stereo 70 "X", the northing, is y); degrees and metres. The numbers are
those of `krestel points --exact`, bit for bit.

Code written for pyproj runs as it is: Transformer.from_crs("EPSG:4258",
"EPSG:3844", always_xy=True) is the same Transformer; without always_xy
the coordinates come in the axis order EPSG gives each code (4258:
latitude, longitude; 3844: northing, easting), and transform(...,
errcheck=True) raises for a refused point.

With GeoPandas installed, every GeoDataFrame and GeoSeries has
`gdf.krestel.to("st70", grid_dir=...)`, which converts every vertex (see
krestel.geopandas).
"""

import itertools as _itertools
import json as _json
import numbers as _numbers
import os as _os
import re as _re

import numpy as _np

from . import _krestel

__version__ = _krestel.version()
__all__ = ["Error", "RefusedError", "OutsideGridError", "GridError", "UsageError", "InputTypeError", "Transformer",
           "transformations", "__version__"]


class Error(Exception):
    """A point the method refuses, or grids that cannot be used.

    `code` names what happened, as the C library's krestel_code_name and the
    server's "code" do: "outside_grid", "outside_country",
    "outside_tm_zone", "not_finite" (the data), "grid_missing",
    "grid_damaged" (the installation), "invalid_pair", "usage" (the call),
    "no_resources" (no memory or thread left for the call); `message` holds
    the method's own lines; `index` the position (into the flattened arrays)
    of the first refused point, or the GeoDataFrame row's label, or None.
    """

    def __init__(self, text, message=None, index=None, code=None):
        super().__init__(text)
        self.message = text if message is None else message
        self.index = index
        self.code = code


class RefusedError(Error):
    """The method refuses a point: a fault of the data, not of the setup."""


class OutsideGridError(RefusedError):
    """The point lies outside a grid ("outside_grid") or at its no-data
    nodes, outside the country ("outside_country")."""


class GridError(Error):
    """A grid file the conversion needs is missing ("grid_missing") or
    damaged ("grid_damaged"), or the grid folder cannot be used
    ("grid_missing"): the installation, not the data."""


class UsageError(Error, ValueError):
    """A call krestel cannot make: an unknown system code ("usage"), a pair
    without a transformation ("invalid_pair"), arguments out of range or of
    different shapes, a closed Transformer ("usage")."""

    def __init__(self, text, message=None, index=None, code="usage"):
        super().__init__(text, message, index, code)


class InputTypeError(Error, TypeError):
    """Values that are not numbers: strings, booleans, objects ("usage")."""

    def __init__(self, text, message=None, index=None, code="usage"):
        super().__init__(text, message, index, code)


_SETUP_CODES = ("grid_missing", "grid_damaged")
_INT_RANGE = (-2**31, 2**31 - 1)  # the C library's int


def _error_class(code):
    """The Error subclass of a code."""
    if code in _SETUP_CODES:
        return GridError
    if code in ("outside_grid", "outside_country"):
        return OutsideGridError
    return RefusedError


def transformations():
    """The systems and the twelve transformations, as `krestel
    --list-transformations` gives them: {"quasigeoid_grid": str, "systems":
    [{"name", "epsg", "also_epsg", "geographic", "plane_grid"}, ...],
    "transformations": [{"case", "from", "to", "heights", ...}, ...]}."""
    return _json.loads(_krestel.transformations_json())


_EPSG_TEXT = _re.compile(r"\s*epsg:(\d+)\s*", _re.IGNORECASE)


def _epsg_given(code):
    """The EPSG code of `code` when it is one (an int, "EPSG:NNNN"), else None."""
    if isinstance(code, _numbers.Integral) and not isinstance(code, (bool, _np.bool_)):
        return int(code)
    written = _EPSG_TEXT.fullmatch(code) if isinstance(code, str) else None
    return int(written.group(1)) if written else None


# Whether EPSG puts the north axis first (latitude or northing, then
# longitude or easting) for each code the systems answer to:
# Transformer.from_crs without always_xy takes and gives the coordinates in
# that order, as pyproj does. Every EPSG code of transformations() has its row.
_NORTH_FIRST = {4258: True, 4937: True, 3844: True, 31700: True, 31600: False, 25834: False, 3046: True,
                25835: False, 3047: True, 3035: True}


def _swapped(columns, north_first):
    """The columns (x, y[, z]) with x and y exchanged when `north_first`:
    from the EPSG axis order to x, y and back."""
    return [columns[1], columns[0], *columns[2:]] if north_first else list(columns)


def _known_systems(systems):
    named = [f"{s['name']} (EPSG:{' or '.join(str(c) for c in [s['epsg'], *s['also_epsg']])})" for s in systems]
    return ", ".join(named[:-1]) + " or " + named[-1]


def _system_name(code):
    """The system code of `code`: a system code as given (any letter case),
    or the system of an EPSG code (int or "EPSG:NNNN"). Anything else raises
    UsageError naming the systems there are."""
    systems = transformations()["systems"]
    epsg = _epsg_given(code)
    if epsg is None:
        if isinstance(code, str) and code.lower() in {s["name"] for s in systems}:
            return code
        raise UsageError(f'unknown system code "{code}"; the systems are {_known_systems(systems)}')
    for system in systems:
        if epsg in [system["epsg"], *system["also_epsg"]]:
            return system["name"]
    raise UsageError(f"unknown system EPSG:{epsg}; the systems are {_known_systems(systems)}")


_EMPTY = _np.empty(0)


def _text(message):
    """A message of the C library (bytes, a path in it as the system gave
    it) as text; bytes that are no UTF-8 shown as \\xNN."""
    return message.decode("utf-8", "backslashreplace")


def _from_pandas(values):
    return type(values).__module__.partition(".")[0] == "pandas"


def _pandas_numbers(values):
    """A pandas object's values as numpy values; pandas' missing values (NA,
    None, NaN) as NaN where the dtype holds numbers or objects."""
    import pandas

    dtype = getattr(values, "dtype", None)
    if isinstance(dtype, pandas.api.extensions.ExtensionDtype) and dtype.kind in "iuf":
        return values.to_numpy(dtype=_np.float64, na_value=_np.nan)  # Int64, Float64, ... with NA
    given = _np.asarray(values)
    if given.dtype.kind == "O":
        missing = _np.asarray(pandas.isna(given), dtype=bool)
        if missing.any():
            given = given.copy()
            given[missing] = _np.nan
    return given


def _is_number(value):
    return isinstance(value, _numbers.Real) and not isinstance(value, (bool, _np.bool_))


def _input_array(name, values):
    """A new float64 C-order array holding `values`, which must be numbers,
    and the mask of a masked array (None for other values)."""
    mask = None
    if isinstance(values, _np.ma.MaskedArray):
        mask = _np.ma.getmaskarray(values)
        values = _np.ma.getdata(values)
    elif _from_pandas(values):
        values = _pandas_numbers(values)
    given = _np.asarray(values)
    if given.dtype.kind == "O" and all(_is_number(v) for v in given.reshape(-1)):
        given = given.astype(_np.float64)  # an object array of numbers alone
    if given.dtype.kind not in "iuf":
        raise InputTypeError(f"{name} holds {given.dtype} values; krestel takes numbers (int or float)")
    return _np.array(given, dtype=_np.float64, order="C", copy=True), mask


def _input_arrays(x, y, z):
    """The inputs as new float64 arrays of one shape, and the points masked
    in any of them (None when none is a masked array)."""
    given = [_input_array("x", x), _input_array("y", y)]
    if z is not None:
        given.append(_input_array("z", z))
    arrays = [array for array, _ in given]
    shapes = {a.shape for a in arrays}
    if len(shapes) > 1:
        raise UsageError("x, y and z differ in shape: " + ", ".join(str(a.shape) for a in arrays))
    masks = [mask for _, mask in given if mask is not None]
    return arrays, (_np.logical_or.reduce(masks) if masks else None)


def _given_back(array, like):
    """An output in the form of its input `like`, as pyproj gives it: a
    list for a list, a tuple for a tuple, a float (numpy's float64) for a
    number, else the array."""
    if isinstance(like, list):
        return array.tolist()
    if isinstance(like, tuple):
        return tuple(array.tolist())
    if array.ndim == 0 and not isinstance(like, _np.ndarray):
        return array[()]
    return array


def _choice(name, value, allowed):
    if value not in allowed:
        raise UsageError(f"{name} is " + " or ".join(f'"{a}"' for a in allowed) + f", not {value!r}")


_ITRANSFORM_CHUNK = 65536  # points converted in one call by itransform


def _point_columns(chunk, offset, width):
    """The x, y (and z) of a run of points as float64 arrays; every point
    has `width` coordinates (the first point's: 2 or 3)."""
    for n, point in enumerate(chunk):
        if len(point) != width:
            raise UsageError(f"point {offset + n} has {len(point)} coordinates, the first {width}: "
                             "all (x, y) or all (x, y, z)")
    return [_input_array(name, [point[k] for point in chunk])[0] for k, name in enumerate("xyz"[:width])]


def _grid_folder(grid_dir):
    """The grid folder as an absolute path (str, undecodable bytes as
    os.fsdecode gives them): `grid_dir` (str, bytes or os.PathLike) joined
    to the current folder, or the current folder for None, taken now."""
    folder = "" if grid_dir is None else _os.fsdecode(grid_dir)
    return _os.path.join(_os.getcwd(), folder) if folder else _os.getcwd()


def _threads(threads):
    count = int(threads)
    if not _INT_RANGE[0] <= count <= _INT_RANGE[1]:
        raise UsageError(f"threads={count}: a number of threads from {_INT_RANGE[0]} to {_INT_RANGE[1]} "
                         f"(0 or less: every core; more than the cores this process may run on are not used)")
    return count


class Transformer:
    """Converts points from system `source` to system `target`.

    source, target: a system code (etrs89, st70, st30, tmz34, tmz35, laea,
    any letter case) or an EPSG code, an int or "EPSG:NNNN" (4258 or 4937,
    3844 or 31700, 31600, 25834 or 3046, 25835 or 3047, 3035), kept as the
    system codes `source` and `target`. Axis order: x is the longitude or
    the easting, y the latitude or the northing; degrees and metres.
    grid_dir: the folder of the grid files, a str, bytes or os.PathLike
    (None: the current folder), kept as the absolute path `grid_dir`;
    threads: threads converting a large array (0: every core; more than the
    cores this process may run on are not used), kept as `threads`. Raises
    krestel.UsageError (a ValueError, code "usage" or "invalid_pair") for
    unknown codes, a pair the method does not have or threads beyond a C
    int, and krestel.GridError (code "grid_missing") when the grid folder
    cannot be used.

    Transformer.from_crs(crs_from, crs_to, always_xy=False) makes one as
    pyproj's does: with always_xy=True the same as this constructor, else
    in the axis order of the EPSG codes given (see from_crs).

    A Transformer pickles as its source, target, grid_dir and threads (and
    the axis order from_crs gave it: always_xy), and
    opens the grid folder again where it is unpickled (another process:
    multiprocessing, concurrent.futures, Dask). close() frees its grids and
    threads at once (again: nothing); a Transformer is also a context
    manager that closes it on leaving.
    """

    def __init__(self, source, target, grid_dir=None, threads=0):
        self._context = None
        self.always_xy = True
        self._axis_codes = (None, None)  # the EPSG code whose axis order each side follows; None: x, y
        self.source, self.target = _system_name(source), _system_name(target)
        self.threads = _threads(threads)
        self.grid_dir = _grid_folder(grid_dir)
        context = _krestel.open(_os.fsencode(self.grid_dir), self.threads)
        if isinstance(context, bytes):
            raise GridError(_text(context), code="grid_missing")
        self._context = context
        refused, message, code = _krestel.transform(context, self.source, self.target, _EMPTY, _EMPTY, None,
                                                    _np.empty(0, _np.uint8))
        if refused < 0:
            self.close()
            raise UsageError(_text(message), code=code)

    @classmethod
    def from_crs(cls, crs_from, crs_to, always_xy=False, grid_dir=None, threads=0):
        """A Transformer from `crs_from` to `crs_to` as pyproj's
        Transformer.from_crs makes one; the codes, grid_dir and threads as
        the constructor takes them.

        always_xy=True: the constructor's Transformer, x, y always. With
        always_xy=False (pyproj's default too) each side given by an EPSG
        code takes and gives its coordinates in the order EPSG defines for
        that code: latitude, longitude for 4258 and 4937; northing, easting
        for 3844, 31700, 3046, 3047 and 3035; easting, northing for 25834,
        25835 and 31600. transform(a, b) then reads a as the first axis and
        gives the first axis first, as do itransform, direction="INVERSE"
        and inverse() (each side keeps its own order). A side given by its
        system code (etrs89, st70, ...) is x, y. Degrees and metres."""
        transformer = cls(crs_from, crs_to, grid_dir, threads)
        transformer._follow_axes_of(crs_from, crs_to, always_xy)
        return transformer

    def _follow_axes_of(self, crs_from, crs_to, always_xy):
        self.always_xy = bool(always_xy)
        self._axis_codes = (None, None) if self.always_xy else (_epsg_given(crs_from), _epsg_given(crs_to))

    def _given(self):
        """(source, target) as from_crs takes them again: the EPSG code whose
        axis order a side follows, else its system code."""
        return tuple(name if code is None else code
                     for name, code in zip((self.source, self.target), self._axis_codes))

    def __repr__(self):
        place = f"grid_dir={self.grid_dir!r}, threads={self.threads}"
        if any(self._sides("FORWARD")[1]):
            source, target = self._given()
            return f"krestel.Transformer.from_crs({source!r}, {target!r}, always_xy=False, {place})"
        return f"krestel.Transformer({self.source!r}, {self.target!r}, {place})"

    def __getstate__(self):
        source, target = self._given()
        return {"source": source, "target": target, "grid_dir": self.grid_dir, "threads": self.threads,
                "always_xy": self.always_xy}

    def __setstate__(self, state):
        self.__init__(state["source"], state["target"], state["grid_dir"], state["threads"])
        self._follow_axes_of(state["source"], state["target"], state.get("always_xy", True))

    def close(self):
        """Frees the grids and threads now, once the calls under way on other
        threads returned; transform raises krestel.UsageError after it."""
        if self._context is not None:
            self._context.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def inverse(self):
        """A new Transformer from `target` to `source`, on the same grid
        folder and threads, each side in its own axis order. Every pair the
        method has goes both ways; a pair that would not raises
        krestel.UsageError (code "invalid_pair")."""
        target, source = self._given()
        return Transformer.from_crs(source, target, self.always_xy, self.grid_dir, self.threads)

    def transform(self, x, y, z=None, errors="nan", nan_heights="convert_xy", direction="FORWARD", *,
                  errcheck=False):
        """Gives (x, y) or, with `z`, (x, y, z) converted: x the longitude
        (degrees, east positive) or the easting (metres), y the latitude
        (degrees, north positive) or the northing (metres), z the height
        (metres; None: 2D points, no height read). A Transformer made by
        from_crs without always_xy takes, and gives, the first two in the
        axis order EPSG defines for the code of each side: from_crs(4258,
        3844).transform(lat, lon) gives (northing, easting); see from_crs.

        Each output has its input's form, as in pyproj: a number gives a
        float (numpy's float64), a list a list, a tuple a tuple; anything
        else (numpy arrays of any int or float type, object arrays of
        numbers, pandas Series, nullable Int64 and Float64 ones too) a new
        float64 array of the inputs' shape, which must be one. pandas'
        missing values (NA, None) count as NaN. direction="INVERSE"
        converts from `target` to `source` instead.

        A point the method refuses gets NaN in every output; with
        errors="raise" (or errcheck=True, pyproj's way of asking it, whatever
        `errors`) the first one raises krestel.OutsideGridError (code
        "outside_grid": outside a grid; "outside_country": at its no-data
        nodes) or krestel.RefusedError ("outside_tm_zone": outside the
        Transverse Mercator converter's range; "not_finite": a coordinate
        that is no finite number), with the method's `message` and its
        `index` into the flattened inputs. A height that is NaN leaves x and
        y converted and gives a NaN height (nan_heights="convert_xy");
        nan_heights="refuse" refuses such a point ("not_finite").

        Masked arrays (numpy.ma) give masked arrays: a point masked in x, y
        or z is masked in every output and not converted (its values stay
        as given).

        A grid file missing or damaged raises krestel.GridError ("grid_missing",
        "grid_damaged") whatever `errors`; no memory or thread left for the
        call krestel.Error ("no_resources"); bad arguments
        krestel.UsageError ("usage") and values that are no numbers
        krestel.InputTypeError ("usage")."""
        return self._transform(x, y, z, errors, nan_heights, direction, errcheck, epsg_axes=True)

    def _transform(self, x, y, z, errors, nan_heights, direction, errcheck, epsg_axes):
        """transform(); x, y in the axis order of the EPSG codes from_crs was
        given when `epsg_axes`, else x, y always (GeoPandas' geometries)."""
        raising = _raising(errors, errcheck)
        _choice("nan_heights", nan_heights, ("convert_xy", "refuse"))
        pair, north_first = self._sides(direction)
        north_in, north_out = north_first if epsg_axes else (False, False)
        arrays, mask = _input_arrays(x, y, z)
        arrays = _swapped(arrays, north_in)
        first = self._convert_arrays(pair, arrays, mask, z is not None and nan_heights == "convert_xy")
        if first is not None and raising:
            raise _refusal(pair, *first)
        arrays = _swapped(arrays, north_out)
        if mask is not None:
            return tuple(_np.ma.MaskedArray(a, mask=mask.copy()) for a in arrays)
        return tuple(_given_back(array, given) for array, given in zip(arrays, (x, y, z)))

    def itransform(self, points, errors="nan", nan_heights="convert_xy", direction="FORWARD", *, errcheck=False):
        """Yields each point of the iterable `points` converted, as a tuple
        of floats: (x, y) points or (x, y, z) ones, all of the first's
        length, in the axis order and units of transform(). Points are read
        and converted 65536 at a time, so an endless iterable streams.
        Refused points are NaN; with errors="raise" or errcheck=True the
        points before the first refused one are yielded, then its error is
        raised (`index`: its position in `points`). The other arguments and
        errors are those of transform()."""
        raising = _raising(errors, errcheck)
        _choice("nan_heights", nan_heights, ("convert_xy", "refuse"))
        pair, (north_in, north_out) = self._sides(direction)
        points = iter(points)
        done, width = 0, None
        while chunk := list(_itertools.islice(points, _ITRANSFORM_CHUNK)):
            if width is None:
                width = len(chunk[0])
                if width not in (2, 3):
                    raise UsageError(f"points are (x, y) or (x, y, z), not of {width} coordinates")
            arrays = _swapped(_point_columns(chunk, done, width), north_in)
            first = self._convert_arrays(pair, arrays, None, width == 3 and nan_heights == "convert_xy")
            converted = zip(*(a.tolist() for a in _swapped(arrays, north_out)))
            if first is not None and raising:
                index, message, code = first
                yield from _itertools.islice(converted, index)
                raise _refusal(pair, done + index, message, code)
            yield from converted
            done += len(chunk)

    def transform_bounds(self, left, bottom, right, top, densify_pts=21, errcheck=False, direction="FORWARD"):
        """The box (left, bottom, right, top) converted, as pyproj's
        transform_bounds gives it: each edge is sampled at its corners and
        `densify_pts` points between them, every sample converted, and the
        least and greatest of the first and of the second outputs returned
        as (left, bottom, right, top). left and right are the first axis of
        transform() (the longitude or the easting; from_crs without
        always_xy: the first axis of the EPSG code), bottom and top the
        second; degrees and metres.

        Samples the method refuses are left out, so a box reaching beyond
        the grids gives the bounds of its part inside; with errcheck=True the
        first refused sample raises, as transform(errors="raise") does. A box
        none of whose samples converts raises the first one's error
        (krestel.OutsideGridError, ...). left > right, bottom > top or a
        negative densify_pts raise krestel.UsageError."""
        if not (left <= right and bottom <= top):
            raise UsageError(f"the box needs left <= right and bottom <= top, not {(left, bottom, right, top)}")
        if int(densify_pts) != densify_pts or densify_pts < 0:
            raise UsageError(f"densify_pts is a count of points, 0 or more, not {densify_pts!r}")
        first, second = _box_edges(float(left), float(bottom), float(right), float(top), int(densify_pts))
        a, b = self.transform(first, second, errors="raise" if errcheck else "nan", direction=direction)
        converted = _np.isfinite(a) & _np.isfinite(b)
        if not converted.any():
            self.transform(first, second, errors="raise", direction=direction)  # raises the first refusal
        return (float(a[converted].min()), float(b[converted].min()),
                float(a[converted].max()), float(b[converted].max()))

    def _sides(self, direction):
        """(from, to) of a call in `direction`, "FORWARD" or "INVERSE" (any
        letter case, or an enum of those names), and whether each side's
        coordinates come north first (from_crs without always_xy)."""
        name = getattr(direction, "name", direction)
        chosen = name.upper() if isinstance(name, str) else None
        if chosen not in ("FORWARD", "INVERSE"):
            raise UsageError(f'direction is "FORWARD" or "INVERSE", not {direction!r}')
        pair, codes = (self.source, self.target), self._axis_codes
        if chosen == "INVERSE":
            pair, codes = pair[::-1], codes[::-1]
        return pair, tuple(code is not None and _NORTH_FIRST[code] for code in codes)

    def _convert_arrays(self, pair, arrays, mask, heights_apart):
        """Converts the arrays in place; the (index, message, code) of the
        first refused point, or None."""
        flat = [a.reshape(-1) for a in arrays]  # views: C order
        codes = _np.zeros(flat[0].size, _np.uint8)
        first = None
        for chosen, with_z in self._calls(flat, mask, heights_apart):
            found = self._convert(pair, flat, codes, chosen, with_z)
            if found is not None and (first is None or found[0] < first[0]):
                first = found
        return first

    @staticmethod
    def _calls(flat, mask, heights_apart):
        """The calls a transform makes: (the points, a boolean array or None
        for all of them; with heights). Masked points in none; with
        `heights_apart`, the points whose height is NaN in a call of x and y
        alone."""
        chosen = None if mask is None else ~mask.reshape(-1)
        with_z = len(flat) == 3
        if not heights_apart:
            return [(chosen, with_z)]
        no_height = _np.isnan(flat[2])
        if chosen is not None:
            no_height &= chosen
        if not no_height.any():
            return [(chosen, True)]
        return [(~no_height if chosen is None else chosen & ~no_height, True), (no_height, False)]

    def _convert(self, pair, flat, codes, chosen, with_z):
        """Converts the `chosen` points in place (all when None) and writes
        their codes; the (index, message, code) of the first refused, or
        None. Raises for a call that fails."""
        where = None if chosen is None else _np.flatnonzero(chosen)
        if where is not None and where.size == 0:
            return None
        arrays = flat[:3 if with_z else 2]
        part = arrays if where is None else [a[where] for a in arrays]
        part_codes = codes if where is None else _np.zeros(where.size, _np.uint8)
        if self._context is None:
            refused, message, code = -1, b"the Transformer is closed", "usage"
        else:
            refused, message, code = _krestel.transform(self._context, *pair, part[0], part[1],
                                                        part[2] if with_z else None, part_codes)
        message = _text(message)
        if refused < 0 and code in _SETUP_CODES:
            raise GridError(message, message, None, code)
        if refused < 0 and code == "no_resources":
            raise Error(message, message, None, code)
        if refused < 0:
            raise UsageError(message, message, None, code)
        if where is not None:
            for array, converted in zip(arrays, part):
                array[where] = converted
            codes[where] = part_codes
        if refused == 0:
            return None
        first = int(_np.flatnonzero(part_codes)[0])
        return (first if where is None else int(where[first])), message, code


def _box_edges(left, bottom, right, top, between):
    """The first and second coordinates of the samples around a box: each
    corner and `between` points evenly spaced on each edge after it."""
    steps = _np.linspace(0.0, 1.0, between + 2)[:-1]
    width, height = right - left, top - bottom
    first = _np.concatenate([left + width * steps, _np.full_like(steps, right), right - width * steps,
                             _np.full_like(steps, left)])
    second = _np.concatenate([_np.full_like(steps, bottom), bottom + height * steps, _np.full_like(steps, top),
                              top - height * steps])
    return first, second


def _raising(errors, errcheck):
    """Whether a refused point raises: errors="raise", or pyproj's errcheck=True."""
    _choice("errors", errors, ("nan", "raise"))
    return errors == "raise" or bool(errcheck)


def _refusal(pair, index, message, code):
    """The error of a refused point."""
    return _error_class(code)(f"point {index} cannot be converted from {pair[0]} to {pair[1]}: {message}",
                              message, index, code)


def _register_geopandas_accessor():
    """`.krestel` on every DataFrame and Series; it serves GeoDataFrames and
    GeoSeries. Registered on import: a Dask worker that never imported
    krestel has no accessor (import krestel in the function it runs)."""
    try:
        import pandas
    except ImportError:
        return
    from . import geopandas as _accessor
    pandas.api.extensions.register_dataframe_accessor("krestel")(_accessor.KrestelAccessor)
    pandas.api.extensions.register_series_accessor("krestel")(_accessor.KrestelAccessor)


_register_geopandas_accessor()
