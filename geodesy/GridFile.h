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
// Outside a GridFileScope each lookup opens the file, reads its header and
// the 16 nodes around the point, and closes it. Inside a scope each grid is
// read whole into a private copy at the first lookup that needs it, and every
// later lookup of the scope reads that copy (and reuses the coefficients of
// its last cell): a file truncated, rewritten or
// deleted meanwhile cannot reach them. Results and messages are the same
// either way.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace krestel {

// A grid file that opened but cannot give what a lookup needs: a file too
// short for its header or for a node, a failing read or close, or a file that
// kept changing while a scope read its copy. Carries the
// system's description of the fault; the readers never catch it.
class GridIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While at least one scope is alive, every grid file a lookup reads is held
// as a copy in memory until the outermost scope ends (the official grids are
// a few MB each). Scopes nest. Lookups from several threads may share a
// scope's copies (each grid is read once, for all of them); the scope must
// be made and ended while no other thread looks up.
class GridFileScope {
public:
    GridFileScope();
    ~GridFileScope();
    GridFileScope(const GridFileScope&) = delete;
    GridFileScope& operator=(const GridFileScope&) = delete;
};

class GridCopies;

// A folder of grid files used instead of WorkDir, for a caller that converts
// with grids of its own while others convert with other grids in the same
// process (the library's contexts). Its lookups read each grid whole, once,
// into copies it owns and shares between the threads that use it, as a
// GridFileScope does; they last as long as the object. Nothing global
// changes. Destroy it only when no thread looks up through it.
class GridFolder {
public:
    explicit GridFolder(std::string folder);
    ~GridFolder();
    GridFolder(const GridFolder&) = delete;
    GridFolder& operator=(const GridFolder&) = delete;

    const std::string& folder() const { return folder_; }

private:
    friend struct GridFolderAccess;
    std::string folder_;
    std::unique_ptr<GridCopies> copies_;
};

// For the life of the object, the calling thread's lookups read the grids of
// `folder` (its path for PathInWorkDir, its copies) instead of WorkDir's;
// then the thread's earlier folder, if any, again.
class GridFolderOnThread {
public:
    explicit GridFolderOnThread(const GridFolder& folder);
    ~GridFolderOnThread();
    GridFolderOnThread(const GridFolderOnThread&) = delete;
    GridFolderOnThread& operator=(const GridFolderOnThread&) = delete;

private:
    const GridFolder* before_;
};

// WorkDir + "/" + `name`, the path of a grid file (the calling thread's
// GridFolder instead of WorkDir, if it has one); made again only when that
// folder has changed. Valid until the next call on the same thread.
const std::string& PathInWorkDir(const char* name);

// Quasi-geoid height (metres) at ETRS89 `latitude` then `longitude`, decimal
// degrees, from WorkDir/EGG97_QGRJ.GRD. Returns 0 and writes `height`, or
// prints a message naming the bare file name (no line break) and returns -1
// leaving `height` as it was. Throws GridIoError for a damaged file.
int QuasigeoidHeight(double latitude, double longitude, double& height);

// Easting then northing corrections (metres) at `easting` then `northing`
// (metres) from the vector grid at `path`. Returns 0 and writes both, or
// prints a message naming `path` (no line break) and returns -1 leaving both
// as they were. Throws GridIoError for a damaged file.
int GridShift2D(const std::string& path, double easting, double northing,
                double& eastingCorrection, double& northingCorrection);

// For tests: called after a scope's copy of a grid file was read, before the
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

// Value of the bicubic patch over one grid cell. `powers[4q + p]` = u^p v^q
// for the position (u along the columns, v along the rows, each 0..1) in the
// cell; `nodes[4r + c]` = the node at row offset r and column offset c from
// the node before the cell's lower-left corner. Corner derivatives are
// estimated from the 4x4 neighbourhood in cell units, so any quadratic
// surface is reproduced exactly (to rounding).
double BicubicInterpolate(const double powers[16], const double nodes[16]);

// The same patch in two steps, for a cell used more than once: its 16
// Hermite coefficients (`coefficients[4q + p]` multiplies u^p v^q) from the
// nodes, then the value at a position. Gives the bits BicubicInterpolate
// gives.
void HermiteCoefficients(const double nodes[16], double coefficients[16]);
double EvaluatePatch(const double coefficients[16], const double powers[16]);

}  // namespace krestel
