// The vertex dispatcher: runs the conversions one transformation case needs,
// in a fixed order, and turns their failures into the program's error policy.
#pragma once

#include "conversion/Transformations.h"

namespace krestel {

// Converts one vertex. `transformationCase` 1..12 (Transformations.h),
// `heightsFlag` 1 converts heights; X, Y, Z as read from the shapefile
// (X longitude or easting, Y latitude or northing; degrees or metres).
//
// Outputs by case (degrees, metres):
//   1: Stereo 70 northing, easting, H       2: latitude, longitude, h
//   3: Stereo 30 easting, northing, H       4: latitude, longitude, h
//   5: Stereo 70 northing, easting, H       6: Stereo 30 easting, northing, H
//   7, 8: TM northing, easting, EVRF2007    9, 10: Stereo 70 northing, easting, H
//   11: LAEA easting, northing, EVRF2007   12: Stereo 70 northing, easting, H
// `third` is 0 unless heightsFlag is 1. Returns 0, or -1 on failure (outputs
// then partly set; callers ignore them). A failure in cases 7..12 sets
// FatalError; a Transverse Mercator range failure prints
// "Eroare: Date invalide pentru TMzn". TMZone selects the TM zone; the grids
// are WorkDir's, each lookup opening its file (ApplyOutcome's policy).
int TransformVertex(int transformationCase, int heightsFlag, double X, double Y, double Z,
                    double& first, double& second, double& third);

// The engine's form: the same conversion for a transformation of the table,
// reading the grids of `grids`, the zone taken from its row. Prints nothing
// and touches no global; gives the outcome of the first step that failed
// (outputs then partly set, to be ignored), or ok. Bit for bit what
// TransformVertex gives for its case with TMZone set to that zone.
inline Outcome ConvertVertex(const GridContext& grids, const Transformation& t, int heightsFlag, double X, double Y,
                             double Z, double& first, double& second, double& third)
{
    return t.convert(grids, heightsFlag, t.tmZone, X, Y, Z, first, second, third);
}

// Prints the catalogue's text for `outcome` (PrintedText) of a conversion
// whose grids lie in `gridFolder`, as the conversions have always printed
// it; throws GridIoError for a grid that failed reading. Touches no global.
void PrintOutcome(const Outcome& outcome, const std::string& gridFolder);

// The window's policy for the outcome of a vertex of `t` whose grids lie in
// `gridFolder`: LastStatus set from it, FatalError set by a failure of the
// TM and LAEA cases (7..12), the text of the catalogue printed (PrintedText);
// GridIoError thrown for a grid that failed reading. Gives 0 or -1.
int ApplyOutcome(const Transformation& t, const Outcome& outcome, const std::string& gridFolder);

// Where the dispatcher's outputs go as a shapefile holds them: X the easting
// or longitude, Y the northing or latitude.
inline void OutputsAsXY(const Transformation& t, double first, double second, double& X, double& Y)
{
    X = t.firstOutputIsX ? first : second;
    Y = t.firstOutputIsX ? second : first;
}

// True when the outputs a caller writes back (the third only with heights)
// are finite: a grid with non-numbers among its nodes would otherwise let a
// conversion succeed with a result that is no coordinate.
bool WritableOutputs(double first, double second, double third, int heightsFlag);

// One point as `krestel points` converts a line's numbers, for every front
// end that converts single points (the server, the library): X the
// longitude or easting, Y the latitude or northing (degrees, metres); `z`
// null for a point without a height. Writes X, Y and, with `z`, the height
// (converted, or copied where the transformation copies heights) when the
// outcome is ok; not_finite when the method gives no finite number.
Outcome ConvertPoint(const GridContext& grids, const Transformation& t, double x, double y, const double* z,
                     double& outX, double& outY, double& outZ);

}  // namespace krestel
