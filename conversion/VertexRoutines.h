// The vertex dispatcher's routine for each kind of transformation, as the
// table of transformations names them. Each takes and gives what
// VertexRoutine says (Transformations.h): X, Y, Z as a shapefile holds them
// (degrees or metres), and the dispatcher's first, second and third outputs
// (TransformVertex in Distributor.h gives their meaning per case). They keep
// the working coordinates, LastStatus and FatalError as TransformVertex does.
#pragma once

namespace krestel::routines {

// ETRS89 longitude, latitude, h to Stereo 70 northing, easting, H.
int Etrs89ToStereo70(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                     double& third);
// Stereo 70 easting, northing, H to latitude, longitude, h.
int Stereo70ToEtrs89(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                     double& third);
// ETRS89 to Stereo 30 easting, northing, H.
int Etrs89ToStereo30(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                     double& third);
// Stereo 30 easting, northing, H to latitude, longitude, h.
int Stereo30ToEtrs89(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                     double& third);
// Stereo 30 through ETRS89 to Stereo 70 northing, easting, H.
int Stereo30ToStereo70(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                       double& third);
// Stereo 70 through ETRS89 to Stereo 30 easting, northing, H.
int Stereo70ToStereo30(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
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
