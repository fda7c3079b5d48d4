// The texts `krestel` prints when asked for them: --help, serve --help and
// --version, on standard output.
#pragma once

namespace krestel {

// `krestel --help`: the usage, the transformations, every command with examples, the exit statuses.
void PrintHelp();

// `krestel serve --help`: the server's options and limits, its API and its errors.
void PrintServeHelp();

// `krestel --version`: "krestel " and the version, one line.
void PrintVersion();

}  // namespace krestel
