#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "Ckt/CktModelSwitch.h"
#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "devices/RowAsks.h"
#include "devices/semi/MosCommon.h"
#include "devices/semi/Mos1.h"

namespace {

MosInstance* mos(GENinstance* g) { return reinterpret_cast<MosInstance*>(g); }

// Level-1 drain current of an n-channel device worked from the square law:
// von = vto + gamma (sqrt(phi - vbs) - sqrt(phi)), Beta = kp W / L.
struct SquareLaw {
    double kp = 2e-5, w = 10e-6, l = 1e-6, vto = 1.0, lambda = 0.02, gamma = 0.0, phi = 0.6;
    struct Out {
        double id, gm, gds, gmbs, von;
    };
    Out at(double vgs, double vds, double vbs) const {
        const double beta = kp * w / l;
        const double sarg = std::sqrt(phi - vbs);
        const double von = vto + gamma * (sarg - std::sqrt(phi));
        const double vgst = vgs - von;
        if (vgst <= 0) return {0, 0, 0, 0, von};
        const double bp = beta * (1 + lambda * vds);
        Out o{};
        o.von = von;
        if (vgst <= vds) {
            o.id = bp * vgst * vgst / 2;
            o.gm = bp * vgst;
            o.gds = lambda * beta * vgst * vgst / 2;
        } else {
            o.id = bp * vds * (vgst - vds / 2);
            o.gm = bp * vds;
            o.gds = bp * (vgst - vds) + lambda * beta * vds * (vgst - vds / 2);
        }
        o.gmbs = o.gm * gamma / (2 * sarg);
        return o;
    }
};

class Mos1Test : public SemiTestCircuit {
public:
    GENmodel* mmod = nullptr;
    GENinstance* vd = nullptr;
    GENinstance* vg = nullptr;
    GENinstance* vb = nullptr;
    SquareLaw law;

    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(mmod, keyword, value), 0); }
    void modelFlag(GENmodel* m, const char* keyword, int value = 1) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindModelParam(keyword, m, &p));
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = value;
        ASSERT_EQ(ckt_SetModelParam(ckt, m, p->paramId, &v, 0, -1), 0);
    }

    // Drain, gate and bulk driven by sources, the source grounded.
    GENinstance* biased(double vgs, double vds, double vbs) {
        mmod = model("MOS1", "nch");
        vd = two("Vsource", "VD", "d", "0", "dc", vds);
        vg = two("Vsource", "VG", "g", "0", "dc", vgs);
        vb = two("Vsource", "VB", "b", "0", "dc", vbs);
        GENinstance* m = instance(mmod, "M1", {"d", "g", "0", "b"});
        EXPECT_EQ(setParam(m, "w", law.w), 0);
        EXPECT_EQ(setParam(m, "l", law.l), 0);
        modelParam("kp", law.kp);
        modelParam("vto", law.vto);
        modelParam("lambda", law.lambda);
        return m;
    }

    // Re-solves the operating point after the bias sources changed.
    void resolve() {
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
    }
};

TEST(Mos1Descriptor, TablesAndLimitVds) {
    int t = dev_FindDeviceType("MOS1");
    ASSERT_GE(t, 0);
    SPICEdev* dev = dev_GetDevice(t);
    EXPECT_STREQ(dev->DEVpublic.category, "Semi;MOS;oldlat");
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 57);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 47);
    EXPECT_NE(dev->DEVmodelFits, nullptr);
    ASSERT_EQ(dev->numNoiseSources, 6);
    EXPECT_STREQ(dev->noiseSourceNames[5], "rg");
    struct Case {
        double vnew, vold, expected;
        uint8_t limited;
    } cases[] = {{20, 5, 17, 1},   {1, 5, 2, 1},       {3.6, 5, 3.6, 0}, {6, 1, 4, 1},
                 {-2, 1, -0.5, 1}, {30, 3.5, 12.5, 1}, {0.5, 1, 0.5, 0}};
    for (const Case& c : cases) {
        uint8_t limited = 9;
        EXPECT_DOUBLE_EQ(mos_LimitVds(c.vnew, c.vold, &limited), c.expected) << c.vnew << " " << c.vold;
        EXPECT_EQ(limited, c.limited) << c.vnew << " " << c.vold;
    }
}

TEST(MosMeyer, LinearRegionAtZeroVdsSplitsEvenly) {
    double cgs, cgd, cgb;
    mos_MeyerCharges(3.0, 3.0, 3.0, 1.0, 2.0, &cgs, &cgd, &cgb, 0.6, 3e-15);
    EXPECT_DOUBLE_EQ(cgs, cgd);
    EXPECT_NEAR(cgs, 3e-15 * (1 - 4.0 / 16.0) / 3.0, 1e-30);                  // linear formulas at vds = 0 are equal
    mos_MeyerCharges(3.0, 0.0, 3.0, 1.0, 2.0, &cgs, &cgd, &cgb, 0.6, 3e-15);  // vds = 3 >= vdsat
    EXPECT_DOUBLE_EQ(cgs, 1e-15);
    EXPECT_EQ(cgd, 0.0);
    EXPECT_EQ(cgb, 0.0);
    mos_MeyerCharges(0.0, 0.0, 0.0, 1.0, 0.0, &cgs, &cgd, &cgb, 0.6, 3e-15);  // accumulation
    EXPECT_DOUBLE_EQ(cgb, 1.5e-15);
}

TEST_F(Mos1Test, HandValuesInSaturationAndLinearRegion) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    solve();
    EXPECT_NEAR(askReal(m, "id"), 0.44e-3, 1e-9);
    EXPECT_NEAR(askReal(m, "gm"), 0.44e-3, 1e-9);
    EXPECT_NEAR(askReal(m, "gds"), 8e-6, 1e-11);
    ASSERT_EQ(setParam(vd, "dc", 1.0), 0);
    resolve();
    EXPECT_NEAR(askReal(m, "id"), 0.306e-3, 1e-9);
}

TEST_F(Mos1Test, BodyEffectHandValues) {
    GENinstance* m = biased(3.0, 5.0, -1.0);
    modelParam("gamma", 0.5);
    modelParam("phi", 0.6);
    solve();
    EXPECT_NEAR(askReal(m, "von"), 1.245157, 1e-6);
    EXPECT_NEAR(askReal(m, "id"), 0.338742e-3, 1e-9);
    EXPECT_NEAR(askReal(m, "gm"), 0.386065e-3, 1e-9);
    EXPECT_NEAR(askReal(m, "gmbs"), 76.303e-6, 1e-9);
}

// Every region, both orientations, with body effect: the model against the
// square law above. Drain-bulk junction leakage (is = 1e-14) is below 1e-11 A.
TEST_F(Mos1Test, DrainCurrentAndConductancesOverABiasGrid) {
    GENinstance* m = biased(0.0, 0.0, 0.0);
    modelParam("gamma", 0.4);
    modelParam("phi", 0.7);
    law.gamma = 0.4;
    law.phi = 0.7;
    ASSERT_EQ(prepare(), 0);
    int checked = 0;
    for (double vgs : {0.5, 1.2, 2.0, 3.5})
        for (double vds : {-2.0, -0.3, 0.0, 0.2, 1.0, 2.5, 5.0})
            for (double vbs : {0.0, -0.5, -2.0}) {
                SCOPED_TRACE(::testing::Message() << vgs << " " << vds << " " << vbs);
                ASSERT_EQ(setParam(vd, "dc", vds), 0);
                ASSERT_EQ(setParam(vg, "dc", vgs), 0);
                // The bulk stays at or below both source and drain.
                const double vbulk = vbs + std::min(0.0, vds);
                ASSERT_EQ(setParam(vb, "dc", vbulk), 0);
                resolve();
                double id, gm, gds, gmbs;
                if (vds >= 0) {
                    auto o = law.at(vgs, vds, vbulk);
                    id = o.id, gm = o.gm, gds = o.gds, gmbs = o.gmbs;
                } else {
                    // Drain and source exchange roles: the current reverses.
                    auto o = law.at(vgs - vds, -vds, vbulk - vds);
                    id = -o.id, gm = o.gm, gds = o.gds, gmbs = o.gmbs;
                }
                EXPECT_NEAR(askReal(m, "id"), id, 1e-11 + 1e-9 * std::fabs(id));
                EXPECT_NEAR(askReal(m, "gm"), gm, 1e-12 + 1e-9 * gm);
                EXPECT_NEAR(askReal(m, "gds"), gds, 1e-12 + 1e-9 * gds);
                EXPECT_NEAR(askReal(m, "gmbs"), gmbs, 1e-12 + 1e-9 * gmbs);
                ++checked;
            }
    EXPECT_EQ(checked, 84);
}

TEST_F(Mos1Test, PmosMirrorsNmos) {
    GENinstance* m = biased(-3.0, -5.0, 0.0);
    modelFlag(mmod, "pmos");
    modelParam("vto", -1.0);
    solve();
    EXPECT_NEAR(askReal(m, "id"), -0.44e-3, 1e-9);
    EXPECT_NEAR(askReal(m, "gm"), 0.44e-3, 1e-9);
    EXPECT_NEAR(askReal(m, "vgs_internal"), -3.0, 1e-12);
    EXPECT_NEAR(askReal(m, "is"), 0.44e-3, 1e-9);
}

TEST_F(Mos1Test, OxideThicknessDerivesKp) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    (void)m;
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindModelParam("kp", mmod, &p));
    // kp was given by the fixture; a fresh model gives only tox.
    GENmodel* t = model("MOS1", "thin");
    ASSERT_EQ(setModelParam(t, "tox", 1e-7), 0);
    instance(t, "M2", {"d", "g", "0", "b"});
    ASSERT_EQ(prepare(), 0);
    ParamValue v;
    ASSERT_EQ(dev_GetDevice(type("MOS1"))->DEVmodAsk(ckt, t, p->paramId, &v, 0), 0);
    EXPECT_NEAR(v.scalar.real, 2.0718862798e-5, 1e-15);
}

TEST_F(Mos1Test, SubstrateDopingDerivesPhiGammaAndVto) {
    biased(3.0, 5.0, 0.0);
    modelParam("tox", 1e-7);
    modelParam("nsub", 1e15);
    ASSERT_EQ(prepare(), 0);
    auto askModel = [&](const char* keyword) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindModelParam(keyword, mmod, &p));
        ParamValue v;
        EXPECT_EQ(dev_GetDevice(type("MOS1"))->DEVmodAsk(ckt, mmod, p->paramId, &v, 0), 0);
        return v.scalar.real;
    };
    const double vtn = 300.15 * 8.617086918058125e-5;
    const double phi = 2 * vtn * std::log(1e21 / 1.45e16);
    EXPECT_NEAR(askModel("phi"), phi, 1e-12);
    const double cox = 3.45314379969e-11 / 1e-7;
    EXPECT_NEAR(askModel("gamma"), std::sqrt(3.3195592080504964e-29 * 1e21) / cox, 1e-12);
    // vto keeps its given value of 1.
    EXPECT_NEAR(askModel("vto"), 1.0, 1e-15);
}

// Process-derived threshold, mobility-derived kp, lateral diffusion, series
// resistances and junction areas; cross-checked against an independent
// implementation (its constants differ in the sixth digit).
TEST_F(Mos1Test, ProcessParametersOperatingPoint) {
    mmod = model("MOS1", "nm");
    for (auto [k, v] : {std::pair{"tox", 2e-8},
                        {"nsub", 3e16},
                        {"nss", 1e10},
                        {"u0", 500.0},
                        {"lambda", 0.03},
                        {"ld", 0.2e-6},
                        {"rd", 10.0},
                        {"rs", 8.0},
                        {"cj", 3e-4},
                        {"cjsw", 2e-10},
                        {"js", 1e-4}})
        modelParam(k, v);
    two("Vsource", "VD", "d", "0", "dc", 3.0);
    two("Vsource", "VG", "g", "0", "dc", 2.0);
    two("Vsource", "VB", "b", "0", "dc", -1.0);
    GENinstance* m = instance(mmod, "M1", {"d", "g", "0", "b"});
    for (auto [k, v] :
         {std::pair{"w", 10e-6}, {"l", 2e-6}, {"ad", 20e-12}, {"as", 20e-12}, {"pd", 24e-6}, {"ps", 24e-6}})
        ASSERT_EQ(setParam(m, k, v), 0);
    solve();
    for (auto [what, expected] : {std::pair{"id", 5.926029e-04},
                                  {"gm", 8.347640e-04},
                                  {"gds", 1.631496e-05},
                                  {"gmbs", 1.819948e-04},
                                  {"von", 5.754498e-01},
                                  {"vdsat", 1.419809}})
        EXPECT_NEAR(askReal(m, what), expected, 1e-4 * std::fabs(expected)) << what;
}

TEST_F(Mos1Test, LowSubstrateDopingAndShortChannelStopTheRun) {
    biased(3.0, 5.0, 0.0);
    modelParam("tox", 1e-7);
    modelParam("nsub", 1e10);
    EXPECT_NE(prepare(), 0);
    auto errors = messages(false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Model 'nch': NSUB parameter < NI");
}

TEST_F(Mos1Test, NonPositiveEffectiveLengthStopsTheRun) {
    biased(3.0, 5.0, 0.0);
    modelParam("ld", 0.5e-6);
    EXPECT_NE(prepare(), 0);
    auto errors = messages(false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Model 'nch': Effective channel length less than zero");
}

TEST_F(Mos1Test, SeriesResistancesMakeNodesOnlyWhenTheyConduct) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    modelParam("rd", 100.0);
    modelParam("rsh", 50.0);
    ASSERT_EQ(setParam(m, "nrs", 2.0), 0);
    solve();
    EXPECT_EQ(mos(m)->dNodePrime, node("M1#drain"));
    EXPECT_EQ(mos(m)->sNodePrime, node("M1#source"));
    EXPECT_NEAR(askReal(m, "gdrain"), 0.01, 1e-15);
    EXPECT_NEAR(askReal(m, "gsource"), 0.01, 1e-15);
    const double id = askReal(m, "id");
    EXPECT_NEAR(v("d") - v("M1#drain"), 100.0 * id, 1e-9);
    EXPECT_NEAR(v("M1#source"), 100.0 * id, 1e-9);
}

TEST_F(Mos1Test, GivenZeroRdWithSheetResistanceMakesNoFloatingNode) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    modelParam("rd", 0.0);
    modelParam("rsh", 50.0);
    ASSERT_EQ(setParam(m, "nrd", 2.0), 0);
    solve();
    EXPECT_EQ(mos(m)->dNodePrime, mos(m)->dNode);
    int32_t n = -1;
    EXPECT_NE(ckt_FindNodeNumber(ckt, "M1#drain", &n), 0);
    EXPECT_NEAR(askReal(m, "id"), 0.44e-3, 1e-9);
}

TEST_F(Mos1Test, NewGminConductsInDcButNotInAc) {
    GENinstance* m = biased(0.0, 5.0, 0.0);  // cut off
    ckt->options->newGmin = 1;
    ckt->options->mosGmin = 1e-9;
    solve();
    // The shunt is part of the stamp, not of the device's drain current.
    EXPECT_NEAR(std::fabs(askReal(vd, "ip")), 5e-9, 1e-12);
    EXPECT_NEAR(askReal(m, "id"), 1e-14, 1e-15);
    acMatrix("MOS1", 1.0);
    const int d = node("d");
    EXPECT_NEAR(element(d, d), 0.0, 1e-11);  // junction gmin only
}

TEST_F(Mos1Test, ModelSwitchingByLength) {
    GENmodel* a = nullptr;
    GENmodel* b = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(ckt, type("MOS1"), &a, "nch.1", "nch", nullptr, 0), 0);
    ASSERT_EQ(ckt_FindOrCreateModel(ckt, type("MOS1"), &b, "nch.2", "nch", nullptr, 0), 0);
    ASSERT_EQ(setModelParam(a, "lmin", 1e-6), 0);
    ASSERT_EQ(setModelParam(a, "lmax", 2e-6), 0);
    ASSERT_EQ(setModelParam(b, "lmin", 2e-6), 0);
    ASSERT_EQ(setModelParam(b, "lmax", 10e-6), 0);
    GENinstance* fits = instance(a, "M1", {"d", "g", "0", "0"});
    GENinstance* moves = instance(a, "M2", {"d", "g", "0", "0"});
    ASSERT_EQ(setParam(fits, "l", 1e-6), 0);   // lmin fits
    ASSERT_EQ(setParam(moves, "l", 2e-6), 0);  // lmax does not
    ASSERT_EQ(ckt_SwitchModels(ckt), 0);
    EXPECT_EQ(fits->model, a);
    EXPECT_EQ(moves->model, b);
}

TEST_F(Mos1Test, AcAdmittanceAndCurrentsAtTheOperatingPoint) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    modelParam("tox", 2e-8);
    modelParam("cgso", 1e-10);
    modelParam("cgdo", 2e-10);
    ASSERT_EQ(setVector(vg, "ac", {1.0}), 0);
    solve();
    const double gm = askReal(m, "gm");
    const double omega = 2 * M_PI * 1e6;
    acSolve(omega);
    // The drain source holds d at AC ground: the drain current is gm vg less
    // the gate-drain capacitive current.
    const double cgd = 2e-10 * law.w + 2 * askReal(m, "capgd");
    ParamValue value;
    ASSERT_EQ(ask(m, "id", &value), 0);
    double imag = 0;
    std::memcpy(&imag, &value.extraWordA, sizeof imag);
    EXPECT_NEAR(value.scalar.real, gm, 1e-9 * gm);
    EXPECT_NEAR(imag, -omega * cgd, 1e-9 * omega * cgd + 1e-18);
    // In saturation the Meyer gate-source capacitance is 2/3 Cox W L.
    EXPECT_NEAR(2 * askReal(m, "capgs"), 2.0 / 3.0 * 3.45314379969e-11 / 2e-8 * law.w * law.l, 1e-20);
    EXPECT_EQ(ask(m, "pwr", &value), E_ASKPOWER);
}

TEST_F(Mos1Test, SetupWithoutAMatrixReportsNoMemory) {
    biased(3.0, 5.0, 0.0);
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    EXPECT_EQ(setup("MOS1"), E_NOMEM);
    ckt->matrix = keep;
}

TEST_F(Mos1Test, IcVectorTakesOneToThreeValues) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    EXPECT_EQ(setVector(m, "ic", {1.0, 2.0, 3.0, 4.0}), E_BADPARM);
    EXPECT_EQ(setVector(m, "ic", {1.5}), 0);
    EXPECT_EQ(mos(m)->icVDS, 1.5);
    // Only the value given is marked given: the flags the table names.
    auto givenFlag = [m](const char* keyword) {
        IFparm* row = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, m->model->typeIndex, &row)) << keyword;
        return row ? reinterpret_cast<const uint8_t*>(m)[row->givenIndex] : 2;
    };
    EXPECT_EQ(givenFlag("ic-vds"), 1);
    EXPECT_EQ(givenFlag("ic-vgs"), 0);
    EXPECT_EQ(givenFlag("ic-vbs"), 0);
}

// A CMOS inverter's transfer curve by stepping the input source; where both
// devices conduct the output solves In(vout) = Ip(vout) by bisection.
TEST_F(Mos1Test, CmosInverterTransferCurve) {
    GENmodel* n = model("MOS1", "nch");
    GENmodel* p = model("MOS1", "pch");
    modelFlag(p, "pmos");
    for (GENmodel* m : {n, p}) {
        ASSERT_EQ(setModelParam(m, "kp", 2e-5), 0);
        ASSERT_EQ(setModelParam(m, "lambda", 0.02), 0);
    }
    ASSERT_EQ(setModelParam(n, "vto", 1.0), 0);
    ASSERT_EQ(setModelParam(p, "vto", -1.0), 0);
    two("Vsource", "VDD", "vdd", "0", "dc", 5.0);
    GENinstance* vin = two("Vsource", "VIN", "in", "0", "dc", 0.0);
    GENinstance* mn = instance(n, "MN", {"out", "in", "0", "0"});
    GENinstance* mp = instance(p, "MP", {"out", "in", "vdd", "vdd"});
    for (GENinstance* m : {mn, mp}) {
        ASSERT_EQ(setParam(m, "w", 10e-6), 0);
        ASSERT_EQ(setParam(m, "l", 1e-6), 0);
    }
    ASSERT_EQ(prepare(), 0);
    double previous = 10.0;
    for (int k = 0; k <= 50; ++k) {
        const double x = 0.1 * k;
        SCOPED_TRACE(x);
        ASSERT_EQ(setParam(vin, "dc", x), 0);
        resolve();
        const double out = v("out");
        EXPECT_LE(out, previous + 1e-9);
        previous = out;
        if (x < 1.0) {
            EXPECT_NEAR(out, 5.0, 1e-6);
        }
        if (x > 4.0) {
            EXPECT_NEAR(out, 0.0, 1e-6);
        }
        if (x > 1.05 && x < 3.95) {
            auto ids = [&](double vgs, double vds) { return law.at(vgs, vds, 0.0).id; };
            double expected = bisect([&](double vo) { return ids(x, vo) - ids(5.0 - x, 5.0 - vo); }, 0.0, 5.0);
            EXPECT_NEAR(out, expected, 1e-6);
        }
    }
    // Matched devices switch at mid-supply.
    ASSERT_EQ(setParam(vin, "dc", 2.5), 0);
    resolve();
    EXPECT_NEAR(v("out"), 2.5, 1e-6);
}

}  // namespace

// An output takes the saved terminal currents from the level's own pass
// (levels 1 and 2 each have one): each must be the very value of the
// level's ask, bit for bit and in either sign,
// at the operating point, in a transient (where the gate charges' currents
// join), in a noise analysis and in an AC analysis (the real part of its
// complex answer). In saturation with vgs 3, vds 5: Beta = kp W / L = 2e-4,
// the channel's Beta (1 + lambda vds) (vgs - vto)^2 / 2 = 2.2e-4 x 4 / 2 =
// 4.4e-4, and the reverse bulk-drain junction takes gmin vbd - Is =
// -5e-12 - 1e-14 from the drain: id = 4.4e-4 + 5.01e-12.
TEST_F(Mos1Test, RowPassAnswersEachCurrentAsItsAsk) {
    GENinstance* m = biased(3.0, 5.0, 0.0);
    modelParam("tox", 2e-8);
    modelParam("cgdo", 2e-10);
    // A level-2 device beside it answers through its own level's pass.
    GENmodel* m2model = model("MOS2", "nch2");
    ASSERT_EQ(setModelParam(m2model, "tox", 2e-8), 0);
    GENinstance* m2 = instance(m2model, "M2", {"d", "g", "0", "b"});
    ASSERT_EQ(setVector(vg, "ac", {1.0}), 0);
    solve();
    struct Level {
        GENinstance* inst;
        DEVaskFn ask;
        const RowAskDevice* pass;
        std::vector<RowAsk> asks;
    };
    std::vector<Level> levels;
    for (GENinstance* inst : {m, m2}) {
        const DEVaskFn askFn = dev_GetDevice(ckt_InstanceType(inst))->DEVask;
        const RowAskDevice* d = dev_FindRowAsk(askFn);
        ASSERT_NE(d, nullptr) << inst->name;
        for (int32_t id : {MOS_ID, MOS_IG, MOS_IS, MOS_IB}) EXPECT_TRUE(d->answers(id)) << id;
        for (int32_t id : {MOS_PWR, MOS_GM, MOS_QGS}) EXPECT_FALSE(d->answers(id)) << id;
        std::vector<RowAsk> asks;
        for (int32_t id : {MOS_ID, MOS_IG, MOS_IS, MOS_IB})
            for (uint32_t negate : {0u, 1u}) asks.push_back(RowAsk{inst, id, uint32_t(asks.size()), negate});
        levels.push_back({inst, askFn, d, asks});
    }
    ASSERT_NE(levels[0].pass, levels[1].pass);
    // The gate charges' currents a transient step left: 1e-6 (gs), 2e-6 (gd), 4e-6 (gb).
    std::vector<double> states(ckt->states[0], ckt->states[0] + ckt->stateCount);
    for (GENinstance* inst : {m, m2}) {
        states[size_t(inst->firstState + MOS_ST_CQGS)] = 1e-6;
        states[size_t(inst->firstState + MOS_ST_CQGD)] = 2e-6;
        states[size_t(inst->firstState + MOS_ST_CQGB)] = 4e-6;
    }
    // Each level's answers are those of its ask; level 1's also the hand values.
    auto expectPassAsAsk = [&](const char* analysis, double id, double ig) {
        for (const Level& l : levels) {
            std::vector<double> row(l.asks.size(), -99.0);
            l.pass->pass(ckt, l.asks.data(), l.asks.size(), dev_NewRowAskPlan(), row.data());
            for (const RowAsk& q : l.asks) {
                ParamValue v;
                v.kind = PV_KIND_REAL;
                v.scalar.real = 0.0;  // as an output's value record starts
                ASSERT_EQ(l.ask(ckt, q.instance, q.paramId, &v, nullptr), 0);
                const double want = q.negate ? -v.scalar.real : v.scalar.real;
                EXPECT_EQ(std::memcmp(&row[q.at], &want, sizeof want), 0)
                    << analysis << " " << l.inst->name << " id " << q.paramId << " negate " << q.negate << ": "
                    << row[q.at] << " " << want;
            }
            EXPECT_EQ(row[1], -row[0]) << analysis;
            if (l.inst != m) continue;
            EXPECT_NEAR(row[0], id, 1e-16) << analysis;
            EXPECT_NEAR(row[2], ig, 1e-16) << analysis;
        }
    };
    const double id = 4.4e-4 + 5.01e-12;
    expectPassAsAsk("operating point", id, 0.0);
    ckt->analysisKind = AnalysisKindNoise;
    expectPassAsAsk("noise", id, 0.0);
    double* const kept = ckt->states[0];
    ckt->states[0] = states.data();
    ckt->analysisKind = AnalysisKindTran;
    ckt->mode = CktMode::Tran;
    expectPassAsAsk("transient", id - 2e-6, 7e-6);
    ckt->states[0] = kept;
    // At AC, the drain held at ground, its current's real part is gm vg =
    // Beta (1 + lambda vds) (vgs - vto) = 4.4e-4 per volt.
    acSolve(2 * M_PI * 1e6);
    // The gate's current is that of its capacitances alone: no real part.
    expectPassAsAsk("ac", 4.4e-4, 0.0);
}
