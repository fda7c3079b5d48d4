// Run at build time: writes the .prj text GDAL gives each of the six systems
// (ESRI WKT from PROJ's EPSG database) as C++ initialisers, so the command
// line writes them without loading GDAL. Fails when GDAL cannot make a text
// or does not read it back as the same system.
//
//   WritePrjTexts OUTPUT.inc
#include <cstdio>
#include <fstream>
#include <string>

#include "formats/SpatialReference.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: WritePrjTexts OUTPUT.inc\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Made at build time by WritePrjTexts from GDAL's EPSG database.\n";
    for (const char* code : {"ETRS89", "ST70", "ST30", "TMZ34", "TMZ35", "LAEA"}) {
        const std::string text = krestel::PrjOfSystem(code);
        if (text.empty() || text.find(")prj\"") != std::string::npos || krestel::SystemOfPrj(text) != code) {
            std::fprintf(stderr, "WritePrjTexts: GDAL gives no usable .prj for %s\n", code);
            return 1;
        }
        out << "{\"" << code << "\", R\"prj(" << text << ")prj\"},\n";
    }
    out.close();
    return out ? 0 : 1;
}
