#include "server/RequestChecks.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "server/Connections.h"
#include "server/ServerContext.h"

namespace krestel {

namespace {

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit);
}

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const char* ReasonOf(int status)
{
    switch (status) {
    case 400: return "malformed request";
    case 401: return "missing or wrong token";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "the request took too long";
    case 411: return "send the body with a Content-Length";
    case 413: return "the request is too large";
    case 414: return "the request's address is too long";
    case 415: return "unsupported type";
    case 431: return "the request's headers are too large";
    case 503: return "busy";
    default: return "error";
    }
}

}  // namespace

// The token of the file, without the line break an editor leaves.
bool ReadToken(const std::string& path, std::string& token)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    token = text.str();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    return !token.empty() && token.find_first_of("\r\n") == std::string::npos;
}

// Compares in a time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& secret)
{
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t n = 0; n < given.size(); ++n)
        difference |= static_cast<unsigned char>(given[n] ^ secret[n % secret.size()]);
    return difference == 0;
}

// The credentials of an "Authorization: Bearer TOKEN" header, the scheme in
// any letter case (RFC 7235), or "" for another scheme.
std::string BearerCredentials(const std::string& header)
{
    const std::string scheme = "bearer";
    if (header.size() <= scheme.size() || header[scheme.size()] != ' ')
        return "";
    for (std::size_t n = 0; n < scheme.size(); ++n)
        if (std::tolower(static_cast<unsigned char>(header[n])) != scheme[n])
            return "";
    const std::size_t start = header.find_first_not_of(' ', scheme.size());
    return start == std::string::npos ? "" : header.substr(start);
}

// A POST, PUT or PATCH says how long its body is, by Content-Length or as
// chunks (whose bytes the routes count against the limit as they come): one
// of neither kind would be waited for until the connection's timeout.
bool BodyLengthKnown(const httplib::Request& request)
{
    if (request.method != "POST" && request.method != "PUT" && request.method != "PATCH")
        return true;
    return request.has_header("Content-Length") ||
           request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

// A body whose end two parts of the chain could read differently (RFC 9112
// 6.3): Content-Lengths that differ or are not numbers, a length beside
// chunks, or a transfer coding other than chunked alone. A proxy in front
// would take the rest for another request than the server does.
bool AmbiguousBody(const httplib::Request& request)
{
    const std::size_t lengths = request.get_header_value_count("Content-Length");
    const std::size_t codings = request.get_header_value_count("Transfer-Encoding");
    const std::string first = request.get_header_value("Content-Length");
    for (std::size_t n = 0; n < lengths; ++n) {
        const std::string length = request.get_header_value("Content-Length", n);
        if (!AllDigits(length) || length != first)
            return true;
    }
    if (codings == 0)
        return false;
    std::string coding = request.get_header_value("Transfer-Encoding");
    std::transform(coding.begin(), coding.end(), coding.begin(), ::tolower);
    return lengths > 0 || codings > 1 || coding != "chunked";
}

// The page's own origin, as the browser reached it (the Host header), or
// one the operator allowed.
bool OriginAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed,
                   bool& foreign)
{
    foreign = false;
    if (!host.empty() && (SameText(origin, "http://" + host) || SameText(origin, "https://" + host)))
        return true;
    foreign = std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
    return foreign;
}

// Shown in an answer: printable and short.
std::string ShownOrigin(const std::string& origin)
{
    std::string shown;
    for (const char c : origin.substr(0, 100))
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return shown;
}

// The answer of an error the library found itself, before any handler.
// Headers it refused as malformed were too large or too slow, as the
// connection saw them; after such a request the rest of the stream is
// unknown, and never read.
void AnswerLibraryError(httplib::Response& response, int readTimeout)
{
    const Connection* connection = Connection::Current();
    const int status = response.status;
    if (status == 400 || status == 408 || status == 414 || status == 431)
        response.set_header("Connection", "close");
    if (status == 400 && connection && connection->headersTooLarge())
        AnswerError(response, 431, "the request's headers are larger than " + std::to_string(MaxHeaderBytes / 1024) +
                                       " KB, or a line of them than " + std::to_string(MaxHeaderLine / 1024) + " KB");
    else if (status == 400 && connection && connection->headersTimedOut())
        AnswerError(response, 408, "the request's headers took longer than " + std::to_string(readTimeout) +
                                       " s (--read-timeout)");
    else
        AnswerError(response, status, ReasonOf(status));
}

}  // namespace krestel
