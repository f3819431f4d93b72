#include "Ckt/CktRecordPool.h"

#include <cstring>
#include <new>

#include "platform/brismol/Memory.h"

namespace {
// The link to the previous block sits in the block's first aligned slot.
constexpr size_t kHeader = CktRecordPool::kAlign;
}  // namespace

CktRecordPool::~CktRecordPool() {
    while (block_) {
        void* previous = *static_cast<void**>(block_);
        txfree(block_);
        block_ = previous;
    }
}

void* CktRecordPool::allocate(size_t bytes) {
    bytes = rounded(bytes ? bytes : 1);
    for (FreeList& list : free_)
        if (list.bytes == bytes && list.head) {
            FreeSlot* slot = list.head;
            list.head = slot->next;
            std::memset(static_cast<void*>(slot), 0, bytes);
            return slot;
        }
    if (static_cast<size_t>(end_ - next_) < bytes) refill(bytes);
    // Carved from the block's end down: a model lists its newest instance
    // first, so the passes that follow the list then walk up through
    // memory, record after record.
    end_ -= bytes;
    return end_;  // fresh block bytes are zero (tmalloc)
}

void CktRecordPool::release(void* slot, size_t bytes) {
    if (!slot) return;
    bytes = rounded(bytes ? bytes : 1);
    auto* s = static_cast<FreeSlot*>(slot);
    for (FreeList& list : free_)
        if (list.bytes == bytes) {
            s->next = list.head;
            list.head = s;
            return;
        }
    s->next = nullptr;
    free_.push_back({bytes, s});
}

void CktRecordPool::refill(size_t bytes) {
    size_t size = lastSize_ ? lastSize_ * 2 : kFirstBlock;
    if (size > kLargestBlock) size = kLargestBlock;
    if (size < bytes + kHeader) size = bytes + kHeader;
    // From the engine allocator, so that its heap figures still count the
    // records (by block instead of one by one).
    void* b = tmalloc(size);
    *static_cast<void**>(b) = block_;
    block_ = b;
    lastSize_ = size;
    reserved_ += size;
    next_ = static_cast<char*>(b) + kHeader;
    end_ = static_cast<char*>(b) + size;
}
