/*
 * Checks the JFET in forward, reversed and p-channel operation, its set-up messages and its
 * small-signal results. Each bias test calls biased() once to build the circuit and bias() to move
 * the sources and solve again. Currents are compared with the channel equation alone, so their
 * tolerance of 2e-11 A leaves room for gate junction leakage, while gm and gds are held more
 * tightly.
 */
#include <cmath>
#include <cstring>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/semi/Jfet.h"

namespace {

// The stored pointers are null until biased() has run, and the parameter and bias helpers rely on
// them.
class JfetTest : public SemiTestCircuit {
public:
    GENmodel* jmod = nullptr;
    GENinstance* vd = nullptr;
    GENinstance* vg = nullptr;
    GENinstance* j1 = nullptr;

    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(jmod, keyword, value), 0); }
    // Sets a flag parameter, which needs a value of integer kind instead of the real one passed by
    // modelParam().
    void modelFlag(const char* keyword) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindModelParam(keyword, jmod, &p));
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = 1;
        ASSERT_EQ(ckt_SetModelParam(ckt, jmod, p->paramId, &v, 0, -1), 0);
    }
    void biased(double vgs, double vds) {
        jmod = model("JFET", "jm");
        vd = two("Vsource", "VD", "d", "0", "dc", vds);
        vg = two("Vsource", "VG", "g", "0", "dc", vgs);
        j1 = instance(jmod, "J1", {"d", "g", "0"});
    }
    // Keeps the circuit and its set-up; the precalculation makes the sources pick up their new
    // values before the solve.
    void bias(double vgs, double vds) {
        ASSERT_EQ(setParam(vd, "dc", vds), 0);
        ASSERT_EQ(setParam(vg, "dc", vgs), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
    }
};

TEST(JfetDescriptor, Tables) {
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType("JFET"));
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 22);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 24);
    EXPECT_EQ(dev->DEVconvTest, nullptr);
    ASSERT_EQ(dev->numStates, 2);
    EXPECT_EQ(dev->stateOffsets[0], 4);
}

TEST_F(JfetTest, SquareLawWithTheDefaultTail) {
    biased(0.0, 5.0);
    solve();
    EXPECT_NEAR(askReal(j1, "id"), 0.4e-3, 2e-11);  // + gate-drain leakage
    // The slope of beta vgst^2 is 2 beta vgst = 0.4 mS at vgst = 2 V.
    EXPECT_NEAR(askReal(j1, "gm"), 2 * 1e-4 * 2, 1e-12);
    bias(0.0, 1.0);
    // In the linear region the current is beta vds (2 vgst - vds) = 1e-4 x 1 x 3 = 0.3 mA.
    EXPECT_NEAR(askReal(j1, "id"), 1e-4 * 1 * (2 * 2 - 1), 2e-11);
    EXPECT_NEAR(askReal(j1, "gds"), 2e-4 * (2 - 1), 1e-12);
}

// b = 0.5: bFactor = (1 - b)/(pb - vto) = 1/6 adds the cubic term.
TEST_F(JfetTest, DopingTailAddsTheCubicTerm) {
    biased(0.0, 5.0);
    modelParam("b", 0.5);
    modelParam("lambda", 0.01);
    solve();
    const double bF = 0.5 / 3.0, vgst = 2.0, beta = 1e-4;
    // With vgst = 2 this is 4 x (1/3 + 1/2) = 3.333, so the drain current is 1e-4 x 1.05 x 3.333 =
    // 0.35 mA.
    const double cpart = vgst * vgst * (bF * vgst + 0.5);
    EXPECT_NEAR(askReal(j1, "id"), beta * 1.05 * cpart, 2e-11);
    EXPECT_NEAR(askReal(j1, "gm"), beta * 1.05 * vgst * (3 * bF * vgst + 1.0), 1e-12);
    EXPECT_NEAR(askReal(j1, "gds"), 0.01 * beta * cpart, 1e-14);
    bias(-0.5, 0.8);  // linear: vds < vgst = 1.5
    const double v = 0.8, g = 1.5;
    const double apart = 1.0 + 3 * bF * (g - v);
    // For v = 0.8 and g = 1.5, apart is 1.35 and lin is 1.385, about 0.1396 mA. At v = g the
    // expression becomes g^2 (bF g + 0.5), the saturated form, so the two branches join without a
    // step.
    const double lin = v * (v * (bF * v - 0.5) + g * apart);
    EXPECT_NEAR(askReal(j1, "id"), beta * (1 + 0.01 * v) * lin, 2e-11);
}

TEST_F(JfetTest, ReverseOperationMirrorsTheCurrent) {
    biased(-5.0, -5.0);  // gate at -5 V, so vgd = 0: the drain acts as source
    solve();
    // vgd = 0 now sets the channel, giving the 0.4 mA of the forward case with the sign reversed.
    EXPECT_NEAR(askReal(j1, "id"), -0.4e-3, 2e-11);
}

TEST_F(JfetTest, PChannelReportsNegativeCurrentAndPositivePower) {
    biased(0.0, -5.0);
    modelFlag("pjf");  // vto keeps its n-form value: pinch-off at +2 V on the gate
    solve();
    EXPECT_NEAR(askReal(j1, "id"), -0.4e-3, 2e-11);
    // Current and drain voltage are both negative, so their product is a positive 2 mW.
    EXPECT_NEAR(askReal(j1, "pwr"), 0.4e-3 * 5.0, 1e-10);
}

TEST_F(JfetTest, WarningsReplaceIsAndFc) {
    biased(0.0, 5.0);
    modelParam("is", 0.0);
    modelParam("fc", 1.0);
    // Both values are replaced and set-up still succeeds; the warnings come in the order IS, then
    // FC.
    ASSERT_EQ(prepare(), 0);
    auto w = messages(true);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Model 'jm': parameter IS must be >0. Using 1e-30");
    EXPECT_EQ(w[1], "Model 'jm': Parameter FC limited to 0.9999");
}

TEST_F(JfetTest, PbEqualToVtoStopsTheRun) {
    biased(0.0, 5.0);
    // -2 equals the default vto, which would make the divisor pb - vto of the tail factor zero.
    modelParam("pb", -2.0);
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0), "Model 'jm': PB must differ from VTO");
}

TEST_F(JfetTest, SeriesResistancesAndSmallSignal) {
    biased(0.0, 5.0);
    modelParam("rd", 100.0);
    modelParam("rs", 50.0);
    modelParam("cgs", 1e-12);
    modelParam("cgd", 0.5e-12);
    // A 1 V AC drive on the gate makes the drain's AC current equal in value to the
    // transconductance.
    ASSERT_EQ(setVector(vg, "ac", {1.0}), 0);
    solve();
    const double id = askReal(j1, "id");
    EXPECT_NEAR(v("J1#source"), 50.0 * id, 1e-9);
    EXPECT_NEAR(v("d") - v("J1#drain"), 100.0 * id, 1e-9);
    // Square law with the source drop: id = beta (vgs - 50 id - vto)^2.
    const double expected = bisect([](double i) { return 1e-4 * std::pow(2.0 - 50.0 * i, 2) - i; }, 0.0, 1e-3);
    EXPECT_NEAR(id, expected, 2e-11);
    // Read before the AC solve, as the inner transconductance at the operating point.
    const double gm = askReal(j1, "gm");
    acSolve(2 * M_PI * 1e3);
    // The drain is held by its source: the AC drain current is the
    // degenerated transconductance gm / (1 + gm rs) (gds = 0).
    ParamValue value;
    ASSERT_EQ(ask(j1, "id", &value), 0);
    // With gm near 0.396 mS and rs = 50 ohm, feedback lowers the result by about 2 percent.
    EXPECT_NEAR(value.scalar.real, gm / (1 + gm * 50.0), 1e-6 * gm);
    // cgs at vgs' = -50 id: cgs0 / sqrt(1 - vgs'/pb).
    EXPECT_NEAR(askReal(j1, "cgs"), 1e-12 / std::sqrt(1 + 50.0 * id), 1e-15);
    // Power is refused once the solution vectors hold AC values.
    EXPECT_EQ(ask(j1, "pwr", &value), E_ASKPOWER);
}

TEST_F(JfetTest, SetupWithoutAMatrixReportsNoMemory) {
    biased(0.0, 5.0);
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    // A mismatch does not leave the test here, so the pointer is restored below in either case.
    EXPECT_EQ(setup("JFET"), E_NOMEM);
    ckt->matrix = keep;
}

}  // namespace
