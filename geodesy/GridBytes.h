// The bytes of a grid file, as the lookups (GridFile.cpp) and a context's
// copies (GridContext.cpp) read them: little-endian doubles, the header and
// the layout a lookup takes from it, a file read record by record for one
// lookup, and a whole file read once into a private copy. The format itself
// is described in GridFile.h. Internal to geodesy/: nothing outside it
// includes this header.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geodesy/GridFile.h"

namespace krestel::grids {

constexpr std::uint64_t headerBytes = 48;

inline double LoadLittleEndianDouble(const unsigned char* bytes)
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

// The description a GridIoError carries for `what` going wrong with `path`.
std::string SystemDescription(const std::string& path, const char* what);

struct GridHeader {
    double xmin, xmax, ymin, ymax, dx, dy;
};

// What a lookup takes from a file's header.
struct GridLayout {
    GridHeader h;
    bool valid;            // the header describes a grid
    std::uint16_t ncols;   // only when valid
};

// The layout of the header's six doubles, in the file's order.
GridLayout LayoutOf(const double header[6]);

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
// O_NONBLOCK: a FIFO at the path opens at once instead of waiting for a
// writer, and is refused; reads of a regular file ignore it.
inline bool OpenRegularFile(const std::string& path, int& fd, struct stat& info)
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

// A private copy of a whole grid file, read once for the life of a
// GridContext: whatever another process later does to the file (truncate,
// rewrite, delete) cannot reach the lookups, and they all see one version.
// The copy is as long as the file was when read, so a file too short for a
// node raises the same I/O error as a lookup that reads the file itself.
class GridFileCopy final : public GridBytes {
public:
    // Null when the file cannot be opened. Throws GridIoError when a read
    // fails or the file keeps changing while it is read.
    static std::unique_ptr<GridFileCopy> Read(const std::string& path);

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

}  // namespace krestel::grids
