// Result output of one analysis point, as a transient writes it:
//
//   WritePoint/<N>  an output of N node voltages and the time, each point
//                   through the vectors' value buffers, the ring of shared
//                   blocks and the in-process sink into the data file
//   RowAppend/<N>   the same rows appended to the data file directly, the
//                   least any output can cost (the reference figure)
//   DeviceCurrents/<N>  an RC ladder of N sections after a short transient:
//                   its node voltages and the current of every resistor and
//                   capacitor (asked from the devices at each point), as
//                   the ladder decks save them
//   OpenOutput/<N>  the opening of that output alone: the selection of its
//                   signals, the pin currents' aliases and the vectors
//
// The data file is an anonymous temporary. Counters: time per point and per
// value, and heap allocations (operator new) per point once writing runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BenchCircuits.h"
#include "Ri/NetlistDeck.h"
#include "output/AnalysisOutput.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacement of the global allocation functions (malloc-backed,
// as the default ones are); the compiler cannot see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct Signals {
    explicit Signals(int n) : names(size_t(n)), records(size_t(n)), values(size_t(n)) {
        for (int i = 0; i < n; ++i) {
            // Formatted in place: building the name from joined strings draws
            // a false overlap warning from the optimiser.
            char name[16];
            std::snprintf(name, sizeof name, "n%d", i + 1);
            names[size_t(i)] = name;
            records[size_t(i)] = {names[size_t(i)].c_str(), 0, 2};
            values[size_t(i)] = 1.0 / (i + 1);
        }
    }
    std::vector<std::string> names;
    std::vector<OutputRecord> records;
    std::vector<double> values;
};

constexpr int kPointsPerIteration = 64;

void WritePoint(benchmark::State& state) {
    const int n = int(state.range(0));
    Signals signals(n);
    OutputRunContext context;
    context.dataFile = VecDataFile::create("");
    context.title = "bench";
    OutputRequest request;
    request.analysisName = "TRAN";
    request.records = signals.records.data();
    request.outputCount = n;
    request.referenceName = "time";
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(request, context, error);
    if (!out) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Warming up: the ring and buffers at the first point, each vector's
    // room in the sink at its first handed-over block (1024 points at most).
    double t = 0;
    for (int p = 0; p < 2100; ++p) out->writePoint(t += 1e-9, signals.values.data(), nullptr, n);
    const long before = g_allocations.load();
    for (auto _ : state)
        for (int p = 0; p < kPointsPerIteration; ++p) {
            t += 1e-9;
            benchmark::DoNotOptimize(out->writePoint(t, signals.values.data(), nullptr, n));
        }
    const double points = double(state.iterations()) * kPointsPerIteration;
    state.counters["allocs/point"] = double(g_allocations.load() - before) / points;
    state.counters["per point"] = benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per value"] =
        benchmark::Counter(points * (n + 1), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    out->close();
    delete out;
    simdata_EndRunGroups();
    vec_ClearCollection();
}

void RowAppend(benchmark::State& state) {
    const int n = int(state.range(0));
    Signals signals(n);
    std::shared_ptr<VecDataFile> file = VecDataFile::create("");
    std::vector<VecVariable> variables{{"time", VecType::Time}};
    for (const std::string& name : signals.names) variables.push_back({name, VecType::Voltage});
    VecDivision division(file, "", variables, false);
    division.begin("bench", "", "Transient Analysis", "", false);
    std::vector<double> row(size_t(n) + 1);
    const std::vector<int> columns = [n] {
        std::vector<int> c(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) c[size_t(i)] = i;
        return c;
    }();
    double t = 0;
    for (auto _ : state)
        for (int p = 0; p < kPointsPerIteration; ++p) {
            t += 1e-9;
            row[0] = t;
            size_t k = 1;
            for (const int i : columns) row[k++] = signals.values[size_t(i)];
            benchmark::DoNotOptimize(division.append(row.data()));
        }
    const double points = double(state.iterations()) * kPointsPerIteration;
    state.counters["per point"] = benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per value"] =
        benchmark::Counter(points * (n + 1), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    division.finish();
}

// An RC ladder of n sections after a short transient: points go nowhere
// while it runs; it leaves the solution and the capacitors' states of its
// last point. False, and the benchmark skipped, when it fails.
bool ladderAfterTransient(benchmark::State& state, bench::Circuit& c, int n) {
    bench::rcLadder(c, n);
    if (c.runTransient(2e-9, 1e-9) == 0) return true;
    state.SkipWithError("the transient failed");
    return false;
}

// The output of the ladder's transient under a netlist's default keep
// rules (the device currents are saved too); null, the benchmark skipped,
// when it cannot be opened. The request and context stay with the caller
// while it is open.
AnalysisOutput* openLadderOutput(benchmark::State& state, EquationOutputRequest& equations, NetlistDeck& deck,
                                 OutputRunContext& context) {
    equations.request.referenceName = "time";
    equations.request.owner = &deck;
    context.dataFile = VecDataFile::create("");
    context.title = "bench";
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(equations.request, context, error);
    if (!out) state.SkipWithError(error.c_str());
    return out;
}

void DeviceCurrents(benchmark::State& state) {
    const int n = int(state.range(0));
    bench::Circuit c(n + 2);
    if (!ladderAfterTransient(state, c, n)) return;
    EquationOutputRequest equations(c.ckt, nullptr, "TRAN", OutputCodeTran);
    NetlistDeck deck("bench", 0);
    OutputRunContext context;
    AnalysisOutput* out = openLadderOutput(state, equations, deck, context);
    if (!out) return;
    const int count = equations.request.outputCount;
    std::vector<double> solution(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) solution[size_t(i)] = double(c.ckt->rhsOld[i]);
    double t = 0;
    for (int p = 0; p < 64; ++p) out->writePoint(t += 1e-9, solution.data(), nullptr, count);
    constexpr int kPoints = 8;
    for (auto _ : state)
        for (int p = 0; p < kPoints; ++p)
            benchmark::DoNotOptimize(out->writePoint(t += 1e-9, solution.data(), nullptr, count));
    const double points = double(state.iterations()) * kPoints;
    state.counters["per point"] = benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per value"] = benchmark::Counter(points * double(out->vectors().size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    out->close();
    delete out;
    simdata_EndRunGroups();
    vec_ClearCollection();
}

void OpenOutput(benchmark::State& state) {
    const int n = int(state.range(0));
    bench::Circuit c(n + 2);
    if (!ladderAfterTransient(state, c, n)) return;
    NetlistDeck deck("bench", 0);
    for (auto _ : state) {
        EquationOutputRequest equations(c.ckt, nullptr, "TRAN", OutputCodeTran);
        OutputRunContext context;
        AnalysisOutput* out = openLadderOutput(state, equations, deck, context);
        if (!out) return;
        state.PauseTiming();
        out->close();
        delete out;
        simdata_EndRunGroups();
        vec_ClearCollection();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(WritePoint)->Arg(10)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeviceCurrents)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenOutput)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RowAppend)->Arg(10)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
