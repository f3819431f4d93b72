/*
 * Checks the MESFET's drain current on both sides of the saturation point, its parameter table and
 * its gate charge function. Circuit tests build one grounded-source transistor with biased(), and
 * drain() moves vds and solves again. The charge tests call mes_GateCharge() directly and compare
 * its capacitances with differences of the charge; a later test uses the same function to predict
 * the AC stamps.
 */
#include <cmath>
#include <utility>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/semi/Mesfet.h"

namespace {

// Keeps the drain source for sweeping; the gate source needs no pointer because its value stays
// fixed within a test.
class MesfetTest : public SemiTestCircuit {
public:
    GENmodel* zmod = nullptr;
    GENinstance* vd = nullptr;
    GENinstance* z1 = nullptr;
    void biased(double vgs, double vds) {
        zmod = model("MES", "zm");
        vd = two("Vsource", "VD", "d", "0", "dc", vds);
        two("Vsource", "VG", "g", "0", "dc", vgs);
        z1 = instance(zmod, "Z1", {"d", "g", "0"});
    }
    // The precalculation must precede the solve, or the changed source value would not be picked
    // up.
    void drain(double vds) {
        ASSERT_EQ(setParam(vd, "dc", vds), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
    }
};

TEST(MesfetDescriptor, DuplicateCgdKeywordFindsTheFirstRow) {
    int t = dev_FindDeviceType("MES");
    ASSERT_GE(t, 0);
    EXPECT_EQ(dev_GetDevice(t)->DEVpublic.numInstanceParms, 26);
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("cgd", t, &p));
    // Two rows share the keyword: a lookup by name gives the first, the current, and the
    // capacitance row can be reached by its id.
    EXPECT_EQ(p->paramId, MES_IGD);
    ASSERT_TRUE(dev_FindInstanceParamById(MES_CGD, t, &p));
    EXPECT_STREQ(p->keyword, "cgd");
}

// beta 2.5e-3, vto -2, alpha 2, b 0.3 at vgs = 0: the saturated value is
// beta vgst^2 / (1 + b vgst); below 3/alpha the cubic factor 1 - (1 - alpha vds/3)^3.
TEST_F(MesfetTest, DrainCurrentInBothBranches) {
    biased(0.0, 5.0);
    solve();
    EXPECT_NEAR(askReal(z1, "id"), 6.25e-3, 1e-10);
    drain(1.0);
    // alpha vds / 3 = 2/3, so the factor is 1 - (1/3)^3 = 26/27.
    EXPECT_NEAR(askReal(z1, "id"), 6.25e-3 * 26.0 / 27.0, 1e-10);
    EXPECT_NEAR(askReal(z1, "id"), 6.01852e-3, 1e-8);
    // 3 / alpha = 1.5 V is the boundary itself. This solve and the next, a nanovolt lower, take
    // different branches and must agree.
    drain(1.5);
    EXPECT_NEAR(askReal(z1, "id"), 6.25e-3, 1e-10);
    drain(1.5 - 1e-9);
    EXPECT_NEAR(askReal(z1, "id"), 6.25e-3, 1e-10);
    // gm in saturation: (denom + 1) beta vgst / denom^2.
    drain(5.0);
    // With denom = 1 + 0.3 x 2 = 1.6 this is about 5.08 mS.
    EXPECT_NEAR(askReal(z1, "gm"), 2.6 * 2.5e-3 * 2 / (1.6 * 1.6), 1e-10);
}

TEST_F(MesfetTest, ResultsDoNotFollowTheCircuitTemperature) {
    biased(0.0, 1.0);
    solve();
    const double cold = askReal(z1, "id");
    ckt->temperature = 400.0;
    drain(1.0);
    // Exact equality: even a rounding difference would show that temperature enters the
    // calculation.
    EXPECT_EQ(askReal(z1, "id"), cold);
}

TEST(MesfetCharge, CapacitancesAreDerivativesAndForwardBiasExtendsLinearly) {
    const double pb = 1.0, vcap = 0.5, vto = -2.0, cgs = 1e-12, cgd = 0.2e-12, h = 1e-7;
    // The pairs cover either voltage being the larger, nearly equal voltages and forward bias,
    // where the smooth maximum and the clamp come into play.
    for (auto [va, vb] : {std::pair{-1.0, -3.0}, {0.2, -1.0}, {0.8, 0.7}, {-0.5, -0.4}}) {
        double q, cs, cd, qp, qm, x, y;
        mes_GateCharge(va, vb, pb, vcap, vto, cgs, cgd, &q, &cs, &cd);
        mes_GateCharge(va + h, vb, pb, vcap, vto, cgs, cgd, &qp, &x, &y);
        mes_GateCharge(va - h, vb, pb, vcap, vto, cgs, cgd, &qm, &x, &y);
        EXPECT_NEAR(cs, (qp - qm) / (2 * h), 1e-6 * cs) << va << " " << vb;
        mes_GateCharge(va, vb + h, pb, vcap, vto, cgs, cgd, &qp, &x, &y);
        mes_GateCharge(va, vb - h, pb, vcap, vto, cgs, cgd, &qm, &x, &y);
        // Scaled by cs, not cd, so that a very small cd is not held to an unreachable absolute
        // error.
        EXPECT_NEAR(cd, (qp - qm) / (2 * h), 1e-6 * cs) << va << " " << vb;
    }
    // Beyond the 0.5 V clamp the charge grows linearly: equal steps, equal increments.
    double q1, q2, q3, x, y;
    // Both voltages move by 0.1 V together, which keeps their difference, and so the blending
    // between them, the same at all three points.
    mes_GateCharge(2.0, 1.9, pb, vcap, vto, cgs, cgd, &q1, &x, &y);
    mes_GateCharge(2.1, 2.0, pb, vcap, vto, cgs, cgd, &q2, &x, &y);
    mes_GateCharge(2.2, 2.1, pb, vcap, vto, cgs, cgd, &q3, &x, &y);
    EXPECT_NEAR(q3 - q2, q2 - q1, 1e-4 * (q2 - q1));  // the smoothing leaves a trace
}

TEST_F(MesfetTest, JunctionPotentialAtOrBelowHalfAVoltStopsTheRun) {
    biased(0.0, 5.0);
    // The limit itself is refused: pb must lie above 0.5.
    ASSERT_EQ(setModelParam(zmod, "pb", 0.5), 0);
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0), "Model 'zm': PB must be greater than 0.5");
}

TEST_F(MesfetTest, SmallSignalCapacitancesFromTheChargeSlots) {
    biased(-1.0, 3.0);
    ASSERT_EQ(setModelParam(zmod, "cgs", 1e-12), 0);
    ASSERT_EQ(setModelParam(zmod, "cgd", 0.2e-12), 0);
    solve();
    acMatrix("MES", 1e9);
    double q, cs, cd;
    // The second argument is vgd = -1 - 3 = -4 V.
    mes_GateCharge(-1.0, -4.0, 1.0, 0.5, -2.0, 1e-12, 0.2e-12, &q, &cs, &cd);
    EXPECT_NEAR(askReal(z1, "cgs"), cs, 1e-20);
    const int g = node("g");
    // cd is checked through the gate diagonal, where both capacitances add, because asking for cgd
    // by name would return a current.
    EXPECT_NEAR(element(g, g, true), 1e9 * (cs + cd), 1e-9 * 1e9 * (cs + cd));
}

}  // namespace
