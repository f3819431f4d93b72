// libFuzzer target over the front-end link's decoding (LinkFuzzBody.h).
#include "Fte/fuzz/LinkFuzzBody.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzz_LinkMessages(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "link fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
