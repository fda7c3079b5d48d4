// POST /api/v1/points: many points, as the lines `krestel points` reads
// (text/plain; names=1 is --names, messages=1 answers JSON with the lines
// of standard error too) or as JSON coordinates. The body goes to the
// request's folder as it comes and the answer is written there, then sent
// from the file: a request of any size holds a few buffers of memory, and
// the answer's headers (the failed points) are known before its body.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/Date.h"
#include "points/Points.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

namespace {

Refusal TooManyPoints(const ServerOptions& options)
{
    return {413, "more than " + std::to_string(options.maxPoints) + " points in one request (--max-points)"};
}

// A file of the answer written whole, or the request fails (the disk full).
void Finish(std::ofstream& file, const std::string& path)
{
    if (!file.flush())
        throw std::filesystem::filesystem_error("the answer", path, std::make_error_code(std::errc::io_error));
}

void NeedFolder(const RequestFolder& folder)
{
    if (folder.path().empty())
        throw Refusal{507, "no room for the request on the server"};
}

// The body into `path`, its lines counted as they come: a body of more
// points than --max-points is refused before the rest of it is read.
void SpoolPointLines(Response& response, const httplib::ContentReader& reader, const ServerOptions& options,
                     const std::string& path)
{
    std::uint64_t lineBreaks = 0;
    SpoolBody(response, reader, options.maxUploadMb * 1024 * 1024, UploadTooLarge(options), path,
              [&](const char* data, std::size_t size) {
                  lineBreaks += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
                  if (lineBreaks > options.maxPoints)  // the lines after the last break make one more
                      throw TooManyPoints(options);
              });
}

// The file's bytes to `out` as one JSON string, as AnswerJson writes it
// (bytes that are no UTF-8 replaced), a line at a time: a line break never
// falls inside a character. `asLines`: the text as Lines() makes it.
void WriteJsonString(std::ostream& out, const std::string& path, bool asLines)
{
    std::ifstream in(path, std::ios::binary);
    const std::string gridFolder = WorkDir + "/";
    std::string line, held;  // blanks and line breaks that may end the text
    out << '"';
    while (std::getline(in, line)) {
        if (!in.eof())
            line += '\n';
        if (asLines) {
            for (std::size_t at; (at = line.find(gridFolder)) != std::string::npos;)
                line.erase(at, gridFolder.size());
            line.insert(0, held);
            const std::size_t kept = line.find_last_not_of("\n ") + 1;  // 0 when there is none
            held = line.substr(kept);
            line.erase(kept);
        }
        const std::string quoted = json(line).dump(-1, ' ', false, json::error_handler_t::replace);
        out.write(quoted.data() + 1, static_cast<std::streamsize>(quoted.size() - 2));
    }
    out << '"';
}

// {"failed","messages","names","text"} as AnswerJson writes it, into a file
// of `folder`.
std::string AnswerWithMessages(const std::string& folder, const std::string& answer, const std::string& messages,
                               const PointsTally& tally)
{
    const std::string path = folder + "/answer.json";
    std::ofstream out(path, std::ios::binary);
    out << "{\"failed\":" << tally.failedLines << ",\"messages\":";
    WriteJsonString(out, messages, true);
    out << ",\"names\":" << (tally.names ? "true" : "false") << ",\"text\":";
    WriteJsonString(out, answer, false);
    out << "}\n";
    Finish(out, path);
    return path;
}

void PostPointsText(const Request& request, const httplib::ContentReader& reader, Response& response,
                    ServerContext& context, const Transformation& t)
{
    PointsFormat format{FlagParam(request, "exact"), FlagParam(request, "ne"), 0, &context.grids};
    format.names = FlagParam(request, "names");
    const bool withMessages = FlagParam(request, "messages");
    const auto slot = TakeSlot(context, response);  // before the body: at most a body a worker at once
    RequestFolder folder(context.tempRoot);
    NeedFolder(folder);
    const std::string body = folder.path() + "/points.txt", answer = folder.path() + "/answer.txt",
                      messagesFile = folder.path() + "/messages.txt";
    SpoolPointLines(response, reader, context.options, body);
    PointsTally tally;
    {
        std::ifstream in(body, std::ios::binary);
        std::ofstream out(answer, std::ios::binary), messages(messagesFile, std::ios::binary);
        RunPoints(t, format, in, out, messages, &tally);
        Finish(out, answer);
        Finish(messages, messagesFile);
    }
    if (tally.setupFault != Fault::None)
        throw Refusal{503, Lines(ReadFile(messagesFile)), FieldsOf(Outcome{tally.setupFault, tally.setupGrid, {}})};
    response.set_header("X-Krestel-Failed", std::to_string(tally.failedLines));
    // names=1, or the first point line read only with its first field as the name.
    response.set_header("X-Krestel-Names", tally.names ? "1" : "0");
    if (withMessages)
        StreamFile(response, AnswerWithMessages(folder.path(), answer, messagesFile, tally),
                   "application/json; charset=utf-8", folder.Release());
    else
        StreamFile(response, answer, "text/plain; charset=utf-8", folder.Release());
}

// The answer of a JSON request, an array a file, each element written as it
// is converted; joined in the order of the keys of the JSON answer.
class JsonAnswer {
public:
    explicit JsonAnswer(const std::string& folder) : folder_(folder)
    {
        for (int n = 0; n < 3; ++n)
            parts_[n].open(folder + "/" + Keys[n], std::ios::binary);
    }

    void Add(const json& coordinates, const json& error, const json& code)
    {
        const char* comma = count_++ == 0 ? "" : ",";
        parts_[0] << comma << JsonElement(code);
        parts_[1] << comma << JsonElement(coordinates);
        parts_[2] << comma << JsonElement(error);
    }

    // {"codes":[..],"coordinates":[..],"errors":[..]}, as AnswerJson writes it.
    std::string Join()
    {
        const std::string path = folder_ + "/answer.json";
        std::ofstream out(path, std::ios::binary);
        for (int n = 0; n < 3; ++n) {
            parts_[n].close();
            out << (n == 0 ? "{" : ",") << '"' << Keys[n] << "\":[";
            std::ifstream elements(folder_ + "/" + Keys[n], std::ios::binary);
            if (elements.peek() != std::ifstream::traits_type::eof())  // copying none would fail `out`
                out << elements.rdbuf();
            out << ']';
        }
        out << "}\n";
        Finish(out, path);
        return path;
    }

private:
    static std::string JsonElement(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

    static constexpr const char* Keys[3] = {"codes", "coordinates", "errors"};
    const std::string folder_;
    std::ofstream parts_[3];
    std::uint64_t count_ = 0;
};

// Reads {"coordinates": [[x, y], [x, y, z], ...]} from `in`, converting each
// point as it is read and dropping it: the document made holds no point.
class CoordinatesReader {
public:
    CoordinatesReader(const ServerContext& context, const Transformation& t, JsonAnswer& answer)
        : context_(context), t_(t), answer_(answer)
    {
    }

    void Read(std::istream& in)
    {
        json body;
        try {
            body = json::parse(in, [this](int depth, json::parse_event_t event, json& parsed) {
                return Take(depth, event, parsed);
            });
        } catch (const json::exception& error) {
            throw Refusal{400, std::string("not JSON: ") + error.what()};
        }
        if (!body.is_object() || !body.contains("coordinates") || !body["coordinates"].is_array())
            throw ShapeRefusal();
    }

private:
    static Refusal ShapeRefusal() { return {400, "the body must be {\"coordinates\": [[x, y], [x, y, z], ...]}"}; }
    static Refusal CoordinateRefusal()
    {
        return {400, "every coordinate must be [x, y] or [x, y, z] of finite numbers"};
    }

    bool Take(int depth, json::parse_event_t event, json& parsed)
    {
        using Event = json::parse_event_t;
        if (depth > context_.options.maxJsonDepth)
            throw Refusal{400, "the JSON nests deeper than " + std::to_string(context_.options.maxJsonDepth) + " levels"};
        if (depth == 1 && event == Event::key) {
            if (parsed == "coordinates" && seenCoordinates_)
                throw ShapeRefusal();  // a second list of points: which one was meant?
            nextIsCoordinates_ = parsed == "coordinates";
            seenCoordinates_ = seenCoordinates_ || nextIsCoordinates_;
            return nextIsCoordinates_;  // other members counted, never kept
        }
        if (depth == 1 && event == Event::array_start)
            inCoordinates_ = nextIsCoordinates_;
        else if (depth == 1 && event == Event::array_end)
            inCoordinates_ = false;
        if (!inCoordinates_ || depth < 2) {
            if (event == Event::value || event == Event::object_start || event == Event::array_start)
                CountValue();
            return true;
        }
        if (depth == 2 && (event == Event::value || event == Event::object_start))
            throw CoordinateRefusal();
        if (depth == 2 && event == Event::array_end) {
            Convert(parsed);
            return false;  // converted: not kept
        }
        return true;
    }

    void CountValue()
    {
        if (++values_ > context_.options.maxJsonValues)
            throw TooManyJsonValues(context_.options);
    }

    void Convert(const json& point)
    {
        const bool numbers = (point.size() == 2 || point.size() == 3) &&
                             std::all_of(point.begin(), point.end(), [](const json& n) {
                                 return n.is_number() && std::isfinite(n.get<double>());
                             });
        if (!numbers)
            throw CoordinateRefusal();
        if (++points_ > context_.options.maxPoints)
            throw TooManyPoints(context_.options);
        const bool hasZ = point.size() == 3;
        const double z = hasZ ? point[2].get<double>() : 0.0;
        double out[3];
        std::string messages;
        const Outcome outcome =
            ConvertOne(context_, t_, point[0].get<double>(), point[1].get<double>(), hasZ ? &z : nullptr, out, messages);
        if (IsSetupFault(outcome.fault))
            throw Refusal{StatusOf(outcome), messages, FieldsOf(outcome)};
        if (outcome.ok())
            answer_.Add(hasZ ? json{out[0], out[1], out[2]} : json{out[0], out[1]}, nullptr, nullptr);
        else
            answer_.Add(nullptr, messages, FaultName(outcome.fault));
    }

    const ServerContext& context_;
    const Transformation& t_;
    JsonAnswer& answer_;
    bool nextIsCoordinates_ = false, seenCoordinates_ = false, inCoordinates_ = false;
    std::uint64_t values_ = 0, points_ = 0;
};

void PostPointsJson(const Request& request, const httplib::ContentReader& reader, Response& response,
                    ServerContext& context, const Transformation& t)
{
    if (FlagParam(request, "names"))
        throw Refusal{400, "names=1 takes a text/plain body: JSON coordinates hold no point names"};
    const auto slot = TakeSlot(context, response);
    RequestFolder folder(context.tempRoot);
    NeedFolder(folder);
    const std::string body = folder.path() + "/points.json";
    SpoolBody(response, reader, JsonBodyBytes(context.options), JsonBodyTooLarge(context.options), body);
    JsonAnswer answer(folder.path());
    std::ifstream in(body, std::ios::binary);
    CoordinatesReader(context, t, answer).Read(in);
    StreamFile(response, answer.Join(), "application/json; charset=utf-8", folder.Release());
}

}  // namespace

void PostPoints(const Request& request, Response& response, const httplib::ContentReader& reader,
                ServerContext& context)
{
    const Transformation& t = PairOf(request);
    const std::string type = MediaType(request);
    const bool text = type == "text/plain" || type == "text/csv";
    if (!text && type != "application/json")
        throw Refusal{415, "points takes text/plain (lines as krestel points reads them) or application/json"};
    if (text)
        PostPointsText(request, reader, response, context, t);
    else
        PostPointsJson(request, reader, response, context, t);
}

}  // namespace krestel::routes
