#include "formats/SpatialReference.h"

#include <ogr_spatialref.h>

#include <cpl_conv.h>

#include <cstdlib>

namespace krestel {

namespace {

struct SystemCrs {
    const char* code;
    int epsg;                // written into outputs
    int alsoAccepted[2];     // other EPSG codes of the same plane (0: none)
};

// Stereo 70 also as its older EPSG name; the TM zones also in northing-first
// axis order (the plane is the same).
constexpr SystemCrs Systems[] = {
    {"ETRS89", 4258, {4937, 0}}, {"ST70", 3844, {31700, 0}}, {"ST30", 31600, {0, 0}},
    {"TMZ34", 25834, {3046, 0}}, {"TMZ35", 25835, {3047, 0}}, {"LAEA", 3035, {0, 0}},
};

std::string SystemOfEpsg(int epsg)
{
    if (epsg <= 0)
        return "";
    for (const SystemCrs& s : Systems)
        if (s.epsg == epsg || s.alsoAccepted[0] == epsg || s.alsoAccepted[1] == epsg)
            return s.code;
    return "";
}

int EpsgOf(const OGRSpatialReference& srs)
{
    const char* authority = srs.GetAuthorityName(nullptr);
    const char* code = srs.GetAuthorityCode(nullptr);
    if (authority && code && std::string(authority) == "EPSG")
        return std::atoi(code);
    return 0;
}

}  // namespace

int EpsgOfSystem(const std::string& normalisedCode)
{
    for (const SystemCrs& s : Systems)
        if (normalisedCode == s.code)
            return s.epsg;
    return 0;
}

std::string PrjOfSystem(const std::string& normalisedCode)
{
    const int epsg = EpsgOfSystem(normalisedCode);
    OGRSpatialReference srs;
    if (epsg == 0 || srs.importFromEPSG(epsg) != OGRERR_NONE)
        return "";
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
    if (srs.exportToWkt(&wkt, options) != OGRERR_NONE || !wkt) {
        CPLFree(wkt);
        return "";
    }
    std::string text = wkt;
    CPLFree(wkt);
    return text;
}

std::string SystemOfPrj(const std::string& prjText)
{
    OGRSpatialReference srs;
    if (prjText.empty() || srs.SetFromUserInput(prjText.c_str()) != OGRERR_NONE)
        return "";
    if (const std::string direct = SystemOfEpsg(EpsgOf(srs)); !direct.empty())
        return direct;
    // A .prj without authority codes (ESRI WKT): the best matches of the
    // EPSG database that GDAL is confident of.
    int count = 0;
    int* confidences = nullptr;
    OGRSpatialReferenceH* matches = srs.FindMatches(nullptr, &count, &confidences);
    std::string found;
    for (int n = 0; n < count && found.empty(); ++n)
        if (confidences[n] >= 70)
            found = SystemOfEpsg(EpsgOf(*OGRSpatialReference::FromHandle(matches[n])));
    OSRFreeSRSArray(matches);
    CPLFree(confidences);
    return found;
}

}  // namespace krestel
