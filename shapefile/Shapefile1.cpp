#include "shapefile/Shapefile1.h"

#include <fcntl.h>
#include <shapefil.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/Date.h"
#include "common/Messages.h"
#include "geodesy/GridFile.h"
#include "parallel/Cores.h"
#include "parallel/OrderedBatches.h"
#include "shapefile/BufferedFile.h"
#include "conversion/Distributor.h"
#include "output/OutputFiles.h"

namespace krestel {

namespace {

constexpr std::int64_t RequiredFreeKB = 500000;

}  // namespace

int ChooseTransformationCase(const std::string& sourceCode, const std::string& targetCode)
{
    const Transformation* t = FindTransformation(sourceCode, targetCode);
    if (!t)
        return 0;
    if (t->tmZone != 0)
        TMZone = t->tmZone;
    return t->number;
}

namespace {

// ---------------------------------------------------------------- paths --

// The text from the last '.' to the end, unless a path separator or a drive
// colon follows that dot.
std::string Extension(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("\\:/", dot) != std::string::npos)
        return "";
    return path.substr(dot);
}

// `shpPath` with its last three characters replaced by `extension`.
std::string WithLastThree(const std::string& shpPath, const char* extension)
{
    return shpPath.substr(0, shpPath.size() < 3 ? 0 : shpPath.size() - 3) + extension;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// A companion file in lower case, or in upper case when only that exists
// (files copied from case-blind systems).
std::string Companion(const std::string& shpPath, const char* lower, const char* upper)
{
    const std::string lowerPath = WithLastThree(shpPath, lower);
    const std::string upperPath = WithLastThree(shpPath, upper);
    return !Exists(lowerPath) && Exists(upperPath) ? upperPath : lowerPath;
}

// Opens an existing regular file for reading and closes it again.
bool CanOpenForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

std::string OutputPathByExtensionRule(const std::string& outputPath)
{
    const std::string extension = Extension(outputPath);
    if (extension.empty())
        return outputPath + ".shp";
    if (UpperPrintable(extension) == ".SHP")
        return outputPath;
    return outputPath.substr(0, outputPath.size() - extension.size()) + ".shp";
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool AnySameFile(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs)
{
    for (const auto& out : outputs)
        for (const auto& in : inputs)
            if (SameFile(out, in))
                return true;
    return false;
}

// ------------------------------------------------------------ free space --

std::int64_t StatvfsAvailableBytes(const std::string& directory)
{
    struct statvfs info;
    if (::statvfs(directory.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

FreeSpaceQuery& CurrentFreeSpaceQuery()
{
    static FreeSpaceQuery query = StatvfsAvailableBytes;
    return query;
}

// `folder`, or the nearest folder above it that exists: the volume the
// output would go to, also when its folder is missing (the job then fails
// where the folder is needed, naming the path).
std::string NearestExistingFolder(std::string folder)
{
    struct stat info;
    while (::stat(folder.c_str(), &info) != 0) {
        const std::string parent = DirectoryOf(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

std::int64_t FreeKB(const std::string& directory)
{
    const std::int64_t bytes = CurrentFreeSpaceQuery()(directory);
    return bytes < 0 ? 0 : bytes / 1024;
}

// ------------------------------------------------------ shapelib handles --

struct ShpCloser {
    void operator()(SHPInfo* handle) const { SHPClose(handle); }
};
using ShpHandle = std::unique_ptr<SHPInfo, ShpCloser>;

struct ShpDestroyer {
    void operator()(SHPObject* object) const { SHPDestroyObject(object); }
};
using ShpObject = std::unique_ptr<SHPObject, ShpDestroyer>;

// Output written through hooks that remember any failed write, flush or
// close in the job writing on this thread: shapelib itself does not report
// them all, and its hooks carry no pointer of their own.
struct OutputWrites {
    bool failed = false;
};
thread_local OutputWrites* writesOfThisThread = nullptr;
SAHooks plainOutputHooks;

void NoteOutputFailure()
{
    if (writesOfThisThread)
        writesOfThisThread->failed = true;
}

// Makes `writes` the one the output hooks of this thread report to, for the
// life of the object.
class OutputWritesOfThisThread {
public:
    explicit OutputWritesOfThisThread(OutputWrites& writes) { writesOfThisThread = &writes; }
    ~OutputWritesOfThisThread() { writesOfThisThread = nullptr; }
    OutputWritesOfThisThread(const OutputWritesOfThisThread&) = delete;
    OutputWritesOfThisThread& operator=(const OutputWritesOfThisThread&) = delete;
};

SAOffset CheckedWrite(void* data, SAOffset size, SAOffset count, SAFile file)
{
    const SAOffset written = plainOutputHooks.FWrite(data, size, count, file);
    if (written < count)
        NoteOutputFailure();
    return written;
}
int CheckedFlush(SAFile file)
{
    const int result = plainOutputHooks.FFlush(file);
    if (result != 0)
        NoteOutputFailure();
    return result;
}
int CheckedClose(SAFile file)
{
    const int result = plainOutputHooks.FClose(file);
    if (result != 0)
        NoteOutputFailure();
    return result;
}
void OutputError(const char*)
{
    NoteOutputFailure();
}

// The job prints its own line for every failure of the library.
void Quiet(const char*) {}

SAHooks InputHooks()
{
    return BufferedFileHooks(Quiet);
}

SAHooks OutputHooks()
{
    plainOutputHooks = BufferedFileHooks(OutputError);
    SAHooks hooks = plainOutputHooks;
    hooks.FWrite = CheckedWrite;
    hooks.FFlush = CheckedFlush;
    hooks.FClose = CheckedClose;
    hooks.Error = OutputError;
    return hooks;
}

// ----------------------------------------------------------- .dbf copy --

[[noreturn]] void ThrowCopyError(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// All `size` bytes to `fd`, named `path` in the error it throws.
void WriteAll(int fd, const char* bytes, std::size_t size, const std::string& path)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            ThrowCopyError("cannot write " + path);
        done += static_cast<std::size_t>(put);
    }
}

// Byte-for-byte copy; throws std::system_error with the system's description.
void CopyFile(const std::string& from, const std::string& to)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        ThrowCopyError("cannot open " + from);
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (out.get() < 0)
        ThrowCopyError("cannot create " + to);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowCopyError("cannot read " + from);
        }
        WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(got), to);
    }
    if (out.Close() != 0)
        ThrowCopyError("cannot write " + to);
}

// Writes `bytes` as the whole content of the existing file `path`.
void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    FileDescriptor out(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (out.get() < 0)
        ThrowCopyError("cannot create " + path);
    WriteAll(out.get(), bytes.data(), bytes.size(), path);
    if (out.Close() != 0)
        ThrowCopyError("cannot write " + path);
}

// ---------------------------------------------------------------- shapes --

int Fail(const std::string& line)
{
    WriteMessageLine(line);
    return -1;
}

// The shape types a shapefile can hold; the library aborts the process when
// asked to write any other.
bool KnownShapeType(int type)
{
    switch (type) {
    case SHPT_NULL: case SHPT_POINT: case SHPT_ARC: case SHPT_POLYGON: case SHPT_MULTIPOINT:
    case SHPT_POINTZ: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_MULTIPOINTZ:
    case SHPT_POINTM: case SHPT_ARCM: case SHPT_POLYGONM: case SHPT_MULTIPOINTM: case SHPT_MULTIPATCH:
        return true;
    default:
        return false;
    }
}

// The types whose vertices carry heights in Z.
bool ShapeTypeHasZ(int type)
{
    switch (type) {
    case SHPT_POINTZ: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_MULTIPOINTZ: case SHPT_MULTIPATCH:
        return true;
    default:
        return false;
    }
}

// Bytes of a MultiPatch record's content without its optional M section.
std::uint64_t MultiPatchBytesWithoutM(const SHPObject& shape)
{
    const std::uint64_t parts = static_cast<std::uint64_t>(shape.nParts);
    const std::uint64_t vertices = static_cast<std::uint64_t>(shape.nVertices);
    return 44 + 8 * parts + 16 * vertices + 16 + 8 * vertices;
}

// The job's line for a record that cannot be written faithfully, or "".
// `fileType` is the file's shape type, `recordBytes` the record's size as the
// index gives it.
std::string RecordFault(int fileType, std::uint64_t recordBytes, const SHPObject& shape, int index)
{
    if (shape.nSHPType != SHPT_NULL && shape.nSHPType != fileType)
        return "Eroare: shape " + std::to_string(index) + " are tipul " + std::to_string(shape.nSHPType) +
               ", diferit de tipul fisierului (" + std::to_string(fileType) + ")";
    // The shapefile library drops the measures of MultiPatch records.
    if (shape.nSHPType == SHPT_MULTIPATCH && recordBytes > MultiPatchBytesWithoutM(shape))
        return "Eroare: shape " + std::to_string(index) + " de tip MultiPatch are valori M, care nu pot fi pastrate";
    return "";
}

// What converting one record's vertices gave: ok, or the outcome of the
// first vertex that failed (not_finite where the method gave a number that
// is none) and its index.
struct ShapeOutcome {
    Outcome outcome;
    int vertex = -1;
};

// Converts the vertices of `shape` in place, up to the first that fails.
ShapeOutcome ConvertShape(const GridContext& grids, SHPObject& shape, const Transformation& transformation,
                          int heightsFlag)
{
    for (int j = 0; j < shape.nVertices; ++j) {
        double first, second, third;
        Outcome outcome = ConvertVertex(grids, transformation, heightsFlag, shape.padfX[j], shape.padfY[j],
                                        shape.padfZ[j], first, second, third);
        if (outcome.ok() && !WritableOutputs(first, second, third, heightsFlag))
            outcome.fault = Fault::NotFinite;
        if (!outcome.ok())
            return {std::move(outcome), j};
        OutputsAsXY(transformation, first, second, shape.padfX[j], shape.padfY[j]);
        if (heightsFlag == 1)
            shape.padfZ[j] = third;
    }
    return {};
}

// Takes on the status a record's conversion leaves, as the dispatcher's
// steps set it: LastStatus from the last vertex converted (a number that is
// none came from a step that succeeded), FatalError from a failure of the TM
// and LAEA cases.
void NoteRecord(JobState& state, const Transformation& transformation, const SHPObject& shape,
                const ShapeOutcome& converted)
{
    if (shape.nVertices == 0)
        return;
    const bool stepFailed = !converted.outcome.ok() && converted.outcome.fault != Fault::NotFinite;
    state.lastStatus = stepFailed ? -1 : 0;
    if (stepFailed && transformation.number >= 7)
        state.fatalError = 1;
}

// Prints what the job prints for a record that failed; GridIoError for a
// grid that failed reading.
void ReportFailedVertex(const GridContext& grids, const ShapeOutcome& converted, int index)
{
    PrintOutcome(converted.outcome, grids.folder());
    WriteMessageLine("Eroare: nu se poate transforma shape " + std::to_string(index) + " vertice " +
                     std::to_string(converted.vertex));
}

// Bytes of the .shp the library has open.
std::uint64_t OpenShpBytes(const SHPInfo& input)
{
    return BufferedFileBytes(input.fpSHP);
}

// The library trusts the index: a record placed or sized beyond the end of
// the .shp would make it allocate what the index claims or read past it.
bool RecordWithinFile(const SHPInfo& input, int index, std::uint64_t shpBytes)
{
    const std::uint64_t offset = input.panRecOffset[index];
    const std::uint64_t size = input.panRecSize[index];
    return offset >= 100 && offset + 8 + size <= shpBytes;
}

// Appends the converted record; false after the job's line.
bool WriteRecord(SHPInfo* output, SHPObject& s)
{
    const ShpObject rebuilt(SHPCreateObject(s.nSHPType, s.nShapeId, s.nParts, s.panPartStart, s.panPartType,
                                            s.nVertices, s.padfX, s.padfY, s.padfZ,
                                            s.bMeasureIsUsed ? s.padfM : nullptr));
    if (!rebuilt || SHPWriteObject(output, -1, rebuilt.get()) < 0 || writesOfThisThread->failed)
        return Fail("Eroare: nu se poate scrie fisierul output"), false;
    return true;
}

// What the records of a job share on their way.
struct RecordsJob {
    const GridContext& grids;
    SHPInfo* input;
    SHPInfo* output;
    int count;
    const Transformation& transformation;
    int heightsFlag;
    const JobProgress* progress;
    JobState& state;
};

// One record read, with what its conversion gave.
struct RecordInFlight {
    ShpObject shape;            // null: it could not be read, and the reading stopped there
    std::string fault;          // RecordFault's line, or ""
    ShapeOutcome converted;
};

// Checks and converts a record that was read; true when it can be written.
bool ConvertRecord(const RecordsJob& job, RecordInFlight& record, std::uint64_t recordBytes, int index)
{
    record.fault = RecordFault(job.input->nShapeType, recordBytes, *record.shape, index);
    if (!record.fault.empty())
        return false;
    record.converted = ConvertShape(job.grids, *record.shape, job.transformation, job.heightsFlag);
    return record.converted.outcome.ok();
}

// On the job's thread, in record order: prints what the record's checks and
// conversion found, takes on its status, writes it; false after the job's
// line.
bool FinishRecord(const RecordsJob& job, RecordInFlight& record, int index)
{
    if (!record.shape)
        return Fail("Eroare: nu se poate citi shape " + std::to_string(index)), false;
    if (!record.fault.empty())
        return Fail(record.fault), false;
    job.state.fault = record.converted.outcome.fault;
    if (record.converted.outcome.failedReading())
        throw GridIoError(record.converted.outcome.detail);
    NoteRecord(job.state, job.transformation, *record.shape, record.converted);
    if (!record.converted.outcome.ok()) {
        ReportFailedVertex(job.grids, record.converted, index);
        return false;
    }
    return WriteRecord(job.output, *record.shape);
}

// Reads, converts and appends every record; false after the job's line.
bool TransformRecords(const RecordsJob& job)
{
    std::int64_t vertices = 0;
    const std::uint64_t shpBytes = OpenShpBytes(*job.input);
    for (int i = 0; i < job.count; ++i) {
        if (JobStopRequested())
            return false;
        RecordInFlight record;
        if (RecordWithinFile(*job.input, i, shpBytes))
            record.shape.reset(SHPReadObject(job.input, i));
        if (record.shape)
            ConvertRecord(job, record, job.input->panRecSize[i], i);
        if (!FinishRecord(job, record, i))
            return false;
        vertices += record.shape->nVertices;
        if (job.progress)
            (*job.progress)(i + 1, job.count, vertices);
    }
    return true;
}

// ------------------------------------------------------ on every core --

constexpr std::size_t DefaultVerticesPerBatch = 16384;
std::size_t verticesPerBatch = DefaultVerticesPerBatch;

struct RecordBatch {
    int first = 0;  // index of the first record
    std::vector<RecordInFlight> records;
    std::vector<std::uint64_t> recordBytes;  // each record's size as the index gives it
};

// Reads the records from `next` on until the batch holds enough vertices; a
// record that cannot be read ends the batch and the reading.
RecordBatch ReadBatch(SHPInfo* input, int count, std::uint64_t shpBytes, int& next, bool& readingEnded)
{
    constexpr std::size_t batchRecords = 2048;
    const std::size_t batchVertices = verticesPerBatch;
    RecordBatch batch;
    batch.first = next;
    std::size_t vertices = 0;
    while (next < count && vertices < batchVertices && batch.records.size() < batchRecords) {
        const int i = next++;
        RecordInFlight record;
        if (RecordWithinFile(*input, i, shpBytes))
            record.shape.reset(SHPReadObject(input, i));
        const bool read = record.shape != nullptr;
        if (read)
            vertices += static_cast<std::size_t>(record.shape->nVertices);
        batch.records.push_back(std::move(record));
        batch.recordBytes.push_back(input->panRecSize[i]);
        if (!read) {
            readingEnded = true;
            return batch;
        }
    }
    readingEnded = next >= count;
    return batch;
}

// On a worker: checks and converts the records in order up to the first
// that fails. Prints nothing and touches no global: the job's thread
// reports each record as it writes it.
void ConvertBatch(const RecordsJob& job, RecordBatch& batch)
{
    for (std::size_t n = 0; n < batch.records.size(); ++n) {
        RecordInFlight& record = batch.records[n];
        if (!record.shape ||
            !ConvertRecord(job, record, batch.recordBytes[n], batch.first + static_cast<int>(n)))
            break;
    }
}

// On the calling thread, in record order; false at the first record that failed.
bool WriteBatch(const RecordsJob& job, RecordBatch& batch, std::int64_t& vertices)
{
    for (std::size_t n = 0; n < batch.records.size(); ++n) {
        RecordInFlight& record = batch.records[n];
        const int index = batch.first + static_cast<int>(n);
        if (JobStopRequested())
            return false;
        if (!FinishRecord(job, record, index))
            return false;
        vertices += record.shape->nVertices;
        if (job.progress)
            (*job.progress)(index + 1, job.count, vertices);
    }
    return true;
}

// TransformRecords with the conversions on `threads` workers while this
// thread reads and writes: the same output, lines and status.
bool TransformRecordsOnThreads(const RecordsJob& job, int threads)
{
    OrderedBatches<RecordBatch> workers(threads, [&job](RecordBatch& batch) { ConvertBatch(job, batch); });
    const std::uint64_t shpBytes = OpenShpBytes(*job.input);
    std::int64_t vertices = 0;
    int next = 0;
    bool stoppedReading = false;
    const bool written = workers.ReadConvertWrite(
        [&](bool& ended) {
            stoppedReading = JobStopRequested() && next < job.count;
            if (stoppedReading) {
                ended = true;
                return RecordBatch{};
            }
            return ReadBatch(job.input, job.count, shpBytes, next, ended);
        },
        [&](RecordBatch& batch) { return WriteBatch(job, batch, vertices); });
    return written && !stoppedReading;
}

}  // namespace

std::int64_t FileSizeKB(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size) / 1024;
}

void SetVerticesPerBatch(std::size_t vertices)
{
    verticesPerBatch = vertices > 0 ? vertices : DefaultVerticesPerBatch;
}

void SetFreeSpaceQuery(FreeSpaceQuery query)
{
    CurrentFreeSpaceQuery() = query ? std::move(query) : FreeSpaceQuery(StatvfsAvailableBytes);
}

namespace {

// The input as the job has checked and opened it.
struct OpenedInput {
    std::string shp, shx, dbf;
    ShpHandle handle;
};

// The transformation of a pair of codes as the job chooses it (TMZone set
// for the TM cases); nullptr after the job's line.
const Transformation* ChooseTransformation(const std::string& sourceCode, const std::string& targetCode)
{
    const Transformation* t = TransformationOfCase(ChooseTransformationCase(sourceCode, targetCode));
    if (!t)
        Fail(InvalidPairLine);
    return t;
}

// Checks and opens the input; false after the job's line.
bool OpenInput(const std::string& inputPath, OpenedInput& in)
{
    if (UpperPrintable(Extension(inputPath)) != ".SHP")
        return Fail("Eroare: Extensia fisierului sursa nu este de tip .SHP"), false;
    in.shp = inputPath;
    in.shx = Companion(inputPath, "shx", "SHX");
    if (!CanOpenForReading(in.shx))
        return Fail("Eroare: Nu se poate deschide fisierul sursa index de tip .SHX"), false;
    SAHooks inputHooks = InputHooks();
    in.handle.reset(SHPOpenLL(inputPath.c_str(), "rb", &inputHooks));
    if (!in.handle)
        return Fail("Eroare: nu se poate deschide " + inputPath), false;
    in.dbf = Companion(inputPath, "dbf", "DBF");
    if (!CanOpenForReading(in.dbf))
        return Fail("Eroare: Nu se poate deschide fisierul sursa de tip .DBF"), false;
    return true;
}

// Spatial indexes that an earlier output at the same path may have: they
// would describe its shapes, not the new ones.
constexpr const char* StaleIndexes[] = {"qix", "sbn", "sbx"};

// The GIS companions: temporaries to reserve, and the files at the output
// path that the new output replaces or removes.
struct Companions {
    std::vector<std::string> extensions;  // reserved beside the .shp, .shx, .dbf
    std::vector<std::string> stale;       // removed when the output moves into place
    std::string codePageSource;           // the input's .cpg, when copied
};

Companions CompanionsOf(const JobExtras& extras, const std::string& inputShp, const std::string& outputShp)
{
    Companions c;
    const std::string inputCpg = Companion(inputShp, "cpg", "CPG");
    const bool copyCpg = extras.copyCodePage && CanOpenForReading(inputCpg);
    if (!extras.prjText.empty())
        c.extensions.push_back("prj");
    else
        c.stale.push_back(WithLastThree(outputShp, "prj"));
    if (copyCpg) {
        c.extensions.push_back("cpg");
        c.codePageSource = inputCpg;
    } else {
        c.stale.push_back(WithLastThree(outputShp, "cpg"));
    }
    for (const char* index : StaleIndexes)
        c.stale.push_back(WithLastThree(outputShp, index));
    return c;
}


int RunJob(const Transformation& transformation, const std::string& inputPath, const std::string& outputPath,
           const JobExtras* extras, JobState& state)
{
    OpenedInput in;
    if (!OpenInput(inputPath, in))
        return -1;
    const std::int64_t inputKB = FileSizeKB(in.shp) + FileSizeKB(in.shx) + FileSizeKB(in.dbf);

    state.outputShp = OutputPathByExtensionRule(outputPath);
    const std::string& OutputShpPath = state.outputShp;  // the job's own, not the window's global
    const std::string outputShx = WithLastThree(OutputShpPath, "shx");
    const std::string outputDbf = WithLastThree(OutputShpPath, "dbf");
    if (AnySameFile({OutputShpPath, outputShx, outputDbf}, {in.shp, in.shx, in.dbf}))
        return Fail("Eroare: Output Shapefile identic cu Input Shapefile");
    if (FreeKB(NearestExistingFolder(DirectoryOf(OutputShpPath))) - inputKB < RequiredFreeKB)
        return Fail("Eroare: Spatiu pe hard disk insuficient pentru fisierele tip shape rezultate ( <500000 Kb)");

    int count = 0, shapeType = 0;
    SHPGetInfo(in.handle.get(), &count, &shapeType, nullptr, nullptr);
    if (!KnownShapeType(shapeType))
        return Fail("Eroare: fisierul sursa are tipul de shape necunoscut " + std::to_string(shapeType));

    const Companions companions = extras ? CompanionsOf(*extras, in.shp, OutputShpPath) : Companions{};
    TemporaryOutput temporary;
    if (!temporary.Reserve(OutputShpPath, companions.extensions))
        return Fail("Eroare: nu se poate crea " + OutputShpPath);
    OutputWrites writes;
    const OutputWritesOfThisThread reportingTo(writes);
    SAHooks hooks = OutputHooks();
    ShpHandle output(SHPCreateLL(temporary.shp().c_str(), shapeType, &hooks));
    if (!output)
        return Fail("Eroare: nu se poate crea " + OutputShpPath);

    const int heightsFlag = HeightsFlag(transformation, ShapeTypeHasZ(shapeType));
    // The last record is reported once the output stands: the .dbf copy,
    // the syncs and the move are part of the work.
    const JobProgress* reported = extras && extras->progress ? &extras->progress : nullptr;
    std::int64_t verticesWritten = 0;
    const JobProgress untilTheLastRecord = [&](int done, int total, std::int64_t vertices) {
        verticesWritten = vertices;
        if (done < total)
            (*reported)(done, total, vertices);
    };
    {
        const GridContext gridsOfTheJob(WorkDir);  // each grid read once, for every thread
        const RecordsJob job{gridsOfTheJob, in.handle.get(),    output.get(), count,
                             transformation, heightsFlag, reported ? &untilTheLastRecord : nullptr, state};
        const int threads = extras ? ThreadsToUse(extras->threads) : 1;
        if (threads > 1 ? !TransformRecordsOnThreads(job, threads) : !TransformRecords(job))
            return -1;
    }
    output.reset();  // writes the headers and closes
    if (writes.failed)
        return Fail("Eroare: nu se poate scrie fisierul output");

    CopyFile(in.dbf, temporary.dbf());
    std::vector<std::string> targets = {OutputShpPath, outputShx, outputDbf};
    for (const std::string& extension : companions.extensions) {
        const std::string& made = temporary.Companion(extension);
        if (extension == "prj")
            WriteWholeFile(made, extras->prjText);
        else
            CopyFile(companions.codePageSource, made);
        targets.push_back(WithLastThree(OutputShpPath, extension.c_str()));
    }
    if (!CanOpenForReading(in.shp))
        return Fail("Eroare: Nu se poate deschide fisierul input de tip .SHP...");
    if (!CanOpenForReading(temporary.shp()))
        return Fail("Eroare: Nu se poate deschide fisierul output de tip .SHP...");
    if (!temporary.MoveInto(targets, companions.stale))
        return Fail("Eroare: nu se poate scrie fisierul output");
    if (reported)
        (*reported)(count, count, verticesWritten);
    return 0;
}

// One CSV field in quotes, inner quotes doubled.
std::string Quoted(const std::string& text)
{
    std::string field = "\"";
    for (const char c : text) {
        field += c;
        if (c == '"')
            field += '"';
    }
    return field + "\"";
}

std::string ExactText(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// What a failing step printed, as one line.
std::string TakeLine(std::ostringstream& printed)
{
    std::string text = printed.str();
    printed.str("");
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// The part that holds vertex `j`; "" for shapes without parts.
std::string PartOf(const SHPObject& shape, int j)
{
    if (shape.nParts == 0)
        return "";
    int part = 0;
    while (part + 1 < shape.nParts && shape.panPartStart[part + 1] <= j)
        ++part;
    return std::to_string(part);
}

// The vertex rows of one shape; the number written.
int CheckShape(const GridContext& grids, const SHPObject& shape, int index, const Transformation& transformation,
               int heightsFlag, std::ostringstream& printed, std::ostream& csv, Fault& setupFault)
{
    int rows = 0;
    for (int j = 0; j < shape.nVertices; ++j) {
        double first, second, third;
        Outcome outcome = ConvertVertex(grids, transformation, heightsFlag, shape.padfX[j], shape.padfY[j],
                                        shape.padfZ[j], first, second, third);
        if (outcome.ok() && WritableOutputs(first, second, third, heightsFlag))
            continue;
        if (IsSetupFault(outcome.fault))
            setupFault = outcome.fault;
        ReportFailedVertex(grids, {std::move(outcome), j}, index);
        csv << index << ',' << PartOf(shape, j) << ',' << j << ',' << ExactText(shape.padfX[j]) << ','
            << ExactText(shape.padfY[j]) << ',' << ExactText(shape.padfZ[j]) << ',' << Quoted(TakeLine(printed))
            << '\n';
        ++rows;
    }
    return rows;
}

// Binds the message stream to `stream` for the life of the object and then
// gives it back to the stream bound before.
class MessagesInto {
public:
    explicit MessagesInto(std::ostream& stream) : before_(&Messages()) { BindMessages(&stream); }
    ~MessagesInto() { BindMessages(before_); }
    MessagesInto(const MessagesInto&) = delete;
    MessagesInto& operator=(const MessagesInto&) = delete;

private:
    std::ostream* before_;
};

}  // namespace

int CheckShapefile(const Transformation& transformation, const std::string& inputPath, std::ostream& csv,
                   const JobProgress& progress, Fault* setupFault)
{
    Fault gridsFault = Fault::None;
    OpenedInput in;
    if (!OpenInput(inputPath, in))
        return -1;
    int count = 0, shapeType = 0;
    SHPGetInfo(in.handle.get(), &count, &shapeType, nullptr, nullptr);
    if (!KnownShapeType(shapeType))
        return Fail("Eroare: fisierul sursa are tipul de shape necunoscut " + std::to_string(shapeType));

    csv << "record,part,vertex,x,y,z,message\n";
    const int heightsFlag = HeightsFlag(transformation, ShapeTypeHasZ(shapeType));
    const std::uint64_t shpBytes = OpenShpBytes(*in.handle);
    const GridContext grids(WorkDir);
    std::ostringstream printed;
    const MessagesInto capture(printed);
    int rows = 0;
    std::int64_t vertices = 0;
    for (int i = 0; i < count; ++i) {
        const ShpObject shape(RecordWithinFile(*in.handle, i, shpBytes) ? SHPReadObject(in.handle.get(), i) : nullptr);
        if (!shape)
            WriteMessageLine("Eroare: nu se poate citi shape " + std::to_string(i));
        const std::string fault = shape ? RecordFault(shapeType, in.handle->panRecSize[i], *shape, i) : "";
        if (!fault.empty())
            WriteMessageLine(fault);
        if (!shape || !fault.empty()) {
            csv << i << ",,,,,," << Quoted(TakeLine(printed)) << '\n';
            ++rows;
        } else {
            rows += CheckShape(grids, *shape, i, transformation, heightsFlag, printed, csv, gridsFault);
            vertices += shape->nVertices;
        }
        if (progress)
            progress(i + 1, count, vertices);
    }
    if (setupFault)
        *setupFault = gridsFault;
    return rows;
}

namespace {

// Runs `job` with the window's globals as its state: OutputShpPath,
// LastStatus and FatalError hold what it left, also when it throws.
template <typename Job>
int WithTheWindowsGlobals(Job job)
{
    JobState state{OutputShpPath, LastStatus, FatalError};
    struct Publish {
        JobState& state;
        ~Publish()
        {
            OutputShpPath = state.outputShp;
            LastStatus = state.lastStatus;
            FatalError = state.fatalError;
        }
    } publish{state};
    return job(state);
}

}  // namespace

int TransformShapefile(const std::string& sourceCode, const std::string& targetCode,
                       const std::string& inputPath, const std::string& outputPath)
{
    const Transformation* t = ChooseTransformation(sourceCode, targetCode);
    return t ? WithTheWindowsGlobals([&](JobState& state) { return RunJob(*t, inputPath, outputPath, nullptr, state); })
             : -1;
}

int TransformShapefile(const std::string& sourceCode, const std::string& targetCode,
                       const std::string& inputPath, const std::string& outputPath, const JobExtras& extras)
{
    const Transformation* t = ChooseTransformation(sourceCode, targetCode);
    return t ? WithTheWindowsGlobals([&](JobState& state) { return RunJob(*t, inputPath, outputPath, &extras, state); })
             : -1;
}

int TransformShapefile(const Transformation& transformation, const std::string& inputPath,
                       const std::string& outputPath, const JobExtras& extras)
{
    return WithTheWindowsGlobals(
        [&](JobState& state) { return RunJob(transformation, inputPath, outputPath, &extras, state); });
}

int TransformShapefile(const Transformation& transformation, const std::string& inputPath,
                       const std::string& outputPath, const JobExtras& extras, JobState& state)
{
    return RunJob(transformation, inputPath, outputPath, &extras, state);
}

}  // namespace krestel
