// What of the program needs GDAL, as one module the command line loads when a
// run needs it (`convert`, or an input .prj that is none of the six texts the
// program writes): a run without GDAL starts in a fraction of the time.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "conversion/Transformations.h"
#include "formats/ProjGrids.h"
#include "formats/VectorConvert.h"

namespace krestel {

struct GdalModule {
    std::optional<System> (*systemOfPrj)(const std::string& prjText);  // SystemOfPrj
    int (*convertVectorDataset)(const VectorConversion& request, std::ostream& messages);
    int (*exportProjGrids)(const ProjExport& request, std::ostream& messages);
    std::string (*projPipeline)(const Transformation& t, const std::string& folder, bool crsOrder,
                                std::ostream& messages);
};

// The name under which the module exports its table.
constexpr const char* GdalModuleEntry = "krestel_gdal_module";

}  // namespace krestel

// The table, from the module; the program's own functions (the conversions,
// the message stream) are the ones of the program that loads it.
extern "C" const krestel::GdalModule* krestel_gdal_module();
