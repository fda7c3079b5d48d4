/*
 * Checks the stereographic projection centred on 46 N 25 E in both directions: against tabled PROJ
 * results, at the projection origin, and by a there-and-back trip over a grid of latitudes and
 * longitudes. The table and the tolerances are in degrees while GeoToStereo and StereoToGeo work
 * in radians, so Rad and Deg convert at the calls. Both functions put latitude before longitude
 * and northing before easting, the reverse of the table's columns.
 */
#include "geodesy/Stereographic.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/Date.h"

namespace krestel {
namespace {

constexpr double a = GRS80SemiMajorAxis;
constexpr double invf = GRS80InverseFlattening;

double Rad(double degrees) { return degrees * Pi / 180.0; }
double Deg(double radians) { return radians * 180.0 / Pi; }

// proj -f '%.9f' +proj=sterea +lat_0=46 +lon_0=25 +k=0.99975 +x_0=500000
//      +y_0=500000 +ellps=GRS80   (PROJ 9.1, input lon lat)
struct ProjectedPoint {
    double lon, lat, easting, northing;
};
constexpr ProjectedPoint projSterea[] = {
    {25, 46, 500000.000000000, 500000.000000001},
    {20.5, 44.0, 139145.451066235, 287796.454678813},
    {21.2, 45.75, 204448.109784838, 479257.571985948},
    {22.9, 47.8, 342693.186484444, 702175.782445686},
    {23.6, 46.77, 393090.495556265, 586517.897920625},
    {24.0, 43.7, 419379.564931599, 244929.636939673},
    {26.1, 44.43, 587580.240767123, 326146.028057282},
    {27.6, 47.16, 697105.673954838, 632169.851577261},
    {28.65, 44.18, 791816.759745047, 304356.548798202},
    {29.7, 45.2, 869104.409130763, 421928.668896474},
    {30.5, 48.5, 906356.161307232, 792250.237054344},
    {19.5, 48.3, 92075.860431947, 770037.990097540},
};
// Measured against PROJ on 2000 random points over Romania: at most 9e-9 m.
constexpr double planeTolerance = 2e-8;   // metres
// 1e-12 degree of latitude is about 1.1e-7 m on the ground, so the rounding of the tabled metres
// to nine decimals is far too small to matter here.
constexpr double angleTolerance = 1e-12;  // degrees

TEST(GeoToStereo, AgreesWithProjSterea)
{
    for (const auto& p : projSterea) {
        double northing = 0, easting = 0;
        GeoToStereo(a, invf, Rad(p.lat), Rad(p.lon), northing, easting);
        EXPECT_LE(std::fabs(easting - p.easting), planeTolerance) << p.lon << " " << p.lat;
        EXPECT_LE(std::fabs(northing - p.northing), planeTolerance) << p.lon << " " << p.lat;
    }
}

TEST(StereoToGeo, AgreesWithProjSterea)
{
    for (const auto& p : projSterea) {
        double phi = 0, lambda = 0;
        StereoToGeo(a, invf, p.northing, p.easting, phi, lambda);
        EXPECT_LE(std::fabs(Deg(phi) - p.lat), angleTolerance) << p.lon << " " << p.lat;
        EXPECT_LE(std::fabs(Deg(lambda) - p.lon), angleTolerance) << p.lon << " " << p.lat;
    }
}

TEST(Stereographic, OriginIsTheFalseOrigin)
{
    double northing = 0, easting = 0;
    // 46 and 25 degrees in radians, written out so that the forward check does not depend on Rad.
    GeoToStereo(a, invf, 0.8028514559173916, 0.4363323129985824, northing, easting);
    EXPECT_LE(std::fabs(northing - 500000.0), 1e-6);
    EXPECT_LE(std::fabs(easting - 500000.0), 1e-6);

    double phi = 0, lambda = 0;
    StereoToGeo(a, invf, 500000.0, 500000.0, phi, lambda);
    EXPECT_LE(std::fabs(Deg(phi) - 46.0), 1e-12);
    EXPECT_LE(std::fabs(Deg(lambda) - 25.0), 1e-12);
}

TEST(Stereographic, RoundTripOverRomania)
{
    double worst = 0;
    // Steps of 0.25 are exact in binary, so neither counter drifts and both end values are
    // reached: 25 latitudes by 47 longitudes, 1175 points.
    for (double lat = 43.0; lat <= 49.0; lat += 0.25) {
        for (double lon = 19.5; lon <= 31.0; lon += 0.25) {
            double northing, easting, phi, lambda;
            GeoToStereo(a, invf, Rad(lat), Rad(lon), northing, easting);
            StereoToGeo(a, invf, northing, easting, phi, lambda);
            worst = std::fmax(worst, std::fmax(std::fabs(Deg(phi) - lat), std::fabs(Deg(lambda) - lon)));
        }
    }
    // 1e-10 degree of latitude is about 0.01 mm.
    EXPECT_LE(worst, 1e-10) << "degrees";
}

}  // namespace
}  // namespace krestel
