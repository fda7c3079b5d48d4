// Compression of answers, where it pays: text above a packet's size, with
// settings fast enough that a browser gets 100 000 converted points sooner
// compressed than plain (brotli quality 1 or gzip level 1, ~100 MB/s). The
// page's fixed files are compressed harder (brotli 9, gzip 9), once, on
// first request: brotli's two slowest qualities would hold that request
// for most of a second.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

namespace krestel {

enum class ContentCoding { Identity, Gzip, Brotli };

// The coding to answer with for an Accept-Encoding header: brotli before
// gzip, a coding with q=0 refused (RFC 9110 12.5.3).
ContentCoding PreferredCoding(const std::string& acceptEncoding);

// "br", "gzip" or "".
const char* CodingName(ContentCoding coding);

// `bytes` in `coding`; `strong` for bytes compressed once and kept. Empty
// when the coder fails (the plain bytes are sent then).
std::string Encode(std::string_view bytes, ContentCoding coding, bool strong);

// A stream compressed piece by piece: the memory it holds does not grow
// with the stream. `strong`: brotli quality 9 or gzip level 9, else 1.
class StreamEncoder {
public:
    StreamEncoder(ContentCoding coding, bool strong);
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Appends to `out` what `bytes` compress to so far; `last` ends the
    // stream. False when the coder fails or the coding is Identity.
    bool Push(std::string_view bytes, bool last, std::string& out);

private:
    struct Coder;
    std::unique_ptr<Coder> coder_;
};

// True for a type worth compressing: text, JSON, XML, JavaScript, SVG.
bool Compressible(const std::string& contentType);

// The library compresses every text answer at brotli's slowest quality:
// before routing, the request's Accept-Encoding is moved where only
// CompressAnswer reads it.
void HoldAcceptEncoding(httplib::Request& request);

// The Accept-Encoding the client sent, held by HoldAcceptEncoding.
std::string HeldAcceptEncoding(const httplib::Request& request);

// Compresses an answer when it pays: a compressible type, at least
// MinimumCompressed bytes (the single point never is), and a client that
// takes a coding. An answer built in memory is compressed at once; one
// streamed from a file is sent in chunks compressed as they are read.
void CompressAnswer(const httplib::Request& request, httplib::Response& response);

constexpr std::size_t MinimumCompressed = 1400;

}  // namespace krestel
