#include "points/Points.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/Date.h"
#include "conversion/Distributor.h"
#include "geodesy/GridFile.h"
#include "parallel/Cores.h"
#include "parallel/OrderedBatches.h"

namespace krestel {

namespace {

// Passes characters on to another buffer and remembers whether the last one
// ended a line, so a message the conversions left open can be closed.
class LineEndTracker : public std::streambuf {
public:
    explicit LineEndTracker(std::streambuf* target) : target_(target) {}
    bool atLineStart() const { return atLineStart_; }

protected:
    int overflow(int ch) override
    {
        if (ch == traits_type::eof())
            return traits_type::not_eof(ch);
        atLineStart_ = ch == '\n';
        return target_->sputc(static_cast<char>(ch));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (n > 0)
            atLineStart_ = s[n - 1] == '\n';
        return target_->sputn(s, n);
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    bool atLineStart_ = true;
};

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

// A point line: an optional name, two or three numbers and whatever follows
// them, with the separator the line uses. Views into the line.
struct PointLine {
    char separator = ' ';
    bool named = false;
    std::string_view name;
    double numbers[3];
    int count = 0;
    bool hasRest = false;
    std::string_view rest;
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

// Decimals are 3 or 9; a fixed text of a double has at most 309 digits before
// the point, and heights, copied or converted from the input, can be that large.
constexpr int maxDecimals = 9;
constexpr std::size_t longestNumber = 1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + maxDecimals;

void AppendNumber(std::string& text, double value, bool exact, int decimals)
{
    char buffer[longestNumber];
    const auto result = exact ? std::to_chars(buffer, buffer + sizeof buffer, value)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    text.append(buffer, result.ptr);
}


// Converts point lines, one at a time, with what stays the same for every
// line of a run.
class PointLineConverter {
public:
    PointLineConverter(const GridContext& grids, const Transformation& transformation, const PointsFormat& format)
        : grids_(grids),
          transformation_(transformation),
          exact_(format.exact),
          toGeographic_(Describe(transformation.target).geographic),
          // Degrees with 9 decimals, metres with 3.
          planeDecimals_(toGeographic_ ? 9 : 3),
          // --ne swaps the plane coordinates only; ETRS89 stays longitude, latitude.
          readNorthingFirst_(format.northingFirst && !Describe(transformation.source).geographic),
          writeNorthingFirst_(format.northingFirst && !toGeographic_)
    {
    }

    // Where a line's output and messages go: `messages` passes through
    // `tracker`.
    struct Sinks {
        std::string& text;  // the output line, without its line break
        std::ostream& messages;
        const LineEndTracker& tracker;
    };

    enum class LineResult { Converted, Failed, Header };

    // How the lines are read: the separator of two or three numbers alone
    // (a header's), and whether the first field is the name.
    struct Reading {
        char tableSeparator = ' ';
        bool names = false;
    };

    // Converts line `lineNumber` (not a skipped one). A `firstLine` that is
    // a header gives Header and leaves `reading` its separator; points of
    // two or three numbers alone are written with its tableSeparator.
    LineResult Convert(std::string_view line, long lineNumber, bool firstLine, Reading& reading,
                       const Sinks& sinks) const
    {
        std::string& text = sinks.text;
        text.clear();
        PointLine point;
        point.separator = reading.tableSeparator;
        std::string_view withoutBom;
        if (!ReadPoint(line, lineNumber, reading.names, point, withoutBom)) {
            if (firstLine && IsHeader(withoutBom)) {
                reading.tableSeparator = HeaderSeparator(withoutBom);
                text.append(LineText(line, lineNumber, withoutBom));  // a byte order mark kept
                return LineResult::Header;
            }
            ReportFailure(sinks, lineNumber, "se asteapta doua sau trei numere");
            if (!reading.names)
                HintAtNames(sinks, withoutBom, lineNumber);
            text = "*";
            return LineResult::Failed;
        }
        const int count = point.count;
        const double* n = point.numbers;
        const char separator = point.separator;
        const double x = readNorthingFirst_ ? n[1] : n[0], y = readNorthingFirst_ ? n[0] : n[1];
        double outX, outY, outZ;
        if (point.named) {
            text.append(point.name);
            text += separator;
        }
        bool converted = true;
        if (ConvertOrReport(x, y, count == 3 ? &n[2] : nullptr, outX, outY, outZ, sinks) != 0) {
            ReportFailure(sinks, lineNumber, "punctul nu se poate transforma");
            if (!reading.names)
                HintAtNames(sinks, withoutBom, lineNumber);
            for (int k = 0; k < count; ++k) {
                if (k > 0)
                    text += separator;
                text += '*';
            }
            converted = false;
        } else {
            AppendNumber(text, writeNorthingFirst_ ? outY : outX, exact_, planeDecimals_);
            text += separator;
            AppendNumber(text, writeNorthingFirst_ ? outX : outY, exact_, planeDecimals_);
            if (count == 3) {
                text += separator;
                AppendNumber(text, outZ, exact_, 3);
            }
        }
        if (point.hasRest) {
            text += separator;
            text.append(point.rest);
        }
        return converted ? LineResult::Converted : LineResult::Failed;
    }

    // The line's text (without its BOM) read with its first field as the
    // name: true when that field is a whole number and the point converts,
    // quietly.
    bool ConvertsAsNamed(std::string_view text) const
    {
        PointLine point;
        return ReadNamedPoint(text, true, point) && IsWholeNumber(point.name) && Converts(point);
    }

    // A first line that Convert copies as the header (with names or not:
    // none of its first four fields is a number).
    static bool IsHeaderLine(std::string_view line, long lineNumber)
    {
        PointLine point;
        std::string_view text;
        return !ReadPoint(line, lineNumber, false, point, text) && IsHeader(text);
    }

    // Whether reading the first point line (not a skipped one, not the
    // header) with names is the one reading that converts: the reading
    // without names (a name only when the first field is not a number)
    // fails, and the reading with the first field, a whole number, as the
    // name converts.
    bool OnlyNamedReadingConverts(std::string_view line, long lineNumber) const
    {
        PointLine named, plain;
        std::string_view text;
        LineText(line, lineNumber, text);
        if (!ReadNamedPoint(text, true, named) || !IsWholeNumber(named.name))
            return false;
        if (ReadPoint(line, lineNumber, false, plain, text) && Converts(plain))
            return false;
        return Converts(named);
    }

private:
    // The point converts; nothing printed, nothing recorded.
    bool Converts(const PointLine& point) const
    {
        const double* n = point.numbers;
        const double x = readNorthingFirst_ ? n[1] : n[0], y = readNorthingFirst_ ? n[0] : n[1];
        double outX, outY, outZ;
        return ConvertPoint(grids_, transformation_, x, y, point.count == 3 ? &n[2] : nullptr, outX, outY, outZ)
            .ok();
    }

    // After a line that failed in the reading without names: when its first
    // field is a whole number and the line converts with that field read as
    // the name, a line saying so.
    void HintAtNames(const Sinks& sinks, std::string_view text, long lineNumber) const
    {
        if (ConvertsAsNamed(text))
            sinks.messages << "krestel: line " << lineNumber
                           << ": with its first field read as the point's name (--names) the line converts\n"
                           << std::flush;
    }

    // ConvertPoint, its failure printed as the catalogue words it; a damaged
    // grid refuses the point like any other fault of the grids, its
    // description printed once a run.
    int ConvertOrReport(double x, double y, const double* z, double& outX, double& outY, double& outZ,
                        const Sinks& sinks) const
    {
        const Outcome outcome = ConvertPoint(grids_, transformation_, x, y, z, outX, outY, outZ);
        if (outcome.ok())
            return 0;
        if (IsSetupFault(outcome.fault))
            setupFault_.store(outcome.fault);
        if (!outcome.failedReading())
            sinks.messages << PrintedText(outcome, grids_.folder()) << std::flush;
        else if (!gridIoReported_.exchange(true)) {
            if (!sinks.tracker.atLineStart())
                sinks.messages << '\n';
            sinks.messages << "krestel: " << outcome.detail << '\n' << std::flush;
        }
        return -1;
    }

    static void ReportFailure(const Sinks& sinks, long lineNumber, const char* what)
    {
        if (!sinks.tracker.atLineStart())
            sinks.messages << '\n';
        sinks.messages << "Eroare: linia " << lineNumber << ": " << what << '\n' << std::flush;
    }

    const GridContext& grids_;
    const Transformation& transformation_;
    bool exact_, toGeographic_;
    int planeDecimals_;
    bool readNorthingFirst_, writeNorthingFirst_;
    mutable std::atomic<bool> gridIoReported_{false};

public:
    Fault setupFault() const { return setupFault_.load(); }

private:
    mutable std::atomic<Fault> setupFault_{Fault::None};
};

// Lines after the first that is not skipped, converted on a worker: no
// header can follow, so each line is converted on its own.
struct LineBatch {
    std::string text;       // whole lines as read, line breaks included
    long firstLineNumber;   // of the first line of `text`
    std::string output;     // the output lines, each with its line break
    std::string printed;    // the messages, in line order
    long failedLines = 0;
};

constexpr std::size_t bytesPerBatch = 128 * 1024;

// On a worker: the lines of the batch as the reading loop takes them (split
// at line breaks, a last line without one included), skipped lines left out.
void ConvertLines(LineBatch& batch, const PointLineConverter& converter, PointLineConverter::Reading reading)
{
    std::stringbuf printed;
    LineEndTracker tracker(&printed);
    std::ostream messages(&tracker);
    std::string text;
    const PointLineConverter::Sinks sinks{text, messages, tracker};
    const std::string_view all(batch.text);
    long lineNumber = batch.firstLineNumber;
    for (std::size_t start = 0; start < all.size(); ++lineNumber) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (SkippedLine(line))
            continue;
        if (converter.Convert(line, lineNumber, false, reading, sinks) == PointLineConverter::LineResult::Failed)
            ++batch.failedLines;
        batch.output.append(text);
        batch.output += '\n';
    }
    batch.printed = printed.str();
}

// The next whole lines of `in`, about bytesPerBatch of them; `carry` holds
// the start of a line read and not yet ended. `lineNumber` counts the lines
// handed out.
LineBatch ReadLines(std::istream& in, std::string& carry, long& lineNumber, bool& ended)
{
    LineBatch batch;
    batch.text.swap(carry);
    batch.firstLineNumber = lineNumber + 1;
    for (;;) {
        const std::size_t before = batch.text.size();
        batch.text.resize(before + bytesPerBatch);
        in.read(&batch.text[before], static_cast<std::streamsize>(bytesPerBatch));
        batch.text.resize(before + static_cast<std::size_t>(in.gcount()));
        if (!in) {
            ended = true;
            break;
        }
        const std::size_t lastBreak = batch.text.rfind('\n');
        if (lastBreak != std::string::npos && lastBreak >= before) {
            carry.assign(batch.text, lastBreak + 1, std::string::npos);
            batch.text.resize(lastBreak + 1);
            break;
        }
    }
    lineNumber += std::count(batch.text.begin(), batch.text.end(), '\n');
    if (ended && !batch.text.empty() && batch.text.back() != '\n')
        ++lineNumber;
    return batch;
}

// The lines that follow the first, on `threads` workers, written in order;
// the number of lines that failed.
long ConvertRestOnThreads(const PointLineConverter& converter, PointLineConverter::Reading reading, int threads,
                          std::istream& in, std::ostream& out, std::ostream& messages, long lineNumber)
{
    OrderedBatches<LineBatch> workers(
        threads, [&converter, reading](LineBatch& batch) { ConvertLines(batch, converter, reading); });
    long failedLines = 0;
    std::string carry;
    workers.ReadConvertWrite([&](bool& ended) { return ReadLines(in, carry, lineNumber, ended); },
                             [&](LineBatch& batch) {
                                 if (!batch.printed.empty())
                                     messages << batch.printed << std::flush;
                                 out << batch.output;
                                 failedLines += batch.failedLines;
                                 return true;
                             });
    return failedLines;
}

}  // namespace

int RunPoints(const Transformation& transformation, const PointsFormat& format, std::istream& in, std::ostream& out,
              std::ostream& err, PointsTally* tally)
{
    LineEndTracker tracker(err.rdbuf());
    std::ostream messages(&tracker);
    std::optional<GridContext> gridsOfTheRun;  // each grid read once, for every thread
    const GridContext& grids = format.grids ? *format.grids : gridsOfTheRun.emplace(WorkDir);
    const PointLineConverter converter(grids, transformation, format);
    const int threads = ThreadsToUse(format.threads);

    long failed = 0;
    std::string line, text;
    const PointLineConverter::Sinks sinks{text, messages, tracker};
    long lineNumber = 0;
    bool headerAllowed = true;
    // After a header, points of two or three numbers alone are written with
    // its separator, so the output reads as the same table.
    PointLineConverter::Reading reading;
    reading.names = format.names;
    // Without --names, whether names are read is decided at the first point
    // line, here, before any line goes to the threads.
    bool namesPending = !format.names;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (SkippedLine(line))
            continue;
        const bool firstLine = headerAllowed;
        headerAllowed = false;
        if (namesPending && !(firstLine && PointLineConverter::IsHeaderLine(line, lineNumber))) {
            namesPending = false;
            if (converter.OnlyNamedReadingConverts(line, lineNumber)) {
                reading.names = true;
                if (!tracker.atLineStart())
                    messages << '\n';
                messages << "krestel: the first field of each line is read as the point's name (--names); line "
                         << lineNumber << " converts only so\n"
                         << std::flush;
            }
        }
        if (converter.Convert(line, lineNumber, firstLine, reading, sinks) == PointLineConverter::LineResult::Failed)
            ++failed;
        out << text << '\n';
        if (threads > 1 && !namesPending) {
            failed += ConvertRestOnThreads(converter, reading, threads, in, out, messages, lineNumber);
            break;
        }
    }
    out.flush();
    if (tally)
        *tally = {failed, converter.setupFault(), reading.names};
    return failed > 0 ? 1 : 0;
}

}  // namespace krestel
