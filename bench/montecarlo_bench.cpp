// Monte Carlo runs, read from netlists as a user writes them:
//
//   ParameterPass/<N>  N resistors of {1k*gauss(0.1)} across a current
//                      source: one parameter pass of a Monte Carlo step
//                      (every variable drawn and written into its device).
//                      "us/variable" should hold still as N grows.
//   OpMonteCarlo       a ladder of 100 resistors with tolerances, 1000
//                      operating-point runs against one nominal run of the
//                      same deck.
//   TranMonteCarlo     an RC ladder of 1000 sections (1k with a Gaussian
//                      tolerance, 1p), .tran 1n 200n, 100 runs against one
//                      nominal run.
// For the two whole runs "nominal_ms" is the nominal run, "ms/run" a Monte
// Carlo run, and "overhead_%" what a Monte Carlo run costs beyond the
// nominal one: the passes, the reseeding and the reset between runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ri/NetlistDeck.h"
#include "Ri/RiBuild.h"
#include "analysis/JobRunner.h"
#include "analysis/MonteCarlo.h"
#include "analysis/OutputServices.h"

namespace {

std::vector<std::string> parallelResistors(int n) {
    std::vector<std::string> lines = {"parallel resistors", "I1 0 1 1m"};
    for (int i = 0; i < n; ++i) lines.push_back("R" + std::to_string(i) + " 1 0 {1k*gauss(0.1)}");
    lines.push_back(".op sweep monte=2");
    lines.push_back(".end");
    return lines;
}

void ParameterPass(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RiBuild b = ri_BuildNetlistLines(parallelResistors(n), "bench.cir");
    if (!b.ok) {
        state.SkipWithError(b.messages().c_str());
        return;
    }
    CktCircuit* ckt = b.deck->circuit();
    if (expr_BuildRandomVariableTable(ckt) != 0) {
        state.SkipWithError("the table was not built");
        return;
    }
    for (auto _ : state)
        if (ana_EvaluateRunParameters(ckt, 0) != 0) state.SkipWithError("the pass failed");
    state.counters["us/variable"] = benchmark::Counter(
        static_cast<double>(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ParameterPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::vector<std::string> resistorLadder(const std::string& analysis) {
    std::vector<std::string> lines = {"resistor ladder", "I1 0 n0 1m"};
    for (int i = 0; i < 50; ++i) {
        lines.push_back("RS" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) +
                        " 1k tol=0.05");
        lines.push_back("RP" + std::to_string(i) + " n" + std::to_string(i + 1) + " 0 {10k*gauss(0.1)}");
    }
    lines.push_back(analysis);
    lines.push_back(".end");
    return lines;
}

std::vector<std::string> rcLadder(const std::string& analysis) {
    std::vector<std::string> lines = {"rc ladder", "V1 n0 0 PULSE(0 1 0 1n 1n 1 2)"};
    for (int i = 0; i < 1000; ++i) {
        lines.push_back("R" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) +
                        " {1k*gauss(0.1)}");
        lines.push_back("C" + std::to_string(i) + " n" + std::to_string(i + 1) + " 0 1p");
    }
    lines.push_back(analysis);
    lines.push_back(".end");
    return lines;
}

// Seconds of one whole run of the built deck (set-up and every step).
double timeRun(const std::vector<std::string>& lines, bool& ok) {
    RiBuild b = ri_BuildNetlistLines(lines, "bench.cir");
    ok = b.ok;
    if (!ok) return 0.0;
    AnalysisLineRecord line;
    const auto t0 = std::chrono::steady_clock::now();
    ok = ana_RunJobs(b.deck->circuit(), true, &line) == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void compare(benchmark::State& state, std::vector<std::string> (*deck)(const std::string&), const char* nominal,
             const char* monteCarlo, int runs) {
    double single = 0.0, all = 0.0;
    for (auto _ : state) {
        bool ok1 = false, ok2 = false;
        single = timeRun(deck(nominal), ok1);
        all = timeRun(deck(monteCarlo), ok2);
        if (!ok1 || !ok2) state.SkipWithError("a run failed");
    }
    const double perRun = all / runs;
    state.counters["nominal_ms"] = single * 1e3;
    state.counters["ms/run"] = perRun * 1e3;
    state.counters["overhead_%"] = single > 0 ? (perRun / single - 1.0) * 100.0 : 0.0;
}

void OpMonteCarlo(benchmark::State& state) { compare(state, resistorLadder, ".op", ".op sweep monte=1000", 1000); }
BENCHMARK(OpMonteCarlo)->Iterations(1)->Unit(benchmark::kMillisecond);

void TranMonteCarlo(benchmark::State& state) {
    compare(state, rcLadder, ".tran 1n 200n", ".tran 1n 200n sweep monte=100", 100);
}
BENCHMARK(TranMonteCarlo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
