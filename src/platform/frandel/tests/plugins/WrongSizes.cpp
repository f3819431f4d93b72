// A plug-in built against other record sizes.
#include "platform/frandel/Udf.h"

extern "C" void udf_GetFunctionDecls(UdfFunctionDecl** out, uint8_t* flag, UdfInterfaceInfo* info) {
    *flag = 0;
    info->callFrameSize = 444;
    info->declSize = 108;
    info->version = 1;
    *out = nullptr;
}

extern "C" void udf_AssignCallbacks(const UdfHostCallbacks*) {}
