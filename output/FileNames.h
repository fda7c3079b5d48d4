// Names from outside (a layer's name in a file, a table of a request) made
// into the name of one file or folder in an output folder.
#pragma once

#include <string>

namespace krestel {

// The longest name OnePathComponent gives, in bytes: room is left for the
// extensions a driver adds (".shp", ".krestel-tmp-XXXXXX") under the 255
// bytes a Linux or Windows file name may have.
constexpr std::size_t longestComponent = 200;

// `name` as one path component that stays in the folder it is written to,
// on Linux and when the folder is unpacked on Windows:
// - '/', '\\', control characters (NUL included) and the characters Windows
//   refuses in names (< > : " | ? *) become '_';
// - a name that is empty, starts with '.' (".." or a hidden file) or is a
//   Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without
//   an extension, any case) gets a leading '_', one ending in '.' or ' '
//   (which Windows drops) a trailing '_';
// - it is cut to longestComponent bytes, never inside a UTF-8 character.
// Names that need none of this come back unchanged ("parcele", "Drumuri
// judetene", "loturi_2024").
std::string OnePathComponent(const std::string& name);

}  // namespace krestel
