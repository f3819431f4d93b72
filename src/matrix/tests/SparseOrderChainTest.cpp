// Sparse matrix: consecutive real steps of a first ordering leave their
// updates waiting and a later step does them all in one pass over each
// target. Whatever ends such a run early (a step too small to wait, a pivot
// row with no target or a pivot column with no row below, a search that
// reads a waiting column, the switch to the dense block, a singular step),
// every value must come out as a plain elimination in the chosen order gives
// it, bit for bit, and the ordering must end as it ends without waiting.
#include "matrix/SparseMatrix.h"
#include "matrix/tests/MatrixTestSystems.h"

#include "matrix/SpMatrixInternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using matrix_test::CLD;
using matrix_test::Entry;
using matrix_test::LD;
using matrix_test::meshEntries;
using matrix_test::referenceEliminate;
using matrix_test::sameBits;

// A k x k mesh in which a share of the couplings is one-way (a controlled
// source's pattern: an element in one triangle only), plus a few long-range
// couplings. The one-way couplings give pivot rows with one target or none
// and pivot columns with nothing below the pivot in the middle of the
// ordering; the long-range ones give targets outside the neighbouring
// steps' rows. Every ninth off-diagonal value is scaled out of the double
// range, so that some pivot columns cannot be read as two doubles.
std::vector<Entry> irregularSystem(int k, unsigned seed, double oneWay) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.5, 2.0), coin(0, 1);
    std::vector<Entry> es;
    const int n = k * k;
    auto couple = [&](int a, int b) {
        const LD g = LD(u(rng));
        es.push_back({a, a, CLD(g, 0)});
        es.push_back({b, b, CLD(g, 0)});
        const double c = coin(rng);
        if (c >= oneWay / 2) es.push_back({a, b, CLD(-g, 0)});
        if (c < oneWay / 2 || c >= oneWay) es.push_back({b, a, CLD(-g, 0)});
    };
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            const int a = y * k + x + 1;
            es.push_back({a, a, CLD(1e-3L * LD(u(rng)), 0)});
            if (x + 1 < k) couple(a, a + 1);
            if (y + 1 < k) couple(a, a + k);
        }
    std::uniform_int_distribution<int> node(1, n);
    for (int i = 0; i < k / 2; ++i)
        if (int a = node(rng), b = node(rng); a != b) couple(a, b);
    for (size_t i = 0; i < es.size(); ++i)
        if (es[i].row != es[i].col && i % 9 == 4) es[i].v *= (i % 2 ? 1e250L : 1e-250L);
    return es;
}

struct Loaded {
    SparseMatrix* m = nullptr;
    std::unordered_map<const SpMatrixElement*, LD> start, startImag;
};

// The entries loaded, with -0 in every eleventh off-diagonal element (a load
// adds onto +0 and cannot make one), and the values noted as they start.
// imaginary: every fifth element keeps an imaginary part (left from an AC
// load), which a real ordering weighs in the magnitudes and leaves as it is.
Loaded load(const std::vector<Entry>& es, double denseDensity, bool imaginary = false) {
    Loaded l;
    l.m = mat_Create(0, 1, nullptr);
    l.m->denseDensity = denseDensity;
    mat_Clear(l.m);
    for (const Entry& e : es) mat_GetElement(l.m, e.row, e.col)->real += e.v.real();
    for (int col = 1; col <= l.m->size; ++col)
        for (SpMatrixElement* e = l.m->firstInCol[col]; e; e = e->nextInCol) {
            if (e->row != col && (e->row + 5 * col) % 11 == 0) e->v->real = -0.0L;
            if (imaginary && (e->row + col) % 5 == 0) e->v->imag = 0.25L * LD(e->row % 7 + 1);
            l.start[e] = e->v->real;
            l.startImag[e] = e->v->imag;
        }
    return l;
}

// Every element against the reference elimination of the first `steps`
// steps of the chosen order (below 0: all): the count of values that differ.
int differingValues(Loaded& l, int steps) {
    SparseMatrix* m = l.m;
    spm::sync(m);
    std::string problem;
    const std::vector<LD> ref = referenceEliminate(m, l.start, false, problem, steps);
    EXPECT_EQ(problem, "");
    int differ = 0;
    for (int col = 1; col <= m->size; ++col)
        for (const SpMatrixElement* e = m->firstInCol[col]; e; e = e->nextInCol) {
            differ += !sameBits(e->v->real, ref[size_t(e->row) * size_t(m->size + 1) + size_t(e->col)]);
            auto im = l.startImag.find(e);  // a fill-in starts at +0
            differ += !sameBits(e->v->imag, im == l.startImag.end() ? 0.0L : im->second);
        }
    return differ;
}

TEST(SparseOrderChain, WaitingStepsEndAsAPlainEliminationWhereverTheirRunEnds) {
    struct Case {
        const char* name;
        int k;
        unsigned seed;
        double oneWay;        // share of one-way couplings
        double denseDensity;  // share of the active part from which the ordering goes dense
        bool imaginary;       // imaginary parts left in the elements
    };
    const Case cases[] = {
        {"sparse to the end", 14, 3, 0.3, 2.0, false},
        {"default switch", 14, 3, 0.3, spm::kDenseDensity, false},
        {"early switch", 14, 3, 0.3, 0.2, false},
        {"switch at the first steps", 14, 3, 0.3, 0.02, false},
        {"mostly one-way, sparse", 17, 11, 0.8, 2.0, false},
        {"mostly one-way, default switch", 17, 11, 0.8, spm::kDenseDensity, false},
        {"imaginary parts left, sparse", 14, 3, 0.3, 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(irregularSystem(c.k, c.seed, c.oneWay), c.denseDensity, c.imaginary);
        ASSERT_EQ(mat_ReorderWithGmin(l.m, 0, 1e-3L, 0), MAT_OK);
        EXPECT_GT(mat_FillinCount(l.m), 100);
        EXPECT_EQ(differingValues(l, -1), 0) << "factored values differ from the plain elimination";
        mat_Destroy(l.m);
    }
}

// A mesh coupled to a block by elements that hold 0, the block's own too:
// the mesh's steps run (and wait, their pivot rows reaching into the block)
// as usual, and leave the block at 0; then no pivot is acceptable (the
// whole-matrix search that finds none does the waiting updates first). The
// values left in the matrix are those of the steps done, and the stop is
// reported at the block's first step.
TEST(SparseOrderChain, ASingularStepAfterWaitingStepsLeavesTheirUpdatesDone) {
    for (int k : {11, 12})
        for (double denseDensity : {2.0, double(spm::kDenseDensity)}) {
            SCOPED_TRACE(std::to_string(k) + " x " + std::to_string(k) + ", dense from " +
                         std::to_string(denseDensity));
            const int n = k * k;
            std::vector<Entry> es = meshEntries(k, 5, false);
            for (int r : {n + 1, n + 2}) {
                for (int c : {n + 1, n + 2}) es.push_back({r, c, CLD(0, 0)});
                for (int i = 1; i <= n; i += 3) {
                    es.push_back({r, i, CLD(0, 0)});
                    es.push_back({i, r, CLD(0, 0)});
                }
            }
            Loaded l = load(es, denseDensity);
            ASSERT_EQ(mat_ReorderWithGmin(l.m, 0, 1e-3L, 0), MAT_E_SINGULAR);
            int row = 0, col = 0;
            mat_GetSingularRowCol(l.m, &row, &col);
            EXPECT_GT(row, n);
            EXPECT_GT(col, n);
            const int done = l.m->extToIntRowMap[row] - 1;
            EXPECT_EQ(done, n);
            EXPECT_EQ(l.m->extToIntColMap[col] - 1, n);
            EXPECT_EQ(differingValues(l, done), 0) << "values left differ from the plain elimination of the steps done";
            mat_Destroy(l.m);
        }
}

}  // namespace
