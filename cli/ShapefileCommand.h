// `krestel shapefile`: one shapefile, or many into a folder, each file its
// own job with its .prj and .cpg, with progress on a terminal.
#pragma once

#include <string>
#include <vector>

namespace krestel {

struct ShapefileOptions {
    bool force = false;      // convert although the input's .prj names another system
    bool quiet = false;      // no progress line
    bool recursive = false;  // folders: also the shapefiles of subfolders
    int jobs = 0;            // files at once; 0: the number of cores
    int threads = 0;         // threads converting a file; 0: every core, shared by the files at once
};

// FROM TO INPUT OUTPUT, or FROM TO INPUT... OUTPUT_DIR (several inputs, an
// input folder, or an output ending in '/'). Messages on standard error.
// Exit status: 0 when every file converted, 1 otherwise, 2 on a usage error.
int RunShapefileCommand(const std::vector<std::string>& positional, const ShapefileOptions& options);

}  // namespace krestel
