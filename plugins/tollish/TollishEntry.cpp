// The plug-in's two exports, the only symbols the host sees.
#include "ScriptFunctions.h"

// Fills in what the host asks for, the declaration list and the record sizes it needs to read
// frames and declarations, skipping null out pointers, and passes the host's callback table on to
// the script functions.
extern "C" __attribute__((visibility("default"))) void udf_GetFunctionDecls(UdfFunctionDecl** head, uint8_t* flag,
                                                                            UdfInterfaceInfo* info) {
    if (flag) *flag = 0;
    if (info) {
        info->callFrameSize = int32_t(sizeof(UdfCallFrame));
        info->declSize = int32_t(sizeof(UdfFunctionDecl));
        info->version = 1;
    }
    if (head) *head = menu_DeclarationHead();
}

extern "C" __attribute__((visibility("default"))) void udf_AssignCallbacks(const UdfHostCallbacks* callbacks) {
    menu_AssignCallbacks(callbacks);
}
