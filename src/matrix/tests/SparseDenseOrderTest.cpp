// Sparse matrix: the first ordering's dense final block against the ordering
// that stays sparse to the end. Pivots, fill, error positions and every
// factored value must agree bit for bit, wherever the switch happens.
#include "matrix/SparseMatrix.h"
#include "matrix/tests/MatrixTestSystems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using matrix_test::CLD;
using matrix_test::Entry;
using matrix_test::LD;
using matrix_test::meshEntries;

// Local couplings and voltage-source branches (zero diagonals, pre-ordered).
std::vector<Entry> circuit(int n, unsigned seed) {
    // Nodes come first and branches after: with n = 600, nodes 1 to 540 and branch rows 541 to
    // 600. The fixed seed makes each call return the same list, so runs of a case at different
    // densities load equal systems.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> near(-12, 12);
    std::uniform_real_distribution<double> g(1e-4, 1e-1);
    std::vector<Entry> es;
    const int nodes = n - n / 10;
    for (int a = 1; a <= nodes; ++a) {
        // Gives each node a diagonal element even when both draws below are skipped.
        es.push_back({a, a, 1e-9L});
        for (int t = 0; t < 2; ++t) {
            int b = a + near(rng);
            if (b < 1 || b > nodes || b == a) continue;
            LD v = LD(g(rng));
            // One coupling adds v to both diagonals and -v to both off-diagonal places. Positions
            // repeat in the list, which works because load() adds entries up.
            es.push_back({a, a, v});
            es.push_back({b, b, v});
            es.push_back({a, b, -v});
            es.push_back({b, a, -v});
        }
    }
    for (int br = nodes + 1, k = 0; br <= n; ++br, ++k) {
        // Branch 541 (k = 0) joins nodes 1 and 4; branch 543 (k = 2) has q = 0, so only node 15 is
        // tied and no entry with index 0 is made. Steps of 7 keep any two branches from sharing a
        // node.
        int p = 7 * k + 1, q = (br % 3 == 0) ? 0 : 7 * k + 4;
        es.push_back({p, br, 1});
        es.push_back({br, p, 1});
        if (q) {
            es.push_back({q, br, -1});
            es.push_back({br, q, -1});
        }
    }
    return es;
}

// Random unsymmetric entries; a weak diagonal forces off-diagonal pivots and
// the whole-matrix search.
std::vector<Entry> randomEntries(int n, double density, unsigned seed, bool complex, bool weak) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> idx(1, n);
    std::vector<Entry> es;
    for (int i = 1; i <= n; ++i) {
        // Drops about half the diagonals. The test of weak comes first, so a strong system uses up
        // no random number here.
        if (weak && u(rng) < 0.0) continue;
        // A strong diagonal lies between 3 and 5, a weak one within 0.001 of zero.
        LD d = weak ? LD(u(rng)) * 1e-3L : 4 + LD(u(rng));
        es.push_back({i, i, CLD(d, complex ? LD(u(rng)) : 0)});
    }
    // For n = 150 and density 0.02 this is about 450 draws; some may hit the same position or the
    // diagonal and are summed on loading. Braced initialisers are evaluated left to right, so the
    // order of the draws is fixed.
    for (long t = 0; t < long(density * n * n); ++t)
        es.push_back({idx(rng), idx(rng), CLD(u(rng), complex ? u(rng) : 0)});
    // Puts one entry with real part between 2 and 4 in each row and each column, just right of the
    // diagonal and wrapping from row n to column 1, so large pivots exist although the diagonal is
    // weak.
    if (weak)
        for (int i = 1; i <= n; ++i) es.push_back({i, (i % n) + 1, CLD(3 + u(rng), complex ? u(rng) : 0)});
    return es;
}

// A mesh with one more node whose elements all hold 0: no pivot is ever
// acceptable there, and the ordering fails on its last step, inside the
// dense block.
std::vector<Entry> singularMesh() {
    auto es = meshEntries(8, 4, false);
    for (auto [r, c] : {std::pair{65, 65}, {65, 64}, {64, 65}, {65, 10}}) es.push_back({r, c, 0});
    return es;
}

// Everything an ordering leaves behind that a caller can see.
struct Outcome {
    int error = 0, singularRow = 0, singularCol = 0, fillins = 0, elements = 0, odd = 0;
    std::vector<int> rowMap, colMap;
    // (external row, external column, real bits, imaginary bits) of every element
    std::vector<std::tuple<int, int, std::string, std::string>> values;
    // Stays empty when the ordering failed.
    std::vector<std::string> solution;
};

// The x87 extended format has 10 value bytes; the rest of a long double is padding with no defined
// content, which could make equal values look different. Comparing bytes also tells 0 from -0.
std::string bits(LD v) { return std::string(reinterpret_cast<const char*>(&v), 10); }

struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool complex;
    bool preOrder;
    LD rel;
    int truncate;
    bool withRhs;
    bool repivot;  // order, make every fifth diagonal weak, re-pivot from the first bad step
};

void load(SparseMatrix* m, const std::vector<Entry>& es, bool complex) {
    complex ? mat_ClearComplex(m) : mat_Clear(m);
    for (const Entry& e : es) {
        SpElement* el = mat_GetElement(m, e.row, e.col);
        // Added, not assigned, since several entries may name the same position.
        el->real += e.v.real();
        if (complex) el->imag += e.v.imag();
    }
}

// Loads, orders and optionally re-pivots one system, then copies out what the matrix shows before
// destroying it. Only denseDensity differs between the runs that are compared.
Outcome run(const Case& c, double denseDensity) {
    Outcome o;
    SparseMatrix* m = mat_Create(0, 1, nullptr);
    m->denseDensity = denseDensity;
    load(m, c.entries, c.complex);
    if (c.preOrder) mat_PreOrder(m);
    const int n = mat_GetSize(m);
    // Indices are external and start at 1, so slot 0 is unused.
    std::vector<rhsDouble> rhs(size_t(n) + 1, 0);
    for (int i = 1; i <= n; i += 3) rhs[size_t(i)] = 1;
    auto reorder = [&] {
        return mat_ReorderAndFactor(m, c.withRhs ? rhs.data() : nullptr, c.rel, 1e-13L, 1, c.truncate);
    };
    o.error = reorder();
    if (c.repivot && o.error == MAT_OK) {
        auto weak = c.entries;
        // Each contribution to such a diagonal is scaled, so their sum shrinks by the same factor.
        for (Entry& e : weak)
            if (e.row == e.col && e.row % 5 == 0) e.v *= 1e-7L;
        load(m, weak, c.complex);
        // The second result replaces the first; everything recorded below describes the matrix
        // after re-pivoting.
        o.error = reorder();
    }
    mat_GetSingularRowCol(m, &o.singularRow, &o.singularCol);
    o.fillins = mat_FillinCount(m);
    o.elements = mat_ElementCount(m);
    o.odd = m->numberOfInterchangesIsOdd;
    // Both maps run over internal positions, so together they record the pivot order.
    for (int i = 1; i <= m->size; ++i) {
        o.rowMap.push_back(m->intToExtRowMap[i]);
        o.colMap.push_back(m->intToExtColMap[i]);
    }
    for (int col = 1; col <= m->size; ++col)
        for (const SpMatrixElement* e = m->firstInCol[col]; e; e = e->nextInCol)
            o.values.emplace_back(m->intToExtRowMap[e->row], m->intToExtColMap[e->col], bits(e->v->real),
                                  bits(e->v->imag));
    // The columns were walked in internal order; sorting by external position lets two runs be
    // compared index by index.
    std::sort(o.values.begin(), o.values.end());
    if (o.error == MAT_OK) {
        std::vector<rhsDouble> re(size_t(n) + 1), im(size_t(n) + 1);
        for (int i = 1; i <= n; ++i) {
            // Small whole numbers of both signs, from -3 to 3 here and from -2 to 2 in the
            // imaginary part.
            re[size_t(i)] = LD(i % 7) - 3;
            im[size_t(i)] = LD(i % 5) - 2;
        }
        if (c.complex)
            mat_SolveComplex(m, re.data(), im.data());
        else
            mat_Solve(m, re.data());
        for (int i = 1; i <= n; ++i) o.solution.push_back(bits(re[size_t(i)]) + (c.complex ? bits(im[size_t(i)]) : ""));
    }
    mat_Destroy(m);
    return o;
}

TEST(SparseDenseOrder, BitIdenticalToTheSparseOrdering) {
    const std::vector<Case> cases = {
        {"mesh", meshEntries(16, 1, false), false, false, 1e-3L, 0, false, false},
        {"circuit", circuit(600, 3), false, true, 1e-3L, 0, false, false},
        {"unsymmetric", randomEntries(150, 0.02, 7, false, false), false, false, 1e-3L, 0, false, false},
        {"weak diagonal", randomEntries(120, 0.03, 9, false, true), false, false, 0.5L, 0, false, false},
        {"complex mesh", meshEntries(12, 3, true), true, false, 1e-3L, 0, false, false},
        {"complex weak", randomEntries(100, 0.03, 11, true, true), true, false, 0.5L, 0, false, false},
        {"truncated", meshEntries(14, 5, false), false, false, 1e-3L, 1, false, false},
        {"right-hand side counts", randomEntries(120, 0.02, 13, false, false), false, false, 1e-3L, 0, true, false},
        {"re-pivot", meshEntries(14, 6, false), false, false, 1e-3L, 0, false, true},
        {"singular", singularMesh(), false, false, 1e-3L, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome sparse = run(c, 2.0);  // never dense
        // The case is picked out by its name, so renaming it in the table would send it to the
        // branch that expects success.
        if (std::string(c.name) == "singular") {
            EXPECT_EQ(sparse.error, MAT_E_SINGULAR);
            EXPECT_NE(sparse.singularRow, 0);
        } else {
            // Ends the whole test on failure: without a good reference the comparisons below would
            // mean little.
            ASSERT_EQ(sparse.error, MAT_OK);
            // Makes sure that the system creates fill-ins, so that comparing them is not empty.
            EXPECT_GT(sparse.fillins, 0);
        }
        // From the first step, at the default share, and late.
        for (double density : {0.0, 0.5, 0.8}) {
            SCOPED_TRACE(density);
            const Outcome dense = run(c, density);
            EXPECT_EQ(dense.error, sparse.error);
            EXPECT_EQ(dense.singularRow, sparse.singularRow);
            EXPECT_EQ(dense.singularCol, sparse.singularCol);
            EXPECT_EQ(dense.fillins, sparse.fillins);
            EXPECT_EQ(dense.elements, sparse.elements);
            EXPECT_EQ(dense.odd, sparse.odd);
            EXPECT_EQ(dense.rowMap, sparse.rowMap);
            EXPECT_EQ(dense.colMap, sparse.colMap);
            // Counting gives one figure for each density instead of a message for each element.
            // The loop stops at the shorter list; the size check after it catches a missing tail.
            size_t differ = 0;
            for (size_t i = 0; i < std::min(dense.values.size(), sparse.values.size()); ++i)
                differ += dense.values[i] != sparse.values[i];
            EXPECT_EQ(dense.values.size(), sparse.values.size());
            EXPECT_EQ(differ, 0u) << "of " << sparse.values.size() << " element values differ";
            // Compared as a plain condition to keep raw bytes out of the failure message. For the
            // singular system both lists are empty.
            EXPECT_TRUE(dense.solution == sparse.solution);
        }
    }
}

}  // namespace
