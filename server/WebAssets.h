// The web page's files and Debian's Leaflet, built into the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/Compression.h"

namespace krestel {

struct WebAsset {
    const char* path;         // as requested: "/index.html", "/leaflet/leaflet.js"
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
    const char* etag;         // quoted: a hash of the bytes, fixed at build time
};

// What a request's path names. Every file but the pages is also served
// under /v/SET/ (SET a digest of this build's files), where the pages link
// it: there its bytes never change, and browsers may keep it.
struct FoundAsset {
    const WebAsset* asset = nullptr;
    bool immutable = false;  // asked for under this build's /v/SET/
};

// The asset served at `path` ("/" is the page); asset null when none.
FoundAsset FindWebAsset(const std::string& path);

// The asset's bytes in `coding`, compressed hard on first use and kept;
// the plain bytes when compressing does not make them smaller.
std::string_view EncodedAsset(const WebAsset& asset, ContentCoding coding);

// The asset's ETag for the bytes of `coding`: each representation its own.
std::string EncodedEtag(const WebAsset& asset, ContentCoding coding);

}  // namespace krestel
