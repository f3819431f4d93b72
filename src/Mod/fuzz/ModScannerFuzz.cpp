// libFuzzer target over the library file scanner (built with HALVERN_FUZZ).
#include "Mod/fuzz/ModFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mod_FuzzScanner(data, size);
    return 0;
}
