// Cost per call of the stereographic projection, a grid lookup and the whole
// ETRS89 -> Stereo 70 chain with heights, with and without grid files held
// open by a GridFileScope. Grids are written to a temporary folder with the
// extent and spacing of demonstration grids.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "TestFiles.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "geodesy/Transform1.h"

namespace krestel {
namespace {

struct Point {
    double lat, lon;
};

std::vector<Point> PointsOverRomania()
{
    std::vector<Point> points;
    for (int n = 0; n < 256; ++n)
        points.push_back({43.8 + 4.2 * ((n * 37) % 256) / 256.0, 20.5 + 9.0 * ((n * 101) % 256) / 256.0});
    return points;
}

// Grids over Romania, written once for the whole benchmark run.
class BenchGrids {
public:
    BenchGrids()
    {
        WorkDir = dir_.path();
        const test::GridExtent geoid{19.0, 31.0, 43.0, 49.0, 1.0 / 120, 1.0 / 120};  // 30"
        test::WriteGrid(dir_.file(QuasigeoidGridName), geoid,
                        test::ScalarNodes(geoid, [](double x, double y) { return 30 + std::sin(x) * std::cos(y); }));
        const test::GridExtent plane{0, 1000000, 0, 1000000, 2000, 2000};
        test::WriteGrid(dir_.file(Stereo70GridName), plane, test::ConstantVectorNodes(plane, 0.1, -0.2));
    }

private:
    test::TempDir dir_;
};

void EnsureGrids()
{
    static BenchGrids grids;
}

void BM_GeoToStereo(benchmark::State& state)
{
    const auto points = PointsOverRomania();
    std::size_t n = 0;
    for (auto _ : state) {
        const Point& p = points[n++ % points.size()];
        double northing, easting;
        GeoToStereo(GRS80SemiMajorAxis, GRS80InverseFlattening, p.lat * Pi / 180, p.lon * Pi / 180, northing, easting);
        benchmark::DoNotOptimize(northing);
        benchmark::DoNotOptimize(easting);
    }
}
BENCHMARK(BM_GeoToStereo);

void BM_StereoToGeo(benchmark::State& state)
{
    std::vector<std::pair<double, double>> planePoints;
    for (const Point& p : PointsOverRomania()) {
        double northing, easting;
        GeoToStereo(GRS80SemiMajorAxis, GRS80InverseFlattening, p.lat * Pi / 180, p.lon * Pi / 180, northing, easting);
        planePoints.emplace_back(northing, easting);
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const auto& p = planePoints[n++ % planePoints.size()];
        double phi, lambda;
        StereoToGeo(GRS80SemiMajorAxis, GRS80InverseFlattening, p.first, p.second, phi, lambda);
        benchmark::DoNotOptimize(phi);
        benchmark::DoNotOptimize(lambda);
    }
}
BENCHMARK(BM_StereoToGeo);

// Argument 1: lookups through a GridContext holding the grids, as a job's;
// 0: the window's reader, opening the file for each lookup.
void BM_QuasigeoidHeight(benchmark::State& state)
{
    EnsureGrids();
    const auto points = PointsOverRomania();
    const GridContext grids(WorkDir, state.range(0) ? GridContext::Reading::HeldCopies
                                                    : GridContext::Reading::EachLookup);
    std::size_t n = 0;
    for (auto _ : state) {
        const Point& p = points[n++ % points.size()];
        double zeta = 0;
        benchmark::DoNotOptimize(QuasigeoidAt(grids, p.lat, p.lon, zeta));
        benchmark::DoNotOptimize(zeta);
    }
}
BENCHMARK(BM_QuasigeoidHeight)->ArgName("scoped")->Arg(0)->Arg(1);

void BM_Etrs89ToStereoH(benchmark::State& state)
{
    EnsureGrids();
    const auto points = PointsOverRomania();
    const GridContext grids(WorkDir, state.range(0) ? GridContext::Reading::HeldCopies
                                                    : GridContext::Reading::EachLookup);
    std::size_t n = 0;
    for (auto _ : state) {
        const Point& p = points[n++ % points.size()];
        double northing, easting, H;
        benchmark::DoNotOptimize(Etrs89ToStereoH(grids, 1, 70, p.lat, p.lon, 250.0, northing, easting, H));
        benchmark::DoNotOptimize(H);
    }
}
BENCHMARK(BM_Etrs89ToStereoH)->ArgName("scoped")->Arg(0)->Arg(1);

}  // namespace
}  // namespace krestel
