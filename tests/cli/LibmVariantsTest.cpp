// How far results move with the C library's variants of sin, cos, atan, exp
// and log. glibc picks one variant per CPU when the program starts: on a CPU
// with FMA and AVX2 the FMA variants, otherwise the plain SSE2 ones, and the
// two differ in the last bits. The tunable below hides FMA and AVX2 from glibc
// so the child process runs the SSE2 variants, as on an older CPU.
//
// What we promise: with the same C library and the same CPU features the
// output is the same bytes, run after run; with other variants every number
// stays within the tolerances below, and a point that fails fails in both.
// On a CPU without FMA or AVX2 both runs take the same variants and the
// cross-mode check reduces to the byte comparison; the test passes there too.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestGrids.h"

namespace krestel {
namespace {

using namespace test;

// glibc 2.33 and later spell the features AVX2 and FMA; glibc 2.26..2.32
// spelled them AVX2_Usable and FMA_Usable. Names a glibc does not know are skipped.
constexpr const char* nonFmaTunables = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX2_Usable,-FMA_Usable";

// Largest differences measured between the two modes on glibc 2.36 (x86-64
// with FMA and AVX2), 1 000 000 points over Romania for each of the twelve
// FROM TO pairs, grids of data/grids: 1.0e-8 m (LAEA northing, 22 ulps),
// 6.8e-9 m on the Stereo planes, 5.0e-14 degree of latitude (5.5e-9 m) and
// 4.6e-13 m of height. The tolerances keep a factor of five over them and
// are still far below the 1 mm that the output rounds metres to.
constexpr double metreTolerance = 5e-8;
constexpr double degreeTolerance = 5e-13;  // about 5.5e-8 m on the ground

struct Output {
    int exitCode;
    std::string out;
};

// Runs `krestel points FROM TO --exact` on the file `input`, with GLIBC_TUNABLES
// removed from the environment, or set to hide FMA and AVX2.
Output Points(const TempDir& work, const std::string& from, const std::string& to, const std::string& input,
              const std::string& grids, bool nonFma)
{
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0)
            envp.push_back(*e);
    std::string tunables = nonFmaTunables;
    if (nonFma)
        envp.push_back(tunables.data());
    envp.push_back(nullptr);

    const std::string output = work.file("stdout");
    const pid_t child =
        SpawnCli({"points", from, to, "--exact", "--grid-dir", grids}, {input, output, ""}, envp.data());
    if (child < 0)
        return {-1, ""};
    const int status = WaitFor(child);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(output)};
}

std::vector<std::vector<std::string>> Tokens(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        lines.emplace_back();
        for (std::string word; words >> word;)
            lines.back().push_back(word);
    }
    return lines;
}

double Number(const std::string& token)
{
    double value = NAN;
    std::from_chars(token.data(), token.data() + token.size(), value);
    return value;
}

TEST(LibmVariants, SameBytesPerVariantAndWithinToleranceAcrossVariants)
{
    TempDir grids, work;
    WriteTestGrids(grids);

    // ETRS89 points spread evenly over Romania (an additive recurrence with
    // irrational steps), with heights.
    std::ostringstream etrs89;
    etrs89.precision(17);
    for (int i = 1; i <= 5000; ++i) {
        const double u = std::fmod(i * 0.7548776662466927, 1.0), v = std::fmod(i * 0.5698402909980532, 1.0);
        etrs89 << 20.5 + 9.0 * u << ' ' << 43.8 + 4.3 * v << ' ' << -50 + 2550 * std::fmod(i * 0.6180339887498949, 1.0)
               << '\n';
    }
    // Points that must fail: off the grids, and near a grid's edge.
    WriteBytes(work.file("etrs89"), etrs89.str() + "10 45 3\n29 49.8 100\n");
    // Plane inputs: the program's own conversions of those points, without
    // the ones that failed, and two that must fail.
    const struct {
        const char *code, *from;
    } planes[] = {{"st70", "etrs89"}, {"st30", "etrs89"}, {"tmz34", "st70"}, {"tmz35", "st70"}, {"laea", "st70"}};
    for (const auto& plane : planes) {
        std::string kept;
        int count = 0;
        const Output converted = Points(work, plane.from, plane.code, work.file(plane.from), grids.path(), false);
        for (const auto& line : Tokens(converted.out))
            if (line.size() == 3 && line[0] != "*") {
                kept += line[0] + ' ' + line[1] + ' ' + line[2] + '\n';
                ++count;
            }
        ASSERT_GT(count, 4000) << plane.code;
        WriteBytes(work.file(plane.code), kept + "-3000000 -3000000 0\n30000 990000 100\n");
    }

    const struct {
        const char *from, *to;
    } pairs[] = {{"etrs89", "st70"}, {"etrs89", "st30"}, {"st30", "st70"},  {"st70", "tmz34"},
                 {"st70", "tmz35"},  {"st70", "laea"},   {"st70", "etrs89"}, {"st30", "etrs89"},
                 {"st70", "st30"},   {"tmz34", "st70"},  {"tmz35", "st70"},  {"laea", "st70"}};
    for (const auto& pair : pairs) {
        const std::string name = std::string(pair.from) + " " + pair.to;
        const std::string input = work.file(pair.from);
        const Output plain = Points(work, pair.from, pair.to, input, grids.path(), false);
        const Output nonFma = Points(work, pair.from, pair.to, input, grids.path(), true);
        EXPECT_TRUE(Points(work, pair.from, pair.to, input, grids.path(), false).out == plain.out)
            << name << ": a second run differs";
        EXPECT_TRUE(Points(work, pair.from, pair.to, input, grids.path(), true).out == nonFma.out)
            << name << ": a second run without FMA differs";
        EXPECT_EQ(plain.exitCode, 1) << name;
        EXPECT_EQ(nonFma.exitCode, 1) << name;

        const auto a = Tokens(plain.out), b = Tokens(nonFma.out);
        ASSERT_EQ(a.size(), b.size()) << name;
        const bool degrees = std::string(pair.to) == "etrs89";  // longitude, latitude, height
        int failed = 0, differing = 0;
        for (std::size_t line = 0; line < a.size(); ++line) {
            ASSERT_EQ(a[line].size(), 3u) << name << " line " << line + 1;
            ASSERT_EQ(b[line].size(), 3u) << name << " line " << line + 1;
            for (int k = 0; k < 3; ++k) {
                if (a[line][k] == "*" || b[line][k] == "*") {
                    EXPECT_EQ(a[line][k], b[line][k]) << name << " line " << line + 1;
                    failed += k == 0;
                    continue;
                }
                const double x = Number(a[line][k]), y = Number(b[line][k]);
                differing += x != y;
                EXPECT_LE(std::fabs(x - y), degrees && k < 2 ? degreeTolerance : metreTolerance)
                    << name << " line " << line + 1 << ": " << a[line][k] << " / " << b[line][k];
            }
        }
        EXPECT_EQ(failed, 2) << name;
        // How many numbers moved, for the record: none when the CPU has no FMA or AVX2.
        ::testing::Test::RecordProperty(pair.from + std::string("_") + pair.to + "_differing", differing);
    }
}

}  // namespace
}  // namespace krestel
