// A request to stop the conversion under way (Ctrl-C, SIGTERM), shared by
// the shapefile job and the conversion of other formats.
#pragma once

namespace krestel {

// Asks the job under way to stop before its next record or feature, as a
// failure without a line of its own: its temporaries are removed and
// nothing is written at the output. Safe to call from a signal handler.
void RequestJobStop();
bool JobStopRequested();

}  // namespace krestel
