// A job interrupted from outside (Ctrl-C, a hang-up, a termination): it
// stops at its next record or feature, and the exit status says so.
#pragma once

namespace krestel {

// From now on SIGINT, SIGTERM and SIGHUP stop the job instead of the process, its temporaries removed.
void StopJobsOnInterrupt();

// ExitInterrupted, after a line, when the job stopped because it was interrupted; `status` otherwise.
int StatusAfterInterrupt(int status);

}  // namespace krestel
