#include "formats/proj/GridExports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <utility>

#include "common/Date.h"
#include "common/Outcome.h"
#include "formats/proj/GridWriters.h"
#include "formats/proj/Pipelines.h"
#include "formats/proj/Sampling.h"
#include "formats/proj/Subgrids.h"
#include "geodesy/Conventions.h"
#include "geodesy/Helmert2D.h"
#include "geodesy/Stereographic.h"
#include "geodesy/Transform1.h"

namespace krestel::proj {

namespace {

namespace fs = std::filesystem;

constexpr double MetresPerArcSecond = GRS80SemiMajorAxis * Pi / 648000.0;  // on the equator; enough for errors

std::string Millimetres(double metres)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << metres * 1000 << " mm";
    return text.str();
}

// The stereographic plane of a system: datum geographic <-> plane.
struct PlaneProjection {
    ProjContext proj;
    Pj projection;
    explicit PlaneProjection(const std::string& definition)
        : projection(proj_create(proj.context, definition.c_str())) {}
    bool Forward(double latitude, double longitude, double& easting, double& northing) const
    {
        const PJ_COORD plane =
            proj_trans(projection.get(), PJ_FWD, proj_coord(Radians(longitude), Radians(latitude), 0, 0));
        easting = plane.xy.x;
        northing = plane.xy.y;
        return std::isfinite(easting) && std::isfinite(northing) && easting != HUGE_VAL;
    }
    bool Inverse(double easting, double northing, double& latitude, double& longitude) const
    {
        const PJ_COORD geographic = proj_trans(projection.get(), PJ_INV, proj_coord(easting, northing, 0, 0));
        latitude = Degrees(geographic.lp.phi);
        longitude = Degrees(geographic.lp.lam);
        return std::isfinite(latitude) && std::isfinite(longitude) && geographic.lp.lam != HUGE_VAL;
    }
};

// A plane point (easting, northing) -> latitude, longitude of a grid's
// geographic system, degrees; false where there is none.
using FromPlane = std::function<bool(double easting, double northing, double& latitude, double& longitude)>;

// The nodes at `spacing` that cover the plane grid's extent less the edge
// cells the method refuses, in the geographic coordinates `toGrid` gives.
NodeGrid CoverPlane(const FromPlane& toGrid, const GridBounds& e, double spacing)
{
    double south = 90, north = -90, west = 180, east = -180;
    const double x0 = e.xmin + e.dx, x1 = e.xmax - e.dx, y0 = e.ymin + e.dy, y1 = e.ymax - e.dy;
    constexpr int steps = 400;
    for (int n = 0; n <= steps; ++n) {
        const double t = static_cast<double>(n) / steps;
        const double border[4][2] = {{x0 + t * (x1 - x0), y0}, {x0 + t * (x1 - x0), y1},
                                     {x0, y0 + t * (y1 - y0)}, {x1, y0 + t * (y1 - y0)}};
        for (const auto& point : border) {
            double latitude, longitude;
            if (!toGrid(point[0], point[1], latitude, longitude))
                continue;
            south = std::min(south, latitude), north = std::max(north, latitude);
            west = std::min(west, longitude), east = std::max(east, longitude);
        }
    }
    NodeGrid g;
    g.bands = 2;
    g.dx = g.dy = spacing;
    g.west = std::floor(west / spacing) * spacing;
    g.north = std::ceil(north / spacing) * spacing;
    g.columns = static_cast<int>(std::ceil((east - g.west) / spacing)) + 1;
    g.rows = static_cast<int>(std::ceil((g.north - south) / spacing)) + 1;
    return g;
}

// Subgrids of one file at most: GDAL writes no more than 1024 into an NTv2
// file, and PROJ tries a file's subgrids one after the other.
constexpr std::size_t MostSubgrids = 1000;

// Grids larger than this many nodes ask for --force: at about 24 bytes a
// node written (GeoTIFF and NTv2) and 3 microseconds a node sampled and
// measured, 20 M nodes are 480 MB and a minute.
constexpr double LargestGridNodes = 20e6;

// True, after a line with the size and time it would take, when a grid
// asked for is larger than LargestGridNodes.
bool TooLarge(const NodeGrid& g, const std::string& file, std::ostream& messages)
{
    const double nodes = static_cast<double>(g.columns) * g.rows;
    if (nodes <= LargestGridNodes)
        return false;
    messages << "krestel: " << file << " at " << g.dx << " degree would have " << g.columns << " x " << g.rows
             << " nodes: about " << std::lround(nodes * 24 / 1e6) << " MB written and "
             << std::lround(nodes * 3e-6 / 60) << " minutes; give a coarser --spacing, or --force to go on\n";
    return true;
}

// Candidate spacings of the horizontal grids, coarsest first, degrees.
constexpr double HorizontalSpacings[] = {0.2, 0.1, 0.05, 0.025, 0.02, 0.0125, 0.01, 0.005, 0.0025};

std::string GridReport(const std::string& file, const NodeGrid& g, const std::string& spacing,
                       const Agreement& agreement)
{
    std::ostringstream report;
    report << file << ": " << spacing << ", " << g.columns << " x " << g.rows << " nodes; bilinear interpolation "
           << "within " << Millimetres(agreement.worstMetres) << " of the method at " << agreement.points
           << " cell centres and random points";
    return report.str();
}

// How many subgrids, and how much of the area with data they keep.
std::string CoverageReport(const std::string& file, const Subgrids& cut)
{
    std::ostringstream report;
    report << file << ": " << cut.grids.size() << (cut.grids.size() == 1 ? " subgrid" : " subgrids")
           << " holding only cells where the method converts every point (" << cut.cellsKept << " of the "
           << cut.cellsWithData << " cells with data at their four nodes";
    if (cut.refinement > 1)
        report << "; " << cut.edgeGrids << " of the subgrids at 1/" << cut.refinement
               << " of the spacing along the edges";
    report << "); PROJ refuses a point outside them";
    return report.str();
}

std::string SpacingText(double value, const char* unit = " degree spacing")
{
    std::ostringstream text;
    text << value << unit;
    return text.str();
}

// Whether the method converts at a sampled node (it refuses the nodes
// outside its area); a grid that fails reading ends the export.
bool Sampled(const Outcome& outcome)
{
    if (outcome.failedReading())
        throw GridIoError(outcome.detail);
    return outcome.ok();
}

// One shift grid of a plane: where it lies, what the method gives at a
// point, where the method reads the plane grid for a point, the files.
struct ShiftGrid {
    std::string tif, gsb;
    int sourceEpsg, targetEpsg;          // geographic systems: the grid's own, the shift's target
    const char *sourceName, *targetName;  // as NTv2 names them
    FromPlane toGrid;                     // the plane grid's extent in the grid's coordinates
    ExactValues exact;                    // the shift in arc-seconds (latitude, longitude)
    // A point of the grid (latitude, longitude) -> a plane point near which
    // the method reads the plane grid for it: no more than `margin` metres
    // away, the bending of a cell's sides included.
    std::function<bool(double latitude, double longitude, double& easting, double& northing)> read;
    double margin;
    std::string about;  // the GeoTIFF's description
};

// Samples, measures, cuts into subgrids and writes one shift grid.
bool ExportShift(const ShiftGrid& shift, const GridBounds& extent, const AcceptedArea& area,
                 const ProjExport& request, const Progress& progress, const std::string& folder,
                 std::ostream& messages, std::vector<ExportedGrid>& exported, ExportTrouble& trouble)
{
    const ErrorMetres metres = [](double latitude, const double d[2]) {
        return MetresPerArcSecond * std::hypot(d[0], d[1] * std::cos(Radians(latitude)));
    };
    const int count = static_cast<int>(std::size(HorizontalSpacings));
    const bool given = request.spacing > 0;
    if (given && !request.force && TooLarge(CoverPlane(shift.toGrid, extent, request.spacing), shift.tif, messages)) {
        trouble.spacingMissed = true;
        return false;
    }
    Attempt chosen;
    const bool meets = Choose(
        given ? 1 : count, given ? 0 : -1,
        [&](int n) { return CoverPlane(shift.toGrid, extent, given ? request.spacing : HorizontalSpacings[n]); },
        shift.exact, metres, progress, chosen);
    const std::string report = GridReport(shift.tif, chosen.grid, SpacingText(chosen.grid.dx), chosen.agreement);
    messages << "krestel: " << report << '\n';
    if (!meets && !request.force) {
        messages << "krestel: " << shift.tif << " misses the " << Millimetres(ProjGridTolerance)
                 << " the grids must keep"
                 << (given ? "; give a finer --spacing, or --force to keep it" : " at every spacing tried; --force keeps it")
                 << '\n';
        trouble.spacingMissed = true;
        return false;
    }
    // A cell's image on the plane where the method reads the plane grid,
    // widened by the margin: every point of the cell is converted when the
    // plane grid accepts all of it.
    const CellTest converts = [&shift, &area](double north, double south, double west, double east) {
        double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
        for (const double latitude : {north, (north + south) / 2, south}) {
            for (const double longitude : {west, (west + east) / 2, east}) {
                double easting, northing;
                if (!shift.read(latitude, longitude, easting, northing))
                    return false;
                x0 = std::min(x0, easting), x1 = std::max(x1, easting);
                y0 = std::min(y0, northing), y1 = std::max(y1, northing);
            }
        }
        return area.Covers(x0 - shift.margin, x1 + shift.margin, y0 - shift.margin, y1 + shift.margin);
    };
    // Edge cells refined to 0.00625 degree (about 700 m), or less finely
    // when that takes more subgrids than a file may hold.
    int refinement = std::max(1, static_cast<int>(std::ceil(chosen.grid.dx / 0.00625 - 1e-9)));
    Subgrids cut = CutIntoSubgrids(chosen.grid, converts, shift.exact, refinement);
    while (cut.grids.size() > MostSubgrids && refinement > 1) {
        refinement /= 2;
        cut = CutIntoSubgrids(chosen.grid, converts, shift.exact, refinement);
    }
    std::string error;
    if (!WriteGeoTiff(cut.grids, shift.sourceEpsg, folder + "/" + shift.tif, "HORIZONTAL_OFFSET",
                      {"latitude_offset", "longitude_offset"}, "arc-second", shift.about, error) ||
        !WriteNtv2(cut.grids, shift.sourceEpsg, shift.sourceName, shift.targetEpsg, shift.targetName,
                   folder + "/" + shift.gsb, error)) {
        messages << "krestel: " << error << '\n';
        return false;
    }
    const std::string coverage = CoverageReport(shift.tif, cut);
    messages << "krestel: " << coverage << '\n';
    exported.push_back({shift.tif, report + "\n" + coverage});
    return true;
}

// The progress of the first or the second of two grids as half of one.
Progress Half(const Progress& whole, int half)
{
    if (!whole)
        return {};
    return [whole, half](long done, long total) { whole(half * total + done, 2 * total); };
}

}  // namespace

std::string TowardsPlaneProjGrid(System system, const char* extension)
{
    return std::string("krestel_etrs89_") + Describe(system).name + extension;
}

bool ExportHorizontal(const GridContext& grids, const SystemInfo& system, const ProjExport& request,
                      const std::string& folder, std::ostream& messages, std::vector<ExportedGrid>& exported,
                      ExportTrouble& trouble)
{
    const GridId grid = system.system == System::Stereo70 ? GridId::Stereo70 : GridId::Stereo30;
    const std::string& gridPath = grids.PathOf(grid);
    const std::string tif = HorizontalProjGrid(system.system);
    GridBounds extent;
    if (!ReadGridExtent(gridPath, extent)) {
        messages << "krestel: cannot read the grid " << gridPath << "; no " << tif << '\n';
        trouble.gridUnreadable = fs::exists(gridPath);
        return !trouble.gridUnreadable;  // a missing grid is skipped, a damaged one fails
    }
    const PlaneProjection plane(ConversionOf(system.epsg));
    if (!plane.projection) {
        messages << "krestel: PROJ has no projection for EPSG:" << system.epsg << '\n';
        return false;
    }
    AcceptedCells cells;
    if (!ReadAcceptedCells(gridPath, 2, cells)) {
        messages << "krestel: cannot read the grid " << gridPath << "; no " << tif << '\n';
        trouble.gridUnreadable = true;
        return false;
    }
    const AcceptedArea area(std::move(cells));
    const int systemNumber = system.system == System::Stereo70 ? 70 : 30;
    const HelmertParams& towardsPlane = systemNumber == 70 ? Stereo70Forward : Stereo30Forward;
    const HelmertParams& backToEtrs89 = systemNumber == 70 ? Stereo70Inverse : Stereo30Inverse;
    const char* datumName = systemNumber == 70 ? "PUL42_58" : "DP1930";
    const std::string from = std::string(", from ") + system.planeGrid;
    const std::string datum = "EPSG:" + std::to_string(system.datumEpsg);
    const FromPlane datumOfPlane = [&plane](double easting, double northing, double& latitude, double& longitude) {
        return plane.Inverse(easting, northing, latitude, longitude);
    };

    // The datum -> ETRS89 grid: the way from the plane, on which the method
    // reads the plane grid at the plane point itself. postgis.sql's
    // proj4text reads it the other way too (PROJ's inverse iteration), for
    // which the method reads it at the similarity's point, up to the
    // largest correction away: a cell's image is widened by that and a
    // metre for the bending of its sides.
    ShiftGrid fromDatum{tif, HorizontalProjGrid(system.system, ".gsb"), system.datumEpsg, 4258, datumName, "ETRS89",
                        datumOfPlane,
                        [&grids, &plane, systemNumber](double latitude, double longitude, double values[2]) {
                            double easting, northing, latitudeEtrs, longitudeEtrs;
                            if (!plane.Forward(latitude, longitude, easting, northing) ||
                                !Sampled(StereoToEtrs89(grids, systemNumber, easting, northing, latitudeEtrs,
                                                        longitudeEtrs)))
                                return false;
                            values[0] = (latitudeEtrs - latitude) * 3600;
                            values[1] = (longitudeEtrs - longitude) * 3600;
                            return true;
                        },
                        [&plane](double latitude, double longitude, double& easting, double& northing) {
                            return plane.Forward(latitude, longitude, easting, northing);
                        },
                        area.largestMagnitude() + 1.0,
                        "Krestel: shift from " + datum + " to ETRS89 (EPSG:4258) of the grid method of " +
                            system.name + from};
    // The ETRS89 -> datum grid: the way towards the plane, which the method
    // takes without iterating (the similarity's point, corrected by the
    // plane grid read there). The pipelines read it forwards, so a point
    // gets the method's number or none, where PROJ's inverse iteration of
    // the other grid would, at the edge of its subgrids, give its first
    // approximation, centimetres off. A cell's image at the similarity's
    // points is widened by a metre for the bending of its sides.
    const auto similarityPoint = [&towardsPlane](double latitude, double longitude, double& easting,
                                                 double& northing) {
        double N0, E0;
        GeoToStereo(GRS80SemiMajorAxis, GRS80InverseFlattening, Radians(latitude), Radians(longitude), N0, E0);
        Helmert2D(E0, N0, towardsPlane, easting, northing);
        return std::isfinite(easting) && std::isfinite(northing);
    };
    ShiftGrid toDatum{TowardsPlaneProjGrid(system.system), TowardsPlaneProjGrid(system.system, ".gsb"), 4258,
                      system.datumEpsg, "ETRS89", datumName,
                      // The similarity's way back, without the correction (metres): the extent
                      // is rounded out to whole nodes.
                      [&backToEtrs89](double easting, double northing, double& latitude, double& longitude) {
                          double E0, N0, phi, lambda;
                          Helmert2D(easting, northing, backToEtrs89, E0, N0);
                          StereoToGeo(GRS80SemiMajorAxis, GRS80InverseFlattening, N0, E0, phi, lambda);
                          latitude = Degrees(phi);
                          longitude = Degrees(lambda);
                          return std::isfinite(latitude) && std::isfinite(longitude);
                      },
                      [&grids, &plane, systemNumber](double latitude, double longitude, double values[2]) {
                          double easting, northing, latitudeDatum, longitudeDatum;
                          if (!Sampled(Etrs89ToStereo(grids, systemNumber, latitude, longitude, easting, northing)) ||
                              !plane.Inverse(easting, northing, latitudeDatum, longitudeDatum))
                              return false;
                          values[0] = (latitudeDatum - latitude) * 3600;
                          values[1] = (longitudeDatum - longitude) * 3600;
                          return true;
                      },
                      similarityPoint, 1.0,
                      "Krestel: shift from ETRS89 (EPSG:4258) to " + datum + " of the grid method of " +
                          system.name + " (ETRS89 -> plane)" + from};
    return ExportShift(fromDatum, extent, area, request, Half(request.progress, 0), folder, messages, exported,
                       trouble) &&
           ExportShift(toDatum, extent, area, request, Half(request.progress, 1), folder, messages, exported,
                       trouble);
}

namespace {

// The quasi-geoid on its own node lines, `divisor` nodes a cell side.
NodeGrid OnQuasigeoidLines(const GridBounds& e, int divisor)
{
    NodeGrid g;
    g.dx = e.dx / divisor;
    g.dy = e.dy / divisor;
    // The edge cells are refused by the method.
    g.west = e.xmin + e.dx;
    g.north = e.ymax - e.dy;
    g.columns = static_cast<int>(std::lround((e.xmax - e.xmin - 2 * e.dx) / g.dx)) + 1;
    g.rows = static_cast<int>(std::lround((e.ymax - e.ymin - 2 * e.dy) / g.dy)) + 1;
    return g;
}

// Nodes a quasi-geoid cell side, fewest first: a fine official grid may
// need none between its own.
constexpr int QuasigeoidDivisors[] = {1, 2, 4, 5, 10, 20, 40};

}  // namespace

bool ExportVertical(const GridContext& grids, const ProjExport& request, const std::string& folder,
                    std::ostream& messages, std::vector<ExportedGrid>& exported, ExportTrouble& trouble)
{
    const std::string& gridPath = grids.PathOf(GridId::Quasigeoid);
    GridBounds extent;
    if (!ReadGridExtent(gridPath, extent)) {
        messages << "krestel: cannot read the grid " << gridPath << "; no " << QuasigeoidProjGrid << '\n';
        trouble.gridUnreadable = fs::exists(gridPath);
        return !trouble.gridUnreadable;
    }
    const ExactValues exact = [&grids](double latitude, double longitude, double values[2]) {
        return Sampled(QuasigeoidAt(grids, latitude, longitude, values[0]));
    };
    const ErrorMetres metres = [](double, const double d[2]) { return std::fabs(d[0]); };
    const int count = static_cast<int>(std::size(QuasigeoidDivisors));
    const bool given = request.geoidDivisor > 0;
    Attempt chosen;
    const bool meets = Choose(
        given ? 1 : count, given ? 0 : -1,
        [&](int n) { return OnQuasigeoidLines(extent, given ? request.geoidDivisor : QuasigeoidDivisors[n]); }, exact,
        metres, request.progress, chosen);
    const std::string report =
        GridReport(QuasigeoidProjGrid, chosen.grid,
                   "1/" + std::to_string(static_cast<int>(std::lround(extent.dx / chosen.grid.dx))) +
                       " of the quasi-geoid's spacing (" + SpacingText(chosen.grid.dx, " degree)"),
                   chosen.agreement);
    messages << "krestel: " << report << '\n';
    if (!meets && !request.force) {
        messages << "krestel: " << QuasigeoidProjGrid << " misses the " << Millimetres(ProjGridTolerance)
                 << " the grids must keep; --force keeps it\n";
        trouble.spacingMissed = true;
        return false;
    }
    AcceptedCells cells;
    if (!ReadAcceptedCells(gridPath, 1, cells)) {
        messages << "krestel: cannot read the grid " << gridPath << "; no " << QuasigeoidProjGrid << '\n';
        trouble.gridUnreadable = true;
        return false;
    }
    const AcceptedArea area(std::move(cells));
    // The nodes lie on the quasi-geoid's own node lines: a cell is inside one
    // of its cells. Widened by 1e-8 degree (1 mm), the difference between
    // PROJ's ETRS89 position and the method's on the way from a plane.
    constexpr double widening = 1e-8;
    const CellTest converts = [&area](double north, double south, double west, double east) {
        return area.Covers(west - widening, east + widening, south - widening, north + widening);
    };
    const Subgrids cut = CutIntoSubgrids(chosen.grid, converts, exact, 1);
    std::string error;
    if (!WriteGeoTiff(cut.grids, 4258, folder + "/" + QuasigeoidProjGrid, "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL",
                      {"geoid_undulation"}, "metre",
                      std::string("Krestel: quasi-geoid height over ETRS89 (EPSG:4258) of the grid method, from ") +
                          QuasigeoidGridName,
                      error)) {
        messages << "krestel: " << error << '\n';
        return false;
    }
    const std::string coverage = CoverageReport(QuasigeoidProjGrid, cut);
    messages << "krestel: " << coverage << '\n';
    exported.push_back({QuasigeoidProjGrid, report + "\n" + coverage});
    return true;
}

namespace {

// The area where a Transverse Mercator zone's pipelines give numbers: the
// method's series and PROJ's tmerc agree within 0.3 mm up to 5 degrees from
// the central meridian, both ways (measured; the inverse 0.67 mm at 5.5
// degrees, 1.45 mm at 6). A grid of zero shifts over it, which the
// pipelines pass through: PROJ refuses a point outside it instead of giving
// another number.
constexpr double TmAreaHalfWidth = 5.0;  // degrees of longitude
constexpr double TmAreaSouth = 40.0, TmAreaNorth = 52.0;

int ZoneOf(System system)
{
    return system == System::Tmz34 ? 34 : 35;
}

}  // namespace

bool ExportTmArea(System system, const std::string& folder, std::ostream& messages,
                  std::vector<ExportedGrid>& exported)
{
    const double centralMeridian = 6.0 * ZoneOf(system) - 183.0;
    NodeGrid area;
    area.west = centralMeridian - TmAreaHalfWidth;
    area.north = TmAreaNorth;
    area.dx = 2 * TmAreaHalfWidth;
    area.dy = TmAreaNorth - TmAreaSouth;
    area.columns = area.rows = 2;
    area.bands = 2;
    area.values.assign(8, 0.0f);
    const std::string file = TmAreaProjGrid(system);
    std::string error;
    if (!WriteGeoTiff({area}, 4258, folder + "/" + file, "HORIZONTAL_OFFSET", {"latitude_offset", "longitude_offset"},
                      "arc-second", std::string("Krestel: where the pipelines of ") + Describe(system).name +
                                        " give numbers (no shift)", error)) {
        messages << "krestel: " << error << '\n';
        return false;
    }
    std::ostringstream report;
    report << file << ": no shift; the pipelines of " << Describe(system).name << " convert only longitudes "
           << area.west << " to " << area.west + area.dx << " and latitudes " << TmAreaSouth << " to "
           << TmAreaNorth << ", where PROJ's Transverse Mercator is the method's within 0.3 mm";
    exported.push_back({file, report.str()});
    return true;
}

}  // namespace krestel::proj
