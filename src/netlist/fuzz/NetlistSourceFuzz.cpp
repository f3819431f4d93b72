// libFuzzer target over the netlist sources (built with HALVERN_FUZZ).
#include "netlist/fuzz/NetlistFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    netlist_FuzzOne(data, size);
    return 0;
}
