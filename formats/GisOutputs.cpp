#include "formats/GisOutputs.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/Date.h"
#include "formats/SpatialReference.h"

namespace krestel {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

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

std::string SystemOfInputPrj(const std::string& inputShp)
{
    if (inputShp.size() < 3)
        return "";
    const std::string stem = inputShp.substr(0, inputShp.size() - 3);
    for (const char* extension : {"prj", "PRJ"})
        if (IsRegularFile(stem + extension))
            return SystemOfPrj(ReadSmallFile(stem + extension));
    return "";
}

std::string ContradictingPrjSystem(const std::string& sourceCode, const std::string& inputShp)
{
    const std::string source = UpperPrintable(sourceCode);
    const std::string described = SystemOfInputPrj(inputShp);
    return described.empty() || described == source || EpsgOfSystem(source) == 0 ? "" : described;
}

std::string SystemLabel(const std::string& code)
{
    const std::string normalised = UpperPrintable(code);
    return Lower(normalised) + " (EPSG:" + std::to_string(EpsgOfSystem(normalised)) + ")";
}

JobExtras GisExtras(const std::string& targetCode)
{
    JobExtras extras;
    extras.prjText = PrjOfSystem(UpperPrintable(targetCode));
    extras.copyCodePage = true;
    return extras;
}

}  // namespace krestel
