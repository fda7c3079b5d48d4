// GET of the page's files: each compressed once in the coding the browser
// takes, with an ETag per representation (304 when the browser holds it),
// kept a year under this build's /v/SET/ and revalidated elsewhere.
#include <algorithm>

#include "server/WebAssets.h"
#include "server/routes/Routes.h"

namespace krestel::routes {

namespace {

// True when the If-None-Match header lists `etag` (weakly compared, as
// RFC 9110 asks of it) or is "*". The header is the client's: only split
// and compared, never trusted further.
bool ClientHolds(const std::string& ifNoneMatch, const std::string& etag)
{
    for (std::size_t start = 0; start < ifNoneMatch.size();) {
        const std::size_t comma = std::min(ifNoneMatch.find(',', start), ifNoneMatch.size());
        std::string tag = ifNoneMatch.substr(start, comma - start);
        start = comma + 1;
        const std::size_t first = tag.find_first_not_of(" \t"), last = tag.find_last_not_of(" \t");
        tag = first == std::string::npos ? "" : tag.substr(first, last - first + 1);
        if (tag.rfind("W/", 0) == 0)
            tag.erase(0, 2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

}  // namespace

bool ServeAsset(const httplib::Request& request, httplib::Response& response, const std::string& acceptEncoding)
{
    const FoundAsset found = FindWebAsset(request.path);
    if (!found.asset)
        return false;
    const WebAsset& asset = *found.asset;
    const ContentCoding coding = Compressible(asset.contentType) ? PreferredCoding(acceptEncoding) : ContentCoding::Identity;
    const std::string_view bytes = EncodedAsset(asset, coding);
    const std::string etag = EncodedEtag(asset, coding);
    response.set_header("Cache-Control", found.immutable ? "public, max-age=31536000, immutable" : "no-cache");
    response.set_header("ETag", etag);
    response.set_header("X-Content-Type-Options", "nosniff");
    if (Compressible(asset.contentType))
        response.set_header("Vary", "Accept-Encoding");
    if (bytes.data() != reinterpret_cast<const char*>(asset.data))
        response.set_header("Content-Encoding", CodingName(coding));
    if (ClientHolds(request.get_header_value("If-None-Match"), etag)) {
        response.status = 304;
        // Else the library states 0, which a 304 may not: its length is the 200's.
        response.set_header("Content-Length", std::to_string(bytes.size()));
        return true;
    }
    response.set_content(bytes.data(), bytes.size(), asset.contentType);
    return true;
}

}  // namespace krestel::routes
