// Grids for tests of the conversion chains: a quadratic quasi-geoid (which
// the bicubic patch reproduces exactly) and constant plane corrections, so
// every chain has an exact oracle: projection and similarity by PROJ, plus
// or minus the constant correction, and h - zeta(lon, lat) for heights.
#pragma once

#include "TestFiles.h"
#include "common/Date.h"

namespace krestel::test {

inline double TestZeta(double lon, double lat)
{
    return 31.5 + 0.4 * (lon - 25) - 0.7 * (lat - 46) + 0.03 * (lon - 25) * (lat - 46);
}
inline const GridExtent testGeoidSpec{18.0, 32.0, 42.0, 50.0, 0.5, 0.5};
inline const GridExtent testPlaneSpec{0, 1000000, 0, 1000000, 50000, 50000};
constexpr double st70dE = 0.35, st70dN = -0.42;
constexpr double st30dE = -0.15, st30dN = 0.27;

inline void WriteTestCorrectionGrids(const TempDir& dir, const GridExtent& extent)
{
    WriteGrid(dir.file(Stereo70GridName), extent, ConstantVectorNodes(extent, st70dE, st70dN));
    WriteGrid(dir.file(Stereo30GridName), extent, ConstantVectorNodes(extent, st30dE, st30dN));
}

// Writes the three grids into `dir` and makes it the grid folder.
inline void WriteTestGrids(const TempDir& dir)
{
    WorkDir = dir.path();
    WriteGrid(dir.file(QuasigeoidGridName), testGeoidSpec, ScalarNodes(testGeoidSpec, TestZeta));
    WriteTestCorrectionGrids(dir, testPlaneSpec);
}

}  // namespace krestel::test
