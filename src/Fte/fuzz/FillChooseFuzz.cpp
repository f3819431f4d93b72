// libFuzzer target over the analysis dialog's fill request (built with
// HALVERN_FUZZ): a reply of the wrong shape is a finding.
#include <cstdio>
#include <cstdlib>

#include "Fte/fuzz/FillChooseFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string found = fuzz_FillChooseOne(data, size);
    if (!found.empty()) {
        std::fprintf(stderr, "fill-choose fuzz: %s\n", found.c_str());
        std::abort();
    }
    return 0;
}
