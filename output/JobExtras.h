// What a job adds around its converted output for a GIS, and what it
// reports while it runs: the options the front ends give the shapefile job.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace krestel {

// Called after every record written: records done, record count, vertices
// done so far.
using JobProgress = std::function<void(int recordsDone, int recordCount, std::int64_t verticesDone)>;

struct JobExtras {
    // Written as the output's .prj; when empty, a .prj standing at the
    // output path is removed (it would describe another system).
    std::string prjText;
    // The input's .cpg (in either letter case) copied byte for byte as the
    // output's .cpg; when there is none, a .cpg at the output path is removed.
    bool copyCodePage = false;
    JobProgress progress;  // may be empty
    // Threads converting vertices while the calling thread reads and writes;
    // 0 or less: every available core; 1: all on the calling thread. The
    // output, lines, result, LastStatus and FatalError are the same for
    // every count.
    int threads = 0;
};

}  // namespace krestel
