/*
 * Chains the projection, the plane similarity and the grid corrections into conversions between
 * ETRS89 and the two Stereo systems, and between ellipsoidal and normal heights. The functions
 * that take a GridContext do the work and report through an Outcome. The overloads without one
 * wrap them in InWorkDir, which supplies the grids of WorkDir, sets the shared LastStatus and
 * returns an int. The combined functions order their two steps so that the quasi-geoid is looked
 * up with ETRS89 coordinates.
 */
#include "geodesy/Transform1.h"

#include <string>

#include "common/Date.h"
#include "geodesy/Conventions.h"

namespace krestel {

namespace {

// The two parameter sets are separate objects, neither computed here from the other, so a change
// to one needs a matching change to the other. The pointers do not own them.
struct StereoSystem {
    const HelmertParams* towardsPlane;
    const HelmertParams* backToEtrs89;
    GridId grid;
};

// Null for a number that names no system.
const StereoSystem* SystemOf(int system)
{
    // Static, so the pointers returned below stay valid after the call.
    static const StereoSystem stereo70{&Stereo70Forward, &Stereo70Inverse, GridId::Stereo70};
    static const StereoSystem stereo30{&Stereo30Forward, &Stereo30Inverse, GridId::Stereo30};
    if (system == 70)
        return &stereo70;
    if (system == 30)
        return &stereo30;
    return nullptr;
}

// Returned before any projection or grid lookup is made.
const Outcome noSuchSystem{Fault::InvalidPair, GridId::None, {}};

// The window's form of an operation: WorkDir's grids read at each lookup,
// the status stored in LastStatus, the outcome printed.
template <typename Operation>
int InWorkDir(Operation operation)
{
    // Lives until the end of the function, because the report still needs its folder after the
    // operation has run.
    const GridContext grids(WorkDir, GridContext::Reading::EachLookup);
    const Outcome outcome = operation(grids);
    // Overwritten by each call, on success too, so it reflects only the latest operation.
    LastStatus = outcome.ok() ? 0 : -1;
    return ReportedStatus(outcome, grids.folder());
}

}  // namespace

// Projects on GRS80, applies the similarity, then adds the grid correction. If the lookup fails,
// `easting` and `northing` already hold the uncorrected similarity point, so the outcome must be
// tested before they are used.
Outcome Etrs89ToStereo(const GridContext& grids, int system, double latitude, double longitude, double& easting,
                       double& northing)
{
    const StereoSystem* s = SystemOf(system);
    if (!s)
        return noSuchSystem;
    double N0, E0;
    GeoToStereo(GRS80SemiMajorAxis, GRS80InverseFlattening, Radians(latitude), Radians(longitude), N0, E0);
    // GeoToStereo delivers the northing first, while Helmert2D takes the easting first.
    Helmert2D(E0, N0, *s->towardsPlane, easting, northing);
    // The correction is read at the similarity's point.
    double dE, dN;
    Outcome outcome = ShiftAt(grids, s->grid, easting, northing, dE, dN);
    if (outcome.ok()) {
        easting += dE;
        northing += dN;
    }
    return outcome;
}

// Runs the forward steps in reverse: correction off, inverse similarity, inverse projection.
// Latitude and longitude are written only on success.
Outcome StereoToEtrs89(const GridContext& grids, int system, double easting, double northing, double& latitude,
                       double& longitude)
{
    const StereoSystem* s = SystemOf(system);
    if (!s)
        return noSuchSystem;
    double dE, dN;
    // Read at the given plane point, in a single lookup without iteration.
    Outcome outcome = ShiftAt(grids, s->grid, easting, northing, dE, dN);
    if (!outcome.ok())
        return outcome;
    double E0, N0;
    Helmert2D(easting - dE, northing - dN, *s->backToEtrs89, E0, N0);
    double phi, lambda;
    StereoToGeo(GRS80SemiMajorAxis, GRS80InverseFlattening, N0, E0, phi, lambda);
    latitude = Degrees(phi);
    longitude = Degrees(lambda);
    return outcome;
}

// Subtracts the quasi-geoid height: h = 100 m with zeta = 40 m gives H = 60 m. H is left untouched
// when the lookup fails.
Outcome EllipsoidalToNormalHeight(const GridContext& grids, double latitude, double longitude, double h, double& H)
{
    double zeta;
    Outcome outcome = QuasigeoidAt(grids, latitude, longitude, zeta);
    if (outcome.ok())
        H = h - zeta;
    return outcome;
}

Outcome NormalToEllipsoidalHeight(const GridContext& grids, double latitude, double longitude, double H, double& h)
{
    double zeta;
    Outcome outcome = QuasigeoidAt(grids, latitude, longitude, zeta);
    if (outcome.ok())
        h = H + zeta;
    return outcome;
}

// With any flag other than 1, H is not written. A failed height lookup returns before the plane
// outputs are touched, but a plane failure can leave H already set.
Outcome Etrs89ToStereoH(const GridContext& grids, int heightsFlag, int system, double latitude, double longitude,
                        double h, double& plane1, double& plane2, double& H)
{
    // Heights first, so the quasi-geoid is read at ETRS89 coordinates.
    if (heightsFlag == 1) {
        Outcome outcome = EllipsoidalToNormalHeight(grids, latitude, longitude, h, H);
        if (!outcome.ok())
            return outcome;
    }
    // System 70 puts the northing in `plane1` and the easting in `plane2`; otherwise the easting
    // comes first. The references let the plane function write straight into the right output.
    double& easting = system == 70 ? plane2 : plane1;
    double& northing = system == 70 ? plane1 : plane2;
    return Etrs89ToStereo(grids, system, latitude, longitude, easting, northing);
}

// The plane step must come first, since it yields the latitude and longitude at which the
// quasi-geoid is read. If only the height step fails, these two are already written.
Outcome StereoToEtrs89H(const GridContext& grids, int heightsFlag, int system, double plane1, double plane2,
                        double H, double& latitude, double& longitude, double& h)
{
    const double easting = system == 70 ? plane2 : plane1;
    const double northing = system == 70 ? plane1 : plane2;
    Outcome outcome = StereoToEtrs89(grids, system, easting, northing, latitude, longitude);
    if (!outcome.ok() || heightsFlag != 1)
        return outcome;
    return NormalToEllipsoidalHeight(grids, latitude, longitude, H, h);
}

int Etrs89ToStereo(int system, double latitude, double longitude, double& easting, double& northing)
{
    // Passing `grids` selects the overload that returns an Outcome; without it the call would come
    // back to this function. The other wrappers below work the same way.
    return InWorkDir([&](const GridContext& grids) {
        return Etrs89ToStereo(grids, system, latitude, longitude, easting, northing);
    });
}

int StereoToEtrs89(int system, double easting, double northing, double& latitude, double& longitude)
{
    return InWorkDir([&](const GridContext& grids) {
        return StereoToEtrs89(grids, system, easting, northing, latitude, longitude);
    });
}

int EllipsoidalToNormalHeight(double latitude, double longitude, double h, double& H)
{
    return InWorkDir(
        [&](const GridContext& grids) { return EllipsoidalToNormalHeight(grids, latitude, longitude, h, H); });
}

int NormalToEllipsoidalHeight(double latitude, double longitude, double H, double& h)
{
    return InWorkDir(
        [&](const GridContext& grids) { return NormalToEllipsoidalHeight(grids, latitude, longitude, H, h); });
}

int Etrs89ToStereoH(int heightsFlag, int system, double latitude, double longitude, double h,
                    double& plane1, double& plane2, double& H)
{
    return InWorkDir([&](const GridContext& grids) {
        return Etrs89ToStereoH(grids, heightsFlag, system, latitude, longitude, h, plane1, plane2, H);
    });
}

int StereoToEtrs89H(int heightsFlag, int system, double plane1, double plane2, double H,
                    double& latitude, double& longitude, double& h)
{
    return InWorkDir([&](const GridContext& grids) {
        return StereoToEtrs89H(grids, heightsFlag, system, plane1, plane2, H, latitude, longitude, h);
    });
}

}  // namespace krestel
