// The function list a front end reads: one record per registered function,
// each block exactly as long as it says.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/FunctionList.h"

namespace {

int noop(const FuncArgs&, FuncResult&, void*, MessageHandler&) { return 0; }
FuncInfo listedInfo = {"TestListed", {FUNC_ARG_STRING, FUNC_ARG_REAL}, funcArgCounts(1, 2), noop, 256, {}};
FuncDef listedDef(listedInfo);

// Builds the value from its lowest byte up, whatever the host's byte order. The uint8_t cast keeps
// a negative char from spreading sign bits over the higher bytes: 0, 1, 0, 0 gives 256.
int32_t read32(const char* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(p[i])) << (8 * i);
    return int32_t(u);
}

TEST(FunctionList, EveryFunctionWithItsKindsCountsAndFlags) {
    for (const bool withFlags : {true, false}) {
        std::vector<FunctionInfo> list;
        vec_GetFunctions(list, withFlags);
        const FunctionInfo* mine = nullptr;
        for (const FunctionInfo& f : list)
            if (f.name == "TestListed") mine = &f;
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->minArgs, 1);
        EXPECT_EQ(mine->maxArgs, 2);
        EXPECT_EQ(mine->flags, withFlags ? 256 : 0);
        // "TestListed" is 10 characters: 14 + 44 bytes.
        ASSERT_EQ(mine->getBlockBytes(), 58u);
        // One byte more than the block needs: the last keeps its 0x7f only if writeBlock stays
        // within 58 bytes.
        std::vector<char> block(59, '\x7f');
        char* cursor = block.data();
        mine->writeBlock(cursor);
        EXPECT_EQ(size_t(cursor - block.data()), 58u);
        EXPECT_EQ(block[58], '\x7f');
        EXPECT_EQ(read32(block.data()), 10);
        EXPECT_EQ(std::string(block.data() + 4, 10), "TestListed");
        // The name's length and 10 characters end at 14. The argument kinds take 32 bytes, up to
        // 46, then the minimum, maximum and flags take 4 each, ending at 58.
        EXPECT_EQ(read32(block.data() + 14), FUNC_ARG_STRING);
        EXPECT_EQ(read32(block.data() + 18), FUNC_ARG_REAL);
        EXPECT_EQ(read32(block.data() + 46), 1);
        EXPECT_EQ(read32(block.data() + 50), 2);
        EXPECT_EQ(read32(block.data() + 54), withFlags ? 256 : 0);
    }
}

}  // namespace
