// The request log of `krestel serve`: one line an answer.
#pragma once

#include <mutex>
#include <ostream>

#include <httplib.h>

namespace krestel {

// Writes the line of an answered request (time, method, path, status, bytes, duration) to `log`.
void LogRequest(std::ostream& log, std::mutex& logMutex, const httplib::Request& request,
                const httplib::Response& response);

}  // namespace krestel
