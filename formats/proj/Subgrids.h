// Where PROJ may look.
//
// PROJ 9.1 interpolates between the four nodes around a point whatever they
// hold (hgridshift ignores no-data values; vgridshift averages the nodes
// that have data), and refuses only points outside every grid of a file. So
// the files hold only cells in which the method converts every point, as
// subgrids: a point outside them is refused, a point inside gets the
// method's number.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "formats/proj/Sampling.h"
#include "geodesy/GridFile.h"

namespace krestel::proj {

// The accepted cells of a grid file, asked about boxes in its coordinates.
class AcceptedArea {
public:
    explicit AcceptedArea(AcceptedCells cells);

    // True when every point of the box [x0, x1] x [y0, y1] lies in an accepted cell.
    bool Covers(double x0, double x1, double y0, double y1) const;

    double largestMagnitude() const { return cells_.largestMagnitude; }

private:
    std::size_t Index(int i, int j) const { return static_cast<std::size_t>(j) * (cells_.columns + 1) + i; }

    AcceptedCells cells_;
    std::vector<long> sums_;  // accepted cells below and left of each node
};

// Whether PROJ may interpolate in the cell of a NodeGrid between latitudes
// `south`, `north` and longitudes `west`, `east` (degrees).
using CellTest = std::function<bool(double north, double south, double west, double east)>;

// The grid cut into the subgrids PROJ may interpolate in, and how much of
// the grid's area with data they keep.
struct Subgrids {
    std::vector<NodeGrid> grids;
    long cellsWithData = 0, cellsKept = 0;
    int refinement = 1;  // the edge cells' subgrids have 1/refinement of the spacing
    std::size_t edgeGrids = 0;
};

// The cells of `g` that `test` accepts, as subgrids, largest first; with
// `refinement` above 1 the cells along the edges too, sampled anew at that
// many times the resolution.
Subgrids CutIntoSubgrids(const NodeGrid& g, const CellTest& test, const ExactValues& exact, int refinement);

}  // namespace krestel::proj
