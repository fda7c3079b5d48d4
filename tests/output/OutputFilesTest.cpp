// How a finished job puts its files in place: forced to the disk before the
// renames, the folder after them, all under a lock per output path; what a
// failure at each of these calls leaves; and many jobs writing one output
// at once.
#include "output/OutputFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <shapefil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "JobFixture.h"
#include "ShapefileFiles.h"

namespace krestel {
namespace {

using namespace test;
namespace fs = std::filesystem;

const char* const Extensions[] = {"shp", "shx", "dbf"};
const char* const WriteFailure = "Eroare: nu se poate scrie fisierul output\n";

// The real calls, each written down (temporary names as "TMP", folders
// dropped) and the one numbered `failAt` failing instead.
class RecordingFileSystem : public OutputFileSystem {
public:
    explicit RecordingFileSystem(int failAt = -1) : failAt_(failAt) {}

    bool SyncFile(const std::string& path) override
    {
        return Call("sync " + Name(path)) && OutputFileSystem::SyncFile(path);
    }
    bool Rename(const std::string& from, const std::string& to) override
    {
        return Call("rename " + Name(from) + " " + Name(to)) && OutputFileSystem::Rename(from, to);
    }
    bool SyncFolder(const std::string& folder) override
    {
        return Call("sync folder") && OutputFileSystem::SyncFolder(folder);
    }
    int Lock(const std::string& lockPath) override
    {
        return Call("lock " + Name(lockPath)) ? OutputFileSystem::Lock(lockPath) : -1;
    }
    void Unlock(const std::string& lockPath, int handle) override
    {
        calls.push_back("unlock " + Name(lockPath));
        OutputFileSystem::Unlock(lockPath, handle);
    }

    std::vector<std::string> calls;

private:
    bool Call(const std::string& call)
    {
        const bool fails = static_cast<int>(calls.size()) == failAt_;
        calls.push_back(call);
        return !fails;
    }
    static std::string Name(const std::string& path)
    {
        static const std::regex temporary(R"(krestel-tmp-[0-9a-f]{6})");
        return std::regex_replace(fs::path(path).filename().string(), temporary, "TMP");
    }

    int failAt_;
};

// Renames followed by a pause: jobs of different pauses that overlap end
// in another order than they began, which is what mixes unguarded outputs.
class SlowRenames : public OutputFileSystem {
public:
    bool Rename(const std::string& from, const std::string& to) override
    {
        const bool renamed = OutputFileSystem::Rename(from, to);
        std::this_thread::sleep_for(pause);
        return renamed;
    }
    std::chrono::milliseconds pause{0};
};

const std::vector<std::string> CallsOfAJob = {
    "sync out.TMP.shp",  "sync out.TMP.shx", "sync out.TMP.dbf", "lock out.krestel-lock",
    "rename out.TMP.shx out.shx", "rename out.TMP.dbf out.dbf", "rename out.TMP.shp out.shp",
    "sync folder",       "unlock out.krestel-lock",
};

class OutputFilesTest : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        WriteShapefile(In("in.shp"), SHPT_POINTZ, {PointZAt(25.0, 46.0, 300.0)});
        WriteBytes(In("in.dbf"), "new dbf");
        for (const char* ext : Extensions)
            WriteBytes(Out(std::string("out.") + ext), std::string("old ") + ext);
    }
    void TearDown() override
    {
        SetOutputFileSystem(nullptr);
        JobFixture::TearDown();
    }

    // The names in the output folder besides out.shp, out.shx and out.dbf.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(output.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "out.shp" && name != "out.shx" && name != "out.dbf")
                names.push_back(name);
        }
        return names;
    }
    bool OutputIsOld(const char* ext) const
    {
        return ReadBytes(Out(std::string("out.") + ext)) == std::string("old ") + ext;
    }
};

TEST_F(OutputFilesTest, DataReachesTheDiskBeforeTheRenamesAndTheFolderAfterThem)
{
    RecordingFileSystem recording;
    SetOutputFileSystem(&recording);
    ASSERT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), 0) << messages.take();
    EXPECT_EQ(recording.calls, CallsOfAJob);
    EXPECT_EQ(ReadBytes(Out("out.dbf")), "new dbf");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(OutputFilesTest, AFailingCallFailsTheJobAndLeavesNoTemporaries)
{
    // Up to the first rename the old output stays whole; a failing folder
    // sync comes after the renames, so the new output stands but may not
    // survive a power loss, and the job says so by failing.
    for (int failAt = 0; failAt < 8; ++failAt) {
        for (const char* ext : Extensions)
            WriteBytes(Out(std::string("out.") + ext), std::string("old ") + ext);
        RecordingFileSystem failing(failAt);
        SetOutputFileSystem(&failing);
        const std::string what = "failing " + CallsOfAJob[failAt];
        EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), -1) << what;
        EXPECT_EQ(messages.take(), WriteFailure) << what;
        EXPECT_TRUE(Leftovers().empty()) << what << ": " << (Leftovers().empty() ? "" : Leftovers()[0]);
        if (failAt <= 4) {
            for (const char* ext : Extensions)
                EXPECT_TRUE(OutputIsOld(ext)) << what << ": ." << ext;
        }
        if (failAt == 7) {
            EXPECT_EQ(ReadBytes(Out("out.dbf")), "new dbf") << what;
        }
        // Once the lock is taken it is given back and its file removed.
        const bool locked = failAt > 3;
        EXPECT_EQ(failing.calls.back() == "unlock out.krestel-lock", locked) << what;
    }
}

// Every call of the file system, the second names and removals included,
// the one numbered `failAt` failing; `failed` names the call that failed.
class FailingCall : public OutputFileSystem {
public:
    explicit FailingCall(int failAt) : failAt_(failAt) {}
    bool SyncFile(const std::string& path) override { return Call("sync") && OutputFileSystem::SyncFile(path); }
    bool Rename(const std::string& from, const std::string& to) override
    {
        return Call("rename " + fs::path(to).filename().string()) && OutputFileSystem::Rename(from, to);
    }
    bool Link(const std::string& from, const std::string& to) override
    {
        return Call("link " + fs::path(from).filename().string()) && OutputFileSystem::Link(from, to);
    }
    bool Remove(const std::string& path) override
    {
        return Call("remove " + fs::path(path).filename().string()) && OutputFileSystem::Remove(path);
    }
    bool SyncFolder(const std::string& folder) override
    {
        return Call("sync folder") && OutputFileSystem::SyncFolder(folder);
    }
    int Lock(const std::string& lockPath) override { return Call("lock") ? OutputFileSystem::Lock(lockPath) : -1; }

    int calls = 0;
    std::string failed;

private:
    bool Call(const std::string& what)
    {
        if (calls++ != failAt_)
            return true;
        failed = what;
        return false;
    }
    int failAt_;
};

TEST_F(OutputFilesTest, AFailureAtAnyStepOfTheMoveLeavesTheWholeOldSet)
{
    // The old set: the three files, a .prj and .cpg the new output replaces,
    // a spatial index it removes.
    const std::vector<std::string> oldSet = {"shp", "shx", "dbf", "prj", "cpg", "qix"};
    JobExtras extras;
    extras.prjText = "new prj";
    extras.threads = 1;
    int calls = 0;
    for (int failAt = 0;; ++failAt) {
        for (const std::string& ext : oldSet)
            WriteBytes(Out("out." + ext), "old " + ext);
        FailingCall failing(failAt);
        SetOutputFileSystem(&failing);
        const int result = TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp"), extras);
        messages.take();
        const std::string what = "failing call " + std::to_string(failAt) + " (" + failing.failed + ")";
        if (result == 0 || failing.failed == "sync folder") {
            // The whole new set: every call done, a second name refused and the
            // old file renamed aside instead, a kept name that could not be
            // dropped (it stays), or the folder sync after the renames.
            EXPECT_EQ(ReadBytes(Out("out.prj")), "new prj") << what;
            EXPECT_EQ(ReadBytes(Out("out.dbf")), "new dbf") << what;
            EXPECT_FALSE(fs::exists(Out("out.qix"))) << what;
            EXPECT_FALSE(fs::exists(Out("out.cpg"))) << what;
            if (failing.failed.empty()) {
                calls = failing.calls;
                break;
            }
            continue;
        }
        EXPECT_EQ(result, -1) << what;
        for (const std::string& ext : oldSet)
            EXPECT_EQ(ReadBytes(Out("out." + ext)), "old " + ext) << what << ": ." << ext;
        std::vector<std::string> left = Leftovers();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& n) { return n == "out.prj" || n == "out.cpg" || n == "out.qix"; }),
                   left.end());
        EXPECT_TRUE(left.empty()) << what << ": " << (left.empty() ? "" : left[0]);
    }
    EXPECT_GT(calls, 12);  // syncs, lock, second names, removal, renames, folder sync, drops
}

// Killed outright (here at its second rename) a move leaves a mix at the
// paths, the old files under their kept names and a journal; the next move
// into the same output first puts the old set back.
class KilledAtRename : public OutputFileSystem {
public:
    explicit KilledAtRename(int killAt) : killAt_(killAt) {}
    bool Rename(const std::string& from, const std::string& to) override
    {
        if (renames_++ == killAt_)
            raise(SIGKILL);
        return OutputFileSystem::Rename(from, to);
    }

private:
    int killAt_;
    int renames_ = 0;
};

TEST_F(OutputFilesTest, AMoveKilledInTheMiddleIsUndoneByTheNext)
{
    const pid_t child = fork();
    if (child == 0) {
        KilledAtRename killed(1);  // after the .shx stands, before the .dbf
        SetOutputFileSystem(&killed);
        TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp"));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(OutputIsOld("shx"));  // the mix a kill within the renames leaves
    EXPECT_TRUE(OutputIsOld("shp"));
    EXPECT_TRUE(fs::exists(Out("out.krestel-lock.journal")));
    // The next job fails at its first rename: it leaves what it found, which
    // is the whole old set again, and nothing of either move.
    struct FailsToMoveItsFiles : OutputFileSystem {
        bool Rename(const std::string& from, const std::string& to) override
        {
            return from.find(".krestel-tmp-") == std::string::npos && OutputFileSystem::Rename(from, to);
        }
    } failing;
    SetOutputFileSystem(&failing);
    EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), -1);
    messages.take();
    for (const char* ext : Extensions)
        EXPECT_TRUE(OutputIsOld(ext)) << ext;
    std::vector<std::string> left = Leftovers();
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](const std::string& n) { return n.find(".krestel-tmp-") != std::string::npos; }),
               left.end());  // the killed job's own temporaries stay, as after any kill
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(OutputFilesTest, AFolderAtAnOutputPathStopsTheJobBeforeAnyRename)
{
    fs::remove(Out("out.dbf"));
    fs::create_directory(Out("out.dbf"));
    EXPECT_EQ(TransformShapefile("etrs89", "st70", In("in.shp"), Out("out.shp")), -1);
    EXPECT_EQ(messages.take(), WriteFailure);
    EXPECT_TRUE(OutputIsOld("shp"));
    EXPECT_TRUE(OutputIsOld("shx"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(OutputFilesTest, JobsWritingOneOutputAtOnceNeverMixTheirFiles)
{
    // Sixteen inputs of different record counts and tables; every round all
    // sixteen convert to the same output at once, and the three files there
    // must afterwards be one input's whole conversion.
    constexpr int jobs = 16, rounds = 20;
    TempDir references;
    std::vector<std::array<std::string, 3>> expected(jobs);
    for (int n = 0; n < jobs; ++n) {
        std::vector<Shape> points;
        for (int r = 0; r <= n * 3; ++r)
            points.push_back(PointZAt(22.0 + 0.1 * r, 44.5 + 0.05 * n, 100.0 + r));
        const std::string name = "in" + std::to_string(n);
        WriteShapefile(In(name + ".shp"), SHPT_POINTZ, points);
        WriteBytes(In(name + ".dbf"), "table of input " + std::to_string(n));
        ASSERT_EQ(TransformShapefile("etrs89", "st70", In(name + ".shp"), references.file(name + ".shp")), 0);
        for (int e = 0; e < 3; ++e)
            expected[n][e] = ReadBytes(references.file(name + "." + Extensions[e]));
    }

    // Each job a process of its own, as two windows or two scripts would be,
    // pausing 0 to 3 ms after each of its renames.
    SlowRenames slow;
    SetOutputFileSystem(&slow);
    for (int round = 0; round < rounds; ++round) {
        // The children start converting together, when the parent closes the pipe.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int n = 0; n < jobs; ++n) {
            const pid_t child = fork();
            if (child == 0) {
                close(start[1]);
                char go;
                while (read(start[0], &go, 1) < 0 && errno == EINTR) {
                }
                slow.pause = std::chrono::milliseconds(n % 4);
                std::ostringstream quiet;
                BindMessages(&quiet);
                _exit(TransformShapefile("etrs89", "st70", In("in" + std::to_string(n) + ".shp"), Out("out.shp")) == 0
                          ? 0 : 1);
            }
            children.push_back(child);
        }
        close(start[0]);
        close(start[1]);
        for (const pid_t child : children) {
            ASSERT_GT(child, 0);
            const int status = WaitFor(child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        std::array<std::string, 3> found;
        for (int e = 0; e < 3; ++e)
            found[e] = ReadBytes(Out(std::string("out.") + Extensions[e]));
        int from = -1;
        for (int n = 0; n < jobs; ++n)
            if (found[0] == expected[n][0])
                from = n;
        if (from < 0) {
            ADD_FAILURE() << "round " << round << ": the .shp is no input's conversion";
            continue;
        }
        EXPECT_TRUE(found[1] == expected[from][1]) << "round " << round << ": .shx not of input " << from;
        EXPECT_TRUE(found[2] == expected[from][2]) << "round " << round << ": .dbf not of input " << from;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "round " << round;
    }
}

}  // namespace
}  // namespace krestel
