/*
 * Holds the table of file formats and answers from it: lookup by extension or by driver, a JSON
 * listing and a joined list of extensions. Both lookups walk the rows in order and return a
 * pointer into the table, which the caller must not free, or nullptr when no row matches.
 */
#include "formats/FileFormats.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace krestel {

const FileFormat FileFormats[FileFormatCount] = {
    {".gpkg", "GPKG", "application/geopackage+sqlite3", "GeoPackage", true, true},
    {".geojson", "GeoJSON", "application/geo+json", "GeoJSON", true, true},
    {".json", "GeoJSON", "application/geo+json", "GeoJSON", true, false},
    {".fgb", "FlatGeobuf", "application/octet-stream", "FlatGeobuf", true, true},
    {".csv", "CSV", "text/csv", "CSV", true, false},
    {".dxf", "DXF", "image/vnd.dxf", "DXF", true, false},
    {".gml", "GML", "application/gml+xml", "GML", true, true},
    {".kml", "KML", "application/vnd.google-earth.kml+xml", "KML", true, false},
    {".shp", "ESRI Shapefile", "application/octet-stream", "ESRI Shapefile", true, true},
    {".sqlite", "SQLite", "application/vnd.sqlite3", "SpatiaLite", false, true},
    {".xlsx", "XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "XLSX", true, false},
    {".ods", "ODS", "application/vnd.oasis.opendocument.spreadsheet", "ODS", true, false},
};

const FileFormat* FormatOfExtension(const std::string& extension)
{
    std::string lower = extension;
    // The cast to unsigned char is needed because tolower is undefined for negative values. ".SHP"
    // finds the .shp row, but "SHP" without its point finds none.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const FileFormat& format : FileFormats)
        if (lower == format.extension)
            return &format;
    return nullptr;
}

const FileFormat* FormatOfDriver(const std::string& driver)
{
    for (const FileFormat& format : FileFormats)
        if (driver == format.driver)
            return &format;
    return nullptr;
}

std::string FileFormatsJson()
{
    // The ordered kind keeps the keys as inserted; plain nlohmann::json would sort them by name.
    nlohmann::ordered_json formats = nlohmann::ordered_json::array();
    for (const FileFormat& f : FileFormats)
        formats.push_back({{"extension", f.extension},
                           {"driver", f.driver},
                           {"media_type", f.mediaType},
                           {"name", f.name},
                           {"over_http", f.overHttp},
                           {"from_qgis", f.fromQgis}});
    return formats.dump(2) + "\n";
}

std::string FormatExtensions(bool overHttpOnly, const char* separator)
{
    // With overHttpOnly the .sqlite row is left out. The separator goes in only once the text
    // holds something, so none leads or trails.
    std::string text;
    for (const FileFormat& f : FileFormats)
        if (f.overHttp || !overHttpOnly)
            text += (text.empty() ? "" : separator) + std::string(f.extension);
    return text;
}

}  // namespace krestel
