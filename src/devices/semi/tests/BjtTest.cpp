/*
 * Checks the bipolar transistor device against currents, gains and temperature values worked out
 * from the model equations. A test builds a small circuit through the fixture, sets model
 * parameters, then runs it as far as it needs: set-up alone, preparation, a full solve, or a load
 * at a bias written straight into the solution vector. The device's answers to asks and its matrix
 * stamps are then compared with closed formulas, with GummelPoon, or with each other. GummelPoon
 * knows nothing of the circuit, so parameters it is compared on have to be set on both sides.
 */
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "analysis/NoiseSources.h"
#include "devices/RowAsks.h"
#include "devices/semi/Bjt.h"

namespace {

// Reaches the fields that have no ask, such as node numbers and element pointers; the instance
// passed has to be a BJT, since the cast checks nothing.
BjtInstance* bjt(GENinstance* g) { return reinterpret_cast<BjtInstance*>(g); }

// Gummel-Poon collector and base currents of an npn in forward bias, worked
// from the model equations (no resistances, default br = 1, nf = nr = 1).
struct GummelPoon {
    // A vaf or ikf of 0 means the effect is absent, and qb then leaves its term out. The gmin here
    // is only a start value: tests that solve copy ckt->gmin over it before they compare.
    double is = 1e-15, bf = 100, br = 1, vaf = 0, ikf = 0, gmin = 1e-12;
    double cbe(double vbe) const { return is * (std::exp(vbe / kVt27) - 1) + gmin * vbe; }
    double cbc(double vbc) const {
        // Beyond 20 thermal voltages of reverse bias the exponential is dropped and the junction
        // gives -is plus the gmin term. The step at the limit is is * exp(-20), about 2e-9 of is.
        return vbc > -20 * kVt27 ? is * (std::exp(vbc / kVt27) - 1) + gmin * vbc : gmin * vbc - is;
    }
    double qb(double vbe, double vbc) const {
        double q1 = 1.0 / (1.0 - (vaf != 0 ? vbc / vaf : 0.0));
        if (ikf == 0) return q1;
        // The knee term divides the current once cbe nears ikf. At vbe = 0.75 with ikf = 1 mA, cbe
        // is about 3.92 mA, so the factor is (1 + sqrt(16.7)) / 2 = 2.54 and about 1.54 mA is
        // left.
        return q1 * (1 + std::sqrt(1 + 4 * cbe(vbe) / ikf)) / 2;
    }
    double ic(double vbe, double vbc) const { return (cbe(vbe) - cbc(vbc)) / qb(vbe, vbc) - cbc(vbc) / br; }
    double ib(double vbe, double vbc) const { return cbe(vbe) / bf + cbc(vbc) / br; }
};

// Holds the model, the base source and the reference equations for one transistor. The helpers
// only describe the circuit; nothing is computed until a test calls solve, prepare or setup, so
// parameters may still be changed after commonEmitter returns.
class BjtTest : public SemiTestCircuit {
public:
    GENmodel* qmod = nullptr;
    GENinstance* vb = nullptr;
    GummelPoon gp;

    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(qmod, keyword, value), 0); }
    // Flags such as pnp are set as an integer 1 through the parameter's id, which the keyword
    // lookup supplies. A failing ASSERT leaves only this helper, and the calling test runs on.
    void modelFlag(const char* keyword) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindModelParam(keyword, qmod, &p));
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = 1;
        ASSERT_EQ(ckt_SetModelParam(ckt, qmod, p->paramId, &v, 0, -1), 0);
    }

    // Vcc through Rc into the collector, the base held by a source, the
    // emitter and substrate grounded (mirrored for pnp).
    GENinstance* commonEmitter(double vbe = 0.7, double vcc = 10.0) {
        qmod = model("BJT", "qmod");
        two("Vsource", "VCC", "vcc", "0", "dc", vcc);
        vb = two("Vsource", "VB", "b", "0", "dc", vbe);
        two("Resistor", "RC", "vcc", "c", "r", 4700.0);
        GENinstance* q = instance(qmod, "Q1", {"c", "b", "0", "0"});
        modelParam("is", gp.is);
        modelParam("bf", gp.bf);
        // The base source also drives 1 V AC, so that after an AC solve the collector voltage is
        // itself the gain.
        EXPECT_EQ(setVector(vb, "ac", {1.0}), 0);
        return q;
    }

    // Finds the collector voltage at which the current through Rc equals the transistor's. The
    // root is bracketed: for 0.7 V and 10 V the difference is positive at vc = 0, where ic is
    // negative, and negative at vc = vcc, where Rc carries nothing. It reads gp as it stands, so
    // gmin, vaf and ikf must be set before the call.
    double collectorVoltage(double vbe, double vcc) {
        return bisect([&](double vc) { return (vcc - vc) / 4700.0 - gp.ic(vbe, vbe - vc); }, 0.0, vcc);
    }
};

// Pins table sizes and positions because callers address entries by index: the noise test below
// reads the source named here as number 7 from out[7].
TEST(BjtDescriptor, Tables) {
    int t = dev_FindDeviceType("BJT");
    ASSERT_GE(t, 0);
    SPICEdev* dev = dev_GetDevice(t);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 145);
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 38 + 37);
    ASSERT_EQ(dev->numNoiseSources, 9);
    EXPECT_STREQ(dev->noiseSourceNames[7], "1overfR");
    ASSERT_EQ(dev->numStates, 5);
    EXPECT_EQ(dev->stateOffsets[0], 12);
    EXPECT_EQ(dev->stateOffsets[4], 6);
    EXPECT_STREQ(dev->currents[3].currentName, "s");
    // The fixed order: BJT before the diode.
    EXPECT_LT(t, dev_FindDeviceType("Diode"));
}

TEST_F(BjtTest, CommonEmitterOperatingPointAndGain) {
    GENinstance* q = commonEmitter();
    solve();
    // The reference needs the circuit's own gmin. With 1e-12 S, the 6.6 V across the reverse
    // biased base-collector junction adds about 13 pA to ic, or 62 nV across Rc, which is well
    // over the 1e-9 tolerance on vc.
    gp.gmin = ckt->gmin;
    const double vc = collectorVoltage(0.7, 10.0);
    // The literal values guard against an error shared by the reference and the device: (10 -
    // 7.3329) / 4700 = 0.56747 mA.
    EXPECT_NEAR(vc, 7.33290, 1e-5);
    EXPECT_NEAR(v("c"), vc, 1e-9);
    const double ic = (10.0 - vc) / 4700.0;
    EXPECT_NEAR(ic, 0.567468e-3, 1e-9);
    EXPECT_NEAR(askReal(q, "Icoll"), ic, 1e-12);
    EXPECT_NEAR(askReal(q, "Ibase"), gp.ib(0.7, 0.7 - vc), 1e-14);
    EXPECT_NEAR(askReal(q, "Iemit"), -ic - gp.ib(0.7, 0.7 - vc), 1e-12);
    EXPECT_NEAR(askReal(q, "Isubst"), 0.0, 1e-15);
    EXPECT_NEAR(askReal(q, "gm"), 21.9403e-3, 1e-7);
    EXPECT_NEAR(askReal(q, "vbe_internal"), 0.7, 1e-12);
    // Power is the sum of terminal voltage times terminal current; emitter and substrate sit at 0
    // V and add nothing.
    EXPECT_NEAR(askReal(q, "pwr"), ic * vc + gp.ib(0.7, 0.7 - vc) * 0.7, 1e-12);

    // Gain v(c)/v(b) = -gm (Rc || 1/(go + gmu)), the base driven by 1 V AC.
    const double gm = askReal(q, "gm"), go = askReal(q, "go"), gmu = askReal(q, "gmu");
    // No capacitance is set, so the gain is real and the frequency does not matter. It is close to
    // -gm Rc = -21.94e-3 x 4700 = -103.1.
    acSolve(2 * M_PI * 1e3);
    const double gain = acRe("c") / acRe("b");
    EXPECT_NEAR(gain, -(gm - gmu) / (1.0 / 4700.0 + go + gmu), 1e-9);
    EXPECT_NEAR(gain, -103.12, 5e-3);
    EXPECT_NEAR(acIm("c"), 0.0, 1e-12);
    // The AC collector current is complex: gm v(b) - (go + gmu) v(c)...
    ParamValue value;
    // After an AC solve the same ask answers from the small-signal solution. Vcc is an AC ground,
    // so the current into the collector is -v(c) / 4700, while power is refused with an error
    // code.
    ASSERT_EQ(ask(q, "Icoll", &value), 0);
    EXPECT_NEAR(value.scalar.real, -acRe("c") / 4700.0, 1e-12);
    EXPECT_EQ(ask(q, "pwr", &value), E_ASKPOWER);
}

// The pass an output takes the saved terminal currents by answers each as
// its ask does, bit for bit and in either sign: at the operating point
// (the collector's current (10 - vc) / 4700 of the common-emitter stage
// above) and at AC (the real part of the complex answer).
TEST_F(BjtTest, RowPassAnswersEachCurrentAsItsAsk) {
    GENinstance* q = commonEmitter();
    solve();
    const DEVaskFn askFn = dev_GetDevice(ckt_InstanceType(q))->DEVask;
    const RowAskDevice* d = dev_FindRowAsk(askFn);
    ASSERT_NE(d, nullptr);
    const int32_t currents[] = {BJT_ICOLL, BJT_IEMIT, BJT_IBASE, BJT_ISUBST};
    for (int32_t id : currents) EXPECT_TRUE(d->answers(id)) << id;
    for (int32_t id : {BJT_PWR, BJT_GM, BJT_VBE}) EXPECT_FALSE(d->answers(id)) << id;
    std::vector<RowAsk> asks;
    // Each current is asked plain and then negated, so row holds the collector at 0 and 1, the
    // emitter at 2 and 3, the base at 4 and 5 and the substrate at 6 and 7. The checks below index
    // by this order.
    for (int32_t id : currents)
        for (uint32_t negate : {0u, 1u}) asks.push_back(RowAsk{q, id, uint32_t(asks.size()), negate});
    auto expectPassAsAsk = [&](const char* analysis) -> std::vector<double> {
        // The filler of -99 shows up any slot the pass leaves unwritten.
        std::vector<double> row(asks.size(), -99.0);
        d->pass(ckt, asks.data(), asks.size(), dev_NewRowAskPlan(), row.data());
        for (const RowAsk& a : asks) {
            ParamValue v;
            v.kind = PV_KIND_REAL;
            v.scalar.real = 0.0;  // as an output's value record starts
            EXPECT_EQ(askFn(ckt, a.instance, a.paramId, &v, nullptr), 0);
            const double want = a.negate ? -v.scalar.real : v.scalar.real;
            // Comparing bytes also tells -0.0 from 0.0, which == would accept as equal; the
            // negated asks make that case possible.
            EXPECT_EQ(std::memcmp(&row[a.at], &want, sizeof want), 0)
                << analysis << " id " << a.paramId << " negate " << a.negate << ": " << row[a.at] << " " << want;
        }
        return row;
    };
    const double ic = (10.0 - v("c")) / 4700.0;
    const std::vector<double> op = expectPassAsAsk("operating point");
    EXPECT_NEAR(op[0], ic, 1e-12);
    EXPECT_EQ(op[1], -op[0]);
    // The emitter's current closes the sum with the base's.
    EXPECT_NEAR(op[2], -op[0] - op[4], 1e-15);
    acSolve(2 * M_PI * 1e3);
    const std::vector<double> ac = expectPassAsAsk("ac");
    // The collector's AC current: what leaves the collector node through Rc.
    EXPECT_NEAR(ac[0], -acRe("c") / 4700.0, 1e-12);
}

TEST_F(BjtTest, EarlyVoltageRaisesTheCollectorCurrent) {
    commonEmitter();
    modelParam("vaf", 50.0);
    // The reference has to follow the model's vaf. At vc = 6.997 the base-collector voltage is
    // -6.297, so the current grows by 1 + 6.297 / 50 = 1.126, from 0.5675 mA to 0.639 mA.
    gp.vaf = 50.0;
    solve();
    gp.gmin = ckt->gmin;
    const double vc = collectorVoltage(0.7, 10.0);
    EXPECT_NEAR(vc, 6.99700, 2e-5);
    EXPECT_NEAR(v("c"), vc, 1e-9);
    EXPECT_NEAR((10.0 - vc) / 4700.0, 0.638935e-3, 5e-9);
}

TEST_F(BjtTest, KneeCurrentRollsOffTheCollectorCurrent) {
    GENinstance* q = commonEmitter(0.75);
    modelParam("ikf", 1e-3);
    gp.ikf = 1e-3;
    solve();
    gp.gmin = ckt->gmin;
    const double vc = collectorVoltage(0.75, 10.0);
    EXPECT_NEAR(v("c"), vc, 1e-9);
    // Without the knee the current would be far above 1 mA.
    EXPECT_LT(askReal(q, "Icoll"), 2e-3);
}

// The supplies change sign and the pnp flag is set, but the reference is still worked out for
// positive voltages; only its results are negated. The device must therefore report voltages and
// currents with their true signs, not in the mirrored frame.
TEST_F(BjtTest, PnpMirrorsTheNpn) {
    GENinstance* q = commonEmitter(-0.7, -10.0);
    modelFlag("pnp");
    solve();
    gp.gmin = ckt->gmin;
    const double vc = collectorVoltage(0.7, 10.0);
    EXPECT_NEAR(v("c"), -vc, 1e-9);
    EXPECT_NEAR(askReal(q, "Icoll"), -(10.0 - vc) / 4700.0, 1e-12);
    EXPECT_NEAR(askReal(q, "vbe_internal"), -0.7, 1e-12);
    ParamValue value;
    ASSERT_EQ(dev_GetDevice(type("BJT"))->DEVmodAsk(ckt, qmod, BJT_MOD_PNP, &value, 0), 0);
    EXPECT_EQ(value.scalar.integer, 1);
}

TEST_F(BjtTest, TemperatureOutputsFollowTheStandardEquations) {
    GENinstance* q = commonEmitter();
    modelParam("xtb", 1.5);
    modelParam("cje", 1e-12);
    modelParam("ise", 1e-13);
    modelParam("vaf", 80.0);
    modelParam("re", 2.0);
    // The circuit temperature is in kelvin. Preparation alone computes the adjusted parameters, so
    // no solve is needed.
    ckt->temperature = 127.0 + 273.15;
    ASSERT_EQ(prepare(), 0);
    const double t = 400.15, tn = 300.15, vt = 8.617086918058125e-5 * t, r = t / tn;
    // The 3 and the 1.11 are the defaults of xti and eg, which the test leaves unset. Here factlog
    // is about 11.59, which lifts IS from 1e-15 to about 1.08e-10.
    const double factlog = 3.0 * std::log(r) + 1.11 * (r - 1) / vt;
    EXPECT_NEAR(askReal(q, "IS(t)"), 1e-15 * std::exp(factlog), 1e-24);
    EXPECT_NEAR(askReal(q, "BF(t)"), 100 * std::pow(r, 1.5), 1e-9);
    // The two 1.5 values are unrelated: the first is the default emission coefficient of ISE, the
    // second is the xtb set above.
    EXPECT_NEAR(askReal(q, "ISE(t)"), 1e-13 * std::exp(factlog / 1.5) / std::pow(r, 1.5), 1e-20);
    EXPECT_NEAR(askReal(q, "VAF(t)"), 80.0, 1e-12);  // stored inverted, asked plain
    EXPECT_NEAR(askReal(q, "RE(t)"), 2.0, 1e-12);
    EXPECT_EQ(askReal(q, "IKF(t)"), 0.0);
    // Junction potential and capacitance at temperature.
    auto gap = [](double x) { return 1.16 - 7.02e-4 * x * x / (x + 1108); };
    const double vtn = 8.617086918058125e-5 * tn;
    // The potential is first taken from the nominal temperature back to 300.15 K (pbo) and then
    // forward to t. Both are 300.15 K here, so pbfact1 is practically 0 and pbo stays 0.75; at
    // 400.15 K the potential falls to about 0.569 V.
    const double pbfact1 = -vtn * (3 * std::log(tn / 300.15) - gap(tn) / vtn + 43.11319620262825);
    const double pbfact = -vt * (3 * std::log(t / 300.15) - gap(t) / vt + 43.11319620262825);
    const double pbo = (0.75 - pbfact1) / (tn / 300.15);
    const double pot = pbfact + t / 300.15 * pbo;
    EXPECT_NEAR(askReal(q, "VJE(t)"), pot, 1e-12);
    // Dividing by the first factor brings the capacitance to 300.15 K, multiplying by the second
    // takes it to t. The result is about 1.093 pF.
    const double cap = 1e-12 / (1 + 0.33 * (4e-4 * (tn - 300.15) - (0.75 - pbo) / pbo)) *
                       (1 + 0.33 * (4e-4 * (t - 300.15) - (pot - pbo) / pbo));
    EXPECT_NEAR(askReal(q, "CJE(t)"), cap, 1e-24);
}

TEST_F(BjtTest, ExtendedJunctionTemperatureLevelOne) {
    GENinstance* q = commonEmitter();
    modelParam("tlevc", 1.0);
    modelParam("cje", 1e-12);
    modelParam("cte", 0.001);
    modelParam("cjc", 2e-12);
    modelParam("tvje", 0.002);
    ckt->temperature = 127.0 + 273.15;
    ASSERT_EQ(prepare(), 0);
    // With tlevc = 1 the laws are linear in the 100 degree rise: 1e-12 x (1 + 0.001 x 100) for the
    // capacitance, and 0.75 - 0.002 x 100 for the potential.
    EXPECT_NEAR(askReal(q, "CJE(t)"), 1.1e-12, 1e-24);
    EXPECT_NEAR(askReal(q, "CJC(t)"), 2e-12, 1e-24);  // ctc = 0
    EXPECT_NEAR(askReal(q, "VJE(t)"), 0.75 - 0.2, 1e-12);
}

TEST_F(BjtTest, NegativeJunctionPotentialStopsTheRun) {
    commonEmitter();
    // By the equations of the temperature test, a potential of 0.05 V becomes about -1.2 + 1.91 x
    // 0.05 = -1.1 V at 573.15 K, which no junction formula can use.
    modelParam("vjc", 0.05);
    ckt->temperature = 300.0 + 273.15;
    EXPECT_NE(prepare(), 0);
    auto errors = messages(false);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "Model 'qmod': The temperature adjusted value of VJC is less than zero");
}

TEST_F(BjtTest, NonPositiveIsIsReplacedWithAWarning) {
    commonEmitter();
    // Replaces the value commonEmitter has already given. Preparation must still succeed, with one
    // warning and no error.
    modelParam("is", 0.0);
    ASSERT_EQ(prepare(), 0);
    auto warnings = messages(true);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Model 'qmod': parameter IS must be >0. Using 1e-30");
}

TEST_F(BjtTest, SeriesResistancesMakeInternalNodes) {
    GENinstance* q = commonEmitter();
    modelParam("rb", 100.0);
    modelParam("re", 1.0);
    modelParam("rc", 10.0);
    solve();
    gp.gmin = ckt->gmin;
    EXPECT_EQ(bjt(q)->basePrime, node("Q1#base"));
    EXPECT_EQ(bjt(q)->emitPrime, node("Q1#emitter"));
    EXPECT_EQ(bjt(q)->colPrime, node("Q1#collector"));
    const double ic = askReal(q, "Icoll"), ib = askReal(q, "Ibase");
    // Currents count positive into the terminals, so the internal collector and base lie below
    // their terminals, while the internal emitter is lifted above ground by re times the sum of
    // both currents.
    EXPECT_NEAR(v("c") - v("Q1#collector"), 10.0 * ic, 1e-9);
    EXPECT_NEAR(v("b") - v("Q1#base"), 100.0 * ib, 1e-9);
    EXPECT_NEAR(v("Q1#emitter"), 1.0 * (ic + ib), 1e-9);
    EXPECT_NEAR(askReal(q, "Iemit"), -(ic + ib), 1e-12);
    EXPECT_NEAR(askReal(q, "gx"), 0.01, 1e-12);
}

TEST_F(BjtTest, TransitFrequencyFromTheLargestCapacitance) {
    GENinstance* q = commonEmitter();
    modelParam("cje", 1e-12);
    modelParam("cjc", 0.5e-12);
    modelParam("tf", 1e-10);
    solve();
    acSolve(1e3);
    const double gm = askReal(q, "gm"), cbe = askReal(q, "cqbe");
    // cqbe = tf gm' + cje (1 - vbe/vje)^-mje is the largest.
    EXPECT_GT(cbe, askReal(q, "cqbc"));
    // ft uses the largest single capacitance, not the sum. The check above makes sure that this is
    // cqbe; adding cqbc would miss the 1e-6 tolerance by far.
    EXPECT_NEAR(askReal(q, "ft"), gm / (2 * M_PI * cbe), 1e-6 * gm / (2 * M_PI * cbe));
}

TEST_F(BjtTest, LateralPnpPutsTheSubstrateJunctionAtTheBase) {
    qmod = model("BJT", "qmod");
    modelFlag("lpnp");
    modelParam("iss", 1e-15);
    modelParam("rb", 10.0);
    two("Vsource", "VB", "b", "0", "dc", -0.5);
    two("Vsource", "VS", "s", "0", "dc", 0.0);
    two("Vsource", "VC", "c", "0", "dc", -0.5);
    GENinstance* q = instance(qmod, "Q1", {"c", "b", "0", "s"});
    solve();
    BjtInstance* in = bjt(q);
    // Which matrix elements exist shows where the junction was connected: substrate to internal
    // base, and nothing between substrate and internal collector.
    EXPECT_NE(in->elements[BJT_BP_S], nullptr);
    EXPECT_EQ(in->elements[BJT_CP_S], nullptr);
    // pnp: the substrate junction from base' (n) to substrate (p) is forward
    // biased by 0.5 V less the drop in rb.
    const double vbp = v("Q1#base");
    // The internal base voltage is needed here. About 2.5e-7 A through 10 ohm drops 2.5 uV, which
    // already shifts the exponential by 1e-4, a hundred times the tolerance.
    const double isub = 1e-15 * (std::exp((0.0 - vbp) / kVt27) - 1) + ckt->gmin * (0.0 - vbp);
    EXPECT_NEAR(askReal(q, "Isubst"), isub, 1e-6 * isub);
}

TEST_F(BjtTest, SmallSignalMatrixEqualsTheDcJacobianInQuasiSaturation) {
    // rco < 0 and > 0 both make the epi node in set-up; AC must stamp the
    // collector resistance on that node too.
    for (double rco : {-50.0, 50.0}) {
        SCOPED_TRACE(rco);
        // Each value of rco needs a new circuit, so the fixture is rebuilt by hand inside the
        // loop. Pointers from the previous round are stale, which is why qmod and q are assigned
        // again.
        TearDown();
        SetUp();
        qmod = model("BJT", "qmod");
        modelParam("rc", 20.0);
        modelParam("rco", rco);
        modelParam("qco", 0.0);
        GENinstance* q = instance(qmod, "Q1", {"c", "b", "0", "0"});
        ASSERT_EQ(prepare(), 0);
        allocVectors();
        // The bias is written in directly instead of being solved for; the two loads only have to
        // be made at the same point, not at a solution of the circuit.
        rhsOld[node("b")] = 0.3;
        rhsOld[node("Q1#collector")] = 0.2;
        rhsOld[node("Q1#epi")] = 0.25;
        rhsOld[node("c")] = 0.3;
        ckt->mode = CktMode::DcOp | CktMode::InitNormal;
        ASSERT_EQ(load("BJT"), 0);
        BjtInstance* in = bjt(q);
        std::vector<double> dc;
        // Copied before the matrix is cleared, since the AC load writes to the same elements.
        for (SpElement* e : in->elements) dc.push_back(e ? static_cast<double>(e->real) : 0.0);
        mat_ClearComplex(ckt->matrix);
        ckt->mode = CktMode::Ac;
        // At zero frequency the capacitive terms vanish, leaving conductances that must equal the
        // DC derivatives.
        ckt->omega = 0.0;
        ASSERT_EQ(acLoad("BJT"), 0);
        for (int k = 0; k < BJT_ELEMENTS; ++k) {
            if (!in->elements[k]) continue;
            // Several element slots may share one matrix position; compare positions.
            EXPECT_NEAR(static_cast<double>(in->elements[k]->real), dc[k], 1e-12 + 1e-9 * std::fabs(dc[k])) << k;
        }
    }
}

// The quasi-saturation currents and their derivatives: every entry of the
// stamped Jacobian against central differences of the device currents, in
// quasi-saturation with the epitaxial charge off (DC).
TEST_F(BjtTest, QuasiSaturationJacobianMatchesDifferences) {
    qmod = model("BJT", "qmod");
    for (auto [k, v] : {std::pair{"rc", 20.0},
                        {"rco", 200.0},
                        {"vo", 2.0},
                        {"gamma", 1e-9},
                        {"rb", 50.0},
                        {"re", 2.0},
                        {"vaf", 40.0},
                        {"ikf", 5e-3},
                        {"ise", 1e-14},
                        {"isc", 1e-13}})
        modelParam(k, v);
    instance(qmod, "Q1", {"c", "b", "e", "0"});
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    // Internal nodes get voltages of their own, so the series resistances carry current and both
    // junctions are forward biased: 0.73 V from Q1#base to Q1#emitter and 0.21 V to Q1#collector.
    const std::vector<std::pair<const char*, double>> bias = {
        {"c", 0.9},      {"b", 0.8},        {"e", 0.02},         {"Q1#collector", 0.55},
        {"Q1#epi", 0.7}, {"Q1#base", 0.76}, {"Q1#emitter", 0.03}};
    std::vector<int> eqs;
    for (auto [n, v] : bias) {
        rhsOld[node(n)] = v;
        eqs.push_back(node(n));
    }
    expectJacobianMatchesDifferences("BJT", eqs, 1e-5);
}

TEST_F(BjtTest, NoiseModelZeroHasNoBaseCollectorSources) {
    GENinstance* q = commonEmitter();
    modelParam("noismod", 0.0);
    modelParam("kf", 1e-15);
    solve();
    std::vector<rhsDouble> re(ckt_GetEquationCount(ckt) + 1, 0.0L), im(re.size(), 0.0L);
    // Stands in for the solved gains from each node to the output: 1 at the collector, 0
    // elsewhere. A source from collector to the grounded emitter then passes unchanged.
    re[node("c")] = 1.0L;
    ckt->rhs = re.data();
    ckt->irhs = im.data();
    ckt->omega = 2 * M_PI * 10.0;
    Ndata data;
    double total = 0.0;
    ASSERT_EQ(dev_GetDevice(type("BJT"))->DEVnoise(0, 0, models("BJT"), ckt, &data, &total), 0);
    const double* out = SharedArrayRef::realData(data.values);
    EXPECT_EQ(out[4], 0.0);  // ibc
    EXPECT_EQ(out[7], 0.0);  // 1overfR
    const double ic = askReal(q, "Icoll");
    // Shot noise of the collector current as a root density: 0.567 mA gives about 1.35e-11 A per
    // root hertz.
    EXPECT_NEAR(out[3], std::sqrt(2 * 1.6021918e-19 * ic), 1e-6 * std::sqrt(2 * 1.6021918e-19 * ic));
    EXPECT_EQ(out[5], 0.0);  // the base sources see no gain from the collector
    // Entries of out are roots, while total is the summed square, hence the squaring.
    EXPECT_NEAR(out[8] * out[8], total, 1e-30);
    // The noise call leaves the array to its caller; out points into it and is invalid after this.
    SharedArrayRef::release(data.values);
}

TEST_F(BjtTest, SetupWithoutAMatrixReportsNoMemory) {
    commonEmitter();
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    EXPECT_EQ(setup("BJT"), E_NOMEM);
    // Put back before the fixture tears the circuit down.
    ckt->matrix = keep;
}

}  // namespace
