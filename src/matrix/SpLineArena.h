// Memory for the active lines of a large ordering.
//
// The elimination of a large ordering visits its row and column lines at
// random all over tens of megabytes; with 4 kB pages nearly every visit is
// also a miss of the address translation cache, which on a virtual machine
// costs a walk of two page tables. The lines of such an ordering therefore
// live in one reserved address range asked for in 2 MB pages (where the
// system gives them; elsewhere the range works in ordinary pages). Blocks
// come in size classes (16 bytes, then 2^k and 3 * 2^(k-1) bytes), a freed
// block goes on its class's list for the next request of that class or of
// one or two classes below. Lines grow and leave, so freed blocks pile up:
// when they take more room than the blocks in use, the ordering moves its
// lines down together between two steps (`compact`) and the room above
// goes back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace spm {

class LineArena {
public:
    static constexpr size_t kHugePage = size_t(2) << 20;

    // A range of `bytes` of address space (nothing of it is memory until
    // used); none when it cannot be had. Compaction waits until the freed
    // blocks take more than `slack` bytes.
    static std::unique_ptr<LineArena> reserve(size_t bytes, size_t slack = kHugePage);
    LineArena(const LineArena&) = delete;
    LineArena& operator=(const LineArena&) = delete;
    ~LineArena();

    // The size of the block that holds `bytes`.
    static size_t classBytes(size_t bytes);
    // A 16-byte aligned block for at least `bytes` (a multiple of unit);
    // into `bytes`, how much of it the caller may use, a multiple of unit.
    // None when the range is full (the caller then uses the heap).
    void* allocate(size_t& bytes, size_t unit);
    // A block this arena gave, with the bytes it said could be used.
    void deallocate(void* p, size_t bytes);
    bool owns(const void* p) const { return p >= base_ && p < base_ + size_; }

    // A live block (`bytes`: classBytes of what its owner may use; no block
    // is as large as 4 GB) and the caller's number for its owner, to tell
    // the owner once the block moved.
    struct Block {
        char* at;
        uint32_t bytes;
        uint32_t owner;
    };
    // True when the freed blocks take more room than the live ones, and more
    // than the slack: time to compact.
    bool wantsCompaction() const;
    // Moves every live block (all of them in `blocks`, as allocate sized
    // them) down in address order, without gaps, setting each one's `at` to
    // where it now is; `blocks` is left in that order. The free lists empty.
    // The memory above stays until giveBack.
    void compact(std::vector<Block>& blocks);
    // The memory above the blocks and the first `keep` bytes of the range
    // goes back to the system.
    void giveBack(size_t keep);
    // Once no block is live (compacted): `bytes` (16-byte aligned) from the
    // bottom up, for the rest of the arena's life, in memory the lines had
    // when there was; none when the range is full.
    void* scratch(size_t bytes);
    // The memory of the whole small pages in a scratch block goes back.
    void discard(void* p, size_t bytes);

    size_t liveBytes() const { return live_; }
    size_t usedBytes() const { return size_t(top_ - base_); }

private:
    LineArena(char* base, size_t size, size_t slack)
        : base_(base), size_(size), slack_(slack), top_(base), touched_(base) {}
    static int classOf(size_t bytes);
    void sortByAddress(std::vector<Block>& blocks) const;
    static size_t bytesOf(int cls);

    static constexpr int kClasses = 2 * 64;
    char* base_;
    size_t size_;
    size_t slack_;
    char* top_;      // blocks are carved from here up
    char* touched_;  // the highest address used since the last give-back
    size_t live_ = 0;
    void* free_[kClasses] = {};
};

}  // namespace spm
