// GDAL for the command line, loaded at the first run that needs it.
#pragma once

#include "formats/GdalModule.h"

namespace krestel {

// The module (krestel-gdal.so beside the program, or in ../lib/krestel from
// it), loaded at the first call. Throws std::runtime_error naming the path
// and the loader's reason when it cannot be loaded.
const GdalModule& Gdal();

}  // namespace krestel
