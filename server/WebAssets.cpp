/*
 * Looks up the built-in files by request path and hands out their bytes plain or compressed.
 * FindWebAsset returns a pointer into webAssets, and EncodedAsset uses the asset's position there
 * to find its cached compressed copies. EncodedEtag asks EncodedAsset which bytes go out, so that
 * tag and body agree.
 */
#include "server/WebAssets.h"

#include <array>
#include <mutex>
#include <vector>

namespace krestel {

namespace {
#include "WebAssets.inc"

constexpr std::size_t AssetCount = sizeof webAssets / sizeof webAssets[0];

struct Encodings {
    std::once_flag once[2];
    std::string bytes[2];  // gzip, brotli
};

std::array<Encodings, AssetCount>& EncodingsOfAssets()
{
    static std::array<Encodings, AssetCount> encodings;
    return encodings;
}

std::string_view Plain(const WebAsset& asset)
{
    return {reinterpret_cast<const char*>(asset.data), asset.size};
}

const WebAsset* AssetAt(const std::string& path)
{
    const std::string wanted = path == "/" ? "/index.html" : path;
    for (const WebAsset& asset : webAssets)
        if (wanted == asset.path)
            return &asset;
    return nullptr;
}

}  // namespace

FoundAsset FindWebAsset(const std::string& path)
{
    const std::string versioned = std::string("/v/") + assetSet + "/";
    // The cut keeps the slash that ends the prefix, so the rest is again a path as the table
    // spells it.
    if (path.rfind(versioned, 0) == 0)
        return {AssetAt(path.substr(versioned.size() - 1)), true};
    if (path.rfind("/v/", 0) == 0) {
        // Another build's page: today's bytes, revalidated as usual.
        const std::size_t rest = path.find('/', 3);
        return {rest == std::string::npos ? nullptr : AssetAt(path.substr(rest)), false};
    }
    return {AssetAt(path), false};
}

std::string_view EncodedAsset(const WebAsset& asset, ContentCoding coding)
{
    if (coding == ContentCoding::Identity || !Compressible(asset.contentType))
        return Plain(asset);
    // `asset` must be the element of webAssets itself: the index comes from its address, which a
    // copy would not share.
    Encodings& encodings = EncodingsOfAssets()[static_cast<std::size_t>(&asset - webAssets)];
    const int slot = coding == ContentCoding::Brotli ? 1 : 0;
    // Concurrent first requests wait here for one compression; afterwards the string is not
    // changed, so views of it stay valid.
    std::call_once(encodings.once[slot], [&] { encodings.bytes[slot] = Encode(Plain(asset), coding, true); });
    const std::string& bytes = encodings.bytes[slot];
    return bytes.empty() || bytes.size() >= asset.size ? Plain(asset) : std::string_view(bytes);
}

std::string EncodedEtag(const WebAsset& asset, ContentCoding coding)
{
    const std::string etag = asset.etag;
    if (EncodedAsset(asset, coding).data() == reinterpret_cast<const char*>(asset.data))
        return etag;
    // Puts the coding's name inside the closing quote, keeping the tag well formed.
    return etag.substr(0, etag.size() - 1) + "-" + CodingName(coding) + "\"";
}

}  // namespace krestel
