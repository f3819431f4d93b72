// The value buffers of one output's data-file columns, each one folded with
// the shared-block handler that supplies its blocks. They behave as a
// VudDataBuffer over a SharedBlockWriteDataHandler each, column k being the
// sink's vector k, but a large circuit's output has one per saved signal:
// what a column needs of its own is its block, the bytes in it and the bytes
// it handed over (12 bytes), while the sink, the ring, its block size and
// the count of waits for a free block are held once for all of them (the
// pair of records took 72 bytes a column).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "output/VudData.h"
#include "output/VudDataBuffer.h"
#include "platform/gorlith/SharedBlock.h"

class ColumnBuffers {
public:
    ColumnBuffers() = default;
    ColumnBuffers(const ColumnBuffers&) = delete;
    ColumnBuffers& operator=(const ColumnBuffers&) = delete;

    // `count` empty buffers whose blocks come from `ring` and go to `sink`;
    // the sink and the ring are held until clear. The columns' own records
    // are made by the first append: while a sink takes whole rows no column
    // ever holds a block, and a large circuit's output has one per saved
    // signal. Until then every column reads as one that never had a block.
    void start(std::shared_ptr<NewVudData> sink, const SharedBlockToken& ring, size_t count);
    // Lets go of the buffers, the sink and the ring (close them first).
    void clear();
    size_t size() const { return count_; }

    // A value no block can take (the sink refused the last block, there is
    // no ring) throws VudDataBufferException.
    void appendReal(size_t k, double value) {
        Column& c = column(k);
        if (c.used + 8 > blockSize_) next(k, 8);
        std::memcpy(at(c), &value, 8);
        c.used += 8;
    }
    // Real part first; never split across blocks.
    void appendComplex(size_t k, const double value[2]) {
        Column& c = column(k);
        if (c.used + 16 > blockSize_) next(k, 16);
        std::memcpy(at(c), value, 16);
        c.used += 16;
    }
    // Columns `from` .. `from + n - 1` take one value each from `values`
    // (two doubles a value when complex): a point's row.
    void appendReals(size_t from, const double* values, size_t n) { appendRow<8>(from, values, n); }
    void appendComplexes(size_t from, const double* values, size_t n) { appendRow<16>(from, values, n); }

    // Hands column k's partly filled block over (nothing when it holds nothing).
    void flush(size_t k);
    // Reports the bytes filled in column k's block; true when the sink took the report.
    bool commit(size_t k);
    // Hands column k's last block over and finishes its vector; a column
    // that never had a block tells the sink nothing.
    void close(size_t k);
    // Bytes column k handed over and the sink accepted.
    uint32_t totalBytes(size_t k) const { return made() ? columns_[k].total : 0; }
    // Times a column found every block of the ring in use and waited.
    int faults() const { return faults_; }
    // The block column k is filling; -1 none.
    int64_t currentBlock(size_t k) const { return made() ? columns_[k].block : -1; }

private:
    // A column with no block has this many bytes "used": no value fits.
    static constexpr uint32_t kNoBlock = 0x80000000u;
    struct Column {
        int32_t block = -1;  // a ring holds fewer than 2^31 blocks
        uint32_t used = kNoBlock;
        uint32_t total = 0;
    };
    static_assert(sizeof(Column) == 12, "an output holds one per saved signal");

    bool made() const { return !columns_.empty(); }
    // Column k's record, the columns made first.
    Column& column(size_t k) {
        if (!made()) make();
        return columns_[k];
    }
    void make() { columns_.assign(count_, Column{}); }
    uint8_t* at(const Column& c) const { return base_ + size_t(c.block) * blockSize_ + c.used; }
    // Hands the full block over and takes the next one; throws when the
    // value of `bytes` cannot be stored.
    void next(size_t k, uint32_t bytes);
    bool handOver(size_t k);
    template <uint32_t Bytes>
    void appendRow(size_t from, const double* values, size_t n) {
        if (!made()) make();
        // Locals: the stores through the blocks could otherwise alias the members.
        Column* c = columns_.data() + from;
        uint8_t* const base = base_;
        const uint32_t size = blockSize_;
        for (size_t k = 0; k < n; ++k, values += Bytes / 8) {
            if (c[k].used + Bytes > size) next(from + k, Bytes);
            std::memcpy(base + size_t(c[k].block) * size + c[k].used, values, Bytes);
            c[k].used += Bytes;
        }
    }

    std::vector<Column> columns_;  // empty until the first append, else count_ records
    size_t count_ = 0;
    std::shared_ptr<NewVudData> sink_;
    SharedBlockToken ring_;
    SharedBlockManager* blocks_ = nullptr;  // the ring's manager, or null
    uint8_t* base_ = nullptr;               // where the ring's block 0 lies
    uint32_t blockSize_ = 0;                // 0 without a ring: nothing fits
    int faults_ = 0;
};
