#include "server/WebAssets.h"

namespace krestel {

namespace {
#include "WebAssets.inc"
}  // namespace

const WebAsset* FindWebAsset(const std::string& path)
{
    const std::string wanted = path == "/" ? "/index.html" : path;
    for (const WebAsset& asset : webAssets)
        if (wanted == asset.path)
            return &asset;
    return nullptr;
}

}  // namespace krestel
