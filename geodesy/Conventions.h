// How the formulas are evaluated. Results are compared to the last bit, so
// every unit keeps the same forms: a real power x^y as exp(y ln x), arcsin
// through the one-argument arctangent, tan as sin / cos, and angle
// conversions with the multiplication first.
#pragma once

#include <cmath>

#include "common/Date.h"

namespace krestel {

inline double Power(double x, double y) { return std::exp(y * std::log(x)); }
inline double ArcSin(double x) { return std::atan(x / std::sqrt(1.0 - x * x)); }
inline double Tan(double x) { return std::sin(x) / std::cos(x); }
// `Derive(a, invf)` for the ellipsoid asked for last on this thread: the
// constants of a method depend on the ellipsoid alone, so they are derived
// again only when it changes, with the values a fresh derivation gives.
template <typename T, T (*Derive)(double a, double invf)>
const T& DerivedForEllipsoid(double a, double invf)
{
    struct Cached {
        double a, invf;
        T value;
    };
    thread_local Cached cached{a, invf, Derive(a, invf)};
    if (cached.a != a || cached.invf != invf)
        cached = {a, invf, Derive(a, invf)};
    return cached.value;
}

inline double Radians(double degrees) { return degrees * Pi / 180.0; }
inline double Degrees(double radians) { return radians * 180.0 / Pi; }

}  // namespace krestel
