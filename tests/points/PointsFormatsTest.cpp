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

}  // namespace
}  // namespace krestel
