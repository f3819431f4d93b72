#include "platform/brismol/Memory.h"

#include <malloc.h>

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
class BlockBook {
public:
    void add(void* p) {
        const size_t size = malloc_usable_size(p);
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, inserted] = blocks_.try_emplace(p, size);
        if (!inserted) {  // released past the allocator, now handed out again
            drop(it->second);
            it->second = size;
        }
        ++sizes_[size];
    }
    void remove(void* p) {
        if (!p) return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = blocks_.find(p);
        if (it == blocks_.end()) return;  // not one of ours
        drop(it->second);
        blocks_.erase(it);
    }
    EngineHeapFigures figures() {
        std::lock_guard<std::mutex> lock(mutex_);
        EngineHeapFigures f;
        f.blocks = static_cast<long>(blocks_.size());
        f.largestBlock = sizes_.empty() ? 0 : static_cast<long>(sizes_.rbegin()->first);
        return f;
    }

private:
    void drop(size_t size) {
        auto s = sizes_.find(size);
        if (s != sizes_.end() && --s->second == 0) sizes_.erase(s);
    }
    std::mutex mutex_;
    std::unordered_map<void*, size_t> blocks_;
    std::map<size_t, long> sizes_;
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
    book().add(p);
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
