// A script plug-in for the loader tests: "SplitAtComma" returns the
// non-empty parts of its first argument, "ReturnNothing" allocates no
// result, "CountArgs" answers the count and kinds it was given.
#include "platform/frandel/Udf.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Stays null until the constructor of link has run; udf_GetFunctionDecls hands out whatever it
// holds.
UdfFunctionDecl* head = nullptr;
UdfHostCallbacks callbacks{};

// The zero fill ends a name cut at the field size, leaves the argTypes past args at 0 and leaves
// next null.
UdfFunctionDecl declare(const char* name, int args, int minArgs, int maxArgs, UdfHandler handler) {
    UdfFunctionDecl d;
    std::memset(&d, 0, sizeof d);
    std::strncpy(d.name, name, sizeof d.name - 1);
    for (int i = 0; i < args; ++i) d.argTypes[i] = 1;
    d.minArgs = uint16_t(minArgs);
    d.maxArgs = uint16_t(maxArgs);
    d.handler = handler;
    return d;
}

int32_t splitAtComma(UdfCallFrame* frame) {
    std::vector<std::string> parts;
    if (frame->argCount > 0 && frame->args[0].type == UDF_ARG_STRINGS) {
        for (int32_t s = 0; s < frame->args[0].count; ++s) {
            std::string text = frame->args[0].strings[s], part;
            // The added comma flushes the last part: "a,,b" is read as "a,,b,", giving "a" and "b"
            // and skipping the empty middle.
            for (char c : text + ",") {
                if (c != ',') {
                    part += c;
                    continue;
                }
                if (!part.empty()) parts.push_back(part);
                part.clear();
            }
        }
    }
    // A first allocation that is replaced must not leak or leave texts behind.
    UdfValue* slots = frame->allocResult(frame, 2);
    slots[0] = frame->makeString("dropped");
    // The pointer is taken again because the parts belong in the second allocation; with no parts
    // its count is 0.
    slots = frame->allocResult(frame, int32_t(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) slots[i] = frame->makeString(parts[i].c_str());
    return 0;
}

int32_t returnNothing(UdfCallFrame*) { return 0; }

// Each kind becomes one digit, so argument types 4 and 1 give "41". The status is 3, not the 0 of
// the other handlers, though the result is filled.
int32_t countArgs(UdfCallFrame* frame) {
    std::string kinds;
    for (int32_t i = 0; i < frame->argCount; ++i) kinds += char('0' + frame->args[i].type);
    UdfValue* slots = frame->allocResult(frame, 2);
    slots[0] = frame->makeString(std::to_string(frame->argCount).c_str());
    slots[1] = frame->makeString(kinds.c_str());
    return 3;
}

UdfFunctionDecl split = declare("SplitAtComma", 2, 1, 2, splitAtComma);
UdfFunctionDecl nothing = declare("ReturnNothing", 0, 0, 0, returnNothing);
UdfFunctionDecl count = declare("CountArgs", 3, 0, 3, countArgs);

// Must stay below the three records: a file's globals are initialised in order, and a later
// declare() would wipe the next pointers set here. The list runs CountArgs, ReturnNothing,
// SplitAtComma, then null.
struct Link {
    Link() {
        split.next = nullptr;
        nothing.next = &split;
        count.next = &nothing;
        head = &count;
    }
} link;

}  // namespace

extern "C" __attribute__((visibility("default"))) void udf_GetFunctionDecls(UdfFunctionDecl** out, uint8_t* flag,
                                                                            UdfInterfaceInfo* info) {
    *flag = 0;
    // Sizes come from sizeof, so they follow the record layouts this plug-in was built with.
    info->callFrameSize = int32_t(sizeof(UdfCallFrame));
    info->declSize = int32_t(sizeof(UdfFunctionDecl));
    info->version = 1;
    *out = head;
}

extern "C" __attribute__((visibility("default"))) void udf_AssignCallbacks(const UdfHostCallbacks* table) {
    callbacks = *table;
}
