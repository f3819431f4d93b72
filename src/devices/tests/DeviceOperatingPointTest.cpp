// Operating points of small circuits of the built-in elements, solved by the
// engine's set-up, precalculation and Newton passes.
#include <string>

#include "Ckt/CktOptions.h"
#include "Ckt/CktMode.h"
#include "DeviceTestCircuit.h"
#include "analysis/CktSetup.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "devices/IndependentSources.h"
#include "devices/Resistor.h"

namespace {

class DeviceOperatingPointTest : public DeviceTestCircuit {
public:
    // The solution vectors are the engine's here, not the fixture's.
    void TearDown() override {
        if (ckt) ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }

    void solve() {
        ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ckt->analysisKind = AnalysisKindDcOp;
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
        EXPECT_TRUE(messages(false).empty());
    }

    double v(const char* name) { return static_cast<double>(ckt->rhsOld[node(name)]); }
};

TEST_F(DeviceOperatingPointTest, DividerVoltagesCurrentsAndPowers) {
    GENinstance* v1 = two("Vsource", "V1", "in", "0", "dc", 10.0);
    GENinstance* r1 = two("Resistor", "R1", "in", "mid", "r", 1000.0);
    GENinstance* r2 = two("Resistor", "R2", "mid", "0", "r", 3000.0);
    solve();
    EXPECT_NEAR(v("mid"), 7.5, 1e-12);
    EXPECT_NEAR(v("in"), 10.0, 1e-12);
    // The source current flows from p through the source to n: it delivers 2.5 mA.
    EXPECT_NEAR(askReal(v1, "ip"), -2.5e-3, 1e-15);
    EXPECT_NEAR(askReal(v1, "pwr"), -25e-3, 1e-14);
    EXPECT_NEAR(askReal(r1, "ip"), 2.5e-3, 1e-15);
    EXPECT_NEAR(askReal(r2, "in"), -2.5e-3, 1e-15);
    EXPECT_NEAR(askReal(r2, "pwr"), 7.5 * 7.5 / 3000.0, 1e-14);
}

TEST_F(DeviceOperatingPointTest, ZeroOhmResistorTiesItsNodesAndCarriesTheCurrent) {
    two("Vsource", "V1", "a", "0", "dc", 5.0);
    GENinstance* r0 = two("Resistor", "R0", "a", "b", "r", 0.0);
    two("Resistor", "R1", "b", "0", "r", 1000.0);
    solve();
    ASSERT_EQ(reinterpret_cast<ResInstance*>(r0)->branchForm, 1);
    EXPECT_EQ(v("a"), v("b"));
    EXPECT_NEAR(v("b"), 5.0, 1e-12);
    EXPECT_NEAR(askReal(r0, "ip"), 5e-3, 1e-15);
    EXPECT_NEAR(static_cast<double>(ckt->rhsOld[node("R0#p")]), 5e-3, 1e-15);
    EXPECT_EQ(askReal(r0, "pwr"), 0.0);
}

TEST_F(DeviceOperatingPointTest, CurrentSourceDrivesIntoItsNTerminal) {
    GENinstance* i1 = two("Isource", "I1", "0", "x", "dc", 1e-3);
    ASSERT_EQ(setParam(i1, "m", 2.0), 0);
    two("Resistor", "R1", "x", "0", "r", 2000.0);
    solve();
    EXPECT_NEAR(v("x"), 4.0, 1e-12);  // 2 x 1 mA into x through 2 kohm
    EXPECT_NEAR(askReal(i1, "ip"), 2e-3, 1e-15);
    EXPECT_NEAR(askReal(i1, "pwr"), 2e-3 * 4.0, 1e-14);  // current x (v(n) - v(p))
}

}  // namespace
