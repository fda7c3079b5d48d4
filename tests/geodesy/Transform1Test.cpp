/*
 * Runs the full chain between ETRS89 positions and Stereo 70 or Stereo 30 plane coordinates, with
 * and without heights, on test grids written to a temporary directory. Expected plane values are
 * PROJ's results plus the shifts built into the correction grids, and expected heights come from
 * TestZeta. The later tests remove or shrink a grid, or pass a bad position or system number, to
 * pin down which outputs are already written when a step fails. Failure shows in three places: the
 * return value, LastStatus and the captured message text.
 */
#include "geodesy/Transform1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "CaptureMessages.h"
#include "TestFiles.h"
#include "TestGrids.h"
#include "ProjOracle.h"
#include "common/Date.h"

namespace krestel {
namespace {

using test::CaptureMessages;
using test::GridExtent;
using test::TempDir;

using test::st30dE;
using test::st30dN;
using test::st70dE;
using test::st70dN;
using test::TestZeta;

using test::ForwardCase;
using test::InverseCase;
using test::angleTolerance;
using test::planeTolerance;
using test::projForward;
using test::projInverse;

constexpr double heightTolerance = 1e-9;  // metres

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::WriteTestGrids(dir);
        // Neither 0 nor -1, so a later check of LastStatus passes only if the call under test has
        // set it.
        LastStatus = 12345;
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
    // The height anomaly is subtracted on the way to a normal height and added on the way back.
    // TestZeta takes longitude first, while the functions under test take latitude first.
    double H = 0, h = 0;
    ASSERT_EQ(EllipsoidalToNormalHeight(45.3, 23.7, 512.25, H), 0);
    EXPECT_LE(std::fabs(H - (512.25 - TestZeta(23.7, 45.3))), heightTolerance);
    ASSERT_EQ(NormalToEllipsoidalHeight(45.3, 23.7, 480.0, h), 0);
    EXPECT_LE(std::fabs(h - (480.0 + TestZeta(23.7, 45.3))), heightTolerance);
}

// The variants with heights order the plane pair by system: northing, easting for Stereo 70 and
// easting, northing for Stereo 30, as outputs and as inputs alike. Etrs89ToStereo and
// StereoToEtrs89 differ from them in using easting first for both systems.
TEST_F(ChainTest, PlaneOrderFollowsTheSystem)
{
    const ForwardCase& p = projForward[6];
    const double h = 250.0;
    double first = 0, second = 0, H = 0;
    ASSERT_EQ(Etrs89ToStereoH(1, 70, p.lat, p.lon, h, first, second, H), 0);
    EXPECT_LE(std::fabs(first - (p.n70 + st70dN)), planeTolerance) << "Stereo 70: northing first";
    EXPECT_LE(std::fabs(second - (p.e70 + st70dE)), planeTolerance);
    EXPECT_LE(std::fabs(H - (h - TestZeta(p.lon, p.lat))), heightTolerance);

    ASSERT_EQ(Etrs89ToStereoH(1, 30, p.lat, p.lon, h, first, second, H), 0);
    EXPECT_LE(std::fabs(first - (p.e30 + st30dE)), planeTolerance) << "Stereo 30: easting first";
    EXPECT_LE(std::fabs(second - (p.n30 + st30dN)), planeTolerance);

    const InverseCase& q70 = projInverse[4];
    double lat = 0, lon = 0, hOut = 0;
    ASSERT_EQ(StereoToEtrs89H(1, 70, q70.northing, q70.easting, 100.0, lat, lon, hOut), 0);
    EXPECT_LE(std::fabs(lat - q70.lat), angleTolerance);
    EXPECT_LE(std::fabs(lon - q70.lon), angleTolerance);
    // The quasigeoid is read at the position just computed from the plane, so the expected anomaly
    // uses the returned lat and lon rather than the tabled ones.
    EXPECT_LE(std::fabs(hOut - (100.0 + TestZeta(lon, lat))), heightTolerance);

    const InverseCase& q30 = projInverse[10];
    // With the height flag at 0, hOut keeps its value from the call before, so only the position
    // is compared.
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
            // The pair goes back in unswapped because both directions share one order per system.
            // The anomaly is subtracted at the start point and added back at a point some 2e-9
            // degree away, which is why the height tolerance is wider than heightTolerance.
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
    // With the file gone, an attempt to read the quasigeoid would fail. Success with H and h still
    // at -7 shows that flag 0 skips the height step altogether and leaves the height output
    // untouched.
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
    // Going to the plane, the height step comes first, so its failure ends the call with all three
    // outputs at their starting values.
    EXPECT_EQ(Etrs89ToStereoH(1, 70, 49.9, 25.0, 100.0, first, second, H), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_EQ(first, -1) << "no plane work after a failed height step";
    EXPECT_EQ(second, -2);
    EXPECT_EQ(H, -3);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of EGG97_QGRJ.GRD!");

    // Back from the plane, latitude and longitude are written before the height fails.
    double northing, easting;
    // This call needs no height, so it succeeds at 49.9 N and supplies a valid plane point for the
    // way back, where the height step comes last because it needs the latitude and longitude.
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
    test::WriteTestCorrectionGrids(dir, {200000, 800000, 200000, 800000, 50000, 50000});
    const ForwardCase& p = projForward[1];  // easting 139 km: outside the smaller grids
    double easting = 0, northing = 0;
    EXPECT_EQ(Etrs89ToStereo(70, p.lat, p.lon, easting, northing), -1);
    EXPECT_EQ(LastStatus, -1);
    // The similarity result is stored before the correction is looked up, so a failed lookup
    // leaves plausible but uncorrected coordinates in the outputs. Callers must test the return
    // value before using them.
    EXPECT_LE(std::fabs(easting - p.e70), planeTolerance) << "the uncorrected similarity result";
    EXPECT_LE(std::fabs(northing - p.n70), planeTolerance);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of " + dir.file(Stereo70GridName) + "!");

    double first = 0, second = 0, H = -3;
    // The height step passes here, since otherwise first would still be 0. The plane step then
    // fails as above, with easting in first for Stereo 30.
    EXPECT_EQ(Etrs89ToStereoH(1, 30, p.lat, p.lon, 100.0, first, second, H), -1);
    EXPECT_LE(std::fabs(first - p.e30), planeTolerance);
    EXPECT_EQ(messages.take(), "Error: Outside bounding box of " + dir.file(Stereo30GridName) + "!");

    double lat = -1, lon = -2, h = -3;
    // Stereo 70 order makes this northing 300 km, easting 150 km, and the easting is below the
    // grids' 200 km limit. In this direction the correction is looked up on the input coordinates
    // before anything else, so a failure writes no output, unlike the forward case.
    EXPECT_EQ(StereoToEtrs89H(1, 70, 300000, 150000, 100.0, lat, lon, h), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_EQ(lat, -1) << "nothing written";
    EXPECT_EQ(lon, -2);
    EXPECT_EQ(h, -3);
}

TEST_F(ChainTest, UnknownSystemNumberFails)
{
    // Both positions are at the projection centre, well inside the grids, so only the system
    // numbers 50 and 31 can cause the failures. The two calls share a and b, and the checks at the
    // end cover both.
    double a = -1, b = -2, c = -3;
    EXPECT_EQ(Etrs89ToStereoH(1, 50, 46.0, 25.0, 100.0, a, b, c), -1);
    EXPECT_EQ(StereoToEtrs89(31, 500000, 500000, a, b), -1);
    EXPECT_EQ(LastStatus, -1);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -2);
}

}  // namespace
}  // namespace krestel
