// Sparse matrix: the real in-order factor keeps the lower part of a column
// split into two doubles where every value of the column splits, and as long
// doubles where one does not. Whatever reads the factor next (a solve of any
// kind, the elements, a complex or truncated factorisation, a factorisation
// kept for an unchanged load) must see the same values as from a matrix
// that never held a split column.
#include "matrix/SparseMatrix.h"
#include "matrix/tests/MatrixTestSystems.h"

#include "matrix/SpMatrixInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using matrix_test::bits;
using matrix_test::elementBits;
using matrix_test::Entry;
using matrix_test::LD;
using matrix_test::loadThrough;
using matrix_test::meshEntries;

// A mesh whose values at some nodes lie beyond the double range (their
// columns cannot split) among ordinary ones, real or complex.
std::vector<Entry> mixedMesh(bool complex, unsigned seed) {
    auto scale = [](int i) { return i % 17 == 3 ? 1e200L : i % 23 == 5 ? 1e-170L : 1.0L; };
    std::vector<Entry> es = meshEntries(12, seed, complex);
    for (Entry& e : es) e.v *= scale(e.row) * scale(e.col);
    return es;
}

// The bits of every kind of solve the matrix offers in its present mode.
std::string solveBits(SparseMatrix* m) {
    const int n = mat_GetSize(m);
    auto rhs = [n](int a, int b) {
        std::vector<rhsDouble> v(size_t(n) + 1);
        for (int i = 1; i <= n; ++i) v[size_t(i)] = LD(i % a) - LD(b);
        return v;
    };
    std::string s;
    auto note = [&](const char* what, const std::vector<rhsDouble>& v) {
        s += what;
        for (int i = 1; i <= n; ++i) s += bits(v[size_t(i)]);
        s += "\n";
    };
    std::vector<rhsDouble> re = rhs(7, 3), im = rhs(5, 2);
    if (m->complex) {
        mat_SolveComplex(m, re.data(), im.data());
        note("complex re ", re);
        note("complex im ", im);
        re = rhs(7, 3), im = rhs(5, 2);
        mat_SolveTransposed(m, re.data(), im.data());
        note("transposed re ", re);
        note("transposed im ", im);
        return s;
    }
    mat_Solve(m, re.data());
    note("solve ", re);
    re = rhs(7, 3);
    mat_SolveTransposed(m, re.data(), nullptr);
    note("transposed ", re);
    re = rhs(7, 3);
    mat_SolveAlternate(m, re.data());
    note("truncated ", re);
    return s;
}

int splitColumns(const SparseMatrix* m) {
    int split = 0;
    for (int c = 1; m->plan && m->plan->splitOk && c <= m->size; ++c) split += m->plan->splitOk[c] != 0;
    return split;
}

struct Rig {
    SparseMatrix* m = nullptr;
    std::vector<SpElement*> ptr;
};

// The common start: ordered from the first load, through the element
// pointers a device would keep.
Rig ordered() {
    Rig r;
    r.m = mat_Create(0, 1, nullptr);
    loadThrough(r.m, r.ptr, mixedMesh(false, 41), false);
    EXPECT_EQ(mat_ReorderWithGmin(r.m, 0, 1e-3L, 0), MAT_OK);
    return r;
}

// A real in-order factorisation that leaves split columns and whole ones.
void realFactor(Rig& r, unsigned seed) {
    loadThrough(r.m, r.ptr, mixedMesh(false, seed), false);
    ASSERT_EQ(mat_FactorWithGmin(r.m, 0, 0), MAT_OK);
    const int split = splitColumns(r.m);
    EXPECT_GT(split, 0);
    EXPECT_LT(split, r.m->size);
}

// Each case: what follows a real factorisation with split columns (after),
// against a matrix of the same order that only ran the last step (alone).
struct Case {
    const char* name;
    std::function<void(Rig&)> last;
};

TEST(SparseSplitLower, WhatFollowsASplitFactorSeesTheSameValues) {
    const std::vector<Case> cases = {
        {"complex factor",
         [](Rig& r) {
             loadThrough(r.m, r.ptr, mixedMesh(true, 43), true);
             ASSERT_EQ(mat_FactorComplex(r.m), MAT_OK);
         }},
        {"truncated factor",
         [](Rig& r) {
             loadThrough(r.m, r.ptr, mixedMesh(false, 44), false);
             ASSERT_EQ(mat_FactorWithGminVariant(r.m, 0, 0), MAT_OK);
         }},
        {"real factor again",
         [](Rig& r) {
             loadThrough(r.m, r.ptr, mixedMesh(false, 45), false);
             ASSERT_EQ(mat_FactorWithGmin(r.m, 0, 0), MAT_OK);
         }},
        {"re-pivoting factor keeping the order",
         [](Rig& r) {
             loadThrough(r.m, r.ptr, mixedMesh(false, 46), false);
             ASSERT_EQ(mat_ReorderWithGmin(r.m, 0, 1e-3L, 0), MAT_OK);
         }},
        {"unchanged load",
         [](Rig& r) {
             loadThrough(r.m, r.ptr, mixedMesh(false, 42), false);
             ASSERT_EQ(mat_FactorWithGmin(r.m, 0, 0), MAT_OK);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig after = ordered(), alone = ordered();
        realFactor(after, 42);
        c.last(after);
        c.last(alone);
        EXPECT_EQ(solveBits(after.m), solveBits(alone.m));
        // Through the pointers handed out, once the elements are read.
        ASSERT_EQ(elementBits(after.m), elementBits(alone.m));
        for (size_t i = 0; i < after.ptr.size(); ++i)
            ASSERT_EQ(bits(after.ptr[i]->real) + bits(after.ptr[i]->imag),
                      bits(alone.ptr[i]->real) + bits(alone.ptr[i]->imag))
                << "element " << i;
        mat_Destroy(after.m);
        mat_Destroy(alone.m);
    }
}

// The solves read a split column as its values: the same bits before the
// elements are read (the factor split), after (made whole again), from the
// whole factors kept for an unchanged load, and from a split factor again.
TEST(SparseSplitLower, SolvesReadSplitColumnsAsTheirValues) {
    Rig r = ordered();
    realFactor(r, 42);
    const std::string split = solveBits(r.m);
    const auto elements = elementBits(r.m);
    EXPECT_EQ(splitColumns(r.m), 0);
    EXPECT_EQ(solveBits(r.m), split);
    const long skipped = r.m->refactorsSkipped;
    loadThrough(r.m, r.ptr, mixedMesh(false, 42), false);
    ASSERT_EQ(mat_FactorWithGmin(r.m, 0, 0), MAT_OK);
    EXPECT_EQ(r.m->refactorsSkipped, skipped + 1);
    EXPECT_EQ(solveBits(r.m), split);
    realFactor(r, 45);
    realFactor(r, 42);
    EXPECT_EQ(r.m->refactorsSkipped, skipped + 1);
    EXPECT_EQ(solveBits(r.m), split);
    EXPECT_EQ(elementBits(r.m), elements);
    mat_Destroy(r.m);
}

// A lower value splits when its two halves give it back bit for bit, which
// near the ends of the double range depends on its low bits; every value,
// split or not, reads back as itself. Each case is the one lower value of a
// column, factored in the order of a first, plain load.
TEST(SparseSplitLower, ValuesAtTheEdgesOfTheDoubleRangeReadBackAsThemselves) {
    // 2^e times a significand with its lowest bits set (2^63 is its leading bit).
    auto withLowBits = [](int e, uint64_t low) { return std::ldexp(LD(uint64_t(1) << 63 | low), e - 63); };
    struct Case {
        const char* what;
        LD v;
        bool splits;
    } cases[] = {
        {"ordinary", withLowBits(0, 0x3FF), true},
        {"rounds half up", withLowBits(0, 0xC00), true},
        {"high end, low bits", withLowBits(1022, 0x7FF), true},
        {"rounds up past the largest double", withLowBits(1023, 0x7FFFFFFFFFFFFFFF), false},
        {"beyond the double range", withLowBits(1100, 1), false},
        {"low end of the quick form", withLowBits(-959, 0x7FF), true},
        {"below it, low half still a double", withLowBits(-1000, 0x401), true},
        {"low half below the smallest double", withLowBits(-1020, 1), false},
        {"high half a subnormal", withLowBits(-1040, 0x801), false},
        {"negative", -withLowBits(-600, 0x5A5), true},
        {"+0", 0.0L, true},
        {"-0", -0.0L, false},
    };
    for (const Case& c : cases) {
        SparseMatrix* m = mat_Create(0, 1, nullptr);
        SpElement* e[4] = {mat_GetElement(m, 1, 1), mat_GetElement(m, 1, 2), mat_GetElement(m, 2, 1),
                           mat_GetElement(m, 2, 2)};
        auto load = [&](LD off) {
            mat_Clear(m);
            e[0]->real = 1;
            e[1]->real = off;
            e[2]->real = off;
            e[3]->real = 1;
        };
        load(0.25L);
        ASSERT_EQ(mat_ReorderWithGmin(m, 0, 1e-3L, 0), MAT_OK) << c.what;
        // Symmetric, so the first column's one lower value is the value
        // whichever column comes first.
        load(c.v);
        ASSERT_EQ(mat_FactorInOrder(m, 0), MAT_OK) << c.what;
        const spm::Plan& p = *m->plan;
        ASSERT_EQ(p.colStart[2] - p.colDiag[1], 2) << c.what;
        EXPECT_EQ(p.splitOk[1] != 0, c.splits) << c.what;
        EXPECT_EQ(bits(spm::lowerValue(p, 1, p.colDiag[1] + 1)), bits(c.v)) << c.what;
        mat_Destroy(m);
    }
}

}  // namespace
