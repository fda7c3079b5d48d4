// The spatial references of the command line: the .prj texts it writes were
// made by GDAL at build time (WritePrjTexts); reading a .prj back loads GDAL
// only when it is none of them.
#include "formats/SpatialReference.h"

#include "cli/GdalOnDemand.h"

namespace krestel {

namespace {

struct PrjText {
    const char* code;
    const char* text;
};

constexpr PrjText PrjTexts[] = {
#include "PrjTexts.inc"
};

}  // namespace

std::string PrjOfSystem(const std::string& normalisedCode)
{
    for (const PrjText& p : PrjTexts)
        if (normalisedCode == p.code)
            return p.text;
    return "";
}

std::string SystemOfPrj(const std::string& prjText)
{
    for (const PrjText& p : PrjTexts)
        if (prjText == p.text)
            return p.code;
    return prjText.empty() ? "" : Gdal().systemOfPrj(prjText);
}

}  // namespace krestel
