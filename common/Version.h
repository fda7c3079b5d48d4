// The version every front end gives (--version, /health, the window's title
// and About box, libkrestel, the plugin's metadata, the man pages, the API's
// description): CMake's project version, handed to the compiler as
// KRESTEL_VERSION and written into the other files at build time.
#pragma once

#ifndef KRESTEL_VERSION
#error "KRESTEL_VERSION comes from the build (CMakeLists.txt)"
#endif

// "krestel 2.01", as the command line and the server name themselves.
#define KRESTEL_NAME_AND_VERSION "krestel " KRESTEL_VERSION
