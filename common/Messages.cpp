#include "common/Messages.h"

#include <iostream>

namespace krestel {

namespace {
std::ostream* boundStream = nullptr;
thread_local std::ostream* threadStream = nullptr;
}

std::ostream& Messages()
{
    if (threadStream)
        return *threadStream;
    return boundStream ? *boundStream : std::cout;
}

ThreadMessageCapture::ThreadMessageCapture(std::ostream& stream) : before_(threadStream)
{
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
    Messages() << text << std::flush;
}

void WriteMessageLine(const std::string& line)
{
    Messages() << line << '\n' << std::flush;
}

}  // namespace krestel
