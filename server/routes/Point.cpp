// GET /api/v1/point: one point, its numbers in the query.
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

void GetPoint(const Request& request, Response& response, ServerContext& context)
{
    const Transformation& t = PairOf(request);
    const double x = NumberParam(request, "x"), y = NumberParam(request, "y");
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
    if (hasZ)
        answer["z"] = out[2];
    AnswerJson(response, answer);
}

}  // namespace krestel::routes
