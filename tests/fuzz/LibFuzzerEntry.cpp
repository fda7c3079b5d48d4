// libFuzzer's entry point for the target named by KRESTEL_FUZZ_TARGET.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return krestel::fuzz::KRESTEL_FUZZ_TARGET(data, size);
}
