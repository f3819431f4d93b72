// Transient runs of large linear circuits, built through the circuit API as
// the benchmark decks describe them:
//
//   RcLadder/<N>   N sections of 1k and 1p, pulse(0 1 0 1n 1n 1 2), .tran 1n 200n
//   RcMesh/<K>     K x K mesh of 100 ohm with 1p to ground at every node but the
//                  driven corner, pulse(0 1 0 1n 1n 50n 100n), 1k to ground at the
//                  far corner, .tran 1n 200n
//
// One benchmark iteration is one whole transient (set-up, operating point and
// time loop); building the circuit is not timed. Counters: accepted time
// points, Newton iterations per accepted point, time per accepted point, and
// heap allocations (operator new) per accepted point once the time loop runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "BenchCircuits.h"
#include "analysis/OutputServices.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacement of the global allocation functions (malloc-backed,
// as the default ones are); the compiler cannot see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Allocation count at every written point: the steady state of the time loop
// lies between the third point and the last.
std::vector<long> g_pointAllocations;
int g_output;

void installOutput() {
    AnalysisOutputServices out;
    out.openOutput = [](OutputRequest* r) {
        r->output = reinterpret_cast<AnalysisOutput*>(&g_output);
        return 0;
    };
    out.writePoint = [](CktCircuit*, AnalysisOutput*, double, const double*, const double*, int, uint8_t) {
        g_pointAllocations.push_back(g_allocations.load(std::memory_order_relaxed));
        return 0;
    };
    out.closeOutput = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
    ana_SetOutputServices(out);
}

template <void (*Build)(bench::Circuit&, int)>
void Transient(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    installOutput();
    long points = 0, iterations = 0, allocations = 0, steadyPoints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::Circuit b;
        Build(b, size);
        const int accepted0 = b.ckt->statistics->acceptedTimePoints;
        g_pointAllocations.clear();
        g_pointAllocations.reserve(100000);
        state.ResumeTiming();
        const int code = b.runTransient(200e-9, 1e-9);
        state.PauseTiming();
        if (code) state.SkipWithError(("transient failed with code " + std::to_string(code)).c_str());
        points += b.ckt->statistics->acceptedTimePoints - accepted0;
        iterations += b.ckt->statistics->tranIterations;
        if (g_pointAllocations.size() > 4) {
            allocations += g_pointAllocations.back() - g_pointAllocations[2];
            steadyPoints += static_cast<long>(g_pointAllocations.size()) - 3;
        }
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["points"] = static_cast<double>(points) / runs;
    state.counters["newton/point"] = points ? static_cast<double>(iterations) / static_cast<double>(points) : 0;
    state.counters["time/point"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/point"] =
        steadyPoints ? static_cast<double>(allocations) / static_cast<double>(steadyPoints) : 0;
}

BENCHMARK_TEMPLATE(Transient, bench::rcLadder)->Name("RcLadder")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Transient, bench::rcMesh)->Name("RcMesh")->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Transient, bench::rcMesh)->Name("RcMesh")->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
