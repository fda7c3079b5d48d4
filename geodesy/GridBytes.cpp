#include "geodesy/GridBytes.h"

#include <cmath>

namespace krestel {

namespace grids {

namespace {

constexpr double maxGridLines = 65535.0;  // columns and rows are 16-bit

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

}  // namespace

std::string SystemDescription(const std::string& path, const char* what)
{
    return "I/O error on " + path + ": " + what;
}

GridLayout LayoutOf(const double header[6])
{
    const GridHeader h{header[0], header[1], header[2], header[3], header[4], header[5]};
    if (!DescribesAGrid(h))
        return {h, false, 0};
    return {h, true, static_cast<std::uint16_t>(std::nearbyint((h.xmax - h.xmin) / h.dx + 1.0))};
}

std::unique_ptr<GridFileCopy> GridFileCopy::Read(const std::string& path)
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

}  // namespace grids

void SetGridReadHook(GridReadHook hook)
{
    grids::gridReadHook = hook;
}

}  // namespace krestel
