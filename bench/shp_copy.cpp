// The floor of a shapefile job: every record read and written again by
// shapelib, and the .dbf copied, with no conversion.
//
//   shp_copy INPUT.shp OUTPUT.shp
#include <shapefil.h>

#include <cstdio>
#include <fstream>
#include <string>

// Exits with 2 for wrong usage and 1 when a shapefile cannot be opened, a record cannot be read or
// the .dbf copy fails.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: shp_copy INPUT.shp OUTPUT.shp\n");
        return 2;
    }
    const std::string input = argv[1], output = argv[2];
    SHPHandle in = SHPOpen(input.c_str(), "rb");
    int count = 0, type = 0;
    if (!in)
        return 1;
    // The type is needed before SHPCreate, so that the output holds the same kind of shape.
    SHPGetInfo(in, &count, &type, nullptr, nullptr);
    SHPHandle out = SHPCreate(output.c_str(), type);
    if (!out)
        return 1;
    for (int i = 0; i < count; ++i) {
        SHPObject* s = SHPReadObject(in, i);
        if (!s)
            return 1;
        // Rebuilds the record from its parts and vertex arrays, as a job would after converting
        // the vertices.
        SHPObject* copy = SHPCreateObject(s->nSHPType, s->nShapeId, s->nParts, s->panPartStart, s->panPartType,
                                          s->nVertices, s->padfX, s->padfY, s->padfZ, s->padfM);
        // An index of -1 appends, which keeps the input order.
        SHPWriteObject(out, -1, copy);
        SHPDestroyObject(copy);
        SHPDestroyObject(s);
    }
    SHPClose(in);
    SHPClose(out);
    // Swaps the last three characters: "a.shp" becomes "a.dbf".
    std::ifstream dbfIn(input.substr(0, input.size() - 3) + "dbf", std::ios::binary);
    std::ofstream dbfOut(output.substr(0, output.size() - 3) + "dbf", std::ios::binary);
    dbfOut << dbfIn.rdbuf();
    return dbfOut ? 0 : 1;
}
