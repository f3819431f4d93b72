/*
 * Checks the extended diode in a one-resistor circuit against junction equations solved by
 * bisection, and checks its parameter bounds, its error messages and the stamp of its series
 * resistance. Most tests call forward, adjust parameters, and then solve, prepare or load as far
 * as the checked behaviour requires.
 */
#include <cmath>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/semi/Diode3.h"

namespace {

class Diode3Test : public SemiTestCircuit {
public:
    GENmodel* dmod = nullptr;
    GENinstance* d1 = nullptr;
    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(dmod, keyword, value), 0); }
    // 5 V through 1 kohm into D1 from a to 0.
    void forward() {
        dmod = model("DIODE3", "d3");
        two("Vsource", "V1", "in", "0", "dc", 5.0);
        two("Resistor", "R1", "in", "a", "r", 1000.0);
        d1 = instance(dmod, "D1", {"a", "0"});
    }
};

TEST(Diode3Descriptor, Tables) {
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType("DIODE3"));
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 27);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 52);
    EXPECT_STREQ(dev->DEVpublic.terminalNames[0], "P");
    // The bounds the binding holds given values to.
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindModelParamForType("dcap", dev_FindDeviceType("DIODE3"), &p));
    EXPECT_EQ(p->minValue, 1.0);
    EXPECT_EQ(p->maxValue, 2.0);
    ASSERT_TRUE(dev_FindModelParamForType("fcs", dev_FindDeviceType("DIODE3"), &p));
    EXPECT_EQ(p->maxValue, 0.9999);
}

TEST_F(Diode3Test, UnitAreaReproducesTheJunctionDiode) {
    forward();
    solve();
    const double vt = 8.61708691805813e-05 * 300.15, gmin = ckt->gmin;
    // Balances the resistor current against the default junction, 1e-14 A at unit area, with the
    // circuit's gmin in parallel.
    const double vd =
        bisect([&](double x) { return (5 - x) / 1000 - (1e-14 * (std::exp(x / vt) - 1) + gmin * x); }, 0, 1);
    EXPECT_NEAR(vd, 0.692868, 1e-6);
    EXPECT_NEAR(v("a"), vd, 1e-9);
    EXPECT_NEAR(askReal(d1, "IP"), (5 - vd) / 1000, 1e-12);
}

TEST_F(Diode3Test, DrawnGeometryScalesTheCurrentDensity) {
    forward();
    ASSERT_EQ(setParam(d1, "l", 10e-6), 0);
    ASSERT_EQ(setParam(d1, "w", 10e-6), 0);
    solve();
    // The area is l x w = 1e-10, so the 1e-14 saturation density becomes the 1e-24 A used below.
    // The drop rises to 1.28 V, which is why the bisection runs to 2 and not 1.
    EXPECT_NEAR(askReal(d1, "scale"), 1e-10, 1e-22);
    const double vt = 8.61708691805813e-05 * 300.15, gmin = ckt->gmin;
    const double vd =
        bisect([&](double x) { return (5 - x) / 1000 - (1e-24 * (std::exp(x / vt) - 1) + gmin * x); }, 0, 2);
    EXPECT_NEAR(vd, 1.28459, 1e-5);
    EXPECT_NEAR(v("a"), vd, 1e-9);
}

TEST_F(Diode3Test, LinearCapacitanceInForwardBiasWithDcapTwo) {
    forward();
    modelParam("dcap", 2.0);
    modelParam("cjo", 1e-12);
    modelParam("tt", 1e-9);
    solve();
    const double vd = v("a");
    acMatrix("DIODE3", 1e6);
    const double g = askReal(d1, "Cond");
    // The first term is transit time times conductance, about 1e-9 x 0.167 = 167 pF. The second is
    // the junction capacitance, which with dcap = 2 grows linearly in forward bias with the
    // default grading of 0.5.
    const double expected = 1e-9 * g + 1e-12 * (1 + 0.5 * vd / askReal(d1, "PBt"));
    EXPECT_NEAR(askReal(d1, "Cap"), expected, 1e-9 * expected);
}

TEST_F(Diode3Test, UnsupportedTemperatureLawsAreErrors) {
    forward();
    modelParam("tlev", 3.0);
    modelParam("tlevc", 2.0);
    // Both messages are expected from one preparation, so the first error must not end the checks.
    EXPECT_NE(prepare(), 0);
    auto e = messages(false);
    // The junction values of an unsupported TLEVC are never computed, so the
    // potential checks that follow report them too.
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0], "Model 'd3':Unsupported value for TLEV. Must be 0 to 2");
    EXPECT_EQ(e[1], "Model 'd3':Unsupported value for TLEVC. Must be 0 or 1");
}

TEST_F(Diode3Test, ZeroEffectiveAreaStopsTheRun) {
    forward();
    ASSERT_EQ(setParam(d1, "area", 0.0), 0);
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0), "Instance 'D1': Effective area is zero");
}

TEST_F(Diode3Test, UicOperatingPointStillTiesTheInternalAnode) {
    forward();
    modelParam("rs", 10.0);
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    // Loads once in the start-up mode, without solving.
    ckt->mode = CktMode::TranOp | CktMode::Uic | CktMode::InitJunction;
    ASSERT_EQ(load("DIODE3"), 0);
    const int pp = node("D1#PP");
    // The diagonal must be exactly 1 / rs = 0.1 S, with nothing from the junction. Without this
    // stamp the internal anode would have an empty row and the matrix would be singular.
    EXPECT_NEAR(element(pp, pp), 0.1, 1e-15);
}

TEST_F(Diode3Test, SetupWithoutAMatrixReportsNoMemory) {
    forward();
    SparseMatrix* keep = ckt->matrix;
    // Set-up has to answer with an error code when there is no matrix to take elements from; the
    // pointer is restored before teardown.
    ckt->matrix = nullptr;
    EXPECT_EQ(setup("DIODE3"), E_NOMEM);
    ckt->matrix = keep;
}

}  // namespace
