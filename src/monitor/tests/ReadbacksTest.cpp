// Readbacks found by name in real circuits and read through the ordinary
// parameter ask: a divider solved by the engine (V1 = 10 V, R1 = R2 = 1k:
// 5 V across each, 5 mA, 25 mW), a bipolar transistor and an AC solution set
// by hand, and expressions that read an instance quantity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/tests/OffsetStoreDevice.h"
#include "analysis/CktSetup.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "devices/tests/DeviceTestCircuit.h"
#include "expr/ParseTree.h"
#include "monitor/Readbacks.h"
#include "platform/brismol/JString.h"

namespace {

struct Read {
    bool found = false;
    GENinstance* instance = nullptr;
    IFparm parm{};
    bool negate = false;
    ParamValue value;
    double re() const { return negate ? -value.scalar.real : value.scalar.real; }
    double im() const {
        double x = 0.0;
        std::memcpy(&x, &value.extraWordA, sizeof x);
        return negate ? -x : x;
    }
};

class ReadbackCircuit : public DeviceTestCircuit {
public:
    GENinstance* two(const char* type, const char* name, const char* p, const char* n, const char* keyword,
                     double value) {
        GENinstance* inst = instance(model(type, type), name, {p, n});
        if (inst) {
            EXPECT_EQ(setParam(inst, keyword, value), 0) << name;
        }
        return inst;
    }

    // The divider, solved by the engine's own operating point.
    void divider(double r1Count = 1.0) {
        two("Vsource", "V1", "in", "0", "dc", 10.0);
        GENinstance* r1 = two("Resistor", "R1", "in", "mid", "r", 1000.0);
        if (r1Count != 1.0) {
            ASSERT_EQ(setParam(r1, "m", r1Count), 0);
        }
        two("Resistor", "R2", "mid", "0", "r", 1000.0);
        ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ckt->analysisKind = AnalysisKindDcOp;
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
        solved = true;
    }

    void TearDown() override {
        // The solution vectors are the engine's after a solve.
        if (solved) {
            ckt_DeleteCircuit(ckt);
            ckt = nullptr;
        }
        DeviceTestCircuit::TearDown();
    }

    Read read(const char* instanceName, const char* quantity, bool withNegate = true) {
        Read r;
        r.found = rb_LookupInstanceQuantity(ckt, instanceName, quantity, &r.instance, &r.parm,
                                            withNegate ? &r.negate : nullptr, false);
        if (r.found) {
            EXPECT_EQ(ckt_AskInstanceParam(ckt, r.instance, r.parm.paramId, &r.value, -1), 0) << quantity;
        }
        return r;
    }

    int readbackCount() {
        LookupInstanceParamData* data = ckt_FindLocalData<LookupInstanceParamData>(ckt);
        return data ? static_cast<int>(data->instance->readbacks.size()) : 0;
    }

    bool solved = false;
};

TEST_F(ReadbackCircuit, DividerQuantitiesOfEveryKindReadThroughTheParameterAsk) {
    divider();
    struct Case {
        const char* instance;
        const char* quantity;
        double value;
        const char* unit;
        bool derived;  // read from the hidden instance
    };
    for (const Case& c : {
             Case{"R1", "p", 5e-3, devunit::Amp, false},      // the device's own current
             Case{"R1", "ip", 5e-3, devunit::Amp, false},     // an instance parameter
             Case{"R1", "pwr", 25e-3, devunit::Watt, false},  // the device's own power
             Case{"R1", "pow", 25e-3, devunit::Watt, true},   // V(in) I - V(mid) I
             Case{"R1", "vd", 5.0, devunit::Volt, true},      // terminal 0 minus terminal 1
             Case{"R1", "VP", 10.0, devunit::Volt, true},     // a terminal to ground
             Case{"R2", "vn", 0.0, devunit::Volt, true},
             Case{"R2", "vpn", 5.0, devunit::Volt, true},  // by initials
             Case{"R2", "vnp", -5.0, devunit::Volt, true},
             Case{"R1", "ip_m", 5e-3, devunit::Amp, true},
             // A source's branch: V(in) times the current into its p terminal.
             Case{"V1", "pow", -50e-3, devunit::Watt, true},
         }) {
        const Read r = read(c.instance, c.quantity);
        ASSERT_TRUE(r.found) << c.instance << "#" << c.quantity;
        EXPECT_NEAR(r.re(), c.value, 1e-12 * (1.0 + std::fabs(c.value))) << c.instance << "#" << c.quantity;
        EXPECT_STREQ(r.parm.unitName, c.unit) << c.quantity;
        LookupInstanceParamData* data = rb_GetLookupData(ckt);
        EXPECT_EQ(r.instance == data->instance, c.derived) << c.quantity;
        EXPECT_EQ(r.value.kind, PV_KIND_REAL) << c.quantity;
    }
}

TEST_F(ReadbackCircuit, ScaledCurrentsAndPowerArePerParallelUnit) {
    divider(2.0);  // R1 is two 1k in parallel: 10 V / 1.5k = 6.667 mA, 3.333 V across R1
    const double current = 10.0 / 1500.0;
    EXPECT_NEAR(read("R1", "p").re(), current, 1e-15);
    const Read perUnit = read("R1", "ip_m");
    ASSERT_TRUE(perUnit.found);
    EXPECT_NEAR(perUnit.re(), current / 2.0, 1e-15);
    EXPECT_STREQ(perUnit.parm.keyword, "p");
    // The "n" form is negated inside the readback, whatever the caller passes.
    for (bool withNegate : {true, false}) {
        const Read n = read("R1", "in_m", withNegate);
        ASSERT_TRUE(n.found);
        EXPECT_FALSE(n.negate);
        EXPECT_NEAR(n.value.scalar.real, -current / 2.0, 1e-15);
    }
    EXPECT_NEAR(read("R1", "pow").re(), current * current * 500.0, 1e-14);
    EXPECT_NEAR(read("R1", "pow_m").re(), current * current * 250.0, 1e-14);
}

// Both multipliers divide: R1 = 1k with "$multiplier" 4 (the instance head's,
// as a subcircuit multiplier sets it) and m = 2 is 125 ohm; with 1 V across
// it 8 mA flow, 1 mA per unit, and it takes 8 mW, 1 mW per unit.
TEST_F(ReadbackCircuit, ScaledQuantitiesDivideByBothMultipliers) {
    GENinstance* r1 = instance(model("Resistor", "Resistor"), "R1", {"in", "0"});
    ASSERT_EQ(setParam(r1, "r", 1000.0), 0);
    ASSERT_EQ(setParam(r1, "$multiplier", 4.0), 0);
    ASSERT_EQ(setParam(r1, "m", 2.0), 0);
    ASSERT_EQ(setup("Resistor"), 0);
    ASSERT_EQ(temperature("Resistor"), 0);
    allocVectors();
    rhsOld[size_t(node("in"))] = 1.0;
    EXPECT_NEAR(read("R1", "p").re(), 8e-3, 1e-15);
    EXPECT_NEAR(read("R1", "ip_m").re(), 1e-3, 1e-15);
    EXPECT_NEAR(read("R1", "pow").re(), 8e-3, 1e-15);
    EXPECT_NEAR(read("R1", "pow_m").re(), 1e-3, 1e-15);
}

TEST_F(ReadbackCircuit, NegatedCurrentFormIsFoundOnlyWhenTheCallerTakesTheSign) {
    divider();
    const Read n = read("R1", "n");
    ASSERT_TRUE(n.found);
    EXPECT_TRUE(n.negate);
    EXPECT_NEAR(n.re(), -5e-3, 1e-15);
    EXPECT_FALSE(read("R1", "n", false).found);
}

TEST_F(ReadbackCircuit, UnknownNamesAndLongVoltageNamesAreNotFound) {
    divider();
    for (const char* q : {"vpnx", "vx", "v", "vpx", "ix_m", "i_m", "power", "nosuch"}) {
        Read r;
        EXPECT_FALSE(rb_LookupInstanceQuantity(ckt, "R1", q, &r.instance, &r.parm, &r.negate, false)) << q;
        EXPECT_NE(r.instance, nullptr) << q;  // the instance exists
    }
    Read r;
    r.instance = reinterpret_cast<GENinstance*>(&r);
    EXPECT_FALSE(rb_LookupInstanceQuantity(ckt, "R9", "p", &r.instance, &r.parm, &r.negate, false));
    EXPECT_EQ(r.instance, nullptr);
    EXPECT_EQ(readbackCount(), 0);
}

TEST_F(ReadbackCircuit, ProbeOnlyLookupsAnswerWithoutMakingReadbacks) {
    divider();
    GENinstance* inst = nullptr;
    IFparm parm{};
    for (const char* q : {"pow", "pow_m", "vd", "vp", "ip_m", "in_m"})
        EXPECT_TRUE(rb_LookupInstanceQuantity(ckt, "R1", q, &inst, &parm, nullptr, true)) << q;
    EXPECT_TRUE(rb_LookupInstanceQuantity(ckt, "V1", "pow", &inst, &parm, nullptr, true));
    EXPECT_FALSE(rb_LookupInstanceQuantity(ckt, "R1", "vx", &inst, &parm, nullptr, true));
    EXPECT_EQ(ckt_FindLocalData<LookupInstanceParamData>(ckt), nullptr);
}

TEST_F(ReadbackCircuit, EveryLookupAddsAReadbackAndIdsOutOfRangeGiveTheEmptyValue) {
    divider();
    const Read a = read("R1", "vd");
    const Read b = read("R1", "vd");
    ASSERT_TRUE(a.found && b.found);
    EXPECT_NE(a.parm.paramId, b.parm.paramId);
    EXPECT_EQ(a.value.scalar.real, b.value.scalar.real);
    EXPECT_EQ(readbackCount(), 2);
    for (int id : {-1, 2}) {
        ParamValue v(123.0);
        EXPECT_EQ(ckt_AskInstanceParam(ckt, a.instance, id, &v, -1), 0) << id;
        EXPECT_EQ(v.kind, PV_KIND_PLAIN) << id;
        EXPECT_EQ(v.scalar.real, 0.0) << id;
    }
}

// Terminals c, b, e, s; the solution is set by hand: V(c) = 5, V(b) = 0.7,
// V(e) = 0.1.
TEST_F(ReadbackCircuit, BipolarVoltagesByTerminalInitialsAndNames) {
    instance(model("BJT", "QN"), "Q1", {"c", "b", "e"});
    allocVectors();
    rhsOld[size_t(node("c"))] = 5.0;
    rhsOld[size_t(node("b"))] = 0.7;
    rhsOld[size_t(node("e"))] = 0.1;
    struct Case {
        const char* quantity;
        double value;
    };
    for (const Case& c : {Case{"vbe", 0.6}, Case{"VCE", 4.9}, Case{"veb", -0.6}, Case{"vb", 0.7}, Case{"vc", 5.0}}) {
        const Read r = read("Q1", c.quantity);
        ASSERT_TRUE(r.found) << c.quantity;
        EXPECT_NEAR(r.re(), c.value, 1e-15) << c.quantity;
    }
    // One initial that matches and one that does not name no voltage (not
    // V(b) to ground), nor does "vd" of a device without a terminal "d".
    for (const char* q : {"vbx", "vxb", "vd", "vbec"}) EXPECT_FALSE(read("Q1", q).found) << q;
    // A device's own currents are its parameters.
    const Read ic = read("Q1", "c");
    ASSERT_TRUE(ic.found);
    EXPECT_EQ(ic.parm.dataType, IF_REAL);
}

// V(in) = 1 + 1j and V(mid) = 0.5 across R1, two 1k in parallel (2 mS):
// I = (1 + 2j) mA, (0.5 + 1j) mA per unit; its power V I = (0.5 + 1j)(1 + 2j)
// mW = (-1.5 + 2j) mW, (-0.75 + 1j) mW per unit.
TEST_F(ReadbackCircuit, AcValuesAreComplex) {
    GENinstance* r1 = instance(model("Resistor", "Resistor"), "R1", {"in", "mid"});
    ASSERT_EQ(setParam(r1, "r", 1000.0), 0);
    ASSERT_EQ(setParam(r1, "m", 2.0), 0);
    ASSERT_EQ(setup("Resistor"), 0);
    ASSERT_EQ(temperature("Resistor"), 0);
    allocVectors();
    const Read made = read("R1", "vd");  // made outside AC: real or complex
    EXPECT_EQ(made.parm.dataType, 12);
    ckt->analysisKind = AnalysisKindAc;
    rhs[size_t(node("in"))] = 1.0;
    irhs[size_t(node("in"))] = 1.0;
    rhs[size_t(node("mid"))] = 0.5;
    struct Case {
        const char* quantity;
        double re, im;
    };
    for (const Case& c : {Case{"vd", 0.5, 1.0}, Case{"p", 1e-3, 2e-3}, Case{"pow", -1.5e-3, 2e-3},
                          Case{"ip_m", 0.5e-3, 1e-3}, Case{"in_m", -0.5e-3, -1e-3}, Case{"pow_m", -0.75e-3, 1e-3}}) {
        const Read r = read("R1", c.quantity);
        ASSERT_TRUE(r.found) << c.quantity;
        if (r.instance == rb_GetLookupData(ckt)->instance) {
            EXPECT_EQ(r.value.kind, kReadbackKindComplex) << c.quantity;
        }
        EXPECT_NEAR(r.re(), c.re, 1e-15) << c.quantity;
        EXPECT_NEAR(r.im(), c.im, 1e-15) << c.quantity;
    }
    EXPECT_EQ(read("R1", "vd").parm.dataType, 8);  // made during AC: complex
    // The resistor's table does not mark its current complex; its readback,
    // complex in AC all the same, says so.
    EXPECT_EQ(read("R1", "ip_m").parm.dataType, 12);
    ParamValue v;
    ASSERT_EQ(ckt_AskInstanceParam(ckt, made.instance, made.parm.paramId, &v, -1), 0);
    EXPECT_EQ(v.kind, kReadbackKindComplex);
}

TEST(ReadbackHostName, IsTheModelsNameOrEmpty) {
    GENmodel m{};
    m.name = "QN";
    JString out("old");
    EXPECT_EQ(rb_GetHostName(&m, out), 0);
    EXPECT_STREQ(out.c_str(), "QN");
    EXPECT_EQ(rb_GetHostName(nullptr, out), 0);
    EXPECT_STREQ(out.c_str(), "");
}

// "RbDev": one value on the offset store, read by expressions.
struct RbInstance {
    GENinstance head;
    int32_t nodes[2];
    double value;
};

IFparm g_rows[1];
SPICEdev g_dev;

int rbType() {
    static int type = -1;
    if (type >= 0) return type;
    g_rows[0] = ct_ParamRow("value", offsetof(RbInstance, value), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE);
    ct_DescribeTwoTerminal(g_dev, "RbDev", g_rows);
    g_dev.DEVparam = ct_OffsetParam;
    g_dev.DEVask = ct_OffsetAsk;
    g_dev.DEVinstSize = sizeof(RbInstance);
    g_dev.DEVmodSize = sizeof(GENmodel);
    dev_RegisterDevice(&g_dev, &type);
    return type;
}

class Readbacks : public ::testing::Test {
protected:
    void SetUp() override {
        const int type = rbType();  // before the circuit, which sizes its type list
        ASSERT_EQ(ckt_NewCircuit(&c, "readbacks", nullptr, 0), 0);
        GENmodel* model = nullptr;
        ASSERT_EQ(ckt_FindOrCreateModel(c, type, &model, "rbm", "", "", 0), 0);
        ASSERT_EQ(ckt_CreateInstance(c, model, &inst, "R1", 0), 0);
        ASSERT_EQ(ckt_ConnectInstance(c, inst, {"a", "0"}), 0);
        ParamValue v(470.0);
        ASSERT_EQ(ckt_SetInstanceParam(c, inst, offsetof(RbInstance, value), &v, -1), 0);
    }
    void TearDown() override { ckt_DeleteCircuit(c); }

    CktCircuit* c = nullptr;
    GENinstance* inst = nullptr;
};

TEST_F(Readbacks, AnExpressionReadsTheInstanceQuantityAtEachEvaluation) {
    std::unique_ptr<INPparseTree> tree;
    ExprMessages messages;
    const char* text = "2*R1#value+1";
    expr_ParseExpression(c, &text, tree, messages, 0, kExprBindReadbacks);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(messages.empty());
    double value = 0.0;
    ASSERT_EQ(tree->evaluate(c, &value, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 941.0);

    ParamValue v(1000.0);
    ASSERT_EQ(ckt_SetInstanceParam(c, inst, offsetof(RbInstance, value), &v, -1), 0);
    ASSERT_EQ(tree->evaluate(c, &value, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 2001.0);
}

TEST_F(Readbacks, AnExpressionReadsAReadbackFromThePresentSolution) {
    std::vector<rhsDouble> solution(4, 0.0L);
    c->rhsOld = solution.data();
    int32_t a = -1;
    ASSERT_EQ(ckt_FindNodeNumber(c, "a", &a), 0);
    std::unique_ptr<INPparseTree> tree;
    ExprMessages messages;
    const char* text = "R1#vd*1k";
    expr_ParseExpression(c, &text, tree, messages, 0, kExprBindReadbacks);
    ASSERT_NE(tree, nullptr);
    for (double volts : {1.5, -2.0}) {
        solution[size_t(a)] = volts;
        double value = 0.0;
        ASSERT_EQ(tree->evaluate(c, &value, nullptr), 0);
        EXPECT_DOUBLE_EQ(value, volts * 1000.0);
    }
    c->rhsOld = nullptr;
}

}  // namespace
