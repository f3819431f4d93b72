// libFuzzer glue of the data-file reader: a problem the entry reports is a
// finding; print it and abort.
#include <cstdio>
#include <cstdlib>

#include "ReaderFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = quennet_FuzzDataFile(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz finding: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
