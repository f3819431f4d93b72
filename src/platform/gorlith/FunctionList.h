// The list of script functions a front end asks for: one record per
// registered function with its name, argument kinds and counts, in the
// block form the front end reads.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/brismol/JString.h"

struct FunctionInfo {
    JString name;
    int32_t argTypes[8] = {};
    int32_t minArgs = 0, maxArgs = 0;
    int32_t flags = 0;

    // Block: the name (4 + n bytes), the eight kinds, minimum, maximum and
    // flags as little-endian int32: 4 + n + 44 bytes.
    size_t getBlockBytes() const { return name.blockBytes() + 11 * 4; }
    void writeBlock(char*& cursor) const;
};

// Replaces the list with one record per registered function, in registry
// order; `withFlags` false leaves every flags word 0.
void vec_GetFunctions(std::vector<FunctionInfo>& list, bool withFlags);
