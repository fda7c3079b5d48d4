// GeoJSON converted in place: every position of every geometry through the
// same point conversion as `krestel points`, everything else untouched.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "conversion/Transformations.h"

namespace krestel {

// A document that is not GeoJSON: a wrong type, a position that is not two
// or more finite numbers, a geometry without coordinates.
class GeoJsonError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct GeoJsonFailure {
    long feature = -1;     // 0-based among the collection's features; 0 for a lone Feature or geometry
    long vertex = -1;      // 0-based among the feature's positions, in document order
    Outcome outcome;       // why the method refused it
};

// Converts `document`, a FeatureCollection, a Feature or a geometry: X the
// longitude or easting, Y the latitude or northing; a third number is the
// height, converted as `krestel convert` converts Z (copied between st30
// and st70); further numbers are kept. A "bbox" is computed anew from the
// converted positions, and a "crs" member names the target system (one is
// added unless the target is ETRS89, which GeoJSON readers take by
// default). False, with `failure` set and `document` partly converted, at
// the first vertex the method refuses. Throws GeoJsonError.
bool ConvertGeoJson(nlohmann::json& document, const GridContext& grids, const Transformation& t,
                    GeoJsonFailure& failure);

}  // namespace krestel
