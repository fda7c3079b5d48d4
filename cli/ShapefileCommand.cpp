#include "cli/ShapefileCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cli/Progress.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/Transformations.h"
#include "geodesy/GridFile.h"
#include "formats/GisOutputs.h"
#include "parallel/Cores.h"
#include "shapefile/Shapefile1.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

struct FileJob {
    std::string input, output;
};

// FROM and TO as the command line gave them, parsed once: the source alone
// (for the .prj check) and the transformation (nullptr for a pair without
// one).
struct Codes {
    std::optional<System> source;
    const Transformation* transformation;
};

// The exit status of a job that failed with `fault`: 3 for the grids, 1
// for anything else.
int FailedStatus(Fault fault)
{
    return IsSetupFault(fault) ? ExitGrids : ExitFailed;
}

// One file: the .prj check, then the job with its GIS extras, its state its
// own. Messages go to `messages`, also those of the job's thread (so files
// may convert side by side); gives the exit status.
// `extras`: the .prj and .cpg of every file to TO, made once for all.
int ConvertOne(const Codes& codes, const FileJob& job, const ShapefileOptions& options, JobExtras extras,
               std::ostream& messages, ProgressLine* progress)
{
    if (!options.force && codes.source) {
        const auto described = ContradictingPrjSystem(*codes.source, job.input);
        if (described) {
            messages << "krestel: the .prj of " << job.input << " describes " << SystemLabel(*described)
                     << ", not the chosen source " << SystemLabel(*codes.source)
                     << "; nothing written (--force converts anyway)\n";
            return ExitFailed;
        }
    }
    if (progress)
        extras.progress = [progress](int done, int total, std::int64_t vertices) {
            progress->Records(done, total, vertices);
        };
    const ThreadMessageCapture bound(messages);
    JobState state;
    try {
        return TransformShapefile(*codes.transformation, job.input, job.output, extras, state) == 0
                   ? ExitDone
                   : FailedStatus(state.fault);
    } catch (const GridIoError& error) {
        messages << "\nkrestel: " << error.what() << '\n';
        return ExitGrids;
    } catch (const std::exception& error) {
        messages << "\nkrestel: " << error.what() << '\n';
        return ExitFailed;
    }
}

bool HasShpExtension(const fs::path& path)
{
    return UpperPrintable(path.extension().string()) == ".SHP" &&
           path.filename().string().find(".krestel-tmp-") == std::string::npos;
}

// A folder as the file system knows it, whatever path reaches it.
struct FolderIdentity {
    dev_t device;
    ino_t inode;
    bool operator<(const FolderIdentity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const FolderIdentity& o) const { return device == o.device && inode == o.inode; }
};

std::optional<FolderIdentity> IdentityOf(const fs::path& folder)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderIdentity{info.st_dev, info.st_ino};
}

// What a folder walk must not enter: the output folder (a second run would
// convert its own outputs into a folder inside it), and any folder reached
// before (through a symbolic link: no loop, no file twice).
struct FolderWalk {
    fs::path outputDir;
    std::optional<FolderIdentity> output;
    std::set<FolderIdentity> seen;
    std::vector<FileJob> jobs;
};

// A folder to walk, and where its files go below the output folder.
struct FolderToWalk {
    fs::path folder, relative;
};

bool Enter(FolderWalk& walk, const fs::path& folder)
{
    const auto identity = IdentityOf(folder);
    return identity && !(walk.output && *walk.output == *identity) && walk.seen.insert(*identity).second;
}

// Adds the shapefiles of `folder`, and with `recursive` those of its real
// subfolders; symbolic links to folders are kept in `links` for later, so a
// folder is named by its real path when it has one.
void Walk(FolderWalk& walk, const FolderToWalk& at, bool recursive, std::vector<FolderToWalk>& links)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(at.folder, error))
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        std::error_code kind;
        const fs::path relative = at.relative / entry.path().filename();
        if (entry.is_directory(kind)) {
            if (!recursive)
                continue;
            if (entry.is_symlink(kind))
                links.push_back({entry.path(), relative});
            else if (Enter(walk, entry.path()))
                Walk(walk, {entry.path(), relative}, recursive, links);
        } else if (entry.is_regular_file(kind) && HasShpExtension(entry.path())) {
            walk.jobs.push_back({entry.path().string(), (walk.outputDir / relative).string()});
        }
    }
}

// The shapefiles of `folder` (and its subfolders when `recursive`), sorted,
// each with its output under `outputDir` at the same relative path.
std::vector<FileJob> FolderJobs(const fs::path& folder, const fs::path& outputDir, bool recursive)
{
    FolderWalk walk{outputDir, IdentityOf(outputDir), {}, {}};
    std::vector<FolderToWalk> links;
    Enter(walk, folder);
    Walk(walk, {folder, {}}, recursive, links);
    for (std::size_t n = 0; n < links.size(); ++n)  // links found meanwhile are appended
        if (Enter(walk, links[n].folder))
            Walk(walk, FolderToWalk(links[n]), recursive, links);
    std::sort(walk.jobs.begin(), walk.jobs.end(), [](const FileJob& a, const FileJob& b) { return a.input < b.input; });
    return walk.jobs;
}

// What the files at once share: the next file to start and what each gave.
struct ManyFiles {
    const std::vector<FileJob>& jobs;
    std::mutex mutex;
    std::size_t next = 0, done = 0;
    std::vector<std::string> messages;
    std::vector<int> statuses;  // -1: not started
};

// On one of the threads converting files: takes the next file until none is
// left or the run is interrupted (the files under way then stop and clean
// up after themselves).
void ConvertFiles(ManyFiles& many, const Codes& codes, const ShapefileOptions& options, const JobExtras& extras,
                  ProgressLine& progress)
{
    for (;;) {
        std::size_t index;
        {
            const std::lock_guard<std::mutex> lock(many.mutex);
            if (JobStopRequested() || many.next == many.jobs.size())
                return;
            index = many.next++;
        }
        std::ostringstream messages;
        const int status = ConvertOne(codes, many.jobs[index], options, extras, messages, nullptr);
        const std::lock_guard<std::mutex> lock(many.mutex);
        many.messages[index] = messages.str();
        many.statuses[index] = status;
        progress.Files(static_cast<int>(++many.done), static_cast<int>(many.jobs.size()));
    }
}

// The exit status of the whole run: the worst kind of failure among the files.
int RunStatus(const std::vector<int>& statuses)
{
    int status = ExitDone;
    for (const int file : statuses)
        if (file != ExitDone)
            status = file == ExitGrids || status == ExitGrids ? ExitGrids : ExitFailed;
    return status;
}

int RunMany(const Codes& codes, const std::vector<FileJob>& jobs, const ShapefileOptions& options)
{
    ProgressLine progress(std::cerr, !options.quiet && ProgressLine::StandardErrorIsTerminal());
    const int cores = CoresAvailable();
    const std::size_t parallel =
        std::min(jobs.size(), static_cast<std::size_t>(options.jobs > 0 ? options.jobs : cores));
    JobExtras extras = GisExtras(codes.transformation->target);
    // The files at once share the cores, unless told otherwise.
    extras.threads = options.threads > 0 ? options.threads : std::max(1, cores / static_cast<int>(parallel));
    ManyFiles many{jobs, {}, 0, 0, std::vector<std::string>(jobs.size()), std::vector<int>(jobs.size(), -1)};
    {
        std::vector<std::thread> others;
        for (std::size_t n = 1; n < parallel; ++n)
            others.emplace_back([&] { ConvertFiles(many, codes, options, extras, progress); });
        ConvertFiles(many, codes, options, extras, progress);
        for (std::thread& other : others)
            other.join();
    }
    progress.Clear();
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        if (many.statuses[n] < 0) {
            many.statuses[n] = ExitFailed;
            many.messages[n] = "not started: interrupted";
        }
    }

    const auto failedCount = static_cast<std::size_t>(
        std::count_if(many.statuses.begin(), many.statuses.end(), [](int status) { return status != ExitDone; }));
    std::cerr << "krestel: " << jobs.size() - failedCount << " converted, " << failedCount << " failed"
              << (failedCount ? ":" : "") << '\n';
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        if (many.statuses[n] == ExitDone)
            continue;
        // One line a message, each naming its file.
        std::istringstream lines(many.messages[n]);
        bool any = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty())
                continue;
            std::cerr << "  " << jobs[n].input << ": " << line << '\n';
            any = true;
        }
        if (!any)
            std::cerr << "  " << jobs[n].input << ": " << (JobStopRequested() ? "stopped: interrupted" : "failed")
                      << '\n';
    }
    return RunStatus(many.statuses);
}

bool IsFolderOutput(const std::vector<std::string>& positional)
{
    const std::string& input = positional[2];
    const std::string& output = positional.back();
    std::error_code error;
    return positional.size() > 4 || fs::is_directory(input, error) || (!output.empty() && output.back() == '/');
}

int UsageError(const std::string& what)
{
    std::cerr << "krestel: " << what << '\n';
    return ExitUsage;
}

}  // namespace

int RunShapefileCommand(const std::vector<std::string>& positional, const ShapefileOptions& options)
{
    const Codes codes{ParseSystem(positional[0]), FindTransformation(positional[0], positional[1])};
    if (!IsFolderOutput(positional)) {
        ProgressLine progress(std::cerr, !options.quiet && ProgressLine::StandardErrorIsTerminal());
        JobExtras extras = codes.transformation ? GisExtras(codes.transformation->target) : JobExtras{};
        extras.threads = options.threads;
        return ConvertOne(codes, {positional[2], positional[3]}, options, extras, progress.messages(), &progress);
    }
    const fs::path outputDir = positional.back();
    std::error_code error;
    fs::create_directories(outputDir, error);
    if (!fs::is_directory(outputDir))
        return UsageError("cannot make the output folder " + outputDir.string());

    std::vector<FileJob> jobs;
    for (std::size_t n = 2; n + 1 < positional.size(); ++n) {
        const fs::path input = positional[n];
        if (fs::is_directory(input, error)) {
            const auto found = FolderJobs(input, outputDir, options.recursive);
            jobs.insert(jobs.end(), found.begin(), found.end());
        } else {
            jobs.push_back({input.string(), (outputDir / input.filename()).string()});
        }
    }
    if (jobs.empty())
        return UsageError("no shapefile to convert");
    for (const FileJob& job : jobs)
        fs::create_directories(fs::path(job.output).parent_path(), error);
    return RunMany(codes, jobs, options);
}

}  // namespace krestel
