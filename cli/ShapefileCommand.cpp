#include "cli/ShapefileCommand.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cli/Progress.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/Transformations.h"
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

// One file: the .prj check, then the job with its GIS extras. Messages go to
// `messages`; gives the exit status.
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
            return 1;
        }
    }
    if (!codes.transformation) {
        messages << InvalidPairLine << '\n' << std::flush;
        return 1;
    }
    if (progress)
        extras.progress = [progress](int done, int total, std::int64_t vertices) {
            progress->Records(done, total, vertices);
        };
    const MessageBinding bound(messages);
    try {
        return TransformShapefile(*codes.transformation, job.input, job.output, extras) == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        messages << "\nkrestel: " << error.what() << '\n';
        return 1;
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

// A file's job in a process of its own (the job keeps its state in
// globals); its messages come back through a pipe when it ends.
struct RunningJob {
    std::size_t index;
    int pipe;
};

pid_t StartJob(const Codes& codes, const FileJob& job, const ShapefileOptions& options, const JobExtras& extras,
               int& readEnd)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::ostringstream messages;
        const int status = ConvertOne(codes, job, options, extras, messages, nullptr);
        // A pipe holds 64 KiB: the child must never wait for the parent.
        const std::string text = messages.str().substr(0, 60000);
        if (::write(channel[1], text.data(), text.size()) < 0)
            ::_exit(1);
        ::_exit(status);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return -1;
    }
    readEnd = channel[0];
    return child;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

int RunMany(const Codes& codes, const std::vector<FileJob>& jobs, const ShapefileOptions& options)
{
    ProgressLine progress(std::cerr, !options.quiet && ProgressLine::StandardErrorIsTerminal());
    const int cores = CoresAvailable();
    const std::size_t parallel = static_cast<std::size_t>(options.jobs > 0 ? options.jobs : cores);
    JobExtras extras = GisExtras(codes.transformation->target);
    // The files at once share the cores, unless told otherwise.
    extras.threads = options.threads > 0 ? options.threads : std::max(1, cores / static_cast<int>(parallel));
    std::map<pid_t, RunningJob> running;
    std::vector<std::string> failures(jobs.size());
    std::vector<bool> failed(jobs.size(), false);
    std::size_t next = 0, done = 0;
    bool forwarded = false;
    while (done < jobs.size()) {
        // Interrupted: no new file is started, and the files under way stop
        // and clean up after themselves.
        if (JobStopRequested() && !forwarded) {
            for (const auto& child : running)
                ::kill(child.first, SIGINT);
            forwarded = true;
        }
        if (JobStopRequested() && running.empty())
            break;
        while (!JobStopRequested() && next < jobs.size() && running.size() < parallel) {
            int readEnd = -1;
            const pid_t child = StartJob(codes, jobs[next], options, extras, readEnd);
            if (child < 0) {
                failed[next] = true;
                failures[next] = "krestel: cannot start a process for this file";
                ++done;
            } else {
                running[child] = {next, readEnd};
            }
            ++next;
        }
        if (running.empty())
            continue;
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0)
            continue;  // a signal came first
        const auto found = running.find(ended);
        if (found == running.end())
            continue;
        const std::size_t index = found->second.index;
        failures[index] = ReadAll(found->second.pipe);
        failed[index] = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        running.erase(found);
        progress.Files(static_cast<int>(++done), static_cast<int>(jobs.size()));
    }
    progress.Clear();
    for (std::size_t n = next; n < jobs.size(); ++n) {
        failed[n] = true;
        failures[n] = "not started: interrupted";
    }

    const auto failedCount = static_cast<std::size_t>(std::count(failed.begin(), failed.end(), true));
    std::cerr << "krestel: " << jobs.size() - failedCount << " converted, " << failedCount << " failed"
              << (failedCount ? ":" : "") << '\n';
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        if (!failed[n])
            continue;
        // One line a message, each naming its file.
        std::istringstream lines(failures[n]);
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
    return failedCount == 0 ? 0 : 1;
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
    return 2;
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
    if (!codes.transformation)
        return UsageError(InvalidPairLine);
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
