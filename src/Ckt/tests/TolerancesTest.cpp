// Tolerance application: instance values rewritten into E-form
// distributions, the problems reported per instance, private model copies
// with their names and lots, and a copy the circuit refuses to make.
#include <gtest/gtest.h>

#include <string>

#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ParamExpression.h"
#include "Ckt/Tolerances.h"
#include "Ckt/tests/CircuitTestDevices.h"
#include "Ckt/tests/ScopedCircuit.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// Each test builds its own small circuit through these helpers. They report a failed call to gtest
// and carry on, so model() and instance() hand back a null pointer when the creation fails.
class Tolerances : public CktTestCircuit {
protected:
    GENmodel* model(const char* name) {
        GENmodel* m = nullptr;
        EXPECT_EQ(ckt_FindOrCreateModel(c, devs.value, &m, name, "", "", 0), 0);
        return m;
    }
    GENinstance* instance(GENmodel* m, const char* name) {
        GENinstance* i = nullptr;
        EXPECT_EQ(ckt_CreateInstance(c, m, &i, name, 0), 0);
        return i;
    }
    // ASSERT_EQ returns from this helper only. The test body goes on after a failed set, with the
    // failure recorded.
    void set(GENinstance* i, int id, double v) {
        ParamValue value(v);
        ASSERT_EQ(ckt_SetInstanceParam(c, i, id, &value, -1), 0);
    }
    void setValue(GENinstance* i, double v) { set(i, ckt_GetValueParamId(devs.value), v); }
    void setLot(GENinstance* i, const char* lot) {
        ParamValue value;
        value.kind = PV_KIND_PLAIN;
        value.scalar.text = lot;
        ASSERT_EQ(ckt_SetInstanceParam(c, i, PARAM_ID_LOT, &value, -1), 0);
    }
    // The value expression tolerance application left on the instance.
    std::string valueText(GENinstance* i) {
        // An instance without a value expression gives the empty string, so the tests compare with
        // "" to show that tolerance application left it alone.
        std::string text;
        int mode = 0;
        if (!expr_FindParamExpression(ckt_InstanceExpressions(i->hostData), ckt_GetValueParamId(devs.value), text,
                                      mode))
            return "";
        return text;
    }
    // Expected texts are built with this number conversion instead of spelled-out digits. The
    // tests ask for 12 digits for a base value and 6 for a tolerance.
    static std::string eng(double v, int digits) { return sp_ConvertRealToJSEng(v, digits).c_str(); }
};

TEST_F(Tolerances, InstanceValuesBecomeLotAndDeviceFactors) {
    GENmodel* m = model("m");
    GENinstance* withLot = instance(m, "a");
    setValue(withLot, 1000.0);
    set(withLot, PARAM_ID_TOL, 0.05);
    set(withLot, PARAM_ID_MATCH, 0.01);
    setLot(withLot, "L1");
    GENinstance* plain = instance(m, "b");
    setValue(plain, 2000.0);
    set(plain, PARAM_ID_TOL, 0.1);
    GENinstance* matchOnly = instance(m, "d");
    setValue(matchOnly, 3000.0);
    set(matchOnly, PARAM_ID_MATCH, 0.01);  // no lot: left alone
    GENinstance* zero = instance(m, "z");
    setValue(zero, 0.0);
    set(zero, PARAM_ID_TOL, 0.1);  // a value of exactly 0 is left alone
    EXPECT_TRUE(expr_ApplyInstanceTolerances(c));
    // With a lot, the tolerance becomes the GaussEL factor and the match a separate GaussE factor,
    // both multiplying the base value 1000.
    EXPECT_EQ(valueText(withLot), "(" + eng(1000, 12) + "*GaussEL(" + eng(0.05, 6) + ")*GaussE(" + eng(0.01, 6) + "))");
    // The lot name is rewritten too: "L1" gains "/tol:" and the tolerance, so the tolerance
    // becomes part of the lot's identity.
    EXPECT_STREQ(ckt_InstanceLot(withLot->hostData), ("L1/tol:" + eng(0.05, 6)).c_str());
    // Without a lot the tolerance goes into a plain GaussE, and the lot name plays no part.
    EXPECT_EQ(valueText(plain), "(" + eng(2000, 12) + "*GaussE(" + eng(0.1, 6) + "))");
    EXPECT_EQ(valueText(matchOnly), "");
    EXPECT_EQ(valueText(zero), "");
    EXPECT_TRUE(errorsOf(c).empty()) << ::testing::PrintToString(errorsOf(c));
}

TEST_F(Tolerances, TheRectangularOptionsChooseTheUniformForms) {
    // Only the match option is switched on, so the match factor turns into UnifE while the lot
    // factor below must stay GaussEL.
    c->options->mc_match_rect = 1;
    GENinstance* i = instance(model("m"), "a");
    setValue(i, 1000.0);
    set(i, PARAM_ID_TOL, 0.05);
    set(i, PARAM_ID_MATCH, 0.01);
    setLot(i, "L1");
    expr_ApplyInstanceTolerances(c);
    EXPECT_EQ(valueText(i), "(" + eng(1000, 12) + "*GaussEL(" + eng(0.05, 6) + ")*UnifE(" + eng(0.01, 6) + "))");
}

TEST_F(Tolerances, AValueThatIsAnExpressionIsMultipliedOrRefusedOnceCompiled) {
    GENmodel* m = model("m");
    GENinstance* pending = instance(m, "a");
    ParamValue text;
    text.kind = PV_KIND_PARAMEXPR;
    text.scalar.text = "2k+1k";
    ASSERT_EQ(ckt_SetInstanceParam(c, pending, ckt_GetValueParamId(devs.value), &text, -1), 0);
    set(pending, PARAM_ID_TOL, 0.05);
    GENinstance* compiled = instance(m, "b");
    ASSERT_EQ(ckt_SetInstanceParam(c, compiled, ckt_GetValueParamId(devs.value), &text, -1), 0);
    set(compiled, PARAM_ID_TOL, 0.05);
    // Evaluation covers the whole circuit, so it cannot compile b's expression alone. Setting a's
    // text again afterwards is what puts the two instances in different states before tolerances
    // are applied.
    ASSERT_TRUE(expr_EvaluateInstanceParams(c, 0, 3, nullptr));  // compiles b's (and a's) expression
    // a's is compiled too now: give it a fresh one that is not.
    ASSERT_EQ(ckt_SetInstanceParam(c, pending, ckt_GetValueParamId(devs.value), &text, -1), 0);
    expr_ApplyInstanceTolerances(c);
    // The inner parentheses matter: without them 2k+1k*GaussE(...) would spread only the 1k term,
    // not the whole 3k.
    EXPECT_EQ(valueText(pending), "((2k+1k)*GaussE(" + eng(0.05, 6) + "))");
    // Comparing the whole list also proves that the pending instance a reported nothing.
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{
                               "Device 'b': Tolerance parameters cannot be applied because the base value is an "
                               "expression"});
}

TEST_F(Tolerances, ModelCopiesAreNamedAfterTheInstanceAndCarryTheToleranceAsADistribution) {
    GENmodel* m = model("m");
    GENinstance* i1 = instance(m, "i1");
    GENinstance* i2 = instance(m, "i2");
    GENinstance* i3 = instance(m, "i3");
    IFparm* rsh = nullptr;
    ASSERT_TRUE(dev_FindModelParam("rsh", m, &rsh));
    ParamValue v(80.0);
    ASSERT_EQ(ckt_SetModelParam(c, m, rsh->paramId, &v, 0, -1), 0);
    ParamValue tol(0.2);
    // The same parameter id is set twice: with 0 in the fifth argument for the value 80, and with
    // 1 for its tolerance 0.2.
    ASSERT_EQ(ckt_SetModelParam(c, m, rsh->paramId, &tol, 1, -1), 0);
    expr_ApplyModelTolerances(c);
    // The instance made first keeps the model; the others get copies.
    EXPECT_EQ(i1->model, m);
    EXPECT_EQ(m->firstInstance, i1);
    // i2 and i3 must be unlinked from m's instance list, not just pointed at their copies, so i1
    // ends up alone on it.
    EXPECT_EQ(i1->next, nullptr);
    ASSERT_NE(i2->model, m);
    EXPECT_STREQ(i2->model->name, "m.i2");
    EXPECT_STREQ(i3->model->name, "m.i3");
    EXPECT_EQ(i3->model->firstInstance, i3);
    EXPECT_EQ(i3->next, nullptr);
    EXPECT_TRUE(i3->model->hostData->toleranceCopy);
    EXPECT_FALSE(m->hostData->toleranceCopy);
    // The lot is the name of the original model for all three, not "m.i2" or "m.i3", so the
    // instances still share one lot after the split.
    for (GENinstance* i : {i1, i2, i3}) EXPECT_STREQ(ckt_InstanceLot(i->hostData), "m");
    std::string text;
    int mode = 0;
    for (GENmodel* model : {m, i2->model, i3->model}) {
        // Each model holds the distribution in its own expressions, the original included, and the
        // text is the same for all three.
        ASSERT_TRUE(expr_FindParamExpression(model->hostData->expressions, rsh->paramId, text, mode));
        EXPECT_EQ(text, "(" + eng(80, 12) + "*GaussE(" + eng(0.2, 6) + "))");
    }
    EXPECT_TRUE(errorsOf(c).empty()) << ::testing::PrintToString(errorsOf(c));
}

// Stands in for the device's model creation and fails every call. The dot tells a copy such as
// "m.i2" from an ordinary name such as "m", so only a copy gets E_NOMEM.
int refuseCopies(CKTdeviceInterface*, int, const char* name, const char*, GENmodel** out, int*) {
    *out = nullptr;
    return std::string(name).find('.') != std::string::npos ? E_NOMEM : E_BADPARM;
}

TEST_F(Tolerances, ACopyTheCircuitCannotMakeIsAnErrorAndTheInstancesKeepTheirModel) {
    GENmodel* m = model("m");
    GENinstance* i1 = instance(m, "i1");
    GENinstance* i2 = instance(m, "i2");
    IFparm* rsh = nullptr;
    ASSERT_TRUE(dev_FindModelParam("rsh", m, &rsh));
    ParamValue v(80.0);
    ASSERT_EQ(ckt_SetModelParam(c, m, rsh->paramId, &v, 0, -1), 0);
    ParamValue tol(0.2);
    ASSERT_EQ(ckt_SetModelParam(c, m, rsh->paramId, &tol, 1, -1), 0);
    SPICEdev* dev = dev_GetDevice(devs.value);
    const auto saved = dev->DEVmodCreate;
    // The hook goes in after model("m") has run, since it would refuse that model too. It is taken
    // out right after the call, before any check that could end the test early and leave it
    // installed.
    dev->DEVmodCreate = refuseCopies;
    expr_ApplyModelTolerances(c);
    dev->DEVmodCreate = saved;
    EXPECT_EQ(i1->model, m);
    EXPECT_EQ(i2->model, m);
    EXPECT_EQ(m->firstInstance, i1);
    EXPECT_EQ(i1->next, i2);  // still the model's
    EXPECT_EQ(i2->next, nullptr);
    const auto errors = errorsOf(c);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix, so whatever the message adds after the instance
    // name is not fixed here.
    EXPECT_EQ(errors[0].rfind("Model 'm': Cannot make the model copy 'm.i2' for instance 'i2'", 0), 0u) << errors[0];
}

}  // namespace
