// libFuzzer target over a whole run (built with HALVERN_FUZZ): any text is
// read, bound and run as a netlist; an internal-error text is a finding.
#include <cstdio>
#include <cstdlib>

#include "Fte/fuzz/RunFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string found = fuzz_RunOne(data, size);
    if (!found.empty()) {
        std::fprintf(stderr, "run fuzz: the engine wrote \"%s\"\n", found.c_str());
        std::abort();
    }
    return 0;
}
