// The command line of `krestel` (every command but serve, which parses its
// own) read into its parts, and the usage errors: a line naming what is
// wrong, then the usage text, exit status 2.
#pragma once

#include <string>
#include <vector>

#include "cli/ShapefileCommand.h"
#include "conversion/Transformations.h"

namespace krestel {

// The arguments after the command: the positional ones and what the options set.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::string> given;   // the options, as named on the command line
    std::string gridDir;
    bool exact = false;
    bool northingFirst = false;       // points and convert --ne
    bool eastingFirst = false;        // convert --en
    bool names = false;               // points --names
    ShapefileOptions shapefile;
    std::string format;               // convert -f
    std::vector<std::string> layers;  // convert --layer
    std::string layerName;            // convert --layer-name
    int threads = 0;                  // --threads; 0: every core
    bool plainProgress = false;       // check and convert --progress=plain
    double spacing = 0;               // proj export --spacing, degrees
    std::string projDir;              // proj pipeline --proj-dir
    bool crsOrder = false;            // proj pipeline --crs-order
};

// False, the usage error printed and its status in `status`, when an option is unknown or lacks its value.
bool ParseArguments(int argc, char** argv, Arguments& args, int& status);

// True when every option given is one `command` takes.
bool TakesOnly(const char* command, const Arguments& args);

// The usage error "COMMAND takes ARGUMENTS and OPTIONS"; returns ExitUsage.
int TakesError(const char* command);

// "krestel: WHAT" and the usage text on standard error; returns ExitUsage.
int UsageError(const std::string& what);

// The transformation of FROM and TO, the first two of `positional`; nullptr when there is none.
const Transformation* TransformationOf(const std::vector<std::string>& positional);

}  // namespace krestel
