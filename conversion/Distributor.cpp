#include "conversion/Distributor.h"

#include <cmath>

#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/VertexRoutines.h"
#include "geodesy/Conventions.h"
#include "geodesy/TMzn_EVRF2007.h"
#include "geodesy/Transform1.h"

namespace krestel {

namespace {

// Working coordinates, staged by each case before they are read; one set a
// thread, so conversions may run on several at once.
thread_local double WorkLat;          // ETRS89 latitude, degrees
thread_local double WorkLon;          // ETRS89 longitude, degrees
thread_local double WorkGeoHeight;    // h (cases 1-6) or EVRF2007 height (7, 8, 11)
thread_local double WorkPlane1;       // Stereo 70 northing / Stereo 30 easting; latitude copy in 7, 8, 11
thread_local double WorkPlane2;       // Stereo 70 easting / Stereo 30 northing; longitude copy in 7, 8, 11
thread_local double WorkPlaneHeight;  // Black Sea 1975 normal height H

constexpr int HeightsOff = 0;

int ToPlane(int heightsFlag, int system)
{
    LastStatus = Etrs89ToStereoH(heightsFlag, system, WorkLat, WorkLon, WorkGeoHeight,
                                 WorkPlane1, WorkPlane2, WorkPlaneHeight);
    return LastStatus;
}

int FromPlane(int heightsFlag, int system)
{
    LastStatus = StereoToEtrs89H(heightsFlag, system, WorkPlane1, WorkPlane2, WorkPlaneHeight,
                                 WorkLat, WorkLon, WorkGeoHeight);
    return LastStatus;
}

void StageGeographic(double X, double Y, double Z)
{
    WorkLat = Y;
    WorkLon = X;
    WorkGeoHeight = Z;
}

// Stereo 70 puts the northing first, Stereo 30 the easting.
void StagePlane(int system, double X, double Y, double Z)
{
    WorkPlane1 = system == 70 ? Y : X;
    WorkPlane2 = system == 70 ? X : Y;
    WorkPlaneHeight = Z;
}

int Fatal()
{
    FatalError = 1;
    return -1;
}

int TmRejected()
{
    WriteMessageLine("Eroare: Date invalide pentru TMzn");
    return Fatal();
}

// Cases 7, 8 and 11, first steps: Stereo 70 to ETRS89 without heights, the
// latitude and longitude copied to the plane slots, H to EVRF2007.
int FromStereo70ToEvrf(int heightsFlag, double X, double Y, double Z, double& third)
{
    StagePlane(70, X, Y, Z);
    if (FromPlane(HeightsOff, 70) != 0)
        return Fatal();
    WorkPlane1 = WorkLat;
    WorkPlane2 = WorkLon;
    third = 0.0;
    if (heightsFlag == 1) {
        const ConversorEVRF2007 heights;
        LastStatus = -1;
        LastStatus = heights.HBlackSeeToHEVRF2007(WorkLat, WorkLon, WorkPlaneHeight, WorkGeoHeight);
        third = WorkGeoHeight;
    }
    return 0;
}

// Cases 9, 10 and 12, last steps: WorkLat and WorkLon are set; EVRF2007
// height Z to H, then ETRS89 to Stereo 70 without heights.
int ToStereo70FromEvrf(int heightsFlag, double Z, double& first, double& second, double& third)
{
    third = 0.0;
    if (heightsFlag == 1) {
        const ConversorEVRF2007 heights;
        LastStatus = -1;
        LastStatus = heights.HEVRF2007ToHBlackSee(WorkLat, WorkLon, Z, WorkPlaneHeight);
        third = WorkPlaneHeight;
    }
    if (ToPlane(HeightsOff, 70) != 0)
        return Fatal();
    first = WorkPlane1;
    second = WorkPlane2;
    return 0;
}

}  // namespace

namespace routines {

// ETRS89 to the stereographic plane `system`: the chain with heights as the
// flag says.
template <int system>
int GeographicToPlane(int heightsFlag, int, double X, double Y, double Z, double& first, double& second,
                      double& third)
{
    StageGeographic(X, Y, Z);
    if (ToPlane(heightsFlag, system) != 0)
        return -1;
    first = WorkPlane1;
    second = WorkPlane2;
    third = heightsFlag == 1 ? WorkPlaneHeight : 0.0;
    return 0;
}

template <int system>
int PlaneToGeographic(int heightsFlag, int, double X, double Y, double Z, double& first, double& second,
                      double& third)
{
    StagePlane(system, X, Y, Z);
    if (FromPlane(heightsFlag, system) != 0)
        return -1;
    first = WorkLat;
    second = WorkLon;
    third = heightsFlag == 1 ? WorkGeoHeight : 0.0;
    return 0;
}

// One plane to the other through ETRS89, heights as the flag says.
template <int source, int target>
int PlaneToPlane(int heightsFlag, int, double X, double Y, double Z, double& first, double& second, double& third)
{
    StagePlane(source, X, Y, Z);
    if (FromPlane(heightsFlag, source) != 0 || ToPlane(heightsFlag, target) != 0)
        return -1;
    first = WorkPlane1;
    second = WorkPlane2;
    third = heightsFlag == 1 ? WorkPlaneHeight : 0.0;
    return 0;
}

template int GeographicToPlane<70>(int, int, double, double, double, double&, double&, double&);
template int GeographicToPlane<30>(int, int, double, double, double, double&, double&, double&);
template int PlaneToGeographic<70>(int, int, double, double, double, double&, double&, double&);
template int PlaneToGeographic<30>(int, int, double, double, double, double&, double&, double&);
template int PlaneToPlane<30, 70>(int, int, double, double, double, double&, double&, double&);
template int PlaneToPlane<70, 30>(int, int, double, double, double, double&, double&, double&);

int Stereo70ToTm(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                 double& third)
{
    if (FromStereo70ToEvrf(heightsFlag, X, Y, Z, third) != 0)
        return -1;
    const ConversorUTM tm;
    LastStatus = -1;
    LastStatus = tm.MapLatLonToNE(WorkPlane1, WorkPlane2, tmZone, first, second);
    return LastStatus == -1 ? TmRejected() : 0;
}

int TmToStereo70(int heightsFlag, int tmZone, double X, double Y, double Z, double& first, double& second,
                 double& third)
{
    {
        const ConversorUTM tm;
        LastStatus = -1;
        LastStatus = tm.MapNEToLatLon(Y, X, tmZone, WorkLat, WorkLon);
    }
    if (LastStatus == -1)
        return TmRejected();
    return ToStereo70FromEvrf(heightsFlag, Z, first, second, third);
}

int Stereo70ToLaea(int heightsFlag, int, double X, double Y, double Z, double& first, double& second,
                   double& third)
{
    if (FromStereo70ToEvrf(heightsFlag, X, Y, Z, third) != 0)
        return -1;
    WorkPlane1 = Radians(WorkPlane1);
    WorkPlane2 = Radians(WorkPlane2);
    const ConversorLAEA laea;
    LastStatus = -1;
    LastStatus = laea.BLtoXY(GRS80SemiMajorAxis, GRS80InverseFlattening, WorkPlane1, WorkPlane2, first, second);
    return 0;
}

int LaeaToStereo70(int heightsFlag, int, double X, double Y, double Z, double& first, double& second,
                   double& third)
{
    {
        const ConversorLAEA laea;
        LastStatus = -1;
        LastStatus = laea.XYtoBL(GRS80SemiMajorAxis, GRS80InverseFlattening, X, Y, WorkLat, WorkLon);
    }
    WorkLat = Degrees(WorkLat);
    WorkLon = Degrees(WorkLon);
    return ToStereo70FromEvrf(heightsFlag, Z, first, second, third);
}

}  // namespace routines

bool WritableOutputs(double first, double second, double third, int heightsFlag)
{
    return std::isfinite(first) && std::isfinite(second) && (heightsFlag != 1 || std::isfinite(third));
}

int ConvertPoint(const Transformation& t, double x, double y, const double* z, double& outX, double& outY,
                 double& outZ)
{
    const int heightsFlag = HeightsFlag(t, z != nullptr);
    double first, second, third;
    if (ConvertVertex(t, heightsFlag, x, y, z ? *z : 0.0, first, second, third) != 0 ||
        !WritableOutputs(first, second, third, heightsFlag))
        return -1;
    OutputsAsXY(t, first, second, outX, outY);
    if (z)
        outZ = heightsFlag == 1 ? third : *z;
    return 0;
}

int TransformVertex(int transformationCase, int heightsFlag, double X, double Y, double Z,
                    double& first, double& second, double& third)
{
    const Transformation* t = TransformationOfCase(transformationCase);
    return t ? t->convert(heightsFlag, TMZone, X, Y, Z, first, second, third) : -1;
}

}  // namespace krestel
