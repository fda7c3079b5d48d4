#include "formats/SpatialReference.h"

namespace krestel {

namespace {

struct SystemCrs {
    const char* code;
    int epsg;             // written into outputs
    int alsoAccepted[2];  // other EPSG codes of the same plane (0: none)
};

// Stereo 70 also as its older EPSG name; the TM zones also in northing-first
// axis order (the plane is the same).
constexpr SystemCrs Systems[] = {
    {"ETRS89", 4258, {4937, 0}}, {"ST70", 3844, {31700, 0}}, {"ST30", 31600, {0, 0}},
    {"TMZ34", 25834, {3046, 0}}, {"TMZ35", 25835, {3047, 0}}, {"LAEA", 3035, {0, 0}},
};

}  // namespace

int EpsgOfSystem(const std::string& normalisedCode)
{
    for (const SystemCrs& s : Systems)
        if (normalisedCode == s.code)
            return s.epsg;
    return 0;
}

std::string SystemOfEpsg(int epsg)
{
    if (epsg <= 0)
        return "";
    for (const SystemCrs& s : Systems)
        if (s.epsg == epsg || s.alsoAccepted[0] == epsg || s.alsoAccepted[1] == epsg)
            return s.code;
    return "";
}

}  // namespace krestel
