// The private temporary folder of `krestel serve`, where each request's
// folder is made (RequestFolder), and those a killed server left.
#pragma once

#include <string>

namespace krestel {

// $TMPDIR, or /tmp.
std::string TemporaryBase();

// Removes the folders under `base` of this user's servers whose process is gone.
void RemoveStaleFolders(const std::string& base);

// A new folder under `base` only this user may enter; "" when it cannot be made.
std::string MakePrivateFolder(const std::string& base);

}  // namespace krestel
