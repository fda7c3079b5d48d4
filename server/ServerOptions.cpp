/*
 * Turns the arguments after `serve` into ServerOptions. ParseServerOptions walks them as pairs of
 * flag and value and hands each pair to ParseOne, which stores the text options itself and looks
 * the numeric ones up in NumberOptions. The first pair refused ends the parse with one line on
 * `err`. What earlier pairs stored stays in the options, so a caller must not use them after
 * false.
 */
#include "server/Server.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace krestel {

const char* const ServerUsage =
    "  krestel serve [--listen HOST:PORT] [--grid-dir DIR] [--token-file FILE] [--max-upload-mb N]\n"
    "                [--workers N] [--tiles URL] [--cors ORIGIN]... [limits: --queue N --max-points N\n"
    "                --max-unzipped-mb N --max-zip-entries N --max-json-depth N --max-json-mb N\n"
    "                --max-json-values N --request-timeout S --read-timeout S --idle-timeout S\n"
    "                --shutdown-timeout S --connections N]\n";

namespace {

// A numeric flag and the ServerOptions field it sets. Exactly one of `wide` and `narrow` is
// non-null in each row; ParseOne tests `wide` to learn which type of field to fill.
struct NumberOption {
    const char* flag;
    std::uint64_t ServerOptions::*wide;
    int ServerOptions::*narrow;
};

const NumberOption NumberOptions[] = {
    {"--max-upload-mb", &ServerOptions::maxUploadMb, nullptr},
    {"--max-unzipped-mb", &ServerOptions::maxUnzippedMb, nullptr},
    {"--max-zip-entries", &ServerOptions::maxZipEntries, nullptr},
    {"--max-points", &ServerOptions::maxPoints, nullptr},
    {"--max-json-depth", nullptr, &ServerOptions::maxJsonDepth},
    {"--max-json-mb", &ServerOptions::maxJsonMb, nullptr},
    {"--max-json-values", &ServerOptions::maxJsonValues, nullptr},
    {"--workers", nullptr, &ServerOptions::workers},
    {"--queue", nullptr, &ServerOptions::queue},
    {"--connections", nullptr, &ServerOptions::connections},
    {"--request-timeout", nullptr, &ServerOptions::requestTimeout},
    {"--read-timeout", nullptr, &ServerOptions::readTimeout},
    {"--idle-timeout", nullptr, &ServerOptions::idleTimeout},
    {"--shutdown-timeout", nullptr, &ServerOptions::shutdownTimeout},
};

// Decimal digits only, so signs, spaces and units are refused. At most twelve digits keep stoull
// from overflowing. 0 is refused too: the fields where 0 stands for a derived default get it only
// when the flag is left out.
bool ParsePositive(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    value = std::stoull(text);
    return value > 0;
}

// HOST:PORT, HOST a name, an IPv4 address or a bracketed IPv6 address.
bool ParseListen(const std::string& text, std::string& host, int& port)
{
    // The last colon splits host from port, so colons inside a bracketed address stay with the
    // host: "[::1]:8470" gives host "::1" and port 8470.
    const std::size_t colon = text.rfind(':');
    std::uint64_t number = 0;
    if (colon == std::string::npos || !ParsePositive(text.substr(colon + 1), number) || number > 65535)
        return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    port = static_cast<int>(number);
    return !host.empty();
}

// SCHEME://HOST[:PORT] as a browser sends it in Origin: no path, no
// trailing slash, nothing a header could not carry.
bool ParseOrigin(const std::string& text)
{
    const std::size_t host = text.rfind("http://", 0) == 0 ? 7 : text.rfind("https://", 0) == 0 ? 8 : 0;
    return host > 0 && text.size() > host && text.size() < 256 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(host), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
                      c == '[' || c == ']';
           });
}

bool ParseOne(const std::string& flag, const std::string& value, ServerOptions& options)
{
    if (flag == "--listen")
        return ParseListen(value, options.host, options.port);
    if (flag == "--cors") {
        // Repeated --cors flags add up; a repeat of any other flag overwrites the earlier value.
        options.cors.push_back(value);
        return ParseOrigin(value);
    }
    if (flag == "--grid-dir" || flag == "--token-file" || flag == "--tiles") {
        (flag == "--grid-dir" ? options.gridDir : flag == "--token-file" ? options.tokenFile : options.tiles) = value;
        return !value.empty();
    }
    for (const NumberOption& option : NumberOptions) {
        if (flag != option.flag)
            continue;
        std::uint64_t number = 0;
        if (!ParsePositive(value, number))
            return false;
        // A 64-bit field takes whatever ParsePositive passed; an int field takes at most 1000000,
        // so the cast cannot overflow.
        if (option.wide)
            options.*option.wide = number;
        else if (number > 1000000)
            return false;
        else
            options.*option.narrow = static_cast<int>(number);
        return true;
    }
    return false;
}

}  // namespace

bool ParseServerOptions(int argc, char** argv, int first, ServerOptions& options, std::ostream& err)
{
    for (int n = first; n < argc; ++n) {
        const std::string flag = argv[n];
        if (n + 1 == argc || !ParseOne(flag, argv[n + 1], options)) {
            err << "krestel: serve: " << (n + 1 == argc && flag.rfind("--", 0) == 0 ? "missing or bad value of " : "")
                << (flag.rfind("--", 0) == 0 ? "" : "unexpected ") << flag << (n + 1 < argc ? " " + std::string(argv[n + 1]) : "")
                << '\n';
            return false;
        }
        ++n;
    }
    return true;
}

}  // namespace krestel
