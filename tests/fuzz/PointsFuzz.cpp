// Input: byte 0 picks the transformation case (1 + (byte & 0x7f) % 12), --ne
// when (byte & 0x7f) / 12 is odd and, with bit 7 set, --exact; the rest is the
// standard input of `krestel points`, run over the demo grids. Each line that
// is not skipped must give exactly one output line: a lone "*", the input
// line itself (a header, first line only), or the coordinates, two or three
// fields that are all "*" or all numbers that read back whole, with a name
// before them and a rest after them taken from the input line, all at one
// separator; a name is no number unless it is digits alone (a numeric name,
// read when the first point line converts only so). A line of two or three numbers alone gives the coordinates alone,
// separated by blanks, or after a header by its separator (the first of ';',
// tab and ',' that it holds). Run again on three threads, it must print the
// same output and messages and give the same status.
#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "common/Date.h"
#include "points/Points.h"
#include "shapefile/Shapefile1.h"

namespace krestel::fuzz {

namespace {

bool IsSkipped(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

bool IsWholeNumber(std::string_view field)
{
    double value;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

std::string_view WithoutCarriageReturns(std::string_view line)
{
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// True when `line` is two or three numbers and nothing else, at blanks, tabs
// and commas.
bool IsPlainPoint(std::string_view line)
{
    std::size_t numbers = 0;
    for (std::size_t pos = 0;;) {
        pos = line.find_first_not_of(" \t,\r", pos);
        if (pos == std::string_view::npos)
            return numbers == 2 || numbers == 3;
        const std::size_t end = std::min(line.find_first_of(" \t,\r", pos), line.size());
        if (!IsWholeNumber(line.substr(pos, end - pos)))
            return false;
        ++numbers;
        pos = end;
    }
}

// True when `output` is NAME? C C C? REST? at `separator`, as the header
// comment says, with the name and the rest found in `input`.
bool IsPointAt(std::string_view output, std::string_view input, char separator, bool named, bool plain)
{
    std::size_t pos = 0;
    if (named) {
        const std::size_t end = output.find(separator);
        if (end == std::string_view::npos)
            return false;
        const auto name = output.substr(0, end);
        const bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
        if ((IsWholeNumber(name) && !digits) || input.find(name) == std::string_view::npos)
            return false;
        pos = end + 1;
    }
    std::size_t stars = 0, numbers = 0;
    for (std::size_t count = 1; count <= 3; ++count) {
        const std::size_t end = std::min(output.find(separator, pos), output.size());
        const auto field = output.substr(pos, end - pos);
        stars += field == "*" ? 1 : 0;
        numbers += IsWholeNumber(field) ? 1 : 0;
        if (stars != count && numbers != count)
            return false;
        if (count >= 2) {
            if (end == output.size())
                return true;
            if (!plain && input.find(output.substr(end + 1)) != std::string_view::npos)
                return true;
        }
        if (end == output.size())
            return false;
        pos = end + 1;
    }
    return false;
}

// The separator of a header's table: the first of ';', tab and ',' it holds.
char TableSeparatorOf(std::string_view header)
{
    for (const char separator : {';', '\t', ','})
        if (header.find(separator) != std::string_view::npos)
            return separator;
    return ' ';
}

bool IsWellFormed(std::string_view output, std::string_view input, bool firstLine, char tableSeparator)
{
    input = WithoutCarriageReturns(input);
    if (output == "*" || (firstLine && output == input))
        return true;
    if (IsPlainPoint(input)) {
        if (IsPointAt(output, input, tableSeparator, false, true))
            return true;
        for (const char separator : {' ', '\t', ','})  // its first number as the name
            if (IsPointAt(output, input, separator, true, false))
                return true;
        return false;
    }
    for (const char separator : {' ', '\t', ',', ';'})
        for (const bool named : {false, true})
            if (IsPointAt(output, input, separator, named, false))
                return true;
    return false;
}

void CheckOutput(const std::string& input, const std::string& output)
{
    std::istringstream inputLines(input), outputLines(output);
    std::string inputLine, outputLine;
    bool firstLine = true;
    char tableSeparator = ' ';
    while (std::getline(inputLines, inputLine)) {
        if (IsSkipped(inputLine))
            continue;
        Require(static_cast<bool>(std::getline(outputLines, outputLine)),
                "`points` did not give one line per input line");
        Require(IsWellFormed(outputLine, inputLine, firstLine, tableSeparator),
                "an output line of `points` is not well formed");
        if (firstLine && outputLine == WithoutCarriageReturns(inputLine) && !IsPlainPoint(outputLine))
            tableSeparator = TableSeparatorOf(outputLine);
        firstLine = false;
    }
    Require(!std::getline(outputLines, outputLine), "`points` did not give one line per input line");
    Require(output.empty() || output.back() == '\n', "the output of `points` does not end a line");
}

}  // namespace

int FuzzPoints(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const SavedGlobals saved;
    WorkDir = DemoGridFolder();
    const int transformationCase = 1 + (data[0] & 0x7f) % 12;
    const bool exact = (data[0] & 0x80) != 0;
    const bool northingFirst = (data[0] & 0x7f) / 12 % 2 == 1;
    ChooseTransformationCase(SourceCodeOf(transformationCase), TargetCodeOf(transformationCase));
    FatalError = 0;

    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream in(text), inAgain(text);
    std::ostringstream out, err, outOnThreads, errOnThreads;
    const int status = RunPoints(*TransformationOfCase(transformationCase), PointsFormat{exact, northingFirst, 1}, in, out, err);
    Require(status == 0 || status == 1, "`points` returned neither 0 nor 1");
    CheckOutput(text, out.str());
    const int statusOnThreads =
        RunPoints(*TransformationOfCase(transformationCase), PointsFormat{exact, northingFirst, 3}, inAgain, outOnThreads, errOnThreads);
    Require(statusOnThreads == status && outOnThreads.str() == out.str() && errOnThreads.str() == err.str(),
            "`points` on threads differs from `points` on one");
    return 0;
}

}  // namespace krestel::fuzz
