#include "geodesy/Transform1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "CaptureMessages.h"
#include "TestFiles.h"
#include "common/Date.h"

namespace krestel {
namespace {

using test::CaptureMessages;
using test::GridSpec;
using test::TempDir;

// Test grids: a quadratic quasi-geoid (reproduced exactly by the bicubic
// patch) and constant corrections, so every chain has an exact oracle.
double Zeta(double lon, double lat)
{
    return 31.5 + 0.4 * (lon - 25) - 0.7 * (lat - 46) + 0.03 * (lon - 25) * (lat - 46);
}
const GridSpec geoidSpec{18.0, 32.0, 42.0, 50.0, 0.5, 0.5};
const GridSpec planeSpec{0, 1000000, 0, 1000000, 50000, 50000};
constexpr double st70dE = 0.35, st70dN = -0.42;
constexpr double st30dE = -0.15, st30dN = 0.27;

// cct -d 9 +proj=pipeline +step +proj=sterea +lat_0=46 +lon_0=25 +k=0.99975
//   +x_0=500000 +y_0=500000 +ellps=GRS80 +step +proj=affine +xoff=tE +yoff=tN
//   +s11=m cos(t) +s12=-m sin(t) +s21=m sin(t) +s22=m cos(t)
// with the forward similarity set of each system (m = 1 + scale 1e-6,
// t = rotation in radians): projection and similarity, before the grid.
struct ForwardCase {
    double lon, lat, e70, n70, e30, n30;
};
constexpr ForwardCase projForward[] = {
    {25, 46, 500120.344825744, 500031.311673559, 469738.966431416, 511523.912674426},
    {20.5, 44.0, 139265.520233183, 287828.139646675, 107848.416498132, 301080.383674563},
    {21.2, 45.75, 204568.397577454, 479289.207093523, 174085.268830723, 492223.314517054},
    {22.9, 47.8, 342813.736014763, 702207.290913865, 313418.156520098, 714467.548573076},
    {23.6, 46.77, 393210.923405190, 586549.337458209, 363251.324256388, 598563.556636350},
    {24.0, 43.7, 419499.619234798, 244961.008007451, 387873.983271255, 256846.332934379},
    {26.1, 44.43, 587700.404051390, 326177.223080416, 556471.228939198, 337242.312621303},
    {27.6, 47.16, 697226.187276802, 632200.961229981, 667489.850680663, 642732.443359869},
    {28.65, 44.18, 791936.922617054, 304387.516141490, 760601.870423933, 314456.404328027},
    {29.7, 45.2, 869224.710554810, 421959.564625079, 838463.265082289, 431651.714789881},
    {30.5, 48.5, 906476.875299376, 792281.134523588, 877521.737266552, 801792.316493752},
    {19.5, 48.3, 92196.455805917, 770069.782704161, 63131.381029375, 783552.553330865},
};
// The same pipeline inverted with the inverse similarity set, fed with the
// plane point minus the constant correction.
struct InverseCase {
    int system;
    double easting, northing, lon, lat;
};
constexpr InverseCase projInverse[] = {
    {70, 500000, 500000, 24.9984415277339, 45.9997219953679},
    {70, 150000, 300000, 20.6253383727189, 44.1145860597283},
    {70, 250000, 650000, 21.6917325335904, 47.3020935437679},
    {70, 420000, 245000, 24.0061955221106, 43.7004098600009},
    {70, 588000, 326000, 26.1037275587719, 44.4283722735215},
    {70, 700000, 630000, 27.6355820134851, 47.1393914603947},
    {70, 860000, 420000, 29.5814302608054, 45.1872107814783},
    {70, 905000, 790000, 30.4779225379175, 48.4804999610914},
    {30, 470000, 510000, 25.0034676201877, 45.9862956413031},
    {30, 120000, 310000, 20.6446066897060, 44.0865711953468},
    {30, 330000, 700000, 23.1267738363393, 47.6744537450027},
    {30, 560000, 340000, 26.1446397769950, 44.4545269852998},
    {30, 760000, 315000, 28.6427577105892, 44.1851007918999},
    {30, 870000, 800000, 30.3970047232024, 48.4883213975891},
};
// (cct -d 13 for the inverse.) Measured differences: below 1e-8 m and
// 1e-12 degree.
constexpr double planeTolerance = 2e-8;   // metres
constexpr double angleTolerance = 1e-12;  // degrees
constexpr double heightTolerance = 1e-9;  // metres

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WorkDir = dir.path();
        test::WriteGrid(dir.file(QuasigeoidGridName), geoidSpec, test::ScalarNodes(geoidSpec, Zeta));
        WriteCorrections(planeSpec);
        LastStatus = 12345;
    }
    void WriteCorrections(const GridSpec& spec)
    {
        test::WriteGrid(dir.file(Stereo70GridName), spec, test::ConstantVectorNodes(spec, st70dE, st70dN));
        test::WriteGrid(dir.file(Stereo30GridName), spec, test::ConstantVectorNodes(spec, st30dE, st30dN));
    }

    TempDir dir;
    CaptureMessages messages;
};

TEST_F(ChainTest, Etrs89ToStereoAgreesWithProjPipelinePlusCorrection)
{
    for (const auto& p : projForward) {
        double e70 = 0, n70 = 0, e30 = 0, n30 = 0;
        ASSERT_EQ(Etrs89ToStereo(70, p.lat, p.lon, e70, n70), 0) << messages.take();
        ASSERT_EQ(Etrs89ToStereo(30, p.lat, p.lon, e30, n30), 0) << messages.take();
        EXPECT_EQ(LastStatus, 0);
        EXPECT_LE(std::fabs(e70 - (p.e70 + st70dE)), planeTolerance) << p.lon << " " << p.lat;
        EXPECT_LE(std::fabs(n70 - (p.n70 + st70dN)), planeTolerance) << p.lon << " " << p.lat;
        EXPECT_LE(std::fabs(e30 - (p.e30 + st30dE)), planeTolerance) << p.lon << " " << p.lat;
        EXPECT_LE(std::fabs(n30 - (p.n30 + st30dN)), planeTolerance) << p.lon << " " << p.lat;
    }
}

TEST_F(ChainTest, StereoToEtrs89AgreesWithProjPipelineMinusCorrection)
{
    for (const auto& p : projInverse) {
        double lat = 0, lon = 0;
        ASSERT_EQ(StereoToEtrs89(p.system, p.easting, p.northing, lat, lon), 0) << messages.take();
        EXPECT_LE(std::fabs(lat - p.lat), angleTolerance) << p.system << ": " << p.easting << " " << p.northing;
        EXPECT_LE(std::fabs(lon - p.lon), angleTolerance) << p.system << ": " << p.easting << " " << p.northing;
    }
}

TEST_F(ChainTest, HeightsGoThroughTheQuasigeoid)
{
    double H = 0, h = 0;
    ASSERT_EQ(EllipsoidalToNormalHeight(45.3, 23.7, 512.25, H), 0);
    EXPECT_LE(std::fabs(H - (512.25 - Zeta(23.7, 45.3))), heightTolerance);
    ASSERT_EQ(NormalToEllipsoidalHeight(45.3, 23.7, 480.0, h), 0);
    EXPECT_LE(std::fabs(h - (480.0 + Zeta(23.7, 45.3))), heightTolerance);
}

TEST_F(ChainTest, PlaneOrderFollowsTheSystem)
{
    const ForwardCase& p = projForward[6];
    const double h = 250.0;
    double first = 0, second = 0, H = 0;
    ASSERT_EQ(Etrs89ToStereoH(1, 70, p.lat, p.lon, h, first, second, H), 0);
    EXPECT_LE(std::fabs(first - (p.n70 + st70dN)), planeTolerance) << "Stereo 70: northing first";
    EXPECT_LE(std::fabs(second - (p.e70 + st70dE)), planeTolerance);
    EXPECT_LE(std::fabs(H - (h - Zeta(p.lon, p.lat))), heightTolerance);

    ASSERT_EQ(Etrs89ToStereoH(1, 30, p.lat, p.lon, h, first, second, H), 0);
    EXPECT_LE(std::fabs(first - (p.e30 + st30dE)), planeTolerance) << "Stereo 30: easting first";
    EXPECT_LE(std::fabs(second - (p.n30 + st30dN)), planeTolerance);

    const InverseCase& q70 = projInverse[4];
    double lat = 0, lon = 0, hOut = 0;
    ASSERT_EQ(StereoToEtrs89H(1, 70, q70.northing, q70.easting, 100.0, lat, lon, hOut), 0);
    EXPECT_LE(std::fabs(lat - q70.lat), angleTolerance);
    EXPECT_LE(std::fabs(lon - q70.lon), angleTolerance);
    EXPECT_LE(std::fabs(hOut - (100.0 + Zeta(lon, lat))), heightTolerance);

    const InverseCase& q30 = projInverse[10];
    ASSERT_EQ(StereoToEtrs89H(0, 30, q30.easting, q30.northing, 100.0, lat, lon, hOut), 0);
    EXPECT_LE(std::fabs(lat - q30.lat), angleTolerance);
    EXPECT_LE(std::fabs(lon - q30.lon), angleTolerance);
    EXPECT_EQ(messages.take(), "");
}

TEST_F(ChainTest, RoundTripReturnsCloseToTheStart)
{
    for (const int system : {70, 30}) {
        for (const auto& p : projForward) {
            double first, second, H, lat, lon, h;
            ASSERT_EQ(Etrs89ToStereoH(1, system, p.lat, p.lon, 300.0, first, second, H), 0);
            ASSERT_EQ(StereoToEtrs89H(1, system, first, second, H, lat, lon, h), 0);
            // The inverse similarity sets miss by up to 0.13 mm (about 2e-9 degree).
            EXPECT_LE(std::fabs(lat - p.lat), 3e-9) << system << ": " << p.lon << " " << p.lat;
            EXPECT_LE(std::fabs(lon - p.lon), 3e-9) << system << ": " << p.lon << " " << p.lat;
            EXPECT_LE(std::fabs(h - 300.0), 1e-6) << system << ": " << p.lon << " " << p.lat;
        }
    }
}

TEST_F(ChainTest, WithoutHeightsTheQuasigeoidIsNeverRead)
{
    std::filesystem::remove(dir.file(QuasigeoidGridName));
    const ForwardCase& p = projForward[3];
    double first = 0, second = 0, H = -7, lat = 0, lon = 0, h = -7;
    EXPECT_EQ(Etrs89ToStereoH(0, 70, p.lat, p.lon, 100.0, first, second, H), 0);
    EXPECT_EQ(StereoToEtrs89H(0, 70, first, second, 100.0, lat, lon, h), 0);
    EXPECT_EQ(H, -7);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(messages.take(), "");
}

TEST_F(ChainTest, FailedHeightStep)
{
    // 49.9 N lies in the plane grid but outside the quasi-geoid's margin.
    double first = -1, second = -2, H = -3;
    EXPECT_EQ(Etrs89ToStereoH(1, 70, 49.9, 25.0, 100.0, first, second, H), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_EQ(first, -1) << "no plane work after a failed height step";
    EXPECT_EQ(second, -2);
    EXPECT_EQ(H, -3);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of EGG97_QGRJ.GRD!");

    // Back from the plane, latitude and longitude are written before the height fails.
    double northing, easting;
    ASSERT_EQ(Etrs89ToStereo(70, 49.9, 25.0, easting, northing), 0);
    double lat = 0, lon = 0, h = -3;
    EXPECT_EQ(StereoToEtrs89H(1, 70, northing, easting, 100.0, lat, lon, h), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_LE(std::fabs(lat - 49.9), 1e-8);
    EXPECT_LE(std::fabs(lon - 25.0), 1e-8);
    EXPECT_EQ(h, -3);
}

TEST_F(ChainTest, FailedCorrection)
{
    WriteCorrections({200000, 800000, 200000, 800000, 50000, 50000});
    const ForwardCase& p = projForward[1];  // easting 139 km: outside the smaller grids
    double easting = 0, northing = 0;
    EXPECT_EQ(Etrs89ToStereo(70, p.lat, p.lon, easting, northing), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_LE(std::fabs(easting - p.e70), planeTolerance) << "the uncorrected similarity result";
    EXPECT_LE(std::fabs(northing - p.n70), planeTolerance);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of " + dir.file(Stereo70GridName) + "!");

    double first = 0, second = 0, H = -3;
    EXPECT_EQ(Etrs89ToStereoH(1, 30, p.lat, p.lon, 100.0, first, second, H), -1);
    EXPECT_LE(std::fabs(first - p.e30), planeTolerance);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of " + dir.file(Stereo30GridName) + "!");

    double lat = -1, lon = -2, h = -3;
    EXPECT_EQ(StereoToEtrs89H(1, 70, 300000, 150000, 100.0, lat, lon, h), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_EQ(lat, -1) << "nothing written";
    EXPECT_EQ(lon, -2);
    EXPECT_EQ(h, -3);
}

TEST_F(ChainTest, UnknownSystemNumberFails)
{
    double a = -1, b = -2, c = -3;
    EXPECT_EQ(Etrs89ToStereoH(1, 50, 46.0, 25.0, 100.0, a, b, c), -1);
    EXPECT_EQ(StereoToEtrs89(31, 500000, 500000, a, b), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -2);
}

}  // namespace
}  // namespace krestel
