// The web page's files and Debian's Leaflet, built into the program.
#pragma once

#include <cstddef>
#include <string>

namespace krestel {

struct WebAsset {
    const char* path;         // as requested: "/index.html", "/leaflet/leaflet.js"
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
    const char* etag;         // quoted: a hash of the bytes, fixed at build time
};

// The asset served at `path` ("/" is the page), or nullptr.
const WebAsset* FindWebAsset(const std::string& path);

}  // namespace krestel
