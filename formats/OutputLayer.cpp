#include "formats/OutputLayer.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>

#include "formats/CsvText.h"
#include "formats/OutputDrivers.h"

namespace krestel {

namespace {

// Layer creation options that keep the geometry readable in the format: a
// CSV carries points as X, Y(, Z) columns and other geometries as WKT; a
// table kept as a table has none, and its numbers written as text stay
// unquoted, as they came. A CSV takes `separator` when one is given.
std::vector<const char*> LayerOptions(GDALDriver* driver, OGRwkbGeometryType type, bool inPlace, char separator)
{
    std::vector<const char*> options;
    if (IsCsvDriver(driver)) {
        const bool point = wkbFlatten(type) == wkbPoint;
        options.push_back(inPlace             ? "STRING_QUOTING=IF_NEEDED"
                          : !point            ? "GEOMETRY=AS_WKT"
                          : OGR_GT_HasZ(type) ? "GEOMETRY=AS_XYZ"
                                              : "GEOMETRY=AS_XY");
        if (separator)
            options.push_back(SeparatorOption(separator));
    }
    options.push_back(nullptr);
    return options;
}

// A shapefile's polyline and polygon layers are declared LineString or
// Polygon but hold multi-part shapes as well. FlatGeobuf keeps one type a
// layer and refuses the others: it gets the multi type, and the single
// shapes are promoted to it. wkbUnknown for every other layer.
OGRwkbGeometryType PromotedType(OGRLayer& in, bool fromShapefile, GDALDriver* driver)
{
    const OGRwkbGeometryType type = in.GetGeomType();
    const bool singleParts = wkbFlatten(type) == wkbLineString || wkbFlatten(type) == wkbPolygon;
    return fromShapefile && singleParts && EQUAL(driver->GetDescription(), "FlatGeobuf") ? OGR_GT_GetCollection(type)
                                                                                          : wkbUnknown;
}

// Formats that hold tables: a table converted into one stays a table with
// its columns where they were.
bool KeepsTableColumns(GDALDriver* driver)
{
    return IsCsvDriver(driver) || HoldsOnlyTables(driver);
}

// The output name of a table's coordinate column.
std::string ConvertedName(const OGRFieldDefn& in, int field, const CoordinateColumns& columns,
                          const Transformation& transformation)
{
    const ColumnRole role = field == columns.height ? ColumnRole::Height : ColumnRole::Easting;
    return ConvertedColumnName(in.GetNameRef(), role, field == columns.easting, transformation.source,
                               transformation.target);
}

// The input's fields on the output layer, with where each went.
std::vector<int> CreateFields(OGRFeatureDefn& inDefn, const CoordinateColumns& columns, bool inPlace,
                              OGRFieldType coordinateType, const Transformation& transformation, OGRLayer& layer,
                              CoordinateColumns& outColumns)
{
    std::vector<int> fieldMap(static_cast<std::size_t>(inDefn.GetFieldCount()), -1);
    for (int n = 0; n < inDefn.GetFieldCount(); ++n) {
        OGRFieldDefn* field = inDefn.GetFieldDefn(n);
        if (columns.Has(n) && !inPlace)
            continue;  // the point column holds it
        OGRFieldDefn coordinate(ConvertedName(*field, n, columns, transformation).c_str(), coordinateType);
        if (layer.CreateField(columns.Has(n) ? &coordinate : field, TRUE) != OGRERR_NONE)
            continue;
        const int at = layer.GetLayerDefn()->GetFieldCount() - 1;
        fieldMap[static_cast<std::size_t>(n)] = at;
        if (n == columns.easting)
            outColumns.easting = at;
        else if (n == columns.northing)
            outColumns.northing = at;
        else if (n == columns.height)
            outColumns.height = at;
    }
    return fieldMap;
}

}  // namespace

// Creates the output layer with the input's fields and geometry columns (a
// table: a point column instead of its coordinate columns, or the same
// columns in a table format); false after a line.
bool CreateOutputLayer(OGRLayer& in, const std::string& name, bool fromShapefile, const CoordinateColumns& columns,
                       char separator, GDALDataset& out, GDALDriver* driver, OGRSpatialReference& target,
                       const Transformation& transformation, std::ostream& messages, LayerCopy& copy)
{
    const bool inPlace = columns.Found() && KeepsTableColumns(driver);
    // A CSV's coordinates are text, each number the shortest text of its
    // double; a spreadsheet's are numbers, shown as its reader's locale has them.
    const OGRFieldType coordinateType = IsCsvDriver(driver) ? OFTString : OFTReal;
    const OGRwkbGeometryType promotedTo = PromotedType(in, fromShapefile, driver);
    const OGRwkbGeometryType type = promotedTo != wkbUnknown ? promotedTo
                                    : inPlace                ? wkbNone
                                    : columns.Found()        ? columns.PointType()
                                                             : in.GetGeomType();
    const std::vector<const char*> options = LayerOptions(driver, type, inPlace, separator);
    OGRLayer* layer = out.CreateLayer(name.c_str(), &target, type, const_cast<char**>(options.data()));
    if (!layer) {
        messages << "krestel: cannot create layer " << name << LastGdalError() << '\n';
        return false;
    }
    OGRFeatureDefn* inDefn = in.GetLayerDefn();
    CoordinateColumns outColumns = columns;  // the decimal marks; the output's fields set by CreateFields
    outColumns.easting = outColumns.northing = outColumns.height = -1;
    std::vector<int> fieldMap =
        CreateFields(*inDefn, columns, inPlace, coordinateType, transformation, *layer, outColumns);
    // Further geometry columns (where the format has them), in the target system too.
    for (int g = 1; g < inDefn->GetGeomFieldCount(); ++g) {
        OGRGeomFieldDefn field(inDefn->GetGeomFieldDefn(g));
        field.SetSpatialRef(&target);
        if (layer->CreateGeomField(&field, TRUE) != OGRERR_NONE) {
            messages << "krestel: " << driver->GetDescription() << " cannot hold the geometry column "
                     << field.GetNameRef() << " of layer " << in.GetName() << '\n';
            return false;
        }
    }
    const int geometries = columns.Found() ? 1 : std::min(inDefn->GetGeomFieldCount(),
                                                          layer->GetLayerDefn()->GetGeomFieldCount());
    copy = {&in, layer, driver, std::move(fieldMap), geometries, in.GetName(), promotedTo, columns,
            inPlace ? outColumns : CoordinateColumns{}};
    return true;
}

}  // namespace krestel
