// Reading the lines of `krestel points`: a point line's name, numbers and
// other fields at its separator, the column header, the lines skipped.
#include "points/PointLines.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace krestel {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// Splits a line into numbers; false when it is not two or three numbers.
bool ParsePoint(std::string_view line, double numbers[3], int& count)
{
    count = 0;
    std::size_t pos = 0;
    while (true) {
        while (pos < line.size() && IsSeparator(line[pos]))
            ++pos;
        if (pos == line.size())
            break;
        std::size_t end = pos;
        while (end < line.size() && !IsSeparator(line[end]))
            ++end;
        if (count == 3)
            return false;
        const auto result = std::from_chars(line.data() + pos, line.data() + end, numbers[count]);
        if (result.ec != std::errc() || result.ptr != line.data() + end)
            return false;
        ++count;
        pos = end;
    }
    return count == 2 || count == 3;
}

bool ReadNumber(std::string_view field, double& value)
{
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    return !field.empty() && result.ec == std::errc() && result.ptr == field.data() + field.size();
}

std::string_view Trimmed(std::string_view text, const char* blanks)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The fields of a line, one after the other. With ' ' a field is a run of
// characters other than blanks and tabs, any number of which separate it from
// the next; with ';', tab or ',' every such character ends a field (so empty
// fields count) and blanks around a field are not part of it.
class FieldReader {
public:
    FieldReader(std::string_view line, char separator) : line_(line), separator_(separator) {}

    bool next(std::string_view& field)
    {
        if (separator_ == ' ') {
            start_ = std::min(line_.find_first_not_of(" \t", next_), line_.size());
            if (start_ == line_.size())
                return false;
            next_ = std::min(line_.find_first_of(" \t", start_), line_.size());
            field = line_.substr(start_, next_ - start_);
            return true;
        }
        if (next_ > line_.size())
            return false;
        start_ = next_;
        const auto end = std::min(line_.find(separator_, start_), line_.size());
        next_ = end + 1;
        field = Trimmed(line_.substr(start_, end - start_), " \t");
        return true;
    }
    // The line from the start of the field `next` gave last, as it is.
    std::string_view fromLastField() const
    {
        const auto rest = line_.substr(start_);
        return separator_ == ' ' ? rest.substr(0, rest.find_last_not_of(" \t") + 1) : rest;
    }

private:
    std::string_view line_;
    char separator_;
    std::size_t start_ = 0, next_ = 0;
};

// Reads `line` as NAME? X Y Z? REST? fields at `separator`. A line without a
// name whose fourth field is a number as well is refused: that field could be
// a numeric name as well as a numeric code, so it is not guessed. With
// `names` the first field is the name, whatever it holds.
bool ReadPointLine(std::string_view line, char separator, bool names, PointLine& point)
{
    FieldReader fields(line, separator);
    point = PointLine();
    point.separator = separator;
    std::string_view field;
    if (!fields.next(field))
        return false;
    if (names || !ReadNumber(field, point.numbers[0])) {
        point.named = true;
        point.name = field;
        if (!fields.next(field) || !ReadNumber(field, point.numbers[0]))
            return false;
    }
    if (!fields.next(field) || !ReadNumber(field, point.numbers[1]))
        return false;
    point.count = 2;
    if (!fields.next(field))
        return true;
    if (ReadNumber(field, point.numbers[2])) {
        point.count = 3;
        if (!fields.next(field))
            return true;
        double number;
        if (!point.named && ReadNumber(field, number))
            return false;
    }
    point.hasRest = true;
    point.rest = fields.fromLastField();
    return true;
}

constexpr char separators[] = {';', '\t', ','};

}  // namespace

// A line of the forms ReadPointLine takes, at the first separator with which
// it reads: ';', tab or ',' when the line holds one, then blanks.
bool ReadNamedPoint(std::string_view line, bool names, PointLine& point)
{
    for (const char separator : separators)
        if (line.find(separator) != std::string_view::npos && ReadPointLine(line, separator, names, point))
            return true;
    return ReadPointLine(line, ' ', names, point);
}

// A point name that a total station writes: digits and nothing else.
bool IsWholeNumber(std::string_view field)
{
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The line without the line break's carriage returns and, on the first line,
// without a UTF-8 byte order mark.
std::string_view LineText(std::string_view line, long lineNumber, std::string_view& withoutBom)
{
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    withoutBom = lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF" ? line.substr(3) : line;
    return line;
}

// `line` as a point: two or three numbers alone (not with `names`), else
// the forms of ReadNamedPoint; `withoutBom` is set to the line's text.
bool ReadPoint(std::string_view line, long lineNumber, bool names, PointLine& point, std::string_view& withoutBom)
{
    LineText(line, lineNumber, withoutBom);
    if (!names && ParsePoint(line, point.numbers, point.count))
        return true;
    return ReadNamedPoint(withoutBom, names, point);
}

// A header names the columns: split at the first of ';', tab and ',' that it
// holds (at blanks when none), none of its first four fields, where a name
// and the coordinates would stand, is a number.
char HeaderSeparator(std::string_view line)
{
    for (const char candidate : separators)
        if (line.find(candidate) != std::string_view::npos)
            return candidate;
    return ' ';
}

bool IsHeader(std::string_view line)
{
    const char separator = HeaderSeparator(line);
    FieldReader fields(line, separator);
    std::string_view field;
    double number;
    for (int n = 0; n < 4 && fields.next(field); ++n)
        if (ReadNumber(field, number))
            return false;
    return true;
}

bool SkippedLine(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

}  // namespace krestel
