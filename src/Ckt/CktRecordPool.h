#pragma once
// Storage for the instance records the circuit makes itself. A large deck
// holds one record per device, each with its host data and state scratch:
// three heap blocks apiece, with an allocator header and a book entry for
// each. Carved together from large blocks they take one slot, no header,
// and a deck's instances of one type lie side by side for the load passes,
// in the order of their model's list.
// A slot given back (a model deleted) is kept on a list of its size for the
// next record of that size; the blocks go with the circuit.

#include <cstddef>
#include <cstdint>
#include <vector>

class CktRecordPool {
public:
    static constexpr size_t kAlign = 16;  // records may hold extended reals

    CktRecordPool() = default;
    ~CktRecordPool();
    CktRecordPool(const CktRecordPool&) = delete;
    CktRecordPool& operator=(const CktRecordPool&) = delete;

    // `bytes` zeroed, aligned to kAlign; throws std::bad_alloc.
    void* allocate(size_t bytes);
    // A slot of allocate(bytes) back to the pool; its bytes are reused by
    // the next allocate of the same rounded size.
    void release(void* slot, size_t bytes);

    static size_t rounded(size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }
    // Bytes held in blocks (used or not).
    size_t reservedBytes() const { return reserved_; }

private:
    // Blocks double from a small first one up to a cap, so a circuit of a
    // few devices holds little and one of 10^5 needs a few hundred blocks;
    // the cap bounds what the last, partly used block of each device type
    // holds beyond need.
    static constexpr size_t kFirstBlock = 4096;
    static constexpr size_t kLargestBlock = size_t(1) << 16;

    struct FreeSlot {
        FreeSlot* next;
    };
    struct FreeList {
        size_t bytes;
        FreeSlot* head;
    };

    void refill(size_t bytes);

    void* block_ = nullptr;  // newest block; each starts with the link to the one before
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t lastSize_ = 0;
    size_t reserved_ = 0;
    std::vector<FreeList> free_;  // one per size given back; few sizes per circuit
};
