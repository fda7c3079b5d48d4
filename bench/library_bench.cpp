// The native side of bench/library: the same points through the engine
// itself (ConvertPoint in a loop over arrays, the grids held in memory, no
// text, one thread) and through the C library (krestel_transform on one
// thread and on every core). Prints one JSON object of median seconds.
//
//   library_bench GRID_DIR POINTS_FILE FROM TO RUNS
//
// POINTS_FILE: x, then y, then z, each `count` native doubles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/Date.h"
#include "conversion/Distributor.h"
#include "conversion/Transformations.h"
#include "geodesy/GridFile.h"
#include "krestel.h"

namespace {

struct Arrays {
    std::vector<double> x, y, z;
};

bool ReadPoints(const char* path, Arrays& points)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamsize bytes = in.tellg();
    if (!in || bytes % (3 * sizeof(double)) != 0)
        return false;
    const std::size_t count = static_cast<std::size_t>(bytes) / (3 * sizeof(double));
    in.seekg(0);
    for (std::vector<double>* a : {&points.x, &points.y, &points.z}) {
        a->resize(count);
        in.read(reinterpret_cast<char*>(a->data()), static_cast<std::streamsize>(count * sizeof(double)));
    }
    return static_cast<bool>(in);
}

template <class Run>
double MedianSeconds(int runs, Run run)
{
    std::vector<double> seconds;
    for (int n = 0; n < runs; ++n) {
        const auto start = std::chrono::steady_clock::now();
        run();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// The engine on one thread: each point through ConvertPoint into output
// arrays, the grids read once into memory as a job holds them.
double EngineSeconds(const krestel::Transformation& t, const Arrays& input, int runs)
{
    const krestel::GridContext gridsInMemory(krestel::WorkDir);
    const std::size_t count = input.x.size();
    Arrays output{std::vector<double>(count), std::vector<double>(count), std::vector<double>(count)};
    return MedianSeconds(runs, [&] {
        for (std::size_t i = 0; i < count; ++i)
            krestel::ConvertPoint(gridsInMemory, t, input.x[i], input.y[i], &input.z[i], output.x[i], output.y[i], output.z[i]);
    });
}

// The C library: a copy of the inputs converted in place (the copy is not timed).
double LibrarySeconds(const char* gridDir, int threads, const char* from, const char* to, const Arrays& input,
                      int runs)
{
    char error[512];
    krestel_context* context = krestel_open_threads(gridDir, threads, error, sizeof error);
    if (!context) {
        std::cerr << error << '\n';
        return -1;
    }
    std::vector<double> seconds;
    for (int n = 0; n < runs; ++n) {
        Arrays copy = input;
        seconds.push_back(MedianSeconds(1, [&] {
            krestel_transform(context, from, to, copy.x.size(), copy.x.data(), copy.y.data(), copy.z.data(), nullptr);
        }));
    }
    krestel_close(context);
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: library_bench GRID_DIR POINTS_FILE FROM TO RUNS\n";
        return 2;
    }
    Arrays points;
    if (!ReadPoints(argv[2], points)) {
        std::cerr << "cannot read the points of " << argv[2] << '\n';
        return 2;
    }
    const krestel::Transformation* t = krestel::FindTransformation(argv[3], argv[4]);
    if (!t) {
        std::cerr << "no transformation " << argv[3] << " -> " << argv[4] << '\n';
        return 2;
    }
    const int runs = std::max(1, std::stoi(argv[5]));
    krestel::WorkDir = argv[1];
    const double engine = EngineSeconds(*t, points, runs);
    const double library = LibrarySeconds(argv[1], 1, argv[3], argv[4], points, runs);
    const double libraryAllCores = LibrarySeconds(argv[1], 0, argv[3], argv[4], points, runs);
    std::printf("{\"engine_1_thread\": %.6f, \"c_api_1_thread\": %.6f, \"c_api_all_cores\": %.6f}\n", engine, library,
                libraryAllCores);
    return library < 0 || libraryAllCores < 0 ? 1 : 0;
}
