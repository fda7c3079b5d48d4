// Interrupting a job from outside: Ctrl-C, a hang-up or a termination.
#include "cli/Interrupts.h"

#include <csignal>
#include <iostream>

#include "cli/ShapefileCommand.h"
#include "output/JobStop.h"

namespace krestel {

namespace {

void StopJobOnSignal(int)
{
    RequestJobStop();
}

}  // namespace

// Ctrl-C, a hang-up or a termination stops the job at its next record or
// feature and removes its temporaries, instead of leaving them behind.
void StopJobsOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = StopJobOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// 130, after a line, when the job stopped because it was interrupted;
// `status` otherwise (a job that had finished keeps its success).
int StatusAfterInterrupt(int status)
{
    if (!JobStopRequested())
        return status;
    if (status == 0) {
        std::cerr << "krestel: the stop came after the output was in place; it is complete\n";
        return 0;
    }
    std::cerr << "krestel: interrupted; nothing written at the output of an unfinished file\n";
    return ExitInterrupted;
}

}  // namespace krestel
