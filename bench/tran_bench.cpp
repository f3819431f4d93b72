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

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/CktSetup.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "platform/brismol/JString.h"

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

class Builder {
public:
    Builder() {
        ckt_NewCircuit(&ckt, "bench", nullptr, 0);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
    }
    ~Builder() { ckt_DeleteCircuit(ckt); }

    GENinstance* two(const char* type, const std::string& name, const std::string& p, const std::string& n) {
        const int t = dev_FindDeviceType(type);
        GENmodel* m = nullptr;
        ckt_FindOrCreateModel(ckt, t, &m, type, nullptr, nullptr, 0);
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, m, &inst, name.c_str(), 0);
        ckt_ConnectInstance(ckt, inst, {p.c_str(), n.c_str()});
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v(value);
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    void setVector(GENinstance* inst, const char* keyword, std::vector<double> values) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) SharedArrayRef::realData(v.realArray)[i] = values[i];
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    void resistor(const std::string& name, const std::string& p, const std::string& n, double r) {
        set(two("Resistor", name, p, n), "r", r);
    }
    void capacitor(const std::string& name, const std::string& p, const std::string& n, double c) {
        set(two("Capacitor", name, p, n), "c", c);
    }

    // The job runner's steps for one transient; 0 or the error.
    int run(double tstop, double tstep) {
        JOB* job = nullptr;
        if (int code = ana_CreateJob(ckt, "TRAN", JString("tran"), &job, nullptr)) return code;
        ParamValue v(tstop);
        ana_SetJobParam(job, TRAN_TSTOP, &v);
        v = ParamValue(tstep);
        ana_SetJobParam(job, TRAN_TSTEP, &v);
        int code = num_DeviceSetupPass(ckt);
        ckt->analysisKind = AnalysisKindTran;
        if (code == 0) code = num_DevicePrecalc(ckt);
        if (code == 0) code = ana_TranPrepare(ckt, nullptr);
        if (code == 0) code = num_TranInitPass(ckt);
        JobRunState state;
        if (code == 0) code = ana_TranRun(ckt, &state);
        return code;
    }

    CktCircuit* ckt = nullptr;
};

void rcLadder(Builder& b, int n) {
    b.setVector(b.two("Vsource", "vin", "in", "0"), "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    std::string prev = "in";
    for (int i = 1; i <= n; ++i) {
        const std::string node = "n" + std::to_string(i);
        b.resistor("r" + std::to_string(i), prev, node, 1e3);
        b.capacitor("c" + std::to_string(i), node, "0", 1e-12);
        prev = node;
    }
}

void rcMesh(Builder& b, int k) {
    auto node = [](int i, int j) { return "n_" + std::to_string(i) + "_" + std::to_string(j); };
    b.setVector(b.two("Vsource", "vin", node(0, 0), "0"), "pulse", {0, 1, 0, 1e-9, 1e-9, 50e-9, 100e-9});
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            const std::string tag = std::to_string(i) + "_" + std::to_string(j);
            if (j + 1 < k) b.resistor("rh_" + tag, node(i, j), node(i, j + 1), 100);
            if (i + 1 < k) b.resistor("rv_" + tag, node(i, j), node(i + 1, j), 100);
        }
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            if (i != 0 || j != 0)
                b.capacitor("c_" + std::to_string(i) + "_" + std::to_string(j), node(i, j), "0", 1e-12);
    b.resistor("rg", node(k - 1, k - 1), "0", 1e3);
}

template <void (*Build)(Builder&, int)>
void Transient(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    installOutput();
    long points = 0, iterations = 0, allocations = 0, steadyPoints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Builder b;
        Build(b, size);
        const int accepted0 = b.ckt->statistics->acceptedTimePoints;
        g_pointAllocations.clear();
        g_pointAllocations.reserve(100000);
        state.ResumeTiming();
        const int code = b.run(200e-9, 1e-9);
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

BENCHMARK_TEMPLATE(Transient, rcLadder)->Name("RcLadder")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Transient, rcMesh)->Name("RcMesh")->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Transient, rcMesh)->Name("RcMesh")->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
