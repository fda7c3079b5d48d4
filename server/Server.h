// `krestel serve`: the conversions of the command line as an HTTP API and a
// web page, on the same vertex dispatcher, for browsers and programs on any
// desktop.
//
// The API, all answers JSON unless said, numbers written so they read back
// as the same doubles. X is the longitude or the easting, Y the latitude or
// the northing (degrees, metres), as in `krestel points`. System codes:
// etrs89 st70 st30 tmz34 tmz35 laea, in any letter case.
//
//   GET  /api/v1/health            {"status":"ok","version":...,"grids":{file: present}}
//   GET  /api/v1/transformations   the bytes of `krestel --list-transformations`
//   GET  /api/v1/point?from=F&to=T&x=X&y=Y[&z=Z]
//                                  {"x":..,"y":..[,"z":..]}, the doubles of
//                                  `krestel points F T --exact`; a point the
//                                  method refuses: 422 {"error": the job's lines}
//   POST /api/v1/points?from=F&to=T[&ne=1][&exact=1][&names=1][&messages=1]
//        text/plain                the bytes `krestel points` writes, headers
//                                  X-Krestel-Failed: the points that failed,
//                                  X-Krestel-Names: 1 when the first field
//                                  was read as the name; messages=1: JSON
//                                  {"text","messages","failed","names"}
//        application/json          {"coordinates":[[x,y],[x,y,z],...]} ->
//                                  {"coordinates":[[..]|null,...],"errors":[null|"..",...]}
//   POST /api/v1/geojson?from=F&to=T   a FeatureCollection, Feature or geometry,
//                                  every position converted (Z when it has
//                                  one), all else untouched; the first vertex
//                                  that fails: 422 {"error","feature","vertex"}
//   POST /api/v1/convert?from=F&to=T[&format=DRIVER][&name=FILE]
//        the file as the body (its name in `name`), or multipart/form-data
//        with one file part: a GeoPackage, GeoJSON, FlatGeobuf, CSV, DXF,
//        GML, KML, or a zip of shapefile sets and such files -> the dataset
//        `krestel convert` makes (several files or a shapefile as a zip),
//        Content-Disposition naming it; format: a GDAL driver name, default
//        the input's
//   GET  /api/v1/proj/grids.zip    the folder `krestel proj export` writes
//                                  for the server's grids, made once
//   GET  /openapi.json             OpenAPI 3 description of the above
//   GET  /config.json              {"version","tiles","token_required","max_upload_mb","max_points"}
//   GET  /                         the web page (server/web/, built in);
//                                  Debian's Leaflet at /leaflet/leaflet.js,
//                                  /leaflet/leaflet.css, /leaflet/images/NAME.png;
//                                  every file but the pages also under
//                                  /v/SET/ (SET: a digest of the build's
//                                  files), where the pages link it, kept a
//                                  year; elsewhere revalidated by its ETag
//
// Text answers above a packet go brotli (quality 1) or gzip (level 1) to a
// client that takes them, streamed ones compressed as they are read; the
// page's files compressed harder once. The single point never is.
//
// With a token file every /api/ request needs "Authorization: Bearer TOKEN".
// A request with an Origin other than the server's own or one of --cors is
// refused (403); an allowed one gets Access-Control-Allow-Origin, and its
// preflight OPTIONS 204.
// Errors are {"error": "..."}: 400 a malformed request, 401, 403, 404, 405, 408
// headers or an upload too slow, 413 too large, 415 an unsupported type, 422 the
// method refuses a point, 431 headers too large, 503 with Retry-After when every
// conversion slot and the queue are taken.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/GdalModule.h"

namespace krestel {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8470;
    std::string gridDir;               // fixed at start; empty: the current folder
    std::string tokenFile;             // empty: no token
    std::string tiles;                 // an XYZ tile URL for the page's map; empty: none
    std::vector<std::string> cors;     // origins besides the server's own whose browsers may call it
    std::uint64_t maxUploadMb = 512;   // request body
    std::uint64_t maxUnzippedMb = 1024;  // an office's shapefiles, with room; a bomb costs at most this much disk
    std::uint64_t maxZipEntries = 10000;
    std::uint64_t maxPoints = 2000000; // points of one request
    int maxJsonDepth = 64;             // nesting of a JSON body
    std::uint64_t maxJsonMb = 64;      // a JSON body, read whole
    std::uint64_t maxJsonValues = 1000000;  // values of a JSON body (a points request's points aside)
    int workers = 0;                   // conversions at once; 0: the cores
    int queue = 0;                     // requests waiting for a conversion slot; 0: 4 x workers
    int connections = 0;               // connection threads; 0: 64 + 2 x workers
    int requestTimeout = 600;          // seconds a conversion may take
    int readTimeout = 30;              // seconds a read of a request may stall
    int idleTimeout = 5;               // seconds a kept-alive connection may wait
    int shutdownTimeout = 30;          // seconds SIGTERM waits for requests in flight
};

// Parses the arguments after "serve"; false, after a line on `err`, for a
// usage error.
bool ParseServerOptions(int argc, char** argv, int first, ServerOptions& options, std::ostream& err);

// The help of `krestel serve`.
extern const char* const ServerUsage;

// Serves until SIGTERM or SIGINT, then finishes the requests in flight.
// `gdal` gives the conversions of other formats and the PROJ export when
// first needed. 0 after a clean stop, 1 when it cannot start (the address
// taken, a token file that cannot be read).
int RunServer(const ServerOptions& options, const std::function<const GdalModule&()>& gdal, std::ostream& log);

}  // namespace krestel
