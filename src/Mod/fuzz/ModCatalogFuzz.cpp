// libFuzzer target over the catalog reader (built with HALVERN_FUZZ).
#include "Mod/fuzz/ModCatalogFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mod_FuzzCatalog(data, size);
    return 0;
}
