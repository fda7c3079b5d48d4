// Shapefiles the tests write and read back: through shapelib for ordinary
// files, byte by byte for files shapelib would refuse to write.
#pragma once

#include <string>
#include <vector>

namespace krestel::test {

struct Shape {
    int type = 0;
    int id = -1;
    std::vector<int> partStarts;
    std::vector<int> partTypes;
    std::vector<double> x, y, z, m;
};

// A PointZ shape at `x`, `y` with height `z` and M 0.
Shape PointZAt(double x, double y, double z = 120);

// Writes `shpPath` and its .shx through shapelib.
void WriteShapefile(const std::string& shpPath, int fileType, const std::vector<Shape>& shapes);

// Reads every record back; `fileType` receives the file's shape type.
std::vector<Shape> ReadShapefile(const std::string& shpPath, int& fileType);

// A record's content (shape type onwards), for WriteRawShapefile.
std::string PointRecord(int type, double x, double y, double z = 0, double m = 0);
// A PolyLine (3) or PolyLineZ (13) record whose header claims
// `claimedParts` and `claimedPoints` while it holds `parts` part starts and
// `points` vertices (at 25 E 46 N, Z 100).
std::string PolyLineRecordClaiming(int type, int claimedParts, int claimedPoints, int parts, int points);
// A MultiPatch of one triangle strip with Z and M.
std::string MultiPatchRecordWithM(const double xyzm[][4], int vertices);

// Writes `base`.shp and `base`.shx byte by byte; `shxOffsets` replaces the
// offsets (in bytes) the index gives when not empty.
void WriteRawShapefile(const std::string& base, int fileType, const std::vector<std::string>& records,
                       const std::vector<int>& shxOffsets = {});

}  // namespace krestel::test
