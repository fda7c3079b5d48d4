// What each transformation does, in one place: the six coordinate systems and
// the twelve transformations between them, as values. The command line, the
// window, the .prj of an output, the GDAL formats, the point files and the
// QGIS plugin (through `krestel --list-transformations`) all read these two
// tables; adding a transformation is one row below plus its conversion
// routine.
//
// Axes: "X" here is always what a shapefile holds as X, the longitude or the
// easting; "Y" the latitude or the northing. The Romanian surveyors' Stereo
// 70 "X" (the northing) is called the northing.
#pragma once

#include <optional>
#include <string>

#include "common/Outcome.h"

namespace krestel {

enum class System { Etrs89, Stereo70, Stereo30, Tmz34, Tmz35, Laea };

enum class HeightSystem {
    Ellipsoidal,   // ETRS89 ellipsoidal height h
    BlackSea1975,  // Black Sea 1975 normal height H
    Evrf2007,      // EVRF2007 normal height
};

struct SystemInfo {
    System system;
    const char* code;        // as codes compare after normalising: "ETRS89", "ST70", ...
    const char* name;        // as the command line and messages write it: "etrs89", "st70", ...
    const char* windowCode;  // as the window passes it to the job: "etrs89", ..., "TMz34", "LAEA"
    int epsg;                // the EPSG system written into outputs (.prj, GDAL layers)
    int alsoAccepted[2];     // other EPSG codes of the same plane, read back as this system; 0: none
    bool geographic;         // X, Y are longitude, latitude in degrees; otherwise easting, northing in metres
    HeightSystem heights;
    const char* planeGrid;   // the correction grid of a stereographic plane, or nullptr
    // The geographic system (EPSG) of the plane's own datum, in which PROJ
    // grids carry the correction grid's shifts to ETRS89; 0 for none.
    int datumEpsg;
};

constexpr int SystemCount = 6;
extern const SystemInfo Systems[SystemCount];

const SystemInfo& Describe(System system);

// The system of a code as the shapefile job compares codes: its first 10
// characters normalised with UpperPrintable (any letter case), the first 10
// of that compared exactly with "ETRS89", "ST70", "ST30", "TMZ34", "TMZ35",
// "LAEA". Empty for any other text.
std::optional<System> ParseSystem(const std::string& code);

// The system whose plane an EPSG code names (its own code or one of
// alsoAccepted), or empty.
std::optional<System> SystemOfEpsg(int epsg);

// How the third number (Z) of a vertex with heights goes through a
// transformation.
enum class HeightRule {
    Converted,  // to the target's height system (a formula or the quasi-geoid)
    Copied,     // the same height system on both sides: Z kept as it is
};

class GridContext;

// The vertex dispatcher's routine of a transformation. Reads the grids of
// `grids`; inputs X, Y, Z as a shapefile holds them (degrees or metres, X
// the longitude or easting); `tmZone` 34 or 35 for the Transverse Mercator
// routines; `heightsFlag` 1 converts Z. Outputs as TransformVertex gives
// them; the outcome of the first step that failed, or ok.
using VertexRoutine = Outcome (*)(const GridContext& grids, int heightsFlag, int tmZone, double X, double Y,
                                  double Z, double& first, double& second, double& third);

struct Transformation {
    int number;  // the transformation case, 1..12
    System source, target;
    int tmZone;                // 34 or 35 when a side is a Transverse Mercator zone, else 0
    bool firstOutputIsX;       // the dispatcher's first output is the easting (else the second is)
    HeightRule heights;
    int windowOption;          // place in the window's list, 0..9; the two zones share one
    const char* itemText;      // the window's item for it
    const char* endLine;       // the window's line after a successful run (TM: the zone follows)
    VertexRoutine convert;
};

constexpr int TransformationCount = 12;
constexpr int WindowOptionCount = 10;
extern const Transformation Transformations[TransformationCount];

// The transformation from `source` to `target`, or nullptr for a pair
// without one (also a pair of equal systems).
const Transformation* FindTransformation(System source, System target);

// The same for a pair of codes, parsed as ParseSystem parses them.
const Transformation* FindTransformation(const std::string& sourceCode, const std::string& targetCode);

// Transformation case `number` (1..12), or nullptr.
const Transformation* TransformationOfCase(int number);

// The transformation of window option `option` (0..9); `tmZone` (34 or 35)
// picks the zone of the two Transverse Mercator options and is ignored by
// the others. nullptr for an option or zone out of range.
const Transformation* TransformationOfOption(int option, int tmZone);

// True when the option's transformation needs the zone chosen.
bool OptionAsksForZone(int option);

// The heights flag of a vertex: 1 when it has Z and the transformation
// converts heights, else 0.
inline int HeightsFlag(const Transformation& t, bool hasZ)
{
    return hasZ && t.heights == HeightRule::Converted ? 1 : 0;
}

// The correction grids a transformation always reads (one or two of the
// stereographic planes' grids), and whether it reads the quasi-geoid for
// heights (between ellipsoidal and normal heights).
struct GridsRead {
    const char* planes[2];  // nullptr where there is none
    bool quasigeoid;
};
GridsRead GridsOf(const Transformation& t);

// What becomes of Z, in English: "ellipsoidal h to Black Sea 1975 normal H
// through the quasi-geoid EGG97_QGRJ.GRD", "copied unchanged", ...
std::string DescribeHeights(const Transformation& t);

// The table as JSON, for programs that offer the transformations (the QGIS
// plugin): {"quasigeoid_grid": ..., "systems": [...], "transformations":
// [...]}, one object a row with the fields above under snake_case names
// (systems by their `name`, alsoAccepted as also_epsg), the grids of GridsOf
// and DescribeHeights.
std::string TransformationsJson();

}  // namespace krestel
