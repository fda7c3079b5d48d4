// The spatial references of the command line: the .prj texts it writes were
// made by GDAL at build time (WritePrjTexts); reading a .prj back loads GDAL
// only when it is none of them.
#include "formats/SpatialReference.h"

#include "cli/GdalOnDemand.h"

namespace krestel {

namespace {

// In the order of the table of systems.
constexpr const char* PrjTexts[] = {
#include "PrjTexts.inc"
};
static_assert(sizeof PrjTexts / sizeof PrjTexts[0] == SystemCount);

}  // namespace

std::string PrjOfSystem(System system)
{
    return PrjTexts[static_cast<int>(system)];
}

std::optional<System> SystemOfPrj(const std::string& prjText)
{
    for (const SystemInfo& s : Systems)
        if (prjText == PrjTexts[static_cast<int>(s.system)])
            return s.system;
    return prjText.empty() ? std::nullopt : Gdal().systemOfPrj(prjText);
}

}  // namespace krestel
