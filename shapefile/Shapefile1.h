// The shapefile job: converts every vertex of a shapefile from one system to
// another and writes a new shapefile beside a byte-for-byte copy of the
// attribute table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace krestel {

// Converts `inputPath` (.shp, with its .shx and .dbf) from `sourceCode` to
// `targetCode` into `outputPath`. Codes, in any letter case: ETRS89, ST70,
// ST30, TMZ34, TMZ35, LAEA; the pairs allowed and their cases:
//   1 ETRS89->ST70   2 ST70->ETRS89   3 ETRS89->ST30   4 ST30->ETRS89
//   5 ST30->ST70     6 ST70->ST30     7 ST70->TMZ34    8 ST70->TMZ35
//   9 TMZ34->ST70   10 TMZ35->ST70   11 ST70->LAEA    12 LAEA->ST70
// The output path gets the extension ".shp" unless it already has it in some
// letter case; its .shx and .dbf sit beside it. Paths are UTF-8 bytes.
//
// Returns 0 when the output and its .dbf were written and checked, -1 after
// printing one "Eroare: ..." line. Nothing is written at the output paths
// unless the whole job succeeds: the files are made under temporary names
// ("<output>.krestel-tmp-XXXXXX.shp/.shx/.dbf"), forced to the disk and
// moved into place at the end, under a lock that keeps jobs writing the same
// output from mixing their files. Throws GridIoError for a damaged grid and std::system_error when the
// .dbf copy fails; the temporaries are removed first.
int TransformShapefile(const std::string& sourceCode, const std::string& targetCode,
                       const std::string& inputPath, const std::string& outputPath);

// The transformation case 1..12 of a pair of codes (as TransformShapefile
// takes them), or 0 for a pair it refuses; sets TMZone for cases 7 to 10.
int ChooseTransformationCase(const std::string& sourceCode, const std::string& targetCode);

// The heights flag of a job on `shapeType`: 1 for types with Z, except
// between Stereo 30 and Stereo 70 (cases 5 and 6), which keep Z as it is.
int HeightsFlagOf(int shapeType, int transformationCase);

// True for the cases whose first output is the easting or the longitude
// (3, 6, 11): it goes to X. In every other case the second output does.
bool FirstOutputIsX(int transformationCase);

// Size of the file at `path` in KiB (bytes / 1024, truncated), or -1 when
// there is none.
std::int64_t FileSizeKB(const std::string& path);

// Bytes available to the user on the file system holding `directory`, or -1
// when the query fails. Replaceable for tests; nullptr restores statvfs.
using FreeSpaceQuery = std::function<std::int64_t(const std::string& directory)>;
void SetFreeSpaceQuery(FreeSpaceQuery query);

}  // namespace krestel
