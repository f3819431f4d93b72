// Sparse matrix: the in-order refactorisation against a plain column-by-column
// reference, bit for bit, and the reuse of factors when a load changes nothing.
#include "matrix/SparseMatrix.h"
#include "matrix/tests/MatrixTestSystems.h"

#include "matrix/SpMatrixInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using matrix_test::CLD;
using matrix_test::Entry;
using matrix_test::LD;
using matrix_test::meshEntries;

// Circuit-like: local couplings, occasional long wires, and voltage-source
// branches with zero diagonals joined so that no loop of sources forms.
std::vector<Entry> circuitEntries(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> near(-30, 30), any(1, n);
    std::uniform_real_distribution<double> g(1e-4, 1e-1);
    std::vector<Entry> es;
    const int nodes = n - n / 50;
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
            if (b >= 1 && b <= nodes && b != a) conductance(a, b, LD(g(rng)));
        }
        if (a % 97 == 0) {
            int b = any(rng) % nodes + 1;
            if (b != a) conductance(a, b, LD(g(rng)));
        }
    }
    std::vector<int> group(size_t(nodes) + 1);
    for (int i = 0; i <= nodes; ++i) group[size_t(i)] = i;
    auto root = [&group](int a) {
        while (group[size_t(a)] != a) a = group[size_t(a)] = group[size_t(group[size_t(a)])];
        return a;
    };
    for (int br = nodes + 1; br <= n; ++br) {
        int p, q;
        do {
            p = any(rng) % nodes + 1;
            q = (br % 3 == 0) ? 0 : (any(rng) % nodes + 1);
            if (q == p) q = 0;
        } while (root(p) == root(q));
        group[size_t(root(p))] = root(q);
        es.push_back({p, br, 1});
        es.push_back({br, p, 1});
        if (q) {
            es.push_back({q, br, -1});
            es.push_back({br, q, -1});
        }
    }
    return es;
}

// Random unsymmetric entries; with a weak diagonal, a strong permuted one keeps
// the matrix regular and forces off-diagonal pivots.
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
    if (weakDiagonal)
        for (int i = 1; i <= n; ++i) es.push_back({i, (i % n) + 1, CLD(3 + u(rng), complex ? u(rng) : 0)});
    return es;
}

void load(SparseMatrix* m, const std::vector<Entry>& es, bool complex) {
    complex ? mat_ClearComplex(m) : mat_Clear(m);
    for (const Entry& e : es) {
        SpElement* el = mat_GetElement(m, e.row, e.col);
        el->real += e.v.real();
        if (complex) el->imag += e.v.imag();
    }
}

// Values by element, read from and compared with the element slots.
struct Value {
    LD re, im;
};
using Values = std::unordered_map<const SpMatrixElement*, Value>;

Values snapshot(const SparseMatrix* m) {
    Values v;
    for (int c = 1; c <= m->size; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) v[e] = {e->v->real, e->v->imag};
    return v;
}

LD cut(LD v, bool truncate) { return truncate ? spm::trunc56(v) : v; }

// The in-order factorisation as one plain loop over the element lists: column
// k is scattered, then updated by each column j above its diagonal in
// ascending order, one multiply-add at a time.
void referenceFactor(const SparseMatrix* m, Values& v, bool complex, bool truncate) {
    const int n = m->size;
    std::vector<LD> xr(size_t(n) + 1), xi(size_t(n) + 1), rr(size_t(n) + 1), ri(size_t(n) + 1);
    for (int k = 1; k <= n; ++k) {
        for (const SpMatrixElement* e = m->firstInCol[k]; e; e = e->nextInCol) {
            xr[size_t(e->row)] = v[e].re;
            xi[size_t(e->row)] = v[e].im;
        }
        for (const SpMatrixElement* e = m->firstInCol[k]; e && e->row < k; e = e->nextInCol) {
            const size_t j = size_t(e->row);
            if (complex) {
                const LD ar = xr[j], ai = xi[j];
                const LD ur = ar * rr[j] - ai * ri[j];
                const LD ui = ar * ri[j] + ai * rr[j];
                v[e] = {ur, ui};
                for (const SpMatrixElement* l = m->diag[j]->nextInCol; l; l = l->nextInCol) {
                    const size_t r = size_t(l->row);
                    xr[r] -= ur * v[l].re - ui * v[l].im;
                    xi[r] -= ur * v[l].im + ui * v[l].re;
                }
            } else {
                const LD u = cut(xr[j] * rr[j], truncate);
                v[e].re = u;
                for (const SpMatrixElement* l = m->diag[j]->nextInCol; l; l = l->nextInCol) {
                    LD& xs = xr[size_t(l->row)];
                    if (truncate)
                        xs = spm::trunc56(xs - spm::trunc56(u * v[l].re));
                    else
                        xs -= u * v[l].re;
                }
            }
        }
        const SpMatrixElement* d = m->diag[k];
        ASSERT_NE(d, nullptr);
        for (const SpMatrixElement* l = d->nextInCol; l; l = l->nextInCol) {
            v[l].re = xr[size_t(l->row)];
            if (complex) v[l].im = xi[size_t(l->row)];
        }
        if (complex) {
            const LD re = xr[size_t(k)], im = xi[size_t(k)];
            LD rre, rim;
            if ((re >= im && re > -im) || (re < im && re <= -im)) {
                LD r = im / re, dd = re + im * r;
                rre = 1 / dd;
                rim = -r / dd;
            } else {
                LD r = re / im, dd = im + re * r;
                rre = r / dd;
                rim = -1 / dd;
            }
            rr[size_t(k)] = rre;
            ri[size_t(k)] = rim;
            v[d] = {rre, rim};
        } else {
            LD r = 1 / xr[size_t(k)];
            if (truncate && k > 1) r = spm::trunc56(r);
            rr[size_t(k)] = r;
            v[d].re = r;
        }
    }
}

bool sameBits(LD a, LD b) { return std::memcmp(&a, &b, 10) == 0; }

// Every factored value as the elements give it back, against the reference.
void expectFactorsEqual(SparseMatrix* m, const Values& ref, bool complex, const std::string& what) {
    long compared = 0, differ = 0;
    for (int c = 1; c <= m->size; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            // Asking for the element is what makes the factored values visible.
            SpElement* el = mat_GetElement(m, m->intToExtRowMap[e->row], m->intToExtColMap[e->col]);
            ASSERT_EQ(el, e->v);
            const Value& r = ref.at(e);
            ++compared;
            if (!sameBits(el->real, r.re) || (complex && !sameBits(el->imag, r.im))) ++differ;
        }
    EXPECT_EQ(differ, 0) << what << ": " << differ << " of " << compared << " values differ";
    EXPECT_EQ(compared, mat_ElementCount(m)) << what;
}

// Columns that start a run of at least four columns of one supernode: the
// blocked update is exercised.
int blockedColumns(const SparseMatrix* m) {
    int count = 0;
    for (int j = 1; j <= m->size; ++j)
        if (m->plan->snodeEnd[j] >= j + 3) ++count;
    return count;
}

// Positions where a column updating column k alone leaves the first row
// below its diagonal to be read at once: as the next column's multiplier or
// as k's pivot. A chain of single columns (a ladder) is made of these.
int chainedUpdates(const SparseMatrix* m) {
    const spm::Plan& p = *m->plan;
    int count = 0;
    for (int k = 1; k <= p.n; ++k)
        for (int t = p.colStart[k]; t < p.colDiag[k]; ++t) {
            const int j = p.colRow[t];
            if (p.blockWidth[t] != 1 || p.colDiag[j] + 1 >= p.colStart[j + 1]) continue;
            const int first = p.colRow[p.colDiag[j] + 1];
            if (first == (t + 1 < p.colDiag[k] ? p.colRow[t + 1] : k)) ++count;
        }
    return count;
}

struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool complex;
    LD relThreshold;
    bool chain = false;  // a chain of single columns, no supernode to block
};

// A ladder of n nodes: a conductance between neighbours and one to ground at
// each node (an RC line at one time step). Tridiagonal: each column updates
// the next one alone.
std::vector<Entry> ladderEntries(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    std::vector<Entry> es;
    for (int a = 1; a <= n; ++a) {
        es.push_back({a, a, 1e-2L * LD(u(rng))});
        if (a == n) break;
        const LD g = LD(u(rng));
        es.push_back({a, a, g});
        es.push_back({a + 1, a + 1, g});
        es.push_back({a, a + 1, -g});
        es.push_back({a + 1, a, -g});
    }
    return es;
}

// An AC point of the circuit: a susceptance beside every conductance.
std::vector<Entry> withSusceptance(std::vector<Entry> es) {
    for (Entry& e : es)
        if (std::abs(e.v.real()) != 1) e.v = CLD(e.v.real(), 0.37L * e.v.real());
    return es;
}

// The ladder with a wire from every 40th node to one 7 further on: the
// chain breaks where the wires join it.
std::vector<Entry> tappedLadder(int n, unsigned seed) {
    std::vector<Entry> es = ladderEntries(n, seed);
    for (int a = 40; a + 7 <= n; a += 40) {
        es.push_back({a, a, 0.3L});
        es.push_back({a + 7, a + 7, 0.3L});
        es.push_back({a, a + 7, -0.3L});
        es.push_back({a + 7, a, -0.3L});
    }
    return es;
}

std::vector<Case> cases() {
    return {
        {"mesh", meshEntries(30, 1, false), false, 1e-3L},
        {"circuit", circuitEntries(3000, 12345), false, 1e-3L},
        {"unsymmetric", randomEntries(400, 0.008, 7, false, false), false, 1e-3L},
        {"weak diagonal", randomEntries(250, 0.015, 9, false, true), false, 0.5L},
        {"complex mesh", meshEntries(24, 3, true), true, 1e-3L},
        {"complex unsymmetric", randomEntries(300, 0.01, 11, true, false), true, 1e-3L},
        {"complex circuit", withSusceptance(circuitEntries(2000, 77)), true, 1e-3L},
        {"ladder", ladderEntries(2000, 13), false, 1e-3L, true},
        {"complex ladder", withSusceptance(ladderEntries(500, 17)), true, 1e-3L, true},
        {"ladder with taps", tappedLadder(2000, 19), false, 1e-3L, true},
    };
}

// Values of a later Newton iteration: every entry changed a little.
std::vector<Entry> perturbed(std::vector<Entry> es, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.8, 1.25);
    for (Entry& e : es) e.v *= LD(u(rng));
    return es;
}

TEST(SparseRefactor, BitIdenticalToColumnByColumnFactor) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SparseMatrix* m = mat_Create(0, 1, nullptr);
        ASSERT_NE(m, nullptr);
        load(m, c.entries, c.complex);
        mat_PreOrder(m);
        ASSERT_EQ(c.complex ? mat_ReorderComplex(m, 1e-13L, c.relThreshold, nullptr)
                            : mat_ReorderWithGmin(m, 1e-13L, c.relThreshold, 0),
                  MAT_OK);
        if (c.chain)
            EXPECT_GT(chainedUpdates(m), m->size / 2);
        else
            EXPECT_GT(blockedColumns(m), 0);

        // A refactorisation of new values.
        load(m, perturbed(c.entries, 5), c.complex);
        Values ref = snapshot(m);
        referenceFactor(m, ref, c.complex, false);
        ASSERT_EQ(c.complex ? mat_FactorComplex(m) : mat_FactorWithGmin(m, 0, 0), MAT_OK);
        expectFactorsEqual(m, ref, c.complex, "refactor");

        // Factoring again without a clear factors the factored values.
        Values again = snapshot(m);
        referenceFactor(m, again, c.complex, false);
        ASSERT_EQ(c.complex ? mat_FactorComplex(m) : mat_FactorWithGmin(m, 0, 0), MAT_OK);
        expectFactorsEqual(m, again, c.complex, "factor without a clear");

        if (!c.complex) {
            // With gmin on the diagonal, and in the truncated mode.
            load(m, perturbed(c.entries, 6), false);
            Values g = snapshot(m);
            for (int i = 1; i <= m->size; ++i) g[m->diag[i]].re += 1e-12L;
            referenceFactor(m, g, false, false);
            ASSERT_EQ(mat_FactorWithGmin(m, 0, 1e-12L), MAT_OK);
            expectFactorsEqual(m, g, false, "gmin");

            load(m, perturbed(c.entries, 7), false);
            Values t = snapshot(m);
            referenceFactor(m, t, false, true);
            ASSERT_EQ(mat_FactorWithGminVariant(m, 0, 0), MAT_OK);
            expectFactorsEqual(m, t, false, "truncated");
        }
        mat_Destroy(m);
    }
}

// The factor loops' cut against the stored one: every sign, exponent and
// low-byte pattern, including zeros, denormals, infinities and NaNs.
TEST(SparseRefactor, FastCutMatchesTheStoredCut) {
    auto bitsOf = [](uint64_t mant, uint16_t signExp) {
        unsigned char b[16] = {};
        std::memcpy(b, &mant, 8);
        std::memcpy(b + 8, &signExp, 2);
        LD v;
        std::memcpy(&v, b, sizeof v);
        return v;
    };
    std::vector<LD> values = {0.0L,
                              -0.0L,
                              1.0L,
                              -1.0L,
                              std::numeric_limits<LD>::infinity(),
                              -std::numeric_limits<LD>::infinity(),
                              std::numeric_limits<LD>::quiet_NaN(),
                              std::numeric_limits<LD>::max(),
                              std::numeric_limits<LD>::min(),
                              std::numeric_limits<LD>::denorm_min(),
                              std::nextafter(1.0L, 2.0L)};
    std::mt19937_64 rng(99);
    const uint16_t exps[] = {0x0000, 0x0001, 0x3fff, 0x7ffe, 0x7fff};
    for (uint16_t e : exps)
        for (uint16_t sign : {uint16_t(0), uint16_t(0x8000)})
            for (int i = 0; i < 64; ++i) values.push_back(bitsOf(rng() | (e ? 1ULL << 63 : 0), uint16_t(e | sign)));
    for (int i = 0; i < 200000; ++i) values.push_back(bitsOf(rng() | 1ULL << 63, uint16_t(rng())));
    long differ = 0;
    for (LD v : values) {
        const LD a = spm::trunc56(v), b = spm::trunc56Fast(v);
        if (std::memcmp(&a, &b, 10) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0) << "of " << values.size();
}

std::vector<LD> solveOnes(SparseMatrix* m) {
    std::vector<LD> x(size_t(mat_GetSize(m)) + 1, 1.0L);
    x[0] = 0;
    mat_Solve(m, x.data());
    return x;
}

TEST(SparseRefactor, UnchangedLoadKeepsTheFactors) {
    auto es = meshEntries(12, 21, false);
    es.push_back({1, 3, 0});  // an element that holds +0
    SparseMatrix* m = mat_Create(0, 1, nullptr);
    load(m, es, false);
    ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
    // The factors of a reordering come from another elimination: refactor once.
    load(m, es, false);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    EXPECT_EQ(m->refactorsSkipped, 0);
    const auto x1 = solveOnes(m);

    load(m, es, false);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    EXPECT_EQ(m->refactorsSkipped, 1);
    const auto x2 = solveOnes(m);
    for (size_t i = 1; i < x1.size(); ++i) ASSERT_TRUE(sameBits(x1[i], x2[i])) << i;
    // The elements read as factored, as after any factorisation.
    load(m, es, false);
    Values fresh = snapshot(m);
    referenceFactor(m, fresh, false, false);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    EXPECT_EQ(m->refactorsSkipped, 2);
    expectFactorsEqual(m, fresh, false, "skipped");

    struct Change {
        const char* what;
        std::function<int()> run;
    };
    SpElement* corner = mat_GetElement(m, 1, 1);
    SpElement* zero = mat_GetElement(m, 1, 3);
    const std::vector<Change> changes = {
        // One value changed in its last bit.
        {"last bit",
         [&] {
             load(m, es, false);
             corner->real = std::nextafter(corner->real, 10.0L);
             return mat_FactorWithGmin(m, 0, 0);
         }},
        // gmin lands on the diagonal values.
        {"gmin",
         [&] {
             load(m, es, false);
             return mat_FactorWithGmin(m, 0, 1e-12L);
         }},
        // The truncated factorisation of the same values.
        {"mode",
         [&] {
             load(m, es, false);
             return mat_FactorWithGminVariant(m, 0, 0);
         }},
        // No clear: the factored values are factored again.
        {"no clear", [&] { return mat_FactorWithGmin(m, 0, 0); }},
        // A zero of the other sign.
        {"negative zero",
         [&] {
             load(m, es, false);
             zero->real = -zero->real;
             return mat_FactorWithGmin(m, 0, 0);
         }},
    };
    for (const Change& c : changes) {
        // Settle on the plain factors of es first.
        load(m, es, false);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        load(m, es, false);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        const long skipped = m->refactorsSkipped;
        ASSERT_EQ(c.run(), MAT_OK) << c.what;
        EXPECT_EQ(m->refactorsSkipped, skipped) << c.what;
    }
    mat_Destroy(m);
}

// The update loops read most lower-factor values as two doubles; values that
// do not split exactly (beyond the double range, below it, -0) must be read
// from their 80-bit slots, and the factors stay those of the reference.
TEST(SparseRefactor, ValuesOutsideTheDoubleRangeKeepTheirBits) {
    // Scaled as D A D, so that the system stays as well conditioned as the
    // mesh: values between two large (small) nodes leave the double range.
    auto scale = [](int i) { return i % 17 == 3 ? 1e200L : i % 23 == 5 ? 1e-170L : 1.0L; };
    std::vector<Entry> es = meshEntries(14, 41, false);
    for (Entry& e : es) e.v *= scale(e.row) * scale(e.col);
    SparseMatrix* m = mat_Create(0, 1, nullptr);
    load(m, es, false);
    ASSERT_EQ(mat_ReorderWithGmin(m, 0, 1e-3L, 0), MAT_OK);
    load(m, perturbed(es, 42), false);
    // A lower value of -0 (a load adds onto +0 and cannot make one).
    SpMatrixElement* negZero = nullptr;
    for (int c = 1; c <= m->size && !negZero; ++c)
        if (m->diag[c] && m->diag[c]->nextInCol && m->diag[c]->nextInCol->fillin) negZero = m->diag[c]->nextInCol;
    ASSERT_NE(negZero, nullptr);
    negZero->v->real = -0.0L;
    Values ref = snapshot(m);
    referenceFactor(m, ref, false, false);
    ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
    int split = 0, whole = 0;
    for (int c = 1; c <= m->size; ++c) (m->plan->splitOk[c] ? split : whole)++;
    EXPECT_GT(split, 0);
    EXPECT_GT(whole, 0);
    expectFactorsEqual(m, ref, false, "mixed magnitudes");
    mat_Destroy(m);
}

// The plain solve as one loop over the factored element lists: forward by
// columns (a zero entry makes no update), backward by rows with the sum in
// ascending column order.
std::vector<LD> referenceSolve(SparseMatrix* m, const std::vector<LD>& b) {
    spm::sync(m);
    const int n = m->size;
    std::vector<LD> x(size_t(n) + 1), out(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) x[size_t(i)] = b[size_t(m->intToExtRowMap[i])];
    for (int i = 1; i <= n; ++i) {
        if (x[size_t(i)] == 0) continue;
        const LD t = x[size_t(i)] * m->diag[i]->v->real;
        x[size_t(i)] = t;
        for (const SpMatrixElement* l = m->diag[i]->nextInCol; l; l = l->nextInCol) x[size_t(l->row)] -= t * l->v->real;
    }
    for (int i = n; i >= 1; --i) {
        LD sum = 0;
        for (const SpMatrixElement* u = m->diag[i]->nextInRow; u; u = u->nextInRow)
            sum += u->v->real * x[size_t(u->col)];
        x[size_t(i)] -= sum;
    }
    for (int i = 1; i <= n; ++i) out[size_t(m->intToExtColMap[i])] = x[size_t(i)];
    return out;
}

// The solve runs the columns of a supernode together; its results stay
// those of the column loop bit for bit, also for right-hand sides with
// zeros (whose columns make no update) and a -0.
TEST(SparseRefactor, BlockedSolveMatchesTheColumnLoop) {
    // Two meshes side by side: a source in one leaves the other at zero, where
    // the sign of each zero shows whether a column of zeros made an update.
    std::vector<Entry> twoMeshes = meshEntries(12, 53, false);
    for (Entry e : meshEntries(12, 54, false)) {
        e.row += 144;
        e.col += 144;
        twoMeshes.push_back(e);
    }
    std::vector<Case> all = cases();
    all.push_back({"two meshes", twoMeshes, false, 1e-3L});
    for (const Case& c : all) {
        if (c.complex) continue;
        SCOPED_TRACE(c.name);
        SparseMatrix* m = mat_Create(0, 1, nullptr);
        load(m, c.entries, false);
        mat_PreOrder(m);
        ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, c.relThreshold, 0), MAT_OK);
        load(m, perturbed(c.entries, 51), false);
        ASSERT_EQ(mat_FactorWithGmin(m, 0, 0), MAT_OK);
        // The ladder is solved keeping each step's value in a register, the
        // others as they are.
        EXPECT_EQ(m->plan->chainSolve != 0, c.chain);
        const size_t n = size_t(m->size);
        std::mt19937_64 rng(52);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<std::vector<LD>> rhs(3, std::vector<LD>(n + 1, 0.0L));
        for (size_t i = 1; i <= n; ++i) rhs[0][i] = LD(u(rng));
        rhs[1][n / 3] = 1;  // one source: most columns see a zero
        for (size_t i = 1; i <= n; i += 7) rhs[2][i] = LD(u(rng)) * 1e-3L;
        for (size_t i = n / 2 + 1; i <= n; i += 2) rhs[1][i] = -0.0L;
        for (size_t r = 0; r < rhs.size(); ++r) {
            std::vector<LD> x = rhs[r];
            mat_Solve(m, x.data());
            const std::vector<LD> ref = referenceSolve(m, rhs[r]);
            long differ = 0;
            for (size_t i = 1; i <= n; ++i) differ += !sameBits(x[i], ref[i]);
            EXPECT_EQ(differ, 0) << "right-hand side " << r;
        }
        mat_Destroy(m);
    }
}

// Every element of two matrices of one structure, walked in internal order,
// with the pivot order: the same positions, the same bits.
void expectSameFactors(SparseMatrix* a, SparseMatrix* b, const std::string& what) {
    spm::sync(a);
    spm::sync(b);
    ASSERT_EQ(a->size, b->size) << what;
    long differ = 0, compared = 0;
    for (int i = 1; i <= a->size; ++i) {
        ASSERT_EQ(a->intToExtRowMap[i], b->intToExtRowMap[i]) << what << " row " << i;
        ASSERT_EQ(a->intToExtColMap[i], b->intToExtColMap[i]) << what << " column " << i;
        const SpMatrixElement *x = a->firstInCol[i], *y = b->firstInCol[i];
        for (; x && y; x = x->nextInCol, y = y->nextInCol, ++compared) {
            ASSERT_EQ(x->row, y->row) << what << " column " << i;
            if (!sameBits(x->v->real, y->v->real)) ++differ;
        }
        ASSERT_TRUE(!x && !y) << what << ": column " << i << " differs in length";
    }
    EXPECT_EQ(differ, 0) << what << ": " << differ << " of " << compared << " values differ";
    EXPECT_EQ(a->error, b->error) << what;
    EXPECT_EQ(a->fillinCount, b->fillinCount) << what;
}

// Reordering an ordered matrix keeps the order from every pivot that passes
// the relative test. Done in order on the plan when all of them pass, it must
// give the elimination on the element lists bit for bit; when one fails, the
// order changes from that step exactly as there.
TEST(SparseRefactor, RepivotingInOrderMatchesTheListElimination) {
    for (const Case& c : cases()) {
        if (c.complex) continue;
        SCOPED_TRACE(c.name);
        SparseMatrix* fast = mat_Create(0, 1, nullptr);
        SparseMatrix* lists = mat_Create(0, 1, nullptr);
        for (SparseMatrix* m : {fast, lists}) {
            load(m, c.entries, false);
            mat_PreOrder(m);
            ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, c.relThreshold, 0), MAT_OK);
        }
        struct Load {
            const char* what;
            std::vector<Entry> entries;
            LD gmin;
        };
        std::vector<Load> loads = {{"new values", perturbed(c.entries, 31), 0},
                                   {"with gmin", perturbed(c.entries, 32), 1e-9L}};
        // An entry below a pivot in the middle of the order made huge: that
        // pivot fails the relative test, the order must change there, and
        // only there.
        std::vector<Entry> weak = perturbed(c.entries, 33);
        int step = fast->size / 2, victimCol = 0, below = 0;
        for (; step < fast->size && !below; ++step) {
            victimCol = fast->intToExtColMap[step];
            for (const Entry& e : weak)
                if (e.col == victimCol && fast->extToIntRowMap[e.row] > step) below = e.row;
        }
        --step;
        ASSERT_NE(below, 0);
        for (Entry& e : weak)
            if (e.row == below && e.col == victimCol) e.v *= 1e30L;
        loads.push_back({"weak pivot", weak, 0});
        for (const Load& l : loads) {
            SCOPED_TRACE(l.what);
            std::vector<int> rows(fast->intToExtRowMap + 1, fast->intToExtRowMap + fast->size + 1);
            std::vector<int> cols(fast->intToExtColMap + 1, fast->intToExtColMap + fast->size + 1);
            load(fast, l.entries, false);
            load(lists, l.entries, false);
            const int rf = mat_ReorderWithGmin(fast, 1e-13L, c.relThreshold, l.gmin);
            // The list elimination, as the reordering runs it.
            if (l.gmin != 0)
                for (int i = 1; i <= lists->size; ++i)
                    if (lists->diag[i]) lists->diag[i]->v->real += l.gmin;
            lists->complex = 0;
            const int rl = mat_ReorderAndFactor(lists, nullptr, c.relThreshold, 1e-13L, 1, 0);
            ASSERT_EQ(rf, rl);
            // Factors left in the plan only: the in-order path made them.
            const bool weakPivot = std::string(l.what) == "weak pivot";
            EXPECT_EQ(fast->plan->pending != 0, !weakPivot);
            expectSameFactors(fast, lists, l.what);
            const std::vector<LD> xf = solveOnes(fast), xl = solveOnes(lists);
            for (size_t i = 1; i < xf.size(); ++i) ASSERT_TRUE(sameBits(xf[i], xl[i])) << i;
            if (weakPivot) {
                int kept = 0;
                while (kept < fast->size && fast->intToExtRowMap[kept + 1] == rows[size_t(kept)] &&
                       fast->intToExtColMap[kept + 1] == cols[size_t(kept)])
                    ++kept;
                EXPECT_EQ(kept, step - 1);
            }
        }
        // The factors stand for the next in-order factorisation as usual.
        load(fast, c.entries, false);
        Values ref = snapshot(fast);
        referenceFactor(fast, ref, false, false);
        ASSERT_EQ(mat_FactorWithGmin(fast, 0, 0), MAT_OK);
        expectFactorsEqual(fast, ref, false, "refactor after");
        mat_Destroy(fast);
        mat_Destroy(lists);
    }
}

// A re-pivoting of the values an ordering factored (the next iteration of a
// linear circuit) keeps the ordering's factors: they are those of the
// in-order factorisation bit for bit. Anything that would give other factors
// or another test makes them anew: one value changed in its last bit, a
// gmin, another threshold, an imaginary part in a slot.
TEST(SparseRefactor, RepivotingTheOrderedValuesKeepsTheOrderingsFactors) {
    for (const Case& c : cases()) {
        if (c.complex) continue;
        SCOPED_TRACE(c.name);
        // Done to a loaded slot: the first entry's element.
        struct Change {
            const char* what;
            std::function<void(SpElement*)> slot;
            LD gmin, relThreshold;
            bool kept;
        };
        const Change changes[] = {
            {"same values", [](SpElement*) {}, 0, c.relThreshold, true},
            {"last bit", [](SpElement* e) { e->real = std::nextafter(e->real, 10.0L); }, 0, c.relThreshold, false},
            {"gmin", [](SpElement*) {}, 1e-12L, c.relThreshold, false},
            {"smaller threshold", [](SpElement*) {}, 0, c.relThreshold / 2, false},
            {"imaginary part", [](SpElement* e) { e->imag = 1e-20L; }, 0, c.relThreshold, false},
        };
        for (const Change& ch : changes) {
            SCOPED_TRACE(ch.what);
            // keeps: re-pivots; refactors: factors in order, the reference.
            SparseMatrix* keeps = mat_Create(0, 1, nullptr);
            SparseMatrix* refactors = mat_Create(0, 1, nullptr);
            for (SparseMatrix* m : {keeps, refactors}) {
                load(m, c.entries, false);
                mat_PreOrder(m);
                ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, c.relThreshold, 0), MAT_OK);
            }
            auto reload = [&](SparseMatrix* m) {
                load(m, c.entries, false);
                ch.slot(mat_GetElement(m, c.entries[0].row, c.entries[0].col));
            };
            reload(keeps);
            reload(refactors);
            ASSERT_EQ(mat_ReorderWithGmin(keeps, 1e-13L, ch.relThreshold, ch.gmin), MAT_OK);
            ASSERT_EQ(mat_FactorWithGmin(refactors, 0, ch.gmin), MAT_OK);
            EXPECT_EQ(refactors->refactorsSkipped, 0);
            // Only an in-order factorisation marks its split columns.
            EXPECT_EQ(keeps->plan->splitOk == nullptr, ch.kept);
            const std::vector<LD> xk = solveOnes(keeps), xr = solveOnes(refactors);
            for (size_t i = 1; i < xk.size(); ++i) ASSERT_TRUE(sameBits(xk[i], xr[i])) << i;
            expectSameFactors(keeps, refactors, ch.what);
            // Kept or made, the factors stand for the next in-order
            // factorisation of the same values, which keeps them.
            reload(keeps);
            ASSERT_EQ(mat_FactorWithGmin(keeps, 0, ch.gmin), MAT_OK);
            EXPECT_EQ(keeps->refactorsSkipped, 1);
            const std::vector<LD> xn = solveOnes(keeps);
            for (size_t i = 1; i < xn.size(); ++i) ASSERT_TRUE(sameBits(xn[i], xr[i])) << i;
            mat_Destroy(keeps);
            mat_Destroy(refactors);
        }
    }
}

// The re-pivoting test of a real factorisation takes each magnitude as the
// list elimination does, imaginary part of the slot included: imaginary parts
// an AC load left behind can keep a pivot whose real part alone fails. Both
// paths must agree on keeping the order and on every factor.
TEST(SparseRefactor, RepivotingCountsTheImaginaryPartsLeftInTheSlots) {
    struct Case {
        const char* what;
        LD pivotImag;
        bool kept;
    };
    const Case cases[] = {{"imaginary part keeps the pivot", 1, true}, {"no imaginary part", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Tridiagonal 4 x 4, diagonally dominant: every pivot holds at first.
        std::vector<Entry> es;
        for (int i = 1; i <= 4; ++i) {
            es.push_back({i, i, CLD(4, 0)});
            if (i < 4) {
                es.push_back({i, i + 1, CLD(1, 0)});
                es.push_back({i + 1, i, CLD(1, 0)});
            }
        }
        SparseMatrix* fast = mat_Create(0, 1, nullptr);
        SparseMatrix* lists = mat_Create(0, 1, nullptr);
        for (SparseMatrix* m : {fast, lists}) {
            load(m, es, false);
            ASSERT_EQ(mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0), MAT_OK);
        }
        // The first pivot's real part made far too small (1e-9 against the 1
        // below it at a threshold of 1e-3), its imaginary part set.
        const int first = fast->intToExtColMap[1];
        ASSERT_EQ(first, lists->intToExtColMap[1]);
        for (Entry& e : es)
            if (e.row == first && e.col == first) e.v = CLD(1e-9L, c.pivotImag);
        load(fast, es, true);
        load(lists, es, true);
        const int rf = mat_ReorderWithGmin(fast, 1e-13L, 1e-3L, 0);
        lists->complex = 0;
        const int rl = mat_ReorderAndFactor(lists, nullptr, 1e-3L, 1e-13L, 1, 0);
        ASSERT_EQ(rf, MAT_OK);
        ASSERT_EQ(rl, MAT_OK);
        EXPECT_EQ(fast->plan->pending != 0, c.kept);
        EXPECT_EQ(fast->intToExtColMap[1] == first, c.kept);
        expectSameFactors(fast, lists, c.what);
        mat_Destroy(fast);
        mat_Destroy(lists);
    }
}

}  // namespace
