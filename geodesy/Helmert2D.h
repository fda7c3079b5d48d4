// Four-parameter similarity of the plane.
#pragma once

#include "common/Date.h"

namespace krestel {

// Easting `E` then northing `N`, metres, moved by `set` (shifts in metres,
// scale in ppm, rotation in arc-seconds) -> `outE` then `outN`, metres.
// The scale multiplies the input before the rotation; the shifts come last.
void Helmert2D(double E, double N, double tE, double tN, double scale, double rotation,
               double& outE, double& outN);

// The same with a parameter set from common/Date.h.
inline void Helmert2D(double E, double N, const HelmertParams& set, double& outE, double& outN)
{
    Helmert2D(E, N, set.tE, set.tN, set.scale, set.rotation, outE, outN);
}

}  // namespace krestel
