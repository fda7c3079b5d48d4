#include "geodesy/GridContext.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geodesy/GridBytes.h"

namespace krestel {

// Copies of grid files shared by every thread that looks up through them:
// each grid is read once, by the first lookup that needs it, so all threads
// see the same version of it. Each GridContext that holds copies has its
// own.
class GridCopies {
public:
    // The copy of `path`; null when the file cannot be opened (it is tried
    // again at the next lookup). Safe from several threads at once.
    const grids::GridFileCopy* Get(const std::string& path)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto found = files_.find(path);
        if (found == files_.end()) {
            auto file = grids::GridFileCopy::Read(path);
            if (!file)
                return nullptr;
            found = files_.emplace(path, std::move(file)).first;
        }
        return found->second.get();
    }

    // Differs between any two sets of copies for the life of the process: a
    // thread's memory of copies names them by it.
    std::uint64_t id() const { return id_; }

private:
    static std::uint64_t NewId()
    {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1) + 1;
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<grids::GridFileCopy>> files_;
    const std::uint64_t id_ = NewId();
};

namespace grids {

namespace {

struct ThreadMemory {
    std::uint64_t copiesId = 0;          // the id of the copies remembered
    std::vector<RememberedGrid> grids;  // a job uses two or three
    std::size_t last = 0;                // index of the grid asked for last
};

thread_local ThreadMemory threadMemory;

}  // namespace

RememberedGrid* RememberedCopy(GridCopies& copies, const std::string& path)
{
    ThreadMemory& memory = threadMemory;
    const std::uint64_t id = copies.id();
    if (memory.copiesId != id) {
        memory.grids.clear();
        memory.copiesId = id;
    }
    // Consecutive lookups mostly ask for the grid asked for last.
    if (memory.last < memory.grids.size() && memory.grids[memory.last].path == path)
        return &memory.grids[memory.last];
    for (std::size_t n = 0; n < memory.grids.size(); ++n) {
        if (memory.grids[n].path == path) {
            memory.last = n;
            return &memory.grids[n];
        }
    }
    const GridFileCopy* file = copies.Get(path);
    if (!file)
        return nullptr;
    memory.grids.push_back({path, file, {}});
    memory.last = memory.grids.size() - 1;
    return &memory.grids.back();
}

}  // namespace grids

GridContext::GridContext(std::string folder, Reading reading)
    : folder_(std::move(folder)),
      copies_(reading == Reading::HeldCopies ? std::make_unique<GridCopies>() : nullptr)
{
    for (GridId grid : {GridId::Quasigeoid, GridId::Stereo70, GridId::Stereo30})
        paths_[static_cast<int>(grid)] = GridPathIn(folder_, grid);
}

GridContext::~GridContext() = default;

}  // namespace krestel
