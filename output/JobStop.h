// A request to stop the conversion under way (Ctrl-C, SIGTERM, a deadline),
// shared by the shapefile job and the conversion of other formats.
#pragma once

#include <chrono>

namespace krestel {

// Asks the job under way to stop before its next record or feature, as a
// failure without a line of its own: its temporaries are removed and
// nothing is written at the output. Safe to call from a signal handler.
void RequestJobStop();

// True after RequestJobStop, or on a thread whose JobDeadline has passed.
bool JobStopRequested();

// Stops the jobs the calling thread runs, as RequestJobStop does, once
// `deadline` has passed (a server's time per request), for the life of the
// object; other threads are not touched.
class JobDeadline {
public:
    explicit JobDeadline(std::chrono::steady_clock::time_point deadline);
    ~JobDeadline();
    JobDeadline(const JobDeadline&) = delete;
    JobDeadline& operator=(const JobDeadline&) = delete;
};

}  // namespace krestel
