/*
 * Turns the planes whose grids were exported into PostGIS systems, and those systems into an SQL
 * script. PostgisSystems picks the planes, gets each one's WKT from PlaneOverEtrs89, where PROJ
 * parses the text and writes it back, and adds a srid and a PROJ.4 string. PostgisSql only prints
 * the finished list, so PostgisSystems has to succeed first.
 */
#include "formats/proj/PostgisSql.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "conversion/Transformations.h"
#include "formats/ProjGrids.h"
#include "formats/proj/Pipelines.h"

namespace krestel::proj {

namespace {

// SQL writes a quote inside a literal twice: a folder /srv/d'or becomes '/srv/d''or'. The double
// quotes that fill the WKT need no change.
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

// The plane of `s` over ETRS89, its conversion the pipeline that goes
// there from ETRS89 through the plane's datum, each grid read forwards
// whichever way it runs; as PROJ writes it (WKT2:2019, one line). The
// plane's ellipsoid is given by its size and flattening, which PROJ keeps
// over the ETRS89 ellipsoid it adds to the conversion's last step.
bool PlaneOverEtrs89(const SystemInfo& s, const std::string& title, const std::string& folder, std::string& wkt)
{
    OGRSpatialReference datum;
    if (datum.importFromEPSG(s.datumEpsg) != OGRERR_NONE)
        return false;
    std::ostringstream ellipsoid;
    // The stream's default of six digits would print an axis of 6378137 as 6.37814e+06, three
    // metres off.
    ellipsoid << std::setprecision(15) << " +a=" << datum.GetSemiMajor() << " +rf=" << datum.GetInvFlattening();
    const std::string text =
        "PROJCRS[\"" + title + "\","
        "BASEGEOGCRS[\"ETRS89\",DATUM[\"European Terrestrial Reference System 1989\","
        "ELLIPSOID[\"GRS 1980\",6378137,298.257222101,LENGTHUNIT[\"metre\",1]]],"
        "PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4258]],"
        "CONVERSION[\"" + title + "\",METHOD[\"PROJ-based operation method: " + PlanePipeline(s.system, folder) +
        ellipsoid.str() + "\"]],"
        "CS[Cartesian,2],AXIS[\"easting (X)\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],"
        "AXIS[\"northing (Y)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]]]";
    // Declared before `crs`, so that the PJ is destroyed first and its context last.
    const ProjContext proj;
    const Pj crs(proj_create(proj.context, text.c_str()));
    const char* const options[] = {"MULTILINE=NO", nullptr};
    const char* written = crs ? proj_as_wkt(proj.context, crs.get(), PJ_WKT2_2019, options) : nullptr;
    if (!written)
        return false;
    // PROJ keeps the returned text in the PJ, so it is copied before `crs` goes.
    wkt = written;
    return true;
}

}  // namespace

// Appends to `systems` without clearing it; on false, the systems made before the failing one are
// still in it.
bool PostgisSystems(const std::string& folder, const std::vector<ExportedGrid>& exported,
                    std::vector<PostgisSystem>& systems, std::ostream& messages)
{
    const auto has = [&](const std::string& file) {
        return std::any_of(exported.begin(), exported.end(), [&](const ExportedGrid& e) { return e.file == file; });
    };
    for (const SystemInfo& s : Systems) {
        // A plane needs both grids in the export, though its proj4text names just the first.
        // Others are passed over without a message, so true with nothing added is possible.
        if (!s.datumEpsg || !has(HorizontalProjGrid(s.system)) || !has(TowardsPlaneProjGrid(s.system)))
            continue;
        const std::string title =
            std::string(s.name == std::string("st70") ? "Stereo 70" : "Stereo 30") + " by the grid method (krestel)";
        std::string wkt;
        if (!PlaneOverEtrs89(s, title, folder, wkt)) {
            messages << "krestel: PROJ cannot make the system " << title << " for postgis.sql\n";
            return false;
        }
        const std::string proj4 = ConversionOf(s.epsg) + " +nadgrids=" + folder + "/" + HorizontalProjGrid(s.system);
        // The srid is the EPSG code moved into 900000 to 999999: 3844 gives 903844, the number
        // quoted in the script's heading, so the two must change together.
        systems.push_back({900000 + s.epsg % 100000, s.epsg, title, wkt, proj4 + " +units=m +no_defs"});
    }
    return true;
}

std::string PostgisSql(const std::vector<PostgisSystem>& systems)
{
    std::ostringstream sql;
    sql << "-- Krestel: the grid method's systems for PostGIS. Load with\n"
           "--   psql -d DATABASE -f postgis.sql\n"
           "-- then ST_Transform(geom, 903844) gives Stereo 70 by the grid method\n"
           "-- (ST_SetSRID(geom, 903844) on data already in Stereo 70). The grids are\n"
           "-- named by absolute path: the database server must be able to read them.\n"
           "-- srtext, which PostGIS 3, GDAL and QGIS read, reads each grid forwards\n"
           "-- both ways (PROJ's pipeline, over ETRS89). proj4text, for what reads only\n"
           "-- PROJ.4 strings, can name the grid only by +nadgrids, which PROJ reads\n"
           "-- backwards from ETRS89 by iteration: at the edges of the grid's area that\n"
           "-- may give a number centimetres off where srtext gives none.\n"
           "BEGIN;\n";
    for (const PostgisSystem& s : systems) {
        // The old row goes first, so that loading the script again does not clash on srid.
        sql << "-- " << s.title << ", refining EPSG:" << s.refines << "\n"
            << "DELETE FROM spatial_ref_sys WHERE srid = " << s.srid << ";\n"
            << "INSERT INTO spatial_ref_sys (srid, auth_name, auth_srid, srtext, proj4text) VALUES (" << s.srid
            << ", 'krestel', " << s.refines << ", " << SqlText(s.wkt) << ", " << SqlText(s.proj4) << ");\n";
    }
    // After an error further up, PostgreSQL answers this COMMIT with a rollback, and the rows from
    // before stay.
    sql << "COMMIT;\n";
    return sql.str();
}

}  // namespace krestel::proj
