#include "server/Server.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/Date.h"
#include "geodesy/GridFile.h"
#include "parallel/Cores.h"
#include "server/Compression.h"
#include "server/Connections.h"
#include "server/RequestChecks.h"
#include "server/RequestLog.h"
#include "server/ServerContext.h"
#include "server/TemporaryFolders.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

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
