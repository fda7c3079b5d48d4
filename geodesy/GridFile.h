// Readers of the binary correction grids and the bicubic interpolation over
// them.
//
// File format: little-endian IEEE doubles, no signature. A header of six
// doubles (xmin, xmax, ymin, ymax, dx, dy), then the nodes row after row from
// the row at ymin, each row from the column at xmin to the column at xmax.
// A scalar grid stores one double a node, a vector grid two (the correction
// of the column coordinate, then of the row coordinate). A node whose value
// truncates to 999 marks "no data" (outside the country).
//
// The lookups read the grids of a GridContext and return an Outcome; the
// window's readers (QuasigeoidHeight, GridShift2D) print it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Outcome.h"
#include "geodesy/Bicubic.h"

namespace krestel {

// A grid file that opened but cannot give what a lookup needs: a file too
// short for its header or for a node, a failing read or close, or a file that
// kept changing while a context read its copy. Carries the
// system's description of the fault; the readers never catch it.
class GridIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GridCopies;

// The grids a conversion reads, as a value that travels from each front end
// down to the lookups: the folder that holds the three grid files and, when
// held, the copies read from it. Nothing global is read or changed, so
// contexts over different folders convert side by side in one process.
//
// HeldCopies: each grid is read whole into a private copy at the first
// lookup that needs it, once for all the threads that use the context, and
// every later lookup reads that copy (and reuses the coefficients of its
// last cell): a file truncated, rewritten or deleted meanwhile cannot reach
// them. EachLookup: each lookup opens the file, reads its header and the 16
// nodes around the point, and closes it. Results and outcomes are the same
// either way. Destroy a context only when no thread looks up through it.
class GridContext {
public:
    enum class Reading { EachLookup, HeldCopies };
    explicit GridContext(std::string folder, Reading reading = Reading::HeldCopies);
    ~GridContext();
    GridContext(const GridContext&) = delete;
    GridContext& operator=(const GridContext&) = delete;

    const std::string& folder() const { return folder_; }
    // folder + "/" + the grid's file name.
    const std::string& PathOf(GridId grid) const { return paths_[static_cast<int>(grid)]; }

private:
    friend struct GridContextAccess;
    std::string folder_;
    std::string paths_[4];
    std::unique_ptr<GridCopies> copies_;  // null when each lookup reads the file
};

// Quasi-geoid height (metres) at ETRS89 `latitude` then `longitude`, decimal
// degrees, from the context's EGG97_QGRJ.GRD. Writes `height` only when the
// outcome is ok; otherwise outside_grid, outside_country, grid_missing or
// grid_damaged, concerning the quasi-geoid.
Outcome QuasigeoidAt(const GridContext& grids, double latitude, double longitude, double& height);

// Easting then northing corrections (metres) at `easting` then `northing`
// (metres) from the context's plane grid `grid` (Stereo70 or Stereo30).
// Writes both only when the outcome is ok.
Outcome ShiftAt(const GridContext& grids, GridId grid, double easting, double northing, double& eastingCorrection,
                double& northingCorrection);

// The status a reader of the window's program gives for `outcome` of a
// lookup in `gridFolder`: 0 when ok; otherwise -1 with its message printed
// (no line break), or GridIoError thrown for a file that failed reading.
int ReportedStatus(const Outcome& outcome, const std::string& gridFolder);

// Quasi-geoid height (metres) at ETRS89 `latitude` then `longitude`, decimal
// degrees, from WorkDir/EGG97_QGRJ.GRD, the file opened and closed for this
// lookup. Returns 0 and writes `height`, or prints a message naming the bare
// file name (no line break) and returns -1 leaving `height` as it was.
// Throws GridIoError for a damaged file.
int QuasigeoidHeight(double latitude, double longitude, double& height);

// Easting then northing corrections (metres) at `easting` then `northing`
// (metres) from the vector grid at `path`. Returns 0 and writes both, or
// prints a message naming `path` (no line break) and returns -1 leaving both
// as they were. Throws GridIoError for a damaged file.
int GridShift2D(const std::string& path, double easting, double northing,
                double& eastingCorrection, double& northingCorrection);

// For tests: called after a context's copy of a grid file was read, before the
// file is checked for a change meanwhile (the copy is read again, up to three
// times, when it changed); `attempt` counts from 0. nullptr: none.
using GridReadHook = void (*)(const std::string& path, int attempt);
void SetGridReadHook(GridReadHook hook);

// The extent and spacing a grid file's header gives, in its own units
// (degrees for the quasi-geoid: x the longitude, y the latitude; metres for
// the plane grids: x the easting, y the northing).
struct GridBounds {
    double xmin, xmax, ymin, ymax, dx, dy;
};

// Reads the header of the grid at `path`; false when the file cannot be
// opened or its header describes no grid (the lookups refuse it then).
// Throws GridIoError when the file is shorter than its header.
bool ReadGridExtent(const std::string& path, GridBounds& extent);

// Where the lookups of a grid succeed, cell by cell: cell (i, j) lies
// between the node columns i and i + 1 and the node rows j and j + 1,
// counted from xmin and ymin. A lookup of a point strictly inside an
// accepted cell succeeds (the cell is one cell in from every edge, and its
// 4x4 neighbourhood holds no "no data" node and no node that is not a
// number); inside any other cell it fails.
struct AcceptedCells {
    GridBounds bounds{};
    int columns = 0, rows = 0;             // cells
    std::vector<unsigned char> accepted;   // 1 or 0, row after row from ymin
    double largestMagnitude = 0;           // of a node value that is a number and not "no data"

    bool at(int i, int j) const
    {
        return i >= 0 && j >= 0 && i < columns && j < rows &&
               accepted[static_cast<std::size_t>(j) * columns + i] != 0;
    }
};

// Reads the nodes of the grid at `path` (`components` doubles a node: 1 for
// the quasi-geoid, 2 for a plane grid); false when the file cannot be opened
// or its header describes no grid. Throws GridIoError for a damaged file.
bool ReadAcceptedCells(const std::string& path, int components, AcceptedCells& cells);

}  // namespace krestel
