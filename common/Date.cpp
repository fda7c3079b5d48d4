/*
 * Defines the globals shared across the program and an upper-casing filter that goes by byte
 * codes, not by locale.
 */
#include "common/Date.h"

namespace krestel {

std::string WorkDir;
std::string OutputShpPath;
std::int32_t TMZone = 0;
std::int32_t LastStatus = 0;
std::int32_t FatalError = 0;

std::string UpperPrintable(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const auto code = static_cast<unsigned char>(ch);
        // Each byte of a UTF-8 accented letter exceeds 126, so "né1" becomes "N1".
        if (code < 32 || code > 126)
            continue;
        result += (code >= 'a' && code <= 'z') ? static_cast<char>(code - 'a' + 'A') : ch;
    }
    return result;
}

}  // namespace krestel
