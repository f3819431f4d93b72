// Engine allocator. Blocks come from the C heap, so a block from tmalloc may
// also be released with free() (device libraries do). Failure never returns
// a null that the caller would write through: it throws std::bad_alloc.
#pragma once

#include <cstddef>

// Zeroed block of `bytes` (a zero size still gives a valid, freeable block).
void* tmalloc(size_t bytes);
// Resizes; the tail beyond the old size is not cleared. A null block
// allocates; a zero size frees the block and answers null.
void* trealloc(void* block, size_t bytes);
// Releases a block of tmalloc/trealloc; null is ignored.
void txfree(void* block);

// State vectors (of doubles or 16-byte extended reals): zeroed and aligned
// to 16 bytes. `sizeHint` is accepted for call compatibility and unused.
void* vMalloc(size_t bytes, size_t sizeHint = 0);
void* vRealloc(void* block, size_t bytes);
void vFree(void* block);

// What the engine allocator knows of its own blocks: those handed out by
// tmalloc, trealloc and vMalloc and not yet released through txfree,
// trealloc or vFree. Blocks released past it with free() stay counted until
// their address is handed out again. Sizes are the C library's usable sizes.
struct EngineHeapFigures {
    long blocks = 0;
    long bytes = 0;  // the blocks' usable sizes added up
    long largestBlock = 0;
};
EngineHeapFigures sp_GetEngineHeapFigures();

// Typed helper: n zeroed elements of T (T must be trivially constructible).
template <typename T>
T* tmallocArray(size_t n) {
    return static_cast<T*>(tmalloc(n * sizeof(T)));
}
