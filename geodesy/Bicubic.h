// The bicubic patch over one grid cell, from the 4x4 nodes around the cell,
// and its value at a position in the cell. Declared for every reader of the
// grids through GridFile.h.
#pragma once

namespace krestel {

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
