/*
 * Converts one vertex by a chain of steps that meets in ETRS89 latitude and longitude: the input
 * is staged in a Working, brought to ETRS89, then taken to the target system. A row of the
 * transformation table points at the routine that runs its chain, and the first step that fails
 * ends it, leaving outputs that must not be used. ConvertPoint wraps this for single points and
 * returns the outcome as a value. TransformVertex takes the zone and the grid folder from globals
 * instead, and has ApplyOutcome turn the outcome into status globals and a printed message.
 */
#include "conversion/Distributor.h"

#include <cmath>

#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/VertexRoutines.h"
#include "geodesy/Conventions.h"
#include "geodesy/GridFile.h"
#include "geodesy/TMzn_EVRF2007.h"
#include "geodesy/Transform1.h"

namespace krestel {

namespace {

// The working coordinates of one vertex: each case stages the ones it reads
// before it reads them.
struct Working {
    double lat = 0;          // ETRS89 latitude, degrees
    double lon = 0;          // ETRS89 longitude, degrees
    double geoHeight = 0;    // h (cases 1-6) or EVRF2007 height (7, 8, 11)
    double plane1 = 0;       // Stereo 70 northing / Stereo 30 easting; latitude copy in 7, 8, 11
    double plane2 = 0;       // Stereo 70 easting / Stereo 30 northing; longitude copy in 7, 8, 11
    double planeHeight = 0;  // Black Sea 1975 normal height H

    Outcome ToPlane(const GridContext& grids, int heightsFlag, int system)
    {
        return Etrs89ToStereoH(grids, heightsFlag, system, lat, lon, geoHeight, plane1, plane2, planeHeight);
    }

    Outcome FromPlane(const GridContext& grids, int heightsFlag, int system)
    {
        return StereoToEtrs89H(grids, heightsFlag, system, plane1, plane2, planeHeight, lat, lon, geoHeight);
    }

    void StageGeographic(double X, double Y, double Z)
    {
        lat = Y;
        lon = X;
        geoHeight = Z;
    }

    // Stereo 70 puts the northing first, Stereo 30 the easting.
    void StagePlane(int system, double X, double Y, double Z)
    {
        // The shapefile's X is the easting in both planes, so only Stereo 70 is swapped: X 500000,
        // Y 400000 gives plane1 400000 for Stereo 70 but plane1 500000 for Stereo 30.
        plane1 = system == 70 ? Y : X;
        plane2 = system == 70 ? X : Y;
        planeHeight = Z;
    }
};

constexpr int HeightsOff = 0;

// It names no grid and has no detail, so failedReading is false and PrintedText reaches the zone's
// message.
const Outcome tmRejected{Fault::OutsideTmZone, GridId::None, {}};

// Cases 7, 8 and 11, first steps: Stereo 70 to ETRS89 without heights, the
// latitude and longitude copied to the plane slots, H to EVRF2007.
Outcome FromStereo70ToEvrf(const GridContext& grids, Working& w, int heightsFlag, double X, double Y, double Z,
                           double& third)
{
    w.StagePlane(70, X, Y, Z);
    // Heights stay off here even when the flag is 1: H goes straight to EVRF2007 below, not
    // through the ellipsoidal height. That step needs the latitude and longitude found here, so it
    // cannot come first.
    Outcome outcome = w.FromPlane(grids, HeightsOff, 70);
    if (!outcome.ok())
        return outcome;
    // The callers read the position from the plane slots; Stereo70ToLaea turns these copies into
    // radians in place while lat and lon stay in degrees.
    w.plane1 = w.lat;
    w.plane2 = w.lon;
    third = 0.0;
    if (heightsFlag == 1) {
        const ConversorEVRF2007 heights;
        heights.HBlackSeeToHEVRF2007(w.lat, w.lon, w.planeHeight, w.geoHeight);
        third = w.geoHeight;
    }
    return outcome;
}

// Cases 9, 10 and 12, last steps: lat and lon are set; EVRF2007 height Z
// to H, then ETRS89 to Stereo 70 without heights.
Outcome ToStereo70FromEvrf(const GridContext& grids, Working& w, int heightsFlag, double Z, double& first,
                           double& second, double& third)
{
    // The height is settled before the plane step because it needs only latitude and longitude,
    // and `third` is saved before ToPlane is handed planeHeight by reference. If the plane step
    // then fails, `third` is already written but `first` and `second` are not.
    third = 0.0;
    if (heightsFlag == 1) {
        const ConversorEVRF2007 heights;
        heights.HEVRF2007ToHBlackSee(w.lat, w.lon, Z, w.planeHeight);
        third = w.planeHeight;
    }
    Outcome outcome = w.ToPlane(grids, HeightsOff, 70);
    if (outcome.ok()) {
        first = w.plane1;
        second = w.plane2;
    }
    return outcome;
}

}  // namespace

namespace routines {

// ETRS89 to the stereographic plane `system`: the chain with heights as the
// flag says.
template <int system>
Outcome GeographicToPlane(const GridContext& grids, int heightsFlag, int, double X, double Y, double Z,
                          double& first, double& second, double& third)
{
    Working w;
    w.StageGeographic(X, Y, Z);
    Outcome outcome = w.ToPlane(grids, heightsFlag, system);
    if (outcome.ok()) {
        first = w.plane1;
        second = w.plane2;
        third = heightsFlag == 1 ? w.planeHeight : 0.0;
    }
    return outcome;
}

// The plane `system` back to ETRS89, latitude first. The unnamed int is the TM zone, unused here
// but kept so that the routines share one signature and fit the table's convert member.
template <int system>
Outcome PlaneToGeographic(const GridContext& grids, int heightsFlag, int, double X, double Y, double Z,
                          double& first, double& second, double& third)
{
    Working w;
    w.StagePlane(system, X, Y, Z);
    Outcome outcome = w.FromPlane(grids, heightsFlag, system);
    if (outcome.ok()) {
        first = w.lat;
        second = w.lon;
        third = heightsFlag == 1 ? w.geoHeight : 0.0;
    }
    return outcome;
}

// One plane to the other through ETRS89, heights as the flag says.
template <int source, int target>
Outcome PlaneToPlane(const GridContext& grids, int heightsFlag, int, double X, double Y, double Z, double& first,
                     double& second, double& third)
{
    Working w;
    w.StagePlane(source, X, Y, Z);
    Outcome outcome = w.FromPlane(grids, heightsFlag, source);
    // The second step reads the lat, lon and geoHeight left by the first and overwrites the plane
    // slots. From Stereo 30 to 70, plane1 thus holds an easting before this call and a northing
    // after it.
    if (outcome.ok())
        outcome = w.ToPlane(grids, heightsFlag, target);
    if (outcome.ok()) {
        first = w.plane1;
        second = w.plane2;
        third = heightsFlag == 1 ? w.planeHeight : 0.0;
    }
    return outcome;
}

// The templates are defined in this source file while the table takes their addresses in another,
// so each combination the table uses must be instantiated here or the program will not link.
template Outcome GeographicToPlane<70>(const GridContext&, int, int, double, double, double, double&, double&,
                                       double&);
template Outcome GeographicToPlane<30>(const GridContext&, int, int, double, double, double, double&, double&,
                                       double&);
template Outcome PlaneToGeographic<70>(const GridContext&, int, int, double, double, double, double&, double&,
                                       double&);
template Outcome PlaneToGeographic<30>(const GridContext&, int, int, double, double, double, double&, double&,
                                       double&);
template Outcome PlaneToPlane<30, 70>(const GridContext&, int, int, double, double, double, double&, double&,
                                      double&);
template Outcome PlaneToPlane<70, 30>(const GridContext&, int, int, double, double, double, double&, double&,
                                      double&);

// Stereo 70 to Transverse Mercator in zone `tmZone`. The zone check comes last, so a point it
// rejects has already passed the grid step and has `third` written.
Outcome Stereo70ToTm(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                     double& first, double& second, double& third)
{
    Working w;
    Outcome outcome = FromStereo70ToEvrf(grids, w, heightsFlag, X, Y, Z, third);
    if (!outcome.ok())
        return outcome;
    const ConversorUTM tm;
    return tm.MapLatLonToNE(w.plane1, w.plane2, tmZone, first, second) == -1 ? tmRejected : outcome;
}

Outcome TmToStereo70(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y, double Z,
                     double& first, double& second, double& third)
{
    Working w;
    {
        const ConversorUTM tm;
        // The converter takes the northing first, hence Y before X. This step reads no grid, so a
        // point outside the zone's range is refused before a grid lookup is made.
        if (tm.MapNEToLatLon(Y, X, tmZone, w.lat, w.lon) == -1)
            return tmRejected;
    }
    return ToStereo70FromEvrf(grids, w, heightsFlag, Z, first, second, third);
}

Outcome Stereo70ToLaea(const GridContext& grids, int heightsFlag, int, double X, double Y, double Z,
                       double& first, double& second, double& third)
{
    Working w;
    Outcome outcome = FromStereo70ToEvrf(grids, w, heightsFlag, X, Y, Z, third);
    if (!outcome.ok())
        return outcome;
    // The projection works in radians, unlike the grid and height steps, which take degrees.
    w.plane1 = Radians(w.plane1);
    w.plane2 = Radians(w.plane2);
    const ConversorLAEA laea;
    laea.BLtoXY(GRS80SemiMajorAxis, GRS80InverseFlattening, w.plane1, w.plane2, first, second);
    return outcome;
}

Outcome LaeaToStereo70(const GridContext& grids, int heightsFlag, int, double X, double Y, double Z,
                       double& first, double& second, double& third)
{
    Working w;
    {
        const ConversorLAEA laea;
        laea.XYtoBL(GRS80SemiMajorAxis, GRS80InverseFlattening, X, Y, w.lat, w.lon);
    }
    // XYtoBL leaves radians in lat and lon; they must be degrees before the height formula and the
    // grid step read them.
    w.lat = Degrees(w.lat);
    w.lon = Degrees(w.lon);
    return ToStereo70FromEvrf(grids, w, heightsFlag, Z, first, second, third);
}

}  // namespace routines

bool WritableOutputs(double first, double second, double third, int heightsFlag)
{
    // `third` counts only when heights are converted; otherwise ConvertPoint takes the height from
    // its input and ignores it.
    return std::isfinite(first) && std::isfinite(second) && (heightsFlag != 1 || std::isfinite(third));
}

Outcome ConvertPoint(const GridContext& grids, const Transformation& t, double x, double y, const double* z,
                     double& outX, double& outY, double& outZ)
{
    const int heightsFlag = HeightsFlag(t, z != nullptr);
    // Left unset on purpose: they are read only after an ok outcome, by which time the routine has
    // to have written all three.
    double first, second, third;
    Outcome outcome = ConvertVertex(grids, t, heightsFlag, x, y, z ? *z : 0.0, first, second, third);
    if (!outcome.ok())
        return outcome;
    if (!WritableOutputs(first, second, third, heightsFlag))
        return {Fault::NotFinite, GridId::None, {}};
    OutputsAsXY(t, first, second, outX, outY);
    // With a height given but not converted, the input is handed back as it came, not the 0 in
    // `third`. Without one, outZ is left untouched, as are all the outputs after a failure.
    if (z)
        outZ = heightsFlag == 1 ? third : *z;
    return outcome;
}

void PrintOutcome(const Outcome& outcome, const std::string& gridFolder)
{
    if (outcome.ok())
        return;
    if (outcome.failedReading())
        throw GridIoError(outcome.detail);
    WriteMessage(PrintedText(outcome, gridFolder));
}

int ApplyOutcome(const Transformation& t, const Outcome& outcome, const std::string& gridFolder)
{
    // Thrown before the globals are set, so LastStatus and FatalError keep their earlier values
    // when a grid fails reading. It also means that PrintOutcome below never throws for this
    // reason.
    if (outcome.failedReading())
        throw GridIoError(outcome.detail);
    LastStatus = outcome.ok() ? 0 : -1;
    if (outcome.ok())
        return 0;
    // A failure in case 5 gives LastStatus -1 and leaves FatalError alone; the same failure in
    // case 7 sets FatalError too.
    if (t.number >= 7)  // the TM and LAEA cases end the window's program
        FatalError = 1;
    PrintOutcome(outcome, gridFolder);
    return -1;
}

int TransformVertex(int transformationCase, int heightsFlag, double X, double Y, double Z,
                    double& first, double& second, double& third)
{
    // A number outside the table returns -1 with nothing printed and no global changed, unlike a
    // failed conversion.
    const Transformation* t = TransformationOfCase(transformationCase);
    if (!t)
        return -1;
    const GridContext grids(WorkDir, GridContext::Reading::EachLookup);
    // The zone comes from the global TMZone, not from the row: case 7 with TMZone at 35 computes
    // in zone 35, where ConvertVertex would use the row's 34.
    return ApplyOutcome(*t, t->convert(grids, heightsFlag, TMZone, X, Y, Z, first, second, third), grids.folder());
}

}  // namespace krestel
