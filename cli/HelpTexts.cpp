// The texts of `krestel --help`, `krestel serve --help` and `--version`.
#include "cli/HelpTexts.h"

#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "common/Version.h"
#include "conversion/Transformations.h"
#include "formats/FileFormats.h"
#include "server/Server.h"

namespace krestel {

namespace {

// The name and version are one string fixed at compile time, shared by the heading of the help and
// the answer to --version, so the two cannot disagree. Being constexpr, it needs the macro to
// expand to a constant such as a string literal; a version worked out at run time would not
// compile here.
constexpr const char* Version = KRESTEL_NAME_AND_VERSION;

}  // namespace

// Builds the help from three kinds of text, all sent to standard output in reading order:
// hand-written paragraphs, the usage from UsageText(), and a table made from the transformations
// themselves. The generated parts follow their sources by themselves. The paragraphs do not: a new
// command, option, default or exit status has to be written into them by hand. Nothing is
// returned, so the caller chooses the exit status.
void PrintHelp()
{
    // Adjacent literals are joined into one string, so each line carries its own line break and a
    // dropped one would run two lines together. The six codes and the word "ten" are typed here,
    // while the rows below them come from a loop. A change in the number of options therefore
    // needs this sentence changed too, as well as the "twelve" under --list-transformations, which
    // counts the two zones apart.
    std::cout << Version << ": converts shapefiles and points between ETRS89, Stereo 70, Stereo 30,\n"
                 "Transverse Mercator zones 34/35 and ETRS89-LAEA by the official grid method.\n\n"
              << UsageText()
              << "\nSystem codes (any letter case): etrs89, st70, st30, tmz34, tmz35, laea.\n"
                 "The ten transformations, as FROM TO:\n";
    // One row is printed for each option, numbered from 0 to WindowOptionCount - 1, in the order
    // of that numbering. The loop has no list of its own, so reordering the options reorders the
    // help as well.
    for (int option = 0; option < WindowOptionCount; ++option) {
        // An option alone does not settle the zone of a Transverse Mercator conversion, so 34 is
        // passed to get one definite transformation. The choice does not show in the output,
        // because the row names both zones. Every index in the loop must give a transformation for
        // zone 34, as the result is dereferenced at once.
        const Transformation& t = *TransformationOfOption(option, 34);
        // The Transverse Mercator options stand for both zones.
        const auto code = [](System system) -> std::string {
            // Both zones are tested although the loop asks for 34 alone, so the label stays the
            // same whichever zone is passed above. The other systems show their own windowCode.
            // The lambda's declared std::string result gives both branches one type, whose length
            // the padding of the row can use. A user types one of the two codes, not the joined
            // text with the bar.
            const bool zone = system == System::Tmz34 || system == System::Tmz35;
            return zone ? "tmz34|tmz35" : Describe(system).windowCode;
        };
        // Both codes are made into strings before anything of the row is printed, because the
        // padding depends on their lengths together and not on either alone. The source comes
        // first, matching the FROM TO order of the command line.
        const std::string from = code(t.source), to = code(t.target);
        // The blanks fill the two codes up to 20 characters, so with the two leading blanks and
        // the one between the codes each description starts after 23 characters. For the 11
        // characters of "tmz34|tmz35" and a code of 6, that leaves 20 - 11 - 6 = 3 blanks. The
        // codes together must stay within 20: the sizes are unsigned, so a longer pair would wrap
        // round to an enormous count and the string constructor would throw. At exactly 20 the
        // description would touch the second code.
        std::cout << "  " << from << ' ' << to << std::string(20 - from.size() - to.size(), ' ') << t.itemText << '\n';
    }
    // The rest is fixed text, apart from the extensions that FormatExtensions puts inside the
    // parentheses of the convert paragraph; that line is not wrapped again, so it grows with the
    // list. Several statements repeat rules kept in other code and must change with it: the second
    // before progress appears is the default of QuietStart, and the percents that rise and never
    // repeat come from PercentLines. The sharing of cores among files is a division in RunMany: 8
    // cores and 4 files at once give each file 2 threads. Double quotes in the examples need a
    // backslash here.
    std::cout << "\nAxes: X is the longitude or the easting, Y the latitude or the northing, as in a\n"
                 "shapefile (not the surveyors' Stereo 70 \"X\" = northing). Degrees are decimal,\n"
                 "east and north positive; plane coordinates and heights are metres.\n"
                 "Heights: a Z type shapefile, or a third number on a point line, has its heights\n"
                 "converted (h ETRS89 <-> H Black Sea 1975 <-> EVRF2007); between st30 and st70 Z is\n"
                 "copied unchanged.\n\n"
                 "Grid files, looked up in --grid-dir (default: the current directory):\n"
                 "  EGG97_QGRJ.GRD               quasi-geoid (heights)\n"
                 "  ETRS89_KRASOVSCHI42_2DJ.GRD  Stereo 70 corrections\n"
                 "  ETRS89_Stereo30_2DJ.GRD      Stereo 30 corrections\n\n"
                 "shapefile: converts every vertex, copies the .dbf (and the .cpg) byte for byte and\n"
                 "writes the .prj of TO beside the output (the ESRI WKT that GDAL writes: etrs89\n"
                 "EPSG:4258, st70 EPSG:3844, st30 EPSG:31600, tmz34/tmz35 EPSG:25834/25835, laea\n"
                 "EPSG:3035). An input .prj naming another of these systems than FROM is refused\n"
                 "unless --force. Several inputs, an input folder or an output ending in '/'\n"
                 "convert file by file into that folder under the same names (--recursive: also\n"
                 "subfolders, kept as they are), -j N files at once (default: every core), and end\n"
                 "with a summary. On a terminal a run longer than a second shows its progress on\n"
                 "standard error (--quiet: never; KRESTEL_PROGRESS_AFTER=seconds: sooner or later).\n"
                 "  krestel shapefile etrs89 st70 parcels.shp parcels_st70.shp\n"
                 "  krestel shapefile st70 etrs89 survey/ out/ --recursive -j 4\n\n"
                 "check: converts every vertex without writing anything and lists, as CSV on\n"
                 "standard output, every vertex the job would fail on (record, part, vertex, X, Y,\n"
                 "Z, the job's message); exit 0 when all would convert, 1 otherwise.\n"
                 "  krestel check etrs89 st70 parcels.shp > failing.csv\n\n"
                 "convert: any vector dataset GDAL reads into the format of -f (a GDAL driver\n"
                 "name) or of OUTPUT's extension ("
              << FormatExtensions(false, " ") << "),\n"
                 "every vertex as in shapefile (Z when the geometry has Z, M kept), the layers\n"
                 "named by --layer or all, fields and ids kept, the output in the target system.\n"
                 "Coordinates keep every bit (text formats 17 significant digits), except in DXF,\n"
                 "whose driver writes 15. INPUT and OUTPUT may be PostGIS (PG:dbname=NAME; the\n"
                 "password through PGPASSWORD, ~/.pgpass or a service file, never the command line).\n"
                 "A layer whose system is another of the six than FROM is refused, naming it,\n"
                 "unless --force. One layer converted into a file is named after it (the table of\n"
                 "parcels_st70.gpkg is parcels_st70), or --layer-name NAME.\n"
                 "A table without geometry (CSV, XLSX, ODS) gives points from its coordinate\n"
                 "columns, named in any letter case: E, Est, East, Easting, Lon, Longitude...;\n"
                 "N, Nord, North, Northing, Lat, Latitude...; a height Z, H, Height, Cota...\n"
                 "(3D points). X and Y are longitude and latitude in etrs89; in a plane system\n"
                 "--ne reads X as the northing and Y as the easting (as surveyors write), --en\n"
                 "X as the easting, and without either such columns are refused (exit 2). A\n"
                 "table without coordinate columns is refused (exit 1), never copied as it is.\n"
                 "A CSV into CSV keeps its separator (; tab , or blank), its other cells as\n"
                 "written and the decimal mark of its coordinate columns; into XLSX or ODS a\n"
                 "table keeps its columns, its coordinates as numbers (a layer with geometries is\n"
                 "refused there, exit 2). Into other formats a CSV column whose type would\n"
                 "change a cell (007, a 20-digit number, a word far down) comes as text.\n"
                 "  krestel convert etrs89 st70 parcels.gpkg parcels_st70.gpkg\n"
                 "  krestel convert st70 etrs89 borne.csv borne_etrs89.csv      # Nume;Nord;Est;H\n"
                 "  krestel convert st70 etrs89 statie.csv statie.gpkg --ne     # Punct,Y,X,H\n"
                 "  krestel convert st70 etrs89 borne.csv borne_etrs89.xlsx\n\n"
                 "--progress=plain (check, convert): the percent done as a whole number alone on\n"
                 "a line of standard error, rising to 100 (each at most once), between the\n"
                 "messages, which are never a bare number; for programs that show the progress.\n\n"
                 "points: one point a line; blank lines and lines starting with '#' are skipped.\n"
                 "A line is \"X Y\" or \"X Y Z\", after an optional point name (a first field that is\n"
                 "not a number) and before optional other fields (codes, descriptions), which are\n"
                 "kept: \"P12 587700.12 326177.50 85.30 borna\". Fields are separated by blanks,\n"
                 "tabs, ',' or ';' (numbers take a decimal point); such a line is written back\n"
                 "with its own separator, while two or three numbers alone are written separated\n"
                 "by blanks, or after a header by its separator. A first line without numbers (a\n"
                 "header such as \"Punct;X;Y;H\") is copied unchanged. --ne reads and writes plane\n"
                 "coordinates northing first (the surveyors' Stereo 70 \"X Y\"); ETRS89 stays\n"
                 "longitude latitude. Output: metres with 3 decimals, degrees with 9, or with\n"
                 "--exact the shortest text that reads back as the same double. A point that\n"
                 "fails prints one '*' per number, its name and other fields kept; a line that is\n"
                 "no point prints a single '*'.\n"
                 "  krestel points st70 etrs89 --ne < borne.csv > borne_etrs89.csv\n"
                 "--names reads the first field of every line as the point's name, a number too\n"
                 "(a total station's \"101 325819.991 587907.546 72.007\"); it is written first.\n"
                 "Without it, when the first point line starts with a whole number and converts\n"
                 "only with that number read as the name, the whole input is read so, and\n"
                 "standard error says so once.\n"
                 "  krestel points st70 etrs89 --ne --names < statie.txt > statie_etrs89.txt\n\n"
                 "--threads N: threads converting vertices (shapefile, convert, points) while one\n"
                 "reads and writes; default every core (folders: the cores shared by the files at\n"
                 "once). The output, messages and exit status are the same for every N; 1 does\n"
                 "all the work on one thread.\n"
                 "  krestel shapefile etrs89 st70 parcels.shp parcels_st70.shp --threads 4\n\n"
                 "proj export: PROJ grids of the grid method for every tool that uses PROJ (QGIS,\n"
                 "PostGIS, gdalwarp, ogr2ogr, cs2cs): GeoTIFF grids sampled from the exact method\n"
                 "(Stereo 70 and Stereo 30 shifts to ETRS89, the quasi-geoid), the same as NTv2\n"
                 "and GTX, postgis.sql and a README, into OUT_DIR (made whole or not at all). The\n"
                 "spacing is the coarsest whose interpolation keeps within 0.5 mm of the method\n"
                 "at every cell centre and at random points, measured and printed; a --spacing\n"
                 "(degrees) that misses it is refused unless --force.\n"
                 "  krestel proj export ~/krestel-proj --grid-dir /data/grids\n\n"
                 "proj pipeline: one PROJ pipeline for FROM TO, the grids of --proj-dir (default:\n"
                 "the current folder) by absolute path. It takes and gives what points does (X Y\n"
                 "Z, degrees longitude first, easting first; QGIS's coordinate operations take\n"
                 "this order too); --crs-order: the axis order and units of the EPSG systems\n"
                 "(EPSG:4258 latitude first, EPSG:3844 northing first), as gdalwarp -ct and\n"
                 "ogr2ogr -ct take it.\n"
                 "  cct $(krestel proj pipeline etrs89 st70 --proj-dir ~/krestel-proj) < points.txt\n\n"
                 "serve: the conversions as an HTTP API and a web page (http://127.0.0.1:8470/ by\n"
                 "default; another address only when --listen names it). The grids are those of\n"
                 "--grid-dir, read once; `krestel serve --help` lists the API, the limits and\n"
                 "their defaults.\n"
                 "  krestel serve --grid-dir /data/grids --token-file /etc/krestel/token\n\n"
                 "--list-transformations: the table of the twelve transformations (FROM, TO, zone,\n"
                 "which output is X, heights, grids read, the window's names) and of the six\n"
                 "systems (EPSG codes) as JSON, for programs that offer them.\n"
                 "--list-formats: the file formats by extension (GDAL driver, media type, whether\n"
                 "krestel serve and the QGIS plugin take them) as JSON.\n"
                 "--options [COMMAND]: the commands, or the options COMMAND takes, from the\n"
                 "program's own table, for shell completion.\n"
                 "  krestel --options proj export\n\n"
                 "The same conversions in programs: the C library libkrestel (krestel.h,\n"
                 "pkg-config krestel) and the Python module krestel on numpy and GeoPandas, each\n"
                 "giving the doubles of points --exact; man krestel, section LIBRARY.\n"
                 "  python3 -c 'import krestel; print(krestel.Transformer(\"etrs89\", \"st70\",\n"
                 "    grid_dir=\"/usr/share/krestel/demo/grids\").transform(26.1, 44.43))'\n\n"
                 "Exit status, the same for every command: 0 done; 1 the method refused a point\n"
                 "or vertex (outside the grids, the country or the TM zone), or an input or output\n"
                 "failed; 2 usage error (an unknown command, option or system code, a FROM TO\n"
                 "pair without a transformation); 3 a grid file missing or damaged (--grid-dir);\n"
                 "130 interrupted.\n"
                 "The job writes its output under temporary names (OUTPUT.krestel-tmp-XXXXXX.*),\n"
                 "forces them to the disk and moves them into place only when everything\n"
                 "succeeded; jobs writing the same output take turns (OUTPUT.krestel-lock), so\n"
                 "its three files always come from one job.\n";
}

// Prints the help of the server alone, without the general usage or the table of transformations.
// The command's syntax comes from ServerUsage, while the options, their defaults, the API and its
// error codes are written out below it. A changed limit or route in the server therefore reaches
// the reader only when this text is edited as well.
void PrintServeHelp()
{
    // The text is a raw literal, so quotes, braces and backslashes stand as they will be printed,
    // and so do line breaks and indentation: indenting the block to suit the code would shift the
    // help. A closing parenthesis directly followed by a double quote would end the literal early.
    // It opens with a line break, which sets it off from the usage, and ends with one, so nothing
    // more is printed after it. Some defaults depend on others: 8 workers mean a queue of 32 and
    // 64 + 16 = 80 connections, of which one client holds at most 72.
    std::cout << "Usage:\n" << ServerUsage <<
R"(
Serves the conversions of this program over HTTP: an API under /api/v1/ and a
web page at / (one point, a list of points, files, a map). Every conversion is
the command line's own: the same doubles as `krestel points --exact`, the same
files as `krestel convert`.

  --listen HOST:PORT      address (default 127.0.0.1:8470: this machine only)
  --grid-dir DIR          the grid files, read once (default: the current folder)
  --token-file FILE       every /api/ request needs "Authorization: Bearer TOKEN",
                          TOKEN the file's one line
  --tiles URL             an XYZ tile URL for the page's map ({z}/{x}/{y}); none by
                          default: a plain background with a scale bar
  --cors ORIGIN           let pages of ORIGIN (exactly, e.g. https://gis.primarie.ro)
                          call the API from a browser; repeatable. A request with
                          another Origin than the server's own is refused (403)
  --workers N             conversions at once (default: the cores)
  --queue N               requests waiting for a conversion (default 4 x workers);
                          beyond it: 503 with Retry-After
  --max-upload-mb N       request body (default 512)
  --max-unzipped-mb N     a zip's files unpacked, together (default 1024); an .xlsx
                          or .ods up to the smaller of this and --max-json-mb
  --max-zip-entries N     entries of a zip (default 10000)
  --max-points N          points of one request (default 2000000)
  --max-json-depth N      nesting of a JSON body (default 64)
  --max-json-mb N         a JSON body, read whole (default 64); a spreadsheet
                          unpacked too, as GDAL reads it whole
  --max-json-values N     values of a JSON body, a points request's points aside
                          (default 1000000)
  --request-timeout S     an upload or a conversion (default 600)
  --read-timeout S        a stalled read or write of a connection, and a request's
                          headers in total (default 30)
  --idle-timeout S        a kept-alive connection without a request (default 5)
  --connections N         connections served at once (default 64 + 2 x workers);
                          one client address holds at most N minus the workers.
                          Behind nginx (which holds slow clients itself) about
                          nginx's upstream keepalive plus the workers
  --shutdown-timeout S    SIGTERM waits this long for requests in flight (default 30)

API (X the longitude or easting, Y the latitude or northing; codes etrs89 st70
st30 tmz34 tmz35 laea):
  GET  /api/v1/health                          status, version, grids present
  GET  /api/v1/transformations                 krestel --list-transformations
  GET  /api/v1/point?from=F&to=T&x=X&y=Y[&z=Z] {"x":..,"y":..,"z":..}
  POST /api/v1/points?from=F&to=T[&ne=1][&exact=1]
       text/plain: what krestel points writes; application/json:
       {"coordinates":[[x,y],[x,y,z]]} -> {"coordinates":[..],"errors":[..],"codes":[..]}
  POST /api/v1/geojson?from=F&to=T             GeoJSON in, GeoJSON out
  POST /api/v1/convert?from=F&to=T[&format=DRIVER][&name=FILE]
       a file or a zip (the body, or a multipart form's file) -> the converted file
  GET  /api/v1/proj/grids.zip                  krestel proj export of the grids
  GET  /openapi.json                           the API in OpenAPI 3
Errors are {"error": "...", "code": "..."}: 400, 401, 403, 404, 405, 408, 413,
415, 422 (the method refuses a point: code outside_grid, outside_country,
outside_tm_zone), 431 (headers too large), 503 (a grid missing or damaged here:
grid_missing, grid_damaged; or every slot taken). One line a request on
standard error. SIGTERM or SIGINT: no new requests, those in flight finish,
temporaries removed, exit 0.

  krestel serve --grid-dir /data/grids
  krestel serve --grid-dir /data/grids --cors https://gis.primarie.ro
  curl 'http://127.0.0.1:8470/api/v1/point?from=etrs89&to=st70&x=26.1&y=44.43&z=120'
)";
}

// Prints the same string that opens the general help, but with nothing before or after it on the
// line, so a script can take the whole output as the name and version. It reads no grid and no
// setting.
void PrintVersion()
{
    // The line break is the only addition to the constant. The stream is not flushed here;
    // standard output is flushed when the program ends normally.
    std::cout << Version << '\n';
}

}  // namespace krestel
