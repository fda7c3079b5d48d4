// The coordinate systems of the converter as a GIS names them: their EPSG
// codes (Systems.cpp), the .prj written beside an output and the system an
// input's .prj describes, both through GDAL's spatial references (EPSG
// database of PROJ; SpatialReference.cpp, or loaded on demand by the
// command line).
#pragma once

#include <string>

namespace krestel {

// EPSG code of a system code (normalised as the job compares them: ETRS89,
// ST70, ST30, TMZ34, TMZ35, LAEA): 4258, 3844, 31600, 25834, 25835, 3035;
// 0 for any other text.
int EpsgOfSystem(const std::string& normalisedCode);

// The system code whose plane an EPSG code names (its own code, 31700 for
// Stereo 70, 4937 for ETRS89, 3046 and 3047 for the TM zones northing
// first), or "".
std::string SystemOfEpsg(int epsg);

// The .prj text for the system: the ESRI WKT that GDAL writes beside a
// shapefile. Empty for an unknown code or when GDAL cannot build it.
std::string PrjOfSystem(const std::string& normalisedCode);

// The system code (as above) that a .prj text describes, or "" when it
// describes none of the six (or cannot be read).
std::string SystemOfPrj(const std::string& prjText);

}  // namespace krestel
