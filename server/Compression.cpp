/*
 * Negotiates and applies brotli or gzip to answers that are already built. HoldAcceptEncoding has
 * to run on a request before its answer reaches CompressAnswer, which picks a coding from the held
 * header and then either encodes the body in one go or wraps the content provider so that its
 * pieces are encoded as they are sent. Both paths go through StreamEncoder::Push. An in-memory
 * body that fails to encode or does not shrink stays plain, while a streamed answer is committed
 * to its coding before the first byte is read.
 */
#include "server/Compression.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <brotli/encode.h>
#include <zlib.h>

namespace krestel {

namespace {

constexpr const char* HeldHeader = "X-Krestel-Accept-Encoding";

std::string Lower(std::string text)
{
    // Takes unsigned char because std::tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    // Text with nothing but blanks and tabs gives npos for both searches, so it returns empty
    // before the length is computed.
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The weight of one element of Accept-Encoding ("br;q=0.5"): 1 without a
// q, 0 for q=0, q=0.0, q=0.00, q=0.000.
bool Refused(const std::string& parameters)
{
    const std::size_t q = parameters.find("q=");
    if (q == std::string::npos)
        return false;
    const std::string weight = Trimmed(parameters.substr(q + 2));
    // Refused only when the weight starts with 0 and holds nothing but zeros and dots: "0.000" is
    // refused, "0.5" is not because of its 5.
    return !weight.empty() && weight[0] == '0' &&
           weight.find_first_not_of("0.", 0) == std::string::npos;
}

// The streamed answer: chunks of what `plain` gives, compressed as they come.
void StreamCompressed(httplib::Response& response, ContentCoding coding)
{
    // Provider and releaser are taken out before the chunked provider is installed in their place;
    // the closures below keep them alive.
    auto plain = std::move(response.content_provider_);
    const std::size_t length = response.content_length_;
    auto release = std::move(response.content_provider_resource_releaser_);
    const std::string type = response.get_header_value("Content-Type");
    response.content_provider_ = nullptr;
    response.content_length_ = 0;
    response.headers.erase("Content-Type");  // set again with the chunked provider
    // Encoder and offset live across calls of the provider. They are shared because std::function
    // needs a copyable closure and StreamEncoder cannot be copied.
    auto encoder = std::make_shared<StreamEncoder>(coding, false);
    auto offset = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        type,
        [plain, length, encoder, offset](std::size_t, httplib::DataSink& sink) {
            std::string piece;
            httplib::DataSink capture;
            capture.write = [&piece](const char* data, std::size_t size) {
                piece.append(data, size);
                return true;
            };
            capture.is_writable = [] { return true; };
            // A provider that succeeds without giving bytes counts as a failure too: the offset
            // would not move and the stream would never end.
            if (*offset < length && (!plain(*offset, length - *offset, capture) || piece.empty()))
                return false;
            *offset += piece.size();
            const bool last = *offset >= length;
            std::string out;
            // The encoder may hold input back and give no output yet. Nothing is written then,
            // since an empty chunk marks the end of a chunked body.
            if (!encoder->Push(piece, last, out) || (!out.empty() && !sink.write(out.data(), out.size())))
                return false;
            if (last)
                sink.done();
            return true;
        },
        [release](bool success) {
            if (release)
                release(success);
        });
    response.set_header("Content-Encoding", CodingName(coding));
}

}  // namespace

// At most one coder is live: `brotli` is non-null or `gzipReady` is true. With neither (Identity,
// or a failed set-up) Push returns false.
struct StreamEncoder::Coder {
    ContentCoding coding;
    BrotliEncoderState* brotli = nullptr;
    z_stream gzip {};
    bool gzipReady = false;
};

StreamEncoder::StreamEncoder(ContentCoding coding, bool strong) : coder_(std::make_unique<Coder>())
{
    const int quality = strong ? 9 : 1;
    coder_->coding = coding;
    if (coding == ContentCoding::Brotli) {
        coder_->brotli = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        if (coder_->brotli)
            BrotliEncoderSetParameter(coder_->brotli, BROTLI_PARAM_QUALITY, quality);
    } else if (coding == ContentCoding::Gzip) {
        // Window bits of 15 are the largest window; adding 16 makes zlib write a gzip header and
        // trailer instead of its own.
        coder_->gzipReady = deflateInit2(&coder_->gzip, quality, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
}

StreamEncoder::~StreamEncoder()
{
    if (coder_->brotli)
        BrotliEncoderDestroyInstance(coder_->brotli);
    if (coder_->gzipReady)
        deflateEnd(&coder_->gzip);
}

bool StreamEncoder::Push(std::string_view bytes, bool last, std::string& out)
{
    if (coder_->brotli) {
        std::size_t inLeft = bytes.size();
        const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const BrotliEncoderOperation operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        do {
            // With no output space offered, brotli keeps what it makes in its own buffer.
            // TakeOutput lends that memory only until the next call on the encoder, so it is
            // copied at once.
            std::size_t outLeft = 0;
            if (!BrotliEncoderCompressStream(coder_->brotli, operation, &inLeft, &in, &outLeft, nullptr, nullptr))
                return false;
            std::size_t size = 0;
            const std::uint8_t* made = BrotliEncoderTakeOutput(coder_->brotli, &size);
            out.append(reinterpret_cast<const char*>(made), size);
        } while (inLeft > 0 || BrotliEncoderHasMoreOutput(coder_->brotli) ||
                 (last && !BrotliEncoderIsFinished(coder_->brotli)));
        return true;
    }
    // zlib counts input in 32 bits, so a larger piece is refused rather than cut short.
    if (!coder_->gzipReady || bytes.size() > 0xffffffffu)
        return false;
    z_stream& stream = coder_->gzip;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    char buffer[64 * 1024];
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is not a failure here: it comes when the last round filled the buffer
        // exactly and nothing is left to do, and the loop then ends.
        if (status == Z_STREAM_ERROR)
            return false;
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
    return true;
}

// Walks the comma-separated elements; a usable "br" wins at once, gzip is only remembered. "gzip,
// br;q=0" skips br and gives Gzip. An empty header is one empty element and gives Identity.
ContentCoding PreferredCoding(const std::string& acceptEncoding)
{
    bool gzip = false;
    std::size_t start = 0;
    while (start <= acceptEncoding.size()) {
        // Without a further comma this is the text's size, so `start` becomes size + 1 and the
        // loop ends after this element.
        const std::size_t comma = std::min(acceptEncoding.find(',', start), acceptEncoding.size());
        const std::string element = acceptEncoding.substr(start, comma - start);
        start = comma + 1;
        const std::size_t semicolon = element.find(';');
        const std::string name = Lower(Trimmed(element.substr(0, semicolon)));
        if (semicolon != std::string::npos && Refused(Lower(element.substr(semicolon + 1))))
            continue;
        if (name == "br")
            return ContentCoding::Brotli;
        gzip = gzip || name == "gzip";
    }
    return gzip ? ContentCoding::Gzip : ContentCoding::Identity;
}

const char* CodingName(ContentCoding coding)
{
    return coding == ContentCoding::Brotli ? "br" : coding == ContentCoding::Gzip ? "gzip" : "";
}

std::string Encode(std::string_view bytes, ContentCoding coding, bool strong)
{
    std::string out;
    // Output made before a failure is dropped, so a truncated stream is never returned.
    return StreamEncoder(coding, strong).Push(bytes, true, out) ? out : "";
}

bool Compressible(const std::string& contentType)
{
    // Parameters are cut off first, so "application/json; charset=utf-8" is judged as
    // "application/json".
    const std::string type = Lower(contentType.substr(0, contentType.find(';')));
    return type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
           type.find("xml") != std::string::npos || type.find("javascript") != std::string::npos;
}

void HoldAcceptEncoding(httplib::Request& request)
{
    request.headers.erase(HeldHeader);  // only ever the client's own, moved here
    const auto found = request.headers.find("Accept-Encoding");
    if (found == request.headers.end())
        return;
    // Copied before the erase, which invalidates `found`.
    const std::string value = found->second;
    request.headers.erase("Accept-Encoding");
    request.headers.emplace(HeldHeader, value);
}

std::string HeldAcceptEncoding(const httplib::Request& request)
{
    return request.get_header_value(HeldHeader);
}

void CompressAnswer(const httplib::Request& request, httplib::Response& response)
{
    const std::string type = response.get_header_value("Content-Type");
    const bool streamed = response.content_provider_ && !response.is_chunked_content_provider_;
    const std::size_t size = streamed ? response.content_length_ : response.body.size();
    // These answers leave untouched, without a Vary. One that already has a Content-Encoding must
    // not be encoded twice.
    if (size < MinimumCompressed || !Compressible(type) || response.has_header("Content-Encoding") ||
        request.method == "HEAD")
        return;
    // Vary is set even when the answer then goes out plain, since a cache must know that the
    // choice depended on Accept-Encoding. An existing value is merged into one header: "Origin"
    // becomes "Origin, Accept-Encoding".
    const std::string vary = response.get_header_value("Vary");
    response.headers.erase("Vary");
    response.set_header("Vary", vary.empty() ? "Accept-Encoding" : vary + ", Accept-Encoding");
    const ContentCoding coding = PreferredCoding(HeldAcceptEncoding(request));
    if (coding == ContentCoding::Identity)
        return;
    if (streamed) {
        StreamCompressed(response, coding);
        return;
    }
    std::string encoded = Encode(response.body, coding, false);
    // Empty means the coder failed; a result no smaller than the body gains nothing.
    // Content-Encoding is not yet set, so the plain body goes out correctly labelled.
    if (encoded.empty() || encoded.size() >= response.body.size())
        return;
    response.body.swap(encoded);
    response.set_header("Content-Encoding", CodingName(coding));
}

}  // namespace krestel
