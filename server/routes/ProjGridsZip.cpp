// GET /api/v1/proj/grids.zip: the folder `krestel proj export` writes for
// the server's grids, zipped once and kept for every later request.
#include <mutex>
#include <sstream>

#include "common/Messages.h"
#include "server/Zip.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

void GetProjGrids(const Request&, Response& response, ServerContext& context)
{
    const std::lock_guard<std::mutex> lock(context.projGridsMutex);
    if (context.projGridsZip.empty()) {
        const auto slot = TakeSlot(context, response);
        const std::string folder = context.tempRoot + "/krestel-proj";
        ProjExport request;
        request.folder = folder;
        std::ostringstream messages;
        int status;
        {
            const ThreadMessageCapture capture(messages);
            status = context.gdal().exportProjGrids(request, messages);
        }
        if (status != 0) {
            RemoveFolder(folder);
            const bool grids = status == 3;  // the server's grids missing or damaged: its setup
            throw Refusal{grids ? 503 : 500, "the grids cannot be exported: " + Lines(messages.str()),
                          grids ? json{{"code", FaultName(Fault::GridDamaged)}} : json::object()};
        }
        std::string error;
        const std::string archive = context.tempRoot + "/krestel-proj.zip";
        if (!ZipFolder(folder, archive, error))
            throw Refusal{500, error};
        context.projGridsZip = archive;
    }
    AnswerFile(response, context.projGridsZip, "application/zip", "krestel-proj.zip", "");
}

}  // namespace krestel::routes
