// Transient runs of small R, C, L, K and source circuits built through the
// circuit API, against their analytic responses.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ExtSim.h"
#include "Ckt/ErrorCodes.h"
#include "DeviceTestCircuit.h"
#include "analysis/OutputServices.h"
#include "analysis/Breakpoints.h"
#include "analysis/CktSetup.h"
#include "analysis/EngineState.h"
#include "analysis/Integration.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "analysis/Transient.h"
#include "devices/DeviceSupport.h"
#include "devices/Inductor.h"
#include "platform/brismol/JString.h"

namespace {

struct TranLog {
    std::vector<double> time;
    std::vector<std::vector<double>> values;
    std::vector<int> order;
    std::vector<int> attempt;     // time-loop attempts made when the point was written
    std::vector<bool> estimated;  // the point's attempt made a correction estimate
    int opens = 0;
    int closes = 0;
};
TranLog g_log;
int g_dummyOutput;

int openRecorder(OutputRequest* r) {
    ++g_log.opens;
    r->output = reinterpret_cast<AnalysisOutput*>(&g_dummyOutput);
    return 0;
}
int writeRecorder(CktCircuit* ckt, AnalysisOutput*, double x, const double* re, const double*, int n, uint8_t) {
    g_log.time.push_back(x);
    g_log.values.emplace_back(re, re + n);
    // The order that computed the point: trapezoidal order 2 has a second
    // coefficient of 1, order 1 one of -1/h.
    g_log.order.push_back(ckt->integCoeffs[1] == 1.0 ? 2 : 1);
    // "Transient timepoints" counts the operating point too.
    g_log.attempt.push_back(ckt->statistics->tranTimePoints - 1);
    g_log.estimated.push_back(num_GetEngineState(ckt)->correctionValid);
    return 0;
}
int closeRecorder(AnalysisOutput*, AnalysisLineRecord*) {
    ++g_log.closes;
    return 0;
}

class Transient : public DeviceTestCircuit {
public:
    void SetUp() override {
        DeviceTestCircuit::SetUp();
        g_log = TranLog();
        AnalysisOutputServices out;
        out.openOutput = openRecorder;
        out.writePoint = writeRecorder;
        out.closeOutput = closeRecorder;
        out.finishOutputKeep = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
        ana_SetOutputServices(out);
    }
    void TearDown() override {
        ana_SetOutputServices(AnalysisOutputServices());
        if (ckt) ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }

    GENinstance* source(const char* type, const char* name, const char* p, const char* n, const char* form,
                        std::vector<double> values) {
        GENinstance* inst = instance(model(type, type), name, {p, n});
        if (inst) {
            EXPECT_EQ(setVector(inst, form, values), 0) << name;
        }
        return inst;
    }

    TRANan* job = nullptr;
    void setJob(double tstop, double tstep, double tmax = 0, bool uic = false) {
        JOB* made = nullptr;
        ASSERT_EQ(ana_CreateJob(ckt, "tran", JString("tran"), &made, nullptr), 0);
        job = static_cast<TRANan*>(made);
        ParamValue v;
        v = ParamValue(tstop);
        ASSERT_EQ(ana_SetJobParam(made, TRAN_TSTOP, &v), 0);
        v = ParamValue(tstep);
        ASSERT_EQ(ana_SetJobParam(made, TRAN_TSTEP, &v), 0);
        v = ParamValue(tmax);
        ASSERT_EQ(ana_SetJobParam(made, TRAN_TMAX, &v), 0);
        v = ParamValue(uic ? 1.0 : 0.0);
        ASSERT_EQ(ana_SetJobParam(made, TRAN_UIC, &v), 0);
    }
    // C1 = 1 uF from a to ground beside R1 = 1 ohm, set up for a 1 ms
    // transient: a circuit of one charge, whose states a test sets by hand.
    void setUpOneCharge(GENinstance*& c1) {
        c1 = two("Capacitor", "C1", "a", "0", "c", 1e-6);
        two("Resistor", "R1", "a", "0", "r", 1.0);
        setJob(1e-3, 0);
        ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
        ckt->deviceTypeList->rebuild(ckt);
        ckt->deviceTypeList->valid = 1;
        ASSERT_GE(c1->firstState, 0);
    }
    // The job runner's sequence for one run step.
    int run() {
        int code = num_DeviceSetupPass(ckt);
        if (code) return code;
        ckt->analysisKind = AnalysisKindTran;
        code = num_DevicePrecalc(ckt);
        if (code == 0) code = ana_TranPrepare(ckt, nullptr);
        if (code == 0) code = num_TranInitPass(ckt);
        if (code == 0 && !messages(false).empty()) code = ER_GENERAL;
        JobRunState state;
        if (code == 0) code = ana_TranRun(ckt, &state);
        return code;
    }

    int column(const char* nodeName) { return node(nodeName) - 1; }
    // Linear interpolation of a recorded quantity.
    double at(int col, double t) {
        const auto& ts = g_log.time;
        auto it = std::lower_bound(ts.begin(), ts.end(), t);
        if (it == ts.end()) return g_log.values.back()[col];
        const size_t i = static_cast<size_t>(it - ts.begin());
        if (i == 0 || *it == t) return g_log.values[i][col];
        const double t0 = ts[i - 1], t1 = ts[i];
        return g_log.values[i - 1][col] + (g_log.values[i][col] - g_log.values[i - 1][col]) * (t - t0) / (t1 - t0);
    }
    bool recordedAt(double t, double tol) {
        for (double x : g_log.time)
            if (std::fabs(x - t) <= tol) return true;
        return false;
    }
};

TEST(ReactiveDescriptors, Tables) {
    struct Row {
        const char* type;
        const char* keyword;
        int32_t flags;
        bool model;
    };
    for (const Row& r : {Row{"Capacitor", "capacitance", 0x2a3004, false}, Row{"Capacitor", "c", 0x293004, false},
                         Row{"Capacitor", "ic", 0x213004, false}, Row{"Capacitor", "noinit", 0x203004, false},
                         Row{"Capacitor", "cc", 0x1004, false}, Row{"Capacitor", "cap", 0x93004, true},
                         Row{"Inductor", "inductance", 0x2a3004, false}, Row{"Inductor", "ptaVal", 0x13004, false},
                         Row{"mutual", "coefficient", 0xa3004, false}, Row{"mutual", "inductor1", 0x3040, false}}) {
        SPICEdev* dev = dev_GetDevice(dev_FindDeviceType(r.type));
        const int n = r.model ? dev->DEVpublic.numModelParms : dev->DEVpublic.numInstanceParms;
        const IFparm* rows = r.model ? dev->DEVpublic.modelParms : dev->DEVpublic.instanceParms;
        const IFparm* found = nullptr;
        for (int i = 0; i < n && !found; ++i)
            if (std::string(rows[i].keyword) == r.keyword) found = &rows[i];
        ASSERT_NE(found, nullptr) << r.type << " " << r.keyword;
        EXPECT_EQ(found->dataType, r.flags) << r.type << " " << r.keyword;
    }
    EXPECT_EQ(dev_GetDevice(dev_FindDeviceType("Capacitor"))->DEVpublic.numInstanceParms, 21);
    EXPECT_EQ(dev_GetDevice(dev_FindDeviceType("Capacitor"))->DEVpublic.numModelParms, 10);
    EXPECT_EQ(dev_GetDevice(dev_FindDeviceType("Inductor"))->DEVpublic.numInstanceParms, 10);
    EXPECT_EQ(dev_GetDevice(dev_FindDeviceType("mutual"))->DEVpublic.numInstanceParms, 4);
    // Built-in types keep their places in the type order.
    EXPECT_LT(dev_FindDeviceType("Capacitor"), dev_FindDeviceType("Inductor"));
    EXPECT_LT(dev_FindDeviceType("Inductor"), dev_FindDeviceType("mutual"));
    EXPECT_LT(dev_FindDeviceType("mutual"), dev_FindDeviceType("Isource"));
}

// --- RC, RL, LC ----------------------------------------------------------------------

// Method and maximum order.
class RcStep : public Transient, public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(RcStep, FollowsOneMinusExpWithin1mV) {
    ckt->options->method = GetParam().first;
    ckt->options->maxOrd = GetParam().second;
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    two("Resistor", "R1", "in", "out", "r", 1e3);
    two("Capacitor", "C1", "out", "0", "c", 1e-6);
    setJob(5e-3, 0.1e-3, 20e-6);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(messages(true).empty());
    ASSERT_GT(g_log.time.size(), 50u);
    EXPECT_EQ(g_log.time.front(), 0.0);
    EXPECT_NEAR(g_log.time.back(), 5e-3, 1e-12);
    const int out = column("out");
    const double tau = 1e-3;
    for (int k = 1; k <= 20; ++k) {
        const double t = 0.25e-3 * k;
        EXPECT_NEAR(at(out, t), 1.0 - std::exp(-(t - 0.5e-9) / tau), 1e-3) << "t = " << t;
    }
    // Every accepted point, not only the interpolated samples.
    for (size_t i = 0; i < g_log.time.size(); ++i) {
        const double t = g_log.time[i];
        if (t <= 1e-6) continue;
        EXPECT_NEAR(g_log.values[i][out], 1.0 - std::exp(-(t - 0.5e-9) / tau), 1e-3) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, RcStep,
                         ::testing::Values(std::pair{"trap", 2}, std::pair{"gear", 2}, std::pair{"gear", 4}));

// The same RC step with the resistor and the capacitor turned either way
// round: a grounded terminal may be either one, and the loads leave the
// ground's entries out on both sides alike.
struct RcTerminals {
    const char *rp, *rn, *cp, *cn;
};
class RcOrientation : public Transient, public ::testing::WithParamInterface<RcTerminals> {};

TEST_P(RcOrientation, FollowsOneMinusExpWithin1mV) {
    const RcTerminals& c = GetParam();
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    two("Resistor", "R1", c.rp, c.rn, "r", 1e3);
    two("Capacitor", "C1", c.cp, c.cn, "c", 1e-6);
    setJob(5e-3, 0.1e-3, 20e-6);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(messages(true).empty());
    const int out = column("out");
    for (int k = 1; k <= 20; ++k) {
        const double t = 0.25e-3 * k;
        EXPECT_NEAR(at(out, t), 1.0 - std::exp(-(t - 0.5e-9) / 1e-3), 1e-3) << "t = " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RcOrientation,
                         ::testing::Values(RcTerminals{"in", "out", "out", "0"}, RcTerminals{"out", "in", "0", "out"},
                                           RcTerminals{"in", "out", "0", "out"}, RcTerminals{"out", "in", "out", "0"}),
                         [](const ::testing::TestParamInfo<RcTerminals>& info) {
                             const RcTerminals& c = info.param;
                             return std::string("R_") + c.rp + "_" + c.rn + "_C_" + c.cp + "_" + c.cn;
                         });

// A ringing series RLC against its closed form; the step is capped at a
// fortieth of the ringing period.
TEST_F(Transient, SeriesRlcRinging) {
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    two("Resistor", "R1", "in", "a", "r", 10.0);
    two("Inductor", "L1", "a", "b", "l", 1e-3);
    two("Capacitor", "C1", "b", "0", "c", 1e-6);
    setJob(2e-3, 10e-6, 5e-6);
    ASSERT_EQ(run(), 0);
    const double alpha = 10.0 / (2 * 1e-3), w0 = 1.0 / std::sqrt(1e-3 * 1e-6);
    const double wd = std::sqrt(w0 * w0 - alpha * alpha);
    const int b = column("b");
    double worst = 0;
    for (size_t i = 0; i < g_log.time.size(); ++i) {
        const double t = g_log.time[i];
        const double exact = 1 - std::exp(-alpha * t) * (std::cos(wd * t) + alpha / wd * std::sin(wd * t));
        worst = std::max(worst, std::fabs(g_log.values[i][b] - exact));
    }
    EXPECT_LT(worst, 5e-3);
    EXPECT_GT(g_log.time.size(), 50u);
}

TEST_F(Transient, RlCurrentRise) {
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    two("Resistor", "R1", "in", "x", "r", 1e3);
    two("Inductor", "L1", "x", "0", "l", 1.0);
    setJob(5e-3, 0.1e-3, 20e-6);
    ASSERT_EQ(run(), 0);
    const int br = column("L1#p");
    for (int k = 1; k <= 20; ++k) {
        const double t = 0.25e-3 * k;
        EXPECT_NEAR(at(br, t), 1e-3 * (1.0 - std::exp(-t / 1e-3)), 1e-6) << t;
    }
}

TEST_F(Transient, LcTankPeriodAndAmplitude) {
    const double L = 1e-3, C = 1e-6;
    GENinstance* c1 = two("Capacitor", "C1", "a", "0", "c", C);
    ASSERT_EQ(setParam(c1, "ic", 1.0), 0);
    two("Inductor", "L1", "a", "0", "l", L);
    const double period = 2 * M_PI * std::sqrt(L * C);
    setJob(10.5 * period, period / 100, period / 200, true);
    ASSERT_EQ(run(), 0);
    // uic: no operating point group, and the point at time 0 is not written.
    EXPECT_EQ(g_log.opens, 1);
    ASSERT_FALSE(g_log.time.empty());
    EXPECT_GT(g_log.time.front(), 0.0);
    const int a = column("a");
    std::vector<double> falling;  // downward zero crossings
    double peak = 0;
    for (size_t i = 1; i < g_log.time.size(); ++i) {
        const double v0 = g_log.values[i - 1][a], v1 = g_log.values[i][a];
        if (v0 > 0 && v1 <= 0)
            falling.push_back(g_log.time[i - 1] + (g_log.time[i] - g_log.time[i - 1]) * v0 / (v0 - v1));
        if (g_log.time[i] > 9.5 * period) peak = std::max(peak, std::fabs(v1));
    }
    ASSERT_GE(falling.size(), 11u);
    const double measured = (falling[10] - falling[0]) / 10.0;
    EXPECT_NEAR(measured, period, 1e-3 * period);
    EXPECT_GT(peak, 0.99);
    EXPECT_LT(peak, 1.01);
}

TEST_F(Transient, NodalInductorCurrentRise) {
    // The nodal form (no branch equation) follows i = (V/R)(1 - exp(-t R / L)) too.
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    two("Resistor", "R1", "in", "x", "r", 1e3);
    GENinstance* l = two("Inductor", "L1", "x", "0", "l", 1.0);
    ASSERT_EQ(setParam(l, "branch", 0.0), 0);
    setJob(5e-3, 0.1e-3, 20e-6);
    ASSERT_EQ(run(), 0);
    const int x = column("x");
    for (int k = 1; k <= 20; ++k) {
        const double t = 0.25e-3 * k;
        // v(x) = V exp(-t/tau) across the inductor.
        EXPECT_NEAR(at(x, t), std::exp(-t / 1e-3), 2e-3) << t;
    }
}

TEST_F(Transient, UicStartsFromTheCapacitorInitialCondition) {
    GENinstance* c1 = two("Capacitor", "C1", "a", "0", "c", 1e-6);
    ASSERT_EQ(setParam(c1, "ic", 2.0), 0);
    two("Resistor", "R1", "a", "0", "r", 1e3);
    setJob(2e-3, 0.1e-3, 10e-6, true);
    ASSERT_EQ(run(), 0);
    // No operating-point iteration: the initial conditions are the start.
    EXPECT_EQ(ckt->statistics->ji2Iterations, 0);
    const int a = column("a");
    EXPECT_NEAR(g_log.values.front()[a], 2.0 * std::exp(-g_log.time.front() / 1e-3), 2e-3);
    EXPECT_NEAR(at(a, 1e-3), 2.0 * std::exp(-1.0), 2e-3);
    EXPECT_NEAR(at(a, 2e-3), 2.0 * std::exp(-2.0), 2e-3);
}

TEST_F(Transient, PerfectlyCoupledTransformerRatio) {
    source("Vsource", "V1", "src", "0", "sin", {0, 1, 1e3});
    two("Resistor", "RS", "src", "in", "r", 10.0);
    two("Inductor", "L1", "in", "0", "l", 1e-3);
    two("Inductor", "L2", "out", "0", "l", 4e-3);
    two("Resistor", "RL", "out", "0", "r", 1e3);
    GENinstance* k = instance(model("mutual", "mutual"), "K1", {});
    ASSERT_NE(k, nullptr);
    ParamValue v(1.0);
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("coefficient", ckt_InstanceType(k), &p));
    ASSERT_EQ(ckt_SetInstanceParam(ckt, k, p->paramId, &v, -1), 0);
    for (auto [kw, name] : {std::pair{"inductor1", "L1"}, std::pair{"inductor2", "L2"}}) {
        ParamValue s;
        s.kind = PV_KIND_PLAIN;
        s.scalar.text = name;
        ASSERT_EQ(
            dev_GetDevice(ckt_InstanceType(k))
                ->DEVparam(ckt, dev_FindInstanceParam(kw, ckt_InstanceType(k), &p) ? p->paramId : -1, &s, k, nullptr),
            0);
    }
    setJob(2e-3, 10e-6, 5e-6);
    ASSERT_EQ(run(), 0);
    const int in = column("in"), out = column("out");
    int checked = 0;
    for (size_t i = 0; i < g_log.time.size(); ++i) {
        const double vin = g_log.values[i][in];
        if (std::fabs(vin) < 0.05) continue;
        EXPECT_NEAR(g_log.values[i][out] / vin, 2.0, 1e-3) << g_log.time[i];
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(Transient, MutualInductanceUsesPerUnitInductances) {
    GENinstance* l1 = two("Inductor", "L1", "a", "0", "l", 1e-3);
    GENinstance* l2 = two("Inductor", "L2", "b", "0", "l", 1e-3);
    ASSERT_EQ(setParam(l1, "m", 2.0), 0);
    ASSERT_EQ(setParam(l2, "m", 2.0), 0);
    two("Resistor", "R1", "a", "0", "r", 1.0);
    two("Resistor", "R2", "b", "0", "r", 1.0);
    GENinstance* k = instance(model("mutual", "mutual"), "K1", {});
    auto* mi = reinterpret_cast<MutInstance*>(k);
    mi->coefficient = 1.0;
    mi->name1 = ckt_InternString(ckt, "L1");
    mi->name2 = ckt_InternString(ckt, "L2");
    ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
    ASSERT_EQ(num_DevicePrecalc(ckt), 0);
    EXPECT_NEAR(mi->mutual, 0.5e-3, 1e-15);
}

TEST_F(Transient, CouplingErrorsAreReported) {
    two("Inductor", "L1", "a", "0", "l", 1e-3);
    GENinstance* ln = two("Inductor", "L2", "b", "0", "l", 1e-3);
    ASSERT_EQ(setParam(ln, "branch", 0.0), 0);
    two("Resistor", "R1", "a", "b", "r", 1.0);
    auto* k1 = reinterpret_cast<MutInstance*>(instance(model("mutual", "mutual"), "K1", {}));
    k1->name1 = ckt_InternString(ckt, "L1");
    k1->name2 = ckt_InternString(ckt, "L9");
    auto* k2 = reinterpret_cast<MutInstance*>(instance(model("mutual", "mutual"), "K2", {}));
    k2->name1 = ckt_InternString(ckt, "L1");
    k2->name2 = ckt_InternString(ckt, "L2");
    EXPECT_NE(num_DeviceSetupPass(ckt), 0);
    const auto errors = messages(false);
    EXPECT_THAT(errors, ::testing::UnorderedElementsAre("Instance 'K1': coupling to non-existent inductor 'L9'",
                                                        "Instance 'K2': It is not possible to couple nodal inductors"));
}

TEST_F(Transient, BadPwlIsReportedOnceAndStopsTheRun) {
    source("Vsource", "V1", "in", "0", "pwl", {0, 0, 1e-3, 1, 1e-3, 2});
    two("Resistor", "R1", "in", "0", "r", 1e3);
    ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
    EXPECT_EQ(num_DevicePrecalc(ckt), ER_GENERAL);
    EXPECT_EQ(num_DevicePrecalc(ckt), ER_GENERAL);
    EXPECT_THAT(messages(false), ::testing::ElementsAre("Instance: 'V1' Bad PWL definition. The PWL or PWLFILE "
                                                        "definition either has zero time steps or is non-monotonic"));
}

TEST_F(Transient, PwlCornersAreBreakpoints) {
    source("Vsource", "V1", "in", "0", "pwl", {0, 0, 0.3e-3, 1, 0.7e-3, 1, 0.71e-3, -1});
    two("Resistor", "R1", "in", "0", "r", 1e3);
    setJob(1e-3, 0.1e-3);
    ASSERT_EQ(run(), 0);
    for (double c : {0.3e-3, 0.7e-3, 0.71e-3}) EXPECT_TRUE(recordedAt(c, 1e-15)) << c;
    EXPECT_NEAR(at(column("in"), 0.705e-3), 0.0, 1e-9);
}

// The pwls parameter as the reader hands it over: one text per argument.
int setPwls(CktCircuit* ckt, GENinstance* inst, std::vector<const char*> texts) {
    IFparm* p = nullptr;
    if (!dev_FindInstanceParam("pwls", ckt_InstanceType(inst), &p)) return -1;
    ParamValue v;
    v.kind = PV_KIND_TEXTVECTOR;
    v.textArray = SharedArrayRef::newBlock();
    v.textArray->data = std::calloc(texts.size(), sizeof(const char*));
    v.textArray->length = static_cast<int32_t>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) SharedArrayRef::textData(v.textArray)[i] = texts[i];
    return ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
}

TEST_F(Transient, PwlsSourceFollowsItsStreamAndBreaksAtItsPoints) {
    GENinstance* v1 = instance(model("Vsource", "Vsource"), "V1", {"in", "0"});
    ASSERT_EQ(setPwls(ckt, v1, {"repeat", "forever", "0 0", "1m 1", "2m 0", "endrepeat"}), 0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    setJob(5e-3, 0.1e-3);
    ASSERT_EQ(run(), 0);
    const int in = column("in");
    for (double c : {1e-3, 2e-3, 3e-3, 4e-3}) EXPECT_TRUE(recordedAt(c, 1e-12)) << c;
    EXPECT_NEAR(at(in, 1e-3), 1.0, 1e-9);
    EXPECT_NEAR(at(in, 1.5e-3), 0.5, 1e-6);
    EXPECT_NEAR(at(in, 2e-3), 0.0, 1e-9);
    EXPECT_NEAR(at(in, 3.25e-3), 0.75, 1e-6);  // falling from (3m, 1) to (4m, 0)
}

TEST_F(Transient, PwlsParseErrorNamesTheSource) {
    GENinstance* v1 = instance(model("Vsource", "Vsource"), "V1", {"in", "0"});
    ASSERT_EQ(setPwls(ckt, v1, {"0 0", "xyz 1"}), 0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
    EXPECT_EQ(num_DevicePrecalc(ckt), ER_GENERAL);
    EXPECT_THAT(messages(false), ::testing::ElementsAre("Voltage source 'V1': PWLS error: Unrecognised symbol: xyz"));
}

// --- breakpoints and step control ----------------------------------------------------------

TEST_F(Transient, PulseCornersLandOnBreakpointsWithOrderOne) {
    source("Vsource", "V1", "in", "0", "pulse", {0, 5, 1e-3, 1e-6, 1e-6, 2e-3, 5e-3});
    two("Resistor", "R1", "in", "out", "r", 1e3);
    two("Capacitor", "C1", "out", "0", "c", 1e-7);
    setJob(10e-3, 0.1e-3);
    ASSERT_EQ(run(), 0);
    const int in = column("in");
    const double corners[] = {1e-3, 1.001e-3, 3.001e-3, 3.002e-3, 6e-3, 6.001e-3, 8.001e-3, 8.002e-3};
    for (double c : corners) {
        EXPECT_TRUE(recordedAt(c, 1e-15)) << c;
        // The point after a corner is computed with order 1.
        auto it = std::find_if(g_log.time.begin(), g_log.time.end(), [&](double t) { return t > c + 1e-15; });
        ASSERT_NE(it, g_log.time.end());
        EXPECT_EQ(g_log.order[static_cast<size_t>(it - g_log.time.begin())], 1) << c;
    }
    EXPECT_NEAR(at(in, 2e-3), 5.0, 1e-12);
    EXPECT_NEAR(at(in, 1.0005e-3), 2.5, 1e-9);
    EXPECT_NEAR(at(in, 4e-3), 0.0, 1e-12);
    EXPECT_NE(std::count(g_log.order.begin(), g_log.order.end(), 2), 0);
}

// The rounding-error estimate (a second load and a truncated factor and
// solve) is asked for after ten attempts; making it meets the request, so it
// runs on every eleventh attempt, not on every attempt after the tenth.
TEST_F(Transient, CorrectionEstimateRunsOnEveryEleventhAttempt) {
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    two("Resistor", "R1", "in", "out", "r", 1e3);
    two("Capacitor", "C1", "out", "0", "c", 1e-6);
    setJob(5e-3, 0.1e-3, 20e-6);
    ASSERT_EQ(run(), 0);
    ASSERT_GT(g_log.time.size(), 60u);
    int estimates = 0;
    for (size_t i = 1; i < g_log.time.size(); ++i) {
        // A linear circuit converges at every attempt, so no request waits.
        EXPECT_EQ(g_log.estimated[i], g_log.attempt[i] % 11 == 0) << "attempt " << g_log.attempt[i];
        estimates += g_log.estimated[i];
    }
    EXPECT_EQ(estimates, g_log.attempt.back() / 11);
}

TEST_F(Transient, NonConvergenceAtTheMinimumStepFails) {
    ckt->options->simulateConvFail = 1;
    ckt->options->simulateConvFailTPCount = 2;
    source("Vsource", "V1", "in", "0", "pulse", {0, 1, 0, 1e-6, 1e-6, 1, 2});
    two("Resistor", "R1", "in", "out", "r", 1e3);
    two("Capacitor", "C1", "out", "0", "c", 1e-6);
    setJob(1e-3, 1e-5);
    EXPECT_EQ(run(), E_TRANNOCONV);
    EXPECT_EQ(std::string(net_ErrorCodeMessage(E_TRANNOCONV).c_str()), "No convergence in transient analysis");
}

TEST_F(Transient, TruncationBelowTheMinimumStepFails) {
    ckt->options->trtol = 1e-30;
    ckt->options->chgtol = 1e-30;
    source("Vsource", "V1", "in", "0", "sin", {0, 1, 1e3});
    two("Resistor", "R1", "in", "out", "r", 1e3);
    two("Capacitor", "C1", "out", "0", "c", 1e-6);
    setJob(1e-3, 1e-5);
    EXPECT_EQ(run(), E_TIMESTEP);
    EXPECT_EQ(std::string(net_ErrorCodeMessage(E_TIMESTEP).c_str()), "Timestep too small");
}

// A current source into its first terminal that switches from 0 to 1 mA in
// its step-limit callback the first time it is asked about a time past its
// switching time, and asks for the point to be solved again, so that no point
// is accepted with the solution of the level it had before; with cutBack it
// also lowers the limit to its switching time, so that a point lands there.
struct SwitchedSource {
    GENinstance gen;
    int32_t pos;
    int32_t neg;
    double level;
};
struct SwitchedSourceLog {
    double switchTime = 1e-3;
    bool cutBack = false;
    std::vector<double> asked;  // the times of the step-limit calls
};
SwitchedSourceLog g_switched;

int switchedSourceLoad(GENmodel* models, CKTdeviceInterface* c) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            auto* s = reinterpret_cast<SwitchedSource*>(g);
            dev_AddRhs(c->rhs, s->pos, s->level);
            dev_AddRhs(c->rhs, s->neg, -s->level);
        }
    return 0;
}

int switchedSourceStepLimit(CKTcircuit*, GENmodel* models, double time, double* limit, int* redo) {
    g_switched.asked.push_back(time);
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            auto* s = reinterpret_cast<SwitchedSource*>(g);
            if (s->level == 0.0 && time > g_switched.switchTime) {
                s->level = 1e-3;
                *redo = 1;
                if (g_switched.cutBack) *limit = g_switched.switchTime;
            }
        }
    return 0;
}

const char* kSwitchedSourceTerminals[] = {"p", "n"};

int switchedSourceType() {
    static int type = [] {
        auto* dev = new SPICEdev;
        dev->DEVpublic.name = "RedoTestSource";
        dev->DEVpublic.description = "current source switched by its step limit";
        dev->DEVpublic.numTerminals = 2;
        dev->DEVpublic.terminalNames = kSwitchedSourceTerminals;
        dev->DEVload = switchedSourceLoad;
        dev->DEVstepLimit = switchedSourceStepLimit;
        dev->DEVinstSize = sizeof(SwitchedSource);
        dev->DEVmodSize = sizeof(GENmodel);
        int index = -1;
        dev_RegisterDevice(dev, &index);
        return index;
    }();
    return type;
}

class DeviceRedo : public Transient, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override {
        switchedSourceType();  // registered before the circuit is made
        Transient::SetUp();
        g_switched = SwitchedSourceLog();
        g_switched.cutBack = GetParam();
    }
};

// The source drives 1k: v(out) is 0 before the switch and 1 V at every point
// after it, the first one included, which only a redo can give.
TEST_P(DeviceRedo, ThePointIsSolvedAgainWithTheDevicesNewState) {
    two("Resistor", "R1", "out", "0", "r", 1e3);
    GENmodel* m = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(ckt, switchedSourceType(), &m, "S", nullptr, nullptr, 0), 0);
    ASSERT_NE(instance(m, "S1", {"out", "0"}), nullptr);
    setJob(2e-3, 0.1e-3, 0.1e-3);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(messages(true));
    const int out = column("out");
    size_t after = 0;
    for (size_t i = 0; i < g_log.time.size(); ++i) {
        const bool switched = g_log.time[i] > g_switched.switchTime ||
                              (g_switched.cutBack && g_log.time[i] >= g_switched.switchTime * (1 - 1e-12));
        EXPECT_NEAR(g_log.values[i][out], switched ? 1.0 : 0.0, 1e-9) << "t = " << g_log.time[i];
        if (switched && !after) after = i;
    }
    ASSERT_GT(after, 0u);
    const double first = g_log.time[after];
    if (g_switched.cutBack)
        EXPECT_NEAR(first, g_switched.switchTime, 1e-12);
    else
        EXPECT_GT(first, g_switched.switchTime);
    // The switching call asks about a later time than the point that follows
    // it only when the limit cut the step back; a plain redo asks again about
    // the same time.
    size_t k = 0;
    while (k < g_switched.asked.size() && !(g_switched.asked[k] > g_switched.switchTime)) ++k;
    ASSERT_LT(k + 1, g_switched.asked.size());
    if (g_switched.cutBack)
        EXPECT_NEAR(g_switched.asked[k + 1], g_switched.switchTime, 1e-12);
    else
        EXPECT_EQ(g_switched.asked[k + 1], g_switched.asked[k]);
    EXPECT_EQ(g_switched.asked[k + 1], first);
}

INSTANTIATE_TEST_SUITE_P(Limit, DeviceRedo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("CutBackToTheSwitch") : std::string("StepUnchanged");
                         });

TEST_F(Transient, StopTimeExtendsARunAndIsRefusedInThePast) {
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    setJob(1e-3, 1e-4);
    ASSERT_EQ(run(), 0);
    EXPECT_NEAR(g_log.time.back(), 1e-3, 1e-15);
    ParamValue v(0.5e-3);
    EXPECT_EQ(ana_SetJobParam(job, TRAN_STOPTIME, &v), E_BADPARM);
    v = ParamValue(2e-3);
    ASSERT_EQ(ana_SetJobParam(job, TRAN_STOPTIME, &v), 0);
    EXPECT_EQ(job->settings.tstop, 2e-3);
    // Resuming continues the time loop from the last accepted point.
    JobRunState resume;
    resume.newStep = false;
    const size_t before = g_log.time.size();
    ASSERT_EQ(ana_TranRun(ckt, &resume), 0);
    ASSERT_GT(g_log.time.size(), before);
    EXPECT_GT(g_log.time[before], 1e-3);
    EXPECT_NEAR(g_log.time.back(), 2e-3, 1e-15);
}

TEST_F(Transient, SnapshotTimesAreBreakpointsWithAnOperatingPointReport) {
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    const std::string path = ::testing::TempDir() + "halvern-snapshot-op.txt";
    std::remove(path.c_str());
    ckt->options->opInfoFile = ckt_InternString(ckt, path.c_str());
    setJob(1e-3, 1e-4);
    ParamValue vec;
    vec.kind = PV_KIND_REALVECTOR;
    SharedArrayRef::resizeReal(vec.realArray, 1);
    SharedArrayRef::realData(vec.realArray)[0] = 0.55e-3;
    ASSERT_EQ(ana_SetJobParam(job, TRAN_SNAPSHOT, &vec), 0);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(recordedAt(0.55e-3, 1e-15));
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4096] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_NE(std::string(buf, n).find("Step: Time=550u"), std::string::npos) << buf;
}

TEST_F(Transient, AnAbortRequestEndsTheRun) {
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    setJob(1e-3, 1e-5);
    AnalysisRunServices run;
    static int polls;
    polls = 0;
    run.pollRunStatus = [](AnalysisOutput*, bool resumable) {
        ++polls;
        EXPECT_TRUE(resumable);
        return true;
    };
    ana_SetRunServices(run);
    // Polls are at least 0.1 s apart, process-wide.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(this->run(), E_USERABORT);
    ana_SetRunServices(AnalysisRunServices());
    EXPECT_EQ(polls, 1);
    EXPECT_LT(g_log.time.size(), 5u);
}

TEST_F(Transient, CoSimulatorsAdvanceToTheirEventsAndHearOfAcceptedPoints) {
    static std::vector<double> advanced, accepted;
    advanced.clear();
    accepted.clear();
    static double nextEvent;
    nextEvent = 0.35e-3;
    ExtVudInterface sim{};
    sim.getNextEventTime = [](ExtVudHandle, CktCircuit*, double* t) {
        *t = nextEvent;
        return nextEvent < 1.0 ? 1 : 0;
    };
    sim.advance = [](ExtVudHandle, CktCircuit*, double t) {
        advanced.push_back(t);
        nextEvent = 2.0;  // no further event
        return 1;
    };
    sim.pointAccepted = [](ExtVudHandle, CktCircuit*, double t) {
        accepted.push_back(t);
        return 1;
    };
    ASSERT_TRUE(ckt_RegisterExtVud(&sim));
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    setJob(1e-3, 1e-4);
    const int code = run();
    ckt_ResetExtSimsForTest();
    ASSERT_EQ(code, 0);
    ASSERT_EQ(advanced.size(), 1u);
    EXPECT_EQ(advanced[0], 0.35e-3);
    EXPECT_EQ(accepted, g_log.time);
}

TEST_F(Transient, StartTimeWritesAnOperatingPointGroupAndLaterPointsOnly) {
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "0", "r", 1e3);
    setJob(1e-3, 1e-4);
    ParamValue v(0.5e-3);
    ASSERT_EQ(ana_SetJobParam(job, TRAN_TSTART, &v), 0);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(g_log.opens, 2);  // the operating-point group, then the transient
    ASSERT_GE(g_log.time.size(), 2u);
    EXPECT_EQ(g_log.time[0], 0.0);  // the operating point's single point
    for (size_t i = 1; i < g_log.time.size(); ++i) EXPECT_GE(g_log.time[i], 0.5e-3);
}

TEST_F(Transient, JobParameters) {
    setJob(1e-3, 1e-5);
    ParamValue v(-1.0);
    EXPECT_EQ(ana_SetJobParam(job, TRAN_TSTEP, &v), E_NEGTIME);
    EXPECT_EQ(std::string(net_ErrorCodeMessage(E_NEGTIME).c_str()), "Transient parameters may not be negative");
    v = ParamValue(2e-3);
    EXPECT_EQ(ana_SetJobParam(job, TRAN_TSTART, &v), E_BADSTARTTIME);
    EXPECT_EQ(ana_SetJobParam(job, TRAN_DELTA, &v), E_BADPARM);
    // A start time given before the stop time is accepted and checked at prepare.
    JOB* fresh = nullptr;
    ASSERT_EQ(ana_CreateJob(ckt, "TRAN", JString("t2"), &fresh, nullptr), 0);
    v = ParamValue(0.5e-3);
    EXPECT_EQ(ana_SetJobParam(fresh, TRAN_TSTART, &v), 0);
    EXPECT_EQ(ana_TranPrepare(ckt, nullptr), E_BADSTARTTIME);
    v = ParamValue(1e-3);
    EXPECT_EQ(ana_SetJobParam(fresh, TRAN_TSTOP, &v), 0);
    EXPECT_EQ(ana_TranPrepare(ckt, nullptr), 0);

    ParamValue vec;
    vec.kind = PV_KIND_REALVECTOR;
    auto setVec = [&](std::vector<double> x) {
        SharedArrayRef::resizeReal(vec.realArray, static_cast<int32_t>(x.size()));
        for (size_t i = 0; i < x.size(); ++i) SharedArrayRef::realData(vec.realArray)[i] = x[i];
        return ana_SetJobParam(fresh, TRAN_SNAPSTEP, &vec);
    };
    auto* t2 = static_cast<TRANan*>(fresh);
    EXPECT_EQ(setVec({1e-3, 1e-3, 0}), 0);
    EXPECT_EQ(t2->snapshots.size(), 1u);
    EXPECT_EQ(setVec({0, 1e-3, 0.3e-3}), 0);
    ASSERT_EQ(t2->snapshots.size(), 4u);
    EXPECT_NEAR(t2->snapshots[3].time, 0.9e-3, 1e-15);
    EXPECT_EQ(setVec({0, 1e-3}), E_BADTRANSNAPSHOT);
}

TEST_F(Transient, FastStartBlendsTheTolerancesBackToNormal) {
    setJob(1e-3, 1e-5);
    ParamValue v(1e-6);
    ASSERT_EQ(ana_SetJobParam(job, TRAN_FAST, &v), 0);
    ckt->options->reltol = 1e-4;
    ckt->options->fastRelTol = 1e-2;
    JOB* fresh = nullptr;  // the fast values are read when the job is made
    ASSERT_EQ(ana_CreateJob(ckt, "tran", JString("fast"), &fresh, nullptr), 0);
    job = static_cast<TRANan*>(fresh);
    v = ParamValue(1e-3);
    ASSERT_EQ(ana_SetJobParam(fresh, TRAN_TSTOP, &v), 0);
    v = ParamValue(1e-6);
    ASSERT_EQ(ana_SetJobParam(fresh, TRAN_FAST, &v), 0);
    ASSERT_EQ(ana_TranPrepare(ckt, nullptr), 0);
    EXPECT_EQ(ckt->options->reltol, 1e-2);
    num_TranFastBlend(ckt, job, 0.5e-6);
    EXPECT_EQ(ckt->options->reltol, 1e-2);
    num_TranFastBlend(ckt, job, 0.975e-6);
    EXPECT_NEAR(ckt->options->reltol, 1e-2 + (1e-4 - 1e-2) * 0.5, 1e-12);
    num_TranFastBlend(ckt, job, 2e-6);
    EXPECT_EQ(ckt->options->reltol, 1e-4);
    EXPECT_EQ(ckt->options->bpLimit, 0.1);
}

TEST_F(Transient, SettingsFromOptions) {
    setJob(1e-3, 0);
    two("Resistor", "R1", "a", "0", "r", 1.0);
    struct Case {
        const char* method;
        int maxOrd;
        int wantMethod;
        int wantOrder;
        bool warns;
    };
    for (const Case& c : {Case{"TRAPezoidal", 5, 1, 2, false}, Case{"gear", 5, 2, 5, false},
                          Case{"Gear", 9, 2, 6, false}, Case{"euler", 2, 1, 2, true}}) {
        ckt_GetErrorList(ckt)->warnings.clear();
        ckt->options->method = c.method;
        ckt->options->maxOrd = c.maxOrd;
        ckt->options->tlMinBreak = 0;
        ASSERT_EQ(ana_TranPrepare(ckt, nullptr), 0);
        EXPECT_EQ(job->settings.method, c.wantMethod) << c.method;
        EXPECT_EQ(job->settings.maxOrder, c.wantOrder) << c.method;
        EXPECT_EQ(!messages(true).empty(), c.warns) << c.method;
    }
    // tstep 0 and no delmax: tstep and tmax both (tstop - tstart) / 50.
    EXPECT_DOUBLE_EQ(job->settings.tstep, 1e-3 / 50);
    EXPECT_DOUBLE_EQ(job->settings.tmax, 1e-3 / 50);
    EXPECT_DOUBLE_EQ(job->settings.minStep, 1e-3 / 50 * 1e-9);
    EXPECT_DOUBLE_EQ(job->settings.minBreak, 100 * job->settings.minStep);
    EXPECT_DOUBLE_EQ(ckt->options->tlMinBreak, 1e-3 / 50 * 5e-5);
    // A given tstep does not cap the step: without tmax the limit stays a
    // fiftieth of the span.
    ParamValue v(1e-5);
    ASSERT_EQ(ana_SetJobParam(job, TRAN_TSTEP, &v), 0);
    ASSERT_EQ(ana_TranPrepare(ckt, nullptr), 0);
    EXPECT_DOUBLE_EQ(job->settings.tstep, 1e-5);
    EXPECT_DOUBLE_EQ(job->settings.tmax, 1e-3 / 50);
    ckt->options->method = "trap";
}

// The step proposal of one capacitor charge q(t) = A + B t^(k+1) sampled at
// even steps h back from t = 0: the (k+1)-th divided difference is B itself
// (no factorial), so the proposal is (trtol tol / (C_err B))^(1/(k+1)).
// With A = 1 uC, h = 1 us and B h^(k+1) = 1 nC the tolerance is reltol times
// the larger of |q0| and |q1|: 1.001e-9 C at order 1, 1e-9 C at order 2.
//   trapezoidal 1: sqrt(7 * 1.001e-9 / (0.5 * 1e3))        = 3.7435e-6
//   trapezoidal 2: cbrt(7e-9 / (1e9 / 12))                 = 4.3795e-6
//   Gear 2:        cbrt(7e-9 / (0.2222222222 * 1e9))       = 3.1582e-6
TEST_F(Transient, TruncationProposalOfOneCharge) {
    GENinstance* c1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(setUpOneCharge(c1));
    const int slot = c1->firstState;
    struct Case {
        int method, order;
        double want;
    };
    const double h = 1e-6, A = 1e-6;
    for (const Case& c :
         {Case{IntegTrapezoidal, 1, 3.7435e-6}, Case{IntegTrapezoidal, 2, 4.3795e-6}, Case{IntegGear, 2, 3.1582e-6}}) {
        ckt->integMethod = c.method;
        ckt->integOrder = c.order;
        ckt->timeStep = h;
        for (double& s : ckt->stepHistory) s = h;
        const int n = c.order + 1;
        const double B = 1e-9 / std::pow(h, n);
        for (int i = 0; i <= n; ++i) ckt->states[i][slot] = A + B * std::pow(-i * h, n);
        double p1 = HUGE_VAL, p2 = HUGE_VAL;
        ASSERT_EQ(num_ComputeTimestep(ckt, &p1, &p2), 0);
        EXPECT_NEAR(p1, c.want, 1e-4 * c.want) << c.method << "/" << c.order;
        EXPECT_EQ(p2, p1);
    }
}

// A charge's running maximum widens its tolerance to pointtol times the
// largest |q0| its passes have met, for as long as the circuit lives: while
// a pass's list of the states lives, after the list goes at the end of a
// time loop, when a changed option makes it anew, and for a pass of the
// instance alone. Trapezoidal order 1, h = 1 us, q_i = A + B (i h)^2 with
// B h^2 = 1 nC: the divided difference is B = 1e3, the proposal
// sqrt(7 tol / (0.5 B)). With A = 0, |q0| and |q1| are at most 1 nC, so
// tol = reltol max(1 nC, pointtol M) for a maximum M:
//   M = 1 mC: tol = 1e-3 x 1e-6 = 1e-9,  p = sqrt(1.4e-11) = 3.7417e-6
//   M = 2 mC: tol = 2e-9,                p = 5.2915e-6
//   M = 4 mC: tol = 4e-9,                p = 7.4833e-6
//   pointtol 0 (no maximum): tol = 1e-12, p = 1.1832e-7
// The instance's own pass at M = 4 mC: error B over tol 4e-9 = 2.5e11.
TEST_F(Transient, RunningMaximumOfAChargeWidensItsToleranceWhereverItIsKept) {
    GENinstance* c1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(setUpOneCharge(c1));
    const int slot = c1->firstState;
    const double h = 1e-6, B = 1e3;
    ckt->integMethod = IntegTrapezoidal;
    ckt->integOrder = 1;
    ckt->timeStep = h;
    for (double& s : ckt->stepHistory) s = h;
    const double pointTol = ckt->options->pointTol;
    ASSERT_EQ(pointTol, 1e-3);
    auto charge = [&](double A) {
        for (int i = 0; i <= 2; ++i) ckt->states[i][slot] = A + B * (i * h) * (i * h);
    };
    auto proposal = [&](double A) {
        charge(A);
        double p1 = HUGE_VAL, p2 = HUGE_VAL;
        EXPECT_EQ(num_ComputeTimestep(ckt, &p1, &p2), 0);
        return p1;
    };
    auto near = [](double want) { return ::testing::DoubleNear(want, 1e-4 * want); };

    proposal(1e-3);
    EXPECT_THAT(proposal(0.0), near(3.7417e-6)) << "held by the pass's list";
    num_ForgetTruncationLists(ckt);
    EXPECT_THAT(proposal(0.0), near(3.7417e-6)) << "the list made again";
    proposal(2e-3);
    ckt->options->pointTol = 0;
    EXPECT_THAT(proposal(0.0), near(1.1832e-7)) << "no maximum";
    ckt->options->pointTol = pointTol;
    EXPECT_THAT(proposal(0.0), near(5.2915e-6)) << "the list made again for the maxima";

    proposal(4e-3);
    charge(0.0);
    TruncationContext context;
    context.weights[0] = 1 / (2 * h * h);
    context.weights[1] = -1 / (h * h);
    context.weights[2] = 1 / (2 * h * h);
    const int32_t offsets[] = {0};
    ASSERT_EQ(num_TruncateStates(ckt, c1, &context, offsets, 1, nullptr), 0);
    EXPECT_EQ(context.worstSlot, slot);
    EXPECT_THAT(context.worstRatio, near(2.5e11)) << "the instance's own pass";
    EXPECT_THAT(proposal(0.0), near(7.4833e-6)) << "after the instance's own pass";
}

}  // namespace
