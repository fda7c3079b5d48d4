#include "server/Server.h"

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/Date.h"
#include "geodesy/GridFile.h"
#include "parallel/Cores.h"
#include "server/Compression.h"
#include "server/Connections.h"
#include "server/ServerContext.h"

namespace krestel {

const char* const ServerUsage =
    "  krestel serve [--listen HOST:PORT] [--grid-dir DIR] [--token-file FILE] [--max-upload-mb N]\n"
    "                [--workers N] [--tiles URL] [--cors ORIGIN]... [limits: --queue N --max-points N\n"
    "                --max-unzipped-mb N --max-zip-entries N --max-json-depth N --max-json-mb N\n"
    "                --max-json-values N --request-timeout S --read-timeout S --idle-timeout S\n"
    "                --shutdown-timeout S --connections N]\n";

namespace {

namespace fs = std::filesystem;

struct NumberOption {
    const char* flag;
    std::uint64_t ServerOptions::*wide;
    int ServerOptions::*narrow;
};

const NumberOption NumberOptions[] = {
    {"--max-upload-mb", &ServerOptions::maxUploadMb, nullptr},
    {"--max-unzipped-mb", &ServerOptions::maxUnzippedMb, nullptr},
    {"--max-zip-entries", &ServerOptions::maxZipEntries, nullptr},
    {"--max-points", &ServerOptions::maxPoints, nullptr},
    {"--max-json-depth", nullptr, &ServerOptions::maxJsonDepth},
    {"--max-json-mb", &ServerOptions::maxJsonMb, nullptr},
    {"--max-json-values", &ServerOptions::maxJsonValues, nullptr},
    {"--workers", nullptr, &ServerOptions::workers},
    {"--queue", nullptr, &ServerOptions::queue},
    {"--connections", nullptr, &ServerOptions::connections},
    {"--request-timeout", nullptr, &ServerOptions::requestTimeout},
    {"--read-timeout", nullptr, &ServerOptions::readTimeout},
    {"--idle-timeout", nullptr, &ServerOptions::idleTimeout},
    {"--shutdown-timeout", nullptr, &ServerOptions::shutdownTimeout},
};

bool ParsePositive(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    value = std::stoull(text);
    return value > 0;
}

// HOST:PORT, HOST a name, an IPv4 address or a bracketed IPv6 address.
bool ParseListen(const std::string& text, std::string& host, int& port)
{
    const std::size_t colon = text.rfind(':');
    std::uint64_t number = 0;
    if (colon == std::string::npos || !ParsePositive(text.substr(colon + 1), number) || number > 65535)
        return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    port = static_cast<int>(number);
    return !host.empty();
}

// SCHEME://HOST[:PORT] as a browser sends it in Origin: no path, no
// trailing slash, nothing a header could not carry.
bool ParseOrigin(const std::string& text)
{
    const std::size_t host = text.rfind("http://", 0) == 0 ? 7 : text.rfind("https://", 0) == 0 ? 8 : 0;
    return host > 0 && text.size() > host && text.size() < 256 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(host), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
                      c == '[' || c == ']';
           });
}

bool ParseOne(const std::string& flag, const std::string& value, ServerOptions& options)
{
    if (flag == "--listen")
        return ParseListen(value, options.host, options.port);
    if (flag == "--cors") {
        options.cors.push_back(value);
        return ParseOrigin(value);
    }
    if (flag == "--grid-dir" || flag == "--token-file" || flag == "--tiles") {
        (flag == "--grid-dir" ? options.gridDir : flag == "--token-file" ? options.tokenFile : options.tiles) = value;
        return !value.empty();
    }
    for (const NumberOption& option : NumberOptions) {
        if (flag != option.flag)
            continue;
        std::uint64_t number = 0;
        if (!ParsePositive(value, number))
            return false;
        if (option.wide)
            options.*option.wide = number;
        else if (number > 1000000)
            return false;
        else
            options.*option.narrow = static_cast<int>(number);
        return true;
    }
    return false;
}

// The token of the file, without the line break an editor leaves.
bool ReadToken(const std::string& path, std::string& token)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    token = text.str();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    return !token.empty() && token.find_first_of("\r\n") == std::string::npos;
}

// Compares in a time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& secret)
{
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t n = 0; n < given.size(); ++n)
        difference |= static_cast<unsigned char>(given[n] ^ secret[n % secret.size()]);
    return difference == 0;
}

// The credentials of an "Authorization: Bearer TOKEN" header, the scheme in
// any letter case (RFC 7235), or "" for another scheme.
std::string BearerCredentials(const std::string& header)
{
    const std::string scheme = "bearer";
    if (header.size() <= scheme.size() || header[scheme.size()] != ' ')
        return "";
    for (std::size_t n = 0; n < scheme.size(); ++n)
        if (std::tolower(static_cast<unsigned char>(header[n])) != scheme[n])
            return "";
    const std::size_t start = header.find_first_not_of(' ', scheme.size());
    return start == std::string::npos ? "" : header.substr(start);
}

std::string TemporaryBase()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

constexpr const char* TempPrefix = "krestel-serve-";

// Folders an earlier server of this user left when it was killed: its
// process is gone.
void RemoveStaleFolders(const std::string& base)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(TempPrefix, 0) != 0)
            continue;
        struct stat status {};
        if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
            continue;
        const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(TempPrefix), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            RemoveFolder(entry.path().string());
    }
}

std::string MakePrivateFolder(const std::string& base)
{
    std::string pattern = base + "/" + TempPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern;  // mkdtemp makes it 0700
}

// Printable and short: a path is logged, never a query, a body or a header;
// "-" for what a request the library could not read lacks.
std::string Loggable(const std::string& text)
{
    std::string shown;
    for (const char c : text.substr(0, 200))
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return shown.empty() ? "-" : shown;
}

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

const char* ReasonOf(int status)
{
    switch (status) {
    case 400: return "malformed request";
    case 401: return "missing or wrong token";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "the request took too long";
    case 411: return "send the body with a Content-Length";
    case 413: return "the request is too large";
    case 414: return "the request's address is too long";
    case 415: return "unsupported type";
    case 431: return "the request's headers are too large";
    case 503: return "busy";
    default: return "error";
    }
}

// A POST, PUT or PATCH says how long its body is, by Content-Length or as
// chunks (whose bytes the routes count against the limit as they come): one
// of neither kind would be waited for until the connection's timeout.
bool BodyLengthKnown(const httplib::Request& request)
{
    if (request.method != "POST" && request.method != "PUT" && request.method != "PATCH")
        return true;
    return request.has_header("Content-Length") ||
           request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit);
}

// A body whose end two parts of the chain could read differently (RFC 9112
// 6.3): Content-Lengths that differ or are not numbers, a length beside
// chunks, or a transfer coding other than chunked alone. A proxy in front
// would take the rest for another request than the server does.
bool AmbiguousBody(const httplib::Request& request)
{
    const std::size_t lengths = request.get_header_value_count("Content-Length");
    const std::size_t codings = request.get_header_value_count("Transfer-Encoding");
    const std::string first = request.get_header_value("Content-Length");
    for (std::size_t n = 0; n < lengths; ++n) {
        const std::string length = request.get_header_value("Content-Length", n);
        if (!AllDigits(length) || length != first)
            return true;
    }
    if (codings == 0)
        return false;
    std::string coding = request.get_header_value("Transfer-Encoding");
    std::transform(coding.begin(), coding.end(), coding.begin(), ::tolower);
    return lengths > 0 || codings > 1 || coding != "chunked";
}

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The page's own origin, as the browser reached it (the Host header), or
// one the operator allowed.
bool OriginAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed,
                   bool& foreign)
{
    foreign = false;
    if (!host.empty() && (SameText(origin, "http://" + host) || SameText(origin, "https://" + host)))
        return true;
    foreign = std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
    return foreign;
}

// Shown in an answer: printable and short.
std::string ShownOrigin(const std::string& origin)
{
    std::string shown;
    for (const char c : origin.substr(0, 100))
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return shown;
}

// The answer of an error the library found itself, before any handler.
// Headers it refused as malformed were too large or too slow, as the
// connection saw them; after such a request the rest of the stream is
// unknown, and never read.
void AnswerLibraryError(httplib::Response& response, int readTimeout)
{
    const Connection* connection = Connection::Current();
    const int status = response.status;
    if (status == 400 || status == 408 || status == 414 || status == 431)
        response.set_header("Connection", "close");
    if (status == 400 && connection && connection->headersTooLarge())
        AnswerError(response, 431, "the request's headers are larger than " + std::to_string(MaxHeaderBytes / 1024) +
                                       " KB, or a line of them than " + std::to_string(MaxHeaderLine / 1024) + " KB");
    else if (status == 400 && connection && connection->headersTimedOut())
        AnswerError(response, 408, "the request's headers took longer than " + std::to_string(readTimeout) +
                                       " s (--read-timeout)");
    else
        AnswerError(response, status, ReasonOf(status));
}

void Configure(httplib::Server& server, ServerContext& context, const std::string& token, std::ostream& log,
               std::mutex& logMutex)
{
    const ServerOptions& o = context.options;
    const int connections = o.connections;
    server.new_task_queue = [connections] { return new httplib::ThreadPool(static_cast<std::size_t>(connections)); };
    server.set_read_timeout(o.readTimeout, 0);
    server.set_write_timeout(o.readTimeout, 0);
    server.set_keep_alive_timeout(o.idleTimeout);
    server.set_keep_alive_max_count(100000);
    server.set_socket_options([&context](int socket) {
        // SO_REUSEADDR alone: a restart binds at once, but a second server
        // on a port in use fails instead of sharing it (SO_REUSEPORT).
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        context.listeningSocket = socket;
    });
    server.set_tcp_nodelay(true);  // a small answer goes out at once, not after the peer's delayed ack
    server.set_payload_max_length(o.maxUploadMb * 1024 * 1024);
    server.set_pre_routing_handler([&token, &context](const httplib::Request& request, httplib::Response& response) {
        // The library's request is its own object, made for this handler
        // to read: moving a header in it is what its const hides.
        HoldAcceptEncoding(const_cast<httplib::Request&>(request));
        if (context.stopping) {  // a new request on a kept-alive connection
            response.set_header("Retry-After", "1");
            AnswerError(response, 503, "the server is stopping; try again");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (AmbiguousBody(request)) {
            response.set_header("Connection", "close");  // the body is never read: what follows is unknown
            AnswerError(response, 400, "ambiguous body length: one Content-Length, or Transfer-Encoding: chunked alone");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.has_header("Origin")) {
            // A browser posting for another site's page: refused before it runs.
            const std::string origin = request.get_header_value("Origin");
            bool foreign = false;
            if (!OriginAllowed(origin, request.get_header_value("Host"), context.options.cors, foreign)) {
                response.set_header("Connection", "close");
                AnswerError(response, 403, "requests from the origin " + ShownOrigin(origin) +
                                               " are refused; allow it with --cors ORIGIN");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (foreign) {
                response.set_header("Access-Control-Allow-Origin", origin);
                response.set_header("Access-Control-Expose-Headers",
                                    "Content-Disposition, X-Krestel-Failed, X-Krestel-Names, Retry-After");
                response.set_header("Vary", "Origin");
            }
            if (request.method == "OPTIONS" && request.has_header("Access-Control-Request-Method")) {
                response.set_header("Access-Control-Allow-Methods", "GET, POST");
                response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
                response.set_header("Access-Control-Max-Age", "600");
                response.status = 204;
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (!BodyLengthKnown(request)) {
            AnswerError(response, 411, "send the body with a Content-Length");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (token.empty() || request.path.rfind("/api/", 0) != 0)
            return httplib::Server::HandlerResponse::Unhandled;
        const std::string given = BearerCredentials(request.get_header_value("Authorization"));
        if (given.empty() || !SameSecret(given, token)) {
            response.set_header("WWW-Authenticate", "Bearer");
            response.set_header("Connection", "close");
            AnswerError(response, 401, "missing or wrong token: send Authorization: Bearer TOKEN");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([&o](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty() && !response.content_length_)
            AnswerLibraryError(response, o.readTimeout);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "internal error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        AnswerError(response, 500, what);
    });
    server.set_logger([&log, &logMutex](const httplib::Request& request, const httplib::Response& response) {
        // What follows an answer that closes is never read as a request.
        if (response.get_header_value("Connection") == "close" && Connection::Current())
            Connection::Current()->CloseAfterAnswer();
        LogRequest(log, logMutex, request, response);
    });
    AddRoutes(server, context);
}

// The allocator's thresholds fixed: left to adapt, a large answer freed
// raises them so far (to 32 MB and twice that) that each connection
// thread's arena keeps tens of MB after every large request, for good.
// Fixed, a large buffer is mapped and unmapped on its own, and an arena
// whose free top grows past 512 KB gives it back.
void KeepMemoryReturnable()
{
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
}

// Waits for SIGTERM or SIGINT (blocked in every thread), then stops the
// server from taking connections; the requests in flight finish, or the
// process ends at the deadline with its temporaries removed. The library's
// own stop would cut the answers still streaming from files, so the
// listening socket is shut instead: the accepting loop ends, and the
// library waits for the connections it has.
void StopOnSignal(ServerContext& context, const sigset_t& signals, int deadline, std::ostream& log,
                  std::mutex& logMutex)
{
    int signal = 0;
    if (sigwait(&signals, &signal) != 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        log << "krestel serve: stopping (signal " << signal << "), finishing the requests in flight\n" << std::flush;
    }
    context.stopping = true;
    shutdown(context.listeningSocket, SHUT_RD);
    const std::string tempRoot = context.tempRoot;
    std::this_thread::sleep_for(std::chrono::seconds(deadline));
    RemoveFolder(tempRoot);
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        log << "krestel serve: requests still running after " << deadline << " s; stopped\n" << std::flush;
    }
    std::_Exit(0);
}

}  // namespace

bool ParseServerOptions(int argc, char** argv, int first, ServerOptions& options, std::ostream& err)
{
    for (int n = first; n < argc; ++n) {
        const std::string flag = argv[n];
        if (n + 1 == argc || !ParseOne(flag, argv[n + 1], options)) {
            err << "krestel: serve: " << (n + 1 == argc && flag.rfind("--", 0) == 0 ? "missing or bad value of " : "")
                << (flag.rfind("--", 0) == 0 ? "" : "unexpected ") << flag << (n + 1 < argc ? " " + std::string(argv[n + 1]) : "")
                << '\n';
            return false;
        }
        ++n;
    }
    return true;
}

int RunServer(const ServerOptions& given, const std::function<const GdalModule&()>& gdal, std::ostream& log)
{
    ServerOptions options = given;
    const int cores = ThreadsToUse(0);
    options.workers = options.workers > 0 ? options.workers : cores;
    options.queue = options.queue > 0 ? options.queue : 4 * options.workers;
    options.connections = options.connections > 0 ? options.connections : 64 + 2 * options.workers;

    std::error_code error;
    WorkDir = fs::absolute(options.gridDir.empty() ? fs::current_path() : fs::path(options.gridDir), error).string();
    std::string token;
    if (!options.tokenFile.empty() && !ReadToken(options.tokenFile, token)) {
        log << "krestel serve: cannot read a token (one line) from " << options.tokenFile << '\n';
        return 1;
    }

    // Signals go to the one thread that waits for them, never to a worker.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    KeepMemoryReturnable();
    const std::string base = TemporaryBase();
    RemoveStaleFolders(base);
    const GridContext grids(WorkDir);  // each grid read once, shared by every request
    ServerContext context{options, grids, gdal, MakePrivateFolder(base),
                          ConversionSlots(options.workers, options.queue), {}, {}};
    if (context.tempRoot.empty()) {
        log << "krestel serve: cannot make a private folder in " << base << '\n';
        return 1;
    }

    std::mutex logMutex;
    // One client address holds all the connection threads but as many as
    // there are workers: they stay for the others.
    const ConnectionRules rules{std::max(1, options.connections - options.workers),
                                std::chrono::seconds(options.readTimeout), std::chrono::seconds(options.idleTimeout)};
    HttpServer server(rules);
    Configure(server, context, token, log, logMutex);
    if (!server.bind_to_port(options.host, options.port)) {
        log << "krestel serve: cannot listen on " << options.host << ':' << options.port << '\n';
        RemoveFolder(context.tempRoot);
        return 1;
    }
    // The library listens with a backlog of 5: 64 clients connecting at once
    // would wait a second for their SYN to be sent again.
    listen(context.listeningSocket, SOMAXCONN);
    log << "krestel serve: listening on http://" << (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host)
        << ':' << options.port << "/ with the grids of " << WorkDir << ", " << options.workers
        << " conversions at once" << (token.empty() ? "" : ", a token required") << '\n'
        << std::flush;
    std::thread(StopOnSignal, std::ref(context), std::cref(signals), options.shutdownTimeout, std::ref(log),
                std::ref(logMutex))
        .detach();
    server.listen_after_bind();
    RemoveFolder(context.tempRoot);
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        log << "krestel serve: stopped\n" << std::flush;
    }
    return 0;
}

bool ConversionSlots::Take(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_ > 0) {
        --free_;
        return true;
    }
    if (queueRoom_ == 0)
        return false;
    --queueRoom_;
    const bool got = freed_.wait_until(lock, deadline, [this] { return free_ > 0; });
    ++queueRoom_;
    if (got)
        --free_;
    return got;
}

void ConversionSlots::Give()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

RequestFolder::RequestFolder(const std::string& root)
{
    std::string pattern = root + "/request-XXXXXX";
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

RequestFolder::~RequestFolder()
{
    if (!path_.empty())
        RemoveFolder(path_);
}

std::string RequestFolder::Release()
{
    std::string path;
    path.swap(path_);
    return path;
}

void RemoveFolder(const std::string& path)
{
    std::error_code ignored;  // what cannot be removed stays for the next start to find
    fs::remove_all(path, ignored);
}

namespace {

// The code of an error answer that names no fault of the conversions.
const char* CodeOfStatus(int status)
{
    switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 408: return "timeout";
    case 411: return "length_required";
    case 413: return "too_large";
    case 415: return "unsupported_media_type";
    case 431: return "headers_too_large";
    case 503: return "unavailable";
    case 507: return "insufficient_storage";
    default: return status >= 500 ? "internal_error" : "bad_request";
    }
}

}  // namespace

void AnswerError(httplib::Response& response, int status, const std::string& message, const nlohmann::json& fields)
{
    response.status = status;
    nlohmann::json body = {{"error", message}, {"code", CodeOfStatus(status)}};
    body.update(fields);
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                         "application/json; charset=utf-8");
}

}  // namespace krestel
