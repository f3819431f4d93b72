// Value buffers of the saved vectors and the handlers that supply their
// blocks. A buffer stores 8-byte reals or 16-byte complex values into the
// block it holds and asks its handler for the next block when the value does
// not fit; the shared-block handler takes blocks from the output's ring and
// hands every filled one to the result sink.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "output/VudData.h"

// A value no block can take: the sink refused the last block, or there is no ring.
struct VudDataBufferException {};

class WriteDataHandler {
public:
    virtual ~WriteDataHandler() = default;
    // Hands the block over (`used` bytes filled) and supplies the next one;
    // false when it supplied none.
    virtual bool nextBlock(uint8_t** block, int* capacity, int used) {
        (void)block, (void)capacity, (void)used;
        return false;
    }
    virtual void close(int used) { (void)used; }
    // Reports the bytes filled in the current block; true when the consumer took the report.
    virtual bool commit(int used) {
        (void)used;
        return false;
    }
    // Bytes handed over and accepted so far.
    virtual int64_t totalBytes() const { return 0; }
    // Times the writer found every block in use and waited.
    virtual int faultCount() const { return 0; }
};

class VudDataBuffer {
public:
    // Owns its handler: deleted with the buffer.
    explicit VudDataBuffer(std::unique_ptr<WriteDataHandler> handler) : handler_(handler.release()), owned_(true) {}
    // A handler its owner keeps for longer than the buffer.
    explicit VudDataBuffer(WriteDataHandler& handler) : handler_(&handler) {}
    ~VudDataBuffer() {
        if (owned_) delete handler_;
    }
    VudDataBuffer(VudDataBuffer&& other) noexcept { *this = std::move(other); }
    VudDataBuffer& operator=(VudDataBuffer&& other) noexcept {
        if (this == &other) return *this;
        if (owned_) delete handler_;
        handler_ = other.handler_;
        block_ = other.block_;
        used_ = other.used_;
        capacity_ = other.capacity_;
        lastValue_ = other.lastValue_;
        pending_ = other.pending_;
        owned_ = other.owned_;
        other.handler_ = nullptr;
        other.owned_ = false;
        return *this;
    }
    VudDataBuffer(const VudDataBuffer&) = delete;
    VudDataBuffer& operator=(const VudDataBuffer&) = delete;

    // Both answer true; a value that no block can take throws VudDataBufferException.
    bool appendReal(double value) {
        lastValue_ = value;
        pending_ = true;
        if (used_ + 8 > capacity_) nextBlockFor(8);
        std::memcpy(block_ + used_, &value, 8);
        used_ += 8;
        return true;
    }
    // Real part first; never split across blocks. The last value stays.
    bool appendComplex(const double value[2]) {
        pending_ = true;
        if (used_ + 16 > capacity_) nextBlockFor(16);
        std::memcpy(block_ + used_, value, 16);
        used_ += 16;
        return true;
    }
    bool commit();
    void close();
    // The last real appended, when anything was appended since the last commit.
    bool lastValue(double* out) const;

    WriteDataHandler& handler() { return *handler_; }
    const WriteDataHandler& handler() const { return *handler_; }
    int used() const { return used_; }
    int capacity() const { return capacity_; }

private:
    void nextBlockFor(int bytes);
    friend void simdata_FlushBuffer(VudDataBuffer& buffer);

    WriteDataHandler* handler_ = nullptr;
    uint8_t* block_ = nullptr;
    int used_ = 0;
    int capacity_ = 0;
    double lastValue_ = 0.0;
    bool pending_ = false;
    bool owned_ = false;  // the handler goes with the buffer
};

// Hands the partly filled block over (nothing when it holds nothing).
void simdata_FlushBuffer(VudDataBuffer& buffer);

// Blocks from the output's ring, handed to the output's sink for one vector.
class SharedBlockWriteDataHandler : public WriteDataHandler {
public:
    // Holds the sink and the ring until it goes, so that a vector's last
    // block reaches the sink even after the output let go of both.
    SharedBlockWriteDataHandler(std::shared_ptr<NewVudData> sink, const SharedBlockToken& ring, int vectorIndex)
        : sink_(std::move(sink)), ring_(ring), blocks_(ring_.get()), vectorIndex_(vectorIndex) {}
    SharedBlockWriteDataHandler(SharedBlockWriteDataHandler&&) noexcept = default;
    SharedBlockWriteDataHandler(const SharedBlockWriteDataHandler&) = delete;
    SharedBlockWriteDataHandler& operator=(const SharedBlockWriteDataHandler&) = delete;
    SharedBlockWriteDataHandler& operator=(SharedBlockWriteDataHandler&&) = delete;

    bool nextBlock(uint8_t** block, int* capacity, int used) override;
    void close(int used) override;
    bool commit(int used) override;
    int64_t totalBytes() const override { return totalBytes_; }
    int faultCount() const override { return faults_; }
    int64_t currentBlock() const { return currentBlock_; }

private:
    // Adds handed-over bytes to the total; it stops at its largest value
    // rather than come round to "nothing handed over yet".
    void count(int bytes) {
        const uint64_t sum = uint64_t(totalBytes_) + uint64_t(bytes > 0 ? bytes : 0);
        totalBytes_ = sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
    }
    std::shared_ptr<NewVudData> sink_;
    SharedBlockToken ring_;
    SharedBlockManager* blocks_;  // the ring's manager, or null
    int32_t vectorIndex_;
    int32_t currentBlock_ = -1;  // a ring holds fewer than 2^31 blocks
    int32_t faults_ = 0;
    uint32_t totalBytes_ = 0;
};
