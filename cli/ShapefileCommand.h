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

// The command line's exit statuses, the same for every command.
enum ExitStatus {
    ExitDone = 0,         // everything converted
    ExitFailed = 1,       // the method refused a point or vertex, or an input or output failed
    ExitUsage = 2,        // an unknown command, option or system code, a pair without a transformation
    ExitGrids = 3,        // a grid file missing or damaged: the installation (--grid-dir)
    ExitInterrupted = 130,
};

// FROM TO INPUT OUTPUT, or FROM TO INPUT... OUTPUT_DIR (several inputs, an
// input folder, or an output ending in '/'), the pair already checked.
// Files convert side by side on threads of this process. Messages on
// standard error. Exit status: the worst among the files.
int RunShapefileCommand(const std::vector<std::string>& positional, const ShapefileOptions& options);

}  // namespace krestel
