// The multiply-add count of a factorisation, which the benchmarks report
// their time per multiply-add by.
#pragma once

#include "matrix/SpMatrixInternal.h"
#include "matrix/SparseMatrix.h"

#include <benchmark/benchmark.h>

#include <vector>

// Multiply-adds of one in-order factorisation: each entry above the diagonal
// of column k, in row j, meets every entry below the diagonal of column j.
// Once ordered, the matrix keeps its fill-ins in the factor plan only: the
// count walks the element lists, which get them back first.
inline double multiplyAdds(SparseMatrix* m) {
    spm::sync(m);
    std::vector<long> below(size_t(m->size) + 1, 0);
    for (int c = 1; c <= m->size; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol)
            if (e->row > c) ++below[size_t(c)];
    double madds = 0;
    for (int c = 1; c <= m->size; ++c)
        for (const SpMatrixElement* e = m->firstInCol[c]; e && e->row < c; e = e->nextInCol)
            madds += double(below[size_t(e->row)]);
    return madds;
}

// The count, and the time per multiply-add ("3.2n" is 3.2 ns); after the
// timed loop, since the count brings the fill-ins back.
inline void reportMadds(benchmark::State& state, SparseMatrix* m) {
    const double madds = multiplyAdds(m);
    state.counters["madds"] = madds;
    state.counters["t/madd"] =
        benchmark::Counter(madds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
