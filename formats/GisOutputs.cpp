#include "formats/GisOutputs.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "formats/SpatialReference.h"

namespace krestel {

namespace {

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<System> SystemOfInputPrj(const std::string& inputShp)
{
    if (inputShp.size() < 3)
        return std::nullopt;
    const std::string stem = inputShp.substr(0, inputShp.size() - 3);
    for (const char* extension : {"prj", "PRJ"})
        if (IsRegularFile(stem + extension))
            return SystemOfPrj(ReadSmallFile(stem + extension));
    return std::nullopt;
}

std::optional<System> ContradictingPrjSystem(System source, const std::string& inputShp)
{
    const auto described = SystemOfInputPrj(inputShp);
    return described == source ? std::nullopt : described;
}

std::string SystemLabel(System system)
{
    const SystemInfo& s = Describe(system);
    return std::string(s.name) + " (EPSG:" + std::to_string(s.epsg) + ")";
}

JobExtras GisExtras(System target)
{
    JobExtras extras;
    extras.prjText = PrjOfSystem(target);
    extras.copyCodePage = true;
    return extras;
}

}  // namespace krestel
