// Faults injected into running jobs: a write that fails at every position of
// the output, and a process killed in the middle. Whatever happens, the
// output paths keep what stood there before and the input is untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <system_error>
#include <thread>

#include "JobFixture.h"
#include "ChildProcess.h"
#include "ShapefileFiles.h"
#include "TestGrids.h"
#include "common/Date.h"
#include "shapefile/Shapefile1.h"

extern char** environ;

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

class FaultTest : public JobFixture {
protected:
    void WriteOldOutput()
    {
        for (const char* ext : Extensions)
            WriteBytes(Out(std::string("out.") + ext), std::string("old ") + ext);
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
    std::vector<Shape> lines;
    for (int n = 0; n < 60; ++n)
        lines.push_back(Line(10000, 21.5 + 0.1 * n));
    WriteShapefile(In("in.shp"), SHPT_ARCZ, lines);
    WriteBytes(In("in.dbf"), "dbf");
    WriteOldOutput();

    const std::string cli = KRESTEL_CLI;
    std::vector<std::string> args = {cli, "shapefile", "etrs89", "st70", In("in.shp"), Out("out.shp"),
                                     "--grid-dir", grids.path()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t job = 0;
    ASSERT_EQ(posix_spawn(&job, cli.c_str(), &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);

    // Kill once the temporary .shp holds a good part of the work.
    bool killed = false;
    for (int wait = 0; wait < 20000 && !killed; ++wait) {
        for (const auto& name : TemporariesIn(output.path())) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".shp") == 0 &&
                fs::file_size(Out(name)) > (2u << 20)) {
                kill(job, SIGKILL);
                killed = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = 0;
    waitpid(job, &status, 0);
    ASSERT_TRUE(killed) << "the job ended before it could be killed";
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const char* ext : Extensions)
        EXPECT_EQ(ReadBytes(Out(std::string("out.") + ext)), std::string("old ") + ext);
    const auto left = TemporariesIn(output.path());
    ASSERT_EQ(left.size(), 3u);
    const std::regex named(R"(out\.krestel-tmp-[0-9a-f]{6}\.(dbf|shp|shx))");
    for (const auto& name : left)
        EXPECT_TRUE(std::regex_match(name, named)) << name;
}

}  // namespace
}  // namespace krestel
