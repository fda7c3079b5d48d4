// The grids of `krestel proj export` as the method gives them at their
// nodes, and how well PROJ's bilinear interpolation between the nodes
// reproduces the method; the spacing chosen by trying coarsest first.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "formats/ProjGrids.h"

namespace krestel::proj {

constexpr float NoData = -32768.0f;     // GeoTIFF grids: the method refuses the node

// Nodes on parallels and meridians, north-west first, row by row
// southwards; `bands` values a node, NoData where the method refuses it.
struct NodeGrid {
    double west = 0, north = 0;  // the first node, degrees
    double dx = 0, dy = 0;       // spacing, degrees
    int columns = 0, rows = 0, bands = 1;
    std::vector<float> values;   // band after band, each row after row

    float& at(int band, int row, int column)
    {
        return values[(static_cast<std::size_t>(band) * rows + row) * columns + column];
    }
    float at(int band, int row, int column) const
    {
        return values[(static_cast<std::size_t>(band) * rows + row) * columns + column];
    }
    long nodes() const { return static_cast<long>(columns) * rows; }
};

// What the method gives at a point (latitude, longitude, degrees): the node
// values; false where it refuses the point.
using ExactValues = std::function<bool(double latitude, double longitude, double values[2])>;

// Metres of a difference of node values at a latitude.
using ErrorMetres = std::function<double(double latitude, const double difference[2])>;

using Progress = std::function<void(long done, long total)>;

// Ctrl-C or SIGTERM during an export: it ends before anything is written.
struct ExportStopped {};

// Throws ExportStopped once the job is asked to stop.
void StopWhenAsked();

// Every node of `g` from the method; `done` nodes of `total` told to
// `progress` row by row.
void Sample(NodeGrid& g, const ExactValues& exact, const Progress& progress, long& done, long total);

// How well the grid reproduces the method: the worst difference at every
// cell centre and at random points inside cells with data.
struct Agreement {
    double worstMetres = 0;
    long points = 0;
};

Agreement Measure(const NodeGrid& g, const ExactValues& exact, const ErrorMetres& metres, const Progress& progress,
                  long& done, long total);

struct Attempt {
    NodeGrid grid;
    Agreement agreement;
};

// Samples and measures grids made by `make(n)` for n = 0, 1, ... (coarsest
// first) until one meets the tolerance, or the one asked for.
template <typename Make>
bool Choose(int count, int asked, Make make, const ExactValues& exact, const ErrorMetres& metres,
            const Progress& progress, Attempt& chosen)
{
    for (int n = asked >= 0 ? asked : 0; n < count; ++n) {
        Attempt attempt{make(n), {}};
        long done = 0;
        const long total = 2 * attempt.grid.nodes();
        Sample(attempt.grid, exact, progress, done, total);
        attempt.agreement = Measure(attempt.grid, exact, metres, progress, done, total);
        const bool meets = attempt.agreement.worstMetres <= ProjGridTolerance;
        if (meets || asked >= 0 || n + 1 == count) {
            chosen = std::move(attempt);
            return meets;
        }
    }
    return false;
}

}  // namespace krestel::proj
