#include "output/VudData.h"

#include <algorithm>
#include <cstring>

namespace {

VudDataMaker& maker() {
    static VudDataMaker m;
    return m;
}

}  // namespace

VecDivision* LocalVudData::addDivision(std::shared_ptr<VecDataFile> file, const std::string& name,
                                       std::vector<VecVariable> variables, bool complex, const std::string& title,
                                       const std::string& date, const std::string& plotName) {
    // Points still held go to the division they were written for.
    writeRows();
    const size_t count = variables.size();
    auto division = std::make_unique<VecDivision>(std::move(file), name, std::move(variables), complex);
    if (!division->begin(title, date, plotName, name.empty() ? std::string() : "step " + name, false)) return nullptr;
    group_->divisions().push_back(std::move(division));
    division_ = group_->divisions().back().get();
    width_ = complex ? 2 : 1;
    if (vectors_.size() != count) {
        vectors_.clear();
        vectors_.resize(count);
        written_ = 0;
        ahead_ = 0;
    }
    row_.assign(count * width_, 0.0);
    sources_.assign(count, nullptr);
    return division_;
}

int LocalVudData::dataWritten(int index, int64_t) {
    if (index < 0 || size_t(index) >= vectors_.size()) return SinkBadIndex;
    return SinkOk;
}

int LocalVudData::setSharedBlock(int tokenId) {
    if (tokenId == -1) {
        token_.destroy();
        return SinkOk;
    }
    token_ = SharedBlockToken::copy(tokenId);
    return token_.get() ? SinkOk : SinkNoRing;
}

int LocalVudData::addSharedBlock(int index, int64_t blockId, int64_t bytes) {
    SharedBlockManager* ring = token_.get();
    const uint8_t* data = ring ? ring->blockData(blockId) : nullptr;
    // A block refused goes back to the ring all the same: the writer waits
    // for free blocks, and nothing else would ever free this one.
    if (index < 0 || size_t(index) >= vectors_.size()) {
        if (data) ring->recycle(blockId);
        return SinkBadIndex;
    }
    if (!ring) return SinkNoRingSet;
    if (!data) return SinkWriteFailed;
    if (bytes < 0 || bytes > ring->getBlockSize()) {
        ring->recycle(blockId);
        return SinkWriteFailed;
    }
    Vector& v = vectors_[size_t(index)];
    const size_t count = size_t(bytes) / sizeof(double);
    if (v.size + count > v.capacity) {
        // Values already written make room first. Every vector fills its
        // blocks at the same pace, so a block or two of room is what a
        // vector ever holds: steady running allocates nothing.
        std::copy(v.values.get() + v.head, v.values.get() + v.size, v.values.get());
        v.size -= v.head;
        v.head = 0;
        if (v.size + count > v.capacity) {
            const size_t capacity = std::max(2 * v.capacity, v.size + count);
            std::unique_ptr<double[]> grown(new double[capacity]);
            std::copy(v.values.get(), v.values.get() + v.size, grown.get());
            v.values = std::move(grown);
            v.capacity = capacity;
        }
    }
    std::memcpy(v.values.get() + v.size, data, count * sizeof(double));
    v.size += count;
    ring->recycle(blockId);
    const bool wasAhead = v.points > written_;
    v.points += int64_t(width_ == 2 ? count / 2 : count);
    if (!wasAhead && v.points > written_ && ++ahead_ == vectors_.size()) return writeRows() ? SinkOk : SinkWriteFailed;
    return SinkOk;
}

bool LocalVudData::writeRows() {
    if (vectors_.empty() || !division_ || ahead_ < vectors_.size()) return true;
    int64_t ready = INT64_MAX;
    for (const Vector& v : vectors_) ready = std::min(ready, v.points);
    const bool ok = width_ == 2 ? writeRowsOf<2>(ready - written_) : writeRowsOf<1>(ready - written_);
    written_ = ready;
    ahead_ = 0;
    for (const Vector& v : vectors_)
        if (v.points > written_) ++ahead_;
    return ok;
}

// Gathers `count` rows from the front of every vector's values.
template <size_t Width>
bool LocalVudData::writeRowsOf(int64_t count) {
    bool ok = true;
    const size_t n = vectors_.size();
    const double** from = sources_.data();
    for (size_t i = 0; i < n; ++i) from[i] = vectors_[i].values.get() + vectors_[i].head;
    for (int64_t r = 0; r < count; ++r) {
        double* row = row_.data();
        const size_t at = size_t(r) * Width;
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < Width; ++k) *row++ = from[i][at + k];
        ok = division_->append(row_.data()) && ok;
    }
    const size_t taken = size_t(count) * Width;
    for (Vector& v : vectors_) {
        v.head += taken;
        if (v.head == v.size) v.head = v.size = 0;
    }
    return ok;
}

int LocalVudData::finishVector(int index) {
    // Every point of a finished vector is in the file once the others have theirs.
    return index < 0 || size_t(index) >= vectors_.size() ? SinkBadIndex : SinkOk;
}

int LocalVudData::getProbedVectors(std::vector<std::string>&, int& probeCount) {
    probeCount = 0;
    return SinkOk;
}

std::shared_ptr<NewVudData> simdata_NewVudData(std::shared_ptr<VecGroup> group) {
    if (maker()) return maker()(std::move(group));
    return std::make_shared<LocalVudData>(std::move(group));
}

void simdata_SetVudDataMaker(VudDataMaker maker_) { maker() = std::move(maker_); }
