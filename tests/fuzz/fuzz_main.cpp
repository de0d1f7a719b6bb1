// libFuzzer's entry for one fuzz target, chosen by name when it is built.
#include "tests/fuzz/fuzzing.h"

#include <cstring>

namespace {

zt::FuzzFunction target()
{
    for (const zt::FuzzTarget &t : zt::kFuzzTargets)
        if (std::strcmp(t.name, ZT_FUZZ_TARGET) == 0)
            return t.run;
    return nullptr;
}

const zt::FuzzFunction kRun = target();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kRun(data, size);
}
