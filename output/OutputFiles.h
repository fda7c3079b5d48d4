// The job's output files from their temporary names to their place: made
// under fresh names beside the output, forced to the disk, and moved into
// place under a lock per output path, so that a crash, a power loss or a
// second job writing the same output never leaves a partial or mixed
// shapefile at the output paths.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace krestel {

// The file-system calls that put a finished output in place. Each gives
// true on success and leaves errno set on failure. Replaceable for tests
// (SetOutputFileSystem); the default makes the real calls.
class OutputFileSystem {
public:
    virtual ~OutputFileSystem() = default;
    // Forces the data and size of the file at `path` to the disk (fsync).
    virtual bool SyncFile(const std::string& path);
    virtual bool Rename(const std::string& from, const std::string& to);
    // Gives the file `from` the second name `to` (a hard link).
    virtual bool Link(const std::string& from, const std::string& to);
    // Removes the name `path`.
    virtual bool Remove(const std::string& path);
    // Forces the entries of `folder` (the renames in it) to the disk.
    virtual bool SyncFolder(const std::string& folder);
    // Waits for the exclusive advisory lock on the file at `lockPath`,
    // creating the file when needed; gives a handle >= 0, or -1.
    virtual int Lock(const std::string& lockPath);
    // Removes the lock file and releases the lock taken by Lock.
    virtual void Unlock(const std::string& lockPath, int handle);
};

// Makes `fileSystem` the layer the job uses (the caller keeps it alive);
// nullptr restores the real one.
void SetOutputFileSystem(OutputFileSystem* fileSystem);

// Puts finished files in place, all or nothing: forces each source of
// `moves` to the disk, in the order given; then, holding the exclusive lock
// `lockPath` (which only writers of the same output share), keeps what
// stands at the targets and at the `stale` paths under names of their own
// ("<path>.krestel-old-XXXXXX": a second name where the file system allows
// it, so the old file never leaves its path), removes the `stale` files,
// renames each source to its target in `renameOrder` (indices into `moves`;
// empty: the order given), calling `moved(n)` after move n, forces `folder`
// to the disk and drops the kept names. At the first failure before the
// folder is forced, every path gets back what stood there (a target that
// was free is freed again), the sources moved are gone, and it gives false;
// a failing folder sync leaves the new files standing and gives false.
// Killed outright in the middle of the renames, the kept names hold the
// old files and a journal ("<lockPath>.journal") names them: the next move
// into the same output first puts the whole old set back (or, when the
// killed move had finished, only drops its kept names).
bool MoveIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves,
                   const std::vector<std::size_t>& renameOrder, const std::vector<std::string>& stale,
                   const std::string& lockPath, const std::string& folder,
                   const std::function<void(std::size_t)>& moved = {});

// The folder part of a '/'-separated path: "." when it has none.
std::string DirectoryOf(const std::string& path);

// The three output files of a job (.shp, .shx, .dbf) under temporary names
// beside the output: "<output without .shp>.krestel-tmp-XXXXXX.shp" and so
// on. They are removed when the object ends unless they were moved into
// place.
class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    // Creates fresh empty files for `outputShpPath` (which ends in a
    // four-character ".shp" in any letter case): the .shp, .shx and .dbf,
    // then one for each of `companions` (extensions such as "prj"); false
    // when the output's folder takes no files.
    bool Reserve(const std::string& outputShpPath, const std::vector<std::string>& companions = {});

    const std::string& shp() const { return reserved_[0]; }
    const std::string& shx() const { return reserved_[1]; }
    const std::string& dbf() const { return reserved_[2]; }
    // The temporary of a companion given to Reserve.
    const std::string& Companion(const std::string& extension) const;

    // Forces the files to the disk, then, holding the lock
    // "<output without .shp>.krestel-lock" (which only jobs writing the same
    // output share), removes the `stale` files, moves the files to `targets`
    // (in the order of Reserve: .shp, .shx, .dbf, companions; the companions
    // first, the .shp last) and forces the folder to the disk. False on any
    // failure; a target that is a folder fails before anything is moved.
    bool MoveInto(const std::vector<std::string>& targets, const std::vector<std::string>& stale = {});

private:
    bool ReserveAll(const std::vector<std::string>& paths);

    std::string base_;
    std::vector<std::string> extensions_;  // of the companions, in order
    std::vector<std::string> reserved_;
};

}  // namespace krestel
