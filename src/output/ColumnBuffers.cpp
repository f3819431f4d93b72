#include "output/ColumnBuffers.h"

#include <climits>

#include "platform/brismol/Timer.h"

void ColumnBuffers::start(std::shared_ptr<NewVudData> sink, const SharedBlockToken& ring, size_t count) {
    columns_ = std::vector<Column>();
    count_ = count;
    sink_ = std::move(sink);
    ring_ = ring;
    blocks_ = ring_.get();
    base_ = blocks_ ? blocks_->writerBase() : nullptr;
    const int64_t size = blocks_ ? blocks_->getBlockSize() : 0;
    blockSize_ = size > 0 && size < int64_t(kNoBlock) ? uint32_t(size) : 0;
    faults_ = 0;
}

void ColumnBuffers::clear() {
    columns_ = std::vector<Column>();
    count_ = 0;
    blocks_ = nullptr;
    base_ = nullptr;
    blockSize_ = 0;
    ring_.destroy();
    sink_.reset();
}

void ColumnBuffers::next(size_t k, uint32_t bytes) {
    if (!handOver(k) || bytes > blockSize_) throw VudDataBufferException();
}

bool ColumnBuffers::handOver(size_t k) {
    SharedBlockManager* ring = blocks_;
    if (!ring || blockSize_ == 0) return false;
    Column& c = columns_[k];
    const uint32_t used = c.used == kNoBlock ? 0 : c.used;
    if (c.block != -1) {
        ring->release(c.block);
        const int64_t handed = c.block;
        // The block is the sink's now, taken or not: it is never released twice.
        c.block = -1;
        c.used = kNoBlock;
        const int r = sink_->addSharedBlock(int(k), handed, used);
        // A front end that did not answer does not stop the analysis.
        if (r != SinkOk && r != SinkNoResponse) return false;
    }
    // The total stops at its largest value rather than come round to
    // "nothing handed over yet".
    c.total = uint64_t(c.total) + used > UINT32_MAX ? UINT32_MAX : c.total + used;
    uint8_t* block = nullptr;
    int64_t id = -1;
    while (ring->alloc(&block, &id) == 1) {
        // Every block is still with the reader: wait for one to come back.
        ++faults_;
        sp_Sleep(1);
    }
    c.block = int32_t(id);
    c.used = 0;
    return true;
}

void ColumnBuffers::flush(size_t k) {
    if (!made()) return;
    const Column& c = columns_[k];
    if (c.block != -1 && c.used > 0) handOver(k);
}

bool ColumnBuffers::commit(size_t k) {
    const int64_t used = made() && columns_[k].block != -1 ? int64_t(columns_[k].used) : 0;
    return sink_ && sink_->dataWritten(int(k), used) == SinkOk;
}

void ColumnBuffers::close(size_t k) {
    if (!made()) return;
    Column& c = columns_[k];
    if (blocks_ && c.block != -1) {
        blocks_->release(c.block);
        if (sink_->addSharedBlock(int(k), c.block, c.used) == SinkOk)
            c.total = uint64_t(c.total) + c.used > UINT32_MAX ? UINT32_MAX : c.total + c.used;
        sink_->finishVector(int(k));
    }
    c.block = -1;
    c.used = kNoBlock;
}
