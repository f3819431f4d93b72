// The cost of one load pass per device as circuits grow, on the decks'
// RC ladder (N sections of 1k and 1p, so 2N devices) and RC mesh (K x K
// nodes of 100 ohm with 1p to ground at every node but the driven corner):
//
//   LoadPass/RcLadder/<N>   one transient load pass (clear, every device's
//   LoadPass/RcMesh/<K>     load, the sources') at an accepted time point
//   TruncPass/RcLadder/<N>  one pass of the truncation-error estimate
//   ConvergencePass/RcLadder/<N>  one node convergence test that every node
//                                 passes (the walk of the iteration that ends a point)
//
// The circuit is built through the circuit API and a short transient is run
// first, so the pass sees the state vectors, integration coefficients and
// matrix of a running transient; the timed passes do not move the time.
// "ns/device" is the time of a pass over the devices it visits; flat as N
// grows is the aim, a rise the cost of memory the pass waits on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/Integration.h"
#include "analysis/JobRunState.h"
#include "analysis/Newton.h"
#include "analysis/Jobs.h"
#include "BenchCircuits.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "platform/brismol/JString.h"

namespace {

// A few time points of the transient: the state a pass of the time loop sees.
bool start(bench::Circuit& c) {
    bench::installNullOutput();
    return c.runTransient(3e-9, 1e-9) == 0;
}

void perDevice(benchmark::State& state, long devices) {
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["ns/device"] = benchmark::Counter(static_cast<double>(devices) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

template <void (*Build)(bench::Circuit&, int)>
void LoadPass(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    bench::Circuit c(Build == bench::rcLadder ? size + 2 : size * size + 1);
    Build(c, size);
    if (!start(c)) {
        state.SkipWithError("transient failed");
        return;
    }
    NewtonMode mode;
    mode.analysis = NewtonMode::Tran;
    for (auto _ : state) {
        const int code = num_LoadCircuit(c.ckt, false, mode);
        benchmark::DoNotOptimize(code);
    }
    perDevice(state, c.devices);
}

void TruncPass(benchmark::State& state) {
    bench::Circuit c(static_cast<int>(state.range(0)) + 2);
    bench::rcLadder(c, static_cast<int>(state.range(0)));
    if (!start(c)) {
        state.SkipWithError("transient failed");
        return;
    }
    for (auto _ : state) {
        double p1 = 1e30, p2 = 1e30;
        const int code = num_ComputeTimestep(c.ckt, &p1, &p2);
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(p1);
    }
    // The pass visits the capacitors, one per section.
    perDevice(state, state.range(0));
}

void ConvergencePass(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    bench::Circuit c(size + 2);
    bench::rcLadder(c, size);
    if (!start(c)) {
        state.SkipWithError("transient failed");
        return;
    }
    // The new solution is the old one: no node stops the walk.
    const int n = ckt_GetEquationCount(c.ckt);
    for (int i = 0; i <= n; ++i) c.ckt->rhs[i] = c.ckt->rhsOld[i];
    NewtonMode mode;
    mode.analysis = NewtonMode::Tran;
    for (auto _ : state) {
        const int code = num_NodeConvergenceTest(c.ckt, false, mode);
        benchmark::DoNotOptimize(code);
    }
    // The walk visits every node.
    perDevice(state, n);
}

}  // namespace

BENCHMARK_TEMPLATE(LoadPass, bench::rcLadder)
    ->Name("LoadPass/RcLadder")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(LoadPass, bench::rcMesh)->Name("LoadPass/RcMesh")->Arg(32)->Arg(100)->Arg(316)->Arg(1000)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(TruncPass)->Name("TruncPass/RcLadder")->RangeMultiplier(10)->Range(1000, 1000000)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(ConvergencePass)->Name("ConvergencePass/RcLadder")->RangeMultiplier(10)->Range(1000, 1000000)->Unit(
    benchmark::kMicrosecond);
