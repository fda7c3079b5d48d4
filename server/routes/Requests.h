// What the route handlers of `krestel serve` share: every input checked
// before it reaches the conversions, every conversion through the same
// functions as the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/Outcome.h"
#include "conversion/Transformations.h"
#include "server/ServerContext.h"

namespace krestel::routes {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A request the handler refuses: its status and line, and the answer's
// other members ("code", "grid", "feature", "vertex" where they apply).
struct Refusal {
    int status;
    std::string message;
    json fields = json::object();
};

// A conversion the method refused: the server's own grids missing or
// damaged are its setup (503), anything else the client's data (422).
int StatusOf(const Outcome& outcome);
json FieldsOf(const Outcome& outcome);

std::string JsonText(const json& value);
void AnswerJson(Response& response, const json& value);

std::string MediaType(const Request& request);

// FROM and TO of the query, as the command line parses its codes.
const Transformation& PairOf(const Request& request);

double NumberParam(const Request& request, const char* name);
bool FlagParam(const Request& request, const char* name);

// Messages as one text of lines, without a last line break, the grids
// named without the server's folder.
std::string Lines(const std::string& printed);

// Holds a conversion slot for the handler, or refuses with 503.
std::unique_ptr<SlotHeld> TakeSlot(ServerContext& context, Response& response);

json ParseJsonBody(const std::string& body, int maxDepth);

// The refusal of a JSON body of more values than --max-json-values.
Refusal TooManyJsonValues(const ServerOptions& options);

// A JSON body whole in one buffer of its announced length (a string grown
// as the body comes would be copied again and again, into fresh memory): at
// most --max-json-mb, and of at most --max-json-values values, counted
// before a document is made of them.
std::string ReadBody(const Request& request, Response& response, const httplib::ContentReader& reader,
                     const ServerOptions& options);

// Reads the body into the new file `path`, counting it against `limit`
// bytes as it comes (a chunked body too, whose length nobody announced):
// 413 with `refusal` beyond it, 400 when it ends early. `piece` sees every
// piece before it is written and may refuse the body by throwing.
void SpoolBody(Response& response, const httplib::ContentReader& reader, std::uint64_t limit,
               const std::string& refusal, const std::string& path,
               const std::function<void(const char* data, std::size_t size)>& piece = {});

// The refusal of a body larger than --max-upload-mb.
std::string UploadTooLarge(const ServerOptions& options);

// The bytes a JSON body may have (--max-json-mb, or --max-upload-mb when
// lower), and the refusal of one larger.
std::uint64_t JsonBodyBytes(const ServerOptions& options);
std::string JsonBodyTooLarge(const ServerOptions& options);

// The file's bytes.
std::string ReadFile(const std::filesystem::path& path);

// One point's conversion; when it fails, the lines that say why.
Outcome ConvertOne(const ServerContext& context, const Transformation& t, double x, double y, const double* z,
                   double out[3], std::string& messages);

// Streams the file at `path` as the answer, then removes `folder` (empty:
// none), so an answer of any size takes no memory.
void StreamFile(Response& response, const std::filesystem::path& path, const std::string& contentType,
                std::string folder);

// StreamFile, the answer a download named `downloadName`.
void AnswerFile(Response& response, const std::filesystem::path& path, const std::string& contentType,
                const std::string& downloadName, std::string folder);

}  // namespace krestel::routes
