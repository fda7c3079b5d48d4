// What the request handlers of `krestel serve` share: the options fixed at
// start, the conversion slots, the private temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "formats/GdalModule.h"
#include "geodesy/GridFile.h"
#include "server/Server.h"

namespace krestel {

// At most `slots` conversions at once and `queue` requests waiting for one;
// a request beyond them is turned away at once (503), so a burst cannot
// pile up unbounded work.
class ConversionSlots {
public:
    ConversionSlots(int slots, int queue) : free_(slots), queueRoom_(queue) {}

    // True once a slot is held; false at once when the queue is full, or
    // when none came free before `deadline`.
    bool Take(std::chrono::steady_clock::time_point deadline);
    void Give();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    int queueRoom_;
};

// A held slot, given back at the end of the scope.
class SlotHeld {
public:
    explicit SlotHeld(ConversionSlots& slots) : slots_(slots) {}
    ~SlotHeld() { slots_.Give(); }
    SlotHeld(const SlotHeld&) = delete;
    SlotHeld& operator=(const SlotHeld&) = delete;

private:
    ConversionSlots& slots_;
};

// A folder of one request under the server's private folder, removed with
// the object (and so on every way out of the handler, a client gone
// included). Empty path when it could not be made.
class RequestFolder {
public:
    explicit RequestFolder(const std::string& root);
    ~RequestFolder();
    RequestFolder(const RequestFolder&) = delete;
    RequestFolder& operator=(const RequestFolder&) = delete;
    const std::string& path() const { return path_; }
    // Hands the folder to `Response` streaming: removed when it is done.
    std::string Release();

private:
    std::string path_;
};

void RemoveFolder(const std::string& path);

struct ServerContext {
    const ServerOptions& options;
    const GridContext& grids;  // the server's grids, each read once for every request
    std::function<const GdalModule&()> gdal;
    std::string tempRoot;  // private (0700), removed at the end
    ConversionSlots slots;
    std::mutex projGridsMutex;
    std::string projGridsZip;  // made at the first request for it
    int listeningSocket = -1;
    std::atomic<bool> stopping{false};  // after SIGTERM: no new requests
};

// {"error": message, "code": ...} with `status`, and `fields` beside them.
// Without a "code" among `fields`, the code is the status's: "bad_request",
// "unauthorized", "not_found", "too_large", "unavailable", ...
void AnswerError(httplib::Response& response, int status, const std::string& message,
                 const nlohmann::json& fields = nlohmann::json::object());

// The routes of the API, the page and its assets.
void AddRoutes(httplib::Server& server, ServerContext& context);

}  // namespace krestel
