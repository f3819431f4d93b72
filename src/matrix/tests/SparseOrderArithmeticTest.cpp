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

bool sameBits(LD a, LD b) { return std::memcmp(&a, &b, 10) == 0; }

// Elimination by steps on a dense copy: at step k the pivot becomes its
// reciprocal, each element right of it in its row is scaled by it, and every
// element (i, j) whose row has an element in column k and whose column has
// one in row k receives u(k, j) * l(i, k). Elements are those of the ordered
// structure; fill-ins start at +0.
std::vector<LD> referenceEliminate(const SparseMatrix* m, const std::unordered_map<const SpMatrixElement*, LD>& start,
                                   bool truncate, std::string& problem) {
    const int n = m->size;
    auto at = [n](int i, int j) { return size_t(i) * size_t(n + 1) + size_t(j); };
    std::vector<LD> a(at(n + 1, 0), 0);
    std::vector<char> present(a.size(), 0);
    for (int c = 1; c <= n; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            present[at(e->row, e->col)] = 1;
            auto v = start.find(e);
            a[at(e->row, e->col)] = v == start.end() ? 0 : v->second;
        }
    auto cut = [truncate](LD v) { return truncate ? spm::trunc56(v) : v; };
    for (int k = 1; k <= n; ++k) {
        const LD p = cut(1 / a[at(k, k)]);
        a[at(k, k)] = p;
        for (int j = k + 1; j <= n; ++j) {
            if (!present[at(k, j)]) continue;
            const LD u = cut(a[at(k, j)] * p);
            a[at(k, j)] = u;
            for (int i = k + 1; i <= n; ++i) {
                if (!present[at(i, k)]) continue;
                if (!present[at(i, j)]) problem = "an update reaches a position without an element";
                a[at(i, j)] = truncate ? cut(a[at(i, j)] - cut(u * a[at(i, k)])) : a[at(i, j)] - u * a[at(i, k)];
            }
        }
    }
    return a;
}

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
