// The ten transformation options offered to the user, in the order of the
// main window's list. Options 3 and 8 take the zone code "TMz34" or "TMz35"
// in place of the empty code.
#pragma once

namespace krestel {

struct TransformOption {
    const char* itemText;
    const char* sourceCode;  // "" : the Transverse Mercator zone code
    const char* targetCode;
};

inline constexpr TransformOption TransformOptions[10] = {
    {"[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)", "etrs89", "st70"},
    {"[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo '30 Bucuresti, (Marea Neagra '75)", "etrs89", "st30"},
    {"[E,N]_Stereo '30 Bucuresti --> [E,N]_Stereo '70 ", "st30", "st70"},
    {"[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007)", "st70", ""},
    {"[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [E,N,(H)]_LAEA, (EVRF2007)", "st70", "LAEA"},
    {"[E,N,(H)]_Stereo '70, (Marea Neagra '75) --> [L,B,(h)]_ETRS89", "st70", "etrs89"},
    {"[E,N,(H)]_Stereo '30 Bucuresti, (Marea Neagra '75) --> [L,B,(h)]_ETRS89", "st30", "etrs89"},
    {"[E,N]_Stereo '70 --> [E,N]_Stereo '30 Bucuresti", "st70", "st30"},
    {"[E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)", "", "st70"},
    {"[E,N,(H)]_LAEA, (EVRF2007) --> [E,N,(H)]_Stereo '70, (Marea Neagra '75)", "LAEA", "st70"},
};

}  // namespace krestel
