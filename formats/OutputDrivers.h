// Which GDAL driver writes an output of `krestel convert` and what its
// format can hold; PostgreSQL connection strings; GDAL's last error as the
// end of a line.
#pragma once

#include <string>

class GDALDriver;

namespace krestel {

// The driver ogr2ogr would take for an output with this extension; null for none.
GDALDriver* DriverForExtension(const std::string& path);

// A PostgreSQL/PostGIS connection string as GDAL takes it ("PG:dbname=...").
bool IsDatabaseConnection(const std::string& name);

// The driver writes into a PostgreSQL/PostGIS database.
bool IsDatabaseDriver(GDALDriver* driver);

// A connection string that carries a password in the clear (never shown or passed on).
bool HoldsAPassword(const std::string& name);

// The driver exists and creates vector datasets.
bool WritesVectors(GDALDriver* driver);

// The driver reads and writes shapefiles.
bool IsShapefileDriver(GDALDriver* driver);

// The driver reads and writes CSV files.
bool IsCsvDriver(GDALDriver* driver);

// The format holds only WGS 84 longitude and latitude (KML, GPX).
bool HoldsOnlyLongitudeLatitude(GDALDriver* driver);

// The format holds tables and no geometries (XLSX, ODS).
bool HoldsOnlyTables(GDALDriver* driver);

// GDAL's last error as the end of a line (": text"); empty when it gave none.
std::string LastGdalError();

}  // namespace krestel
