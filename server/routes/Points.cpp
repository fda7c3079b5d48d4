// POST /api/v1/points: many points, as the lines `krestel points` reads
// (text/plain; names=1 is --names, messages=1 answers JSON with the lines
// of standard error too) or as JSON coordinates.
#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "points/Points.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

namespace {

// Reads a string where it is, without the copy an istringstream makes.
class StringReader : public std::streambuf {
public:
    explicit StringReader(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};

// Appends to a string reserved ahead, so a large answer is not copied as it
// grows nor again when it is handed over.
class StringWriter : public std::streambuf {
public:
    explicit StringWriter(std::string& text) : text_(text) {}

protected:
    int overflow(int ch) override
    {
        if (ch != traits_type::eof())
            text_.push_back(static_cast<char>(ch));
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string& text_;
};

std::size_t LineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

void PostPointsText(const Request& request, const std::string& bodyText, Response& response, ServerContext& context,
                    const Transformation& t)
{
    if (LineCount(bodyText) > context.options.maxPoints + 1)
        throw Refusal{413, "more than " + std::to_string(context.options.maxPoints) +
                               " points in one request (--max-points)"};
    PointsFormat format{FlagParam(request, "exact"), FlagParam(request, "ne"), 0, &context.grids};
    format.names = FlagParam(request, "names");
    const bool withMessages = FlagParam(request, "messages");
    const auto slot = TakeSlot(context, response);
    StringReader body(bodyText);
    std::istream in(&body);
    std::string text;
    text.reserve(bodyText.size() + bodyText.size() / 8);  // the answer is about as long as the body
    StringWriter answer(text);
    std::ostream out(&answer);
    std::ostringstream messages;
    PointsTally tally;
    RunPoints(t, format, in, out, messages, &tally);
    if (tally.setupFault != Fault::None)
        throw Refusal{503, Lines(messages.str()), {{"code", FaultName(tally.setupFault)}}};
    response.set_header("X-Krestel-Failed", std::to_string(tally.failedLines));
    // names=1, or the first point line read only with its first field as the name.
    response.set_header("X-Krestel-Names", tally.names ? "1" : "0");
    if (withMessages) {
        AnswerJson(response, {{"text", text},
                              {"messages", Lines(messages.str())},
                              {"failed", tally.failedLines},
                              {"names", tally.names}});
        return;
    }
    response.set_header("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(text);
}

void PostPointsJson(const Request& request, const std::string& bodyText, Response& response, ServerContext& context,
                    const Transformation& t)
{
    if (FlagParam(request, "names"))
        throw Refusal{400, "names=1 takes a text/plain body: JSON coordinates hold no point names"};
    const json body = ParseJsonBody(bodyText, context.options.maxJsonDepth);
    if (!body.is_object() || !body.contains("coordinates") || !body["coordinates"].is_array())
        throw Refusal{400, "the body must be {\"coordinates\": [[x, y], [x, y, z], ...]}"};
    const json& points = body["coordinates"];
    if (points.size() > context.options.maxPoints)
        throw Refusal{413, "more than " + std::to_string(context.options.maxPoints) +
                               " points in one request (--max-points)"};
    for (const json& point : points) {
        const bool numbers = point.is_array() && (point.size() == 2 || point.size() == 3) &&
                             std::all_of(point.begin(), point.end(), [](const json& n) {
                                 return n.is_number() && std::isfinite(n.get<double>());
                             });
        if (!numbers)
            throw Refusal{400, "every coordinate must be [x, y] or [x, y, z] of finite numbers"};
    }
    const auto slot = TakeSlot(context, response);
    json converted = json::array(), errors = json::array(), codes = json::array();
    for (const json& point : points) {
        const bool hasZ = point.size() == 3;
        const double z = hasZ ? point[2].get<double>() : 0.0;
        double out[3];
        std::string messages;
        const Outcome outcome =
            ConvertOne(context, t, point[0].get<double>(), point[1].get<double>(), hasZ ? &z : nullptr, out, messages);
        if (IsSetupFault(outcome.fault))
            throw Refusal{StatusOf(outcome), messages, FieldsOf(outcome)};
        if (outcome.ok()) {
            converted.push_back(hasZ ? json{out[0], out[1], out[2]} : json{out[0], out[1]});
            errors.push_back(nullptr);
            codes.push_back(nullptr);
        } else {
            converted.push_back(nullptr);
            errors.push_back(messages);
            codes.push_back(FaultName(outcome.fault));
        }
    }
    AnswerJson(response, {{"coordinates", converted}, {"errors", errors}, {"codes", codes}});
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
    const std::string body = ReadBody(request, response, reader, context.options);
    if (text)
        PostPointsText(request, body, response, context, t);
    else
        PostPointsJson(request, body, response, context, t);
}

}  // namespace krestel::routes
