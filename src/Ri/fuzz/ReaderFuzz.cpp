// libFuzzer target over the netlist reader (built with HALVERN_FUZZ).
#include <cstring>

#include "Ri/fuzz/ReaderFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ri_FuzzOne(data, size);
    return 0;
}
