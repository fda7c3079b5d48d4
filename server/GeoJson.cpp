/*
 * Walks a GeoJSON tree recursively and overwrites its coordinates where they stand, so no second
 * document is built. Control goes from the root through features and geometries down to single
 * positions; bounds travel back up the same path, each level merging its own into its parent's
 * once its children are done. A refused vertex ends the walk by a false passed up through the
 * callers, while a malformed structure throws. Checks run as the walk reaches each member, so a
 * throw too can leave earlier positions converted.
 */
#include "server/GeoJson.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "geodesy/GridFile.h"
#include "conversion/Distributor.h"

namespace krestel {

namespace {

using nlohmann::json;

// Smallest and largest of each coordinate of the positions seen.
struct Bounds {
    std::vector<double> low, high;
    void Add(const json& position)
    {
        // Numbers past the third are no part of the box.
        const std::size_t dimensions = std::min<std::size_t>(position.size(), 3);
        // The first position fixes how many dimensions the box has. Starting from the infinities,
        // any finite number replaces both ends.
        if (low.empty()) {
            low.assign(dimensions, std::numeric_limits<double>::infinity());
            high.assign(dimensions, -std::numeric_limits<double>::infinity());
        }
        for (std::size_t n = 0; n < std::min(dimensions, low.size()); ++n) {
            low[n] = std::min(low[n], position[n].get<double>());
            high[n] = std::max(high[n], position[n].get<double>());
        }
    }
    void Add(const Bounds& other)
    {
        // Nothing was converted on the other side, as for a geometry with empty coordinates;
        // merging it must not change this box.
        if (other.low.empty())
            return;
        if (low.empty()) {
            *this = other;
            return;
        }
        // Only shared dimensions are merged: lows 25, 45, 100 with lows 24, 46 give 24, 45, 100.
        for (std::size_t n = 0; n < std::min(low.size(), other.low.size()); ++n) {
            low[n] = std::min(low[n], other.low[n]);
            high[n] = std::max(high[n], other.high[n]);
        }
    }
    json AsBbox() const
    {
        // GeoJSON's order is all the lows, then all the highs: positions (1, 5) and (3, 2) give 1,
        // 2, 3, 5.
        json box = json::array();
        for (const double value : low)
            box.push_back(value);
        for (const double value : high)
            box.push_back(value);
        return box;
    }
};

class Converter {
public:
    Converter(const GridContext& grids, const Transformation& t, GeoJsonFailure& failure)
        : grids_(grids), t_(t), failure_(failure) {}

    // False at the first vertex the method refuses.
    bool Object(json& object)
    {
        if (!object.is_object() || !object.contains("type") || !object["type"].is_string())
            throw GeoJsonError("not GeoJSON: an object without a \"type\"");
        const std::string type = object["type"];
        if (type == "FeatureCollection") {
            json& features = Member(object, "features");
            if (!features.is_array())
                throw GeoJsonError("not GeoJSON: \"features\" is not an array");
            Bounds all;
            for (std::size_t n = 0; n < features.size(); ++n) {
                // Kept as a member so that Position, several calls deeper, can name the feature in
                // a failure.
                feature_ = static_cast<long>(n);
                if (!Feature(features[n], all))
                    return false;
            }
            SetBbox(object, all);
            return true;
        }
        Bounds bounds;
        // Other types go to Geometry, which throws for those it does not know. These bounds have
        // no parent to go to: the callee has already set the object's own bbox.
        return type == "Feature" ? Feature(object, bounds) : Geometry(object, bounds);
    }

private:
    static json& Member(json& object, const char* name)
    {
        // Checked first because operator[] on a non-const json would insert a null member into the
        // caller's document. The message relies on callers having checked that "type" is a string.
        if (!object.contains(name))
            throw GeoJsonError(std::string("not GeoJSON: no \"") + name + "\" in a " +
                               object["type"].get<std::string>());
        return object[name];
    }

    static void SetBbox(json& object, const Bounds& bounds)
    {
        // Replaces a bbox but never adds one; without any converted position the old one stays.
        if (object.contains("bbox") && !bounds.low.empty())
            object["bbox"] = bounds.AsBbox();
    }

    bool Feature(json& feature, Bounds& outer)
    {
        if (!feature.is_object() || feature.value("type", json()) != "Feature")
            throw GeoJsonError("not GeoJSON: a member of \"features\" is not a Feature");
        // Vertices count from 0 in every feature, and run on through all members of a
        // GeometryCollection.
        vertex_ = 0;
        json& geometry = Member(feature, "geometry");
        // GeoJSON allows a feature without a location: it adds nothing to the collection's bounds.
        if (geometry.is_null())
            return true;
        Bounds bounds;
        if (!Geometry(geometry, bounds))
            return false;
        SetBbox(feature, bounds);
        outer.Add(bounds);
        return true;
    }

    bool Geometry(json& geometry, Bounds& outer)
    {
        if (!geometry.is_object() || !geometry.contains("type") || !geometry["type"].is_string())
            throw GeoJsonError("not GeoJSON: a geometry without a \"type\"");
        const std::string type = geometry["type"];
        // Separate from the parent's bounds, so that a member of a collection gets a bbox of its
        // own positions only.
        Bounds bounds;
        if (type == "GeometryCollection") {
            json& members = Member(geometry, "geometries");
            if (!members.is_array())
                throw GeoJsonError("not GeoJSON: \"geometries\" is not an array");
            for (json& member : members)
                if (!Geometry(member, bounds))
                    return false;
        } else {
            // Array levels above a position: a Polygon is an array of rings, each an array of
            // positions, hence 2.
            const int depth = type == "Point"                                   ? 0
                              : type == "MultiPoint" || type == "LineString"    ? 1
                              : type == "MultiLineString" || type == "Polygon" ? 2
                              : type == "MultiPolygon"                          ? 3
                                                                                : -1;
            if (depth < 0)
                throw GeoJsonError("not GeoJSON: unknown geometry type \"" + type + "\"");
            if (!Positions(Member(geometry, "coordinates"), depth, bounds))
                return false;
        }
        SetBbox(geometry, bounds);
        outer.Add(bounds);
        return true;
    }

    // `depth` levels of arrays above the positions.
    bool Positions(json& coordinates, int depth, Bounds& bounds)
    {
        if (!coordinates.is_array())
            throw GeoJsonError("not GeoJSON: \"coordinates\" that are not arrays");
        if (depth == 0)
            return Position(coordinates, bounds);
        // An empty array is accepted here and leaves the bounds empty.
        for (json& inner : coordinates)
            if (!Positions(inner, depth - 1, bounds))
                return false;
        return true;
    }

    bool Position(json& position, Bounds& bounds)
    {
        if (position.size() < 2)
            throw GeoJsonError("not GeoJSON: a position of fewer than two numbers");
        // Checks the numbers past the third as well, before anything in this position is
        // overwritten.
        for (const json& number : position)
            if (!number.is_number() || !std::isfinite(number.get<double>()))
                throw GeoJsonError("not GeoJSON: a position holding something other than finite numbers");
        const double z = position.size() > 2 ? position[2].get<double>() : 0.0;
        double x, y, outZ = z;
        // A position without a height passes null rather than 0, so the conversion can tell the
        // two apart. x and y hold no value until the outcome is ok.
        Outcome outcome = ConvertPoint(grids_, t_, position[0].get<double>(), position[1].get<double>(),
                                       position.size() > 2 ? &z : nullptr, x, y, outZ);
        if (!outcome.ok()) {
            // The counter moves only after a success, so here it is the index of the refused
            // vertex itself.
            failure_ = {feature_, vertex_, std::move(outcome)};
            return false;
        }
        position[0] = x;
        position[1] = y;
        if (position.size() > 2)
            position[2] = outZ;
        // Must follow the writes above, since the box is built from converted values.
        bounds.Add(position);
        ++vertex_;
        return true;
    }

    // References only: the converter must not outlive the call that made it.
    const GridContext& grids_;
    const Transformation& t_;
    GeoJsonFailure& failure_;
    long feature_ = 0;
    long vertex_ = 0;
};

}  // namespace

bool ConvertGeoJson(nlohmann::json& document, const GridContext& grids, const Transformation& t,
                    GeoJsonFailure& failure)
{
    Converter converter(grids, t, failure);
    // Returning here leaves "crs" as it was, though some positions may already be converted.
    if (!converter.Object(document))
        return false;
    const SystemInfo& target = Describe(t.target);
    // An existing "crs" is replaced even for ETRS89, as it would otherwise go on describing the
    // coordinates before conversion.
    if (document.contains("crs") || t.target != System::Etrs89)
        document["crs"] = {{"type", "name"},
                           {"properties", {{"name", "urn:ogc:def:crs:EPSG::" + std::to_string(target.epsg)}}}};
    return true;
}

}  // namespace krestel
