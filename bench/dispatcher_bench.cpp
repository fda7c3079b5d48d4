// Cost of the dispatcher per case group (ConvertVertex), with the grids held
// in a context as the job holds them, on grids of demonstration size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "TestFiles.h"
#include "common/Date.h"
#include "geodesy/GridFile.h"
#include "conversion/Distributor.h"

namespace krestel {
namespace {

// Writes the three grid files and points the global WorkDir at their folder, so a GridContext
// built from WorkDir afterwards finds them. dir_ is a member so that the folder object lives as
// long as the grids are needed.
class DemoSizedGrids {
public:
    DemoSizedGrids()
    {
        WorkDir = dir_.path();
        // The spacing is 5 arc minutes, 132 by 66 intervals; the extent encloses the points of
        // InputsFor (21 to 28.5 and 44 to 47.8 degrees).
        const test::GridExtent geoid{19.5, 30.5, 43.0, 48.5, 1.0 / 12, 1.0 / 12};
        test::WriteGrid(dir_.file(QuasigeoidGridName), geoid,
                        test::ScalarNodes(geoid, [](double x, double y) { return 30 + std::sin(x) * std::cos(y); }));
        const test::GridExtent plane{-100000, 1100000, -100000, 1100000, 20000, 20000};
        test::WriteGrid(dir_.file(Stereo70GridName), plane, test::ConstantVectorNodes(plane, 0.1, -0.2));
        test::WriteGrid(dir_.file(Stereo30GridName), plane, test::ConstantVectorNodes(plane, -0.1, 0.2));
    }

private:
    test::TempDir dir_;
};

struct Input {
    double X, Y, Z;
};

// Converts `points` by `transformationCase` and writes them back as the job does.
std::vector<Input> Converted(const std::vector<Input>& points, int transformationCase)
{
    // Cases 3, 6 and 11 return X first; for the others the two plane outputs are swapped, so that
    // an Input can feed the next conversion.
    const bool firstIsX = transformationCase == 3 || transformationCase == 6 || transformationCase == 11;
    std::vector<Input> result;
    for (const Input& p : points) {
        double first, second, third;
        TransformVertex(transformationCase, 1, p.X, p.Y, p.Z, first, second, third);
        result.push_back({firstIsX ? first : second, firstIsX ? second : first, third});
    }
    return result;
}

// ETRS89 points over Romania, carried to the source system of the case.
std::vector<Input> InputsFor(int transformationCase)
{
    std::vector<Input> etrs89;
    // 37 and 101 are odd, so each multiplier runs through all 256 residues once and spreads the
    // points without a random generator. For n = 1 the point is about 22.084, 45.499.
    for (int n = 0; n < 256; ++n)
        etrs89.push_back({21.0 + 7.5 * ((n * 37) % 256) / 256.0, 44.0 + 3.8 * ((n * 101) % 256) / 256.0, 250.0});
    // Cases 9 and 10 start from the results of 7 and 8, hence the subtraction of 2.
    switch (transformationCase) {
    case 1: case 3:
        return etrs89;
    case 4: case 5:
        return Converted(etrs89, 3);
    case 9: case 10:
        return Converted(Converted(etrs89, 1), transformationCase - 2);
    case 12:
        return Converted(Converted(etrs89, 1), 11);
    default:
        return Converted(etrs89, 1);
    }
}

void BM_ConvertVertex(benchmark::State& state)
{
    // Must come before the GridContext, which takes WorkDir; being static, it writes the grids
    // once however often the function is run.
    static DemoSizedGrids demo;
    const int transformationCase = static_cast<int>(state.range(0));
    const GridContext grids(WorkDir);
    // Set before InputsFor, so that inputs and timed calls use the same zone.
    TMZone = transformationCase == 7 || transformationCase == 9 ? 34 : 35;
    const Transformation& t = *TransformationOfCase(transformationCase);
    const std::vector<Input> inputs = InputsFor(transformationCase);
    std::size_t n = 0;
    for (auto _ : state) {
        const Input& p = inputs[n++ % inputs.size()];
        double first, second, third;
        benchmark::DoNotOptimize(ConvertVertex(grids, t, 1, p.X, p.Y, p.Z, first, second, third));
        benchmark::DoNotOptimize(third);
    }
}
BENCHMARK(BM_ConvertVertex)->ArgName("case")->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Arg(8)->Arg(10)->Arg(11)->Arg(12);

}  // namespace
}  // namespace krestel
