"""`gdf.krestel.to(target, ...)`: a GeoDataFrame (or GeoSeries) with every
vertex converted.

Registered on pandas' DataFrame and Series when the package is imported; it
works on GeoDataFrames and GeoSeries (GeoPandas with Shapely). All vertices
of a layer are gathered into one array and converted in one call, on every
core. A process that never imported krestel has no accessor: in a Dask
worker, `import krestel` inside the function given to map_partitions.
"""

import numpy as np

from . import Error, InputTypeError, Transformer, UsageError, _choice, _epsg_given, _system_name, transformations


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


def _crs_system(data, read):
    """The system of the data's CRS, None when it has none; a CRS that is
    none of krestel's is refused."""
    crs = data.crs
    if crs is None:
        return None
    epsg = crs.to_epsg()
    if epsg not in read:
        named = f"EPSG:{epsg}" if epsg else "no EPSG code"
        raise Error(f"the {type(data).__name__}'s CRS is {crs.name} ({named}), none of krestel's systems: "
                    f"EPSG {_known_codes(read)}; if its coordinates are in one of them, "
                    f"set that CRS (gdf.set_crs(..., allow_override=True))", code="usage")
    return read[epsg]


def _source_system(data, source, read, fallback=None):
    """The system the coordinates are in: the CRS's, else `source`, else
    `fallback`; a `source` that contradicts the CRS is refused."""
    from_crs = _crs_system(data, read)
    if source is None:
        if from_crs is None and fallback is None:
            raise Error(f"the {type(data).__name__} has no CRS: say which system its coordinates are in, "
                        "source='etrs89', 'st70', 'st30', 'tmz34', 'tmz35' or 'laea' (or an EPSG code)",
                        code="usage")
        return from_crs or fallback
    name = _system_name(source)
    if from_crs is not None and name.lower() != from_crs:
        raise Error(f"source={source!r} but the {type(data).__name__}'s CRS is {data.crs.name} ({from_crs})",
                    code="usage")
    return name


def _transformer(data, target, grid_dir, source, threads, read):
    """The Transformer of a call: `target` itself when it is one (its
    source must be the data's system), else a new one."""
    if not isinstance(target, Transformer):
        return Transformer(_source_system(data, source, read), target, grid_dir, threads)
    if grid_dir is not None or threads != 0:
        raise UsageError("grid_dir and threads are the Transformer's own: give neither with a Transformer")
    system = _source_system(data, source, read, fallback=target.source)
    if system.lower() != target.source.lower():
        raise UsageError(f"the Transformer converts from {target.source}, but the {type(data).__name__}'s "
                         f"coordinates are in {system}")
    return target


def _code_of_crs(target):
    """A pyproj CRS (anything with to_epsg(), such as another layer's .crs)
    as its EPSG code; any other target as it is."""
    if isinstance(target, Transformer) or not hasattr(target, "to_epsg"):
        return target
    epsg = target.to_epsg()
    if epsg is None:
        raise UsageError(f"the CRS {getattr(target, 'name', target)} has no EPSG code; "
                         "give a system code or one of the systems' EPSG codes")
    return epsg


def _target_epsg(target, transformer, written):
    """The result's EPSG code: the one asked for, or the target system's."""
    asked = None if isinstance(target, Transformer) else _epsg_given(target)
    return asked or written[transformer.target.lower()]


def _geometries(data):
    """The active geometry column of a GeoDataFrame, or the GeoSeries itself."""
    import geopandas

    if isinstance(data, geopandas.GeoSeries):
        return data
    if isinstance(data, geopandas.GeoDataFrame):
        return data.geometry
    raise InputTypeError(f".krestel.to needs a GeoDataFrame or a GeoSeries, not a {type(data).__name__}")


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
        # Geometries are x, y whatever axis order the Transformer's EPSG codes have.
        converted = transformer._transform(coordinates[:, 0], coordinates[:, 1], z, errors, "convert_xy",
                                           "FORWARD", False, epsg_axes=False)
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


def _converted(transformer, geometries, errors):
    """Every geometry with its vertices converted, in one call for those
    with Z and one for those without."""
    shapes = list(geometries.values)
    groups = {True: ([], []), False: ([], [])}
    layout = []
    for label, geometry in zip(geometries.index, shapes):
        sequences = _sequences(geometry)
        with_z = bool(sequences) and sequences[0].shape[1] == 3
        grouped, rows = groups[with_z]
        grouped.extend(sequences)
        rows.append((label, sum(len(s) for s in sequences)))
        layout.append(with_z)
    converted = {with_z: iter(_convert(transformer, grouped, rows, with_z, errors))
                 for with_z, (grouped, rows) in groups.items()}
    return [_rebuilt(geometry, converted[with_z]) for geometry, with_z in zip(shapes, layout)]


class KrestelAccessor:
    """gdf.krestel, geoseries.krestel"""

    def __init__(self, data):
        self._data = data

    def to(self, target, grid_dir=None, source=None, errors="raise", threads=0):
        """A new GeoDataFrame (GeoSeries) with every vertex of the active
        geometry column converted to system `target`: a system code
        (etrs89, st70, st30, tmz34, tmz35, laea), an EPSG code (3844 or
        "EPSG:3844", ...) or a pyproj CRS of one (such as another layer's
        .crs), or a Transformer, whose grid folder and threads
        are then used (grid_dir and threads not given; one of from_crs
        converts x, y too, whatever its always_xy). The CRS becomes the
        EPSG code asked for, or the target system's; attributes, index and
        other columns stay as they were. Geometries with Z get their
        heights converted, as `krestel convert` does; 2D ones stay 2D. Axis
        order x = longitude or easting, y = latitude or northing; degrees
        and metres.

        The source system is the CRS (EPSG 4258/4937, 3844/31700, 31600,
        25834/3046, 25835/3047, 3035) or `source` (a code or EPSG code) when
        there is none. A vertex the method refuses raises
        krestel.OutsideGridError ("outside_grid", "outside_country") or
        krestel.RefusedError ("outside_tm_zone", "not_finite") naming its
        row (`index`: the index label); errors="nan" gives it NaN
        coordinates instead (Shapely makes a Point of NaN an empty point).
        A CRS that is none of krestel's, or none and no `source`, raises
        krestel.Error ("usage"); bad arguments krestel.UsageError; missing
        or damaged grids krestel.GridError ("grid_missing",
        "grid_damaged")."""
        data = self._data
        geometries = _geometries(data)
        _choice("errors", errors, ("raise", "nan"))
        target = _code_of_crs(target)
        read, written = _systems()
        transformer = _transformer(data, target, grid_dir, source, threads, read)
        crs = f"EPSG:{_target_epsg(target, transformer, written)}"
        converted = type(geometries)(_converted(transformer, geometries, errors), index=geometries.index, crs=crs,
                                     name=geometries.name)
        if data is geometries:
            return converted
        result = data.copy()
        result[geometries.name] = converted
        return result.set_crs(crs, allow_override=True)

    def to_crs(self, crs=None, epsg=None, grid_dir=None, source=None, errors="raise", threads=0):
        """GeoPandas' spelling of to(): gdf.krestel.to_crs(epsg=3844),
        to_crs("EPSG:3844"), to_crs(other.crs); exactly one of `crs` and
        `epsg`. The rest, what it gives and raises, as to()."""
        if (crs is None) == (epsg is None):
            raise UsageError("to_crs takes one of crs and epsg (to_crs(epsg=3844), to_crs('EPSG:3844'))")
        return self.to(crs if epsg is None else epsg, grid_dir, source, errors, threads)
