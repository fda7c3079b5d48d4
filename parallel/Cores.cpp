/*
 * A positive request is used as given; otherwise affinity decides, then the hardware count, then
 * 1.
 */
#include "parallel/Cores.h"

#include <sched.h>

#include <thread>

namespace krestel {

int CoresAvailable()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    // The affinity call fails when the kernel's mask outgrows cpu_set_t; 0 here means unknown.
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? static_cast<int>(reported) : 1;
}

int ThreadsToUse(int requested)
{
    return requested > 0 ? requested : CoresAvailable();
}

}  // namespace krestel
