/*
 * Checks the independent voltage and current sources by calling their device callbacks directly
 * and reading what they leave in the matrix and the right-hand side. Apart from the descriptor
 * test, each test sets parameters first, then runs set-up, temperature and vector allocation
 * through the fixture, and chooses a circuit mode or analysis kind where the result depends on it.
 * No system is solved here: tests that ask for currents or powers write the solution into rhsOld
 * themselves where it is needed. A test that loads twice clears rhs in between, so the second
 * result stands alone.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "DeviceTestCircuit.h"
#include "Ckt/CktMode.h"
#include "devices/IndependentSources.h"

namespace {

// The generic pointer is reinterpreted without a check, so it must come from a Vsource instance;
// isrc needs an Isource in the same way.
VsrcInstance* vsrc(GENinstance* g) { return reinterpret_cast<VsrcInstance*>(g); }
IsrcInstance* isrc(GENinstance* g) { return reinterpret_cast<IsrcInstance*>(g); }

TEST(SourceDescriptors, Tables) {
    // Spelled 'VSource' here and 'Vsource' below: both must find the type.
    SPICEdev* v = dev_GetDevice(dev_FindDeviceType("VSource"));
    SPICEdev* i = dev_GetDevice(dev_FindDeviceType("ISource"));
    EXPECT_STREQ(v->DEVpublic.description, "Voltage source");
    EXPECT_STREQ(i->DEVpublic.description, "Current source");
    EXPECT_EQ(v->DEVpublic.numInstanceParms, 28);
    EXPECT_EQ(i->DEVpublic.numInstanceParms, 26);
    EXPECT_EQ(v->DEVpublic.numModelParms, 0);
    EXPECT_STREQ(i->DEVpublic.instanceParms[25].keyword, "m");
    EXPECT_EQ(v->currents[0].currentSaved, 0);
    EXPECT_EQ(i->currents[0].currentSaved, 1);
    // Only the voltage source has a branch equation, so only it offers a way to find one.
    EXPECT_NE(v->DEVfindBranch, nullptr);
    EXPECT_EQ(i->DEVfindBranch, nullptr);
    IFparm *dc = nullptr, *value = nullptr, *sine = nullptr, *sin = nullptr;
    int t = dev_FindDeviceType("Vsource");
    ASSERT_TRUE(dev_FindInstanceParam("DC", t, &dc));
    ASSERT_TRUE(dev_FindInstanceParam("value", t, &value));
    ASSERT_TRUE(dev_FindInstanceParam("sine", t, &sine));
    ASSERT_TRUE(dev_FindInstanceParam("sin", t, &sin));
    // Two keywords with one id are aliases: setting either sets the same parameter.
    EXPECT_EQ(dc->paramId, value->paramId);
    EXPECT_EQ(sine->paramId, sin->paramId);
    EXPECT_EQ(dev_InstanceParamGivenIndex(SRC_DC, t), 0);  // value marks dc given
    // A null result pointer is enough when only the presence of a keyword matters.
    EXPECT_FALSE(dev_FindInstanceParam("m", t, nullptr));
    EXPECT_FALSE(dev_FindInstanceParam("branch", dev_FindDeviceType("Isource"), nullptr));
}

class SourcesTest : public DeviceTestCircuit {
public:
    // Always gives dc, even when it is 0. A test that needs a source without a given dc has to
    // create the instance directly.
    GENinstance* source(const char* typeName, const char* name, const char* p, const char* n, double dc) {
        GENinstance* inst = instance(model(typeName, typeName), name, {p, n});
        if (inst) {
            EXPECT_EQ(setParam(inst, "dc", dc), 0);
        }
        return inst;
    }
    // The vectors come last because set-up adds a branch equation for each voltage source, and
    // their size depends on the number of equations.
    void prepare(const char* typeName) {
        ASSERT_EQ(setup(typeName), 0);
        ASSERT_EQ(temperature(typeName), 0);
        allocVectors();
    }
};

TEST_F(SourcesTest, VoltageSourceStampsItsBranchEquation) {
    GENinstance* v = source("Vsource", "V1", "a", "b", 5.0);
    prepare("Vsource");
    // The branch unknown is an equation like a node, named after the instance with '#p' added.
    int a = node("a"), b = node("b"), br = node("V1#p");
    EXPECT_EQ(vsrc(v)->branch, br);
    EXPECT_EQ(dev_GetDevice(type("Vsource"))->DEVfindBranch(ckt, models("Vsource"), v->name), br);
    // An unknown name gives 0, which is the ground equation and so can't be mistaken for a branch.
    EXPECT_EQ(dev_GetDevice(type("Vsource"))->DEVfindBranch(ckt, models("Vsource"), "V2"), 0);

    ckt->mode = CktMode::DcOp | CktMode::InitJunction;
    ASSERT_EQ(load("Vsource"), 0);
    // The column entries put the branch current into the two node rows with opposite signs, and
    // the row entries state v(a) - v(b) = 5. The diagonal stays 0 because an ideal source has no
    // series resistance.
    EXPECT_EQ(element(a, br), 1.0);
    EXPECT_EQ(element(b, br), -1.0);
    EXPECT_EQ(element(br, a), 1.0);
    EXPECT_EQ(element(br, b), -1.0);
    EXPECT_EQ(element(br, br), 0.0);
    EXPECT_EQ(static_cast<double>(rhs[br]), 5.0);

    // Source stepping scales the operating-point value.
    rhs.assign(rhs.size(), 0.0L);
    // A factor of 0.25 turns 5 V into 1.25 V on the right-hand side.
    ckt->sourceFactor = 0.25;
    ASSERT_EQ(load("Vsource"), 0);
    EXPECT_EQ(static_cast<double>(rhs[br]), 1.25);
    ckt->sourceFactor = 1.0;

    // A made-up solution: 7 - 2 = 5 V across the source and -0.5 A through it give -2.5 W, which
    // means the source delivers power.
    rhsOld[a] = 7.0L;
    rhsOld[b] = 2.0L;
    rhsOld[br] = -0.5L;
    EXPECT_DOUBLE_EQ(askReal(v, "ip"), -0.5);
    EXPECT_DOUBLE_EQ(askReal(v, "pwr"), 5.0 * -0.5);
    ParamValue out;
    ASSERT_EQ(ask(v, "pos_node", &out), 0);
    EXPECT_EQ(out.scalar.integer, a);
    ckt->analysisKind = AnalysisKindAc;
    EXPECT_EQ(ask(v, "ip", &out), E_ASKCURRENT);
    EXPECT_EQ(ask(v, "pwr", &out), E_ASKPOWER);
}

TEST_F(SourcesTest, MultiplierScalesTheVoltageSourceStamps) {
    GENinstance* v = source("Vsource", "V1", "a", "0", 3.0);
    ASSERT_EQ(setParam(v, "$multiplier", 2.0), 0);
    prepare("Vsource");
    int a = node("a"), br = vsrc(v)->branch;
    ckt->mode = CktMode::DcOp;
    ASSERT_EQ(load("Vsource"), 0);
    // Both sides of the branch equation are doubled, so 2 v(a) = 6 still means 3 V. The doubled
    // column entry makes the current at the node twice the branch unknown.
    EXPECT_EQ(element(a, br), 2.0);
    EXPECT_EQ(element(br, a), 2.0);
    EXPECT_EQ(static_cast<double>(rhs[br]), 6.0);
}

TEST_F(SourcesTest, ShortedVoltageSourceIsAnErrorButStillSetsUp) {
    source("Vsource", "Vs", "a", "a", 1.0);
    // Set-up returns 0 despite the fault, so a caller has to look at the error list as well as the
    // code.
    ASSERT_EQ(setup("Vsource"), 0);
    auto errors = messages(false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("': shorted voltage source"), std::string::npos) << errors[0];
}

TEST_F(SourcesTest, DcopAndInfcapOpenTheSourceInTheirPhase) {
    struct Case {
        const char* name;
        bool dcop, infcap;
        uint32_t mode;
        bool open;
    };
    // With dcop the source acts in the operating point and is open in the transient; with infcap
    // it is open in the transient's operating point and acts afterwards. When both are set, dcop
    // decides: Vb1 acts and Vb2 is open.
    const Case cases[] = {
        {"Vd1", true, false, CktMode::DcOp, false},  {"Vd2", true, false, CktMode::Tran, true},
        {"Vi1", false, true, CktMode::TranOp, true}, {"Vi2", false, true, CktMode::Tran, false},
        {"Vb1", true, true, CktMode::DcOp, false},   {"Vb2", true, true, CktMode::Tran, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh circuit, so no matrix entries or instances of the previous case
        // remain.
        DeviceTestCircuit::TearDown();
        DeviceTestCircuit::SetUp();
        GENinstance* v = source("Vsource", c.name, "a", "0", 5.0);
        ParamValue on;
        on.kind = PV_KIND_INTEGER;
        on.scalar.integer = 1;
        if (c.dcop) {
            ASSERT_EQ(ckt_SetInstanceParam(ckt, v, SRC_DCOP, &on, -1), 0);
        }
        if (c.infcap) {
            ASSERT_EQ(ckt_SetInstanceParam(ckt, v, SRC_INFCAP, &on, -1), 0);
        }
        prepare("Vsource");
        int a = node("a"), br = vsrc(v)->branch;
        ckt->mode = c.mode;
        ASSERT_EQ(load("Vsource"), 0);
        // An open source has the branch equation 1 x i = 0, and its current no longer enters the
        // row of node a.
        EXPECT_EQ(element(br, br), c.open ? 1.0 : 0.0) << c.name;
        EXPECT_EQ(element(a, br), c.open ? 0.0 : 1.0) << c.name;
        EXPECT_EQ(static_cast<double>(rhs[br]), c.open ? 0.0 : 5.0) << c.name;
    }
}

TEST_F(SourcesTest, InfcapTakesOverTheOperatingPointVoltageAtTimeZero) {
    GENinstance* v = source("Vsource", "Vc", "a", "0", 5.0);
    // The flag is set directly in the instance instead of through its parameter.
    vsrc(v)->infcap = 1;
    prepare("Vsource");
    rhsOld[node("a")] = 3.0L;
    ckt->time = 0.0;
    // Accepting the point at time 0 replaces the given 5 V by the 3 V found between the terminals,
    // so the source goes on from the voltage it had while open.
    ASSERT_EQ(dev_GetDevice(type("Vsource"))->DEVaccept(ckt, models("Vsource"), 0), 0);
    EXPECT_EQ(askReal(v, "dc"), 3.0);
}

TEST_F(SourcesTest, CurrentSourceInjectsFromPToN) {
    GENinstance* i = source("Isource", "I1", "a", "0", 1e-3);
    ASSERT_EQ(setParam(i, "m", 2.0), 0);
    ASSERT_EQ(setParam(i, "$multiplier", 3.0), 0);
    GENinstance* i2 = source("Isource", "I2", "b", "0", 1e-3);
    prepare("Isource");
    EXPECT_EQ(isrc(i2)->m, 1.0);  // table default
    int a = node("a"), b = node("b");
    ckt->mode = CktMode::DcOp;
    ASSERT_EQ(load("Isource"), 0);
    // m and $multiplier both apply: 1 mA x 2 x 3 = 6 mA. The sign is negative because the current
    // leaves node a.
    EXPECT_NEAR(static_cast<double>(rhs[a]), -6e-3, 1e-18);
    EXPECT_NEAR(static_cast<double>(rhs[b]), -1e-3, 1e-18);
    EXPECT_EQ(static_cast<double>(rhs[0]), 0.0);  // ground stays untouched
    EXPECT_NEAR(askReal(i, "ip"), 6e-3, 1e-18);

    rhsOld[b] = 2.0L;
    // Power is current x (v(n) - v(p)): 1 mA x (0 - 2 V) = -2 mW.
    EXPECT_NEAR(askReal(i2, "pwr"), -2e-3, 1e-18);
    ParamValue out;
    // The current source answers with its terminals swapped: I2 runs from b to ground, yet ground
    // is its positive node. A voltage source reports its p terminal instead.
    ASSERT_EQ(ask(i2, "pos_node", &out), 0);
    EXPECT_EQ(out.scalar.integer, 0);  // the node the current is driven into
    ASSERT_EQ(ask(i2, "neg_node", &out), 0);
    EXPECT_EQ(out.scalar.integer, b);
}

TEST_F(SourcesTest, AcExcitation) {
    GENinstance* v = source("Vsource", "Vac", "a", "0", 1.0);
    // The two values are magnitude and phase in degrees, so 2 at 90 degrees becomes 0 + 2j. The
    // cosine of 90 degrees is not exactly 0 in floating point, hence the small tolerance.
    ASSERT_EQ(setVector(v, "ac", {2.0, 90.0}), 0);
    GENinstance* i = source("Isource", "Iac", "b", "0", 0.0);
    ASSERT_EQ(setVector(i, "ac", {1.0}), 0);
    prepare("Vsource");
    // The vectors made in prepare still fit, because the nodes exist since the instances were
    // connected and a current source adds no branch equation.
    ASSERT_EQ(setup("Isource"), 0);
    ASSERT_EQ(temperature("Isource"), 0);
    EXPECT_NEAR(askReal(v, "acreal"), 0.0, 1e-15);
    EXPECT_NEAR(askReal(v, "acimag"), 2.0, 1e-15);
    EXPECT_DOUBLE_EQ(askReal(v, "acmag"), 2.0);
    EXPECT_DOUBLE_EQ(askReal(v, "acphase"), 90.0);
    int br = vsrc(v)->branch, b = node("b");
    ASSERT_EQ(acLoad("Vsource"), 0);
    ASSERT_EQ(acLoad("Isource"), 0);
    EXPECT_NEAR(static_cast<double>(rhs[br]), 0.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(irhs[br]), 2.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(rhs[b]), -1.0, 1e-15);
    EXPECT_EQ(element(node("a"), br), 1.0);

    ckt->analysisKind = AnalysisKindAc;
    ParamValue out;
    // Unlike the voltage source, the current source knows its own AC current and answers with it;
    // power is refused by both.
    ASSERT_EQ(ask(i, "ip", &out), 0);
    EXPECT_DOUBLE_EQ(out.scalar.real, 1.0);
    EXPECT_EQ(ask(i, "pwr", &out), E_ASKPOWER);
}

TEST_F(SourcesTest, AcGivenWithoutValuesIsAUnitExcitation) {
    struct Case {
        const char* name;
        std::vector<double> ac;  // empty: "ac" given with no values
        bool given;
        double mag, phase, re, im;
    };
    // A missing magnitude counts as 1 and a missing phase as 0, but only when 'ac' was given at
    // all. For Vneg, 0.5 at -180 degrees gives a real part of -0.5.
    const Case cases[] = {
        {"Vnone", {}, false, 0.0, 0.0, 0.0, 0.0},
        {"Vbare", {}, true, 1.0, 0.0, 1.0, 0.0},
        {"Vmag", {2.0}, true, 2.0, 0.0, 2.0, 0.0},
        {"Vboth", {2.0, 90.0}, true, 2.0, 90.0, 0.0, 2.0},
        {"Vneg", {0.5, -180.0}, true, 0.5, -180.0, -0.5, 0.0},
    };
    std::vector<GENinstance*> made;
    for (const Case& c : cases) {
        // Every source drives a node of its own, named like the source, so the sources don't
        // affect one another.
        GENinstance* v = source("Vsource", c.name, c.name, "0", 1.0);
        if (c.given) {
            ASSERT_EQ(setVector(v, "ac", c.ac), 0) << c.name;
        }
        made.push_back(v);
    }
    GENinstance* i = source("Isource", "Ibare", "b", "0", 0.0);
    ASSERT_EQ(setVector(i, "ac", {}), 0);
    prepare("Vsource");
    ASSERT_EQ(setup("Isource"), 0);
    ASSERT_EQ(temperature("Isource"), 0);
    ASSERT_EQ(acLoad("Vsource"), 0);
    ASSERT_EQ(acLoad("Isource"), 0);
    for (size_t k = 0; k < made.size(); ++k) {
        const Case& c = cases[k];
        EXPECT_DOUBLE_EQ(askReal(made[k], "acmag"), c.mag) << c.name;
        EXPECT_DOUBLE_EQ(askReal(made[k], "acphase"), c.phase) << c.name;
        int br = vsrc(made[k])->branch;
        EXPECT_NEAR(static_cast<double>(rhs[br]), c.re, 1e-15) << c.name;
        EXPECT_NEAR(static_cast<double>(irhs[br]), c.im, 1e-15) << c.name;
    }
    EXPECT_NEAR(static_cast<double>(rhs[node("b")]), -1.0, 1e-15);  // unit current into n (ground)
}

TEST_F(SourcesTest, WaveformParameterChecks) {
    GENinstance* v = source("Vsource", "Vw", "a", "0", 0.0);
    // One value is too few for a pulse and eight are too many. Too many values for 'ac' give
    // E_BADPARM instead of the count error that pulse and sffm return.
    EXPECT_EQ(setVector(v, "pulse", {1.0}), E_FEWPARAM);
    EXPECT_EQ(setVector(v, "pulse", {1, 2, 3, 4, 5, 6, 7, 8}), E_MANYPARAM);
    EXPECT_EQ(setVector(v, "sffm", {1, 2, 3, 4, 5, 6}), E_MANYPARAM);
    EXPECT_EQ(setVector(v, "ac", {1, 2, 3}), E_BADPARM);
    ParamValue x(1.0);
    EXPECT_EQ(dev_GetDevice(type("Vsource"))->DEVparam(ckt, SRC_PWR, &x, v, nullptr), E_BADPARM);
    // acmag and acphase are ask-only rows that still accept a value.
    EXPECT_EQ(dev_GetDevice(type("Vsource"))->DEVparam(ckt, SRC_ACMAG, &x, v, nullptr), 0);

    ASSERT_EQ(setVector(v, "pulse", {0.5, 5, 1e-3}), 0);
    ParamValue out;
    ASSERT_EQ(ask(v, "function", &out), 0);
    EXPECT_EQ(out.scalar.integer, 1);
    ASSERT_EQ(ask(v, "pulse", &out), 0);
    ASSERT_EQ(out.kind, PV_KIND_REALVECTOR);
    ASSERT_EQ(out.realArray->length, 3);
    EXPECT_EQ(SharedArrayRef::realData(out.realArray)[1], 5.0);
    // A selector picks one value, counting from 0: index 2 is the third value, 1e-3, and index 3
    // lies past the three values given. Without a selector, the whole vector comes back.
    ParamValue sel;
    sel.scalar.integer = 2;
    ASSERT_EQ(dev_GetDevice(type("Vsource"))->DEVask(ckt, v, SRC_PULSE, &out, &sel), 0);
    EXPECT_EQ(out.scalar.real, 1e-3);
    sel.scalar.integer = 3;
    EXPECT_EQ(dev_GetDevice(type("Vsource"))->DEVask(ckt, v, SRC_PULSE, &out, &sel), E_BADPARM);
}

TEST_F(SourcesTest, OperatingPointUsesDcWhenGivenElseTheTimeZeroValue) {
    GENinstance* withDc = source("Vsource", "V1", "a", "0", 2.0);
    ASSERT_EQ(setVector(withDc, "pulse", {0.5, 5}), 0);
    // Created without the source helper, so that dc is really not given and the pulse's first
    // value, 0.5, takes its place.
    GENinstance* noDc = instance(model("Vsource", "Vsource"), "V2", {"b", "0"});
    ASSERT_EQ(setVector(noDc, "pulse", {0.5, 5}), 0);
    prepare("Vsource");
    ckt->mode = CktMode::DcOp;
    ASSERT_EQ(load("Vsource"), 0);
    EXPECT_EQ(static_cast<double>(rhs[vsrc(withDc)->branch]), 2.0);
    EXPECT_EQ(static_cast<double>(rhs[vsrc(noDc)->branch]), 0.5);

    // The operating point that starts a transient always uses the time-0 value.
    rhs.assign(rhs.size(), 0.0L);
    ckt->analysisKind = AnalysisKindTran;
    ckt->mode = CktMode::TranOp;
    ASSERT_EQ(load("Vsource"), 0);
    EXPECT_EQ(static_cast<double>(rhs[vsrc(withDc)->branch]), 0.5);
    EXPECT_EQ(static_cast<double>(rhs[vsrc(noDc)->branch]), 0.5);
}

}  // namespace
