/*
 * Looks up the target stream anew at each write; only the capture is per thread, while the binding
 * and the line-end flag are shared without a lock.
 */
#include "common/Messages.h"

#include <iostream>

namespace krestel {

namespace {
std::ostream* boundStream = nullptr;
thread_local std::ostream* threadStream = nullptr;
bool endEveryMessage = false;  // set once, before any thread converts
}

std::ostream& Messages()
{
    if (threadStream)
        return *threadStream;
    return boundStream ? *boundStream : std::cout;
}

ThreadMessageCapture::ThreadMessageCapture(std::ostream& stream) : before_(threadStream)
{
    // The earlier capture is kept, so nested captures must end in reverse order.
    threadStream = &stream;
}

ThreadMessageCapture::~ThreadMessageCapture()
{
    threadStream = before_;
}

void BindMessages(std::ostream* stream)
{
    boundStream = stream;
}

void WriteMessage(const std::string& text)
{
    Messages() << text;
    // Empty text gets no line break, so it leaves no blank line.
    if (endEveryMessage && !text.empty() && text.back() != '\n')
        Messages() << '\n';
    Messages() << std::flush;
}

void EndEveryMessage(bool on)
{
    endEveryMessage = on;
}

void WriteMessageLine(const std::string& line)
{
    Messages() << line << '\n' << std::flush;
}

}  // namespace krestel
