/*
 * Links the converter's systems and .prj text through GDAL, with the EPSG code as the key both
 * ways: writing builds a reference from the code, reading reduces the text to a code.
 */
#include "formats/SpatialReference.h"

#include <ogr_spatialref.h>

#include <cpl_conv.h>

#include <cstdlib>

namespace krestel {

namespace {

int EpsgOf(const OGRSpatialReference& srs)
{
    // A null key asks for the authority of the whole system, not of a part such as its datum.
    const char* authority = srs.GetAuthorityName(nullptr);
    const char* code = srs.GetAuthorityCode(nullptr);
    if (authority && code && std::string(authority) == "EPSG")
        return std::atoi(code);
    return 0;
}

}  // namespace

std::string PrjOfSystem(System system)
{
    OGRSpatialReference srs;
    if (srs.importFromEPSG(Describe(system).epsg) != OGRERR_NONE)
        return "";
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
    if (srs.exportToWkt(&wkt, options) != OGRERR_NONE || !wkt) {
        // A failed export may still have allocated text; CPLFree accepts null.
        CPLFree(wkt);
        return "";
    }
    std::string text = wkt;
    CPLFree(wkt);
    return text;
}

std::optional<System> SystemOfPrj(const std::string& prjText)
{
    OGRSpatialReference srs;
    if (prjText.empty() || srs.SetFromUserInput(prjText.c_str()) != OGRERR_NONE)
        return std::nullopt;
    if (const auto direct = SystemOfEpsg(EpsgOf(srs)))
        return direct;
    // A .prj without authority codes (ESRI WKT): the best matches of the
    // EPSG database that GDAL is confident of.
    int count = 0;
    int* confidences = nullptr;
    OGRSpatialReferenceH* matches = srs.FindMatches(nullptr, &count, &confidences);
    std::optional<System> found;
    // Passes over a match at 90 whose code is no known system and takes a later one at 70, but not
    // at 69.
    for (int n = 0; n < count && !found; ++n)
        if (confidences[n] >= 70)
            found = SystemOfEpsg(EpsgOf(*OGRSpatialReference::FromHandle(matches[n])));
    // Releases the references as well as the array, so it must follow the last use of matches.
    OSRFreeSRSArray(matches);
    CPLFree(confidences);
    return found;
}

}  // namespace krestel
