// What the command line and the window add around a shapefile job so that a
// GIS reads its output right: the .prj of the target system, the input's
// .cpg, and a check of the input's own .prj against the chosen source.
#pragma once

#include <optional>
#include <string>

#include "conversion/Transformations.h"
#include "output/JobExtras.h"

namespace krestel {

// The system that the .prj beside `inputShp` (same name, .prj or .PRJ)
// describes; empty when there is none or it describes none of the six.
std::optional<System> SystemOfInputPrj(const std::string& inputShp);

// The system the input's .prj describes when it is one of the six but not
// `source`; empty otherwise (no .prj, the same system, or a system the
// converter does not know).
std::optional<System> ContradictingPrjSystem(System source, const std::string& inputShp);

// How a message names a system: "st70 (EPSG:3844)".
std::string SystemLabel(System system);

// The extras of a job to `target`: the .prj of that system and the input's
// .cpg copied.
JobExtras GisExtras(System target);

}  // namespace krestel
