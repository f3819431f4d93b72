#include "output/VudDataBuffer.h"

#include "platform/brismol/DataMessage.h"
#include "platform/brismol/Timer.h"

void VudDataBuffer::nextBlockFor(int bytes) {
    if (handler_->nextBlock(&block_, &capacity_, used_)) used_ = 0;
    if (!block_) {
        // The block it had is handed over or gone: nothing is held now.
        used_ = 0;
        capacity_ = 0;
    }
    if (!block_ || used_ + bytes > capacity_) throw VudDataBufferException();
}

bool VudDataBuffer::commit() {
    pending_ = false;
    return handler_->commit(used_);
}

void VudDataBuffer::close() {
    handler_->close(used_);
    block_ = nullptr;
    used_ = 0;
    capacity_ = 0;
}

bool VudDataBuffer::lastValue(double* out) const {
    if (pending_) *out = lastValue_;
    return pending_;
}

void simdata_FlushBuffer(VudDataBuffer& buffer) {
    if (buffer.used_ > 0 && buffer.handler_->nextBlock(&buffer.block_, &buffer.capacity_, buffer.used_))
        buffer.used_ = 0;
}

bool SharedBlockWriteDataHandler::nextBlock(uint8_t** block, int* capacity, int used) {
    SharedBlockManager* ring = blocks_;
    if (!ring) return false;
    if (currentBlock_ != -1) {
        ring->release(currentBlock_);
        const int64_t handed = currentBlock_;
        // The block is the sink's now, taken or not: it is never released twice.
        currentBlock_ = -1;
        const int r = sink_->addSharedBlock(vectorIndex_, handed, used);
        // A front end that did not answer does not stop the analysis.
        if (r != SinkOk && r != SinkNoResponse) {
            *block = nullptr;
            *capacity = 0;
            return false;
        }
    }
    count(used);
    int64_t id = -1;
    if (ring->alloc(block, &id) == 1) {
        // Every block is still with the reader: it is told of the blocks
        // held back, and one is waited for, as long as a reply is (a reader
        // that is gone or stuck fails the point, not the whole engine).
        sink_->deliverHeldNotices();
        const double deadline = sp_GetPerfTime() + DataMessageTranceiver::replyTimeout();
        do {
            ++faults_;
            if (!sink_->blocksCanReturn() || sp_GetPerfTime() > deadline) {
                *block = nullptr;
                *capacity = 0;
                return false;
            }
            sp_Sleep(1);
        } while (ring->alloc(block, &id) == 1);
    }
    currentBlock_ = int32_t(id);
    *capacity = int(ring->getBlockSize());
    return true;
}

void SharedBlockWriteDataHandler::close(int used) {
    SharedBlockManager* ring = blocks_;
    if (!ring || currentBlock_ == -1) return;
    ring->release(currentBlock_);
    if (sink_->addSharedBlock(vectorIndex_, currentBlock_, used) == SinkOk) count(used);
    sink_->finishVector(vectorIndex_);
    currentBlock_ = -1;
}

bool SharedBlockWriteDataHandler::commit(int used) { return sink_->dataWritten(vectorIndex_, int64_t(used)) == SinkOk; }
