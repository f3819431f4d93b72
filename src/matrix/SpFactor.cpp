// Factorisation in the existing pivot order, the solves, the determinant and
// the column operations.
//
// After each ordering the factored structure is copied into a flat plan
// (columns and upper rows as index arrays, values alongside), so the in-order
// factorisation and the solves stream through arrays instead of chasing list
// pointers. The in-order factorisation gathers the element slots into the
// plan through a slot-to-position map and leaves its results in the plan;
// they reach the element slots only when something reads the elements.
//
// The refactorisation is left-looking: column k is scattered into a dense
// work vector and updated by every column j of the lower factor whose row j
// holds an entry of column k, in ascending j. Consecutive columns whose lower
// parts are nested (a supernode) update the rows below them together, up to
// six at a time with their multipliers held in registers: each target then
// costs one load and one store for six multiply-adds instead of one each.
// Every value still receives the same subtractions in the same order, so the
// factors are bit for bit those of the column-by-column loop. Each finished
// lower column is stored split, in its own 16-byte cells: two doubles whose
// sum is each value exactly. The update loads two doubles and adds them,
// which on x87 costs about half of one 80-bit load; a column with a value
// that does not split (beyond the double range, -0, NaN) keeps its 80-bit
// values. Every reader of the lower factor takes either form. The truncated
// mode blocks the same way and cuts each product and difference where the
// column loop does; there the cuts, not the loads, bound the speed. The
// complex mode blocks up to four columns: their eight multiplier parts
// overflow the registers, but the target pair is loaded and stored once per
// block, which still beats pairs of columns.
#include "matrix/SparseMatrix.h"

#include "matrix/SpMatrixInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace spm;

namespace spm {

void freePlan(SparseMatrix* m) {
    Plan* p = m->plan;
    if (!p) return;
    sync(m);
    // Out of memory making the fill-ins again: without the plan they are
    // gone, as if stripped; the next factorisation orders afresh.
    if (m->fillsDropped) forgetFillins(m);
    release(p->colStart);
    release(p->colDiag);
    release(p->colRow);
    release(p->val);
    release(p->ival);
    release(p->recip);
    release(p->irecip);
    release(p->rowStart);
    release(p->rowCol);
    release(p->rowPos);
    release(p->gatherPos);
    release(p->fillGatherPos);
    release(p->snodeEnd);
    release(p->blockWidth);
    release(p->snapRe);
    release(p->snapIm);
    release(p->splitOk);
    p->~Plan();
    release(p);
    m->plan = nullptr;
    m->partitioned = 0;
}

namespace {
constexpr size_t kFetchAhead = 16;  // entries fetched ahead of a pass over scattered elements
}

bool buildPlan(SparseMatrix* m, std::vector<SpMatrixElement*>* byColumnList) {
    SpMatrixElement** byColumn = byColumnList && !byColumnList->empty() ? byColumnList->data() : nullptr;
    const size_t count = byColumnList ? byColumnList->size() : 0;
    freePlan(m);
    auto fail = [m] {
        // Fill-ins given back go with the plan, as if stripped.
        if (m->fillsDropped) forgetFillins(m);
        freePlan(m);
        m->error = MAT_E_NOMEM;
        return false;
    };
    Plan* p = newPlan(m);
    if (!p) return fail();
    const int n = m->size;
    p->nFillGather = m->fillValues.total;
    // The column lists are walked once; everything else comes from arrays.
    size_t cap = size_t(std::max(m->elementCount, 1));
    p->colStart = allocArray<int>(size_t(n) + 2);
    p->colDiag = allocArray<int>(size_t(n) + 1);
    p->colRow = allocArray<int>(cap);
    p->recip = allocArray<long double>(size_t(n) + 1);
    p->rowStart = allocArray<int>(size_t(n) + 2);
    p->gatherPos = allocArray<int>(size_t(std::max(p->nGather, 1)));
    p->fillGatherPos = allocArray<int>(size_t(std::max(p->nFillGather, 1)));
    p->snodeEnd = allocArray<int>(size_t(n) + 1);
    bool ok = p->colStart && p->colDiag && p->colRow && p->recip && p->rowStart && p->gatherPos && p->fillGatherPos &&
              p->snodeEnd;
    int pos = 0;
    if (ok) {
        std::fill_n(p->gatherPos, p->nGather, -1);
        std::fill_n(p->fillGatherPos, p->nFillGather, -1);
    }
    // Slot index -> position of each element.
    auto place = [p](const SpMatrixElement* e, int t) { (e->fillin ? p->fillGatherPos : p->gatherPos)[e->slot] = t; };
    if (byColumn && ok) {
        if (count > cap) {
            cap = count;
            ok = growArray(p->colRow, cap);
        }
        for (int c = 1; c <= n; ++c) p->colDiag[c] = -1;
        int c = 0;
        for (size_t i = 0; ok && i < count; ++i) {
            // The elements lie scattered: each is fetched ahead.
            if (i + kFetchAhead < count) __builtin_prefetch(byColumn[i + kFetchAhead], 1);
            SpMatrixElement* e = byColumn[i];
            while (c < e->col) p->colStart[++c] = pos;
            p->colRow[pos] = e->row;
            if (e->row == c) p->colDiag[c] = pos;
            place(e, pos);
            ++pos;
        }
        while (c < n) p->colStart[++c] = pos;
    }
    for (int c = 1; ok && !byColumn && c <= n; ++c) {
        p->colStart[c] = pos;
        p->colDiag[c] = -1;
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            if (size_t(pos) == cap) {
                cap += cap / 2 + 1;
                if (!growArray(p->colRow, cap)) {
                    ok = false;
                    break;
                }
            }
            p->colRow[pos] = e->row;
            place(e, pos);
            if (e->row == c) p->colDiag[c] = pos;
            ++pos;
        }
    }
    if (!ok || !finishPlan(m, pos)) return fail();
    return true;
}

Plan* newPlan(SparseMatrix* m) {
    freePlan(m);
    trimIndexArrays(m);
    if (!m->internalVectorsAllocated && mat_AllocInternalVectors(m) != MAT_OK) return nullptr;
    void* mem = alloc(sizeof(SpFactorPlan));
    if (!mem) return nullptr;
    auto* p = new (mem) SpFactorPlan();
    m->plan = p;
    p->n = m->size;
    p->nGather = m->values.total;
    p->nFillGather = 0;
    return p;
}

namespace {

// Columns updated together: six multipliers, the target and one product fill
// the eight x87 registers.
constexpr int kMaxBlock = 6;

// The real factor's blocks, from the supernodes: walking up column k's
// entries above its diagonal, columns j, j + 1, ... of one supernode that
// all update column k go together, up to kMaxBlock of them.
bool setBlockWidths(Plan& p) {
    if (!p.blockWidth) p.blockWidth = allocArray<uint8_t>(size_t(std::max(p.nnz, 1)));
    if (!p.blockWidth) return false;
    for (int k = 1; k <= p.n; ++k) {
        const int dpos = p.colDiag[k];
        if (dpos < 0) continue;
        for (int t = p.colStart[k]; t < dpos;) {
            const int j = p.colRow[t];
            const int last = std::min(p.snodeEnd[j], k - 1);
            int w = 1;
            while (w < kMaxBlock && t + w < dpos && p.colRow[t + w] == j + w && j + w <= last) ++w;
            p.blockWidth[t] = uint8_t(w);
            t += w;
        }
    }
    return true;
}

}  // namespace

bool finishPlan(SparseMatrix* m, int nnz) {
    Plan* p = m->plan;
    const int n = p->n;
    p->nnz = nnz;
    bool ok = true;
    if (!p->colDiag) {
        p->colDiag = allocArray<int>(size_t(n) + 1);
        ok = p->colDiag;
        for (int c = 1; ok && c <= n; ++c) {
            p->colDiag[c] = -1;
            for (int t = p->colStart[c]; t < p->colStart[c + 1] && p->colRow[t] <= c; ++t)
                if (p->colRow[t] == c) p->colDiag[c] = t;
        }
    }
    if (ok && !p->recip) ok = (p->recip = allocArray<long double>(size_t(n) + 1)) != nullptr;
    if (ok && !p->rowStart) ok = (p->rowStart = allocArray<int>(size_t(n) + 2)) != nullptr;
    if (ok && !p->snodeEnd) ok = (p->snodeEnd = allocArray<int>(size_t(n) + 1)) != nullptr;
    if (ok && !p->val) {
        p->val = allocArray<long double>(size_t(std::max(nnz, 1)));
        ok = p->val;
    }
    int nu = 0;
    if (ok) {
        p->colStart[n + 1] = nnz;
        // Upper factor by rows: a counting sort of the entries above the
        // diagonal, columns ascending within each row.
        std::fill_n(p->rowStart, n + 2, 0);
        for (int c = 1; c <= n; ++c)
            for (int t = p->colStart[c]; t < p->colStart[c + 1] && p->colRow[t] < c; ++t)
                ++p->rowStart[p->colRow[t] + 1];
        for (int r = 1; r <= n + 1; ++r) p->rowStart[r] += p->rowStart[r - 1];
        nu = p->rowStart[n + 1];
        p->rowCol = allocArray<int>(size_t(nu));
        p->rowPos = allocArray<int>(size_t(nu));
        ok = p->rowCol && p->rowPos;
    }
    if (!ok) return false;
    // rowStart[r] serves as the fill cursor of row r, which leaves it at the
    // start of row r + 1; the starts are shifted back afterwards.
    for (int c = 1; c <= n; ++c)
        for (int t = p->colStart[c]; t < p->colStart[c + 1]; ++t) {
            const int r = p->colRow[t];
            if (r < c) {
                const int q = p->rowStart[r]++;
                p->rowCol[q] = c;
                p->rowPos[q] = t;
            }
        }
    for (int r = n + 1; r >= 2; --r) p->rowStart[r] = p->rowStart[r - 1];
    p->rowStart[1] = 0;
    p->rowStart[0] = 0;
    // Addressing per column from the operation counts of the update. Both
    // forms give the same arithmetic; the flat plan serves them with one
    // dense work vector.
    for (int c = 1; c <= n; ++c) {
        int nc = p->colStart[c + 1] - p->colStart[c];
        int diagPos = p->colDiag[c] < 0 ? p->colStart[c + 1] : p->colDiag[c];
        int nm = diagPos - p->colStart[c];
        long no = 0;
        for (int t = p->colStart[c]; t < diagPos; ++t) {
            int j = p->colRow[t];
            if (p->colDiag[j] >= 0) no += p->colStart[j + 1] - p->colDiag[j] - 1;
        }
        m->realDirect[c] = nm + no > 3L * nc - 2L * nm;
        if (m->complexDirect) m->complexDirect[c] = nm + no > 7L * nc - 4L * nm;
    }
    // A real matrix needs half the intermediate vector; a large block cut
    // short gives its pages back.
    if (!m->complex && !m->intermediateRealOnly && m->intermediate) {
        void* cut = resize(m->intermediate, sizeof(long double) * (size_t(n) + 1));
        if (cut) {
            m->intermediate = static_cast<long double*>(cut);
            m->intermediateRealOnly = 1;
        }
    }
    // Supernodes, from the last column up.
    for (int j = n; j >= 1; --j) {
        p->snodeEnd[j] = j;
        if (j == n || p->colDiag[j] < 0 || p->colDiag[j + 1] < 0) continue;
        const int a = p->colDiag[j] + 1, ae = p->colStart[j + 1];
        const int b = p->colDiag[j + 1] + 1, be = p->colStart[j + 2];
        if (ae - a != be - b + 1 || p->colRow[a] != j + 1) continue;
        if (std::equal(p->colRow + a + 1, p->colRow + ae, p->colRow + b)) p->snodeEnd[j] = p->snodeEnd[j + 1];
    }
    // A chain of single columns, each updating the next one first (a
    // ladder), is solved keeping each step's value in a register.
    int chained = 0;
    for (int j = 1; j < n; ++j)
        if (p->snodeEnd[j] == j && p->colDiag[j] >= 0 && p->colDiag[j] + 1 < p->colStart[j + 1] &&
            p->colRow[p->colDiag[j] + 1] == j + 1)
            ++chained;
    p->chainSolve = 4L * chained >= 3L * n;
    if (!setBlockWidths(*p)) return false;
    m->partitioned = 1;
    return true;
}

bool ensureComplexPlan(SparseMatrix* m) {
    Plan* p = m->plan;
    if (!p) return false;
    if (!m->complexDirect) {
        // The complex addressing choice, from the same operation counts as
        // the real one, once the matrix is used complex.
        m->complexDirect = allocArray<int>(size_t(p->n) + 1);
        if (!m->complexDirect) {
            m->error = MAT_E_NOMEM;
            return false;
        }
        for (int c = 1; c <= p->n; ++c) {
            const int nc = p->colStart[c + 1] - p->colStart[c];
            const int diagPos = p->colDiag[c] < 0 ? p->colStart[c + 1] : p->colDiag[c];
            const int nm = diagPos - p->colStart[c];
            long no = 0;
            for (int t = p->colStart[c]; t < diagPos; ++t) {
                const int j = p->colRow[t];
                if (p->colDiag[j] >= 0) no += p->colStart[j + 1] - p->colDiag[j] - 1;
            }
            m->complexDirect[c] = nm + no > 7L * nc - 4L * nm;
        }
    }
    if (m->intermediateRealOnly) {
        if (!growArray(m->intermediate, 2 * (size_t(p->n) + 1))) {
            m->error = MAT_E_NOMEM;
            return false;
        }
        m->intermediateRealOnly = 0;
    }
    if (p->ival && p->irecip && p->snapIm) return true;
    // A complex ordering builds the plan with its imaginary values.
    const bool hadValues = p->ival != nullptr;
    if (!p->ival) p->ival = allocArray<long double>(size_t(std::max(p->nnz, 1)));
    if (!p->irecip) p->irecip = allocArray<long double>(size_t(p->n) + 1);
    if (!p->snapIm) p->snapIm = allocArray<Bits80>(size_t(std::max(p->nGather, 1)));
    if (!p->ival || !p->irecip || !p->snapIm) {
        if (!hadValues) {
            release(p->ival);
            p->ival = nullptr;
        }
        release(p->irecip);
        release(p->snapIm);
        p->irecip = nullptr;
        p->snapIm = nullptr;
        m->error = MAT_E_NOMEM;
        return false;
    }
    return true;
}

// Copies the factored element values into the plan (after a reordering),
// reading the slots in order.
void loadPlanValues(SparseMatrix* m) {
    Plan* p = m->plan;
    bool cplx = m->complex && p->ival;
    p->pending = 0;
    p->snapValid = 0;
    p->snapPivotsHold = 0;
    forgetSplit(*p);
    auto gather = [&](const SpValuePool& pool, const int* posOf, int known) {
        for (int b = 0; b < pool.count; ++b) {
            const SpValueBlock& blk = pool.blocks[b];
            for (int i = 0; i < blk.used && blk.base + i < known; ++i) {
                const int t = posOf[blk.base + i];
                if (t < 0) continue;
                p->val[t] = blk.slots[i].real;
                if (cplx) p->ival[t] = blk.slots[i].imag;
            }
        }
    };
    gather(m->values, p->gatherPos, p->nGather);
    gather(m->fillValues, p->fillGatherPos, p->nFillGather);
    for (int c = 1; c <= p->n; ++c) {
        if (p->colDiag[c] >= 0) {
            p->recip[c] = p->val[p->colDiag[c]];
            if (cplx) p->irecip[c] = p->ival[p->colDiag[c]];
        }
    }
}

void releaseFillSlots(SparseMatrix* m) {
    SpValuePool& pool = m->fillValues;
    for (int b = 0; b < pool.count; ++b) release(pool.blocks[b].slots);
    pool.count = 0;
    pool.total = 0;
}

void forgetFillins(SparseMatrix* m) {
    releaseFillinBlocks(m, m->fillBlocksHoldElements != 0);
    releaseFillSlots(m);
    m->elementCount -= m->fillinCount;
    m->fillinCount = 0;
    m->needsOrdering = 1;
    m->fillsDropped = m->fillSlotsDropped = 0;
    m->fillsInPlan = m->fillsInPlanComplex = 0;
}

void releaseFillinBlocks(SparseMatrix* m, bool keepElements) {
    SpFillinBlock *first = nullptr, *last = nullptr;
    for (SpFillinBlock* b = m->firstFillinBlock; b;) {
        SpFillinBlock* next = b->next;
        const int used = b == m->lastFillinBlock ? int(m->nextAvailFillin - b->block) : b->count;
        bool holds = false;
        for (int i = 0; keepElements && !holds && i < used; ++i) holds = !b->block[i].fillin;
        if (holds) {
            // Its fill-in records are dead; the block lives for its
            // elements, and nothing more is taken from it.
            b->count = used;
            b->next = nullptr;
            (last ? last->next : first) = b;
            last = b;
        } else {
            release(b->block);
            release(b);
        }
        b = next;
    }
    m->firstFillinBlock = first;
    m->lastFillinBlock = last;
    m->fillBlocksHoldElements = last != nullptr;
    m->nextAvailFillin = nullptr;
    m->fillinsRemaining = 0;
    m->freeFillins = nullptr;
}

namespace {

// The fill-in slots again, all in one block: every fill-in value pointer,
// stripped fill-ins' included, points into it. Zeroed; the caller writes
// what the plan holds. Out of memory: E_NOMEM, the pointers aim at the
// ground element so that nothing reads freed memory, and the slots stay
// given back.
bool restoreFillSlots(SparseMatrix* m) {
    SpValuePool& pool = m->fillValues;
    const int total = pool.total;
    SpElement* slots = total > 0 ? allocArray<SpElement>(size_t(total)) : nullptr;
    const bool ok = total == 0 || (slots && (pool.allocated > 0 || growArray(pool.blocks, 4)));
    if (!ok) {
        release(slots);
        slots = nullptr;
        m->error = MAT_E_NOMEM;
    } else if (total > 0) {
        std::memset(static_cast<void*>(slots), 0, sizeof(SpElement) * size_t(total));
        pool.allocated = std::max(pool.allocated, 4);
        pool.blocks[0] = {slots, 0, total, total};
        pool.count = 1;
    }
    auto aim = [&](SpMatrixElement* e) { e->v = slots ? &slots[e->slot] : &m->trashCan; };
    for (SpFillinBlock* b = m->firstFillinBlock; b; b = b->next) {
        const int used = b == m->lastFillinBlock ? int(m->nextAvailFillin - b->block) : b->count;
        for (int i = 0; i < used; ++i)
            if (b->block[i].fillin) aim(&b->block[i]);
    }
    for (SpMatrixElement* e = m->freeFillins; e; e = e->nextInCol) aim(e);
    if (ok) m->fillSlotsDropped = 0;
    return ok;
}

// The fill-ins again, from the plan: one block of records and one block of
// value slots, each fill-in linked into its column where the plan has a
// position that no element of the column holds, the rows linked again from
// the columns. Values from the plan when it holds them, else +0. Out of
// memory: E_NOMEM, and the fill-ins stay given back.
bool restoreFillins(SparseMatrix* m) {
    Plan& p = *m->plan;
    const int count = m->fillinCount;
    SpValuePool& pool = m->fillValues;
    auto* recs = allocArray<SpMatrixElement>(size_t(std::max(count, 1)));
    auto* node = allocArray<SpFillinBlock>(1);
    auto* slots = allocArray<SpElement>(size_t(std::max(count, 1)));
    auto* posOf = allocArray<int>(size_t(std::max(count, 1)));
    if (!recs || !node || !slots || !posOf || (pool.allocated == 0 && !growArray(pool.blocks, 4))) {
        release(recs);
        release(node);
        release(slots);
        release(posOf);
        m->error = MAT_E_NOMEM;
        return false;
    }
    pool.allocated = std::max(pool.allocated, 4);
    std::memset(static_cast<void*>(slots), 0, sizeof(SpElement) * size_t(std::max(count, 1)));
    const bool re = m->fillsInPlan != 0;
    const bool im = re && m->fillsInPlanComplex && p.ival;
    int k = 0;
    for (int c = 1; c <= p.n; ++c) {
        SpMatrixElement** pp = &m->firstInCol[c];
        for (int t = p.colStart[c], end = p.colStart[c + 1]; t < end && k < count; ++t) {
            const int r = p.colRow[t];
            while (*pp && (*pp)->row < r) pp = &(*pp)->nextInCol;
            if (*pp && (*pp)->row == r) {
                pp = &(*pp)->nextInCol;
                continue;
            }
            SpMatrixElement* e = &recs[k];
            initElement(e, &slots[k], k, r, c, 1);
            e->nextInRow = nullptr;
            e->nextInCol = *pp;
            *pp = e;
            pp = &e->nextInCol;
            if (re) slots[k].real = p.val[t];
            if (im) slots[k].imag = p.ival[t];
            posOf[k] = t;
            if (r == c) m->diag[c] = e;
            ++k;
        }
    }
    *node = {recs, k, nullptr};
    (m->lastFillinBlock ? m->lastFillinBlock->next : m->firstFillinBlock) = node;
    m->lastFillinBlock = node;
    m->nextAvailFillin = recs + k;
    m->fillinsRemaining = 0;
    m->freeFillins = nullptr;
    pool.blocks[0] = {slots, 0, k, k};
    pool.count = 1;
    pool.total = k;
    release(p.fillGatherPos);
    p.fillGatherPos = posOf;
    p.nFillGather = k;
    if (m->rowsLinked) mat_LinkRows(m);
    m->fillRealZero = !re;
    m->fillImagZero = !im;
    m->fillsDropped = 0;
    m->fillsInPlan = 0;
    return true;
}

}  // namespace

bool fillImagPartsZero(SparseMatrix* m) {
    if (m->fillImagZero) return true;
    for (int b = 0; b < m->fillValues.count; ++b) {
        const SpValueBlock& blk = m->fillValues.blocks[b];
        for (int i = 0; i < blk.used; ++i)
            if (blk.slots[i].imag != 0 || std::signbit(blk.slots[i].imag)) return false;  // -0 is not +0
    }
    m->fillImagZero = 1;
    return true;
}

void dropFillins(SparseMatrix* m, bool valuesInPlan) {
    Plan* p = m->plan;
    if (!p || m->keepFillins || m->fillsDropped || m->needsOrdering || !m->partitioned || m->fillinCount == 0) return;
    // Every fill-in slot (stripped ones included) must have its place in
    // the plan, and the imaginary parts must be what the plan says.
    if (p->nFillGather != m->fillValues.total) return;
    const bool cplx = valuesInPlan && m->complex && p->ival;
    if (!cplx && !fillImagPartsZero(m)) return;
    for (int c = 1; c <= m->size; ++c) {
        SpMatrixElement** pp = &m->firstInCol[c];
        while (SpMatrixElement* e = *pp) {
            if (e->fillin) {
                *pp = e->nextInCol;
                if (m->diag[c] == e) m->diag[c] = nullptr;
            } else {
                pp = &e->nextInCol;
            }
        }
    }
    if (m->rowsLinked) mat_LinkRows(m);
    releaseFillinBlocks(m, m->fillBlocksHoldElements != 0);
    releaseFillSlots(m);
    m->fillSlotsDropped = 0;
    release(p->fillGatherPos);
    p->fillGatherPos = nullptr;
    p->nFillGather = 0;
    m->fillsDropped = 1;
    m->fillsInPlan = valuesInPlan;
    m->fillsInPlanComplex = cplx;
}

void dropFillSlots(SparseMatrix* m) {
    SpValuePool& pool = m->fillValues;
    if (!m->plan || m->fillsDropped || m->fillSlotsDropped || pool.count == 0 || m->plan->nFillGather != pool.total)
        return;
    for (int b = 0; b < pool.count; ++b) release(pool.blocks[b].slots);
    pool.count = 0;
    m->fillSlotsDropped = 1;
}

void syncValues(SparseMatrix* m, bool fills) {
    Plan* p = m->plan;
    // The values go out as long doubles: split columns are made whole again
    // first (the same values, so the factors stay usable as they are).
    if (p->splitOk)
        for (int j = 1; j <= p->n; ++j) {
            if (!p->splitOk[j]) continue;
            for (int t = p->colDiag[j] + 1, end = p->colStart[j + 1]; t < end; ++t) p->val[t] = splitSum(p->val + t);
            p->splitOk[j] = 0;
        }
    if (fills && m->fillsDropped && !restoreFillins(m)) return;
    // Slots given back hold factored values that are about to be lost.
    if (m->fillSlotsDropped && !restoreFillSlots(m)) return;
    if (!p->pending) return;
    const bool cplx = p->pendingComplex && p->ival;
    // Through the slot maps: every slot of the structure, in slot order.
    auto put = [&](SpValuePool& pool, const int* posOf, int known) {
        for (int b = 0; b < pool.count; ++b) {
            SpValueBlock& blk = pool.blocks[b];
            for (int i = 0; i < blk.used && blk.base + i < known; ++i) {
                const int t = posOf[blk.base + i];
                if (t < 0) continue;
                blk.slots[i].real = p->val[t];
                if (cplx) blk.slots[i].imag = p->ival[t];
            }
        }
    };
    put(m->values, p->gatherPos, p->nGather);
    p->pending = 0;
    if (m->fillsDropped) return;  // the fill-in values stay in the plan
    put(m->fillValues, p->fillGatherPos, p->nFillGather);
    m->fillRealZero = 0;
    if (cplx) m->fillImagZero = 0;
}

}  // namespace spm

namespace {

void markSingular(SparseMatrix* m, int step) {
    m->singularRow = m->intToExtRowMap[step];
    m->singularCol = m->intToExtColMap[step];
    m->error = MAT_E_SINGULAR;
}

inline long double tr(long double v, bool t) { return t ? trunc56(v) : v; }

inline bool sameBits(const long double& a, const Bits80& b) { return std::memcmp(&a, b.b, sizeof b.b) == 0; }
// The bits of a value as a comparison with sameBits reads them.
inline void note(Bits80& to, const long double& v) { std::memcpy(to.b, &v, sizeof to.b); }

// True when every element slot holds exactly the values the plan's factors
// were computed from.
[[gnu::always_inline]] inline bool unchangedSinceFactor(const SparseMatrix* m, bool cplx) {
    const Plan& p = *m->plan;
    if (p.nGather != m->values.total) return false;
    for (int b = 0; b < m->values.count; ++b) {
        const SpValueBlock& blk = m->values.blocks[b];
        const Bits80* re = p.snapRe + blk.base;
        for (int i = 0; i < blk.used; ++i)
            if (!sameBits(blk.slots[i].real, re[i])) return false;
        if (cplx) {
            const Bits80* im = p.snapIm + blk.base;
            for (int i = 0; i < blk.used; ++i)
                if (!sameBits(blk.slots[i].imag, im[i])) return false;
        }
    }
    return true;
}

// The element values of the last in-order factorisation are noted from the
// first one of a plan on: an ordering's own factors never need them, so the
// array is not held while the ordering's work lists still are.
bool ensureSnap(Plan& p) {
    if (!p.snapRe) p.snapRe = allocArray<Bits80>(size_t(std::max(p.nGather, 1)));
    return p.snapRe != nullptr;
}

// Element slots into the plan's positions. With the fill-in slots known to be
// 0 their positions are zeroed instead of read. Gives true when the values
// were noted for a later comparison.
bool gatherValues(SparseMatrix* m, bool cplx) {
    Plan& p = *m->plan;
    // Fill-ins given back hold 0 here: with values in the plan they were
    // made again before the gather.
    const bool fillsZero = fillsAreZero(m, cplx);
    forgetSplit(p);
    if (fillsZero) {
        // All-zero bytes are +0; a loop of 0.0L stores and reloads each.
        // Without fill-in positions (each position an element's) the element
        // slots below write every one.
        if (p.nGather != p.nnz || m->values.total != p.nGather) {
            std::memset(static_cast<void*>(p.val), 0, sizeof(long double) * size_t(p.nnz));
            if (cplx) std::memset(static_cast<void*>(p.ival), 0, sizeof(long double) * size_t(p.nnz));
        }
    } else {
        for (int b = 0; b < m->fillValues.count; ++b) {
            const SpValueBlock& blk = m->fillValues.blocks[b];
            const int* pos = p.fillGatherPos + blk.base;
            for (int i = 0; i < blk.used && blk.base + i < p.nFillGather; ++i) {
                if (pos[i] < 0) continue;
                copyCell(p.val + pos[i], &blk.slots[i].real);
                if (cplx) copyCell(p.ival + pos[i], &blk.slots[i].imag);
            }
        }
    }
    // The arrays and counts are read once: the bytes copied could, as far as
    // the compiler knows, be theirs.
    long double* const val = p.val;
    long double* const ival = p.ival;
    for (int b = 0; b < m->values.count; ++b) {
        const SpValueBlock& blk = m->values.blocks[b];
        const SpElement* const slots = blk.slots;
        const int used = blk.used;
        const int* pos = p.gatherPos + blk.base;
        Bits80* snapRe = p.snapRe + blk.base;
        if (cplx) {
            Bits80* snapIm = p.snapIm + blk.base;
            for (int i = 0; i < used; ++i) {
                copyCell(val + pos[i], &slots[i].real);
                copyCell(ival + pos[i], &slots[i].imag);
                note(snapRe[i], slots[i].real);
                note(snapIm[i], slots[i].imag);
            }
        } else {
            for (int i = 0; i < used; ++i) {
                copyCell(val + pos[i], &slots[i].real);
                note(snapRe[i], slots[i].real);
            }
        }
    }
    return fillsZero;
}

// True when every slot of the structure holds 0 in its imaginary part.
bool imagPartsZero(const SparseMatrix* m) {
    for (const SpValuePool* pool : {&m->values, &m->fillValues}) {
        for (int b = 0; b < pool->count; ++b) {
            const SpValueBlock& blk = pool->blocks[b];
            for (int i = 0; i < blk.used; ++i)
                if (blk.slots[i].imag != 0) return false;
        }
    }
    return true;
}

// The imaginary parts of the slots by plan position.
void gatherImag(const SparseMatrix* m, long double* imag) {
    const Plan& p = *m->plan;
    std::memset(static_cast<void*>(imag), 0, sizeof(long double) * size_t(p.nnz));
    auto take = [&](const SpValuePool& pool, const int* posOf, int known) {
        for (int b = 0; b < pool.count; ++b) {
            const SpValueBlock& blk = pool.blocks[b];
            for (int i = 0; i < blk.used && blk.base + i < known; ++i)
                if (posOf[blk.base + i] >= 0) imag[posOf[blk.base + i]] = blk.slots[i].imag;
        }
    };
    take(m->values, p.gatherPos, p.nGather);
    take(m->fillValues, p.fillGatherPos, p.nFillGather);
}

// A lower-factor value as the update loop reads it: from its 80-bit slot, or
// as the exact sum of its two-double split (two 64-bit loads and an add,
// much cheaper on x87 than one 80-bit load; the sum is the value bit for bit).
inline long double get(const long double* v, int s) { return v[s]; }
inline long double get(const SplitValue* v, int s) { return splitSum(v + s); }

// Rows below a block of W columns: x[rows[s]] -= u[0] v[0][s] + ... in
// column order, the multipliers held in registers.
template <int W, class V>
void updateRows(long double* x, const int* rows, int len, const long double* u, const V* const* v) {
    if constexpr (W == 6) {
        const V *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3], *v4 = v[4], *v5 = v[5];
        const long double u0 = u[0], u1 = u[1], u2 = u[2], u3 = u[3], u4 = u[4], u5 = u[5];
        for (int s = 0; s < len; ++s) {
            long double& xr = x[rows[s]];
            xr = xr - u0 * get(v0, s) - u1 * get(v1, s) - u2 * get(v2, s) - u3 * get(v3, s) - u4 * get(v4, s) -
                 u5 * get(v5, s);
        }
    } else if constexpr (W == 5) {
        const V *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3], *v4 = v[4];
        const long double u0 = u[0], u1 = u[1], u2 = u[2], u3 = u[3], u4 = u[4];
        for (int s = 0; s < len; ++s) {
            long double& xr = x[rows[s]];
            xr = xr - u0 * get(v0, s) - u1 * get(v1, s) - u2 * get(v2, s) - u3 * get(v3, s) - u4 * get(v4, s);
        }
    } else if constexpr (W == 4) {
        const V *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3];
        const long double u0 = u[0], u1 = u[1], u2 = u[2], u3 = u[3];
        for (int s = 0; s < len; ++s) {
            long double& xr = x[rows[s]];
            xr = xr - u0 * get(v0, s) - u1 * get(v1, s) - u2 * get(v2, s) - u3 * get(v3, s);
        }
    } else if constexpr (W == 3) {
        const V *v0 = v[0], *v1 = v[1], *v2 = v[2];
        const long double u0 = u[0], u1 = u[1], u2 = u[2];
        for (int s = 0; s < len; ++s) {
            long double& xr = x[rows[s]];
            xr = xr - u0 * get(v0, s) - u1 * get(v1, s) - u2 * get(v2, s);
        }
    } else if constexpr (W == 2) {
        const V *v0 = v[0], *v1 = v[1];
        const long double u0 = u[0], u1 = u[1];
        for (int s = 0; s < len; ++s) {
            long double& xr = x[rows[s]];
            xr = xr - u0 * get(v0, s) - u1 * get(v1, s);
        }
    } else {
        const V* v0 = v[0];
        const long double u0 = u[0];
        for (int s = 0; s < len; ++s) x[rows[s]] -= u0 * get(v0, s);
    }
}

// updateRows for a block whose columns differ in form (some split, some
// not): the same subtractions in the same order.
template <int W>
void updateRowsMixed(long double* x, const int* rows, int len, const long double* u, const long double* const* v,
                     const bool* split) {
    for (int s = 0; s < len; ++s) {
        long double a = x[rows[s]];
        for (int i = 0; i < W; ++i) a = a - u[i] * (split[i] ? splitSum(v[i] + s) : v[i][s]);
        x[rows[s]] = a;
    }
}

// Rows below a block of W columns in whichever form its columns are.
template <int W>
void updateRowsAnyForm(long double* x, const int* rows, int len, const long double* u, const long double* const* v,
                       const bool* split) {
    bool all = true, any = false;
    for (int i = 0; i < W; ++i) {
        all = all && split[i];
        any = any || split[i];
    }
    if (all) {
        const SplitValue* sv[W];
        for (int i = 0; i < W; ++i) sv[i] = reinterpret_cast<const SplitValue*>(v[i]);
        updateRows<W>(x, rows, len, u, sv);
    } else if (!any) {
        updateRows<W>(x, rows, len, u, v);
    } else {
        updateRowsMixed<W>(x, rows, len, u, v, split);
    }
}

// The value of one entry of the work vector just stored, kept in a register
// for the step after: an 80-bit store cannot be forwarded to the load that
// reads it back, which then waits for the store to reach the cache. Its row
// is 0 when no value is kept.
struct Carried {
    int row = 0;
    long double value = 0;
    // x[r] as it stands: the kept value is the stored one, bit for bit.
    long double read(const long double* x, int r) const { return r == row ? value : x[r]; }
};

// One column j alone: x[rows] -= u times its lower part, in either form.
// With Keep, the first row's new value is kept in c (in a chain of single
// columns, as the solves walk a ladder, it is the next one read). In line at
// its callers: most columns of a circuit's matrix update others alone and
// over a few rows, where two calls cost more than the loop.
template <bool Keep = false>
[[gnu::always_inline]] inline void subtractColumn(const Plan& p, long double* x, int j, long double u,
                                                  Carried* c = nullptr) {
    const int off = p.colDiag[j] + 1;
    const int len = p.colStart[j + 1] - off;
    const int* rows = p.colRow + off;
    const long double* v = p.val + off;
    int s = 0;
    if constexpr (Keep) {
        c->row = 0;
        if (len == 0) return;
        c->value = x[rows[0]] - u * (lowerSplit(p, j) ? splitSum(v) : v[0]);
        x[rows[0]] = c->value;
        c->row = rows[0];
        s = 1;
    }
    if (lowerSplit(p, j)) {
#pragma GCC unroll 2
        for (; s < len; ++s) x[rows[s]] -= u * splitSum(v + s);
    } else {
        for (; s < len; ++s) x[rows[s]] -= u * v[s];
    }
}

// W consecutive columns j0..j0+W-1 of one supernode update column k (its
// work vector x): the small triangle of the block first, in column order,
// then every row below the block with all W multipliers, reading the split
// lower values when every column of the block has them.
template <int W>
void updateBlock(const Plan& p, long double* x, int t, int j0) {
    const int* colDiag = p.colDiag;
    long double* val = p.val;
    long double u[W];
    bool split[W];
    const long double* lower[W];
    for (int i = 0; i < W; ++i) {
        split[i] = lowerSplit(p, j0 + i);
        lower[i] = val + colDiag[j0 + i];
    }
    // The triangle by rows: row j0 + m takes the subtractions of the columns
    // before it in column order in a register, and gives its multiplier.
    // Pushed column by column, each row was stored and at once read back,
    // which waits for the 80-bit store to reach the cache. Nothing reads
    // these rows of x afterwards. Most blocks are split throughout, which
    // spares a test of each column's form at every value.
    bool all = true;
    for (int i = 0; i < W; ++i) all = all && split[i];
    if (all) {
#pragma GCC unroll 6
        for (int m = 0; m < W; ++m) {
            long double a = x[j0 + m];
#pragma GCC unroll 6
            for (int i = 0; i < m; ++i) a -= u[i] * splitSum(lower[i] + (m - i));
            u[m] = a * p.recip[j0 + m];
            val[t + m] = u[m];
        }
    } else {
        for (int m = 0; m < W; ++m) {
            long double a = x[j0 + m];
            for (int i = 0; i < m; ++i) a -= u[i] * (split[i] ? splitSum(lower[i] + (m - i)) : lower[i][m - i]);
            u[m] = a * p.recip[j0 + m];
            val[t + m] = u[m];
        }
    }
    // Below the block the lower parts hold the same rows.
    const int off0 = colDiag[j0] + W;
    const int len = p.colStart[j0 + 1] - off0;
    const int* rows = p.colRow + off0;
    const long double* v[W];
    for (int i = 0; i < W; ++i) v[i] = val + colDiag[j0 + i] + W - i;
    updateRowsAnyForm<W>(x, rows, len, u, v, split);
}

// Stores the lower part of a finished column k from the work vector, split
// for the columns it updates when every value comes back bit for bit (not
// so for -0, NaN, or magnitudes outside the double range), else as long
// doubles.
//
// A value whose high half is a normal double from 2^-959 up splits exactly
// whatever its low bits: v - hi is exact (the two lie within a factor of two),
// it is a multiple of v's last place (2^-1023 at the least) of at most 11
// bits, which a double holds, and hi + lo is then v itself. Such a value
// needs no test in the x87 unit; only the others are added back and compared.
// In line at its caller: most columns of a circuit's matrix have a few values
// below the diagonal, where the call costs as much as the loop.
[[gnu::always_inline]] inline void storeLowerSplit(const Plan& p, const long double* x, int k) {
    const int begin = p.colDiag[k] + 1, end = p.colStart[k + 1];
    const int* rows = p.colRow;
    char* const cells = reinterpret_cast<char*>(p.val);
    for (int t = begin; t < end; ++t) {
        const long double v = x[rows[t]];
        const double hi = static_cast<double>(v);
        const double lo = static_cast<double>(v - hi);
        // The halves go into the cell on either side of the test: stored
        // together they were read back as one 16-byte value from the two
        // 8-byte stores of the conversion, which the processor cannot forward.
        // A column that does not split overwrites every cell.
        char* cell = cells + size_t(t) * sizeof(long double);
        std::memcpy(cell, &hi, sizeof hi);
        uint64_t hiBits;
        std::memcpy(&hiBits, &hi, sizeof hi);
        const unsigned hiExponent = unsigned(hiBits >> 52) & 0x7FF;
        // Equal values are equal bits, but for the two zeros (-0 comes back +0).
        if (hiExponent - 64 > 2046 - 64 &&
            (!(static_cast<long double>(hi) + static_cast<long double>(lo) == v) || (v == 0 && std::signbit(v)))) {
            for (int s = begin; s < end; ++s) copyCell(p.val + s, x + rows[s]);
            p.splitOk[k] = 0;
            return;
        }
        std::memcpy(cell + sizeof hi, &lo, sizeof lo);
    }
    p.splitOk[k] = 1;
}

// updateBlock for the truncated mode: each product and each difference is cut
// to 56 bits, as in the column-by-column loop.
template <int W>
void updateBlockTruncated(const Plan& p, long double* x, int t, int j0) {
    const int* colDiag = p.colDiag;
    long double* val = p.val;
    long double u[W];
    const long double* v[W];
    for (int i = 0; i < W; ++i) {
        const int j = j0 + i;
        u[i] = trunc56Fast(x[j] * p.recip[j]);
        val[t + i] = u[i];
        for (int q = 1; q < W - i; ++q) x[j + q] = trunc56Fast(x[j + q] - trunc56Fast(u[i] * val[colDiag[j] + q]));
        v[i] = val + colDiag[j] + W - i;
    }
    const int off0 = colDiag[j0] + W;
    const int len = p.colStart[j0 + 1] - off0;
    const int* rows = p.colRow + off0;
    // Two rows at a time: each row is one long chain of cuts, and the two
    // chains overlap.
    int s = 0;
    for (; s + 1 < len; s += 2) {
        long double a = x[rows[s]], b = x[rows[s + 1]];
        for (int i = 0; i < W; ++i) {
            a = trunc56Fast(a - trunc56Fast(u[i] * v[i][s]));
            b = trunc56Fast(b - trunc56Fast(u[i] * v[i][s + 1]));
        }
        x[rows[s]] = a;
        x[rows[s + 1]] = b;
    }
    if (s < len) {
        long double a = x[rows[s]];
        for (int i = 0; i < W; ++i) a = trunc56Fast(a - trunc56Fast(u[i] * v[i][s]));
        x[rows[s]] = a;
    }
}

// The pivot test of a re-pivoting factorisation failed: the order changes.
constexpr int kPivotTooSmall = -1;

// Real in-order factorisation (left-looking, one column at a time). With
// CheckPivots each pivot must also pass the re-pivoting test of an ordered
// matrix (its magnitude above relThreshold times the largest magnitude below
// it, both as the column stands when its turn comes), else the factorisation
// stops with kPivotTooSmall.
template <bool Truncate, bool CheckPivots = false>
int factorRealInOrder(SparseMatrix* m, long double relThreshold = 0, const long double* imag = nullptr) {
    Plan& p = *m->plan;
    const int n = p.n;
    const int* colStart = p.colStart;
    const int* colDiag = p.colDiag;
    const int* colRow = p.colRow;
    const uint8_t* blockWidth = p.blockWidth;
    long double* val = p.val;
    long double* recip = p.recip;
    long double* x = m->intermediate;
    for (int k = 1; k <= n; ++k) {
        const int begin = colStart[k], dpos = colDiag[k], end = colStart[k + 1];
        if (dpos < 0) return CheckPivots ? kPivotTooSmall : (m->error = MAT_E_BADMATRIX);
#pragma GCC unroll 2
        for (int t = begin; t < end; ++t) copyCell(x + colRow[t], val + t);
        for (int t = begin; t < dpos;) {
            const int j = colRow[t];
            // Columns j, j + 1, ... of one supernode that all update column k.
            const int w = blockWidth[t];
            if (Truncate) {
                switch (w) {
                case 6: updateBlockTruncated<6>(p, x, t, j); break;
                case 5: updateBlockTruncated<5>(p, x, t, j); break;
                case 4: updateBlockTruncated<4>(p, x, t, j); break;
                case 3: updateBlockTruncated<3>(p, x, t, j); break;
                case 2: updateBlockTruncated<2>(p, x, t, j); break;
                default: updateBlockTruncated<1>(p, x, t, j); break;
                }
            } else if (w == 1) {
                // Most columns update others alone: tested before the jump
                // table.
                const long double u = x[j] * recip[j];
                val[t] = u;
                subtractColumn(p, x, j, u);
            } else {
                switch (w) {
                case 6: updateBlock<6>(p, x, t, j); break;
                case 5: updateBlock<5>(p, x, t, j); break;
                case 4: updateBlock<4>(p, x, t, j); break;
                case 3: updateBlock<3>(p, x, t, j); break;
                default: updateBlock<2>(p, x, t, j); break;
                }
            }
            t += w;
        }
        const long double pivot = x[k];
        if constexpr (CheckPivots) {
            // Magnitudes as the elimination on the element lists takes them,
            // with the imaginary parts the slots hold (by position; none when
            // all are 0, which adds nothing to a magnitude).
            long double largest = 0;
            if (imag) {
                for (int t = dpos + 1; t < end; ++t)
                    largest = std::max(largest, std::fabs(x[colRow[t]]) + std::fabs(imag[t]));
                if (!(std::fabs(pivot) + std::fabs(imag[dpos]) > relThreshold * largest)) return kPivotTooSmall;
            } else {
                for (int t = dpos + 1; t < end; ++t) largest = std::max(largest, std::fabs(x[colRow[t]]));
                if (!(std::fabs(pivot) > relThreshold * largest)) return kPivotTooSmall;
            }
        }
        if (!Truncate && p.splitOk)
            storeLowerSplit(p, x, k);
        else
            for (int t = dpos + 1; t < end; ++t) copyCell(val + t, x + colRow[t]);
        if (pivot == 0) {
            // Indirect addressing updates the diagonal element in place; the
            // elements must read as that form leaves them.
            if (!m->realDirect[k]) val[dpos] = pivot;
            markSingular(m, k);
            return MAT_E_SINGULAR;
        }
        long double r = 1 / pivot;
        if (Truncate && k > 1) r = trunc56(r);
        recip[k] = r;
        val[dpos] = r;
    }
    return MAT_OK;
}

// Columns of one supernode updating a complex column together: four
// complex multipliers (eight values) are as many as the x87 registers hold.
constexpr int kMaxComplexBlock = 4;

// W consecutive columns j0..j0+W-1 of one supernode update complex column k
// (work vector x of (re, im) pairs): the small triangle of the block first,
// in column order, then every row below the block with all W multipliers.
// Each part of each value receives the column loop's subtractions in the
// column loop's order.
template <int W>
void updateComplexBlock(Plan& p, long double* x, int t, int j0) {
    long double ur[W], ui[W];
    const long double* v[W];
    const long double* w[W];
    for (int i = 0; i < W; ++i) {
        const int j = j0 + i;
        const long double ar = x[2 * j], ai = x[2 * j + 1];
        ur[i] = ar * p.recip[j] - ai * p.irecip[j];
        ui[i] = ar * p.irecip[j] + ai * p.recip[j];
        p.val[t + i] = ur[i];
        p.ival[t + i] = ui[i];
        for (int q = 1; q < W - i; ++q) {
            const int s = p.colDiag[j] + q;  // row j + q
            x[2 * (j + q)] -= ur[i] * p.val[s] - ui[i] * p.ival[s];
            x[2 * (j + q) + 1] -= ur[i] * p.ival[s] + ui[i] * p.val[s];
        }
        v[i] = p.val + p.colDiag[j] + W - i;
        w[i] = p.ival + p.colDiag[j] + W - i;
    }
    // Below the block the lower parts hold the same rows.
    const int off0 = p.colDiag[j0] + W;
    const int len = p.colStart[j0 + 1] - off0;
    const int* rows = p.colRow + off0;
    for (int s = 0; s < len; ++s) {
        long double* xr = x + 2 * rows[s];
        long double a = xr[0], b = xr[1];
        for (int i = 0; i < W; ++i) {
            const long double vi = v[i][s], wi = w[i][s];
            a = a - (ur[i] * vi - ui[i] * wi);
            b = b - (ur[i] * wi + ui[i] * vi);
        }
        xr[0] = a;
        xr[1] = b;
    }
}

int factorComplexInOrder(SparseMatrix* m) {
    Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;  // (re, im) pairs
    for (int k = 1; k <= n; ++k) {
        const int begin = p.colStart[k], dpos = p.colDiag[k], end = p.colStart[k + 1];
        if (dpos < 0) return m->error = MAT_E_BADMATRIX;
        // Direct and indirect addressing give the same arithmetic; with the
        // flat plan the dense work vector serves both.
        for (int t = begin; t < end; ++t) {
            x[2 * p.colRow[t]] = p.val[t];
            x[2 * p.colRow[t] + 1] = p.ival[t];
        }
        for (int t = begin; t < dpos;) {
            const int j = p.colRow[t];
            // Columns j, j + 1, ... of one supernode that all update column k.
            const int last = std::min(p.snodeEnd[j], k - 1);
            int w = 1;
            while (w < kMaxComplexBlock && t + w < dpos && p.colRow[t + w] == j + w && j + w <= last) ++w;
            if (w > 1) {
                switch (w) {
                case 4: updateComplexBlock<4>(p, x, t, j); break;
                case 3: updateComplexBlock<3>(p, x, t, j); break;
                default: updateComplexBlock<2>(p, x, t, j); break;
                }
                t += w;
                continue;
            }
            const long double ar = x[2 * j], ai = x[2 * j + 1];
            const long double ur = ar * p.recip[j] - ai * p.irecip[j];
            const long double ui = ar * p.irecip[j] + ai * p.recip[j];
            p.val[t] = ur;
            p.ival[t] = ui;
            for (int s = p.colDiag[j] + 1, se = p.colStart[j + 1]; s < se; ++s) {
                const int r = p.colRow[s];
                x[2 * r] -= ur * p.val[s] - ui * p.ival[s];
                x[2 * r + 1] -= ur * p.ival[s] + ui * p.val[s];
            }
            ++t;
        }
        const long double pr = x[2 * k], pi = x[2 * k + 1];
        for (int t = dpos + 1; t < end; ++t) {
            const int r = p.colRow[t];
            p.val[t] = x[2 * r];
            p.ival[t] = x[2 * r + 1];
        }
        if (std::fabs(pr) + std::fabs(pi) == 0) {
            markSingular(m, k);
            return MAT_E_SINGULAR;
        }
        Cplx rc = reciprocal(pr, pi);
        p.recip[k] = p.val[dpos] = rc.re;
        p.irecip[k] = p.ival[dpos] = rc.im;
    }
    return MAT_OK;
}

// Forward substitution over W consecutive columns j0.. of one supernode,
// blocked as the refactor is: the small triangle first, then each row below
// the block read and written once for all the columns, with the same
// subtractions in the same order. A column whose entry is 0 makes no update
// at all, as in the column loop (its product could be -0 or NaN).
template <int W>
void forwardBlock(const Plan& p, long double* x, int j0) {
    long double t[W];
    bool active[W];
    bool split[W];
    const long double* lower[W];
    bool all = true;
    for (int i = 0; i < W; ++i) {
        split[i] = lowerSplit(p, j0 + i);
        lower[i] = p.val + p.colDiag[j0 + i];
    }
    // The triangle by rows, as in the factor's blocks: each entry takes the
    // updates of the columns before it in a register.
    for (int m = 0; m < W; ++m) {
        long double a = x[j0 + m];
        for (int i = 0; i < m; ++i)
            if (active[i]) a -= t[i] * (split[i] ? splitSum(lower[i] + (m - i)) : lower[i][m - i]);
        active[m] = a != 0;
        t[m] = 0;
        if (active[m]) {
            t[m] = a * p.recip[j0 + m];
            a = t[m];
        } else {
            all = false;
        }
        x[j0 + m] = a;
    }
    const int off0 = p.colDiag[j0] + W;
    const int len = p.colStart[j0 + 1] - off0;
    const int* rows = p.colRow + off0;
    const long double* v[W];
    for (int i = 0; i < W; ++i) v[i] = p.val + p.colDiag[j0 + i] + W - i;
    if (all) {
        updateRowsAnyForm<W>(x, rows, len, t, v, split);
        return;
    }
    for (int i = 0; i < W; ++i) {
        if (!active[i]) continue;
        if (split[i])
            for (int s = 0; s < len; ++s) x[rows[s]] -= t[i] * splitSum(v[i] + s);
        else
            for (int s = 0; s < len; ++s) x[rows[s]] -= t[i] * v[i][s];
    }
}

constexpr int kSolveAhead = 8;  // upper values fetched ahead in the backward solve
// Values of a plan this small stay in the first-level cache from the factor
// to the solve: fetching them ahead would only cost instructions.
constexpr size_t kSolveAheadBytes = 16 * 1024;

// Row i of the backward solve: x[i] less the sum of its upper values times
// the solution so far, in row order. With Keep, c holds x[i + 1] (in a ladder
// the row's first column) and then x[i].
template <bool kAhead, bool Keep>
[[gnu::always_inline]] inline void backwardRow(const Plan& p, long double* x, int i, Carried& c) {
    if constexpr (kAhead) {
        // The upper values are read through their column positions: the
        // next row's first ones are fetched while this row is summed.
        const int next = i > 1 ? p.rowStart[i - 1] : 0;
        const int nextEnd = std::min(p.rowStart[i], next + kSolveAhead);
        for (int s = next; s < nextEnd; ++s) __builtin_prefetch(p.val + p.rowPos[s]);
    }
    long double sum = 0;
    int s = p.rowStart[i];
    const int se = p.rowStart[i + 1];
    if (Keep && s < se) {
        sum += p.val[p.rowPos[s]] * c.read(x, p.rowCol[s]);
        ++s;
    }
    for (; s < se; ++s) {
        if (kAhead && s + kSolveAhead < se) __builtin_prefetch(p.val + p.rowPos[s + kSolveAhead]);
        sum += p.val[p.rowPos[s]] * x[p.rowCol[s]];
    }
    if constexpr (Keep) {
        c.value = x[i] - sum;
        x[i] = c.value;
        c.row = i;
    } else {
        x[i] -= sum;
    }
}

// The forward and backward substitutions of the plain solve. With Keep, the
// value each step leaves in the entry read next is taken from its register:
// the plan chooses so for a chain of single columns (chainSolve), where
// nearly every step reads what the step before stored; elsewhere the test
// costs more than the few waits it saves.
template <bool Keep>
void substitute(const Plan& p, long double* x) {
    const int n = p.n;
    Carried c;
    for (int i = 1; i <= n;) {
        // Columns of one supernode share their rows below the block: a row
        // updated by one column is read at once by the next, and an 80-bit
        // store cannot be forwarded to that read.
        const int w = std::min(kMaxBlock, p.snodeEnd[i] - i + 1);
        if (w == 1) {
            // Most columns stand alone: tested before the jump table. A 0
            // entry makes no update (its product could be -0 or NaN).
            const long double xi = Keep ? c.read(x, i) : x[i];
            c.row = 0;
            if (xi != 0) {
                const long double t = xi * p.recip[i];
                x[i] = t;
                subtractColumn<Keep>(p, x, i, t, &c);
            }
        } else {
            c.row = 0;
            switch (w) {
            case 6: forwardBlock<6>(p, x, i); break;
            case 5: forwardBlock<5>(p, x, i); break;
            case 4: forwardBlock<4>(p, x, i); break;
            case 3: forwardBlock<3>(p, x, i); break;
            default: forwardBlock<2>(p, x, i); break;
            }
        }
        i += w;
    }
    c.row = 0;
    if (size_t(p.nnz) * sizeof(long double) > kSolveAheadBytes)
        for (int i = n; i >= 1; --i) backwardRow<true, Keep>(p, x, i, c);
    else
        for (int i = n; i >= 1; --i) backwardRow<false, Keep>(p, x, i, c);
}

template <bool Truncate>
void solveReal(SparseMatrix* m, const rhsDouble* b, rhsDouble* out) {
    const Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;
    for (int i = n; i >= 1; --i) copyCell(x + i, b + m->intToExtRowMap[i]);
    if (!Truncate) {
        if (p.chainSolve)
            substitute<true>(p, x);
        else
            substitute<false>(p, x);
    }
    for (int i = 1; Truncate && i <= n; ++i) {
        if (x[i] == 0) continue;
        const long double t = tr(x[i] * p.recip[i], Truncate);
        x[i] = t;
        for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) {
            long double& xs = x[p.colRow[s]];
            const long double l = lowerValue(p, i, s);
            if (Truncate)
                xs = trunc56(xs - trunc56(t * l));
            else
                xs -= t * l;
        }
    }
    if (Truncate) {
        for (int i = n; i >= 1; --i) {
            long double t = x[i];
            for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s)
                t = trunc56(t - trunc56(p.val[p.rowPos[s]] * x[p.rowCol[s]]));
            x[i] = t;
        }
    }
    for (int i = n; i >= 1; --i) copyCell(out + m->intToExtColMap[i], x + i);
}

void solveComplex(SparseMatrix* m, const rhsDouble* br, const rhsDouble* bi, rhsDouble* outR, rhsDouble* outI) {
    const Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;
    for (int i = n; i >= 1; --i) {
        int e = m->intToExtRowMap[i];
        x[2 * i] = br[e];
        x[2 * i + 1] = bi[e];
    }
    for (int i = 1; i <= n; ++i) {
        const long double ar = x[2 * i], ai = x[2 * i + 1];
        if (ar == 0 && ai == 0) continue;
        const long double tr_ = ar * p.recip[i] - ai * p.irecip[i];
        const long double ti = ar * p.irecip[i] + ai * p.recip[i];
        x[2 * i] = tr_;
        x[2 * i + 1] = ti;
        for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) {
            const int r = p.colRow[s];
            const long double l = lowerValue(p, i, s);
            x[2 * r] -= tr_ * l - ti * p.ival[s];
            x[2 * r + 1] -= tr_ * p.ival[s] + ti * l;
        }
    }
    for (int i = n; i >= 1; --i) {
        long double sr = 0, si = 0;
        for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) {
            const int c = p.rowCol[s];
            const long double ur = p.val[p.rowPos[s]], ui = p.ival[p.rowPos[s]];
            sr += ur * x[2 * c] - ui * x[2 * c + 1];
            si += ur * x[2 * c + 1] + ui * x[2 * c];
        }
        x[2 * i] -= sr;
        x[2 * i + 1] -= si;
    }
    for (int i = n; i >= 1; --i) {
        int e = m->intToExtColMap[i];
        outR[e] = x[2 * i];
        outI[e] = x[2 * i + 1];
    }
}

bool solvable(SparseMatrix* m) { return m->plan && m->partitioned && m->intermediate; }
// The complex solves need the imaginary factor and the whole intermediate.
bool complexSolvable(const SparseMatrix* m) { return m->plan->ival && !m->intermediateRealOnly; }

// Why a solve cannot use the factors in hand, 0 when it can. Factors left
// from before a failed factorisation or a clear are not those of the matrix:
// a solve with them would give numbers of another system, so it is refused
// with the failure's code (22 when there was none).
int staleFactors(SparseMatrix* m) {
    if (m->factored && solvable(m)) return MAT_OK;
    return m->error != MAT_OK ? m->error : MAT_E_BADMATRIX;
}

}  // namespace

namespace {

// The marks of split columns, on the first real in-order factorisation of a
// plan; without the memory every column keeps its 80-bit values.
void ensureSplit(Plan& p) {
    if (p.splitOk) return;
    p.splitOk = allocArray<uint8_t>(size_t(p.n) + 1);
    forgetSplit(p);
}

}  // namespace

namespace spm {

bool refactorKeepingOrder(SparseMatrix* m, long double relThreshold, long double absThreshold) {
    if (m->needsOrdering || m->complex || !m->plan || !m->partitioned || m->size < 1) return false;
    if (relThreshold <= 0 || relThreshold > 1) relThreshold = m->relThreshold;
    m->relThreshold = relThreshold;
    if (absThreshold >= 0) m->absThreshold = absThreshold;
    // Fill-ins given back stay so: after a clear they hold 0, which the
    // gather knows; should a pivot fail, the ordering makes them again.
    // Factored values of theirs are made into elements first: the factor
    // below overwrites the plan.
    syncHandedOut(m);
    if (m->fillsDropped && m->fillsInPlan) {
        sync(m);
        if (m->fillsDropped) return false;
    }
    Plan& p = *m->plan;
    // The factors in hand come from these very values and passed this test:
    // the factorisation would give them again, bit for bit.
    const bool realOnly = imagPartsZero(m);
    if (p.snapPivotsHold && p.snapRelThreshold == relThreshold && realOnly && fillsAreZero(m, false) &&
        unchangedSinceFactor(m, false)) {
        // What the factorisation would leave: the values noted, the factors
        // in the plan.
        p.snapValid = 1;
        p.snapComplex = 0;
        p.snapMode = 0;
        p.pending = 1;
        p.pendingComplex = 0;
        if (m->fillsDropped) {
            m->fillsInPlan = 1;
            m->fillsInPlanComplex = 0;
        } else if (fillImagPartsZero(m)) {
            dropFillins(m, true);
        }
        m->reordered = 1;
        m->factored = 1;
        m->error = MAT_OK;
        return true;
    }
    p.snapValid = 0;
    p.snapPivotsHold = 0;
    if (!ensureSnap(p)) return false;
    m->factored = 0;
    const bool noted = gatherValues(m, false);
    ensureSplit(p);
    long double* imag = nullptr;
    if (!realOnly) {
        imag = allocArray<long double>(size_t(std::max(p.nnz, 1)));
        if (!imag) return false;
        gatherImag(m, imag);
    }
    const int result = factorRealInOrder<false, true>(m, relThreshold, imag);
    release(imag);
    if (result != MAT_OK) {
        // The element slots were only read: the ordering starts from them.
        p.pending = 0;
        m->error = MAT_OK;
        return false;
    }
    p.pending = 1;
    p.pendingComplex = 0;
    // Fill-ins that held 0 now hold their factored values, in the plan.
    if (m->fillsDropped) {
        m->fillsInPlan = 1;
        m->fillsInPlanComplex = 0;
    } else if (fillsAreZero(m, false) && fillImagPartsZero(m)) {
        dropFillins(m, true);
    }
    p.snapValid = noted;
    p.snapComplex = 0;
    p.snapMode = 0;
    p.snapPivotsHold = realOnly && noted;
    p.snapRelThreshold = relThreshold;
    m->reordered = 1;
    m->factored = 1;
    m->error = MAT_OK;
    return true;
}

void keepOrderedValues(SparseMatrix* m, Bits80* values, long double relThreshold) {
    Plan* p = m->plan;
    if (!p || p->nGather != m->values.total) {
        release(values);
        return;
    }
    if (p->snapRe) {
        std::memcpy(p->snapRe, values, sizeof(Bits80) * size_t(p->nGather));
        release(values);
    } else {
        p->snapRe = values;
    }
    p->snapPivotsHold = 1;
    p->snapRelThreshold = relThreshold;
}

}  // namespace spm

int mat_FactorInOrder(SparseMatrix* m, int mode) {
    if (m->needsOrdering) return mat_ReorderAndFactor(m, nullptr, m->relThreshold, 0, 1, mode == 1);
    // Whatever fails below leaves no factors a solve may use.
    m->factored = 0;
    // Factoring again without a clear factors the factored values, which
    // fill-ins given back hold in the plan only: they are made again.
    syncHandedOut(m);
    if (m->fillsDropped && m->fillsInPlan) {
        sync(m);
        if (m->fillsDropped) return MAT_E_NOMEM;
    }
    if (!m->partitioned && !buildPlan(m)) return MAT_E_NOMEM;
    const bool cplx = m->complex != 0;
    if (cplx && !ensureComplexPlan(m)) return MAT_E_NOMEM;
    if (!cplx && m->size >= 1 && !m->diag[1] && !(m->fillsDropped && m->plan->colDiag[1] >= 0)) return MAT_E_BADMATRIX;
    Plan& p = *m->plan;
    if (!ensureSnap(p)) return m->error = MAT_E_NOMEM;
    // The same values in the same mode give the same factors: keep them.
    if (p.snapValid && p.snapComplex == int(cplx) && p.snapMode == mode && fillsAreZero(m, cplx) &&
        unchangedSinceFactor(m, cplx)) {
        ++m->refactorsSkipped;
        p.pending = 1;
        p.pendingComplex = cplx;
        if (m->fillsDropped) {
            m->fillsInPlan = 1;
            m->fillsInPlanComplex = cplx;
        }
        m->factored = 1;
        m->error = MAT_OK;
        return MAT_OK;
    }
    p.snapValid = 0;
    p.snapPivotsHold = 0;  // no pivot is tested
    // Fill-ins that hold only 0 (after a clear) are given back once the
    // plan holds every fill-in value; a real factorisation leaves the
    // imaginary parts alone, so they must be 0 too. Fill-ins something wrote
    // into (a gmin on a fill-in diagonal) stay: they would be made again at
    // every load.
    const bool fillsZero = fillsAreZero(m, cplx) && (cplx || m->fillsDropped || fillImagPartsZero(m));
    const bool noted = gatherValues(m, cplx);
    p.pending = 1;
    p.pendingComplex = cplx;
    if (fillsZero) dropFillSlots(m);
    if (m->fillsDropped) {
        m->fillsInPlan = 1;
        m->fillsInPlanComplex = cplx;
    }
    if (!cplx && mode != 1) ensureSplit(p);
    int err = cplx ? factorComplexInOrder(m) : mode == 1 ? factorRealInOrder<true>(m) : factorRealInOrder<false>(m);
    if (err) return err;
    p.snapValid = noted;
    p.snapComplex = cplx;
    p.snapMode = mode;
    m->factored = 1;
    m->error = MAT_OK;
    return MAT_OK;
}

int mat_Solve(SparseMatrix* m, rhsDouble* v) {
    if (int code = staleFactors(m)) return code;
    solveReal<false>(m, v, v);
    return MAT_OK;
}

int mat_Solve(SparseMatrix* m, const rhsDouble* rhs, rhsDouble* solution, const rhsDouble* iRhs, rhsDouble* iSolution) {
    if (int code = staleFactors(m)) return code;
    if (m->complex && iRhs && iSolution && complexSolvable(m))
        solveComplex(m, rhs, iRhs, solution, iSolution);
    else
        solveReal<false>(m, rhs, solution);
    return MAT_OK;
}

// A matrix last factored in real mode has no imaginary factors of its values.
int mat_SolveComplex(SparseMatrix* m, rhsDouble* re, rhsDouble* im) {
    if (int code = staleFactors(m)) return code;
    if (!m->complex || !complexSolvable(m)) return MAT_E_BADMATRIX;
    solveComplex(m, re, im, re, im);
    return MAT_OK;
}

int mat_SolveAlternate(SparseMatrix* m, rhsDouble* v, rhsDouble* im) {
    if (int code = staleFactors(m)) return code;
    if (m->complex) {
        if (!im || !complexSolvable(m)) return MAT_E_BADMATRIX;
        solveComplex(m, v, im, v, im);
        return MAT_OK;
    }
    solveReal<true>(m, v, v);
    return MAT_OK;
}

int mat_SolveTransposed(SparseMatrix* m, rhsDouble* re, rhsDouble* im) {
    if (int code = staleFactors(m)) return code;
    const Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;
    if (m->complex && im && complexSolvable(m)) {
        for (int i = n; i >= 1; --i) {
            int e = m->intToExtColMap[i];
            x[2 * i] = re[e];
            x[2 * i + 1] = im[e];
        }
        for (int i = 1; i <= n; ++i) {
            const long double tr_ = x[2 * i], ti = x[2 * i + 1];
            if (tr_ == 0 && ti == 0) continue;
            for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) {
                const int c = p.rowCol[s];
                const long double ur = p.val[p.rowPos[s]], ui = p.ival[p.rowPos[s]];
                x[2 * c] -= ur * tr_ - ui * ti;
                x[2 * c + 1] -= ur * ti + ui * tr_;
            }
        }
        for (int i = n; i >= 1; --i) {
            long double sr = x[2 * i], si = x[2 * i + 1];
            for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) {
                const int r = p.colRow[s];
                const long double l = lowerValue(p, i, s);
                sr -= l * x[2 * r] - p.ival[s] * x[2 * r + 1];
                si -= l * x[2 * r + 1] + p.ival[s] * x[2 * r];
            }
            x[2 * i] = sr * p.recip[i] - si * p.irecip[i];
            x[2 * i + 1] = sr * p.irecip[i] + si * p.recip[i];
        }
        for (int i = n; i >= 1; --i) {
            int e = m->intToExtRowMap[i];
            re[e] = x[2 * i];
            im[e] = x[2 * i + 1];
        }
        return MAT_OK;
    }
    for (int i = n; i >= 1; --i) x[i] = re[m->intToExtColMap[i]];
    for (int i = 1; i <= n; ++i) {
        const long double t = x[i];
        if (t == 0) continue;
        for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) x[p.rowCol[s]] -= p.val[p.rowPos[s]] * t;
    }
    for (int i = n; i >= 1; --i) {
        long double t = x[i];
        if (lowerSplit(p, i))
            for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s)
                t -= splitSum(p.val + s) * x[p.colRow[s]];
        else
            for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) t -= p.val[s] * x[p.colRow[s]];
        x[i] = t * p.recip[i];
    }
    for (int i = n; i >= 1; --i) re[m->intToExtRowMap[i]] = x[i];
    return MAT_OK;
}

// ---- determinant ---------------------------------------------------------------------

namespace {

void normaliseDecimal(long double& re, long double& im, int& exp10, bool cplx) {
    auto magnitude = [&] { return cplx ? std::max(std::fabs(re), std::fabs(im)) : std::fabs(re); };
    long double v = magnitude();
    // An infinite product (a zero diagonal in a matrix not factored, a
    // pivot beyond the range) stays so: scaling it would never end.
    if (!std::isfinite(v)) return;
    while (v >= 1e12L) {
        re *= 1e-12L;
        im *= 1e-12L;
        exp10 += 12;
        v = magnitude();
    }
    while (v < 1e-12L && v != 0) {
        re *= 1e12L;
        im *= 1e12L;
        exp10 -= 12;
        v = magnitude();
    }
}

int binaryExponent(long double v) {
    v = std::fabs(v);
    if (v == 0 || !std::isfinite(v)) return 0;
    int n = 0;
    while (v > 2) {
        v /= 2;
        ++n;
    }
    while (v < 1) {
        v *= 2;
        --n;
    }
    return n;
}

}  // namespace

int mat_Determinant(SparseMatrix* m, long double* reOut, long double* imOut, int* expOut) {
    long double re = 0, im = 0;
    int exp10 = 0;
    sync(m);
    if (m->error == MAT_E_SINGULAR) {
        *reOut = 0;
        if (imOut) *imOut = 0;
        *expOut = 0;
        return m->error;
    }
    bool cplx = m->complex != 0;
    re = 1;
    for (int i = 1; i <= m->size; ++i) {
        SpMatrixElement* d = m->diag[i];
        if (!d) {
            re = im = 0;
            break;
        }
        if (cplx) {
            Cplx piv = reciprocal(d->v->real, d->v->imag);
            long double nr = re * piv.re - im * piv.im;
            im = re * piv.im + im * piv.re;
            re = nr;
        } else {
            re *= 1 / d->v->real;
        }
        normaliseDecimal(re, im, exp10, cplx);
    }
    auto magnitude = [&] { return cplx ? std::max(std::fabs(re), std::fabs(im)) : std::fabs(re); };
    if (magnitude() != 0 && std::isfinite(magnitude())) {
        while (magnitude() >= 10) {
            re /= 10;
            im /= 10;
            ++exp10;
        }
        while (magnitude() < 1) {
            re *= 10;
            im *= 10;
            --exp10;
        }
    }
    if (m->numberOfInterchangesIsOdd) {
        re = -re;
        im = -im;
    }
    // Decimal to binary exponent.
    long double y = exp10 * std::log(10.0L) / std::log(2.0L);
    long double x = std::trunc(y);
    long double scale = std::exp2(y - x);
    re *= scale;
    im *= scale;
    int n = std::max(binaryExponent(re), binaryExponent(im));
    re = std::ldexp(re, -n);
    im = std::ldexp(im, -n);
    *reOut = re;
    if (imOut) *imOut = im;
    *expOut = int(x) + n;
    return m->error;
}

// ---- column operations, product, scaling -----------------------------------------------

int mat_ZeroColumn(SparseMatrix* m, int extCol) {
    if (extCol <= 0 || extCol > m->allocatedExtSize || m->extToIntColMap[extCol] < 0) return m->error;
    sync(m);
    for (SpMatrixElement* e = m->firstInCol[m->extToIntColMap[extCol]]; e; e = e->nextInCol)
        e->v->real = e->v->imag = 0;
    return m->error;
}

int mat_AddColumn(SparseMatrix* m, int accumExtCol, int addedExtCol) {
    if (accumExtCol <= 0 || addedExtCol <= 0 || accumExtCol > m->allocatedExtSize || addedExtCol > m->allocatedExtSize)
        return m->error;
    int acc = m->extToIntColMap[accumExtCol], add = m->extToIntColMap[addedExtCol];
    if (acc < 0 || add < 0 || acc == add) return m->error;
    sync(m);
    for (SpMatrixElement* e = m->firstInCol[add]; e; e = e->nextInCol) {
        SpMatrixElement* t = findOrCreate(m, e->row, acc);
        if (!t) return m->error;
        t->v->real += e->v->real;
        t->v->imag += e->v->imag;
    }
    return m->error;
}

void mat_Multiply(SparseMatrix* m, rhsDouble* result, const rhsDouble* vector, rhsDouble* iResult,
                  const rhsDouble* iVector) {
    bool cplx = m->complex && iResult && iVector;
    sync(m);
    for (int i = 1; i <= m->extSize; ++i) {
        result[i] = 0;
        if (cplx) iResult[i] = 0;
    }
    for (int c = 1; c <= m->size; ++c) {
        int ec = m->intToExtColMap[c];
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            int er = m->intToExtRowMap[e->row];
            if (cplx) {
                result[er] += e->v->real * vector[ec] - e->v->imag * iVector[ec];
                iResult[er] += e->v->real * iVector[ec] + e->v->imag * vector[ec];
            } else {
                result[er] += e->v->real * vector[ec];
            }
        }
    }
}

void mat_Scale(SparseMatrix* m, long double factor) {
    sync(m);
    m->fillRealZero = m->fillImagZero = 0;
    for (int c = 1; c <= m->size; ++c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            e->v->real *= factor;
            e->v->imag *= factor;
        }
}
