#include "geodesy/GridFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/Date.h"
#include "common/Messages.h"

namespace krestel {

namespace {

constexpr std::uint64_t headerBytes = 48;
constexpr double maxGridLines = 65535.0;  // columns and rows are 16-bit

double LoadLittleEndianDouble(const unsigned char* bytes)
{
    double value;
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::memcpy(&value, bytes, sizeof value);
    } else {
        std::uint64_t bits = 0;
        for (int b = 7; b >= 0; --b)
            bits = (bits << 8) | bytes[b];
        std::memcpy(&value, &bits, sizeof value);
    }
    return value;
}

std::string SystemDescription(const std::string& path, const char* what)
{
    return "I/O error on " + path + ": " + what;
}

struct GridHeader {
    double xmin, xmax, ymin, ymax, dx, dy;
};

// A header the lookup arithmetic can work with: positive spacings, extents
// that grow, at most 65535 columns and rows (NaN fails every test).
bool DescribesAGrid(const GridHeader& h)
{
    if (!(h.dx > 0.0) || !(h.dy > 0.0) || !(h.xmax > h.xmin) || !(h.ymax > h.ymin))
        return false;
    const double columns = std::nearbyint((h.xmax - h.xmin) / h.dx + 1.0);
    const double rows = std::nearbyint((h.ymax - h.ymin) / h.dy + 1.0);
    return columns <= maxGridLines && rows <= maxGridLines;
}

// What a lookup takes from a file's header.
struct GridLayout {
    GridHeader h;
    bool valid;            // the header describes a grid
    std::uint16_t ncols;   // only when valid
};

GridLayout LayoutOf(const double header[6])
{
    const GridHeader h{header[0], header[1], header[2], header[3], header[4], header[5]};
    if (!DescribesAGrid(h))
        return {h, false, 0};
    return {h, true, static_cast<std::uint16_t>(std::nearbyint((h.xmax - h.xmin) / h.dx + 1.0))};
}

// The bytes of one grid file, as a lookup needs them.
class GridBytes {
public:
    virtual ~GridBytes() = default;
    // The header as a lookup uses it; throws GridIoError when the file is
    // shorter than its header.
    virtual GridLayout Layout() const
    {
        double header[6];
        ReadDoubles(0, 6, header);
        return LayoutOf(header);
    }
    // Fills `out` with `count` (at most 8) little-endian doubles from
    // `offset`; throws GridIoError when the file ends before them.
    virtual void ReadDoubles(std::uint64_t offset, int count, double* out) const = 0;
};

// A regular file opened read-only; false when it cannot be opened or is not
// a regular file (a directory at the grid's path counts as missing).
bool OpenRegularFile(const std::string& path, int& fd, struct stat& info)
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

// A grid file open for one lookup, read record by record.
class GridFileForOneLookup final : public GridBytes {
public:
    explicit GridFileForOneLookup(std::string path) : path_(std::move(path)) {}
    ~GridFileForOneLookup() override
    {
        if (fd_ >= 0)
            ::close(fd_);  // only reached when a lookup is leaving by an exception
    }

    bool Open()
    {
        struct stat info;
        return OpenRegularFile(path_, fd_, info);
    }

    void Close()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw GridIoError(SystemDescription(path_, std::strerror(errno)));
    }

    void ReadDoubles(std::uint64_t offset, int count, double* out) const override
    {
        unsigned char buffer[8 * 8];
        const std::size_t wanted = 8 * static_cast<std::size_t>(count);
        const ssize_t got = ::pread(fd_, buffer, wanted, static_cast<off_t>(offset));
        if (got < 0)
            throw GridIoError(SystemDescription(path_, std::strerror(errno)));
        if (static_cast<std::size_t>(got) != wanted)
            throw GridIoError(SystemDescription(path_, "read beyond end of file"));
        for (int n = 0; n < count; ++n)
            out[n] = LoadLittleEndianDouble(buffer + 8 * n);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Reads what is left of `fd` from its current position into `bytes`;
// throws GridIoError when a read fails.
void ReadToEnd(int fd, const std::string& path, std::vector<unsigned char>& bytes)
{
    for (;;) {
        const std::size_t used = bytes.size();
        const std::size_t room = bytes.capacity() > used ? bytes.capacity() - used : std::size_t{1} << 16;
        bytes.resize(used + room);
        const ssize_t got = ::read(fd, bytes.data() + used, room);
        if (got < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        if (got < 0)
            throw GridIoError(SystemDescription(path, std::strerror(errno)));
        bytes.resize(used + static_cast<std::size_t>(got));
        if (got == 0)
            return;
    }
}

// The header alone, for a header that describes no grid.
void ReadHeaderOnly(int fd, const std::string& path, std::vector<unsigned char>& bytes)
{
    bytes.resize(headerBytes);
    if (::pread(fd, bytes.data(), headerBytes, 0) != static_cast<ssize_t>(headerBytes))
        throw GridIoError(SystemDescription(path, "read beyond end of file"));
}

// What tells one version of a file from the next: a rewrite changes the
// size or the modification and change times, a replacement the inode.
bool SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The test hook called after each whole read of a copy (nullptr: none).
GridReadHook gridReadHook = nullptr;

// Largest bytes a grid file beyond what its header describes may hold
// (trailing bytes some writers leave).
constexpr std::uint64_t tolerableExtraBytes = 1 << 16;

// The bytes of `fd` a copy reads: the whole file, or only the header when
// the header describes no grid (the lookups then refuse it without its
// nodes). Throws GridIoError, before reading it, for a file much larger
// than the vector grid its header describes: not a grid, whatever its name.
std::uint64_t BytesToRead(int fd, const std::string& path, std::uint64_t fileBytes)
{
    if (fileBytes < headerBytes)
        return fileBytes;
    unsigned char raw[headerBytes];
    if (::pread(fd, raw, headerBytes, 0) != static_cast<ssize_t>(headerBytes))
        throw GridIoError(SystemDescription(path, std::strerror(errno)));
    double header[6];
    for (int n = 0; n < 6; ++n)
        header[n] = LoadLittleEndianDouble(raw + 8 * n);
    const GridLayout layout = LayoutOf(header);
    if (!layout.valid)
        return headerBytes;
    const std::uint64_t rows = static_cast<std::uint64_t>(std::nearbyint((layout.h.ymax - layout.h.ymin) / layout.h.dy + 1.0));
    const std::uint64_t largest = headerBytes + 16 * rows * layout.ncols;  // two doubles a node
    if (fileBytes > largest + tolerableExtraBytes)
        throw GridIoError(SystemDescription(path, ("the file has " + std::to_string(fileBytes) +
                                                   " bytes, its header describes a grid of at most " +
                                                   std::to_string(largest) + ": not a grid file")
                                                      .c_str()));
    return fileBytes;
}

// A private copy of a whole grid file, read once for the life of a
// GridFileScope: whatever another process later does to the file (truncate,
// rewrite, delete) cannot reach the lookups, and they all see one version.
// The copy is as long as the file was when read, so a file too short for a
// node raises the same I/O error as a lookup that reads the file itself.
class GridFileCopy final : public GridBytes {
public:
    // Null when the file cannot be opened. Throws GridIoError when a read
    // fails or the file keeps changing while it is read.
    static std::unique_ptr<GridFileCopy> Read(const std::string& path)
    {
        constexpr int attempts = 3;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            int fd;
            struct stat before, after;
            if (!OpenRegularFile(path, fd, before))
                return nullptr;
            std::vector<unsigned char> bytes;
            std::uint64_t wanted = 0;
            try {
                wanted = BytesToRead(fd, path, static_cast<std::uint64_t>(before.st_size));
                bytes.reserve(static_cast<std::size_t>(wanted) + 1);  // + 1: the read that sees the end
                if (wanted == static_cast<std::uint64_t>(before.st_size))
                    ReadToEnd(fd, path, bytes);
                else
                    ReadHeaderOnly(fd, path, bytes);
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (gridReadHook)
                gridReadHook(path, attempt);
            const bool statOk = ::fstat(fd, &after) == 0;
            ::close(fd);
            // A writer caught in the middle: read the file again once it is done.
            if (statOk && SameVersion(before, after) &&
                (bytes.size() == static_cast<std::size_t>(after.st_size) || bytes.size() == wanted))
                return std::unique_ptr<GridFileCopy>(new GridFileCopy(path, std::move(bytes)));
        }
        throw GridIoError(SystemDescription(path, "the file changed while it was being read"));
    }

    // Read with the copy; a file too short for its header raises at every
    // lookup.
    GridLayout Layout() const override
    {
        return headerRead_ ? layout_ : GridBytes::Layout();
    }

    void ReadDoubles(std::uint64_t offset, int count, double* out) const override
    {
        const std::uint64_t wanted = 8 * static_cast<std::uint64_t>(count);
        const std::uint64_t size = bytes_.size();
        if (offset > size || size - offset < wanted)
            throw GridIoError(SystemDescription(path_, "read beyond end of file"));
        for (int n = 0; n < count; ++n)
            out[n] = LoadLittleEndianDouble(bytes_.data() + offset + 8 * n);
    }

private:
    // The layout is read here, once, so the threads sharing the copy only
    // ever read it.
    GridFileCopy(std::string path, std::vector<unsigned char> bytes)
        : path_(std::move(path)), bytes_(std::move(bytes))
    {
        headerRead_ = bytes_.size() >= headerBytes;
        if (headerRead_)
            layout_ = GridBytes::Layout();
    }

    std::string path_;
    std::vector<unsigned char> bytes_;
    GridLayout layout_{};
    bool headerRead_ = false;
};

}  // namespace

// Copies of grid files shared by every thread that looks up through them:
// each grid is read once, by the first lookup that needs it, so all threads
// see the same version of it. Each GridContext that holds copies has its
// own.
class GridCopies {
public:
    // The copy of `path`; null when the file cannot be opened (it is tried
    // again at the next lookup). Safe from several threads at once.
    const GridFileCopy* Get(const std::string& path)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto found = files_.find(path);
        if (found == files_.end()) {
            auto file = GridFileCopy::Read(path);
            if (!file)
                return nullptr;
            found = files_.emplace(path, std::move(file)).first;
        }
        return found->second.get();
    }

    // Differs between any two sets of copies for the life of the process: a
    // thread's memory of copies names them by it.
    std::uint64_t id() const { return id_; }

private:
    static std::uint64_t NewId()
    {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1) + 1;
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<GridFileCopy>> files_;
    const std::uint64_t id_ = NewId();
};

// What the lookups need of a GridContext: its copies, or null.
struct GridContextAccess {
    static GridCopies* Copies(const GridContext& grids) { return grids.copies_.get(); }
};

namespace {

// The Hermite coefficients of one cell of a grid: a lookup that falls in the
// cell of the one before reuses them (consecutive vertices of a line mostly
// share a cell), with the same bits as computing them again.
struct CellCoefficients {
    bool valid = false;
    int components = 0;
    std::uint16_t i = 0, j = 0;
    double a[2][16];
};

// What one thread remembers of a context's copies: the grids it has used,
// each with its last cell. Forgotten when it looks up in other copies.
struct RememberedGrid {
    std::string path;
    const GridFileCopy* file;
    CellCoefficients cell;
};

struct ThreadMemory {
    std::uint64_t copiesId = 0;          // the id of the copies remembered
    std::vector<RememberedGrid> grids;  // a job uses two or three
    std::size_t last = 0;                // index of the grid asked for last
};

thread_local ThreadMemory threadMemory;

// The calling thread's record of the copy of `path` in `copies`, or null
// when the file cannot be opened.
RememberedGrid* RememberedCopy(GridCopies& copies, const std::string& path)
{
    ThreadMemory& memory = threadMemory;
    const std::uint64_t id = copies.id();
    if (memory.copiesId != id) {
        memory.grids.clear();
        memory.copiesId = id;
    }
    // Consecutive lookups mostly ask for the grid asked for last.
    if (memory.last < memory.grids.size() && memory.grids[memory.last].path == path)
        return &memory.grids[memory.last];
    for (std::size_t n = 0; n < memory.grids.size(); ++n) {
        if (memory.grids[n].path == path) {
            memory.last = n;
            return &memory.grids[n];
        }
    }
    const GridFileCopy* file = copies.Get(path);
    if (!file)
        return nullptr;
    memory.grids.push_back({path, file, {}});
    memory.last = memory.grids.size() - 1;
    return &memory.grids.back();
}

enum class LookupStatus { Ok, CannotOpen, BadHeader, OutsideBox, NoData };

// What a lookup gives: the powers of the position in its cell and, per
// component, the Hermite coefficients of the cell.
struct Patch {
    double powers[16];
    const double* coefficients[2];
    double own[2][16];  // the coefficients when no remembered cell holds them
};

// Values whose integer part, truncated toward zero, is 999.
bool IsNoData(double value)
{
    return value >= 999.0 && value < 1000.0;
}

void FillPowers(double u, double v, double powers[16])
{
    const double up[4] = {1.0, u, u * u, u * u * u};
    const double vp[4] = {1.0, v, v * v, v * v * v};
    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 4; ++p)
            powers[4 * q + p] = up[p] * vp[q];
}

// The cell holding a point (x along the columns, y along the rows): the
// node before its lower-left corner, numbered from 0, and the position in it.
struct CellPosition {
    std::uint16_t i, j;
    double u, v;
};

LookupStatus LocateCell(const GridLayout& layout, double x, double y, CellPosition& cell)
{
    const GridHeader& h = layout.h;
    // Strict on all four sides: one cell of margin keeps the 4x4 inside.
    if (!(h.xmin + h.dx < x && x < h.xmax - h.dx && h.ymin + h.dy < y && y < h.ymax - h.dy))
        return LookupStatus::OutsideBox;
    // Inside the box both quotients lie in [1, 65535): the conversion
    // truncates toward zero.
    cell.i = static_cast<std::uint16_t>((x - h.xmin) / h.dx);
    cell.j = static_cast<std::uint16_t>((y - h.ymin) / h.dy);
    cell.u = (x - (cell.i * h.dx + h.xmin)) / h.dx;
    cell.v = (y - (cell.j * h.dy + h.ymin)) / h.dy;
    return LookupStatus::Ok;
}

// Reads the 4x4 neighbourhood of `cell` from a grid of `components` doubles
// a node, and gives each component's Hermite coefficients.
LookupStatus ReadCellCoefficients(const GridBytes& file, const GridLayout& layout, int components,
                                  const CellPosition& cell, double coefficients[2][16])
{
    const std::uint64_t recordBytes = 8 * static_cast<std::uint64_t>(components);
    double values[2][16];
    bool noData = false;
    for (int r = 0; r < 4; ++r) {
        // Nodes are numbered from 1; node k starts right after the header
        // plus k - 1 records. The four nodes of a row follow each other.
        const std::uint64_t k =
            static_cast<std::uint64_t>(cell.j - 1 + r) * layout.ncols + static_cast<std::uint64_t>(cell.i - 1) + 1;
        double row[8];
        file.ReadDoubles(headerBytes + (k - 1) * recordBytes, 4 * components, row);
        for (int c = 0; c < 4; ++c) {
            for (int component = 0; component < components; ++component) {
                const double value = row[components * c + component];
                noData = noData || IsNoData(value);
                values[component][4 * r + c] = value;
            }
        }
    }
    if (noData)
        return LookupStatus::NoData;
    for (int component = 0; component < components; ++component)
        HermiteCoefficients(values[component], coefficients[component]);
    return LookupStatus::Ok;
}

// The layout of the grid, the cell of the point and the powers of its
// position there.
LookupStatus LocatePoint(const GridBytes& file, double x, double y, GridLayout& layout, CellPosition& cell,
                         Patch& out)
{
    layout = file.Layout();
    if (!layout.valid)
        return LookupStatus::BadHeader;
    const LookupStatus located = LocateCell(layout, x, y, cell);
    if (located == LookupStatus::Ok)
        FillPowers(cell.u, cell.v, out.powers);
    return located;
}

// The patch of the point from a grid's bytes, read every time.
LookupStatus ReadPatch(const GridBytes& file, int components, double x, double y, Patch& out)
{
    GridLayout layout;
    CellPosition cell;
    const LookupStatus located = LocatePoint(file, x, y, layout, cell, out);
    if (located != LookupStatus::Ok)
        return located;
    for (int component = 0; component < components; ++component)
        out.coefficients[component] = out.own[component];
    return ReadCellCoefficients(file, layout, components, cell, out.own);
}

// The patch of the point from a context's copy, through the calling
// thread's remembered cell of that grid.
LookupStatus RememberedPatch(RememberedGrid& grid, int components, double x, double y, Patch& out)
{
    GridLayout layout;
    CellPosition cell;
    const LookupStatus located = LocatePoint(*grid.file, x, y, layout, cell, out);
    if (located != LookupStatus::Ok)
        return located;
    CellCoefficients& remembered = grid.cell;
    if (!remembered.valid || remembered.components != components || remembered.i != cell.i ||
        remembered.j != cell.j) {
        remembered.valid = false;
        const LookupStatus read = ReadCellCoefficients(*grid.file, layout, components, cell, remembered.a);
        if (read != LookupStatus::Ok)
            return read;
        remembered.valid = true;
        remembered.components = components;
        remembered.i = cell.i;
        remembered.j = cell.j;
    }
    for (int component = 0; component < components; ++component)
        out.coefficients[component] = remembered.a[component];
    return LookupStatus::Ok;
}

// `copies` null: the file is opened for this lookup alone.
LookupStatus Lookup(GridCopies* copies, const std::string& path, int components, double x, double y, Patch& out)
{
    if (copies) {
        RememberedGrid* grid = RememberedCopy(*copies, path);
        return grid ? RememberedPatch(*grid, components, x, y, out) : LookupStatus::CannotOpen;
    }
    GridFileForOneLookup file(path);
    if (!file.Open())
        return LookupStatus::CannotOpen;
    const LookupStatus status = ReadPatch(file, components, x, y, out);
    file.Close();
    return status;
}

Fault FaultOf(LookupStatus status)
{
    switch (status) {
    case LookupStatus::Ok: return Fault::None;
    case LookupStatus::CannotOpen: return Fault::GridMissing;
    case LookupStatus::BadHeader: return Fault::GridDamaged;
    case LookupStatus::OutsideBox: return Fault::OutsideGrid;
    case LookupStatus::NoData: return Fault::OutsideCountry;
    }
    return Fault::GridDamaged;
}

// The lookup of `grid`, its outcome and, when ok, the patch; a file that
// fails reading is the outcome grid_damaged with the system's description.
Outcome PatchAt(const GridContext& grids, GridId grid, int components, double x, double y, Patch& patch)
{
    try {
        const LookupStatus status =
            Lookup(GridContextAccess::Copies(grids), grids.PathOf(grid), components, x, y, patch);
        if (status == LookupStatus::Ok)
            return {};
        return {FaultOf(status), grid, {}};
    } catch (const GridIoError& error) {
        return {Fault::GridDamaged, grid, error.what()};
    }
}

}  // namespace

GridContext::GridContext(std::string folder, Reading reading)
    : folder_(std::move(folder)),
      copies_(reading == Reading::HeldCopies ? std::make_unique<GridCopies>() : nullptr)
{
    for (GridId grid : {GridId::Quasigeoid, GridId::Stereo70, GridId::Stereo30})
        paths_[static_cast<int>(grid)] = GridPathIn(folder_, grid);
}

GridContext::~GridContext() = default;

void SetGridReadHook(GridReadHook hook)
{
    gridReadHook = hook;
}

bool ReadGridExtent(const std::string& path, GridBounds& extent)
{
    GridFileForOneLookup file(path);
    if (!file.Open())
        return false;
    const GridLayout layout = file.Layout();
    file.Close();
    extent = {layout.h.xmin, layout.h.xmax, layout.h.ymin, layout.h.ymax, layout.h.dx, layout.h.dy};
    return layout.valid;
}

bool ReadAcceptedCells(const std::string& path, int components, AcceptedCells& cells)
{
    const std::unique_ptr<GridFileCopy> file = GridFileCopy::Read(path);
    if (!file)
        return false;
    const GridLayout layout = file->Layout();
    if (!layout.valid)
        return false;
    const int columns = layout.ncols;
    const int rows = static_cast<int>(std::nearbyint((layout.h.ymax - layout.h.ymin) / layout.h.dy + 1.0));
    // Usable nodes, then cells whose 4x4 neighbourhood is all usable.
    std::vector<unsigned char> usable(static_cast<std::size_t>(columns) * rows);
    const std::uint64_t recordBytes = 8 * static_cast<std::uint64_t>(components);
    cells.largestMagnitude = 0;
    for (std::size_t k = 0; k < usable.size(); ++k) {
        double values[2];
        file->ReadDoubles(headerBytes + k * recordBytes, components, values);
        bool ok = true;
        for (int component = 0; component < components; ++component)
            ok = ok && std::isfinite(values[component]) && !IsNoData(values[component]);
        usable[k] = ok;
        for (int component = 0; ok && component < components; ++component)
            cells.largestMagnitude = std::max(cells.largestMagnitude, std::fabs(values[component]));
    }
    cells.bounds = {layout.h.xmin, layout.h.xmax, layout.h.ymin, layout.h.ymax, layout.h.dx, layout.h.dy};
    cells.columns = columns - 1;
    cells.rows = rows - 1;
    cells.accepted.assign(static_cast<std::size_t>(cells.columns) * cells.rows, 0);
    // The cells one in from every edge: 1 .. columns - 3 and 1 .. rows - 3.
    for (int j = 1; j + 2 < rows; ++j) {
        for (int i = 1; i + 2 < columns; ++i) {
            bool ok = true;
            for (int r = j - 1; ok && r <= j + 2; ++r)
                for (int c = i - 1; ok && c <= i + 2; ++c)
                    ok = usable[static_cast<std::size_t>(r) * columns + c] != 0;
            cells.accepted[static_cast<std::size_t>(j) * cells.columns + i] = ok;
        }
    }
    return true;
}

Outcome QuasigeoidAt(const GridContext& grids, double latitude, double longitude, double& height)
{
    Patch patch;
    Outcome outcome = PatchAt(grids, GridId::Quasigeoid, 1, longitude, latitude, patch);
    if (outcome.ok())
        height = EvaluatePatch(patch.coefficients[0], patch.powers);
    return outcome;
}

Outcome ShiftAt(const GridContext& grids, GridId grid, double easting, double northing, double& eastingCorrection,
                double& northingCorrection)
{
    Patch patch;
    Outcome outcome = PatchAt(grids, grid, 2, easting, northing, patch);
    if (outcome.ok()) {
        eastingCorrection = EvaluatePatch(patch.coefficients[0], patch.powers);
        northingCorrection = EvaluatePatch(patch.coefficients[1], patch.powers);
    }
    return outcome;
}

int ReportedStatus(const Outcome& outcome, const std::string& gridFolder)
{
    if (outcome.ok())
        return 0;
    if (outcome.failedReading())
        throw GridIoError(outcome.detail);
    WriteMessage(PrintedText(outcome, gridFolder));
    return -1;
}

int QuasigeoidHeight(double latitude, double longitude, double& height)
{
    const GridContext grids(WorkDir, GridContext::Reading::EachLookup);
    return ReportedStatus(QuasigeoidAt(grids, latitude, longitude, height), grids.folder());
}

int GridShift2D(const std::string& path, double easting, double northing,
                double& eastingCorrection, double& northingCorrection)
{
    Patch patch;
    const LookupStatus status = Lookup(nullptr, path, 2, easting, northing, patch);
    if (status != LookupStatus::Ok) {
        WriteMessage(GridFaultText(FaultOf(status), path));
        return -1;
    }
    eastingCorrection = EvaluatePatch(patch.coefficients[0], patch.powers);
    northingCorrection = EvaluatePatch(patch.coefficients[1], patch.powers);
    return 0;
}

void HermiteCoefficients(const double nodes[16], double coefficients[16])
{
    auto z = [nodes](int r, int c) { return nodes[4 * r + c]; };

    // Corner values and derivatives, F[p][q] laid out for the Hermite form:
    // rows f(0,*), f(1,*), fu(0,*), fu(1,*); columns at v = 0, v = 1, then
    // fv / fuv at v = 0, v = 1. One-sided three-point differences towards the
    // inside of the cell, central differences for the cross derivative.
    const double F[4][4] = {
        {z(1, 1), z(2, 1),
         (4 * z(2, 1) - z(3, 1) - 3 * z(1, 1)) / 2, (3 * z(2, 1) - 4 * z(1, 1) + z(0, 1)) / 2},
        {z(1, 2), z(2, 2),
         (4 * z(2, 2) - z(3, 2) - 3 * z(1, 2)) / 2, (3 * z(2, 2) - 4 * z(1, 2) + z(0, 2)) / 2},
        {(4 * z(1, 2) - z(1, 3) - 3 * z(1, 1)) / 2, (4 * z(2, 2) - z(2, 3) - 3 * z(2, 1)) / 2,
         (z(0, 0) + z(2, 2) - z(0, 2) - z(2, 0)) / 4, (z(1, 0) + z(3, 2) - z(1, 2) - z(3, 0)) / 4},
        {(3 * z(1, 2) - 4 * z(1, 1) + z(1, 0)) / 2, (3 * z(2, 2) - 4 * z(2, 1) + z(2, 0)) / 2,
         (z(0, 1) + z(2, 3) - z(0, 3) - z(2, 1)) / 4, (z(1, 1) + z(3, 3) - z(1, 3) - z(3, 1)) / 4},
    };
    // Cubic Hermite basis: the coefficients are M * F * M^T.
    static constexpr double M[4][4] = {
        {1, 0, 0, 0}, {0, 0, 1, 0}, {-3, 3, -2, -1}, {2, -2, 1, 1}};

    double MF[4][4];
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q)
            MF[p][q] = M[p][0] * F[0][q] + M[p][1] * F[1][q] + M[p][2] * F[2][q] + M[p][3] * F[3][q];

    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 4; ++p)
            coefficients[4 * q + p] = MF[p][0] * M[q][0] + MF[p][1] * M[q][1] + MF[p][2] * M[q][2] +
                                      MF[p][3] * M[q][3];
}

double EvaluatePatch(const double coefficients[16], const double powers[16])
{
    double sum = 0.0;
    for (int k = 0; k < 16; ++k)
        sum += coefficients[k] * powers[k];
    return sum;
}

double BicubicInterpolate(const double powers[16], const double nodes[16])
{
    double coefficients[16];
    HermiteCoefficients(nodes, coefficients);
    return EvaluatePatch(coefficients, powers);
}

}  // namespace krestel
