// Sparse LU package of the numerical engine.
//
// 80-bit extended values throughout (x86-64 `long double` in a 16-byte slot).
// Storage is orthogonal linked lists (every element is in the list of its row
// and of its column); elements come from pooled blocks, their values from
// contiguous blocks of value slots, and neither ever moves, so an element
// pointer taken at device set-up (a pointer to its value slot) stays valid for
// the life of the matrix.
//
// Indices at the interface are external equation numbers (1..n; 0 is ground).
// Internally rows and columns are permuted by pivoting; the maps translate.
//
// The factors overwrite the elements: the diagonal holds the reciprocal of each
// pivot, the part below it the lower factor, the part above it the upper factor
// with a unit diagonal. (An in-order factorisation writes them into the
// elements only when the package next reads or hands out elements.)
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>

static_assert(LDBL_MANT_DIG == 64, "Halvern needs the x86-64 80-bit long double");

// Result codes (the simulator's error codes of the same meaning).
constexpr int MAT_OK = 0;
constexpr int MAT_E_NOMEM = 8;       // E_NOMEM
constexpr int MAT_E_BADMATRIX = 22;  // E_BADMATRIX
constexpr int MAT_E_SINGULAR = 23;   // E_SINGULAR

// The part of a matrix element that device code writes into: imaginary part
// first, real part second. Every user of element values relies on this order.
struct SpElement {
    long double imag;
    long double real;
};
static_assert(sizeof(SpElement) == 32 && offsetof(SpElement, real) == 16);

// Right-hand-side and solution entries: arrays of n + 1, indexed by equation
// number, entry 0 (ground) kept at 0.
using rhsDouble = long double;
static_assert(sizeof(rhsDouble) == 16);

// A matrix element. Its values live in a value slot (what devices see): the
// slots of all elements lie in a few contiguous blocks, so clearing the matrix
// and gathering the values for a factorisation stream through flat arrays.
struct SpMatrixElement {
    SpElement* v;                // value slot; never moves
    int row;                     // internal row index
    int col;                     // internal column index
    SpMatrixElement* nextInCol;  // rows ascending
    // An ordering works without the row lists and rebuilds them when it
    // ends; meanwhile the link holds the element's index in the ordering.
    union {
        SpMatrixElement* nextInRow;  // columns ascending (once rows are linked)
        int tag;                     // while an ordering runs
    };
    int fillin;  // 1 while the element is a fill-in
    int slot;    // index of the value slot in its pool
};
static_assert(sizeof(SpMatrixElement) == 40);

// Value slots, in blocks that never move; a new block holds an eighth of all
// before it (at least 64). Slot i of the pool lies in the block whose base <= i.
struct SpValueBlock {
    SpElement* slots;
    int base;
    int capacity;
    int used;
};
struct SpValuePool {
    SpValueBlock* blocks;
    int count;
    int allocated;
    int total;  // slots handed out
};

// Fill-in block list node. The blocks and their nodes belong to this list,
// not to the allocation list: they are given back with the fill-ins.
struct SpFillinBlock {
    SpMatrixElement* block;
    int count;
    SpFillinBlock* next;
};

// Record of one block the matrix allocated (freed at destruction).
struct SpAllocRecord {
    void* block;
    SpAllocRecord* next;
    int count;
};

struct SparseMatrix {
    long double absThreshold;
    int allocatedSize;
    int allocatedExtSize;
    int complex;
    int currentSize;
    SpMatrixElement** diag;  // [allocatedSize + 1]
    int* complexDirect;      // per column, none until partitioned
    int* realDirect;
    int elementCount;
    int error;
    int extSize;
    int* extToIntColMap;  // [allocatedExtSize + 1]
    int* extToIntRowMap;
    int factored;
    int fillinCount;
    SpMatrixElement** firstInCol;  // [allocatedSize + 1]
    SpMatrixElement** firstInRow;
    unsigned int id;            // 0x772773
    long double* intermediate;  // 2 * (size + 1) values: real and imaginary pairs
    int internalVectorsAllocated;
    // The intermediate holds size + 1 values only, as the real factor and
    // solves need: cut so by a real factor plan, made whole by the first
    // complex use.
    int intermediateRealOnly;
    int* intToExtColMap;  // [allocatedSize + 1]
    int* intToExtRowMap;
    int* markowitzRow;   // [size + 1]
    int* markowitzCol;   // [size + 1]
    int* markowitzProd;  // [size + 2]
    // Work state of an ordering in progress (slot maps, active lists, search
    // indexes); none outside mat_ReorderAndFactor.
    struct SpOrderState* order;
    int maxRowCountInLowerTri;
    int needsOrdering;
    int numberOfInterchangesIsOdd;
    int partitioned;
    int pivotsOriginalCol;
    int pivotsOriginalRow;
    char pivotSelectionMethod;  // 's', 'q', 'd' or 'e'
    int previousMatrixWasComplex;
    long double relThreshold;  // 0.001
    int reordered;
    int rowsLinked;
    int singularCol;  // external position of a failed pivot, else 0
    int singularRow;
    int singletons;
    int size;            // internal size
    SpElement trashCan;  // ground element: row or column 0
    SpAllocRecord* topOfAllocList;
    int recordsRemaining;
    SpAllocRecord* nextRecord;  // next free record of the current record block
    SpMatrixElement* nextAvailElement;
    int elementsRemaining;
    SpMatrixElement* nextAvailFillin;
    int fillinsRemaining;
    SpFillinBlock* firstFillinBlock;
    SpFillinBlock* lastFillinBlock;
    SpMatrixElement* freeFillins;  // stripped fill-ins, reused first
    // Cached in-order factorisation schedule (built once per ordering).
    struct SpFactorPlan* plan;
    SpValuePool values;      // slots of the elements handed out
    SpValuePool fillValues;  // slots of fill-ins
    // The fill-in slots hold 0 in their real (imaginary) parts: set by a
    // clear, dropped by anything that writes them. The in-order factorisation
    // then need not read them.
    int fillRealZero;
    int fillImagZero;
    // The fill-ins (element records and value slots) are given back while
    // the factor plan holds the structure and every fill-in value: from the
    // end of an ordering, or from a re-pivoting factorisation that kept the
    // order and found them at 0 (`refactorKeepingOrder`). The lists then hold the elements handed out only, and
    // the diagonal array none where the diagonal is a fill-in. The next read
    // of the elements makes them again from the plan (`spm::sync`).
    // While given back a fill-in's value is the plan's when fillsInPlan
    // (imaginary part too when fillsInPlanComplex, else +0), else +0.
    int fillsDropped;
    int fillsInPlan;
    int fillsInPlanComplex;
    // Only the fill-in slots are given back (from an in-order factorisation
    // of a load that left them at 0, while the fill-in records are there);
    // the fill-ins' value pointers are then stale until the next read of the
    // elements rebuilds the slots.
    int fillSlotsDropped;
    // Some fill-in block holds a fill-in that was handed out (and is an
    // element now): giving the fill-ins back must keep such blocks.
    int fillBlocksHoldElements;
    // The fill-ins are never given back (a reference for tests).
    int keepFillins;
    long refactorsSkipped;  // in-order factorisations found unnecessary
    // Share of the active submatrix holding elements from which an ordering
    // goes on in a dense array (same pivots and values; above 1: never).
    double denseDensity;
};

// ---- Structure and ordering -------------------------------------------------

// New matrix of the given size (0 is fine: it grows as indices are used).
// complex: 1 when the matrix may be used in complex mode. On failure gives
// none and *error is MAT_E_BADMATRIX (negative size) or MAT_E_NOMEM.
SparseMatrix* mat_Create(int size, int complex, int* error);
// Circuit form: complex-capable matrix of the given size into *matrix; result code.
int mat_Create(SparseMatrix** matrix, int size);
void mat_Destroy(SparseMatrix* matrix);

// Element at (external row, external column), created when absent; row or
// column 0 gives the ground element. None (error 8) when memory runs out.
SpElement* mat_GetElement(SparseMatrix* matrix, int row, int col);

int mat_GetSize(const SparseMatrix* matrix);                 // external size
int mat_GetSize(const SparseMatrix* matrix, bool external);  // external or internal
int mat_ElementCount(const SparseMatrix* matrix);            // including fill-ins
int mat_FillinCount(const SparseMatrix* matrix);
bool mat_IsIndexUsed(const SparseMatrix* matrix, int extIndex);

// Pre-ordering for modified nodal analysis matrices: column exchanges that bring
// pairs of unit entries (voltage sources, inductors) onto a zero diagonal.
int mat_PreOrder(SparseMatrix* matrix);

// Writes the matrix file to an open file: 1 on success, 0 on a write error.
int mat_Print(SparseMatrix* matrix, FILE* file, const char* label = "");

// ---- Factorisation and solution ----------------------------------------------

// Orders (or re-pivots an ordered matrix from its first bad step) and factors.
// rhs: optional right-hand side by external index that counts in the Markowitz
// row counts. relThreshold outside (0, 1] and negative absThreshold keep the
// stored ones. Gives the error code; after MAT_E_SINGULAR see mat_GetSingularRowCol.
int mat_ReorderAndFactor(SparseMatrix* matrix, const rhsDouble* rhs, long double relThreshold, long double absThreshold,
                         int diagPivoting, int truncate);
// Factors in the existing pivot order (orders first when needed). mode 0
// ordinary, mode 1 truncated to 56 significant bits. When every value is bit
// for bit what the last in-order factorisation of the same mode started from,
// its factors are kept (refactorsSkipped counts these).
int mat_FactorInOrder(SparseMatrix* matrix, int mode);

// The solves give the error code. Without factors of the matrix's present
// values (none made yet, or the last factorisation failed, or a clear came
// after it) they leave the vectors alone and give the failure's code, 22
// when there was none.
//
// Real solve in place (vector by external index, n + 1 entries).
int mat_Solve(SparseMatrix* matrix, rhsDouble* vector);
// General form: separate right-hand side and solution; with imaginary vectors
// given on a complex matrix it runs the complex solve. In place when rhs == solution.
int mat_Solve(SparseMatrix* matrix, const rhsDouble* rhs, rhsDouble* solution, const rhsDouble* iRhs,
              rhsDouble* iSolution);
// Complex solve in place; 22 when the last factorisation was a real one.
int mat_SolveComplex(SparseMatrix* matrix, rhsDouble* re, rhsDouble* im);
// Solves A^T x = b in place (complex when the matrix is complex; im may be
// none for a real matrix).
int mat_SolveTransposed(SparseMatrix* matrix, rhsDouble* re, rhsDouble* im);
// Real solve with intermediate values truncated to 56 bits (the rounding
// estimate); a complex matrix gets the ordinary complex solve (im must be given).
int mat_SolveAlternate(SparseMatrix* matrix, rhsDouble* vector, rhsDouble* im = nullptr);

// Determinant = (*re + j *im) * 2^*exponent; gives the error code.
int mat_Determinant(SparseMatrix* matrix, long double* re, long double* im, int* exponent);

int mat_ZeroColumn(SparseMatrix* matrix, int extCol);
int mat_AddColumn(SparseMatrix* matrix, int accumExtCol, int addedExtCol);
void mat_StripFills(SparseMatrix* matrix);
// result = A * vector by external indices (imaginary parts used for a complex matrix).
void mat_Multiply(SparseMatrix* matrix, rhsDouble* result, const rhsDouble* vector, rhsDouble* iResult = nullptr,
                  const rhsDouble* iVector = nullptr);
void mat_Scale(SparseMatrix* matrix, long double factor);

// ---- Matrix operations as the circuit code uses them -------------------------

// All values 0 (imaginary parts too when complex now or at the last use);
// error, factored flag and singular position reset.
void mat_Clear(SparseMatrix* matrix);
void mat_ClearComplex(SparseMatrix* matrix);  // complex mode, then clear
// Real mode; gmin (when non-zero) added to every existing diagonal; in-order factor.
int mat_FactorWithGmin(SparseMatrix* matrix, long double absThreshold, long double gmin);
int mat_FactorWithGminVariant(SparseMatrix* matrix, long double absThreshold, long double gmin);
int mat_FactorComplex(SparseMatrix* matrix);
int mat_ReorderWithGmin(SparseMatrix* matrix, long double pivtol, long double pivrel, long double gmin);
int mat_ReorderComplex(SparseMatrix* matrix, long double pivtol, long double pivrel, int* exchangeCount);
rhsDouble* mat_AllocVector(int n);  // zeroed, n + 1 entries
void mat_FreeVector(rhsDouble* vector);
void mat_GetSingularRowCol(const SparseMatrix* matrix, int* row, int* col);
int mat_GetError(const SparseMatrix* matrix);  // 8 for no matrix
