// Internal steps of the sparse package shared by its source files.
#pragma once

#include "matrix/SparseMatrix.h"
#include "platform/brismol/Memory.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace spm {

constexpr unsigned int kMatrixId = 0x772773;
constexpr int kMaxProduct = 2147483646;
constexpr int kBlockElements = 31;     // elements per replenishing block
constexpr int kMaxFillinBlock = 2048;  // largest fill-in block, in elements
constexpr int kRecordsPerBlock = 31;   // allocation records per record block
// Active density from which an ordering switches to a dense array.
constexpr double kDenseDensity = 0.5;

// Elements from which an ordering keeps its lines in an arena of their own;
// the most address space the arena reserves. It asks for far more than an
// ordering of its size needs, but not more (where the system counts address
// space as committed memory, a blind huge reservation would take memory
// from everything else); what does not fit comes from the heap. Then the
// room freed lines must take before they are moved together. Tests change
// them to take these paths on small matrices.
inline int hugeLinesFrom = 1 << 15;
inline size_t lineArenaBytes = size_t(1) << 32;
inline size_t lineCompactionSlack = size_t(2) << 20;

// Tests of running out of memory: the allocation after this many more
// through alloc() or one of the ordering's growing arrays fails (below 0:
// none does).
inline long failAllocAfter = -1;
inline bool allocFailsNow() { return failAllocAfter >= 0 && failAllocAfter-- == 0; }

// The engine allocator, with failure as a null result: the package reports
// running out of memory as E_NOMEM and leaves the matrix valid for destruction.
inline void* alloc(size_t bytes) {
    if (allocFailsNow()) return nullptr;
    try {
        return tmalloc(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
inline void* resize(void* p, size_t bytes) {
    try {
        return trealloc(p, bytes ? bytes : 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
inline void release(void* p) { txfree(p); }

template <class T>
T* allocArray(size_t n) {
    return static_cast<T*>(alloc(n * sizeof(T)));
}

// Grows an array, keeping its content; false (array untouched) when memory runs out.
template <class T>
bool growArray(T*& array, size_t n) {
    T* p = static_cast<T*>(resize(array, n * sizeof(T)));
    if (!p) return false;
    array = p;
    return true;
}

inline long double mag(const SpElement* v) { return std::fabs(v->real) + std::fabs(v->imag); }
inline long double mag(const SpMatrixElement* e) { return mag(e->v); }

// Cuts a value toward zero to 56 significant bits (lowest 8 bits of the
// 64-bit significand cleared).
inline long double trunc56(long double v) {
    uint64_t mant;
    std::memcpy(&mant, &v, sizeof mant);
    mant &= ~uint64_t(0xFF);
    std::memcpy(&v, &mant, sizeof mant);
    return v;
}

// trunc56 for the factor loops, same bits. The plain form reloads the value
// from a 10-byte slot written by two stores, which the store buffer cannot
// forward: every cut waits for its stores to reach the cache. Here the cut
// value leaves the SSE unit as one 16-byte store that the reload is served
// from.
#if defined(__x86_64__) && defined(__SSE2__)
alignas(16) inline constexpr unsigned char kTrunc56Mask[16] = {0,   255, 255, 255, 255, 255, 255, 255,
                                                               255, 255, 0,   0,   0,   0,   0,   0};
inline long double trunc56Fast(long double v) {
    struct alignas(16) Slot {
        unsigned char b[16];
    } slot;
    typedef long long Vec __attribute__((vector_size(16)));
    Vec w;
    long double r;
    asm("fstpt (%3)\n\t"
        "movq (%3), %1\n\t"
        "pinsrw $4, 8(%3), %1\n\t"
        "pand %4, %1\n\t"
        "movdqa %1, (%3)\n\t"
        "fldt (%3)"
        : "=t"(r), "=&x"(w), "=m"(slot)
        : "r"(&slot), "m"(kTrunc56Mask), "0"(v));
    return r;
}
#else
inline long double trunc56Fast(long double v) { return trunc56(v); }
#endif

// Markowitz product of two counts; floating point when a count is large.
inline int product(int rowCount, int colCount) {
    if ((rowCount > 32766 && colCount != 0) || (colCount > 32766 && rowCount != 0)) {
        double p = double(rowCount) * double(colCount);
        return p >= kMaxProduct ? kMaxProduct : int(p);
    }
    return rowCount * colCount;
}

// Flat copy of the factored structure for the in-order factorisation and the
// solves: columns in row order (upper part, diagonal, lower part) and the upper
// factor by rows. Built once per ordering. After an in-order factorisation the
// factored values live here only; they are written back into the element
// slots when something reads the elements (`syncValues`).
struct SplitValue {
    double hi, lo;
};

// The ten bytes of an 80-bit value, packed: what a comparison of bits needs.
struct Bits80 {
    unsigned char b[10];
};
static_assert(sizeof(Bits80) == 10);

struct Plan {
    int n = 0;
    int nnz = 0;
    int* colStart = nullptr;       // [n + 2]
    int* colDiag = nullptr;        // [n + 1] position of the diagonal
    int* colRow = nullptr;         // [nnz]
    long double* val = nullptr;    // [nnz] values by position (reciprocal pivot on the diagonal)
    long double* ival = nullptr;   // imaginary parts, allocated on first complex use
    long double* recip = nullptr;  // [n + 1] reciprocal pivots
    long double* irecip = nullptr;
    int* rowStart = nullptr;  // [n + 2] upper factor by rows
    int* rowCol = nullptr;    // [nu]
    int* rowPos = nullptr;    // [nu] position of each upper entry in the column arrays
    // Slot index -> position, for the element slots and the fill-in slots
    // (-1: a slot no element in the structure uses).
    int* gatherPos = nullptr;      // [nGather]
    int* fillGatherPos = nullptr;  // [nFillGather]
    int nGather = 0;
    int nFillGather = 0;
    // Last column of the supernode of each column: consecutive columns whose
    // lower parts are nested (column j below its diagonal = row j + 1 and
    // then column j + 1 below its diagonal).
    int* snodeEnd = nullptr;  // [n + 1]
    // At each position above a diagonal where the real factor's walk up the
    // column starts a block: how many columns of one supernode update the
    // column together there (1 to 6). Structure alone fixes it.
    uint8_t* blockWidth = nullptr;  // [nnz]
    // Element values of the last in-order factorisation, by slot, to find a
    // load that changed nothing (their bits only: 10 bytes a value).
    Bits80* snapRe = nullptr;  // [nGather]
    Bits80* snapIm = nullptr;
    int snapValid = 0;  // 1: the factors come from exactly these values
    int snapComplex = 0;
    int snapMode = 0;
    // 1: snapRe holds the values the factors come from and every pivot of
    // theirs passed the relative test of a re-pivoting at snapRelThreshold,
    // with no imaginary part in any value (the factors of an ordering or of
    // a re-pivoting, not of an in-order factorisation): a re-pivoting of the
    // same values keeps them. An ordering notes its values so without
    // snapValid: an in-order factorisation still makes its factors once.
    int snapPivotsHold = 0;
    long double snapRelThreshold = 0;
    int pending = 0;  // factored values not yet in the element slots
    int pendingComplex = 0;
    // splitOk[j]: the lower part of column j in val holds each value as two
    // doubles whose sum it is exactly (a SplitValue in the value's 16 bytes),
    // as the real in-order factorisation leaves a column every value of which
    // splits so; the update loops read the pair much faster than the 80-bit
    // value. Anything that writes values into val clears the marks of what it
    // writes; lowerValue reads either form. Allocated on first use.
    uint8_t* splitOk = nullptr;  // [n + 1]
    // 1: most columns stand alone and update the next one first (a ladder);
    // the plain solve then keeps each step's value in a register.
    int chainSolve = 0;
};

static_assert(sizeof(SplitValue) == sizeof(long double));

// A split value in a 16-byte value cell. The cell is read and written as
// bytes: the same memory holds long doubles in other columns and at other
// times.
inline long double splitSum(const void* cell) {
    double hi, lo;
    std::memcpy(&hi, cell, sizeof hi);
    std::memcpy(&lo, static_cast<const char*>(cell) + sizeof hi, sizeof lo);
    return static_cast<long double>(hi) + static_cast<long double>(lo);
}
// Copies a 16-byte value cell as bytes: an 80-bit value moved through the
// x87 stack is loaded and stored whole, bit for bit, but at several times the
// cost of two 8-byte moves; the padding bytes go along and nothing reads them.
[[gnu::always_inline]] inline void copyCell(void* to, const void* from) {
    std::memcpy(to, from, sizeof(long double));
}
// True when column j's lower part holds split values.
inline bool lowerSplit(const Plan& p, int j) { return p.splitOk && p.splitOk[j]; }
// The value at position t of the lower part of column j, in either form.
inline long double lowerValue(const Plan& p, int j, int t) { return lowerSplit(p, j) ? splitSum(p.val + t) : p.val[t]; }
// Every lower part in val holds long doubles again, as values written into
// val expect.
inline void forgetSplit(Plan& p) {
    if (p.splitOk) std::memset(p.splitOk, 0, size_t(p.n) + 1);
}

}  // namespace spm

struct SpFactorPlan : spm::Plan {};

namespace spm {

// Complex reciprocal 1 / (re + j im), scaled so that neither the square nor
// the product can overflow. Pivots of both the complex factorisation and the
// first ordering go through this one routine, so they agree bit for bit.
struct Cplx {
    long double re, im;
};

inline Cplx reciprocal(long double re, long double im) {
    if ((re >= im && re > -im) || (re < im && re <= -im)) {
        long double r = im / re, d = re + im * r;
        return {1 / d, -r / d};
    }
    long double r = re / im, d = im + re * r;
    return {r / d, -1 / d};
}

// What every element record holds of its own once made: its value slot,
// the slot's index in its pool, its position and whether it is a fill-in.
// The links and the ordering tag are the maker's.
inline void initElement(SpMatrixElement* e, SpElement* v, int slot, int row, int col, int fillin) {
    e->v = v;
    e->slot = slot;
    e->row = row;
    e->col = col;
    e->fillin = fillin;
}

// Structure (SparseMatrix.cpp)
void* allocTracked(SparseMatrix* m, size_t bytes);
// A zeroed value slot from the pool (its index into *index); none when memory runs out.
SpElement* newSlot(SparseMatrix* m, SpValuePool& pool, int* index);
SpMatrixElement* findOrCreate(SparseMatrix* m, int row, int col);
void insertInRow(SparseMatrix* m, SpMatrixElement* e);
SpMatrixElement* newFillinElement(SparseMatrix* m);
// The index maps and per-index arrays without the room their growth left
// (once an ordering fixed the structure).
void trimIndexArrays(SparseMatrix* m);

// Factor plan (SpFactor.cpp)
// byColumn: when given, every element of the structure in column order (rows
// ascending within a column), which saves walking the lists. (A successful
// ordering whose fill-ins the plan can hold builds its plan itself, from
// its arrays by tag: see planFromTags in SpOrdering.cpp.)
bool buildPlan(SparseMatrix* m, std::vector<SpMatrixElement*>* byColumn = nullptr);
void freePlan(SparseMatrix* m);
// A plan built by its caller: an empty plan for the matrix (the old one
// freed), whose caller fills colStart, colRow, val (ival when complex),
// gatherPos and fillGatherPos; finishPlan then builds the rest from the
// column structure of nnz positions. None, or false, when memory runs out
// (the plan then stays for freePlan).
Plan* newPlan(SparseMatrix* m);
bool finishPlan(SparseMatrix* m, int nnz);
bool ensureComplexPlan(SparseMatrix* m);
void loadPlanValues(SparseMatrix* m);
// The re-pivoting factorisation of an ordered real matrix whose pivots all
// hold, done in order on the plan: the same factors as the elimination on the
// element lists. False, with the element slots as they were, when the matrix
// is not ordered or real, or when some pivot fails the relative test and the
// order must change; the ordering then runs as usual.
bool refactorKeepingOrder(SparseMatrix* m, long double relThreshold, long double absThreshold);
// After an ordering from these values (bits of each element slot's real
// part, by slot): the plan notes them as its factors' values, whose pivots
// passed the relative test at relThreshold, for a re-pivoting (not for an
// in-order factorisation). Takes the array.
void keepOrderedValues(SparseMatrix* m, Bits80* values, long double relThreshold);
// Writes factored values held only by the plan back into the element slots;
// with fills, makes the fill-ins given back again first.
void syncValues(SparseMatrix* m, bool fills);
// Before anything reads or writes elements or their values: the fill-ins
// are there again, every slot holds the element's value. Out of memory
// leaves the fill-ins given back (error E_NOMEM).
inline void sync(SparseMatrix* m) {
    if (m->plan && (m->plan->pending || m->fillsDropped || m->fillSlotsDropped)) syncValues(m, true);
}
// Before something reads or writes only the slots of elements handed out:
// the fill-ins may stay given back.
inline void syncHandedOut(SparseMatrix* m) {
    if (m->plan && m->plan->pending) syncValues(m, false);
}
// True when every fill-in value is +0 (both parts when cplx).
inline bool fillsAreZero(const SparseMatrix* m, bool cplx) {
    if (m->fillsDropped) return !m->fillsInPlan;
    return m->fillSlotsDropped || (m->fillRealZero && (!cplx || m->fillImagZero));
}
// Gives the fill-ins back (element records, value slots, the plan's map of
// their slots) once the plan holds the structure and every fill-in value:
// valuesInPlan when the plan's values are the fill-ins' own (after an
// ordering), else the fill-ins hold +0. Nothing when the plan does not
// cover them.
void dropFillins(SparseMatrix* m, bool valuesInPlan);
// True when every fill-in slot holds +0 in its imaginary part (what a
// rebuilt slot holds); a scan that finds so notes it, as a clear would.
bool fillImagPartsZero(SparseMatrix* m);
// Frees the fill-in value slots.
void releaseFillSlots(SparseMatrix* m);
// The fill-ins are gone, as if stripped (out of memory while given back).
void forgetFillins(SparseMatrix* m);
// Frees the fill-in blocks and their list, but for blocks that hold an
// element handed out when keepElements (destruction frees all).
void releaseFillinBlocks(SparseMatrix* m, bool keepElements);
// Gives the fill-in slots alone back, the records staying (an in-order
// factorisation of a load that left them at 0); nothing when the plan does
// not cover them.
void dropFillSlots(SparseMatrix* m);

}  // namespace spm

// Internal steps of the ordering (SpOrdering.cpp).
void mat_LinkRows(SparseMatrix* m);
int mat_AllocInternalVectors(SparseMatrix* m);
void mat_CountRowsAndColumns(SparseMatrix* m, const rhsDouble* rhs, int step);
void mat_ComputeProducts(SparseMatrix* m, int step);
// Elements of an ordering in progress are tags of its work state (-1: none).
int mat_SelectPivot(SparseMatrix* m, int step, int diagPivoting);
void mat_MovePivot(SparseMatrix* m, int pivot, int step);
void mat_UpdateMarkowitz(SparseMatrix* m, int pivot, int step);
// Fill-in at (row, col) of the active submatrix during an ordering; row and
// col are the row and column slots the ordering state works in. The counts
// are raised; the products are left to mat_UpdateMarkowitz of the step.
// A fill-in of an ordering has no element record: its tag, or -1 (E_NOMEM).
int mat_CreateFillin(SparseMatrix* m, int row, int col);
