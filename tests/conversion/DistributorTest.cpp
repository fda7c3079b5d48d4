/*
 * Checks the dispatcher's vertex conversion for the numbered transformation cases against PROJ
 * reference values, and checks that the single-point ConvertPoint gives the same bits. Cases()
 * turns the PROJ tables and the synthetic quasi-geoid into rows of input, expected output and
 * tolerance, and the tests run TransformVertex over them. The fixture writes fresh grids into a
 * temporary folder, clears FatalError and captures printed messages for each test. The dispatcher
 * takes the TM zone from the global TMZone, so a test sets it before calling a case that needs
 * one.
 */
#include "conversion/Distributor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "CaptureMessages.h"
#include "ProjOracle.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "geodesy/GridFile.h"
#include "geodesy/TMzn_EVRF2007.h"

namespace krestel {
namespace {

using namespace test;

// The truncated TM series against PROJ's exact algorithm, within 3.5 degrees
// of the central meridian (measured: below 0.024 mm).
constexpr double tmTolerance = 0.00005;     // metres
constexpr double chainTolerance = 2e-8;     // metres, PROJ tables printed to 1e-9
constexpr double laeaTolerance = 1e-7;      // metres
constexpr double heightTolerance = 1e-9;    // metres

// first, second and third stand in the dispatcher's own output order, which changes with the case:
// case 1 expects northing then easting, case 3 easting then northing, case 2 latitude then
// longitude.
struct VertexCase {
    int transformationCase, tmZone;
    double X, Y, Z;
    double first, second, third;
    double planeTolerance;  // metres, or degrees for cases 2 and 4
};

// Converts a height of 0, so the result is the offset between the two height systems at that
// point. Cases() adds it going from Stereo 70 to TM or LAEA and subtracts it on the way back.
double EvrfDelta(double lat, double lon)
{
    double hEvrf = 0;
    ConversorEVRF2007().HBlackSeeToHEVRF2007(lat, lon, 0.0, hEvrf);
    return hEvrf;
}

// One row per case, each built from the PROJ tables and the test grids.
std::vector<VertexCase> Cases()
{
    std::vector<VertexCase> cases;
    const double h = 250.0, H = 200.0;
    const ForwardCase& f = projForward[6];
    // The normal height is the ellipsoidal one less the quasi-geoid height, so 250 becomes 250 -
    // zeta here; the inverse rows below add zeta to 200 instead.
    cases.push_back({1, 0, f.lon, f.lat, h, f.n70 + st70dN, f.e70 + st70dE, h - TestZeta(f.lon, f.lat), chainTolerance});
    cases.push_back({3, 0, f.lon, f.lat, h, f.e30 + st30dE, f.n30 + st30dN, h - TestZeta(f.lon, f.lat), chainTolerance});
    const InverseCase& i70 = projInverse[5];
    cases.push_back({2, 0, i70.easting, i70.northing, H, i70.lat, i70.lon, H + TestZeta(i70.lon, i70.lat), angleTolerance});
    const InverseCase& i30 = projInverse[11];
    cases.push_back({4, 0, i30.easting, i30.northing, H, i30.lat, i30.lon, H + TestZeta(i30.lon, i30.lat), angleTolerance});
    // Stereo 70 -> Stereo 30: H goes to h and back at the same ETRS89 point.
    const FromStereo70Case& s = projFromStereo70[4];
    cases.push_back({6, 0, s.e70, s.n70, H, s.e30 + st30dE, s.n30 + st30dN, H, chainTolerance});
    for (const auto& t : projStereo70ToTm) {
        // The TM table holds no latitude or longitude, which EvrfDelta needs, so they come from
        // the projInverse row with the same Stereo 70 point. The match is exact equality of
        // doubles: a point added to projStereo70ToTm must also stand in projInverse with identical
        // literals.
        const InverseCase* geo = nullptr;
        for (const auto& q : projInverse)
            if (q.system == 70 && q.easting == t.e70 && q.northing == t.n70)
                geo = &q;
        cases.push_back({t.zone == 34 ? 7 : 8, t.zone, t.e70, t.n70, H, t.tmN, t.tmE,
                         H + EvrfDelta(geo->lat, geo->lon), tmTolerance});
    }
    // Both tables are read at index 6 and must describe the same point there, since the second one
    // supplies the latitude and longitude for the height offset of the first. Reordering either
    // table breaks this pairing.
    const FromStereo70Case& l = projFromStereo70[6];
    const InverseCase& lGeo = projInverse[6];
    cases.push_back({11, 0, l.e70, l.n70, H, l.laeaE, l.laeaN, H + EvrfDelta(lGeo.lat, lGeo.lon), laeaTolerance});
    for (const auto& t : projToStereo70) {
        // Zone 0 marks the LAEA rows of this table: 34 gives case 9, 35 gives case 10, anything
        // else case 12, and the tolerance below splits on the same zero.
        const int c = t.zone == 34 ? 9 : t.zone == 35 ? 10 : 12;
        cases.push_back({c, t.zone, t.x, t.y, H, t.n70 + st70dN, t.e70 + st70dE, H - EvrfDelta(t.lat, t.lon),
                         t.zone == 0 ? laeaTolerance : tmTolerance});
    }
    return cases;
}

class DistributorTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so a test may delete or rewrite the grids, as
    // two below do, without touching the others.
    void SetUp() override
    {
        WriteTestGrids(dir);
        FatalError = 0;
    }
    TempDir dir;
    CaptureMessages messages;
};

TEST_F(DistributorTest, EveryCaseAgreesWithProj)
{
    for (const auto& c : Cases()) {
        // Must precede the call: the case number alone doesn't hand the zone to the dispatcher.
        TMZone = c.tmZone;
        double first = 0, second = 0, third = 0;
        ASSERT_EQ(TransformVertex(c.transformationCase, 1, c.X, c.Y, c.Z, first, second, third), 0)
            << "case " << c.transformationCase << ": " << messages.take();
        EXPECT_LE(std::fabs(first - c.first), c.planeTolerance) << "case " << c.transformationCase << " X " << c.X;
        EXPECT_LE(std::fabs(second - c.second), c.planeTolerance) << "case " << c.transformationCase << " X " << c.X;
        EXPECT_LE(std::fabs(third - c.third), heightTolerance)
            << "case " << c.transformationCase << " X " << c.X;
        EXPECT_EQ(LastStatus, 0);
    }
    EXPECT_EQ(messages.take(), "");
    EXPECT_EQ(FatalError, 0);
}

// The single-point path of the server and the library against the job's
// dispatcher call: the same bits, and an outcome whose catalogue text is what
// the dispatcher printed, inside and outside the grids, with and without a
// height; the engine touches no global.
TEST_F(DistributorTest, ConvertPointIsTheJobsVertexConversion)
{
    const GridContext grids(WorkDir);
    std::vector<VertexCase> cases = Cases();
    // These rows carry zeros as expected values because this test compares two code paths with
    // each other and never reads those fields.
    for (int n = 1; n <= TransformationCount; ++n)
        cases.push_back({n, TransformationOfCase(n)->tmZone, 1e7, -1e7, 5.0, 0, 0, 0, 0});  // far outside
    for (const auto& c : cases) {
        const Transformation& t = *TransformationOfCase(c.transformationCase);
        for (const bool withHeight : {true, false}) {
            TMZone = t.tmZone;
            double first = 0, second = 0, third = 0, x = 0, y = 0, z = 0;
            const int heightsFlag = HeightsFlag(t, withHeight);
            int expected = TransformVertex(c.transformationCase, heightsFlag, c.X, c.Y, withHeight ? c.Z : 0.0,
                                           first, second, third);
            // A dispatcher success counts only if WritableOutputs also accepts the numbers; the
            // result is folded to 0 or -1 to line up with outcome.ok().
            expected = expected == 0 && WritableOutputs(first, second, third, heightsFlag) ? 0 : -1;
            const std::string expectedMessages = messages.take();
            FatalError = 0;
            // 7 is a marker, different from the 0 and -1 that the other tests expect here, so a
            // write by ConvertPoint would show in the check below.
            LastStatus = 7;
            TMZone = 0;  // the row's zone, never the global one
            const Outcome outcome = ConvertPoint(grids, t, c.X, c.Y, withHeight ? &c.Z : nullptr, x, y, z);
            EXPECT_EQ(outcome.ok() ? 0 : -1, expected) << "case " << c.transformationCase;
            EXPECT_EQ(PrintedText(outcome, grids.folder()), expectedMessages);
            EXPECT_EQ(messages.take(), "");
            EXPECT_EQ(FatalError, 0);
            EXPECT_EQ(LastStatus, 7);
            if (expected != 0)
                continue;
            double expectedX, expectedY;
            // ConvertPoint answers as x and y, while the dispatcher's first output can be a
            // northing or a latitude, so its pair is put in the same order before comparing.
            OutputsAsXY(t, first, second, expectedX, expectedY);
            EXPECT_EQ(x, expectedX) << "case " << c.transformationCase;  // bit for bit
            EXPECT_EQ(y, expectedY) << "case " << c.transformationCase;
            if (withHeight) {
                // With flag 1 the height is the dispatcher's third output; with flag 0 the input
                // height must come through unchanged, as the dispatcher was told to leave heights
                // out.
                EXPECT_EQ(z, heightsFlag == 1 ? third : c.Z) << "case " << c.transformationCase;
            }
        }
    }
}

TEST_F(DistributorTest, WithoutHeightsTheThirdOutputIsZeroAndThePlaneUnchanged)
{
    for (const auto& c : Cases()) {
        TMZone = c.tmZone;
        // third starts at -1 so that the 0.0 expected below must have been written by the call. A
        // real height still goes in with flag 0, which shows that it is ignored.
        double withFirst, withSecond, withThird, first, second, third = -1;
        ASSERT_EQ(TransformVertex(c.transformationCase, 1, c.X, c.Y, c.Z, withFirst, withSecond, withThird), 0);
        ASSERT_EQ(TransformVertex(c.transformationCase, 0, c.X, c.Y, c.Z, first, second, third), 0);
        EXPECT_EQ(third, 0.0) << "case " << c.transformationCase;
        EXPECT_EQ(first, withFirst) << "case " << c.transformationCase;
        EXPECT_EQ(second, withSecond) << "case " << c.transformationCase;
    }
}

TEST_F(DistributorTest, StereoThirtyToSeventyUndoesSeventyToThirty)
{
    const FromStereo70Case& s = projFromStereo70[2];
    double e30, n30, H30, n70, e70, H70;
    // Case 6 returns easting then northing, the order case 5 takes as input, but case 5 returns
    // northing first, hence n70 before e70 in the next call. The round trip is allowed 0.3 mm in
    // the plane and 0.01 mm in height.
    ASSERT_EQ(TransformVertex(6, 1, s.e70, s.n70, 150.0, e30, n30, H30), 0);
    ASSERT_EQ(TransformVertex(5, 1, e30, n30, H30, n70, e70, H70), 0);
    EXPECT_LE(std::fabs(e70 - s.e70), 0.0003);
    EXPECT_LE(std::fabs(n70 - s.n70), 0.0003);
    EXPECT_LE(std::fabs(H70 - 150.0), 1e-5);
}

TEST_F(DistributorTest, TmAndLaeaCasesNeverReadTheQuasigeoid)
{
    // SetUp has just written this file; with it gone, a case that tried to open it would fail.
    // Cases 1 to 6 are skipped below.
    std::filesystem::remove(dir.file(QuasigeoidGridName));
    for (const auto& c : Cases()) {
        if (c.transformationCase < 7)
            continue;
        TMZone = c.tmZone;
        double first, second, third;
        EXPECT_EQ(TransformVertex(c.transformationCase, 1, c.X, c.Y, c.Z, first, second, third), 0)
            << "case " << c.transformationCase;
    }
    EXPECT_EQ(messages.take(), "");
}

TEST_F(DistributorTest, Failures)
{
    // Replaces the correction grids with ones bounded by 300000 and 700000, so a plane point with
    // a coordinate of 150000 falls outside.
    WriteTestCorrectionGrids(dir, {300000, 700000, 300000, 700000, 50000, 50000});
    const std::string box70 = "Error: Outside bounding box of " + dir.file(Stereo70GridName) + "!";
    const struct {
        int transformationCase, tmZone;
        double X, Y;
        std::string message;
        // Expected FatalError: it stays 0 for the two geographic cases, 1 and 2, and becomes 1 for
        // the TM and LAEA cases listed here.
        int fatal;
    } cases[] = {
        {1, 0, 20.5, 44.0, box70, 0},
        {2, 0, 150000, 300000, box70, 0},
        {11, 0, 150000, 300000, box70, 1},
        {7, 34, 150000, 300000, box70, 1},
        {12, 0, 5900000, 2500000, box70, 1},
        {9, 34, 500000, -1000, "Eroare: Date invalide pentru TMzn\n", 1},
        {10, 35, -3000000, 5000000, "Eroare: Date invalide pentru TMzn\n", 1},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the value checked below belongs to this call and not to an
        // earlier failing row.
        FatalError = 0;
        TMZone = c.tmZone;
        double first, second, third;
        EXPECT_EQ(TransformVertex(c.transformationCase, 1, c.X, c.Y, 100.0, first, second, third), -1)
            << "case " << c.transformationCase;
        EXPECT_EQ(messages.take(), c.message) << "case " << c.transformationCase;
        EXPECT_EQ(FatalError, c.fatal) << "case " << c.transformationCase;
        EXPECT_EQ(LastStatus, -1) << "case " << c.transformationCase;
    }
}

}  // namespace
}  // namespace krestel
