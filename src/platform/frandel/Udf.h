// Records exchanged with script plug-ins: shared libraries in the "scripts"
// folder that export
//   extern "C" void udf_GetFunctionDecls(UdfFunctionDecl** head, uint8_t* flag, UdfInterfaceInfo* info);
//   extern "C" void udf_AssignCallbacks(const UdfHostCallbacks* callbacks);
// Field order follows the 32-bit records; pointers are native width, so the
// size words of UdfInterfaceInfo are sizeof on this build, and the host
// refuses a plug-in whose sizes differ from its own.
#pragma once

#include <cstdint>

extern "C" {

struct UdfCallFrame;

// A host value the plug-in stores into result slots (a host-owned text).
typedef void* UdfValue;

typedef int32_t (*UdfHandler)(UdfCallFrame* frame);

struct UdfFunctionDecl {
    char name[49];
    char zero1[3];
    int32_t argTypes[8];  // 1 for each declared position, 0 otherwise
    uint16_t minArgs;
    uint16_t maxArgs;
    UdfHandler handler;
    char zero2[8];
    int32_t zero3;
    UdfFunctionDecl* next;
};

struct UdfInterfaceInfo {
    int32_t callFrameSize;  // sizeof(UdfCallFrame)
    int32_t declSize;       // sizeof(UdfFunctionDecl)
    int32_t version;        // 1
};

typedef int32_t (*UdfShowHelpFn)(const char* topicKind, const char* topic, int32_t flags);
typedef int32_t (*UdfHelpAvailableFn)();  // low byte: true when help exists

struct UdfHostCallbacks {
    UdfShowHelpFn showHelp;            // slot 0
    UdfHelpAvailableFn helpAvailable;  // slot 1
    void (*reserved[30])();            // slots 2..31, null
};

enum : int32_t { UDF_ARG_NONE = 0, UDF_ARG_REALS = 1, UDF_ARG_STRINGS = 2 };

struct UdfArgument {
    int32_t hostWord0;
    const char* const* strings;  // UDF_ARG_STRINGS
    int32_t hostWord1;
    int32_t count;
    int32_t type;
    const double* reals;  // UDF_ARG_REALS (host's)
    int32_t hostWords[4];
};

struct UdfCallFrame {
    UdfArgument args[8];
    int32_t hostWord0;
    int32_t argCount;
    // n result slots owned by the host; a second call replaces the first.
    UdfValue* (*allocResult)(UdfCallFrame* frame, int32_t n);
    void* hostReserved[3];
    // A host text value made from a plug-in text.
    UdfValue (*makeString)(const char* text);
    // The host's own bookkeeping of the result.
    UdfValue* resultSlots;
    int32_t resultCount;
    int32_t resultAllocated;
    void* hostData[6];
};

// Export signatures.
typedef void (*UdfGetFunctionDeclsFn)(UdfFunctionDecl** head, uint8_t* flag, UdfInterfaceInfo* info);
typedef void (*UdfAssignCallbacksFn)(const UdfHostCallbacks* callbacks);

}  // extern "C"
