/*
 * Turns query parameters, headers and bodies of HTTP requests into checked values, and results,
 * files and failures into answers. Bad input leaves as a thrown Refusal with its status, so a
 * handler that gets a value back can go on without testing it again. A JSON body passes ReadBody,
 * which bounds its bytes and its number of values, before ParseJsonBody makes a document of it;
 * SpoolBody takes a body to disk instead. On the way out, AnswerFile names the download and
 * StreamFile sends it in pieces, after this code has returned.
 */
#include "server/routes/Requests.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/Date.h"
#include "conversion/Distributor.h"
#include "shapefile/Shapefile1.h"

namespace krestel::routes {

namespace fs = std::filesystem;

namespace {

// A finite decimal number, the whole text.
bool ParseFinite(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and takes no leading space or plus sign. It stops at the first
    // character that does not fit, so "1,5" ends at the comma and fails the test against `end`; it
    // does read "inf" and "nan", which isfinite turns away.
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Content-Disposition naming `name` (UTF-8, no path, no control
// character): an ASCII fallback of safe characters, and the name with its
// letters as percent-encoded UTF-8 (RFC 6266, RFC 5987).
std::string ContentDisposition(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string fallback, encoded;
    for (const char c : name) {
        // Unsigned, because a plain char may be negative from 0x80 up and would index `hex` out of
        // its range. The letter ă, bytes C4 83, gives "__" in the fallback and "%C4%83" in the
        // encoded name.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        fallback += safe ? c : '_';
        encoded += safe ? std::string(1, c) : std::string{'%', hex[u >> 4], hex[u & 15]};
    }
    // A quote or backslash in the name has already become "_" in the fallback, so it cannot end
    // the quoted string early.
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// Counts a JSON text's values without making a document of them, and stops
// past `most`. A text that is not JSON is left to the parse that follows.
class ValueCounter : public nlohmann::json_sax<json> {
public:
    explicit ValueCounter(std::uint64_t most) : most_(most) {}
    bool tooMany() const { return count_ > most_; }

    bool null() override { return Count(); }
    bool boolean(bool) override { return Count(); }
    bool number_integer(number_integer_t) override { return Count(); }
    bool number_unsigned(number_unsigned_t) override { return Count(); }
    bool number_float(number_float_t, const string_t&) override { return Count(); }
    bool string(string_t&) override { return Count(); }
    bool binary(binary_t&) override { return Count(); }
    bool start_object(std::size_t) override { return Count(); }
    // A key is not counted, only the value it names; an object or array counts once, at its start.
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return Count(); }
    bool end_array() override { return true; }
    // Ends the parse without touching the count, so malformed text does not look like too many
    // values.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Returning false stops the parser at the first value past the limit, leaving the count at
    // most_ + 1, which tooMany() recognises. With a limit of 3, [1,2,3] stops at the number 3: the
    // array is the first value, that number the fourth.
    bool Count() { return ++count_ <= most_; }

    const std::uint64_t most_;
    std::uint64_t count_ = 0;
};

}  // namespace

int StatusOf(const Outcome& outcome)
{
    return IsSetupFault(outcome.fault) ? 503 : 422;
}

json FieldsOf(const Outcome& outcome)
{
    json fields = {{"code", FaultName(outcome.fault)}};
    if (outcome.grid != GridId::None)
        fields["grid"] = GridFileName(outcome.grid);
    return fields;
}

std::string JsonText(const json& value)
{
    // Compact output, no indent. The replace handler puts U+FFFD for bytes that are not UTF-8,
    // where the default would throw while the answer is being written.
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void AnswerJson(Response& response, const json& value)
{
    response.set_content(JsonText(value), "application/json; charset=utf-8");
}

std::string MediaType(const Request& request)
{
    std::string type = request.get_header_value("Content-Type");
    // Without a ';' find gives npos and substr keeps the whole text. "Application/JSON;
    // charset=utf-8" comes out as "application/json".
    type = type.substr(0, type.find(';'));
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    std::transform(type.begin(), type.end(), type.begin(), ::tolower);
    return type;
}

const Transformation& PairOf(const Request& request)
{
    if (!request.has_param("from") || !request.has_param("to"))
        throw Refusal{400, "from and to are needed: etrs89, st70, st30, tmz34, tmz35 or laea"};
    // Each code is tested alone first, so the refusal can name the wrong one; the text echoed back
    // is cut to 40 bytes. A null from FindTransformation below then means two known codes that
    // make no pair.
    for (const char* name : {"from", "to"}) {
        const std::string code = request.get_param_value(name);
        if (!ParseSystem(code))
            throw Refusal{400, "unknown system code \"" + code.substr(0, 40) +
                                   "\": etrs89, st70, st30, tmz34, tmz35 or laea"};
    }
    const Transformation* t = FindTransformation(request.get_param_value("from"), request.get_param_value("to"));
    if (!t)
        throw Refusal{400, InvalidPairLine, {{"code", FaultName(Fault::InvalidPair)}}};
    return *t;
}

double NumberParam(const Request& request, const char* name)
{
    double value = 0;
    if (!request.has_param(name))
        throw Refusal{400, std::string(name) + " is needed"};
    if (!ParseFinite(request.get_param_value(name), value))
        throw Refusal{400, std::string(name) + " is not a finite number with a decimal point"};
    return value;
}

bool FlagParam(const Request& request, const char* name)
{
    // A missing parameter reads as an empty string, so both its absence and "name=" mean false.
    // The comparison is exact: "TRUE" is refused.
    const std::string value = request.get_param_value(name);
    if (value.empty() || value == "0" || value == "false")
        return false;
    if (value == "1" || value == "true")
        return true;
    throw Refusal{400, std::string(name) + " takes 1 or 0"};
}

std::string Lines(const std::string& printed)
{
    std::string text = printed;
    const std::string gridFolder = WorkDir + "/";
    // Removes each occurrence, searching from the start again; the loop ends because every pass
    // shortens the text.
    for (std::size_t at; (at = text.find(gridFolder)) != std::string::npos;)
        text.erase(at, gridFolder.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The caller must keep the returned object alive for as long as it converts, as the slot is tied
// to it.
std::unique_ptr<SlotHeld> TakeSlot(ServerContext& context, Response& response)
{
    if (!context.slots.Take(Clock::now() + std::chrono::seconds(context.options.requestTimeout))) {
        // Set on the response before the throw, because a Refusal has no place for headers.
        response.set_header("Retry-After", "1");
        throw Refusal{503, "every conversion slot is taken and the queue is full; try again"};
    }
    return std::make_unique<SlotHeld>(context.slots);
}

json ParseJsonBody(const std::string& body, int maxDepth)
{
    try {
        // The callback runs during parsing, so excessive nesting stops it before the rest is
        // built. The outermost value has depth 0: with maxDepth 1, [1] passes and [[1]] is refused
        // at its number, at depth 2. Refusal is no json::exception, so the catch below lets it
        // through.
        return json::parse(body, [maxDepth](int depth, json::parse_event_t, json&) {
            if (depth > maxDepth)
                throw Refusal{400, "the JSON nests deeper than " + std::to_string(maxDepth) + " levels"};
            return true;
        });
    } catch (const json::exception& error) {
        throw Refusal{400, std::string("not JSON: ") + error.what()};
    }
}

Refusal TooManyJsonValues(const ServerOptions& options)
{
    return {413, "the JSON holds more than " + std::to_string(options.maxJsonValues) + " values (--max-json-values)"};
}

std::string UploadTooLarge(const ServerOptions& options)
{
    return "the body is larger than " + std::to_string(options.maxUploadMb) + " MB (--max-upload-mb)";
}

std::uint64_t JsonBodyBytes(const ServerOptions& options)
{
    return std::min(options.maxJsonMb, options.maxUploadMb) * 1024 * 1024;
}

std::string JsonBodyTooLarge(const ServerOptions& options)
{
    // Names the option that really sets the limit in JsonBodyBytes; when both are equal, the
    // upload option is named.
    if (options.maxUploadMb <= options.maxJsonMb)
        return UploadTooLarge(options);
    return "the JSON body is larger than " + std::to_string(options.maxJsonMb) + " MB (--max-json-mb)";
}

std::string ReadBody(const Request& request, Response& response, const httplib::ContentReader& reader,
                     const ServerOptions& options)
{
    // Zero when the header is absent, as for a chunked body; the reserve then does nothing and the
    // string grows as pieces arrive.
    const std::uint64_t announced = request.get_header_value<std::uint64_t>("Content-Length");
    const std::uint64_t limit = JsonBodyBytes(options);
    std::string body;
    if (announced <= limit)
        body.reserve(announced);  // a larger one the library reads away and refuses with 413
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, std::size_t size) {
        // Tested before appending, so the buffer never exceeds the limit: with a limit of 10 and 8
        // bytes held, a piece of 3 is dropped and the reading stops.
        tooLarge = body.size() + size > limit;  // a chunked body, of no announced length
        if (!tooLarge)
            body.append(data, size);
        return !tooLarge;
    });
    // Must come before the 400 below, since stopping the reader for size also leaves `complete`
    // false.
    if (!complete && (tooLarge || response.status == 413))
        throw Refusal{413, JsonBodyTooLarge(options)};
    if (!complete)
        throw Refusal{400, "the body ended before its end"};
    ValueCounter counter(options.maxJsonValues);
    // The result is ignored because false means either malformed text or too many values; the
    // counter tells which. Malformed text is still returned to the caller.
    json::sax_parse(body, &counter);
    if (counter.tooMany())
        throw TooManyJsonValues(options);
    return body;
}

void SpoolBody(Response& response, const httplib::ContentReader& reader, std::uint64_t limit,
               const std::string& refusal, const std::string& path,
               const std::function<void(const char* data, std::size_t size)>& piece)
{
    std::ofstream file(path, std::ios::binary);
    std::uint64_t received = 0;
    bool tooLarge = false;
    std::exception_ptr refused;  // thrown here, not through the library's reading
    const bool complete = reader([&](const char* data, std::size_t size) {
        // The piece that crosses the limit is counted, but neither shown to `piece` nor written.
        received += size;
        tooLarge = received > limit;
        if (tooLarge)
            return false;
        try {
            if (piece)
                piece(data, size);
        } catch (...) {
            refused = std::current_exception();
            return false;
        }
        return static_cast<bool>(file.write(data, static_cast<std::streamsize>(size)));
    });
    // Comes first, since a refusal by `piece` also leaves `complete` false and would otherwise be
    // reported as a body that ended early.
    if (refused)
        std::rethrow_exception(refused);
    if (!complete && (tooLarge || response.status == 413))
        throw Refusal{413, refusal};
    // Tested before `complete`: a file that could not be opened or written stops the reader too,
    // and that is the server's error, not a short body. A failed open is first noticed here or at
    // the first write.
    if (!file.flush())
        throw fs::filesystem_error("the request's file", path, std::make_error_code(std::errc::io_error));
    if (!complete)
        throw Refusal{400, "the body ended before its end"};
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // file_size throws when the file is missing, so that failure does not come back as empty text.
    std::string text(fs::file_size(path), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

Outcome ConvertOne(const ServerContext& context, const Transformation& t, double x, double y, const double* z,
                   double out[3], std::string& messages)
{
    Outcome outcome = ConvertPoint(context.grids, t, x, y, z, out[0], out[1], out[2]);
    // On success `messages` is left as the caller passed it.
    if (outcome.ok())
        return outcome;
    messages = Lines(PrintedText(outcome, context.grids.folder()));
    messages += (messages.empty() ? "" : "\n") + std::string("Eroare: punctul nu se poate transforma");
    return outcome;
}

void AnswerFile(Response& response, const fs::path& path, const std::string& contentType,
                const std::string& downloadName, std::string folder)
{
    // An empty `folder` leaves the file in place after the answer, as GetProjGrids needs for the
    // archive it keeps.
    response.set_header("Content-Disposition", ContentDisposition(downloadName));
    StreamFile(response, path, contentType, std::move(folder));
}

void StreamFile(Response& response, const fs::path& path, const std::string& contentType, std::string folder)
{
    const std::size_t size = fs::file_size(path);
    if (size == 0) {  // a provider of no length would be taken for one of an unknown length
        response.set_content("", contentType);
        // No provider is set on this path, so its release callback will not run and the folder
        // must go now.
        if (!folder.empty())
            RemoveFolder(folder);
        return;
    }
    // Shared, because the provider outlives this call and is held in a std::function, which needs
    // a copyable callable; an ifstream cannot be copied.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    response.set_content_provider(
        size, contentType,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // One call sends at most 64 KiB, and the library calls again from the new offset:
            // 150000 bytes go as 65536, 65536 and 18928.
            char buffer[64 * 1024];
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
            const std::streamsize got = file->gcount();
            // Reading nothing, as when the file has become shorter than `size`, returns false and
            // ends the answer instead of being asked again without end.
            return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
        },
        [folder](bool) {
            // Runs when the library lets go of the provider, whether or not the answer was sent
            // whole, so an aborted download leaves no folder behind.
            if (!folder.empty())
                RemoveFolder(folder);
        });
}

}  // namespace krestel::routes
