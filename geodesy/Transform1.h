// ETRS89 <-> Stereo 70 / Stereo 30 chains: oblique stereographic projection
// on GRS80, the plane similarity of the system, and the correction read from
// the system's grid; heights through the quasi-geoid grid. Latitudes and
// longitudes are decimal degrees (east positive), everything else metres.
//
// System numbers: 70 (Stereo 70, grid ETRS89_KRASOVSCHI42_2DJ.GRD) and 30
// (Stereo 30, grid ETRS89_Stereo30_2DJ.GRD), both looked up in WorkDir. Any
// other number fails with -1 and writes nothing.
//
// Each operation comes twice. With a GridContext first, it reads that
// context's grids and returns the Outcome of its first failing step (or ok),
// printing nothing and touching no global: the engine's form. Without one,
// it is the window's form: the grids of WorkDir, each lookup opening its
// file, a status (0 or -1) stored in LastStatus as well, the grid readers'
// messages printed, and GridIoError thrown for a damaged grid.
#pragma once

#include "geodesy/GridFile.h"
#include "geodesy/Helmert2D.h"
#include "geodesy/Stereographic.h"

namespace krestel {

Outcome Etrs89ToStereo(const GridContext& grids, int system, double latitude, double longitude, double& easting,
                       double& northing);
Outcome StereoToEtrs89(const GridContext& grids, int system, double easting, double northing, double& latitude,
                       double& longitude);
Outcome EllipsoidalToNormalHeight(const GridContext& grids, double latitude, double longitude, double h, double& H);
Outcome NormalToEllipsoidalHeight(const GridContext& grids, double latitude, double longitude, double H, double& h);
Outcome Etrs89ToStereoH(const GridContext& grids, int heightsFlag, int system, double latitude, double longitude,
                        double h, double& plane1, double& plane2, double& H);
Outcome StereoToEtrs89H(const GridContext& grids, int heightsFlag, int system, double plane1, double plane2,
                        double H, double& latitude, double& longitude, double& h);

// The window's forms; the contracts below hold for both.

// `latitude` then `longitude` -> `easting` then `northing` on the plane of
// `system`. The similarity's result is written before the grid is read: when
// the correction fails (-1) the outputs hold the uncorrected plane point.
int Etrs89ToStereo(int system, double latitude, double longitude, double& easting, double& northing);

// `easting` then `northing` on the plane of `system` -> `latitude` then
// `longitude`. On -1 nothing is written.
int StereoToEtrs89(int system, double easting, double northing, double& latitude, double& longitude);

// Ellipsoidal height `h` -> Black Sea 1975 normal height `H` at `latitude`,
// `longitude`: H = h - quasi-geoid height. On -1 `H` is not written.
int EllipsoidalToNormalHeight(double latitude, double longitude, double h, double& H);

// Normal height `H` -> ellipsoidal height `h`: h = H + quasi-geoid height.
int NormalToEllipsoidalHeight(double latitude, double longitude, double H, double& h);

// The plane chain plus, when `heightsFlag` is 1, the height step first.
// Plane order differs by system: for 70 `plane1` is the northing and `plane2`
// the easting; for 30 `plane1` is the easting and `plane2` the northing.
// `H` is written only with heights; a failed height step returns -1 before
// any plane work.
int Etrs89ToStereoH(int heightsFlag, int system, double latitude, double longitude, double h,
                    double& plane1, double& plane2, double& H);

// The inverse: plane coordinates in the same order as above, then `H` ->
// `latitude`, `longitude` and, with heights, `h`. The height step comes after
// the plane chain, so a failed height step returns -1 with latitude and
// longitude already written.
int StereoToEtrs89H(int heightsFlag, int system, double plane1, double plane2, double H,
                    double& latitude, double& longitude, double& h);

}  // namespace krestel
