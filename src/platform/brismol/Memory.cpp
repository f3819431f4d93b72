#include "platform/brismol/Memory.h"

#include <cstdlib>
#include <new>

// glibc's malloc aligns to 16 bytes on x86-64, which is what the state
// vectors need for their extended-precision slots.
static_assert(alignof(std::max_align_t) >= 16, "the C heap must align to 16 bytes");

void* tmalloc(size_t bytes) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* trealloc(void* block, size_t bytes) {
    if (bytes == 0) {
        std::free(block);
        return nullptr;
    }
    if (!block) return tmalloc(bytes);
    void* p = std::realloc(block, bytes);
    if (!p) throw std::bad_alloc(); // the old block stays valid and owned by the caller
    return p;
}

void txfree(void* block) { std::free(block); }

void* vMalloc(size_t bytes, size_t) { return tmalloc(bytes); }
void* vRealloc(void* block, size_t bytes) { return trealloc(block, bytes); }
void vFree(void* block) { std::free(block); }
