// The capacitor and inductor at the operating point and in their special
// forms: branch-form capacitor with an initial voltage behind its esr, the
// noinit branch, the nodal inductor as a current source, the late (br, br)
// element, and the capacitor's currents by analysis kind.
#include <cmath>
#include <cstring>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "DeviceTestCircuit.h"
#include "analysis/CktSetup.h"
#include "analysis/OpSolver.h"
#include "devices/Capacitor.h"
#include "devices/Inductor.h"
#include "devices/RowAsks.h"

namespace {

class Reactive : public DeviceTestCircuit {
public:
    void TearDown() override {
        if (ckt) ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }
    int solve() {
        int code = num_DeviceSetupPass(ckt);
        if (code == 0) code = num_DevicePrecalc(ckt);
        ckt->analysisKind = AnalysisKindDcOp;
        if (code == 0) code = num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
        return code;
    }
    double v(const char* name) { return static_cast<double>(ckt->rhsOld[node(name)]); }
};

TEST_F(Reactive, NormalCapacitorIsOpenAtTheOperatingPoint) {
    two("Vsource", "V1", "in", "0", "dc", 3.0);
    two("Resistor", "R1", "in", "a", "r", 1e3);
    two("Capacitor", "C1", "a", "0", "c", 1e-6);
    two("Resistor", "R2", "a", "0", "r", 2e3);
    ASSERT_EQ(solve(), 0);
    EXPECT_NEAR(v("a"), 2.0, 1e-12);
}

TEST_F(Reactive, BranchCapacitorHoldsItsInitialVoltageBehindItsEsr) {
    two("Resistor", "R1", "a", "0", "r", 1e3);
    GENinstance* c = two("Capacitor", "C1", "a", "0", "c", 1e-6);
    ASSERT_EQ(setParam(c, "branch", 1.0), 0);
    ASSERT_EQ(setParam(c, "ic", 2.0), 0);
    ASSERT_EQ(setParam(c, "esr", 1e3), 0);
    ASSERT_EQ(solve(), 0);
    // 2 V behind 1 kOhm into 1 kOhm.
    EXPECT_NEAR(v("a"), 1.0, 1e-9);
    // esr given: four states.
    EXPECT_EQ(ckt->stateCount, 4);
}

TEST_F(Reactive, NoinitBranchCapacitorCarriesNoCurrent) {
    two("Vsource", "V1", "in", "0", "dc", 3.0);
    two("Resistor", "R1", "in", "a", "r", 1e3);
    two("Resistor", "R2", "a", "0", "r", 2e3);
    GENinstance* c = two("Capacitor", "C1", "a", "0", "c", 1e-6);
    ASSERT_EQ(setParam(c, "branch", 1.0), 0);
    ASSERT_EQ(setParam(c, "ic", 0.5), 0);
    ASSERT_EQ(setParam(c, "noinit", 1.0), 0);
    ASSERT_EQ(solve(), 0);
    EXPECT_NEAR(v("a"), 2.0, 1e-9);
    EXPECT_NEAR(v("C1#p"), 0.0, 1e-15);
}

TEST_F(Reactive, ShortedBranchCapacitorIsAnError) {
    GENinstance* c = two("Capacitor", "C1", "a", "a", "c", 1e-6);
    ASSERT_EQ(setParam(c, "branch", 1.0), 0);
    two("Resistor", "R1", "a", "0", "r", 1.0);
    EXPECT_NE(num_DeviceSetupPass(ckt), 0);
    EXPECT_EQ(messages(false).front(), "Instance 'C1': shorted capacitor with initial condition");
}

TEST_F(Reactive, NodalInductorDrivesItsInitialCurrentAtTheOperatingPoint) {
    GENinstance* l = two("Inductor", "L1", "a", "0", "l", 1e-3);
    ASSERT_EQ(setParam(l, "branch", 0.0), 0);
    ASSERT_EQ(setParam(l, "ic", 1e-3), 0);
    two("Resistor", "R1", "a", "0", "r", 1e3);
    ASSERT_EQ(solve(), 0);
    // 1 mA leaves a through the inductor, so a sits at -1 V.
    EXPECT_NEAR(v("a"), -1.0, 1e-9);
    EXPECT_NEAR(ind_Current(ckt, reinterpret_cast<IndInstance*>(l)), 1e-3, 1e-15);
}

TEST_F(Reactive, BranchInductorIsAShortAtTheOperatingPoint) {
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "a", "r", 1e3);
    GENinstance* l = two("Inductor", "L1", "a", "0", "l", 1e-3);
    ASSERT_EQ(solve(), 0);
    EXPECT_NEAR(v("a"), 0.0, 1e-12);
    EXPECT_NEAR(askReal(l, "ip"), 1e-3, 1e-12);
    EXPECT_EQ(ckt->stateCount, 3);
}

TEST_F(Reactive, ShortedInductorIsAnError) {
    two("Inductor", "L1", "a", "a", "l", 1e-3);
    two("Resistor", "R1", "a", "0", "r", 1.0);
    EXPECT_NE(num_DeviceSetupPass(ckt), 0);
    EXPECT_EQ(messages(false).front(), "Instance 'L1': shorted inductor");
}

TEST_F(Reactive, PreorderedInductorGetsItsDiagonalAtTheFirstTransientLoad) {
    ckt->options->doInductorMNAPreorder = 1;
    two("Vsource", "V1", "in", "0", "dc", 1.0);
    two("Resistor", "R1", "in", "a", "r", 1e3);
    GENinstance* l = two("Inductor", "L1", "a", "0", "l", 1e-3);
    ASSERT_EQ(solve(), 0);
    auto* inst = reinterpret_cast<IndInstance*>(l);
    EXPECT_EQ(inst->branchBranch, nullptr);
    // A transient load with a companion resistance creates it.
    ckt->mode = CktMode::Tran | CktMode::InitTran;
    ckt->integMethod = 1;
    ckt->integOrder = 1;
    ckt->timeStep = 1e-6;
    ckt->integCoeffs[0] = 1e6;
    ckt->integCoeffs[1] = -1e6;
    ASSERT_EQ(dev_GetDevice(type("Inductor"))->DEVload(models("Inductor"), ckt), 0);
    ASSERT_NE(inst->branchBranch, nullptr);
    EXPECT_NEAR(static_cast<double>(inst->branchBranch->real), -1e-3 * 1e6, 1e-6);
}

TEST_F(Reactive, CapacitorCurrentByAnalysisKind) {
    GENinstance* c = two("Capacitor", "C1", "a", "0", "c", 2e-6);
    two("Resistor", "R1", "a", "0", "r", 1.0);
    ASSERT_EQ(solve(), 0);
    EXPECT_EQ(askReal(c, "ip"), 0.0);  // operating point
    // AC: jw C V with V = 1 + 0j.
    ckt->analysisKind = AnalysisKindAc;
    ckt->omega = 1e3;
    allocVectors();
    rhs[static_cast<size_t>(node("a"))] = 1.0;
    ParamValue value;
    ASSERT_EQ(ask(c, "ip", &value), 0);
    double im = 0;
    std::memcpy(&im, &value.extraWordA, sizeof im);
    EXPECT_NEAR(value.scalar.real, 0.0, 1e-15);
    EXPECT_NEAR(im, 1e3 * 2e-6, 1e-15);
    EXPECT_EQ(ask(c, "pwr", &value), E_ASKPOWER);
}

// An output takes the saved currents from the capacitor's own pass: each
// must be the very value of the ask, bit for bit and in either sign, at the
// operating point, in a transient's operating point and past it, and in an
// AC analysis (the real part of its complex answer).
TEST_F(Reactive, CapacitorRowPassAnswersEachCurrentAsItsAsk) {
    GENinstance* c = two("Capacitor", "C1", "a", "0", "c", 2e-6);
    GENinstance* c2 = two("Capacitor", "C2", "0", "a", "c", 3e-6);
    ASSERT_EQ(setParam(c2, "m", 3.0), 0);
    two("Resistor", "R1", "a", "0", "r", 1.0);
    ASSERT_EQ(solve(), 0);
    const DEVaskFn ask = dev_GetDevice(type("Capacitor"))->DEVask;
    const RowAskDevice* d = dev_FindRowAsk(ask);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->answers(CAP_IP));
    EXPECT_FALSE(d->answers(CAP_PWR));
    std::vector<double> states(size_t(ckt->stateCount) + 2, 0.0);
    states[size_t(c->firstState) + 1] = 1.0 / 3.0;
    states[size_t(c2->firstState) + 1] = -0.125;
    allocVectors();
    rhs[size_t(node("a"))] = 0.5L;
    irhs[size_t(node("a"))] = 0.25L;
    ckt->omega = 1e3;
    double* const kept = ckt->states[0];
    ckt->states[0] = states.data();
    std::vector<RowAsk> asks;
    for (GENinstance* inst : {c, c2})
        for (uint32_t negate : {0u, 1u}) asks.push_back(RowAsk{inst, CAP_IP, uint32_t(asks.size()), negate});
    struct Case {
        int32_t kind;
        uint32_t mode;
        double c1;  // the first one's answer, by hand
    } cases[] = {{AnalysisKindDcOp, 0, 0.0},
                 {AnalysisKindTran, CktMode::Tran | CktMode::TranOp, 0.0},
                 {AnalysisKindTran, CktMode::Tran, 1.0 / 3.0},
                 {AnalysisKindAc, CktMode::Ac, -1e3 * 2e-6 * 0.25},
                 {AnalysisKindNoise, 0, 0.0}};
    for (const Case& k : cases) {
        ckt->analysisKind = k.kind;
        ckt->mode = k.mode;
        std::vector<double> row(asks.size(), -99.0);
        d->pass(ckt, asks.data(), asks.size(), dev_NewRowAskPlan(), row.data());
        for (const RowAsk& q : asks) {
            ParamValue v;
            v.kind = PV_KIND_REAL;
            v.scalar.real = 0.0;  // as an output's value record starts
            ASSERT_EQ(ask(ckt, q.instance, CAP_IP, &v, nullptr), 0);
            EXPECT_EQ(row[q.at], q.negate ? -v.scalar.real : v.scalar.real)
                << k.kind << " " << q.instance->name << " " << q.negate;
        }
        EXPECT_NEAR(row[0], k.c1, 1e-15) << k.kind;
        EXPECT_EQ(row[1], -row[0]);
    }
    ckt->states[0] = kept;
}

}  // namespace
