// The table of transformations against what each transformation is known to
// do, and its rows against the dispatcher's entry by case number.
#include "conversion/Transformations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <set>

#include "CaptureMessages.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "geodesy/GridFile.h"
#include "conversion/Distributor.h"

namespace krestel {
namespace {

using namespace test;

// Parsing ignores letter case and drops control characters but keeps blanks, so a leading tab does
// no harm while "st 70" matches nothing. The 11-character "etrs89xxxxx" is cut to "etrs89xxxx",
// which still matches no code: cutting never shortens it to a valid one.
TEST(Transformations, CodesParseAsTheJobComparesThem)
{
    const struct {
        const char* code;
        std::optional<System> system;
    } rows[] = {
        {"etrs89", System::Etrs89}, {"St70", System::Stereo70}, {"ST30", System::Stereo30},
        {"TMz34", System::Tmz34},   {"tmz35", System::Tmz35},   {"LAEA", System::Laea},
        {"st 70", std::nullopt},    {"\tst70", System::Stereo70},  // control characters are dropped
        {"", std::nullopt},         {"etrs89xxxxx", std::nullopt},  // cut to 10, then compared
        {"wgs84", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseSystem(row.code), row.system) << row.code;
}

// Which way each case goes, as the job's case table and the dispatcher's
// output table give them: the first output is the easting only towards
// Stereo 30 and LAEA; heights are copied only between the stereographic
// planes.
TEST(Transformations, EveryCaseAsTheJobAndTheDispatcherNumberThem)
{
    // firstIsX tells whether the dispatcher's first output is the easting; zone is 0 where no TM
    // plane is involved.
    const struct {
        const char *from, *to;
        int number, zone;
        bool firstIsX;
        HeightRule heights;
    } rows[] = {
        {"etrs89", "st70", 1, 0, false, HeightRule::Converted}, {"st70", "etrs89", 2, 0, false, HeightRule::Converted},
        {"etrs89", "st30", 3, 0, true, HeightRule::Converted},  {"st30", "etrs89", 4, 0, false, HeightRule::Converted},
        {"st30", "st70", 5, 0, false, HeightRule::Copied},      {"st70", "st30", 6, 0, true, HeightRule::Copied},
        {"st70", "tmz34", 7, 34, false, HeightRule::Converted}, {"st70", "tmz35", 8, 35, false, HeightRule::Converted},
        {"tmz34", "st70", 9, 34, false, HeightRule::Converted}, {"tmz35", "st70", 10, 35, false, HeightRule::Converted},
        {"st70", "laea", 11, 0, true, HeightRule::Converted},   {"laea", "st70", 12, 0, false, HeightRule::Converted},
    };
    for (const auto& row : rows) {
        const Transformation* t = FindTransformation(row.from, row.to);
        ASSERT_NE(t, nullptr) << row.from << ' ' << row.to;
        EXPECT_EQ(t->number, row.number);
        // Compares addresses: both lookups must return the same row of the table, not equal
        // copies, so callers can identify a transformation by its pointer.
        EXPECT_EQ(TransformationOfCase(row.number), t);
        EXPECT_EQ(t->tmZone, row.zone) << row.number;
        EXPECT_EQ(t->firstOutputIsX, row.firstIsX) << row.number;
        EXPECT_EQ(t->heights, row.heights) << row.number;
    }
    // A system to itself has no row, and neither has a pair without a direct conversion, such as
    // ETRS89 to LAEA. Both give null, as do the case numbers just outside 1 to 12.
    for (const char* same : {"etrs89", "st70", "laea"})
        EXPECT_EQ(FindTransformation(same, same), nullptr);
    EXPECT_EQ(FindTransformation("etrs89", "laea"), nullptr);
    EXPECT_EQ(TransformationOfCase(0), nullptr);
    EXPECT_EQ(TransformationOfCase(13), nullptr);
}

// Eight options give the same row for both zones, while options 3 and 8 give a different row for
// each, so 8 + 2 * 2 = 12 distinct case numbers are reached. Option 3 leads to case 8 in zone 35,
// and option 8 to case 9 in zone 34. The two rows behind one option must share their item text,
// since the window shows a single entry for them.
TEST(Transformations, TheWindowListsTenOptionsTheZoneChoosingBetweenTwoRows)
{
    std::set<int> seen;
    for (int option = 0; option < WindowOptionCount; ++option) {
        const Transformation* in34 = TransformationOfOption(option, 34);
        const Transformation* in35 = TransformationOfOption(option, 35);
        ASSERT_TRUE(in34 && in35) << option;
        EXPECT_EQ(OptionAsksForZone(option), option == 3 || option == 8) << option;
        EXPECT_EQ(in34 == in35, !OptionAsksForZone(option)) << option;
        EXPECT_STREQ(in34->itemText, in35->itemText);
        seen.insert(in34->number);
        seen.insert(in35->number);
    }
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(TransformationOfOption(0, 34)->number, 1);
    EXPECT_EQ(TransformationOfOption(3, 35)->number, 8);
    EXPECT_EQ(TransformationOfOption(8, 34)->number, 9);
    // Options count from 0, so 10 is the first one past the end and gives null.
    EXPECT_EQ(TransformationOfOption(10, 34), nullptr);
}

TEST(Transformations, SystemsAsAGisNamesThem)
{
    // Describe must return the entry of Systems itself, hence the comparison of addresses; this
    // also catches two entries that carry the same system.
    for (const SystemInfo& s : Systems)
        EXPECT_EQ(&Describe(s.system), &s);
    // Several EPSG codes may lead to one system, as 3844 and 31700 both do to Stereo 70. A code
    // outside the table, such as 4326, gives no system rather than the nearest one.
    const struct {
        int epsg;
        std::optional<System> system;
    } rows[] = {{4258, System::Etrs89}, {4937, System::Etrs89}, {3844, System::Stereo70}, {31700, System::Stereo70},
                {31600, System::Stereo30}, {25834, System::Tmz34}, {3046, System::Tmz34}, {25835, System::Tmz35},
                {3047, System::Tmz35}, {3035, System::Laea}, {4326, std::nullopt}, {0, std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(SystemOfEpsg(row.epsg), row.system) << row.epsg;
    EXPECT_TRUE(Describe(System::Etrs89).geographic);
    EXPECT_FALSE(Describe(System::Laea).geographic);
}

// A host program (the library's caller) may set a global locale that groups
// digits or writes a decimal comma; the table's numbers stay JSON numbers.
TEST(Transformations, TheJsonTableIgnoresTheHostsLocale)
{
    // Groups digits by three with a dot, so a stream that picked up this locale would print 4258
    // as 4.258, which in JSON is another number.
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
        char do_decimal_point() const override { return ','; }
    };
    // New streams start with the global locale, which is how a host's choice could reach the JSON
    // text. The locale object owns the facet and deletes it, so there is no delete here; the call
    // returns the previous locale, kept for putting back.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::string json = TransformationsJson();
    // Restored before the checks, so the last comparison sets text made under the grouping locale
    // against text made under the usual one.
    std::locale::global(before);
    EXPECT_NE(json.find("\"epsg\": 4258"), std::string::npos);
    EXPECT_EQ(json, TransformationsJson());
}

TEST(Transformations, GridsAndHeightsEachReads)
{
    // planes lists the correction grids in the order of the conversion, with null in an unused
    // second place. Stereo 30 to Stereo 70 needs both grids but no quasi-geoid, as its heights are
    // copied; case 12 needs none either, because its heights change by a formula.
    const Transformation& toSt70 = *TransformationOfCase(1);
    EXPECT_STREQ(GridsOf(toSt70).planes[0], Stereo70GridName);
    EXPECT_EQ(GridsOf(toSt70).planes[1], nullptr);
    EXPECT_TRUE(GridsOf(toSt70).quasigeoid);
    EXPECT_EQ(DescribeHeights(toSt70),
              "ellipsoidal h to Black Sea 1975 normal H through the quasi-geoid EGG97_QGRJ.GRD");
    const Transformation& st30ToSt70 = *TransformationOfCase(5);
    EXPECT_STREQ(GridsOf(st30ToSt70).planes[0], Stereo30GridName);
    EXPECT_STREQ(GridsOf(st30ToSt70).planes[1], Stereo70GridName);
    EXPECT_FALSE(GridsOf(st30ToSt70).quasigeoid);
    EXPECT_EQ(DescribeHeights(st30ToSt70), "copied unchanged");
    EXPECT_FALSE(GridsOf(*TransformationOfCase(12)).quasigeoid);
    EXPECT_EQ(DescribeHeights(*TransformationOfCase(12)), "EVRF2007 to Black Sea 1975 H (a formula, no grid)");
}

// Every row through its own zone gives, bit for bit, what the dispatcher's
// entry by case number gives with TMZone set to that zone: outputs, status,
// messages, LastStatus and FatalError, inside and outside the grids.
TEST(Transformations, EachRowConvertsAsTheDispatcherByCaseNumber)
{
    TempDir dir;
    WriteTestGrids(dir);
    CaptureMessages messages;
    // X and Y are longitude and latitude in degrees in the geographic set and metres in the
    // others. The last point of each set is there to probe the failing side: 500000, -1000 is the
    // TM point that the dispatcher's own failure test expects case 9 to refuse.
    const struct {
        double X, Y, Z;
    } geographic[] = {{26.1, 44.43, 120.0}, {23.6, 46.77, 402.5}, {10.0, 60.0, 0.0}},
      plane[] = {{587700.4, 326177.2, 85.3}, {393210.9, 586549.3, 362.0}, {100000.0, 100000.0, 0.0}},
      tm[] = {{420000.0, 5000000.0, 100.0}, {580000.0, 5100000.0, 100.0}, {500000.0, -1000.0, 0.0}},
      laea[] = {{5600000.0, 2500000.0, 100.0}, {5400000.0, 2700000.0, 100.0}, {100.0, 100.0, 0.0}};
    for (const Transformation& t : Transformations) {
        // Picks the set that suits the row's source system; the two stereographic planes share
        // one, and so do the two TM zones.
        const auto& points = Describe(t.source).geographic                     ? geographic
                             : t.source == System::Laea                        ? laea
                             : t.source == System::Tmz34 || t.source == System::Tmz35 ? tm
                                                                               : plane;
        for (const auto& p : points) {
            for (const int heightsFlag : {0, 1}) {
                double byRow[3] = {-1, -1, -1}, byCase[3] = {-1, -1, -1};
                FatalError = 0;
                // Runs first, before TMZone is set for this row, so the row's path has to take its
                // zone from t.
                const GridContext grids(WorkDir);
                const int rowStatus = ApplyOutcome(
                    t, ConvertVertex(grids, t, heightsFlag, p.X, p.Y, p.Z, byRow[0], byRow[1], byRow[2]),
                    grids.folder());
                // Saved at once, because the dispatcher call below writes the same globals and
                // prints into the same capture.
                const std::int32_t rowLast = LastStatus, rowFatal = FatalError;
                const std::string rowPrinted = messages.take();
                // Cleared again so that both paths start from the same state; otherwise a failure
                // of the first would show up as one of the second.
                FatalError = 0;
                TMZone = t.tmZone;
                const int caseStatus =
                    TransformVertex(t.number, heightsFlag, p.X, p.Y, p.Z, byCase[0], byCase[1], byCase[2]);
                EXPECT_EQ(rowStatus, caseStatus) << t.number;
                EXPECT_EQ(rowLast, LastStatus) << t.number;
                EXPECT_EQ(rowFatal, FatalError) << t.number;
                // take() also empties the capture, so the next pass starts without this one's
                // text.
                EXPECT_EQ(rowPrinted, messages.take()) << t.number;
                if (rowStatus == 0) {
                    // Compares the 24 bytes of the three doubles, which is stricter than ==: 0.0
                    // and -0.0 would differ. After a failure the outputs aren't compared.
                    EXPECT_EQ(std::memcmp(byRow, byCase, sizeof byRow), 0) << t.number << " at " << p.X;
                }
            }
        }
    }
    // There is no fixture here to reset it, and a failing point may have left it set for the tests
    // that follow.
    FatalError = 0;
}

}  // namespace
}  // namespace krestel
