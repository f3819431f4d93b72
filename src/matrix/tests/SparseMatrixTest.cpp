// Sparse matrix: ordering, factorisation and solves against dense references.
#include "matrix/SparseMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using LD = long double;
using CLD = std::complex<long double>;

struct Entry {
    int row, col;
    CLD v;
};

// A random system in external numbering 1..n: a diagonal (sometimes weak or
// missing so that off-diagonal pivots are needed) plus density * n * n entries.
std::vector<Entry> randomEntries(int n, double density, unsigned seed, bool complex, bool weakDiagonal) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> idx(1, n);
    std::vector<Entry> es;
    for (int i = 1; i <= n; ++i) {
        if (weakDiagonal && u(rng) < 0.0) continue;
        LD d = weakDiagonal ? LD(u(rng)) * 1e-3L : 4 + LD(u(rng));
        es.push_back({i, i, CLD(d, complex ? LD(u(rng)) : 0)});
    }
    long extra = long(density * n * n);
    for (long t = 0; t < extra; ++t) es.push_back({idx(rng), idx(rng), CLD(u(rng), complex ? u(rng) : 0)});
    if (weakDiagonal)  // keep it non-singular: a strong permuted diagonal
        for (int i = 1; i <= n; ++i) es.push_back({i, (i % n) + 1, CLD(3 + u(rng), complex ? u(rng) : 0)});
    return es;
}

SparseMatrix* build(const std::vector<Entry>& es, bool complex) {
    int err = -1;
    SparseMatrix* m = mat_Create(0, 1, &err);
    EXPECT_EQ(err, MAT_OK);
    for (const Entry& e : es) {
        SpElement* el = mat_GetElement(m, e.row, e.col);
        el->real += e.v.real();
        if (complex) el->imag += e.v.imag();
    }
    m->complex = complex ? 1 : 0;
    return m;
}

std::vector<std::vector<CLD>> dense(const std::vector<Entry>& es, int n, bool transpose = false) {
    std::vector<std::vector<CLD>> a(n + 1, std::vector<CLD>(n + 1));
    for (const Entry& e : es) (transpose ? a[e.col][e.row] : a[e.row][e.col]) += e.v;
    return a;
}

// Dense Gaussian elimination with partial pivoting, 1-based.
std::vector<CLD> denseSolve(std::vector<std::vector<CLD>> a, std::vector<CLD> b) {
    int n = int(a.size()) - 1;
    for (int k = 1; k <= n; ++k) {
        int p = k;
        for (int i = k + 1; i <= n; ++i)
            if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
        std::swap(a[k], a[p]);
        std::swap(b[k], b[p]);
        for (int i = k + 1; i <= n; ++i) {
            CLD f = a[i][k] / a[k][k];
            if (f == CLD(0)) continue;
            for (int j = k; j <= n; ++j) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    std::vector<CLD> x(n + 1);
    for (int i = n; i >= 1; --i) {
        CLD s = b[i];
        for (int j = i + 1; j <= n; ++j) s -= a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
    return x;
}

// ||b - A x|| / (||A|| ||x|| + ||b||), infinity norms, from the entries.
LD relResidual(const std::vector<Entry>& es, int n, const std::vector<CLD>& x, const std::vector<CLD>& b,
               bool transpose = false) {
    std::vector<CLD> r(b);
    std::vector<LD> rowSum(n + 1, 0);
    for (const Entry& e : es) {
        int row = transpose ? e.col : e.row, col = transpose ? e.row : e.col;
        r[row] -= e.v * x[col];
    }
    auto dn = dense(es, n, transpose);
    LD an = 0, xn = 0, bn = 0, rn = 0;
    for (int i = 1; i <= n; ++i) {
        LD s = 0;
        for (int j = 1; j <= n; ++j) s += std::abs(dn[i][j]);
        an = std::max(an, s);
        xn = std::max(xn, std::abs(x[i]));
        bn = std::max(bn, std::abs(b[i]));
        rn = std::max(rn, std::abs(r[i]));
    }
    return rn / (an * xn + bn);
}

std::vector<CLD> randomRhs(int n, unsigned seed, bool complex) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<CLD> b(n + 1);
    for (int i = 1; i <= n; ++i) b[i] = CLD(u(rng), complex ? u(rng) : 0);
    return b;
}

std::vector<CLD> solveWith(SparseMatrix* m, const std::vector<CLD>& b, bool complex, bool transposed = false) {
    int n = int(b.size()) - 1;
    std::vector<rhsDouble> re(n + 1), im(n + 1);
    for (int i = 1; i <= n; ++i) {
        re[i] = b[i].real();
        im[i] = b[i].imag();
    }
    if (transposed)
        mat_SolveTransposed(m, re.data(), complex ? im.data() : nullptr);
    else if (complex)
        mat_SolveComplex(m, re.data(), im.data());
    else
        mat_Solve(m, re.data());
    std::vector<CLD> x(n + 1);
    for (int i = 1; i <= n; ++i) x[i] = CLD(re[i], complex ? im[i] : 0);
    return x;
}

struct RandomCase {
    int n;
    double density;
    bool complex;
    bool weakDiagonal;
};

class RandomSystems : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomSystems, MatchDenseReferenceAndTranspose) {
    const RandomCase c = GetParam();
    unsigned seed = unsigned(c.n * 7 + c.complex * 3 + c.weakDiagonal);
    auto es = randomEntries(c.n, c.density, seed, c.complex, c.weakDiagonal);
    SparseMatrix* m = build(es, c.complex);
    // A weak diagonal needs a stricter threshold to bound element growth; the
    // circuit default of 1e-3 allows growth of up to 1000 per step.
    const LD rel = c.weakDiagonal ? 0.5L : 1e-3L;
    int err = c.complex ? mat_ReorderComplex(m, 1e-13L, rel, nullptr) : mat_ReorderWithGmin(m, 1e-13L, rel, 0);
    ASSERT_EQ(err, MAT_OK);
    auto b = randomRhs(c.n, seed + 1, c.complex);
    auto x = solveWith(m, b, c.complex);
    EXPECT_LT(relResidual(es, c.n, x, b), 1e-15L);
    if (c.n <= 300) {
        auto ref = denseSolve(dense(es, c.n), b);
        for (int i = 1; i <= c.n; ++i) ASSERT_LT(std::abs(x[i] - ref[i]), 1e-14L * (1 + std::abs(ref[i]))) << i;
    }
    // Transposed solve against the residual of the explicit transpose.
    auto xt = solveWith(m, b, c.complex, true);
    EXPECT_LT(relResidual(es, c.n, xt, b, true), 1e-15L);

    // Refactor in order after a change of values: same answer as a fresh ordering.
    int fills = mat_FillinCount(m);
    std::vector<Entry> es2 = es;
    for (Entry& e : es2) e.v *= (e.row == e.col) ? LD(1.25) : LD(0.75);
    c.complex ? mat_ClearComplex(m) : mat_Clear(m);
    for (const Entry& e : es2) {
        SpElement* el = mat_GetElement(m, e.row, e.col);
        el->real += e.v.real();
        if (c.complex) el->imag += e.v.imag();
    }
    err = c.complex ? mat_FactorComplex(m) : mat_FactorWithGmin(m, 0, 0);
    ASSERT_EQ(err, MAT_OK);
    EXPECT_EQ(mat_FillinCount(m), fills);  // no new structure: the order was reused
    auto x2 = solveWith(m, b, c.complex);
    SparseMatrix* fresh = build(es2, c.complex);
    ASSERT_EQ(c.complex ? mat_ReorderComplex(fresh, 1e-13L, rel, nullptr) : mat_ReorderWithGmin(fresh, 1e-13L, rel, 0),
              MAT_OK);
    auto x3 = solveWith(fresh, b, c.complex);
    EXPECT_LT(relResidual(es2, c.n, x2, b), 1e-15L);
    for (int i = 1; i <= c.n; ++i) ASSERT_LT(std::abs(x2[i] - x3[i]), 1e-14L * (1 + std::abs(x3[i]))) << i;
    mat_Destroy(fresh);
    mat_Destroy(m);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomSystems,
                         ::testing::Values(RandomCase{1, 0, false, false}, RandomCase{10, 0.05, false, false},
                                           RandomCase{10, 0.05, false, true}, RandomCase{60, 0.05, true, false},
                                           RandomCase{200, 0.02, false, true}, RandomCase{200, 0.02, true, true},
                                           RandomCase{300, 0.01, true, false}, RandomCase{2000, 0.0005, false, false},
                                           RandomCase{2000, 0.0004, true, false}));

// ---- structure ----------------------------------------------------------------------

TEST(SparseMatrixStructure, GroundElementAndTranslation) {
    int err = 0;
    EXPECT_EQ(mat_Create(-1, 1, &err), nullptr);
    EXPECT_EQ(err, MAT_E_BADMATRIX);
    SparseMatrix* m = nullptr;
    ASSERT_EQ(mat_Create(&m, 0), MAT_OK);
    SpElement* g = mat_GetElement(m, 0, 4);
    EXPECT_EQ(g, mat_GetElement(m, 3, 0));
    EXPECT_EQ(g, mat_GetElement(m, 0, 0));
    g->real = 5;
    SpElement* e = mat_GetElement(m, 5, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(mat_GetSize(m), 5);
    EXPECT_EQ(mat_GetSize(m, false), 2);
    EXPECT_EQ(m->extToIntRowMap[5], 1);
    EXPECT_EQ(m->extToIntColMap[3], 2);
    EXPECT_TRUE(mat_IsIndexUsed(m, 5));
    EXPECT_TRUE(mat_IsIndexUsed(m, 3));
    EXPECT_FALSE(mat_IsIndexUsed(m, 4));
    EXPECT_FALSE(mat_IsIndexUsed(m, 1000));
    EXPECT_EQ(e, mat_GetElement(m, 5, 3));
    EXPECT_EQ(mat_ElementCount(m), 1);
    mat_Clear(m);
    EXPECT_EQ(g->real, 0);
    mat_Destroy(m);
}

TEST(SparseMatrixStructure, ElementPointersSurviveGrowthAndReordering) {
    SparseMatrix* m = nullptr;
    ASSERT_EQ(mat_Create(&m, 0), MAT_OK);
    SpElement* first = mat_GetElement(m, 1, 1);
    SpElement* off = mat_GetElement(m, 1, 2);
    // Far beyond the initial arrays and element block.
    const int n = 3000;
    std::vector<SpElement*> diag(n + 1);
    for (int i = 1; i <= n; ++i) {
        diag[i] = mat_GetElement(m, i, i);
        if (i > 1) mat_GetElement(m, i, i - 1)->real = -1;
        if (i < n) mat_GetElement(m, i, i + 1)->real = -1;
    }
    EXPECT_EQ(first, diag[1]);
    EXPECT_EQ(off, mat_GetElement(m, 1, 2));
    for (int i = 1; i <= n; ++i) diag[i]->real = 3;
    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
    // The pointers still address the same positions after pivoting.
    for (int i = 1; i <= n; ++i) ASSERT_EQ(diag[i], mat_GetElement(m, i, i));
    mat_Clear(m);
    for (int i = 1; i <= n; ++i) {
        diag[i]->real = 3;
        if (i > 1) mat_GetElement(m, i, i - 1)->real = -1;
        if (i < n) mat_GetElement(m, i, i + 1)->real = -1;
    }
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    std::vector<rhsDouble> x(n + 1, 1.0L);
    x[0] = 0;
    mat_Solve(m, x.data());
    // Check A x = 1 through the stored values is not possible after factoring;
    // use the tridiagonal directly.
    for (int i = 2; i < n; ++i) ASSERT_NEAR(double(3 * x[i] - x[i - 1] - x[i + 1]), 1.0, 1e-15);
    mat_Destroy(m);
}

TEST(SparseMatrixStructure, FillinHandedOutSurvivesStrip) {
    // Arrow matrix: eliminating node 1 first fills the whole trailing block.
    SparseMatrix* m = nullptr;
    ASSERT_EQ(mat_Create(&m, 0), MAT_OK);
    const int n = 5;
    auto load = [&] {
        mat_Clear(m);
        for (int i = 1; i <= n; ++i) mat_GetElement(m, i, i)->real = i == 1 ? 1 : 10;
        for (int i = 2; i <= n; ++i) {
            mat_GetElement(m, 1, i)->real = 1;
            mat_GetElement(m, i, 1)->real = 1;
        }
    };
    load();
    // Force node 1 as the first pivot by using a full ordering without diagonal
    // preference changes: check the structure after whatever order is chosen.
    ASSERT_EQ(mat_ReorderWithGmin(m, 0, 1e-3L, 0), MAT_OK);
    // Take every position (fill-ins included) as a device would after set-up.
    std::vector<SpElement*> held;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) held.push_back(mat_GetElement(m, i, j));
    EXPECT_EQ(mat_FillinCount(m), 0);  // every fill-in handed out became an element
    mat_StripFills(m);
    load();
    held[2 * n + 3]->real += 0.5;  // (3, 4)
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    std::vector<rhsDouble> x(n + 1, 0);
    x[3] = 1;
    mat_Solve(m, x.data());
    // Dense reference.
    std::vector<Entry> es;
    for (int i = 1; i <= n; ++i) es.push_back({i, i, CLD(i == 1 ? 1 : 10)});
    for (int i = 2; i <= n; ++i) {
        es.push_back({1, i, 1});
        es.push_back({i, 1, 1});
    }
    es.push_back({3, 4, 0.5});
    std::vector<CLD> b(n + 1);
    b[3] = 1;
    auto ref = denseSolve(dense(es, n), b);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(double(x[i]), double(ref[i].real()), 1e-16) << i;
    mat_Destroy(m);
}

// ---- modified nodal analysis and singular matrices -------------------------------------

// Node 1 - R1 - node 2 - R2 - ground, a source of 1 V from node 1 (or between
// nodes 1 and 2 when floating) with branch equation 3.
std::vector<Entry> mnaEntries(bool floating) {
    std::vector<Entry> es = {{1, 1, 1e-3}, {1, 2, -1e-3}, {2, 1, -1e-3}, {2, 2, 1e-3 + 2e-3}, {1, 3, 1}, {3, 1, 1}};
    if (floating) {
        es.push_back({2, 3, -1});
        es.push_back({3, 2, -1});
    }
    return es;
}

TEST(SparseMatrixMna, PreOrderFillsZeroDiagonal) {
    for (bool floating : {false, true}) {
        auto es = mnaEntries(floating);
        SparseMatrix* m = build(es, false);
        ASSERT_EQ(m->diag[3], nullptr);
        ASSERT_EQ(mat_PreOrder(m), MAT_OK);
        for (int i = 1; i <= 3; ++i) EXPECT_NE(m->diag[i], nullptr) << "floating " << floating << " pos " << i;
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        std::vector<rhsDouble> x = {0, 0, 0, 1};  // V = 1
        mat_Solve(m, x.data());
        if (!floating) {
            EXPECT_NEAR(double(x[1]), 1.0, 1e-15);
            EXPECT_NEAR(double(x[2]), 1.0 / 3.0, 1e-15);
            EXPECT_NEAR(double(x[3]), -2.0 / 3000.0, 1e-18);  // (V1 - V2) / R1 leaves through the source
        } else {
            // V1 - V2 = 1, all current of R1 (2 V? no: V1 = V2 + 1) flows on through R2.
            std::vector<CLD> b = {0, 0, 0, 1};
            auto ref = denseSolve(dense(es, 3), b);
            for (int i = 1; i <= 3; ++i) EXPECT_NEAR(double(x[i]), double(ref[i].real()), 1e-15);
        }
        mat_Destroy(m);
    }
}

TEST(SparseMatrixSingular, ReportsCodeAndExternalPosition) {
    {
        SparseMatrix* m = build({{1, 1, 0}}, false);
        EXPECT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_E_SINGULAR);
        int r = -1, c = -1;
        mat_GetSingularRowCol(m, &r, &c);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(c, 1);
        EXPECT_EQ(mat_GetError(m), MAT_E_SINGULAR);
        mat_Destroy(m);
    }
    {
        // Node 7 only sees a zero (a capacitor at DC); the others are fine.
        SparseMatrix* m = build({{7, 7, 0}, {2, 2, 1}, {2, 5, -0.5}, {5, 2, -0.5}, {5, 5, 1}}, false);
        EXPECT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_E_SINGULAR);
        int r = -1, c = -1;
        mat_GetSingularRowCol(m, &r, &c);
        EXPECT_EQ(r, 7);
        EXPECT_EQ(c, 7);
        mat_Destroy(m);
    }
    {
        // In-order: a later value change makes the matrix singular at node 3.
        std::vector<Entry> es = {{1, 1, 2}, {1, 3, 1}, {3, 1, 1}, {3, 3, 2}, {2, 2, 1}};
        SparseMatrix* m = build(es, false);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        mat_Clear(m);
        for (Entry e : es) mat_GetElement(m, e.row, e.col)->real = e.row == 3 && e.col == 3 ? 0.5L : e.v.real();
        int err = mat_FactorWithGmin(m, 0, 0);
        EXPECT_EQ(err, MAT_E_SINGULAR);
        int r = -1, c = -1;
        mat_GetSingularRowCol(m, &r, &c);
        EXPECT_TRUE((r == 3 && c == 3) || (r == 1 && c == 1)) << r << "," << c;
        // A reordering still finds it singular (det = 2 * 0.5 - 1 = 0).
        mat_Clear(m);
        for (Entry e : es) mat_GetElement(m, e.row, e.col)->real = e.row == 3 && e.col == 3 ? 0.5L : e.v.real();
        EXPECT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_E_SINGULAR);
        mat_Clear(m);
        EXPECT_EQ(mat_GetError(m), MAT_OK);
        mat_GetSingularRowCol(m, &r, &c);
        EXPECT_EQ(r, 0);
        mat_Destroy(m);
    }
    EXPECT_EQ(mat_GetError(nullptr), MAT_E_NOMEM);
}

// A solve after a factorisation that failed must not answer with the factors
// of the values before it: [[2, 1], [1, 2]] x = (3, 3) gives x = (1, 1);
// then [[1, 1], [1, 1]] is singular, and each solve form gives 23 with the
// vector untouched. A clear without a factorisation, and no factorisation at
// all, give 22; a complex solve after a real factorisation gives 22.
TEST(SparseMatrixSingular, SolvesRefuseFactorsOfOtherValues) {
    const std::vector<Entry> good = {{1, 1, 2}, {1, 2, 1}, {2, 1, 1}, {2, 2, 2}};
    auto load = [](SparseMatrix* m, const std::vector<Entry>& es) {
        mat_Clear(m);
        for (const Entry& e : es) mat_GetElement(m, e.row, e.col)->real = e.v.real();
    };
    using Solve = int (*)(SparseMatrix*, rhsDouble*, rhsDouble*);
    const std::pair<const char*, Solve> solves[] = {
        {"real", [](SparseMatrix* m, rhsDouble* re, rhsDouble*) { return mat_Solve(m, re); }},
        {"separate", [](SparseMatrix* m, rhsDouble* re, rhsDouble* im) { return mat_Solve(m, re, re, im, im); }},
        {"transposed", [](SparseMatrix* m, rhsDouble* re, rhsDouble* im) { return mat_SolveTransposed(m, re, im); }},
        {"truncated", [](SparseMatrix* m, rhsDouble* re, rhsDouble*) { return mat_SolveAlternate(m, re); }},
    };
    for (const auto& [name, solve] : solves) {
        SparseMatrix* m = build(good, false);
        std::vector<rhsDouble> b = {0, 3, 3}, im = {0, 0, 0};
        EXPECT_EQ(solve(m, b.data(), im.data()), MAT_E_BADMATRIX) << name << ": never factored";
        EXPECT_EQ(b[1], 3) << name;
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK) << name;
        ASSERT_EQ(solve(m, b.data(), im.data()), MAT_OK) << name;
        EXPECT_NEAR(double(b[1]), 1.0, 1e-15) << name;
        EXPECT_NEAR(double(b[2]), 1.0, 1e-15) << name;

        for (bool reorder : {false, true}) {
            load(m, {{1, 1, 1}, {1, 2, 1}, {2, 1, 1}, {2, 2, 1}});
            const int code = reorder ? mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0) : mat_FactorWithGmin(m, 0, 0);
            ASSERT_EQ(code, MAT_E_SINGULAR) << name << " reorder " << reorder;
            b = {0, 3, 3};
            EXPECT_EQ(solve(m, b.data(), im.data()), MAT_E_SINGULAR) << name << " reorder " << reorder;
            EXPECT_EQ(b[1], 3) << name << " reorder " << reorder;
            EXPECT_EQ(b[2], 3) << name << " reorder " << reorder;
        }

        // Good values again: factored, solvable; cleared, not.
        load(m, good);
        ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK) << name;
        b = {0, 3, 3};
        ASSERT_EQ(solve(m, b.data(), im.data()), MAT_OK) << name;
        EXPECT_NEAR(double(b[1]), 1.0, 1e-15) << name;
        mat_Clear(m);
        b = {0, 3, 3};
        EXPECT_EQ(solve(m, b.data(), im.data()), MAT_E_BADMATRIX) << name << ": cleared";
        EXPECT_EQ(b[1], 3) << name;
        mat_Destroy(m);
    }

    // Complex factors made once, then a real factorisation: the complex
    // solve has no imaginary factors of the present values.
    SparseMatrix* m = build(good, true);
    ASSERT_EQ(mat_FactorComplex(m), MAT_OK);
    std::vector<rhsDouble> re = {0, 3, 3}, im = {0, 0, 0};
    ASSERT_EQ(mat_SolveComplex(m, re.data(), im.data()), MAT_OK);
    EXPECT_NEAR(double(re[1]), 1.0, 1e-15);
    load(m, good);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    re = {0, 3, 3};
    EXPECT_EQ(mat_SolveComplex(m, re.data(), im.data()), MAT_E_BADMATRIX);
    EXPECT_EQ(re[1], 3);
    mat_Destroy(m);
}

// ---- re-pivoting, gmin, truncation, determinant -------------------------------------------

TEST(SparseMatrixFactor, RepivotsFromFirstBadStepOnly) {
    // Tridiagonal, strongly diagonal: the first ordering keeps the diagonal.
    const int n = 8;
    std::vector<Entry> es;
    for (int i = 1; i <= n; ++i) {
        es.push_back({i, i, 4});
        if (i > 1) es.push_back({i, i - 1, 1});
        if (i < n) es.push_back({i, i + 1, 1});
    }
    SparseMatrix* m = build(es, false);
    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
    std::vector<int> order(n + 1);
    for (int i = 1; i <= n; ++i) order[i] = m->intToExtRowMap[i];
    int k = 0;  // step of the pivot about to go bad
    // Make the pivot of the last-but-two step tiny against its column.
    int victim = order[n - 2];
    k = n - 2;
    mat_Clear(m);
    for (const Entry& e : es)
        mat_GetElement(m, e.row, e.col)->real = (e.row == victim && e.col == victim) ? 1e-9L : e.v.real();
    // The in-order Schur value there is 1e-9 - (something of order 1/4): not small
    // enough; use the threshold test of the reordering directly instead.
    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 0.9L, 0), MAT_OK);
    for (int i = 1; i < k - 1; ++i) EXPECT_EQ(m->intToExtRowMap[i], order[i]) << i;
    std::vector<CLD> b(n + 1);
    for (int i = 1; i <= n; ++i) b[i] = i;
    std::vector<Entry> es2 = es;
    for (Entry& e : es2)
        if (e.row == victim && e.col == victim) e.v = 1e-9L;
    auto x = solveWith(m, b, false);
    EXPECT_LT(relResidual(es2, n, x, b), 1e-17L);
    mat_Destroy(m);
}

TEST(SparseMatrixFactor, GminGoesToExistingDiagonalsOnly) {
    // (1,1) exists, (2,2) does not: gmin must not create it.
    SparseMatrix* m = build({{1, 1, 1}, {1, 2, 1}, {2, 1, 1}}, false);
    int before = mat_ElementCount(m);
    ASSERT_EQ(mat_PreOrder(m), MAT_OK);
    ASSERT_EQ(mat_ReorderWithGmin(m, 0, 1e-3L, 1e-12L), MAT_OK);
    EXPECT_EQ(mat_ElementCount(m) - mat_FillinCount(m), before);
    mat_Destroy(m);
}

TEST(SparseMatrixFactor, TruncatedFactorAgreesTo56Bits) {
    auto es = randomEntries(150, 0.03, 99, false, false);
    SparseMatrix* m = build(es, false);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    auto b = randomRhs(150, 7, false);
    auto x = solveWith(m, b, false);
    mat_Clear(m);
    for (const Entry& e : es) mat_GetElement(m, e.row, e.col)->real += e.v.real();
    ASSERT_EQ(mat_FactorWithGminVariant(m, 0, 0), MAT_OK);
    std::vector<rhsDouble> xt(151);
    for (int i = 1; i <= 150; ++i) xt[i] = b[i].real();
    mat_SolveAlternate(m, xt.data());
    LD maxDiff = 0, maxX = 0;
    for (int i = 1; i <= 150; ++i) {
        maxDiff = std::max(maxDiff, std::fabs(xt[i] - x[i].real()));
        maxX = std::max(maxX, std::fabs(x[i].real()));
    }
    EXPECT_GT(maxDiff, 0);                             // truncation did change something
    EXPECT_LT(maxDiff, maxX * std::ldexp(1.0L, -50));  // around 2^-56 with some growth
    EXPECT_GT(maxDiff, maxX * std::ldexp(1.0L, -66));  // but far above 64-bit rounding
    mat_Destroy(m);
}

TEST(SparseMatrixFactor, Determinant) {
    LD re, im;
    int ex;
    {
        SparseMatrix* m = build({{1, 1, CLD(2, 0)}, {2, 2, CLD(3, 0)}}, true);
        ASSERT_EQ(mat_FactorComplex(m), MAT_OK);
        ASSERT_EQ(mat_Determinant(m, &re, &im, &ex), MAT_OK);
        EXPECT_NEAR(double(re), 1.5, 1e-15);
        EXPECT_NEAR(double(im), 0.0, 1e-15);
        EXPECT_EQ(ex, 2);
        mat_Destroy(m);
    }
    {
        // [[0 2],[3 1]]: det = -6, needs an exchange.
        SparseMatrix* m = build({{1, 2, 2}, {2, 1, 3}, {2, 2, 1}}, false);
        ASSERT_EQ(mat_ReorderWithGmin(m, 0, 1e-3L, 0), MAT_OK);
        ASSERT_EQ(mat_Determinant(m, &re, &im, &ex), MAT_OK);
        EXPECT_NEAR(double(std::ldexp(re, ex)), -6.0, 1e-14);
        mat_Destroy(m);
    }
    {
        // Large: 1e30 * 3e-5 * 7 = 2.1e26
        SparseMatrix* m = build({{1, 1, 1e30L}, {2, 2, 3e-5L}, {3, 3, 7}}, false);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        ASSERT_EQ(mat_Determinant(m, &re, &im, &ex), MAT_OK);
        EXPECT_GE(std::fabs(re), 1);
        EXPECT_LE(std::fabs(re), 2);
        EXPECT_NEAR(double(std::ldexp(re, ex) / 2.1e26L), 1.0, 1e-14);
        mat_Destroy(m);
    }
    {
        SparseMatrix* m = build({{1, 1, 0}}, true);
        EXPECT_EQ(mat_FactorComplex(m), MAT_E_SINGULAR);
        EXPECT_EQ(mat_Determinant(m, &re, &im, &ex), MAT_E_SINGULAR);
        EXPECT_EQ(re, 0);
        EXPECT_EQ(im, 0);
        EXPECT_EQ(ex, 0);
        mat_Destroy(m);
    }
}

// ---- column operations, product and the matrix file ---------------------------------------

TEST(SparseMatrixColumns, AddZeroMultiplyScale) {
    // [[2 0 1],[0 3 0],[0 0 4]]: add column 3 into column 2 -> column 2 gains (1,2) and (3,2).
    SparseMatrix* m = build({{1, 1, 2}, {2, 2, 3}, {1, 3, 1}, {3, 3, 4}}, false);
    int count = mat_ElementCount(m);
    EXPECT_EQ(mat_AddColumn(m, 2, 3), MAT_OK);
    EXPECT_EQ(mat_ElementCount(m), count + 2);
    std::vector<rhsDouble> v = {0, 1, 2, 3}, r(4);
    mat_Multiply(m, r.data(), v.data());
    EXPECT_EQ(r[1], 2 * 1 + 1 * 2 + 1 * 3);
    EXPECT_EQ(r[2], 3 * 2);
    EXPECT_EQ(r[3], 4 * 2 + 4 * 3);
    mat_Scale(m, -2);
    mat_Multiply(m, r.data(), v.data());
    EXPECT_EQ(r[2], -12);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);  // sees the new elements
    std::vector<rhsDouble> x = {0, -8, -6, -16};
    mat_Solve(m, x.data());
    EXPECT_NEAR(double(x[1]), 1, 1e-15);
    EXPECT_NEAR(double(x[2]), 1, 1e-15);
    EXPECT_NEAR(double(x[3]), 1, 1e-15);
    mat_Clear(m);
    mat_GetElement(m, 2, 2)->real = 5;
    mat_GetElement(m, 3, 2)->real = 5;
    EXPECT_EQ(mat_ZeroColumn(m, 2), MAT_OK);
    EXPECT_EQ(mat_GetElement(m, 2, 2)->real, 0);
    EXPECT_EQ(mat_GetElement(m, 3, 2)->real, 0);
    mat_Destroy(m);
}

TEST(SparseMatrixColumns, ComplexMultiply) {
    SparseMatrix* m = build({{1, 1, CLD(1, 2)}, {1, 2, CLD(0, 1)}, {2, 2, CLD(3, 0)}}, true);
    std::vector<rhsDouble> vr = {0, 1, 2}, vi = {0, 1, 0}, rr(3), ri(3);
    mat_Multiply(m, rr.data(), vr.data(), ri.data(), vi.data());
    // (1+2j)(1+j) + j*2 = (1+3j-2... ) = -1+3j + 2j = -1+5j
    EXPECT_EQ(rr[1], -1);
    EXPECT_EQ(ri[1], 5);
    EXPECT_EQ(rr[2], 6);
    EXPECT_EQ(ri[2], 0);
    mat_Destroy(m);
}

std::string printToString(SparseMatrix* m) {
    FILE* f = std::tmpfile();
    EXPECT_EQ(mat_Print(m, f), 1);
    std::rewind(f);
    std::string s;
    char buf[256];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
    std::fclose(f);
    return s;
}

TEST(SparseMatrixFile, RealGridAndComplexList) {
    SparseMatrix* m = build({{1, 1, 1}, {1, 2, 2.5}, {2, 1, 3}, {2, 2, 4}}, false);
    EXPECT_EQ(printToString(m), "\n2\treal\n\n\t1\t2.5\n\t3\t4\n0\t0\t0.0\n");
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    EXPECT_EQ(printToString(m).rfind("Warning : The following matrix is factored in to LU form.\n", 0), 0u);
    mat_Destroy(m);

    m = build({{2, 2, CLD(1, -1)}, {1, 2, CLD(0.5, 0)}}, true);
    EXPECT_EQ(printToString(m), "\n2\tcomplex\n2\t2\t1\t-1\n1\t2\t0.5\t0\n0\t0\t0.0\t0.0\n");
    mat_Destroy(m);
}

}  // namespace

// ---- pivot order ----------------------------------------------------------------------------
//
// The pivot order is part of the product's behaviour (it fixes the fill-in
// and the rounding of every later factorisation). These signatures were taken
// from the straightforward implementation that scans every Markowitz product
// at every step; a faster ordering must choose exactly the same pivots.

namespace pivot_order {

// 2-D mesh of side x side nodes, unit conductances and a small one to ground.
std::vector<Entry> grid(int side) {
    std::vector<Entry> es;
    auto node = [side](int x, int y) { return y * side + x + 1; };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int a = node(x, y);
            es.push_back({a, a, 1e-3L});
            auto resistor = [&](int b) {
                es.push_back({a, a, 1});
                es.push_back({b, b, 1});
                es.push_back({a, b, -1});
                es.push_back({b, a, -1});
            };
            if (x + 1 < side) resistor(node(x + 1, y));
            if (y + 1 < side) resistor(node(x, y + 1));
        }
    return es;
}

// Local couplings, a few long wires and voltage-source branches with zero
// diagonals (some grounded, some floating).
std::vector<Entry> circuit(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> near(-12, 12), any(1, n);
    std::uniform_real_distribution<double> g(1e-4, 1e-1);
    std::vector<Entry> es;
    int nodes = n - n / 10;
    auto conductance = [&](int a, int b, LD v) {
        es.push_back({a, a, v});
        if (b) {
            es.push_back({b, b, v});
            es.push_back({a, b, -v});
            es.push_back({b, a, -v});
        }
    };
    for (int a = 1; a <= nodes; ++a) {
        conductance(a, 0, 1e-9L);
        for (int t = 0; t < 2; ++t) {
            int b = a + near(rng);
            if (b >= 1 && b <= nodes && b != a) conductance(a, b, g(rng));
        }
        if (a % 37 == 0) {
            int b = any(rng) % nodes + 1;
            if (b != a) conductance(a, b, g(rng));
        }
    }
    // Every source on nodes of its own, so no loop of sources makes it singular.
    for (int br = nodes + 1, k = 0; br <= n; ++br, ++k) {
        int p = 7 * k + 1;
        int q = (br % 3 == 0) ? 0 : 7 * k + 4;
        es.push_back({p, br, 1});
        es.push_back({br, p, 1});
        if (q) {
            es.push_back({q, br, -1});
            es.push_back({br, q, -1});
        }
    }
    return es;
}

// Unsymmetric values on a symmetric structure: many diagonals fail the
// relative threshold, so the diagonal and whole-matrix searches take part.
std::vector<Entry> lopsided(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    std::uniform_int_distribution<int> idx(1, n);
    std::vector<Entry> es;
    for (int i = 1; i <= n; ++i) es.push_back({i, i, (i % 3 == 0) ? 1e-4L * u(rng) : LD(u(rng))});
    for (int t = 0; t < 3 * n; ++t) {
        int a = idx(rng), b = idx(rng);
        if (a == b) continue;
        es.push_back({a, b, u(rng)});
        es.push_back({b, a, 0.01L * u(rng)});
    }
    for (int i = 1; i < n; i += 7) es.push_back({i, i + 1, 5});  // a few singleton-making rows
    return es;
}

// FNV-1a over the row and column permutations: the k-th pivot sits at
// external (rowMap[k], colMap[k]), so the maps are the pivot sequence.
uint64_t signature(const SparseMatrix* m) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](int v) {
        for (int b = 0; b < 4; ++b) {
            h ^= uint64_t((unsigned(v) >> (8 * b)) & 0xFF);
            h *= 1099511628211ull;
        }
    };
    for (int i = 1; i <= m->size; ++i) mix(m->intToExtRowMap[i]);
    for (int i = 1; i <= m->size; ++i) mix(m->intToExtColMap[i]);
    return h;
}

struct OrderCase {
    const char* name;
    std::vector<Entry> (*make)();
    bool complex;
    bool preOrder;
    LD rel;
    uint64_t sig;
    int fillins;
};

std::vector<Entry> grid9() { return grid(9); }
std::vector<Entry> grid24() { return grid(24); }
std::vector<Entry> circuit300() { return circuit(300, 7); }
std::vector<Entry> circuit1500() { return circuit(1500, 11); }
std::vector<Entry> lopsided200() { return lopsided(200, 5); }
std::vector<Entry> weak200() { return randomEntries(200, 0.02, 31, false, true); }
std::vector<Entry> weakComplex120() { return randomEntries(120, 0.03, 32, true, true); }

TEST(SparseMatrixPivotOrder, MatchesRecordedSequence) {
    const OrderCase cases[] = {
        {"grid9", grid9, false, false, 1e-3L, 0x4f250e050a3adb13ull, 542},
        {"grid24", grid24, false, false, 1e-3L, 0x37297d2b7aa9c45bull, 8816},
        {"circuit300", circuit300, false, true, 1e-3L, 0xc02c53dfa18c6527ull, 1293},
        {"circuit1500", circuit1500, false, true, 1e-3L, 0x51f1d40ee7e9aafbull, 9670},
        {"lopsided200", lopsided200, false, false, 1e-3L, 0x3a489328fd5dee63ull, 7493},
        {"lopsided200-strict", lopsided200, false, false, 0.5L, 0x610a2a48904e2d23ull, 13974},
        {"weak200", weak200, false, false, 0.5L, 0x5b170d3a67103863ull, 4715},
        {"weakComplex120", weakComplex120, true, false, 0.5L, 0xec70515418bd78c3ull, 1395},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto es = c.make();
        SparseMatrix* m = build(es, c.complex);
        if (c.preOrder) {
            ASSERT_EQ(mat_PreOrder(m), MAT_OK);
        }
        int err = c.complex ? mat_ReorderComplex(m, 1e-13L, c.rel, nullptr) : mat_ReorderWithGmin(m, 1e-13L, c.rel, 0);
        ASSERT_EQ(err, MAT_OK);
        EXPECT_EQ(signature(m), c.sig);
        EXPECT_EQ(mat_FillinCount(m), c.fillins);
        int n = mat_GetSize(m);
        auto b = randomRhs(n, 3, c.complex);
        auto x = solveWith(m, b, c.complex);
        EXPECT_LT(relResidual(es, n, x, b), 1e-15L);
        mat_Destroy(m);
    }
}

// An ordered matrix whose values change so that pivots fail the threshold is
// re-pivoted from the first failing step on; that partial reordering too must
// keep its sequence.
TEST(SparseMatrixPivotOrder, PartialReorderMatchesRecordedSequence) {
    struct Case {
        const char* name;
        std::vector<Entry> (*make)();
        bool preOrder;
        uint64_t sig;
        int fillins;
    };
    const Case cases[] = {
        {"grid24", grid24, false, 0xd678d9e7a07e8953ull, 9532},
        {"circuit1500", circuit1500, true, 0x92b27656b7fabaebull, 10660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto es = c.make();
        SparseMatrix* m = build(es, false);
        if (c.preOrder) {
            ASSERT_EQ(mat_PreOrder(m), MAT_OK);
        }
        ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
        for (Entry& e : es)
            if (e.row == e.col && e.row % 5 == 0) e.v *= 1e-7L;
        mat_Clear(m);
        for (const Entry& e : es) mat_GetElement(m, e.row, e.col)->real += e.v.real();
        ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
        EXPECT_EQ(signature(m), c.sig);
        EXPECT_EQ(mat_FillinCount(m), c.fillins);
        int n = mat_GetSize(m);
        auto b = randomRhs(n, 4, false);
        auto x = solveWith(m, b, false);
        EXPECT_LT(relResidual(es, n, x, b), 1e-15L);
        mat_Destroy(m);
    }
}

// The quick diagonal search takes a diagonal of product 1 at once when its
// only row and column neighbours lie symmetrically by position. After the
// off-diagonal singleton (3,2) moves rows 1, 3 and columns 1, 2, the
// neighbours of a21 are a23 at (2,3) and a11 at (3,2): symmetric, and 4 is at
// least 2, so a21 is the second pivot. Compared by their original rows and
// columns they look unsymmetric, the search goes on to a55, which fails the
// relative test, and the diagonal search would take a44 instead.
TEST(SparseMatrixPivotOrder, QuickDiagonalComparesPositionsAfterAnOffDiagonalPivot) {
    const std::vector<Entry> es = {{1, 1, 2}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1},  {2, 1, 4},
                                   {2, 3, 1}, {3, 2, 1}, {4, 3, 1}, {4, 4, 10}, {5, 5, 1e-6L}};
    SparseMatrix* m = build(es, false);
    ASSERT_EQ(mat_ReorderWithGmin(m, 0.0L, 1e-3L, 0), MAT_OK);
    EXPECT_EQ(m->intToExtRowMap[1], 3);
    EXPECT_EQ(m->intToExtColMap[1], 2);
    EXPECT_EQ(m->intToExtRowMap[2], 2);
    EXPECT_EQ(m->intToExtColMap[2], 1);
    const int n = mat_GetSize(m);
    auto b = randomRhs(n, 5, false);
    auto x = solveWith(m, b, false);
    EXPECT_LT(relResidual(es, n, x, b), 1e-15L);
    mat_Destroy(m);
}

}  // namespace pivot_order
