#include "common/Messages.h"

#include <iostream>

namespace krestel {

namespace {
std::ostream* boundStream = nullptr;
}

std::ostream& Messages()
{
    return boundStream ? *boundStream : std::cout;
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
