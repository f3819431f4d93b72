/*
 * Checks the basic containers and the engine's memory functions. The container tests cover order,
 * copying and index limits. The memory tests cover zeroed blocks, resizing, failure by exception,
 * and the heap figures, which are compared with sums kept by the test itself. Those figures cover
 * the whole process, so expectations are stated relative to a snapshot taken first.
 */
#include "platform/brismol/Memory.h"
#include "platform/brismol/StringList.h"
#include "platform/brismol/YArrayData.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <random>
#include <vector>

TEST(StringListTest, PrependsClearsAndCopies) {
    StringList list;
    list.prepend("first");
    list.prepend("second");
    // sp_AddError formats its text and adds it at the head as prepend does, so the newest entry is
    // seen first.
    sp_AddError(list, "error %d in '%s'", 3, "x");
    ASSERT_EQ(list.count, 3);
    std::vector<std::string> seen;
    for (const JString& t : list) seen.push_back(t.str());
    EXPECT_EQ(seen, (std::vector<std::string>{"error 3 in 'x'", "second", "first"}));
    EXPECT_TRUE(list.contains("SECOND", true));
    EXPECT_FALSE(list.contains("SECOND"));

    // The copy must have nodes of its own, since the original is cleared before the copy is read.
    StringList copy = list;
    list.clear();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
    ASSERT_EQ(copy.count, 3);
    EXPECT_EQ(copy.head->text, "error 3 in 'x'");
    EXPECT_EQ(copy.head->next->next->text, "first");
}

TEST(YArrayDataTest, InsertAppendRemove) {
    int a = 1, b = 2, c = 3, d = 4;
    // With a step of 2 the third insert already has to grow the storage, so the order is also
    // checked across a reallocation.
    YArrayData array(2);
    EXPECT_EQ(array.addDataAt(&a, array.count()), 0);
    EXPECT_EQ(array.addDataAt(&c, array.count()), 1);
    EXPECT_EQ(array.addDataAt(&b, 1), 1);   // insert in the middle
    EXPECT_EQ(array.addDataAt(&d, 99), 3);  // past the end appends
    ASSERT_EQ(array.count(), 4);
    EXPECT_EQ(array.at<int>(0), &a);
    EXPECT_EQ(array.at<int>(1), &b);
    EXPECT_EQ(array.at<int>(2), &c);
    EXPECT_EQ(array.at<int>(3), &d);
    EXPECT_EQ(array.getData(4), nullptr);
    EXPECT_EQ(array.getData(-1), nullptr);

    EXPECT_EQ(array.removeDataAt(1), &b);
    EXPECT_TRUE(array.removeData(&d));
    EXPECT_FALSE(array.removeData(&d));
    EXPECT_EQ(array.removeDataAt(7), nullptr);
    ASSERT_EQ(array.count(), 2);
    EXPECT_EQ(array[0], &a);
    EXPECT_EQ(array[1], &c);
}

TEST(MemoryTest, BlocksAreZeroedAndResizable) {
    auto* p = static_cast<unsigned char*>(tmalloc(64));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
    // Marks the last byte of the old block, the first to be lost if the resize copied too little.
    p[63] = 7;
    p = static_cast<unsigned char*>(trealloc(p, 4096));
    EXPECT_EQ(p[63], 7);  // contents kept
    // Resizing to 0 counts as the release, so p is not freed again.
    EXPECT_EQ(trealloc(p, 0), nullptr);

    // tmalloc blocks may be released with free() by device libraries.
    std::free(tmalloc(16));

    auto* v = static_cast<long double*>(vMalloc(10 * sizeof(long double), 10));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 16, 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i], 0.0L);
    vFree(v);
}

TEST(MemoryTest, FailureThrowsInsteadOfReturningNull) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on impossible sizes instead of failing them";
#endif
    EXPECT_THROW(tmalloc(static_cast<size_t>(-1) / 2), std::bad_alloc);
    void* p = tmalloc(8);
    EXPECT_THROW(trealloc(p, static_cast<size_t>(-1) / 2), std::bad_alloc);
    // A failed resize leaves the old block untouched and still the caller's to release.
    txfree(p);  // still owned after the failed resize
}

// The heap report's block count and largest block follow every block handed
// out and released, in any order, through the table's growth and the sizes
// that do not pack (1 MB and more).
TEST(MemoryTest, HeapFiguresFollowLiveBlocks) {
    // Blocks allocated earlier in the process are counted too, so this snapshot is the zero point
    // for the figures below.
    const EngineHeapFigures before = sp_GetEngineHeapFigures();
    std::vector<void*> blocks;
    // The fixed seed makes the sizes and the release order the same on each run.
    std::mt19937 random(13);
    for (int i = 0; i < 20000; ++i) blocks.push_back(tmalloc(1 + random() % 3000));
    void* huge = tmalloc(size_t(3) << 20);
    blocks.push_back(tmalloc(5000));
    auto largestLive = [&] {
        long largest = before.largestBlock;
        // Usable size can exceed the requested size, and the heap figures are compared in usable
        // bytes.
        for (void* p : blocks) largest = std::max(largest, static_cast<long>(malloc_usable_size(p)));
        return largest;
    };
    EngineHeapFigures f = sp_GetEngineHeapFigures();
    // 20000 random blocks, the 3 MB block and the 5000-byte block make 20002.
    EXPECT_EQ(f.blocks, before.blocks + 20002);
    EXPECT_EQ(f.largestBlock, std::max(before.largestBlock, static_cast<long>(malloc_usable_size(huge))));

    txfree(huge);
    std::shuffle(blocks.begin(), blocks.end(), random);
    auto liveBytes = [&] {
        long bytes = before.bytes;
        for (void* p : blocks) bytes += static_cast<long>(malloc_usable_size(p));
        return bytes;
    };
    for (int round = 0; round < 3; ++round) {
        f = sp_GetEngineHeapFigures();
        EXPECT_EQ(f.blocks, before.blocks + static_cast<long>(blocks.size()));
        EXPECT_EQ(f.bytes, liveBytes());
        EXPECT_EQ(f.largestBlock, largestLive());
        // Release the half holding the largest blocks first, then the rest.
        std::sort(blocks.begin(), blocks.end(),
                  [](void* a, void* b) { return malloc_usable_size(a) < malloc_usable_size(b); });
        for (size_t keep = blocks.size() / 2; blocks.size() > keep; blocks.pop_back()) txfree(blocks.back());
        std::shuffle(blocks.begin(), blocks.end(), random);
    }
    for (void* p : blocks) txfree(p);
    blocks.clear();
    f = sp_GetEngineHeapFigures();
    EXPECT_EQ(f.blocks, before.blocks);
    EXPECT_EQ(f.bytes, before.bytes);
    EXPECT_EQ(f.largestBlock, before.largestBlock);

    // A block released with free() and handed out again at the same address
    // is one block, not two; a block that was never ours is ignored.
    void* p = tmalloc(40);
    std::free(p);
    void* q = tmalloc(40);
    // The allocator is free to return another address, so the count is checked here when the
    // address was reused.
    if (q == p) {
        EXPECT_EQ(sp_GetEngineHeapFigures().blocks, before.blocks + 1);
    }
    txfree(q);
    txfree(std::malloc(24));
    // If q got a different address, the entry for p, released with plain free(), is still counted,
    // hence the extra 1. The malloc block released just above changes nothing.
    EXPECT_EQ(sp_GetEngineHeapFigures().blocks, before.blocks + (q == p ? 0 : 1));
}
