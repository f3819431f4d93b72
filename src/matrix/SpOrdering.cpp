// Pivot ordering: Markowitz counts, the four pivot searches, pivot moves,
// elimination with fill-in creation, and the reordering factorisation.
//
// While an ordering runs, rows and columns are exchanged only logically: each
// element keeps the row and column "slot" it had when the ordering started,
// and two maps translate between slots and positions, so an exchange costs
// O(1) whatever the length of the lines. Elements of the active submatrix sit
// in unsorted arrays per slot, each entry carrying the other slot of its
// element, so the elimination scans a line sequentially and touches only the
// elements it updates (a linked list costs a dependent cache miss per element
// visited). Entries leave by a swap with the last one. Nothing the searches
// decide depends on the order within a line except the whole-matrix search,
// which sorts the columns it walks.
//
// An element is a tag (an index into compact arrays by tag); a fill-in the
// ordering makes is a tag only, with no element record and no value slot,
// about a third of what a record and a slot cost. When a successful ordering
// ends, the factor plan is built straight from these arrays and the fill-ins
// stay given back, as the plan leaves them; when the fill-ins must be
// elements (an ordering that stopped early, one that keeps its fill-ins),
// their records are made then. Either way every element gets its final
// position and the row and column lists are rebuilt in sorted order in
// linear time.
//
// The searches over the Markowitz products use two minimum trees over
// positions, so "the first minimum from the top" is found in O(log n)
// instead of by scanning every product at every step.
#include "matrix/SparseMatrix.h"

#include "matrix/SpLineArena.h"
#include "matrix/SpMatrixInternal.h"

#include <algorithm>
#include <bit>
#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

using namespace spm;

namespace {

// Minimum tree over positions 0..n-1 that finds the highest position below a
// bound whose value does not exceed a limit.
class MinTree {
public:
    void reset(int n, int fill) {
        leaves_ = 1;
        while (leaves_ < n) leaves_ <<= 1;
        t_.assign(size_t(2 * leaves_), fill);
    }
    void set(int i, int v) {
        int k = leaves_ + i;
        if (t_[size_t(k)] == v) return;
        t_[size_t(k)] = v;
        for (k >>= 1; k >= 1; k >>= 1) {
            int m = std::min(t_[size_t(2 * k)], t_[size_t(2 * k + 1)]);
            if (t_[size_t(k)] == m) break;
            t_[size_t(k)] = m;
        }
    }
    int get(int i) const { return t_[size_t(leaves_ + i)]; }
    // Highest position p with lo <= p < below and value <= limit, else -1.
    int findPrev(int below, int limit, int lo) const {
        if (below <= lo) return -1;
        int k = leaves_ + below - 1;
        if (t_[size_t(k)] > limit) {
            for (;;) {
                if (k == 1) return -1;
                if ((k & 1) && t_[size_t(k - 1)] <= limit) {
                    --k;
                    break;
                }
                k >>= 1;
            }
            while (k < leaves_) {
                k = 2 * k + 1;
                if (t_[size_t(k)] > limit) --k;
            }
        }
        int p = k - leaves_;
        return p >= lo ? p : -1;
    }

private:
    int leaves_ = 1;
    std::vector<int> t_;
};

constexpr int kNoDiagonal = INT_MAX;  // above every product, kMaxProduct included

// An array by tag that grows a page at a time: nothing is copied as it
// grows, so an ordering's per-tag arrays never stand twice in memory while a
// copy is made, and a page once had stays put.
template <class T>
class PagedArray {
public:
    static constexpr int kShift = 12;
    static constexpr size_t kPage = size_t(1) << kShift;
    PagedArray() = default;
    PagedArray(const PagedArray&) = delete;
    PagedArray& operator=(const PagedArray&) = delete;
    ~PagedArray() { release(); }
    size_t size() const { return n_; }
    T& operator[](size_t i) { return pages_[i >> kShift][i & (kPage - 1)]; }
    const T& operator[](size_t i) const { return pages_[i >> kShift][i & (kPage - 1)]; }
    // The entries from i on to the end of its page (i a multiple of kPage),
    // for a pass in order without the page lookup per entry.
    T* run(size_t i) { return pages_[i >> kShift]; }
    size_t runLength(size_t i) const { return std::min(kPage, n_ - i); }
    // Room for one more entry; throws std::bad_alloc.
    void reserveOne() {
        if (n_ == pages_.size() * kPage) addPage();
    }
    void push(T v) {
        reserveOne();
        (*this)[n_++] = v;
    }
    // Room for n entries in all; throws std::bad_alloc.
    void reserve(size_t n) {
        while (pages_.size() * kPage < n) addPage();
    }
    // After reserve: no check.
    void pushReserved(T v) { (*this)[n_++] = v; }
    // After reserve: one more entry, its value left to be written.
    void growReserved() { ++n_; }
    // n entries in all, the new ones set to v; throws std::bad_alloc.
    void resize(size_t n, T v) {
        while (pages_.size() * kPage < n) addPage();
        while (n_ < n) {
            const size_t at = n_ & (kPage - 1);
            const size_t len = std::min(n - n_, kPage - at);
            std::fill_n(pages_[n_ >> kShift] + at, len, v);
            n_ += len;
        }
    }
    void release() {
        for (T* p : pages_) ::operator delete(p);
        std::vector<T*>().swap(pages_);
        n_ = 0;
    }

private:
    void addPage() {
        if (allocFailsNow()) throw std::bad_alloc();
        if (pages_.size() == pages_.capacity()) pages_.reserve(std::max<size_t>(16, 2 * pages_.size()));
        pages_.push_back(static_cast<T*>(::operator new(kPage * sizeof(T))));
    }
    std::vector<T*> pages_;
    size_t n_ = 0;
};

// A value kept by its ten bytes: the six bytes of padding a long double
// carries would take more than a third of a fill-in's value store.
struct Packed80 {
    unsigned char b[10];
    Packed80() = default;
    Packed80(long double v) { std::memcpy(b, &v, sizeof b); }
    operator long double() const {
        long double v = 0;
        std::memcpy(&v, b, sizeof b);
        return v;
    }
};
static_assert(sizeof(Packed80) == 10);

// An element of an active line: slot is its column slot in a row line, its
// row slot in a column line; tag names it in the ordering's arrays by tag.
// While the element is active its value
// lives in its column line, so the updates of an elimination stream through
// the column's arrays; it goes back into the element's slot when the element
// leaves the active submatrix.
struct RowEntry {
    int slot;
    int tag;
};

// A line's block: from the ordering's arena while it has room, else from the
// heap. bytes: what is asked (a multiple of unit), then what may be used.
inline void* lineAlloc(LineArena* arena, size_t& bytes, size_t unit) {
    if (arena)
        if (void* p = arena->allocate(bytes, unit)) return p;
    return ::operator new(bytes);
}
inline void lineFree(LineArena* arena, void* p, size_t bytes) {
    if (arena && arena->owns(p))
        arena->deallocate(p, bytes);
    else
        ::operator delete(p);
}

// A row line: a growing array of entries whose block the ordering can move
// (see compactLines).
class RowLine {
public:
    explicit RowLine(LineArena* arena = nullptr) : arena_(arena) {}
    RowLine(const RowLine& o) : arena_(o.arena_) {
        if (o.n_) {
            grow(o.n_);
            std::memcpy(static_cast<void*>(data_), o.data_, o.n_ * sizeof(RowEntry));
            n_ = o.n_;
        }
    }
    RowLine(RowLine&& o) noexcept { take(o); }
    RowLine& operator=(const RowLine& o) {
        if (this != &o) *this = RowLine(o);
        return *this;
    }
    RowLine& operator=(RowLine&& o) noexcept {
        if (this != &o) {
            free();
            take(o);
        }
        return *this;
    }
    ~RowLine() { free(); }
    void swap(RowLine& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(n_, o.n_);
        std::swap(cap_, o.cap_);
        std::swap(arena_, o.arena_);
    }

    size_t size() const { return n_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return n_ == 0; }
    RowEntry& operator[](size_t i) { return data_[i]; }
    const RowEntry& operator[](size_t i) const { return data_[i]; }
    const RowEntry& front() const { return data_[0]; }
    RowEntry& back() { return data_[n_ - 1]; }
    const RowEntry& back() const { return data_[n_ - 1]; }
    RowEntry* data() { return data_; }
    const RowEntry* data() const { return data_; }
    const RowEntry* begin() const { return data_; }
    const RowEntry* end() const { return data_ + n_; }
    // Room for cap entries in all; throws std::bad_alloc.
    void reserve(size_t cap) {
        if (cap > cap_) grow(cap);
    }
    void push_back(RowEntry e) {
        if (n_ == cap_) grow(std::max<size_t>(4, 2 * size_t(n_)));
        data_[n_++] = e;
    }
    void pop_back() { --n_; }
    // The block, for a move of it (the size is what it may hold).
    void* block() const { return data_; }
    size_t blockBytes() const { return size_t(cap_) * sizeof(RowEntry); }
    void moved(void* to) { data_ = static_cast<RowEntry*>(to); }

private:
    void grow(size_t cap) {
        size_t bytes = cap * sizeof(RowEntry);
        auto* p = static_cast<RowEntry*>(lineAlloc(arena_, bytes, sizeof(RowEntry)));
        if (n_) std::memcpy(static_cast<void*>(p), data_, n_ * sizeof(RowEntry));
        free();
        data_ = p;
        cap_ = uint32_t(bytes / sizeof(RowEntry));
    }
    void free() {
        if (data_) lineFree(arena_, data_, blockBytes());
        data_ = nullptr;
        cap_ = 0;
    }
    void take(RowLine& o) {
        data_ = o.data_;
        n_ = o.n_;
        cap_ = o.cap_;
        arena_ = o.arena_;
        o.data_ = nullptr;
        o.n_ = o.cap_ = 0;
    }
    RowEntry* data_ = nullptr;
    uint32_t n_ = 0, cap_ = 0;
    LineArena* arena_ = nullptr;
};

// A column line keeps, per entry, the real part, the row slot and the tag in
// three arrays carved from one block: the scan of a target column at every
// elimination step reads the row slots alone and the update the real parts
// alone, so neither drags the other's bytes through the cache (the target
// columns of a large ordering come from memory). Imaginary parts sit in an
// array of their own, kept only when the ordering is complex or some active
// element has one (a real elimination leaves them as they are; they count in
// the magnitudes). Entries leave by a swap with the last one.
class ColLine {
public:
    explicit ColLine(LineArena* arena = nullptr) : arena_(arena) {}
    ColLine(const ColLine& o) : im(o.im), arena_(o.arena_) {
        if (o.n_) {
            grow(o.n_);
            copyFrom(o.re_, o.rows_, o.tags_, o.n_);
        }
    }
    ColLine(ColLine&& o) noexcept { take(o); }
    ColLine& operator=(const ColLine& o) {
        if (this != &o) *this = ColLine(o);
        return *this;
    }
    ColLine& operator=(ColLine&& o) noexcept {
        if (this != &o) {
            free();
            take(o);
        }
        return *this;
    }
    ~ColLine() { free(); }

    size_t size() const { return n_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return n_ == 0; }
    int slot(size_t k) const { return rows_[k]; }
    int tag(size_t k) const { return tags_[k]; }
    long double& re(size_t k) { return re_[k]; }
    long double re(size_t k) const { return re_[k]; }
    long double* reData() { return re_; }
    const long double* reData() const { return re_; }
    const int* rowData() const { return rows_; }
    const int* tagData() const { return tags_; }
    // Room for one more entry (geometric growth); throws std::bad_alloc.
    void reserveOne() {
        if (n_ >= cap_) grow(std::max<size_t>(4, 2 * size_t(n_)));
    }
    // Room for cap entries in all; throws std::bad_alloc.
    void reserve(size_t cap) {
        if (cap > cap_) grow(cap);
    }
    // The block, for a move of it (the size is what it may hold).
    void* block() const { return re_; }
    size_t blockBytes() const { return kEntryBytes * cap_; }
    void moved(void* to) { place(static_cast<char*>(to), cap_); }
    void push(int row, int tag, long double value) {
        reserveOne();
        re_[n_] = value;
        rows_[n_] = row;
        tags_[n_] = tag;
        ++n_;
    }
    // An entry of value +0, written as zero bytes: an 80-bit store would
    // stall the next read of the value.
    void pushZero(int row, int tag) {
        reserveOne();
        std::memset(static_cast<void*>(re_ + n_), 0, sizeof(long double));
        rows_[n_] = row;
        tags_[n_] = tag;
        ++n_;
    }
    // Entry i leaves; the last entry takes its place.
    void removeAt(size_t i) {
        --n_;
        re_[i] = re_[n_];
        rows_[i] = rows_[n_];
        tags_[i] = tags_[n_];
    }

    std::vector<long double> im;  // empty unless the ordering keeps imaginary parts

private:
    static constexpr size_t kEntryBytes = sizeof(long double) + 2 * sizeof(int);
    void grow(size_t cap) {
        if (allocFailsNow()) throw std::bad_alloc();
        size_t bytes = kEntryBytes * cap;
        char* block = static_cast<char*>(lineAlloc(arena_, bytes, kEntryBytes));
        const long double* re = re_;
        const int* rows = rows_;
        const int* tags = tags_;
        const size_t oldBytes = blockBytes();
        place(block, uint32_t(bytes / kEntryBytes));
        if (n_) {
            std::memcpy(re_, re, n_ * sizeof(long double));
            std::memcpy(rows_, rows, n_ * sizeof(int));
            std::memcpy(tags_, tags, n_ * sizeof(int));
        }
        if (re) lineFree(arena_, const_cast<long double*>(re), oldBytes);
    }
    // The three arrays in a block of cap entries.
    void place(char* block, uint32_t cap) {
        re_ = reinterpret_cast<long double*>(block);
        rows_ = reinterpret_cast<int*>(block + size_t(cap) * sizeof(long double));
        tags_ = rows_ + cap;
        cap_ = cap;
    }
    void copyFrom(const long double* re, const int* rows, const int* tags, size_t n) {
        std::memcpy(re_, re, n * sizeof(long double));
        std::memcpy(rows_, rows, n * sizeof(int));
        std::memcpy(tags_, tags, n * sizeof(int));
        n_ = n;
    }
    void take(ColLine& o) {
        re_ = o.re_;
        rows_ = o.rows_;
        tags_ = o.tags_;
        n_ = o.n_;
        cap_ = o.cap_;
        arena_ = o.arena_;
        im = std::move(o.im);
        o.re_ = nullptr;
        o.rows_ = o.tags_ = nullptr;
        o.n_ = o.cap_ = 0;
    }
    void free() {
        if (re_) lineFree(arena_, re_, blockBytes());
        re_ = nullptr;
        rows_ = tags_ = nullptr;
        n_ = cap_ = 0;
    }
    long double* re_ = nullptr;  // the block starts here
    int* rows_ = nullptr;
    int* tags_ = nullptr;
    uint32_t n_ = 0, cap_ = 0;
    LineArena* arena_ = nullptr;
};

// The active submatrix once it is dense enough: a column-major array of
// values with the tag of each cell's element (-1: no element, value +0).
// Rows and columns have dense indices; the active ones are 0..active-1, and
// each pivot is swapped to index active-1 before its elimination, so the
// rank-one update of a step streams through contiguous columns.
struct DenseBlock {
    int ld = 0;      // leading dimension: the active size at the switch
    int active = 0;  // active rows (and columns)
    bool complex = false;
    std::vector<long double> re, im;    // [ld * ld]; im only in complex mode
    std::vector<int> tag;               // [ld * ld]
    std::vector<int> rowOf, colOf;      // by row / column slot: dense index
    std::vector<int> rowSlot, colSlot;  // by dense index: slot
    std::vector<int> lower;             // rows of the pivot column's elements but the pivot
    std::vector<int> upper;             // columns of the pivot row's elements but the pivot
    // For a step that joins the waiting one: the rows both pivot columns
    // have, the rows of the waiting one's only and of this one's only.
    std::vector<int> both, onlyWaiting, onlyThis;
    std::vector<SplitValue> split;  // [ld] the real pivot column split, by row
    // A real step whose updates wait to be done together with the next
    // step's, as in the sparse steps: the index of its pivot row and column
    // (-1: none waits; its rows are those whose cell in that column has an
    // element), by column index whether a column's update waits, and its
    // pivot column split, by row.
    int waitStep = -1;
    std::vector<char> waits;            // [ld]
    std::vector<SplitValue> waitSplit;  // [ld]
    bool waitSplitOk = false;
    size_t cell(int r, int c) const { return size_t(c) * size_t(ld) + size_t(r); }
    size_t cellOf(int rowSlot, int colSlot) const { return cell(rowOf[size_t(rowSlot)], colOf[size_t(colSlot)]); }
    long double magAt(size_t c) const { return complex ? std::fabs(re[c]) + std::fabs(im[c]) : std::fabs(re[c]); }
};
void applyWaiting(DenseBlock& d, int c);
void applyAllWaiting(DenseBlock& d);

// Most real steps the sparse elimination does in one pass over a target
// column: the steps before the last wait for it.
constexpr int kChain = 4;
struct ChainAt {
    int at[kChain];
};

}  // namespace

// Work state of one ordering. Rows and columns are addressed by slot in the
// elements and by position wherever the ordering reasons in
// positions (counts, products, diagonal array, maps).
struct SpOrderState {
    std::vector<int> rowSlot, colSlot;  // position -> slot
    std::vector<int> rowPos, colPos;    // slot -> position
    // Every element is a tag. The elements there were when the ordering
    // began are tags 0..nOrig-1, in column order (orig[t] is the element).
    // A fill-in the ordering makes has no element record and no value slot:
    // it is a tag from nOrig on, its row and column slot in the arrays by
    // tag, its value in its column line while it is active and in fillRe
    // (fillIm) once it has left the active part. The end of the ordering
    // builds the factor plan straight from these arrays, or makes the
    // fill-ins' records when they must be elements.
    std::vector<SpMatrixElement*> orig;
    std::vector<int> origSlot;  // by element tag: its value slot, -1 for a fill-in record
    size_t nOrig = 0;
    PagedArray<int> tagRow, tagCol;        // by tag: row and column slot
    PagedArray<Packed80> fillRe, fillIm;   // by fill-in (tag - nOrig); fillIm only when wide
    std::vector<int> diag;                 // by position: tag of the diagonal element, -1 none
    std::unique_ptr<LineArena> lineArena;  // the lines' blocks in a large ordering (before the lines: it outlives them)
    std::vector<RowLine> rowLine;          // active elements by slot
    std::vector<ColLine> colLine;
    PagedArray<int> inRow, inCol;  // by tag: index in its row / column line
    MinTree diagProducts;          // product of positions with a diagonal, else kNoDiagonal
    MinTree zeroProducts;          // 0 for positions whose product is 0, else 1
    // Elimination scratch: the pivot column without the pivot (row slots
    // and values); by row slot, the index there of the pivot column's element
    // in that row (-1: none), which every entry of a target column looks up;
    // by that index, the stamp of the last target column that held the row,
    // which only the matches write.
    std::vector<int> lowerSlot;
    std::vector<long double> lowerRe, lowerIm;
    std::vector<int> lowerAt;
    std::vector<int> hit;
    std::vector<SplitValue> lowerSplit;  // the real pivot column split, by index
    std::vector<int> match, matchLower;  // a target column's entries in the pivot column's rows
    // Real steps whose updates wait to be done together with a later step's
    // (see eliminateActive), oldest first: each one's pivot column (row
    // slots, values and, when every value splits, the split).
    struct WaitingStep {
        std::vector<int> slot;
        std::vector<long double> re;
        std::vector<SplitValue> split;
        bool splitOk = false;
    };
    WaitingStep queue[kChain - 1];
    int queued = 0;
    int waitStamp = 0;  // names the chain of waiting steps
    // By row slot: its index in each waiting step's pivot column and, in
    // the slot after the last waiting step, in the joining step's (-1:
    // none), in one record so that the scan of a target looks all up at once.
    std::vector<ChainAt> chainAt;
    // The columns whose updates wait: each one's slot, which waiting steps
    // it has updates of (a bit each), and the scaled pivot-row value of
    // each; by column slot, its index among them while waitMark holds the
    // chain's stamp.
    struct WaitingColumn {
        int slot;
        unsigned mask;
        long double u[kChain - 1];
    };
    std::vector<WaitingColumn> waitColumns;
    std::vector<int> waitMark, waitIndex;
    // A target column's matched entries: the pivot column index in each
    // step of a chain, side by side for each entry.
    std::vector<int> matchChain;
    bool wide = false;  // the column lines keep imaginary parts
    // Whole-matrix search: one column's active elements, their row slots and
    // magnitudes.
    struct Candidate {
        int tag;
        int slot;
        long double mag;
    };
    std::vector<Candidate> column;
    int step = 1;
    int stamp = 0;
    long activeCount = 0;  // elements of the active submatrix
    // Without a plan built at its end: every element in column order.
    std::vector<SpMatrixElement*> byColumn;
    bool denseTried = false;      // a dense block could not be had: stay sparse
    DenseBlock* dense = nullptr;  // the final dense block, once switched
    std::unique_ptr<DenseBlock> denseOwner;
    size_t tags() const { return tagRow.size(); }
    int row(int t) const { return tagRow[size_t(t)]; }
    int col(int t) const { return tagCol[size_t(t)]; }
};

namespace {

SpOrderState& st(SparseMatrix* m) { return *m->order; }
void applyWaiting(SpOrderState& s, int slot);
void applyAllWaiting(SpOrderState& s);

constexpr int kNone = -1;  // no element (a tag)

// Keeps the search trees in step with the product and diagonal of position i.
inline void touch(SparseMatrix* m, int i) {
    SpOrderState& s = st(m);
    bool active = i >= s.step;
    s.diagProducts.set(i, active && s.diag[size_t(i)] >= 0 ? m->markowitzProd[i] : kNoDiagonal);
    s.zeroProducts.set(i, active && m->markowitzProd[i] == 0 ? 0 : 1);
}

// Sets the product of position i, keeping the singleton count in step.
inline void setProduct(SparseMatrix* m, int i) {
    int old = m->markowitzProd[i];
    int p = product(m->markowitzRow[i], m->markowitzCol[i]);
    m->markowitzProd[i] = p;
    if (old == 0 && p != 0)
        --m->singletons;
    else if (old != 0 && p == 0)
        ++m->singletons;
    touch(m, i);
}

inline const ColLine& activeColumn(SparseMatrix* m, int pos) {
    return st(m).colLine[size_t(st(m).colSlot[size_t(pos)])];
}
inline const RowLine& activeRow(SparseMatrix* m, int pos) { return st(m).rowLine[size_t(st(m).rowSlot[size_t(pos)])]; }
inline int firstOf(const RowLine& line) { return line.empty() ? kNone : line.front().tag; }
inline int firstOf(const ColLine& line) { return line.empty() ? kNone : line.tag(0); }

// The first element of the active part of the column (row) at pos; the
// searches ask only when the line holds one element or none.
int firstInColumn(SparseMatrix* m, int pos) {
    SpOrderState& s = st(m);
    if (const DenseBlock* d = s.dense) {
        const int c = d->colOf[size_t(s.colSlot[size_t(pos)])];
        for (int r = 0; r < d->active; ++r)
            if (int t = d->tag[d->cell(r, c)]; t >= 0) return t;
        return kNone;
    }
    return firstOf(activeColumn(m, pos));
}
int firstInRow(SparseMatrix* m, int pos) {
    SpOrderState& s = st(m);
    if (const DenseBlock* d = s.dense) {
        const int r = d->rowOf[size_t(s.rowSlot[size_t(pos)])];
        for (int c = 0; c < d->active; ++c)
            if (int t = d->tag[d->cell(r, c)]; t >= 0) return t;
        return kNone;
    }
    return firstOf(activeRow(m, pos));
}

// Magnitude of entry k of a column line, as mag() gives it for the element
// (an imaginary part of zero adds +0, which changes no bit).
inline long double magAt(const SpOrderState& s, const ColLine& line, size_t k) {
    return s.wide ? std::fabs(line.re(k)) + std::fabs(line.im[k]) : std::fabs(line.re(k));
}
inline long double magActive(SparseMatrix* m, int t) {
    SpOrderState& s = st(m);
    if (DenseBlock* d = s.dense) {
        applyWaiting(*d, d->colOf[size_t(s.col(t))]);
        return d->magAt(d->cellOf(s.row(t), s.col(t)));
    }
    applyWaiting(s, s.col(t));
    return magAt(s, s.colLine[size_t(s.col(t))], size_t(s.inCol[size_t(t)]));
}

// Room for one more element in the lines of (row, col), so that linking it
// cannot fail halfway.
template <class V>
void roomForOne(V& v, size_t size) {
    if (size >= v.capacity()) v.reserve(std::max<size_t>(4, 2 * size));  // geometric: amortised O(1)
}

// A fill-in at (row, col) once reserveFillins made room for it: its tag, or
// -1 (E_NOMEM) when its row's line cannot grow. The counts are raised as
// mat_CreateFillin raises them.
int addFillin(SparseMatrix* m, SpOrderState& s, int row, int col);

// Room for k more tags and their entries in the line of column col (the
// rows' lines are seen to one by one); false (E_NOMEM) when memory runs out.
bool reserveFillins(SparseMatrix* m, SpOrderState& s, int col, size_t k) {
    try {
        const size_t n = s.tags() + k;
        s.tagRow.reserve(n);
        s.tagCol.reserve(n);
        s.fillRe.reserve(n - s.nOrig);
        if (s.wide) s.fillIm.reserve(n - s.nOrig);
        s.inRow.reserve(n);
        s.inCol.reserve(n);
        ColLine& line = s.colLine[size_t(col)];
        const size_t len = line.size();
        if (len + k > line.capacity()) line.reserve(std::max(len + k, 2 * len));
        if (s.wide && len + k > line.im.capacity()) line.im.reserve(std::max(len + k, 2 * len));
        return true;
    } catch (const std::bad_alloc&) {
        m->error = MAT_E_NOMEM;
        return false;
    }
}

// Appends tag t (its index arrays long enough) to its active row and column
// with the value (re, im).
void linkActive(SpOrderState& s, int t, long double re, long double im) {
    const int r = s.row(t), c = s.col(t);
    RowLine& row = s.rowLine[size_t(r)];
    s.inRow[size_t(t)] = int(row.size());
    row.push_back({c, t});
    ColLine& col = s.colLine[size_t(c)];
    s.inCol[size_t(t)] = int(col.size());
    col.push(r, t, re);
    if (s.wide) col.im.push_back(im);
    ++s.activeCount;
}

// Removes the entry of tag from a line; the last entry takes its place.
inline void removeFrom(RowLine& line, PagedArray<int>& index, int tag) {
    size_t i = size_t(index[size_t(tag)]);
    line[i] = line.back();
    index[size_t(line[i].tag)] = int(i);
    line.pop_back();
}
inline void removeFrom(ColLine& line, PagedArray<int>& index, int tag) {
    const size_t i = size_t(index[size_t(tag)]);
    line.removeAt(i);
    if (i < line.size()) index[size_t(line.tag(i))] = int(i);
    if (!line.im.empty()) {
        line.im[i] = line.im.back();
        line.im.pop_back();
    }
}

// Where the value of tag t goes when it leaves the active part: the
// element's slot, or the fill-in's entry; the imaginary part when withIm.
inline void storeValue(SpOrderState& s, int t, long double re, long double im, bool withIm) {
    if (size_t(t) < s.nOrig) {
        SpElement* v = s.orig[size_t(t)]->v;
        v->real = re;
        if (withIm) v->imag = im;
    } else {
        s.fillRe[size_t(t) - s.nOrig] = re;
        if (withIm) s.fillIm[size_t(t) - s.nOrig] = im;
    }
}
inline void prefetchValue(const SpOrderState& s, int t) {
    if (size_t(t) < s.nOrig)
        __builtin_prefetch(s.orig[size_t(t)]->v, 1);
    else
        __builtin_prefetch(&s.fillRe[size_t(t) - s.nOrig], 1);
}
inline void prefetchElement(const SpOrderState& s, int t) {
    if (size_t(t) < s.nOrig) __builtin_prefetch(s.orig[size_t(t)]);
}

// Writes the value of column entry k back where its tag keeps it.
inline void writeBack(SpOrderState& s, const ColLine& line, size_t k) {
    storeValue(s, line.tag(k), line.re(k), s.wide ? line.im[k] : 0.0L, s.wide);
}

// Largest magnitude in the active part of t's column, t excluded.
long double largestOtherInColumn(SparseMatrix* m, int t) {
    long double largest = 0;
    SpOrderState& s = st(m);
    if (DenseBlock* d = s.dense) {
        applyWaiting(*d, d->colOf[size_t(s.col(t))]);
        // Cells without an element hold +0, which changes no maximum.
        const int skip = d->rowOf[size_t(s.row(t))];
        const size_t base = d->cell(0, d->colOf[size_t(s.col(t))]);
        for (int r = 0; r < d->active; ++r)
            if (r != skip) largest = std::max(largest, d->magAt(base + size_t(r)));
        return largest;
    }
    applyWaiting(s, s.col(t));
    const ColLine& line = s.colLine[size_t(s.col(t))];
    for (size_t k = 0; k < line.size(); ++k)
        if (line.tag(k) != t) largest = std::max(largest, magAt(s, line, k));
    return largest;
}

bool acceptable(SparseMatrix* m, int t) {
    long double v = magActive(m, t);
    return v > m->absThreshold && v > m->relThreshold * largestOtherInColumn(m, t);
}

// The searches visit position `step` first (it stands in for position
// size + 1 of the product array) and then the positions from size down to
// step + 1.

int trySingleton(SparseMatrix* m, int i, bool& giveUp) {
    if (int d = st(m).diag[size_t(i)]; d >= 0) return acceptable(m, d) ? d : kNone;
    // A count of 0 leaves a single element (or none) in the line: its first.
    if (m->markowitzCol[i] == 0) {
        int e = firstInColumn(m, i);
        if (e < 0) {
            giveUp = true;  // nothing in the column: give up on singletons
            return kNone;
        }
        if (acceptable(m, e)) return e;
        if (m->markowitzRow[i] == 0) {
            e = firstInRow(m, i);
            if (e >= 0 && acceptable(m, e)) return e;
        }
        return kNone;
    }
    int e = firstInRow(m, i);
    return e >= 0 && acceptable(m, e) ? e : kNone;
}

int searchSingletons(SparseMatrix* m, int step) {
    bool giveUp = false;
    if (m->markowitzProd[step] == 0) {
        if (int e = trySingleton(m, step, giveUp); e >= 0) return e;
        if (giveUp) return kNone;
    }
    const MinTree& zeros = st(m).zeroProducts;
    for (int p = zeros.findPrev(m->size + 1, 0, step + 1); p > 0; p = zeros.findPrev(p, 0, step + 1)) {
        if (int e = trySingleton(m, p, giveUp); e >= 0) return e;
        if (giveUp) return kNone;
    }
    return kNone;
}

// The other element of diagonal d's row (or column) in the active part.
int onlyRowNeighbour(SparseMatrix* m, int d) {
    SpOrderState& s = st(m);
    if (const DenseBlock* b = s.dense) {
        const int r = b->rowOf[size_t(s.row(d))];
        for (int c = 0; c < b->active; ++c)
            if (int t = b->tag[b->cell(r, c)]; t >= 0 && t != d) return t;
        return kNone;
    }
    for (const RowEntry& e : s.rowLine[size_t(s.row(d))])
        if (e.tag != d) return e.tag;
    return kNone;
}

int onlyColNeighbour(SparseMatrix* m, int d) {
    SpOrderState& s = st(m);
    if (const DenseBlock* b = s.dense) {
        const int c = b->colOf[size_t(s.col(d))];
        for (int r = 0; r < b->active; ++r)
            if (int t = b->tag[b->cell(r, c)]; t >= 0 && t != d) return t;
        return kNone;
    }
    const ColLine& line = s.colLine[size_t(s.col(d))];
    for (size_t k = 0; k < line.size(); ++k)
        if (line.tag(k) != d) return line.tag(k);
    return kNone;
}

// Visits, in search order, the positions with a diagonal whose product does
// not exceed the limit; each visit returns the limit for the rest of the walk
// (below 0 ends it).
template <class Visit>
void walkDiagonals(SparseMatrix* m, int step, int limit, Visit visit) {
    if (st(m).diag[size_t(step)] >= 0 && m->markowitzProd[step] <= limit) {
        limit = visit(step, limit);
        if (limit < 0) return;
    }
    const MinTree& tree = st(m).diagProducts;
    for (int p = tree.findPrev(m->size + 1, limit, step + 1); p > 0; p = tree.findPrev(p, limit, step + 1)) {
        limit = visit(p, limit);
        if (limit < 0) return;
    }
}

int quickDiagonal(SparseMatrix* m, int step) {
    int cand = kNone;
    int taken = kNone;
    const SpOrderState& s = st(m);
    // Only products below the current minimum count: the limit is minimum - 1.
    walkDiagonals(m, step, kMaxProduct - 1, [&](int i, int limit) {
        int prod = m->markowitzProd[i];
        const int d = s.diag[size_t(i)];
        const long double dm = magActive(m, d);
        if (dm <= m->absThreshold) return limit;
        if (prod == 1) {
            const int rn = onlyRowNeighbour(m, d);
            const int cn = onlyColNeighbour(m, d);
            // Symmetric by position: the neighbours keep their original
            // slots, which stop naming positions once an off-diagonal pivot
            // has exchanged rows or columns.
            if (rn >= 0 && cn >= 0 && s.colPos[size_t(s.col(rn))] == s.rowPos[size_t(s.row(cn))] &&
                dm >= std::max(magActive(m, rn), magActive(m, cn))) {
                taken = d;
                return -1;
            }
        }
        cand = d;
        return prod - 1;
    });
    if (taken >= 0) return taken;
    if (cand >= 0 && magActive(m, cand) > m->relThreshold * largestOtherInColumn(m, cand)) return cand;
    return kNone;
}

int diagonalSearch(SparseMatrix* m, int step) {
    int minProd = kMaxProduct;
    int cand = kNone;
    long double ratio = 0;
    long ties = 0;
    const SpOrderState& s = st(m);
    walkDiagonals(m, step, kMaxProduct, [&](int i, int limit) {
        int prod = m->markowitzProd[i];
        const int d = s.diag[size_t(i)];
        long double v = magActive(m, d);
        if (v <= m->absThreshold) return limit;
        long double largest = largestOtherInColumn(m, d);
        if (v <= m->relThreshold * largest) return limit;
        if (prod < minProd) {
            cand = d;
            ratio = largest / v;
            minProd = prod;
            ties = 0;
        } else {
            ++ties;
            long double r = largest / v;
            if (r < ratio) {
                cand = d;
                ratio = r;
            }
            if (ties >= 5L * minProd) return -1;
        }
        return minProd;
    });
    return cand;
}

int entireSearch(SparseMatrix* m, int step) {
    SpOrderState& s = st(m);
    int minProd = kMaxProduct;
    int cand = kNone, largestElement = kNone;
    long double largestMag = 0, ratio = 0;
    long ties = 0;
    applyAllWaiting(s);
    if (s.dense) applyAllWaiting(*s.dense);
    for (int c = step; c <= m->size; ++c) {
        long double colMax = 0;
        s.column.clear();
        if (const DenseBlock* d = s.dense) {
            const size_t base = d->cell(0, d->colOf[size_t(s.colSlot[size_t(c)])]);
            for (int r = 0; r < d->active; ++r)
                if (int t = d->tag[base + size_t(r)]; t >= 0) {
                    const long double v = d->magAt(base + size_t(r));
                    colMax = std::max(colMax, v);
                    s.column.push_back({t, d->rowSlot[size_t(r)], v});
                }
        } else {
            const ColLine& line = activeColumn(m, c);
            for (size_t k = 0; k < line.size(); ++k) {
                const long double v = magAt(s, line, k);
                colMax = std::max(colMax, v);
                s.column.push_back({line.tag(k), line.slot(k), v});
            }
        }
        if (colMax == 0) continue;
        // Rows ascending, as the column would be walked in place.
        std::sort(s.column.begin(), s.column.end(),
                  [&s](const SpOrderState::Candidate& a, const SpOrderState::Candidate& b) {
                      return s.rowPos[size_t(a.slot)] < s.rowPos[size_t(b.slot)];
                  });
        for (const SpOrderState::Candidate& entry : s.column) {
            const int e = entry.tag;
            long double v = entry.mag;
            if (v > largestMag) {
                largestMag = v;
                largestElement = e;
            }
            int p = product(m->markowitzRow[s.rowPos[size_t(entry.slot)]], m->markowitzCol[c]);
            if (p > minProd) continue;
            if (v <= m->relThreshold * colMax || v <= m->absThreshold) continue;
            long double r = colMax / v;
            if (p < minProd) {
                cand = e;
                ratio = r;
                minProd = p;
                ties = 0;
            } else {
                ++ties;
                if (r < ratio) {
                    cand = e;
                    ratio = r;
                }
                if (ties >= 5L * minProd) return cand;
            }
        }
    }
    if (cand >= 0) return cand;
    if (largestElement >= 0 && largestMag != 0) return largestElement;
    m->error = MAT_E_SINGULAR;
    return kNone;
}

void exchangeRows(SparseMatrix* m, int r1, int r2) {
    SpOrderState& s = st(m);
    std::swap(s.rowSlot[size_t(r1)], s.rowSlot[size_t(r2)]);
    s.rowPos[size_t(s.rowSlot[size_t(r1)])] = r1;
    s.rowPos[size_t(s.rowSlot[size_t(r2)])] = r2;
    std::swap(m->intToExtRowMap[r1], m->intToExtRowMap[r2]);
    m->extToIntRowMap[m->intToExtRowMap[r1]] = r1;
    m->extToIntRowMap[m->intToExtRowMap[r2]] = r2;
    std::swap(m->markowitzRow[r1], m->markowitzRow[r2]);
    m->numberOfInterchangesIsOdd = !m->numberOfInterchangesIsOdd;
}

void exchangeCols(SparseMatrix* m, int c1, int c2) {
    SpOrderState& s = st(m);
    std::swap(s.colSlot[size_t(c1)], s.colSlot[size_t(c2)]);
    s.colPos[size_t(s.colSlot[size_t(c1)])] = c1;
    s.colPos[size_t(s.colSlot[size_t(c2)])] = c2;
    std::swap(m->intToExtColMap[c1], m->intToExtColMap[c2]);
    m->extToIntColMap[m->intToExtColMap[c1]] = c1;
    m->extToIntColMap[m->intToExtColMap[c2]] = c2;
    std::swap(m->markowitzCol[c1], m->markowitzCol[c2]);
    m->numberOfInterchangesIsOdd = !m->numberOfInterchangesIsOdd;
}

int lookupDiagonal(SparseMatrix* m, int i) {
    SpOrderState& s = st(m);
    int col = s.colSlot[size_t(i)];
    if (const DenseBlock* d = s.dense)
        return d->tag[d->cell(d->rowOf[size_t(s.rowSlot[size_t(i)])], d->colOf[size_t(col)])];
    for (const RowEntry& e : activeRow(m, i))
        if (e.slot == col) return e.tag;
    return kNone;
}
void markSingular(SparseMatrix* m, int step) {
    m->singularRow = m->intToExtRowMap[step];
    m->singularCol = m->intToExtColMap[step];
    m->error = MAT_E_SINGULAR;
}

// ---- elimination ----------------------------------------------------------------

// Arithmetic of one elimination in the three modes, on (re, im) pairs; the
// real modes leave the imaginary parts alone (and are handed none in the
// active lines).
struct RealOps {
    static constexpr bool kComplex = false;
    static void pivot(long double& pr, long double&) { pr = 1 / pr; }
    static void scale(long double& ur, long double&, long double pr, long double) { ur *= pr; }
    static void update(long double& sr, long double&, long double ur, long double, long double lr, long double) {
        sr -= ur * lr;
    }
    static bool zero(long double pr, long double) { return pr == 0; }
};

struct TruncatedOps {
    static constexpr bool kComplex = false;
    static void pivot(long double& pr, long double&) { pr = trunc56(1 / pr); }
    static void scale(long double& ur, long double&, long double pr, long double) { ur = trunc56(ur * pr); }
    static void update(long double& sr, long double&, long double ur, long double, long double lr, long double) {
        sr = trunc56(sr - trunc56(ur * lr));
    }
    static bool zero(long double pr, long double) { return pr == 0; }
};

struct ComplexOps {
    static constexpr bool kComplex = true;
    static void pivot(long double& pr, long double& pi) {
        Cplx r = reciprocal(pr, pi);
        pr = r.re;
        pi = r.im;
    }
    static void scale(long double& ur, long double& ui, long double pr, long double pi) {
        long double sr = ur * pr - ui * pi;
        long double si = ur * pi + ui * pr;
        ur = sr;
        ui = si;
    }
    static void update(long double& sr, long double& si, long double ur, long double ui, long double lr,
                       long double li) {
        sr -= ur * lr - ui * li;
        si -= ur * li + ui * lr;
    }
    static bool zero(long double pr, long double pi) { return std::fabs(pr) + std::fabs(pi) == 0; }
};

// The same arithmetic on element slots.
template <class Ops>
struct SlotOps {
    static void pivot(SpElement* p) { Ops::pivot(p->real, p->imag); }
    static void scale(SpElement* u, const SpElement* p) { Ops::scale(u->real, u->imag, p->real, p->imag); }
    static void update(SpElement* s, const SpElement* u, const SpElement* l) {
        Ops::update(s->real, s->imag, u->real, u->imag, l->real, l->imag);
    }
    static bool zero(const SpElement* p) { return Ops::zero(p->real, p->imag); }
};

// A pivot-column value as the update loops read it: from its 80-bit slot, or
// as the exact sum of its two-double split (two 64-bit loads and an add cost
// far less on x87 than one 80-bit load; the sum is the value bit for bit).
inline long double valueAt(const long double* v, size_t i) { return v[i]; }
inline long double valueAt(const SplitValue* v, size_t i) {
    return static_cast<long double>(v[i].hi) + static_cast<long double>(v[i].lo);
}

// Splits v into two doubles whose sum is v; false when the sum does not give
// v back bit for bit (-0, NaN, magnitudes outside the double range).
inline bool splitValue(long double v, SplitValue& out) {
    const double hi = static_cast<double>(v);
    const double lo = static_cast<double>(v - hi);
    out = {hi, lo};
    // Equal values are equal bits, but for the two zeros (-0 comes back +0).
    return static_cast<long double>(hi) + static_cast<long double>(lo) == v && !(v == 0 && std::signbit(v));
}

// Splits n pivot-column values (at rows[i], or i when rows is none) into out
// at the same index; false when one does not split.
inline bool splitColumn(const long double* v, const int* rows, size_t n, SplitValue* out) {
    bool ok = true;
    if (rows)
        for (size_t i = 0; i < n; ++i) ok &= splitValue(v[rows[i]], out[rows[i]]);
    else
        for (size_t i = 0; i < n; ++i) ok &= splitValue(v[i], out[i]);
    return ok;
}

// The entries of a target column (len of them) whose rows the pivot column
// has: their indices into match and the pivot column's index for each row
// into lower; gives their count. No branch on the match: which entries match
// follows no pattern a predictor could learn.
__attribute__((noinline)) size_t matchTarget(const int* rows, size_t len, const int* lowerAt, int* match, int* lower) {
    size_t found = 0;
    for (size_t k = 0; k < len; ++k) {
        const int li = lowerAt[rows[k]];
        match[found] = int(k);
        lower[found] = li;
        found += li >= 0;
    }
    return found;
}

// Updates the matched entries of a target column (imaginary parts in tim) by
// the scaled pivot-row value (ur, ui) and the pivot column's values. Kept out
// of line so that the multiplier stays in a register through the loop (in
// the caller it lives across calls and is reloaded at every update).
template <class Ops, class V>
__attribute__((noinline)) void updateTarget(long double* tre, long double* tim, const int* match, const int* lower,
                                            size_t found, const V* lre, const long double* lim, long double ur,
                                            long double ui) {
    for (size_t i = 0; i < found; ++i) {
        const size_t k = size_t(match[i]), li = size_t(lower[i]);
        if (Ops::kComplex) {
            Ops::update(tre[k], tim[k], ur, ui, valueAt(lre, li), lim[li]);
        } else {
            long double unused = 0;
            Ops::update(tre[k], unused, ur, 0, valueAt(lre, li), 0);
        }
    }
}

// How many entries of a target column lie in the pivot column's rows.
__attribute__((noinline)) size_t countInLower(const int* rows, size_t len, const int* lowerAt) {
    size_t found = 0;
    for (size_t k = 0; k < len; ++k) found += lowerAt[rows[k]] >= 0;
    return found;
}

// The entries of a target column in the rows of any of the first NQ pivot
// columns of a chain (off[q] is -1 for a step whose update the column has
// none of, else 0): their indices into match, and each one's index in the
// pivot column of step q (or -1) into idx[NQ * match + q]. Gives their count,
// and the count of those in the rows of the last of the NQ into inLast.
template <int NQ>
__attribute__((noinline)) size_t matchChainTarget(const int* rows, size_t len, const ChainAt* chainAt, const int* off,
                                                  int* match, int* idx, size_t* inLast) {
    int o[NQ];
    for (int q = 0; q < NQ; ++q) o[q] = off[q];
    size_t found = 0, hits = 0;
    for (size_t k = 0; k < len; ++k) {
        const ChainAt& a = chainAt[rows[k]];
        int all = -1;
        for (int q = 0; q < NQ; ++q) {
            const int i = a.at[q] | o[q];
            idx[NQ * found + size_t(q)] = i;
            all &= i;
        }
        match[found] = int(k);
        hits += (a.at[NQ - 1] | o[NQ - 1]) >= 0;
        found += all >= 0;  // some step's index
    }
    *inLast = hits;
    return found;
}

// The updates of the first NQ steps of a chain of the matched entries of a
// target column (u[q] the column's scaled pivot-row value of step q, l[q]
// its pivot column): each entry is loaded and stored once and receives the
// steps' multiply-adds in their order, as one step at a time.
template <int NQ, class V>
__attribute__((noinline)) void updateChainTarget(long double* tre, const int* match, const int* idx, size_t found,
                                                 const V* const* l, const long double* u) {
    const V* lq[NQ];
    long double uq[NQ];
    for (int q = 0; q < NQ; ++q) {
        lq[q] = l[q];
        uq[q] = u[q];
    }
    for (size_t i = 0; i < found; ++i) {
        long double x = tre[match[i]];
        for (int q = 0; q < NQ; ++q) {
            const int j = idx[NQ * i + size_t(q)];
            if (j >= 0) x -= uq[q] * valueAt(lq[q], size_t(j));
        }
        tre[match[i]] = x;
    }
}

// One pass of the updates of the first NQ steps of a chain (those in mask)
// over a target column; split, when every pivot column splits, else re.
// Gives the matched entries' count (their indices in s.match and
// s.matchChain) and into inLast how many lie in the rows of step NQ - 1.
template <int NQ>
size_t chainPassOf(SpOrderState& s, ColLine& line, unsigned mask, const long double* u, const SplitValue* const* split,
                   const long double* const* re, size_t* inLast) {
    int off[NQ];
    for (int q = 0; q < NQ; ++q) off[q] = (mask >> q) & 1 ? 0 : -1;
    int* match = s.match.data();
    int* idx = s.matchChain.data();
    const size_t found = matchChainTarget<NQ>(line.rowData(), line.size(), s.chainAt.data(), off, match, idx, inLast);
    if (split)
        updateChainTarget<NQ>(line.reData(), match, idx, found, split, u);
    else
        updateChainTarget<NQ>(line.reData(), match, idx, found, re, u);
    return found;
}

size_t chainPass(SpOrderState& s, ColLine& line, int nq, unsigned mask, const long double* u,
                 const SplitValue* const* split, const long double* const* re, size_t* inLast) {
    static_assert(kChain <= 4, "one pass per chain length");
    switch (nq) {
    case 1: return chainPassOf<1>(s, line, mask, u, split, re, inLast);
    case 2: return chainPassOf<2>(s, line, mask, u, split, re, inLast);
    case 3: return chainPassOf<3>(s, line, mask, u, split, re, inLast);
    default: return chainPassOf<4>(s, line, mask, u, split, re, inLast);
    }
}

// The waiting steps' pivot columns, split when all of them split (else
// none) and as values.
bool waitingColumns(const SpOrderState& s, const SplitValue** split, const long double** re) {
    bool allSplit = true;
    for (int q = 0; q < s.queued; ++q) {
        split[q] = s.queue[q].split.data();
        re[q] = s.queue[q].re.data();
        allSplit &= s.queue[q].splitOk;
    }
    return allSplit;
}

// The waiting updates of the column at slot, when it has any, are done now.
void applyWaiting(SpOrderState& s, int slot) {
    if (!s.queued || s.waitMark[size_t(slot)] != s.waitStamp) return;
    SpOrderState::WaitingColumn& w = s.waitColumns[size_t(s.waitIndex[size_t(slot)])];
    if (!w.mask) return;
    const unsigned mask = w.mask;
    w.mask = 0;
    const SplitValue* split[kChain] = {};
    const long double* re[kChain] = {};
    const bool allSplit = waitingColumns(s, split, re);
    size_t unused = 0;
    chainPass(s, s.colLine[size_t(slot)], s.queued, mask, w.u, allSplit ? split : nullptr, re, &unused);
}

void applyAllWaiting(SpOrderState& s) {
    if (!s.queued) return;
    for (const SpOrderState::WaitingColumn& w : s.waitColumns)
        if (w.mask) applyWaiting(s, w.slot);
    s.waitColumns.clear();
    for (int q = 0; q < s.queued; ++q)
        for (int slot : s.queue[q].slot) s.chainAt[size_t(slot)].at[q] = -1;
    s.queued = 0;
}

// Elimination of the pivot at (step, step) during an ordering. The rows of
// the pivot column are marked by slot; each column of the pivot row is then
// walked once, and the marked rows it lacks get fill-ins.
//
// Consecutive real steps of a large ordering mostly share their target
// columns and the rows of their pivot columns. A real step therefore leaves
// its updates waiting (its scaled pivot row and its fill-ins are made at
// once: the structure, the counts and the values the searches read must be
// those of every step done), up to kChain - 1 steps in a row, and the next
// step does them together with its own, each target entry loaded and
// stored once for all. A waiting step's updates of a later pivot row are
// done when that row is scaled, and the row leaves the waiting rows.
// Whatever reads a column's values first does its waiting updates; so does
// the end of the joining step for the columns outside its pivot row.
template <class Ops>
void eliminateActive(SparseMatrix* m, int step) {
    SpOrderState& s = st(m);
    const int p = s.diag[size_t(step)];
    const int pRow = s.rowSlot[size_t(step)], pCol = s.colSlot[size_t(step)];
    applyWaiting(s, pCol);
    // Fill-ins go into the lower rows and the upper columns only: the pivot
    // row and column stay as they are while they are walked.
    ColLine& pivotColumn = s.colLine[size_t(pCol)];
    const size_t pk = size_t(s.inCol[size_t(p)]);
    long double dummy = 0;
    long double& pr = pivotColumn.re(pk);
    long double& pi = Ops::kComplex ? pivotColumn.im[pk] : dummy;
    if (Ops::zero(pr, pi)) {
        markSingular(m, step);
        return;
    }
    Ops::pivot(pr, pi);
    const long double pvr = pr, pvi = pi;
    s.lowerSlot.clear();
    s.lowerRe.clear();
    s.lowerIm.clear();
    for (size_t k = 0; k < pivotColumn.size(); ++k)
        if (k != pk) {
            // The rows the step's fill-ins go into: their lines are fetched
            // now, long before a fill-in is appended to one.
            __builtin_prefetch(&s.rowLine[size_t(pivotColumn.slot(k))]);
            s.lowerAt[size_t(pivotColumn.slot(k))] = int(s.lowerSlot.size());
            s.lowerSlot.push_back(pivotColumn.slot(k));
            s.lowerRe.push_back(pivotColumn.re(k));
            if (Ops::kComplex) s.lowerIm.push_back(pivotColumn.im[k]);
        }
    const size_t nLower = s.lowerSlot.size();
    const long double* lre = s.lowerRe.data();
    const long double* lim = Ops::kComplex ? s.lowerIm.data() : nullptr;
    const int* lowerAt = s.lowerAt.data();
    int* hit = s.hit.data();
    const RowLine& pivotRow = s.rowLine[size_t(pRow)];
    const size_t nUpper = pivotRow.size();
    // The real modes read the pivot column split when it splits exactly and
    // more than one target column shares the cost of splitting it.
    if (s.match.size() < s.lowerAt.size()) {
        s.match.resize(s.lowerAt.size());
        s.matchLower.resize(s.lowerAt.size());
    }
    const bool plain = !Ops::kComplex && !std::is_same_v<Ops, TruncatedOps>;
    const int nq = s.queued;  // only plain steps wait
    const bool defers = plain && nLower > 0 && nUpper > 2 && nq < kChain - 1;
    const bool joins = nq > 0 && !defers;
    if ((joins || defers) && s.chainAt.size() < s.lowerAt.size()) {
        ChainAt none;
        std::fill(std::begin(none.at), std::end(none.at), -1);
        s.chainAt.assign(s.lowerAt.size(), none);
        s.waitMark.assign(s.lowerAt.size(), 0);
        s.waitIndex.resize(s.lowerAt.size());
        s.matchChain.resize(size_t(kChain) * s.match.size());
    }
    int* match = s.match.data();
    int* matchLower = s.matchLower.data();
    const SplitValue* lsplit = nullptr;
    if (!Ops::kComplex && nUpper > 2 && nLower > 0) {
        if (s.lowerSplit.size() < nLower) s.lowerSplit.resize(std::bit_ceil(nLower));
        if (splitColumn(lre, nullptr, nLower, s.lowerSplit.data())) lsplit = s.lowerSplit.data();
    }
    // The waiting steps' index of the pivot row (its entries get their
    // updates as they are met), and their pivot columns; a joining step's
    // own comes after them.
    ChainAt pivotAt{};
    const SplitValue* split[kChain] = {};
    const long double* re[kChain] = {};
    bool allSplit = true;
    if (nq > 0) {
        pivotAt = s.chainAt[size_t(pRow)];
        std::fill(std::begin(s.chainAt[size_t(pRow)].at), std::end(s.chainAt[size_t(pRow)].at), -1);
        allSplit = waitingColumns(s, split, re);
    }
    if (joins) {
        for (size_t i = 0; i < nLower; ++i) s.chainAt[size_t(s.lowerSlot[i])].at[nq] = int(i);
        split[nq] = lsplit;
        re[nq] = lre;
        allSplit &= lsplit != nullptr || nLower == 0;
    }
    if (defers && nq == 0) {
        ++s.waitStamp;  // a new chain
        s.waitColumns.clear();
    }
    for (size_t j = 0; j < nUpper; ++j) {
        const RowEntry& ue = pivotRow[j];
        // The target columns lie scattered: the line and the entry index of
        // the one after next and the entry and row slots of the next are
        // fetched ahead of their turn.
        if (j + 2 < nUpper) {
            __builtin_prefetch(&s.colLine[size_t(pivotRow[j + 2].slot)]);
            __builtin_prefetch(&s.inCol[size_t(pivotRow[j + 2].tag)]);
        }
        if (j + 1 < nUpper) {
            const RowEntry& next = pivotRow[j + 1];
            const ColLine& line = s.colLine[size_t(next.slot)];
            __builtin_prefetch(line.reData() + s.inCol[size_t(next.tag)], 1);
            __builtin_prefetch(line.rowData());
        }
        if (ue.tag == p) continue;
        // The row entry knows the element's column and index: no visit to it.
        ColLine& target = s.colLine[size_t(ue.slot)];
        const size_t uk = size_t(s.inCol[size_t(ue.tag)]);
        SpOrderState::WaitingColumn* w = nullptr;
        unsigned mask = 0;
        if (nq > 0 && s.waitMark[size_t(ue.slot)] == s.waitStamp) {
            w = &s.waitColumns[size_t(s.waitIndex[size_t(ue.slot)])];
            mask = w->mask;
            for (int q = 0; q < nq; ++q)
                if (((mask >> q) & 1) && pivotAt.at[q] >= 0) target.re(uk) -= w->u[q] * re[q][pivotAt.at[q]];
        }
        long double ur = target.re(uk), ui = Ops::kComplex ? target.im[uk] : 0;
        Ops::scale(ur, ui, pvr, pvi);
        target.re(uk) = ur;
        if (Ops::kComplex) target.im[uk] = ui;
        long double* tim = Ops::kComplex ? target.im.data() : nullptr;
        size_t found = 0;
        if (joins && mask) {
            w->mask = 0;
            long double u[kChain];
            std::copy(w->u, w->u + nq, u);
            u[nq] = ur;
            const size_t any =
                chainPass(s, target, nq + 1, mask | (1u << nq), u, allSplit ? split : nullptr, re, &found);
            if (nLower == 0 || found == nLower) continue;
            // Stamps for this step's rows only.
            const int* own = s.matchChain.data() + nq;
            const size_t steps = size_t(nq) + 1;
            size_t k = 0;
            for (size_t i = 0; i < any; ++i)
                if (own[steps * i] >= 0) matchLower[k++] = own[steps * i];
        } else if (nLower == 0) {
            continue;
        } else if (defers) {
            found = countInLower(target.rowData(), target.size(), lowerAt);
            // Rows the target lacks get fill-ins: the rows it has are noted.
            if (found != nLower) matchTarget(target.rowData(), target.size(), lowerAt, match, matchLower);
            if (s.waitMark[size_t(ue.slot)] != s.waitStamp) {
                s.waitMark[size_t(ue.slot)] = s.waitStamp;
                s.waitIndex[size_t(ue.slot)] = int(s.waitColumns.size());
                s.waitColumns.push_back({ue.slot, 0u, {}});
            }
            SpOrderState::WaitingColumn& wc = s.waitColumns[size_t(s.waitIndex[size_t(ue.slot)])];
            wc.mask |= 1u << nq;
            wc.u[nq] = ur;
        } else {
            found = matchTarget(target.rowData(), target.size(), lowerAt, match, matchLower);
            if (lsplit)
                updateTarget<Ops>(target.reData(), tim, match, matchLower, found, lsplit, lim, ur, ui);
            else
                updateTarget<Ops>(target.reData(), tim, match, matchLower, found, lre, lim, ur, ui);
        }
        if (found == nLower) continue;
        // Rows the target lacks get fill-ins, in the pivot column's order.
        const int stamp = ++s.stamp;
        for (size_t i = 0; i < found; ++i) hit[matchLower[i]] = stamp;
        if (!reserveFillins(m, s, ue.slot, nLower - found)) break;
        for (size_t i = 0; i < nLower; ++i)
            if (hit[i] != stamp) {
                if (addFillin(m, s, s.lowerSlot[i], ue.slot) < 0) break;
                if (defers) continue;  // the fill-in's update waits with the rest
                const size_t k = target.size() - 1;
                Ops::update(target.re(k), Ops::kComplex ? target.im[k] : dummy, ur, ui, lre[i],
                            Ops::kComplex ? lim[i] : 0);
            }
        if (m->error == MAT_E_NOMEM) break;
    }
    if (joins) {
        for (int slot : s.lowerSlot) s.chainAt[size_t(slot)].at[nq] = -1;
        applyAllWaiting(s);  // the columns outside this pivot row
    }
    if (defers) {
        // This step's pivot column joins the waiting ones.
        SpOrderState::WaitingStep& ws = s.queue[nq];
        for (size_t i = 0; i < nLower; ++i) {
            s.chainAt[size_t(s.lowerSlot[i])].at[nq] = int(i);
            s.lowerAt[size_t(s.lowerSlot[i])] = -1;
        }
        ws.slot.swap(s.lowerSlot);
        ws.re.swap(s.lowerRe);
        ws.splitOk = lsplit != nullptr;
        if (lsplit) ws.split.swap(s.lowerSplit);
        s.queued = nq + 1;
        return;
    }
    for (int slot : s.lowerSlot) s.lowerAt[size_t(slot)] = -1;
}

void eliminateActive(SparseMatrix* m, int step, int truncate) {
    if (m->complex)
        eliminateActive<ComplexOps>(m, step);
    else if (truncate)
        eliminateActive<TruncatedOps>(m, step);
    else
        eliminateActive<RealOps>(m, step);
}

// Elimination in an existing order (the steps a re-pivoting keeps), on the
// sorted lists. The structure is closed under this order, so every target
// exists; a missing one is created all the same.
template <class Ops>
void eliminateInPlace(SparseMatrix* m, int step) {
    SpMatrixElement* p = m->diag[step];
    if (Ops::zero(p->v)) {
        markSingular(m, step);
        return;
    }
    Ops::pivot(p->v);
    for (SpMatrixElement* u = p->nextInRow; u; u = u->nextInRow) {
        Ops::scale(u->v, p->v);
        SpMatrixElement* sub = u;
        for (SpMatrixElement* l = p->nextInCol; l; l = l->nextInCol) {
            int r = l->row;
            while (sub->nextInCol && sub->nextInCol->row < r) sub = sub->nextInCol;
            SpMatrixElement* t = sub->nextInCol;
            if (!t || t->row != r) {
                t = newFillinElement(m);
                if (!t) {
                    m->error = MAT_E_NOMEM;
                    return;
                }
                t->v->real = t->v->imag = 0;
                t->row = r;
                t->col = u->col;
                t->fillin = 1;
                t->nextInCol = sub->nextInCol;
                sub->nextInCol = t;
                insertInRow(m, t);
                ++m->elementCount;
                ++m->fillinCount;
                m->partitioned = 0;
            }
            Ops::update(t->v, u->v, l->v);
            sub = t;
        }
    }
}

void eliminateInPlace(SparseMatrix* m, int step, int truncate) {
    if (m->complex)
        eliminateInPlace<SlotOps<ComplexOps>>(m, step);
    else if (truncate)
        eliminateInPlace<SlotOps<TruncatedOps>>(m, step);
    else
        eliminateInPlace<SlotOps<RealOps>>(m, step);
}

// ---- ordering state ----------------------------------------------------------------

// Takes the matrix into slot addressing from step on: every element is noted
// as a tag, the active submatrix is linked into the per-slot lists.
void beginOrdering(SparseMatrix* m, SpOrderState& s, int step) {
    const size_t n = size_t(m->size);
    s.step = step;
    s.rowSlot.resize(n + 1);
    s.colSlot.resize(n + 1);
    s.rowPos.resize(n + 1);
    s.colPos.resize(n + 1);
    for (size_t i = 0; i <= n; ++i) s.rowSlot[i] = s.colSlot[i] = s.rowPos[i] = s.colPos[i] = int(i);
    s.orig.clear();
    s.orig.reserve(size_t(m->elementCount));
    for (size_t c = 1; c <= n; ++c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) s.orig.push_back(e);
    const size_t nOrig = s.nOrig = s.orig.size();
    // A large ordering keeps its lines in an arena of its own (below),
    // with room for lines of 64 times the entries there are: far beyond
    // what an ordering of this size takes.
    const bool large = m->elementCount >= hugeLinesFrom;
    const size_t room = 64 * std::max<size_t>(nOrig, 1 << 14);
    s.tagRow.reserve(nOrig);
    s.tagCol.reserve(nOrig);
    s.inRow.resize(nOrig, 0);
    s.inCol.resize(nOrig, 0);
    s.origSlot.resize(nOrig);
    s.wide = m->complex != 0;
    // The active entries of each line, counted on the way, so that each
    // line is reserved at once (below).
    std::vector<int> rows(n + 1, 0), cols(n + 1, 0);
    for (size_t t = 0; t < nOrig; ++t) {
        SpMatrixElement* e = s.orig[t];
        e->tag = int(t);
        s.tagRow.pushReserved(e->row);
        s.tagCol.pushReserved(e->col);
        s.origSlot[t] = e->fillin ? -1 : e->slot;
        if (e->row >= step && e->col >= step) {
            ++rows[size_t(e->row)];
            ++cols[size_t(e->col)];
            if (e->v->imag != 0) s.wide = true;
        }
    }
    s.diag.assign(n + 1, kNone);
    for (size_t i = 1; i <= n; ++i)
        if (m->diag[i]) s.diag[i] = m->diag[i]->tag;
    // A large ordering's lines get an arena of their own (address space
    // only: memory comes as the lines take it).
    if (large) s.lineArena = LineArena::reserve(std::min(lineArenaBytes, room * 32), lineCompactionSlack);
    s.rowLine.assign(n + 1, RowLine(s.lineArena.get()));
    s.colLine.assign(n + 1, ColLine(s.lineArena.get()));
    // Elimination scratch at its largest (a line holds at most n entries), so
    // that the eliminations allocate nothing.
    s.lowerAt.assign(n + 1, -1);
    s.hit.assign(n + 1, 0);
    s.lowerSlot.reserve(n + 1);
    s.lowerRe.reserve(n + 1);
    if (s.wide) s.lowerIm.reserve(n + 1);
    s.stamp = 0;
    // Each line reserved at once at the capacity its entries would grow it
    // to one by one, rather than through every smaller one.
    for (size_t i = 0; i <= n; ++i) {
        if (rows[i]) s.rowLine[i].reserve(std::bit_ceil(size_t(rows[i])));
        if (cols[i]) s.colLine[i].reserve(std::bit_ceil(std::max<size_t>(4, size_t(cols[i]))));
    }
    std::vector<int>().swap(rows);
    std::vector<int>().swap(cols);
    for (size_t t = 0; t < nOrig; ++t)
        if (s.tagRow[t] >= step && s.tagCol[t] >= step) linkActive(s, int(t), s.orig[t]->v->real, s.orig[t]->v->imag);
    s.diagProducts.reset(int(n) + 2, kNoDiagonal);
    s.zeroProducts.reset(int(n) + 2, 1);
    m->order = &s;
}

constexpr size_t kFetchAhead = 16;  // elements fetched ahead of a pass over scattered elements

void keepForPlan(SpOrderState& s);

// The work state of the elimination goes before the end of an ordering
// takes its own arrays.
void releaseWorkState(SpOrderState& s) {
    std::vector<RowLine>().swap(s.rowLine);
    std::vector<ColLine>().swap(s.colLine);
    keepForPlan(s);
    s.inRow.release();
    s.inCol.release();
    std::vector<int>().swap(s.lowerAt);
    std::vector<int>().swap(s.hit);
    std::vector<int>().swap(s.lowerSlot);
    std::vector<long double>().swap(s.lowerRe);
    std::vector<long double>().swap(s.lowerIm);
    std::vector<SplitValue>().swap(s.lowerSplit);
    std::vector<int>().swap(s.match);
    std::vector<int>().swap(s.matchLower);
    for (SpOrderState::WaitingStep& w : s.queue) w = SpOrderState::WaitingStep();
    std::vector<ChainAt>().swap(s.chainAt);
    std::vector<SpOrderState::WaitingColumn>().swap(s.waitColumns);
    std::vector<int>().swap(s.waitMark);
    std::vector<int>().swap(s.waitIndex);
    std::vector<int>().swap(s.matchChain);
    std::vector<SpOrderState::Candidate>().swap(s.column);
    s.diagProducts.reset(0, 0);
    s.zeroProducts.reset(0, 0);
}

// Moves the lines' blocks down together in their arena, once the blocks
// the lines left behind take more room than the live ones (or always, with
// force): what is above them and the first `keep` bytes goes back to the
// system. Only between steps: no pointer into a line is held then.
void compactLines(SpOrderState& s, bool force = false, size_t keep = 0) {
    LineArena* a = s.lineArena.get();
    if (!a || !(force ? a->usedBytes() > a->liveBytes() : a->wantsCompaction())) return;
    // Owners by number: the row lines, then the column lines.
    const size_t rows = s.rowLine.size();
    std::vector<LineArena::Block> blocks;
    blocks.reserve(rows + s.colLine.size());
    auto note = [&](auto& line, size_t owner) {
        if (line.block() && a->owns(line.block()))
            blocks.push_back({static_cast<char*>(line.block()), uint32_t(LineArena::classBytes(line.blockBytes())),
                              uint32_t(owner)});
    };
    for (size_t i = 0; i < rows; ++i) note(s.rowLine[i], i);
    for (size_t i = 0; i < s.colLine.size(); ++i) note(s.colLine[i], rows + i);
    a->compact(blocks);
    for (const LineArena::Block& b : blocks) {
        if (b.owner < rows)
            s.rowLine[b.owner].moved(b.at);
        else
            s.colLine[b.owner - rows].moved(b.at);
    }
    // The lines' peak is the ordering's: the memory above them goes back,
    // but for the first `keep` bytes of the arena.
    a->giveBack(keep);
}

// Bytes of the scratch arrays the factor plan is built with (see
// planFromTags): three ints a tag.
size_t planScratchBytes(const SpOrderState& s) { return 3 * sizeof(int) * s.tags(); }

// Once every line is gone: the arena keeps as much of its memory as the
// factor plan's scratch arrays take (memory already had costs far less than
// new), and the rest goes back.
void keepForPlan(SpOrderState& s) { compactLines(s, true, planScratchBytes(s)); }

// The diagonal array by position from the ordering's: elements of `all` by
// tag (none: the records of the fill-ins the ordering made are not there).
void setDiagonals(SparseMatrix* m, const SpOrderState& s, const std::vector<SpMatrixElement*>* all) {
    for (int i = 1; i <= m->size; ++i) {
        const int t = s.diag[size_t(i)];
        if (t < 0)
            m->diag[i] = nullptr;
        else if (all)
            m->diag[i] = size_t(t) < all->size() ? (*all)[size_t(t)] : nullptr;
        else
            m->diag[i] = size_t(t) < s.nOrig && s.origSlot[size_t(t)] >= 0 ? s.orig[size_t(t)] : nullptr;
    }
}

// The lists of the elements (all of them) rebuilt through the lists
// themselves, without memory: rows pushed in any order, columns from the
// rows walked backwards (so sorted by row), then the rows from the columns.
void linkWithoutMemory(SparseMatrix* m, const std::vector<SpMatrixElement*>& all, const std::vector<int>* origSlot) {
    const int n = m->size;
    for (int i = 1; i <= n; ++i) m->firstInRow[i] = m->firstInCol[i] = nullptr;
    for (size_t t = 0; t < all.size(); ++t) {
        if (origSlot && (*origSlot)[t] < 0) continue;
        SpMatrixElement* e = all[t];
        e->nextInRow = m->firstInRow[e->row];
        m->firstInRow[e->row] = e;
    }
    for (int r = n; r >= 1; --r)
        for (SpMatrixElement* e = m->firstInRow[r]; e; e = e->nextInRow) {
            e->nextInCol = m->firstInCol[e->col];
            m->firstInCol[e->col] = e;
        }
    mat_LinkRows(m);
}

// Back to position addressing, every element and fill-in a record in `all`
// (by tag): final positions into the elements, then the column lists sorted
// by row and the row lists sorted by column, rebuilt in linear time by
// counting sorts over the element array (walking lists costs a cache miss
// per element). `all` comes out in column order, for the factor plan.
void relinkAll(SparseMatrix* m, std::vector<SpMatrixElement*>& all, const SpOrderState& s) {
    const int n = m->size;
    // Final positions, copied out as the sort keys in the same pass (each
    // element visited is a cache miss: the next ones are fetched ahead).
    const size_t count = all.size();
    std::vector<int> rowKey, colKey;
    try {
        rowKey.resize(count);
        colKey.resize(count);
    } catch (const std::bad_alloc&) {
        std::vector<int>().swap(rowKey);
        std::vector<int>().swap(colKey);
    }
    const bool keyed = rowKey.size() == count && colKey.size() == count;
    for (size_t i = 0; i < count; ++i) {
        if (i + kFetchAhead < count) __builtin_prefetch(all[i + kFetchAhead], 1);
        SpMatrixElement* e = all[i];
        const int r = s.rowPos[size_t(e->row)], c = s.colPos[size_t(e->col)];
        e->row = r;
        e->col = c;
        if (keyed) {
            rowKey[i] = r;
            colKey[i] = c;
        }
    }
    for (int i = 1; i <= n; ++i) m->firstInRow[i] = m->firstInCol[i] = nullptr;
    try {
        // The sorts order indices by keys copied out once: they touch the
        // elements only to link them.
        if (!keyed) throw std::bad_alloc();
        std::vector<int> start(size_t(n) + 2);
        std::vector<int> byRow(count), byCol(count);
        // Stable counting sort of the indices `from` by key into `to`.
        auto sortBy = [&](const std::vector<int>* from, std::vector<int>& to, const std::vector<int>& key) {
            std::fill(start.begin(), start.end(), 0);
            for (int k : key) ++start[size_t(k) + 1];
            for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
            if (from)
                for (int i : *from) to[size_t(start[size_t(key[size_t(i)])]++)] = i;
            else
                for (size_t i = 0; i < count; ++i) to[size_t(start[size_t(key[i])]++)] = int(i);
        };
        sortBy(nullptr, byRow, rowKey);
        sortBy(&byRow, byCol, colKey);  // by column, rows ascending within
        for (size_t k = count; k-- > 0;) {
            if (k >= kFetchAhead) __builtin_prefetch(all[size_t(byCol[k - kFetchAhead])], 1);
            SpMatrixElement* e = all[size_t(byCol[k])];
            const int c = colKey[size_t(byCol[k])];
            e->nextInCol = m->firstInCol[c];
            m->firstInCol[c] = e;
        }
        sortBy(&byCol, byRow, rowKey);  // by row, columns ascending within
        for (size_t k = count; k-- > 0;) {
            if (k >= kFetchAhead) __builtin_prefetch(all[size_t(byRow[k - kFetchAhead])], 1);
            SpMatrixElement* e = all[size_t(byRow[k])];
            const int r = rowKey[size_t(byRow[k])];
            e->nextInRow = m->firstInRow[r];
            m->firstInRow[r] = e;
        }
        m->rowsLinked = 1;
        std::vector<int>().swap(rowKey);
        std::vector<int>().swap(colKey);
        std::vector<int>().swap(byRow);
        std::vector<SpMatrixElement*> ordered(count);
        for (size_t k = 0; k < count; ++k) ordered[k] = all[size_t(byCol[k])];
        all.swap(ordered);
    } catch (const std::bad_alloc&) {
        linkWithoutMemory(m, all, nullptr);
        all.clear();
    }
}

// The fill-ins the ordering made become element records with value slots
// (one block of each, their values from the ordering's arrays), appended to
// `all` after the elements. False when memory runs out (nothing changed).
bool makeFillinRecords(SparseMatrix* m, SpOrderState& s, std::vector<SpMatrixElement*>& all) {
    const size_t count = s.tags() - s.nOrig;
    if (count == 0) return true;
    SpValuePool& pool = m->fillValues;
    auto* recs = allocArray<SpMatrixElement>(count);
    auto* node = allocArray<SpFillinBlock>(1);
    auto* slots = allocArray<SpElement>(count);
    bool ok = recs && node && slots;
    if (ok && pool.count == pool.allocated) {
        ok = growArray(pool.blocks, size_t(std::max(4, 2 * pool.allocated)));
        if (ok) pool.allocated = std::max(4, 2 * pool.allocated);
    }
    if (ok) {
        try {
            all.reserve(s.tags());
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        release(recs);
        release(node);
        release(slots);
        return false;
    }
    // The current block ends where its records were handed out: the new
    // block is the last one and has none left.
    if (m->lastFillinBlock) m->lastFillinBlock->count = int(m->nextAvailFillin - m->lastFillinBlock->block);
    *node = {recs, int(count), nullptr};
    (m->lastFillinBlock ? m->lastFillinBlock->next : m->firstFillinBlock) = node;
    m->lastFillinBlock = node;
    m->nextAvailFillin = recs + count;
    m->fillinsRemaining = 0;
    const int base = pool.total;
    pool.blocks[pool.count++] = {slots, base, int(count), int(count)};
    pool.total += int(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t t = s.nOrig + i;
        SpMatrixElement* e = &recs[i];
        initElement(e, &slots[i], base + int(i), s.tagRow[t], s.tagCol[t], 1);
        e->tag = int(t);
        slots[i].real = s.fillRe[i];
        slots[i].imag = s.wide ? static_cast<long double>(s.fillIm[i]) : 0.0L;
        all.push_back(e);
    }
    return true;
}

// A scratch array of ints for building the factor plan: in the line arena's
// memory when the ordering had one (the lines left it, and memory already
// had costs far less than new), else on the heap. Not zeroed.
class ScratchInts {
public:
    ScratchInts(SpOrderState& s, size_t n) : arena_(s.lineArena.get()), bytes_(n * sizeof(int)) {
        if (arena_) p_ = static_cast<int*>(arena_->scratch(bytes_));
        if (!p_) {
            arena_ = nullptr;
            own_.reset(new int[n]);
            p_ = own_.get();
        }
    }
    ScratchInts(const ScratchInts&) = delete;
    ScratchInts& operator=(const ScratchInts&) = delete;
    ~ScratchInts() { release(); }
    int& operator[](size_t i) { return p_[i]; }
    int operator[](size_t i) const { return p_[i]; }
    // Its memory goes back at once, as the heap's would.
    void release() {
        if (arena_ && p_) arena_->discard(p_, bytes_);
        own_.reset();
        p_ = nullptr;
    }

private:
    LineArena* arena_;
    size_t bytes_;
    int* p_ = nullptr;
    std::unique_ptr<int[]> own_;
};

// The end of a successful ordering whose fill-ins the factor plan holds: the
// plan is built straight from the arrays by tag, the lists get the elements
// handed out only, and the fill-ins stay without records (`fillsDropped`),
// as the plan leaves them once it has read them. Fill-in records of an
// earlier order (a re-pivoting from a later step) go the same way. Out of
// memory: the fill-ins are forgotten, as if stripped, and E_NOMEM.
bool planFromTags(SparseMatrix* m, SpOrderState& s) {
    const int n = m->size;
    const size_t count = s.tags();
    const bool cplx = m->complex != 0;
    // Final positions in place of the slots, each row's count taken on the
    // way for the sort by row below (without the counts when their array
    // could not be had: the sort's own allocations then meet the same lack).
    std::vector<int> start;
    try {
        start.assign(size_t(n) + 2, 0);
    } catch (const std::bad_alloc&) {
    }
    const bool counted = !start.empty();
    for (size_t base = 0; base < count; base += PagedArray<int>::kPage) {
        int* rows = s.tagRow.run(base);
        int* cols = s.tagCol.run(base);
        const size_t len = s.tagRow.runLength(base);
        for (size_t j = 0; j < len; ++j) {
            rows[j] = s.rowPos[size_t(rows[j])];
            cols[j] = s.colPos[size_t(cols[j])];
        }
        if (counted)
            for (size_t j = 0; j < len; ++j) ++start[size_t(rows[j]) + 1];
    }
    // The elements get their positions in the walk that links them (below),
    // or here when memory runs out before it.
    bool placed = false;
    auto place = [&s] {
        for (size_t base = 0; base < s.nOrig; base += PagedArray<int>::kPage) {
            const int* rows = s.tagRow.run(base);
            const int* cols = s.tagCol.run(base);
            const size_t len = std::min(PagedArray<int>::kPage, s.nOrig - base);
            for (size_t j = 0; j < len; ++j) {
                const size_t t = base + j;
                if (t + kFetchAhead < s.nOrig) __builtin_prefetch(s.orig[t + kFetchAhead], 1);
                SpMatrixElement* e = s.orig[t];
                e->row = rows[j];
                e->col = cols[j];
            }
        }
    };
    for (int i = 1; i <= n; ++i) m->firstInRow[i] = m->firstInCol[i] = nullptr;
    setDiagonals(m, s, nullptr);
    Plan* p = nullptr;
    try {
        // Counting sorts of the tags: by row, then stably by column, which
        // gives the plan's column order with rows ascending within.
        ScratchInts byCol(s, count);
        {
            // Each tag's column goes with it into the row order, so that the
            // second sort reads its keys in order.
            ScratchInts byRow(s, count), colByRow(s, count);
            if (!counted) {
                start.assign(size_t(n) + 2, 0);
                for (size_t t = 0; t < count; ++t) ++start[size_t(s.tagRow[t]) + 1];
            }
            for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
            for (size_t base = 0; base < count; base += PagedArray<int>::kPage) {
                const int* rows = s.tagRow.run(base);
                const int* cols = s.tagCol.run(base);
                const size_t len = s.tagRow.runLength(base);
                for (size_t j = 0; j < len; ++j) {
                    const size_t k = size_t(start[size_t(rows[j])]++);
                    byRow[k] = int(base + j);
                    colByRow[k] = cols[j];
                }
            }
            std::fill(start.begin(), start.end(), 0);
            for (size_t k = 0; k < count; ++k) ++start[size_t(colByRow[k]) + 1];
            for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
            for (size_t k = 0; k < count; ++k) byCol[size_t(start[size_t(colByRow[k])]++)] = byRow[k];
        }
        // start[c] is now where column c + 1 begins. Every element gets its
        // position, and those handed out their lists, in one walk back from
        // the end of the column order: each one goes to the front of its
        // column's and its row's list, so that the columns come out sorted
        // by row and the rows by column.
        for (size_t k = count; k-- > 0;) {
            if (k >= kFetchAhead)
                if (const size_t ahead = size_t(byCol[k - kFetchAhead]); ahead < s.nOrig)
                    __builtin_prefetch(s.orig[ahead], 1);
            const size_t t = size_t(byCol[k]);
            if (t >= s.nOrig) continue;
            SpMatrixElement* e = s.orig[t];
            const int r = s.tagRow[t], c = s.tagCol[t];
            e->row = r;
            e->col = c;
            if (s.origSlot[t] < 0) continue;
            e->nextInCol = m->firstInCol[c];
            m->firstInCol[c] = e;
            e->nextInRow = m->firstInRow[r];
            m->firstInRow[r] = e;
        }
        placed = true;
        m->rowsLinked = 1;
        // The plan's arrays are written in position order, each entry read
        // by tag from the column order (its reads fetched ahead): written so,
        // their new pages fill one after the other.
        s.tagCol.release();
        p = newPlan(m);
        if (!p) throw std::bad_alloc();
        p->colStart = allocArray<int>(size_t(n) + 2);
        p->colRow = allocArray<int>(std::max<size_t>(count, 1));
        p->gatherPos = allocArray<int>(size_t(std::max(p->nGather, 1)));
        p->fillGatherPos = allocArray<int>(1);
        if (!p->colStart || !p->colRow || !p->gatherPos || !p->fillGatherPos) throw std::bad_alloc();
        p->colStart[0] = p->colStart[1] = 0;
        for (int c = 1; c <= n; ++c) p->colStart[c + 1] = start[size_t(c)];
        std::fill_n(p->gatherPos, p->nGather, -1);
        for (size_t k = 0; k < count; ++k) {
            if (k + kFetchAhead < count) __builtin_prefetch(&s.tagRow[size_t(byCol[k + kFetchAhead])]);
            const int t = byCol[k];
            p->colRow[k] = s.tagRow[size_t(t)];
            if (size_t(t) < s.nOrig && s.origSlot[size_t(t)] >= 0) p->gatherPos[s.origSlot[size_t(t)]] = int(k);
        }
        s.tagRow.release();
        // Fill-in values by position; the elements' own come from their
        // slots with the plan's first load.
        p->val = allocArray<long double>(std::max<size_t>(count, 1));
        if (cplx) p->ival = allocArray<long double>(std::max<size_t>(count, 1));
        if (!p->val || (cplx && !p->ival)) throw std::bad_alloc();
        for (size_t k = 0; k < count; ++k) {
            if (k + kFetchAhead < count) {
                const size_t ahead = size_t(byCol[k + kFetchAhead]);
                if (ahead >= s.nOrig) __builtin_prefetch(&s.fillRe[ahead - s.nOrig]);
            }
            const size_t t = size_t(byCol[k]);
            if (t >= s.nOrig) {
                p->val[k] = s.fillRe[t - s.nOrig];
                if (cplx) p->ival[k] = s.wide ? static_cast<long double>(s.fillIm[t - s.nOrig]) : 0.0L;
            } else if (s.origSlot[t] < 0) {  // a fill-in record of an earlier order
                const SpElement* v = s.orig[t]->v;
                p->val[k] = v->real;
                if (cplx) p->ival[k] = v->imag;
            }
        }
        byCol.release();
        std::vector<int>().swap(start);  // before the plan's own arrays are made
    } catch (const std::bad_alloc&) {
        if (!placed) place();
        freePlan(m);
        s.tagRow.release();
        s.tagCol.release();
        s.fillRe.release();
        s.fillIm.release();
        linkWithoutMemory(m, s.orig, &s.origSlot);
        forgetFillins(m);
        m->error = MAT_E_NOMEM;
        return false;
    }
    s.fillRe.release();
    s.fillIm.release();
    // Records and slots of earlier fill-ins go now that their values are read.
    releaseFillinBlocks(m, m->fillBlocksHoldElements != 0);
    releaseFillSlots(m);
    m->fillsDropped = 1;
    m->fillsInPlan = 1;
    m->fillsInPlanComplex = cplx;
    if (!finishPlan(m, int(count))) {
        forgetFillins(m);  // first: freeing the plan must not make them again
        freePlan(m);
        m->error = MAT_E_NOMEM;
        return false;
    }
    return true;
}

// Gives the freed pages of a large ordering's work state back to the system
// (defined with mat_ReorderAndFactor).
void releaseOrderingMemory(const SparseMatrix* m);

// Back to position addressing once the ordering ended or stopped. dropFills:
// a successful ordering whose fill-ins the factor plan takes over; the plan
// is built here. Else the fill-ins become element records. Gives E_NOMEM
// when memory ran out (the fill-ins then forgotten, as if stripped), else 0.
int endOrdering(SparseMatrix* m, SpOrderState& s, bool dropFills) {
    // Values still in the lines (an ordering that stopped early).
    for (const ColLine& line : s.colLine)
        for (size_t k = 0; k < line.size(); ++k) writeBack(s, line, k);
    releaseWorkState(s);
    releaseOrderingMemory(m);
    int result = MAT_OK;
    if (dropFills) {
        if (!planFromTags(m, s)) result = MAT_E_NOMEM;
    } else {
        std::vector<SpMatrixElement*> all;
        all.swap(s.orig);
        if (!makeFillinRecords(m, s, all)) {
            // The fill-ins made go; those of an earlier order are stripped.
            const int made = int(s.tags() - s.nOrig);
            m->elementCount -= made;
            m->fillinCount -= made;
            setDiagonals(m, s, &all);
            relinkAll(m, all, s);
            mat_StripFills(m);
            m->needsOrdering = 1;
            m->error = result = MAT_E_NOMEM;
            all.clear();
        } else {
            setDiagonals(m, s, &all);
            relinkAll(m, all, s);
        }
        s.tagRow.release();
        s.tagCol.release();
        s.fillRe.release();
        s.fillIm.release();
        s.byColumn.swap(all);
    }
    s.lineArena.reset();
    m->order = nullptr;
    return result;
}

// The pivot row and column leave the active submatrix.
void retirePivot(SparseMatrix* m, int p, int step) {
    SpOrderState& s = st(m);
    RowLine& row = s.rowLine[size_t(s.row(p))];
    ColLine& col = s.colLine[size_t(s.col(p))];
    // Their values go where their tags keep them and they leave the
    // crossing lines. Everything a retirement touches lies scattered, and
    // each address depends on the one before it: the tag's entries, then
    // the element and the entry in the crossing line, then the value's
    // place are fetched in stages ahead of their turn.
    constexpr size_t kFar = 20, kMid = 10, kNear = 4;
    const size_t nRow = row.size();
    for (size_t j = 0; j < nRow; ++j) {
        if (j + kFar < nRow) {
            const RowEntry& f = row[j + kFar];
            if (size_t(f.tag) < s.nOrig) __builtin_prefetch(&s.orig[size_t(f.tag)]);
            __builtin_prefetch(&s.inCol[size_t(f.tag)]);
            __builtin_prefetch(&s.colLine[size_t(f.slot)]);
        }
        if (j + kMid < nRow) {
            const RowEntry& f = row[j + kMid];
            prefetchElement(s, f.tag);
            const ColLine& line = s.colLine[size_t(f.slot)];
            const size_t at = size_t(s.inCol[size_t(f.tag)]);
            if (!line.empty()) {
                __builtin_prefetch(line.reData() + at, 1);
                __builtin_prefetch(line.reData() + line.size() - 1);
                __builtin_prefetch(line.tagData() + line.size() - 1);
            }
        }
        if (j + kNear < nRow) {
            const RowEntry& f = row[j + kNear];
            prefetchValue(s, f.tag);
            const ColLine& line = s.colLine[size_t(f.slot)];
            if (!line.empty()) __builtin_prefetch(&s.inCol[size_t(line.tag(line.size() - 1))], 1);
        }
        const RowEntry& u = row[j];
        if (u.tag != p) {
            ColLine& line = s.colLine[size_t(u.slot)];
            writeBack(s, line, size_t(s.inCol[size_t(u.tag)]));
            removeFrom(line, s.inCol, u.tag);
        }
    }
    const size_t nCol = col.size();
    for (size_t k = 0; k < nCol; ++k) {
        if (k + kFar < nCol) {
            const int t = col.tag(k + kFar);
            if (size_t(t) < s.nOrig) __builtin_prefetch(&s.orig[size_t(t)]);
            __builtin_prefetch(&s.inRow[size_t(t)]);
            __builtin_prefetch(&s.rowLine[size_t(col.slot(k + kFar))]);
        }
        if (k + kMid < nCol) {
            const int t = col.tag(k + kMid);
            prefetchElement(s, t);
            const RowLine& line = s.rowLine[size_t(col.slot(k + kMid))];
            __builtin_prefetch(line.data() + s.inRow[size_t(t)], 1);
            if (!line.empty()) __builtin_prefetch(&line.back());
        }
        if (k + kNear < nCol) {
            prefetchValue(s, col.tag(k + kNear));
            const RowLine& line = s.rowLine[size_t(col.slot(k + kNear))];
            if (!line.empty()) __builtin_prefetch(&s.inRow[size_t(line.back().tag)], 1);
        }
        writeBack(s, col, k);
        if (col.tag(k) != p) removeFrom(s.rowLine[size_t(col.slot(k))], s.inRow, col.tag(k));
    }
    s.activeCount -= long(row.size() + col.size()) - 1;
    RowLine().swap(row);  // the memory goes back as the active part shrinks
    col = ColLine();
    s.step = step + 1;
    touch(m, step);
}

// ---- the final dense block ----------------------------------------------------------
//
// Late in an ordering the active submatrix fills up, and the sparse lines
// then pay a scattered lookup for every update. From the step where it is
// dense enough the ordering goes on in a dense array: the same searches over
// the same counts and products, the same fill-ins (an update that reaches a
// cell without an element creates one, as the sparse elimination does), and
// each value receives the same operations in the same order, so the pivots,
// the fill and every factored value are bit for bit those of the sparse form.

// The dense array is used only up to this many cells.
constexpr size_t kMaxDenseCells = size_t(1) << 23;

// Brings row a to the last active row and notes the columns of its elements
// (the pivot column, last, left out): the one pass across the columns a step
// makes, since a row's cells lie a column apart.
void swapPivotRow(DenseBlock& d, int a) {
    const int b = d.active - 1;
    d.upper.clear();
    for (int c = 0; c < d.active; ++c) {
        const size_t x = d.cell(a, c), y = d.cell(b, c);
        if (a != b) {
            std::swap(d.re[x], d.re[y]);
            if (d.complex) std::swap(d.im[x], d.im[y]);
            std::swap(d.tag[x], d.tag[y]);
        }
        if (c != b && d.tag[y] >= 0) d.upper.push_back(c);
    }
    if (a == b) return;
    if (d.waitStep >= 0) {  // the waiting pivot column stays row for row with the columns it updates
        const size_t x = d.cell(a, d.waitStep), y = d.cell(b, d.waitStep);
        std::swap(d.re[x], d.re[y]);
        std::swap(d.tag[x], d.tag[y]);
        std::swap(d.waitSplit[size_t(a)], d.waitSplit[size_t(b)]);
    }
    std::swap(d.rowSlot[size_t(a)], d.rowSlot[size_t(b)]);
    d.rowOf[size_t(d.rowSlot[size_t(a)])] = a;
    d.rowOf[size_t(d.rowSlot[size_t(b)])] = b;
}

void swapDenseCols(DenseBlock& d, int a, int b) {
    if (a == b) return;
    // A waiting update's multiplier lies in the row just below the active
    // ones, and goes with its column.
    const size_t x = d.cell(0, a), y = d.cell(0, b), len = size_t(d.active) + (d.waitStep >= 0);
    if (d.waitStep >= 0) std::swap(d.waits[size_t(a)], d.waits[size_t(b)]);
    std::swap_ranges(d.re.begin() + long(x), d.re.begin() + long(x + len), d.re.begin() + long(y));
    if (d.complex) std::swap_ranges(d.im.begin() + long(x), d.im.begin() + long(x + len), d.im.begin() + long(y));
    std::swap_ranges(d.tag.begin() + long(x), d.tag.begin() + long(x + len), d.tag.begin() + long(y));
    std::swap(d.colSlot[size_t(a)], d.colSlot[size_t(b)]);
    d.colOf[size_t(d.colSlot[size_t(a)])] = a;
    d.colOf[size_t(d.colSlot[size_t(b)])] = b;
}

// The line indices by tag again from the lines (after a dense block that
// could not be had); false when memory runs out.
bool rebuildLineIndex(SpOrderState& s) {
    try {
        s.inRow.resize(s.tags(), 0);
        s.inCol.resize(s.tags(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const RowLine& line : s.rowLine)
        for (size_t k = 0; k < line.size(); ++k) s.inRow[size_t(line[k].tag)] = int(k);
    for (const ColLine& line : s.colLine)
        for (size_t k = 0; k < line.size(); ++k) s.inCol[size_t(line.tag(k))] = int(k);
    return true;
}

// Switches to the dense array before step when the active submatrix is dense
// enough and the array affordable; otherwise the ordering stays sparse.
// False (E_NOMEM) when memory ran out on the way back.
bool maybeEnterDense(SparseMatrix* m, SpOrderState& s, int step) {
    const int a = m->size - step + 1;
    if (a < 1) return true;
    const size_t cells = size_t(a) * size_t(a);
    if (cells > kMaxDenseCells) return true;
    if (double(s.activeCount) < m->denseDensity * double(cells)) return true;
    s.denseTried = true;
    applyAllWaiting(s);
    // The real array keeps no imaginary parts: a real elimination leaves
    // them as they are, and they take part in magnitudes only when non-zero.
    const bool cplx = m->complex != 0;
    if (!cplx && s.wide)
        for (int p = step; p <= m->size; ++p)
            for (long double im : s.colLine[size_t(s.colSlot[size_t(p)])].im)
                if (im != 0) return true;
    // The switch is the ordering's highest point: the line indices by tag,
    // which the dense block does without, go before it is allocated, and
    // each line goes as soon as it is copied.
    s.inRow.release();
    s.inCol.release();
    compactLines(s, true);
    try {
        if (allocFailsNow()) throw std::bad_alloc();
        auto d = std::make_unique<DenseBlock>();
        d->ld = d->active = a;
        d->complex = cplx;
        d->re.assign(cells, 0.0L);
        if (cplx) d->im.assign(cells, 0.0L);
        d->tag.assign(cells, -1);
        d->rowOf.assign(size_t(m->size) + 1, -1);
        d->colOf.assign(size_t(m->size) + 1, -1);
        d->rowSlot.resize(size_t(a));
        d->colSlot.resize(size_t(a));
        d->lower.reserve(size_t(a));
        d->upper.reserve(size_t(a));
        if (!cplx) {
            d->both.reserve(size_t(a));
            d->onlyWaiting.reserve(size_t(a));
            d->onlyThis.reserve(size_t(a));
        }
        if (!cplx) {
            d->split.resize(size_t(a));
            d->waitSplit.resize(size_t(a));
            d->waits.assign(size_t(a), 0);
        }
        s.denseOwner = std::move(d);
    } catch (const std::bad_alloc&) {
        return rebuildLineIndex(s);
    }
    DenseBlock* d = s.dense = s.denseOwner.get();
    for (int p = step; p <= m->size; ++p) {
        const int i = p - step;
        d->rowSlot[size_t(i)] = s.rowSlot[size_t(p)];
        d->colSlot[size_t(i)] = s.colSlot[size_t(p)];
        d->rowOf[size_t(s.rowSlot[size_t(p)])] = i;
        d->colOf[size_t(s.colSlot[size_t(p)])] = i;
    }
    for (int c = 0; c < a; ++c) {
        ColLine& line = s.colLine[size_t(d->colSlot[size_t(c)])];
        for (size_t k = 0; k < line.size(); ++k) {
            const size_t x = d->cell(d->rowOf[size_t(line.slot(k))], c);
            d->re[x] = line.re(k);
            if (cplx) d->im[x] = line.im[k];
            d->tag[x] = line.tag(k);
        }
        line = ColLine();
    }
    for (int i = 0; i < a; ++i) RowLine().swap(s.rowLine[size_t(d->rowSlot[size_t(i)])]);
    keepForPlan(s);  // no line is left
    return true;
}

// Fill-in at dense cell (r, c), as mat_CreateFillin makes it in the lines
// (the dense block keeps no line indices).
bool createDenseFillin(SparseMatrix* m, SpOrderState& s, int r, int c) {
    DenseBlock& d = *s.dense;
    try {
        s.tagRow.reserveOne();
        s.tagCol.reserveOne();
        s.fillRe.reserveOne();
        if (s.wide) s.fillIm.reserveOne();
    } catch (const std::bad_alloc&) {
        m->error = MAT_E_NOMEM;
        return false;
    }
    const int t = int(s.tags());
    const int row = d.rowSlot[size_t(r)], col = d.colSlot[size_t(c)];
    s.tagRow.push(row);
    s.tagCol.push(col);
    s.fillRe.push(0.0L);
    if (s.wide) s.fillIm.push(0.0L);
    d.tag[d.cell(r, c)] = t;  // the cell already holds +0
    ++s.activeCount;
    int rp = s.rowPos[size_t(row)], cp = s.colPos[size_t(col)];
    if (rp == cp) s.diag[size_t(rp)] = t;
    ++m->elementCount;
    ++m->fillinCount;
    m->partitioned = 0;
    // The products follow in mat_UpdateMarkowitz, which sets every row of the
    // pivot column and every column of the pivot row once the step is done:
    // the final products, trees and singleton count come out the same.
    ++m->markowitzRow[rp];
    ++m->markowitzCol[cp];
    return true;
}

enum class DenseMode { Real, Truncated, Complex };

// One column's update in the dense block: rows 0..count-1, or the rows
// listed. Out of line so that the multiplier stays in a register.
template <DenseMode Mode, class V>
__attribute__((noinline)) void updateDenseColumn(long double* tre, long double* tim, const V* lre,
                                                 const long double* lim, const int* rows, size_t count, long double ur,
                                                 long double ui) {
    auto update = [&](size_t r) {
        if constexpr (Mode == DenseMode::Complex) {
            tre[r] -= ur * lre[r] - ui * lim[r];
            tim[r] -= ur * lim[r] + ui * lre[r];
        } else if constexpr (Mode == DenseMode::Truncated) {
            tre[r] = trunc56(tre[r] - trunc56(ur * valueAt(lre, r)));
        } else {
            tre[r] -= ur * valueAt(lre, r);
        }
    };
    if (rows)
        for (size_t i = 0; i < count; ++i) update(size_t(rows[i]));
    else
        for (size_t r = 0; r < count; ++r) update(r);
}

// Two real columns' updates at once: each pivot-column value is loaded once
// for both.
template <class V>
__attribute__((noinline)) void updateDenseColumns(long double* t1, long double* t2, const V* lre, const int* rows,
                                                  size_t count, long double u1, long double u2) {
    if (rows) {
        for (size_t i = 0; i < count; ++i) {
            const size_t r = size_t(rows[i]);
            const long double l = valueAt(lre, r);
            t1[r] -= u1 * l;
            t2[r] -= u2 * l;
        }
    } else {
        for (size_t r = 0; r < count; ++r) {
            const long double l = valueAt(lre, r);
            t1[r] -= u1 * l;
            t2[r] -= u2 * l;
        }
    }
}

// The waiting step's update and this step's of one column together: a row
// both pivot columns have is loaded and stored once and receives the
// waiting step's multiply-add before this step's; a row of one only
// receives that one's. The rows are sorted out once per step, so that the
// loops over the columns do not branch on them.
template <class W, class V>
__attribute__((noinline)) void updateDenseTwice(long double* t, const DenseBlock& d, const W* lw, const V* l,
                                                long double uw, long double u) {
    for (int r : d.both) {
        long double x = t[r];
        x -= uw * valueAt(lw, size_t(r));
        x -= u * valueAt(l, size_t(r));
        t[r] = x;
    }
    for (int r : d.onlyWaiting) t[r] -= uw * valueAt(lw, size_t(r));
    for (int r : d.onlyThis) t[r] -= u * valueAt(l, size_t(r));
}

// The waiting update of column c, when it has one, is done now.
void applyWaiting(DenseBlock& d, int c) {
    if (d.waitStep < 0 || !d.waits[size_t(c)]) return;
    d.waits[size_t(c)] = 0;
    long double* t = d.re.data() + d.cell(0, c);
    const long double* l = d.re.data() + d.cell(0, d.waitStep);
    const int* tag = d.tag.data() + d.cell(0, d.waitStep);
    const long double u = t[d.waitStep];
    for (int r = 0; r < d.waitStep; ++r)
        if (tag[r] >= 0) t[r] -= u * (d.waitSplitOk ? valueAt(d.waitSplit.data(), size_t(r)) : l[r]);
}

void applyAllWaiting(DenseBlock& d) {
    if (d.waitStep < 0) return;
    for (int c = 0; c < d.active; ++c) applyWaiting(d, c);
    d.waitStep = -1;
}

// Elimination of the pivot at (step, step) in the dense array: the pivot is
// first swapped to the last active row and column, then every column of the
// pivot row is scaled and updated by the pivot column; rows of the pivot
// column the target lacks get fill-ins first.
template <DenseMode Mode>
void eliminateDense(SparseMatrix* m, SpOrderState& s, int step) {
    DenseBlock& d = *s.dense;
    const int p = s.diag[size_t(step)];
    const int last = d.active - 1;
    swapDenseCols(d, d.colOf[size_t(s.col(p))], last);
    swapPivotRow(d, d.rowOf[size_t(s.row(p))]);
    applyWaiting(d, last);
    long double* re = d.re.data();
    long double* im = Mode == DenseMode::Complex ? d.im.data() : nullptr;
    const int* tag = d.tag.data();
    const size_t lc = d.cell(0, last);  // pivot column
    const size_t pp = lc + size_t(last);
    long double pr = re[pp], pi = 0;
    if (Mode == DenseMode::Complex) pi = im[pp];
    if (Mode == DenseMode::Complex ? std::fabs(pr) + std::fabs(pi) == 0 : pr == 0) {
        markSingular(m, step);
        return;
    }
    if (Mode == DenseMode::Complex) {
        Cplx r = reciprocal(pr, pi);
        re[pp] = pr = r.re;
        im[pp] = pi = r.im;
    } else if (Mode == DenseMode::Truncated) {
        re[pp] = pr = trunc56(1 / pr);
    } else {
        re[pp] = pr = 1 / pr;
    }
    d.lower.clear();
    for (int r = 0; r < last; ++r)
        if (tag[lc + size_t(r)] >= 0) d.lower.push_back(r);
    const size_t nLower = d.lower.size();
    const bool fullLower = nLower == size_t(last);
    const long double* lre = re + lc;
    const long double* lim = Mode == DenseMode::Complex ? im + lc : nullptr;
    const int* rows = fullLower ? nullptr : d.lower.data();
    const size_t count = fullLower ? size_t(last) : nLower;
    // The real modes read the pivot column split, as the sparse steps do.
    // A real step waits for the next (see eliminateActive) and joins the one
    // that waits.
    const bool joins = Mode == DenseMode::Real && d.waitStep >= 0;
    const bool defers = Mode == DenseMode::Real && !joins && nLower > 0 && d.upper.size() > 2;
    const int joining = joins ? d.waitStep : -1;
    const SplitValue* lsplit = nullptr;
    if (defers) {
        d.waitSplitOk = splitColumn(lre, rows, count, d.waitSplit.data());
        d.waitStep = last;
    } else if (Mode != DenseMode::Complex && d.upper.size() > 2 && nLower > 0 &&
               splitColumn(lre, rows, count, d.split.data())) {
        lsplit = d.split.data();
    }
    const long double* wre = joins ? re + d.cell(0, joining) : nullptr;  // the waiting pivot column
    const int* wtag = joins ? tag + d.cell(0, joining) : nullptr;
    const SplitValue* wsplit = joins && d.waitSplitOk ? d.waitSplit.data() : nullptr;
    if (joins) {
        d.both.clear();
        d.onlyWaiting.clear();
        d.onlyThis.clear();
        const int* ltag = tag + lc;
        for (int r = 0; r < last; ++r) {
            const bool inWaiting = wtag[r] >= 0, inThis = ltag[r] >= 0;
            if (inWaiting && inThis)
                d.both.push_back(r);
            else if (inWaiting)
                d.onlyWaiting.push_back(r);
            else if (inThis)
                d.onlyThis.push_back(r);
        }
    }
    auto twice = [&](long double* t, long double uw, long double u) {
        if (wsplit && lsplit)
            updateDenseTwice(t, d, wsplit, lsplit, uw, u);
        else if (wsplit)
            updateDenseTwice(t, d, wsplit, lre, uw, u);
        else if (lsplit)
            updateDenseTwice(t, d, wre, lsplit, uw, u);
        else
            updateDenseTwice(t, d, wre, lre, uw, u);
    };
    auto single = [&](long double* tre, long double* tim, long double ur, long double ui) {
        if constexpr (Mode != DenseMode::Complex)
            if (lsplit) return updateDenseColumn<Mode>(tre, tim, lsplit, lim, rows, count, ur, ui);
        updateDenseColumn<Mode>(tre, tim, lre, lim, rows, count, ur, ui);
    };
    // Real mode updates the columns in pairs, each value of the pivot column
    // loaded once for both; a column waits here for its partner. Its own
    // values see the same operations either way.
    long double* waiting = nullptr;
    long double waitingU = 0;
    for (int c : d.upper) {
        const size_t cb = d.cell(0, c);
        if (joins && d.waits[size_t(c)]) {
            // Fill-ins first (the structure alone: no row of the waiting
            // step's lacks an element here), then the waiting update of the
            // pivot row's cell, the scaling, and both steps' updates.
            if (nLower > 0 && m->markowitzCol[s.colPos[size_t(d.colSlot[size_t(c)])]] + 1 != d.active)
                for (int r : d.lower)
                    if (tag[cb + size_t(r)] < 0 && !createDenseFillin(m, s, r, c)) {
                        if (waiting) single(waiting, nullptr, waitingU, 0);
                        return;
                    }
            d.waits[size_t(c)] = 0;
            const long double uw = re[cb + size_t(joining)];
            if (wtag[last] >= 0) re[cb + size_t(last)] -= uw * (wsplit ? valueAt(wsplit, size_t(last)) : wre[last]);
            const long double ur = re[cb + size_t(last)] * pr;
            re[cb + size_t(last)] = ur;
            twice(re + cb, uw, nLower > 0 ? ur : 0);
            continue;
        }
        long double ur = re[cb + size_t(last)], ui = 0;
        if (Mode == DenseMode::Complex) {
            ui = im[cb + size_t(last)];
            const long double sr = ur * pr - ui * pi;
            const long double si = ur * pi + ui * pr;
            re[cb + size_t(last)] = ur = sr;
            im[cb + size_t(last)] = ui = si;
        } else if (Mode == DenseMode::Truncated) {
            re[cb + size_t(last)] = ur = trunc56(ur * pr);
        } else {
            re[cb + size_t(last)] = ur = ur * pr;
        }
        if (nLower == 0) continue;
        // A column with an element in every active row needs no fill-in.
        if (m->markowitzCol[s.colPos[size_t(d.colSlot[size_t(c)])]] + 1 != d.active) {
            for (int r : d.lower)
                if (tag[cb + size_t(r)] < 0 && !createDenseFillin(m, s, r, c)) {
                    if (waiting) single(waiting, nullptr, waitingU, 0);
                    return;
                }
        }
        if (Mode != DenseMode::Real) {
            single(re + cb, Mode == DenseMode::Complex ? im + cb : nullptr, ur, ui);
        } else if (defers) {
            d.waits[size_t(c)] = 1;
        } else if (waiting) {
            if (lsplit)
                updateDenseColumns(waiting, re + cb, lsplit, rows, count, waitingU, ur);
            else
                updateDenseColumns(waiting, re + cb, lre, rows, count, waitingU, ur);
            waiting = nullptr;
        } else {
            waiting = re + cb;
            waitingU = ur;
        }
    }
    if (waiting) single(waiting, nullptr, waitingU, 0);
    if (joins) applyAllWaiting(d);  // the columns outside this pivot row
}

void eliminateDense(SparseMatrix* m, SpOrderState& s, int step, int truncate) {
    if (m->complex)
        eliminateDense<DenseMode::Complex>(m, s, step);
    else if (truncate)
        eliminateDense<DenseMode::Truncated>(m, s, step);
    else
        eliminateDense<DenseMode::Real>(m, s, step);
}

// Writes the value of dense cell x where its tag keeps it (the imaginary
// part only when the block has one: a real block leaves them as they are).
inline void writeBack(SpOrderState& s, const DenseBlock& d, size_t x) {
    if (d.tag[x] < 0) return;
    storeValue(s, d.tag[x], d.re[x], d.complex ? d.im[x] : 0.0L, d.complex);
}

// The pivot (at the last active row and column) leaves the dense block.
void retireDense(SparseMatrix* m, SpOrderState& s, int step) {
    DenseBlock& d = *s.dense;
    const int last = d.active - 1;
    long leaving = 0;
    for (int r = 0; r <= last; ++r) {
        const size_t x = d.cell(r, last);
        leaving += d.tag[x] >= 0;
        writeBack(s, d, x);
    }
    for (int c : d.upper) writeBack(s, d, d.cell(last, c));
    leaving += long(d.upper.size());
    s.activeCount -= leaving;
    d.active = last;
    s.step = step + 1;
    touch(m, step);
}

// Values still in the dense block (an ordering that stopped early) go back.
void leaveDense(SpOrderState& s) {
    DenseBlock& d = *s.dense;
    applyAllWaiting(d);
    for (int c = 0; c < d.active; ++c)
        for (int r = 0; r < d.active; ++r) writeBack(s, d, d.cell(r, c));
    s.dense = nullptr;
    s.denseOwner.reset();
}

}  // namespace

// ---- internal steps -------------------------------------------------------------

void mat_LinkRows(SparseMatrix* m) {
    for (int i = 1; i <= m->size; ++i) m->firstInRow[i] = nullptr;
    for (int c = m->size; c >= 1; --c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            e->nextInRow = m->firstInRow[e->row];
            m->firstInRow[e->row] = e;
        }
    m->rowsLinked = 1;
}

int mat_AllocInternalVectors(SparseMatrix* m) {
    size_t n = size_t(m->size);
    // Those a call that ran out of memory had already are kept, not lost.
    // The Markowitz arrays live through an ordering only (orderFrom makes
    // them), the complex addressing flags from the first complex use on
    // (ensureComplexPlan).
    if (!m->realDirect) m->realDirect = allocArray<int>(n + 1);
    if (!m->intermediate) m->intermediate = allocArray<long double>(2 * (n + 1));
    if (!m->realDirect || !m->intermediate) {
        m->error = MAT_E_NOMEM;
        return m->error;
    }
    m->internalVectorsAllocated = 1;
    return MAT_OK;
}

void mat_CountRowsAndColumns(SparseMatrix* m, const rhsDouble* rhs, int step) {
    for (int i = step; i <= m->size; ++i) {
        int count = int(activeRow(m, i).size()) - 1;
        if (rhs && rhs[m->intToExtRowMap[i]] != 0) ++count;
        m->markowitzRow[i] = count;
        m->markowitzCol[i] = int(activeColumn(m, i).size()) - 1;
    }
}

void mat_ComputeProducts(SparseMatrix* m, int step) {
    m->singletons = 0;
    for (int i = step; i <= m->size; ++i) {
        int p = product(m->markowitzRow[i], m->markowitzCol[i]);
        m->markowitzProd[i] = p;
        if (p == 0) ++m->singletons;
        touch(m, i);
    }
}

int mat_SelectPivot(SparseMatrix* m, int step, int diagPivoting) {
    if (m->singletons > 0) {
        if (int p = searchSingletons(m, step); p >= 0) {
            m->pivotSelectionMethod = 's';
            return p;
        }
    }
    if (diagPivoting) {
        if (int p = quickDiagonal(m, step); p >= 0) {
            m->pivotSelectionMethod = 'q';
            return p;
        }
        if (int p = diagonalSearch(m, step); p >= 0) {
            m->pivotSelectionMethod = 'd';
            return p;
        }
    }
    int p = entireSearch(m, step);
    m->pivotSelectionMethod = 'e';
    return p;
}

void mat_MovePivot(SparseMatrix* m, int pivot, int step) {
    SpOrderState& s = st(m);
    int r = s.rowPos[size_t(s.row(pivot))], c = s.colPos[size_t(s.col(pivot))];
    m->pivotsOriginalRow = r;
    m->pivotsOriginalCol = c;
    if (r == step && c == step) return;
    if (r == c) {
        exchangeRows(m, step, r);
        exchangeCols(m, step, c);
        std::swap(m->markowitzProd[step], m->markowitzProd[r]);
        // The old diagonal of step moved to (r, r) with both exchanges.
        s.diag[size_t(r)] = s.diag[size_t(step)];
        s.diag[size_t(step)] = pivot;
        touch(m, step);
        touch(m, r);
        return;
    }
    if (r != step) exchangeRows(m, step, r);
    if (c != step) exchangeCols(m, step, c);
    for (int i : {step, r, c}) {
        s.diag[size_t(i)] = lookupDiagonal(m, i);
        setProduct(m, i);
    }
}

void mat_UpdateMarkowitz(SparseMatrix* m, int pivot, int) {
    SpOrderState& s = st(m);
    if (const DenseBlock* d = s.dense) {
        // The elimination of the step noted the pivot's row and column.
        for (int r : d->lower) {
            int i = s.rowPos[size_t(d->rowSlot[size_t(r)])];
            --m->markowitzRow[i];
            setProduct(m, i);
        }
        for (int c : d->upper) {
            int i = s.colPos[size_t(d->colSlot[size_t(c)])];
            --m->markowitzCol[i];
            setProduct(m, i);
        }
        return;
    }
    const ColLine& col = s.colLine[size_t(s.col(pivot))];
    for (size_t k = 0; k < col.size(); ++k) {
        if (col.tag(k) == pivot) continue;
        int i = s.rowPos[size_t(col.slot(k))];
        --m->markowitzRow[i];
        setProduct(m, i);
    }
    for (const RowEntry& e : s.rowLine[size_t(s.row(pivot))]) {
        if (e.tag == pivot) continue;
        int i = s.colPos[size_t(e.slot)];
        --m->markowitzCol[i];
        setProduct(m, i);
    }
}

int mat_CreateFillin(SparseMatrix* m, int row, int col) {
    if (!reserveFillins(m, st(m), col, 1)) return kNone;
    return addFillin(m, st(m), row, col);
}

namespace {

int addFillin(SparseMatrix* m, SpOrderState& s, int row, int col) {
    RowLine& rowLine = s.rowLine[size_t(row)];
    try {
        roomForOne(rowLine, rowLine.size());  // nothing below can fail once room is had
    } catch (const std::bad_alloc&) {
        m->error = MAT_E_NOMEM;
        return kNone;
    }
    const int t = int(s.tags());
    s.tagRow.pushReserved(row);
    s.tagCol.pushReserved(col);
    // Its value is stored there when it leaves the active part (or when the
    // ordering stops with it active): every fill-in's entry is written.
    s.fillRe.growReserved();
    if (s.wide) s.fillIm.growReserved();
    s.inRow.pushReserved(int(rowLine.size()));
    rowLine.push_back({col, t});
    ColLine& colLine = s.colLine[size_t(col)];
    s.inCol.pushReserved(int(colLine.size()));
    colLine.pushZero(row, t);
    if (s.wide) colLine.im.push_back(0.0L);
    ++s.activeCount;
    int rp = s.rowPos[size_t(row)], cp = s.colPos[size_t(col)];
    if (rp == cp) s.diag[size_t(rp)] = t;
    ++m->elementCount;
    ++m->fillinCount;
    m->partitioned = 0;
    // The products follow in mat_UpdateMarkowitz, which sets every row of the
    // pivot column and every column of the pivot row once the step is done:
    // the final products, trees and singleton count come out the same.
    ++m->markowitzRow[rp];
    ++m->markowitzCol[cp];
    return t;
}

}  // namespace

// ---- reordering factorisation ------------------------------------------------------

namespace {

// Markowitz ordering and elimination of steps step..size. Gives the error code.
// The factor plan is built when the ordering's fill-ins can go into it;
// else byColumn gets the elements in column order once the ordering ended,
// when that came cheaply.
int orderSteps(SparseMatrix* m, const rhsDouble* rhs, int step, int diagPivoting, int truncate,
               std::vector<SpMatrixElement*>& byColumn) {
    SpOrderState s;
    try {
        beginOrdering(m, s, step);
    } catch (const std::bad_alloc&) {
        m->order = nullptr;
        mat_LinkRows(m);  // the tags took the row links' place
        return m->error = MAT_E_NOMEM;
    }
    mat_CountRowsAndColumns(m, rhs, step);
    mat_ComputeProducts(m, step);
    m->maxRowCountInLowerTri = -1;
    int result = MAT_OK;
    for (; step <= m->size; ++step) {
        if (!s.dense) compactLines(s);
        if (!s.dense && !s.denseTried && !maybeEnterDense(m, s, step)) {
            result = m->error = MAT_E_NOMEM;
            break;
        }
        const int pivot = mat_SelectPivot(m, step, diagPivoting);
        if (pivot < 0) {
            markSingular(m, step);
            result = MAT_E_SINGULAR;
            break;
        }
        mat_MovePivot(m, pivot, step);
        if (m->markowitzProd[step] == 0) --m->singletons;  // leaves the active part
        if (s.dense)
            eliminateDense(m, s, step, truncate);
        else
            eliminateActive(m, step, truncate);
        if (m->error >= MAT_E_BADMATRIX || m->error == MAT_E_NOMEM) {
            result = m->error;
            break;
        }
        mat_UpdateMarkowitz(m, pivot, step);
        if (s.dense)
            retireDense(m, s, step);
        else
            retirePivot(m, pivot, step);
    }
    applyAllWaiting(s);
    if (s.dense) leaveDense(s);
    // The plan is built from the ordering's arrays and keeps the fill-ins:
    // after a successful ordering whose fill-ins' imaginary parts the plan
    // holds (a complex one) or that are all +0.
    const bool toPlan = result == MAT_OK && !m->keepFillins && (m->complex || m->fillImagZero);
    if (int err = endOrdering(m, s, toPlan)) {
        if (result == MAT_OK) m->reordered = 1;  // as far as a plan that could not be had
        return m->error = err;
    }
    byColumn.swap(s.byColumn);
    return result;
}

// The Markowitz arrays are the ordering's own: made for it (kept from an
// ordering that ran out of memory making them) and freed after it.
int orderFrom(SparseMatrix* m, const rhsDouble* rhs, int step, int diagPivoting, int truncate,
              std::vector<SpMatrixElement*>& byColumn) {
    const size_t n = size_t(m->size);
    if (!m->markowitzRow) m->markowitzRow = allocArray<int>(n + 1);
    if (!m->markowitzCol) m->markowitzCol = allocArray<int>(n + 1);
    if (!m->markowitzProd) m->markowitzProd = allocArray<int>(n + 2);
    if (!m->markowitzRow || !m->markowitzCol || !m->markowitzProd) return m->error = MAT_E_NOMEM;
    const int result = orderSteps(m, rhs, step, diagPivoting, truncate, byColumn);
    release(m->markowitzRow);
    release(m->markowitzCol);
    release(m->markowitzProd);
    m->markowitzRow = m->markowitzCol = m->markowitzProd = nullptr;
    return result;
}

}  // namespace

namespace {

// The bits of every element slot's real part, by slot, before an ordering
// that makes every fill-in it has (none yet) of a small matrix whose values
// have no imaginary part: none otherwise or when memory runs out. (A large
// ordering would hold the array through its peak; its plan notes the values
// at its first in-order factorisation.) Every pivot an ordering takes
// passes the relative test of a re-pivoting, its threshold below 1: the
// searches accept an element larger than the threshold times the largest
// other of its column, or the largest element of the active part.
Bits80* noteOrderedValues(SparseMatrix* m) {
    if (m->fillinCount != 0 || m->elementCount >= hugeLinesFrom) return nullptr;
    auto* bits = allocArray<Bits80>(size_t(std::max(m->values.total, 1)));
    if (!bits) return nullptr;
    for (int b = 0; b < m->values.count; ++b) {
        const SpValueBlock& blk = m->values.blocks[b];
        for (int i = 0; i < blk.used; ++i) {
            if (blk.slots[i].imag != 0) {
                release(bits);
                return nullptr;
            }
            std::memcpy(bits[blk.base + i].b, &blk.slots[i].real, sizeof(Bits80));
        }
    }
    return bits;
}

// Elements from which the memory of an ordering's work state is worth
// handing back before the factor plan is built.
constexpr int kTrimElements = 1 << 17;

// The work state of a large ordering is freed in many small blocks among the
// element pools, which the C library keeps for later requests; the factor
// plan's arrays are large blocks that cannot use them, so the freed pages
// would add to the peak resident size. They go back to the system once the
// work state is freed, before the plan is built, and again once the ordering
// is done, with the per-tag arrays the plan's building freed.
void releaseOrderingMemory(const SparseMatrix* m) {
#if defined(__GLIBC__)
    if (m->elementCount >= kTrimElements) malloc_trim(0);
#else
    (void)m;
#endif
}

}  // namespace

int mat_ReorderAndFactor(SparseMatrix* m, const rhsDouble* rhs, long double relThreshold, long double absThreshold,
                         int diagPivoting, int truncate) {
    m->factored = 0;
    // The elimination works on the element slots, fill-ins included.
    sync(m);
    if (m->fillsDropped) return m->error = MAT_E_NOMEM;
    if (m->plan) m->plan->snapValid = m->plan->snapPivotsHold = 0;
    // A real elimination leaves the imaginary parts alone, and new fill-ins
    // start at +0.
    m->fillRealZero = 0;
    m->fillImagZero = m->complex ? 0 : fillImagPartsZero(m);
    m->error = MAT_OK;
    if (relThreshold <= 0 || relThreshold > 1) relThreshold = m->relThreshold;
    m->relThreshold = relThreshold;
    if (absThreshold < 0) absThreshold = m->absThreshold;
    m->absThreshold = absThreshold;
    // The values a fresh real ordering factors: a re-pivoting of the same
    // values (the next iteration of a linear circuit, whose load gives them
    // again) keeps the factors instead of making them anew.
    std::unique_ptr<Bits80, void (*)(void*)> ordered(
        !m->complex && !truncate && relThreshold < 1 ? noteOrderedValues(m) : nullptr, release);

    int step = 1;
    if (!m->needsOrdering) {
        // Keep the order as long as each pivot stays large against its column.
        for (; step <= m->size; ++step) {
            SpMatrixElement* p = m->diag[step];
            if (!p) break;
            long double largest = 0;
            for (SpMatrixElement* e = p->nextInCol; e; e = e->nextInCol) largest = std::max(largest, mag(e));
            if (!(mag(p) > relThreshold * largest)) break;
            eliminateInPlace(m, step, truncate);
            if (m->error >= MAT_E_BADMATRIX || m->error == MAT_E_NOMEM) return m->error;
        }
    } else if (!m->rowsLinked) {
        mat_LinkRows(m);
    }
    std::vector<SpMatrixElement*> byColumn;
    if (step <= m->size) {
        if (!m->internalVectorsAllocated && mat_AllocInternalVectors(m) != MAT_OK) return m->error;
        // The old plan is of no use to the new order: its memory goes before
        // the ordering takes its own.
        freePlan(m);
        if (int err = orderFrom(m, rhs, step, diagPivoting, truncate, byColumn)) return err;
        releaseOrderingMemory(m);
    }

    m->needsOrdering = 0;
    m->reordered = 1;
    if (!m->partitioned && !buildPlan(m, byColumn.empty() ? nullptr : &byColumn)) return m->error = MAT_E_NOMEM;
    if (m->complex && !ensureComplexPlan(m)) return m->error = MAT_E_NOMEM;
    loadPlanValues(m);
    // The plan holds every factored value: the fill-ins go until something
    // reads the elements.
    dropFillins(m, true);
    m->factored = 1;
    if (ordered && m->error == MAT_OK) keepOrderedValues(m, ordered.release(), relThreshold);
    return m->error;
}

void mat_StripFills(SparseMatrix* m) {
    if (m->fillinCount == 0) return;
    m->elementCount -= m->fillinCount;
    m->needsOrdering = 1;
    m->fillinCount = 0;
    m->partitioned = 0;
    if (m->fillsDropped) {
        // Already out of the lists and given back.
        m->fillsDropped = 0;
        m->fillsInPlan = m->fillsInPlanComplex = 0;
        return;
    }
    SpMatrixElement* stripped = nullptr;
    for (int c = 1; c <= m->size; ++c) {
        SpMatrixElement** pp = &m->firstInCol[c];
        while (*pp) {
            SpMatrixElement* e = *pp;
            if (e->fillin) {
                *pp = e->nextInCol;
                if (m->diag[c] == e) m->diag[c] = nullptr;
                e->nextInCol = stripped;
                stripped = e;
            } else {
                pp = &e->nextInCol;
            }
        }
    }
    if (m->rowsLinked)
        for (int r = 1; r <= m->size; ++r) {
            SpMatrixElement** pp = &m->firstInRow[r];
            while (*pp) {
                if ((*pp)->fillin)
                    *pp = (*pp)->nextInRow;
                else
                    pp = &(*pp)->nextInRow;
            }
        }
    // Stripped fill-ins are handed out again before any fresh block.
    while (stripped) {
        SpMatrixElement* next = stripped->nextInCol;
        stripped->nextInCol = m->freeFillins;
        m->freeFillins = stripped;
        stripped = next;
    }
}
