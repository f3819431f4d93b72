// Sparse matrix factor + solve: the hot path of every Newton iteration.
//
//   Grid/<N>        2-D resistor mesh of N nodes (5-point stencil, a small
//                   conductance to ground at every node)
//   Circuit/<N>     circuit-like: local couplings, a few long wires, and
//                   voltage sources with zero-diagonal branch equations
//   DiodeGrid/<N>   the mesh of N nodes with a diode and its series
//                   resistance at every node (an inner node each, 2N
//                   unknowns), driven by a voltage source at a corner: the
//                   structure of the diode mesh decks
//
// Grid/900 and DiodeGrid/900 order as the 30 by 30 mesh decks do: there
// the ordering's per-step work (searches, count updates, fill-ins, the first
// factorisation) outweighs its start and end. Circuit/100 and Grid/1800 are
// the sizes of a small transistor circuit and of a middle-sized mesh, where
// the cost of a factorisation is more in its per-call and per-column steps
// than in its multiply-adds.
//
// "Order" times the first ordering (Markowitz with fill-in creation) plus its
// factorisation; "Refactor" times what Newton does at every iteration: factor
// in the existing order and solve, with values that change from one iteration
// to the next (reloading them is not timed), "RefactorTruncated" the same in
// the truncated mode of the perturbation solve, "RefactorComplex" the complex
// factorisation and solve of an AC point; "t/madd" is the time per
// multiply-add (complex ones counted once) of the factorisation. "Unchanged" is the same with a load that
// gives the values of the last factorisation, whose factors are kept. "Clear"
// times `mat_Clear` alone, "Solve" the real solve alone.
//
// "HostMadd" times the unit the solver's cost is reckoned in: one 80-bit
// multiply-add that loads two values and stores one, in the first-level
// cache. A host that shares its cores runs at times far slower, this loop and
// the solver alike: a run's figures are read against its own.
//
// One Newton iteration end to end, device load included, is in circuit_bench.
#include "matrix/SparseMatrix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "FactorCounts.h"
#include "MatrixSystems.h"

namespace {

std::vector<Stamp> circuitStamps(int n) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> near(-30, 30), any(1, n);
    std::uniform_real_distribution<double> g(1e-4, 1e-1);
    std::vector<Stamp> s;
    int nodes = n - n / 50;  // the rest are voltage-source branches
    auto conductance = [&](int a, int b, long double v) {
        s.push_back({a, a, v});
        if (b) {
            s.push_back({b, b, v});
            s.push_back({a, b, -v});
            s.push_back({b, a, -v});
        }
    };
    for (int a = 1; a <= nodes; ++a) {
        conductance(a, 0, 1e-9L);
        for (int t = 0; t < 2; ++t) {
            int b = a + near(rng);
            if (b >= 1 && b <= nodes && b != a) conductance(a, b, g(rng));
        }
        if (a % 97 == 0) {  // an occasional long wire
            int b = any(rng) % nodes + 1;
            if (b != a) conductance(a, b, g(rng));
        }
    }
    // Sources joined by nodes they share (ground included), so that none
    // closes a loop of sources: such a loop makes the matrix singular.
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
            if (q == p) q = 0;  // stamped with one terminal only: a source to ground
        } while (root(p) == root(q));
        group[size_t(root(p))] = root(q);
        s.push_back({p, br, 1});
        s.push_back({br, p, 1});
        if (q && q != p) {
            s.push_back({q, br, -1});
            s.push_back({br, q, -1});
        }
    }
    return s;
}

int sideFor(int n) { return int(std::lround(std::sqrt(double(n)))); }

// The mesh of side x side nodes (1 kOhm resistors), each node with a diode
// to ground through its series resistance (10 Ohm) at an inner node, and a
// voltage source at the first node; the diode's conductance is that of a
// point on its forward curve.
std::vector<Stamp> diodeGridStamps(int side) {
    std::vector<Stamp> s;
    const int nodes = side * side;
    auto node = [side](int x, int y) { return y * side + x + 1; };
    auto conductance = [&](int a, int b, long double g) {
        s.push_back({a, a, g});
        if (b) {
            s.push_back({b, b, g});
            s.push_back({a, b, -g});
            s.push_back({b, a, -g});
        }
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = node(x, y);
            if (x + 1 < side) conductance(a, node(x + 1, y), 1e-3L);
            if (y + 1 < side) conductance(a, node(x, y + 1), 1e-3L);
            conductance(a, nodes + a, 0.1L);
            conductance(nodes + a, 0, 2e-2L + 1e-5L * (a % 7));
        }
    const int branch = 2 * nodes + 1;
    s.push_back({1, branch, 1});
    s.push_back({branch, 1, 1});
    return s;
}

struct Loaded {
    SparseMatrix* m = nullptr;
    std::vector<SpElement*> ptr;
    std::vector<long double> value;
    std::vector<rhsDouble> rhs, irhs;
};

Loaded setUp(const std::vector<Stamp>& stamps) {
    Loaded l;
    mat_Create(&l.m, 0);
    for (const Stamp& s : stamps) {
        l.ptr.push_back(mat_GetElement(l.m, s.row, s.col));
        l.value.push_back(s.value);
    }
    l.rhs.assign(size_t(mat_GetSize(l.m)) + 1, 0);
    return l;
}

// Loads the values; an odd variant scales them a little, as the next Newton
// iteration of a nonlinear circuit would change them. The complex form adds a
// susceptance to every stamp, as an AC point would.
void load(Loaded& l, int variant = 0, bool complex = false) {
    complex ? mat_ClearComplex(l.m) : mat_Clear(l.m);
    const long double scale = (variant & 1) ? 1.0009765625L : 1;
    for (size_t i = 0; i < l.ptr.size(); ++i) {
        l.ptr[i]->real += l.value[i] * scale;
        if (complex) l.ptr[i]->imag += l.value[i] * 0.03125L * scale;
    }
    for (size_t i = 1; i < l.rhs.size(); ++i) l.rhs[i] = (i % 7 == 0) ? 1e-3L : 0;
    if (complex) l.irhs.assign(l.rhs.size(), 0);
}

void report(benchmark::State& state, Loaded& l) {
    state.counters["unknowns"] = mat_GetSize(l.m);
    state.counters["elements"] = mat_ElementCount(l.m);
    state.counters["fillins"] = mat_FillinCount(l.m);
}

// A line "<key>: <n> kB" of /proc/self/status, in bytes (-1: not there).
long statusBytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, len) == 0 && line[len] == ':') {
            kb = std::atol(line + len + 1);
            break;
        }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// Restarts the peak resident size of the process from its present size.
bool resetPeakResident() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

void orderBench(benchmark::State& state, const std::vector<Stamp>& stamps) {
    Loaded l;
    long peakGrowth = -1;
    for (auto _ : state) {
        state.PauseTiming();
        if (l.m) mat_Destroy(l.m);
        l = setUp(stamps);
        load(l);
        mat_PreOrder(l.m);
        const long before = resetPeakResident() ? statusBytes("VmRSS") : -1;
        state.ResumeTiming();
        if (mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0) != MAT_OK) state.SkipWithError("singular");
        mat_Solve(l.m, l.rhs.data());
        state.PauseTiming();
        const long peak = statusBytes("VmHWM");
        if (before >= 0 && peak >= 0) peakGrowth = std::max(peakGrowth, peak - before);
        state.ResumeTiming();
    }
    report(state, l);
    // Peak growth of the resident size during the ordering and factorisation,
    // per element of the ordered matrix (fill-ins included).
    if (peakGrowth >= 0) state.counters["peakB/nnz"] = double(peakGrowth) / double(mat_ElementCount(l.m));
    mat_Destroy(l.m);
}

void refactorBench(benchmark::State& state, const std::vector<Stamp>& stamps, bool changing = true,
                   bool truncated = false) {
    Loaded l = setUp(stamps);
    load(l);
    mat_PreOrder(l.m);
    if (mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0) != MAT_OK) state.SkipWithError("singular");
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load(l, changing ? ++variant : 0);
        state.ResumeTiming();
        if ((truncated ? mat_FactorWithGminVariant(l.m, 0, 0) : mat_FactorWithGmin(l.m, 0, 0)) != MAT_OK)
            state.SkipWithError("singular");
        mat_Solve(l.m, l.rhs.data());
        benchmark::DoNotOptimize(l.rhs.data());
    }
    report(state, l);
    if (changing) reportMadds(state, l.m);
    mat_Destroy(l.m);
}

// The complex in-order factorisation and solve of every AC point.
void complexRefactorBench(benchmark::State& state, const std::vector<Stamp>& stamps) {
    Loaded l = setUp(stamps);
    load(l, 0, true);
    mat_PreOrder(l.m);
    if (mat_ReorderComplex(l.m, 1e-13L, 1e-3L, nullptr) != MAT_OK) state.SkipWithError("singular");
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load(l, ++variant, true);
        state.ResumeTiming();
        if (mat_FactorComplex(l.m) != MAT_OK) state.SkipWithError("singular");
        mat_SolveComplex(l.m, l.rhs.data(), l.irhs.data());
        benchmark::DoNotOptimize(l.rhs.data());
    }
    report(state, l);
    reportMadds(state, l.m);
    mat_Destroy(l.m);
}

// The real solve alone, on factors of the first in-order factorisation: what
// a step whose load changed nothing costs besides the comparison.
void solveBench(benchmark::State& state, const std::vector<Stamp>& stamps) {
    Loaded l = setUp(stamps);
    load(l);
    mat_PreOrder(l.m);
    if (mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0) != MAT_OK) state.SkipWithError("singular");
    load(l, 1);
    if (mat_FactorWithGmin(l.m, 0, 0) != MAT_OK) state.SkipWithError("singular");
    std::vector<rhsDouble> b = l.rhs;
    for (auto _ : state) {
        state.PauseTiming();
        l.rhs = b;
        state.ResumeTiming();
        mat_Solve(l.m, l.rhs.data());
        benchmark::DoNotOptimize(l.rhs.data());
    }
    report(state, l);
    mat_Destroy(l.m);
}

void clearBench(benchmark::State& state, const std::vector<Stamp>& stamps) {
    Loaded l = setUp(stamps);
    load(l);
    mat_PreOrder(l.m);
    if (mat_ReorderWithGmin(l.m, 1e-13L, 1e-3L, 0) != MAT_OK) state.SkipWithError("singular");
    for (auto _ : state) {
        mat_Clear(l.m);
        benchmark::ClobberMemory();
    }
    report(state, l);
    mat_Destroy(l.m);
}

void BM_HostMadd(benchmark::State& state) {
    constexpr size_t kValues = 512;  // 8 kB: in the first-level cache
    std::vector<long double> a(kValues), b(kValues);
    for (size_t i = 0; i < kValues; ++i) {
        a[i] = 1 + 1e-9L * static_cast<long double>(i);
        b[i] = 1e-12L * static_cast<long double>(i);
    }
    const long double u = 0.5L;
    for (auto _ : state) {
        for (size_t i = 0; i < kValues; ++i) a[i] -= u * b[i];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(a.data());
    state.counters["t/madd"] = benchmark::Counter(
        double(kValues), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GridOrder(benchmark::State& state) { orderBench(state, gridStamps(sideFor(int(state.range(0))))); }
void BM_GridRefactor(benchmark::State& state) { refactorBench(state, gridStamps(sideFor(int(state.range(0))))); }
void BM_DiodeGridOrder(benchmark::State& state) { orderBench(state, diodeGridStamps(sideFor(int(state.range(0))))); }
void BM_CircuitOrder(benchmark::State& state) { orderBench(state, circuitStamps(int(state.range(0)))); }
void BM_CircuitRefactor(benchmark::State& state) { refactorBench(state, circuitStamps(int(state.range(0)))); }
void BM_GridRefactorUnchanged(benchmark::State& state) {
    refactorBench(state, gridStamps(sideFor(int(state.range(0)))), false);
}
void BM_GridRefactorTruncated(benchmark::State& state) {
    refactorBench(state, gridStamps(sideFor(int(state.range(0)))), true, true);
}
void BM_CircuitRefactorTruncated(benchmark::State& state) {
    refactorBench(state, circuitStamps(int(state.range(0))), true, true);
}
void BM_GridRefactorComplex(benchmark::State& state) {
    complexRefactorBench(state, gridStamps(sideFor(int(state.range(0)))));
}
void BM_CircuitRefactorComplex(benchmark::State& state) {
    complexRefactorBench(state, circuitStamps(int(state.range(0))));
}
void BM_GridSolve(benchmark::State& state) { solveBench(state, gridStamps(sideFor(int(state.range(0))))); }
void BM_LadderRefactor(benchmark::State& state) { refactorBench(state, ladderStamps(int(state.range(0)))); }
void BM_LadderSolve(benchmark::State& state) { solveBench(state, ladderStamps(int(state.range(0)))); }
void BM_GridClear(benchmark::State& state) { clearBench(state, gridStamps(sideFor(int(state.range(0))))); }

}  // namespace

BENCHMARK(BM_HostMadd);
// The first ordering of the large sizes is timed once per size (each
// iteration builds its matrix afresh, untimed); the 900-node ones run often.
// The 100k refactor cases take a few iterations only, to keep the run bounded.
BENCHMARK(BM_GridOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GridOrder)->Arg(900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiodeGridOrder)->Arg(900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRefactor)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRefactor)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CircuitOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CircuitRefactor)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridRefactor)->Arg(1800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CircuitRefactor)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CircuitRefactor)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GridRefactorTruncated)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CircuitRefactorTruncated)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRefactorComplex)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CircuitRefactorComplex)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRefactorUnchanged)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSolve)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LadderRefactor)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LadderSolve)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridClear)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
