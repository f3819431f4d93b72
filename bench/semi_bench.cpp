// The semiconductor models' load pass, per device and iteration, the
// level-1 MOSFET's, the diode's and the BJT's loads in a running transient,
// and the transient of CMOS ring oscillators (time per accepted time point).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <tuple>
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
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "BenchCircuits.h"
#include "devices/semi/SemiCharge.h"
#include "platform/brismol/JString.h"

namespace {

struct Bench {
    CktCircuit* ckt = nullptr;
    Bench() {
        ckt_NewCircuit(&ckt, "bench", nullptr, 0);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
    }
    ~Bench() { ckt_DeleteCircuit(ckt); }
    GENmodel* model(const char* type, const char* name) {
        GENmodel* m = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &m, name, nullptr, nullptr, 0);
        return m;
    }
    GENinstance* instance(GENmodel* m, const std::string& name, std::vector<std::string> nodes) {
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, m, &inst, name.c_str(), 0);
        std::vector<const char*> names;
        for (auto& n : nodes) names.push_back(n.c_str());
        ckt_ConnectInstance(ckt, inst, names);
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
    // A keyword the model does not have is left out.
    void setModel(GENmodel* m, const char* keyword, double value) {
        IFparm* p = nullptr;
        if (!dev_FindModelParam(keyword, m, &p) || !p) return;
        ParamValue v(value);
        ckt_SetModelParam(ckt, m, p->paramId, &v, 0, -1);
    }
    void setModelFlag(GENmodel* m, const char* keyword) {
        IFparm* p = nullptr;
        dev_FindModelParam(keyword, m, &p);
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = 1;
        ckt_SetModelParam(ckt, m, p->paramId, &v, 0, -1);
    }
    GENinstance* source(const std::string& name, const std::string& p, double dc) {
        GENinstance* v = instance(model("Vsource", "Vsource"), name, {p, "0"});
        set(v, "dc", dc);
        return v;
    }
    bool operatingPoint() {
        if (num_DeviceSetupPass(ckt) || num_DevicePrecalc(ckt)) return false;
        ckt->analysisKind = AnalysisKindDcOp;
        return num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1) == 0;
    }
};

constexpr int kDevices = 100;

// One load of the type's models at a solved operating point, per device.
void loadPass(benchmark::State& state, Bench& b, const char* type) {
    if (!b.operatingPoint()) {
        state.SkipWithError("operating point failed");
        return;
    }
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType(type));
    GENmodel* models = b.ckt->models[dev_FindDeviceType(type)];
    b.ckt->mode = CktMode::DcOp | CktMode::InitNormal;
    for (auto _ : state) {
        int rc = dev->DEVload(models, b.ckt);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}

void BM_DiodeLoad(benchmark::State& state) {
    Bench b;
    GENmodel* m = b.model("Diode", "d");
    b.setModel(m, "rs", 1.0);
    b.setModel(m, "cjo", 1e-12);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = "n" + std::to_string(i);
        b.source("V" + std::to_string(i), n, 0.5 + 0.002 * i);
        b.instance(m, "D" + std::to_string(i), {n, "0"});
    }
    loadPass(state, b, "Diode");
}

void BM_BjtLoad(benchmark::State& state) {
    Bench b;
    GENmodel* m = b.model("BJT", "q");
    b.setModel(m, "vaf", 50);
    b.setModel(m, "ikf", 0.01);
    b.setModel(m, "rb", 10);
    b.setModel(m, "cje", 1e-12);
    b.source("VC", "c", 5.0);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = "b" + std::to_string(i);
        b.source("V" + std::to_string(i), n, 0.6 + 0.001 * i);
        b.instance(m, "Q" + std::to_string(i), {"c", n, "0", "0"});
    }
    loadPass(state, b, "BJT");
}

void BM_Mos1Load(benchmark::State& state) {
    Bench b;
    GENmodel* m = b.model("MOS1", "n");
    b.setModel(m, "vto", 0.7);
    b.setModel(m, "kp", 110e-6);
    b.setModel(m, "gamma", 0.4);
    b.setModel(m, "lambda", 0.04);
    b.setModel(m, "tox", 1e-8);
    b.source("VD", "d", 3.3);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = "g" + std::to_string(i);
        b.source("V" + std::to_string(i), n, 0.5 + 0.02 * i);
        GENinstance* inst = b.instance(m, "M" + std::to_string(i), {"d", n, "0", "0"});
        b.set(inst, "w", 2e-6);
        b.set(inst, "l", 0.5e-6);
    }
    loadPass(state, b, "MOS1");
}

// A MOS level with the level-1 test bias: gates stepped from 0.5 V, drains at 3.3 V.
void mosLoad(benchmark::State& state, const char* type, bool geometry) {
    Bench b;
    GENmodel* m = b.model(type, "n");
    b.setModel(m, "vto", 0.7);
    b.setModel(m, "kp", geometry ? 110e-6 : 0.5);
    b.setModel(m, "gamma", 0.4);
    b.setModel(m, "lambda", 0.04);
    b.source("VD", "d", 3.3);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = "g" + std::to_string(i);
        b.source("V" + std::to_string(i), n, 0.5 + 0.02 * i);
        GENinstance* inst = b.instance(m, "M" + std::to_string(i), {"d", n, "0", "0"});
        if (geometry) {
            b.set(inst, "w", 2e-6);
            b.set(inst, "l", 0.5e-6);
        }
    }
    loadPass(state, b, type);
}
void BM_Mos2Load(benchmark::State& state) { mosLoad(state, "MOS2", true); }
void BM_Mos3Load(benchmark::State& state) { mosLoad(state, "MOS3", true); }
void BM_VmosLoad(benchmark::State& state) { mosLoad(state, "VMOS", false); }

// Three-terminal FETs: gate swept below pinch-off to fully on, drain at 5 V.
void fetLoad(benchmark::State& state, const char* type) {
    Bench b;
    GENmodel* m = b.model(type, "j");
    b.source("VD", "d", 5.0);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = "g" + std::to_string(i);
        b.source("V" + std::to_string(i), n, -2.5 + 0.025 * i);
        b.instance(m, "J" + std::to_string(i), {"d", n, "0"});
    }
    loadPass(state, b, type);
}
void BM_JfetLoad(benchmark::State& state) { fetLoad(state, "JFET"); }
void BM_Jfet2Load(benchmark::State& state) { fetLoad(state, "JFET2"); }
void BM_MesLoad(benchmark::State& state) { fetLoad(state, "MES"); }

void BM_Diode3Load(benchmark::State& state) {
    Bench b;
    GENmodel* m = b.model("DIODE3", "d");
    b.setModel(m, "rs", 1.0);
    b.setModel(m, "cjo", 1e-12);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = "n" + std::to_string(i);
        b.source("V" + std::to_string(i), n, 0.5 + 0.002 * i);
        b.instance(m, "D" + std::to_string(i), {n, "0"});
    }
    loadPass(state, b, "DIODE3");
}

BENCHMARK(BM_DiodeLoad);
BENCHMARK(BM_Diode3Load);
BENCHMARK(BM_BjtLoad);
BENCHMARK(BM_Mos1Load);
BENCHMARK(BM_Mos2Load);
BENCHMARK(BM_Mos3Load);
BENCHMARK(BM_VmosLoad);
BENCHMARK(BM_JfetLoad);
BENCHMARK(BM_Jfet2Load);
BENCHMARK(BM_MesLoad);

// --- ring oscillators ---------------------------------------------------------

int g_points = 0;
int g_dummy;
int openOutput(OutputRequest* r) {
    r->output = reinterpret_cast<AnalysisOutput*>(&g_dummy);
    return 0;
}
int writePoint(CktCircuit*, AnalysisOutput*, double, const double*, const double*, int, uint8_t) {
    ++g_points;
    return 0;
}
int closeOutput(AnalysisOutput*, AnalysisLineRecord*) { return 0; }

// N inverters of the level-1 MOSFETs with 10 fF loads, as the shared ring
// netlists have them, with a 1 ns current pulse into s0 that breaks the
// symmetry, and a transient job of 0.1 ns steps to `tstop` that starts from
// the initial conditions: the operating point of a long ring is its
// metastable midpoint, which the oscillation leaves anyway.
JOB* ringOscillator(Bench& b, int n, double tstop) {
    GENmodel* nch = b.model("MOS1", "nch");
    GENmodel* pch = b.model("MOS1", "pch");
    b.setModelFlag(pch, "pmos");
    const struct {
        GENmodel* m;
        double vto, kp, gamma, lambda, cj;
    } params[] = {{nch, 0.7, 110e-6, 0.4, 0.04, 0.5e-3}, {pch, -0.7, 40e-6, 0.5, 0.05, 0.8e-3}};
    for (const auto& p : params) {
        b.setModel(p.m, "vto", p.vto);
        b.setModel(p.m, "kp", p.kp);
        b.setModel(p.m, "gamma", p.gamma);
        b.setModel(p.m, "lambda", p.lambda);
        b.setModel(p.m, "phi", 0.7);
        b.setModel(p.m, "cgso", 0.3e-9);
        b.setModel(p.m, "cgdo", 0.3e-9);
        b.setModel(p.m, "cj", p.cj);
    }
    b.source("VDD", "vdd", 3.3);
    GENmodel* cap = b.model("Capacitor", "Capacitor");
    for (int i = 0; i < n; ++i) {
        const std::string a = "s" + std::to_string(i), o = "s" + std::to_string((i + 1) % n);
        GENinstance* mn = b.instance(nch, "mn" + std::to_string(i), {o, a, "0", "0"});
        GENinstance* mp = b.instance(pch, "mp" + std::to_string(i), {o, a, "vdd", "vdd"});
        // w, l, ad, as, pd, ps of the n- and p-channel transistors.
        for (auto [inst, w, area, perimeter] : {std::tuple{mn, 2e-6, 2e-12, 6e-6}, {mp, 5e-6, 5e-12, 12e-6}}) {
            b.set(inst, "w", w);
            b.set(inst, "l", 0.5e-6);
            for (const char* k : {"ad", "as"}) b.set(inst, k, area);
            for (const char* k : {"pd", "ps"}) b.set(inst, k, perimeter);
        }
        GENinstance* c = b.instance(cap, "cl" + std::to_string(i), {o, "0"});
        b.set(c, "c", 10e-15);
    }
    GENinstance* kick = b.instance(b.model("Isource", "Isource"), "IK", {"0", "s0"});
    b.setVector(kick, "pulse", {0, 1e-4, 0.1e-9, 0.1e-9, 0.1e-9, 1e-9, 1.0});
    JOB* job = nullptr;
    ana_CreateJob(b.ckt, "tran", JString("tran"), &job, nullptr);
    ParamValue v(tstop);
    ana_SetJobParam(job, TRAN_TSTOP, &v);
    v = ParamValue(0.1e-9);
    ana_SetJobParam(job, TRAN_TSTEP, &v);
    v = ParamValue(1.0);
    ana_SetJobParam(job, TRAN_UIC, &v);
    return job;
}

// The job runner's steps of the transient; 0 or the error.
int runRing(Bench& b) {
    int code = num_DeviceSetupPass(b.ckt);
    b.ckt->analysisKind = AnalysisKindTran;
    if (!code) code = num_DevicePrecalc(b.ckt);
    if (!code) code = ana_TranPrepare(b.ckt, nullptr);
    if (!code) code = num_TranInitPass(b.ckt);
    JobRunState run;
    if (!code) code = ana_TranRun(b.ckt, &run);
    return code;
}

AnalysisOutputServices countingOutput() {
    AnalysisOutputServices out;
    out.openOutput = openOutput;
    out.writePoint = writePoint;
    out.closeOutput = closeOutput;
    out.finishOutputKeep = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
    return out;
}

void BM_RingOscillator(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ana_SetOutputServices(countingOutput());
    double perPoint = 0.0;
    int points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench b;
        ringOscillator(b, n, 50e-9);
        g_points = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int code = runRing(b);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code) {
            state.SkipWithError(("transient failed: " + std::to_string(code)).c_str());
            break;
        }
        points = g_points;
        if (points > 0) perPoint = seconds / points;
    }
    state.counters["points"] = points;
    state.counters["us_per_point"] = perPoint * 1e6;
    ana_SetOutputServices(AnalysisOutputServices());
}

// One level-1 load pass of the 101-inverter ring (202 instances) in a
// running transient: after 5 ns of oscillation, with the states, the
// trapezoidal coefficients of order 2 and the matrix that a normal Newton
// iteration of a time point sees. The pass adds into the matrix and the
// right-hand side without clearing them, as nothing reads them here.
// "ns/instance" is the time of one instance's load. Its instructions come
// from a run under callgrind (valgrind --tool=callgrind ... semi_bench
// --benchmark_filter=Mos1TranLoad): the inclusive count of the MOS load
// called from this function (callgrind_annotate --tree=caller
// --inclusive=yes), over its calls and the 202 instances; the transient
// that sets the pass up calls the load from elsewhere.
void BM_Mos1TranLoad(benchmark::State& state) {
    constexpr int kStages = 101;
    ana_SetOutputServices(countingOutput());
    Bench b;
    ringOscillator(b, kStages, 5e-9);
    if (int code = runRing(b)) {
        state.SkipWithError(("transient failed: " + std::to_string(code)).c_str());
        ana_SetOutputServices(AnalysisOutputServices());
        return;
    }
    // A run that ends on a breakpoint leaves the order at 1: the next step
    // of the running transient is of order 2 again.
    if (b.ckt->integOrder != 2) {
        b.ckt->integOrder = 2;
        num_ComputeIntegCoeffs(b.ckt);
    }
    NewtonMode mode;
    mode.analysis = NewtonMode::Tran;
    mode.initialisation = NewtonMode::Normal;
    num_SetCktMode(b.ckt, mode);
    if (semi_ChargeRuleOf(b.ckt) != ChargeRule::Trapezoidal2) {
        state.SkipWithError("not a trapezoidal transient of order 2");
        ana_SetOutputServices(AnalysisOutputServices());
        return;
    }
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType("MOS1"));
    GENmodel* models = b.ckt->models[dev_FindDeviceType("MOS1")];
    for (auto _ : state) {
        int rc = dev->DEVload(models, b.ckt);
        benchmark::DoNotOptimize(rc);
    }
    constexpr int kInstances = 2 * kStages;
    state.SetItemsProcessed(state.iterations() * kInstances);
    state.counters["ns/instance"] = benchmark::Counter(
        kInstances * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ana_SetOutputServices(AnalysisOutputServices());
}

BENCHMARK(BM_RingOscillator)->Arg(11)->Arg(101)->Arg(1001)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mos1TranLoad);

}  // namespace

// --- diode and BJT loads in a running transient -------------------------------
//
//   TranLoad/Diode/<N>  N stages of 1k, a diode (rs, cjo, tt) into 1n and 10k
//                       to ground, driven by a 5 V 1 MHz sine
//   TranLoad/Bjt/<N>    N common-emitter stages: 1k into the base of an NPN
//                       (vaf, cje, cjc, tf, rb), 2k to 5 V, 0.2p load
//
// A transient runs to 300 ns first (the sine near its crest), so the load
// sees the states, trapezoidal coefficients of order 2 and matrix of a
// running transient; the timed pass is one load of the type's instances at
// a normal iteration, which does not move the time. "ns/device" is per
// diode or transistor.
namespace tranload {

void pass(benchmark::State& state, Bench& b, const char* type, int devices) {
    bench::installNullOutput();
    const int code = bench::runTransient(b.ckt, 300e-9, 10e-9);
    ana_SetOutputServices(AnalysisOutputServices());
    if (code) {
        state.SkipWithError(("transient failed: " + std::to_string(code)).c_str());
        return;
    }
    // The run ends on the stop time, a breakpoint, where the order falls
    // back to 1: the pass of the points between is at order 2.
    b.ckt->integOrder = 2;
    if (b.ckt->integMethod != IntegTrapezoidal || num_ComputeIntegCoeffs(b.ckt)) {
        state.SkipWithError("no trapezoidal coefficients of order 2");
        return;
    }
    NewtonMode mode;
    mode.analysis = NewtonMode::Tran;
    b.ckt->mode = num_CktModeBits(mode, false);
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType(type));
    GENmodel* models = b.ckt->models[dev_FindDeviceType(type)];
    for (auto _ : state) {
        int rc = dev->DEVload(models, b.ckt);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["ns/device"] =
        benchmark::Counter(static_cast<double>(devices) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DiodeTranLoad(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Bench b;
    GENmodel* m = b.model("Diode", "dd");
    b.setModel(m, "is", 1e-14);
    b.setModel(m, "n", 1.05);
    b.setModel(m, "rs", 10);
    b.setModel(m, "cjo", 2e-12);
    b.setModel(m, "tt", 1e-9);
    b.setVector(b.instance(b.model("Vsource", "Vsource"), "vin", {"in", "0"}), "sin", {0, 5, 1e6});
    GENmodel* res = b.model("Resistor", "Resistor");
    GENmodel* cap = b.model("Capacitor", "Capacitor");
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i), a = "a" + k, c = "b" + k;
        b.set(b.instance(res, "r" + k, {"in", a}), "r", 1e3);
        b.instance(m, "d" + k, {a, c});
        b.set(b.instance(cap, "c" + k, {c, "0"}), "c", 1e-9);
        b.set(b.instance(res, "rl" + k, {c, "0"}), "r", 1e4);
    }
    pass(state, b, "Diode", n);
}

void BM_BjtTranLoad(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Bench b;
    GENmodel* m = b.model("BJT", "qn");
    const std::pair<const char*, double> params[] = {{"is", 1e-16},  {"bf", 100},    {"br", 1},      {"vaf", 50},
                                                     {"cje", 1e-12}, {"cjc", 1e-12}, {"tf", 0.3e-9}, {"rb", 50}};
    for (auto [keyword, value] : params) b.setModel(m, keyword, value);
    b.source("vcc", "vcc", 5.0);
    b.setVector(b.instance(b.model("Vsource", "Vsource"), "vin", {"in", "0"}), "sin", {0.7, 0.02, 1e6});
    GENmodel* res = b.model("Resistor", "Resistor");
    GENmodel* cap = b.model("Capacitor", "Capacitor");
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i), base = "b" + k, col = "c" + k;
        b.set(b.instance(res, "rb" + k, {"in", base}), "r", 1e3);
        b.instance(m, "q" + k, {col, base, "0"});
        b.set(b.instance(res, "rc" + k, {"vcc", col}), "r", 2e3);
        b.set(b.instance(cap, "cl" + k, {col, "0"}), "c", 0.2e-12);
    }
    pass(state, b, "BJT", n);
}

}  // namespace tranload

BENCHMARK(tranload::BM_DiodeTranLoad)->Name("TranLoad/Diode")->Arg(100)->Arg(2000);
BENCHMARK(tranload::BM_BjtTranLoad)->Name("TranLoad/Bjt")->Arg(100)->Arg(2000);
