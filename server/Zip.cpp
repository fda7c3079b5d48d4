#include "server/Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "common/FileDescriptor.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t PieceBytes = 64 * 1024;
// Far above any real archive's names; the depth (in folders) bounds the
// folders held open while unpacking.
constexpr std::size_t MaxNameBytes = 1024;
constexpr std::size_t MaxDepth = 64;
// Of a name shown in an error line.
constexpr std::size_t ShownNameBytes = 200;
constexpr std::uint64_t Megabyte = 1024 * 1024;
// The end-of-directory record, its comment at most this long, and the
// locator of a zip64 record right before it.
constexpr std::size_t EndRecordBytes = 22;
constexpr std::size_t MaxCommentBytes = 65535;
constexpr std::size_t Zip64LocatorBytes = 20;
constexpr std::size_t Zip64EndRecordBytes = 56;

struct ZipDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscarder>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// An entry that passed the checks: its index and its path under the folder,
// without "." or empty components.
struct PlannedEntry {
    zip_uint64_t index;
    std::vector<std::string> components;
    bool folder;
    std::uint64_t statedBytes = 0;  // as the archive's directory states them

    std::size_t FolderDepth() const { return folder ? components.size() : components.size() - 1; }
};

// Paths folder by folder: '/' before any other byte (no name holds a
// control character), so what lies under a path comes right after it.
struct FolderOrder {
    static unsigned Rank(char c) { return c == '/' ? 0 : static_cast<unsigned char>(c); }
    bool operator()(const std::string& a, const std::string& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Rank(x) < Rank(y); });
    }
};
using PlannedEntries = std::map<std::string, PlannedEntry, FolderOrder>;

// The name as an error line shows it: printable, within UTF-8 (the JSON of
// an answer takes nothing else), cut when long.
std::string Shown(const std::string& name)
{
    std::string shown;
    for (const char c : name)
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (shown.size() > ShownNameBytes) {
        std::size_t cut = ShownNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
            --cut;
        shown = shown.substr(0, cut) + "...";
    }
    return "\"" + shown + "\"";
}

std::string EntryError(const std::string& name, const std::string& why)
{
    return "zip entry " + Shown(name) + ": " + why;
}

std::string SizeLimitError(const ZipLimits& limits)
{
    const std::uint64_t limit = limits.maxUncompressedBytes;
    const std::string option = std::string(" (") + limits.sizeOption + ")";
    if (limit % Megabyte == 0)
        return "the zip unpacks to more than " + std::to_string(limit / Megabyte) + " MB" + option;
    return "the zip unpacks to more than " + std::to_string(limit) + " bytes" + option;
}

std::string EntriesLimitError(std::uint64_t limit)
{
    return "the zip holds more than " + std::to_string(limit) + " entries (--max-zip-entries)";
}

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int b = width - 1; b >= 0; --b)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + b]);
    return value;
}

// `size` bytes of `in` from `at`, or "" when the file is shorter.
std::string BytesAt(std::ifstream& in, std::uint64_t at, std::size_t size)
{
    std::string bytes(size, '\0');
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(at)) || !in.read(&bytes[0], static_cast<std::streamsize>(size)))
        return "";
    return bytes;
}

// The most entries any end-of-directory record in the archive's tail
// states (its zip64 record's too): libzip may read the directory of each
// record it finds, so a count above the limit is refused from these few
// bytes, before any directory is parsed.
std::uint64_t MostStatedEntries(const std::string& archive)
{
    std::ifstream in(archive, std::ios::binary | std::ios::ate);
    if (!in)
        return 0;
    const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::size_t tailSize = static_cast<std::size_t>(
        std::min<std::uint64_t>(fileSize, Zip64LocatorBytes + EndRecordBytes + MaxCommentBytes));
    const std::uint64_t tailStart = fileSize - tailSize;
    const std::string tail = BytesAt(in, tailStart, tailSize);
    std::uint64_t most = 0;
    for (std::size_t at = 0; at + EndRecordBytes <= tail.size(); ++at) {
        if (tail.compare(at, 4, "PK\5\6") != 0)
            continue;
        most = std::max({most, LittleEndian(tail, at + 8, 2), LittleEndian(tail, at + 10, 2)});
        if (at < Zip64LocatorBytes || tail.compare(at - Zip64LocatorBytes, 4, "PK\6\7") != 0)
            continue;
        const std::string record = BytesAt(in, LittleEndian(tail, at - Zip64LocatorBytes + 8, 8), Zip64EndRecordBytes);
        if (record.size() == Zip64EndRecordBytes && record.compare(0, 4, "PK\6\6") == 0)
            most = std::max({most, LittleEndian(record, 24, 8), LittleEndian(record, 32, 8)});
    }
    return most;
}

std::string LibzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string SystemError() { return std::strerror(errno); }

// Why `name` (of a folder when `folder`) cannot be a path under the folder,
// or "" with `components` its normalised form. libzip reads a NUL in a name as a space, so none
// reaches here; other control characters are refused.
std::string NameProblem(const std::string& name, bool folder, std::vector<std::string>& components)
{
    if (name.size() > MaxNameBytes)
        return "a name longer than " + std::to_string(MaxNameBytes) + " bytes";
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return "a control character in the name";
    if (name.find('\\') != std::string::npos)
        return "a backslash in the name";
    if (!name.empty() && name.front() == '/')
        return "an absolute path";
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string component = name.substr(start, slash - start);
        if (component == "..")
            return "a path outside the archive's folder";
        if (!component.empty() && component != ".")
            components.push_back(component);
        start = slash + 1;
    }
    if (components.empty())
        return "an empty name";
    if (components.size() - (folder ? 0 : 1) > MaxDepth)
        return "a name deeper than " + std::to_string(MaxDepth) + " folders";
    return "";
}

std::string Joined(const std::vector<std::string>& components)
{
    std::string path;
    for (const std::string& component : components)
        path += (path.empty() ? "" : "/") + component;
    return path;
}

// Refuses links, devices and the like where the archive says it was made on
// Unix: the type bits of the mode, in the high half of the attributes. The
// name alone tells a folder from a file.
std::string TypeProblem(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return "unreadable attributes";
    const mode_t type = (attributes >> 16) & S_IFMT;
    if (system != ZIP_OPSYS_UNIX || type == 0 || type == S_IFREG || type == S_IFDIR)
        return "";
    return "a link or special file, not a plain file or folder";
}

std::string ContentProblem(const zip_stat_t& stat, bool folder)
{
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method != ZIP_EM_NONE)
        return "encrypted";
    if (!(stat.valid & ZIP_STAT_SIZE))
        return "no size in the archive's directory";
    if (!folder && (!(stat.valid & ZIP_STAT_COMP_METHOD) || !zip_compression_method_supported(stat.comp_method, 0)))
        return "packed with a method that cannot be unpacked";
    return "";
}

std::size_t CommonFolders(const std::vector<std::string>& previous, std::size_t previousDepth,
                          const PlannedEntry& entry)
{
    std::size_t common = 0;
    while (common < previousDepth && common < entry.FolderDepth() && previous[common] == entry.components[common])
        ++common;
    return common;
}

// Walks the entries in folder order: a file whose path is also a folder of
// another entry ("a" and "a/b") is refused, and every folder the names make,
// listed or not, counts as an entry.
ZipFault CheckTree(const PlannedEntries& entries, std::uint64_t maxEntries, std::string& error)
{
    std::uint64_t made = 0;
    const PlannedEntry* previous = nullptr;
    for (const auto& [path, entry] : entries) {
        if (previous && !previous->folder) {
            const std::size_t depth = previous->components.size();
            if (CommonFolders(previous->components, depth, entry) == depth) {
                error = EntryError(Joined(previous->components), "both a file and a folder");
                return ZipFault::Damaged;
            }
        }
        const std::size_t known = previous ? CommonFolders(previous->components, previous->FolderDepth(), entry) : 0;
        made += entry.FolderDepth() - known + (entry.folder ? 0 : 1);
        if (made > maxEntries) {
            error = EntriesLimitError(maxEntries);
            return ZipFault::BeyondLimit;
        }
        previous = &entry;
    }
    return ZipFault::None;
}

// Every entry checked against the limits and the rules of the names, before
// anything is written.
ZipFault PlanEntries(zip_t* archive, const ZipLimits& limits, PlannedEntries& entries, std::string& error)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        error = "not a readable zip archive";
        return ZipFault::Damaged;
    }
    if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
        error = EntriesLimitError(limits.maxEntries);
        return ZipFault::BeyondLimit;
    }
    std::uint64_t declaredBytes = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            error = "zip entry " + std::to_string(index + 1) + ": unreadable in the archive's directory";
            return ZipFault::Damaged;
        }
        const std::string name = stat.name;
        PlannedEntry entry{index, {}, !name.empty() && name.back() == '/', stat.size};
        std::string problem = NameProblem(name, entry.folder, entry.components);
        if (problem.empty())
            problem = TypeProblem(archive, index);
        if (problem.empty())
            problem = ContentProblem(stat, entry.folder);
        if (problem.empty() && !entries.emplace(Joined(entry.components), entry).second)
            problem = "in the archive twice";
        if (!problem.empty()) {
            error = EntryError(name, problem);
            return ZipFault::Damaged;
        }
        if (stat.size > limits.maxUncompressedBytes - declaredBytes) {
            error = SizeLimitError(limits);
            return ZipFault::BeyondLimit;
        }
        declaredBytes += stat.size;
    }
    return CheckTree(entries, limits.maxEntries, error);
}

bool WriteAll(int fd, const char* bytes, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The folders of the last entry unpacked, open from the top down: in folder
// order each folder is made and opened once, and no link is followed.
class FolderChain {
public:
    explicit FolderChain(int root) : root_(root) {}

    // The folder of `entry`, made where missing with mode 0700; -1 with
    // errno set when it cannot be.
    int Open(const PlannedEntry& entry)
    {
        std::size_t keep = 0;
        while (keep < names_.size() && keep < entry.FolderDepth() && names_[keep] == entry.components[keep])
            ++keep;
        names_.erase(names_.begin() + keep, names_.end());
        folders_.erase(folders_.begin() + keep, folders_.end());
        while (names_.size() < entry.FolderDepth()) {
            const std::string& name = entry.components[names_.size()];
            if (::mkdirat(Innermost(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
            FileDescriptor folder(::openat(Innermost(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0)
                return -1;
            folders_.push_back(std::move(folder));
            names_.push_back(name);
        }
        return Innermost();
    }

private:
    int Innermost() const { return folders_.empty() ? root_ : folders_.back().get(); }

    int root_;
    std::vector<std::string> names_;
    std::vector<FileDescriptor> folders_;
};

// Copies one entry in pieces into `fd`, stopping as soon as it would pass
// the size the directory states (a bomb that lies costs one piece read past
// that size, not the whole limit) or the bytes of the whole archive would
// pass the limit.
ZipFault CopyEntry(zip_t* archive, const std::string& path, const PlannedEntry& entry, int fd,
                   std::vector<char>& piece, const ZipLimits& limits, std::uint64_t& written, std::string& error)
{
    ZipFileHandle file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        error = EntryError(path, zip_error_strerror(zip_get_error(archive)));
        return ZipFault::Damaged;
    }
    std::uint64_t entryBytes = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), piece.data(), piece.size());
        if (got == 0)
            break;
        if (got < 0) {
            error = EntryError(path, zip_file_strerror(file.get()));
            return ZipFault::Damaged;
        }
        entryBytes += static_cast<std::uint64_t>(got);
        if (entryBytes > entry.statedBytes) {
            error = EntryError(path, "a damaged archive: it unpacks past the " + std::to_string(entry.statedBytes) +
                                         " bytes its header states");
            return ZipFault::Damaged;
        }
        if (static_cast<std::uint64_t>(got) > limits.maxUncompressedBytes - written) {
            error = SizeLimitError(limits);
            return ZipFault::BeyondLimit;
        }
        if (!WriteAll(fd, piece.data(), static_cast<std::size_t>(got))) {
            error = EntryError(path, "cannot be written: " + SystemError());
            return ZipFault::CannotWrite;
        }
        written += static_cast<std::uint64_t>(got);
    }
    const int closed = zip_fclose(file.release());
    if (closed != 0) {
        error = EntryError(path, LibzipError(closed));
        return ZipFault::Damaged;
    }
    return ZipFault::None;
}

ZipFault UnpackEntry(zip_t* archive, FolderChain& folders, const std::string& path, const PlannedEntry& entry,
                     std::vector<char>& piece, const ZipLimits& limits, std::uint64_t& written, std::string& error)
{
    const int folder = folders.Open(entry);
    if (folder < 0) {
        error = EntryError(path, "its folder cannot be made: " + SystemError());
        return ZipFault::CannotWrite;
    }
    if (entry.folder)
        return ZipFault::None;
    FileDescriptor file(::openat(folder, entry.components.back().c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        error = EntryError(path, "cannot be created: " + SystemError());
        return ZipFault::CannotWrite;
    }
    const ZipFault copied = CopyEntry(archive, path, entry, file.get(), piece, limits, written, error);
    if (copied != ZipFault::None) {
        ::unlinkat(folder, entry.components.back().c_str(), 0);  // nothing of a refused entry kept
        return copied;
    }
    if (file.Close() != 0) {
        error = EntryError(path, "cannot be written: " + SystemError());
        return ZipFault::CannotWrite;
    }
    return ZipFault::None;
}

// The regular files under `folder`, relative, '/' separated, sorted; links
// are neither followed nor packed.
bool ListFiles(const std::string& folder, std::vector<std::string>& names, std::string& error)
{
    const fs::path root(folder);
    std::error_code failure;
    for (fs::recursive_directory_iterator it(root, failure), end; !failure && it != end; it.increment(failure)) {
        if (it->symlink_status(failure).type() == fs::file_type::regular)
            names.push_back(it->path().lexically_relative(root).generic_string());
    }
    if (failure) {
        error = "cannot list the files to pack: " + failure.message();
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// An archive without entries, which libzip does not write: the end of the
// central directory alone.
bool WriteEmptyArchive(const std::string& archive, std::string& error)
{
    static const char endOfDirectory[22] = {'P', 'K', 5, 6};
    FileDescriptor out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0 || !WriteAll(out.get(), endOfDirectory, sizeof endOfDirectory) || out.Close() != 0) {
        error = "cannot write the zip archive: " + SystemError();
        return false;
    }
    return true;
}

// Adds `name` from the file under `root`, read when the archive is written.
bool AddFile(zip_t* archive, const fs::path& root, const std::string& name, std::string& error)
{
    zip_source_t* source = zip_source_file(archive, (root / name).c_str(), 0, -1);  // -1: to the end
    if (!source) {
        error = "cannot read " + Shown(name) + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        error = "cannot pack " + Shown(name) + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    // Deflated, and readable by all once unpacked (the outputs are made 0600).
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0) {
        error = "cannot pack " + Shown(name) + ": " + zip_error_strerror(zip_get_error(archive));
        return false;
    }
    return true;
}

}  // namespace

bool LooksLikeZip(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4];
    if (!in.read(magic, sizeof magic))
        return false;
    return std::memcmp(magic, "PK\3\4", 4) == 0 || std::memcmp(magic, "PK\5\6", 4) == 0;
}

ZipFault ExtractZip(const std::string& archive, const std::string& folder, const ZipLimits& limits,
                    std::string& error, std::uint64_t* bytesWritten)
{
    std::uint64_t written = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    if (MostStatedEntries(archive) > limits.maxEntries) {
        error = EntriesLimitError(limits.maxEntries);
        return ZipFault::BeyondLimit;
    }
    int code = 0;
    ZipHandle zip(LooksLikeZip(archive) ? zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code) : nullptr);
    if (!zip) {
        error = "not a readable zip archive";
        return ZipFault::Damaged;
    }
    PlannedEntries entries;
    ZipFault fault = PlanEntries(zip.get(), limits, entries, error);
    if (fault != ZipFault::None)
        return fault;
    FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        error = "cannot open the folder to unpack into: " + SystemError();
        return ZipFault::CannotWrite;
    }
    FolderChain folders(root.get());
    std::vector<char> piece(PieceBytes);
    for (const auto& [path, entry] : entries) {
        fault = UnpackEntry(zip.get(), folders, path, entry, piece, limits, written, error);
        if (fault != ZipFault::None)
            break;
    }
    if (bytesWritten)
        *bytesWritten = written;
    return fault;
}

bool ZipFolder(const std::string& folder, const std::string& archive, std::string& error)
{
    std::vector<std::string> names;
    if (!ListFiles(folder, names, error))
        return false;
    if (names.empty())
        return WriteEmptyArchive(archive, error);
    int code = 0;
    ZipHandle zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!zip) {
        error = "cannot create the zip archive: " + LibzipError(code);
        return false;
    }
    for (const std::string& name : names) {
        if (!AddFile(zip.get(), folder, name, error))
            return false;
    }
    if (zip_close(zip.get()) != 0) {
        error = std::string("cannot write the zip archive: ") + zip_error_strerror(zip_get_error(zip.get()));
        return false;
    }
    zip.release();  // closed
    return true;
}

}  // namespace krestel
