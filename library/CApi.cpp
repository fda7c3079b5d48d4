// The C library over the vertex dispatcher: each point goes through
// ConvertPoint, the function `krestel points` and the server convert with,
// on the ordered parallel engine of the command line, and its outcome
// becomes a krestel_code. No exception crosses into C.
#include "library/krestel.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "common/Date.h"
#include "common/Outcome.h"
#include "conversion/Distributor.h"
#include "conversion/Transformations.h"
#include "geodesy/GridFile.h"
#include "parallel/Cores.h"
#include "parallel/WorkerPool.h"
#include "shapefile/Shapefile1.h"

struct krestel_context {
    krestel_context(std::string folder, int threadCount)
        : grids(std::move(folder)), threads(threadCount), pool(threadCount - 1)
    {
        static std::atomic<unsigned long long> opened{0};
        serial = ++opened;
    }
    krestel::GridContext grids;
    int threads;
    krestel::WorkerPool pool;  // threads - 1 workers; the caller is the last
    unsigned long long serial;  // never reused, unlike the address
};

namespace {

using krestel::Transformation;

constexpr std::size_t pointsPerBatch = 32768;
constexpr const char* RefusedLine = "Eroare: punctul nu se poate transforma";

// What krestel_message and krestel_last_code give on this thread.
struct LastCall {
    unsigned long long context = 0;  // its serial; 0: none
    std::string message;
    int code = KRESTEL_OK;
};
thread_local LastCall lastCall;

// The contexts open now. A pointer krestel_close took is no context any
// more: the functions given one do nothing with it, until a later
// krestel_open happens to give the same address.
struct OpenContexts {
    std::mutex mutex;  // a plain mutex: one thread locks it for fork(), the child's unlocks it
    std::unordered_set<const krestel_context*> contexts;
};

OpenContexts* NewRegistry()
{
    static OpenContexts* const registry = new OpenContexts;  // never destroyed: threads may call during exit
    // Held across fork(), so that a child never inherits it locked by a
    // thread it does not have.
    ::pthread_atfork([] { registry->mutex.lock(); }, [] { registry->mutex.unlock(); },
                     [] { registry->mutex.unlock(); });
    return registry;
}

OpenContexts& Registry()
{
    static OpenContexts* const registry = NewRegistry();
    return *registry;
}

bool IsOpen(const krestel_context* context)
{
    OpenContexts& registry = Registry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.contexts.count(context) != 0;
}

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
    // More threads than cores convert no faster; each costs a stack.
    const int used = std::min(krestel::ThreadsToUse(threads), krestel::CoresAvailable());
    std::unique_ptr<krestel_context> context(new krestel_context(folder.string(), used));
    {
        OpenContexts& registry = Registry();
        const std::lock_guard<std::mutex> lock(registry.mutex);
        registry.contexts.insert(context.get());
    }
    CopyMessage("", error, errorSize);
    return context.release();
}

// The arrays of one call.
struct Points {
    double *x, *y, *z;
    unsigned char* failed;  // 1 where refused, or null
    unsigned char* codes;   // each point's krestel_code, or null
};

// A run of consecutive points converted on one thread, and what it found.
struct PointRange {
    std::size_t begin = 0, end = 0;
    long refused = 0;
    krestel::Outcome firstRefusal;  // of the first point refused
    krestel::Outcome setupFault;    // a grid missing or damaged: the range stopped there
};

void MarkRefused(const Points& points, std::size_t i, krestel::Fault fault)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    points.x[i] = nan;
    points.y[i] = nan;
    if (points.z)
        points.z[i] = nan;
    if (points.failed)
        points.failed[i] = 1;
    if (points.codes)
        points.codes[i] = static_cast<unsigned char>(fault);
}

bool Finite(const Points& points, std::size_t i)
{
    return std::isfinite(points.x[i]) && std::isfinite(points.y[i]) && (!points.z || std::isfinite(points.z[i]));
}

// One point through the dispatcher; its outcome.
krestel::Outcome ConvertOne(const krestel::GridContext& grids, const Transformation& t, const Points& points,
                            std::size_t i)
{
    if (!Finite(points, i))
        return {krestel::Fault::NotFinite, krestel::GridId::None, {}};
    double outX, outY, outZ;
    krestel::Outcome outcome =
        krestel::ConvertPoint(grids, t, points.x[i], points.y[i], points.z ? &points.z[i] : nullptr, outX, outY, outZ);
    if (!outcome.ok())
        return outcome;
    points.x[i] = outX;
    points.y[i] = outY;
    if (points.z)
        points.z[i] = outZ;
    if (points.failed)
        points.failed[i] = 0;
    if (points.codes)
        points.codes[i] = KRESTEL_OK;
    return outcome;
}

void ConvertRange(const krestel_context& context, const Transformation& t, const Points& points, PointRange& range)
{
    for (std::size_t i = range.begin; i < range.end; ++i) {
        krestel::Outcome outcome = ConvertOne(context.grids, t, points, i);
        if (outcome.ok())
            continue;
        if (krestel::IsSetupFault(outcome.fault)) {
            range.setupFault = std::move(outcome);
            return;
        }
        MarkRefused(points, i, outcome.fault);
        if (range.refused++ == 0)
            range.firstRefusal = std::move(outcome);
    }
}

// The message of a refused point: what the command line prints for it,
// then the refusal's line.
std::string RefusalMessage(const krestel::Outcome& outcome, const std::string& gridFolder)
{
    std::string text = krestel::PrintedText(outcome, gridFolder);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text + (text.empty() ? "" : "\n") + RefusedLine;
}

// What one call found, range after range in order.
struct CallResult {
    long refused = 0;
    krestel::Outcome firstRefusal, setupFault;

    void Add(PointRange& range)
    {
        if (refused == 0 && range.refused > 0)
            firstRefusal = std::move(range.firstRefusal);
        refused += range.refused;
        if (setupFault.ok())
            setupFault = std::move(range.setupFault);
    }
};

// Converts on the context's threads, range by range, and gathers what the
// ranges found in their order.
CallResult ConvertAll(krestel_context& context, const Transformation& t, const Points& points, std::size_t count)
{
    CallResult result;
    if (context.threads <= 1 || count <= pointsPerBatch) {
        PointRange all;
        all.end = count;
        ConvertRange(context, t, points, all);
        result.Add(all);
        return result;
    }
    std::vector<PointRange> ranges((count + pointsPerBatch - 1) / pointsPerBatch);
    // A grid missing or damaged ends the call: the ranges after the first
    // that met one are skipped, every range before it runs, so the fault told
    // is the first in order whatever the threads' timing.
    std::atomic<std::size_t> firstFaulty{ranges.size()};
    context.pool.Run(ranges.size(), [&](std::size_t n) {
        if (n > firstFaulty.load())
            return;
        PointRange& range = ranges[n];
        range.begin = n * pointsPerBatch;
        range.end = std::min(count, range.begin + pointsPerBatch);
        ConvertRange(context, t, points, range);
        std::size_t seen = firstFaulty.load();
        while (!range.setupFault.ok() && n < seen && !firstFaulty.compare_exchange_weak(seen, n)) {
        }
    });
    for (PointRange& range : ranges) {
        result.Add(range);
        if (!result.setupFault.ok())
            break;
    }
    return result;
}

// A call that gives -1: its code and line.
long CallFailed(int code, std::string message)
{
    lastCall.code = code;
    lastCall.message = std::move(message);
    return -1;
}

// The code as given, cut to a message's measure.
std::string Given(const char* code)
{
    return std::string(code ? code : "(null)").substr(0, 40);
}

// The usage error of a pair without a transformation: the pair, the pairs
// there are, then the command line's line.
std::string PairMessage(const char* from, const char* to)
{
    std::string pairs;
    for (const Transformation& t : krestel::Transformations)
        pairs += std::string(pairs.empty() ? "" : ", ") + krestel::Describe(t.source).name + " to " +
                 krestel::Describe(t.target).name;
    return "no transformation from " + Given(from) + " to " + Given(to) + "; the pairs are " + pairs + "\n" +
           krestel::InvalidPairLine;
}

// Why the grid file at `path` cannot be opened, as the system says it.
std::string WhyNotOpened(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::strerror(errno);
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? "opens now" : "not a regular file";
}

// The line of a call a grid failed: the grid's path, and the system's
// reason for one that cannot be opened.
std::string SetupFaultMessage(const krestel_context& context, const krestel::Outcome& fault)
{
    std::string text = "krestel_transform: " + krestel::FaultSentence(fault) + " in " + context.grids.folder();
    if (fault.fault == krestel::Fault::GridMissing) {
        const std::string& path = context.grids.PathOf(fault.grid);
        text += " (" + path + ": " + WhyNotOpened(path) + ")";
    }
    return text;
}

// The transformation of two codes, or null after the usage error.
const Transformation* PairOf(const char* from, const char* to)
{
    for (const char* code : {from, to}) {
        if (!code || !krestel::ParseSystem(code)) {
            CallFailed(KRESTEL_USAGE,
                       "unknown system code \"" + Given(code) + "\": etrs89, st70, st30, tmz34, tmz35 or laea");
            return nullptr;
        }
    }
    const Transformation* t = krestel::FindTransformation(from, to);
    if (!t)
        CallFailed(KRESTEL_INVALID_PAIR, PairMessage(from, to));
    return t;
}

long Transform(krestel_context* context, const char* from, const char* to, std::size_t count, const Points& points)
{
    lastCall = {0, "", KRESTEL_OK};
    if (!context)
        return CallFailed(KRESTEL_USAGE, "krestel_transform: no context (krestel_open gives one)");
    if (!IsOpen(context))
        return CallFailed(KRESTEL_USAGE, "krestel_transform: not an open context (closed by krestel_close?)");
    lastCall.context = context->serial;
    const Transformation* t = PairOf(from, to);
    if (!t)
        return -1;
    if (count > 0 && (!points.x || !points.y))
        return CallFailed(KRESTEL_USAGE, "krestel_transform: x and y are needed");
    CallResult result = ConvertAll(*context, *t, points, count);
    if (!result.setupFault.ok()) {
        return CallFailed(static_cast<int>(result.setupFault.fault), SetupFaultMessage(*context, result.setupFault));
    }
    if (result.refused > 0) {
        lastCall.code = static_cast<int>(result.firstRefusal.fault);
        lastCall.message = RefusalMessage(result.firstRefusal, context->grids.folder());
    }
    return result.refused;
}

long TransformGuarded(krestel_context* ctx, const char* from, const char* to, size_t count, const Points& points)
{
    try {
        return Transform(ctx, from, to, count, points);
    } catch (const std::system_error& failure) {
        // The context's threads could not all start: none of the points converted.
        return CallFailed(KRESTEL_NO_RESOURCES, "krestel_transform: cannot start the context's " +
                                                    std::to_string(ctx->threads) + " threads: " + failure.what());
    } catch (const std::exception& failure) {
        // Out of memory or threads: no point can be trusted to be converted.
        return CallFailed(KRESTEL_NO_RESOURCES, std::string("krestel_transform: ") + failure.what());
    }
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
    return TransformGuarded(ctx, from, to, count, Points{x, y, z, failed, nullptr});
}

long krestel_transform_codes(krestel_context* ctx, const char* from, const char* to, size_t count, double* x,
                             double* y, double* z, unsigned char* codes)
{
    return TransformGuarded(ctx, from, to, count, Points{x, y, z, nullptr, codes});
}

int krestel_last_code(const krestel_context* ctx)
{
    if (!ctx)
        return lastCall.code;
    return IsOpen(ctx) && lastCall.context == ctx->serial ? lastCall.code : KRESTEL_OK;
}

const char* krestel_code_name(int code)
{
    if (code == KRESTEL_USAGE)
        return "usage";
    if (code == KRESTEL_NO_RESOURCES)
        return "no_resources";
    if (code < KRESTEL_OK || code > KRESTEL_CANNOT_WRITE)
        return "unknown";
    return krestel::FaultName(static_cast<krestel::Fault>(code));
}

const char* krestel_message(const krestel_context* ctx)
{
    if (!ctx)
        return lastCall.message.c_str();
    return IsOpen(ctx) && lastCall.context == ctx->serial ? lastCall.message.c_str() : "";
}

void krestel_close(krestel_context* ctx)
{
    {
        OpenContexts& registry = Registry();
        const std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.contexts.erase(ctx) == 0)
            return;  // NULL, or closed already
    }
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
