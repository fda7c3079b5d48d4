// The vertex dispatcher's routine for each kind of transformation, as the
// table of transformations names them. Each takes and gives what
// VertexRoutine says (Transformations.h): X, Y, Z as a shapefile holds them
// (degrees or metres), and the dispatcher's first, second and third outputs
// (TransformVertex in Distributor.h gives their meaning per case). They keep
// the working coordinates, LastStatus and FatalError as TransformVertex does.
#pragma once

namespace krestel::routines {

// `system` 70 or 30. ETRS89 longitude, latitude, h to the plane: Stereo 70
// northing, easting, H; Stereo 30 easting, northing, H.
template <int system>
int GeographicToPlane(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                      double& third);
// The plane's easting, northing, H to latitude, longitude, h.
template <int system>
int PlaneToGeographic(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                      double& third);
// One plane through ETRS89 to the other, in the order the target's chain gives.
template <int source, int target>
int PlaneToPlane(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                 double& third);
// Stereo 70 to Transverse Mercator zone `tmZone` northing, easting, EVRF2007.
int Stereo70ToTm(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                 double& third);
// Transverse Mercator zone `tmZone` to Stereo 70 northing, easting, H.
int TmToStereo70(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                 double& third);
// Stereo 70 to LAEA easting, northing, EVRF2007.
int Stereo70ToLaea(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                   double& third);
// LAEA to Stereo 70 northing, easting, H.
int LaeaToStereo70(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                   double& third);

}  // namespace krestel::routines
