// What `krestel serve` checks of a request before any route: the token, the
// origin, how the body's length is told; and the answer of an error the HTTP
// library found itself.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

namespace krestel {

// Reads the one-line token of `path` into `token`; false when it cannot.
bool ReadToken(const std::string& path, std::string& token);

// Whether `given` is `secret`, in a time that does not tell where they differ.
bool SameSecret(const std::string& given, const std::string& secret);

// The token of an "Authorization: Bearer TOKEN" header, or "".
std::string BearerCredentials(const std::string& header);

// False for a POST, PUT or PATCH with neither a Content-Length nor chunks.
bool BodyLengthKnown(const httplib::Request& request);

// Whether two readers of the request could find its body's end apart.
bool AmbiguousBody(const httplib::Request& request);

// Whether `origin` is the server's own (by `host`) or in `allowed`; `foreign` when it is in `allowed` only.
bool OriginAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed,
                   bool& foreign);

// `origin` made printable and short, to be shown in an answer.
std::string ShownOrigin(const std::string& origin);

// Fills the answer of an error the library found before any handler.
void AnswerLibraryError(httplib::Response& response, int readTimeout);

}  // namespace krestel
