// Once the factor plan holds the structure and every value, the fill-ins
// (records and value slots) are given back and made again from the plan when
// something needs the element lists. Each operation that needs them must then
// give what it gives on a matrix that kept its fill-ins all along, bit for
// bit: the element values, the fill, the codes, the printed matrix and the
// solutions.
#include "matrix/SparseMatrix.h"

#include "matrix/SpMatrixInternal.h"
#include "matrix/tests/MatrixTestSystems.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using matrix_test::bits;
using matrix_test::CLD;
using matrix_test::Entry;
using matrix_test::LD;

// The element pointers each matrix handed out at its first load.
std::map<const SparseMatrix*, std::vector<SpElement*>> handedOut;

void load(SparseMatrix* m, const std::vector<Entry>& es, bool complex) {
    matrix_test::loadThrough(m, handedOut[m], es, complex);
}

void destroy(SparseMatrix* m) {
    handedOut.erase(m);
    mat_Destroy(m);
}

// What a matrix shows after an operation: codes and counts, a solution when
// it is factored (taken before anything reads the elements), then every
// element by external position with its bits.
struct Picture {
    std::vector<std::string> lines;
    bool operator==(const Picture&) const = default;
};

void note(Picture& p, const std::string& s) { p.lines.push_back(s); }

void finish(SparseMatrix* m, Picture& p) {
    note(p, "error " + std::to_string(mat_GetError(m)) + " factored " + std::to_string(m->factored) + " fill-ins " +
                std::to_string(mat_FillinCount(m)) + " elements " + std::to_string(mat_ElementCount(m)));
    if (m->factored) note(p, "solution " + matrix_test::solutionBits(m));
    auto elements = matrix_test::elementBits(m);
    std::sort(elements.begin(), elements.end());
    for (const auto& [r, c, f, v] : elements)
        note(p, std::to_string(r) + " " + std::to_string(c) + (f ? " fill " : " ") + v);
    for (int i = 1; i <= m->size; ++i)
        note(p, "diagonal " + std::to_string(i) + (m->diag[i] ? " " + std::to_string(m->diag[i]->row) : " none"));
}

// The 3 x 3 [[0, 1, 1], [1, 1, 0], [1, 0, 1]]: diagonal pivoting takes (2, 2)
// first, which makes (1, 1) a fill-in diagonal.
std::vector<Entry> fillDiagonalEntries() {
    return {{1, 2, 1}, {1, 3, 1.5L}, {2, 1, 2}, {2, 2, 1}, {3, 1, 1}, {3, 3, 3}};
}

// A position holding a fill-in of m (external numbering); 0, 0 when none.
std::pair<int, int> someFillin(SparseMatrix* m, bool diagonal) {
    spm::sync(m);
    for (int c = m->size; c >= 1; --c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol)
            if (e->fillin && (e->row == e->col) == diagonal)
                return {m->intToExtRowMap[e->row], m->intToExtColMap[e->col]};
    return {0, 0};
}

// The external position of a fill-in of the system once ordered (a diagonal
// one first when diagonalFirst, else an off-diagonal one first), found from
// a copy that keeps its fill-ins, so that looking makes none again in the
// matrix under test; {0, 0} when it has none.
std::pair<int, int> fillinOfOrdered(const std::vector<Entry>& es, bool diagonalFirst) {
    SparseMatrix* probe = mat_Create(0, 1, nullptr);
    probe->keepFillins = 1;
    load(probe, es, false);
    mat_PreOrder(probe);
    mat_ReorderWithGmin(probe, 1e-13L, 1e-3L, 0);
    auto rc = someFillin(probe, diagonalFirst);
    if (rc.first == 0) rc = someFillin(probe, !diagonalFirst);
    destroy(probe);
    return rc;
}

struct System {
    const char* name;
    std::vector<Entry> entries;
};

using Operation = std::function<void(SparseMatrix*, const std::vector<Entry>&, Picture&)>;

struct Case {
    const char* name;
    Operation run;
};

std::vector<Case> operations() {
    return {
        {"print",
         [](SparseMatrix* m, const std::vector<Entry>&, Picture& p) {
             FILE* f = std::tmpfile();
             ASSERT_NE(f, nullptr);
             note(p, "print " + std::to_string(mat_Print(m, f, "label")));
             std::rewind(f);
             char buf[4096];
             size_t got;
             std::string text;
             while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
             std::fclose(f);
             note(p, text);
         }},
        {"zero and add columns",
         [](SparseMatrix* m, const std::vector<Entry>&, Picture& p) {
             note(p, std::to_string(mat_ZeroColumn(m, 2)));
             note(p, std::to_string(mat_AddColumn(m, 2, 3)));
             note(p, std::to_string(mat_AddColumn(m, 1, mat_GetSize(m))));
             note(p, std::to_string(mat_FactorWithGmin(m, 0, 0)));
         }},
        {"strip fills and order again",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             mat_StripFills(m);
             note(p, std::to_string(mat_FillinCount(m)));
             load(m, es, false);
             note(p, std::to_string(mat_FactorWithGmin(m, 0, 0)));
         }},
        {"determinant",
         [](SparseMatrix* m, const std::vector<Entry>&, Picture& p) {
             LD re = 0, im = 0;
             int exponent = 0;
             note(p, std::to_string(mat_Determinant(m, &re, &im, &exponent)) + " " + bits(re) + " " + bits(im) + " " +
                         std::to_string(exponent));
         }},
        {"complex factor in order",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             std::vector<Entry> c = es;
             for (Entry& e : c) e.v = CLD(e.v.real(), e.v.real() / 8 + LD(e.row % 3));
             load(m, c, true);
             note(p, std::to_string(mat_FactorComplex(m)));
         }},
        {"complex reorder",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             std::vector<Entry> c = es;
             for (Entry& e : c) e.v = CLD(e.v.real(), e.v.real() / 8 + LD(e.col % 3));
             load(m, c, true);
             int exchanges = 0;
             note(p, std::to_string(mat_ReorderComplex(m, 1e-13L, 1e-3L, &exchanges)));
         }},
        {"re-pivoting from a weak step",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             // Every diagonal below the first third made tiny: the order
             // holds up to there and changes after.
             std::vector<Entry> weak = es;
             const int from = m->intToExtColMap[std::max(1, m->size / 3)];
             for (Entry& e : weak)
                 if (e.row == e.col && e.row != from && m->extToIntColMap[e.col] > m->size / 3) e.v *= 1e-9L;
             load(m, weak, false);
             note(p, std::to_string(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0)));
             for (int i = 1; i <= m->size; ++i)
                 note(p, std::to_string(m->intToExtRowMap[i]) + " " + std::to_string(m->intToExtColMap[i]));
         }},
        {"element asked for at a fill-in",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             auto [r, c] = fillinOfOrdered(es, false);
             ASSERT_NE(r, 0);
             SpElement* e = mat_GetElement(m, r, c);
             ASSERT_NE(e, nullptr);
             note(p, bits(e->real) + " " + bits(e->imag) + " " + std::to_string(mat_FillinCount(m)));
             load(m, es, false);
             e->real += 0.25L;
             note(p, std::to_string(mat_FactorWithGmin(m, 0, 0)));
         }},
        {"element asked for at a fill-in, then the fill-ins given back again",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             // The handed-out fill-in's record stays in its fill-in block,
             // which must outlive the next giving back.
             auto [r, c] = fillinOfOrdered(es, true);
             ASSERT_NE(r, 0);
             SpElement* e = mat_GetElement(m, r, c);
             ASSERT_NE(e, nullptr);
             for (int pass = 0; pass < 2; ++pass) {
                 load(m, es, false);
                 e->real += 0.5L;
                 note(p, std::to_string(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0)));
                 if (!m->keepFillins && mat_FillinCount(m) > 0) {
                     EXPECT_EQ(m->fillsDropped, 1);
                 }
             }
             load(m, es, false);
             e->real -= 0.25L;
             note(p, std::to_string(mat_FactorWithGmin(m, 0, 0)));
         }},
        {"gmin",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             for (int pass = 0; pass < 2; ++pass) {
                 load(m, es, false);
                 note(p, std::to_string(mat_FactorWithGmin(m, 0, 0.125L)));
             }
         }},
        {"gmin with a reordering",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             load(m, es, false);
             note(p, std::to_string(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0.0625L)));
         }},
        {"factor again without a clear",
         [](SparseMatrix* m, const std::vector<Entry>&, Picture& p) {
             note(p, std::to_string(mat_FactorWithGmin(m, 0, 0)));
             note(p, std::to_string(mat_FactorWithGminVariant(m, 0, 0)));
         }},
        {"product and scale",
         [](SparseMatrix* m, const std::vector<Entry>& es, Picture& p) {
             const int n = mat_GetSize(m);
             std::vector<rhsDouble> x(size_t(n) + 1), y(size_t(n) + 1);
             for (int i = 1; i <= n; ++i) x[size_t(i)] = LD(i % 4) + 0.5L;
             mat_Multiply(m, y.data(), x.data());
             for (int i = 1; i <= n; ++i) note(p, bits(y[size_t(i)]));
             mat_Scale(m, 3);
             load(m, es, false);
             note(p, std::to_string(mat_FactorWithGmin(m, 0, 0)));
         }},
    };
}

// Each operation on each system, from the state right after the first
// ordering and from the state after an in-order factorisation (factored
// values left in the plan): the matrix that gave its fill-ins back shows
// what the one that kept them shows.
TEST(SparseFillinRebuild, OperationsAfterTheFillinsWereGivenBack) {
    const System systems[] = {{"mesh", matrix_test::meshEntries(6, 3, false)},
                              {"fill-in diagonal", fillDiagonalEntries()}};
    for (const System& sys : systems) {
        for (bool factoredInOrder : {false, true}) {
            for (const Case& c : operations()) {
                SCOPED_TRACE(std::string(sys.name) + (factoredInOrder ? ", in order: " : ", ordered: ") + c.name);
                Picture pics[2];
                for (int keep = 0; keep < 2; ++keep) {
                    SparseMatrix* m = mat_Create(0, 1, nullptr);
                    m->keepFillins = keep;
                    load(m, sys.entries, false);
                    mat_PreOrder(m);
                    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
                    ASSERT_GT(mat_FillinCount(m), 0);
                    if (factoredInOrder) {
                        load(m, sys.entries, false);
                        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
                    }
                    // The one that may gives them back at once and keeps
                    // them given back through a clear, a load and a factor.
                    ASSERT_EQ(m->fillsDropped, keep ? 0 : 1);
                    c.run(m, sys.entries, pics[keep]);
                    finish(m, pics[keep]);
                    destroy(m);
                }
                ASSERT_EQ(pics[0].lines.size(), pics[1].lines.size());
                for (size_t i = 0; i < pics[0].lines.size(); ++i) EXPECT_EQ(pics[0].lines[i], pics[1].lines[i]) << i;
            }
        }
    }
}

// Between Newton iterations (clear, load, in-order factor, solve) nothing
// makes the fill-ins again, and the solutions are those of the matrix that
// kept them, also when a load repeats the last one (the factors are kept).
TEST(SparseFillinRebuild, NewtonIterationsKeepThemGivenBack) {
    const std::vector<Entry> es = matrix_test::meshEntries(9, 5, false);
    SparseMatrix* ms[2];
    for (int keep = 0; keep < 2; ++keep) {
        ms[keep] = mat_Create(0, 1, nullptr);
        ms[keep]->keepFillins = keep;
        load(ms[keep], es, false);
        ASSERT_EQ(mat_ReorderWithGmin(ms[keep], 1e-13L, 1e-3L, 0), MAT_OK);
    }
    const int n = mat_GetSize(ms[0]);
    for (int iteration = 0; iteration < 4; ++iteration) {
        SCOPED_TRACE(iteration);
        // Iteration 2 repeats iteration 1's load.
        const LD scale[] = {1, 1.0625L, 1.0625L, 1.125L};
        std::vector<Entry> it = es;
        for (Entry& e : it) e.v *= scale[iteration];
        std::vector<rhsDouble> x[2];
        for (int keep = 0; keep < 2; ++keep) {
            load(ms[keep], it, false);
            ASSERT_EQ(mat_FactorWithGmin(ms[keep], 0, 0), MAT_OK);
            x[keep].assign(size_t(n) + 1, 0);
            for (int i = 1; i <= n; ++i) x[keep][size_t(i)] = LD(i % 3);
            mat_Solve(ms[keep], x[keep].data());
        }
        EXPECT_EQ(ms[0]->fillsDropped, 1);
        EXPECT_EQ(ms[0]->fillValues.count, 0);
        for (int i = 1; i <= n; ++i) ASSERT_EQ(bits(x[0][size_t(i)]), bits(x[1][size_t(i)])) << i;
    }
    EXPECT_EQ(ms[0]->refactorsSkipped, 1);
    EXPECT_EQ(ms[1]->refactorsSkipped, 1);
    for (SparseMatrix* m : ms) destroy(m);
}

}  // namespace
