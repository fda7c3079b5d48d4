// The coordinate systems of the converter as a GIS names them: the .prj
// written beside an output and the system an input's .prj describes, both
// through GDAL's spatial references (EPSG database of PROJ;
// SpatialReference.cpp, or texts made at build time and GDAL loaded on
// demand by the command line). The EPSG codes are those of the table of
// systems (conversion/Transformations.h).
#pragma once

#include <optional>
#include <string>

#include "conversion/Transformations.h"

namespace krestel {

// The .prj text for the system: the ESRI WKT that GDAL writes beside a
// shapefile. Empty when GDAL cannot build it.
std::string PrjOfSystem(System system);

// The system that a .prj text describes, or empty when it describes none of
// the six (or cannot be read).
std::optional<System> SystemOfPrj(const std::string& prjText);

}  // namespace krestel
