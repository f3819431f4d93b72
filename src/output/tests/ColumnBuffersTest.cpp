// The folded column buffers of an output over a real ring: blocks filled in
// step across the columns, values that end a block or do not fit the rest of
// one, refusals, a ring too small for the writer, and what they hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "output/ColumnBuffers.h"
#include "output/tests/RecordingSink.h"

namespace {

std::vector<double> blockValues(const SharedBlockManager& ring, int64_t block, int64_t bytes) {
    std::vector<double> v(size_t(bytes) / 8);
    std::memcpy(v.data(), ring.blockData(block), size_t(bytes));
    return v;
}

}  // namespace

TEST(ColumnBuffers, ColumnsFillTheirOwnBlocksAndHandThemOverUnderTheirIndex) {
    // Blocks of three reals; three columns, seven points. The sink gives no
    // block back: the ring has room for every block the test fills.
    SharedBlockToken ring(24, 12);
    ASSERT_TRUE(ring.get());
    auto sink = std::make_shared<RecordingSink>();
    ColumnBuffers buffers;
    buffers.start(sink, ring, 3);
    for (int p = 0; p < 7; ++p) {
        buffers.appendReal(0, p);
        const double row[2] = {10.0 + p, 20.0 + p};
        buffers.appendReals(1, row, 2);
        // The third value fills a block exactly: nothing is handed over until the fourth.
        if (p == 2) {
            EXPECT_TRUE(sink->handovers.empty());
        }
    }
    // Points 0-2 and 3-5 of each column, in column order at the point that needed a block.
    ASSERT_EQ(sink->handovers.size(), 6u);
    for (size_t h = 0; h < 6; ++h) {
        const RecordingSink::Handover& d = sink->handovers[h];
        EXPECT_EQ(d.index, int(h % 3));
        EXPECT_EQ(d.bytes, 24);
        const double first = 10.0 * d.index + 3.0 * double(h / 3);
        EXPECT_EQ(blockValues(*ring.get(), d.block, d.bytes), (std::vector<double>{first, first + 1, first + 2}));
    }
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(buffers.totalBytes(k), 48u);
        EXPECT_TRUE(buffers.commit(k));
    }
    ASSERT_EQ(sink->written.size(), 3u);
    EXPECT_EQ(sink->written[2].index, 2);
    EXPECT_EQ(sink->written[2].bytes, 8);

    // A flush hands the part-filled block over; a second one has nothing to hand.
    buffers.flush(1);
    buffers.flush(1);
    ASSERT_EQ(sink->handovers.size(), 7u);
    EXPECT_EQ(sink->handovers[6].index, 1);
    EXPECT_EQ(blockValues(*ring.get(), sink->handovers[6].block, 8), std::vector<double>{16});
    EXPECT_EQ(buffers.totalBytes(1), 56u);

    // Close hands the last blocks over and finishes each vector once; the
    // flushed column has a fresh block with nothing in it.
    for (size_t k = 0; k < 3; ++k) buffers.close(k);
    for (size_t k = 0; k < 3; ++k) buffers.close(k);
    ASSERT_EQ(sink->handovers.size(), 10u);
    EXPECT_EQ(sink->handovers[7].bytes, 8);
    EXPECT_EQ(sink->handovers[8].bytes, 0);
    EXPECT_EQ(sink->finished, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(buffers.currentBlock(0), -1);
    EXPECT_EQ(buffers.faults(), 0);
}

TEST(ColumnBuffers, AComplexValueNeverSplitsAcrossBlocks) {
    // 40 bytes: two complex values and 8 bytes that none fits in.
    SharedBlockToken ring(40, 4);
    auto sink = std::make_shared<RecordingSink>();
    ColumnBuffers buffers;
    buffers.start(sink, ring, 2);
    for (int p = 0; p < 3; ++p) {
        const double row[4] = {1.0 + p, -1.0 - p, 100.0 + p, -100.0 - p};
        buffers.appendComplexes(0, row, 2);
    }
    ASSERT_EQ(sink->handovers.size(), 2u);
    for (const RecordingSink::Handover& d : sink->handovers) {
        EXPECT_EQ(d.bytes, 32);
        const double base = d.index == 0 ? 1.0 : 100.0;
        EXPECT_EQ(blockValues(*ring.get(), d.block, d.bytes), (std::vector<double>{base, -base, base + 1, -base - 1}));
    }
    buffers.close(0);
    buffers.close(1);
    ASSERT_EQ(sink->handovers.size(), 4u);
    EXPECT_EQ(blockValues(*ring.get(), sink->handovers[3].block, 16), (std::vector<double>{102, -102}));
}

TEST(ColumnBuffers, ARefusedBlockStopsItsColumnButNoAnswerDoesNot) {
    SharedBlockToken ring(16, 8);
    auto sink = std::make_shared<RecordingSink>();
    ColumnBuffers buffers;
    buffers.start(sink, ring, 2);
    // No reply from a front end: the analysis goes on.
    sink->answer = SinkNoResponse;
    for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(buffers.appendReal(0, i));
    EXPECT_EQ(sink->handovers.size(), 2u);
    EXPECT_EQ(buffers.totalBytes(0), 32u);

    sink->answer = SinkWriteFailed;
    buffers.appendReal(1, 1);
    buffers.appendReal(1, 2);
    EXPECT_THROW(buffers.appendReal(1, 3), VudDataBufferException);
    ASSERT_EQ(sink->handovers.size(), 3u);
    EXPECT_EQ(buffers.currentBlock(1), -1);
    EXPECT_EQ(buffers.totalBytes(1), 0u);
    EXPECT_FALSE(buffers.commit(1));
    // The refused block is the sink's: a flush or close neither hands it
    // over again nor finishes a vector that holds no block.
    buffers.flush(1);
    buffers.close(1);
    EXPECT_EQ(sink->handovers.size(), 3u);
    EXPECT_TRUE(sink->finished.empty());

    // No ring: nothing to write into, and nothing to close.
    ColumnBuffers none;
    none.start(sink, SharedBlockToken(), 1);
    EXPECT_THROW(none.appendReal(0, 1), VudDataBufferException);
    const double z[2] = {0, 0};
    EXPECT_THROW(none.appendComplexes(0, z, 1), VudDataBufferException);
    none.close(0);
    EXPECT_TRUE(sink->finished.empty());
}

TEST(ColumnBuffers, ARingTooSmallForTheColumnsWaitsForTheReaderAndCountsTheWaits) {
    // Two columns, two blocks: the second column's first block has to wait
    // until the reader gives the first column's back.
    SharedBlockToken ring(16, 2);
    SharedBlockManager* blocks = ring.get();
    auto sink = std::make_shared<RecordingSink>();
    ColumnBuffers buffers;
    buffers.start(sink, ring, 2);
    buffers.appendReal(0, 1);
    buffers.appendReal(0, 2);
    buffers.appendReal(1, 10);
    const int64_t first = buffers.currentBlock(0);
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        blocks->recycle(first);
    });
    // Column 0 hands its full block over and finds every block in use.
    buffers.appendReal(0, 3);
    reader.join();
    EXPECT_GE(buffers.faults(), 5);
    ASSERT_EQ(sink->handovers.size(), 1u);
    EXPECT_EQ(sink->handovers[0].block, first);
    EXPECT_EQ(buffers.currentBlock(0), first);
    EXPECT_EQ(blockValues(*blocks, first, 8), std::vector<double>{3});
}

TEST(ColumnBuffers, TheBuffersHoldTheSinkAndTheRingUntilCleared) {
    const int rings = sp_SharedBlockRingCount();
    auto sink = std::make_shared<RecordingSink>();
    std::weak_ptr<RecordingSink> watched = sink;
    ColumnBuffers buffers;
    {
        SharedBlockToken ring(16, 4);
        buffers.start(sink, ring, 2);
    }
    sink.reset();
    ASSERT_EQ(sp_SharedBlockRingCount(), rings + 1);
    for (int i = 0; i < 3; ++i) buffers.appendReal(1, i);
    buffers.close(0);
    buffers.close(1);
    ASSERT_TRUE(watched.lock());
    EXPECT_EQ(watched.lock()->finished, std::vector<int>{1});
    buffers.clear();
    EXPECT_EQ(buffers.size(), 0u);
    EXPECT_FALSE(watched.lock());
    EXPECT_EQ(sp_SharedBlockRingCount(), rings);
}

TEST(ColumnBuffers, ColumnsNoValueReachedReadAsEmptyAndTheFirstAppendMakesThemAll) {
    // While a sink takes whole rows no column is appended to: each still
    // answers as one that never had a block, and a flush, commit or close
    // hands nothing over. Rows that later go to the blocks find every
    // column there, its earlier reads unchanged.
    SharedBlockToken ring(24, 12);
    ASSERT_TRUE(ring.get());
    auto sink = std::make_shared<RecordingSink>();
    ColumnBuffers buffers;
    buffers.start(sink, ring, 4);
    EXPECT_EQ(buffers.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(buffers.currentBlock(k), -1);
        EXPECT_EQ(buffers.totalBytes(k), 0u);
        buffers.flush(k);
        EXPECT_TRUE(buffers.commit(k));
    }
    EXPECT_TRUE(sink->handovers.empty());
    ASSERT_EQ(sink->written.size(), 4u);
    for (const auto& w : sink->written) EXPECT_EQ(w.bytes, 0);

    const double row[3] = {1.5, 2.5, 3.5};
    buffers.appendReals(1, row, 3);
    buffers.appendReal(0, 0.5);
    EXPECT_EQ(buffers.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NE(buffers.currentBlock(k), -1) << k;
        buffers.close(k);
    }
    ASSERT_EQ(sink->handovers.size(), 4u);
    for (const auto& h : sink->handovers) {
        EXPECT_EQ(h.bytes, 8);
        EXPECT_EQ(blockValues(*ring.get(), h.block, h.bytes), std::vector<double>{0.5 + h.index});
    }
    EXPECT_EQ(sink->finished, (std::vector<int>{0, 1, 2, 3}));

    // A fresh start forgets the columns made before it, blocks and totals:
    // the new columns are made again, empty, by their first append.
    buffers.appendReal(2, 9.0);
    ASSERT_NE(buffers.currentBlock(2), -1);
    buffers.start(sink, ring, 3);
    EXPECT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers.currentBlock(2), -1);
    EXPECT_EQ(buffers.totalBytes(2), 0u);
    buffers.close(2);
    EXPECT_EQ(sink->finished.size(), 4u);
    buffers.appendReal(0, 7.0);
    EXPECT_EQ(buffers.currentBlock(2), -1);
    EXPECT_EQ(buffers.totalBytes(2), 0u);
    buffers.clear();
    EXPECT_EQ(buffers.size(), 0u);
}
