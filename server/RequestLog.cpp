#include "server/RequestLog.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include "server/Connections.h"

namespace krestel {

namespace {

// Printable and short: a path is logged, never a query, a body or a header;
// "-" for what a request the library could not read lacks.
std::string Loggable(const std::string& text)
{
    std::string shown;
    for (const char c : text.substr(0, 200))
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return shown.empty() ? "-" : shown;
}

}  // namespace

void LogRequest(std::ostream& log, std::mutex& logMutex, const httplib::Request& request,
                const httplib::Response& response)
{
    const Connection* connection = Connection::Current();
    const auto start = connection ? connection->requestStart() : std::chrono::steady_clock::now();
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    const std::size_t bytes = response.body.empty() ? response.content_length_ : response.body.size();
    std::ostringstream line;  // made before the lock: threads wait only for the write
    line << std::put_time(&utc, "%Y-%m-%dT%H:%M:%SZ") << ' ' << Loggable(request.method) << ' ' << Loggable(request.path)
         << ' ' << response.status << ' ' << bytes << " B " << std::fixed << std::setprecision(1) << milliseconds
         << " ms\n";
    const std::string text = line.str();
    const std::lock_guard<std::mutex> lock(logMutex);
    log.write(text.data(), static_cast<std::streamsize>(text.size()));
    log.flush();
}

}  // namespace krestel
