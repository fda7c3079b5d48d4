// The lookups in the grids: the cell holding a point, the 4x4 nodes around
// it, the patch and the outcome the readers give. The bytes of a file come
// through GridBytes.h, a context's copies and each thread's remembered cells
// are kept by GridContext.cpp, and the patch is computed by Bicubic.cpp.
#include "geodesy/GridFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/Messages.h"
#include "geodesy/Bicubic.h"
#include "geodesy/GridBytes.h"
#include "geodesy/GridContext.h"

namespace krestel {

namespace {

using grids::CellCoefficients;
using grids::GridBytes;
using grids::GridFileCopy;
using grids::GridFileForOneLookup;
using grids::GridHeader;
using grids::GridLayout;
using grids::headerBytes;
using grids::RememberedCopy;
using grids::RememberedGrid;

enum class LookupStatus { Ok, CannotOpen, BadHeader, OutsideBox, NoData };

// What a lookup gives: the powers of the position in its cell and, per
// component, the Hermite coefficients of the cell.
struct Patch {
    double powers[16];
    const double* coefficients[2];
    double own[2][16];  // the coefficients when no remembered cell holds them
};

// Values whose integer part, truncated toward zero, is 999.
bool IsNoData(double value)
{
    return value >= 999.0 && value < 1000.0;
}

// The powers of the position (u, v) in its cell, as the patch takes them
// (BicubicInterpolate, EvaluatePatch).
void FillPowers(double u, double v, double powers[16])
{
    const double up[4] = {1.0, u, u * u, u * u * u};
    const double vp[4] = {1.0, v, v * v, v * v * v};
    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 4; ++p)
            powers[4 * q + p] = up[p] * vp[q];
}

// The cell holding a point (x along the columns, y along the rows): the
// node before its lower-left corner, numbered from 0, and the position in it.
struct CellPosition {
    std::uint16_t i, j;
    double u, v;
};

LookupStatus LocateCell(const GridLayout& layout, double x, double y, CellPosition& cell)
{
    const GridHeader& h = layout.h;
    // Strict on all four sides: one cell of margin keeps the 4x4 inside.
    if (!(h.xmin + h.dx < x && x < h.xmax - h.dx && h.ymin + h.dy < y && y < h.ymax - h.dy))
        return LookupStatus::OutsideBox;
    // Inside the box both quotients lie in [1, 65535): the conversion
    // truncates toward zero.
    cell.i = static_cast<std::uint16_t>((x - h.xmin) / h.dx);
    cell.j = static_cast<std::uint16_t>((y - h.ymin) / h.dy);
    cell.u = (x - (cell.i * h.dx + h.xmin)) / h.dx;
    cell.v = (y - (cell.j * h.dy + h.ymin)) / h.dy;
    return LookupStatus::Ok;
}

// Reads the 4x4 neighbourhood of `cell` from a grid of `components` doubles
// a node, and gives each component's Hermite coefficients.
LookupStatus ReadCellCoefficients(const GridBytes& file, const GridLayout& layout, int components,
                                  const CellPosition& cell, double coefficients[2][16])
{
    const std::uint64_t recordBytes = 8 * static_cast<std::uint64_t>(components);
    double values[2][16];
    bool noData = false;
    for (int r = 0; r < 4; ++r) {
        // Nodes are numbered from 1; node k starts right after the header
        // plus k - 1 records. The four nodes of a row follow each other.
        const std::uint64_t k =
            static_cast<std::uint64_t>(cell.j - 1 + r) * layout.ncols + static_cast<std::uint64_t>(cell.i - 1) + 1;
        double row[8];
        file.ReadDoubles(headerBytes + (k - 1) * recordBytes, 4 * components, row);
        for (int c = 0; c < 4; ++c) {
            for (int component = 0; component < components; ++component) {
                const double value = row[components * c + component];
                noData = noData || IsNoData(value);
                values[component][4 * r + c] = value;
            }
        }
    }
    if (noData)
        return LookupStatus::NoData;
    for (int component = 0; component < components; ++component)
        HermiteCoefficients(values[component], coefficients[component]);
    return LookupStatus::Ok;
}

// The layout of the grid, the cell of the point and the powers of its
// position there.
LookupStatus LocatePoint(const GridBytes& file, double x, double y, GridLayout& layout, CellPosition& cell,
                         Patch& out)
{
    layout = file.Layout();
    if (!layout.valid)
        return LookupStatus::BadHeader;
    const LookupStatus located = LocateCell(layout, x, y, cell);
    if (located == LookupStatus::Ok)
        FillPowers(cell.u, cell.v, out.powers);
    return located;
}

// The patch of the point from a grid's bytes, read every time.
LookupStatus ReadPatch(const GridBytes& file, int components, double x, double y, Patch& out)
{
    GridLayout layout;
    CellPosition cell;
    const LookupStatus located = LocatePoint(file, x, y, layout, cell, out);
    if (located != LookupStatus::Ok)
        return located;
    for (int component = 0; component < components; ++component)
        out.coefficients[component] = out.own[component];
    return ReadCellCoefficients(file, layout, components, cell, out.own);
}

// The patch of the point from a context's copy, through the calling
// thread's remembered cell of that grid.
LookupStatus RememberedPatch(RememberedGrid& grid, int components, double x, double y, Patch& out)
{
    GridLayout layout;
    CellPosition cell;
    const LookupStatus located = LocatePoint(*grid.file, x, y, layout, cell, out);
    if (located != LookupStatus::Ok)
        return located;
    CellCoefficients& remembered = grid.cell;
    if (!remembered.valid || remembered.components != components || remembered.i != cell.i ||
        remembered.j != cell.j) {
        remembered.valid = false;
        const LookupStatus read = ReadCellCoefficients(*grid.file, layout, components, cell, remembered.a);
        if (read != LookupStatus::Ok)
            return read;
        remembered.valid = true;
        remembered.components = components;
        remembered.i = cell.i;
        remembered.j = cell.j;
    }
    for (int component = 0; component < components; ++component)
        out.coefficients[component] = remembered.a[component];
    return LookupStatus::Ok;
}

// `copies` null: the file is opened for this lookup alone.
LookupStatus Lookup(GridCopies* copies, const std::string& path, int components, double x, double y, Patch& out)
{
    if (copies) {
        RememberedGrid* grid = RememberedCopy(*copies, path);
        return grid ? RememberedPatch(*grid, components, x, y, out) : LookupStatus::CannotOpen;
    }
    GridFileForOneLookup file(path);
    if (!file.Open())
        return LookupStatus::CannotOpen;
    const LookupStatus status = ReadPatch(file, components, x, y, out);
    file.Close();
    return status;
}

Fault FaultOf(LookupStatus status)
{
    switch (status) {
    case LookupStatus::Ok: return Fault::None;
    case LookupStatus::CannotOpen: return Fault::GridMissing;
    case LookupStatus::BadHeader: return Fault::GridDamaged;
    case LookupStatus::OutsideBox: return Fault::OutsideGrid;
    case LookupStatus::NoData: return Fault::OutsideCountry;
    }
    return Fault::GridDamaged;
}

// The lookup of `grid`, its outcome and, when ok, the patch; a file that
// fails reading is the outcome grid_damaged with the system's description.
Outcome PatchAt(const GridContext& grids, GridId grid, int components, double x, double y, Patch& patch)
{
    try {
        const LookupStatus status =
            Lookup(GridContextAccess::Copies(grids), grids.PathOf(grid), components, x, y, patch);
        if (status == LookupStatus::Ok)
            return {};
        return {FaultOf(status), grid, {}};
    } catch (const GridIoError& error) {
        return {Fault::GridDamaged, grid, error.what()};
    }
}

}  // namespace

bool ReadGridExtent(const std::string& path, GridBounds& extent)
{
    GridFileForOneLookup file(path);
    if (!file.Open())
        return false;
    const GridLayout layout = file.Layout();
    file.Close();
    extent = {layout.h.xmin, layout.h.xmax, layout.h.ymin, layout.h.ymax, layout.h.dx, layout.h.dy};
    return layout.valid;
}

bool ReadAcceptedCells(const std::string& path, int components, AcceptedCells& cells)
{
    const std::unique_ptr<GridFileCopy> file = GridFileCopy::Read(path);
    if (!file)
        return false;
    const GridLayout layout = file->Layout();
    if (!layout.valid)
        return false;
    const int columns = layout.ncols;
    const int rows = static_cast<int>(std::nearbyint((layout.h.ymax - layout.h.ymin) / layout.h.dy + 1.0));
    // Usable nodes, then cells whose 4x4 neighbourhood is all usable.
    std::vector<unsigned char> usable(static_cast<std::size_t>(columns) * rows);
    const std::uint64_t recordBytes = 8 * static_cast<std::uint64_t>(components);
    cells.largestMagnitude = 0;
    for (std::size_t k = 0; k < usable.size(); ++k) {
        double values[2];
        file->ReadDoubles(headerBytes + k * recordBytes, components, values);
        bool ok = true;
        for (int component = 0; component < components; ++component)
            ok = ok && std::isfinite(values[component]) && !IsNoData(values[component]);
        usable[k] = ok;
        for (int component = 0; ok && component < components; ++component)
            cells.largestMagnitude = std::max(cells.largestMagnitude, std::fabs(values[component]));
    }
    cells.bounds = {layout.h.xmin, layout.h.xmax, layout.h.ymin, layout.h.ymax, layout.h.dx, layout.h.dy};
    cells.columns = columns - 1;
    cells.rows = rows - 1;
    cells.accepted.assign(static_cast<std::size_t>(cells.columns) * cells.rows, 0);
    // The cells one in from every edge: 1 .. columns - 3 and 1 .. rows - 3.
    for (int j = 1; j + 2 < rows; ++j) {
        for (int i = 1; i + 2 < columns; ++i) {
            bool ok = true;
            for (int r = j - 1; ok && r <= j + 2; ++r)
                for (int c = i - 1; ok && c <= i + 2; ++c)
                    ok = usable[static_cast<std::size_t>(r) * columns + c] != 0;
            cells.accepted[static_cast<std::size_t>(j) * cells.columns + i] = ok;
        }
    }
    return true;
}

Outcome QuasigeoidAt(const GridContext& grids, double latitude, double longitude, double& height)
{
    Patch patch;
    Outcome outcome = PatchAt(grids, GridId::Quasigeoid, 1, longitude, latitude, patch);
    if (outcome.ok())
        height = EvaluatePatch(patch.coefficients[0], patch.powers);
    return outcome;
}

Outcome ShiftAt(const GridContext& grids, GridId grid, double easting, double northing, double& eastingCorrection,
                double& northingCorrection)
{
    Patch patch;
    Outcome outcome = PatchAt(grids, grid, 2, easting, northing, patch);
    if (outcome.ok()) {
        eastingCorrection = EvaluatePatch(patch.coefficients[0], patch.powers);
        northingCorrection = EvaluatePatch(patch.coefficients[1], patch.powers);
    }
    return outcome;
}

int ReportedStatus(const Outcome& outcome, const std::string& gridFolder)
{
    if (outcome.ok())
        return 0;
    if (outcome.failedReading())
        throw GridIoError(outcome.detail);
    WriteMessage(PrintedText(outcome, gridFolder));
    return -1;
}

int QuasigeoidHeight(double latitude, double longitude, double& height)
{
    const GridContext grids(WorkDir, GridContext::Reading::EachLookup);
    return ReportedStatus(QuasigeoidAt(grids, latitude, longitude, height), grids.folder());
}

int GridShift2D(const std::string& path, double easting, double northing,
                double& eastingCorrection, double& northingCorrection)
{
    Patch patch;
    const LookupStatus status = Lookup(nullptr, path, 2, easting, northing, patch);
    if (status != LookupStatus::Ok) {
        WriteMessage(GridFaultText(FaultOf(status), path));
        return -1;
    }
    eastingCorrection = EvaluatePatch(patch.coefficients[0], patch.powers);
    northingCorrection = EvaluatePatch(patch.coefficients[1], patch.powers);
    return 0;
}

}  // namespace krestel
