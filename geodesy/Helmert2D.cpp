#include "geodesy/Helmert2D.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace krestel {

void Helmert2D(double E, double N, double tE, double tN, double scale, double rotation,
               double& outE, double& outN)
{
    const double m = 1.0 + scale * 1e-6;
    // The chains pass the same few rotations again and again: the cosine and
    // sine of the last one are kept (the same values a fresh call gives).
    thread_local std::uint64_t lastRotationBits = 0;  // +0.0
    thread_local double cosTheta = 1.0, sinTheta = 0.0;
    std::uint64_t rotationBits;
    std::memcpy(&rotationBits, &rotation, sizeof rotationBits);
    if (rotationBits != lastRotationBits) {
        const double theta = Pi * rotation / 648000.0;  // arc-seconds to radians
        lastRotationBits = rotationBits;
        cosTheta = std::cos(theta);
        sinTheta = std::sin(theta);
    }
    outE = cosTheta * (E * m) - sinTheta * (N * m) + tE;
    outN = sinTheta * (E * m) + cosTheta * (N * m) + tN;
}

}  // namespace krestel
