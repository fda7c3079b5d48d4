// Time per call of the Transverse Mercator, EVRF2007 and LAEA conversions,
// cycling over a few points spread over Romania.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "common/Date.h"
#include "geodesy/TMzn_EVRF2007.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Point {
    double lat, lon;  // degrees
    double h;         // metres
};

// The first four points lie west of 24 degrees and the last four east of it, so a full cycle uses
// both zones of ZoneOf.
const Point kPoints[] = {
    {45.75, 21.23, 90.0},  {47.06, 21.93, 126.0}, {46.77, 23.60, 360.0}, {44.32, 23.80, 100.0},
    {44.43, 26.10, 70.0},  {47.16, 27.59, 95.0},  {44.18, 28.65, 25.0},  {45.65, 25.60, 600.0},
};
constexpr std::size_t kCount = sizeof(kPoints) / sizeof(kPoints[0]);

// Zone 34 ends at 24 degrees east, and 24.0 itself belongs to 35. Holds only for longitudes from
// 18 up to 30, which covers kPoints.
int ZoneOf(double lon) { return lon < 24.0 ? 34 : 35; }

// The converter is built inside the loop, so its construction is part of the measured time, here
// and in the other benchmarks.
void BM_MapLatLonToNE(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const Point& p = kPoints[i++ % kCount];
        krestel::ConversorUTM tm;
        double N, E;
        benchmark::DoNotOptimize(tm.MapLatLonToNE(p.lat, p.lon, ZoneOf(p.lon), N, E));
        benchmark::DoNotOptimize(N);
        benchmark::DoNotOptimize(E);
    }
}
BENCHMARK(BM_MapLatLonToNE);

// Measures the inverse on plane coordinates that the forward conversion makes before the timed
// loop, so only the inverse is counted.
void BM_MapNEToLatLon(benchmark::State& state) {
    double NE[kCount][2];
    const krestel::ConversorUTM tm0;
    for (std::size_t k = 0; k < kCount; ++k) {
        tm0.MapLatLonToNE(kPoints[k].lat, kPoints[k].lon, ZoneOf(kPoints[k].lon), NE[k][0], NE[k][1]);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % kCount;
        krestel::ConversorUTM tm;
        double phi, lambda;
        // Northing and easting do not tell their zone, so it is taken again from the longitude of
        // the same point k.
        benchmark::DoNotOptimize(tm.MapNEToLatLon(NE[k][0], NE[k][1], ZoneOf(kPoints[k].lon), phi, lambda));
        benchmark::DoNotOptimize(phi);
        benchmark::DoNotOptimize(lambda);
    }
}
BENCHMARK(BM_MapNEToLatLon);

void BM_HBlackSeeToHEVRF2007(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const Point& p = kPoints[i++ % kCount];
        krestel::ConversorEVRF2007 ev;  // the constructor computes Mo and No
        double h;
        benchmark::DoNotOptimize(ev.HBlackSeeToHEVRF2007(p.lat, p.lon, p.h, h));
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_HBlackSeeToHEVRF2007);

// Reads p.h directly as the EVRF2007 height instead of a result of the opposite conversion, so no
// inputs have to be prepared.
void BM_HEVRF2007ToHBlackSee(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const Point& p = kPoints[i++ % kCount];
        krestel::ConversorEVRF2007 ev;
        double h;
        benchmark::DoNotOptimize(ev.HEVRF2007ToHBlackSee(p.lat, p.lon, p.h, h));
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_HEVRF2007ToHBlackSee);

// BLtoXY takes radians, unlike MapLatLonToNE, which gets degrees; 45.75 degrees goes in as about
// 0.7985. The multiplication is inside the loop and so is timed too.
void BM_BLtoXY(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const Point& p = kPoints[i++ % kCount];
        krestel::ConversorLAEA laea;
        double x, y;
        benchmark::DoNotOptimize(laea.BLtoXY(krestel::GRS80SemiMajorAxis, krestel::GRS80InverseFlattening,
                                             p.lat * kPi / 180.0, p.lon * kPi / 180.0, x, y));
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_BLtoXY);

// The plane inputs come from BLtoXY with the same ellipsoid constants as the timed call; with
// other constants the inverse would not lead back to kPoints.
void BM_XYtoBL(benchmark::State& state) {
    double XY[kCount][2];
    const krestel::ConversorLAEA laea0;
    for (std::size_t k = 0; k < kCount; ++k) {
        laea0.BLtoXY(krestel::GRS80SemiMajorAxis, krestel::GRS80InverseFlattening, kPoints[k].lat * kPi / 180.0,
                     kPoints[k].lon * kPi / 180.0, XY[k][0], XY[k][1]);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // One index picks the whole pair, so x and y stay from the same point.
        const std::size_t k = i++ % kCount;
        krestel::ConversorLAEA laea;
        double fi, la;
        benchmark::DoNotOptimize(
            laea.XYtoBL(krestel::GRS80SemiMajorAxis, krestel::GRS80InverseFlattening, XY[k][0], XY[k][1], fi, la));
        benchmark::DoNotOptimize(fi);
        benchmark::DoNotOptimize(la);
    }
}
BENCHMARK(BM_XYtoBL);

}  // namespace
