// The vector file formats krestel reads and writes by file name, in one
// table: extension, GDAL driver, media type. The server's uploads and
// answers, the web page's file choice (through /config.json), the QGIS
// plugin's output formats (`krestel --list-formats`, written into the plugin
// at build time) and the command line's help read it.
#pragma once

#include <string>

namespace krestel {

struct FileFormat {
    const char* extension;  // lower case, with the dot
    const char* driver;     // the one GDAL driver that may open or write it
    const char* mediaType;  // of an answer holding it
    const char* name;       // as users know it
    bool overHttp;          // `krestel serve` takes and gives it
    bool fromQgis;          // the QGIS plugin's Convert layer writes it
};

constexpr int FileFormatCount = 12;
extern const FileFormat FileFormats[FileFormatCount];

// The format of a file's extension (".gpkg", any letter case), or nullptr.
const FileFormat* FormatOfExtension(const std::string& extension);

// The first format of GDAL driver `driver` ("GPKG"), or nullptr.
const FileFormat* FormatOfDriver(const std::string& driver);

// The table as JSON, one object a format: {"extension", "driver",
// "media_type", "name", "over_http", "from_qgis"}.
std::string FileFormatsJson();

// The extensions of the formats `overHttp` (or all), separated by `separator`:
// ".gpkg,.geojson,...".
std::string FormatExtensions(bool overHttpOnly, const char* separator);

}  // namespace krestel
