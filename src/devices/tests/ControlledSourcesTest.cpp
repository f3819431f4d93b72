// The linear controlled sources in DC and AC, solved by the engine, against
// hand-worked values of small circuits.
#include <gmock/gmock.h>

#include <cmath>
#include <string>

#include "Ckt/CktMode.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktOptions.h"
#include "DeviceTestCircuit.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OpSolver.h"

using ::testing::Contains;

namespace {

// Here the engine makes the solution vectors and solves, so these tests don't use the base
// fixture's own vectors or its direct calls of the device passes. A test builds its circuit, calls
// setUpAndSolve, and may then call acSolve, which relies on the matrix and operating point the
// first call left in the circuit.
class ControlledSourcesTest : public DeviceTestCircuit {
public:
    // Unlike the base version, this leaves rhs, rhsOld and irhs attached: they belong to the
    // circuit here, and clearing the pointers first would lose the engine's memory.
    void TearDown() override {
        if (ckt) ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }
    // The model is named after its type, so instances of one type in a test share one model.
    GENinstance* dev(const char* type, const char* name, std::vector<const char*> nodes) {
        return instance(model(type, type), name, nodes);
    }
    GENinstance* two(const char* type, const char* name, const char* p, const char* n, const char* keyword, double v) {
        GENinstance* inst = dev(type, name, {p, n});
        EXPECT_EQ(setParam(inst, keyword, v), 0);
        return inst;
    }
    // The name goes in as plain text and is not resolved here: the messages test passes 'Vnone'
    // and still gets 0, and the unknown name is reported during set-up. A failed ASSERT leaves
    // this helper but not the calling test.
    void control(GENinstance* inst, const char* source) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam("control", ckt_InstanceType(inst), &p));
        ParamValue v;
        v.scalar.text = source;
        ASSERT_EQ(ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1), 0);
    }
    // Returns the first non-zero code and skips the remaining passes. Faults in the circuit may be
    // recorded as messages while the passes return 0, so the error list is turned into ER_GENERAL
    // before Newton starts.
    int setUpAndSolve() {
        int code = num_DeviceSetupPass(ckt);
        if (code == 0) code = num_DevicePrecalc(ckt);
        if (code == 0 && ckt_HasErrors(ckt)) code = ER_GENERAL;
        ckt->analysisKind = AnalysisKindDcOp;
        if (code == 0) code = num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
        return code;
    }
    // The small-signal solution at angular frequency w, after the operating point.
    void acSolve(double w) {
        // The devices are loaded once more in small-signal mode, so they linearise about the
        // operating point before the AC system is solved. This must follow a successful
        // setUpAndSolve. The analysis kind stays AC afterwards, which changes what later ask calls
        // answer.
        NewtonMode mode;
        mode.analysis = NewtonMode::DcOp;
        mode.initialisation = NewtonMode::SmallSignal;
        ASSERT_EQ(num_LoadCircuit(ckt, false, mode), 0);
        ckt->omega = w;
        ckt->analysisKind = AnalysisKindAc;
        ASSERT_EQ(num_AcSolvePoint(ckt), 0);
    }
    // The operating point is read from rhsOld, whereas the AC answer is read from rhs and irhs.
    double v(const char* name) { return static_cast<double>(ckt->rhsOld[node(name)]); }
    double acRe(const char* name) { return static_cast<double>(ckt->rhs[node(name)]); }
    double acIm(const char* name) { return static_cast<double>(ckt->irhs[node(name)]); }
    // Magnitude 1 and phase 0 make each AC node voltage equal to the transfer function from this
    // source.
    GENinstance* vsourceAc(const char* name, const char* p, const char* n, double dc) {
        GENinstance* inst = two("Vsource", name, p, n, "dc", dc);
        EXPECT_EQ(setVector(inst, "ac", {1.0, 0.0}), 0);
        return inst;
    }
};

TEST_F(ControlledSourcesTest, InvertingAmplifierOfAHighGainVcvs) {
    vsourceAc("V1", "in", "0", 1.0);
    two("Resistor", "R1", "in", "inv", "r", 1000.0);
    two("Resistor", "R2", "inv", "out", "r", 2000.0);
    // The inverting node is the negative control terminal, so v(out) = 1e5 x (0 - v(inv)).
    GENinstance* e1 = dev("VCVS", "E1", {"out", "0", "0", "inv"});
    ASSERT_EQ(setParam(e1, "gain", 1e5), 0);
    ASSERT_EQ(setUpAndSolve(), 0);
    // R1 and R2 give v(inv) = (2 v(in) + v(out)) / 3. Putting this into v(out) = -a v(inv) gives
    // -2 / (1 + 3/a), about -1.99994 for a = 1e5. That is 6e-5 from the ideal, inside the 2e-4
    // allowed below.
    const double a = 1e5, ideal = -2.0;
    const double exact = ideal / (1.0 + 3.0 / a);  // finite loop gain
    EXPECT_NEAR(v("out"), exact, 1e-12);
    EXPECT_NEAR(v("out"), ideal, 1e-4 * std::fabs(ideal));
    // The branch carries the output current: out drives R2 back to inv.
    EXPECT_NEAR(askReal(e1, "ip"), -(v("out") - v("inv")) / 2000.0, 1e-15);
    acSolve(1e3);
    EXPECT_NEAR(acRe("out"), exact, 1e-12);
    EXPECT_NEAR(acIm("out"), 0.0, 1e-15);
    ParamValue out;
    // A branch current exists in the solution, but the device refuses this query while the
    // analysis kind is AC.
    EXPECT_EQ(ask(e1, "ip", &out), E_ASKCURRENT);
}

TEST_F(ControlledSourcesTest, CurrentControlledSourcesFollowTheAmmeterCurrent) {
    vsourceAc("V1", "in", "0", 1.0);
    two("Resistor", "R1", "in", "a", "r", 1000.0);
    two("Vsource", "VM", "a", "0", "dc", 0.0);  // 1 mA flows into its p terminal
    // The current runs from node 0 through the source into fout, so 3 x 1 mA across 1 kohm lifts
    // fout to +3 V.
    GENinstance* f1 = dev("CCCS", "F1", {"0", "fout"});
    ASSERT_EQ(setParam(f1, "gain", 3.0), 0);
    control(f1, "VM");
    two("Resistor", "RF", "fout", "0", "r", 1000.0);
    GENinstance* h1 = dev("CCVS", "H1", {"hout", "0"});
    ASSERT_EQ(setParam(h1, "gain", 500.0), 0);
    control(h1, "VM");
    two("Resistor", "RH", "hout", "0", "r", 1000.0);
    ASSERT_EQ(setUpAndSolve(), 0) << ::testing::PrintToString(messages(false));
    EXPECT_NEAR(v("fout"), 3.0, 1e-12);
    EXPECT_NEAR(v("hout"), 0.5, 1e-12);
    EXPECT_NEAR(askReal(f1, "ip"), 3e-3, 1e-15);
    acSolve(2e3);
    EXPECT_NEAR(acRe("fout"), 3.0, 1e-12);
    EXPECT_NEAR(acRe("hout"), 0.5, 1e-12);
}

TEST_F(ControlledSourcesTest, VccsTransconductanceAndItsMultipliers) {
    vsourceAc("V1", "in", "0", 1.0);
    GENinstance* g1 = dev("VCCS", "G1", {"0", "out", "in", "0"});
    ASSERT_EQ(setParam(g1, "gain", 2e-3), 0);
    ASSERT_EQ(setParam(g1, "m", 2.0), 0);
    two("Resistor", "RL", "out", "0", "r", 1000.0);
    ASSERT_EQ(setUpAndSolve(), 0);
    // Both m and the gain scale the current: 2 x 2 mS x 1 V = 4 mA into 1 kohm gives 4 V. The
    // power is 4 mA x (0 - 4 V) = -16 mW, negative because the source delivers it.
    EXPECT_NEAR(v("out"), 2.0 * 2e-3 * 1000.0, 1e-12);
    EXPECT_NEAR(askReal(g1, "ip"), 4e-3, 1e-15);
    EXPECT_NEAR(askReal(g1, "pwr"), 4e-3 * 1.0 * (0.0 - 4.0), 1e-12);
    acSolve(5e3);
    EXPECT_NEAR(acRe("out"), 4.0, 1e-12);
}

TEST_F(ControlledSourcesTest, ControllingSourceMessages) {
    two("Vsource", "V1", "a", "0", "dc", 1.0);
    two("Resistor", "R1", "a", "0", "r", 1000.0);
    GENinstance* f1 = dev("CCCS", "F1", {"a", "0"});
    ASSERT_EQ(setParam(f1, "gain", 1.0), 0);
    GENinstance* h1 = dev("CCVS", "H1", {"b", "b"});
    ASSERT_EQ(setParam(h1, "gain", 1.0), 0);
    control(h1, "V1");
    GENinstance* h2 = dev("CCVS", "H2", {"c", "0"});
    control(h2, "Vnone");
    two("Resistor", "R2", "c", "0", "r", 1000.0);
    // One run has to report all three faults, so a bad source must not end the checking of the
    // others.
    EXPECT_EQ(setUpAndSolve(), ER_GENERAL);
    const auto errors = messages(false);
    EXPECT_THAT(errors, Contains("Instance 'F1': controlling source not specified"));
    EXPECT_THAT(errors, Contains("Instance 'H2': unknown controlling source 'Vnone'"));
    EXPECT_THAT(errors, Contains("Instance 'H1': shorted current controlled current source"));
    // Output-voltage sources carry no multiplier.
    IFparm* p = nullptr;
    // The row is found in the table, yet the device's own callback refuses to set it.
    ASSERT_TRUE(dev_FindInstanceParam("$multiplier", ckt_InstanceType(h1), &p));
    ParamValue one(2.0);
    EXPECT_EQ(dev_GetDevice(ckt_InstanceType(h1))->DEVparam(ckt, p->paramId, &one, h1, nullptr), E_BADPARM);
}

}  // namespace
