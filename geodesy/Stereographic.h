// Oblique stereographic projection of the Stereo 70 plane (double projection
// through the Gaussian conformal sphere): origin 46 N 25 E, k0 = 0.99975,
// false easting and northing 500000 m. The ellipsoid is the caller's.
#pragma once

namespace krestel {

// Semi-major axis `a` (metres) and inverse flattening `invf`; latitude `phi`
// then longitude `lambda`, radians, east positive -> `northing` then
// `easting`, metres (northing first). Always writes both outputs.
// Agrees with PROJ's sterea to better than 1 mm over Romania.
void GeoToStereo(double a, double invf, double phi, double lambda,
                 double& northing, double& easting);

// `northing` then `easting`, metres -> latitude `phi` then longitude
// `lambda`, radians. The latitude comes from at most 50 steps of an
// iteration stopped at 1e-6 arc-second; a round trip through GeoToStereo
// over Romania returns the input to better than 1e-10 degree.
void StereoToGeo(double a, double invf, double northing, double easting,
                 double& phi, double& lambda);

}  // namespace krestel
