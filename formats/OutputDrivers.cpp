#include "formats/OutputDrivers.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <libpq-fe.h>

#include <filesystem>
#include <sstream>

#include "formats/FileFormats.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

// GDAL's own options of a PostgreSQL connection, which libpq does not know.
bool IsGdalOption(const std::string& word)
{
    for (const char* option : {"schemas=", "active_schema=", "tables="})
        if (word.rfind(option, 0) == 0)
            return true;
    return false;
}

}  // namespace

// The driver of the format table for an output with this extension, the
// one ogr2ogr would take.
GDALDriver* DriverForExtension(const std::string& path)
{
    const FileFormat* format = FormatOfExtension(fs::path(path).extension().string());
    return format ? GetGDALDriverManager()->GetDriverByName(format->driver) : nullptr;
}

// A PostgreSQL/PostGIS connection string as GDAL takes it ("PG:dbname=...").
bool IsDatabaseConnection(const std::string& name)
{
    return name.size() >= 3 && EQUALN(name.c_str(), "PG:", 3);
}

bool IsDatabaseDriver(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "PostgreSQL");
}

// A connection string that carries a password in the clear, as libpq reads
// it: "password=..." among its words, or the password of a URI
// (postgresql://user:secret@host/db). A string libpq cannot read is taken
// to carry one: it is never shown or passed on.
bool HoldsAPassword(const std::string& name)
{
    if (!IsDatabaseConnection(name))
        return false;
    std::string conninfo = name.substr(3);
    if (conninfo.find("://") == std::string::npos) {
        std::istringstream words(conninfo);
        std::string word;
        conninfo.clear();
        while (words >> word)
            if (!IsGdalOption(word))
                conninfo += (conninfo.empty() ? "" : " ") + word;
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    if (!options)
        return true;
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        password = password || (std::string(option->keyword) == "password" && option->val && *option->val);
    PQconninfoFree(options);
    return password;
}

bool WritesVectors(GDALDriver* driver)
{
    return driver && driver->GetMetadataItem(GDAL_DCAP_VECTOR) && driver->GetMetadataItem(GDAL_DCAP_CREATE);
}

bool IsShapefileDriver(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "ESRI Shapefile");
}

bool IsCsvDriver(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "CSV");
}

// Formats that hold only WGS 84 longitude and latitude: GDAL would move
// other coordinates there by its own generic transformation.
bool HoldsOnlyLongitudeLatitude(GDALDriver* driver)
{
    for (const char* name : {"KML", "LIBKML", "GPX"})
        if (EQUAL(driver->GetDescription(), name))
            return true;
    return false;
}

bool HoldsOnlyTables(GDALDriver* driver)
{
    return EQUAL(driver->GetDescription(), "XLSX") || EQUAL(driver->GetDescription(), "ODS");
}

std::string LastGdalError()
{
    const std::string text = CPLGetLastErrorMsg();
    return text.empty() ? "" : ": " + text;
}

}  // namespace krestel
