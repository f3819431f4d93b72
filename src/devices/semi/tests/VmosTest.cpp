/*
 * Checks the vertical MOSFET from its registry entry down to its matrix stamps, against
 * hand-worked figures or a second route to the same number. The circuit tests start with biased(),
 * add model parameters, run a set-up pass and read back from M1 or the matrix. Parameters go in
 * before that pass, because values such as the drain conductance are derived there.
 */
#include <cmath>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/semi/Vmos.h"

namespace {

class VmosTest : public SemiTestCircuit {
public:
    GENmodel* vmod = nullptr;
    GENinstance* m1 = nullptr;
    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(vmod, keyword, value), 0); }
    // Creates vmod, so it has to run before a test calls modelParam().
    void biased(double vgs, double vds) {
        vmod = model("VMOS", "pwr");
        two("Vsource", "VD", "d", "0", "dc", vds);
        two("Vsource", "VG", "g", "0", "dc", vgs);
        m1 = instance(vmod, "M1", {"d", "g", "0", "0"});
        modelParam("kp", 0.5);
        modelParam("vto", 2.0);
    }
};

TEST(VmosDescriptor, CategoryAndPoleZeroLoad) {
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType("VMOS"));
    EXPECT_STREQ(dev->DEVpublic.category, "Semi;MOS;vert");
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 49);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 32);
    EXPECT_NE(dev->DEVpzLoad, nullptr);
}

// Saturated, since vds = 10 exceeds vgs - vto = 2: id = kp/2 * 2^2 = 1 and gm = kp * 2 = 1, with
// no W/L factor.
TEST_F(VmosTest, SquareLawWithoutGeometry) {
    biased(4.0, 10.0);
    solve();
    EXPECT_NEAR(askReal(m1, "d"), 1.0, 1e-9);
    EXPECT_NEAR(askReal(m1, "gm"), 1.0, 1e-9);
}

TEST(VmosGateDrain, CapacitanceMovesBetweenItsLimits) {
    VmosModel m{};
    m.xg1cgd = m.xg2cgd = 1.0;
    m.vtcgd = 0.0;
    m.cgdmin = 1e-12;
    m.cgdmax = 1e-9;
    double c, q;
    vmos_GateDrain(&m, 0.0, &c, &q);
    // The three figures fit (cgdmin + cgdmax)/2 + (cgdmax - cgdmin)/pi * atan(v): the midpoint at
    // 0, and 4.9632e-10 below or above it at -100 and 100, so neither limit is quite reached.
    EXPECT_NEAR(c, 5.005e-10, 1e-16);
    vmos_GateDrain(&m, -100.0, &c, &q);
    EXPECT_NEAR(c, 4.1798e-12, 1e-15);
    vmos_GateDrain(&m, 100.0, &c, &q);
    EXPECT_NEAR(c, 9.9682e-10, 1e-13);
    // The capacitance is the derivative of the charge.
    for (double v : {-30.0, -1.0, 0.5, 7.0}) {
        double qp, qm, x;
        vmos_GateDrain(&m, v + 1e-5, &x, &qp);
        vmos_GateDrain(&m, v - 1e-5, &x, &qm);
        vmos_GateDrain(&m, v, &c, &q);
        EXPECT_NEAR((qp - qm) / 2e-5, c, 1e-6 * c) << v;
    }
}

TEST_F(VmosTest, ChargeIsZeroAtZeroGateDrainVoltage) {
    biased(4.0, 4.0);  // vgd = 0
    modelParam("cgdmin", 1e-12);
    modelParam("cgdmax", 1e-9);
    solve();
    acMatrix("VMOS", 1.0);
    EXPECT_NEAR(askReal(m1, "qgd"), 0.0, 1e-24);
    EXPECT_NEAR(askReal(m1, "capgd"), 5.005e-10, 1e-16);
}

TEST_F(VmosTest, DrainResistanceTemperatureCoefficient) {
    biased(4.0, 10.0);
    modelParam("rd", 1.0);
    modelParam("tc1rd", 0.01);
    ckt->temperature = 300.15 + 100.0;
    // Precalculation alone yields gdrain. At 100 degrees above 300.15 K rd doubles, 1 * (1 + 0.01
    // * 100) = 2 ohm, hence 0.5.
    ASSERT_EQ(prepare(), 0);
    EXPECT_NEAR(askReal(m1, "gdrain"), 0.5, 1e-12);
}

TEST_F(VmosTest, PoleZeroLoadMatchesTheAcLoadOnTheImaginaryAxis) {
    biased(3.0, 5.0);
    modelParam("cgdmin", 1e-12);
    modelParam("cgdmax", 1e-10);
    modelParam("cgso", 2e-10);
    modelParam("cbd", 1e-11);
    modelParam("rd", 0.5);
    solve();
    const double w = 2 * M_PI * 1e6;
    acMatrix("VMOS", w);
    const MosElement probe[] = {MOS_GP_GP, MOS_DP_DP, MOS_DP_GP, MOS_B_DP, MOS_D_D};
    // Same order as probe, which only labels failures. M1#drain is there because rd is nonzero;
    // row 0 is the grounded bulk.
    const int rows[][2] = {{node("g"), node("g")},
                           {node("M1#drain"), node("M1#drain")},
                           {node("M1#drain"), node("g")},
                           {0, node("M1#drain")},
                           {node("d"), node("d")}};
    double ac[5][2];
    for (int k = 0; k < 5; ++k) {
        ac[k][0] = element(rows[k][0], rows[k][1]);
        ac[k][1] = element(rows[k][0], rows[k][1], true);
    }
    // Both loads write into this matrix, so the AC figures were copied out first.
    mat_ClearComplex(ckt->matrix);
    SPcomplex s{0.0, w};
    ASSERT_EQ(dev_GetDevice(type("VMOS"))->DEVpzLoad(models("VMOS"), ckt, &s), 0);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(probe[k]);
        EXPECT_DOUBLE_EQ(element(rows[k][0], rows[k][1]), ac[k][0]);
        EXPECT_DOUBLE_EQ(element(rows[k][0], rows[k][1], true), ac[k][1]);
    }
    // Keeps the comparison from passing on imaginary parts that are all zero.
    EXPECT_GT(ac[0][1], 0.0);
}

TEST_F(VmosTest, SetupWithoutAMatrixReportsNoMemory) {
    biased(4.0, 10.0);
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    EXPECT_EQ(setup("VMOS"), E_NOMEM);
    ckt->matrix = keep;
}

}  // namespace
