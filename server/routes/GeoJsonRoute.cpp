// POST /api/v1/geojson: a GeoJSON document, every position converted.
#include "server/GeoJson.h"
#include "server/routes/Requests.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

// Settles the transformation and the media type before a slot is taken or the body read, then
// converts the parsed document in place and sends it back; one position that cannot be converted
// refuses the whole request, so no half-converted document is answered.
void PostGeoJson(const Request& request, Response& response, const httplib::ContentReader& reader,
                 ServerContext& context)
{
    const Transformation& t = PairOf(request);
    const std::string type = MediaType(request);
    if (type != "application/json" && type != "application/geo+json")
        throw Refusal{415, "geojson takes application/geo+json or application/json"};
    const auto slot = TakeSlot(context, response);  // before the body: at most a body a worker at once
    json document = ParseJsonBody(ReadBody(request, response, reader, context.options), context.options.maxJsonDepth);
    GeoJsonFailure failure;
    bool converted;
    // Failure comes two ways: a GeoJsonError becomes a 400 with its own text, while a false return
    // leaves the outcome and the position in `failure` for the refusal below.
    try {
        converted = ConvertGeoJson(document, context.grids, t, failure);
    } catch (const GeoJsonError& error) {
        throw Refusal{400, error.what()};
    }
    if (!converted) {
        const std::string where = "Eroare: nu se poate transforma feature " + std::to_string(failure.feature) +
                                  " vertice " + std::to_string(failure.vertex);
        const std::string printed = Lines(PrintedText(failure.outcome, context.grids.folder()));
        json fields = FieldsOf(failure.outcome);
        fields["feature"] = failure.feature;
        fields["vertex"] = failure.vertex;
        // With no printed text the message is the position line alone, without an empty line
        // before it.
        throw Refusal{StatusOf(failure.outcome), printed.empty() ? where : printed + "\n" + where, fields};
    }
    response.set_content(JsonText(document), "application/geo+json");
}

}  // namespace krestel::routes
