// Faults injected into running jobs: a write that fails at every position of
// the output, and a process killed in the middle. Whatever happens, the
// output paths keep what stood there before and the input is untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <system_error>
#include <thread>

#include "JobFixture.h"
#include "ChildProcess.h"
#include "ShapefileFiles.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "shapefile/Shapefile1.h"

namespace krestel {
namespace {

using namespace test;
namespace fs = std::filesystem;

const char* const Extensions[] = {"shp", "shx", "dbf"};

Shape Line(int vertices, double lon0)
{
    Shape s;
    s.type = SHPT_ARCZ;
    s.partStarts = {0};
    for (int v = 0; v < vertices; ++v) {
        s.x.push_back(lon0 + 1e-4 * v);
        s.y.push_back(45.5 + 1e-4 * (v % 7));
        s.z.push_back(200.0 + v % 13);
    }
    return s;
}

std::vector<std::string> TemporariesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".krestel-tmp-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits until the job's temporary .shp in `folder` holds more than `bytes`
// (the job is well into its records); false when the job ended first.
bool WaitUntilTemporaryShpHolds(const std::string& folder, std::uintmax_t bytes, pid_t job)
{
    for (int wait = 0; wait < 20000; ++wait) {
        for (const auto& name : TemporariesIn(folder)) {
            std::error_code gone;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".shp") == 0 &&
                fs::file_size(folder + "/" + name, gone) > bytes && !gone)
                return true;
        }
        if (waitpid(job, nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class FaultTest : public JobFixture {
protected:
    void WriteOldOutput()
    {
        for (const char* ext : Extensions)
            WriteBytes(Out(std::string("out.") + ext), std::string("old ") + ext);
    }
    // 600 000 vertices in 60 PolyLineZ records: long enough to act on the
    // job while it converts.
    void WriteLongInput()
    {
        std::vector<Shape> lines;
        for (int n = 0; n < 60; ++n)
            lines.push_back(Line(10000, 21.5 + 0.1 * n));
        WriteShapefile(In("in.shp"), SHPT_ARCZ, lines);
        WriteBytes(In("in.dbf"), "dbf");
    }
    void ExpectOldOutput(const std::string& what)
    {
        for (const char* ext : Extensions)
            EXPECT_EQ(ReadBytes(Out(std::string("out.") + ext)), std::string("old ") + ext) << what;
        EXPECT_TRUE(TemporariesIn(output.path()).empty()) << what;
    }

    TempDir reference;
};

TEST_F(FaultTest, AWriteFailingAtAnyPositionLosesNothing)
{
    // Small, so every byte position can be tried; the .dbf is the largest
    // file, so its copy fails at the last positions.
    WriteShapefile(In("in.shp"), SHPT_ARCZ, {Line(8, 24.0), Line(5, 26.0)});
    WriteBytes(In("in.dbf"), std::string(800, 'd'));
    const std::string inputShp = ReadBytes(In("in.shp"));
    ASSERT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), reference.file("out.shp")), 0);
    std::size_t largest = 0;
    for (const char* ext : Extensions)
        largest = std::max(largest, ReadBytes(reference.file(std::string("out.") + ext)).size());

    WriteOldOutput();
    std::string log;
    int failures = 0, exceptions = 0;
    for (std::size_t limit = 0; limit <= largest; ++limit) {
        const int code = RunWithFileSizeLimit(
            limit,
            [&] {
                try {
                    return TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")) == 0 ? 0 : 1;
                } catch (const std::system_error&) {
                    return 2;
                }
            },
            log);
        const std::string what = "file size limit " + std::to_string(limit);
        ASSERT_TRUE(code == 1 || code == 2 || (code == 0 && limit == largest)) << what << ": exit " << code;
        if (code == 1) {
            // Too little room for the headers fails the creation itself.
            EXPECT_TRUE(log == "Eroare: nu se poate scrie fisierul output\n" ||
                        log == "Eroare: nu se poate crea " + Out("out.shp") + "\n")
                << what << ": " << log;
        }
        failures += code == 1;
        exceptions += code == 2;
        if (code != 0)
            ExpectOldOutput(what);
        EXPECT_EQ(ReadBytes(In("in.shp")), inputShp) << what;
    }
    for (const char* ext : Extensions)
        EXPECT_EQ(ReadBytes(Out(std::string("out.") + ext)), ReadBytes(reference.file(std::string("out.") + ext)));
    EXPECT_GT(failures, 0);
    EXPECT_GT(exceptions, 0);  // the .dbf copy
}

TEST_F(FaultTest, AKilledJobLeavesOnlyNamedTemporaries)
{
    WriteLongInput();
    WriteOldOutput();

    const pid_t job = SpawnCli({"shapefile", "etrs89", "st70", In("in.shp"), Out("out.shp"), "--grid-dir", grids.path()});
    ASSERT_GT(job, 0);

    // Kill once the temporary .shp holds a good part of the work.
    const bool killed = WaitUntilTemporaryShpHolds(output.path(), 2u << 20, job) && kill(job, SIGKILL) == 0;
    const int status = WaitFor(job);
    ASSERT_TRUE(killed) << "the job ended before it could be killed";
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const char* ext : Extensions)
        EXPECT_EQ(ReadBytes(Out(std::string("out.") + ext)), std::string("old ") + ext);
    const auto left = TemporariesIn(output.path());
    // The command line also makes the output's .prj.
    ASSERT_EQ(left.size(), 4u);
    const std::regex named(R"(out\.krestel-tmp-[0-9a-f]{6}\.(dbf|prj|shp|shx))");
    for (const auto& name : left)
        EXPECT_TRUE(std::regex_match(name, named)) << name;
}

// SIGKILL at moments spread over a whole job replacing an existing output,
// the move into place included: every round the output paths hold the old
// set or the new set. Killed within the renames (microseconds), the old
// files are beside them under their kept names, so nothing is lost.
TEST_F(FaultTest, KillsAtAnyMomentLeaveTheOldOrTheNewSet)
{
    WriteLongInput();
    const std::vector<std::string> job = {"shapefile", "etrs89",  "st70",   In("in.shp"), Out("out.shp"),
                                          "--grid-dir", grids.path(), "--threads", "1"};
    // The new set, and how long a whole job takes (the longest of three).
    std::chrono::steady_clock::duration whole{};
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(WaitFor(SpawnCli(job)), 0);
        whole = std::max(whole, std::chrono::steady_clock::now() - start);
    }
    std::map<std::string, std::string> newSet;
    for (const char* ext : Extensions)
        newSet[ext] = ReadBytes(Out(std::string("out.") + ext));
    std::mt19937 random(1970);
    int oldSets = 0, newSets = 0, keptOld = 0;
    for (int round = 0; round < 24; ++round) {
        for (const auto& entry : fs::directory_iterator(output.path()))
            fs::remove(entry.path());
        WriteOldOutput();
        const pid_t child = SpawnCli(job);
        ASSERT_GT(child, 0);
        // From early in the conversion to well after the move.
        std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.2, 1.8)(random) * whole);
        kill(child, SIGKILL);
        WaitFor(child);
        int old = 0, fresh = 0;
        for (const char* ext : Extensions) {
            const std::string bytes = ReadBytes(Out(std::string("out.") + ext));
            old += bytes == std::string("old ") + ext;
            fresh += bytes == newSet[ext];
        }
        const std::string what = "round " + std::to_string(round);
        if (old == 3) {
            ++oldSets;
        } else if (fresh == 3) {
            ++newSets;
        } else {  // within the renames: every old file is at its path or under its kept name
            for (const char* ext : Extensions) {
                const std::string oldBytes = std::string("old ") + ext;
                bool safe = ReadBytes(Out(std::string("out.") + ext)) == oldBytes;
                // The kept name may be a second name of a file still at its path.
                for (const auto& entry : fs::directory_iterator(output.path()))
                    safe = safe || (entry.path().filename().string().rfind(std::string("out.") + ext + ".krestel-old-",
                                                                             0) == 0 &&
                                    ReadBytes(entry.path().string()) == oldBytes);
                EXPECT_TRUE(safe) << what << ": the old ." << ext << " is neither at its path nor kept";
            }
            ++keptOld;
        }
    }
    // The moments reach both sides of the move.
    EXPECT_GT(oldSets, 0);
    EXPECT_GT(newSets, 0);
    std::cerr << "old sets " << oldSets << ", new sets " << newSets << ", killed within the renames " << keptOld
              << '\n';
}

TEST_F(FaultTest, GridsChangedDuringAJobNeitherKillItNorReachIt)
{
    WriteLongInput();
    ASSERT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), reference.file("out.shp")), 0);

    // A job ETRS89 -> Stereo 70 with heights reads the quasi-geoid and the
    // Stereo 70 grid; each change is made to both, as a user dropping in new
    // grids would (cp truncates first, then writes).
    const std::string gridNames[] = {QuasigeoidGridName, Stereo70GridName};
    TempDir otherGrids;
    WriteGrid(otherGrids.file(QuasigeoidGridName), testGeoidSpec, ScalarNodes(testGeoidSpec, [](double, double) { return 7.0; }));
    WriteGrid(otherGrids.file(Stereo70GridName), testPlaneSpec, ConstantVectorNodes(testPlaneSpec, 1.0, 2.0));
    const struct {
        const char* what;
        std::function<void(const std::string& name)> change;
        bool whileConverting;  // false: at once, racing the job's first lookups
    } rows[] = {
        {"truncated to 200 bytes", [&](const std::string& g) { fs::resize_file(grids.file(g), 200); }, true},
        {"truncated to 0 bytes", [&](const std::string& g) { fs::resize_file(grids.file(g), 0); }, true},
        {"rewritten in place", [&](const std::string& g) { WriteBytes(grids.file(g), ReadBytes(otherGrids.file(g))); }, true},
        {"deleted", [&](const std::string& g) { fs::remove(grids.file(g)); }, true},
        {"truncated as the job starts", [&](const std::string& g) { fs::resize_file(grids.file(g), 200); }, false},
    };
    for (const auto& row : rows) {
        WriteTestGrids(grids);
        WriteOldOutput();
        const pid_t job = SpawnCli({"shapefile", "etrs89", "st70", In("in.shp"), Out("out.shp"), "--grid-dir",
                                    grids.path()});
        ASSERT_GT(job, 0);
        const bool converting = !row.whileConverting || WaitUntilTemporaryShpHolds(output.path(), 1u << 20, job);
        for (const auto& name : gridNames)
            row.change(name);
        const int status = WaitFor(job);
        ASSERT_TRUE(converting) << row.what << ": the job ended before the grids were changed";
        ASSERT_TRUE(WIFEXITED(status)) << row.what << ": ended by signal " << WTERMSIG(status);
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == 0 || (code == 3 && !row.whileConverting)) << row.what << ": exit " << code;
        if (code == 0) {
            // Converted with the grids as the job first read them.
            for (const char* ext : Extensions)
                EXPECT_TRUE(ReadBytes(Out(std::string("out.") + ext)) == ReadBytes(reference.file(std::string("out.") + ext)))
                    << row.what << ": ." << ext << " differs from the conversion with the original grids";
            EXPECT_TRUE(TemporariesIn(output.path()).empty()) << row.what;
        } else {
            ExpectOldOutput(row.what);
        }
    }
}

}  // namespace
}  // namespace krestel
