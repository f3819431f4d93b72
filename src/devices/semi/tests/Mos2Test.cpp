#include <cmath>
#include <utility>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/semi/Mos2.h"
#include "analysis/NoiseSources.h"
#include "devices/semi/MosCommon.h"

namespace {

class Mos2Test : public SemiTestCircuit {
public:
    GENmodel* mmod = nullptr;
    GENinstance* vd = nullptr;
    GENinstance* vg = nullptr;
    GENinstance* vb = nullptr;
    GENinstance* m1 = nullptr;

    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(mmod, keyword, value), 0); }

    // W = 10u, L = 1u, kp = 2e-5, vto = 1, lambda = 0.02; bias by sources.
    void biased(double vgs, double vds, double vbs) {
        mmod = model("MOS2", "n2");
        vd = two("Vsource", "VD", "d", "0", "dc", vds);
        vg = two("Vsource", "VG", "g", "0", "dc", vgs);
        vb = two("Vsource", "VB", "b", "0", "dc", vbs);
        m1 = instance(mmod, "M1", {"d", "g", "0", "b"});
        EXPECT_EQ(setParam(m1, "w", 10e-6), 0);
        EXPECT_EQ(setParam(m1, "l", 1e-6), 0);
        modelParam("kp", 2e-5);
        modelParam("vto", 1.0);
        modelParam("lambda", 0.02);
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

TEST(Mos2Descriptor, Tables) {
    SPICEdev* dev = dev_GetDevice(dev_FindDeviceType("MOS2"));
    EXPECT_STREQ(dev->DEVpublic.name, "MOS2");
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 57);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 48);
    EXPECT_EQ(dev->numNoiseSources, 5);
    EXPECT_EQ(dev->DEVmodelFits, nullptr);
}

// With no body, mobility, velocity or weak-inversion terms level 2 is the
// square law with 1/(1 - lambda vds) in place of level 1's 1 + lambda vds.
TEST_F(Mos2Test, LongChannelReduction) {
    biased(3.0, 5.0, 0.0);
    solve();
    const double beta = 2e-5 * 10;
    EXPECT_NEAR(id(), beta * 4 / (2 * (1 - 0.02 * 5)), 1e-10);
    EXPECT_NEAR(id(), 0.444444e-3, 1e-9);
    EXPECT_NEAR(askReal(m1, "gm"), beta * 2 / (1 - 0.1), 1e-10);
    EXPECT_NEAR(askReal(m1, "gds"), beta * 4 / 2 * 0.02 / (0.9 * 0.9), 1e-12);
    bias(3.0, 1.0, 0.0);
    EXPECT_NEAR(id(), beta / (1 - 0.02) * (2 - 0.5) * 1, 1e-10);
    EXPECT_NEAR(askReal(m1, "gds"), beta / 0.98 * (2 - 1) + beta / 0.98 * 1.5 * 0.02 / 0.98, 1e-10);
}

// gm, gds and gmbs against central differences of re-solved operating
// points. With the body term and the narrow-channel factor the conductances
// are exact derivatives; velocity saturation, junction depth, mobility and
// weak inversion carry the model's own first-order approximations (a few
// per cent), so the full model is held to a looser bound that still catches
// a lost term or a wrong sign.
struct Mos2Case {
    const char* name;
    bool full;
    double tol;
};

class Mos2Derivatives : public Mos2Test, public ::testing::WithParamInterface<Mos2Case> {};

TEST_P(Mos2Derivatives, ConductancesAreDerivativesOfTheDrainCurrent) {
    biased(3.0, 5.0, 0.0);
    modelParam("nsub", 1e16);
    modelParam("tox", 5e-8);
    modelParam("gamma", 0.5);
    modelParam("delta", 1.0);
    if (GetParam().full) {
        modelParam("xj", 0.3e-6);
        modelParam("uexp", 0.2);
        modelParam("nfs", 1e11);
    }
    ASSERT_EQ(prepare(), 0);
    struct Point {
        double vgs, vds, vbs;
        double vmax;
    } points[] = {
        {3.0, 5.0, 0.0, 0},   {3.0, 0.5, -1.0, 0},   {2.0, 3.0, -2.0, 0},  {4.0, 0.2, 0.0, 0},
        {3.0, 5.0, 0.0, 5e4}, {2.5, 0.8, -0.5, 5e4}, {3.0, -2.0, -2.5, 0},
    };
    const double h = 1e-6, tol = GetParam().tol;
    for (const Point& p : points) {
        if (!GetParam().full && p.vmax > 0) continue;
        SCOPED_TRACE(::testing::Message() << p.vgs << " " << p.vds << " " << p.vbs << " vmax " << p.vmax);
        modelParam("vmax", p.vmax);
        bias(p.vgs, p.vds, p.vbs);
        const double gm = askReal(m1, "gm"), gds = askReal(m1, "gds"), gmbs = askReal(m1, "gmbs");
        ASSERT_TRUE(std::isfinite(id()));
        ASSERT_GT(std::fabs(id()), 1e-6);
        auto at = [&](double dg, double dd, double db) {
            bias(p.vgs + dg, p.vds + dd, p.vbs + db);
            return id();
        };
        const double dIdVg = (at(h, 0, 0) - at(-h, 0, 0)) / (2 * h);
        const double dIdVd = (at(0, h, 0) - at(0, -h, 0)) / (2 * h);
        const double dIdVb = (at(0, 0, h) - at(0, 0, -h)) / (2 * h);
        if (p.vds >= 0) {
            EXPECT_NEAR(gm, dIdVg, tol * std::fabs(gm) + 1e-11);
            EXPECT_NEAR(gds, dIdVd, tol * std::fabs(gds) + 1e-11);
            EXPECT_NEAR(gmbs, dIdVb, tol * std::fabs(gmbs) + 1e-11);
        } else {
            // Reversed: vgd and vbd drive the current, which flows out of d.
            EXPECT_NEAR(gm, -dIdVg, tol * std::fabs(gm) + 1e-11);
            EXPECT_NEAR(gmbs, -dIdVb, tol * std::fabs(gmbs) + 1e-11);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, Mos2Derivatives,
                         ::testing::Values(Mos2Case{"body", false, 1e-4}, Mos2Case{"full", true, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every term switched on, at two bias points; the reference values were
// cross-checked against an independent implementation of the same
// equations (7 significant digits; its physical constants differ from ours
// in the sixth digit, hence the bound).
TEST_F(Mos2Test, FullModelOperatingPoints) {
    biased(3.0, 5.0, 0.0);
    for (auto [k, v] : {std::pair{"nsub", 1e16},
                        {"tox", 5e-8},
                        {"gamma", 0.5},
                        {"delta", 1.0},
                        {"xj", 0.3e-6},
                        {"uexp", 0.2},
                        {"nfs", 1e11},
                        {"vmax", 5e4}})
        modelParam(k, v);
    solve();
    struct Row {
        const char* what;
        double expected;
    };
    for (Row r : {Row{"id", 1.942528e-04}, Row{"gm", 1.286570e-04}, Row{"gds", 5.268077e-06}, Row{"gmbs", 1.282299e-05},
                  Row{"vdsat", 9.332013e-01}})
        EXPECT_NEAR(askReal(m1, r.what), r.expected, 3e-5 * r.expected) << r.what;
    bias(2.5, 0.8, -0.5);
    for (Row r :
         {Row{"id", 1.065580e-04}, Row{"gm", 1.057599e-04}, Row{"gds", 4.060088e-06}, Row{"gmbs", 1.002963e-05}})
        EXPECT_NEAR(askReal(m1, r.what), r.expected, 3e-5 * r.expected) << r.what;
}

TEST_F(Mos2Test, DerivedProcessParametersAndTheirErrors) {
    biased(3.0, 5.0, 0.0);
    modelParam("nsub", 1e15);
    ASSERT_EQ(prepare(), 0);
    auto askModel = [&](const char* keyword) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindModelParam(keyword, mmod, &p));
        ParamValue v;
        EXPECT_EQ(dev_GetDevice(type("MOS2"))->DEVmodAsk(ckt, mmod, p->paramId, &v, 0), 0);
        return v.scalar.real;
    };
    const double cox = 3.45314379969e-11 / 1e-7, vtn = 300.15 * 8.617086918058125e-5;
    EXPECT_NEAR(askModel("phi"), 2 * vtn * std::log(1e21 / 1.45e16), 1e-12);
    EXPECT_NEAR(askModel("gamma"), std::sqrt(3.3195592080504964e-29 * 1e21) / cox, 1e-12);
    EXPECT_NEAR(reinterpret_cast<Mos2Model*>(mmod)->xd, std::sqrt(2.0718862798139998e-10 / (1.6021918e-19 * 1e21)),
                1e-15);
}

TEST_F(Mos2Test, LowDopingAndZeroOxideStopTheRun) {
    biased(3.0, 5.0, 0.0);
    modelParam("nsub", 1e9);
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0), "Model 'n2': NSUB parameter < NI");
}

TEST_F(Mos2Test, ZeroOxideThicknessIsAnError) {
    biased(3.0, 5.0, 0.0);
    modelParam("tox", 0.0);
    EXPECT_NE(prepare(), 0);
    EXPECT_EQ(messages(false).at(0), "Model 'n2': TOX must not be zero");
}

TEST_F(Mos2Test, VelocitySaturationLowersTheCurrent) {
    biased(3.0, 5.0, 0.0);
    solve();
    const double longChannel = id();
    modelParam("vmax", 1e4);
    bias(3.0, 5.0, 0.0);
    EXPECT_LT(id(), longChannel);
    EXPECT_GT(id(), 0.0);
    EXPECT_LT(askReal(m1, "vdsat"), 2.0);
}

// With gamma = 0 (nsub given) the saturation quartic is biquadratic; in
// u = vdsat + phi it factors into v^2 - 2 (vgst + xv) v + 2 vgst xv = 0, so
// vdsat = vgst + xv - sqrt(vgst^2 + xv^2) with xv = vmax L / u0. The resolvent
// then makes y3^2 / 4 - d1 exactly zero, which rounding must not turn into a
// failed load. Here xv = 3e4 * 2e-6 / 250e-4 = 2.4 V and vgst = vgs - 0.9.
TEST_F(Mos2Test, VelocitySaturationWithoutBodyFactorIsTheClosedForm) {
    biased(2.0, 0.5, 0.0);
    EXPECT_EQ(setParam(m1, "w", 25e-6), 0);
    EXPECT_EQ(setParam(m1, "l", 2e-6), 0);
    for (auto [k, v] : {std::pair{"vto", 0.9},
                        {"tox", 25e-9},
                        {"u0", 250.0},
                        {"nsub", 2e16},
                        {"gamma", 0.0},
                        {"vmax", 3e4},
                        {"lambda", 0.0}})
        modelParam(k, v);
    ASSERT_EQ(prepare(), 0);
    const double xv = 3e4 * 2e-6 / 250e-4;
    for (double vds : {0.5, 5.0})
        for (double vgs : {1.2, 1.5, 2.0, 3.0, 4.5}) {
            SCOPED_TRACE(::testing::Message() << "vgs " << vgs << " vds " << vds);
            bias(vgs, vds, 0.0);
            EXPECT_NEAR(askReal(m1, "von"), 0.9, 1e-12);
            const double vgst = vgs - 0.9;
            // The root is taken at a quartic residual of 1e-6, hence the bound.
            EXPECT_NEAR(askReal(m1, "vdsat"), vgst + xv - std::sqrt(vgst * vgst + xv * xv), 1e-6);
            EXPECT_TRUE(std::isfinite(askReal(m1, "gm")));
        }
}

// A negative fast-surface-state density makes the weak-inversion slope
// factor xn = 1 + q nfs 1e4 / cox + gamma / (2 sqrt(phi)) negative: von falls
// below the threshold and, below von, the saturation voltage is 0. There the
// device is cut off (cdrain = gm = gmbs = gds = 0); the weak-inversion formula
// would scale by exp((vgs - von) / (vt xn)), which grows without bound here,
// and nothing of the previous strongly inverted load may remain.
TEST_F(Mos2Test, WeakInversionWithoutSaturationVoltageIsCutOff) {
    biased(3.0, 2.0, 0.0);
    modelParam("tox", 5e-8);
    modelParam("nsub", 1e16);
    modelParam("gamma", 0.5);
    modelParam("nfs", -1e12);  // q nfs 1e4 / cox = -2.32: xn is about -1
    ASSERT_EQ(prepare(), 0);
    bias(3.0, 2.0, 0.0);
    ASSERT_GT(askReal(m1, "gm"), 1e-5);  // strongly inverted first
    for (const double vgs : {0.5, 0.0}) {
        SCOPED_TRACE(vgs);
        bias(vgs, 2.0, 0.0);
        EXPECT_EQ(askReal(m1, "vdsat"), 0.0);
        EXPECT_LT(askReal(m1, "von"), 1.0);
        EXPECT_GT(askReal(m1, "von"), vgs);  // below von: weak inversion
        EXPECT_EQ(askReal(m1, "gm"), 0.0);
        EXPECT_EQ(askReal(m1, "gmbs"), 0.0);
        EXPECT_EQ(askReal(m1, "gds"), 0.0);
        // Only the reverse-biased drain junction is left: -is at most, with gmin.
        EXPECT_LT(std::fabs(id()), 1e-11);
    }
}

TEST_F(Mos2Test, NoiseAsPowersWithOldMosNoise) {
    biased(3.0, 5.0, 0.0);
    solve();
    ckt->options->oldMosNoise = 1;
    std::vector<rhsDouble> re(ckt_GetEquationCount(ckt) + 1, 0.0L), im(re.size(), 0.0L);
    re[node("d")] = 1.0L;
    ckt->rhs = re.data();
    ckt->irhs = im.data();
    ckt->omega = 2 * M_PI * 1e3;
    Ndata data;
    double total = 0;
    ASSERT_EQ(dev_GetDevice(type("MOS2"))->DEVnoise(0, 0, models("MOS2"), ckt, &data, &total), 0);
    const double* out = SharedArrayRef::realData(data.values);
    const double gm = askReal(m1, "gm");
    EXPECT_NEAR(out[2], 4 * 1.3806226e-23 * 300.15 * 2.0 / 3.0 * gm, 1e-30);
    EXPECT_NEAR(out[4], total, 1e-30);
    SharedArrayRef::release(data.values);
}

}  // namespace
