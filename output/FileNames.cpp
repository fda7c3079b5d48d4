#include "output/FileNames.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace krestel {

namespace {

bool RefusedInNames(unsigned char c)
{
    return c < 32 || c == 127 || std::strchr("/\\<>:\"|?*", c) != nullptr;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 open devices on Windows whatever
// follows them after a dot.
bool IsWindowsDeviceName(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// The longest start of `text` of at most `bytes` bytes that ends between
// UTF-8 characters.
std::string CutAtCharacter(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

std::string OnePathComponent(const std::string& name)
{
    std::string safe;
    for (const unsigned char c : name)
        safe += RefusedInNames(c) ? '_' : static_cast<char>(c);
    if (safe.empty() || safe.front() == '.' || IsWindowsDeviceName(safe))
        safe.insert(0, 1, '_');
    safe = CutAtCharacter(safe, longestComponent);
    if (safe.back() == '.' || safe.back() == ' ')
        safe.back() = '_';
    return safe;
}

}  // namespace krestel
