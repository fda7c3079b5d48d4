// GET /api/v1/point: one point, its numbers in the query.
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

void GetPoint(const Request& request, Response& response, ServerContext& context)
{
    const Transformation& t = PairOf(request);
    // ne=1: surveyors' order, X the northing and Y the easting, for a plane
    // system; ETRS89 stays longitude, latitude. The answer's x and y keep
    // their meaning (easting, northing) whatever the order asked.
    const bool northingFirst = FlagParam(request, "ne");
    const double first = NumberParam(request, "x"), second = NumberParam(request, "y");
    const bool swapIn = northingFirst && !Describe(t.source).geographic;
    const double x = swapIn ? second : first, y = swapIn ? first : second;
    const bool hasZ = request.has_param("z");
    const double z = hasZ ? NumberParam(request, "z") : 0.0;
    // A single point is a few microseconds of work: it takes no slot, so
    // points keep coming while files convert.
    double out[3];
    std::string messages;
    const Outcome outcome = ConvertOne(context, t, x, y, hasZ ? &z : nullptr, out, messages);
    if (!outcome.ok())
        throw Refusal{StatusOf(outcome), messages, FieldsOf(outcome)};
    json answer = {{"x", out[0]}, {"y", out[1]}};
    if (northingFirst && !Describe(t.target).geographic) {
        answer["northing"] = out[1];  // named, so no client has to know which of x and y ne=1 turns
        answer["easting"] = out[0];
    }
    if (hasZ)
        answer["z"] = out[2];
    AnswerJson(response, answer);
}

}  // namespace krestel::routes
