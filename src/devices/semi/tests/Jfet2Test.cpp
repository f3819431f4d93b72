/*
 * Biases one JFET2 from two voltage sources and checks its drain current, stored derivatives,
 * noise, series-resistance stamps and set-up errors. biased() builds the circuit and must run
 * before the other helpers, which use the pointers it stores; bias() then moves the sources and
 * solves again on the same circuit. Expected currents come from the square law plus the leakage of
 * the gate-drain junction, while derivatives are compared with differences of solved currents.
 */
#include <cmath>
#include <utility>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "analysis/NoiseSources.h"
#include "devices/semi/Jfet2.h"

namespace {

// Unchecked view of the generic record; valid for instances of a JFET2 model only.
Jfet2Instance* j2(GENinstance* g) { return reinterpret_cast<Jfet2Instance*>(g); }

// Holds the model, both sources and the transistor, so that a test can sweep the bias without
// building a new circuit.
class Jfet2Test : public SemiTestCircuit {
public:
    GENmodel* jmod = nullptr;
    GENinstance* vd = nullptr;
    GENinstance* vg = nullptr;
    GENinstance* j1 = nullptr;
    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(jmod, keyword, value), 0); }
    // The source terminal is ground, so the two source values are vgs and vds directly.
    void biased(double vgs, double vds) {
        jmod = model("JFET2", "j2m");
        vd = two("Vsource", "VD", "d", "0", "dc", vds);
        vg = two("Vsource", "VG", "g", "0", "dc", vgs);
        j1 = instance(jmod, "J1", {"d", "g", "0"});
    }
    // The precalculation is repeated before the solve so that the new source values, and any model
    // parameter changed since the last solve, take effect.
    void bias(double vgs, double vds) {
        ASSERT_EQ(setParam(vd, "dc", vds), 0);
        ASSERT_EQ(setParam(vg, "dc", vgs), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
    }
    double id() { return askReal(j1, "ID"); }
};

TEST(Jfet2Descriptor, TablesAndFixedOrder) {
    int t = dev_FindDeviceType("JFET2");
    ASSERT_GE(t, 0);
    SPICEdev* dev = dev_GetDevice(t);
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 27);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 31);
    EXPECT_STREQ(dev->noiseSourceNames[0], "1overf");
    // JFET2 must directly follow JFET in the type table, so inserting a type between them fails
    // here.
    EXPECT_EQ(t, dev_FindDeviceType("JFET") + 1);
}

TEST_F(Jfet2Test, SquareLawAndImpactIonisationInSaturationOnly) {
    biased(0.0, 5.0);
    solve();
    // The drain current carries the reverse gate-drain diode, -is (gmin is
    // shunted across the junction only through isr = 0: gmin x vgd).
    const double leak = 1e-14 + ckt->gmin * 5.0;
    // The channel gives beta vgst^2 = 1e-4 x 2^2 = 0.4 mA.
    EXPECT_NEAR(id(), 1e-4 * 4 + leak, 1e-15);
    ASSERT_EQ(setModelParam(jmod, "alpha", 0.01), 0);
    ASSERT_EQ(setModelParam(jmod, "vk", 1.0), 0);
    bias(0.0, 5.0);
    // The ionisation factor is 1 + alpha (vds - vgst) exp(-vk / (vds - vgst)). With vds - vgst = 3
    // V it is 1 + 0.03 x 0.7165 = 1.0215, so about 0.4086 mA flows.
    EXPECT_NEAR(id(), 0.4e-3 * (1 + 0.01 * 3 * std::exp(-1.0 / 3.0)) + leak, 1e-15);
    bias(0.0, 1.0);  // linear: no ionisation
    EXPECT_NEAR(id(), 1e-4 * 1 * (4 - 1) + 1e-14 + ckt->gmin * 1.0, 1e-15);
}

// The stored partial derivatives are exact: central differences of the drain
// and gate currents over re-solved operating points.
TEST_F(Jfet2Test, PartialDerivativesAreExact) {
    biased(-0.5, 3.0);
    modelParam("alpha", 0.02);
    modelParam("vk", 0.5);
    modelParam("lambda", 0.05);
    modelParam("isr", 1e-12);
    ASSERT_EQ(prepare(), 0);
    // The points cover saturation, the linear region (0.7 V is below vgst = 1.5 V) and, with
    // negative vds, operation with drain and source exchanged.
    for (auto [g, d] : {std::pair{-0.5, 3.0}, {-0.5, 0.7}, {0.3, 2.5}, {-1.0, -3.0}, {-0.2, -0.6}}) {
        SCOPED_TRACE(::testing::Message() << g << " " << d);
        bias(g, d);
        const Jfet2Instance* in = j2(j1);
        // The drain current is held as a function of vgs and vgd. Moving the gate changes both, so
        // the slopes add; moving the drain changes vgd alone, with opposite sign. Both are copied
        // before the next bias() overwrites the instance.
        const double dIdVg = in->drainVgs + in->drainVgd, dIdVd = -in->drainVgd;
        const double h = 1e-6;
        bias(g + h, d);
        const double up = id();
        bias(g - h, d);
        const double down = id();
        EXPECT_NEAR((up - down) / (2 * h), dIdVg, 1e-6 * std::fabs(dIdVg) + 1e-12);
        bias(g, d + h);
        const double right = id();
        bias(g, d - h);
        const double left = id();
        EXPECT_NEAR((right - left) / (2 * h), dIdVd, 1e-6 * std::fabs(dIdVd) + 1e-12);
    }
}

TEST_F(Jfet2Test, UicOperatingPointStillTiesTheInternalNodes) {
    biased(0.0, 5.0);
    modelParam("rs", 10.0);
    modelParam("rd", 20.0);
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    ckt->mode = CktMode::TranOp | CktMode::Uic | CktMode::InitJunction;
    // A single load in this mode must stamp the series resistors, or the internal nodes would have
    // empty rows and the matrix would be singular.
    ASSERT_EQ(load("JFET2"), 0);
    const int s = node("J1#SP"), d = node("J1#DP"), dn = node("d");
    // The diagonals equal 1/rs = 0.1 and 1/rd = 0.05 exactly, so no channel or junction
    // conductance is stamped in this pass.
    EXPECT_NEAR(element(s, s), 0.1, 1e-15);
    EXPECT_NEAR(element(d, d), 0.05, 1e-15);
    EXPECT_NEAR(element(dn, d), -0.05, 1e-15);
}

TEST_F(Jfet2Test, ShortedPairWithANodeOfItsOwnIsAnError) {
    biased(0.0, 5.0);
    // A nodeset names J1#SP before set-up although rs = 0 shorts it to S.
    int32_t eq = -1;
    ASSERT_EQ(ckt_CreateInternalNode(ckt, "J1", "SP", "", 1, &eq), 0);
    // Points the instance at the extra node by hand, so set-up finds a source node of its own
    // although no resistor would connect it to S.
    j2(j1)->SP = eq;
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0),
              "Instance 'J1': 'RS==0' is not valid for this device.\nThis is possibly caused by a nodeset/initial "
              "condition\nattached to an internal node");
}

TEST_F(Jfet2Test, GatePotentialTooSmallAtTemperatureStopsTheRun) {
    biased(0.0, 5.0);
    modelParam("pb", 0.1);
    // The circuit temperature alone causes the failure, yet the message names the instance.
    ckt->temperature = 500.0 + 273.15;
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0),
              "Instance 'J1':Parameter PB is too small at this temperature.\nIncrease PB or lower temperature to "
              "resolve");
}

TEST_F(Jfet2Test, NoiseLevelThreeVanishesWhenOff) {
    biased(-3.0, 5.0);  // vgs below vto: off
    modelParam("nlev", 3.0);
    solve();
    std::vector<rhsDouble> re(ckt_GetEquationCount(ckt) + 1, 0.0L), im(re.size(), 0.0L);
    // A unit adjoint at the drain, with the source grounded, passes channel noise at full gain, so
    // a zero result cannot come from a zero gain.
    re[node("d")] = 1.0L;
    ckt->rhs = re.data();
    ckt->irhs = im.data();
    ckt->omega = 2 * M_PI * 1e3;
    Ndata data;
    double total = 0;
    ASSERT_EQ(dev_GetDevice(type("JFET2"))->DEVnoise(0, 0, models("JFET2"), ckt, &data, &total), 0);
    // Compared exactly: below threshold this contribution must be zero, not merely small.
    EXPECT_EQ(SharedArrayRef::realData(data.values)[1], 0.0);
    SharedArrayRef::release(data.values);
}

TEST_F(Jfet2Test, SetupWithoutAMatrixReportsNoMemory) {
    biased(0.0, 5.0);
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    EXPECT_EQ(setup("JFET2"), E_NOMEM);
    // Restored before the test ends, as the fixture still owns the circuit.
    ckt->matrix = keep;
}

}  // namespace
