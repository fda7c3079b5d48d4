// Shared constants and globals of the whole program: the GRS80 ellipsoid, the
// plane similarity parameter sets, the grid file names and the few globals
// the job, the dispatcher and the windows share.
#pragma once

#include <cstdint>
#include <string>

namespace krestel {

constexpr double Pi = 3.14159265358979323846;

// GRS80 ellipsoid.
constexpr double GRS80SemiMajorAxis = 6378137.0;       // metres
constexpr double GRS80InverseFlattening = 298.257222101;

// A four-parameter plane similarity: shifts in metres, scale in parts per
// million (factor 1 + scale * 1e-6), rotation in arc-seconds, positive from
// the easting axis towards the northing axis.
struct HelmertParams {
    double tE;
    double tN;
    double scale;
    double rotation;
};

// Stereo 70 and Stereo 30 sets. Each inverse set is applied with the same
// formula as a forward set; it is not the algebraic inverse of the forward
// transformation (the Stereo 30 inverse even has values of its own).
constexpr HelmertParams Stereo70Forward{119.7358, 31.8051, 0.11559991, -0.22739706};
constexpr HelmertParams Stereo70Inverse{-119.7358, -31.8051, -0.11559991, 0.22739706};
constexpr HelmertParams Stereo30Forward{-32701.361, 13962.1632, 13.97707176, -1006.26886396};
constexpr HelmertParams Stereo30Inverse{32768.6284, -13802.2702, -13.97689927, 1006.26886393};

// Grid files, looked up in WorkDir.
constexpr const char* QuasigeoidGridName = "EGG97_QGRJ.GRD";          // scalar, lon/lat degrees
constexpr const char* Stereo70GridName = "ETRS89_KRASOVSCHI42_2DJ.GRD";  // vector, E/N metres
constexpr const char* Stereo30GridName = "ETRS89_Stereo30_2DJ.GRD";      // vector, E/N metres

// Directory holding the grid and help files; the current directory when the
// front end starts.
extern std::string WorkDir;
// The output .shp path of the current job, after its extension rule.
extern std::string OutputShpPath;
// Transverse Mercator zone (34 or 35) of the current job.
extern std::int32_t TMZone;
// Status of the last conversion step of the window's program: 0 success, -1
// failure. Set on the calling thread by the window's forms of the
// conversions (TransformVertex, the chains without a GridContext) and by the
// window's shapefile job; the engine itself never touches it.
extern std::int32_t LastStatus;
// Set to 1 by a failed conversion of the TM and LAEA cases in the window's
// program; the front end clears it before each job and ends the program
// when it finds it set.
extern std::int32_t FatalError;

// Keeps the printable ASCII characters (codes 32 to 126) of `text`, in order,
// with 'a'..'z' turned into 'A'..'Z'; every other byte is dropped.
std::string UpperPrintable(const std::string& text);

}  // namespace krestel
