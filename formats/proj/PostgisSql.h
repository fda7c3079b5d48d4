// postgis.sql of an export: the systems of PostGIS's spatial_ref_sys that
// use its horizontal grids.
#pragma once

#include <string>
#include <vector>

#include "formats/proj/GridExports.h"

namespace krestel::proj {

// A PostGIS system: srid, what it refines, its PROJ definition.
struct PostgisSystem {
    int srid;
    int refines;
    std::string title, proj4;
};

// A system for each plane whose horizontal grid was exported, the grid
// named in `folder`.
std::vector<PostgisSystem> PostgisSystems(const std::string& folder, const std::vector<ExportedGrid>& exported);

// The SQL that puts `systems` into spatial_ref_sys in one transaction.
std::string PostgisSql(const std::vector<PostgisSystem>& systems);

}  // namespace krestel::proj
