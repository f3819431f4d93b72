// The call across from the script functions (which link no Qt) to the
// plug-in's Qt module, loaded with dlopen the first time MenuModifier runs,
// so that a process that never opens the editor maps no Qt library.
#pragma once

#include <cstdint>

extern "C" {

struct TollishMenuCall {
    const char* const* definition;  // menu definition lines, "|" already ";"
    int32_t definitionCount;
    const char* const* savedLog;
    int32_t savedLogCount;
    const char* const* displayNames;
    int32_t displayNameCount;
    bool helpAvailable;
    int32_t (*showHelp)(int32_t topic);
    // Receives the records of an accepted editor, in order.
    void* context;
    void (*addRecord)(void* context, const char* record);
};

// Answers 1 when the editor was accepted (its records went to addRecord;
// none for an empty log), 0 when there is no result. Without a widget
// application it says so on stderr and answers 0.
typedef int32_t (*TollishRunMenuModifierFn)(const TollishMenuCall* call);

}  // extern "C"

// Folder of the Qt module, beside the plug-in; a folder, so that the host's
// scan of "scripts" never takes the module for a plug-in.
#define TOLLISH_QT_MODULE_DIR "tollish"
#define TOLLISH_QT_MODULE_NAME "tollish_qt.so"
#define TOLLISH_QT_MODULE_ENTRY "tollish_RunMenuModifier"
