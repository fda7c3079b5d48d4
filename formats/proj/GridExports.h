// The grids of an export, each of its own kind: the horizontal shifts of
// Stereo 70 and Stereo 30, the quasi-geoid, and the areas of the Transverse
// Mercator zones. Each is written into `folder` and added to `exported`;
// false, after a line on `messages`, when it cannot be. The horizontal and
// vertical grids print what was measured on `messages`, and are skipped
// (true, nothing added) when their grid file is missing.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "conversion/Transformations.h"
#include "formats/ProjGrids.h"
#include "geodesy/GridFile.h"

namespace krestel::proj {

// One grid as exported: its file and what was measured.
struct ExportedGrid {
    std::string file;
    std::string report;  // one line of README.txt and of the messages
};

// Why an export of one grid failed, where it is not the folder written.
struct ExportTrouble {
    bool spacingMissed = false;   // the spacing misses the tolerance: exit 2, as a usage error
    bool gridUnreadable = false;  // the grid file is damaged: exit 3
};

// "krestel_etrs89_st70.tif" (".gsb") for Stereo 70, "krestel_etrs89_st30..."
// for Stereo 30: the shift from ETRS89 to the plane's datum, the way
// towards the plane.
std::string TowardsPlaneProjGrid(System system, const char* extension = ".tif");

// Stereo 70 or Stereo 30: the shift from the plane's datum to ETRS89
// (HorizontalProjGrid), and the one from ETRS89 to the datum
// (TowardsPlaneProjGrid), each as GeoTIFF and NTv2.
bool ExportHorizontal(const GridContext& grids, const SystemInfo& system, const ProjExport& request,
                      const std::string& folder, std::ostream& messages, std::vector<ExportedGrid>& exported,
                      ExportTrouble& trouble);

// The quasi-geoid height over ETRS89.
bool ExportVertical(const GridContext& grids, const ProjExport& request, const std::string& folder,
                    std::ostream& messages, std::vector<ExportedGrid>& exported, ExportTrouble& trouble);

// Where the pipelines of Transverse Mercator zone `system` give numbers.
bool ExportTmArea(System system, const std::string& folder, std::ostream& messages,
                  std::vector<ExportedGrid>& exported);

}  // namespace krestel::proj
