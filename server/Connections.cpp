#include "server/Connections.h"

#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace krestel {

namespace {

using Clock = std::chrono::steady_clock;

thread_local Connection* current = nullptr;

// A request that moved this many bytes in and out gives the memory it
// freed back to the system: the allocator of its thread would keep it.
constexpr std::uint64_t TrimAfterBytes = 8 * 1024 * 1024;

// Waits until `socket` is ready for `events` or `deadline` passes. False
// only once the deadline has passed: the time left is rounded up to whole
// milliseconds, so a caller that then asks whether the deadline passed
// finds that it has.
bool WaitFor(int socket, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready{socket, events, 0};
        const int count = poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (count > 0)
            return true;  // an error or hang-up too: the read or write that follows says which
        if (count < 0 && errno != EINTR)
            return false;
    }
}

void NumericAddress(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port)
{
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

void PeerOf(int socket, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        NumericAddress(address, length, ip, port);
}

// A connection's bytes, its read buffer kept from one request to the next.
// While the library reads a request's headers it gets them a byte at a
// time (as it asks for them), so that their bounds count exactly what it
// has read, and the blank line that ends them is seen.
class ConnectionStream : public httplib::Stream, public Connection {
public:
    ConnectionStream(int socket, const ConnectionRules& rules) : socket_(socket), rules_(rules), buffer_(16 * 1024) {}

    bool is_readable() const override
    {
        return begin_ < end_ || WaitFor(socket_, POLLIN, Clock::now() + rules_.readTimeout);
    }
    bool is_writable() const override { return WaitFor(socket_, POLLOUT, Clock::now() + rules_.readTimeout); }
    ssize_t read(char* data, std::size_t size) override;
    ssize_t write(const char* data, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override { PeerOf(socket_, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return socket_; }

    // Waits up to the idle timeout for the first byte of a request; false
    // when none came or the client closed.
    bool AwaitRequest();
    bool headersComplete() const { return !inHeaders_; }
    bool closeAfterAnswer() const { return closeAfterAnswer_; }
    std::uint64_t requestBytes() const { return bytes_; }

private:
    ssize_t Receive(char* data, std::size_t size);
    // Receives into the empty buffer what the socket has: the count, 0 at
    // its end, -1 on an error.
    ssize_t Fill();
    ssize_t HandHeaderByte(char* data);

    const int socket_;
    const ConnectionRules& rules_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // bytes received and not yet read
    bool inHeaders_ = false;
    Clock::time_point headersDeadline_;
    std::size_t headerBytes_ = 0, lineLength_ = 0, lines_ = 0;
    char previous_ = 0;
    std::uint64_t bytes_ = 0;  // read and written for the request
};

ssize_t ConnectionStream::Receive(char* data, std::size_t size)
{
    ssize_t count;
    do
        count = recv(socket_, data, size, 0);
    while (count < 0 && errno == EINTR);
    return count;
}

ssize_t ConnectionStream::Fill()
{
    const ssize_t count = Receive(buffer_.data(), buffer_.size());
    if (count > 0) {
        begin_ = 0;
        end_ = static_cast<std::size_t>(count);
    }
    return count;
}

ssize_t ConnectionStream::read(char* data, std::size_t size)
{
    if (begin_ == end_) {
        const Clock::time_point stall = Clock::now() + rules_.readTimeout;
        if (!WaitFor(socket_, POLLIN, inHeaders_ ? std::min(stall, headersDeadline_) : stall)) {
            headersTimedOut_ = inHeaders_ && Clock::now() >= headersDeadline_;
            return -1;
        }
        if (!inHeaders_ && size >= buffer_.size()) {  // a large read of a body: straight to the caller
            const ssize_t count = Receive(data, size);
            bytes_ += count > 0 ? static_cast<std::uint64_t>(count) : 0;
            return count;
        }
        const ssize_t count = Fill();
        if (count <= 0)
            return count;
    }
    if (inHeaders_)
        return HandHeaderByte(data);
    const std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.data() + begin_, count);
    begin_ += count;
    bytes_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::HandHeaderByte(char* data)
{
    if (headerBytes_ == MaxHeaderBytes) {
        // The end of the stream for the library: a request line this long
        // it refuses itself (414), headers it refuses as malformed (431 here).
        headersTooLarge_ = lines_ > 0;
        return 0;
    }
    const char byte = buffer_[begin_++];
    *data = byte;
    ++headerBytes_;
    ++bytes_;
    if (byte == '\n') {
        headersTooLarge_ = headersTooLarge_ || (lines_ > 0 && lineLength_ + 1 > MaxHeaderLine);
        inHeaders_ = !(lines_ > 0 && lineLength_ == 1 && previous_ == '\r');
        ++lines_;
        lineLength_ = 0;
    } else {
        ++lineLength_;
    }
    previous_ = byte;
    return 1;
}

ssize_t ConnectionStream::write(const char* data, std::size_t size)
{
    if (!is_writable())
        return -1;
    ssize_t count;
    do
        count = send(socket_, data, size, MSG_NOSIGNAL);
    while (count < 0 && errno == EINTR);
    bytes_ += count > 0 ? static_cast<std::uint64_t>(count) : 0;
    return count;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        NumericAddress(address, length, ip, port);
}

bool ConnectionStream::AwaitRequest()
{
    if (begin_ == end_) {
        if (!WaitFor(socket_, POLLIN, Clock::now() + rules_.idleTimeout) || Fill() <= 0)
            return false;
    }
    requestStart_ = Clock::now();
    headersDeadline_ = requestStart_ + rules_.readTimeout;
    inHeaders_ = true;
    headersTooLarge_ = headersTimedOut_ = closeAfterAnswer_ = false;
    headerBytes_ = lineLength_ = lines_ = 0;
    previous_ = 0;
    bytes_ = 0;
    return true;
}

// The current connection of the thread for as long as it is served.
class Serving {
public:
    explicit Serving(Connection& connection) { current = &connection; }
    ~Serving() { current = nullptr; }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
};

}  // namespace

Connection* Connection::Current()
{
    return current;
}

bool HttpServer::process_and_close_socket(int socket)
{
    std::string address;
    int port = 0;
    PeerOf(socket, address, port);
    if (TakeShare(address)) {  // else closed unread: the address holds its share already
        ConnectionStream stream(socket, rules_);
        const Serving serving(stream);
        for (std::size_t left = keep_alive_max_count_; left > 0 && stream.AwaitRequest(); --left) {
            bool closed = false;
            const bool answered = process_request(stream, left == 1, closed, {});
            if (stream.requestBytes() > TrimAfterBytes)
                malloc_trim(0);
            // Headers the library could not read leave the rest of the
            // stream unknown: it is never read as another request.
            if (!answered || closed || !stream.headersComplete() || stream.closeAfterAnswer())
                break;
        }
        GiveShare(address);
    }
    shutdown(socket, SHUT_RDWR);
    close(socket);
    return true;
}

bool HttpServer::TakeShare(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(sharesMutex_);
    int& held = threadsOfAddress_[address];
    if (held >= rules_.threadsPerAddress)
        return false;
    ++held;
    return true;
}

void HttpServer::GiveShare(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(sharesMutex_);
    if (--threadsOfAddress_[address] <= 0)
        threadsOfAddress_.erase(address);
}

}  // namespace krestel
