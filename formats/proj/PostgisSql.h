// postgis.sql of an export: the systems of PostGIS's spatial_ref_sys that
// use its horizontal grids.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "formats/proj/GridExports.h"

namespace krestel::proj {

// A PostGIS system: srid, what it refines, its definitions. `wkt` (srtext,
// which PostGIS 3, GDAL and QGIS read first): a plane over ETRS89 whose
// conversion is PROJ's pipeline, each grid read forwards whichever way it
// runs. `proj4` (proj4text, for what reads only PROJ.4 strings): the plane
// over its own datum, +nadgrids the shift to ETRS89; PROJ reads that grid
// backwards (ETRS89 -> plane) by iteration, which at the edges of the
// grid's subgrids gives its first approximation instead of refusing.
struct PostgisSystem {
    int srid;
    int refines;
    std::string title, wkt, proj4;
};

// A system for each plane whose horizontal grids were exported, the grids
// named in `folder`; false, after a line on `messages`, when PROJ cannot
// make one.
bool PostgisSystems(const std::string& folder, const std::vector<ExportedGrid>& exported,
                    std::vector<PostgisSystem>& systems, std::ostream& messages);

// The SQL that puts `systems` into spatial_ref_sys in one transaction.
std::string PostgisSql(const std::vector<PostgisSystem>& systems);

}  // namespace krestel::proj
