// shapelib's file hooks over POSIX descriptors with a buffer of their own:
// reading records one after the other and appending them costs one system
// call per 256 KiB instead of a seek and a read or write per record.
#pragma once

#include <shapefil.h>

#include <cstdint>

namespace krestel {

// Hooks that open files with open(2) and buffer reads and writes; `error`
// receives shapelib's error texts. A failing write shows as a short count
// from FWrite, or as -1 from FFlush or FClose (the data stays buffered until
// then), like the C library's streams.
SAHooks BufferedFileHooks(void (*error)(const char* message));

// Size in bytes of a file opened by these hooks, from the open descriptor;
// 0 when it cannot be asked.
std::uint64_t BufferedFileBytes(SAFile file);

}  // namespace krestel
