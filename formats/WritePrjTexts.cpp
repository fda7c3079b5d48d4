// Run at build time: writes the .prj text GDAL gives each of the six systems
// (ESRI WKT from PROJ's EPSG database) as C++ initialisers in the order of
// the table of systems, so the command line writes them without loading GDAL. Fails when GDAL cannot make a text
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
    for (const krestel::SystemInfo& system : krestel::Systems) {
        const std::string text = krestel::PrjOfSystem(system.system);
        if (text.empty() || text.find(")prj\"") != std::string::npos || krestel::SystemOfPrj(text) != system.system) {
            std::fprintf(stderr, "WritePrjTexts: GDAL gives no usable .prj for %s\n", system.name);
            return 1;
        }
        out << "R\"prj(" << text << ")prj\",  // " << system.name << "\n";
    }
    out.close();
    return out ? 0 : 1;
}
