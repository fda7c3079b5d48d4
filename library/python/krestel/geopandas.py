"""`gdf.krestel.to(target, ...)`: a GeoDataFrame with every vertex converted.

Registered on pandas' DataFrame when the package is imported; it works on
GeoDataFrames (GeoPandas with Shapely). All vertices of a layer are
gathered into one array and converted in one call, on every core.
"""

import numpy as np

from . import Error, InputTypeError, Transformer, UsageError, transformations


def _systems():
    """{EPSG code: system name} for every code krestel reads, and
    {system name: the EPSG code it writes}."""
    systems = transformations()["systems"]
    read = {}
    for system in systems:
        for code in [system["epsg"]] + system["also_epsg"]:
            read[code] = system["name"]
    return read, {system["name"]: system["epsg"] for system in systems}


def _known_codes(read):
    return ", ".join(f"{code} ({name})" for code, name in sorted(read.items()))


def _source_system(gdf, source, read):
    """The system the GeoDataFrame's coordinates are in: its CRS's, or
    `source` when it has none; a CRS that is none of krestel's, or that
    contradicts `source`, is refused."""
    crs = gdf.crs
    from_crs = None
    if crs is not None:
        epsg = crs.to_epsg()
        from_crs = read.get(epsg)
        if from_crs is None:
            named = f"EPSG:{epsg}" if epsg else "no EPSG code"
            raise Error(f"the GeoDataFrame's CRS is {crs.name} ({named}), none of krestel's systems: "
                        f"EPSG {_known_codes(read)}; if its coordinates are in one of them, "
                        f"set that CRS (gdf.set_crs(..., allow_override=True))", code="usage")
    if source is None:
        if from_crs is None:
            raise Error("the GeoDataFrame has no CRS: say which system its coordinates are in, "
                        "source='etrs89', 'st70', 'st30', 'tmz34', 'tmz35' or 'laea'", code="usage")
        return from_crs
    if from_crs is not None and str(source).lower() != from_crs:
        raise Error(f"source={source!r} but the GeoDataFrame's CRS is {crs.name} ({from_crs})", code="usage")
    return str(source)


def _sequences(geometry):
    """The coordinate sequences of a Shapely geometry as (n, 2 or 3) arrays,
    in the order _rebuilt takes them back."""
    if geometry is None or geometry.is_empty:
        return []
    kind = geometry.geom_type
    if kind in ("Point", "LineString", "LinearRing"):
        return [np.asarray(geometry.coords, dtype=np.float64)]
    if kind == "Polygon":
        return [np.asarray(ring.coords, dtype=np.float64) for ring in (geometry.exterior, *geometry.interiors)]
    if kind.startswith("Multi") or kind == "GeometryCollection":
        return [sequence for part in geometry.geoms for sequence in _sequences(part)]
    raise Error(f"a {kind} geometry cannot be converted", code="usage")


def _rebuilt(geometry, arrays):
    """The geometry again with the coordinates taken from the iterator
    `arrays`, one array a sequence, in the order of _sequences."""
    from shapely import geometry as shapes

    if geometry is None or geometry.is_empty:
        return geometry
    kind = geometry.geom_type
    if kind == "Point":
        return shapes.Point(next(arrays)[0])
    if kind in ("LineString", "LinearRing"):
        return getattr(shapes, kind)(next(arrays))
    if kind == "Polygon":
        shell = next(arrays)
        return shapes.Polygon(shell, [next(arrays) for _ in geometry.interiors])
    parts = [_rebuilt(part, arrays) for part in geometry.geoms]
    return getattr(shapes, kind)(parts)


def _convert(transformer, sequences, rows, with_z, errors):
    """Converts the sequences of one dimension in one call; the refused
    vertex names its row. `rows`: (index label, vertices) of each row."""
    if not sequences:
        return []
    coordinates = np.concatenate(sequences)
    z = coordinates[:, 2] if with_z else None
    try:
        converted = transformer.transform(coordinates[:, 0], coordinates[:, 1], z, errors=errors)
    except Error as refusal:
        if refusal.index is None:  # the grids, not a vertex
            raise
        ends = np.cumsum([vertices for _, vertices in rows])
        row = rows[int(np.searchsorted(ends, refusal.index, side="right"))][0]
        raise type(refusal)(f"row {row!r}: a vertex cannot be converted from {transformer.source} to "
                            f"{transformer.target} ({tuple(coordinates[refusal.index])}): {refusal.message}",
                            refusal.message, row, refusal.code) from None
    coordinates = np.column_stack(converted)
    ends = np.cumsum([len(sequence) for sequence in sequences])[:-1]
    return np.split(coordinates, ends)


class KrestelAccessor:
    """gdf.krestel"""

    def __init__(self, frame):
        self._frame = frame

    def to(self, target, grid_dir=None, source=None, errors="raise", threads=0):
        """A new GeoDataFrame with every vertex of the active geometry
        column converted to system `target` (etrs89, st70, st30, tmz34,
        tmz35, laea), its CRS set to the target's EPSG code; attributes,
        index and other columns as they were. Geometries with Z get their
        heights converted, as `krestel convert` does; 2D ones stay 2D.

        The source system is the GeoDataFrame's CRS (EPSG 4258, 3844,
        31600, 25834/3046, 25835/3047, 3035) or `source` when it has none.
        A vertex the method refuses raises krestel.Error naming its row
        (index label); errors="nan" gives it NaN coordinates instead
        (Shapely makes a Point of NaN an empty point)."""
        frame = self._frame
        if not hasattr(frame, "geometry"):
            raise InputTypeError("gdf.krestel.to needs a GeoDataFrame")
        if errors not in ("raise", "nan"):
            raise UsageError(f'errors is "raise" or "nan", not {errors!r}')
        read, written = _systems()
        transformer = Transformer(_source_system(frame, source, read), target, grid_dir, threads)
        geometries = frame.geometry
        shapes = list(geometries.values)
        # Two groups: with and without Z, each converted in one call.
        groups = {True: ([], []), False: ([], [])}
        layout = []
        for label, geometry in zip(frame.index, shapes):
            sequences = _sequences(geometry)
            with_z = bool(sequences) and sequences[0].shape[1] == 3
            grouped, rows = groups[with_z]
            grouped.extend(sequences)
            rows.append((label, sum(len(s) for s in sequences)))
            layout.append((with_z, len(sequences)))
        converted = {with_z: iter(_convert(transformer, grouped, rows, with_z, errors))
                     for with_z, (grouped, rows) in groups.items()}
        rebuilt = [_rebuilt(geometry, converted[with_z]) for geometry, (with_z, _) in zip(shapes, layout)]
        crs = f"EPSG:{written[transformer.target.lower()]}"
        result = frame.copy()
        result[geometries.name] = type(geometries)(rebuilt, index=frame.index, crs=crs)
        return result.set_crs(crs, allow_override=True)
