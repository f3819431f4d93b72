// libFuzzer target over the code-model connection parse (built with
// HALVERN_FUZZ).
#include "Ri/fuzz/CodeModelFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ri_FuzzCodeModelOne(data, size);
    return 0;
}
