#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "TestFiles.h"
#include "common/Date.h"

namespace krestel::fuzz {

namespace {
struct DemoGrids {
    DemoGrids() { std::filesystem::copy(KRESTEL_SOURCE_DIR "/data/grids", folder.path()); }
    test::TempDir folder;
};
}  // namespace

const std::string& DemoGridFolder()
{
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

namespace {
struct CodePair {
    const char* source;
    const char* target;
};
constexpr CodePair casesCodes[12] = {
    {"etrs89", "st70"}, {"st70", "etrs89"}, {"etrs89", "st30"}, {"st30", "etrs89"},
    {"st30", "st70"},   {"st70", "st30"},   {"st70", "tmz34"},  {"st70", "tmz35"},
    {"tmz34", "st70"},  {"tmz35", "st70"},  {"st70", "laea"},   {"laea", "st70"},
};
}  // namespace

const char* SourceCodeOf(int transformationCase) { return casesCodes[transformationCase - 1].source; }
const char* TargetCodeOf(int transformationCase) { return casesCodes[transformationCase - 1].target; }

}  // namespace krestel::fuzz
