// Sparse matrix: a large ordering keeps its active lines in an arena of
// their own, which reuses freed blocks, moves the live ones together between
// steps and hands lines to the heap once full. None of that may change an
// ordering: pivots, fill-ins and every factored value must be those of the
// lines on the heap, bit for bit.
#include "matrix/SparseMatrix.h"
#include "matrix/tests/MatrixTestSystems.h"

#include "matrix/SpLineArena.h"
#include "matrix/SpMatrixInternal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using matrix_test::CLD;
using matrix_test::Entry;
using spm::LineArena;

TEST(SparseLineArena, ClassesHoldWhatIsAskedInWholeUnits) {
    // bytes asked -> the class that holds them
    const std::pair<size_t, size_t> classes[] = {{1, 16},    {16, 16},   {17, 32},   {32, 32},   {33, 48},
                                                 {48, 48},   {49, 64},   {65, 96},   {96, 96},   {97, 128},
                                                 {120, 128}, {129, 192}, {193, 256}, {257, 384}, {3 << 20, 3 << 20}};
    for (auto [asked, held] : classes) EXPECT_EQ(LineArena::classBytes(asked), held) << asked;

    auto arena = LineArena::reserve(LineArena::kHugePage);
    ASSERT_TRUE(arena);
    // Column lines ask in 24-byte entries, row lines in 8: what may be used
    // is whole entries, at least what was asked, in a block of its class or
    // of one of the next two (blocks freed before serve too), and the block
    // comes back to the same request once freed.
    for (size_t unit : {size_t(24), size_t(8)})
        for (size_t entries = 1; entries < 300; ++entries) {
            size_t bytes = entries * unit;
            void* p = arena->allocate(bytes, unit);
            ASSERT_TRUE(p);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            EXPECT_EQ(bytes % unit, 0u);
            EXPECT_GE(bytes, entries * unit);
            EXPECT_GE(LineArena::classBytes(bytes), LineArena::classBytes(entries * unit));
            EXPECT_LE(LineArena::classBytes(bytes), 3 * LineArena::classBytes(entries * unit))
                << entries << " x " << unit;
            arena->deallocate(p, bytes);
            size_t again = entries * unit;
            EXPECT_EQ(arena->allocate(again, unit), p) << "a freed block serves its own class again";
            arena->deallocate(p, again);
        }
    EXPECT_EQ(arena->liveBytes(), 0u);
}

TEST(SparseLineArena, FreedBlocksServeSmallerClassesOnlyInWholeUnits) {
    auto arena = LineArena::reserve(LineArena::kHugePage);
    ASSERT_TRUE(arena);
    size_t big = 192;
    void* p = arena->allocate(big, 24);
    arena->deallocate(p, big);
    size_t asked = 96;  // two classes below: the 192-byte block serves it, all of it usable
    EXPECT_EQ(arena->allocate(asked, 24), p);
    EXPECT_EQ(asked, 192u);
    arena->deallocate(p, asked);
    // A 64-byte block holds two 24-byte entries only, which name the 48-byte
    // class: it must not serve a 48-byte request of such entries.
    size_t b64 = 64;
    void* q = arena->allocate(b64, 8);
    arena->deallocate(q, b64);
    size_t b48 = 48;
    void* r = arena->allocate(b48, 24);
    EXPECT_NE(r, q);
    EXPECT_EQ(b48, 48u);
    size_t b40 = 40;  // 8-byte entries fill it whole
    EXPECT_EQ(arena->allocate(b40, 8), q);
    EXPECT_EQ(b40, 64u);
}

TEST(SparseLineArena, CompactionMovesLiveBlocksDownWithTheirContent) {
    // The blocks are put in address order a digit of their places at a
    // time: a range of a few blocks takes one digit, the larger ones two
    // and three (the last with a large block at the bottom, never touched).
    struct Case {
        int blocks;
        size_t maxBytes;
        size_t bottomBytes;
    };
    for (const Case& c : {Case{12, 200, 0}, Case{400, 2000, 0}, Case{300, size_t(1) << 17, size_t(48) << 20}}) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks above " << c.bottomBytes << " bytes");
        auto arena = LineArena::reserve(64 * LineArena::kHugePage, 0);
        ASSERT_TRUE(arena);
        std::mt19937 rng(7);
        struct Held {
            unsigned char* p;
            size_t bytes;
            unsigned char fill;
        };
        std::vector<Held> held;
        if (c.bottomBytes) {
            size_t bytes = c.bottomBytes;
            void* bottom = arena->allocate(bytes, 8);
            ASSERT_TRUE(bottom);
            held.push_back({static_cast<unsigned char*>(bottom), bytes, 0});
        }
        for (int i = 0; i < c.blocks; ++i) {
            size_t bytes = size_t(16 + rng() % c.maxBytes) / 8 * 8;
            auto* p = static_cast<unsigned char*>(arena->allocate(bytes, 8));
            ASSERT_TRUE(p);
            const unsigned char fill = static_cast<unsigned char>(1 + i % 255);
            std::memset(p, fill, bytes);
            held.push_back({p, bytes, fill});
        }
        // Two blocks in three go, scattered among the kept ones (the large
        // one at the bottom among them).
        std::vector<Held> kept;
        for (size_t i = 0; i < held.size(); ++i)
            if (i % 3 != 0)
                arena->deallocate(held[i].p, held[i].bytes);
            else
                kept.push_back(held[i]);
        if (!c.bottomBytes) {  // else the large block is live
            EXPECT_TRUE(arena->wantsCompaction());
        }
        std::vector<LineArena::Block> blocks;
        for (size_t i = 0; i < kept.size(); ++i)
            blocks.push_back({reinterpret_cast<char*>(kept[i].p), uint32_t(LineArena::classBytes(kept[i].bytes)),
                              uint32_t(i)});
        std::shuffle(blocks.begin(), blocks.end(), rng);  // the owners' order is not the blocks'
        arena->compact(blocks);
        size_t total = 0;
        char* lowest = nullptr;
        char* expected = blocks.empty() ? nullptr : blocks.front().at;
        for (const LineArena::Block& b : blocks) {
            const Held& h = kept[b.owner];
            EXPECT_EQ(b.at, expected) << "blocks left in address order, without gaps";
            expected = b.at + b.bytes;
            for (size_t k = 0; k < h.bytes && h.fill; ++k)
                ASSERT_EQ(static_cast<unsigned char>(b.at[k]), h.fill) << "block " << int(h.fill) << " byte " << k;
            total += b.bytes;
            if (!lowest || b.at < lowest) lowest = b.at;
        }
        EXPECT_EQ(arena->usedBytes(), total) << "no gap is left between the moved blocks";
        EXPECT_EQ(arena->liveBytes(), total);
        EXPECT_FALSE(arena->wantsCompaction());
        // The next block comes from above the moved ones, not from a free list
        // into a moved block.
        size_t bytes = 256;
        auto* next = static_cast<char*>(arena->allocate(bytes, 8));
        EXPECT_EQ(next, lowest + total);
    }
}

TEST(SparseLineArena, AFullRangeSaysSoAndServesAgainOnceABlockIsFreed) {
    auto arena = LineArena::reserve(LineArena::kHugePage);
    ASSERT_TRUE(arena);
    std::vector<std::pair<void*, size_t>> blocks;
    for (;;) {
        size_t bytes = 65536;
        void* p = arena->allocate(bytes, 8);
        if (!p) break;
        blocks.push_back({p, bytes});
    }
    EXPECT_EQ(blocks.size(), LineArena::kHugePage / 65536);
    arena->deallocate(blocks[3].first, blocks[3].second);
    size_t bytes = 65536;
    EXPECT_EQ(arena->allocate(bytes, 8), blocks[3].first);
}

// Once the lines are gone the factor plan's scratch arrays take the memory
// they had; what the arena gives back reads as zeros after, what it keeps
// holds what was written.
TEST(SparseLineArena, ScratchAfterTheLinesUsesTheirMemoryAndKeepsWhatItIsToldTo) {
    const size_t huge = LineArena::kHugePage;
    auto arena = LineArena::reserve(8 * huge, 0);
    ASSERT_TRUE(arena);
    std::vector<std::pair<char*, size_t>> lines;
    for (int i = 0; i < 64; ++i) {
        size_t bytes = 65536;
        auto* p = static_cast<char*>(arena->allocate(bytes, 8));
        std::memset(p, 0x5a, bytes);
        lines.push_back({p, bytes});
    }
    char* lowest = lines.front().first;
    for (auto [p, bytes] : lines) arena->deallocate(p, bytes);
    std::vector<LineArena::Block> none;
    arena->compact(none);
    EXPECT_EQ(arena->usedBytes(), 0u);
    arena->giveBack(huge);  // keep the first large page
    EXPECT_EQ(lowest[huge - 1], 0x5a) << "kept memory lost its content";
    EXPECT_EQ(lowest[huge], 0) << "memory given back must read as zeros";
    EXPECT_EQ(lowest[3 * huge + 17], 0);
    auto* a = static_cast<char*>(arena->scratch(100));
    auto* b = static_cast<char*>(arena->scratch(3 * huge));
    EXPECT_EQ(a, lowest);
    EXPECT_EQ(b, lowest + 112) << "scratch blocks lie end to end, 16-byte aligned";
    EXPECT_EQ(arena->scratch(8 * huge), nullptr) << "a full range says so";
    std::memset(b, 1, 3 * huge);
    arena->discard(b, 3 * huge);
    EXPECT_EQ(b[huge], 0) << "a discarded scratch block's whole pages are given back";
    EXPECT_EQ(a[99], 0x5a) << "and nothing before it";
}

// The knobs of the line arena for one scope.
struct ArenaSettings {
    int from = spm::hugeLinesFrom;
    size_t bytes = spm::lineArenaBytes, slack = spm::lineCompactionSlack;
    ArenaSettings(int f, size_t b, size_t s) {
        spm::hugeLinesFrom = f;
        spm::lineArenaBytes = b;
        spm::lineCompactionSlack = s;
    }
    ~ArenaSettings() {
        spm::hugeLinesFrom = from;
        spm::lineArenaBytes = bytes;
        spm::lineCompactionSlack = slack;
    }
};

// A k x k mesh with a few long-range couplings and some one-way ones, so
// that lines grow unevenly and many leave early.
std::vector<Entry> unevenMesh(int k, unsigned seed, bool complex) {
    std::vector<Entry> es = matrix_test::meshEntries(k, seed, complex);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> node(1, k * k);
    for (int i = 0; i < 3 * k; ++i) {
        const int a = node(rng), b = node(rng);
        if (a == b) continue;
        es.push_back({a, b, CLD(-0.25L, complex ? 0.125L : 0)});
        if (i % 3) es.push_back({b, a, CLD(-0.5L, 0)});
        es.push_back({a, a, CLD(0.75L, 0)});
        es.push_back({b, b, CLD(0.75L, 0)});
    }
    return es;
}

struct Outcome {
    int result = 0, fillins = 0;
    std::vector<int> rowMap, colMap;
    std::vector<std::tuple<int, int, int, std::string>> elements;
    std::string solution;
};

// mode: 0 real, 1 truncated, 2 complex
Outcome orderOnce(const std::vector<Entry>& es, int mode, double denseDensity) {
    SparseMatrix* m = mat_Create(0, mode == 2, nullptr);
    m->denseDensity = denseDensity;
    mat_Clear(m);
    for (const Entry& e : es) {
        SpElement* v = mat_GetElement(m, e.row, e.col);
        v->real += e.v.real();
        if (mode == 2) v->imag += e.v.imag();
    }
    Outcome o;
    o.result = mat_ReorderAndFactor(m, nullptr, 1e-3L, 0, 1, mode == 1);
    o.fillins = mat_FillinCount(m);
    o.rowMap.assign(m->extToIntRowMap + 1, m->extToIntRowMap + m->size + 1);
    o.colMap.assign(m->extToIntColMap + 1, m->extToIntColMap + m->size + 1);
    o.solution = matrix_test::solutionBits(m);
    o.elements = matrix_test::elementBits(m);
    mat_Destroy(m);
    return o;
}

TEST(SparseLineArena, OrderingsComeOutAsWithLinesOnTheHeap) {
    struct Case {
        const char* name;
        int k;
        int mode;
        double denseDensity;
    };
    const Case cases[] = {
        {"real, sparse to the end", 16, 0, 2.0},
        {"real, default dense switch", 16, 0, spm::kDenseDensity},
        {"truncated", 14, 1, spm::kDenseDensity},
        {"complex", 14, 2, spm::kDenseDensity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Entry> es = unevenMesh(c.k, 3, c.mode == 2);
        Outcome heap;
        {
            ArenaSettings off(INT_MAX, spm::lineArenaBytes, spm::lineCompactionSlack);
            heap = orderOnce(es, c.mode, c.denseDensity);
        }
        ASSERT_EQ(heap.result, MAT_OK);
        ASSERT_GT(heap.fillins, 200);
        // Compaction whenever freed blocks outweigh live ones; and a range
        // of a few pages, which the lines outgrow, so that some of them go
        // to the heap and the rest stay in the range.
        for (size_t bytes : {size_t(1) << 30, size_t(16384)}) {
            SCOPED_TRACE(bytes);
            ArenaSettings on(0, bytes, 0);
            const Outcome arena = orderOnce(es, c.mode, c.denseDensity);
            EXPECT_EQ(arena.result, heap.result);
            EXPECT_EQ(arena.fillins, heap.fillins);
            EXPECT_EQ(arena.rowMap, heap.rowMap);
            EXPECT_EQ(arena.colMap, heap.colMap);
            EXPECT_EQ(arena.elements, heap.elements);
            EXPECT_EQ(arena.solution, heap.solution);
        }
    }
}

// Running out of memory anywhere in an ordering whose lines are in the
// arena leaves a matrix that orders again to the same factors.
TEST(SparseLineArena, OutOfMemoryWithLinesInTheArenaOrdersAgain) {
    ArenaSettings on(0, size_t(1) << 30, 0);
    const std::vector<Entry> es = unevenMesh(6, 5, false);
    const Outcome ref = orderOnce(es, 0, spm::kDenseDensity);
    ASSERT_EQ(ref.result, MAT_OK);
    int failures = 0;
    for (long at = 0; at < 20000; ++at) {
        SCOPED_TRACE(at);
        SparseMatrix* m = mat_Create(0, 0, nullptr);
        std::vector<SpElement*> ptr;
        matrix_test::loadThrough(m, ptr, es, false);
        spm::failAllocAfter = at;
        const int first = mat_ReorderAndFactor(m, nullptr, 1e-3L, 0, 1, 0);
        const bool failed = spm::failAllocAfter < 0;
        spm::failAllocAfter = -1;
        if (!failed) {
            EXPECT_EQ(first, MAT_OK);
            mat_Destroy(m);
            break;
        }
        ++failures;
        ASSERT_TRUE(first == MAT_E_NOMEM || first == MAT_OK) << first;
        matrix_test::loadThrough(m, ptr, es, false);
        EXPECT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
        mat_Destroy(m);
    }
    EXPECT_GT(failures, 20);
}

}  // namespace
