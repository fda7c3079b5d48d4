// Reading the lines of `krestel points` (the forms points/Points.h lists):
// a point line's name, numbers and other fields, the column header, and the
// lines skipped.
#pragma once

#include <string_view>

namespace krestel {

// A point line: an optional name, two or three numbers and whatever follows
// them, with the separator the line uses. Views into the line.
struct PointLine {
    char separator = ' ';
    bool named = false;
    std::string_view name;
    // As on the line: the first is the easting/longitude unless northing-first is set.
    double numbers[3];
    int count = 0;
    bool hasRest = false;
    std::string_view rest;
};

// NAME? X Y Z? REST? (NAME always with `names`) at ';', tab or ',' when the line holds one and reads so, else blanks.
bool ReadNamedPoint(std::string_view line, bool names, PointLine& point);

// A point name that a total station writes: digits and nothing else.
bool IsWholeNumber(std::string_view field);

// `line` without its trailing carriage returns; `withoutBom` also without a first line's BOM.
std::string_view LineText(std::string_view line, long lineNumber, std::string_view& withoutBom);

// Two or three numbers alone (not with `names`), else ReadNamedPoint; `withoutBom` the line's text.
bool ReadPoint(std::string_view line, long lineNumber, bool names, PointLine& point, std::string_view& withoutBom);

// The separator a header splits at: the first of ';', tab and ',' it holds, else ' '.
char HeaderSeparator(std::string_view line);

// A column header: none of its first four fields, split at HeaderSeparator, is a number.
bool IsHeader(std::string_view line);

// A blank line or one starting with '#' (after blanks): it gives no output line.
bool SkippedLine(std::string_view line);

}  // namespace krestel
