#include "formats/proj/PostgisSql.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <sstream>

#include "conversion/Transformations.h"
#include "formats/ProjGrids.h"
#include "formats/proj/Pipelines.h"

namespace krestel::proj {

namespace {

std::string SqlText(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

}  // namespace

std::vector<PostgisSystem> PostgisSystems(const std::string& folder, const std::vector<ExportedGrid>& exported)
{
    std::vector<PostgisSystem> systems;
    for (const SystemInfo& s : Systems) {
        if (!s.datumEpsg)
            continue;
        const std::string grid = HorizontalProjGrid(s.system);
        if (std::none_of(exported.begin(), exported.end(), [&](const ExportedGrid& e) { return e.file == grid; }))
            continue;
        const std::string horizontal = ConversionOf(s.epsg) + " +nadgrids=" + folder + "/" + grid;
        systems.push_back({900000 + s.epsg % 100000, s.epsg,
                           std::string(s.name == std::string("st70") ? "Stereo 70" : "Stereo 30") + " by the grid method (krestel)", horizontal + " +units=m +no_defs"});
    }
    return systems;
}

std::string PostgisSql(const std::vector<PostgisSystem>& systems)
{
    std::ostringstream sql;
    sql << "-- Krestel: the grid method's systems for PostGIS. Load with\n"
           "--   psql -d DATABASE -f postgis.sql\n"
           "-- then ST_Transform(geom, 903844) gives Stereo 70 by the grid method\n"
           "-- (ST_SetSRID(geom, 903844) on data already in Stereo 70). The grids are\n"
           "-- named by absolute path: the database server must be able to read them.\n"
           "BEGIN;\n";
    for (const PostgisSystem& s : systems) {
        OGRSpatialReference srs;
        char* wkt = nullptr;
        srs.importFromProj4(s.proj4.c_str());
        srs.exportToWkt(&wkt);
        // Named as the user will see it (GDAL calls a system read from PROJ words "unknown").
        const std::string srtext = Replaced(wkt ? wkt : "", "PROJCS[\"unknown\"", "PROJCS[\"" + s.title + "\"");
        sql << "-- " << s.title << ", refining EPSG:" << s.refines << "\n"
            << "DELETE FROM spatial_ref_sys WHERE srid = " << s.srid << ";\n"
            << "INSERT INTO spatial_ref_sys (srid, auth_name, auth_srid, srtext, proj4text) VALUES (" << s.srid
            << ", 'krestel', " << s.refines << ", " << SqlText(srtext) << ", " << SqlText(s.proj4) << ");\n";
        CPLFree(wkt);
    }
    sql << "COMMIT;\n";
    return sql.str();
}

}  // namespace krestel::proj
