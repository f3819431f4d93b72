// The cost of one load pass per device as circuits grow, on the decks'
// RC ladder (N sections of 1k and 1p, so 2N devices) and RC mesh (K x K
// nodes of 100 ohm with 1p to ground at every node but the driven corner):
//
//   LoadPass/RcLadder/<N>   one transient load pass (clear, every device's
//   LoadPass/RcMesh/<K>     load, the sources') at an accepted time point
//   TruncPass/RcLadder/<N>  one pass of the truncation-error estimate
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
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "platform/brismol/JString.h"

namespace {

int g_output;

void installOutput() {
    AnalysisOutputServices out;
    out.openOutput = [](OutputRequest* r) {
        r->output = reinterpret_cast<AnalysisOutput*>(&g_output);
        return 0;
    };
    out.writePoint = [](CktCircuit*, AnalysisOutput*, double, const double*, const double*, int, uint8_t) {
        return 0;
    };
    out.closeOutput = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
    ana_SetOutputServices(out);
}

class Circuit {
public:
    // The node count sizes the circuit's node table, as the reader does.
    explicit Circuit(int nodes) {
        ckt_NewCircuit(&ckt, "bench", nullptr, nodes);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
    }
    ~Circuit() { ckt_DeleteCircuit(ckt); }
    Circuit(const Circuit&) = delete;
    Circuit& operator=(const Circuit&) = delete;

    GENinstance* two(const char* type, const std::string& name, const std::string& p, const std::string& n) {
        GENmodel* m = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &m, type, nullptr, nullptr, 0);
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, m, &inst, name.c_str(), 0);
        ckt_ConnectInstance(ckt, inst, {p.c_str(), n.c_str()});
        ++devices;
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v(value);
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    void pulse(const std::string& p, std::vector<double> values) {
        GENinstance* inst = two("Vsource", "vin", p, "0");
        --devices;
        IFparm* row = nullptr;
        dev_FindInstanceParam("pulse", ckt_InstanceType(inst), &row);
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) SharedArrayRef::realData(v.realArray)[i] = values[i];
        ckt_SetInstanceParam(ckt, inst, row->paramId, &v, -1);
    }
    void resistor(const std::string& name, const std::string& p, const std::string& n, double r) {
        set(two("Resistor", name, p, n), "r", r);
    }
    void capacitor(const std::string& name, const std::string& p, const std::string& n, double c) {
        set(two("Capacitor", name, p, n), "c", c);
    }
    // A few time points of the transient: the state a pass of the time loop sees.
    bool start() {
        installOutput();
        JOB* job = nullptr;
        if (ana_CreateJob(ckt, "TRAN", JString("tran"), &job, nullptr)) return false;
        ParamValue v(3e-9);
        ana_SetJobParam(job, TRAN_TSTOP, &v);
        v = ParamValue(1e-9);
        ana_SetJobParam(job, TRAN_TSTEP, &v);
        int code = num_DeviceSetupPass(ckt);
        ckt->analysisKind = AnalysisKindTran;
        if (code == 0) code = num_DevicePrecalc(ckt);
        if (code == 0) code = ana_TranPrepare(ckt, nullptr);
        if (code == 0) code = num_TranInitPass(ckt);
        JobRunState state;
        if (code == 0) code = ana_TranRun(ckt, &state);
        return code == 0;
    }

    CktCircuit* ckt = nullptr;
    long devices = 0;
};

void rcLadder(Circuit& c, int n) {
    c.pulse("in", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    std::string prev = "in";
    for (int i = 1; i <= n; ++i) {
        const std::string node = "n" + std::to_string(i);
        c.resistor("r" + std::to_string(i), prev, node, 1e3);
        c.capacitor("c" + std::to_string(i), node, "0", 1e-12);
        prev = node;
    }
}

void rcMesh(Circuit& c, int k) {
    auto node = [](int i, int j) { return "n_" + std::to_string(i) + "_" + std::to_string(j); };
    c.pulse(node(0, 0), {0, 1, 0, 1e-9, 1e-9, 50e-9, 100e-9});
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            const std::string tag = std::to_string(i) + "_" + std::to_string(j);
            if (j + 1 < k) c.resistor("rh_" + tag, node(i, j), node(i, j + 1), 100);
            if (i + 1 < k) c.resistor("rv_" + tag, node(i, j), node(i + 1, j), 100);
        }
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            if (i != 0 || j != 0) c.capacitor("c_" + std::to_string(i) + "_" + std::to_string(j), node(i, j), "0", 1e-12);
    c.resistor("rg", node(k - 1, k - 1), "0", 1e3);
}

void perDevice(benchmark::State& state, long devices) {
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["ns/device"] = benchmark::Counter(static_cast<double>(devices) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

template <void (*Build)(Circuit&, int)>
void LoadPass(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Circuit c(Build == rcLadder ? size + 2 : size * size + 1);
    Build(c, size);
    if (!c.start()) {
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
    Circuit c(static_cast<int>(state.range(0)) + 2);
    rcLadder(c, static_cast<int>(state.range(0)));
    if (!c.start()) {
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

}  // namespace

BENCHMARK_TEMPLATE(LoadPass, rcLadder)
    ->Name("LoadPass/RcLadder")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(LoadPass, rcMesh)->Name("LoadPass/RcMesh")->Arg(32)->Arg(100)->Arg(316)->Arg(1000)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(TruncPass)->Name("TruncPass/RcLadder")->RangeMultiplier(10)->Range(1000, 1000000)->Unit(
    benchmark::kMicrosecond);
