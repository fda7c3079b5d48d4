"""Krestel: coordinates between ETRS89, Stereo 70, Stereo 30, TM zones 34/35
and ETRS89-LAEA by the grid method, on numpy arrays.

    import krestel
    t = krestel.Transformer("etrs89", "st70", grid_dir="/usr/share/krestel/demo/grids")
    easting, northing, H = t.transform(lon, lat, h)

Systems are named by the command line's codes: etrs89, st70, st30, tmz34,
tmz35, laea. Axis order: x is ALWAYS the longitude or the easting, y the
latitude or the northing (surveyors' Stereo 70 "X", the northing, is y);
degrees and metres. The numbers are those of `krestel points --exact`, bit
for bit.

With GeoPandas installed, every GeoDataFrame has `gdf.krestel.to("st70",
grid_dir=...)`, which converts every vertex (see krestel.geopandas).
"""

import json as _json
import numbers as _numbers
import os as _os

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

    grid_dir: the folder of the grid files, a str, bytes or os.PathLike
    (None: the current folder), kept as the absolute path `grid_dir`;
    threads: threads converting a large array (0: every core; more than the
    cores this process may run on are not used), kept as `threads`. Raises
    krestel.UsageError (a ValueError) for unknown codes, a pair the method
    does not have or threads beyond a C int, and krestel.GridError when the
    grid folder cannot be used.

    A Transformer pickles as its source, target, grid_dir and threads, and
    opens the grid folder again where it is unpickled (another process:
    multiprocessing, concurrent.futures, Dask). close() frees its grids and
    threads at once (again: nothing); a Transformer is also a context
    manager that closes it on leaving.
    """

    def __init__(self, source, target, grid_dir=None, threads=0):
        self._context = None
        self.source, self.target = str(source), str(target)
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

    def __repr__(self):
        return f"krestel.Transformer({self.source!r}, {self.target!r}, grid_dir={self.grid_dir!r})"

    def __getstate__(self):
        return {"source": self.source, "target": self.target, "grid_dir": self.grid_dir, "threads": self.threads}

    def __setstate__(self, state):
        self.__init__(state["source"], state["target"], state["grid_dir"], state["threads"])

    def close(self):
        """Frees the grids and threads now, once the calls under way on other
        threads returned; transform raises krestel.UsageError after it."""
        if self._context is not None:
            self._context.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def transform(self, x, y, z=None, errors="nan", nan_heights="convert_xy"):
        """Gives new float64 arrays (x, y) or, with `z`, (x, y, z), of the
        inputs' shape. x, y, z: array-likes of numbers (lists, numpy arrays
        of any int or float type, object arrays of numbers, pandas Series,
        nullable Int64 and Float64 ones too) of one shape; z the heights
        (None: 2D points, no height read). pandas' missing values (NA, None)
        count as NaN.

        A point the method refuses (outside a grid or the country, a
        coordinate that is not a finite number) gets NaN in every output;
        with errors="raise" it raises krestel.OutsideGridError or
        krestel.RefusedError with the method's message, the code and the
        index of the first one. A height that is NaN leaves x and y
        converted and gives a NaN height (nan_heights="convert_xy");
        nan_heights="refuse" refuses such a point (code "not_finite").

        Masked arrays (numpy.ma) give masked arrays: a point masked in x, y
        or z is masked in every output and not converted (its values stay
        as given).

        A grid file missing or damaged raises krestel.GridError whatever
        `errors`; no memory or thread left for the call krestel.Error with
        code "no_resources"."""
        if errors not in ("nan", "raise"):
            raise UsageError(f'errors is "nan" or "raise", not {errors!r}')
        if nan_heights not in ("convert_xy", "refuse"):
            raise UsageError(f'nan_heights is "convert_xy" or "refuse", not {nan_heights!r}')
        given = [_input_array("x", x), _input_array("y", y)]
        if z is not None:
            given.append(_input_array("z", z))
        arrays = [array for array, _ in given]
        shapes = {a.shape for a in arrays}
        if len(shapes) > 1:
            raise UsageError("x, y and z differ in shape: " + ", ".join(str(a.shape) for a in arrays))
        masks = [mask for _, mask in given if mask is not None]
        mask = _np.logical_or.reduce(masks) if masks else None
        flat = [a.reshape(-1) for a in arrays]  # views: C order
        codes = _np.zeros(flat[0].size, _np.uint8)
        first = None  # (index, message, code) of the first point refused
        for chosen, with_z in self._calls(flat, mask, z is not None and nan_heights == "convert_xy"):
            found = self._convert(flat, codes, chosen, with_z)
            if found is not None and (first is None or found[0] < first[0]):
                first = found
        if first is not None and errors == "raise":
            index, message, code = first
            raise _error_class(code)(
                f"point {index} cannot be converted from {self.source} to {self.target}: {message}",
                message, index, code)
        if mask is not None:
            return tuple(_np.ma.MaskedArray(a, mask=mask.copy()) for a in arrays)
        return tuple(arrays)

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

    def _convert(self, flat, codes, chosen, with_z):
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
            refused, message, code = _krestel.transform(self._context, self.source, self.target, part[0], part[1],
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


def _register_geopandas_accessor():
    try:
        import pandas
    except ImportError:
        return
    from . import geopandas as _accessor
    pandas.api.extensions.register_dataframe_accessor("krestel")(_accessor.KrestelAccessor)


_register_geopandas_accessor()
