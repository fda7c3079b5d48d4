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

import numpy as _np

from . import _krestel

__version__ = _krestel.version()
__all__ = ["Error", "RefusedError", "OutsideGridError", "GridError", "Transformer", "transformations",
           "__version__"]


class Error(Exception):
    """A point the method refuses, or grids that cannot be used.

    `code` names what happened, as the C library's krestel_code_name and the
    server's "code" do: "outside_grid", "outside_country",
    "outside_tm_zone", "not_finite" (the data), "grid_missing",
    "grid_damaged" (the installation); `message` holds the method's own
    lines; `index` the position (into the flattened arrays) of the first
    refused point, or the GeoDataFrame row's label, or None.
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
    damaged ("grid_damaged"), or the grid folder cannot be used: the
    installation, not the data."""


_SETUP_CODES = ("grid_missing", "grid_damaged")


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


def _output_array(name, values):
    """A new float64 C-order array holding `values`, which must be numbers."""
    given = _np.asarray(values)
    if given.dtype.kind not in "iuf":
        raise TypeError(f"{name} holds {given.dtype} values; krestel takes numbers (int or float)")
    return _np.array(given, dtype=_np.float64, order="C", copy=True)


class Transformer:
    """Converts points from system `source` to system `target`.

    grid_dir: the folder of the grid files (None: the current folder);
    threads: threads converting a large array (0: every core). Raises
    ValueError for unknown codes or a pair the method does not have, and
    krestel.GridError when the grid folder cannot be used.
    """

    def __init__(self, source, target, grid_dir=None, threads=0):
        context = _krestel.open(None if grid_dir is None else str(grid_dir), int(threads))
        if isinstance(context, str):
            raise GridError(context)
        self._context = context
        self.source, self.target = str(source), str(target)
        refused, message, _ = _krestel.transform(context, self.source, self.target, _EMPTY, _EMPTY, None)
        if refused < 0:
            raise ValueError(message)

    def __repr__(self):
        return f"krestel.Transformer({self.source!r}, {self.target!r})"

    def transform(self, x, y, z=None, errors="nan"):
        """Gives new float64 arrays (x, y) or, with `z`, (x, y, z), of the
        inputs' shape. x, y, z: array-likes of numbers (lists, numpy arrays
        of any int or float type, pandas Series) of one shape; z the heights
        (None: 2D points, no height read). A point the method refuses gets
        NaN in every output; with errors="raise" it raises
        krestel.OutsideGridError or krestel.RefusedError with the method's
        message, the code and the index of the first one. A grid file
        missing or damaged raises krestel.GridError whatever `errors`."""
        if errors not in ("nan", "raise"):
            raise ValueError(f'errors is "nan" or "raise", not {errors!r}')
        arrays = [_output_array("x", x), _output_array("y", y)]
        if z is not None:
            arrays.append(_output_array("z", z))
        shapes = {a.shape for a in arrays}
        if len(shapes) > 1:
            raise ValueError("x, y and z differ in shape: " + ", ".join(str(a.shape) for a in arrays))
        flat = [a.reshape(-1) for a in arrays]  # views: C order
        refused, message, code = _krestel.transform(self._context, self.source, self.target, flat[0], flat[1],
                                                    flat[2] if z is not None else None)
        if refused < 0 and code in _SETUP_CODES:
            raise GridError(message, message, None, code)
        if refused < 0:
            raise ValueError(message)
        if refused > 0 and errors == "raise":
            index = int(_np.flatnonzero(_np.isnan(flat[0]))[0])
            raise _error_class(code)(
                f"point {index} cannot be converted from {self.source} to {self.target}: {message}",
                message, index, code)
        return tuple(arrays)


def _register_geopandas_accessor():
    try:
        import pandas
    except ImportError:
        return
    from . import geopandas as _accessor
    pandas.api.extensions.register_dataframe_accessor("krestel")(_accessor.KrestelAccessor)


_register_geopandas_accessor()
