// The vertex dispatcher's routine for each kind of transformation, as the
// table of transformations names them. Each takes and gives what
// VertexRoutine says (Transformations.h): the grids to read, X, Y, Z as a
// shapefile holds them (degrees or metres), and the dispatcher's first,
// second and third outputs (TransformVertex in Distributor.h gives their
// meaning per case); it returns the outcome of its first failing step.
#pragma once

#include "conversion/Transformations.h"

namespace krestel::routines {

// `system` 70 or 30. ETRS89 longitude, latitude, h to the plane: Stereo 70
// northing, easting, H; Stereo 30 easting, northing, H.
template <int system>
Outcome GeographicToPlane(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                          double& first, double& second, double& third);
// The plane's easting, northing, H to latitude, longitude, h.
template <int system>
Outcome PlaneToGeographic(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                          double& first, double& second, double& third);
// One plane through ETRS89 to the other, in the order the target's chain gives.
template <int source, int target>
Outcome PlaneToPlane(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                     double& first, double& second, double& third);
// Stereo 70 to Transverse Mercator zone `tmZone` northing, easting, EVRF2007.
Outcome Stereo70ToTm(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                     double& first, double& second, double& third);
// Transverse Mercator zone `tmZone` to Stereo 70 northing, easting, H.
Outcome TmToStereo70(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                     double& first, double& second, double& third);
// Stereo 70 to LAEA easting, northing, EVRF2007.
Outcome Stereo70ToLaea(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                       double& first, double& second, double& third);
// LAEA to Stereo 70 northing, easting, H.
Outcome LaeaToStereo70(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                       double& first, double& second, double& third);

}  // namespace krestel::routines
