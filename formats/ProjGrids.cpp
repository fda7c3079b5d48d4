#include "formats/ProjGrids.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <proj.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Date.h"
#include "common/Messages.h"
#include "formats/GdalErrors.h"
#include "geodesy/Conventions.h"
#include "geodesy/GridFile.h"
#include "geodesy/Transform1.h"
#include "output/JobStop.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

constexpr float NoData = -32768.0f;     // GeoTIFF grids: the method refuses the node
constexpr double MetresPerArcSecond = GRS80SemiMajorAxis * Pi / 648000.0;  // on the equator; enough for errors
constexpr int RandomChecks = 20000;

// ----------------------------------------------------------------- PROJ --

struct ProjContext {
    PJ_CONTEXT* context = proj_context_create();
    ~ProjContext() { proj_context_destroy(context); }
};

struct PjDeleter {
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using Pj = std::unique_ptr<PJ, PjDeleter>;

// The conversion of an EPSG system as PROJ steps, without its datum (no
// +towgs84) and without CRS-only words: "+proj=sterea +lat_0=46 ...".
std::string ConversionOf(int epsg)
{
    OGRSpatialReference srs;
    char* text = nullptr;
    if (srs.importFromEPSG(epsg) != OGRERR_NONE || srs.exportToProj4(&text) != OGRERR_NONE || !text) {
        CPLFree(text);
        return "";
    }
    std::istringstream words(text);
    CPLFree(text);
    std::string conversion, word;
    while (words >> word)
        if (word.rfind("+towgs84=", 0) != 0 && word.rfind("+nadgrids=", 0) != 0 && word != "+no_defs" &&
            word != "+type=crs" && word != "+units=m" && word != "+wktext")
            conversion += (conversion.empty() ? "" : " ") + word;
    return conversion;
}

// Whether EPSG gives the system latitude or northing first.
bool EpsgSwapsAxes(int epsg)
{
    OGRSpatialReference srs;
    if (srs.importFromEPSG(epsg) != OGRERR_NONE)
        return false;
    return srs.IsGeographic() ? srs.EPSGTreatsAsLatLong() : srs.EPSGTreatsAsNorthingEasting();
}

// Black Sea 1975 to EVRF2007 as EPSG gives it (operation 5206, a vertical
// offset and two slopes about 46 01' N, 24 49' E: the formula of the
// method), as PROJ steps.
std::string BlackSeaToEvrf2007Step()
{
    const ProjContext proj;
    const Pj op(proj_create(proj.context, "urn:ogc:def:coordinateOperation:EPSG::5206"));
    const char* text = op ? proj_as_proj_string(proj.context, op.get(), PJ_PROJ_5, nullptr) : nullptr;
    return text ? text : "";
}

// ---------------------------------------------------------------- grids --

// Nodes on parallels and meridians, north-west first, row by row
// southwards; `bands` values a node, NoData where the method refuses it.
struct NodeGrid {
    double west = 0, north = 0;  // the first node, degrees
    double dx = 0, dy = 0;       // spacing, degrees
    int columns = 0, rows = 0, bands = 1;
    std::vector<float> values;   // band after band, each row after row

    float& at(int band, int row, int column)
    {
        return values[(static_cast<std::size_t>(band) * rows + row) * columns + column];
    }
    float at(int band, int row, int column) const
    {
        return values[(static_cast<std::size_t>(band) * rows + row) * columns + column];
    }
    long nodes() const { return static_cast<long>(columns) * rows; }
};

// What the method gives at a point (latitude, longitude, degrees): the node
// values; false where it refuses the point.
using ExactValues = std::function<bool(double latitude, double longitude, double values[2])>;

// Metres of a difference of node values at a latitude.
using ErrorMetres = std::function<double(double latitude, const double difference[2])>;

using Progress = std::function<void(long done, long total)>;

// Ctrl-C or SIGTERM during an export: it ends before anything is written.
struct ExportStopped {};

void StopWhenAsked()
{
    if (JobStopRequested())
        throw ExportStopped{};
}

void Sample(NodeGrid& g, const ExactValues& exact, const Progress& progress, long& done, long total)
{
    g.values.assign(static_cast<std::size_t>(g.bands) * g.nodes(), NoData);
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            double values[2];
            if (exact(g.north - r * g.dy, g.west + c * g.dx, values) && std::isfinite(values[0]) &&
                (g.bands == 1 || std::isfinite(values[1])))
                for (int b = 0; b < g.bands; ++b)
                    g.at(b, r, c) = static_cast<float>(values[b]);
        }
        done += g.columns;
        if (progress)
            progress(done, total);
        StopWhenAsked();
    }
}

// PROJ's bilinear interpolation between the four nodes around a point, as
// stored (float); false when one of them has no data.
bool Interpolate(const NodeGrid& g, double latitude, double longitude, double values[2])
{
    const double x = (longitude - g.west) / g.dx, y = (g.north - latitude) / g.dy;
    const int c = static_cast<int>(std::floor(x)), r = static_cast<int>(std::floor(y));
    if (c < 0 || r < 0 || c + 1 >= g.columns || r + 1 >= g.rows)
        return false;
    const double u = x - c, v = y - r;
    for (int b = 0; b < g.bands; ++b) {
        const float n00 = g.at(b, r, c), n01 = g.at(b, r, c + 1), n10 = g.at(b, r + 1, c), n11 = g.at(b, r + 1, c + 1);
        if (n00 == NoData || n01 == NoData || n10 == NoData || n11 == NoData)
            return false;
        values[b] = (1 - v) * ((1 - u) * n00 + u * n01) + v * ((1 - u) * n10 + u * n11);
    }
    return true;
}

// How well the grid reproduces the method: the worst difference at every
// cell centre and at random points inside cells with data.
struct Agreement {
    double worstMetres = 0;
    long points = 0;
};

void Compare(const NodeGrid& g, double latitude, double longitude, const ExactValues& exact,
             const ErrorMetres& metres, Agreement& agreement)
{
    double interpolated[2], exactValues[2];
    if (!Interpolate(g, latitude, longitude, interpolated) || !exact(latitude, longitude, exactValues))
        return;
    const double difference[2] = {interpolated[0] - exactValues[0], g.bands > 1 ? interpolated[1] - exactValues[1] : 0};
    agreement.worstMetres = std::max(agreement.worstMetres, metres(latitude, difference));
    ++agreement.points;
}

Agreement Measure(const NodeGrid& g, const ExactValues& exact, const ErrorMetres& metres, const Progress& progress,
                  long& done, long total)
{
    Agreement agreement;
    for (int r = 0; r + 1 < g.rows; ++r) {
        for (int c = 0; c + 1 < g.columns; ++c)
            Compare(g, g.north - (r + 0.5) * g.dy, g.west + (c + 0.5) * g.dx, exact, metres, agreement);
        done += g.columns;
        if (progress)
            progress(done, total);
        StopWhenAsked();
    }
    std::mt19937_64 random(1975);
    std::uniform_real_distribution<double> across(0.0, 1.0);
    for (int n = 0; n < RandomChecks; ++n)
        Compare(g, g.north - across(random) * (g.rows - 1) * g.dy, g.west + across(random) * (g.columns - 1) * g.dx,
                exact, metres, agreement);
    return agreement;
}

// ------------------------------------------------ where PROJ may look --
//
// PROJ 9.1 interpolates between the four nodes around a point whatever they
// hold (hgridshift ignores no-data values; vgridshift averages the nodes
// that have data), and refuses only points outside every grid of a file. So
// the files hold only cells in which the method converts every point, as
// subgrids: a point outside them is refused, a point inside gets the
// method's number.

// The accepted cells of a grid file, asked about boxes in its coordinates.
class AcceptedArea {
public:
    explicit AcceptedArea(AcceptedCells cells) : cells_(std::move(cells))
    {
        const int width = cells_.columns + 1;
        sums_.assign(static_cast<std::size_t>(width) * (cells_.rows + 1), 0);
        for (int j = 0; j < cells_.rows; ++j)
            for (int i = 0; i < cells_.columns; ++i)
                sums_[Index(i + 1, j + 1)] = cells_.at(i, j) + sums_[Index(i, j + 1)] + sums_[Index(i + 1, j)] -
                                             sums_[Index(i, j)];
    }

    // True when every point of the box [x0, x1] x [y0, y1] lies in an accepted cell.
    bool Covers(double x0, double x1, double y0, double y1) const
    {
        const GridBounds& b = cells_.bounds;
        const double i0 = std::floor((x0 - b.xmin) / b.dx), i1 = std::floor((x1 - b.xmin) / b.dx);
        const double j0 = std::floor((y0 - b.ymin) / b.dy), j1 = std::floor((y1 - b.ymin) / b.dy);
        if (!(i0 >= 0 && j0 >= 0 && i1 < cells_.columns && j1 < cells_.rows))
            return false;  // also a box of non-numbers
        const int a = static_cast<int>(i0), c = static_cast<int>(i1) + 1;
        const int d = static_cast<int>(j0), e = static_cast<int>(j1) + 1;
        const long accepted = sums_[Index(c, e)] - sums_[Index(a, e)] - sums_[Index(c, d)] + sums_[Index(a, d)];
        return accepted == static_cast<long>(c - a) * (e - d);
    }

    double largestMagnitude() const { return cells_.largestMagnitude; }

private:
    std::size_t Index(int i, int j) const { return static_cast<std::size_t>(j) * (cells_.columns + 1) + i; }

    AcceptedCells cells_;
    std::vector<long> sums_;  // accepted cells below and left of each node
};

// Whether PROJ may interpolate in the cell of a NodeGrid between latitudes
// `south`, `north` and longitudes `west`, `east` (degrees).
using CellTest = std::function<bool(double north, double south, double west, double east)>;

bool HasData(const NodeGrid& g, int r, int c)
{
    return g.at(0, r, c) != NoData;
}

// The cells (between rows r, r + 1 and columns c, c + 1, row after row)
// that `only` names, whose four nodes hold values and that `test` accepts.
std::vector<unsigned char> UsableCells(const NodeGrid& g, const CellTest& test,
                                       const std::function<bool(int r, int c)>& only)
{
    std::vector<unsigned char> usable(static_cast<std::size_t>(g.rows - 1) * (g.columns - 1), 0);
    for (int r = 0; r + 1 < g.rows; ++r)
        for (int c = 0; c + 1 < g.columns; ++c)
            usable[static_cast<std::size_t>(r) * (g.columns - 1) + c] =
                only(r, c) && HasData(g, r, c) && HasData(g, r, c + 1) && HasData(g, r + 1, c) &&
                HasData(g, r + 1, c + 1) &&
                test(g.north - r * g.dy, g.north - (r + 1) * g.dy, g.west + c * g.dx, g.west + (c + 1) * g.dx);
    return usable;
}

// A rectangle of usable cells: rows and columns of cells from the grid's first.
struct CellBlock {
    int row, rows, column, columns;
};

// Usable cells as rectangles: each row's runs of usable cells, a run
// carried down while the rows below have the same run. Largest first (PROJ
// tries a file's grids in order).
std::vector<CellBlock> Blocks(const std::vector<unsigned char>& usable, int cellRows, int cellColumns)
{
    std::vector<CellBlock> finished, open;
    for (int r = 0; r < cellRows; ++r) {
        std::vector<CellBlock> carried;
        for (int c = 0; c < cellColumns;) {
            if (!usable[static_cast<std::size_t>(r) * cellColumns + c]) {
                ++c;
                continue;
            }
            int end = c;
            while (end < cellColumns && usable[static_cast<std::size_t>(r) * cellColumns + end])
                ++end;
            const auto same = std::find_if(open.begin(), open.end(), [&](const CellBlock& b) {
                return b.column == c && b.columns == end - c;
            });
            if (same != open.end()) {
                carried.push_back({same->row, same->rows + 1, c, end - c});
                open.erase(same);
            } else {
                carried.push_back({r, 1, c, end - c});
            }
            c = end;
        }
        finished.insert(finished.end(), open.begin(), open.end());
        open = std::move(carried);
    }
    finished.insert(finished.end(), open.begin(), open.end());
    std::stable_sort(finished.begin(), finished.end(), [](const CellBlock& a, const CellBlock& b) {
        return static_cast<long>(a.rows) * a.columns > static_cast<long>(b.rows) * b.columns;
    });
    return finished;
}

// The nodes of a block, as a grid of their own.
NodeGrid BlockGrid(const NodeGrid& g, const CellBlock& block)
{
    NodeGrid sub;
    sub.west = g.west + block.column * g.dx;
    sub.north = g.north - block.row * g.dy;
    sub.dx = g.dx;
    sub.dy = g.dy;
    sub.columns = block.columns + 1;
    sub.rows = block.rows + 1;
    sub.bands = g.bands;
    sub.values.resize(static_cast<std::size_t>(sub.bands) * sub.nodes());
    for (int b = 0; b < sub.bands; ++b)
        for (int r = 0; r < sub.rows; ++r)
            for (int c = 0; c < sub.columns; ++c)
                sub.at(b, r, c) = g.at(b, block.row + r, block.column + c);
    return sub;
}

// The grid cut into the subgrids PROJ may interpolate in, and how much of
// the grid's area with data they keep.
struct Subgrids {
    std::vector<NodeGrid> grids;
    long cellsWithData = 0, cellsKept = 0;
    int refinement = 1;  // the edge cells' subgrids have 1/refinement of the spacing
    std::size_t edgeGrids = 0;
};

// The cells next to the edges of the method's area, at `refinement` times
// the resolution: sampled anew, and their usable parts as subgrids. PROJ
// then refuses only a band of a fine cell's width along the edges.
void RefineEdges(const NodeGrid& g, const std::vector<unsigned char>& usable, const CellTest& test,
                 const ExactValues& exact, int refinement, Subgrids& cut)
{
    const int k = refinement;
    const auto atEdge = [&](int r, int c) {
        return !usable[static_cast<std::size_t>(r) * (g.columns - 1) + c] &&
               (HasData(g, r, c) || HasData(g, r, c + 1) || HasData(g, r + 1, c) || HasData(g, r + 1, c + 1));
    };
    NodeGrid fine;
    fine.west = g.west, fine.north = g.north, fine.dx = g.dx / k, fine.dy = g.dy / k;
    fine.columns = (g.columns - 1) * k + 1, fine.rows = (g.rows - 1) * k + 1, fine.bands = g.bands;
    fine.values.assign(static_cast<std::size_t>(fine.bands) * fine.nodes(), NoData);
    for (int r = 0; r + 1 < g.rows; ++r) {
        for (int c = 0; c + 1 < g.columns; ++c) {
            if (!atEdge(r, c))
                continue;
            for (int fr = r * k; fr <= (r + 1) * k; ++fr) {
                for (int fc = c * k; fc <= (c + 1) * k; ++fc) {
                    double values[2];
                    if (exact(fine.north - fr * fine.dy, fine.west + fc * fine.dx, values) &&
                        std::isfinite(values[0]) && (fine.bands == 1 || std::isfinite(values[1])))
                        for (int b = 0; b < fine.bands; ++b)
                            fine.at(b, fr, fc) = static_cast<float>(values[b]);
                }
            }
        }
        StopWhenAsked();
    }
    const std::vector<unsigned char> fineUsable =
        UsableCells(fine, test, [&](int fr, int fc) { return atEdge(fr / k, fc / k); });
    for (const CellBlock& block : Blocks(fineUsable, fine.rows - 1, fine.columns - 1))
        cut.grids.push_back(BlockGrid(fine, block));
    cut.refinement = k;
}

Subgrids CutIntoSubgrids(const NodeGrid& g, const CellTest& test, const ExactValues& exact, int refinement)
{
    const std::vector<unsigned char> usable = UsableCells(g, test, [](int, int) { return true; });
    Subgrids cut;
    for (int r = 0; r + 1 < g.rows; ++r)
        for (int c = 0; c + 1 < g.columns; ++c)
            cut.cellsWithData += HasData(g, r, c) && HasData(g, r, c + 1) && HasData(g, r + 1, c) &&
                                 HasData(g, r + 1, c + 1);
    for (const CellBlock& block : Blocks(usable, g.rows - 1, g.columns - 1)) {
        cut.grids.push_back(BlockGrid(g, block));
        cut.cellsKept += static_cast<long>(block.rows) * block.columns;
    }
    const std::size_t whole = cut.grids.size();
    if (refinement > 1)
        RefineEdges(g, usable, test, exact, refinement, cut);
    cut.edgeGrids = cut.grids.size() - whole;
    return cut;
}

// ------------------------------------------------------------ the files --

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The grid as a dataset in memory, its geographic system `epsg`, each node
// a pixel centre.
Dataset InMemory(const NodeGrid& g, int epsg)
{
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    Dataset dataset(mem->Create("", g.columns, g.rows, g.bands, GDT_Float32, nullptr));
    if (!dataset)
        return nullptr;
    double transform[6] = {g.west - g.dx / 2, g.dx, 0, g.north + g.dy / 2, 0, -g.dy};
    dataset->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    dataset->SetSpatialRef(&srs);
    dataset->SetMetadataItem("AREA_OR_POINT", "Point");
    for (int b = 0; b < g.bands; ++b) {
        std::vector<float> band(g.values.begin() + static_cast<std::ptrdiff_t>(b) * g.nodes(),
                                g.values.begin() + static_cast<std::ptrdiff_t>(b + 1) * g.nodes());
        GDALRasterBand* raster = dataset->GetRasterBand(b + 1);
        if (raster->RasterIO(GF_Write, 0, 0, g.columns, g.rows, band.data(), g.columns, g.rows, GDT_Float32, 0, 0,
                             nullptr) != CE_None)
            return nullptr;
    }
    return dataset;
}

bool Written(Dataset copy, const std::string& path, std::string& error)
{
    if (!copy) {
        error = "cannot write " + path + (CPLGetLastErrorMsg()[0] ? std::string(": ") + CPLGetLastErrorMsg() : "");
        return false;
    }
    CPLErrorReset();
    copy.reset();
    if (CPLGetLastErrorType() >= CE_Failure) {
        error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
        return false;
    }
    return true;
}

// A GeoTIFF as PROJ reads its grids: nodes at pixel centres (PixelIsPoint),
// the kind of grid, each band's meaning and unit; one image a subgrid, the
// largest first.
bool WriteGeoTiff(const std::vector<NodeGrid>& grids, int epsg, const std::string& path, const char* type,
                  const std::vector<std::string>& descriptions, const char* unit, const std::string& about,
                  std::string& error)
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    for (std::size_t n = 0; n < grids.size(); ++n) {
        Dataset dataset = InMemory(grids[n], epsg);
        if (!dataset) {
            error = "cannot make the grid " + path;
            return false;
        }
        dataset->SetMetadataItem("TYPE", type);
        dataset->SetMetadataItem("area_of_use", "Romania");
        dataset->SetMetadataItem("grid_name", ("krestel_" + std::to_string(n + 1)).c_str());
        if (n == 0)
            dataset->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", about.c_str());
        for (int b = 0; b < grids[n].bands; ++b) {
            GDALRasterBand* band = dataset->GetRasterBand(b + 1);
            band->SetDescription(descriptions[static_cast<std::size_t>(b)].c_str());
            band->SetUnitType(unit);
            if (descriptions[static_cast<std::size_t>(b)] == "longitude_offset")
                band->SetMetadataItem("positive_value", "east");
        }
        // Tiles for the large grids; the small ones along the edges in strips,
        // which take no more room than their nodes.
        const bool tiled = grids[n].columns > 256 && grids[n].rows > 256;
        std::vector<const char*> options = {"COMPRESS=DEFLATE", "PREDICTOR=3", "INTERLEAVE=BAND"};
        if (tiled)
            options.insert(options.end(), {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"});
        if (n > 0)
            options.push_back("APPEND_SUBDATASET=YES");
        options.push_back(nullptr);
        if (!Written(Dataset(gtiff->CreateCopy(path.c_str(), dataset.get(), FALSE,
                                               const_cast<char**>(options.data()), nullptr, nullptr)),
                     path, error))
            return false;
    }
    return true;
}

// The same as NTv2, one subfile a subgrid; its longitude offsets are
// positive west (GDAL's driver takes them so).
bool WriteNtv2(const std::vector<NodeGrid>& grids, int epsg, const char* fromName, const std::string& path,
               std::string& error)
{
    GDALDriver* ntv2 = GetGDALDriverManager()->GetDriverByName("NTv2");
    OGRSpatialReference from;
    from.importFromEPSG(epsg);
    const std::string major = std::to_string(from.GetSemiMajor()), minor = std::to_string(from.GetSemiMinor());
    const std::string grsMajor = std::to_string(GRS80SemiMajorAxis);
    const std::string grsMinor = std::to_string(GRS80SemiMajorAxis * (1 - 1 / GRS80InverseFlattening));
    const std::string systemF = std::string("SYSTEM_F=") + fromName;
    const std::string majorF = "MAJOR_F=" + major, minorF = "MINOR_F=" + minor;
    const std::string majorT = "MAJOR_T=" + grsMajor, minorT = "MINOR_T=" + grsMinor;
    for (std::size_t n = 0; n < grids.size(); ++n) {
        NodeGrid withAccuracy = grids[n];
        withAccuracy.bands = 4;
        withAccuracy.values.resize(4 * static_cast<std::size_t>(withAccuracy.nodes()), 0.0f);
        for (int r = 0; r < withAccuracy.rows; ++r)
            for (int c = 0; c < withAccuracy.columns; ++c)
                withAccuracy.at(1, r, c) = -withAccuracy.at(1, r, c);
        Dataset dataset = InMemory(withAccuracy, epsg);
        if (!dataset || !ntv2) {
            error = "cannot make the grid " + path;
            return false;
        }
        char name[32];
        std::snprintf(name, sizeof name, "SUB_NAME=K%07zu", n + 1);
        const char* const options[] = {systemF.c_str(), "SYSTEM_T=ETRS89", majorF.c_str(), minorF.c_str(),
                                       majorT.c_str(),  minorT.c_str(),    name,           "PARENT=NONE",
                                       n == 0 ? nullptr : "APPEND_SUBDATASET=YES", nullptr};
        if (!Written(Dataset(ntv2->CreateCopy(path.c_str(), dataset.get(), FALSE, const_cast<char**>(options),
                                              nullptr, nullptr)),
                     path, error))
            return false;
    }
    return true;
}

// -------------------------------------------------------- the two kinds --

std::string Millimetres(double metres)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << metres * 1000 << " mm";
    return text.str();
}

// One grid as exported: its file and what was measured.
struct ExportedGrid {
    std::string file;
    std::string report;  // one line of README.txt and of the messages
};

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

// The nodes at `spacing` that cover the plane grid's extent less the edge
// cells the method refuses, in the datum's geographic coordinates.
NodeGrid CoverPlane(const PlaneProjection& plane, const GridBounds& e, double spacing)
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
            if (!plane.Inverse(point[0], point[1], latitude, longitude))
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

struct Attempt {
    NodeGrid grid;
    Agreement agreement;
};

// Samples and measures grids made by `make(n)` for n = 0, 1, ... (coarsest
// first) until one meets the tolerance, or the one asked for.
template <typename Make>
bool Choose(int count, int asked, Make make, const ExactValues& exact, const ErrorMetres& metres,
            const Progress& progress, Attempt& chosen)
{
    for (int n = asked >= 0 ? asked : 0; n < count; ++n) {
        Attempt attempt{make(n), {}};
        long done = 0;
        const long total = 2 * attempt.grid.nodes();
        Sample(attempt.grid, exact, progress, done, total);
        attempt.agreement = Measure(attempt.grid, exact, metres, progress, done, total);
        const bool meets = attempt.agreement.worstMetres <= ProjGridTolerance;
        if (meets || asked >= 0 || n + 1 == count) {
            chosen = std::move(attempt);
            return meets;
        }
    }
    return false;
}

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

// Why an export of one grid failed, where it is not the folder written.
struct ExportTrouble {
    bool spacingMissed = false;   // the spacing misses the tolerance: exit 2, as a usage error
    bool gridUnreadable = false;  // the grid file is damaged: exit 3
};

int StatusOf(const ExportTrouble& trouble)
{
    return trouble.spacingMissed ? 2 : trouble.gridUnreadable ? 3 : 1;
}

// Whether the method converts at a sampled node (it refuses the nodes
// outside its area); a grid that fails reading ends the export.
bool Sampled(const Outcome& outcome)
{
    if (outcome.failedReading())
        throw GridIoError(outcome.detail);
    return outcome.ok();
}

// Stereo 70 or Stereo 30: the shift from the plane's datum to ETRS89.
bool ExportHorizontal(const GridContext& grids, const SystemInfo& system, const ProjExport& request,
                      const std::string& folder, std::ostream& messages, std::vector<ExportedGrid>& exported,
                      ExportTrouble& trouble)
{
    const GridId grid = system.system == System::Stereo70 ? GridId::Stereo70 : GridId::Stereo30;
    const std::string& gridPath = grids.PathOf(grid);
    GridBounds extent;
    if (!ReadGridExtent(gridPath, extent)) {
        messages << "krestel: cannot read the grid " << gridPath << "; no " << HorizontalProjGrid(system.system)
                 << '\n';
        trouble.gridUnreadable = fs::exists(gridPath);
        return !trouble.gridUnreadable;  // a missing grid is skipped, a damaged one fails
    }
    const PlaneProjection plane(ConversionOf(system.epsg));
    if (!plane.projection) {
        messages << "krestel: PROJ has no projection for EPSG:" << system.epsg << '\n';
        return false;
    }
    const int systemNumber = system.system == System::Stereo70 ? 70 : 30;
    const ExactValues exact = [&grids, &plane, systemNumber](double latitude, double longitude, double values[2]) {
        double easting, northing, latitudeEtrs, longitudeEtrs;
        if (!plane.Forward(latitude, longitude, easting, northing) ||
            !Sampled(StereoToEtrs89(grids, systemNumber, easting, northing, latitudeEtrs, longitudeEtrs)))
            return false;
        values[0] = (latitudeEtrs - latitude) * 3600;
        values[1] = (longitudeEtrs - longitude) * 3600;
        return true;
    };
    const ErrorMetres metres = [](double latitude, const double d[2]) {
        return MetresPerArcSecond * std::hypot(d[0], d[1] * std::cos(Radians(latitude)));
    };
    const int count = static_cast<int>(std::size(HorizontalSpacings));
    const bool given = request.spacing > 0;
    if (given && !request.force &&
        TooLarge(CoverPlane(plane, extent, request.spacing), HorizontalProjGrid(system.system), messages)) {
        trouble.spacingMissed = true;
        return false;
    }
    Attempt chosen;
    const bool meets = Choose(
        given ? 1 : count, given ? 0 : -1,
        [&](int n) { return CoverPlane(plane, extent, given ? request.spacing : HorizontalSpacings[n]); }, exact,
        metres, request.progress, chosen);
    const std::string tif = HorizontalProjGrid(system.system);
    const std::string report = GridReport(tif, chosen.grid, SpacingText(chosen.grid.dx), chosen.agreement);
    messages << "krestel: " << report << '\n';
    if (!meets && !request.force) {
        messages << "krestel: " << tif << " misses the " << Millimetres(ProjGridTolerance) << " the grids must keep"
                 << (given ? "; give a finer --spacing, or --force to keep it" : " at every spacing tried; --force keeps it")
                 << '\n';
        trouble.spacingMissed = true;
        return false;
    }
    AcceptedCells cells;
    if (!ReadAcceptedCells(gridPath, 2, cells)) {
        messages << "krestel: cannot read the grid " << gridPath << "; no " << tif << '\n';
        trouble.gridUnreadable = true;
        return false;
    }
    const AcceptedArea area(std::move(cells));
    // A cell's image on the plane, widened by the largest correction (the
    // way from ETRS89 reads the grid that far from the plane point) and a
    // metre for the bending of the cell's sides.
    const double margin = area.largestMagnitude() + 1.0;
    const CellTest converts = [&plane, &area, margin](double north, double south, double west, double east) {
        double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
        for (const double latitude : {north, (north + south) / 2, south}) {
            for (const double longitude : {west, (west + east) / 2, east}) {
                double easting, northing;
                if (!plane.Forward(latitude, longitude, easting, northing))
                    return false;
                x0 = std::min(x0, easting), x1 = std::max(x1, easting);
                y0 = std::min(y0, northing), y1 = std::max(y1, northing);
            }
        }
        return area.Covers(x0 - margin, x1 + margin, y0 - margin, y1 + margin);
    };
    // Edge cells refined to 0.00625 degree (about 700 m), or less finely
    // when that takes more subgrids than a file may hold.
    int refinement = std::max(1, static_cast<int>(std::ceil(chosen.grid.dx / 0.00625 - 1e-9)));
    Subgrids cut = CutIntoSubgrids(chosen.grid, converts, exact, refinement);
    while (cut.grids.size() > MostSubgrids && refinement > 1) {
        refinement /= 2;
        cut = CutIntoSubgrids(chosen.grid, converts, exact, refinement);
    }
    std::string error;
    const std::string about = std::string("Krestel: shift from EPSG:") + std::to_string(system.datumEpsg) +
                              " to ETRS89 (EPSG:4258) of the grid method of " + system.name + ", from " +
                              system.planeGrid;
    if (!WriteGeoTiff(cut.grids, system.datumEpsg, folder + "/" + tif, "HORIZONTAL_OFFSET",
                      {"latitude_offset", "longitude_offset"}, "arc-second", about, error) ||
        !WriteNtv2(cut.grids, system.datumEpsg, system.system == System::Stereo70 ? "PUL42_58" : "DP1930",
                   folder + "/" + HorizontalProjGrid(system.system, ".gsb"), error)) {
        messages << "krestel: " << error << '\n';
        return false;
    }
    const std::string coverage = CoverageReport(tif, cut);
    messages << "krestel: " << coverage << '\n';
    exported.push_back({tif, report + "\n" + coverage});
    return true;
}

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

// ------------------------------------------------------------ the rest --

// A PostGIS system: srid, what it refines, its PROJ definition.
struct PostgisSystem {
    int srid;
    int refines;
    std::string title, proj4;
};

std::string SqlText(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

std::vector<PostgisSystem> PostgisSystems(const std::string& folder, const std::vector<ExportedGrid>& exported)
{
    std::vector<PostgisSystem> systems;
    for (const SystemInfo& s : Systems) {
        if (!s.datumEpsg)
            continue;
        const std::string grid = HorizontalProjGrid(s.system);
        if (std::none_of(exported.begin(), exported.end(), [&](const ExportedGrid& e) { return e.file == grid; }))
            continue;
        const std::string horizontal = ConversionOf(s.epsg) + " +nadgrids=" + folder + "/" + grid;
        systems.push_back({900000 + s.epsg % 100000, s.epsg,
                           std::string(s.name == std::string("st70") ? "Stereo 70" : "Stereo 30") + " by the grid method (krestel)", horizontal + " +units=m +no_defs"});
    }
    return systems;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string PostgisSql(const std::vector<PostgisSystem>& systems)
{
    std::ostringstream sql;
    sql << "-- Krestel: the grid method's systems for PostGIS. Load with\n"
           "--   psql -d DATABASE -f postgis.sql\n"
           "-- then ST_Transform(geom, 903844) gives Stereo 70 by the grid method\n"
           "-- (ST_SetSRID(geom, 903844) on data already in Stereo 70). The grids are\n"
           "-- named by absolute path: the database server must be able to read them.\n"
           "BEGIN;\n";
    for (const PostgisSystem& s : systems) {
        OGRSpatialReference srs;
        char* wkt = nullptr;
        srs.importFromProj4(s.proj4.c_str());
        srs.exportToWkt(&wkt);
        // Named as the user will see it (GDAL calls a system read from PROJ words "unknown").
        const std::string srtext = Replaced(wkt ? wkt : "", "PROJCS[\"unknown\"", "PROJCS[\"" + s.title + "\"");
        sql << "-- " << s.title << ", refining EPSG:" << s.refines << "\n"
            << "DELETE FROM spatial_ref_sys WHERE srid = " << s.srid << ";\n"
            << "INSERT INTO spatial_ref_sys (srid, auth_name, auth_srid, srtext, proj4text) VALUES (" << s.srid
            << ", 'krestel', " << s.refines << ", " << SqlText(srtext) << ", " << SqlText(s.proj4) << ");\n";
        CPLFree(wkt);
    }
    sql << "COMMIT;\n";
    return sql.str();
}

std::string ReadmeText(const std::string& folder, const std::vector<ExportedGrid>& exported,
                       const std::vector<PostgisSystem>& systems)
{
    std::ostringstream text;
    text << "Krestel: the grid method for tools that use PROJ\n"
            "=================================================\n\n"
            "Made by `krestel proj export` from the grid files of " << WorkDir << ".\n\n"
            "Files\n"
            "-----\n"
            "krestel_st70_etrs89.tif   horizontal shift Pulkovo 1942(58) (EPSG:4179) -> ETRS89, arc-seconds\n"
            "                          (PROJ hgridshift; no data where the method refuses a point)\n"
            "krestel_st30_etrs89.tif   horizontal shift Dealul Piscului 1930 (EPSG:4316) -> ETRS89\n"
            "krestel_quasigeoid.tif    quasi-geoid height over ETRS89, metres (PROJ vgridshift;\n"
            "                          +multiplier=-1 turns ellipsoidal h into Black Sea 1975 H)\n"
            "*.gsb                     the horizontal grids as NTv2, for software that reads only those\n"
            "krestel_tmz34_area.tif, krestel_tmz35_area.tif\n"
            "                          no shift: where the pipelines of a TM zone give numbers\n"
            "Each grid holds, as subgrids, only the cells in which the method converts every point: PROJ\n"
            "refuses a point outside them, so a tool gives the method's number or none. Near the edges of\n"
            "the method's area a band up to one cell wide is refused though the method converts there.\n"
            "postgis.sql               the systems of PostGIS's spatial_ref_sys that use the grids\n"
            "pipelines.json            the pipeline of every pair, {folder} standing for this folder's path\n"
            "                          (the QGIS plugin reads it where krestel is not installed)\n\n"
            "Measured by the export against the exact method\n"
            "-----------------------------------------------\n";
    for (const ExportedGrid& grid : exported)
        text << grid.report << "\n";
    text << "\nPipelines\n"
            "---------\n"
            "  krestel proj pipeline FROM TO --proj-dir " << folder << " [--crs-order]\n"
            "prints the PROJ pipeline of a pair of systems, for cct, gdalwarp -ct, ogr2ogr -ct and\n"
            "QGIS's coordinate operations.\n\n"
            "Installing\n"
            "----------\n"
            "The pipelines and postgis.sql name the grids by absolute path: keep them in this folder,\n"
            "or export again where they should live. To let PROJ find them by name as well, copy the\n"
            "*.tif files into PROJ's user folder (~/.local/share/proj), or into a folder listed in\n"
            "PROJ_DATA. For PostGIS the folder must be readable by the database server's user\n"
            "(postgres): export into a folder such as /usr/local/share/krestel-proj, then\n"
            "  psql -d DATABASE -f " << folder << "/postgis.sql\n";
    for (const PostgisSystem& s : systems)
        text << "  SRID " << s.srid << ": " << s.title << " (refines EPSG:" << s.refines << ")\n";
    return text.str();
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

bool IsEmptyFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error) && fs::is_empty(path, error);
}

// Removes the folder being made on every path but success.
struct FolderInTheMaking {
    std::string path;
    bool kept = false;
    ~FolderInTheMaking()
    {
        std::error_code ignored;
        if (!kept && !path.empty())
            fs::remove_all(path, ignored);
    }
};

// The pipelines of every pair the export serves, for programs that take
// the folder without krestel (the QGIS plugin on any desktop): the grids
// named "{folder}/...", the folder's path to be put in their place.
std::string PipelinesJson(const std::string& madeIn)
{
    nlohmann::json pipelines = nlohmann::json::array();
    std::ostringstream ignored;
    for (const Transformation& t : Transformations) {
        const std::string inOrder = ProjPipeline(t, madeIn, false, ignored);
        const std::string crsOrder = ProjPipeline(t, madeIn, true, ignored);
        if (inOrder.empty() || crsOrder.empty())
            continue;
        pipelines.push_back({{"from", Describe(t.source).name},
                             {"to", Describe(t.target).name},
                             {"pipeline", Replaced(inOrder, madeIn, "{folder}")},
                             {"pipeline_crs_order", Replaced(crsOrder, madeIn, "{folder}")}});
    }
    return nlohmann::json{{"about", "krestel proj pipeline FROM TO for each pair, {folder} standing for the "
                                    "folder of these grids (krestel's own order; pipeline_crs_order: --crs-order)"},
                          {"pipelines", pipelines}}
               .dump(2) + "\n";
}

// PROJ 9.1 reads a grid's path up to the first blank, quotes or not.
bool ProjCannotName(const std::string& path, std::ostream& messages)
{
    if (path.find_first_of(" \t\n\r\"'") == std::string::npos)
        return false;
    messages << "krestel: PROJ cannot read grids from a path with a blank or a quote (" << path
             << "); use a folder whose path has none\n";
    return true;
}

// Folders of exports killed outright ("<folder>.krestel-tmp-PID-XXXXXX",
// their process gone) are removed before a new export into `folder`.
void RemoveKilledExports(const std::string& folder)
{
    const fs::path path(folder);
    const std::string prefix = path.filename().string() + ".krestel-tmp-";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), error);
    }
}

// One progress for the whole export: each of the three grids a share (the
// attempts at finer spacings within it), never going back.
class ExportProgress {
public:
    explicit ExportProgress(Progress whole) : whole_(std::move(whole)) {}

    Progress ForGrid(int index)
    {
        if (!whole_)
            return {};
        return [this, index](long done, long total) {
            const long value = index * share + (total > 0 ? share * done / total : 0);
            if (value > shown_)
                whole_(shown_ = value, grids * share);
        };
    }

private:
    static constexpr long share = 1000;
    static constexpr int grids = 3;
    Progress whole_;
    long shown_ = 0;
};

// The pairs `krestel proj pipeline` cannot serve from the export: those
// that need a grid it does not hold.
std::string PairsWithout(const std::vector<ExportedGrid>& exported)
{
    const auto has = [&](const std::string& file) {
        return std::any_of(exported.begin(), exported.end(), [&](const ExportedGrid& e) { return e.file == file; });
    };
    std::string pairs;
    for (const Transformation& t : Transformations) {
        const SystemInfo& from = Describe(t.source);
        const SystemInfo& to = Describe(t.target);
        const bool served = (!from.datumEpsg || has(HorizontalProjGrid(t.source))) &&
                            (!to.datumEpsg || has(HorizontalProjGrid(t.target))) &&
                            (!GridsOf(t).quasigeoid || has(QuasigeoidProjGrid));
        if (!served)
            pairs += std::string(pairs.empty() ? "" : ", ") + from.name + " -> " + to.name;
    }
    return pairs;
}

}  // namespace

std::string TmAreaProjGrid(System system)
{
    return std::string("krestel_") + Describe(system).name + "_area.tif";
}

std::string HorizontalProjGrid(System system, const char* extension)
{
    return std::string("krestel_") + Describe(system).name + "_etrs89" + extension;
}

int ExportProjGrids(const ProjExport& request, std::ostream& messages)
{
    GDALAllRegister();
    // GDAL's own reports are not the export's; its side files (.aux.xml) are not wanted.
    const QuietGdalErrorsOnThisThread quiet;
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    struct Restore {
        ~Restore() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr); }
    } restore;
    std::error_code error;
    const std::string folder = fs::absolute(request.folder, error).lexically_normal().string();
    if (ProjCannotName(folder, messages))
        return 1;
    if (fs::exists(folder, error) && !IsEmptyFolder(folder)) {
        messages << "krestel: " << folder << " exists and is not an empty folder; nothing written\n";
        return 1;
    }
    RemoveKilledExports(folder);
    std::string pattern = folder + ".krestel-tmp-" + std::to_string(::getpid()) + "-XXXXXX";
    FolderInTheMaking making{::mkdtemp(pattern.data()) ? pattern : ""};
    if (making.path.empty()) {
        messages << "krestel: cannot make " << folder << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    const GridContext grids(WorkDir);  // each grid read once
    std::vector<ExportedGrid> exported;
    ExportTrouble trouble;
    try {
        std::ostringstream report;
        ExportProgress progress(request.progress);
        ProjExport part = request;
        int grid = 0;
        for (const SystemInfo& s : Systems) {
            if (!s.datumEpsg)
                continue;
            part.progress = progress.ForGrid(grid++);
            if (!ExportHorizontal(grids, s, part, making.path, report, exported, trouble))
                return messages << report.str(), StatusOf(trouble);
        }
        part.progress = progress.ForGrid(grid);
        if (!ExportVertical(grids, part, making.path, report, exported, trouble))
            return messages << report.str(), StatusOf(trouble);
        if (!request.quiet)
            messages << report.str();
    } catch (const ExportStopped&) {
        return 1;  // the folder being made goes with `making`
    }
    if (exported.empty()) {
        messages << "krestel: no grid file in " << WorkDir << "; nothing written\n";
        return 3;
    }
    for (const System tm : {System::Tmz34, System::Tmz35})
        if (!ExportTmArea(tm, making.path, messages, exported))
            return 1;
    // The texts name the grids where they are now, for GDAL to read them,
    // and then where they will be.
    const std::vector<PostgisSystem> systems = PostgisSystems(making.path, exported);
    if (!WriteText(making.path + "/postgis.sql", Replaced(PostgisSql(systems), making.path, folder)) ||
        !WriteText(making.path + "/pipelines.json", PipelinesJson(making.path)) ||
        !WriteText(making.path + "/README.txt", Replaced(ReadmeText(folder, exported, systems), making.path, folder))) {
        messages << "krestel: cannot write into " << making.path << '\n';
        return 1;
    }
    ::sync();
    // As any folder the user makes (mkdtemp made it private): the database
    // server reads the grids as a user of its own.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(making.path.c_str(), 0777 & ~mask) != 0 || std::rename(making.path.c_str(), folder.c_str()) != 0) {
        messages << "krestel: cannot make " << folder << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    making.kept = true;
    if (!request.quiet)
        messages << "krestel: PROJ grids written to " << folder << '\n';
    const std::string unserved = PairsWithout(exported);
    if (!unserved.empty())
        messages << "krestel: a grid file is missing in " << WorkDir << ": krestel proj pipeline cannot serve "
                 << unserved << '\n';
    if ((mask & 005) != 0)
        messages << "krestel: " << folder << " is readable by you alone (umask " << std::oct << std::setw(3)
                 << std::setfill('0') << mask << std::dec << "): a database server, which reads the grids as a "
                 << "user of its own, cannot use them; chmod -R a+rX " << folder << " lets it\n";
    return 0;
}

namespace {

// The steps between ETRS89 (longitude, latitude in radians) and a system's
// plane, towards the plane.
std::vector<std::string> PlaneSteps(const SystemInfo& s, const std::string& folder)
{
    std::vector<std::string> steps;
    if (s.datumEpsg)
        steps.push_back("+inv +proj=hgridshift +grids=" + folder + "/" + HorizontalProjGrid(s.system));
    if (s.system == System::Tmz34 || s.system == System::Tmz35)
        steps.push_back("+proj=hgridshift +grids=" + folder + "/" + TmAreaProjGrid(s.system));
    steps.push_back(ConversionOf(s.epsg));
    return steps;
}

// "+inv " toggled: the step the other way.
std::string Inverted(const std::string& step)
{
    return step.rfind("+inv ", 0) == 0 ? step.substr(5) : "+inv " + step;
}

// The height step at ETRS89 latitude and longitude, from the heights of
// `from` to those of `to`; empty when they are the same.
std::string HeightStep(HeightSystem from, HeightSystem to, const std::string& folder)
{
    const std::string geoid = "+proj=vgridshift +grids=" + folder + "/" + QuasigeoidProjGrid + " +multiplier=-1";
    if (from == to)
        return "";
    if (from == HeightSystem::Ellipsoidal)
        return geoid;  // h to H
    if (to == HeightSystem::Ellipsoidal)
        return Inverted(geoid);
    const std::string evrf = BlackSeaToEvrf2007Step();
    return from == HeightSystem::BlackSea1975 ? evrf : Inverted(evrf);
}

bool Missing(const std::string& path, std::ostream& messages)
{
    if (fs::exists(path))
        return false;
    messages << "krestel: no " << path << ": make the grids with krestel proj export first\n";
    return true;
}

}  // namespace

std::string ProjPipeline(const Transformation& t, const std::string& projDir, bool crsOrder, std::ostream& messages)
{
    std::error_code error;
    const std::string folder = fs::absolute(projDir, error).lexically_normal().string();
    if (ProjCannotName(folder, messages))
        return "";
    const SystemInfo& from = Describe(t.source);
    const SystemInfo& to = Describe(t.target);
    const GridsRead grids = GridsOf(t);
    for (const SystemInfo* side : {&from, &to}) {
        if (side->datumEpsg && Missing(folder + "/" + HorizontalProjGrid(side->system), messages))
            return "";
        const bool tm = side->system == System::Tmz34 || side->system == System::Tmz35;
        if (tm && Missing(folder + "/" + TmAreaProjGrid(side->system), messages))
            return "";
    }
    if (grids.quasigeoid && Missing(folder + "/" + QuasigeoidProjGrid, messages))
        return "";

    std::vector<std::string> steps;
    if (crsOrder && EpsgSwapsAxes(from.epsg))
        steps.push_back("+proj=axisswap +order=2,1");
    if (from.geographic) {
        steps.push_back("+proj=unitconvert +xy_in=deg +xy_out=rad");
    } else {
        const std::vector<std::string> plane = PlaneSteps(from, folder);
        for (auto step = plane.rbegin(); step != plane.rend(); ++step)
            steps.push_back(Inverted(*step));
    }
    if (t.heights == HeightRule::Converted) {
        const std::string heights = HeightStep(from.heights, to.heights, folder);
        if (!heights.empty())
            steps.push_back(heights);
    }
    if (to.geographic) {
        steps.push_back("+proj=unitconvert +xy_in=rad +xy_out=deg");
    } else {
        for (const std::string& step : PlaneSteps(to, folder))
            steps.push_back(step);
    }
    if (crsOrder && EpsgSwapsAxes(to.epsg))
        steps.push_back("+proj=axisswap +order=2,1");
    std::string pipeline = "+proj=pipeline";
    for (const std::string& step : steps)
        pipeline += " +step " + step;
    return pipeline;
}

}  // namespace krestel
