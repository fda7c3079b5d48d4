# Types of the package krestel (the code is __init__.py). Axis order: x the
# longitude or easting, y the latitude or northing; degrees and metres. A
# Transformer of from_crs(always_xy=False) follows each EPSG code's order.
import os
from typing import Any, Iterable, Iterator, Literal, Self, Sequence, TypeVar, overload

import numpy as np
import numpy.typing as npt

__version__: str

# A system: etrs89, st70, st30, tmz34, tmz35, laea, or an EPSG code (4258, "EPSG:4258", ...).
_System = str | int
# "FORWARD" or "INVERSE", any letter case, or an enum member of either name.
_Direction = str | Any
_Errors = Literal["nan", "raise"]
_NanHeights = Literal["convert_xy", "refuse"]
_Same = TypeVar("_Same", list[float], tuple[float, ...])

class Error(Exception):
    # "outside_grid", "outside_country", "outside_tm_zone", "not_finite",
    # "grid_missing", "grid_damaged", "invalid_pair", "usage", "no_resources"
    code: str | None
    message: str
    index: int | Any | None  # the flattened position, or the GeoDataFrame row's label
    def __init__(self, text: str, message: str | None = ..., index: Any = ..., code: str | None = ...) -> None: ...

class RefusedError(Error): ...
class OutsideGridError(RefusedError): ...
class GridError(Error): ...
class UsageError(Error, ValueError): ...
class InputTypeError(Error, TypeError): ...

def transformations() -> dict[str, Any]: ...

class Transformer:
    source: str
    target: str
    grid_dir: str
    threads: int
    always_xy: bool  # False: from_crs without always_xy, the EPSG codes' axis order
    def __init__(self, source: _System, target: _System, grid_dir: str | bytes | os.PathLike[Any] | None = ...,
                 threads: int = ...) -> None: ...
    @classmethod
    def from_crs(cls, crs_from: _System, crs_to: _System, always_xy: bool = ...,
                 grid_dir: str | bytes | os.PathLike[Any] | None = ..., threads: int = ...) -> Self: ...
    def close(self) -> None: ...
    def __enter__(self) -> Transformer: ...
    def __exit__(self, *exception: object) -> None: ...
    def inverse(self) -> Transformer: ...
    # Each output in its input's form. Numbers, lists and tuples are ArrayLike
    # too: the first overload that fits them wins, hence the ignores.
    @overload
    def transform(  # type: ignore[misc]
        self, x: float, y: float, z: None = ..., errors: _Errors = ..., nan_heights: _NanHeights = ...,
        direction: _Direction = ..., *, errcheck: bool = ...) -> tuple[float, float]: ...
    @overload
    def transform(  # type: ignore[misc]
        self, x: float, y: float, z: float, errors: _Errors = ..., nan_heights: _NanHeights = ...,
        direction: _Direction = ..., *, errcheck: bool = ...) -> tuple[float, float, float]: ...
    @overload
    def transform(  # type: ignore[misc]
        self, x: _Same, y: _Same, z: None = ..., errors: _Errors = ..., nan_heights: _NanHeights = ...,
        direction: _Direction = ..., *, errcheck: bool = ...) -> tuple[_Same, _Same]: ...
    @overload
    def transform(  # type: ignore[misc]
        self, x: _Same, y: _Same, z: _Same, errors: _Errors = ..., nan_heights: _NanHeights = ...,
        direction: _Direction = ..., *, errcheck: bool = ...) -> tuple[_Same, _Same, _Same]: ...
    @overload
    def transform(self, x: npt.ArrayLike, y: npt.ArrayLike, z: None = ..., errors: _Errors = ...,
                  nan_heights: _NanHeights = ..., direction: _Direction = ..., *, errcheck: bool = ...
                  ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
    @overload
    def transform(self, x: npt.ArrayLike, y: npt.ArrayLike, z: npt.ArrayLike, errors: _Errors = ...,
                  nan_heights: _NanHeights = ..., direction: _Direction = ..., *, errcheck: bool = ...
                  ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
    def itransform(self, points: Iterable[Sequence[float]], errors: _Errors = ..., nan_heights: _NanHeights = ...,
                   direction: _Direction = ..., *, errcheck: bool = ...) -> Iterator[tuple[float, ...]]: ...
    def transform_bounds(self, left: float, bottom: float, right: float, top: float, densify_pts: int = ...,
                         errcheck: bool = ..., direction: _Direction = ...) -> tuple[float, float, float, float]: ...
