#include "shapefile/BufferedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace krestel {

namespace {

constexpr std::size_t BufferBytes = 256 * 1024;

// One open file: a window of its bytes [start, start + length) in `buffer`,
// either as read (clean) or written and not yet on disk (dirty).
struct BufferedFile {
    int fd = -1;
    std::vector<char> buffer;
    off_t start = 0;
    std::size_t length = 0;
    bool dirty = false;
    off_t position = 0;
};

BufferedFile* FileOf(SAFile file)
{
    return reinterpret_cast<BufferedFile*>(file);
}

// Writes the dirty bytes; false (errno set) when the system refuses some.
bool Flush(BufferedFile& f)
{
    if (!f.dirty)
        return true;
    std::size_t done = 0;
    while (done < f.length) {
        const ssize_t put = ::pwrite(f.fd, f.buffer.data() + done, f.length - done, f.start + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    // Starts putting these bytes on the disk now, while the job goes on, so
    // the fsync before the output moves into place has little left to wait
    // for. Only a hint: its result changes nothing.
    ::sync_file_range(f.fd, f.start, static_cast<off_t>(f.length), SYNC_FILE_RANGE_WRITE);
    f.dirty = false;
    return true;
}

// Empties the window (writing it first when dirty) and places it at the
// current position.
bool Restart(BufferedFile& f)
{
    const bool flushed = Flush(f);
    f.dirty = false;
    f.start = f.position;
    f.length = 0;
    return flushed;
}

// Reads the bytes from the current position into the window; false at the
// end of the file or on a failing read.
bool Fill(BufferedFile& f)
{
    if (!Restart(f))
        return false;
    for (;;) {
        const ssize_t got = ::pread(f.fd, f.buffer.data(), f.buffer.size(), f.position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        f.length = static_cast<std::size_t>(got);
        return true;
    }
}

int OpenFlags(const char* access)
{
    const bool update = std::strchr(access, '+') != nullptr;
    switch (access[0]) {
    case 'r':
        return (update ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    case 'w':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
    default:
        return -1;
    }
}

SAFile Open(const char* path, const char* access)
{
    const int flags = OpenFlags(access);
    if (flags < 0)
        return nullptr;
    const int fd = ::open(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    auto* f = new BufferedFile;
    f->fd = fd;
    f->buffer.resize(BufferBytes);
    return reinterpret_cast<SAFile>(f);
}

SAOffset Read(void* data, SAOffset size, SAOffset count, SAFile file)
{
    BufferedFile& f = *FileOf(file);
    if (f.dirty && !Restart(f))
        return 0;
    char* out = static_cast<char*>(data);
    const std::size_t wanted = static_cast<std::size_t>(size) * count;
    std::size_t done = 0;
    while (done < wanted) {
        const bool inWindow = f.position >= f.start && f.position < f.start + static_cast<off_t>(f.length);
        if (!inWindow && !Fill(f))
            break;
        const std::size_t offset = static_cast<std::size_t>(f.position - f.start);
        const std::size_t take = std::min(wanted - done, f.length - offset);
        std::memcpy(out + done, f.buffer.data() + offset, take);
        done += take;
        f.position += static_cast<off_t>(take);
    }
    return size == 0 ? 0 : done / size;
}

SAOffset Write(void* data, SAOffset size, SAOffset count, SAFile file)
{
    BufferedFile& f = *FileOf(file);
    // Writes continue a dirty window that ends where they start; anything
    // else starts a new window.
    const bool continues = f.dirty && f.position == f.start + static_cast<off_t>(f.length);
    if (!continues && !Restart(f))
        return 0;
    f.dirty = true;
    const char* in = static_cast<const char*>(data);
    const std::size_t wanted = static_cast<std::size_t>(size) * count;
    std::size_t done = 0;
    while (done < wanted) {
        if (f.length == f.buffer.size() && !Restart(f))
            break;
        f.dirty = true;
        const std::size_t put = std::min(wanted - done, f.buffer.size() - f.length);
        std::memcpy(f.buffer.data() + f.length, in + done, put);
        f.length += put;
        done += put;
        f.position += static_cast<off_t>(put);
    }
    return size == 0 ? 0 : done / size;
}

SAOffset Seek(SAFile file, SAOffset offset, int whence)
{
    BufferedFile& f = *FileOf(file);
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = f.position;
    } else if (whence == SEEK_END) {
        struct stat info;
        if (!Flush(f) || ::fstat(f.fd, &info) != 0)
            return static_cast<SAOffset>(-1);
        base = info.st_size;
    }
    f.position = base + static_cast<off_t>(offset);
    return 0;
}

SAOffset Tell(SAFile file)
{
    return static_cast<SAOffset>(FileOf(file)->position);
}

int FlushHook(SAFile file)
{
    return Flush(*FileOf(file)) ? 0 : -1;
}

int Close(SAFile file)
{
    BufferedFile* f = FileOf(file);
    const bool flushed = Flush(*f);
    const bool closed = ::close(f->fd) == 0;
    delete f;
    return flushed && closed ? 0 : -1;
}

int Remove(const char* path)
{
    return std::remove(path);
}

}  // namespace

SAHooks BufferedFileHooks(void (*error)(const char* message))
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);  // keeps the library's number parsing
    hooks.FOpen = Open;
    hooks.FRead = Read;
    hooks.FWrite = Write;
    hooks.FSeek = Seek;
    hooks.FTell = Tell;
    hooks.FFlush = FlushHook;
    hooks.FClose = Close;
    hooks.Remove = Remove;
    hooks.Error = error;
    return hooks;
}

std::uint64_t BufferedFileBytes(SAFile file)
{
    struct stat info;
    return ::fstat(FileOf(file)->fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace krestel
