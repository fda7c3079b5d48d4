// The small routes that tell about the server: its health, its
// transformations and the page's settings.
#include <set>
#include <string>

#include "common/Date.h"
#include "common/Version.h"
#include "formats/FileFormats.h"
#include "geodesy/GridFile.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

namespace {

constexpr const char* Version = KRESTEL_NAME_AND_VERSION;

// The formats a conversion can be asked for (format=), each driver once, in
// the table's order: the page's choice of output.
json OutputFormats()
{
    json formats = json::array();
    std::set<std::string> drivers;
    for (const FileFormat& f : FileFormats)
        if (f.overHttp && drivers.insert(f.driver).second)
            formats.push_back({{"driver", f.driver}, {"name", f.name}});
    return formats;
}

}  // namespace

void GetHealth(const Request&, Response& response, ServerContext& context)
{
    json grids = json::object();
    for (const char* name : {QuasigeoidGridName, Stereo70GridName, Stereo30GridName}) {
        GridBounds bounds {};
        bool usable = false;
        try {
            usable = ReadGridExtent(context.grids.folder() + "/" + name, bounds);
        } catch (const GridIoError&) {
        }
        grids[name] = usable;
    }
    AnswerJson(response, {{"status", "ok"}, {"version", Version}, {"grids", grids}});
}

void GetTransformations(const Request&, Response& response, ServerContext&)
{
    response.set_content(TransformationsJson(), "application/json; charset=utf-8");
}

void GetConfig(const Request&, Response& response, ServerContext& context, bool tokenRequired)
{
    const ServerOptions& o = context.options;
    AnswerJson(response, {{"version", Version},
                          {"tiles", o.tiles.empty() ? json(nullptr) : json(o.tiles)},
                          {"token_required", tokenRequired},
                          {"max_upload_mb", o.maxUploadMb},
                          {"max_points", o.maxPoints},
                          {"file_extensions", FormatExtensions(true, ",")},
                          {"output_formats", OutputFormats()}});
}

}  // namespace krestel::routes
