# Types of the accessor gdf.krestel / geoseries.krestel (the code is geopandas.py).
from typing import Generic, Literal, Protocol, TypeVar

from . import Transformer, _System

_Data = TypeVar("_Data")  # a GeoDataFrame or a GeoSeries: to() gives the same type

class _Crs(Protocol):  # a pyproj CRS, such as another layer's .crs
    def to_epsg(self, min_confidence: int = ...) -> int | None: ...

class KrestelAccessor(Generic[_Data]):
    def __init__(self, data: _Data) -> None: ...
    def to(self, target: _System | _Crs | Transformer, grid_dir: str | None = ..., source: _System | None = ...,
           errors: Literal["raise", "nan"] = ..., threads: int = ...) -> _Data: ...
    def to_crs(self, crs: _System | _Crs | Transformer | None = ..., epsg: int | None = ..., grid_dir: str | None = ...,
               source: _System | None = ..., errors: Literal["raise", "nan"] = ..., threads: int = ...) -> _Data: ...
