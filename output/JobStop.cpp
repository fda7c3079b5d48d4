/*
 * Polling combines one process-wide flag, which stays set once raised, with a deadline kept per
 * thread.
 */
#include "output/JobStop.h"

#include <csignal>

namespace krestel {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
thread_local bool hasDeadline = false;
thread_local std::chrono::steady_clock::time_point threadDeadline;

}  // namespace

void RequestJobStop()
{
    stopRequested = 1;
}

bool JobStopRequested()
{
    return stopRequested != 0 || (hasDeadline && std::chrono::steady_clock::now() > threadDeadline);
}

JobDeadline::JobDeadline(std::chrono::steady_clock::time_point deadline)
{
    hasDeadline = true;
    threadDeadline = deadline;
}

JobDeadline::~JobDeadline()
{
    // The thread has a single deadline slot, so JobDeadline objects must not overlap on it.
    hasDeadline = false;
}

}  // namespace krestel
