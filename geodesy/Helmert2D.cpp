#include "geodesy/Helmert2D.h"

#include <cmath>

namespace krestel {

void Helmert2D(double E, double N, double tE, double tN, double scale, double rotation,
               double& outE, double& outN)
{
    const double m = 1.0 + scale * 1e-6;
    const double theta = Pi * rotation / 648000.0;  // arc-seconds to radians
    const double cosTheta = std::cos(theta);
    const double sinTheta = std::sin(theta);
    outE = cosTheta * (E * m) - sinTheta * (N * m) + tE;
    outN = sinTheta * (E * m) + cosTheta * (N * m) + tN;
}

}  // namespace krestel
