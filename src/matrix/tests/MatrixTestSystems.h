// Test systems shared by the sparse-matrix tests: entries of a matrix as
// (row, column, value) and the mesh every suite factors.
#pragma once

#include "matrix/SparseMatrix.h"

#include "matrix/SpMatrixInternal.h"

#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace matrix_test {

using LD = long double;
using CLD = std::complex<long double>;

struct Entry {
    int row, col;
    CLD v;
};

// The ten bytes of an 80-bit value in hex, to compare values bit for bit.
inline std::string bits(LD v) {
    unsigned char b[10];
    std::memcpy(b, &v, sizeof b);
    std::string s;
    char hex[3];
    for (unsigned char c : b) {
        std::snprintf(hex, sizeof hex, "%02x", c);
        s += hex;
    }
    return s;
}

// Whether two 80-bit values have the same ten bytes.
inline bool sameBits(LD a, LD b) { return std::memcmp(&a, &b, 10) == 0; }

// Elimination by steps on a dense copy, the reference an ordering's factors
// must match bit for bit: at step k the pivot becomes its reciprocal, each
// element right of it in its row is scaled by it, and every element (i, j)
// whose row has an element in column k and whose column has one in row k
// receives u(k, j) * l(i, k). Elements are those of the ordered structure;
// fill-ins start at +0. `truncate` cuts every result as the truncated mode
// does; `steps` below 0 does all steps, else only the first `steps` (an
// ordering that stopped). `problem` tells of an update that reaches a
// position without an element.
inline std::vector<LD> referenceEliminate(const SparseMatrix* m,
                                          const std::unordered_map<const SpMatrixElement*, LD>& start, bool truncate,
                                          std::string& problem, int steps = -1) {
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
    for (int k = 1; k <= (steps < 0 ? n : steps); ++k) {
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

// The bits of the solution of a factored matrix for a fixed right-hand side
// (imaginary parts too when complex), one value and a space each.
inline std::string solutionBits(SparseMatrix* m) {
    const int n = mat_GetSize(m);
    std::vector<rhsDouble> re(size_t(n) + 1), im(size_t(n) + 1);
    for (int i = 1; i <= n; ++i) {
        re[size_t(i)] = LD(i % 7) - 3;
        im[size_t(i)] = LD(i % 5) - 2;
    }
    if (m->complex)
        mat_SolveComplex(m, re.data(), im.data());
    else
        mat_Solve(m, re.data());
    std::string x;
    for (int i = 1; i <= n; ++i) x += bits(re[size_t(i)]) + (m->complex ? bits(im[size_t(i)]) : "") + " ";
    return x;
}

// Every element, fill-ins made whole first, as (external row, external
// column, fill-in, bits of both parts), in the order of the column lists.
inline std::vector<std::tuple<int, int, int, std::string>> elementBits(SparseMatrix* m) {
    spm::sync(m);
    std::vector<std::tuple<int, int, int, std::string>> elements;
    for (int c = 1; c <= m->size; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol)
            elements.emplace_back(m->intToExtRowMap[e->row], m->intToExtColMap[e->col], e->fillin,
                                  bits(e->v->real) + bits(e->v->imag));
    return elements;
}

// Loads as a device does: through the element pointers taken at the first
// load (ptr), since asking for elements again reads the element lists.
inline void loadThrough(SparseMatrix* m, std::vector<SpElement*>& ptr, const std::vector<Entry>& es, bool complex) {
    complex ? mat_ClearComplex(m) : mat_Clear(m);
    if (ptr.size() != es.size()) {
        ptr.clear();
        for (const Entry& e : es) ptr.push_back(mat_GetElement(m, e.row, e.col));
    }
    for (size_t i = 0; i < es.size(); ++i) {
        ptr[i]->real += es[i].v.real();
        if (complex) ptr[i]->imag += es[i].v.imag();
    }
}

// k x k mesh with conductances near 1 and a small one to ground; complex adds
// a capacitive part to every node.
inline std::vector<Entry> meshEntries(int k, unsigned seed, bool complex) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    std::vector<Entry> es;
    auto node = [k](int x, int y) { return y * k + x + 1; };
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            int a = node(x, y);
            es.push_back({a, a, CLD(1e-3L * LD(u(rng)), complex ? LD(u(rng)) : 0)});
            auto conductance = [&](int b) {
                CLD g(LD(u(rng)), complex ? 1e-2L * LD(u(rng)) : 0);
                es.push_back({a, a, g});
                es.push_back({b, b, g});
                es.push_back({a, b, -g});
                es.push_back({b, a, -g});
            };
            if (x + 1 < k) conductance(node(x + 1, y));
            if (y + 1 < k) conductance(node(x, y + 1));
        }
    return es;
}

}  // namespace matrix_test
