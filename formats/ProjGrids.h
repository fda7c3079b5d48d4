// The grid method for tools that use PROJ (QGIS's map, PostGIS, gdalwarp,
// ogr2ogr, cs2cs): PROJ grids sampled from the exact method at their nodes,
// and PROJ pipelines that use them.
//
// Horizontal grids: for Stereo 70 and Stereo 30, over the geographic
// coordinates of the plane's own datum (Pulkovo 1942(58), EPSG:4179;
// Dealul Piscului 1930, EPSG:4316), each node holding the shift in
// arc-seconds (latitude, longitude east positive) from that datum to ETRS89
// that the exact chain gives: the node projected by the plane's EPSG
// stereographic projection, then the plane point through the exact plane to
// ETRS89 chain. PROJ's hgridshift interpolates them bilinearly.
// Vertical grid: the quasi-geoid height (metres) over ETRS89 longitude and
// latitude, on the quasi-geoid grid's own node lines at a tenth (or less) of
// its spacing, where bilinear interpolation of the bicubic surface converges
// fastest.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "conversion/Transformations.h"

namespace krestel {

// File names in an export folder.
constexpr const char* QuasigeoidProjGrid = "krestel_quasigeoid.tif";
// "krestel_st70_etrs89.tif" and ".gsb" for Stereo 70, "krestel_st30_..." for Stereo 30.
std::string HorizontalProjGrid(System system, const char* extension = ".tif");
// "krestel_tmz34_area.tif", "krestel_tmz35_area.tif": where a Transverse
// Mercator zone's pipelines give numbers.
std::string TmAreaProjGrid(System system);

// Interpolation must give the method within this at every cell centre and
// random point, metres.
constexpr double ProjGridTolerance = 0.0005;

struct ProjExport {
    std::string folder;   // made whole, or not at all; must not exist or be empty
    double spacing = 0;   // degrees of the horizontal grids; 0: the coarsest that meets the tolerance
    int geoidDivisor = 0; // nodes per quasi-geoid cell side; 0: the fewest that meet the tolerance
    bool force = false;   // keep a spacing that misses the tolerance, or that makes very large grids
    bool quiet = false;   // print only what went wrong
    // Called as grids are sampled: a share of the whole export done, never
    // going back, out of `total`.
    std::function<void(long done, long total)> progress;
};

// Writes the grids of the grid files in WorkDir into `request.folder`: the
// GeoTIFF grids for PROJ, the horizontal ones as NTv2 .gsb too, the TM
// zones' areas, postgis.sql and a README.txt. Prints on `messages` what it measured for each grid and, on
// failure, why. Gives 0 when written, 1 when the folder cannot be written,
// 2 when `spacing` misses the tolerance (without `force`), 3 when no grid is
// found or one cannot be read (the command line's exit statuses).
int ExportProjGrids(const ProjExport& request, std::ostream& messages);

// One PROJ pipeline for `t` on one line, the grids named by absolute path in
// `folder`. By default it takes and gives what `krestel points` reads and
// writes: X Y Z, longitude and latitude in degrees, easting before northing,
// the third number converted as points converts it (QGIS's coordinate
// operations take this order). `crsOrder`: the axis order and units of the
// EPSG systems of FROM and TO instead (EPSG:4258 latitude first, EPSG:3844
// northing first, ...), as gdalwarp -ct and ogr2ogr -ct take them. Empty, after a line on
// `messages`, when a grid it needs is not in `folder`.
std::string ProjPipeline(const Transformation& t, const std::string& folder, bool crsOrder, std::ostream& messages);

}  // namespace krestel
