// The server's zip handling: hostile uploads refused with nothing written
// outside the folder they unpack into, and outputs packed and unpacked byte
// for byte.
#include "server/Zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace krestel {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Binary megabyte, 1048576 bytes, so the 200 MB bomb below is 209715200 bytes and a limit of 10 MB
// is 10485760.
constexpr std::uint64_t Megabyte = 1024 * 1024;
// First the most bytes an archive may unpack to, then the most entries. Wide enough for the small
// archives here, so a case that uses it must be decided by something other than a limit.
const ZipLimits Roomy{100 * Megabyte, 100};

// One entry for ZipBytes to write. A name ending in "/" makes a folder entry, and the names go in
// as they stand, "../" included.
struct Member {
    std::string name;
    std::string content;
    unsigned unixMode = 0;  // 0: libzip's own attributes
};

// `size` zero bytes made as libzip reads them, so a bomb needs no memory.
struct Zeros {
    zip_uint64_t size;
    // Counts the bytes handed out since the last open. It must not exceed size, or the unsigned
    // subtraction in ReadZeros would wrap round.
    zip_uint64_t given = 0;
};

// The callback behind zip_source_function: libzip passes a command, and what data means depends on
// it, a buffer to fill for a read or a zip_stat_t for a stat. A negative result reports failure.
zip_int64_t ReadZeros(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    Zeros& zeros = *static_cast<Zeros*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Starts again from the first byte, so the source gives its full size each time libzip
        // opens it.
        zeros.given = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Hands out no more than the buffer holds or than is left. Once given equals size the
        // piece is 0, which libzip takes as the end of the data.
        const zip_uint64_t piece = std::min(length, zeros.size - zeros.given);
        std::memset(data, 0, piece);
        zeros.given += piece;
        return static_cast<zip_int64_t>(piece);
    }
    case ZIP_SOURCE_STAT: {
        zip_stat_t* stat = static_cast<zip_stat_t*>(data);
        // Only the size is known, so only its bit is set in valid; the initialised structure marks
        // the other fields as not given. Success is reported as the size of the structure.
        zip_stat_init(stat);
        stat->size = zeros.size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_CLOSE:
    // Nothing to free: the state is a local variable of ZipBytes.
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list of commands must end with -1. Seeking is not in it, so libzip has to read this
        // source from start to end.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
        return -1;
    }
}

// A function of its own because ASSERT_TRUE returns from the function it stands in and needs a
// void one. A failure ends only Check, and the caller goes on. The archive is looked at only on
// failure, so after a successful zip_close the stale pointer is never followed.
void Check(bool ok, zip_t* archive)
{
    ASSERT_TRUE(ok) << zip_error_strerror(zip_get_error(archive));
}

void AddMember(zip_t* archive, const Member& member)
{
    // The last argument, 0, leaves the buffer with the caller. libzip keeps the pointer and reads
    // the bytes at zip_close, so the member must live until then.
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    Check(index >= 0, archive);
    // The Unix mode belongs in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
    // 0xA1FF and is stored as 0xA1FF0000. This is how an entry is made to claim that it is a link
    // or a pipe.
    if (member.unixMode != 0)
        Check(zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, member.unixMode << 16) == 0,
              archive);
}

// The bytes of an archive that libzip writes; `zeros` adds "zeros.bin" of
// that many zero bytes, deflated.
std::string ZipBytes(const std::vector<Member>& members, zip_uint64_t zeros = 0)
{
    TempDir scratch;
    const std::string path = scratch.file("made.zip");
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(archive, nullptr);
    for (const Member& member : members)
        AddMember(archive, member);
    // Declared outside the if because libzip calls ReadZeros during zip_close; inside the block
    // the state would be gone by then.
    Zeros state{zeros};
    if (zeros > 0) {
        zip_source_t* source = zip_source_function(archive, ReadZeros, &state);
        const zip_int64_t index = zip_file_add(archive, "zeros.bin", source, 0);
        Check(index >= 0 && zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) == 0, archive);
    }
    // The archive is written only here. Until this call the members and the state must stay alive,
    // and the file cannot be read back before it.
    Check(zip_close(archive) == 0, archive);
    return ReadBytes(path);
}

// Equal-length byte replacements, for what libzip will not write (the
// same name twice, a NUL in a name, a flag or a size that lies).
std::string Replaced(std::string bytes, const std::string& from, const std::string& to)
{
    // Replaces every occurrence, so a name changes in the local header and in the central
    // directory together. The search goes on after the inserted text, and equal lengths keep the
    // offsets stored in the archive right.
    for (std::size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += to.size())
        bytes.replace(at, from.size(), to);
    return bytes;
}

// Writes the low byte first: 1000 (0x3E8) in width 4 becomes e8 03 00 00. The width may be at most
// 4, the size of value, and the bytes must already exist in the string.
void PutLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int b = 0; b < width; ++b)
        bytes[at + b] = static_cast<char>((value >> (8 * b)) & 0xff);
}

// Goes from the highest of the four bytes down. The cast to unsigned char keeps a byte of 0x80 or
// more from spreading its sign over the bits above it.
std::uint32_t GetLittleEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int b = 3; b >= 0; --b)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + b]);
    return value;
}

// Sets a field of the one entry of an archive as libzip writes it, in the
// local header (at 0) and the central directory alike: `local` and
// `central` are the field's offsets in each.
std::string WithField(std::string bytes, std::size_t local, std::size_t central, std::uint32_t value, int width)
{
    // The end record is 22 bytes long when no comment follows it, and at its offset 16 stands the
    // position of the central directory. Both copies of the field must change, or the headers
    // would disagree with each other.
    const std::size_t endOfDirectory = bytes.size() - 22;  // no archive comment
    const std::size_t directory = GetLittleEndian(bytes, endOfDirectory + 16);
    PutLittleEndian(bytes, local, value, width);
    PutLittleEndian(bytes, directory + central, value, width);
    return bytes;
}

// Overwrites the whole two-byte flag field. The data itself stays plain, so a refusal can only
// come from what the headers say.
std::string Encrypted(const std::string& bytes) { return WithField(bytes, 6, 8, 1, 2); }  // flag bit 0
// Only the method number changes and the packed bytes stay as they were, so the entry has to be
// refused by its header, not by a failed unpacking.
std::string Deflate64(const std::string& bytes) { return WithField(bytes, 8, 10, 9, 2); }  // method 9
// Changes the unpacked size alone. The bomb stating 1000 bytes still inflates to 209715200, which
// shows only while it is being unpacked.
std::string DeclaringSize(const std::string& bytes, std::uint32_t size) { return WithField(bytes, 22, 24, size, 4); }

// 200 MB of zeros, deflated once for all the cases.
const std::string& Bomb()
{
    // Made at the first call and kept for the run. Callers get a reference, and the functions that
    // alter the archive take or make a copy.
    static const std::string bytes = ZipBytes({}, 200 * Megabyte);
    return bytes;
}

// Two entries ("d/" and "d/a.txt", "hello" 100 times) as a writer to a pipe
// makes them: sizes and checksums after the data, not in the local headers.
const std::string StreamedArchive(
    "\x50\x4b\x03\x04\x14\x00\x08\x00\x08\x00\xd5\x92\x90\x5d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02"
    "\x00\x00\x00\x64\x2f\x03\x00\x50\x4b\x07\x08\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x50\x4b\x03\x04"
    "\x14\x00\x08\x00\x08\x00\xd5\x92\x90\x5d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x64"
    "\x2f\x61\x2e\x74\x78\x74\xcb\x48\xcd\xc9\xc9\xcf\x18\x25\x46\x12\x01\x00\x50\x4b\x07\x08\x28\x78\x8b\xc8\x0c"
    "\x00\x00\x00\xf4\x01\x00\x00\x50\x4b\x01\x02\x14\x03\x14\x00\x08\x00\x08\x00\xd5\x92\x90\x5d\x00\x00\x00\x00"
    "\x02\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\xfd\x41\x00\x00\x00\x00\x64"
    "\x2f\x50\x4b\x01\x02\x14\x03\x14\x00\x08\x00\x08\x00\xd5\x92\x90\x5d\x28\x78\x8b\xc8\x0c\x00\x00\x00\xf4\x01"
    "\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x32\x00\x00\x00\x64\x2f\x61\x2e\x74\x78\x74"
    "\x50\x4b\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x65\x00\x00\x00\x73\x00\x00\x00\x00\x00",
    238);

// Every file under `folder` by its relative name, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& folder)
{
    // Folders do not appear in the result, so an empty folder has to be checked for separately.
    // The names use "/" and the map sorts them, which lets a test compare the whole tree with one
    // expected map.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = ReadBytes(entry.path().string());
    return files;
}

// Looks one level deep but lists every kind of entry. An empty set therefore means that not even
// an empty folder was left, which FilesUnder could not show.
std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::uint64_t BytesUnder(const std::string& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& [name, content] : FilesUnder(folder))
        bytes += content.size();
    return bytes;
}

// Used for entry names and for expected messages alike, as a message quotes the name with the real
// path in it. With "/tmp/x" as scratch, "{scratch}/escaped" becomes "/tmp/x/escaped".
std::string WithScratch(std::string text, const std::string& scratch)
{
    const std::string mark = "{scratch}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), scratch);
    return text;
}

// The defaults at the end fit a damaged archive refused before anything is written, so a row names
// limits, refusedBeforeWriting and fault only where it differs. Rows are filled by position, so
// the order of the fields matters.
struct HostileCase {
    const char* what;
    // The upload's bytes; "{scratch}" in a name stands for the folder that
    // holds the upload and the folder it unpacks into.
    std::function<std::string(const std::string& scratch)> upload;
    // The whole message, compared for equality after its "{scratch}" is filled in.
    std::string error;
    ZipLimits limits = Roomy;
    // False where the fault shows only while an entry is unpacked. The folder is then not required
    // to be empty, but the byte limit must still hold.
    bool refusedBeforeWriting = true;
    ZipFault fault = ZipFault::Damaged;
};

// The harmless entry comes first on purpose: were the names checked one by one while unpacking,
// fine.txt would already be in the folder when the bad name is met.
std::string Escaping(const std::string& name, const std::string& scratch)
{
    return ZipBytes({{"fine.txt", "fine"}, {WithScratch(name, scratch), "out of the folder"}});
}

// A file in 65 folders, one in the other.
std::string DeepName()
{
    // 65 folders are one more than the 64 that the expected message allows.
    std::string name;
    for (int level = 0; level < 65; ++level)
        name += "d/";
    return name + "f";
}

// Folders that exist only inside names count as entries: "a/b/c/1" and "a/b/c/2" make a, a/b,
// a/b/c and two files, 5 against a limit of 4. The honest bomb is refused by its stated size
// before writing; the one stating 1000 bytes passes that check and is stopped while unpacking.
const std::vector<HostileCase>& HostileCases()
{
    static const std::vector<HostileCase> cases = {
        {"absolute name", [](auto& s) { return Escaping("{scratch}/escaped", s); },
         "zip entry \"{scratch}/escaped\": an absolute path"},
        {"../ slip", [](auto& s) { return Escaping("../escaped", s); },
         "zip entry \"../escaped\": a path outside the archive's folder"},
        {".. inside the name", [](auto& s) { return Escaping("a/../../escaped", s); },
         "zip entry \"a/../../escaped\": a path outside the archive's folder"},
        {".. as a folder", [](auto& s) { return Escaping("../", s); },
         "zip entry \"../\": a path outside the archive's folder"},
        {"backslashes", [](auto& s) { return Escaping("a\\..\\..\\escaped", s); },
         "zip entry \"a\\..\\..\\escaped\": a backslash in the name"},
        {"control character", [](auto& s) { return Escaping("a\nb", s); },
         "zip entry \"a?b\": a control character in the name"},
        {"nothing but dots", [](auto& s) { return Escaping("./.", s); }, "zip entry \"./.\": an empty name"},
        {"symlink, then a file through it",
         [](auto&) { return ZipBytes({{"link", "..", S_IFLNK | 0777}, {"link/escaped", "x"}}); },
         "zip entry \"link\": a link or special file, not a plain file or folder"},
        {"named pipe", [](auto&) { return ZipBytes({{"pipe", "", S_IFIFO | 0644}}); },
         "zip entry \"pipe\": a link or special file, not a plain file or folder"},
        {"encrypted", [](auto&) { return Encrypted(ZipBytes({{"secret.txt", "secret"}})); },
         "zip entry \"secret.txt\": encrypted"},
        {"unknown packing method", [](auto&) { return Deflate64(ZipBytes({{"packed.bin", "packed"}})); },
         "zip entry \"packed.bin\": packed with a method that cannot be unpacked"},
        // libzip's consistency checks refuse it when opening.
        {"same name twice",
         [](auto&) { return Replaced(ZipBytes({{"a.txt", "first"}, {"b.txt", "second"}}), "b.txt", "a.txt"); },
         "not a readable zip archive"},
        {"same name twice once normalised",
         [](auto&) { return ZipBytes({{"d/a.txt", "first"}, {"./d//a.txt", "second"}}); },
         "zip entry \"./d//a.txt\": in the archive twice"},
        {"a file that is also a folder", [](auto&) { return ZipBytes({{"a", "file"}, {"a/b", "below it"}}); },
         "zip entry \"a\": both a file and a folder"},
        {"too many entries", [](auto&) { return ZipBytes({{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}); },
         "the zip holds more than 3 entries (--max-zip-entries)", {Megabyte, 3}, true, ZipFault::BeyondLimit},
        {"folders the names make", [](auto&) { return ZipBytes({{"a/b/c/1", ""}, {"a/b/c/2", ""}}); },
         "the zip holds more than 4 entries (--max-zip-entries)", {Megabyte, 4}, true, ZipFault::BeyondLimit},
        {"too deep", [](auto&) { return ZipBytes({{DeepName(), ""}}); },
         "zip entry \"" + DeepName() + "\": a name deeper than 64 folders", {Megabyte, 1000}},
        {"bomb", [](auto&) { return Bomb(); }, "the zip unpacks to more than 10 MB (--max-unzipped-mb)",
         {10 * Megabyte, 100}, true, ZipFault::BeyondLimit},
        {"bomb whose directory lies about its size", [](auto&) { return DeclaringSize(Bomb(), 1000); },
         "zip entry \"zeros.bin\": a damaged archive: it unpacks past the 1000 bytes its header states",
         {10 * Megabyte, 100}, false},
        {"truncated",
         [](auto&) {
             // An archive's end record is its last part, so the first half is left without one.
             const std::string whole = ZipBytes({{"a.txt", "hello"}});
             return whole.substr(0, whole.size() / 2);
         },
         "not a readable zip archive"},
        {"garbage after the magic", [](auto&) { return std::string("PK\3\4") + std::string(500, '\x5a'); },
         "not a readable zip archive"},
        {"garbage", [](auto&) { return std::string(500, '\x5a'); }, "not a readable zip archive"},
        {"empty file", [](auto&) { return std::string(); }, "not a readable zip archive"},
    };
    return cases;
}

// Each case gets a fresh scratch folder holding only the upload and an empty out/, so whatever
// else turns up there came from ExtractZip.
TEST(ExtractZip, RefusesHostileArchivesWritingNothingOutsideTheFolder)
{
    for (const HostileCase& hostile : HostileCases()) {
        SCOPED_TRACE(hostile.what);
        TempDir scratch;
        const std::string upload = scratch.file("upload.zip");
        const std::string folder = scratch.file("out");
        WriteBytes(upload, hostile.upload(scratch.path()));
        fs::create_directory(folder);

        std::string error;
        EXPECT_EQ(ExtractZip(upload, folder, hostile.limits, error), hostile.fault);
        EXPECT_EQ(error, WithScratch(hostile.error, scratch.path()));
        // "../escaped" would land right beside out/, where it would show up as a third name. The
        // upload must still be there as well.
        EXPECT_EQ(NamesIn(scratch.path()), (std::set<std::string>{"out", "upload.zip"}));
        if (hostile.refusedBeforeWriting) {
            EXPECT_TRUE(NamesIn(folder).empty());
        }
        // Checked for every case, also for those that may have begun to write before the refusal.
        EXPECT_LE(BytesUnder(folder), hostile.limits.maxUncompressedBytes);
    }
}

// Writes `bytes` as scratch's upload.zip and unpacks it into scratch's out/.
ZipFault ExtractUpload(const TempDir& scratch, const std::string& bytes, const ZipLimits& limits, std::string& error,
                       std::uint64_t& written)
{
    // Makes out/ first, because ExtractZip reports a missing target folder as CannotWrite. The
    // last argument receives the number of bytes written; other tests leave it out.
    WriteBytes(scratch.file("upload.zip"), bytes);
    fs::create_directory(scratch.file("out"));
    return ExtractZip(scratch.file("upload.zip"), scratch.file("out"), limits, error, &written);
}

// An entry that unpacks past the size its headers state is stopped there,
// not at the limit of the whole archive, and nothing of it is kept.
TEST(ExtractZip, StopsAnEntryRightAfterItsStatedSize)
{
    constexpr std::uint64_t Margin = 64 * 1024;  // one piece read
    // 307200 zero bytes, several pieces of 64 KB. Stating 307199 puts the one byte too many in a
    // later piece, not in the first.
    const std::string Small = ZipBytes({}, 300 * 1024);
    const struct {
        const char* what;
        std::string bytes;
        // The size put into the headers, from which both the message and the bound on written are
        // worked out. A stated 0 is held to like any other size and does not count as unknown.
        std::uint64_t stated;
    } cases[] = {
        {"200 MB stating 1000 bytes", DeclaringSize(Bomb(), 1000), 1000},
        {"200 MB stating none", DeclaringSize(Bomb(), 0), 0},
        {"200 MB stating 1 MB", DeclaringSize(Bomb(), Megabyte), Megabyte},
        {"one byte more than stated", DeclaringSize(Small, 300 * 1024 - 1), 300 * 1024 - 1},
    };
    for (const auto& lying : cases) {
        SCOPED_TRACE(lying.what);
        TempDir scratch;
        std::string error;
        std::uint64_t written = 12345;
        EXPECT_EQ(ExtractUpload(scratch, lying.bytes, Roomy, error, written), ZipFault::Damaged);
        EXPECT_EQ(error, "zip entry \"zeros.bin\": a damaged archive: it unpacks past the " +
                             std::to_string(lying.stated) + " bytes its header states");
        // Far below the limit of the whole archive: for 1000 stated bytes at most 66536 may be
        // written, although Roomy would allow 104857600.
        EXPECT_LE(written, lying.stated + Margin);
        EXPECT_TRUE(NamesIn(scratch.file("out")).empty());
    }
}

// An archive of `count` empty files.
std::string ManyEntries(int count)
{
    // The numbers serve as names, so no two entries collide, and being empty they can only run
    // into the limit on entries.
    std::vector<Member> members;
    for (int n = 0; n < count; ++n)
        members.push_back({std::to_string(n), ""});
    return ZipBytes(members);
}

// The end record of `bytes` (no comment) stating `entries` entries.
std::string StatingEntries(std::string bytes, std::uint32_t entries)
{
    // The end record holds the count twice, for this disk at offset 8 and for the whole archive at
    // 10. Each has two bytes, so 65535 is the most it can state. The directory itself stays as it
    // was.
    PutLittleEndian(bytes, bytes.size() - 22 + 8, entries, 2);
    PutLittleEndian(bytes, bytes.size() - 22 + 10, entries, 2);
    return bytes;
}

// Needed beside PutLittleEndian because that takes a 32-bit value, and the zip64 fields are 8
// bytes wide.
std::string LittleEndian64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    for (int b = 0; b < 8; ++b)
        bytes[b] = static_cast<char>((value >> (8 * b)) & 0xff);
    return bytes;
}

// `bytes` (no comment) with a zip64 end record and its locator stating
// `entries`, and the plain end record deferring to them.
std::string Zip64StatingEntries(const std::string& bytes, std::uint64_t entries)
{
    const std::size_t end = bytes.size() - 22;
    // The real size and position of the directory are carried over, so the count of entries is the
    // only untrue thing in the new record.
    const std::uint64_t directorySize = GetLittleEndian(bytes, end + 12), directory = GetLittleEndian(bytes, end + 16);
    // 44 is the length of the record after its signature and this size field: 4 bytes of versions,
    // 8 of disk numbers and four fields of 8. The strings with zero bytes in them need their
    // length given, or they would end at the first one.
    const std::string record = std::string("PK\6\6", 4) + LittleEndian64(44) + std::string("\x2d\0\x2d\0", 4) +
                               std::string(8, '\0') + LittleEndian64(entries) + LittleEndian64(entries) +
                               LittleEndian64(directorySize) + LittleEndian64(directory);
    // The record goes where the plain end record stood, so its position is end. The final 1 is the
    // number of disks.
    const std::string locator =
        std::string("PK\6\7", 4) + std::string(4, '\0') + LittleEndian64(end) + std::string("\1\0\0\0", 4);
    // Readers look for the locator right before the plain end record, hence the order. 0xffff in
    // the plain count is the sign to take the number from the zip64 record.
    return StatingEntries(bytes.substr(0, end) + record + locator + bytes.substr(end), 0xffff);
}

// The count the end of the archive states is refused before libzip reads
// the directory it points to: no file made, whatever the directory holds.
TEST(ExtractZip, RefusesMoreEntriesThanTheLimitBeforeMakingAnyFile)
{
    const std::string one = ZipBytes({{"a.txt", "a"}});
    const struct {
        const char* what;
        std::string bytes;
        // 11 entries against 10 test the edge of the limit. The two archives with one real entry
        // show that the stated count alone is enough for a refusal.
        std::uint64_t limit;
    } cases[] = {
        {"100 000 entries", ManyEntries(100000), 10000},
        {"11 entries, limit 10", ManyEntries(11), 10},
        {"one entry, the end stating 65535", StatingEntries(one, 65535), 10000},
        {"one entry, the zip64 end stating 2^40", Zip64StatingEntries(one, std::uint64_t{1} << 40), 10000},
    };
    for (const auto& many : cases) {
        SCOPED_TRACE(many.what);
        TempDir scratch;
        std::string error;
        // Starts at a value other than 0, so the check for 0 below also proves that ExtractZip
        // sets it on this early refusal.
        std::uint64_t written = 12345;
        EXPECT_EQ(ExtractUpload(scratch, many.bytes, {Megabyte, many.limit}, error, written), ZipFault::BeyondLimit);
        EXPECT_EQ(error, "the zip holds more than " + std::to_string(many.limit) + " entries (--max-zip-entries)");
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(NamesIn(scratch.file("out")).empty());
    }
}

// libzip reads a NUL in a name as a space: the name is cut nowhere and the
// file lands inside the folder.
TEST(ExtractZip, NulInANameStaysInside)
{
    TempDir scratch;
    WriteBytes(scratch.file("upload.zip"),
               Replaced(ZipBytes({{"aX..X..Xb", "x"}}), "aX..X..Xb", std::string("a\0..\0..\0b", 9)));
    fs::create_directory(scratch.file("out"));
    std::string error;
    ASSERT_EQ(ExtractZip(scratch.file("upload.zip"), scratch.file("out"), Roomy, error), ZipFault::None) << error;
    // The dots sit inside one name between spaces and are not path parts of their own, so the name
    // is accepted.
    EXPECT_EQ(FilesUnder(scratch.file("out")), (std::map<std::string, std::string>{{"a .. .. b", "x"}}));
}

TEST(ExtractZip, TakesAnArchiveWithSizesAfterTheData)
{
    TempDir scratch;
    WriteBytes(scratch.file("upload.zip"), StreamedArchive);
    fs::create_directory(scratch.file("out"));
    std::string error;
    ASSERT_EQ(ExtractZip(scratch.file("upload.zip"), scratch.file("out"), Roomy, error), ZipFault::None) << error;
    std::string hello;
    for (int i = 0; i < 100; ++i)
        hello += "hello";
    // 500 bytes are expected although the local header does not give the size. The entry "d/" is a
    // folder and so is not in the map.
    EXPECT_EQ(FilesUnder(scratch.file("out")), (std::map<std::string, std::string>{{"d/a.txt", hello}}));
}


// A sound archive the caller's own folder cannot take is the caller's
// fault to report (no room, a folder gone), not the archive's.
TEST(ExtractZip, ReportsAFolderThatCannotTakeTheFilesAsItsOwnFault)
{
    // The archive is the same good one in every case and only the target differs, so the result
    // must be CannotWrite and not Damaged. The message is printed on failure but its text is not
    // compared.
    const struct {
        const char* what;
        const char* folder;
        const char* inTheWay;  // made first inside out/, or nullptr
        bool inTheWayIsFolder;
    } cases[] = {
        {"no folder", "missing", nullptr, false},
        {"a file where a folder goes", "out", "d", false},
        {"a folder where a file goes", "out", "d/a.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        WriteBytes(scratch.file("upload.zip"), ZipBytes({{"d/a.txt", "hello"}}));
        fs::create_directory(scratch.file("out"));
        if (c.inTheWay && c.inTheWayIsFolder)
            fs::create_directories(scratch.file("out/") + c.inTheWay);
        else if (c.inTheWay)
            WriteBytes(scratch.file("out/") + c.inTheWay, "x");
        std::string error;
        EXPECT_EQ(ExtractZip(scratch.file("upload.zip"), scratch.file(c.folder), Roomy, error), ZipFault::CannotWrite)
            << error;
    }
}
// The fixed seed gives the same bytes on every run. Random bytes hardly shrink, so the packed data
// is large as well.
std::string RandomBytes(std::size_t size)
{
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// lstat looks at the entry itself and does not follow a link. The mask drops the file type and
// keeps the permission bits.
mode_t PermissionsOf(const std::string& path)
{
    struct stat status;
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(ZipFolder, RoundTripsNestedFoldersByteForByte)
{
    TempDir scratch;
    const std::string source = scratch.file("source");
    const std::map<std::string, std::string> files = {
        {"a.txt", "alpha\n"},
        {"d/b.bin", RandomBytes(300 * 1024)},  // several pieces
        {"d/e/f/g.txt", "deep"},
        {"d/empty", ""},
        {"d-x/\xc8\x99 space.txt", "a name in UTF-8"},
    };
    for (const auto& [name, content] : files) {
        // Creating the parents of the first file also creates source itself.
        fs::create_directories(fs::path(source + "/" + name).parent_path());
        WriteBytes(source + "/" + name, content);
    }
    // The link must be left out without an error: neither the names in the archive nor the
    // unpacked files below include it.
    fs::create_symlink("a.txt", source + "/link-not-packed");

    std::string error;
    const std::string archive = scratch.file("out.zip");
    // The trailing slash must not change the stored names, which stay relative to the folder with
    // no leading slash.
    ASSERT_TRUE(ZipFolder(source + "/", archive, error)) << error;
    EXPECT_TRUE(LooksLikeZip(archive));

    int code = 0;
    // Reads the archive with libzip directly, so the order and packing of the entries are checked
    // without relying on ExtractZip.
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(zip, nullptr);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        names.push_back(zip_get_name(zip, i, 0));
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(zip, i, 0, &stat), 0);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << names.back();
    }
    zip_discard(zip);
    // The order is that of the bytes in the full names: "-" (0x2d) sorts before "/" (0x2f), so
    // "d-x/" comes before "d/".
    const std::vector<std::string> sorted = {"a.txt", "d-x/\xc8\x99 space.txt", "d/b.bin", "d/e/f/g.txt", "d/empty"};
    EXPECT_EQ(names, sorted);

    const std::string unpacked = scratch.file("unpacked");
    fs::create_directory(unpacked);
    // five files, four folders
    ASSERT_EQ(ExtractZip(archive, unpacked, {Megabyte, 9}, error), ZipFault::None) << error;
    EXPECT_EQ(FilesUnder(unpacked), files);
    // Unpacked folders and files are open to their owner only.
    EXPECT_EQ(PermissionsOf(unpacked + "/d/e"), 0700u);
    EXPECT_EQ(PermissionsOf(unpacked + "/d/e/f/g.txt"), 0600u);
}

// Folder entries of their own are made too, whatever type their mode gives
// (libzip's file attributes here), and a limit of exactly the bytes in the
// archive is enough.
TEST(ExtractZip, MakesFolderEntriesAndTakesALimitOfExactlyItsBytes)
{
    TempDir scratch;
    WriteBytes(scratch.file("upload.zip"), ZipBytes({{"empty/", ""}, {"d/", ""}, {"d/a.txt", "12345"}}));
    fs::create_directory(scratch.file("out"));
    std::string error;
    // 5 bytes and 3 entries, both exactly used up. The folder d has its own entry and is also
    // implied by d/a.txt, but counts once.
    ASSERT_EQ(ExtractZip(scratch.file("upload.zip"), scratch.file("out"), {5, 3}, error), ZipFault::None) << error;
    EXPECT_TRUE(fs::is_directory(scratch.file("out/empty")));
    EXPECT_EQ(ReadBytes(scratch.file("out/d/a.txt")), "12345");
}

TEST(ZipFolder, AnEmptyFolderGivesAnEmptyArchive)
{
    TempDir scratch;
    fs::create_directory(scratch.file("empty"));
    fs::create_directory(scratch.file("out"));
    std::string error;
    ASSERT_TRUE(ZipFolder(scratch.file("empty"), scratch.file("empty.zip"), error)) << error;
    // An archive without entries must still be written as a file that is recognised as a zip and
    // can be unpacked to nothing.
    EXPECT_TRUE(LooksLikeZip(scratch.file("empty.zip")));
    ASSERT_EQ(ExtractZip(scratch.file("empty.zip"), scratch.file("out"), Roomy, error), ZipFault::None) << error;
    EXPECT_TRUE(NamesIn(scratch.file("out")).empty());
}

TEST(ZipFolder, FailsWithALine)
{
    TempDir scratch;
    WriteBytes(scratch.file("a.txt"), "a");
    std::string error;
    EXPECT_FALSE(ZipFolder(scratch.file("missing"), scratch.file("out.zip"), error));
    EXPECT_NE(error.find("cannot list the files to pack"), std::string::npos) << error;
    // Cleared so that the text of the first failure cannot satisfy the check on the second.
    error.clear();
    EXPECT_FALSE(ZipFolder(scratch.path(), scratch.file("missing/out.zip"), error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
    // ZipFolder must not create the folder its output was meant for.
    EXPECT_FALSE(fs::exists(scratch.file("missing")));
}

TEST(LooksLikeZip, ByTheFirstBytes)
{
    // An archive with entries starts with PK\3\4, an empty one with the end record PK\5\6, here
    // filled up to its 22 bytes. PK\1\2 marks a directory entry, which cannot open an archive, and
    // two bytes are too few to tell.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string("PK\3\4rest", 8), true},
        {std::string("PK\5\6", 4) + std::string(18, '\0'), true},
        {"PK\1\2", false},
        {"PK", false},
        {"", false},
        {"{\"type\": \"FeatureCollection\"}", false},
    };
    TempDir scratch;
    for (const auto& [bytes, zip] : cases) {
        WriteBytes(scratch.file("file"), bytes);
        EXPECT_EQ(LooksLikeZip(scratch.file("file")), zip) << bytes;
    }
    // A file that cannot be opened counts as no zip; the caller gets false, not an error.
    EXPECT_FALSE(LooksLikeZip(scratch.file("missing")));
}

}  // namespace
}  // namespace krestel
