// Memory for the active lines of a large ordering (see SpLineArena.h).
#include "matrix/SpLineArena.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace spm {

namespace {

char* alignUp(char* p, size_t to) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + to - 1) & ~uintptr_t(to - 1));
}

constexpr size_t kHugePage = LineArena::kHugePage;

// A range of address space of `size` (a multiple of the page size) that
// starts on a large-page boundary, asked for in large pages; none when it
// cannot be had.
char* reserveHugeRange(size_t size) {
    // One large page more than asked, so that the range can start on a
    // boundary; the ends that stick out go back at once.
    void* raw =
        ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(raw);
    char* base = alignUp(start, kHugePage);
    if (base > start) ::munmap(start, size_t(base - start));
    char* end = start + size + kHugePage;
    if (end > base + size) ::munmap(base + size, size_t(end - (base + size)));
#ifdef MADV_HUGEPAGE
    // Advice only: without large pages the range works in small ones.
    ::madvise(base, size, MADV_HUGEPAGE);
#endif
    return base;
}

// Whole large pages; a range smaller than one (a test's) in small pages.
size_t hugeRounded(size_t bytes) {
    constexpr size_t kSmallPage = 4096;
    if (bytes < kHugePage) return std::max(kSmallPage, (bytes + kSmallPage - 1) / kSmallPage * kSmallPage);
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

std::unique_ptr<LineArena> LineArena::reserve(size_t bytes, size_t slack) {
    const size_t size = hugeRounded(bytes);
    char* base = reserveHugeRange(size);
    if (!base) return nullptr;
    std::unique_ptr<LineArena> arena(new (std::nothrow) LineArena(base, size, slack));
    if (!arena) ::munmap(base, size);
    return arena;
}

LineArena::~LineArena() { ::munmap(base_, size_); }

// Classes: 0 is 16 bytes; from 32 bytes on, class 2j + 1 is 2^(j+5) bytes
// and class 2j + 2 is 3 * 2^(j+4), between it and the next power of two.
int LineArena::classOf(size_t bytes) {
    if (bytes <= 16) return 0;
    const int k = std::bit_width(bytes - 1);  // 2^(k-1) < bytes <= 2^k, k >= 5
    if (k >= 6 && bytes <= (size_t(3) << (k - 2))) return 2 * k - 10;
    return 2 * k - 9;
}

size_t LineArena::bytesOf(int cls) {
    if (cls == 0) return 16;
    const int j = (cls - 1) / 2;
    return (cls & 1) ? size_t(1) << (j + 5) : size_t(3) << (j + 4);
}

size_t LineArena::classBytes(size_t bytes) { return bytesOf(classOf(bytes)); }

void* LineArena::allocate(size_t& bytes, size_t unit) {
    const int cls = classOf(bytes);
    // A freed block of this class, or of one of the next two: lines grow by
    // doubling, so the blocks lines left behind are mostly a class or two
    // larger than what a younger line asks for. The caller gets the whole
    // units the block holds, so long as they still name its class.
    for (int c = cls; c < std::min(cls + 3, kClasses); ++c) {
        const size_t usable = bytesOf(c) / unit * unit;
        if (void* p = free_[c]; p && classOf(usable) == c) {
            std::memcpy(&free_[c], p, sizeof(void*));
            bytes = usable;
            live_ += bytesOf(c);
            return p;
        }
    }
    const size_t size = bytesOf(cls);
    if (size > size_t(base_ + size_ - top_) || size > UINT32_MAX) return nullptr;
    void* p = top_;
    top_ += size;
    touched_ = std::max(touched_, top_);
    bytes = size / unit * unit;
    live_ += size;
    return p;
}

void LineArena::deallocate(void* p, size_t bytes) {
    const int cls = classOf(bytes);
    std::memcpy(p, &free_[cls], sizeof(void*));
    free_[cls] = p;
    live_ -= bytesOf(cls);
}

// A radix sort on the blocks' places in 16-byte units, 11 bits a pass: a
// large ordering compacts some 10^5 blocks several times, where a sort by
// comparisons costs more than the moves. The places are distinct, so the
// order is the one a comparison sort gives.
void LineArena::sortByAddress(std::vector<Block>& blocks) const {
    const size_t n = blocks.size();
    if (n < 2) return;
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t(1) << kDigitBits;
    const int bits = std::bit_width(usedBytes() >> 4);
    std::unique_ptr<Block[]> other(new Block[n]);
    Block* from = blocks.data();
    Block* to = other.get();
    std::vector<size_t> start(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        auto digit = [&](const Block& b) { return (size_t(b.at - base_) >> 4 >> shift) & (kBuckets - 1); };
        std::fill(start.begin(), start.end(), 0);
        for (size_t i = 0; i < n; ++i) ++start[digit(from[i])];
        size_t sum = 0;
        for (size_t& c : start) sum += std::exchange(c, sum);
        for (size_t i = 0; i < n; ++i) to[start[digit(from[i])]++] = from[i];
        std::swap(from, to);
    }
    if (from != blocks.data()) std::copy(from, from + n, blocks.data());
}

bool LineArena::wantsCompaction() const {
    const size_t freed = usedBytes() - live_;
    return freed > live_ && freed > slack_;
}

void LineArena::compact(std::vector<Block>& blocks) {
    sortByAddress(blocks);
    char* to = base_;
    for (Block& b : blocks) {
        if (b.at != to) std::memmove(to, b.at, b.bytes);
        b.at = to;
        to += b.bytes;
    }
    top_ = to;
    live_ = size_t(to - base_);
    std::fill(std::begin(free_), std::end(free_), nullptr);
}

void LineArena::giveBack(size_t keep) {
    // Whole large pages only: splitting the one the blocks end in would
    // leave it in small pages.
    char* from = std::max(top_, base_ + std::min(keep, size_));
    char* start = alignUp(from, kHugePage);
    if (start < touched_) ::madvise(start, size_t(touched_ - start), MADV_DONTNEED);
    touched_ = std::min(touched_, start);
}

void LineArena::discard(void* p, size_t bytes) {
    constexpr size_t kSmallPage = 4096;
    char* from = alignUp(static_cast<char*>(p), kSmallPage);
    char* to = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(static_cast<char*>(p) + bytes) &
                                       ~uintptr_t(kSmallPage - 1));
    if (from < to) ::madvise(from, size_t(to - from), MADV_DONTNEED);
}

void* LineArena::scratch(size_t bytes) {
    bytes = (bytes + 15) / 16 * 16;
    if (bytes > size_t(base_ + size_ - top_)) return nullptr;
    void* p = top_;
    top_ += bytes;
    touched_ = std::max(touched_, top_);
    return p;
}

}  // namespace spm
