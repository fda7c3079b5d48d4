/*
 * Gives the fuzz targets one shared copy of the demo grids, a guard that restores the program's
 * globals, an aborting check and the system codes of a case.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "TestFiles.h"
#include "common/Date.h"
#include "conversion/Transformations.h"

namespace krestel::fuzz {

namespace {
struct DemoGrids {
    DemoGrids() { std::filesystem::copy(KRESTEL_SOURCE_DIR "/data/grids", folder.path()); }
    test::TempDir folder;
};
}  // namespace

const std::string& DemoGridFolder()
{
    // Built once, at the first call, and destroyed at exit, so the returned reference stays valid
    // between inputs.
    static const DemoGrids grids;
    return grids.folder.path();
}

SavedGlobals::SavedGlobals()
    : workDir_(WorkDir), outputShpPath_(OutputShpPath), tmZone_(TMZone), lastStatus_(LastStatus),
      fatalError_(FatalError)
{
}

SavedGlobals::~SavedGlobals()
{
    WorkDir = workDir_;
    OutputShpPath = outputShpPath_;
    TMZone = tmZone_;
    LastStatus = lastStatus_;
    FatalError = fatalError_;
}

void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "Broken promise: %s\n", what);
    std::abort();
}

const char* SourceCodeOf(int transformationCase)
{
    // The lookup gives null outside 1 to 12 and is dereferenced here, so callers must pass a
    // number in that range.
    return Describe(TransformationOfCase(transformationCase)->source).name;
}
const char* TargetCodeOf(int transformationCase)
{
    return Describe(TransformationOfCase(transformationCase)->target).name;
}

}  // namespace krestel::fuzz
