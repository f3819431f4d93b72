// Sparse matrix structure: allocation, element access, index translation,
// pre-ordering, the matrix file and the operations of the circuit interface.
#include "matrix/SparseMatrix.h"

#include "matrix/SpMatrixInternal.h"
#include "platform/brismol/System.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace spm;

namespace {

// Notes a block in the allocation list. Records come 31 to a block whose
// 32nd slot notes the record block itself.
bool noteBlock(SparseMatrix* m, void* block, int count) {
    if (m->recordsRemaining == 0) {
        auto* recs = allocArray<SpAllocRecord>(kRecordsPerBlock + 1);
        if (!recs) return false;
        recs[kRecordsPerBlock] = {recs, m->topOfAllocList, 0};
        m->topOfAllocList = &recs[kRecordsPerBlock];
        m->nextRecord = recs;
        m->recordsRemaining = kRecordsPerBlock;
    }
    SpAllocRecord* rec = m->nextRecord++;
    --m->recordsRemaining;
    *rec = {block, m->topOfAllocList, count};
    m->topOfAllocList = rec;
    return true;
}

bool growExternal(SparseMatrix* m, int needed) {
    int newSize = std::max(needed, int(1.5 * m->allocatedExtSize));
    if (!growArray(m->extToIntRowMap, size_t(newSize) + 1) || !growArray(m->extToIntColMap, size_t(newSize) + 1)) {
        m->error = MAT_E_NOMEM;
        return false;
    }
    for (int i = m->allocatedExtSize + 1; i <= newSize; ++i) m->extToIntRowMap[i] = m->extToIntColMap[i] = -1;
    m->allocatedExtSize = newSize;
    return true;
}

}  // namespace

namespace spm {

void trimIndexArrays(SparseMatrix* m) {
    // A shrinking reallocation stays in place; an array it fails for keeps
    // more room than it needs, which is as good.
    const size_t ext = size_t(m->extSize) + 1, internal = size_t(m->size) + 1;
    if (m->allocatedExtSize > m->extSize) {
        growArray(m->extToIntRowMap, ext);
        growArray(m->extToIntColMap, ext);
        m->allocatedExtSize = m->extSize;
    }
    if (m->allocatedSize > m->size) {
        growArray(m->intToExtRowMap, internal);
        growArray(m->intToExtColMap, internal);
        growArray(m->diag, internal);
        growArray(m->firstInRow, internal);
        growArray(m->firstInCol, internal);
        m->allocatedSize = m->size;
    }
}

}  // namespace spm

namespace {

void freeInternalVectors(SparseMatrix* m) {
    // A structure growing one index at a time holds none of them yet.
    if (!m->markowitzRow && !m->markowitzCol && !m->markowitzProd && !m->realDirect && !m->complexDirect &&
        !m->intermediate && !m->plan) {
        m->intermediateRealOnly = 0;
        m->internalVectorsAllocated = 0;
        m->partitioned = 0;
        return;
    }
    release(m->markowitzRow);
    release(m->markowitzCol);
    release(m->markowitzProd);
    release(m->realDirect);
    release(m->complexDirect);
    release(m->intermediate);
    m->markowitzRow = m->markowitzCol = m->markowitzProd = nullptr;
    m->realDirect = m->complexDirect = nullptr;
    m->intermediate = nullptr;
    m->intermediateRealOnly = 0;
    m->internalVectorsAllocated = 0;
    m->partitioned = 0;
    freePlan(m);
}

bool enlargeMatrix(SparseMatrix* m, int n) {
    if (n > m->allocatedSize) {
        int old = m->allocatedSize;
        int newSize = std::max(n, int(1.5 * old));
        size_t cnt = size_t(newSize) + 1;
        if (!growArray(m->intToExtRowMap, cnt) || !growArray(m->intToExtColMap, cnt) || !growArray(m->diag, cnt) ||
            !growArray(m->firstInRow, cnt) || !growArray(m->firstInCol, cnt)) {
            m->error = MAT_E_NOMEM;
            return false;
        }
        for (int i = old + 1; i <= newSize; ++i) {
            m->intToExtRowMap[i] = m->intToExtColMap[i] = i;
            m->diag[i] = m->firstInRow[i] = m->firstInCol[i] = nullptr;
        }
        m->allocatedSize = newSize;
    }
    m->size = n;
    // The work arrays are sized by the old size: rebuilt at the next ordering.
    freeInternalVectors(m);
    return true;
}

// Translates one external index (as row when asRow) to its internal index.
bool translateIndex(SparseMatrix* m, int ext, bool asRow) {
    int* map = asRow ? m->extToIntRowMap : m->extToIntColMap;
    if (map[ext] != -1) return true;
    int internal = m->currentSize + 1;
    if (internal > m->size && !enlargeMatrix(m, internal)) return false;
    m->currentSize = internal;
    m->extToIntRowMap[ext] = m->extToIntColMap[ext] = internal;
    m->intToExtRowMap[internal] = m->intToExtColMap[internal] = ext;
    return true;
}

bool translate(SparseMatrix* m, int row, int col) {
    // A device's entries mostly join indices already mapped: nothing to grow.
    if (row <= m->extSize && col <= m->extSize && m->extToIntRowMap[row] != -1 && m->extToIntColMap[col] != -1)
        return true;
    int top = std::max(row, col);
    if (top > m->allocatedExtSize && !growExternal(m, top)) return false;
    if (top > m->extSize) m->extSize = top;
    return translateIndex(m, row, true) && translateIndex(m, col, false);
}

SpMatrixElement* newElement(SparseMatrix* m) {
    if (m->elementsRemaining == 0) {
        auto* block = static_cast<SpMatrixElement*>(allocTracked(m, kBlockElements * sizeof(SpMatrixElement)));
        if (!block) return nullptr;
        m->nextAvailElement = block;
        m->elementsRemaining = kBlockElements;
    }
    --m->elementsRemaining;
    return m->nextAvailElement++;
}

// Exchanges two columns of a matrix whose rows are not linked yet.
void swapColumnsUnlinked(SparseMatrix* m, int c1, int c2) {
    std::swap(m->firstInCol[c1], m->firstInCol[c2]);
    for (SpMatrixElement* e = m->firstInCol[c1]; e; e = e->nextInCol) e->col = c1;
    for (SpMatrixElement* e = m->firstInCol[c2]; e; e = e->nextInCol) e->col = c2;
    int e1 = m->intToExtColMap[c1], e2 = m->intToExtColMap[c2];
    m->intToExtColMap[c1] = e2;
    m->intToExtColMap[c2] = e1;
    m->extToIntColMap[e2] = c1;
    m->extToIntColMap[e1] = c2;
    for (int c : {c1, c2}) {
        m->diag[c] = nullptr;
        for (SpMatrixElement* e = m->firstInCol[c]; e && e->row <= c; e = e->nextInCol)
            if (e->row == c) m->diag[c] = e;
    }
    m->numberOfInterchangesIsOdd = !m->numberOfInterchangesIsOdd;
}

SpMatrixElement* findInColumn(SparseMatrix* m, int row, int col) {
    for (SpMatrixElement* e = m->firstInCol[col]; e && e->row <= row; e = e->nextInCol)
        if (e->row == row) return e;
    return nullptr;
}

// Unit twins of column j: pairs (r, j), (j, r) whose real parts have magnitude 1.
int countTwins(SparseMatrix* m, int j, SpMatrixElement** twin1, SpMatrixElement** twin2) {
    int twins = 0;
    for (SpMatrixElement* e = m->firstInCol[j]; e; e = e->nextInCol) {
        if (std::fabs(e->v->real) != 1.0L) continue;
        SpMatrixElement* mirror = findInColumn(m, j, e->row);
        if (mirror && std::fabs(mirror->v->real) == 1.0L) {
            if (twins == 0) {
                *twin1 = e;
                *twin2 = mirror;
            }
            ++twins;
        }
    }
    return twins;
}

// Brings the twin pair onto the diagonal: twin1 at (r, j), twin2 at (j, r).
void swapTwins(SparseMatrix* m, SpMatrixElement* twin1, SpMatrixElement* twin2) {
    swapColumnsUnlinked(m, twin1->col, twin2->col);
}

bool writeOk(int r) { return r >= 0; }

}  // namespace

namespace spm {

void* allocTracked(SparseMatrix* m, size_t bytes) {
    void* p = alloc(bytes);
    if (!p) {
        m->error = MAT_E_NOMEM;
        return nullptr;
    }
    if (!noteBlock(m, p, int(bytes / sizeof(SpMatrixElement)))) {
        release(p);
        m->error = MAT_E_NOMEM;
        return nullptr;
    }
    return p;
}

SpMatrixElement* newFillinElement(SparseMatrix* m) {
    // Fill-ins are made by an ordering, which reads the elements first;
    // the fill-ins given back must be there again before a new one.
    if (m->fillsDropped || m->fillSlotsDropped) {
        sync(m);
        if (m->fillsDropped || m->fillSlotsDropped) return nullptr;
    }
    if (SpMatrixElement* e = m->freeFillins) {
        m->freeFillins = e->nextInCol;
        return e;
    }
    if (m->fillinsRemaining == 0) {
        // An ordering makes fill-ins by the hundred thousand: the blocks grow
        // with the fill so far (an eighth of it), so that their allocations
        // stay few; the cap bounds what a block kept alive for one fill-in
        // turned element holds.
        const int count = std::clamp(m->fillinCount / 8, kBlockElements, kMaxFillinBlock);
        auto* block = allocArray<SpMatrixElement>(size_t(count));
        auto* node = allocArray<SpFillinBlock>(1);
        if (!block || !node) {
            release(block);
            release(node);
            m->error = MAT_E_NOMEM;
            return nullptr;
        }
        *node = {block, count, nullptr};
        (m->lastFillinBlock ? m->lastFillinBlock->next : m->firstFillinBlock) = node;
        m->lastFillinBlock = node;
        m->nextAvailFillin = block;
        m->fillinsRemaining = count;
    }
    int slot = 0;
    SpElement* v = newSlot(m, m->fillValues, &slot);
    if (!v) return nullptr;
    --m->fillinsRemaining;
    SpMatrixElement* e = m->nextAvailFillin++;
    e->v = v;
    e->slot = slot;
    return e;
}

SpElement* newSlot(SparseMatrix* m, SpValuePool& pool, int* index) {
    SpValueBlock* last = pool.count ? &pool.blocks[pool.count - 1] : nullptr;
    if (!last || last->used == last->capacity) {
        if (pool.count == pool.allocated) {
            int grown = std::max(4, 2 * pool.allocated);
            if (!growArray(pool.blocks, size_t(grown))) {
                m->error = MAT_E_NOMEM;
                return nullptr;
            }
            pool.allocated = grown;
        }
        // An eighth of what the pool holds: little stands unused at the end.
        // The fill-in slots are given back and rebuilt as the factor plan
        // takes their values over: their blocks are the pool's own.
        int capacity = std::max(64, pool.total / 8);
        const size_t bytes = size_t(capacity) * sizeof(SpElement);
        auto* slots = static_cast<SpElement*>(&pool == &m->fillValues ? alloc(bytes) : allocTracked(m, bytes));
        if (!slots) {
            m->error = MAT_E_NOMEM;
            return nullptr;
        }
        std::memset(static_cast<void*>(slots), 0, size_t(capacity) * sizeof(SpElement));
        pool.blocks[pool.count++] = {slots, pool.total, capacity, 0};
        last = &pool.blocks[pool.count - 1];
    }
    *index = last->base + last->used;
    ++pool.total;
    return &last->slots[last->used++];
}

// Inserts an element into its row list in column order.
void insertInRow(SparseMatrix* m, SpMatrixElement* e) {
    SpMatrixElement** pp = &m->firstInRow[e->row];
    while (*pp && (*pp)->col < e->col) pp = &(*pp)->nextInRow;
    e->nextInRow = *pp;
    *pp = e;
}

SpMatrixElement* findOrCreate(SparseMatrix* m, int row, int col) {
    SpMatrixElement* found = nullptr;
    SpMatrixElement** pp = nullptr;
    if (row == col && m->diag[row]) {
        found = m->diag[row];
    } else {
        pp = &m->firstInCol[col];
        while (*pp && (*pp)->row < row) pp = &(*pp)->nextInCol;
        if (*pp && (*pp)->row == row) found = *pp;
    }
    if (found) {
        // A fill-in handed out becomes a real element: stripping fill-ins must
        // never unlink or recycle an element somebody holds a pointer to.
        // Its value moves to an element slot: the factorisation gathers element
        // slots and, once the fill-in slots are known to hold 0, only those.
        if (found->fillin) {
            int slot = 0;
            SpElement* v = newSlot(m, m->values, &slot);
            if (!v) return nullptr;
            *v = *found->v;
            found->v->real = found->v->imag = 0;
            found->v = v;
            found->slot = slot;
            found->fillin = 0;
            --m->fillinCount;
            m->partitioned = 0;
            // Its record stays where it is: the fill-in block holding it
            // must outlive the fill-ins given back.
            m->fillBlocksHoldElements = 1;
        }
        return found;
    }
    int slot = 0;
    SpElement* v = newSlot(m, m->values, &slot);
    if (!v) return nullptr;
    SpMatrixElement* e = newElement(m);
    if (!e) return nullptr;
    initElement(e, v, slot, row, col, 0);
    e->nextInRow = nullptr;
    e->nextInCol = *pp;
    *pp = e;
    ++m->elementCount;
    if (row == col) m->diag[row] = e;
    if (m->rowsLinked) {
        insertInRow(m, e);
        m->needsOrdering = 1;
        m->partitioned = 0;
    }
    return e;
}

}  // namespace spm

// ---- creation and element access ---------------------------------------------

SparseMatrix* mat_Create(int size, int complex, int* error) {
    sp_ResetFpu();
    if (error) *error = MAT_OK;
    if (size < 0) {
        if (error) *error = MAT_E_BADMATRIX;
        return nullptr;
    }
    auto* m = static_cast<SparseMatrix*>(alloc(sizeof(SparseMatrix)));
    if (!m) {
        if (error) *error = MAT_E_NOMEM;
        return nullptr;
    }
    std::memset(static_cast<void*>(m), 0, sizeof(SparseMatrix));
    int allocSize = std::max(size, 6);
    m->allocatedSize = m->allocatedExtSize = allocSize;
    m->complex = m->previousMatrixWasComplex = complex;
    m->extSize = m->size = size;
    m->id = kMatrixId;
    m->needsOrdering = 1;
    m->relThreshold = 0.001L;
    m->maxRowCountInLowerTri = -1;
    m->fillRealZero = m->fillImagZero = 1;
    m->denseDensity = kDenseDensity;
    size_t cnt = size_t(allocSize) + 1;
    m->diag = allocArray<SpMatrixElement*>(cnt);
    m->firstInRow = allocArray<SpMatrixElement*>(cnt);
    m->firstInCol = allocArray<SpMatrixElement*>(cnt);
    m->intToExtRowMap = allocArray<int>(cnt);
    m->intToExtColMap = allocArray<int>(cnt);
    m->extToIntRowMap = allocArray<int>(cnt);
    m->extToIntColMap = allocArray<int>(cnt);
    bool ok = m->diag && m->firstInRow && m->firstInCol && m->intToExtRowMap && m->intToExtColMap &&
              m->extToIntRowMap && m->extToIntColMap && noteBlock(m, m, 0);
    if (ok) {
        for (size_t i = 0; i < cnt; ++i) {
            m->diag[i] = m->firstInRow[i] = m->firstInCol[i] = nullptr;
            m->intToExtRowMap[i] = m->intToExtColMap[i] = int(i);
            m->extToIntRowMap[i] = m->extToIntColMap[i] = -1;
        }
        m->extToIntRowMap[0] = m->extToIntColMap[0] = 0;
        // Initial supplies: 6 elements per row, one fill-in per row.
        auto* elems = static_cast<SpMatrixElement*>(allocTracked(m, size_t(6) * allocSize * sizeof(SpMatrixElement)));
        auto* fills = allocArray<SpMatrixElement>(size_t(allocSize));
        auto* node = allocArray<SpFillinBlock>(1);
        ok = elems && fills && node;
        if (!ok) {
            release(fills);
            release(node);
        }
        if (ok) {
            m->nextAvailElement = elems;
            m->elementsRemaining = 6 * allocSize;
            *node = {fills, allocSize, nullptr};
            m->firstFillinBlock = m->lastFillinBlock = node;
            m->nextAvailFillin = fills;
            m->fillinsRemaining = allocSize;
        }
    }
    if (!ok) {
        mat_Destroy(m);
        if (error) *error = MAT_E_NOMEM;
        return nullptr;
    }
    return m;
}

int mat_Create(SparseMatrix** matrix, int size) {
    int error = MAT_OK;
    *matrix = mat_Create(size, 1, &error);
    return error;
}

void mat_Destroy(SparseMatrix* m) {
    if (!m) return;
    if (m->plan) m->plan->pending = 0;  // nobody reads the elements any more
    m->fillsDropped = m->fillSlotsDropped = 0;
    freeInternalVectors(m);
    releaseFillinBlocks(m, false);
    for (int b = 0; b < m->fillValues.count; ++b) release(m->fillValues.blocks[b].slots);
    release(m->diag);
    release(m->firstInRow);
    release(m->firstInCol);
    release(m->intToExtRowMap);
    release(m->intToExtColMap);
    release(m->extToIntRowMap);
    release(m->extToIntColMap);
    release(m->values.blocks);
    release(m->fillValues.blocks);
    SpAllocRecord* rec = m->topOfAllocList;
    if (!rec) {  // failed before the record itself was noted
        release(m);
        return;
    }
    // Every block of the list, the matrix record among them. A record block
    // is noted before the records it holds, so it is freed after them.
    while (rec) {
        SpAllocRecord* next = rec->next;
        release(rec->block);
        rec = next;
    }
}

SpElement* mat_GetElement(SparseMatrix* m, int row, int col) {
    if (row == 0 || col == 0) {
        sync(m);
        return &m->trashCan;
    }
    if (row < 0 || col < 0) {
        m->error = MAT_E_BADMATRIX;
        return nullptr;
    }
    if (!translate(m, row, col)) return nullptr;
    sync(m);
    if (m->fillsDropped) return nullptr;  // out of memory making the fill-ins again
    SpMatrixElement* e = findOrCreate(m, m->extToIntRowMap[row], m->extToIntColMap[col]);
    return e ? e->v : nullptr;
}

int mat_GetSize(const SparseMatrix* m) { return m->extSize; }
int mat_GetSize(const SparseMatrix* m, bool external) { return external ? m->extSize : m->size; }
int mat_ElementCount(const SparseMatrix* m) { return m->elementCount; }
int mat_FillinCount(const SparseMatrix* m) { return m->fillinCount; }

bool mat_IsIndexUsed(const SparseMatrix* m, int ext) {
    if (ext < 0 || ext > m->allocatedExtSize) return false;
    return m->extToIntRowMap[ext] != -1 || m->extToIntColMap[ext] != -1;
}

// ---- pre-ordering ------------------------------------------------------------

int mat_PreOrder(SparseMatrix* m) {
    if (m->rowsLinked) return m->error;
    sync(m);
    m->reordered = 1;
    int start = 1;
    for (;;) {
        bool anotherPass = false;
        SpMatrixElement *t1 = nullptr, *t2 = nullptr;
        for (int j = start; j <= m->size; ++j) {
            if (m->diag[j]) continue;
            int twins = countTwins(m, j, &t1, &t2);
            if (twins == 1) {
                swapTwins(m, t1, t2);
            } else if (twins > 1 && !anotherPass) {
                anotherPass = true;
                start = j;
            }
        }
        if (!anotherPass) break;
        // Resolve the first remaining zero diagonal that has a twin pair; columns
        // whose zero diagonal no pair can fill are left to the pivoting.
        bool swapped = false;
        for (int j = start; j <= m->size && !swapped; ++j) {
            if (m->diag[j]) continue;
            if (countTwins(m, j, &t1, &t2) > 0) {
                swapTwins(m, t1, t2);
                swapped = true;
                start = j;
            }
        }
        if (!swapped) break;
    }
    return m->error;
}

// ---- matrix file ---------------------------------------------------------------

int mat_Print(SparseMatrix* m, FILE* f, const char* label) {
    sync(m);
    if (m->factored && !writeOk(std::fputs("Warning : The following matrix is factored in to LU form.\n", f))) return 0;
    if (!writeOk(std::fprintf(f, "%s\n", label ? label : ""))) return 0;
    if (!writeOk(std::fprintf(f, "%d\t%s\n", m->size, m->complex ? "complex" : "real"))) return 0;
    if (m->complex) {
        for (int c = 1; c <= m->size; ++c)
            for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol)
                if (!writeOk(std::fprintf(f, "%d\t%d\t%-.15g\t%-.15g\n", m->intToExtRowMap[e->row],
                                          m->intToExtColMap[e->col], double(e->v->real), double(e->v->imag))))
                    return 0;
        return writeOk(std::fputs("0\t0\t0.0\t0.0\n", f)) ? 1 : 0;
    }
    struct Entry {
        int row, col;
        long double value;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(m->elementCount));
    for (int c = 1; c <= m->size; ++c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol)
            entries.push_back({m->intToExtRowMap[e->row], m->intToExtColMap[e->col], e->v->real});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    int curRow = -1, prevCol = 0;
    for (const Entry& en : entries) {
        if (en.row != curRow) {
            if (!writeOk(std::fputs("\n", f))) return 0;
            curRow = en.row;
            prevCol = 0;
        }
        for (int t = prevCol; t < en.col; ++t)
            if (!writeOk(std::fputc('\t', f))) return 0;
        prevCol = en.col;
        if (!writeOk(std::fprintf(f, "%-.15g", double(en.value)))) return 0;
    }
    // The closing line starts on a line of its own so the last value stays readable.
    return writeOk(std::fputs(entries.empty() ? "0\t0\t0.0\n" : "\n0\t0\t0.0\n", f)) ? 1 : 0;
}

// ---- circuit interface ---------------------------------------------------------

void mat_Clear(SparseMatrix* m) {
    bool imag = m->complex || m->previousMatrixWasComplex;
    // Imaginary parts that stay must read as they would had the factors been
    // written into the elements.
    if (!imag && m->plan && m->plan->pending && m->plan->pendingComplex) syncValues(m, true);
    if (!imag && m->fillsDropped && m->fillsInPlan && m->fillsInPlanComplex) sync(m);
    if (m->plan) m->plan->pending = 0;
    // Fill-in slots already at 0 stay so: only the in-order factorisation
    // runs between loads, and it leaves the slots alone.
    // Fill-ins given back hold nothing the plan still needs: they read as 0
    // in both parts once the clear is done.
    if (m->fillsDropped) m->fillsInPlan = m->fillsInPlanComplex = 0;
    if (m->fillSlotsDropped) m->fillRealZero = m->fillImagZero = 1;
    const bool fillsZero = m->fillRealZero && (!imag || m->fillImagZero);
    for (SpValuePool* pool : {&m->values, &m->fillValues}) {
        if (pool == &m->fillValues && fillsZero) continue;
        for (int b = 0; b < pool->count; ++b) {
            SpValueBlock& blk = pool->blocks[b];
            if (imag) {
                std::memset(static_cast<void*>(blk.slots), 0, size_t(blk.used) * sizeof(SpElement));
            } else {
                // All-zero bytes are +0; the compiler turns a loop of 0.0L
                // into an 80-bit store and reload per slot. The block's
                // fields are read once: bytes written could be theirs.
                SpElement* const slots = blk.slots;
                const int used = blk.used;
#pragma GCC unroll 4
                for (int i = 0; i < used; ++i) std::memset(&slots[i].real, 0, sizeof(long double));
            }
        }
    }
    m->fillRealZero = 1;
    if (imag) m->fillImagZero = 1;
    m->trashCan.real = m->trashCan.imag = 0;
    m->previousMatrixWasComplex = m->complex;
    m->error = MAT_OK;
    m->factored = 0;
    m->singularRow = m->singularCol = 0;
}

void mat_ClearComplex(SparseMatrix* m) {
    m->complex = 1;
    mat_Clear(m);
}

namespace {
// False (E_NOMEM) when a fill-in diagonal given back could not be made again.
bool addGmin(SparseMatrix* m, long double gmin) {
    if (gmin == 0) return true;
    syncHandedOut(m);
    // A fill-in on the diagonal gets its gmin too: it needs its slot, and
    // the fill-in slots no longer hold only 0. Given back, a fill-in
    // diagonal is one the plan has and the lists lack.
    bool fillDiagonal = false;
    if (m->fillsDropped)
        for (int i = 1; i <= m->size && !fillDiagonal; ++i) fillDiagonal = !m->diag[i] && m->plan->colDiag[i] >= 0;
    else
        for (int i = 1; i <= m->size && !fillDiagonal; ++i) fillDiagonal = m->diag[i] && m->diag[i]->fillin;
    if (fillDiagonal) {
        sync(m);
        if (m->fillsDropped) return false;
        m->fillRealZero = 0;
    }
    for (int i = 1; i <= m->size; ++i)
        if (m->diag[i]) m->diag[i]->v->real += gmin;
    return true;
}
}  // namespace

int mat_FactorWithGmin(SparseMatrix* m, long double, long double gmin) {
    m->complex = 0;
    if (!addGmin(m, gmin)) return m->error;
    return mat_FactorInOrder(m, 0);
}

int mat_FactorWithGminVariant(SparseMatrix* m, long double, long double gmin) {
    m->complex = 0;
    if (!addGmin(m, gmin)) return m->error;
    return mat_FactorInOrder(m, 1);
}

int mat_FactorComplex(SparseMatrix* m) {
    m->complex = 1;
    return mat_FactorInOrder(m, 0);
}

int mat_ReorderWithGmin(SparseMatrix* m, long double pivtol, long double pivrel, long double gmin) {
    m->complex = 0;
    if (!addGmin(m, gmin)) return m->error;
    if (refactorKeepingOrder(m, pivrel, pivtol)) return MAT_OK;
    return mat_ReorderAndFactor(m, nullptr, pivrel, pivtol, 1, 0);
}

int mat_ReorderComplex(SparseMatrix* m, long double pivtol, long double pivrel, int* exchangeCount) {
    if (exchangeCount) *exchangeCount = 1;
    m->complex = 1;
    return mat_ReorderAndFactor(m, nullptr, pivrel, pivtol, 1, 0);
}

rhsDouble* mat_AllocVector(int n) {
    auto* v = allocArray<rhsDouble>(size_t(std::max(n, 0)) + 1);
    if (v)
        for (int i = 0; i <= n; ++i) v[i] = 0;
    return v;
}

void mat_FreeVector(rhsDouble* v) { release(v); }

void mat_GetSingularRowCol(const SparseMatrix* m, int* row, int* col) {
    bool singular = m->error == MAT_E_SINGULAR;
    if (row) *row = singular ? m->singularRow : 0;
    if (col) *col = singular ? m->singularCol : 0;
}

int mat_GetError(const SparseMatrix* m) { return m ? m->error : MAT_E_NOMEM; }
