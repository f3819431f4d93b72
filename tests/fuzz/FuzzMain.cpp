// libFuzzer glue: FUZZ_ENTRY names the entry point of FuzzTargets.h. A
// problem the entry reports is a finding: print it and abort.
#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = FUZZ_ENTRY(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz finding: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
