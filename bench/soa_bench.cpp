// The safe-operating-area test of one output point, as every analysis runs
// it: 100 checks (node voltages and voltages between nodes, a tenth of them
// out of range so that their state is followed) over a solution that moves
// from point to point. "ns/point" is the cost of one soa_CheckPoint;
// "allocs/point" must stay 0 (no text work unless a failure is recorded,
// and brief mode records one per check and run, before the timing starts).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "monitor/Soa.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void CheckPoint(benchmark::State& state) {
    constexpr int kChecks = 100, kNodes = 50;
    CktCircuit* c = nullptr;
    if (ckt_NewCircuit(&c, "soa", nullptr, 0) != 0) {
        state.SkipWithError("no circuit");
        return;
    }
    static char mode[] = "brief";
    c->options->soaMode = mode;
    std::vector<long double> solution(kNodes + 1, 1.0L);
    c->rhsOld = solution.data();
    SoaContext* context = soa_GetContext(c);
    for (int i = 0; i < kChecks; ++i) {
        auto check = std::make_unique<SoaCheck>();
        check->label = "check" + std::to_string(i);
        check->quantityKind = i % 2 ? SoaCheck::NodeDifference : SoaCheck::Node;
        check->node1 = 1 + i % kNodes;
        check->node2 = 1 + (i + 7) % kNodes;
        check->minimum = -10;
        check->maximum = i % 10 == 0 ? 0.5 : 10;  // a tenth of them fail at once
        context->checks.push_front(std::move(check));
    }
    // Thirteen solutions taken in turn: the values move, the work per point
    // stays the SOA test alone.
    std::vector<std::vector<long double>> solutions(13, solution);
    for (size_t k = 0; k < solutions.size(); ++k)
        for (int n = 1; n <= kNodes; ++n) solutions[k][size_t(n)] = 1.0L + 1e-3L * ((n * 7 + long(k)) % 13);
    double x = 0.0;
    size_t k = 0;
    auto point = [&] {
        x += 1e-9;
        c->rhsOld = solutions[k].data();
        k = k + 1 == solutions.size() ? 0 : k + 1;
        soa_CheckPoint(c, 0, x);
    };
    point();  // records the failures of this run
    const long before = g_allocations.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) point();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const long allocations = g_allocations.load() - before;
    const double n = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["ns/point"] = ns / n;
    state.counters["ns/check"] = ns / n / kChecks;
    state.counters["allocs/point"] = double(allocations) / n;
    c->rhsOld = nullptr;
    ckt_DeleteCircuit(c);
}
BENCHMARK(CheckPoint);

}  // namespace
