#include "geodesy/Transform1.h"

#include <string>

#include "common/Date.h"
#include "geodesy/Conventions.h"

namespace krestel {

namespace {

struct StereoSystem {
    const HelmertParams* towardsPlane;
    const HelmertParams* backToEtrs89;
    const char* gridName;
};

// Null for a number that names no system.
const StereoSystem* SystemOf(int system)
{
    static const StereoSystem stereo70{&Stereo70Forward, &Stereo70Inverse, Stereo70GridName};
    static const StereoSystem stereo30{&Stereo30Forward, &Stereo30Inverse, Stereo30GridName};
    if (system == 70)
        return &stereo70;
    if (system == 30)
        return &stereo30;
    return nullptr;
}

const std::string& GridPath(const StereoSystem& s)
{
    return PathInWorkDir(s.gridName);
}

}  // namespace

int Etrs89ToStereo(int system, double latitude, double longitude, double& easting, double& northing)
{
    const StereoSystem* s = SystemOf(system);
    if (!s)
        return LastStatus = -1;
    double N0, E0;
    GeoToStereo(GRS80SemiMajorAxis, GRS80InverseFlattening, Radians(latitude), Radians(longitude), N0, E0);
    Helmert2D(E0, N0, *s->towardsPlane, easting, northing);
    // The correction is read at the similarity's point.
    double dE, dN;
    LastStatus = GridShift2D(GridPath(*s), easting, northing, dE, dN);
    if (LastStatus != 0)
        return -1;
    easting += dE;
    northing += dN;
    return 0;
}

int StereoToEtrs89(int system, double easting, double northing, double& latitude, double& longitude)
{
    const StereoSystem* s = SystemOf(system);
    if (!s)
        return LastStatus = -1;
    double dE, dN;
    LastStatus = GridShift2D(GridPath(*s), easting, northing, dE, dN);
    if (LastStatus != 0)
        return -1;
    double E0, N0;
    Helmert2D(easting - dE, northing - dN, *s->backToEtrs89, E0, N0);
    double phi, lambda;
    StereoToGeo(GRS80SemiMajorAxis, GRS80InverseFlattening, N0, E0, phi, lambda);
    latitude = Degrees(phi);
    longitude = Degrees(lambda);
    return 0;
}

int EllipsoidalToNormalHeight(double latitude, double longitude, double h, double& H)
{
    double zeta;
    LastStatus = QuasigeoidHeight(latitude, longitude, zeta);
    if (LastStatus != 0)
        return -1;
    H = h - zeta;
    return 0;
}

int NormalToEllipsoidalHeight(double latitude, double longitude, double H, double& h)
{
    double zeta;
    LastStatus = QuasigeoidHeight(latitude, longitude, zeta);
    if (LastStatus != 0)
        return -1;
    h = H + zeta;
    return 0;
}

int Etrs89ToStereoH(int heightsFlag, int system, double latitude, double longitude, double h,
                    double& plane1, double& plane2, double& H)
{
    // Heights first, so the quasi-geoid is read at ETRS89 coordinates.
    if (heightsFlag == 1 && EllipsoidalToNormalHeight(latitude, longitude, h, H) != 0)
        return -1;
    double& easting = system == 70 ? plane2 : plane1;
    double& northing = system == 70 ? plane1 : plane2;
    LastStatus = Etrs89ToStereo(system, latitude, longitude, easting, northing);
    return LastStatus != 0 ? -1 : 0;
}

int StereoToEtrs89H(int heightsFlag, int system, double plane1, double plane2, double H,
                    double& latitude, double& longitude, double& h)
{
    const double easting = system == 70 ? plane2 : plane1;
    const double northing = system == 70 ? plane1 : plane2;
    LastStatus = StereoToEtrs89(system, easting, northing, latitude, longitude);
    if (LastStatus != 0)
        return -1;
    if (heightsFlag == 1 && NormalToEllipsoidalHeight(latitude, longitude, H, h) != 0)
        return -1;
    return 0;
}

}  // namespace krestel
