/*
 * Fills a grid with the method's values and measures how far bilinear interpolation between them
 * strays from the method. Sample must run before Measure, which reads the stored floats; both
 * advance the same `done` towards one `total` and look for a stop request after each row, leaving
 * by an exception.
 */
#include "formats/proj/Sampling.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "output/JobStop.h"

namespace krestel::proj {

void StopWhenAsked()
{
    if (JobStopRequested())
        throw ExportStopped{};
}

void Sample(NodeGrid& g, const ExactValues& exact, const Progress& progress, long& done, long total)
{
    // Nodes start as NoData, so a refused or non-finite one simply keeps it in each band.
    g.values.assign(static_cast<std::size_t>(g.bands) * g.nodes(), NoData);
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            double values[2];
            // Positions come from the indices, not a running sum, so rounding does not build up. A
            // NaN stored here would later pass for data, since it differs from NoData.
            if (exact(g.north - r * g.dy, g.west + c * g.dx, values) && std::isfinite(values[0]) &&
                (g.bands == 1 || std::isfinite(values[1])))
                for (int b = 0; b < g.bands; ++b)
                    g.at(b, r, c) = static_cast<float>(values[b]);
        }
        done += g.columns;
        if (progress)
            progress(done, total);
        StopWhenAsked();
    }
}

namespace {

constexpr int RandomChecks = 20000;

// PROJ's bilinear interpolation between the four nodes around a point, as
// stored (float); false when one of them has no data.
bool Interpolate(const NodeGrid& g, double latitude, double longitude, double values[2])
{
    const double x = (longitude - g.west) / g.dx, y = (g.north - latitude) / g.dy;
    const int c = static_cast<int>(std::floor(x)), r = static_cast<int>(std::floor(y));
    // A point on the last row or column has no further node to interpolate with and counts as
    // outside.
    if (c < 0 || r < 0 || c + 1 >= g.columns || r + 1 >= g.rows)
        return false;
    const double u = x - c, v = y - r;
    for (int b = 0; b < g.bands; ++b) {
        const float n00 = g.at(b, r, c), n01 = g.at(b, r, c + 1), n10 = g.at(b, r + 1, c), n11 = g.at(b, r + 1, c + 1);
        if (n00 == NoData || n01 == NoData || n10 == NoData || n11 == NoData)
            return false;
        // With x = 2.25 and y = 5.5, u is 0.25 and v is 0.5: n00 and n10 weigh 0.375 each, n01 and
        // n11 0.125.
        values[b] = (1 - v) * ((1 - u) * n00 + u * n01) + v * ((1 - u) * n10 + u * n11);
    }
    return true;
}

void Compare(const NodeGrid& g, double latitude, double longitude, const ExactValues& exact,
             const ErrorMetres& metres, Agreement& agreement)
{
    double interpolated[2], exactValues[2];
    // A point that either side refuses is not counted, so a worstMetres of 0 means something only
    // when points is above 0.
    if (!Interpolate(g, latitude, longitude, interpolated) || !exact(latitude, longitude, exactValues))
        return;
    const double difference[2] = {interpolated[0] - exactValues[0], g.bands > 1 ? interpolated[1] - exactValues[1] : 0};
    agreement.worstMetres = std::max(agreement.worstMetres, metres(latitude, difference));
    ++agreement.points;
}

}  // namespace

Agreement Measure(const NodeGrid& g, const ExactValues& exact, const ErrorMetres& metres, const Progress& progress,
                  long& done, long total)
{
    Agreement agreement;
    for (int r = 0; r + 1 < g.rows; ++r) {
        for (int c = 0; c + 1 < g.columns; ++c)
            Compare(g, g.north - (r + 0.5) * g.dy, g.west + (c + 0.5) * g.dx, exact, metres, agreement);
        done += g.columns;
        if (progress)
            progress(done, total);
        StopWhenAsked();
    }
    // The fixed seed gives repeated runs of one build the same points, hence the same verdict on a
    // spacing.
    std::mt19937_64 random(1975);
    std::uniform_real_distribution<double> across(0.0, 1.0);
    for (int n = 0; n < RandomChecks; ++n)
        Compare(g, g.north - across(random) * (g.rows - 1) * g.dy, g.west + across(random) * (g.columns - 1) * g.dx,
                exact, metres, agreement);
    return agreement;
}

}  // namespace krestel::proj
