// How many threads a conversion uses.
#pragma once

namespace krestel {

// The processors this process may run on (its CPU affinity), at least 1.
int CoresAvailable();

// `requested` threads, or every available core when it is 0 or less.
int ThreadsToUse(int requested);

}  // namespace krestel
