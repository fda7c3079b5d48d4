/*
 * Shows how far a run has come, either as a line redrawn in place or as bare percents for another
 * program. Each report to ProgressLine first asks Due whether it is time, then formats its text
 * and hands it to Draw. Messages go through ClearingBuffer, which erases the line before passing
 * them on. Nothing here locks, so threads sharing one object must take turns, as ConvertFiles does
 * by reporting under its mutex.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace krestel {

namespace {

constexpr std::chrono::milliseconds Interval{200};

// Short runs show nothing: the line appears once a run has taken a second,
// or the seconds in KRESTEL_PROGRESS_AFTER (0: at once).
std::chrono::duration<double> QuietStart()
{
    const char* setting = std::getenv("KRESTEL_PROGRESS_AFTER");
    char* end = nullptr;
    const double seconds = setting ? std::strtod(setting, &end) : 1.0;
    // An unset, unreadable or negative setting gives 1 second: "abc" and "-3" both do, while "0.5"
    // gives half a second.
    return std::chrono::duration<double>(setting && end != setting && seconds >= 0 ? seconds : 1.0);
}

int Percent(int done, int total)
{
    // The floating factor keeps 100 times a large count from overflowing an int. The result is
    // cut, not rounded: 1234 of 10000 gives 12.
    return total > 0 ? static_cast<int>(100.0 * done / total) : 100;
}

}  // namespace

// Members are built in the order of their declaration, so start_ is set before lastDraw_ copies
// it.
ProgressLine::ProgressLine(std::ostream& terminal, bool enabled)
    : terminal_(terminal),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      quietStart_(QuietStart()),
      lastDraw_(start_),
      buffer_(*this),
      messages_(&buffer_)
{
}

ProgressLine::~ProgressLine()
{
    Clear();
}

bool ProgressLine::StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool ProgressLine::Due()
{
    if (!enabled_)
        return false;
    const auto now = std::chrono::steady_clock::now();
    // The interval holds only while a line is shown; after a message erased it, the next report
    // may draw at once.
    if (now - start_ < quietStart_ || (shown_ && now - lastDraw_ < Interval))
        return false;
    lastDraw_ = now;
    return true;
}

void ProgressLine::Records(int done, int total, std::int64_t vertices)
{
    if (!Due())
        return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char text[128];
    std::snprintf(text, sizeof text, "  %d/%d records  %d %%  %.1f M vertices/s", done, total,
                  Percent(done, total), vertices / seconds / 1e6);
    Draw(text);
}

void ProgressLine::Nodes(long done, long total)
{
    if (!Due())
        return;
    char text[96];
    std::snprintf(text, sizeof text, "  sampling and measuring the grids  %d %%",
                  static_cast<int>(total > 0 ? 100 * done / total : 100));
    Draw(text);
}

void ProgressLine::Files(int done, int total)
{
    if (!Due())
        return;
    char text[96];
    std::snprintf(text, sizeof text, "  %d/%d files  %d %%", done, total, Percent(done, total));
    Draw(text);
}

void ProgressLine::Draw(const std::string& text)
{
    // The text overwrites the old line from its start, and the escape sequence erases what a
    // longer one left behind.
    terminal_ << '\r' << text << "\033[K" << std::flush;
    shown_ = true;
}

void ProgressLine::Clear()
{
    // Without a line shown no escape sequence is written, so redirected messages stay plain text.
    if (!shown_)
        return;
    terminal_ << "\r\033[K" << std::flush;
    shown_ = false;
}

int ProgressLine::ClearingBuffer::overflow(int c)
{
    owner_.Clear();
    if (c != traits_type::eof())
        owner_.terminal_.put(static_cast<char>(c));
    return traits_type::not_eof(c);
}

std::streamsize ProgressLine::ClearingBuffer::xsputn(const char* text, std::streamsize count)
{
    owner_.Clear();
    owner_.terminal_.write(text, count);
    return count;
}

int ProgressLine::ClearingBuffer::sync()
{
    owner_.terminal_.flush();
    return 0;
}

void PercentLines::Report(std::int64_t done, std::int64_t total)
{
    const int percent = total > 0 ? static_cast<int>(100 * done / total) : 100;
    // Starting from -1 lets 0 be printed once. Of 300 steps, 1 and 2 both give 0 and the third
    // gives 1.
    if (percent <= last_)
        return;
    last_ = percent;
    out_ << percent << '\n' << std::flush;
}

}  // namespace krestel
