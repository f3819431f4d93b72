// Fetching instance records ahead of a load loop. A type's instances are a
// linked list whose records lie wherever they were allocated, so a loop that
// only follows the links waits for every record in turn; asking for the
// record two links on while the current one is stamped hides that wait.
#pragma once

#include <cstddef>

#include "Ckt/DevDefs.h"

// Every cache line of a record of `bytes` bytes; nothing for no record.
// Always inlined: as a call of its own it reads as a function without
// effect, and the compiler drops the call.
[[gnu::always_inline]] inline void dev_PrefetchRecord(const void* record, size_t bytes) {
    if (!record || bytes == 0) return;
    const char* at = static_cast<const char*>(record);
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(at + off);
    __builtin_prefetch(at + bytes - 1);
}

// The record after `next` (the instance a loop visits after the next one),
// fetched while the loop works on the current one. `next` was fetched the
// same way one step earlier, so reading its link costs no wait.
template <class Inst>
[[gnu::always_inline]] inline void dev_PrefetchAfter(const Inst* next) {
    if (next) dev_PrefetchRecord(next->gen.next, sizeof(Inst));
}
