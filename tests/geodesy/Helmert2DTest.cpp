#include "geodesy/Helmert2D.h"

#include <gtest/gtest.h>

#include <cmath>

namespace krestel {
namespace {

TEST(Helmert2D, SimpleParameterSets)
{
    const struct {
        const char* what;
        HelmertParams set;
        double E, N, expectedE, expectedN, tolerance;  // metres
    } cases[] = {
        {"zeros leave the point", {0, 0, 0, 0}, 412345.678, 601234.5, 412345.678, 601234.5, 0.0},
        {"pure shift", {-32701.361, 13962.1632, 0, 0}, 412345.678, 601234.5,
         412345.678 - 32701.361, 601234.5 + 13962.1632, 0.0},
        // sin(pi) is 1.2e-16, not 0: a few 1e-10 m of rounding remain.
        {"half turn", {0, 0, 0, 648000}, 412345.678, 601234.5, -412345.678, -601234.5, 1e-9},
        {"scale only", {0, 0, 10, 0}, 400000, 600000, 400004, 600006, 1e-9},
    };
    for (const auto& c : cases) {
        double E = 0, N = 0;
        Helmert2D(c.E, c.N, c.set, E, N);
        EXPECT_LE(std::fabs(E - c.expectedE), c.tolerance) << c.what;
        EXPECT_LE(std::fabs(N - c.expectedN), c.tolerance) << c.what;
    }
}

// The inverse sets are published values of their own, not exact inverses:
// a return trip misses by up to 0.13 mm (Stereo 70) and 0.03 mm (Stereo 30)
// on each axis.
TEST(Helmert2D, ForwardThenInverseSetReturnsClose)
{
    const struct {
        const char* system;
        HelmertParams forward, inverse;
        double bound;  // metres
    } systems[] = {
        {"Stereo 70", Stereo70Forward, Stereo70Inverse, 0.00013},
        {"Stereo 30", Stereo30Forward, Stereo30Inverse, 0.00003},
    };
    for (const auto& s : systems) {
        double worst = 0;
        for (double E = 100000; E <= 900000; E += 50000) {
            for (double N = 200000; N <= 800000; N += 50000) {
                double E1, N1, E2, N2;
                Helmert2D(E, N, s.forward, E1, N1);
                Helmert2D(E1, N1, s.inverse, E2, N2);
                worst = std::fmax(worst, std::fmax(std::fabs(E2 - E), std::fabs(N2 - N)));
            }
        }
        EXPECT_LE(worst, s.bound) << s.system;
        EXPECT_GT(worst, 0.0) << s.system;
    }
}

}  // namespace
}  // namespace krestel
