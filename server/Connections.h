// The connections of `krestel serve`: the HTTP library's server, its
// connections read here instead of by its own loop, so that
//   - a request that arrives in the same packet as the one before (HTTP
//     pipelining) is kept and answered, not dropped with the read buffer;
//   - a request's headers are bounded in bytes (431) and in total time
//     (--read-timeout from their first byte, not per byte: 408);
//   - one client address holds at most its share of the connection threads;
//   - memory a large request used goes back to the system after it.
// The library still parses every request and writes every answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

namespace krestel {

struct ConnectionRules {
    int threadsPerAddress = 1;         // connection threads one client address may hold
    std::chrono::seconds readTimeout{30};  // a read that stalls; the headers in total
    std::chrono::seconds idleTimeout{5};  // a kept-alive connection without a new request
};

// What a handler may learn or ask of the connection its request came on;
// null outside a request.
class Connection {
public:
    static Connection* Current();

    std::chrono::steady_clock::time_point requestStart() const { return requestStart_; }
    bool headersTooLarge() const { return headersTooLarge_; }
    bool headersTimedOut() const { return headersTimedOut_; }
    // The answer closes the connection: what follows it is not read.
    void CloseAfterAnswer() { closeAfterAnswer_ = true; }

protected:
    std::chrono::steady_clock::time_point requestStart_;
    bool headersTooLarge_ = false;
    bool headersTimedOut_ = false;
    bool closeAfterAnswer_ = false;
};

class HttpServer : public httplib::Server {
public:
    explicit HttpServer(const ConnectionRules& rules) : rules_(rules) {}

private:
    bool process_and_close_socket(int socket) override;
    bool TakeShare(const std::string& address);
    void GiveShare(const std::string& address);

    const ConnectionRules rules_;
    std::mutex sharesMutex_;
    std::map<std::string, int> threadsOfAddress_;
};

// Bounds of a request's headers: one line (as the library's own), and all
// of them together (the library bounds neither their number nor their sum).
constexpr std::size_t MaxHeaderLine = 8192;
constexpr std::size_t MaxHeaderBytes = 64 * 1024;

}  // namespace krestel
