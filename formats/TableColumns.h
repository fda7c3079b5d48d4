// The coordinate columns of a table: a layer without geometry (a CSV
// without a WKT column, an XLSX or ODS sheet, a .dbf or a GeoPackage's
// attribute table), whose points `krestel convert` builds from the columns
// it recognises by name, never by position or by guessing.
//
// Units and axes: the easting column holds the longitude (degrees) in
// ETRS89 and the easting (metres) in a plane system (Stereo 70, Stereo 30,
// TM, LAEA); the northing column the latitude or the northing; the height
// column metres. Columns named X and Y are longitude and latitude in ETRS89;
// in a plane system they are read by the axis order given (--en: X east,
// Y north, as GIS writes; --ne: X north, Y east, as Romanian surveyors
// write) and refused without one.
#pragma once

#include <ogr_core.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats/VectorConvert.h"

class OGRFeature;
class OGRGeometry;
class OGRLayer;

namespace krestel {

// What a column's name says. Names are compared without letter case,
// blanks around them or Romanian diacritics ("Cotă" is "cota"):
//   Easting   E, Est, East, Easting, Lon, Long, Longitude, Longitudine, Lng
//   Northing  N, Nord, North, Northing, Lat, Latitude, Latitudine
//   Height    Z, H, Height, Elevation, Altitude, Altitudine, Inaltime, Cota
//   X, Y      the axis by the system and the order (above)
enum class ColumnRole { None, Easting, Northing, Height, X, Y };

ColumnRole RoleOfColumn(const std::string& name);

// A system as the conversion's lines name it: "st70 (EPSG:3844)".
std::string SystemText(System system);

// The fields of a table that give its points, as field indices; -1 for
// none. All -1 for a layer with geometries of its own.
struct CoordinateColumns {
    int easting = -1;
    int northing = -1;
    int height = -1;  // a height column makes 3D points
    // The decimal mark of each column's numbers as the input wrote them
    // (CsvText): the converted numbers written back as text keep it.
    char eastingMark = '.';
    char northingMark = '.';
    char heightMark = '.';
    // Cells of text may hold a decimal comma (a ';' CSV read as text, as
    // GDAL reads such a file's numbers when it types them).
    bool decimalComma = false;

    bool Found() const { return easting >= 0; }
    // The field is a coordinate: not copied again as an attribute.
    bool Has(int field) const { return field >= 0 && (field == easting || field == northing || field == height); }
    OGRwkbGeometryType PointType() const { return height >= 0 ? wkbPoint25D : wkbPoint; }
};

// Reads the coordinate columns of every table among `layers` (the entry of
// a layer with geometries stays empty) before anything is written. Gives 0
// when each table has them. Otherwise, after a line on `messages` naming
// `input`: 2 with `fault` AxisOrderUnstated for columns X and Y in a plane
// system without an order; 1 with NoCoordinates for a table in which no
// easting and northing columns are found, one of them only, or two columns
// of one axis (the line names its columns and the names taken); 2 with
// `fault` None for an order given for an input without tables, unless
// `orderMayGoUnused`. A table without any coordinate column beside layers
// with geometries is an attribute table: its entry stays empty and it is
// copied as it is.
int FindCoordinateColumns(const std::string& input, const std::vector<OGRLayer*>& layers, System source,
                          AxisOrder order, bool orderMayGoUnused, std::vector<CoordinateColumns>& columns,
                          Fault& fault, std::ostream& messages);

// The point of one row of a table, not yet converted: null when its
// easting and northing cells are empty (the row keeps its attributes
// without a geometry), 2D when its height cell is empty. A cell that holds
// no number, one of easting and northing empty, or a height without them:
// false, after a line naming the layer, the feature and the column.
bool PointOfRow(const OGRFeature& row, const CoordinateColumns& columns, const std::string& layerName,
                std::unique_ptr<OGRGeometry>& point);

// A table converted into a table (CSV, XLSX, ODS): its coordinates go back
// into their own columns, in the input's order, instead of a point column GDAL writes
// first. A column keeps its name unless the kind of its numbers changes
// (degrees and metres): then it is named by what it holds in `target`,
// Lon/Lat or E/N; a height column keeps its name.
std::string ConvertedColumnName(const std::string& name, ColumnRole role, bool eastingColumn, System source,
                                System target);

// Writes the converted point of a row into its coordinate columns (output
// field indices): into a text column as the shortest text that reads back
// as the same double, with the column's decimal mark; into a numeric one
// (a spreadsheet's) as the double. A row without a point keeps its cells.
void SetConvertedCoordinates(const OGRGeometry* point, const CoordinateColumns& columns, OGRFeature& row);

}  // namespace krestel
