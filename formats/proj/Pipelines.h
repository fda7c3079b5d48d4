// PROJ's words for the systems and the pipelines that use the exported
// grids: `krestel proj pipeline`, and pipelines.json for programs that take
// an export folder without krestel.
#pragma once

#include <proj.h>

#include <memory>
#include <ostream>
#include <string>

#include "conversion/Transformations.h"

namespace krestel::proj {

// A PROJ context and the objects made in it, each freed with its owner.
struct ProjContext {
    PJ_CONTEXT* context = proj_context_create();
    ~ProjContext() { proj_context_destroy(context); }
};

struct PjDeleter {
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using Pj = std::unique_ptr<PJ, PjDeleter>;

// The conversion of an EPSG system as PROJ steps, without its datum (no
// +towgs84) and without CRS-only words: "+proj=sterea +lat_0=46 ...".
std::string ConversionOf(int epsg);

// PROJ 9.1 reads a grid's path up to the first blank, quotes or not.
bool ProjCannotName(const std::string& path, std::ostream& messages);

// `text` with every `from` in it replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

// ETRS89 (longitude, latitude in radians) -> the plane of `system`, the
// grids named in `folder`: a pipeline that reads each grid forwards
// whichever way it runs.
std::string PlanePipeline(System system, const std::string& folder);

// The pipelines of every pair the export serves, for programs that take
// the folder without krestel (the QGIS plugin on any desktop): the grids
// named "{folder}/...", the folder's path to be put in their place.
std::string PipelinesJson(const std::string& madeIn);

}  // namespace krestel::proj
