// The C library over the vertex dispatcher: each point goes through
// ConvertPoint, the function `krestel points` and the server convert with,
// on the ordered parallel engine of the command line. No exception crosses
// into C.
#include "library/krestel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "common/Date.h"
#include "common/Messages.h"
#include "conversion/Distributor.h"
#include "conversion/Transformations.h"
#include "geodesy/GridFile.h"
#include "parallel/Cores.h"
#include "parallel/OrderedBatches.h"
#include "shapefile/Shapefile1.h"

struct krestel_context {
    krestel_context(std::string folder, int threadCount) : grids(std::move(folder)), threads(threadCount)
    {
        static std::atomic<unsigned long long> opened{0};
        serial = ++opened;
    }
    krestel::GridFolder grids;
    int threads;
    unsigned long long serial;  // never reused, unlike the address
};

namespace {

using krestel::Transformation;

// The library's own copy of the message settings: one message a line, as
// the command line writes them. Set at load, before any call converts.
const bool everyMessageOnItsLine = (krestel::EndEveryMessage(true), true);

constexpr std::size_t pointsPerBatch = 32768;
constexpr const char* RefusedLine = "Eroare: punctul nu se poate transforma";

// What krestel_message gives on this thread.
struct LastCall {
    unsigned long long context = 0;  // its serial; 0: none
    std::string message;
};
thread_local LastCall lastCall;

void CopyMessage(const std::string& text, char* error, std::size_t size)
{
    if (!error || size == 0)
        return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(error, text.data(), length);
    error[length] = '\0';
}

// Why `folder` cannot serve as a grid folder, or "".
std::string FolderProblem(const std::string& folder)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return "cannot use the grid folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return "cannot use the grid folder " + folder + ": not a folder";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return "cannot use the grid folder " + folder + ": " + std::strerror(errno);
    ::closedir(listing);
    for (const char* name : {krestel::QuasigeoidGridName, krestel::Stereo70GridName, krestel::Stereo30GridName}) {
        if (::stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return "";
    }
    return "cannot use the grid folder " + folder + ": it holds none of the grid files " +
           krestel::QuasigeoidGridName + ", " + krestel::Stereo70GridName + ", " + krestel::Stereo30GridName;
}

krestel_context* Open(const char* gridDir, int threads, char* error, std::size_t errorSize)
{
    std::error_code failure;
    const std::string given = gridDir && *gridDir ? gridDir : "";
    const std::filesystem::path folder =
        given.empty() ? std::filesystem::current_path(failure) : std::filesystem::absolute(given, failure);
    if (failure) {
        CopyMessage("cannot use the grid folder " + given + ": " + failure.message(), error, errorSize);
        return nullptr;
    }
    const std::string problem = FolderProblem(folder.string());
    if (!problem.empty()) {
        CopyMessage(problem, error, errorSize);
        return nullptr;
    }
    CopyMessage("", error, errorSize);
    return new krestel_context(folder.string(), krestel::ThreadsToUse(threads));
}

// The arrays of one call.
struct Points {
    double *x, *y, *z;
    unsigned char* failed;
};

// A run of consecutive points converted on one thread, and what it found.
struct PointRange {
    std::size_t begin = 0, end = 0;
    long refused = 0;
    std::string firstMessage;  // the first refused point's messages
};

// What the method printed for a refused point, as lines, then the refusal.
std::string RefusalMessage(const std::string& printed)
{
    std::string text = printed;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text + (text.empty() ? "" : "\n") + RefusedLine;
}

void MarkRefused(const Points& points, std::size_t i)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    points.x[i] = nan;
    points.y[i] = nan;
    if (points.z)
        points.z[i] = nan;
    if (points.failed)
        points.failed[i] = 1;
}

// One point through the dispatcher; a damaged grid refuses it with the
// reader's description, as it would any other fault of the grids.
bool ConvertOne(const Transformation& t, const Points& points, std::size_t i)
{
    double outX, outY, outZ;
    int status;
    try {
        status = krestel::ConvertPoint(t, points.x[i], points.y[i], points.z ? &points.z[i] : nullptr, outX, outY,
                                       outZ);
    } catch (const krestel::GridIoError& error) {
        krestel::WriteMessage(error.what());
        status = -1;
    }
    if (status != 0)
        return false;
    points.x[i] = outX;
    points.y[i] = outY;
    if (points.z)
        points.z[i] = outZ;
    if (points.failed)
        points.failed[i] = 0;
    return true;
}

void ConvertRange(const krestel_context& context, const Transformation& t, const Points& points, PointRange& range)
{
    const krestel::GridFolderOnThread grids(context.grids);
    std::ostringstream printed;
    std::ostream discarded(nullptr);
    std::optional<krestel::ThreadMessageCapture> capture(std::in_place, printed);
    for (std::size_t i = range.begin; i < range.end; ++i) {
        if (ConvertOne(t, points, i)) {
            if (range.refused == 0 && printed.tellp() > 0)
                printed.str("");
            continue;
        }
        MarkRefused(points, i);
        if (range.refused++ == 0) {
            range.firstMessage = RefusalMessage(printed.str());
            // Only the first refusal's messages are kept.
            capture.emplace(discarded);
        }
    }
}

// Converts on the context's threads, in ranges handed back in order; the
// first range with a refusal holds the first refused point.
long ConvertAll(const krestel_context& context, const Transformation& t, const Points& points, std::size_t count,
                std::string& message)
{
    if (context.threads <= 1 || count <= pointsPerBatch) {
        PointRange all;
        all.end = count;
        ConvertRange(context, t, points, all);
        message = all.firstMessage;
        return all.refused;
    }
    long refused = 0;
    std::size_t next = 0;
    krestel::OrderedBatches<PointRange> workers(
        context.threads - 1, [&](PointRange& range) { ConvertRange(context, t, points, range); });
    workers.ReadConvertWrite(
        [&](bool& ended) {
            PointRange range;
            range.begin = next;
            range.end = next = std::min(count, next + pointsPerBatch);
            ended = next == count;
            return range;
        },
        [&](PointRange& range) {
            if (refused == 0 && range.refused > 0)
                message = std::move(range.firstMessage);
            refused += range.refused;
            return true;
        });
    return refused;
}

// The transformation of two codes, or null with the usage error's line.
const Transformation* PairOf(const char* from, const char* to, std::string& message)
{
    for (const char* code : {from, to}) {
        if (!code || !krestel::ParseSystem(code)) {
            message = "unknown system code \"" + std::string(code ? code : "(null)").substr(0, 40) +
                      "\": etrs89, st70, st30, tmz34, tmz35 or laea";
            return nullptr;
        }
    }
    const Transformation* t = krestel::FindTransformation(from, to);
    if (!t)
        message = krestel::InvalidPairLine;
    return t;
}

long Transform(krestel_context* context, const char* from, const char* to, std::size_t count, const Points& points)
{
    std::string& message = lastCall.message;
    message.clear();
    lastCall.context = context ? context->serial : 0;
    if (!context) {
        message = "krestel_transform: no context (krestel_open gives one)";
        return -1;
    }
    const Transformation* t = PairOf(from, to, message);
    if (!t)
        return -1;
    if (count > 0 && (!points.x || !points.y)) {
        message = "krestel_transform: x and y are needed";
        return -1;
    }
    return ConvertAll(*context, *t, points, count, message);
}

}  // namespace

extern "C" {

krestel_context* krestel_open(const char* grid_dir, char* error, size_t error_size)
{
    return krestel_open_threads(grid_dir, 0, error, error_size);
}

krestel_context* krestel_open_threads(const char* grid_dir, int threads, char* error, size_t error_size)
{
    try {
        return Open(grid_dir, threads, error, error_size);
    } catch (const std::exception& failure) {
        CopyMessage(std::string("cannot open the grid folder: ") + failure.what(), error, error_size);
        return nullptr;
    }
}

long krestel_transform(krestel_context* ctx, const char* from, const char* to, size_t count, double* x, double* y,
                       double* z, unsigned char* failed)
{
    try {
        return Transform(ctx, from, to, count, Points{x, y, z, failed});
    } catch (const std::exception& failure) {
        // Out of memory or threads: no point can be trusted to be converted.
        lastCall.message = std::string("krestel_transform: ") + failure.what();
        return -1;
    }
}

const char* krestel_message(const krestel_context* ctx)
{
    return !ctx || lastCall.context == ctx->serial ? lastCall.message.c_str() : "";
}

void krestel_close(krestel_context* ctx)
{
    delete ctx;
}

const char* krestel_version(void)
{
    return KRESTEL_VERSION;
}

const char* krestel_transformations(void)
{
    static const std::string table = krestel::TransformationsJson();
    return table.c_str();
}

}  // extern "C"
