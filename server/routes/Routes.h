// The route handlers of `krestel serve`, one file each; server/Api.cpp
// registers them. A handler refuses a request by throwing a Refusal.
#pragma once

#include <httplib.h>

#include "server/ServerContext.h"

namespace krestel::routes {

// GET /api/v1/health (Info.cpp)
void GetHealth(const httplib::Request& request, httplib::Response& response, ServerContext& context);
// GET /api/v1/transformations (Info.cpp)
void GetTransformations(const httplib::Request& request, httplib::Response& response, ServerContext& context);
// GET /config.json (Info.cpp)
void GetConfig(const httplib::Request& request, httplib::Response& response, ServerContext& context,
               bool tokenRequired);
// GET /api/v1/point (Point.cpp)
void GetPoint(const httplib::Request& request, httplib::Response& response, ServerContext& context);
// POST /api/v1/points (Points.cpp)
void PostPoints(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
                ServerContext& context);
// POST /api/v1/geojson (GeoJsonRoute.cpp)
void PostGeoJson(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
                 ServerContext& context);
// POST /api/v1/convert (Convert.cpp)
void PostConvert(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
                 ServerContext& context);
// GET of a file of the page (Assets.cpp); false when `request.path` names
// none. `acceptEncoding`: the request's Accept-Encoding.
bool ServeAsset(const httplib::Request& request, httplib::Response& response, const std::string& acceptEncoding);
// GET /api/v1/area (Area.cpp)
void GetArea(const httplib::Request& request, httplib::Response& response, ServerContext& context);
// GET /api/v1/proj/grids.zip (ProjGridsZip.cpp)
void GetProjGrids(const httplib::Request& request, httplib::Response& response, ServerContext& context);

}  // namespace krestel::routes
