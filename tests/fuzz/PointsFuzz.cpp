// Input: byte 0 picks the transformation case (1 + (byte & 0x7f) % 12) and,
// with bit 7 set, --exact; the rest is the standard input of `krestel points`,
// run over the demo grids. Each line that is not skipped must give exactly
// one output line: a lone "*", or two or three fields that are all "*" or
// all numbers that read back whole.
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "cli/Points.h"
#include "common/Date.h"
#include "shapefile/Shapefile1.h"

namespace krestel::fuzz {

namespace {

bool IsSkipped(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

std::size_t LinesToConvert(const std::string& text)
{
    std::istringstream in(text);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += IsSkipped(line) ? 0 : 1;
    return count;
}

bool IsWholeNumber(std::string_view field)
{
    double value;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos)
            return fields;
        start = space + 1;
    }
}

bool IsWellFormed(std::string_view line)
{
    if (line == "*")
        return true;
    const auto fields = Fields(line);
    if (fields.size() != 2 && fields.size() != 3)
        return false;
    std::size_t stars = 0, numbers = 0;
    for (const auto field : fields) {
        stars += field == "*" ? 1 : 0;
        numbers += IsWholeNumber(field) ? 1 : 0;
    }
    return stars == fields.size() || numbers == fields.size();
}

void CheckOutput(const std::string& output, std::size_t expectedLines)
{
    std::istringstream lines(output);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        Require(IsWellFormed(line), "an output line of `points` is not well formed");
    Require(count == expectedLines, "`points` did not give one line per input line");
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
    ChooseTransformationCase(SourceCodeOf(transformationCase), TargetCodeOf(transformationCase));
    FatalError = 0;

    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream in(text);
    std::ostringstream out;
    NullStream err;
    const int status = RunPoints(transformationCase, PointsFormat{exact, false}, in, out, err);
    Require(status == 0 || status == 1, "`points` returned neither 0 nor 1");
    CheckOutput(out.str(), LinesToConvert(text));
    return 0;
}

}  // namespace krestel::fuzz
