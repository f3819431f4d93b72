/*
 * Copies the registered function records into a list for a front end, unpacking the argument
 * counts, and writes each entry as a byte block through a cursor that moves on.
 */
#include "platform/gorlith/FunctionList.h"

#include "platform/gorlith/FuncDef.h"

namespace {

// Shifting makes the byte order independent of the machine: 258 is written as 2, 1, 0, 0.
void put32(char*& cursor, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) *cursor++ = static_cast<char>((u >> (8 * i)) & 0xff);
}

}  // namespace

// The order and the eleven words after the name must match getBlockBytes().
void FunctionInfo::writeBlock(char*& cursor) const {
    name.writeBlock(cursor);
    for (int32_t t : argTypes) put32(cursor, t);
    put32(cursor, minArgs);
    put32(cursor, maxArgs);
    put32(cursor, flags);
}

void vec_GetFunctions(std::vector<FunctionInfo>& list, bool withFlags) {
    list.clear();
    for (const FuncInfo* f : vec_GetFunctionList()) {
        FunctionInfo info;
        info.name = f->name;
        for (int i = 0; i < 8; ++i) info.argTypes[i] = f->argTypes[i];
        info.minArgs = funcMinArgs(*f);
        info.maxArgs = funcMaxArgs(*f);
        info.flags = withFlags ? f->flags : 0;
        list.push_back(info);
    }
}
