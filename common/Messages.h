// The stream that carries every line the conversions report (the job's and
// the dispatcher's Romanian lines, the grid readers' English messages).
// Standard output unless a front end binds another stream: the command line
// sends it to standard error, the window to its console.
#pragma once

#include <ostream>
#include <string>

namespace krestel {

// The current message stream: the calling thread's capture if it has one,
// else the bound stream.
std::ostream& Messages();

// Makes `stream` the message stream; nullptr restores standard output.
// The stream must outlive its binding.
void BindMessages(std::ostream* stream);

// Binds a stream for the life of the object, then restores standard output.
class MessageBinding {
public:
    explicit MessageBinding(std::ostream& stream) { BindMessages(&stream); }
    ~MessageBinding() { BindMessages(nullptr); }
    MessageBinding(const MessageBinding&) = delete;
    MessageBinding& operator=(const MessageBinding&) = delete;
};

// Sends the messages of the calling thread only to `stream` (nullptr: back
// to the shared binding), for the life of the object: a worker thread
// gathers what its conversions print, and its caller prints it in order.
class ThreadMessageCapture {
public:
    explicit ThreadMessageCapture(std::ostream& stream);
    ~ThreadMessageCapture();
    ThreadMessageCapture(const ThreadMessageCapture&) = delete;
    ThreadMessageCapture& operator=(const ThreadMessageCapture&) = delete;

private:
    std::ostream* before_;
};

// Writes `text` as it stands (no line break added) and flushes at once, so a
// message stays in place among other writes to the same console. With
// EndEveryMessage on, a message that does not end its line gets a line break.
void WriteMessage(const std::string& text);

// On: every message is a line of its own, also those that the window's
// console shows run together (the grid readers' messages end without a
// line break). The command line turns it on, so scripts reading its
// standard error get one message a line; the window never does.
void EndEveryMessage(bool on);

// Writes `line` followed by a line break and flushes.
void WriteMessageLine(const std::string& line);

}  // namespace krestel
