// GDAL's own error reports, kept off the user's terminal where the program
// reports the failure in its own words.
#pragma once

#include <cpl_error.h>

namespace krestel {

// GDAL's error handlers are per thread: quiet on the calling thread for the
// life of the object.
class QuietGdalErrorsOnThisThread {
public:
    QuietGdalErrorsOnThisThread() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdalErrorsOnThisThread() { CPLPopErrorHandler(); }
    QuietGdalErrorsOnThisThread(const QuietGdalErrorsOnThisThread&) = delete;
    QuietGdalErrorsOnThisThread& operator=(const QuietGdalErrorsOnThisThread&) = delete;
};

}  // namespace krestel
