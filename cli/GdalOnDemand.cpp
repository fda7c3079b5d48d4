/*
 * Loads the GDAL module at run time, when Gdal() is first called, so the program starts without
 * it. Load tries the installed place, then the program's own folder, and collects the reason for
 * each failure for the exception it throws if neither works.
 */
#include "cli/GdalOnDemand.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace krestel {

namespace {

constexpr const char* ModuleName = "krestel-gdal.so";

// readlink adds no terminating zero, so the string is built from the returned length.
std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

const GdalModule& Load()
{
    const std::string folder = ProgramFolder();
    // Installed: /usr/bin/krestel and /usr/lib/krestel/; built: side by side.
    const std::string candidates[] = {folder + "/../lib/krestel/" + ModuleName, folder + "/" + ModuleName};
    std::string reasons;
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes unresolved functions fail here, where dlerror can report them, and not at
        // a later call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            reasons += std::string("; ") + ::dlerror();
            continue;
        }
        using Entry = const GdalModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, GdalModuleEntry));
        if (entry && entry())
            return *entry();
        reasons += "; " + path + " has no " + GdalModuleEntry;
    }
    throw std::runtime_error("cannot load GDAL support (" + candidates[0] + " or " + candidates[1] + ")" +
                             (reasons.empty() ? ": not found" : reasons));
}

}  // namespace

// If Load throws, the static stays uninitialised and the next call tries again.
const GdalModule& Gdal()
{
    static const GdalModule& module = Load();
    return module;
}

}  // namespace krestel
