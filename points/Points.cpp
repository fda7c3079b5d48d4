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
#include "points/PointLines.h"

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
            setupFault_.store({outcome.fault, outcome.grid});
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
    // A fault of the grids a point met, and its grid (together, from one point).
    struct GridFault {
        Fault fault = Fault::None;
        GridId grid = GridId::None;
    };
    GridFault setupFault() const { return setupFault_.load(); }

private:
    mutable std::atomic<GridFault> setupFault_{GridFault{}};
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
    if (tally) {
        const auto setup = converter.setupFault();
        *tally = {failed, setup.fault, setup.grid, reading.names};
    }
    return failed > 0 ? 1 : 0;
}

}  // namespace krestel
