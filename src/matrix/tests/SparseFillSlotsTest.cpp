// The fill-in value slots are given back while the factor plan holds the
// fill-in values and rebuilt when something reads the elements: every reader
// must still see what the elements hold (0 after a clear, the factored value
// after a factorisation), and a gmin on a fill-in diagonal must reach it.
#include "matrix/SparseMatrix.h"

#include "matrix/tests/MatrixTestSystems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using matrix_test::Entry;
using matrix_test::LD;

void load(SparseMatrix* m, const std::vector<Entry>& es) {
    mat_Clear(m);
    for (const Entry& e : es) mat_GetElement(m, e.row, e.col)->real += e.v.real();
}

// After in-order factorisations the product with the matrix, once it is
// loaded again, is that of the loaded values alone: the rebuilt fill-in
// slots hold 0, not a factored value left from before.
TEST(SparseFillSlots, ProductAfterReloadSeesOnlyTheLoadedValues) {
    const std::vector<Entry> es = matrix_test::meshEntries(12, 7, false);
    SparseMatrix* m = mat_Create(0, 1, nullptr);
    load(m, es);
    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
    ASSERT_GT(mat_FillinCount(m), 0);
    const int n = mat_GetSize(m);
    std::vector<rhsDouble> x(size_t(n) + 1), got(size_t(n) + 1), want(size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) x[size_t(i)] = 1 + LD(i % 5);
    for (const Entry& e : es) want[size_t(e.row)] += e.v.real() * x[size_t(e.col)];
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        load(m, es);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        load(m, es);
        mat_Multiply(m, got.data(), x.data());
        for (int i = 1; i <= n; ++i) ASSERT_NEAR(double(got[size_t(i)]), double(want[size_t(i)]), 1e-12) << i;
    }
    mat_Destroy(m);
}

// [[0, 1, 1], [1, 1, 0], [1, 0, 1]] with diagonal pivoting: (2, 2) is the
// first pivot and makes (1, 1) a fill-in diagonal. With gmin g on all three
// diagonals, s = 1 + g, the system is [[g, 1, 1], [1, s, 0], [1, 0, s]]:
// det = g s^2 - 2 s, and by Cramer's rule
//   x1 = (b1 s^2 - b2 s - b3 s) / det
//   x2 = (g s b2 - b1 s + b3 - b2) / det
//   x3 = (g s b3 - b3 + b2 - b1 s) / det.
// The gmin must reach the fill-in diagonal at every factorisation, also once
// its slot was given back.
TEST(SparseFillSlots, GminReachesAFillinDiagonal) {
    SparseMatrix* m = mat_Create(0, 1, nullptr);
    const std::vector<Entry> es = {{1, 2, 1}, {1, 3, 1}, {2, 1, 1}, {2, 2, 1}, {3, 1, 1}, {3, 3, 1}};
    const LD g = 0.25L, s = 1 + g, b1 = 1, b2 = 2, b3 = 3;
    load(m, es);
    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
    ASSERT_EQ(mat_FillinCount(m), 1);
    const LD det = g * s * s - 2 * s;
    const LD want[] = {0, (b1 * s * s - b2 * s - b3 * s) / det, (g * s * b2 - b1 * s + b3 - b2) / det,
                       (g * s * b3 - b3 + b2 - b1 * s) / det};
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        load(m, es);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, g), MAT_OK);
        std::vector<rhsDouble> b = {0, b1, b2, b3};
        mat_Solve(m, b.data());
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(double(b[size_t(i)]), double(want[i]), 1e-14) << i;
    }
    mat_Destroy(m);
}

}  // namespace
