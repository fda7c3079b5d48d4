#include "output/OutputFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace krestel {

namespace {

// fsync of whatever `path` names, through a descriptor of its own: on Linux
// it forces the inode's data, whoever wrote it.
bool SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

OutputFileSystem realFileSystem;
OutputFileSystem* currentFileSystem = &realFileSystem;

bool IsFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool OutputFileSystem::SyncFile(const std::string& path)
{
    return SyncPath(path, O_RDONLY);
}

bool OutputFileSystem::Rename(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool OutputFileSystem::Link(const std::string& from, const std::string& to)
{
    return ::link(from.c_str(), to.c_str()) == 0;
}

bool OutputFileSystem::Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool OutputFileSystem::SyncFolder(const std::string& folder)
{
    return SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

int OutputFileSystem::Lock(const std::string& lockPath)
{
    for (;;) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held, named;
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 &&
            SameInode(held, named))
            return fd;
        const int error = errno;
        ::close(fd);
        if (locked != 0) {
            errno = error;
            return -1;
        }
        // The job that held the lock removed its file: lock the current one.
    }
}

void OutputFileSystem::Unlock(const std::string& lockPath, int handle)
{
    // Removed while still held, so a job waiting on this file sees that it
    // is gone and takes a fresh one.
    ::unlink(lockPath.c_str());
    ::close(handle);
}

namespace {

bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A name free beside `path` for keeping the file that stands there.
std::string KeptName(const std::string& path)
{
    static thread_local std::mt19937 random(std::random_device{}());
    for (;;) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random() & 0xffffff));
        const std::string name = path + ".krestel-old-" + suffix;
        if (!Exists(name))
            return name;
    }
}

// What stood at one path before the move, kept under a name of its own.
struct Kept {
    std::string path, kept;
    bool stillAtPath;  // a second name: the file is still at `path` too
};

// The move of one output, undone step by step when it fails.
class Replacement {
public:
    explicit Replacement(OutputFileSystem& fs) : fs_(fs) {}

    // Keeps what stands at `path`: a second name when the file system
    // allows it, else the file renamed aside.
    bool Keep(const std::string& path)
    {
        if (!Exists(path))
            return true;
        const std::string kept = KeptName(path);
        if (fs_.Link(path, kept)) {
            kept_.push_back({path, kept, true});
            return true;
        }
        if (!fs_.Rename(path, kept))
            return false;
        kept_.push_back({path, kept, false});
        return true;
    }
    // Removes a stale file that was kept.
    bool RemoveStale(const std::string& path)
    {
        for (Kept& k : kept_)
            if (k.path == path && k.stillAtPath) {
                if (!fs_.Remove(path))
                    return false;
                k.stillAtPath = false;
            }
        return true;
    }
    bool Move(const std::string& from, const std::string& to)
    {
        if (!fs_.Rename(from, to))
            return false;
        moved_.push_back(to);
        for (Kept& k : kept_)
            if (k.path == to)
                k.stillAtPath = false;
        return true;
    }
    // Every path back to what stood there; the files moved in are gone.
    void RollBack()
    {
        for (auto target = moved_.rbegin(); target != moved_.rend(); ++target)
            if (!IsKept(*target))
                fs_.Remove(*target);
        for (const Kept& k : kept_)
            k.stillAtPath ? fs_.Remove(k.kept) : fs_.Rename(k.kept, k.path);
        kept_.clear();
    }
    // Each path the move changes with its kept name ("" for a path that was
    // free), one a line: what a later move needs to undo this one.
    std::string Journal(const std::vector<std::pair<std::string, std::string>>& moves) const
    {
        std::string text;
        for (const auto& move : moves)
            if (!IsKept(move.second))
                text += move.second + "\t\n";
        for (const Kept& k : kept_)
            text += k.path + "\t" + k.kept + "\n";
        return text;
    }
    // The move stands: the kept names go.
    void Commit()
    {
        for (const Kept& k : kept_)
            fs_.Remove(k.kept);
        kept_.clear();
    }

private:
    bool IsKept(const std::string& path) const
    {
        for (const Kept& k : kept_)
            if (k.path == path)
                return true;
        return false;
    }

    OutputFileSystem& fs_;
    std::vector<Kept> kept_;
    std::vector<std::string> moved_;
};

}  // namespace

namespace {

bool WriteText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

std::string ReadText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// A move killed outright left its journal: its paths get back what stood
// there before it (the whole old set), or, when it had finished, only its
// kept names go.
void FinishInterruptedMove(OutputFileSystem& fs, const std::string& journal)
{
    const std::string text = ReadText(journal);
    const bool finished = text.size() >= 10 && text.compare(text.size() - 10, 10, "committed\n") == 0;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string path = line.substr(0, tab), kept = line.substr(tab + 1);
        if (finished) {
            if (!kept.empty())
                fs.Remove(kept);
        } else if (!kept.empty()) {
            // A path the move had not reached still holds the kept file
            // (a rename between two names of one file does nothing).
            struct stat atPath, atKept;
            const bool same = ::stat(path.c_str(), &atPath) == 0 && ::stat(kept.c_str(), &atKept) == 0 &&
                              SameInode(atPath, atKept);
            if (same)
                fs.Remove(kept);
            else if (Exists(kept))
                fs.Rename(kept, path);
        } else if (Exists(path)) {
            fs.Remove(path);
        }
    }
    fs.Remove(journal);
}

}  // namespace

bool MoveIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves,
                   const std::vector<std::size_t>& renameOrder, const std::vector<std::string>& stale,
                   const std::string& lockPath, const std::string& folder,
                   const std::function<void(std::size_t)>& moved)
{
    OutputFileSystem& fs = *currentFileSystem;
    for (const auto& move : moves)
        if (!fs.SyncFile(move.first))
            return false;
    const int lock = fs.Lock(lockPath);
    if (lock < 0)
        return false;
    const std::string journal = lockPath + ".journal";
    if (Exists(journal))
        FinishInterruptedMove(fs, journal);
    Replacement replacement(fs);
    bool done = true;
    for (const auto& move : moves)
        done = done && replacement.Keep(move.second);
    for (const auto& path : stale)
        done = done && replacement.Keep(path);
    // Written before any path changes, so a move killed in the middle can be
    // undone by the next one.
    done = done && WriteText(journal, replacement.Journal(moves)) && SyncPath(journal, O_RDONLY);
    for (const auto& path : stale)
        done = done && replacement.RemoveStale(path);
    for (std::size_t k = 0; k < moves.size() && done; ++k) {
        const std::size_t n = renameOrder.empty() ? k : renameOrder[k];
        done = replacement.Move(moves[n].first, moves[n].second);
        if (done && moved)
            moved(n);
    }
    if (!done) {
        replacement.RollBack();
        ::unlink(journal.c_str());
        fs.Unlock(lockPath, lock);
        return false;
    }
    const bool synced = fs.SyncFolder(folder);
    WriteText(journal, replacement.Journal(moves) + "committed\n");
    replacement.Commit();
    ::unlink(journal.c_str());
    fs.Unlock(lockPath, lock);
    return synced;
}

void SetOutputFileSystem(OutputFileSystem* fileSystem)
{
    currentFileSystem = fileSystem ? fileSystem : &realFileSystem;
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

TemporaryOutput::~TemporaryOutput()
{
    for (const auto& path : reserved_)
        if (!path.empty())
            ::unlink(path.c_str());
}

bool TemporaryOutput::Reserve(const std::string& outputShpPath, const std::vector<std::string>& companions)
{
    extensions_ = companions;
    base_ = outputShpPath.substr(0, outputShpPath.size() - 4);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random() & 0xffffff));
        const std::string stem = base_ + ".krestel-tmp-" + suffix;
        std::vector<std::string> paths = {stem + ".shp", stem + ".shx", stem + ".dbf"};
        for (const auto& extension : companions)
            paths.push_back(stem + "." + extension);
        if (ReserveAll(paths))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TemporaryOutput::ReserveAll(const std::vector<std::string>& paths)
{
    for (const auto& path : paths) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            for (const auto& made : reserved_)
                ::unlink(made.c_str());
            reserved_.clear();
            errno = error;
            return false;
        }
        ::close(fd);
        reserved_.push_back(path);
    }
    return true;
}

const std::string& TemporaryOutput::Companion(const std::string& extension) const
{
    std::size_t n = 0;
    while (extensions_[n] != extension)
        ++n;
    return reserved_[3 + n];
}

bool TemporaryOutput::MoveInto(const std::vector<std::string>& targets, const std::vector<std::string>& stale)
{
    // A folder at one output path would stop the renames half-way.
    for (const auto& target : targets)
        if (IsFolder(target))
            return false;
    // The companions first, the .shp last: a reader that finds the .shp
    // finds everything that belongs to it.
    std::vector<std::size_t> order;
    for (std::size_t n = 3; n < reserved_.size(); ++n)
        order.push_back(n);
    order.insert(order.end(), {1, 2, 0});
    std::vector<std::pair<std::string, std::string>> moves;
    for (std::size_t n = 0; n < reserved_.size(); ++n)
        moves.emplace_back(reserved_[n], targets[n]);
    const bool moved = krestel::MoveIntoPlace(moves, order, stale, base_ + ".krestel-lock", DirectoryOf(targets[0]),
                                              [this](std::size_t n) { reserved_[n].clear(); });
    if (moved)
        reserved_.clear();
    return moved;
}

}  // namespace krestel
