// The `krestel points` filter: one point a line in, one converted point a
// line out, through the same vertex conversion and write-back as the job.
#pragma once

#include <istream>
#include <ostream>

namespace krestel {

// Reads "X Y" or "X Y Z" lines (blanks, tabs or commas between numbers;
// blank lines and lines starting with '#' skipped) from `in` and writes each
// converted point to `out` with as many numbers as it had: metres with 3
// decimals and degrees with 9, or with `exact` the shortest text that reads
// back as the same double. A point that fails, or a line that is not two or
// three numbers, gives one "*" per number (a single "*" for a bad line) and a
// line naming the input line on `err`. Returns 0 when every point converted,
// 1 otherwise. The messages of the conversions go to `err` as well.
struct PointsFormat {
    bool exact = false;          // shortest exact text instead of fixed decimals
    bool northingFirst = false;  // plane coordinates read and written northing first
};
int RunPoints(int transformationCase, const PointsFormat& format, std::istream& in, std::ostream& out,
              std::ostream& err);

}  // namespace krestel
