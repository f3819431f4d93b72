#include <cmath>
#include <tuple>
#include <utility>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/semi/Mos3.h"

namespace {

Mos3Instance* m3(GENinstance* g) { return reinterpret_cast<Mos3Instance*>(g); }

class Mos3Test : public SemiTestCircuit {
public:
    GENmodel* mmod = nullptr;
    GENinstance *vd = nullptr, *vg = nullptr, *vb = nullptr, *m1 = nullptr;
    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(mmod, keyword, value), 0); }
    void biased(double vgs, double vds, double vbs) {
        mmod = model("MOS3", "n3");
        vd = two("Vsource", "VD", "d", "0", "dc", vds);
        vg = two("Vsource", "VG", "g", "0", "dc", vgs);
        vb = two("Vsource", "VB", "b", "0", "dc", vbs);
        m1 = instance(mmod, "M1", {"d", "g", "0", "b"});
        EXPECT_EQ(setParam(m1, "w", 10e-6), 0);
        EXPECT_EQ(setParam(m1, "l", 1e-6), 0);
        modelParam("kp", 2e-5);
        modelParam("vto", 1.0);
    }
    void bias(double vgs, double vds, double vbs) {
        ASSERT_EQ(setParam(vd, "dc", vds), 0);
        ASSERT_EQ(setParam(vg, "dc", vgs), 0);
        ASSERT_EQ(setParam(vb, "dc", vbs), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
    }
    double id() { return askReal(m1, "id"); }
};

TEST(Mos3Descriptor, Tables) {
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType("MOS3"));
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 59);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 56);
    ASSERT_EQ(dev->numNoiseSources, 8);
    EXPECT_STREQ(dev->noiseSourceNames[7], "rds");
}

// With every short-channel term off the model is the square law without
// channel-length modulation: 0.4 mA in saturation at vgs = 3, 0.175 mA at vds = 0.5.
TEST_F(Mos3Test, LongChannelReduction) {
    biased(3.0, 5.0, 0.0);
    solve();
    EXPECT_NEAR(id(), 0.4e-3, 1e-10);
    bias(3.0, 2.0, 0.0);
    EXPECT_NEAR(id(), 0.4e-3, 1e-10);
    bias(3.0, 0.5, 0.0);
    EXPECT_NEAR(id(), 0.175e-3, 1e-10);
    EXPECT_NEAR(askReal(m1, "gds"), 2e-4 * (2 - 0.5), 1e-10);
}

// Every term on at three bias points and in weak inversion; the currents and
// voltages were cross-checked against an independent implementation of the
// same equations. Its conductances are not the derivatives of its currents
// where velocity saturation acts; ours are (see the next test), so only the
// currents are compared.
TEST_F(Mos3Test, FullModelOperatingPoints) {
    biased(3.0, 5.0, -1.0);
    for (auto [k, v] : {std::pair{"nsub", 1e16},
                        {"tox", 5e-8},
                        {"gamma", 0.5},
                        {"delta", 1.0},
                        {"xj", 0.3e-6},
                        {"eta", 0.5},
                        {"theta", 0.1},
                        {"kappa", 0.3},
                        {"vmax", 1e5},
                        {"nfs", 1e11}})
        modelParam(k, v);
    solve();
    struct Row {
        const char* what;
        double expected;
    };
    auto check = [&](std::initializer_list<Row> rows) {
        for (const Row& r : rows) EXPECT_NEAR(askReal(m1, r.what), r.expected, 1e-4 * std::fabs(r.expected)) << r.what;
    };
    check({{"id", 7.378814e-04}, {"vdsat", 1.837968}, {"von", -1.83971}});
    bias(3.0, 0.5, -1.0);
    check({{"id", 1.279612e-04}});
    bias(1.0, 5.0, -1.0);
    check({{"id", 3.866182e-04}});
    bias(-1.5, 4.0, -1.0);
    check({{"vdsat", 3.235120e-02}, {"von", -1.24967}});
    // The exponential weak-inversion current magnifies the sixth-digit
    // difference of the physical constants.
    EXPECT_NEAR(id(), 1.104966e-10, 1e-2 * 1.104966e-10);
}

TEST_F(Mos3Test, ShuntResistanceShowsInTheTerminalCurrentsButNotInThePower) {
    biased(0.0, 5.0, 0.0);  // channel off
    modelParam("rds", 1e4);
    solve();
    EXPECT_NEAR(id(), 5.0 / 1e4, 1e-9);
    EXPECT_NEAR(askReal(m1, "is"), -5.0 / 1e4, 1e-9);
    EXPECT_NEAR(askReal(m1, "pwr"), 0.0, 1e-9);
}

TEST_F(Mos3Test, BulkResistanceMakesTheInternalBulkNode) {
    biased(3.0, 5.0, 0.0);
    modelParam("rb", 100.0);
    solve();
    const int bulk = node("M1#bulk");
    EXPECT_EQ(m3(m1)->bNode, bulk);
    EXPECT_EQ(m3(m1)->bNodeExt, node("b"));
    EXPECT_EQ(static_cast<int>(askReal(m1, "bnode")), 0);  // an integer answer
    ParamValue v;
    ASSERT_EQ(ask(m1, "bnode", &v), 0);
    EXPECT_EQ(v.scalar.integer, bulk);
    // A repeated set-up keeps the nodes.
    int states = 0;
    ASSERT_EQ(dev_GetDevice(type("MOS3"))->DEVpzSetup(ckt->matrix, models("MOS3"), ckt, &states), 0);
    EXPECT_EQ(m3(m1)->bNode, bulk);
    EXPECT_EQ(m3(m1)->bNodeExt, node("b"));
}

TEST_F(Mos3Test, SubstrateDopingThresholdAndDerivedAlpha) {
    biased(3.0, 5.0, 0.0);
    modelParam("nsub", 1.45e10);
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0), "Model 'n3': NSUB parameter < NI");
}

TEST_F(Mos3Test, GivenAlphaAndXdAreReplacedWithNsub) {
    biased(3.0, 5.0, 0.0);
    modelParam("nsub", 1.46e10);
    modelParam("alpha", 7.0);
    modelParam("xd", 3.0);
    ASSERT_EQ(prepare(), 0);
    const Mos3Model* m = reinterpret_cast<const Mos3Model*>(mmod);
    EXPECT_NEAR(m->alpha, 2.0718862798139998e-10 / (1.6021918e-19 * 1.46e16), 1e-9 * m->alpha);
    EXPECT_NEAR(m->xd, std::sqrt(m->alpha), 1e-15);
}

// gm, gds and gmbs against central differences in saturation and the linear
// region with every term on. (In weak inversion the conductances follow the
// model's own first-order forms, not the derivatives.)
TEST_F(Mos3Test, ConductancesFollowTheDrainCurrent) {
    biased(3.0, 5.0, -1.0);
    for (auto [k, v] : {std::pair{"nsub", 1e16},
                        {"tox", 5e-8},
                        {"gamma", 0.5},
                        {"xj", 0.3e-6},
                        {"eta", 0.5},
                        {"theta", 0.1},
                        {"nfs", 1e11},
                        {"delta", 1.0},
                        {"kappa", 0.3},
                        {"vmax", 1e5}})
        modelParam(k, v);
    ASSERT_EQ(prepare(), 0);
    const double h = 1e-6;
    for (auto [g, d, b] : {std::tuple{3.0, 5.0, -1.0}, {3.0, 0.5, -1.0}, {2.0, 3.0, 0.0}, {1.0, 5.0, -2.0}}) {
        SCOPED_TRACE(::testing::Message() << g << " " << d << " " << b);
        bias(g, d, b);
        const double gm = askReal(m1, "gm"), gds = askReal(m1, "gds"), gmbs = askReal(m1, "gmbs");
        auto at = [&](double dg, double dd, double db) {
            bias(g + dg, d + dd, b + db);
            return id();
        };
        EXPECT_NEAR((at(h, 0, 0) - at(-h, 0, 0)) / (2 * h), gm, 0.02 * std::fabs(gm) + 1e-12);
        EXPECT_NEAR((at(0, h, 0) - at(0, -h, 0)) / (2 * h), gds, 0.02 * std::fabs(gds) + 1e-12);
        EXPECT_NEAR((at(0, 0, h) - at(0, 0, -h)) / (2 * h), gmbs, 0.02 * std::fabs(gmbs) + 1e-12);
    }
}

TEST_F(Mos3Test, SetupWithoutAMatrixReportsNoMemory) {
    biased(3.0, 5.0, 0.0);
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    EXPECT_EQ(setup("MOS3"), E_NOMEM);
    ckt->matrix = keep;
}

}  // namespace
