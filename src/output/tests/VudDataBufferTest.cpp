// Value buffers over a handler of the test's own, and the shared-block
// handler over a real ring with a sink that records what reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "output/VudDataBuffer.h"
#include "output/tests/RecordingSink.h"

namespace {

// Supplies blocks of a fixed size from its own storage and keeps the
// contents of every block handed over.
class BlockList : public WriteDataHandler {
public:
    explicit BlockList(int size) : size_(size) {}
    bool nextBlock(uint8_t** block, int* capacity, int used) override {
        ++calls;
        if (current_) handed.emplace_back(current_, current_ + used);
        if (refuse) return false;
        storage_.emplace_back(size_t(size_), 0);
        current_ = storage_.back().data();
        *block = current_;
        *capacity = size_;
        return true;
    }
    bool commit(int used) override {
        committed = used;
        return true;
    }
    // The values of a handed-over block.
    std::vector<double> values(size_t i) const {
        std::vector<double> v(handed[i].size() / 8);
        std::memcpy(v.data(), handed[i].data(), handed[i].size());
        return v;
    }
    int calls = 0;
    int committed = -1;
    bool refuse = false;
    std::vector<std::vector<uint8_t>> handed;

private:
    int size_;
    uint8_t* current_ = nullptr;
    std::vector<std::vector<uint8_t>> storage_;
};

}  // namespace

TEST(VudDataBuffer, RealsFillBlockAfterBlockWithoutSplittingAValue) {
    auto list = std::make_unique<BlockList>(24);
    BlockList& h = *list;
    VudDataBuffer buffer(std::move(list));
    double last = -1;
    EXPECT_FALSE(buffer.lastValue(&last));
    EXPECT_EQ(last, -1);
    for (int i = 1; i <= 7; ++i) ASSERT_TRUE(buffer.appendReal(i));
    // Three to a block; the seventh starts the third block.
    ASSERT_EQ(h.handed.size(), 2u);
    EXPECT_EQ(h.values(0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(h.values(1), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(buffer.used(), 8);
    EXPECT_TRUE(buffer.lastValue(&last));
    EXPECT_EQ(last, 7);

    // Exactly 8 bytes left: one more real without asking for a block.
    buffer.appendReal(8);
    const int calls = h.calls;
    buffer.appendReal(9);
    EXPECT_EQ(h.calls, calls);
    EXPECT_EQ(buffer.used(), 24);
    buffer.appendReal(10);
    EXPECT_EQ(h.calls, calls + 1);
    EXPECT_EQ(h.values(2), (std::vector<double>{7, 8, 9}));

    // A commit reports the bytes of the current block and clears pending.
    EXPECT_TRUE(buffer.commit());
    EXPECT_EQ(h.committed, 8);
    last = -1;
    EXPECT_FALSE(buffer.lastValue(&last));
    EXPECT_EQ(last, -1);

    // A flush hands the part-filled block over and keeps pending as it was.
    buffer.appendReal(11);
    simdata_FlushBuffer(buffer);
    EXPECT_EQ(h.values(3), (std::vector<double>{10, 11}));
    EXPECT_EQ(buffer.used(), 0);
    EXPECT_TRUE(buffer.lastValue(&last));
    const int afterFlush = h.calls;
    simdata_FlushBuffer(buffer);  // nothing in the block: nothing happens
    EXPECT_EQ(h.calls, afterFlush);
}

TEST(VudDataBuffer, AnOwnedHandlerGoesWithItsBufferABorrowedOneStays) {
    // A handler that says when it goes.
    struct Counted : BlockList {
        explicit Counted(int* gone) : BlockList(16), gone_(gone) {}
        ~Counted() override { ++*gone_; }
        int* gone_;
    };
    int gone = 0;
    {
        VudDataBuffer owner(std::make_unique<Counted>(&gone));
        ASSERT_TRUE(owner.appendReal(1.5));
        // Moved twice: the handler still goes exactly once, with the last holder.
        VudDataBuffer moved(std::move(owner));
        VudDataBuffer last(std::make_unique<Counted>(&gone));
        last = std::move(moved);
        EXPECT_EQ(gone, 1);  // the one `last` held before
        ASSERT_TRUE(last.appendReal(2.5));
        ASSERT_TRUE(last.appendReal(3.5));
        EXPECT_EQ(static_cast<BlockList&>(last.handler()).values(0), (std::vector<double>{1.5, 2.5}));
    }
    EXPECT_EQ(gone, 2);
    Counted kept(&gone);
    {
        std::vector<VudDataBuffer> buffers;
        buffers.emplace_back(kept);
        buffers.emplace_back(kept);  // the vector grows: the first buffer moves
        for (VudDataBuffer& buffer : buffers) ASSERT_TRUE(buffer.appendReal(4.0));
        EXPECT_EQ(&buffers[0].handler(), &kept);
    }
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(kept.calls, 2);
}

TEST(VudDataBuffer, ComplexValuesNeverSplitAndLeaveTheLastRealAlone) {
    auto list = std::make_unique<BlockList>(40);
    BlockList& h = *list;
    VudDataBuffer buffer(std::move(list));
    const double a[2] = {1, -1}, b[2] = {2, -2}, c[2] = {3, -3};
    buffer.appendComplex(a);
    double last = -1;
    EXPECT_TRUE(buffer.lastValue(&last));
    EXPECT_EQ(last, 0);  // no real appended yet
    buffer.appendReal(0.5);
    buffer.appendComplex(b);  // 16 + 8 + 16 = 40: fills the block exactly
    EXPECT_EQ(h.calls, 1);
    buffer.appendReal(0.75);
    buffer.appendComplex(c);
    EXPECT_TRUE(buffer.lastValue(&last));
    EXPECT_EQ(last, 0.75);
    ASSERT_EQ(h.handed.size(), 1u);
    EXPECT_EQ(h.values(0), (std::vector<double>{1, -1, 0.5, 2, -2}));
    // With 16 bytes left after a real and a complex, the next complex still fits...
    EXPECT_EQ(buffer.used(), 24);
    buffer.appendComplex(a);
    EXPECT_EQ(h.calls, 2);
    // ... and with 0 left it asks first.
    buffer.appendComplex(a);
    EXPECT_EQ(h.calls, 3);
    EXPECT_EQ(h.values(1), (std::vector<double>{0.75, 3, -3, 1, -1}));

    // 8 bytes left: a complex value goes whole into the next block.
    auto small = std::make_unique<BlockList>(24);
    BlockList& s = *small;
    VudDataBuffer pairs(std::move(small));
    pairs.appendComplex(a);
    pairs.appendComplex(b);
    EXPECT_EQ(s.calls, 2);
    EXPECT_EQ(s.values(0), (std::vector<double>{1, -1}));
    EXPECT_EQ(pairs.used(), 16);
}

TEST(VudDataBuffer, AValueNoBlockTakesThrows) {
    // The base handler supplies nothing.
    VudDataBuffer bare(std::make_unique<WriteDataHandler>());
    EXPECT_THROW(bare.appendReal(1), VudDataBufferException);
    const double z[2] = {0, 0};
    EXPECT_THROW(bare.appendComplex(z), VudDataBufferException);
    EXPECT_FALSE(bare.commit());

    auto list = std::make_unique<BlockList>(16);
    BlockList& h = *list;
    VudDataBuffer buffer(std::move(list));
    buffer.appendReal(1);
    buffer.appendReal(2);
    h.refuse = true;
    EXPECT_THROW(buffer.appendReal(3), VudDataBufferException);
    EXPECT_EQ(h.values(0), (std::vector<double>{1, 2}));
}

TEST(SharedBlockHandler, FilledBlocksReachTheSinkAndAReaderOfTheirOwn) {
    SharedBlockToken ring(32, 4, RingMemory::Shared);
    ASSERT_TRUE(ring.get());
    auto sink = std::make_shared<RecordingSink>();
    VudDataBuffer buffer(std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 7));
    for (int i = 0; i < 10; ++i) buffer.appendReal(0.5 * i);
    ASSERT_EQ(sink->handovers.size(), 2u);
    EXPECT_EQ(sink->handovers[0].index, 7);
    EXPECT_EQ(sink->handovers[0].bytes, 32);
    EXPECT_NE(sink->handovers[0].block, sink->handovers[1].block);
    EXPECT_EQ(buffer.handler().totalBytes(), 64);

    // A front end maps the ring by its name and reads the handed-over blocks.
    auto reader = SharedBlockManager::open(ring.get()->name());
    ASSERT_TRUE(reader);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(reader->blockState(sink->handovers[size_t(k)].block), 2);
        double v[4];
        std::memcpy(v, reader->blockData(sink->handovers[size_t(k)].block), sizeof v);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(v[j], 0.5 * (4 * k + j));
    }

    EXPECT_TRUE(buffer.commit());
    ASSERT_EQ(sink->written.size(), 1u);
    EXPECT_EQ(sink->written[0].index, 7);
    EXPECT_EQ(sink->written[0].bytes, 16);

    // Close hands the last block over and finishes the vector once.
    buffer.close();
    ASSERT_EQ(sink->handovers.size(), 3u);
    EXPECT_EQ(sink->handovers[2].bytes, 16);
    EXPECT_EQ(sink->finished, std::vector<int>{7});
    EXPECT_EQ(buffer.handler().totalBytes(), 80);
    buffer.close();
    EXPECT_EQ(sink->handovers.size(), 3u);
    EXPECT_EQ(sink->finished.size(), 1u);
}

TEST(SharedBlockHandler, ARefusedBlockStopsTheBufferButNoAnswerDoesNot) {
    SharedBlockToken ring(16, 8);
    auto sink = std::make_shared<RecordingSink>();
    // The sink got no reply from a front end: the analysis goes on.
    sink->answer = SinkNoResponse;
    VudDataBuffer patient(std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 0));
    for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(patient.appendReal(i));
    EXPECT_EQ(sink->handovers.size(), 2u);

    sink->answer = SinkWriteFailed;
    sink->handovers.clear();
    VudDataBuffer refused(std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 1));
    refused.appendReal(1);
    refused.appendReal(2);
    EXPECT_THROW(refused.appendReal(3), VudDataBufferException);
    ASSERT_EQ(sink->handovers.size(), 1u);
    const auto& handler = static_cast<const SharedBlockWriteDataHandler&>(refused.handler());
    EXPECT_EQ(handler.currentBlock(), -1);
    EXPECT_EQ(handler.totalBytes(), 0);
    // The refused block is the sink's: close neither hands it over again
    // nor finishes a vector that holds no block.
    refused.close();
    EXPECT_EQ(sink->handovers.size(), 1u);
    EXPECT_TRUE(sink->finished.empty());

    // A handler that never got a block: close tells the sink nothing.
    VudDataBuffer idle(std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 2));
    idle.close();
    EXPECT_EQ(sink->handovers.size(), 1u);
    EXPECT_TRUE(sink->finished.empty());

    // No ring behind the token: nothing to write into.
    VudDataBuffer none(std::make_unique<SharedBlockWriteDataHandler>(sink, SharedBlockToken(), 3));
    EXPECT_THROW(none.appendReal(1), VudDataBufferException);
}

TEST(SharedBlockHandler, AFullRingWaitsForTheReaderAndCountsTheWait) {
    SharedBlockToken ring(16, 1);
    SharedBlockManager* blocks = ring.get();
    ASSERT_TRUE(blocks);
    auto sink = std::make_shared<RecordingSink>();
    VudDataBuffer buffer(std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 0));
    buffer.appendReal(1);
    buffer.appendReal(2);
    // The only block goes to a reader that gives it back 30 ms later.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        blocks->recycle(0);
    });
    buffer.appendReal(3);
    reader.join();
    EXPECT_GE(buffer.handler().faultCount(), 5);
    EXPECT_EQ(sink->handovers.size(), 1u);
    double v;
    std::memcpy(&v, blocks->blockData(0), 8);
    EXPECT_EQ(v, 3);
}

TEST(SharedBlockHandler, AHandlerKeepsTheSinkAndTheRingTillItGoes) {
    const int rings = sp_SharedBlockRingCount();
    auto sink = std::make_shared<RecordingSink>();
    std::weak_ptr<RecordingSink> watched = sink;
    std::unique_ptr<SharedBlockWriteDataHandler> first, second;
    {
        SharedBlockToken ring(16, 4);
        first = std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 0);
        second = std::make_unique<SharedBlockWriteDataHandler>(sink, ring, 1);
    }
    VudDataBuffer a(*first), b(*second);
    for (int i = 0; i < 3; ++i) {
        a.appendReal(i);
        b.appendReal(10 + i);
    }
    // Each handler hands its blocks over under its own vector index.
    ASSERT_EQ(sink->handovers.size(), 2u);
    EXPECT_EQ(sink->handovers[0].index, 0);
    EXPECT_EQ(sink->handovers[1].index, 1);
    EXPECT_NE(sink->handovers[0].block, sink->handovers[1].block);
    EXPECT_EQ(first->totalBytes(), 16);
    EXPECT_EQ(second->totalBytes(), 16);
    // The output let go of its own holders of the sink and the ring; the
    // handlers still hold both, until the last of them goes.
    sink.reset();
    a.close();
    b.close();
    EXPECT_EQ(watched.lock()->finished, (std::vector<int>{0, 1}));
    first.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(sp_SharedBlockRingCount(), rings + 1);
    second.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(sp_SharedBlockRingCount(), rings);
}
