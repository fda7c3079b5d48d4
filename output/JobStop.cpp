#include "output/JobStop.h"

#include <csignal>

namespace krestel {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

}  // namespace

void RequestJobStop()
{
    stopRequested = 1;
}

bool JobStopRequested()
{
    return stopRequested != 0;
}

}  // namespace krestel
