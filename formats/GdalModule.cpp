#include "formats/GdalModule.h"

#include "formats/SpatialReference.h"

extern "C" const krestel::GdalModule* krestel_gdal_module()
{
    static const krestel::GdalModule module{krestel::SystemOfPrj, krestel::ConvertVectorDataset,
                                            krestel::ExportProjGrids, krestel::ProjPipeline};
    return &module;
}
