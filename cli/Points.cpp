/*
 * Converts a stream of points line by line: a line is skipped, or split into numbers, converted by
 * TransformVertex and written back as text. A failure does not stop the run; it puts stars in the
 * output, reports the line number and makes the final status 1. Messages from the conversions and
 * from the loop pass through one LineEndTracker, which lets a report start on a line of its own.
 * The tracker has to exist before the stream and the binding that use it, and outlive both.
 */
#include "cli/Points.h"

#include <shapefil.h>

#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include "common/Messages.h"
#include "geodesy/GridFile.h"
#include "shapefile/Distributor.h"
#include "shapefile/Shapefile1.h"

namespace krestel {

namespace {

// Passes characters on to another buffer and remembers whether the last one
// ended a line, so a message the conversions left open can be closed.
class LineEndTracker : public std::streambuf {
public:
    // The target buffer is borrowed, so it must outlive the tracker.
    explicit LineEndTracker(std::streambuf* target) : target_(target) {}
    bool atLineStart() const { return atLineStart_; }

protected:
    int overflow(int ch) override
    {
        if (ch == traits_type::eof())
            return traits_type::not_eof(ch);
        // No buffer area is ever set, so single characters arrive here one by one and the flag is
        // never behind the text.
        atLineStart_ = ch == '\n';
        return target_->sputc(static_cast<char>(ch));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // An empty write has no last character to look at and leaves the flag as it was.
        if (n > 0)
            atLineStart_ = s[n - 1] == '\n';
        return target_->sputn(s, n);
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    bool atLineStart_ = true;
};

// The carriage return counts as a separator, so lines ending in CR LF parse too. Runs of
// separators act as one: "1,,2" is two numbers.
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
        // A fourth field is refused before it could be stored past the end of the array.
        if (count == 3)
            return false;
        // The number must take up the whole field, so "12m" fails instead of reading as 12.
        // from_chars ignores the locale: the decimal mark is always a point.
        const auto result = std::from_chars(line.data() + pos, line.data() + end, numbers[count]);
        if (result.ec != std::errc() || result.ptr != line.data() + end)
            return false;
        ++count;
        pos = end;
    }
    return count == 2 || count == 3;
}

bool SkippedLine(std::string_view line)
{
    // Commas are not blanks here: a line holding just "," is not skipped but refused by
    // ParsePoint, with no numbers found.
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

// Decimals are 3 or 9; a fixed text of a double has at most 309 digits before
// the point, and heights, copied or converted from the input, can be that large.
constexpr int maxDecimals = 9;
// Sign, digits, point and decimals: 1 + 309 + 1 + 9 = 320 characters.
constexpr std::size_t longestNumber = 1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + maxDecimals;

void AppendNumber(std::string& text, double value, bool exact, int decimals)
{
    char buffer[longestNumber];
    // The error code needs no test as long as decimals stays within maxDecimals, since the buffer
    // holds the longest fixed text and the shortest form is far shorter.
    const auto result = exact ? std::to_chars(buffer, buffer + sizeof buffer, value)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    text.append(buffer, result.ptr);
}

}  // namespace

int RunPoints(int transformationCase, const PointsFormat& format, std::istream& in, std::ostream& out,
              std::ostream& err)
{
    const bool exact = format.exact;
    LineEndTracker tracker(err.rdbuf());
    std::ostream messages(&tracker);
    const MessageBinding binding(messages);
    const GridFileScope gridsOpenForTheRun;

    const bool firstIsX = FirstOutputIsX(transformationCase);
    // Only the conversions to ETRS89 give degrees.
    const int planeDecimals = transformationCase == 2 || transformationCase == 4 ? 9 : 3;
    auto reportFailure = [&](long lineNumber, const char* what) {
        if (!tracker.atLineStart())
            messages << '\n';
        messages << "Eroare: linia " << lineNumber << ": " << what << '\n' << std::flush;
    };

    int status = 0;
    std::string line, text;
    long lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (SkippedLine(line))
            continue;
        double n[3];
        int count;
        if (!ParsePoint(line, n, count)) {
            reportFailure(lineNumber, "se asteapta doua sau trei numere");
            out << "*\n";
            status = 1;
            continue;
        }
        const int heightsFlag = count == 3 ? HeightsFlagOf(SHPT_POINTZ, transformationCase) : 0;
        double first, second, third;
        text.clear();
        // WritableOutputs is asked only after a conversion that returned 0, so it judges results
        // that were really produced.
        if (TransformVertex(transformationCase, heightsFlag, n[0], n[1], count == 3 ? n[2] : 0.0, first, second,
                            third) != 0 ||
            !WritableOutputs(first, second, third, heightsFlag)) {
            reportFailure(lineNumber, "punctul nu se poate transforma");
            text = count == 3 ? "* * *" : "* *";
            status = 1;
        } else {
            AppendNumber(text, firstIsX ? first : second, exact, planeDecimals);
            text += ' ';
            AppendNumber(text, firstIsX ? second : first, exact, planeDecimals);
            if (count == 3) {
                text += ' ';
                // Only a flag of 1 means the third output is a converted height; otherwise the
                // input height is copied.
                AppendNumber(text, heightsFlag == 1 ? third : n[2], exact, 3);
            }
        }
        out << text << '\n';
    }
    out.flush();
    return status;
}

}  // namespace krestel
