// What the lookups (GridFile.cpp) need of a GridContext, whose class is
// declared in GridFile.h: its copies, and what the calling thread remembers
// of them. Internal to geodesy/: nothing outside it includes this header.
#pragma once

#include <cstdint>
#include <string>

#include "geodesy/GridFile.h"

namespace krestel {

// What the lookups need of a GridContext: its copies, or null.
struct GridContextAccess {
    static GridCopies* Copies(const GridContext& grids) { return grids.copies_.get(); }
};

namespace grids {

class GridFileCopy;

// The Hermite coefficients of one cell of a grid: a lookup that falls in the
// cell of the one before reuses them (consecutive vertices of a line mostly
// share a cell), with the same bits as computing them again.
struct CellCoefficients {
    bool valid = false;
    int components = 0;
    std::uint16_t i = 0, j = 0;
    double a[2][16];
};

// What one thread remembers of a context's copies: the grids it has used,
// each with its last cell. Forgotten when it looks up in other copies.
struct RememberedGrid {
    std::string path;
    const GridFileCopy* file;
    CellCoefficients cell;
};

// The calling thread's record of the copy of `path` in `copies`, or null
// when the file cannot be opened.
RememberedGrid* RememberedCopy(GridCopies& copies, const std::string& path);

}  // namespace grids

}  // namespace krestel
