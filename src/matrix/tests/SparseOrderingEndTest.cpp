// Sparse matrix: how a first ordering ends. Its fill-ins have no element
// records while it runs; the end builds the factor plan from them, or makes
// their records when they must be elements (an ordering that stops at a
// singular step, one that keeps its fill-ins, one whose fill-ins the plan
// cannot hold). Each case shows, bit for bit, what the matrix showed when
// every fill-in was an element record from its creation on: the digests were
// taken from that implementation. Out of memory at any allocation of the
// end leaves a matrix that orders again to the same factors.
#include "matrix/SparseMatrix.h"

#include "matrix/SpMatrixInternal.h"
#include "matrix/tests/MatrixTestSystems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using matrix_test::bits;
using matrix_test::CLD;
using matrix_test::Entry;
using matrix_test::LD;

// The matrix keeps the element pointers of its first load, as a device does.
struct Loaded {
    SparseMatrix* m = nullptr;
    std::vector<SpElement*> ptr;
    explicit Loaded(int keep = 0) {
        m = mat_Create(0, 1, nullptr);
        m->keepFillins = keep;
    }
    ~Loaded() { mat_Destroy(m); }
    void load(const std::vector<Entry>& es, bool complex) { matrix_test::loadThrough(m, ptr, es, complex); }
};

// Everything the matrix shows after an operation: codes, counts, the
// singular position, the pivot order, a solution when factored (before
// anything reads the elements), every element with its bits, the diagonal.
std::string picture(SparseMatrix* m) {
    std::string p;
    int sr = 0, sc = 0;
    mat_GetSingularRowCol(m, &sr, &sc);
    p += "error " + std::to_string(mat_GetError(m)) + " factored " + std::to_string(m->factored) + " fill-ins " +
         std::to_string(mat_FillinCount(m)) + " elements " + std::to_string(mat_ElementCount(m)) + " singular " +
         std::to_string(sr) + " " + std::to_string(sc) + " odd " + std::to_string(m->numberOfInterchangesIsOdd) +
         " needs " + std::to_string(m->needsOrdering) + "\n";
    for (int i = 1; i <= m->size; ++i)
        p += std::to_string(m->intToExtRowMap[i]) + "," + std::to_string(m->intToExtColMap[i]) + " ";
    p += "\n";
    if (m->factored) p += matrix_test::solutionBits(m) + "\n";
    auto elements = matrix_test::elementBits(m);
    // Rows as the lists link them, to catch a row list out of step.
    int inRows = 0;
    for (int r = 1; r <= m->size; ++r)
        for (const SpMatrixElement* e = m->firstInRow[r]; e; e = e->nextInRow) {
            if (e->row != r || (e->nextInRow && e->nextInRow->col <= e->col)) p += "row list broken\n";
            ++inRows;
        }
    if (inRows != int(elements.size())) p += "rows hold " + std::to_string(inRows) + "\n";
    for (int c = 1; c <= m->size; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol)
            if (e->col != c || (e->nextInCol && e->nextInCol->row <= e->row)) p += "column list broken\n";
    std::sort(elements.begin(), elements.end());
    for (const auto& [r, c, f, v] : elements)
        p += std::to_string(r) + " " + std::to_string(c) + (f ? " f " : " ") + v + "\n";
    for (int i = 1; i <= m->size; ++i)
        p += m->diag[i] ? std::to_string(m->diag[i]->row) + "," + std::to_string(m->diag[i]->col) + " " : "- ";
    return p + "\n";
}

// The result of a step, then (when m is given) the picture after it.
void note(std::string& p, int result, SparseMatrix* m) {
    p += std::to_string(result) + "\n";
    if (m) p += picture(m);
}

uint64_t digest(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A 6 x 6 mesh and, last, an unknown whose entries are all 0, coupled to
// two mesh nodes: the ordering makes fill-ins in the mesh and in its row
// and column, and stops at the last step, where nothing but zeros is left.
std::vector<Entry> singularLast() {
    std::vector<Entry> es = matrix_test::meshEntries(6, 11, false);
    const int x = 37;
    for (int node : {8, 29}) {
        es.push_back({x, node, 0});
        es.push_back({node, x, 0});
    }
    es.push_back({x, x, 0});
    return es;
}

// The 3 x 3 [[0, 1, 1], [1, 1, 0], [1, 0, 1]] beside a mesh: diagonal
// pivoting takes (2, 2) first, which makes (1, 1) a fill-in that becomes
// a pivot.
std::vector<Entry> fillinPivot() {
    std::vector<Entry> es = matrix_test::meshEntries(5, 7, false);
    const int a = 26, b = 27, c = 28;
    for (const Entry& e : std::vector<Entry>{{a, b, 1}, {a, c, 1.5L}, {b, a, 2}, {b, b, 1}, {c, a, 1}, {c, c, 3}})
        es.push_back(e);
    es.push_back({a, 3, 0.25L});  // coupled to the mesh
    es.push_back({3, a, 0.5L});
    return es;
}

std::vector<Entry> complexMesh() { return matrix_test::meshEntries(7, 19, true); }

struct Case {
    const char* name;
    uint64_t expected;  // digest of the picture from the record-per-fill-in implementation
    std::function<void(Loaded&, std::string&)> run;
};

std::vector<Case> cases() {
    return {
        {"an ordering that stops at a singular step after making fill-ins, then one that succeeds",
         0x8a72ea6ce656aaf1ull,
         [](Loaded& l, std::string& p) {
             const std::vector<Entry> es = singularLast();
             l.load(es, false);
             note(p, mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0), l.m);
             l.load(es, false);
             note(p, mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 1e-6L), l.m);
             l.load(es, false);
             note(p, mat_FactorWithGmin(l.m, 0, 1e-6L), l.m);
         }},
        {"a fill-in chosen as pivot", 0x86e3969b80351647ull,
         [](Loaded& l, std::string& p) {
             const std::vector<Entry> es = fillinPivot();
             l.load(es, false);
             note(p, mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0), l.m);
             bool fillinPivot = false;
             for (int i = 1; i <= l.m->size; ++i) fillinPivot |= l.m->diag[i] && l.m->diag[i]->fillin;
             EXPECT_TRUE(fillinPivot);
             l.load(es, false);
             note(p, mat_FactorWithGmin(l.m, 0, 0), l.m);
         }},
        {"a real re-pivoting whose earlier fill-ins hold imaginary parts", 0x29a48fb05572778aull,
         [](Loaded& l, std::string& p) {
             // Complex factors first; then real values with the diagonals
             // below the first third made tiny, written over the complex
             // ones without a clear: the order holds up to there, and the
             // ordering from there on starts with fill-in records whose
             // imaginary parts are not 0.
             const std::vector<Entry> es = complexMesh();
             l.load(es, true);
             int exchanges = 0;
             note(p, mat_ReorderComplex(l.m, 1e-13L, 1e-3L, &exchanges), nullptr);
             l.m->complex = 0;
             const int from = std::max(1, l.m->size / 3);
             for (SpElement* v : l.ptr) v->real = 0;
             for (size_t i = 0; i < es.size(); ++i) {
                 const Entry& e = es[i];
                 const bool weak = e.row == e.col && l.m->extToIntColMap[e.col] > from;
                 l.ptr[i]->real += weak ? e.v.real() * 1e-9L : e.v.real();
             }
             note(p, mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0), l.m);
         }},
        {"a complex ordering", 0xe7a3842c094e593bull,
         [](Loaded& l, std::string& p) {
             const std::vector<Entry> es = complexMesh();
             l.load(es, true);
             int exchanges = 0;
             note(p, mat_ReorderComplex(l.m, 1e-13L, 1e-3L, &exchanges), l.m);
             l.load(es, true);
             note(p, mat_FactorComplex(l.m), l.m);
         }},
        {"a real ordering after a complex one, imaginary parts left in the elements", 0x363302b077fb611full,
         [](Loaded& l, std::string& p) {
             const std::vector<Entry> es = complexMesh();
             l.load(es, true);
             int exchanges = 0;
             note(p, mat_ReorderComplex(l.m, 1e-13L, 1e-3L, &exchanges), nullptr);
             mat_StripFills(l.m);
             l.m->complex = 0;
             for (size_t i = 0; i < es.size(); ++i) l.ptr[i]->real = es[i].v.real();
             note(p, mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0), l.m);
         }},
        {"a truncated first ordering", 0xf21e71e7853e35d1ull,
         [](Loaded& l, std::string& p) {
             const std::vector<Entry> es = matrix_test::meshEntries(8, 23, false);
             l.load(es, false);
             note(p, mat_FactorWithGminVariant(l.m, 0, 0), l.m);
         }},
        {"a singular complex ordering", 0x4556bfc1f5ccf8b1ull,
         [](Loaded& l, std::string& p) {
             std::vector<Entry> es = singularLast();
             for (Entry& e : es) e.v = CLD(e.v.real(), e.v.real() / 4);
             l.load(es, true);
             int exchanges = 0;
             note(p, mat_ReorderComplex(l.m, 1e-13L, 1e-3L, &exchanges), l.m);
         }},
    };
}

// Each case with the fill-ins given back to the plan and kept as records:
// both show the same, and what the record-per-fill-in implementation showed.
TEST(SparseOrderingEnd, ShowsWhatRecordsForEveryFillinShowed) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::string pics[2];
        for (int keep = 0; keep < 2; ++keep) {
            Loaded l(keep);
            c.run(l, pics[keep]);
        }
        EXPECT_EQ(pics[0], pics[1]);
        EXPECT_EQ(digest(pics[0]), c.expected) << std::hex << "0x" << digest(pics[0]) << "ull";
    }
}

// Largest |A x - b| over the rows, x solved by the factored matrix.
LD residual(SparseMatrix* m, const std::vector<Entry>& es) {
    const int n = mat_GetSize(m);
    std::vector<rhsDouble> b(size_t(n) + 1), x(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) x[size_t(i)] = b[size_t(i)] = LD(i % 7) - 3;
    mat_Solve(m, x.data());
    std::vector<LD> r(b.begin(), b.end());
    for (const Entry& e : es) r[size_t(e.row)] -= e.v.real() * x[size_t(e.col)];
    LD worst = 0;
    for (int i = 1; i <= n; ++i) worst = std::max(worst, std::fabs(r[size_t(i)]));
    return worst;
}

// Out of memory at each allocation from the start of an ordering on (its
// growing arrays, its dense block, the plan and the records at its end): the
// result is E_NOMEM or what the ordering gives with memory enough, the
// element lists stay whole (the fill-ins in them or gone, counted as they
// are), and the matrix then orders again and solves the system. (A failed
// ordering leaves its exchanges, so the next order may differ from the
// first one's.)
TEST(SparseOrderingEnd, OutOfMemoryAtAnyAllocationOrdersAgain) {
    for (const auto& es : {matrix_test::meshEntries(6, 3, false), fillinPivot()}) {
        Loaded ref;
        ref.load(es, false);
        ASSERT_EQ(mat_ReorderWithGmin(ref.m, 1e-13L, 1e-3L, 0), MAT_OK);
        int failures = 0;
        for (long at = 0; at < 20000; ++at) {
            SCOPED_TRACE(at);
            Loaded l;
            l.load(es, false);
            spm::failAllocAfter = at;
            const int first = mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0);
            const bool failed = spm::failAllocAfter < 0;
            spm::failAllocAfter = -1;
            if (!failed) {
                EXPECT_EQ(first, MAT_OK);
                EXPECT_EQ(picture(l.m), picture(ref.m));
                break;  // no allocation left to fail
            }
            ++failures;
            ASSERT_TRUE(first == MAT_E_NOMEM || first == MAT_OK) << first;
            const std::string p = picture(l.m);
            EXPECT_EQ(p.find("row list broken"), std::string::npos);
            EXPECT_EQ(p.find("rows hold"), std::string::npos);
            EXPECT_EQ(p.find("column list broken"), std::string::npos);
            int listed = 0, fills = 0;
            for (int c = 1; c <= l.m->size; ++c)
                for (const SpMatrixElement* e = l.m->firstInCol[c]; e; e = e->nextInCol) {
                    ++listed;
                    fills += e->fillin;
                }
            EXPECT_EQ(listed, mat_ElementCount(l.m));
            EXPECT_EQ(fills, mat_FillinCount(l.m));
            l.load(es, false);
            ASSERT_EQ(mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0), MAT_OK);
            EXPECT_LT(residual(l.m, es), 1e-15L);
        }
        EXPECT_GT(failures, 40);  // the lines' and the per-tag arrays' growth among them
    }
}

}  // namespace
