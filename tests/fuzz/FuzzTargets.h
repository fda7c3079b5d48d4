// The fuzz targets. Each takes one input as libFuzzer gives it and returns 0;
// an outcome that breaks the program's promises aborts the process, and the
// sanitizers end it on a memory error, undefined behaviour or a leak. The
// same functions run under libFuzzer (LibFuzzerEntry.cpp) and in the
// FuzzCorpusReplay test over the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krestel::fuzz {

// The grid readers on a mutated grid file; see GridFuzz.cpp for the layout.
int FuzzGrid(const std::uint8_t* data, std::size_t size);
// `krestel points` on the input as its standard input; see PointsFuzz.cpp.
int FuzzPoints(const std::uint8_t* data, std::size_t size);
// The shapefile job on a mutated .shp and .shx pair; see JobFuzz.cpp.
int FuzzJob(const std::uint8_t* data, std::size_t size);

}  // namespace krestel::fuzz
