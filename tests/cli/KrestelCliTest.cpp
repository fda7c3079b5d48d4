// The command line's contract, run as the user runs it.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "ShapefileFiles.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "conversion/Distributor.h"

namespace krestel {
namespace {

using namespace test;

// What one run of the command left behind; exitCode is -1 when the process did not exit normally.
struct CliRun {
    int exitCode;
    std::string out, err;
};

// Runs the real command through the shell against grids written anew for each test, so a test may
// damage them without affecting another. The exit codes expected below are 0 for success, 1 when
// data or a job fails, 2 for wrong usage and 3 when a grid cannot be read.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { WriteTestGrids(grids); }

    // `arguments` goes into the shell command unquoted, so a caller has to quote paths itself. The
    // three stream files are reused by each call; their contents are copied into the result before
    // the next run overwrites them.
    CliRun Krestel(const std::string& arguments, const std::string& input = "")
    {
        WriteBytes(work.file("stdin"), input);
        const std::string command = std::string("'") + KRESTEL_CLI + "' " + arguments + " < '" + work.file("stdin") +
                                    "' > '" + work.file("stdout") + "' 2> '" + work.file("stderr") + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, from which the exit code has to be extracted.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(work.file("stdout")),
                ReadBytes(work.file("stderr"))};
    }
    // Begins with a blank so that it can be appended directly to other arguments.
    std::string GridDir() const { return " --grid-dir '" + grids.path() + "'"; }

    TempDir grids, work;
};

// The comment line and the empty line produce no output, and a comma, blanks or a tab may separate
// or surround the numbers. Codes are accepted in either case: ETRS89 here, etrs89 on the way back.
TEST_F(CliTest, PointsConvertLineByLine)
{
    const CliRun run = Krestel("points ETRS89 st70" + GridDir(),
                            "# Bucharest, Cluj\n26.1 44.43 120\n\n  23.6,46.77\t\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // X easting, Y northing, 3 decimals; H = h - zeta on the test grid.
    std::istringstream lines(run.out);
    double x, y, z;
    lines >> x >> y >> z;
    // The expected value is the exact projection plus the constant correction of the test grid.
    // The tolerance is half a unit of the third decimal, the most that rounding the output can
    // add.
    EXPECT_LE(std::fabs(x - (587700.404051390 + st70dE)), 0.0005);
    EXPECT_LE(std::fabs(y - (326177.223080416 + st70dN)), 0.0005);
    // On the test grid zeta is 31.5 + 0.44 + 1.099 - 0.05181 = 32.98719 here, so a height of 120
    // becomes 87.01281.
    EXPECT_LE(std::fabs(z - (120 - TestZeta(26.1, 44.43))), 0.0005);
    // A point given without a height gets two numbers back; the line ends on both sides make sure
    // there is no third.
    EXPECT_NE(run.out.find("\n393211.273 586548.917\n"), std::string::npos) << run.out;

    const CliRun back = Krestel("points st70 etrs89" + GridDir(), "700000 630000\n");
    EXPECT_EQ(back.out, "27.635582013 47.139391460\n");
}

// Every input line here keeps its place in the output, so results can be matched to points by
// position. A point that was read but cannot be converted gives one star per number, a line that
// cannot be read a single star. Longitude 10 lies west of the test geoid, which begins at 18. Good
// lines after a bad one are still converted, yet the exit code is 1.
TEST_F(CliTest, FailedPointsAndBadLinesAreMarked)
{
    const CliRun run = Krestel("points etrs89 st70" + GridDir(), "26.1 44.43 120\n10 45 3\n1 2 3 4\n26.1 x\n23.6 46.77\n");
    EXPECT_EQ(run.exitCode, 1);
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> out;
    while (std::getline(lines, line))
        out.push_back(line);
    // Must stop the test when it fails, since the lines below index into `out`.
    ASSERT_EQ(out.size(), 5u) << run.out;
    EXPECT_EQ(out[1], "* * *");
    EXPECT_EQ(out[2], "*");
    EXPECT_EQ(out[3], "*");
    EXPECT_EQ(run.err,
              "Error: Outside bounding box of EGG97_QGRJ.GRD!\n"
              "Eroare: linia 2: punctul nu se poate transforma\n"
              "Eroare: linia 3: se asteapta doua sau trei numere\n"
              "Eroare: linia 4: se asteapta doua sau trei numere\n");
}

// A total station's line, its name a number (the README's example): with
// --names, and without it once only the named reading converts, the numbers
// are those of `points` for the same coordinates as a plain line.
TEST_F(CliTest, NumericPointNames)
{
    const CliRun plain = Krestel("points st70 etrs89" + GridDir(), "587907.546 325819.991 72.007\n");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::istringstream numbers(plain.out);
    double lon = 0, lat = 0;
    numbers >> lon >> lat;
    EXPECT_NEAR(lon, 26.10, 0.005);
    EXPECT_NEAR(lat, 44.43, 0.005);
    // Name, northing, easting, height: the order of the two coordinates is the reverse of the
    // plain line above, which is why these runs pass --ne.
    const std::string station = "101 325819.991 587907.546 72.007\n";
    // One and two threads have to give the same output and the same messages.
    for (const char* threads : {" --threads 1", " --threads 2"}) {
        const CliRun named = Krestel(std::string("points st70 etrs89 --ne --names") + threads + GridDir(), station);
        EXPECT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(named.out, "101 " + plain.out);
        EXPECT_EQ(named.err, "");
        const CliRun decided = Krestel(std::string("points st70 etrs89 --ne") + threads + GridDir(), station + station);
        EXPECT_EQ(decided.exitCode, 0) << decided.err;
        EXPECT_EQ(decided.out, "101 " + plain.out + "101 " + plain.out);
        EXPECT_EQ(decided.err, "krestel: the first field of each line is read as the point's name (--names); "
                               "line 1 converts only so\n");
    }
    // A name the first point line does not decide: the line that fails says
    // that --names would convert it.
    const CliRun hinted = Krestel("points st70 etrs89 --ne" + GridDir(), "326177 587700\n" + station);
    EXPECT_EQ(hinted.exitCode, 1);
    EXPECT_EQ(hinted.err, "Eroare: linia 2: se asteapta doua sau trei numere\n"
                          "krestel: line 2: with its first field read as the point's name (--names) the line "
                          "converts\n");
    // --names is refused as wrong usage for the convert command.
    EXPECT_EQ(Krestel("convert st70 etrs89 a.gpkg b.gpkg --names" + GridDir()).exitCode, 2);
}

TEST_F(CliTest, ADamagedGridRefusesEveryPointWithItsLineOnce)
{
    // The header takes 6 * 8 = 48 bytes; the 52 left hold six and a half doubles, which is three
    // nodes of two values and a torn fourth.
    std::filesystem::resize_file(grids.file(Stereo70GridName), 100);  // the header and a few nodes
    for (const char* threads : {" --threads 1", " --threads 2"}) {
        const CliRun run = Krestel("points etrs89 st70" + GridDir() + threads, "26.1 44.43 120\n23.6 46.77 5\n");
        EXPECT_EQ(run.exitCode, 3);  // the grids, not the data
        EXPECT_EQ(run.out, "* * *\n* * *\n");
        // The damaged grid is reported once, ahead of the lines, while each point still gets its
        // own message and its stars.
        EXPECT_EQ(run.err, "krestel: I/O error on " + grids.file(Stereo70GridName) +
                               ": read beyond end of file\n"
                               "Eroare: linia 1: punctul nu se poate transforma\n"
                               "Eroare: linia 2: punctul nu se poate transforma\n");
    }
}

// Compares the command's --exact output with TransformVertex called in this process, without any
// tolerance: the printed digits must read back to the identical double.
TEST_F(CliTest, ExactOutputReadsBackToTheSameDoubles)
{
    // The grid folder for the calls made in this process; the child gets the same one through
    // --grid-dir, so both sides work from the same files.
    WorkDir = grids.path();
    const struct {
        const char* codes;
        int transformationCase;
        double X, Y, Z;
    } rows[] = {
        {"etrs89 st70", 1, 26.1, 44.43, 120.0},
        {"st70 etrs89", 2, 588000.125, 326000.5, 80.0},
        {"st70 laea", 11, 588000.125, 326000.5, 80.0},
    };
    for (const auto& row : rows) {
        std::ostringstream input;
        // Seventeen significant digits are enough for any double to survive the way through text,
        // so the child starts from exactly the values used here.
        input.precision(17);
        input << row.X << ' ' << row.Y << ' ' << row.Z << '\n';
        const CliRun run = Krestel(std::string("points ") + row.codes + GridDir() + " --exact", input.str());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        double first, second, third;
        ASSERT_EQ(TransformVertex(row.transformationCase, 1, row.X, row.Y, row.Z, first, second, third), 0);
        // In case 11 the command prints the results in the order TransformVertex gives them; in
        // the other two rows the second result is printed first.
        const bool firstIsX = row.transformationCase == 11;
        std::istringstream numbers(run.out);
        std::string token;
        double parsed[3];
        for (double& value : parsed) {
            numbers >> token;
            std::from_chars(token.data(), token.data() + token.size(), value);
        }
        EXPECT_EQ(parsed[0], firstIsX ? first : second) << row.codes << ": " << run.out;
        EXPECT_EQ(parsed[1], firstIsX ? second : first) << row.codes << ": " << run.out;
        EXPECT_EQ(parsed[2], third) << row.codes << ": " << run.out;
    }
}

// The height passes through unchanged, with no zeta applied. The blank before it and the line end
// after it pin the complete last field.
TEST_F(CliTest, StereoThirtyToSeventyCopiesZ)
{
    const CliRun run = Krestel("points st30 st70" + GridDir(), "470000 510000 123.456\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(" 123.456\n"), std::string::npos) << run.out;
}

TEST_F(CliTest, HeightsOfAnySizeArePrintedInFull)
{
    const CliRun run = Krestel("points st30 st70" + GridDir(), "470000 510000 -1e300\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Everything after the last blank, line end included, which is why the expected size of 307
    // counts one more character.
    const std::string height = run.out.substr(run.out.rfind(' ') + 1);
    EXPECT_EQ(height.size(), 1 + 301 + 4 + 1) << height;  // sign, digits, ".000", line end
    // Matching the length alone would not show that the digits are right; reading them back to the
    // same double does.
    EXPECT_EQ(std::stod(height), -1e300);
}

// In turn: no command, a command without arguments, one code, a surplus argument, equal source and
// target, an option without its value, an unknown option, and a missing output path.
TEST_F(CliTest, UsageErrors)
{
    for (const std::string arguments :
         {"", "convert", "points etrs89", "points etrs89 st70 extra", "points etrs89 etrs89",
          "points etrs89 st70 --grid-dir", "points etrs89 st70 --fast", "shapefile etrs89 st70 in.shp"}) {
        const CliRun run = Krestel(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << arguments;
    }
    EXPECT_EQ(Krestel("--version").out, "krestel 2.01\n");
    const CliRun help = Krestel("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("ETRS89_KRASOVSCHI42_2DJ.GRD"), std::string::npos);
    EXPECT_NE(help.out.find("tmz34|tmz35 st70"), std::string::npos);
}

// Three runs of the same job: one that succeeds, one without the source .dbf and one with a
// damaged grid.
TEST_F(CliTest, ShapefileJob)
{
    Shape p;
    p.type = SHPT_POINTZ;
    p.x = {26.1};
    p.y = {44.43};
    p.z = {120};
    p.m = {0};
    WriteShapefile(work.file("in.shp"), SHPT_POINTZ, {p});
    // These three bytes are no valid table, so finding them again in out.dbf shows that the file
    // is copied and not interpreted.
    WriteBytes(work.file("in.dbf"), "dbf");
    const std::string in = " '" + work.file("in.shp") + "' '" + work.file("out") + "'";

    const CliRun ok = Krestel("shapefile etrs89 st70" + in + GridDir());
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // A successful job prints nothing on either stream.
    EXPECT_EQ(ok.err + ok.out, "");
    EXPECT_EQ(ReadBytes(work.file("out.dbf")), "dbf");

    std::filesystem::remove(work.file("in.dbf"));
    const CliRun failed = Krestel("shapefile etrs89 st70" + in + GridDir());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "Eroare: Nu se poate deschide fisierul sursa de tip .DBF\n");

    // Puts the table back so that the grid is the one thing wrong in the last run.
    WriteBytes(work.file("in.dbf"), "dbf");
    // Seven bytes are fewer than the 48 of a grid header, so reading the file runs past its end
    // and the exit code is 3 instead of 1.
    WriteBytes(grids.file(QuasigeoidGridName), "damaged");
    const CliRun thrown = Krestel("shapefile etrs89 st70" + in + GridDir());
    EXPECT_EQ(thrown.exitCode, 3);
    EXPECT_NE(thrown.err.find("read beyond end of file"), std::string::npos) << thrown.err;
}

}  // namespace
}  // namespace krestel
