// Input: byte 0 picks the transformation case (1 + byte % 12); bytes 1..4 are
// the length L of the .shp, little-endian (cut to what follows); then L bytes
// of .shp, and the rest is the .shx. The .dbf is a small fixed table. The job
// runs over the demo grids with the free-space check always satisfied. A
// failed job (status -1, GridIoError or std::system_error) must leave nothing
// in the output folder; a job that succeeded leaves exactly its three files.
// The job run again with its conversions on three worker threads must print,
// throw and write the same.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "TestFiles.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "geodesy/GridFile.h"
#include "shapefile/Shapefile1.h"

namespace krestel::fuzz {

namespace {

constexpr std::size_t prefixBytes = 5;

// The input files and the output folder, made once.
struct JobFolders {
    JobFolders()
    {
        std::filesystem::create_directory(output());
        std::filesystem::copy_file(KRESTEL_SOURCE_DIR "/data/sample/road_etrs89.dbf", input().file("in.dbf"));
    }
    const test::TempDir& input() const { return root; }
    std::string output() const { return root.file("out"); }

    test::TempDir root;
};

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the job, on the calling thread alone or, with `extras`, with its
// conversions on worker threads; true when it succeeded. `outcome` gets
// what it printed and what it threw.
bool RunJob(int transformationCase, const std::string& input, const std::string& output, const JobExtras* extras,
            std::string& outcome)
{
    std::ostringstream messages;
    const MessageBinding binding(messages);
    bool done = false;
    try {
        const char* from = SourceCodeOf(transformationCase);
        const char* to = TargetCodeOf(transformationCase);
        done = (extras ? TransformShapefile(from, to, input, output, *extras)
                       : TransformShapefile(from, to, input, output)) == 0;
    } catch (const GridIoError& error) {
        messages << "thrown: " << error.what();
    } catch (const std::system_error& error) {
        messages << "thrown: " << error.what();
    }
    outcome = messages.str();
    return done;
}

// The files left in `folder`, by name, removed.
std::vector<std::pair<std::string, std::string>> TakeFiles(const std::string& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : NamesIn(folder)) {
        files.emplace_back(name, test::ReadBytes(folder + "/" + name));
        std::filesystem::remove(folder + "/" + name);
    }
    return files;
}

class GenerousFreeSpace {
public:
    GenerousFreeSpace() { SetFreeSpaceQuery([](const std::string&) { return std::int64_t{1} << 50; }); }
    ~GenerousFreeSpace() { SetFreeSpaceQuery(nullptr); }
};

}  // namespace

int FuzzJob(const std::uint8_t* data, std::size_t size)
{
    if (size < prefixBytes)
        return 0;
    static const JobFolders folders;
    const SavedGlobals saved;
    const GenerousFreeSpace freeSpace;
    WorkDir = DemoGridFolder();
    FatalError = 0;

    const int transformationCase = 1 + data[0] % 12;
    const std::size_t declared = data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::size_t>(data[4]) << 24;
    const std::size_t shpBytes = std::min(declared, size - prefixBytes);
    const char* shp = reinterpret_cast<const char*>(data + prefixBytes);
    test::WriteBytes(folders.input().file("in.shp"), std::string(shp, shpBytes));
    test::WriteBytes(folders.input().file("in.shx"), std::string(shp + shpBytes, size - prefixBytes - shpBytes));

    std::string printed, printedOnThreads;
    const bool done =
        RunJob(transformationCase, folders.input().file("in.shp"), folders.output() + "/out", nullptr, printed);
    const std::vector<std::string> left = NamesIn(folders.output());
    if (done)
        Require(left == std::vector<std::string>{"out.dbf", "out.shp", "out.shx"}, "a job that succeeded left other files");
    else
        Require(left.empty(), "a failed job left files behind");
    const auto files = TakeFiles(folders.output());

    // Its conversions on worker threads, a few records a batch: the same.
    JobExtras onThreads;
    onThreads.threads = 3;
    SetVerticesPerBatch(8);
    const bool doneOnThreads = RunJob(transformationCase, folders.input().file("in.shp"), folders.output() + "/out",
                                      &onThreads, printedOnThreads);
    SetVerticesPerBatch(0);
    Require(doneOnThreads == done && printedOnThreads == printed && TakeFiles(folders.output()) == files,
            "the job on threads differs from the job on one");
    return 0;
}

}  // namespace krestel::fuzz
