// Zip archives of the server: uploads unpacked with every entry checked
// before anything is written, and outputs of several files packed for the
// download. Memory stays flat: entries are copied in pieces.
#pragma once

#include <cstdint>
#include <string>

namespace krestel {

struct ZipLimits {
    std::uint64_t maxUncompressedBytes = 0;  // all entries together, counted as they are written
    std::uint64_t maxEntries = 0;
    const char* sizeOption = "--max-unzipped-mb";  // the option the size refusal names
};

// Why an archive was not unpacked, for the answer a caller gives: a limit
// passed, an archive damaged or hostile, or the unpacked files not written
// (the caller's own disk).
enum class ZipFault { None, BeyondLimit, Damaged, CannotWrite };

// True when the file at `path` starts like a zip archive.
bool LooksLikeZip(const std::string& path);

// Unpacks the archive at `archive` into `folder` (an existing private
// folder); ZipFault::None when every entry is unpacked. Refuses, with a line
// in `error` and a fault (ZipFault::BeyondLimit for the limits), before anything is
// written: an entry whose name is absolute, holds "..", a backslash or a NUL,
// names a link or anything but a file or folder, is encrypted, or comes twice;
// more than `limits.maxEntries` entries (by the count the end of the
// archive states, before its directory is read, then by the names), or
// sizes in the archive's directory above the limit. While unpacking, the
// bytes actually written are counted against `limits.maxUncompressedBytes`,
// and an entry that unpacks past the size its directory states is refused as
// damaged and removed (a directory that lies cannot get past either); a
// file or folder that cannot be made or written is ZipFault::CannotWrite. On
// a fault, what was written under `folder` is the caller's to remove.
// `bytesWritten`, when given, receives the bytes written to files.
ZipFault ExtractZip(const std::string& archive, const std::string& folder, const ZipLimits& limits,
                    std::string& error, std::uint64_t* bytesWritten = nullptr);

// Packs every file under `folder` (recursively, names relative to it, '/'
// separated, sorted) into a new archive at `archive`. False, with a line in
// `error`, when a file cannot be read or the archive written.
bool ZipFolder(const std::string& folder, const std::string& archive, std::string& error);

}  // namespace krestel
