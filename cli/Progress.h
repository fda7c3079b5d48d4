// Progress of a long run on a terminal: one line on standard error, redrawn
// a few times a second once the run has taken a second (the seconds in the
// environment variable KRESTEL_PROGRESS_AFTER, if set), and erased before
// any message and at the end, so messages and the shell prompt start on a
// clean line. Draws nothing when disabled (not a terminal, or --quiet).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace krestel {

class ProgressLine {
public:
    // `terminal` receives the line; drawing only when `enabled`.
    ProgressLine(std::ostream& terminal, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // "  1234/10000 records  12 %  2.1 M vertices/s"
    void Records(int done, int total, std::int64_t vertices);
    // "  12/200 files  6 %"
    void Files(int done, int total);
    // "  sampling and measuring the grids  4 %" (the whole of an export)
    void Nodes(long done, long total);
    // Erases the line when one is shown.
    void Clear();

    // A stream for messages: whatever is written to it goes to the terminal
    // stream after the progress line is erased.
    std::ostream& messages() { return messages_; }

    // True when standard error is a terminal.
    static bool StandardErrorIsTerminal();

private:
    class ClearingBuffer : public std::streambuf {
    public:
        explicit ClearingBuffer(ProgressLine& owner) : owner_(owner) {}

    protected:
        int overflow(int c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        ProgressLine& owner_;
    };

    bool Due();
    void Draw(const std::string& text);

    std::ostream& terminal_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::duration<double> quietStart_;
    std::chrono::steady_clock::time_point lastDraw_;
    ClearingBuffer buffer_;
    std::ostream messages_;
};

// --progress=plain: the part of the run done as one whole percent a line
// ("0" to "100", rising, each at most once), for a program that runs krestel
// and shows its progress (a GIS plugin). Krestel's messages are never a bare
// number, so the two can share standard error.
class PercentLines {
public:
    explicit PercentLines(std::ostream& out) : out_(out) {}

    // Writes the percent of `done` in `total` when it has grown; 100 for a
    // total of 0.
    void Report(std::int64_t done, std::int64_t total);

private:
    std::ostream& out_;
    int last_ = -1;
};

}  // namespace krestel
