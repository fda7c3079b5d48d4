#include "formats/proj/Pipelines.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversion/Transformations.h"
#include "formats/ProjGrids.h"
#include "formats/proj/GridExports.h"

namespace krestel {

namespace proj {

std::string ConversionOf(int epsg)
{
    OGRSpatialReference srs;
    char* text = nullptr;
    if (srs.importFromEPSG(epsg) != OGRERR_NONE || srs.exportToProj4(&text) != OGRERR_NONE || !text) {
        CPLFree(text);
        return "";
    }
    std::istringstream words(text);
    CPLFree(text);
    std::string conversion, word;
    while (words >> word)
        if (word.rfind("+towgs84=", 0) != 0 && word.rfind("+nadgrids=", 0) != 0 && word != "+no_defs" &&
            word != "+type=crs" && word != "+units=m" && word != "+wktext")
            conversion += (conversion.empty() ? "" : " ") + word;
    return conversion;
}

bool ProjCannotName(const std::string& path, std::ostream& messages)
{
    if (path.find_first_of(" \t\n\r\"'") == std::string::npos)
        return false;
    messages << "krestel: PROJ cannot read grids from a path with a blank or a quote (" << path
             << "); use a folder whose path has none\n";
    return true;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string PipelinesJson(const std::string& madeIn)
{
    nlohmann::json pipelines = nlohmann::json::array();
    std::ostringstream ignored;
    for (const Transformation& t : Transformations) {
        const std::string inOrder = ProjPipeline(t, madeIn, false, ignored);
        const std::string crsOrder = ProjPipeline(t, madeIn, true, ignored);
        if (inOrder.empty() || crsOrder.empty())
            continue;
        pipelines.push_back({{"from", Describe(t.source).name},
                             {"to", Describe(t.target).name},
                             {"pipeline", Replaced(inOrder, madeIn, "{folder}")},
                             {"pipeline_crs_order", Replaced(crsOrder, madeIn, "{folder}")}});
    }
    return nlohmann::json{{"about", "krestel proj pipeline FROM TO for each pair, {folder} standing for the "
                                    "folder of these grids (krestel's own order; pipeline_crs_order: --crs-order)"},
                          {"pipelines", pipelines}}
               .dump(2) + "\n";
}

}  // namespace proj

namespace {

using namespace proj;
namespace fs = std::filesystem;

// Whether EPSG gives the system latitude or northing first.
bool EpsgSwapsAxes(int epsg)
{
    OGRSpatialReference srs;
    if (srs.importFromEPSG(epsg) != OGRERR_NONE)
        return false;
    return srs.IsGeographic() ? srs.EPSGTreatsAsLatLong() : srs.EPSGTreatsAsNorthingEasting();
}

// Black Sea 1975 to EVRF2007 as EPSG gives it (operation 5206, a vertical
// offset and two slopes about 46 01' N, 24 49' E: the formula of the
// method), as PROJ steps.
std::string BlackSeaToEvrf2007Step()
{
    const ProjContext proj;
    const Pj op(proj_create(proj.context, "urn:ogc:def:coordinateOperation:EPSG::5206"));
    const char* text = op ? proj_as_proj_string(proj.context, op.get(), PJ_PROJ_5, nullptr) : nullptr;
    return text ? text : "";
}

// The steps between ETRS89 (longitude, latitude in radians) and a system's
// plane, towards the plane. A plane's datum shift is read forwards either
// way the pipeline runs: ETRS89 -> datum from its own grid (+omit_inv), and
// run backwards (cct -I, QGIS's way back) datum -> ETRS89 from the other
// (+omit_fwd). PROJ's inverse of a grid iterates, and where the iteration
// leaves the grid's subgrids, at the edges of the method's area, it gives
// its first approximation, centimetres off, instead of refusing.
std::vector<std::string> PlaneSteps(const SystemInfo& s, const std::string& folder)
{
    std::vector<std::string> steps;
    if (s.datumEpsg) {
        steps.push_back("+proj=hgridshift +grids=" + folder + "/" + TowardsPlaneProjGrid(s.system) + " +omit_inv");
        steps.push_back("+inv +proj=hgridshift +grids=" + folder + "/" + HorizontalProjGrid(s.system) + " +omit_fwd");
    }
    if (s.system == System::Tmz34 || s.system == System::Tmz35)
        steps.push_back("+proj=hgridshift +grids=" + folder + "/" + TmAreaProjGrid(s.system));
    steps.push_back(ConversionOf(s.epsg));
    return steps;
}

// "+inv " toggled, "+omit_fwd" and "+omit_inv" swapped (as PROJ inverts a
// pipeline): the step the other way.
std::string Inverted(const std::string& step)
{
    std::string inverted = step.rfind("+inv ", 0) == 0 ? step.substr(5) : "+inv " + step;
    const std::string omit = " +omit_";
    const std::size_t at = inverted.find(omit);
    if (at != std::string::npos)
        inverted.replace(at + omit.size(), 3, inverted.compare(at + omit.size(), 3, "fwd") == 0 ? "inv" : "fwd");
    return inverted;
}

// The height step at ETRS89 latitude and longitude, from the heights of
// `from` to those of `to`; empty when they are the same.
std::string HeightStep(HeightSystem from, HeightSystem to, const std::string& folder)
{
    const std::string geoid = "+proj=vgridshift +grids=" + folder + "/" + QuasigeoidProjGrid + " +multiplier=-1";
    if (from == to)
        return "";
    if (from == HeightSystem::Ellipsoidal)
        return geoid;  // h to H
    if (to == HeightSystem::Ellipsoidal)
        return Inverted(geoid);
    const std::string evrf = BlackSeaToEvrf2007Step();
    return from == HeightSystem::BlackSea1975 ? evrf : Inverted(evrf);
}

bool Missing(const std::string& path, std::ostream& messages)
{
    if (fs::exists(path))
        return false;
    messages << "krestel: no " << path << ": make the grids with krestel proj export first\n";
    return true;
}

}  // namespace

std::string proj::PlanePipeline(System system, const std::string& folder)
{
    std::string pipeline = "+proj=pipeline";
    for (const std::string& step : PlaneSteps(Describe(system), folder))
        pipeline += " +step " + step;
    return pipeline;
}

std::string ProjPipeline(const Transformation& t, const std::string& projDir, bool crsOrder, std::ostream& messages)
{
    std::error_code error;
    const std::string folder = fs::absolute(projDir, error).lexically_normal().string();
    if (ProjCannotName(folder, messages))
        return "";
    const SystemInfo& from = Describe(t.source);
    const SystemInfo& to = Describe(t.target);
    const GridsRead grids = GridsOf(t);
    for (const SystemInfo* side : {&from, &to}) {
        if (side->datumEpsg && (Missing(folder + "/" + HorizontalProjGrid(side->system), messages) ||
                                Missing(folder + "/" + TowardsPlaneProjGrid(side->system), messages)))
            return "";
        const bool tm = side->system == System::Tmz34 || side->system == System::Tmz35;
        if (tm && Missing(folder + "/" + TmAreaProjGrid(side->system), messages))
            return "";
    }
    if (grids.quasigeoid && Missing(folder + "/" + QuasigeoidProjGrid, messages))
        return "";

    std::vector<std::string> steps;
    if (crsOrder && EpsgSwapsAxes(from.epsg))
        steps.push_back("+proj=axisswap +order=2,1");
    if (from.geographic) {
        steps.push_back("+proj=unitconvert +xy_in=deg +xy_out=rad");
    } else {
        const std::vector<std::string> plane = PlaneSteps(from, folder);
        for (auto step = plane.rbegin(); step != plane.rend(); ++step)
            steps.push_back(Inverted(*step));
    }
    if (t.heights == HeightRule::Converted) {
        const std::string heights = HeightStep(from.heights, to.heights, folder);
        if (!heights.empty())
            steps.push_back(heights);
    }
    if (to.geographic) {
        steps.push_back("+proj=unitconvert +xy_in=rad +xy_out=deg");
    } else {
        for (const std::string& step : PlaneSteps(to, folder))
            steps.push_back(step);
    }
    if (crsOrder && EpsgSwapsAxes(to.epsg))
        steps.push_back("+proj=axisswap +order=2,1");
    std::string pipeline = "+proj=pipeline";
    for (const std::string& step : steps)
        pipeline += " +step " + step;
    return pipeline;
}

}  // namespace krestel
