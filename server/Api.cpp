// The routes of `krestel serve`: which handler takes which method and path,
// a handler's refusal turned into its JSON answer, and what no route takes.
// The handlers are in server/routes/, one file each.
#include <algorithm>
#include <filesystem>
#include <string>

#include "common/Outcome.h"
#include "geodesy/GridFile.h"
#include "server/ServerContext.h"
#include "server/Compression.h"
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
    {"GET", "/api/v1/area", routes::GetArea},
};

// Runs a handler, turning its refusal into the JSON answer, and
// compresses what it answered when that pays.
template <typename Work>
void Guarded(const Request& request, Response& response, Work work)
{
    try {
        work();
    } catch (const routes::Refusal& refusal) {
        // A body may be left unread (a refusal before it, or in its middle):
        // what follows on the connection is not a request.
        if (refusal.status == 413 || refusal.status == 408 || refusal.status == 400 || request.method == "POST")
            response.set_header("Connection", "close");
        AnswerError(response, refusal.status, refusal.message, refusal.fields);
    } catch (const GridIoError& error) {
        AnswerError(response, 503, error.what(), {{"code", FaultName(Fault::GridDamaged)}});
    } catch (const fs::filesystem_error& error) {
        AnswerError(response, 500, std::string("the server's folder: ") + error.code().message());
    }
    CompressAnswer(request, response);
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
    const bool served = (request.method == "GET" || request.method == "HEAD") &&
                        routes::ServeAsset(request, response, HeldAcceptEncoding(request));
    if (!served)
        AnswerError(response, 404, "no such page or API: " + request.path.substr(0, 100));
}

}  // namespace

void AddRoutes(httplib::Server& server, ServerContext& context)
{
    for (const Route& route : Routes) {
        if (!route.handler)
            continue;
        const Handler handler = route.handler;
        const auto run = [handler, &context](const Request& request, Response& response) {
            Guarded(request, response, [&] { handler(request, response, context); });
        };
        if (std::string(route.method) == "GET")
            server.Get(route.path, run);
        else
            server.Post(route.path, run);
    }
    server.Post("/api/v1/points",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(request, response, [&] { routes::PostPoints(request, response, reader, context); });
                });
    server.Post("/api/v1/geojson",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(request, response, [&] { routes::PostGeoJson(request, response, reader, context); });
                });
    server.Post("/api/v1/convert",
                [&context](const Request& request, Response& response, const httplib::ContentReader& reader) {
                    Guarded(request, response, [&] { routes::PostConvert(request, response, reader, context); });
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
