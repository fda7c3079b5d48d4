// Point files as surveyors keep them: point names, columns after the
// coordinates, ';', tab and ',' separated files with a column header, and
// plane coordinates written northing first. The numbers of each line must be
// those of the same point given as a plain "X Y Z" line; names, separators,
// the rest of the line and headers are checked as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestGrids.h"
#include "points/Points.h"

namespace krestel {
namespace {

using namespace test;

struct PointsRun {
    int status;
    std::string out, err;
};

PointsRun PointsOn(int threads, const char* from, const char* to, bool northingFirst, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = RunPoints(*FindTransformation(from, to), PointsFormat{false, northingFirst, threads}, in, out, err);
    return {status, out.str(), err.str()};
}

// The run on one thread; on three threads it must give the same.
PointsRun Points(const char* from, const char* to, bool northingFirst, const std::string& input)
{
    const PointsRun one = PointsOn(1, from, to, northingFirst, input);
    const PointsRun three = PointsOn(3, from, to, northingFirst, input);
    EXPECT_EQ(three.status, one.status) << input;
    EXPECT_EQ(three.out, one.out) << input;
    EXPECT_EQ(three.err, one.err) << input;
    return one;
}

// A row: `input` run through `points FROM TO [--ne]` must give `expected`,
// where {0}, {1} and {2} stand for the numbers that `plain`, the same point
// as a plain line easting (or longitude) first, gives without --ne.
struct Row {
    const char* from;
    const char* to;
    bool northingFirst;
    const char* input;
    const char* plain;
    const char* expected;
};

std::vector<std::string> PlainNumbers(const Row& row)
{
    const PointsRun run = Points(row.from, row.to, false, std::string(row.plain) + "\n");
    EXPECT_EQ(run.status, 0) << row.plain << ": " << run.err;
    std::vector<std::string> numbers;
    std::istringstream words(run.out);
    for (std::string word; words >> word;)
        numbers.push_back(word);
    return numbers;
}

std::string Expected(const Row& row)
{
    const std::vector<std::string> numbers = PlainNumbers(row);
    std::string text = row.expected;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const std::string mark = "{" + std::to_string(k) + "}";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, mark.size(), numbers[k]);
    }
    return text;
}

class PointsFormats : public ::testing::Test {
protected:
    void SetUp() override { WriteTestGrids(grids); }

    // Runs every row and returns the runs for checks of status and messages.
    std::vector<PointsRun> RunRows(const std::vector<Row>& rows)
    {
        std::vector<PointsRun> runs;
        for (const Row& row : rows) {
            runs.push_back(Points(row.from, row.to, row.northingFirst, row.input));
            EXPECT_EQ(runs.back().out, Expected(row)) << row.from << ' ' << row.to << ": " << row.input;
        }
        return runs;
    }
    void ExpectAllConverted(const std::vector<PointsRun>& runs, const std::vector<Row>& rows)
    {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].status, 0) << rows[k].input;
            EXPECT_EQ(runs[k].err, "") << rows[k].input;
        }
    }

    TempDir grids;
};

TEST_F(PointsFormats, NamesSeparatorsAndRestOfTheLineAreKept)
{
    const std::vector<Row> rows = {
        {"etrs89", "st70", false, "P12 26.1 44.43 120\n", "26.1 44.43 120", "P12 {0} {1} {2}\n"},
        {"etrs89", "st70", false, "  Borna-7   26.1 44.43\t120  gard beton  \n", "26.1 44.43 120",
         "Borna-7 {0} {1} {2} gard beton\n"},
        {"etrs89", "st70", false, "P3 23.6 46.77 gard, beton\n", "23.6 46.77", "P3 {0} {1} gard, beton\n"},
        {"etrs89", "st70", false, "ST_101\t23.6\t46.77\tcod 3\tgard, beton\n", "23.6 46.77",
         "ST_101\t{0}\t{1}\tcod 3\tgard, beton\n"},
        {"etrs89", "st70", false, "P1,26.1,44.43,120,BR,\n", "26.1 44.43 120", "P1,{0},{1},{2},BR,\n"},
        {"etrs89", "st70", false, "Borna 7 ; 26.1 ; 44.43 ; 120\r\n", "26.1 44.43 120", "Borna 7;{0};{1};{2}\n"},
        {"etrs89", "st70", false, "26.1;44.43;120\n", "26.1 44.43 120", "{0};{1};{2}\n"},
        {"etrs89", "st70", false, ";23.6;46.77;;gard\n", "23.6 46.77", ";{0};{1};;gard\n"},
        {"etrs89", "st70", false, "\xEF\xBB\xBF" "P2;26.1;44.43\n", "26.1 44.43", "P2;{0};{1}\n"},
        // A number after Y is Z; after Z, with a name, it is kept as the rest.
        {"etrs89", "st70", false, "P1 23.6 46.77 12\n", "23.6 46.77 12", "P1 {0} {1} {2}\n"},
        {"etrs89", "st70", false, "P1 26.1 44.43 120 12\n", "26.1 44.43 120", "P1 {0} {1} {2} 12\n"},
        {"etrs89", "st70", false, "26.1 44.43 120 borna\n", "26.1 44.43 120", "{0} {1} {2} borna\n"},
        // Two or three numbers alone are written as before, at blanks.
        {"etrs89", "st70", false, "26.1,44.43,120\n", "26.1 44.43 120", "{0} {1} {2}\n"},
        {"st70", "etrs89", false, "S1\t587700\t326177\t80\tx\n", "587700 326177 80", "S1\t{0}\t{1}\t{2}\tx\n"},
    };
    ExpectAllConverted(RunRows(rows), rows);
}

TEST_F(PointsFormats, FirstLineWithoutNumbersIsAHeader)
{
    const std::vector<Row> rows = {
        {"etrs89", "st70", false, "name,X,Y,H\nP1,26.1,44.43,120\nP2,26.1,44.43,120,\n", "26.1 44.43 120",
         "name,X,Y,H\nP1,{0},{1},{2}\nP2,{0},{1},{2},\n"},
        {"etrs89", "st70", false, "# lucrarea 12\n\nPunct;X;Y;Z\r\nP1;26.1;44.43;120\r\n", "26.1 44.43 120",
         "Punct;X;Y;Z\nP1;{0};{1};{2}\n"},
        {"etrs89", "st70", false, "\xEF\xBB\xBF" "Punct;X;Y;Z;Cod 2024\nP1;26.1;44.43;120;7\n", "26.1 44.43 120",
         "\xEF\xBB\xBF" "Punct;X;Y;Z;Cod 2024\nP1;{0};{1};{2};7\n"},
        // After a header, two or three numbers alone are written with its
        // separator, so the output reads as the same table.
        {"st70", "etrs89", false, "Punct\tE\tN\nS1\t587700\t326177\n587700\t326177\n", "587700 326177",
         "Punct\tE\tN\nS1\t{0}\t{1}\n{0}\t{1}\n"},
        {"etrs89", "st70", false, "X,Y,H\n26.1,44.43,120\n", "26.1 44.43 120", "X,Y,H\n{0},{1},{2}\n"},
    };
    ExpectAllConverted(RunRows(rows), rows);
}

TEST_F(PointsFormats, NorthingFirstForPlaneCoordinatesOnly)
{
    const std::vector<Row> rows = {
        {"st70", "etrs89", true, "P5 326177 587700 80 borna\n", "587700 326177 80", "P5 {0} {1} {2} borna\n"},
        {"st70", "etrs89", true, "326177 587700\n", "587700 326177", "{0} {1}\n"},
        {"etrs89", "st70", true, "P5,26.1,44.43,120\n", "26.1 44.43 120", "P5,{1},{0},{2}\n"},
        {"etrs89", "st70", true, "26.1 44.43\n", "26.1 44.43", "{1} {0}\n"},
        {"st70", "laea", true, "P6;326177;587700;80\n", "587700 326177 80", "P6;{1};{0};{2}\n"},
        {"st70", "tmz35", true, "326177 587700 80\n", "587700 326177 80", "{1} {0} {2}\n"},
        {"st30", "st70", true, "510000 470000 123.456\n", "470000 510000 123.456", "{1} {0} {2}\n"},
    };
    ExpectAllConverted(RunRows(rows), rows);
}

TEST_F(PointsFormats, FailedPointsKeepTheirTextAndBadLinesStayBad)
{
    const std::vector<Row> rows = {
        {"etrs89", "st70", false, "Borna-9 10 45 3 pierduta\n", "26.1 44.43", "Borna-9 * * * pierduta\n"},
        {"etrs89", "st70", false, "P9;10;45;;x\n", "26.1 44.43", "P9;*;*;;x\n"},
        // After a point, so that none of them can be a header.
        {"etrs89", "st70", false, "26.1 44.43\n1 2 3 4\n", "26.1 44.43", "{0} {1}\n*\n"},
        {"etrs89", "st70", false, "26.1 44.43\n26.1 44.43 120 12 borna\n", "26.1 44.43", "{0} {1}\n*\n"},
        {"etrs89", "st70", false, "26.1 44.43\nP1 26.1\n", "26.1 44.43", "{0} {1}\n*\n"},
        {"etrs89", "st70", false, "26.1 44.43\nP1;26,1;44,43\n", "26.1 44.43", "{0} {1}\n*\n"},
        {"etrs89", "st70", false, "26.1 44.43\nP1,26.1;44.43\n", "26.1 44.43", "{0} {1}\n*\n"},
        {"etrs89", "st70", false, "26.1 44.43\nPunct;X;Y\n", "26.1 44.43", "{0} {1}\n*\n"},
    };
    const std::vector<PointsRun> runs = RunRows(rows);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].status, 1) << rows[k].input;
        const std::string message = k < 2 ? "Eroare: linia 1: punctul nu se poate transforma\n"
                                          : "Eroare: linia 2: se asteapta doua sau trei numere\n";
        EXPECT_NE(runs[k].err.find(message), std::string::npos) << rows[k].input << runs[k].err;
    }
}

// Many batches of lines on three threads: a header, skipped lines, names,
// failures spread through them; the same output, messages and status.
TEST_F(PointsFormats, ThreadsGiveTheOneThreadOutput)
{
    std::string input = "Punct;X;Y;H;Cod\n";
    for (int n = 0; n < 20000; ++n) {
        const double lon = 23.0 + (n % 997) * 0.003, lat = 45.0 + (n % 991) * 0.002;
        if (n % 1500 == 7)
            input += "# comment\n\n";
        if (n % 2300 == 11)
            input += "P" + std::to_string(n) + ";10;45;100;afara\n";
        else if (n % 3100 == 5)
            input += "nu e punct\n";
        else
            input += "P" + std::to_string(n) + ";" + std::to_string(lon) + ";" + std::to_string(lat) + ";" +
                     std::to_string(100 + n % 300) + ";borna\n";
    }
    const PointsRun run = Points("etrs89", "st70", false, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Eroare: linia 15: punctul nu se poate transforma\n"), std::string::npos);
    EXPECT_LT(std::count(run.err.begin(), run.err.end(), '\n'), 100) << "most points convert";
}

// Point names that are numbers, as total stations write them: the run with
// --names (`names`) or without, on one thread and on three, must give the
// same output, messages and status.
PointsRun NamedPoints(const char* from, const char* to, bool northingFirst, bool names, const std::string& input)
{
    PointsRun runs[2];
    for (const int threads : {1, 3}) {
        std::istringstream in(input);
        std::ostringstream out, err;
        PointsFormat format{false, northingFirst, threads};
        format.names = names;
        PointsTally tally;
        const int status = RunPoints(*FindTransformation(from, to), format, in, out, err, &tally);
        runs[threads == 1 ? 0 : 1] = {status, out.str(), err.str()};
        EXPECT_EQ(tally.names, names || err.str().find("(--names); line") != std::string::npos) << input;
    }
    EXPECT_EQ(runs[1].status, runs[0].status) << input;
    EXPECT_EQ(runs[1].out, runs[0].out) << input;
    EXPECT_EQ(runs[1].err, runs[0].err) << input;
    return runs[0];
}

// A row of names: `input` run through `points FROM TO [--ne] [--names]` must
// give `expected` ({0}, {1}, {2}: the numbers of `plain`, the same point as
// a plain line without --ne and --names) with status `status`, and its
// messages must be `err` (each {n} a line number of a hint or of the note).
struct NamesRow {
    const char* from;
    const char* to;
    bool northingFirst;
    bool names;
    const char* input;
    const char* plain;
    const char* expected;
    int status;
    std::string err;
};

std::string Note(int line)
{
    return "krestel: the first field of each line is read as the point's name (--names); line " +
           std::to_string(line) + " converts only so\n";
}
std::string Hint(int line)
{
    return "krestel: line " + std::to_string(line) +
           ": with its first field read as the point's name (--names) the line converts\n";
}
std::string NotAPoint(int line) { return "Eroare: linia " + std::to_string(line) + ": se asteapta doua sau trei numere\n"; }

TEST_F(PointsFormats, NumericNamesForcedDecidedOrLeft)
{
    // The total station's point 101 of the README, Stereo 70 northing first.
    const char* station = "587907.546 325819.991 72.007";
    const std::vector<NamesRow> rows = {
        // --names: the first field is the name, whatever it is.
        {"st70", "etrs89", true, true, "101 325819.991 587907.546 72.007\n", station, "101 {0} {1} {2}\n", 0, ""},
        {"st70", "etrs89", true, true, "101 325819.991 587907.546\n", "587907.546 325819.991", "101 {0} {1}\n", 0,
         ""},
        {"st70", "etrs89", true, true, "101;325819.991;587907.546;72.007;borna\n", station,
         "101;{0};{1};{2};borna\n", 0, ""},
        {"st70", "etrs89", true, true, "P12 325819.991 587907.546 72.007 gard\n", station, "P12 {0} {1} {2} gard\n",
         0, ""},
        {"st70", "etrs89", true, true, "Nr;N;E;H\n101;325819.991;587907.546;72.007\n", station,
         "Nr;N;E;H\n101;{0};{1};{2}\n", 0, ""},
        {"etrs89", "st70", false, true, "7 26.1 44.43\n", "26.1 44.43", "7 {0} {1}\n", 0, ""},
        // Two numbers alone have no name.
        {"etrs89", "st70", false, true, "7 26.1 44.43\n26.1 44.43\n", "26.1 44.43", "7 {0} {1}\n*\n", 1, NotAPoint(2)},
        // Without --names: the first point line converts only with its
        // number read as the name, so every line is read so, said once.
        {"st70", "etrs89", true, false, "101 325819.991 587907.546 72.007\n102 325819.991 587907.546 72.007\n",
         station, "101 {0} {1} {2}\n102 {0} {1} {2}\n", 0, Note(1)},
        {"st70", "etrs89", true, false, "# statia 3\n\n101 325819.991 587907.546\n", "587907.546 325819.991",
         "101 {0} {1}\n", 0, Note(3)},
        {"st70", "etrs89", false, false, "101\t587907.546\t325819.991\t72.007\tborna\n", station,
         "101\t{0}\t{1}\t{2}\tborna\n", 0, Note(1)},
        // A header, then numeric names: decided at the first point line.
        {"st70", "etrs89", true, false, "Nr;N;E;H\n101;325819.991;587907.546;72.007\n", station,
         "Nr;N;E;H\n101;{0};{1};{2}\n", 0, Note(2)},
        {"st70", "etrs89", true, false, "\xEF\xBB\xBF" "Nr N E H\n101 325819.991 587907.546 72.007\n", station,
         "\xEF\xBB\xBF" "Nr N E H\n101 {0} {1} {2}\n", 0, Note(2)},
        // After the decision a line without a name is no point.
        {"st70", "etrs89", true, false, "101 325819.991 587907.546 72.007\n325819.991 587907.546\n", station,
         "101 {0} {1} {2}\n*\n", 1, Note(1) + NotAPoint(2)},
        // Both readings convert: the reading of old, nothing said.
        {"st70", "etrs89", false, false, "500000 587907.546 325819.991\n", "500000 587907.546 325819.991",
         "{0} {1} {2}\n", 0, ""},
        // The first point line has no numeric name: the reading of old for
        // the whole input; a later line that would convert with its number
        // as the name says so after its failure.
        {"st70", "etrs89", true, false,
         "P1 325819.991 587907.546 72.007\n101 325819.991 587907.546 72.007\n", station,
         "P1 {0} {1} {2}\n*\n", 1, NotAPoint(2) + Hint(2)},
        // Neither reading of the first point line converts: nothing decided;
        // the hint where the name would make the line convert.
        {"st70", "etrs89", true, false, "101 10 20 30\n102 325819.991 587907.546 72.007\n", station, "*\n*\n", 1,
         NotAPoint(1) + NotAPoint(2) + Hint(2)},
    };
    for (const NamesRow& row : rows) {
        const PointsRun run = NamedPoints(row.from, row.to, row.northingFirst, row.names, row.input);
        EXPECT_EQ(run.out, Expected({row.from, row.to, false, row.input, row.plain, row.expected})) << row.input;
        EXPECT_EQ(run.status, row.status) << row.input;
        EXPECT_EQ(run.err, row.err) << row.input;
    }
}

// Many batches of lines on three threads after a decision for names made at
// the first point line, behind a header and comments.
TEST_F(PointsFormats, NamesDecidedBeforeTheThreadsHoldForEveryBatch)
{
    std::string input = "# statia 3\nNr N E H cod\n";
    std::string expected = "Nr N E H cod\n";
    const std::vector<std::string> numbers = PlainNumbers({"st70", "etrs89", false, "", "587907.546 325819.991 72.007", ""});
    ASSERT_EQ(numbers.size(), 3u);
    for (int n = 0; n < 20000; ++n) {
        if (n % 1500 == 7)
            input += "# comment\n\n";
        input += std::to_string(100 + n) + " 325819.991 587907.546 72.007 borna\n";
        expected += std::to_string(100 + n) + " " + numbers[0] + " " + numbers[1] + " " + numbers[2] + " borna\n";
    }
    const PointsRun run = NamedPoints("st70", "etrs89", true, false, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, Note(3));
    EXPECT_TRUE(run.out == expected) << "the output differs from the named reading";
}

}  // namespace
}  // namespace krestel
