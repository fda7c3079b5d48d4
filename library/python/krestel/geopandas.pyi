# Types of the accessor gdf.krestel / geoseries.krestel (the code is geopandas.py).
from typing import Generic, Literal, TypeVar

from . import Transformer, _System

_Data = TypeVar("_Data")  # a GeoDataFrame or a GeoSeries: to() gives the same type

class KrestelAccessor(Generic[_Data]):
    def __init__(self, data: _Data) -> None: ...
    def to(self, target: _System | Transformer, grid_dir: str | None = ..., source: _System | None = ...,
           errors: Literal["raise", "nan"] = ..., threads: int = ...) -> _Data: ...
