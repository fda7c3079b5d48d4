// Collects what the conversions report, for the life of the object.
#pragma once

#include <sstream>
#include <string>

#include "common/Messages.h"

namespace krestel::test {

class CaptureMessages {
public:
    CaptureMessages() { BindMessages(&stream_); }
    ~CaptureMessages() { BindMessages(nullptr); }
    CaptureMessages(const CaptureMessages&) = delete;
    CaptureMessages& operator=(const CaptureMessages&) = delete;

    // Everything reported since the last call.
    std::string take()
    {
        std::string text = stream_.str();
        stream_.str("");
        return text;
    }

private:
    std::ostringstream stream_;
};

}  // namespace krestel::test
