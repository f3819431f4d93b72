// libFuzzer target over the index file reader (built with HALVERN_FUZZ).
#include "Mod/fuzz/ModFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mod_FuzzIndexFile(data, size);
    return 0;
}
