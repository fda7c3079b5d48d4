// What the command line and the window add around a shapefile job so that a
// GIS reads its output right: the .prj of the target system, the input's
// .cpg, and a check of the input's own .prj against the chosen source.
#pragma once

#include <string>

#include "shapefile/Shapefile1.h"

namespace krestel {

// The system code (ETRS89, ST70, ST30, TMZ34, TMZ35, LAEA) that the .prj
// beside `inputShp` (same name, .prj or .PRJ) describes; "" when there is
// none or it describes none of these.
std::string SystemOfInputPrj(const std::string& inputShp);

// The system code the input's .prj describes when it is one of the six but
// not `sourceCode` (any letter case); "" otherwise (no .prj, the same
// system, or a system the converter does not know).
std::string ContradictingPrjSystem(const std::string& sourceCode, const std::string& inputShp);

// How a message names a system: "st70 (EPSG:3844)".
std::string SystemLabel(const std::string& code);

// The extras of a job to `targetCode`: the .prj of that system and the
// input's .cpg copied.
JobExtras GisExtras(const std::string& targetCode);

}  // namespace krestel
