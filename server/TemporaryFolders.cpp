/*
 * Makes and removes the server's folders on disk. The private folder carries its server's process
 * id in its name, which lets RemoveStaleFolders tell whether the owner still runs. Request folders
 * are removed with their RequestFolder object unless released first.
 */
#include "server/TemporaryFolders.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "server/ServerContext.h"

namespace krestel {

namespace {

namespace fs = std::filesystem;

constexpr const char* TempPrefix = "krestel-serve-";

}  // namespace

std::string TemporaryBase()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Folders an earlier server of this user left when it was killed: its
// process is gone.
void RemoveStaleFolders(const std::string& base)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(TempPrefix, 0) != 0)
            continue;
        struct stat status {};
        // lstat does not follow a link, so only a real folder owned by this user passes.
        if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
            continue;
        // strtol stops at the dash: "krestel-serve-4321-ab12CD" gives 4321. Signal 0 sends nothing
        // and only asks whether the process exists; a failure for lack of permission means it
        // does, hence the test for ESRCH.
        const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(TempPrefix), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            RemoveFolder(entry.path().string());
    }
}

std::string MakePrivateFolder(const std::string& base)
{
    std::string pattern = base + "/" + TempPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern;  // mkdtemp makes it 0700
}

RequestFolder::RequestFolder(const std::string& root)
{
    std::string pattern = root + "/request-XXXXXX";
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

RequestFolder::~RequestFolder()
{
    if (!path_.empty())
        RemoveFolder(path_);
}

std::string RequestFolder::Release()
{
    std::string path;
    // Leaves path_ empty, so the destructor removes nothing and the caller now owns the folder.
    path.swap(path_);
    return path;
}

void RemoveFolder(const std::string& path)
{
    std::error_code ignored;  // what cannot be removed stays for the next start to find
    fs::remove_all(path, ignored);
}

}  // namespace krestel
