// Parameter expressions on instances and models, through the circuit's
// parameter-set operations and the evaluation passes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "expr/NameSpace.h"
#include "Ckt/ParamExpression.h"
#include "expr/ParseTree.h"
#include "Ckt/tests/OffsetStoreDevice.h"
#include "expr/Variables.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Hooks.h"

namespace {

// "PxDev": a value on the offset store, a real-variant parameter that
// records what it was handed, a parameter that refuses negative values, two
// model reals and a model integer that keeps what it was handed.
struct PxInstance {
    // Comes first so that a GENinstance pointer and a PxInstance pointer to the same record can be
    // cast into each other. PxModel needs the same of its own head.
    GENinstance head;
    int32_t nodes[2];
    double value;
    double positive;
    // Kind of the value last handed to the variant parameter; it tells whether variantText or
    // variantReal was written.
    int32_t variantKind;
    double variantReal;
    char variantText[64];
};
struct PxModel {
    GENmodel head;
    double mp;
    double mq;
    int32_t count;
};

constexpr int kRealRW = IF_REAL | PARAM_READABLE | PARAM_WRITEABLE;
constexpr int kValue = offsetof(PxInstance, value);
constexpr int kVariant = 20010;
// Ids of this size lie past PARAM_ID_OFFSET_LIMIT, so pxParam handles them by hand. value, mp and
// mq use their byte offsets and go to the shared offset store.
constexpr int kPositive = 20012;
constexpr int kMp = offsetof(PxModel, mp);
constexpr int kMq = offsetof(PxModel, mq);
constexpr int kCount = 20020;

// Takes count out before the offset store sees it, because that parameter is an integer under an
// id that is not an offset. The integer member is read as it stands, so the caller must already
// have converted the value.
int pxModParam(CKTcircuit* ckt, int id, IFvalue* v, GENmodel* m, int index) {
    if (id != kCount) return ct_OffsetModParam(ckt, id, v, m, index);
    reinterpret_cast<PxModel*>(m)->count = v->scalar.integer;
    return 0;
}

// The offset range has to be tested first; what is left is matched by id. The results are 0 for
// accepted, 11 for a negative pos and 7 for an unknown id.
int pxParam(CKTcircuit*, int id, IFvalue* v, GENinstance* inst, IFvalue*) {
    auto* r = reinterpret_cast<PxInstance*>(inst);
    if (id < PARAM_ID_OFFSET_LIMIT) return ckt_SetInstanceParamAtOffset(id, v, inst);
    if (id == kVariant) {
        r->variantKind = v->kind;
        // Expression text is copied into the record, cut to 63 characters and a terminator, so the
        // test does not depend on how long the caller's text lives.
        if (v->kind == PV_KIND_EXPRTEXT)
            std::snprintf(r->variantText, sizeof r->variantText, "%s", v->scalar.text);
        else
            r->variantReal = v->scalar.real;
        return 0;
    }
    if (id == kPositive) {
        if (v->scalar.real < 0) return 11;  // E_PARMVAL
        r->positive = v->scalar.real;
        return 0;
    }
    return 7;
}

// Registration takes the address of the descriptor, which in turn refers to these tables, so they
// need static storage and must outlive every circuit of the type.
IFparm g_pxInst[3];
IFparm g_pxModel[3];
SPICEdev g_px;

// Registers the device on first use and returns the same type number from then on, so the tests
// can run in any order without registering it twice.
int pxType() {
    static int type = -1;
    if (type < 0) {
        g_pxInst[0] = ct_ParamRow("value", kValue, kRealRW);
        g_pxInst[1] = ct_ParamRow("rv", kVariant, IF_REAL2 | PARAM_READABLE | PARAM_WRITEABLE);
        g_pxInst[2] = ct_ParamRow("pos", kPositive, kRealRW);
        g_pxModel[0] = ct_ParamRow("mp", kMp, kRealRW);
        g_pxModel[1] = ct_ParamRow("mq", kMq, kRealRW);
        g_pxModel[2] = ct_ParamRow("count", kCount, IF_INTEGER | PARAM_READABLE | PARAM_WRITEABLE);
        ct_DescribeTwoTerminal(g_px, "PxDev", g_pxInst);
        ct_SetModelTable(g_px, g_pxModel);
        g_px.DEVparam = pxParam;
        g_px.DEVask = ct_OffsetAsk;
        g_px.DEVmodParam = pxModParam;
        g_px.DEVmodAsk = ct_OffsetModAsk;
        // The sizes must cover the whole records, since pxParam and pxModParam write to fields
        // behind the heads.
        g_px.DEVinstSize = sizeof(PxInstance);
        g_px.DEVmodSize = sizeof(PxModel);
        dev_RegisterDevice(&g_px, &type);
    }
    return type;
}

// Gives each test a fresh circuit with model "pm" and instance "R1" of the PxDev type, and puts
// the engine services back afterwards, because those are shared by the whole process.
class ParamExpressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int type = pxType();
        ASSERT_EQ(ckt_NewCircuit(&c, "px", nullptr, 0), 0);
        ASSERT_EQ(ckt_FindOrCreateModel(c, type, &model, "pm", "", "", 0), 0);
        ASSERT_EQ(ckt_CreateInstance(c, model, &inst, "R1", 0), 0);
        // 27 degrees Celsius in kelvin; tests that use temp in an expression set their own
        // temperature.
        c->temperature = 300.15;
    }
    void TearDown() override {
        c->currentJob = nullptr;
        ckt_SetEngineServices(savedServices);
        ckt_DeleteCircuit(c);
    }

    // A .PARAM line.
    void defineParam(const char* name, const char* text) {
        const char* cursor = text;
        std::unique_ptr<INPparseTree> tree;
        ExprMessages messages;
        expr_ParseExpression(c, &cursor, tree, messages, 0, 0);
        // An ASSERT in a helper ends the helper and not the calling test, so after a bad
        // definition the test still runs on without the parameter.
        ASSERT_TRUE(tree) << text;
        ASSERT_EQ(expr_DefineParam(c, tree, name, text, "net.cir,3", false), 0);
    }
    int setInstance(int id, const char* text, int index = -1) {
        ParamValue v;
        // The kind marks the text as an expression to be kept. It is compiled and classified by an
        // evaluation pass later, so a syntax error does not show up in the result of this call.
        v.kind = PV_KIND_PARAMEXPR;
        v.scalar.text = text;
        return ckt_SetInstanceParam(c, inst, id, &v, index);
    }
    int setModel(int id, const char* text) {
        ParamValue v;
        v.kind = PV_KIND_PARAMEXPR;
        v.scalar.text = text;
        return ckt_SetModelParam(c, model, id, &v, 0, -1);
    }
    // Reading does not empty the circuit's list: a test that reads it twice gets the earlier
    // messages again.
    std::vector<std::string> errors() {
        StringList list;
        ckt_GetErrors(c, list);
        std::vector<std::string> out;
        for (auto& text : list) out.emplace_back(text.c_str());
        return out;
    }
    ParamExpressionList* instanceList() { return ckt_InstanceExpressions(inst->hostData); }
    PxInstance* rec() { return reinterpret_cast<PxInstance*>(inst); }
    PxModel* mrec() { return reinterpret_cast<PxModel*>(model); }

    CktCircuit* c = nullptr;
    GENmodel* model = nullptr;
    GENinstance* inst = nullptr;
    // Copied when the fixture is constructed, before a test can replace any service.
    CktEngineServices savedServices = ckt_GetEngineServices();
};

TEST_F(ParamExpressionTest, ConstantExpressionIsWrittenOnceAtTheFirstPass) {
    defineParam("rval", "500");
    ASSERT_EQ(setInstance(kValue, "2*rval"), 0);
    ASSERT_TRUE(ckt_HasInstanceParamExpressions(inst));
    EXPECT_EQ(rec()->value, 0.0);  // stored, not handed to the device

    // The two numbers are the first and last expression class to evaluate, both included, so 1 to
    // 3 takes in constants as well as swept expressions.
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_DOUBLE_EQ(rec()->value, 1000.0);
    EXPECT_EQ(instanceList()->head->done, 1);
    EXPECT_EQ(instanceList()->head->compiled->cls, kClassConstant);

    // Folded into the tree: a later change of rval does not reach the device.
    ASSERT_EQ(expr_SetParamValue(c, "rval", 700), 0);
    // A marker in the device field: if the pass wrote the finished expression again, this would
    // turn back into a number from the expression.
    rec()->value = -1;
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_EQ(rec()->value, -1.0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParamExpressionTest, InstanceGivenAnExpressionAfterAPassThatFoundNoneIsEvaluated) {
    defineParam("rval", "250");
    // Plain numbers and a bare parameter name leave no expression behind:
    // the pass has nothing to write.
    ParamValue plain(42.0);
    ASSERT_EQ(ckt_SetInstanceParam(c, inst, kValue, &plain, -1), 0);
    // This pass finds no expressions. It must not leave behind a note that the circuit has none,
    // or the expression added to R2 below would never be evaluated.
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_DOUBLE_EQ(rec()->value, 42.0);

    // A second instance, made later, with the only expression of the circuit.
    GENinstance* second = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, model, &second, "R2", 0), 0);
    ParamValue v;
    v.kind = PV_KIND_PARAMEXPR;
    v.scalar.text = "4*rval";
    ASSERT_EQ(ckt_SetInstanceParam(c, second, kValue, &v, -1), 0);
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    // 4 * 250 reaches the second instance, while R1 keeps its plain 42.
    EXPECT_DOUBLE_EQ(reinterpret_cast<PxInstance*>(second)->value, 1000.0);
    EXPECT_DOUBLE_EQ(rec()->value, 42.0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParamExpressionTest, BareParameterNameGoesToTheDeviceAsItsNumber) {
    defineParam("rval", "2*PI");
    // A name that stands for a constant .PARAM is resolved at once and leaves no record. A
    // parameter made with expr_DefineFixedParam behaves differently: the integer test sets the
    // bare name np and still has it re-evaluated in each pass.
    ASSERT_EQ(setInstance(kValue, "rval"), 0);
    EXPECT_FALSE(ckt_HasInstanceParamExpressions(inst));
    EXPECT_DOUBLE_EQ(rec()->value, 6.283185307179586);
}

TEST_F(ParamExpressionTest, SweptParameterIsReevaluatedInEverySweepPass) {
    // A fixed parameter can change between passes, so any expression that uses it falls into class
    // 3.
    ASSERT_EQ(expr_DefineFixedParam(c, "rs", 10), 0);
    ASSERT_EQ(setInstance(kValue, "rs*3"), 0);

    // The pass compiles and classifies the expression even though its class is out of range, so
    // cls is known afterwards while the device still holds 0.
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 2, nullptr));
    EXPECT_EQ(rec()->value, 0.0);  // class 3 lies outside 1..2
    EXPECT_EQ(instanceList()->head->compiled->cls, kClassSweep);

    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 3, 3, nullptr));
    EXPECT_DOUBLE_EQ(rec()->value, 30.0);
    ASSERT_EQ(expr_SetParamValue(c, "rs", 20), 0);
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 3, 3, nullptr));
    EXPECT_DOUBLE_EQ(rec()->value, 60.0);
    // A swept expression is never marked done; if it were, the second pass would have left the
    // device at 30 instead of 20 * 3 = 60.
    EXPECT_EQ(instanceList()->head->done, 0);
}

TEST_F(ParamExpressionTest, IntegerParameterTakesTheRoundedValue) {
    // A swept count reaches the device as an integer, not as a real's bits.
    ASSERT_EQ(expr_DefineFixedParam(c, "np", 2), 0);
    ASSERT_EQ(setModel(kCount, "np"), 0);
    struct Step {
        double np;
        int32_t count;
    };
    // 2.6 must give 3 and -1.5 must give -2, where plain truncation would give 2 and -1. 1e12 does
    // not fit into 32 bits and stops at the largest integer.
    for (const Step& s : {Step{2, 2}, Step{1, 1}, Step{2.6, 3}, Step{-1.5, -2}, Step{1e12, INT32_MAX}}) {
        ASSERT_EQ(expr_SetParamValue(c, "np", s.np), 0);
        EXPECT_TRUE(expr_EvaluateModelParams(c, 3, 3, nullptr));
        EXPECT_EQ(mrec()->count, s.count) << s.np;
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParamExpressionTest, TemperatureDependenceFollowsTheJobsSweep) {
    // With a job that sweeps temp the expression is of class 3 and follows
    // the circuit temperature pass by pass.
    CktEngineServices services = savedServices;
    // Answers yes for temp alone, which is enough to move an expression in temp to class 3.
    services.jobSweeps = [](JOB*, const char* keyword) { return std::strcmp(keyword, "temp") == 0; };
    // The stand-in job is no real job record: nothing may look inside it.
    services.isMultiRun = [](CktCircuit*) { return false; };
    ckt_SetEngineServices(services);
    // Only its address is used, so that the circuit appears to have a current job.
    static char dummyJob;
    c->currentJob = reinterpret_cast<JOB*>(&dummyJob);

    ASSERT_EQ(setInstance(kValue, "temp*2"), 0);
    // temp is in degrees Celsius and the circuit holds kelvin, so an offset of 50 gives 50 * 2 =
    // 100. Adding and subtracting the offset can lose the last digits, hence the comparison with a
    // tolerance.
    c->temperature = kCelsiusOffset + 50;
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 3, 3, nullptr));
    EXPECT_NEAR(rec()->value, 100.0, 1e-9);
    c->temperature = kCelsiusOffset + 60;
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 3, 3, nullptr));
    EXPECT_NEAR(rec()->value, 120.0, 1e-9);
}

TEST_F(ParamExpressionTest, TemperatureWithoutSweepIsConstant) {
    ASSERT_EQ(setInstance(kValue, "temp*2"), 0);
    c->temperature = kCelsiusOffset + 25;
    // No job is set here, so the same kind of expression falls into class 1: this pass evaluates
    // that class alone, writes 25 * 2 = 50 and marks the record done.
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 1, nullptr));
    EXPECT_NEAR(rec()->value, 50.0, 1e-9);
    EXPECT_EQ(instanceList()->head->done, 1);
}

TEST_F(ParamExpressionTest, CircuitDependentTextIsHandedToARealVariantParameter) {
    // v(a) has no value before the circuit is solved. The parameter is of the real-variant type,
    // so the pass hands over the text unchanged, with 1k not worked out, and the device keeps it.
    ASSERT_EQ(setInstance(kVariant, "1k+v(a)*10"), 0);
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_EQ(rec()->variantKind, PV_KIND_EXPRTEXT);
    EXPECT_STREQ(rec()->variantText, "1k+v(a)*10");
    // The text needs handing over only once, so the record counts as done although no number was
    // ever computed.
    EXPECT_EQ(instanceList()->head->done, 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParamExpressionTest, CircuitDependentTextIsRefusedElsewhere) {
    // value and mp are plain reals, which cannot take text, so the same kind of expression makes
    // the pass return false and leaves a message.
    ASSERT_EQ(setInstance(kValue, "2*v(a)"), 0);
    ASSERT_EQ(setModel(kMp, "v(a)"), 0);
    EXPECT_FALSE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_FALSE(expr_EvaluateModelParams(c, 1, 3, nullptr));
    const auto e = errors();
    ASSERT_EQ(e.size(), 2u);
    const std::string circuitDependent =
        "Circuit dependent variables (e.g. v(node)) are not allowed in instance or model parameters";
    // Each message is searched for in the whole list, so the test does not fix the order in which
    // they were added.
    EXPECT_NE(std::find(e.begin(), e.end(),
                        "Instance 'R1', parameter 'value': Cannot evaluate expression '2*v(a)'\n" + circuitDependent),
              e.end());
    EXPECT_NE(std::find(e.begin(), e.end(),
                        "Model 'pm', parameter 'mp': Cannot evaluate expression 'v(a)'\n" + circuitDependent),
              e.end());
    // Reported once: the records are done.
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_TRUE(expr_EvaluateModelParams(c, 1, 3, nullptr));
    EXPECT_EQ(errors().size(), 2u);
}

TEST_F(ParamExpressionTest, UnknownNamesAndSyntaxErrorsAreReported) {
    ASSERT_EQ(setInstance(kValue, "zz+1"), 0);
    ASSERT_EQ(setInstance(kPositive, "2*(3"), 0);
    // The first failure does not stop the pass: both expressions are tried and each leaves its own
    // message.
    EXPECT_FALSE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    const auto e = errors();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(
        std::find(e.begin(), e.end(),
                  "Instance 'R1', parameter 'value': Cannot evaluate expression 'zz+1'\nUnknown parameter 'zz'\n"),
        e.end());
    const std::string syntax = "Instance 'R1', parameter 'pos': Cannot evaluate expression '2*(3'\nSyntax error";
    // Only the start is compared, since the parser's detail follows it, and either message may
    // come first.
    EXPECT_TRUE(e[0].rfind(syntax, 0) == 0 || e[1].rfind(syntax, 0) == 0);
}

TEST_F(ParamExpressionTest, UserTextNeverActsAsAFormat) {
    // The text contains printf conversions. It must appear in the message character for character;
    // used as a format, %s and %n would ask for arguments that nobody passed.
    ASSERT_EQ(setInstance(kValue, "%s%n+1"), 0);
    EXPECT_FALSE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("Instance 'R1', parameter 'value': Cannot evaluate expression '%s%n+1'\n", 0), 0u);
}

TEST_F(ParamExpressionTest, ModelGivenANumberKeepsItWhenItsExpressionFails) {
    // The order matters: the number is stored first, then an expression for the same parameter
    // that cannot be evaluated. The number then stands and the failure of mp is not reported,
    // though the pass still returns false.
    ParamValue number(5.0);
    ASSERT_EQ(ckt_SetModelParam(c, model, kMp, &number, 0, -1), 0);
    ASSERT_EQ(setModel(kMp, "nosuch*2"), 0);
    ASSERT_EQ(setModel(kMq, "nosuch*3"), 0);
    EXPECT_FALSE(expr_EvaluateModelParams(c, 1, 3, nullptr));
    EXPECT_EQ(mrec()->mp, 5.0);
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);  // only mq, which had no number
    EXPECT_EQ(e[0], "Model 'pm', parameter 'mq': Cannot evaluate expression 'nosuch*3'\nUnknown parameter 'nosuch'\n");
}

TEST_F(ParamExpressionTest, AValueTheDeviceRefusesIsReported) {
    defineParam("rval", "500");
    // -500 evaluates without trouble but pxParam answers 11 to a negative number, so the error
    // comes from the device and not from the expression.
    ASSERT_EQ(setInstance(kPositive, "-rval"), 0);
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));  // evaluation errors leave the answer
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(
        e[0].rfind("Instance 'R1', parameter 'pos': Cannot evaluate expression '-rval'\nThe value was not accepted", 0),
        0u);
}

TEST_F(ParamExpressionTest, ANewExpressionReplacesTheOldOneForTheSameTarget) {
    defineParam("rval", "500");
    ASSERT_EQ(setInstance(kValue, "rval*3"), 0);
    ASSERT_EQ(setInstance(kValue, "rval*4"), 0);
    ASSERT_EQ(setInstance(kPositive, "rval+1"), 0);
    // Three sets leave two records, because the second expression for value took the place of the
    // first. Had both stayed, the device could have ended up with 500 * 3 = 1500 instead of 2000.
    ASSERT_EQ(instanceList()->count, 2);
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 3, nullptr));
    EXPECT_DOUBLE_EQ(rec()->value, 2000.0);
    EXPECT_DOUBLE_EQ(rec()->positive, 501.0);
}

TEST_F(ParamExpressionTest, ExpressionsForTolMatchAndLotAreRefused) {
    // Refused at the time of the set, before anything is stored, so no later pass has to deal with
    // it. 7 is the code for a bad parameter that pxParam uses too.
    EXPECT_EQ(setInstance(PARAM_ID_TOL, "0.1*2"), 7);
    EXPECT_EQ(setInstance(PARAM_ID_LOT, "abc"), 7);
    EXPECT_FALSE(ckt_HasInstanceParamExpressions(inst));
    EXPECT_FALSE(errors().empty());
}

TEST_F(ParamExpressionTest, ModelCopyTakesOnlyExpressionsStillToEvaluate) {
    ASSERT_EQ(expr_DefineFixedParam(c, "rs", 2), 0);
    ASSERT_EQ(setModel(kMp, "rs*2"), 0);  // class 3: evaluated again in each sweep pass
    ASSERT_EQ(setModel(kMq, "3*4"), 0);   // constant: done after the first pass
    // After this pass mq is done and its value 12 sits in the model record, so it travels as a
    // given number. mp stays open and must travel as an expression.
    EXPECT_TRUE(expr_EvaluateModelParams(c, 1, 3, nullptr));
    EXPECT_EQ(mrec()->mq, 12.0);
    EXPECT_EQ(mrec()->mp, 4.0);

    GENmodel* copy = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, pxType(), &copy, "pm2", "", "", 0), 0);
    ckt_CopyModelParams(c, copy, model);
    ParamExpressionList* list = copy->hostData->expressions;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    // The copied record has to name the copy as its owner; if it still pointed to the source
    // model, the sweep pass below would write 5 * 2 = 10 into the wrong record.
    EXPECT_EQ(list->head->paramId, kMp);
    EXPECT_EQ(list->head->text, "rs*2");
    EXPECT_EQ(list->head->instance, nullptr);
    EXPECT_EQ(list->head->model, copy);

    ASSERT_EQ(expr_SetParamValue(c, "rs", 5), 0);
    EXPECT_TRUE(expr_EvaluateModelParams(c, 3, 3, nullptr));
    EXPECT_EQ(reinterpret_cast<PxModel*>(copy)->mp, 10.0);
}

TEST_F(ParamExpressionTest, RandomKeysNameTheOwnerAndItsTolerances) {
    // tol and lot are set first because their values become parts of the keys.
    ParamValue tol(0.05);
    ASSERT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_TOL, &tol, -1), 0);
    ParamValue lot;
    lot.scalar.text = "L1";
    ASSERT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_LOT, &lot, -1), 0);
    ASSERT_EQ(setInstance(kValue, "1k"), 0);
    ParamExpression& r = *instanceList()->head;

    RandomVarKeys keys;
    expr_FillParamRandomKeys(r, &g_px, inst, true, keys);
    EXPECT_EQ(keys.ownerKey, "Refdes:R1/Inst:PxDev");
    // The lot keys hold the lot name in place of the part name, so parts in the same lot with the
    // same device type get equal keys, while ownerKey stays individual.
    EXPECT_EQ(keys.lotOwnerKey, "Lot:L1/Inst:PxDev");
    EXPECT_EQ(keys.lotParamKey, "Lot:L1/Inst:PxDev/DevParam:value");
    EXPECT_EQ(keys.termKey, "Refdes:R1/Tol:0.05/Inst:PxDev/DevParam:value");

    // A model parameter is keyed by the model's first instance.
    ASSERT_EQ(setModel(kMq, "2"), 0);
    // The false marks a model parameter: the keys then say Model instead of Inst. The part name
    // and the tolerance still come from the instance passed in.
    expr_FillParamRandomKeys(*model->hostData->expressions->head, &g_px, model->firstInstance, false, keys);
    EXPECT_EQ(keys.termKey, "Refdes:R1/Tol:0.05/Model:PxDev/DevParam:mq");
    // Without an instance there is nothing to name the owner with. The keys still hold the texts
    // of the call above, so this also checks that old content is cleared.
    expr_FillParamRandomKeys(*model->hostData->expressions->head, &g_px, nullptr, false, keys);
    EXPECT_TRUE(keys.ownerKey.empty() && keys.termKey.empty() && keys.lotParamKey.empty());
}

TEST_F(ParamExpressionTest, ListingHelpersReadValueAndNominalEvaluation) {
    defineParam("rval", "250");
    ASSERT_EQ(setInstance(kValue, "rval*4"), 0);
    ParamExpression& r = *instanceList()->head;
    // Evaluating the record gives its number without storing it, so the device still reads 0 until
    // the pass has written 250 * 4.
    EXPECT_DOUBLE_EQ(r.evaluate(c), 1000.0);
    EXPECT_EQ(expr_ReadParamValue(r, c), 0.0);
    EXPECT_TRUE(expr_EvaluateInstanceParams(c, 1, 1, nullptr));
    EXPECT_DOUBLE_EQ(expr_ReadParamValue(r, c), 1000.0);
    EXPECT_FALSE(expr_ParamIsVector(r));
}

// Expression state belongs to its circuit and goes with it.
// A readback variable reads its instance quantity through the circuit's
// parameter asks, negated when asked to; a quantity the instance cannot
// answer reads 0.
TEST_F(ParamExpressionTest, ReadbackVariablesAskTheInstance) {
    ParamValue v(470.0);
    ASSERT_EQ(ckt_SetInstanceParam(c, inst, kValue, &v, -1), 0);
    // The name is the same for both variables; the last argument alone decides the sign.
    ReadbackVariable plain("R1#value", c, inst, kValue, false);
    ReadbackVariable negated("R1#value", c, inst, kValue, true);
    // pos is listed as readable, but its id is no offset and PxDev's ask function serves offsets,
    // so the variable falls back to 0.
    ReadbackVariable refused("R1#pos", c, inst, kPositive, false);
    EXPECT_EQ(plain.value(0), 470.0);
    EXPECT_EQ(negated.value(0), -470.0);
    // Index 1 gives 0: the quantity itself is found only at index 0.
    EXPECT_EQ(plain.value(1), 0.0);
    EXPECT_EQ(refused.value(0), 0.0);
}

TEST(CircuitExpressionState, ParametersArePerCircuitAndFreedWithIt) {
    CktCircuit* a = nullptr;
    CktCircuit* b = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&a, "a", nullptr, 0), 0);
    ASSERT_EQ(ckt_NewCircuit(&b, "b", nullptr, 0), 0);
    ASSERT_EQ(expr_DefineFixedParam(a, "only_a", 1.5), 0);
    double v = -1;
    EXPECT_EQ(expr_GetParamValue(a, "only_a", &v), 0);
    EXPECT_EQ(v, 1.5);
    // The second circuit must not see the parameter; 12 is the answer for an unknown name.
    EXPECT_EQ(expr_GetParamValue(b, "only_a", &v), 12);
    ckt_DeleteCircuit(b);

    // Circuits made after a deletion (often at the same address) start clean.
    for (int i = 0; i < 4; ++i) {
        CktCircuit* fresh = nullptr;
        ASSERT_EQ(ckt_NewCircuit(&fresh, "fresh", nullptr, 0), 0);
        EXPECT_EQ(expr_GetParamValue(fresh, "only_b", &v), 12);
        ASSERT_EQ(expr_DefineFixedParam(fresh, "only_b", 2.0), 0);  // would answer 3 on stale state
        ckt_DeleteCircuit(fresh);
    }
    ckt_DeleteCircuit(a);
}

}  // namespace

namespace {
TEST(EvaluatorTable, InitHookFillsItAndEvaluationWorksEitherWay) {
    // The test process never runs the engine's hooks before this point:
    // evaluations made so far filled the table on first use.
    ExprMessages messages;
    std::unique_ptr<INPparseTree> tree;
    const char* text = "1+2*3";
    expr_ParseExpression(nullptr, &text, tree, messages, 0, 0);
    ASSERT_TRUE(tree);
    double v = 0;
    // The expression holds nothing but constants, so it can be evaluated without a circuit.
    ASSERT_EQ(tree->evaluate(nullptr, &v, nullptr), 0);
    EXPECT_EQ(v, 7.0);

    // Taken by reference so that the table entries themselves are cleared. The hook then has to
    // refill every one of them, or the second evaluation would have no function to call.
    for (auto& e : exprNodeEvaluators) e = nullptr;
    EXPECT_GE(executeAutoFunction("Init"), 1);
    for (auto e : exprNodeEvaluators) ASSERT_NE(e, nullptr);
    ASSERT_EQ(tree->evaluate(nullptr, &v, nullptr), 0);
    EXPECT_EQ(v, 7.0);
}
}  // namespace

namespace {
TEST(CircuitNameSpace, GrowsTo1597BucketsWithThe5010thName) {
    CktCircuit* c = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&c, "ns", nullptr, 0), 0);
    CktNameSpace& ns = expr_GetNameSpace(c);
    const int before = ns.table.entryCount();  // the ground node is registered at creation
    ASSERT_EQ(ns.table.bucketCount(), 1001);
    int added = before;
    // Counts on from the entries already present, so that the table holds exactly 5009 names, the
    // last size that keeps 1001 buckets.
    for (int i = 0; added < 5009; ++i, ++added) expr_AddNameKind(c, "n" + std::to_string(i), kNameParam);
    EXPECT_EQ(ns.table.bucketCount(), 1001);
    expr_AddNameKind(c, "LAST", kNameModel);
    EXPECT_EQ(ns.table.entryCount(), 5010);
    EXPECT_EQ(ns.table.bucketCount(), 1597);
    // N0 was added before the growth and LAST caused it; finding both shows that the old entries
    // were relinked into the new buckets and that the newest was not lost.
    int kind = -1;
    expr_LookupName(c, "N0", &kind);
    EXPECT_EQ(kind, kNameParam);
    expr_LookupName(c, "last", &kind);
    EXPECT_EQ(kind, kNameModel);
    ckt_DeleteCircuit(c);
}

// Names are compared whole and without regard to case, also when the asking
// text is a piece of a longer one; kinds of one name add up.
TEST(CircuitNameSpace, MatchesWholeNamesOnlyAndKeepsTheFirstSpelling) {
    CktCircuit* c = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&c, "ns", nullptr, 0), 0);
    // The second call finds the entry of the first despite the other letter case, adds its kind
    // and keeps the spelling R10. A lookup then answers kNameSeveral, as one kind no longer
    // describes the name.
    expr_AddNameKind(c, "R10", kNameInstance);
    expr_AddNameKind(c, "r10", kNameNode);
    const std::string longName(5000, 'q');  // longer than one arena block
    expr_AddNameKind(c, longName, kNameParam);
    struct Case {
        std::string_view name;
        int kind;
    } cases[] = {{"R10", kNameSeveral},
                 {"r10", kNameSeveral},
                 {"R1", kNameUnknown},
                 {"R100", kNameUnknown},
                 {std::string_view("R10x", 3), kNameSeveral},
                 {std::string_view(longName).substr(1), kNameUnknown},
                 {longName, kNameParam}};
    for (const Case& k : cases) {
        int kind = -1;
        expr_LookupName(c, k.name, &kind);
        EXPECT_EQ(kind, k.kind) << k.name.size() << " " << k.name.substr(0, 8);
    }
    // 0 means yes and 12 no. The question is put for a single kind, so it still gets a clear
    // answer for a name with several.
    EXPECT_EQ(expr_NameHasKind(c, "R10", kNameInstance), 0);
    EXPECT_EQ(expr_NameHasKind(c, "R10", kNameModel), 12);
    const CktNameSpace::Entry* e = expr_GetNameSpace(c).find("r10");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "R10");
    ckt_DeleteCircuit(c);
}
}  // namespace

namespace {
// Entries keep their hash and kind bits, not their length: names of one
// spelling but for length, keys holding a NUL (the name they begin with),
// names with several kinds, and names found again after growth relinked
// them, each in another letter case.
TEST(CircuitNameSpace, ComparesWholeNamesAndKeepsEveryKindBit) {
    CktCircuit* c = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&c, "ns", nullptr, 0), 0);
    // The lengths 44, 300 and 556 are 256 apart, so a length cut down to one byte would be 44 for
    // all three and could not tell these names apart.
    const std::string shortName(44, 'q'), longName(300, 'q'), longer(556, 'q'), shortUpper(44, 'Q');
    expr_AddNameKind(c, shortName, kNameParam);
    expr_AddNameKind(c, longName, kNameModel);
    expr_AddNameKind(c, "ab", kNameNode);
    expr_AddNameKind(c, "abc", kNameUserFunction);
    // The view is five characters long, but the name ends at the first NUL.
    expr_AddNameKind(c, std::string_view("Cd\0ef", 5), kNameInstance);  // registers "Cd"
    for (int kind : {kNameNode, kNameParam, kNameInstance, kNameModel, kNameUserFunction})
        expr_AddNameKind(c, "every", kind);
    struct Case {
        std::string_view name;
        int kind;
    } cases[] = {{shortName, kNameParam},
                 {shortUpper, kNameParam},
                 {longName, kNameModel},
                 {longer, kNameUnknown},
                 {std::string_view("ab\0cd", 5), kNameNode},
                 {std::string_view("AB\0", 3), kNameNode},
                 {"a", kNameUnknown},
                 {"AB", kNameNode},
                 {"ABC", kNameUserFunction},
                 {"abcd", kNameUnknown},
                 {"cd", kNameInstance},
                 {std::string_view("CD\0xy", 5), kNameInstance},
                 {"EVERY", kNameSeveral}};
    for (const Case& k : cases) {
        int kind = -1;
        expr_LookupName(c, k.name, &kind);
        EXPECT_EQ(kind, k.kind) << k.name.size();
    }
    std::list<int> kinds;
    expr_NameKinds(c, "Every", kinds);
    // The list is compared in order, so the sequence of the kinds is part of what is checked.
    EXPECT_EQ(kinds, (std::list<int>{kNameNode, kNameParam, kNameInstance, kNameModel, kNameUserFunction}));
    // Tries each kind number from 0 to 6; only the registered one may answer 0.
    for (int kind = 0; kind < 7; ++kind)
        EXPECT_EQ(expr_NameHasKind(c, "ABC", kind), kind == kNameUserFunction ? 0 : 12) << kind;
    // Past two growths every name is found, in either case, with its kind.
    for (int i = 0; i < 12000; ++i) expr_AddNameKind(c, "Net" + std::to_string(i), i % 2 ? kNameNode : kNameInstance);
    EXPECT_GT(expr_GetNameSpace(c).table.bucketCount(), 1597);
    // The step is odd, so i is even and odd in turn and names of both kinds are sampled.
    for (int i = 0; i < 12000; i += 7) {
        int kind = -1;
        expr_LookupName(c, "nET" + std::to_string(i), &kind);
        ASSERT_EQ(kind, i % 2 ? kNameNode : kNameInstance) << i;
    }
    // The 300-letter name was added before any growth and is asked for in capitals, so its hash
    // must neither depend on case nor have been lost in the relinking.
    int kind = -1;
    expr_LookupName(c, std::string(300, 'Q'), &kind);
    EXPECT_EQ(kind, kNameModel);
    ckt_DeleteCircuit(c);
}

TEST(VariableTable, NameIndexGrowsTo1597BucketsWithThe5010thName) {
    CktCircuit* c = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&c, "vars", nullptr, 0), 0);
    VariableContext& ctx = expr_GetVariableContext(c);
    ASSERT_EQ(ctx.size(), 7);  // the built-in constants
    // The 7 constants count towards the size, so 5002 parameters, p0 to p5001, bring the index to
    // 5009 entries without growth. The next definition is the 5010th.
    for (int i = 0; ctx.size() < 5009; ++i) ASSERT_EQ(expr_DefineFixedParam(c, "p" + std::to_string(i), i), 0);
    EXPECT_EQ(ctx.index.bucketCount(), 1001);
    ASSERT_EQ(expr_DefineFixedParam(c, "last", -1), 0);
    EXPECT_EQ(ctx.index.bucketCount(), 1597);
    double v = 0;
    // Looked up after the growth and in the other letter case: p17 was defined with its own
    // number, and the built-in pi was there before any of them.
    EXPECT_EQ(expr_GetParamValue(c, "P17", &v), 0);
    EXPECT_EQ(v, 17.0);
    EXPECT_EQ(expr_GetParamValue(c, "pi", &v), 0);
    EXPECT_EQ(v, 3.141592653589793);
    ckt_DeleteCircuit(c);
}
}  // namespace
