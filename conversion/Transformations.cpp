/*
 * Holds the two tables that say which coordinate systems exist and which conversions join them,
 * with the lookups and descriptions drawn from them. Text codes and EPSG numbers are resolved to a
 * System, a pair of systems to a row, and the row's last member is the routine that does the
 * conversion. Which grids a row reads and how its heights change are derived from the two systems
 * and the height rule, not stored, so the JSON catalogue follows the tables by itself. Both tables
 * are constant, and the pointers handed out point into them.
 */
#include "conversion/Transformations.h"

#include <locale>
#include <sstream>

#include "common/Date.h"
#include "conversion/VertexRoutines.h"

namespace krestel {

using HS = HeightSystem;

// Describe uses the enumerator's value as the index, so the rows must stand in the order of
// System. In the column of further EPSG codes 0 means none, and a code must come before a 0
// because TransformationsJson stops at the first one.
const SystemInfo Systems[SystemCount] = {
    // system          code      name      window    EPSG   also read    geographic heights           plane grid        datum
    {System::Etrs89,   "ETRS89", "etrs89", "etrs89", 4258,  {4937, 0},  true,  HS::Ellipsoidal,  nullptr,          0},
    // Pulkovo 1942(58), Krassovsky; Dealul Piscului 1930, International 1924.
    {System::Stereo70, "ST70",   "st70",   "st70",   3844,  {31700, 0}, false, HS::BlackSea1975, Stereo70GridName, 4179},
    {System::Stereo30, "ST30",   "st30",   "st30",   31600, {0, 0},     false, HS::BlackSea1975, Stereo30GridName, 4316},
    // The TM zones are also read northing first (3046, 3047): the same plane.
    {System::Tmz34,    "TMZ34",  "tmz34",  "TMz34",  25834, {3046, 0},  false, HS::Evrf2007,     nullptr,          0},
    {System::Tmz35,    "TMZ35",  "tmz35",  "TMz35",  25835, {3047, 0},  false, HS::Evrf2007,     nullptr,          0},
    {System::Laea,     "LAEA",   "laea",   "LAEA",   3035,  {0, 0},     false, HS::Evrf2007,     nullptr,          0},
};

namespace {

using namespace routines;
using S = System;
constexpr auto Converted = HeightRule::Converted;
constexpr auto Copied = HeightRule::Copied;

}  // namespace

// The dispatcher's outputs: the first is the northing for Stereo 70 and TM
// (and the latitude towards ETRS89), the easting for Stereo 30 and LAEA.
const Transformation Transformations[TransformationCount] = {
    {1, S::Etrs89, S::Stereo70, 0, false, Converted, 0,
     "[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
     "Sfarsit optiune [L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo 70, (Marea Neagra 75)", GeographicToPlane<70>},
    {2, S::Stereo70, S::Etrs89, 0, false, Converted, 5,
     "[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [L,B,(h)]_ETRS89",
     "Sfarsit optiune [E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [L,B,(h)]_ETRS89", PlaneToGeographic<70>},
    {3, S::Etrs89, S::Stereo30, 0, true, Converted, 1,
     "[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo '30 Bucuresti, (Marea Neagra '75)",
     "Sfarsit optiune [L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo 30 Bucuresti, (Marea Neagra 75)", GeographicToPlane<30>},
    {4, S::Stereo30, S::Etrs89, 0, false, Converted, 6,
     "[E,N,(H)]_Stereo '30 Bucuresti, (Marea Neagra '75) --> [L,B,(h)]_ETRS89",
     "Sfarsit optiune [E,N,(H)]_Stereo 30 Bucuresti, (Marea Neagra 75) --> [L,B,(h)]_ETRS89", PlaneToGeographic<30>},
    {5, S::Stereo30, S::Stereo70, 0, false, Copied, 2,
     "[E,N]_Stereo '30 Bucuresti --> [E,N]_Stereo '70 ",
     "Sfarsit optiune [E,N]_Stereo 30 Bucuresti --> [E,N]_Stereo 70", PlaneToPlane<30, 70>},
    {6, S::Stereo70, S::Stereo30, 0, true, Copied, 7,
     "[E,N]_Stereo '70 --> [E,N]_Stereo '30 Bucuresti",
     "Sfarsit optiune [E,N]_Stereo 70 --> [E,N]_Stereo 30 Bucuresti", PlaneToPlane<70, 30>},
    {7, S::Stereo70, S::Tmz34, 34, false, Converted, 3,
     "[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007)",
     "Sfarsit optiune [E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007), Fus ",
     Stereo70ToTm},
    {8, S::Stereo70, S::Tmz35, 35, false, Converted, 3,
     "[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007)",
     "Sfarsit optiune [E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007), Fus ",
     Stereo70ToTm},
    {9, S::Tmz34, S::Stereo70, 34, false, Converted, 8,
     "[E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
     "Sfarsit optiune [E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo 70, (Marea Neagra 75), Fus ",
     TmToStereo70},
    {10, S::Tmz35, S::Stereo70, 35, false, Converted, 8,
     "[E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
     "Sfarsit optiune [E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo 70, (Marea Neagra 75), Fus ",
     TmToStereo70},
    {11, S::Stereo70, S::Laea, 0, true, Converted, 4,
     "[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_LAEA, (EVRF2007)",
     "Sfarsit optiune [E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [E,N,(H)]_LAEA, (EVRF2007)", Stereo70ToLaea},
    {12, S::Laea, S::Stereo70, 0, false, Converted, 9,
     "[E,N,(H)]_LAEA, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)",
     "Sfarsit optiune [E,N,(H)]_LAEA, (EVRF2007) --> [E,N,(H)]_Stereo 70, (Marea Neagra 75)", LaeaToStereo70},
};

const SystemInfo& Describe(System system)
{
    // There is no range check: a value cast from an outside number must be checked before it gets
    // here.
    return Systems[static_cast<int>(system)];
}

std::optional<System> ParseSystem(const std::string& code)
{
    constexpr std::size_t maxCodeLength = 10;
    // The first cut bounds the work on long input, the second bounds the result whatever length
    // UpperPrintable gives back. The comparison is with the whole code, so a mere prefix such as
    // "ST" finds nothing, nor does an empty text.
    const std::string normalised = UpperPrintable(code.substr(0, maxCodeLength)).substr(0, maxCodeLength);
    for (const SystemInfo& s : Systems)
        if (normalised == s.code)
            return s.system;
    return std::nullopt;
}

std::optional<System> SystemOfEpsg(int epsg)
{
    // Zero pads the list of further codes, so without this test 0 would match the first row,
    // ETRS89, through its empty second entry. Otherwise both 3844 and 31700 give Stereo 70.
    if (epsg <= 0)
        return std::nullopt;
    for (const SystemInfo& s : Systems)
        if (s.epsg == epsg || s.alsoAccepted[0] == epsg || s.alsoAccepted[1] == epsg)
            return s.system;
    return std::nullopt;
}

// The pair is ordered: Stereo 70 to LAEA is case 11, LAEA to Stereo 70 case 12. Null means that no
// row joins the two, as for a system with itself or ETRS89 to LAEA; nothing is chained through a
// third system. The table holds a pair at most once, so the order of the search does not matter.
const Transformation* FindTransformation(System source, System target)
{
    for (const Transformation& t : Transformations)
        if (t.source == source && t.target == target)
            return &t;
    return nullptr;
}

// Null covers both an unknown code and a known pair without a conversion; a caller that must tell
// them apart has to call ParseSystem itself.
const Transformation* FindTransformation(const std::string& sourceCode, const std::string& targetCode)
{
    const auto source = ParseSystem(sourceCode);
    const auto target = ParseSystem(targetCode);
    return source && target ? FindTransformation(*source, *target) : nullptr;
}

const Transformation* TransformationOfCase(int number)
{
    // Relies on the row at index n - 1 having number n: case 1 is index 0, case 12 index 11, and 0
    // or 13 gives null. A row inserted in the middle would shift the cases after it.
    return number >= 1 && number <= TransformationCount ? &Transformations[number - 1] : nullptr;
}

// The two TM zones share one window option, so the zone picks the row: option 3 gives case 7 with
// zone 34 and case 8 with zone 35, and null with another zone. Rows whose zone is 0 ignore the
// argument, so option 0 gives case 1 whatever the zone.
const Transformation* TransformationOfOption(int option, int tmZone)
{
    for (const Transformation& t : Transformations)
        if (t.windowOption == option && (t.tmZone == 0 || t.tmZone == tmZone))
            return &t;
    return nullptr;
}

bool OptionAsksForZone(int option)
{
    // Zone 34 serves as a probe, which works because an option with zones has a row for 34. Option
    // 3 finds case 7 and gives true, option 0 finds case 1 with zone 0 and gives false, and an
    // unknown option gives false.
    const Transformation* t = TransformationOfOption(option, 34);
    return t && t->tmZone != 0;
}

// Case 1 reads the Stereo 70 grid and the quasi-geoid; case 5 reads both plane grids but no
// quasi-geoid, its heights being copied; case 7 reads the Stereo 70 grid alone, since neither of
// its height systems is ellipsoidal.
GridsRead GridsOf(const Transformation& t)
{
    const SystemInfo& source = Describe(t.source);
    const SystemInfo& target = Describe(t.target);
    GridsRead grids{{nullptr, nullptr}, false};
    int n = 0;
    // Grids are packed from the front, the source's first, so a null ends the list early; with two
    // sides the array of two cannot overflow.
    for (const SystemInfo* side : {&source, &target})
        if (side->planeGrid)
            grids.planes[n++] = side->planeGrid;
    grids.quasigeoid = t.heights == HeightRule::Converted &&
                       (source.heights == HeightSystem::Ellipsoidal || target.heights == HeightSystem::Ellipsoidal);
    return grids;
}

namespace {

// `normalSaid` adds the word "normal" to the Black Sea height; DescribeHeights sets it when the
// quasi-geoid is used, where H stands against an ellipsoidal height.
const char* HeightName(HeightSystem heights, bool normalSaid)
{
    switch (heights) {
    case HeightSystem::Ellipsoidal:
        return "ellipsoidal h";
    case HeightSystem::BlackSea1975:
        return normalSaid ? "Black Sea 1975 normal H" : "Black Sea 1975 H";
    case HeightSystem::Evrf2007:
        return "EVRF2007";
    }
    return "";
}

// Text inside JSON quotes.
std::string JsonText(const char* text)
{
    std::string quoted = "\"";
    for (const char* c = text; *c; ++c) {
        // Only the quote and the backslash are escaped, which is enough for the tables' texts; a
        // control character would go through as it is. The text must not be null, so a missing
        // plane grid is written as null by the caller.
        if (*c == '"' || *c == '\\')
            quoted += '\\';
        quoted += *c;
    }
    return quoted + "\"";
}

const char* JsonBool(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

// Case 1 reads "ellipsoidal h to Black Sea 1975 normal H through the quasi-geoid" and the grid's
// name; case 7 reads "Black Sea 1975 H to EVRF2007 (a formula, no grid)". Copied heights return
// before either system is looked at, so cases 5 and 6 name none.
std::string DescribeHeights(const Transformation& t)
{
    if (t.heights == HeightRule::Copied)
        return "copied unchanged";
    const HeightSystem from = Describe(t.source).heights, to = Describe(t.target).heights;
    const bool throughQuasigeoid = GridsOf(t).quasigeoid;
    return std::string(HeightName(from, throughQuasigeoid)) + " to " + HeightName(to, throughQuasigeoid) +
           (throughQuasigeoid ? std::string(" through the quasi-geoid ") + QuasigeoidGridName
                              : std::string(" (a formula, no grid)"));
}

std::string TransformationsJson()
{
    std::ostringstream json;
    json.imbue(std::locale::classic());  // numbers as JSON writes them, whatever the host's locale
    json << "{\n  \"quasigeoid_grid\": " << JsonText(QuasigeoidGridName) << ",\n  \"systems\": [\n";
    for (int n = 0; n < SystemCount; ++n) {
        const SystemInfo& s = Systems[n];
        json << "    {\"name\": " << JsonText(s.name) << ", \"epsg\": " << s.epsg << ", \"also_epsg\": [";
        // Stops at the first 0, so ETRS89 lists 4937 alone and LAEA gets an empty array.
        for (int k = 0; k < 2 && s.alsoAccepted[k] != 0; ++k)
            json << (k > 0 ? ", " : "") << s.alsoAccepted[k];
        json << "], \"geographic\": " << JsonBool(s.geographic)
             << ", \"plane_grid\": " << (s.planeGrid ? JsonText(s.planeGrid) : std::string("null")) << "}"
             << (n + 1 < SystemCount ? "," : "") << '\n';
    }
    json << "  ],\n  \"transformations\": [\n";
    for (int n = 0; n < TransformationCount; ++n) {
        const Transformation& t = Transformations[n];
        const GridsRead grids = GridsOf(t);
        // Cases 7 and 8 carry the same option and item text, as do 9 and 10, so a reader of the
        // JSON needs tm_zone to tell them apart. The comma is left out after the last row because
        // JSON allows none there.
        json << "    {\"case\": " << t.number << ", \"from\": " << JsonText(Describe(t.source).name)
             << ", \"to\": " << JsonText(Describe(t.target).name) << ", \"tm_zone\": " << t.tmZone
             << ", \"first_output_is_x\": " << JsonBool(t.firstOutputIsX)
             << ", \"heights\": " << JsonText(t.heights == HeightRule::Converted ? "converted" : "copied")
             << ", \"heights_text\": " << JsonText(DescribeHeights(t).c_str())
             << ", \"window_option\": " << t.windowOption << ", \"item_text\": " << JsonText(t.itemText)
             << ", \"plane_grids\": [";
        for (int g = 0; g < 2 && grids.planes[g]; ++g)
            json << (g ? ", " : "") << JsonText(grids.planes[g]);
        json << "], \"quasigeoid\": " << JsonBool(grids.quasigeoid) << "}"
             << (n + 1 < TransformationCount ? "," : "") << '\n';
    }
    json << "  ]\n}\n";
    return json.str();
}

}  // namespace krestel
