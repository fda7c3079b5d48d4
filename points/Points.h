// Point files: one point a line in, one converted point a line out, through
// the same vertex conversion and write-back as the shapefile job (the
// `krestel points` filter).
#pragma once

#include <istream>
#include <ostream>

#include "conversion/Transformations.h"

namespace krestel {

// Reads one point a line from `in` and writes each converted point to `out`,
// one line for each line read (blank lines and lines starting with '#' are
// skipped and give none). Lines taken:
//
//   X Y  or  X Y Z     two or three numbers and nothing else, separated by
//                      blanks, tabs or commas in any mix; written separated by
//                      one blank. A line of this form is never read otherwise
//                      (unless names are read: see below).
//   NAME? X Y Z? REST?  an optional name, the coordinates and whatever follows
//                      them, all separated by one kind of separator: ';',
//                      tab or ',' (the first of these that the line holds and
//                      with which it reads this way), otherwise blanks and
//                      tabs. The name is the first field when it is not a
//                      number; Z is the field after Y when it is a number; the
//                      rest, from the next field to the end of the line, is
//                      kept as it is. Written with the same separator (one
//                      blank for blanks): the name, the converted numbers,
//                      the rest. Separated by ';', tab or ',', every separator
//                      ends a field, so an empty first field is an empty name
//                      and empty fields in the rest stay; blanks around a name
//                      or a number are dropped. Separated by blanks, a name is
//                      one word.
//   header             the first line that is not skipped, when it is not a
//                      point and none of its first four fields (split at the
//                      first of ';', tab and ',' it holds, else at blanks) is
//                      a number: a column header, copied to `out` unchanged.
//
// Numbers are C locale decimal text (a decimal point, never a comma). A line
// without a name that has four or more numbers before anything else is not a
// point: the fourth could be a numeric name as well as a numeric code. A
// UTF-8 byte order mark before the first line is not part of the point. With
// `northingFirst` the plane coordinates (Stereo 70, Stereo 30, TM, LAEA) are
// read and written northing first; ETRS89 is always longitude, latitude.
//
// Names (a total station's "101 325819.991 587907.546 72.007"): with `names`
// the first field of every line is the point's name, whatever it holds (a
// number too), and the coordinates follow: NAME X Y Z? REST? as above, never
// two or three numbers alone; the name is written first. Without `names` one
// decision holds for the whole input, made at its first point line (the
// first line not skipped that is not the header): when that line's first
// field is a whole number (digits only) and the line does not convert as
// read above while it converts with that field read as the name, every line
// is read as with `names`, and `err` says so once, before the line's
// messages ("krestel: the first field of each line is read as the point's
// name (--names); line N converts only so"). Otherwise (that line converts
// without the name, or neither reading converts, or its first field is no
// whole number) the lines are read as above. Then a line that fails, with a
// first field that is a whole number and that would convert with it read as
// the name, gets after its "Eroare" line one more: "krestel: line N: with its
// first field read as the point's name (--names) the line converts".
//
// Numbers are written as metres with 3 decimals and degrees with 9, or with
// `exact` the shortest text that reads back as the same double. A point that
// fails gives one "*" per number (its name and rest kept), a line that is no
// point and no header a single "*", each with a line naming the input line
// on `err`. Returns 0 when every point converted, 1 otherwise. The messages
// of the conversions go to `err` as well.
struct PointsFormat {
    bool exact = false;          // shortest exact text instead of fixed decimals
    bool northingFirst = false;  // plane coordinates read and written northing first
    // Threads converting lines (after the first point line) while the
    // calling thread reads and writes; 0 or less: every available core. The
    // output, messages and result are the same for every count.
    int threads = 1;
    // The grids to convert with; null: WorkDir's, read once for the run.
    const GridContext* grids = nullptr;
    bool names = false;  // the first field of every line is the point's name (--names)
};
// What a run found, for a front end that answers with codes.
struct PointsTally {
    long failedLines = 0;             // points refused and lines that are no point
    Fault setupFault = Fault::None;  // grid_missing or grid_damaged when a point met one
    GridId setupGrid = GridId::None;  // the grid of that fault
    bool names = false;  // the first fields were read as names: `names`, or decided at the first point line
};
int RunPoints(const Transformation& transformation, const PointsFormat& format, std::istream& in, std::ostream& out,
              std::ostream& err, PointsTally* tally = nullptr);

}  // namespace krestel
