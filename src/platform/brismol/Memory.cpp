#include "platform/brismol/Memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

// glibc's malloc aligns to 16 bytes on x86-64, which is what the state
// vectors need for their extended-precision slots.
static_assert(alignof(std::max_align_t) >= 16, "the C heap must align to 16 bytes");

namespace {

// The live blocks of the engine allocator and how many there are of each
// size, for the heap report. The C library tells neither.
//
// A large build hands out a block or more per device, so the book must cost
// little per block and allocate nothing per block: the blocks sit in one
// open-addressed table of 8-byte slots, each packing the block's address
// (16-byte aligned, so its low 4 bits are dropped) and its usable size. The
// rare block that does not pack (1 MB or more, or an address above 2^48)
// goes to a side table. Usable sizes are whole words, so those under 4 kB
// are counted in one fixed bucket each, larger (or odd) ones in an ordered
// map: the largest live block is found without walking the blocks.
class BlockBook {
public:
    void add(void* p) {
        const size_t size = malloc_usable_size(p);
        std::lock_guard<std::mutex> lock(mutex_);
        size_t old;
        if (take(p, old)) drop(old);  // released past the allocator, now handed out again
        put(p, size);
        count(size, +1);
        ++blocks_;
    }
    void remove(void* p) {
        if (!p) return;
        std::lock_guard<std::mutex> lock(mutex_);
        size_t size;
        if (!take(p, size)) return;  // not one of ours
        drop(size);
    }
    EngineHeapFigures figures() {
        std::lock_guard<std::mutex> lock(mutex_);
        EngineHeapFigures f;
        f.blocks = blocks_;
        f.bytes = bytes_;
        // The ordered map also holds small sizes that are not whole words
        // (a sanitizer's allocator reports the size asked for), so the
        // largest is the larger of the two books.
        for (size_t i = kSmallBuckets; i-- > 0;)
            if (small_[i]) {
                f.largestBlock = static_cast<long>(i * 8);
                break;
            }
        if (!large_.empty()) f.largestBlock = std::max(f.largestBlock, static_cast<long>(large_.rbegin()->first));
        return f;
    }

private:
    static constexpr int kSizeBits = 20;
    static constexpr uint64_t kSizeMask = (uint64_t(1) << kSizeBits) - 1;
    static constexpr uintptr_t kAddressLimit = uintptr_t(1) << 48;
    static constexpr size_t kSmallLimit = 4096;
    static constexpr size_t kSmallBuckets = kSmallLimit / 8;

    static bool packs(void* p, size_t size) {
        const auto a = reinterpret_cast<uintptr_t>(p);
        return size <= kSizeMask && a < kAddressLimit && (a & 15) == 0;
    }
    static uint64_t key(void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p) >> 4); }
    size_t home(uint64_t k) const { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> shift_); }

    void put(void* p, size_t size) {
        if (!packs(p, size)) {
            side_[p] = size;
            return;
        }
        if ((used_ + 1) * 4 > capacity_ * 3) grow();
        const uint64_t k = key(p);
        size_t i = home(k);
        while (slots_[i]) i = (i + 1) & (capacity_ - 1);
        slots_[i] = (k << kSizeBits) | size;
        ++used_;
    }

    // Finds the block, takes it out of the book and gives its recorded size.
    bool take(void* p, size_t& size) {
        auto s = side_.find(p);
        if (s != side_.end()) {
            size = s->second;
            side_.erase(s);
            return true;
        }
        if (!capacity_) return false;
        const uint64_t k = key(p);
        const size_t mask = capacity_ - 1;
        size_t i = home(k);
        for (;; i = (i + 1) & mask) {
            if (!slots_[i]) return false;
            if ((slots_[i] >> kSizeBits) == k) break;
        }
        size = static_cast<size_t>(slots_[i] & kSizeMask);
        // Shift the following run back so that no probe chain is broken.
        size_t hole = i;
        for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
            const size_t want = home(slots_[j] >> kSizeBits);
            if (((j - want) & mask) >= ((j - hole) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = 0;
        --used_;
        return true;
    }

    void grow() {
        const size_t oldCapacity = capacity_;
        uint64_t* old = slots_;
        capacity_ = oldCapacity ? oldCapacity * 2 : 1024;
        shift_ = 64 - __builtin_ctzll(capacity_);
        slots_ = static_cast<uint64_t*>(std::calloc(capacity_, sizeof(uint64_t)));
        if (!slots_) {
            slots_ = old;
            capacity_ = oldCapacity;
            shift_ = oldCapacity ? 64 - __builtin_ctzll(oldCapacity) : 64;
            throw std::bad_alloc();
        }
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (!old[i]) continue;
            size_t j = home(old[i] >> kSizeBits);
            while (slots_[j]) j = (j + 1) & (capacity_ - 1);
            slots_[j] = old[i];
        }
        std::free(old);
    }

    void count(size_t size, int step) {
        bytes_ += step * static_cast<long>(size);
        if (size < kSmallLimit && size % 8 == 0) {
            small_[size / 8] += step;
            return;
        }
        auto it = large_.try_emplace(size, 0).first;
        if ((it->second += step) == 0) large_.erase(it);
    }
    void drop(size_t size) {
        count(size, -1);
        --blocks_;
    }

    std::mutex mutex_;
    uint64_t* slots_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
    int shift_ = 64;
    long blocks_ = 0;
    long bytes_ = 0;
    std::unordered_map<void*, size_t> side_;
    long small_[kSmallBuckets] = {};
    std::map<size_t, long> large_;
};

// Never destroyed: blocks are released by static destructors at exit.
BlockBook& book() {
    static BlockBook* b = new BlockBook;
    return *b;
}

}  // namespace

void* tmalloc(size_t bytes) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    try {
        book().add(p);
    } catch (const std::bad_alloc&) {
        std::free(p);
        throw;
    }
    return p;
}

void* trealloc(void* block, size_t bytes) {
    if (bytes == 0) {
        txfree(block);
        return nullptr;
    }
    if (!block) return tmalloc(bytes);
    book().remove(block);
    void* p = std::realloc(block, bytes);
    if (!p) {
        book().add(block);  // the old block stays valid and owned by the caller
        throw std::bad_alloc();
    }
    book().add(p);
    return p;
}

void txfree(void* block) {
    book().remove(block);
    std::free(block);
}

void* vMalloc(size_t bytes, size_t) { return tmalloc(bytes); }
void* vRealloc(void* block, size_t bytes) { return trealloc(block, bytes); }
void vFree(void* block) { txfree(block); }

EngineHeapFigures sp_GetEngineHeapFigures() { return book().figures(); }
