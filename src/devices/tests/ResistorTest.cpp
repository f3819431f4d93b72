/*
 * Checks the resistor device against values worked out by hand, from its parameter tables to its
 * matrix entries and reported currents. Most tests build a small circuit, set parameters, and then
 * call prepare(), which settles whether a resistor is a plain conductance or a branch with its own
 * current unknown and computes its DC and AC conductances. No circuit is solved: the tests write
 * node voltages and branch currents straight into the solution vectors, then load the matrix or
 * ask for outputs. Operating-point answers come from rhsOld, AC answers from rhs and irhs, so a
 * test of AC outputs fills both with different numbers.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "Ckt/CktMode.h"
#include "DeviceTestCircuit.h"
#include "devices/Resistor.h"
#include "devices/RowAsks.h"

namespace {

// The cast is unchecked, so it may be used only on instances made from a Resistor model.
ResInstance* res(GENinstance* g) { return reinterpret_cast<ResInstance*>(g); }

// The ids checked for resistance, tc1, acRes and the model's r are the offsets of their fields, so
// moving a field in the struct changes the id too.
TEST(ResistorDescriptor, TablesAndAliases) {
    int t = dev_FindDeviceType("resistor");
    ASSERT_GE(t, 0);
    SPICEdev* dev = dev_GetDevice(t);
    EXPECT_STREQ(dev->DEVpublic.name, "Resistor");
    EXPECT_EQ(dev->DEVpublic.numTerminals, 2);
    EXPECT_STREQ(dev->DEVpublic.terminalNames[0], "p");
    EXPECT_STREQ(dev->DEVpublic.terminalNames[1], "n");
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 21);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 12);
    EXPECT_EQ(dev->DEVinstSize, static_cast<int>(sizeof(ResInstance)));
    EXPECT_EQ(dev->DEVmodSize, static_cast<int>(sizeof(ResModel)));
    ASSERT_EQ(dev->numNoiseSources, 3);
    EXPECT_STREQ(dev->noiseSourceNames[1], "1overf");
    ASSERT_EQ(dev->numCurrents, 1);
    EXPECT_STREQ(dev->currents[0].currentName, "");
    EXPECT_EQ(dev->currents[0].currentParamId, RES_IP);
    EXPECT_EQ(dev->currents[0].currentSaved, 1);
    // Pole-zero analysis needs the same matrix entries and branch as the others, so one setup
    // function serves both.
    EXPECT_EQ(dev->DEVpzSetup, dev->DEVsetup);

    IFparm *a = nullptr, *b = nullptr;
    // Aliases share the id of their parameter; a set marks the first row's flag.
    for (const char* alias : {"value", "R", "Resistance"}) {
        // After the loop b still points at the row found for the last alias, and the index check
        // further down uses it.
        ASSERT_TRUE(dev_FindInstanceParam(alias, t, &b)) << alias;
        EXPECT_EQ(b->paramId, static_cast<int>(offsetof(ResInstance, resistance))) << alias;
    }
    // "value_1" is another name for tc1 and has to lead to the same field.
    ASSERT_TRUE(dev_FindInstanceParam("value_1", t, &a));
    EXPECT_EQ(a->paramId, static_cast<int>(offsetof(ResInstance, tc1)));
    EXPECT_EQ(dev_InstanceParamGivenIndex(a->paramId, t), 2);  // resistance, temp, tc1
    // The index is looked up by id, so a row reached through an alias still gives the first place,
    // that of the resistance.
    EXPECT_EQ(dev_InstanceParamGivenIndex(b->paramId, t), 0);
    ASSERT_TRUE(dev_FindInstanceParamById(static_cast<int>(offsetof(ResInstance, acRes)), t, &a));
    EXPECT_STREQ(a->keyword, "acRes");
    EXPECT_EQ(dev_InstanceParamGivenIndex(RES_RR, t), -1);  // ask only
    ASSERT_TRUE(dev_FindModelParamForType("t_measured", t, &a));
    EXPECT_EQ(a->paramId, RES_MOD_TNOM);
    ASSERT_TRUE(dev_FindModelParamForType("res", t, &a));
    EXPECT_EQ(a->paramId, static_cast<int>(offsetof(ResModel, r)));
    // The model's r is a factor on the instance's resistance, not a resistance of its own, so its
    // neutral default is 1.
    EXPECT_EQ(a->defaultValue.rValue, 1.0);
}

class ResistorTest : public DeviceTestCircuit {
public:
    // A negative r leaves the resistance unset, for the geometry and missing-value tests. Zero
    // cannot serve as that mark, because 0 ohm is a valid value with its own behaviour. Without a
    // model the instance goes under "rdefault".
    GENinstance* resistor(const char* name, const char* p, const char* n, double r, GENmodel* m = nullptr) {
        if (!m) m = model("Resistor", "rdefault");
        GENinstance* inst = instance(m, name, {p, n});
        if (inst && r >= 0) {
            EXPECT_EQ(setParam(inst, "r", r), 0);
        }
        return inst;
    }
    // The order matters: setup comes first because it may add a branch unknown, the temperature
    // pass then computes the conductances, and the vectors are made last so that they have room
    // for the added unknowns. Parameters have to be set before this call.
    void prepare() {
        ASSERT_EQ(setup("Resistor"), 0);
        ASSERT_EQ(temperature("Resistor"), 0);
        allocVectors();
    }
};

// The cases share one circuit and one prepare(), but each has its own model, instance and node, so
// a model parameter set for one cannot reach another. The expected factor on the resistance is 1 +
// tc1 x dT + tc2 x dT^2, where dT is the device temperature less the nominal one.
TEST_F(ResistorTest, TemperatureAndGeometryGiveTheHandComputedConductance) {
    ASSERT_DOUBLE_EQ(ckt->temperature, 300.15);  // 27 C, also the nominal temperature
    struct Case {
        const char* what;
        std::function<void(ResistorTest&, GENmodel*, GENinstance*)> apply;
        double g;    // expected DC conductance
        double gac;  // expected AC conductance
    };
    // The conductance of the 1000 ohm that every case starts from.
    const double k = 1.0 / 1000.0;
    const Case cases[] = {
        {"plain", [](auto&, auto, auto) {}, k, k},
        {"tc1 at +50 K",
         [](auto& f, auto, auto i) {
             // dT = 77 - 27 = 50, so the factor is 1 + 0.01 x 50 = 1.5.
             f.setParam(i, "tc1", 0.01);
             f.setParam(i, "temp", 77);
         },
         k / 1.5, k / 1.5},
        {"tc1 and tc2 at +100 K",
         [](auto& f, auto, auto i) {
             // dT = 100: 1 + 0.1 + 1e-5 x 10000 = 1.2, with both terms adding the same 0.1.
             f.setParam(i, "tc1", 1e-3);
             f.setParam(i, "tc2", 1e-5);
             f.setParam(i, "temp", 127);
         },
         k / 1.2, k / 1.2},
        {"tc vector of one",
         [](auto& f, auto, auto i) {
             // A single element sets tc1 alone: 1 + 0.002 x 50 = 1.1.
             f.setVector(i, "tc", {0.002});
             f.setParam(i, "temp", 77);
         },
         k / 1.1, k / 1.1},
        {"tc vector of two",
         [](auto& f, auto, auto i) {
             // The second element is tc2: 1 + 0.1 + 1e-4 x 2500 = 1.35.
             f.setVector(i, "tc", {0.002, 1e-4});
             f.setParam(i, "temp", 77);
         },
         k / 1.35, k / 1.35},
        {"model tc1",
         [](auto& f, auto m, auto i) {
             // The model's coefficient applies when the instance gives none: 1 + 0.004 x 25 = 1.1.
             f.setModelParam(m, "tc1", 0.004);
             f.setParam(i, "temp", 52);
         },
         k / 1.1, k / 1.1},
        {"instance tc1 wins over the model",
         [](auto& f, auto m, auto i) {
             // If the model's 0.5 were used, the factor would be 1 + 0.5 x 25 = 13.5 and not 1.1.
             f.setModelParam(m, "tc1", 0.5);
             f.setParam(i, "value_1", 0.004);
             f.setParam(i, "temp", 52);
         },
         k / 1.1, k / 1.1},
        {"tce ignores tc1 and tc2",
         [](auto& f, auto m, auto i) {
             // tce makes the factor exponential, 1.01 to the power tce x dT = 2 x 50 = 100. The
             // linear form with tc1 = 0.5 would give 26.
             f.setModelParam(m, "tce", 2);
             f.setParam(i, "tc1", 0.5);
             f.setParam(i, "temp", 77);
         },
         k / std::pow(1.01, 100.0), k / std::pow(1.01, 100.0)},
        {"model tnom",
         [](auto& f, auto m, auto i) {
             // The nominal temperature equals the device's, so dT is 0 and tc1 has no effect.
             f.setModelParam(m, "tnom", 77);
             f.setParam(i, "tc1", 0.01);
             f.setParam(i, "temp", 77);
         },
         k, k},
        {"T_MEASURED is tnom",
         [](auto& f, auto m, auto i) {
             // Here dT is negative: 27 - 77 = -50, the factor is 1 - 0.5 = 0.5, and the
             // conductance doubles.
             f.setModelParam(m, "T_MEASURED", 77);
             f.setParam(i, "tc1", 0.01);
         },
         k / 0.5, k / 0.5},
        {"dtemp",
         [](auto& f, auto, auto i) {
             // dtemp is added to the circuit's temperature: 37 C, dT = 10.
             f.setParam(i, "dtemp", 10);
             f.setParam(i, "tc1", 0.01);
         },
         k / 1.1, k / 1.1},
        {"model t_abs",
         [](auto& f, auto m, auto i) {
             // t_abs replaces the circuit's temperature: dT = 50 - 27 = 23, factor 1.23.
             f.setModelParam(m, "t_abs", 50);
             f.setParam(i, "tc1", 0.01);
         },
         k / 1.23, k / 1.23},
        {"temp wins over t_abs",
         [](auto& f, auto m, auto i) {
             // The instance's own temp of 27 overrides the model's 50, which brings dT back to 0.
             f.setModelParam(m, "t_abs", 50);
             f.setParam(i, "tc1", 0.01);
             f.setParam(i, "temp", 27);
         },
         k, k},
        {"model t_rel_global",
         [](auto& f, auto m, auto i) {
             // t_rel_global is an offset on the circuit's temperature: 47 C, dT = 20, factor 1.2.
             f.setModelParam(m, "t_rel_global", 20);
             f.setParam(i, "tc1", 0.01);
         },
         k / 1.2, k / 1.2},
        {"m, scale and model r",
         [](auto& f, auto m, auto i) {
             // The model's r and the scale multiply the resistance, 1000 x 2 x 4 = 8000 ohm, and m
             // counts parallel devices, so the conductance is 2 / 8000 = 2.5e-4.
             f.setParam(i, "m", 2);
             f.setParam(i, "scale", 4);
             f.setModelParam(m, "r", 2);
         },
         2.0 / (1000.0 * 2.0) / 4.0, 2.0 / (1000.0 * 2.0) / 4.0},
        {"multiplier", [](auto& f, auto, auto i) { f.setParam(i, "$multiplier", 3); }, 3 * k, 3 * k},
        {"acRes has no temperature factor",
         [](auto& f, auto, auto i) {
             // The AC resistance is taken as given, 1 / 500, while the DC value at the same 77 C
             // is divided by 1.5.
             f.setParam(i, "ac", 500);
             f.setParam(i, "tc1", 0.01);
             f.setParam(i, "temp", 77);
         },
         k / 1.5, 1.0 / 500.0},
        {"scale 0 counts as 1", [](auto& f, auto, auto i) { f.setParam(i, "scale", 0); }, k, k},
    };
    std::vector<GENinstance*> made;
    int index = 0;
    // Instances are kept in the order of the table, so that made[i] belongs to cases[i] in the
    // checks below.
    for (const Case& c : cases) {
        std::string mname = "rm" + std::to_string(index), iname = "R" + std::to_string(index),
                    nname = "n" + std::to_string(index);
        GENmodel* m = model("Resistor", mname.c_str());
        GENinstance* inst = resistor(iname.c_str(), nname.c_str(), "0", 1000.0, m);
        c.apply(*this, m, inst);
        made.push_back(inst);
        ++index;
    }
    // Geometry: l x rsh / w when no resistance is given.
    GENmodel* gm = model("Resistor", "rgeom");
    ASSERT_EQ(setModelParam(gm, "rsh", 50), 0);
    // The -1 leaves the resistance unset, so it is derived as 10 x 50 / 2 = 250 ohm.
    GENinstance* geom = resistor("Rgeom", "g", "0", -1, gm);
    setParam(geom, "l", 10);
    setParam(geom, "w", 2);

    prepare();
    EXPECT_TRUE(messages(false).empty());
    for (size_t i = 0; i < made.size(); ++i) {
        // The tolerance is relative, one part in 1e12, since the expected conductances differ in
        // size.
        EXPECT_NEAR(res(made[i])->conductance, cases[i].g, 1e-12 * cases[i].g) << cases[i].what;
        EXPECT_NEAR(res(made[i])->acConductance, cases[i].gac, 1e-12 * cases[i].gac) << cases[i].what;
    }
    EXPECT_DOUBLE_EQ(res(geom)->resistance, 250.0);
    EXPECT_DOUBLE_EQ(res(geom)->conductance, 1.0 / 250.0);
    // These two checks pick cases by position: 1 is "tc1 at +50 K" and 10 is "dtemp". A case put
    // in ahead of them shifts the numbers.
    EXPECT_DOUBLE_EQ(askReal(made[1], "temp"), 77.0);
    EXPECT_NEAR(askReal(made[10], "temp"), 37.0, 1e-12);  // 27 + dtemp
}

TEST_F(ResistorTest, ParameterErrors) {
    GENinstance* r = resistor("R1", "a", "0", 100);
    // The tc vector takes one or two values; three, or an empty one, are refused.
    EXPECT_EQ(setVector(r, "tc", {1, 2, 3}), E_BADPARM);
    EXPECT_EQ(setVector(r, "tc", {}), E_BADPARM);
    ParamValue v(1.0);
    // RES_RR can be asked for but not set.
    EXPECT_EQ(dev_GetDevice(type("Resistor"))->DEVparam(ckt, RES_RR, &v, r, nullptr), E_BADPARM);
    EXPECT_EQ(dev_GetDevice(type("Resistor"))->DEVask(ckt, r, 29999, &v, nullptr), E_BADPARM);

    GENmodel* m = model("Resistor", "rdefault");
    // The model takes and reports tnom in Celsius but stores it in kelvin: 35 + 273.15 = 308.15.
    ASSERT_EQ(setModelParam(m, "tnom", 35), 0);
    ParamValue out;
    ASSERT_EQ(dev_GetDevice(type("Resistor"))->DEVmodAsk(ckt, m, RES_MOD_TNOM, &out, -1), 0);
    EXPECT_NEAR(out.scalar.real, 35.0, 1e-12);
    EXPECT_NEAR(reinterpret_cast<ResModel*>(m)->tnom, 308.15, 1e-12);
}

TEST_F(ResistorTest, MissingResistanceIsAnError) {
    resistor("Rnone", "a", "0", -1);
    ASSERT_EQ(setup("Resistor"), 0);
    // The temperature pass reports the missing resistance as an error message and still returns 0,
    // so the return code alone does not show it.
    EXPECT_EQ(temperature("Resistor"), 0);
    auto errors = messages(false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("': Resistance not specified"), std::string::npos) << errors[0];
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // message begins.
    EXPECT_EQ(errors[0].rfind("Instance '", 0), 0u) << errors[0];
}

TEST_F(ResistorTest, NormalFormStampsAndOutputs) {
    GENinstance* r = resistor("R1", "a", "b", 1000);
    GENinstance* rg = resistor("R2", "a", "0", 500);
    // Grounded on its positive side: only (b, b) of its four entries is a matrix entry.
    GENinstance* rgp = resistor("R3", "0", "b", 250);
    prepare();
    int a = node("a"), b = node("b");
    EXPECT_EQ(res(r)->branchForm, 0);
    EXPECT_EQ(res(r)->branch, 0);
    // Stands in for a solved circuit: v(a) = 5 V and v(b) = 2 V.
    rhsOld[a] = 5.0L;
    rhsOld[b] = 2.0L;
    ASSERT_EQ(load("Resistor"), 0);
    // Entries add up over the instances: at a, 1/1000 + 1/500 = 3 mS, and at b, 1/1000 + 1/250 = 5
    // mS. Only R1 joins the two nodes, so the entries off the diagonal hold its -1 mS alone.
    EXPECT_NEAR(element(a, a), 1e-3 + 2e-3, 1e-15);
    EXPECT_NEAR(element(b, b), 1e-3 + 4e-3, 1e-15);
    EXPECT_NEAR(element(a, b), -1e-3, 1e-15);
    EXPECT_NEAR(element(b, a), -1e-3, 1e-15);
    // The load also stores each voltage as positive node less negative node: 5 - 2 = 3, 5 - 0 = 5
    // and 0 - 2 = -2.
    EXPECT_NEAR(res(r)->voltage, 3.0, 1e-15);
    EXPECT_NEAR(res(rg)->voltage, 5.0, 1e-15);
    EXPECT_NEAR(res(rgp)->voltage, -2.0, 1e-15);
    // The load leaves the name of one of its instances in the circuit; which one depends on the
    // order of the loop, so any of the three is accepted.
    EXPECT_TRUE(ckt->currentInstanceName == r->name || ckt->currentInstanceName == rg->name ||
                ckt->currentInstanceName == rgp->name);

    // 3 V across 1000 ohm gives 3 mA at the positive terminal, the opposite sign at the negative
    // one, and 3 V x 3 mA = 9 mW.
    EXPECT_NEAR(askReal(r, "ip"), 3e-3, 1e-15);
    EXPECT_NEAR(askReal(r, "in"), -3e-3, 1e-15);
    EXPECT_NEAR(askReal(r, "pwr"), 9e-3, 1e-15);
    EXPECT_NEAR(askReal(r, "rr"), 1000.0, 1e-9);

    ckt->analysisKind = AnalysisKindAc;
    ParamValue v;
    // Power is refused with an error code of its own in an AC analysis.
    EXPECT_EQ(ask(r, "pwr", &v), E_ASKPOWER);
}

TEST_F(ResistorTest, SelfLoopConductsNothing) {
    GENinstance* r = resistor("Rself", "a", "a", 1000);
    prepare();
    int a = node("a");
    EXPECT_EQ(res(r)->branchForm, 0);
    EXPECT_EQ(res(r)->conductance, 0.0);
    // The four matrix pointers exist even though both terminals are one node. Nothing is conducted
    // because the conductance itself is set to 0, and "rr" then answers 0, not 1000.
    for (int k = 0; k < 4; ++k) EXPECT_NE(res(r)->elements[k], nullptr);
    ASSERT_EQ(load("Resistor"), 0);
    EXPECT_EQ(element(a, a), 0.0);
    EXPECT_EQ(askReal(r, "rr"), 0.0);
}

TEST_F(ResistorTest, SmallResistanceBecomesABranch) {
    GENinstance* r0 = resistor("Rzero", "a", "b", 0);
    GENinstance* rs = resistor("Rsmall", "c", "d", 1e-7);
    prepare();
    EXPECT_TRUE(messages(true).empty());  // a branch-form 0 ohm is not replaced
    ASSERT_EQ(res(r0)->branchForm, 1);
    ASSERT_EQ(res(rs)->branchForm, 1);
    int br = node("Rzero#p");
    EXPECT_EQ(res(r0)->branch, br);
    int a = node("a"), b = node("b");
    ASSERT_EQ(load("Resistor"), 0);
    // The branch current leaves a and enters b, which gives the column 1 and -1. The branch row
    // states v(a) - v(b) - R x i = 0.
    EXPECT_EQ(element(a, br), 1.0);
    EXPECT_EQ(element(b, br), -1.0);
    EXPECT_EQ(element(br, a), 1.0);
    EXPECT_EQ(element(br, b), -1.0);
    EXPECT_EQ(element(br, br), 0.0);  // ideal short: v(a) = v(b)
    EXPECT_EQ(element(a, a), 0.0);
    int brs = res(rs)->branch;
    // The branch row's diagonal holds minus the resistance, so a tiny value stays a tiny number
    // and no huge conductance enters the matrix.
    EXPECT_NEAR(element(brs, brs), -1e-7, 1e-20);

    // The current of a branch-form resistor is its branch unknown, also at 0 ohm.
    rhsOld[a] = rhsOld[b] = 1.5L;
    rhsOld[br] = 2.5e-3L;
    EXPECT_DOUBLE_EQ(askReal(r0, "ip"), 2.5e-3);
    EXPECT_DOUBLE_EQ(askReal(r0, "in"), -2.5e-3);
    // The power is voltage times current, and both ends sit at 1.5 V.
    EXPECT_EQ(askReal(r0, "pwr"), 0.0);
    EXPECT_EQ(askReal(r0, "rr"), 0.0);
    // Voltage and branch unknown are chosen to agree with Ohm's law.
    rhsOld[res(rs)->posNode] = 1e-7L;  // 1 A through 1e-7 ohm
    rhsOld[brs] = 1.0L;
    EXPECT_NEAR(askReal(rs, "ip"), 1.0, 1e-12);
}

// A 0 ohm resistor otherwise takes the branch form. Here an expression on one parameter, tc1 and
// not the resistance itself, keeps it a conductance, so the zero has to be replaced by a small
// resistance.
TEST_F(ResistorTest, ZeroResistanceWithParameterExpressionsStaysAConductance) {
    GENinstance* r = resistor("Rexpr", "a", "b", 0);
    ParamValue expr;
    expr.kind = PV_KIND_PARAMEXPR;
    expr.scalar.text = "2*0.005";
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("tc1", ckt_InstanceType(r), &p));
    ASSERT_EQ(ckt_SetInstanceParam(ckt, r, p->paramId, &expr, -1), 0);
    // Makes sure that the expression was recorded, since the rest of the test depends on it.
    ASSERT_TRUE(ckt_HasInstanceParamExpressions(r));
    prepare();
    EXPECT_EQ(res(r)->branchForm, 0);
    EXPECT_EQ(res(r)->branch, 0);
    auto warnings = messages(true);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Instance 'Rexpr': Resistance=0, set to 1E-6");
    // 1 / 1e-6 ohm = 1e6 S. The device is at its nominal temperature, so tc1 does not change the
    // result.
    EXPECT_NEAR(res(r)->conductance, 1e6, 1e-6);
    ASSERT_EQ(load("Resistor"), 0);
    EXPECT_NEAR(element(node("a"), node("b")), -1e6, 1e-6);
}

TEST_F(ResistorTest, AcCurrentReadsTheAcSolutionWithTheDcConductance) {
    GENinstance* r = resistor("Rn", "a", "0", 1000);
    ASSERT_EQ(setParam(r, "ac", 250), 0);  // AC conductance differs
    GENinstance* rb = resistor("Rb", "c", "d", 1000);
    ASSERT_EQ(setParam(rb, "acRes", 0), 0);  // branch form, a short in AC
    prepare();
    int a = node("a"), br = res(rb)->branch;
    // 0 means that a resistor has no branch, so a valid branch index is greater than 0.
    ASSERT_GT(br, 0);
    // The two sets differ so that reading the wrong one shows: "ip" of Rn must be 2 / 1000 = 2 mA.
    // The operating point would give 5 mA, and the AC conductance 2 / 250 = 8 mA.
    rhsOld[a] = 5.0L;  // the operating point
    rhs[a] = 2.0L;     // the AC solution
    irhs[a] = -1.0L;
    rhsOld[br] = 7.0L;
    rhs[br] = 0.25L;
    irhs[br] = 0.5L;
    ckt->analysisKind = AnalysisKindAc;
    struct Case {
        GENinstance* inst;
        const char* keyword;
        double re, im;
    } cases[] = {{r, "ip", 2e-3, -1e-3}, {r, "in", -2e-3, 1e-3}, {rb, "ip", 0.25, 0.5}, {rb, "in", -0.25, -0.5}};
    for (const Case& c : cases) {
        ParamValue v;
        ASSERT_EQ(ask(c.inst, c.keyword, &v), 0) << c.keyword;
        double im = 0.0;
        // The imaginary part lies in the value record as the raw bytes of a double beginning at
        // extraWordA, so it is copied out and not converted.
        std::memcpy(&im, &v.extraWordA, sizeof im);
        EXPECT_NEAR(v.scalar.real, c.re, 1e-15) << c.inst->name << " " << c.keyword;
        EXPECT_NEAR(im, c.im, 1e-15) << c.inst->name << " " << c.keyword;
    }
}

TEST_F(ResistorTest, AcResZeroForcesTheBranchFormAndShortsInAc) {
    GENinstance* r = resistor("Rac", "a", "b", 1000);
    ASSERT_EQ(setParam(r, "acRes", 0), 0);
    prepare();
    ASSERT_EQ(res(r)->branchForm, 1);
    int br = res(r)->branch;
    ASSERT_EQ(load("Resistor"), 0);
    // In DC the branch still carries the full 1000 ohm; only the AC load below turns it into a
    // short.
    EXPECT_NEAR(element(br, br), -1000.0, 1e-9);
    // Loads add to what the matrix holds, so the DC entries have to go before the AC ones are
    // checked.
    mat_Clear(ckt->matrix);
    ASSERT_EQ(acLoad("Resistor"), 0);
    EXPECT_EQ(element(br, br), 0.0);
    EXPECT_EQ(element(res(r)->posNode, br), 1.0);
}

TEST_F(ResistorTest, AcLoadUsesTheAcConductance) {
    GENinstance* r = resistor("Rac", "a", "0", 1000);
    ASSERT_EQ(setParam(r, "ac", 250), 0);
    prepare();
    ASSERT_EQ(acLoad("Resistor"), 0);
    int a = node("a");
    // 1 / 250 ohm = 4 mS, where the DC resistance would give 1 mS.
    EXPECT_NEAR(element(a, a), 4e-3, 1e-15);
    EXPECT_EQ(element(a, a, true), 0.0);
}

// An output takes the saved currents from the device's own pass: each must
// be the very value of the ask, bit for bit, in both forms, both directions
// and both signs, and in an AC analysis the real part of its complex answer.
TEST_F(ResistorTest, RowPassAnswersEachCurrentAsItsAsk) {
    GENinstance* r = resistor("R1", "a", "b", 3000);
    GENinstance* rb = resistor("R0", "b", "0", 0);  // branch form
    prepare();
    ASSERT_EQ(res(rb)->branchForm, 1);
    const int a = node("a"), b = node("b"), br = res(rb)->branch;
    rhsOld[a] = 5.0L;
    rhsOld[b] = 2.0L;
    rhsOld[br] = 0.1L / 3.0L;  // not a double: the pass reads it as the ask does
    rhs[a] = 0.7L;
    irhs[a] = -0.3L;
    rhs[br] = 0.25L;
    irhs[br] = 0.5L;
    // The device's pass is looked up by its ask function. It covers both terminal currents but not
    // the power.
    const RowAskDevice* d = dev_FindRowAsk(dev_GetDevice(type("Resistor"))->DEVask);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->answers(RES_IP) && d->answers(RES_IN));
    EXPECT_FALSE(d->answers(RES_PWR));
    // Two instances, two currents and two signs make eight asks, and each one's place in the row
    // is its place in this list: 0 is "ip" of R1, 3 the negated "in" of R1, and 4 "ip" of R0.
    std::vector<RowAsk> asks;
    for (GENinstance* inst : {r, rb})
        for (int32_t id : {RES_IP, RES_IN})
            for (uint32_t negate : {0u, 1u})
                asks.push_back(RowAsk{inst, id, uint32_t(asks.size()), negate});
    for (int32_t kind : {AnalysisKindTran, AnalysisKindDcOp, AnalysisKindAc}) {
        ckt->analysisKind = kind;
        // The filler is a value that no current here takes, so a place the pass skipped shows up
        // as a mismatch.
        std::vector<double> row(asks.size(), -99.0);
        d->pass(ckt, asks.data(), asks.size(), dev_NewRowAskPlan(), row.data());
        for (const RowAsk& q : asks) {
            ParamValue v;
            ASSERT_EQ(dev_GetDevice(type("Resistor"))->DEVask(ckt, q.instance, q.paramId, &v, nullptr), 0);
            EXPECT_EQ(row[q.at], q.negate ? -v.scalar.real : v.scalar.real)
                << kind << " " << q.instance->name << " " << q.paramId << " " << q.negate;
        }
        if (kind == AnalysisKindAc) {
            // In AC the values come from rhs: 0.7 V across 3000 ohm for R1, and the branch unknown
            // 0.25 itself for R0.
            EXPECT_NEAR(row[0], 0.7 / 3000, 1e-18);
            EXPECT_EQ(row[4], 0.25);
        } else {
            EXPECT_NEAR(row[0], 1e-3, 1e-18);  // 3 V across 3k
            // "in" is -1 mA, and negating it gives +1 mA again.
            EXPECT_NEAR(row[3], 1e-3, 1e-18);  // negated "in"
            EXPECT_NEAR(row[4], 0.1 / 3, 1e-17);
        }
    }
}

}  // namespace
