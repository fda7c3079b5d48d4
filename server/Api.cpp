// The routes of `krestel serve`: which handler takes which method and path,
// a handler's refusal turned into its JSON answer, and what no route takes.
// The handlers are in server/routes/, one file each.
#include <algorithm>
#include <filesystem>
#include <string>

#include "common/Outcome.h"
#include "geodesy/GridFile.h"
#include "server/ServerContext.h"
#include "server/WebAssets.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

using Handler = void (*)(const Request&, Response&, ServerContext&);

struct Route {
    const char* method;
    const char* path;
    Handler handler;  // null: a route that reads its body itself
};

const Route Routes[] = {
    {"GET", "/api/v1/health", routes::GetHealth},
    {"GET", "/api/v1/transformations", routes::GetTransformations},
    {"GET", "/api/v1/point", routes::GetPoint},
    {"POST", "/api/v1/points", nullptr},
    {"POST", "/api/v1/geojson", nullptr},
    {"POST", "/api/v1/convert", nullptr},
    {"GET", "/api/v1/proj/grids.zip", routes::GetProjGrids},
};

// Runs a handler, turning its refusal into the JSON answer.
template <typename Work>
void Guarded(Response& response, Work work)
{
    try {
        work();
    } catch (const routes::Refusal& refusal) {
        if (refusal.status == 413 || refusal.status == 408 || refusal.status == 400)
            response.set_header("Connection", "close");  // the rest of the body is not read
        AnswerError(response, refusal.status, refusal.message, refusal.fields);
    } catch (const GridIoError& error) {
        AnswerError(response, 503, error.what(), {{"code", FaultName(Fault::GridDamaged)}});
    } catch (const fs::filesystem_error& error) {
        AnswerError(response, 500, std::string("the server's folder: ") + error.code().message());
    }
}

// True when the If-None-Match header lists `etag` (weakly compared, as
// RFC 9110 asks of it) or is "*". The header is the client's: only split
// and compared, never trusted further.
bool ClientHolds(const std::string& ifNoneMatch, const std::string& etag)
{
    for (std::size_t start = 0; start < ifNoneMatch.size();) {
        const std::size_t comma = std::min(ifNoneMatch.find(',', start), ifNoneMatch.size());
        std::string tag = ifNoneMatch.substr(start, comma - start);
        start = comma + 1;
        const std::size_t first = tag.find_first_not_of(" \t"), last = tag.find_last_not_of(" \t");
        tag = first == std::string::npos ? "" : tag.substr(first, last - first + 1);
        if (tag.rfind("W/", 0) == 0)
            tag.erase(0, 2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

// Any path that no route took: an asset of the page, a method that the
// path does not take (405), or nothing (404).
void Unrouted(const Request& request, Response& response)
{
    std::string allowed;
    for (const Route& route : Routes)
        if (request.path == route.path)
            allowed = route.method;
    if (!allowed.empty()) {
        response.set_header("Allow", allowed);
        AnswerError(response, 405, request.path + " takes " + allowed);
        return;
    }
    const WebAsset* asset = request.method == "GET" || request.method == "HEAD" ? FindWebAsset(request.path) : nullptr;
    if (!asset) {
        AnswerError(response, 404, "no such page or API: " + request.path.substr(0, 100));
        return;
    }
    // The URLs stay when the bytes change: every asset revalidated by its ETag.
    response.set_header("Cache-Control", "no-cache");
    response.set_header("ETag", asset->etag);
    response.set_header("X-Content-Type-Options", "nosniff");
    if (ClientHolds(request.get_header_value("If-None-Match"), asset->etag)) {
        response.status = 304;
        // Else the library states 0, which a 304 may not: its length is the 200's.
        response.set_header("Content-Length", std::to_string(asset->size));
        return;
    }
    response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->contentType);
}

}  // namespace

void AddRoutes(httplib::Server& server, ServerContext& context)
{
    for (const Route& route : Routes) {
        if (!route.handler)
            continue;
        const Handler handler = route.handler;
        const auto run = [handler, &context](const Request& request, Response& response) {
            Guarded(response, [&] { handler(request, response, context); });
        };
        if (std::string(route.method) == "GET")
            server.Get(route.path, run);
        else
            server.Post(route.path, run);
    }
    server.Post("/api/v1/points",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(response, [&] { routes::PostPoints(request, response, reader, context); });
                });
    server.Post("/api/v1/geojson",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(response, [&] { routes::PostGeoJson(request, response, reader, context); });
                });
    server.Post("/api/v1/convert",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(response, [&] { routes::PostConvert(request, response, reader, context); });
                });
    server.Get("/config.json", [&context](const Request& request, Response& response) {
        routes::GetConfig(request, response, context, !context.options.tokenFile.empty());
    });
    const auto unrouted = [](const Request& request, Response& response) { Unrouted(request, response); };
    server.Get(".*", unrouted);
    server.Post(".*", unrouted);
    server.Put(".*", unrouted);
    server.Delete(".*", unrouted);
    server.Patch(".*", unrouted);
    server.Options(".*", unrouted);
}

}  // namespace krestel
