// Sparse matrix: the arithmetic of the first ordering against a plain
// right-looking elimination in the order and with the structure the ordering
// chose. Every factored value must agree bit for bit, also for values that
// the update loops cannot read as two doubles (beyond or below the double
// range, -0), in the sparse steps and in the final dense block.
#include "matrix/SparseMatrix.h"
#include "matrix/tests/MatrixTestSystems.h"

#include "matrix/SpMatrixInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using matrix_test::Entry;
using matrix_test::LD;
using matrix_test::meshEntries;
using matrix_test::referenceEliminate;
using matrix_test::sameBits;

// A mesh scaled as D A D, so that it stays as well conditioned as the mesh
// while values between two large (small) nodes leave the double range; a few
// elements hold -0.
std::vector<Entry> scaledMesh(int k, unsigned seed) {
    auto scale = [](int i) { return i % 13 == 3 ? 1e200L : i % 19 == 5 ? 1e-170L : 1.0L; };
    std::vector<Entry> es = meshEntries(k, seed, false);
    for (Entry& e : es) e.v *= scale(e.row) * scale(e.col);
    return es;
}

TEST(SparseOrderArithmetic, FactorsMatchAPlainEliminationInTheChosenOrder) {
    struct Case {
        const char* name;
        bool truncate;
        double denseDensity;  // share of the active part from which the ordering goes dense
    };
    const Case cases[] = {
        {"sparse to the end", false, 2.0},
        {"default switch", false, spm::kDenseDensity},
        {"dense from the start", false, 0.0},
        {"truncated, sparse", true, 2.0},
        {"truncated, default switch", true, spm::kDenseDensity},
    };
    const std::vector<Entry> es = scaledMesh(16, 71);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix* m = mat_Create(0, 1, nullptr);
        m->denseDensity = c.denseDensity;
        mat_Clear(m);
        for (const Entry& e : es) mat_GetElement(m, e.row, e.col)->real += e.v.real();
        // -0 in every seventh off-diagonal element (a load adds onto +0 and
        // cannot make one).
        int zeros = 0;
        for (int col = 1; col <= m->size; ++col)
            for (SpMatrixElement* e = m->firstInCol[col]; e; e = e->nextInCol)
                if (e->row != col && (e->row + 3 * col) % 7 == 0) {
                    e->v->real = -0.0L;
                    ++zeros;
                }
        ASSERT_GT(zeros, 20);
        std::unordered_map<const SpMatrixElement*, LD> start;
        for (int col = 1; col <= m->size; ++col)
            for (const SpMatrixElement* e = m->firstInCol[col]; e; e = e->nextInCol) start[e] = e->v->real;
        ASSERT_EQ(c.truncate ? mat_FactorWithGminVariant(m, 0, 0) : mat_ReorderWithGmin(m, 0, 1e-3L, 0), MAT_OK);
        ASSERT_GT(mat_FillinCount(m), 0);
        spm::sync(m);
        std::string problem;
        const std::vector<LD> ref = referenceEliminate(m, start, c.truncate, problem);
        EXPECT_EQ(problem, "");
        const int n = m->size;
        int differ = 0, total = 0, outside = 0;
        for (int col = 1; col <= n; ++col)
            for (const SpMatrixElement* e = m->firstInCol[col]; e; e = e->nextInCol) {
                const LD want = ref[size_t(e->row) * size_t(n + 1) + size_t(e->col)];
                differ += !sameBits(e->v->real, want);
                outside += want != 0 && (std::fabs(want) > 1e300L || std::fabs(want) < 1e-300L);
                ++total;
            }
        EXPECT_EQ(differ, 0) << "of " << total << " factored values differ";
        EXPECT_GT(outside, 50) << "values beyond the double range take part";
        mat_Destroy(m);
    }
}

}  // namespace
