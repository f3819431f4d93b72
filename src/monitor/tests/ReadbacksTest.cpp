// Readbacks found by name in a real circuit, and read through expressions.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "expr/ParseTree.h"
#include "Ckt/tests/OffsetStoreDevice.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "monitor/Readbacks.h"

namespace {

// "RbDev": one readable value on the offset store and one write-only value.
struct RbInstance {
    GENinstance head;
    int32_t nodes[2];
    double value;
    double hidden;
};

IFparm g_rows[2];
SPICEdev g_dev;

int rbType() {
    static int type = -1;
    if (type >= 0) return type;
    g_rows[0] = ct_ParamRow("value", offsetof(RbInstance, value), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE);
    g_rows[1] = ct_ParamRow("hidden", offsetof(RbInstance, hidden), IF_REAL | PARAM_WRITEABLE);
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
        ParamValue v(470.0);
        ASSERT_EQ(ckt_SetInstanceParam(c, inst, offsetof(RbInstance, value), &v, -1), 0);
    }
    void TearDown() override { ckt_DeleteCircuit(c); }

    CktCircuit* c = nullptr;
    GENinstance* inst = nullptr;
};

TEST_F(Readbacks, ReadableInstanceParametersAreFoundWithoutCase) {
    GENinstance* found = nullptr;
    IFparm parm{};
    bool negate = true;
    ASSERT_TRUE(rb_LookupInstanceQuantity(c, "r1", "VALUE", &found, &parm, &negate, false));
    EXPECT_EQ(found, inst);
    EXPECT_EQ(parm.paramId, int(offsetof(RbInstance, value)));
    EXPECT_FALSE(negate);
}

TEST_F(Readbacks, UnknownInstancesQuantitiesAndWriteOnlyParametersAreNotFound) {
    GENinstance* found = inst;
    IFparm parm{};
    bool negate = true;
    EXPECT_FALSE(rb_LookupInstanceQuantity(c, "R9", "value", &found, &parm, &negate, false));
    EXPECT_EQ(found, nullptr);  // cleared even when nothing is found
    EXPECT_FALSE(negate);
    EXPECT_FALSE(rb_LookupInstanceQuantity(c, "R1", "nosuch", &found, &parm, &negate, false));
    EXPECT_FALSE(rb_LookupInstanceQuantity(c, "R1", "hidden", &found, &parm, &negate, false));
}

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

}  // namespace
