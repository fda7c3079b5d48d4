// Writes a PolyLineZ shapefile of SHAPES lines of VERTICES vertices each, in
// ETRS89 over Romania (X longitude, Y latitude, Z ellipsoidal height), with a
// .dbf of one numeric field, for the comparisons of bench/compare.
//
//   make_polylines OUTPUT.shp SHAPES VERTICES
#include <shapefil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_polylines OUTPUT.shp SHAPES VERTICES\n");
        return 2;
    }
    const std::string output = argv[1];
    const int shapes = std::atoi(argv[2]);
    const int vertices = std::atoi(argv[3]);
    SHPHandle shp = SHPCreate(output.c_str(), SHPT_ARCZ);
    DBFHandle dbf = DBFCreate(output.c_str());
    if (!shp || !dbf || DBFAddField(dbf, "ID", FTInteger, 10, 0) < 0) {
        std::fprintf(stderr, "cannot create %s\n", output.c_str());
        return 1;
    }
    std::vector<double> x(vertices), y(vertices), z(vertices), m(vertices, 0.0);
    unsigned state = 12345;
    auto next = [&state] {  // a small deterministic generator
        state = state * 1103515245u + 12345u;
        return (state >> 8) / 16777216.0;
    };
    for (int s = 0; s < shapes; ++s) {
        double lon = 21.0 + 7.5 * next(), lat = 44.0 + 3.8 * next();
        for (int v = 0; v < vertices; ++v) {
            lon += 0.0005 * (next() - 0.3);
            lat += 0.0005 * (next() - 0.3);
            x[v] = lon;
            y[v] = lat;
            z[v] = 120.0 + 400.0 * next();
        }
        SHPObject* line = SHPCreateSimpleObject(SHPT_ARCZ, vertices, x.data(), y.data(), z.data());
        const bool written = SHPWriteObject(shp, -1, line) >= 0 && DBFWriteIntegerAttribute(dbf, s, 0, s);
        SHPDestroyObject(line);
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", output.c_str());
            return 1;
        }
    }
    SHPClose(shp);
    DBFClose(dbf);
    return 0;
}
