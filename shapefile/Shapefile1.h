// The shapefile job: converts every vertex of a shapefile from one system to
// another and writes a new shapefile beside a byte-for-byte copy of the
// attribute table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "conversion/Transformations.h"
#include "output/JobExtras.h"
#include "output/JobStop.h"

namespace krestel {

// Converts `inputPath` (.shp, with its .shx and .dbf) from `sourceCode` to
// `targetCode` into `outputPath`. Codes, in any letter case: ETRS89, ST70,
// ST30, TMZ34, TMZ35, LAEA; the pairs allowed and their cases are the table
// of conversion/Transformations.h (ChooseTransformationCase below). The output path gets the extension ".shp" unless it already has it in some
// letter case; its .shx and .dbf sit beside it. Paths are UTF-8 bytes.
//
// Returns 0 when the output and its .dbf were written and checked, -1 after
// printing one "Eroare: ..." line. Nothing is written at the output paths
// unless the whole job succeeds: the files are made under temporary names
// ("<output>.krestel-tmp-XXXXXX.shp/.shx/.dbf"), forced to the disk and
// moved into place at the end, under a lock that keeps jobs writing the same
// output from mixing their files. The free space is asked of the nearest
// existing folder of the output's path. Throws GridIoError for a damaged
// grid and std::system_error when the .dbf copy fails; the temporaries are
// removed first.
int TransformShapefile(const std::string& sourceCode, const std::string& targetCode,
                       const std::string& inputPath, const std::string& outputPath);

// The same job, with the same .shp, .shx and .dbf bytes, lines and result,
// and the extras: the .prj and .cpg are made under temporary names with the
// rest and moved into place with them; spatial indexes (.qix, .sbn, .sbx)
// left at the output path by an earlier output are removed.
int TransformShapefile(const std::string& sourceCode, const std::string& targetCode,
                       const std::string& inputPath, const std::string& outputPath, const JobExtras& extras);

// The same job for a transformation already chosen (the codes were parsed by
// the caller): the same files, lines and result. TMZone is left as it is.
int TransformShapefile(const Transformation& transformation, const std::string& inputPath,
                       const std::string& outputPath, const JobExtras& extras);

// What a job leaves for its caller: the output .shp path after its extension
// rule, the status of its last conversion step (0 or -1; as it was when no
// vertex was converted), 1 in `fatalError` after a failure of the TM and
// LAEA cases (7..12), and the fault of the vertex that failed the job. The
// window's job keeps them in the shared globals OutputShpPath, LastStatus
// and FatalError; jobs run side by side each keep their own.
struct JobState {
    std::string outputShp;
    std::int32_t lastStatus = 0;
    std::int32_t fatalError = 0;
    Fault fault = Fault::None;
};

// The same job with its state in `state` instead of the globals: nothing
// global is read or written but WorkDir, so jobs may run side by side on
// threads (each with its messages captured, ThreadMessageCapture).
int TransformShapefile(const Transformation& transformation, const std::string& inputPath,
                       const std::string& outputPath, const JobExtras& extras, JobState& state);

// Converts every vertex of `inputPath` as the job would, writing nothing,
// and lists on `csv` every vertex that would fail, one row each after the
// header "record,part,vertex,x,y,z,message": the record and vertex numbers
// as the job's line gives them (0-based; the part is empty for types
// without parts), the input's X, Y and Z (shortest exact text), and what the
// job would print for it, as one quoted field. A record the job could not
// read or write gives a row with empty part, vertex and coordinates.
// Returns the number of rows, or -1 after the job's line when the input
// files fail the job's checks. `progress`, when given, is called after every
// record checked, as the job calls it after every record written.
// `setupFault`, when given, is set to grid_missing or grid_damaged when a
// vertex failed on the grids rather than on its own numbers.
int CheckShapefile(const Transformation& transformation, const std::string& inputPath, std::ostream& csv,
                   const JobProgress& progress = {}, Fault* setupFault = nullptr);

// Vertices handed to a worker at a time: a batch ends with the record that
// reaches them, or at 2048 records. Tests make it small to get many batches;
// 0 restores the default of 16384.
void SetVerticesPerBatch(std::size_t vertices);

// The job's line for a pair of codes that has no transformation.
constexpr const char* InvalidPairLine = "Eroare: sistem de coordonate invalid sau sisteme identice!";

// The transformation case 1..12 of a pair of codes (as TransformShapefile
// takes them, parsed by ParseSystem), or 0 for a pair it refuses; sets
// TMZone for cases 7 to 10.
int ChooseTransformationCase(const std::string& sourceCode, const std::string& targetCode);

// Size of the file at `path` in KiB (bytes / 1024, truncated), or -1 when
// there is none.
std::int64_t FileSizeKB(const std::string& path);

// Bytes available to the user on the file system holding `directory`, or -1
// when the query fails. Replaceable for tests; nullptr restores statvfs.
using FreeSpaceQuery = std::function<std::int64_t(const std::string& directory)>;
void SetFreeSpaceQuery(FreeSpaceQuery query);

}  // namespace krestel
