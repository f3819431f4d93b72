// What the sparse matrix holds on the heap, phase by phase, per nonzero of
// the factored structure (elements and fill-ins):
//
//   setup     the elements and value slots after device set-up and one load
//   order^    the highest point during the first ordering and factorisation
//   ordered   what stays once it returns
//   refact^   the highest point during the first in-order factorisation
//   held      what stays between Newton iterations (real mode)
//   ac        what stays once the matrix was also factored complex (an AC point)
//
// Each figure is bytes per nonzero; "MB" figures are the whole matrix. The
// heap is counted by this program's own malloc family (forwarded to the C
// library), so every block the matrix takes is seen, the C library's usable
// size included, with no preloaded library.
#include "matrix/SparseMatrix.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "MatrixSystems.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long> liveBytes{0};
std::atomic<long> peakBytes{0};

void note(void* p) {
    if (!p) return;
    const long now = liveBytes += long(malloc_usable_size(p));
    long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}
void unnote(void* p) {
    if (p) liveBytes -= long(malloc_usable_size(p));
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    note(p);
    return p;
}
void* calloc(size_t n, size_t s) {
    void* p = __libc_calloc(n, s);
    note(p);
    return p;
}
void* realloc(void* old, size_t n) {
    unnote(old);
    void* p = __libc_realloc(old, n);
    note(p ? p : (n ? old : nullptr));
    return p;
}
void free(void* p) {
    unnote(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    note(p);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    *out = memalign(a, n);
    return *out ? 0 : 12;
}
}

namespace {

// RC ladder of n sections: a tridiagonal matrix.
std::vector<Stamp> ladderStamps(int n) {
    std::vector<Stamp> s;
    for (int a = 1; a <= n; ++a) {
        s.push_back({a, a, 1e-3L});
        if (a < n) {
            s.push_back({a, a, 1});
            s.push_back({a + 1, a + 1, 1});
            s.push_back({a, a + 1, -1});
            s.push_back({a + 1, a, -1});
        }
    }
    return s;
}

void memoryBench(benchmark::State& state, const std::vector<Stamp>& stamps) {
    for (auto _ : state) {
        // This program's vectors first, so that what is counted from here on
        // is the matrix's.
        int n = 0;
        for (const Stamp& s : stamps) n = std::max({n, s.row, s.col});
        std::vector<SpElement*> ptr;
        ptr.reserve(stamps.size());
        std::vector<rhsDouble> rhs(size_t(n) + 1, 0), irhs(rhs.size(), 0);
        const long base = liveBytes;
        SparseMatrix* m = nullptr;
        mat_Create(&m, 0);
        for (const Stamp& s : stamps) ptr.push_back(mat_GetElement(m, s.row, s.col));
        auto load = [&](bool complex) {
            complex ? mat_ClearComplex(m) : mat_Clear(m);
            for (size_t i = 0; i < ptr.size(); ++i) {
                ptr[i]->real += stamps[i].value;
                if (complex) ptr[i]->imag += stamps[i].value * 0.03125L;
            }
        };
        auto held = [&] { return double(liveBytes - base); };
        auto peakFrom = [&](auto&& step) {
            peakBytes = liveBytes.load();
            step();
            return double(peakBytes - base);
        };
        load(false);
        const double setup = held();
        mat_PreOrder(m);
        const double orderPeak = peakFrom([&] {
            if (mat_ReorderWithGmin(m, 1e-13L, 1e-3L, 0) != MAT_OK) state.SkipWithError("singular");
        });
        const double ordered = held();
        load(false);
        const double refactorPeak = peakFrom([&] {
            if (mat_FactorWithGmin(m, 0, 0) != MAT_OK) state.SkipWithError("singular");
            mat_Solve(m, rhs.data());
        });
        const double real = held();
        load(true);
        if (mat_FactorComplex(m) != MAT_OK) state.SkipWithError("singular");
        mat_SolveComplex(m, rhs.data(), irhs.data());
        const double ac = held();
        const double nz = mat_ElementCount(m);
        state.counters["unknowns"] = mat_GetSize(m);
        state.counters["nonzeros"] = nz;
        state.counters["setup"] = setup / nz;
        state.counters["order^"] = orderPeak / nz;
        state.counters["ordered"] = ordered / nz;
        state.counters["refact^"] = refactorPeak / nz;
        state.counters["held"] = real / nz;
        state.counters["ac"] = ac / nz;
        state.counters["peakMB"] = std::max(orderPeak, refactorPeak) / 1e6;
        state.counters["heldMB"] = real / 1e6;
        mat_Destroy(m);
    }
}

void BM_GridMemory(benchmark::State& state) {
    memoryBench(state, gridStamps(int(std::lround(std::sqrt(double(state.range(0)))))));
}
void BM_LadderMemory(benchmark::State& state) { memoryBench(state, ladderStamps(int(state.range(0)))); }

}  // namespace

BENCHMARK(BM_GridMemory)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LadderMemory)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
