#pragma once
// Bump storage for the entries of the circuit's name tables. Those tables
// only ever grow and die with their circuit, so their entries and texts are
// carved from a few large blocks: one allocation per block instead of one or
// two per name, no allocator header per entry, and the whole table is
// released in a handful of frees. Nothing handed out moves or is freed
// before the arena itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

class NameArena {
public:
    NameArena() = default;
    ~NameArena() {
        while (block_) {
            Block* next = block_->next;
            std::free(block_);
            block_ = next;
        }
    }
    NameArena(const NameArena&) = delete;
    NameArena& operator=(const NameArena&) = delete;

    // `bytes` of storage aligned for any object holding pointers and integers.
    void* allocate(size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        if (static_cast<size_t>(end_ - next_) < bytes) refill(bytes);
        void* p = next_;
        next_ += bytes;
        return p;
    }

    // A NUL-terminated copy of `text`.
    const char* copy(std::string_view text) {
        char* p = static_cast<char*>(allocate(text.size() + 1));
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        return p;
    }

    // An object built in place; its destructor is never run, so only
    // trivially destructible types belong here.
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (allocate(sizeof(T))) T{static_cast<Args&&>(args)...};
    }

    // Bytes held in blocks (used or not).
    size_t reservedBytes() const { return reserved_; }

private:
    static constexpr size_t kAlign = alignof(void*) > alignof(uint64_t) ? alignof(void*) : alignof(uint64_t);
    // Blocks double from a small first one, so a circuit of a few names
    // holds little and a large one needs few blocks. The cap bounds what the
    // last, partly used block holds beyond need, in each of a circuit's
    // tables; 64 kB still takes a 10^5-name circuit in some fifty blocks.
    static constexpr size_t kFirstBlock = 4096;
    static constexpr size_t kLargestBlock = size_t(1) << 16;

    struct alignas(kAlign) Block {
        Block* next;
    };

    void refill(size_t bytes) {
        size_t size = lastSize_ ? lastSize_ * 2 : kFirstBlock;
        if (size > kLargestBlock) size = kLargestBlock;
        if (size < bytes + sizeof(Block)) size = bytes + sizeof(Block);
        auto* b = static_cast<Block*>(std::malloc(size));
        if (!b) throw std::bad_alloc();
        b->next = block_;
        block_ = b;
        lastSize_ = size;
        reserved_ += size;
        next_ = reinterpret_cast<char*>(b) + sizeof(Block);
        end_ = reinterpret_cast<char*>(b) + size;
    }

    Block* block_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t lastSize_ = 0;
    size_t reserved_ = 0;
};
