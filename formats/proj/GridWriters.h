// The grids as files PROJ reads, written through GDAL: GeoTIFF, and NTv2
// for the horizontal ones.
#pragma once

#include <string>
#include <vector>

#include "formats/proj/Sampling.h"

namespace krestel::proj {

// A GeoTIFF as PROJ reads its grids: nodes at pixel centres (PixelIsPoint),
// the kind of grid, each band's meaning and unit; one image a subgrid, the
// largest first.
bool WriteGeoTiff(const std::vector<NodeGrid>& grids, int epsg, const std::string& path, const char* type,
                  const std::vector<std::string>& descriptions, const char* unit, const std::string& about,
                  std::string& error);

// The same as NTv2, one subfile a subgrid, from geographic system
// `fromEpsg` (the grid's) to `toEpsg`, named as NTv2 headers name them; its
// longitude offsets are positive west (GDAL's driver takes them so).
bool WriteNtv2(const std::vector<NodeGrid>& grids, int fromEpsg, const char* fromName, int toEpsg,
               const char* toName, const std::string& path, std::string& error);

}  // namespace krestel::proj
