// The parameter passes of Monte Carlo and case jobs over netlists: the
// keys of the random variables, the values they share or do not share in
// a run, and the tolerances rewritten into distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/RandomVarTable.h"
#include "RiTestSupport.h"
#include "analysis/JobRunner.h"
#include "analysis/MonteCarlo.h"
#include "expr/RandomGenerator.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/StringList.h"

namespace {

// Each test builds a small netlist from strings, builds the table of random variables and then
// reads device values back, either at once or after stepping through runs. The order matters: the
// table is built before the first run, and that pass evaluates every distribution at its nominal
// value. A run then advances the seed and evaluates the circuit's parameters again, which changes
// the values the tests read. Tests that compare several runs also reset the generator to a fixed
// seed first.
CktCircuit* circuitOf(const RiBuild& b) { return b.deck->circuit(); }

// Copies the text of each list node into a string, so the result does not depend on the local
// list.
std::vector<std::string> tableOf(const RiBuild& b) {
    StringList lines;
    expr_ListRandomVariables(lines, circuitOf(b));
    std::vector<std::string> out;
    for (StringListNode* n = lines.head; n; n = n->next) out.emplace_back(n->text.c_str());
    return out;
}

// Reads the resistance as the latest evaluation left it, so a value kept from one run must be
// saved before the next.
double r(const RiBuild& b, const char* name) { return askInstance(b, name, "resistance"); }

// One Monte Carlo step, as the job runner starts it.
void nextRun(const RiBuild& b) {
    // The seed has to advance before the evaluation, because the draws of the run are made during
    // it. A failing ASSERT here leaves only this helper; the calling test goes on.
    expr_NextSeed();
    ASSERT_EQ(ana_EvaluateRunParameters(circuitOf(b), 0), 0) << b.messages();
}

// A key is built from the distribution, the device, its type and the parameter. R2 calls gauss
// twice for one parameter, so its second call needs "/Term:2" to stay distinct, while the first
// carries no term number. One call in R1 and two in R2 make the three entries.
TEST(MonteCarloPasses, KeysOfPlainCallsAndOfTheSecondTermOfAnExpression) {
    RiBuild b = build(
        {"t", "V1 1 0 1", "R1 1 0 {1k*gauss(0.1)}", "R2 1 0 {1k*gauss(0.1)*gauss(0.1)}", ".op sweep case=1", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    const std::vector<std::string> t = tableOf(b);
    auto has = [&](const std::string& line) { return std::find(t.begin(), t.end(), line) != t.end(); };
    EXPECT_EQ(t.size(), 3u) << ::testing::PrintToString(t);
    EXPECT_TRUE(has("PDF:gauss/Refdes:R1/Inst:Resistor/DevParam:resistance ; U")) << ::testing::PrintToString(t);
    EXPECT_TRUE(has("PDF:gauss/Refdes:R2/Inst:Resistor/DevParam:resistance ; U"));
    EXPECT_TRUE(has("PDF:gauss/Refdes:R2/Inst:Resistor/DevParam:resistance/Term:2 ; U"));
    // The collecting pass is nominal.
    EXPECT_DOUBLE_EQ(r(b, "R1"), 1000.0);
    // Each gauss call gives 1 in the collecting pass, so 1k*1*1 is 1000.
    EXPECT_DOUBLE_EQ(r(b, "R2"), 1000.0);
}

TEST(MonteCarloPasses, ANegativeIndexSharesOneValueAcrossDevicesAndAPositiveOneDoesNot) {
    RiBuild b = build({"t", "V1 1 0 1", "R1 1 0 {1k*gauss(0.1,-1)}", "R2 1 0 {1k*gauss(0.1,-1)}",
                       "R3 1 0 {1k*gauss(0.1,2)}", "R4 1 0 {1k*gauss(0.1,2)}", ".op sweep monte=3", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    // A fixed seed makes the draws repeat from one execution to the next, so the inequality checks
    // below cannot fail by chance.
    expr_ResetRandomGenerator(5);
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    // Zero equals no resistance here, so the first run passes the comparison and the later ones
    // are held against their predecessor.
    double previous = 0.0;
    for (int run = 0; run < 3; ++run) {
        nextRun(b);
        EXPECT_DOUBLE_EQ(r(b, "R1"), r(b, "R2"));
        EXPECT_NE(r(b, "R1"), 1000.0);
        EXPECT_NE(r(b, "R3"), r(b, "R4"));
        EXPECT_NE(r(b, "R1"), previous);  // each run draws anew
        previous = r(b, "R1");
    }
}

// The lot name decides who shares a gaussL draw: R1 and R2 name L1, R3 names L2.
TEST(MonteCarloPasses, ResistorsOfOneLotShareTheLotMultiplierOfARun) {
    RiBuild b = build({"t", "V1 1 0 1", "R1 1 0 {1k*gaussL(0.05)} lot=L1", "R2 1 0 {2k*gaussL(0.05)} lot=L1",
                       "R3 1 0 {1k*gaussL(0.05)} lot=L2", ".op sweep monte=3", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    expr_ResetRandomGenerator(7);
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    double previous = 0.0;
    for (int run = 0; run < 3; ++run) {
        nextRun(b);
        // Dividing by the nominal values 2k and 1k leaves the bare multipliers, which must agree
        // apart from rounding.
        EXPECT_NEAR(r(b, "R2") / 2000.0, r(b, "R1") / 1000.0, 1e-15);
        EXPECT_NE(r(b, "R3"), r(b, "R1"));
        EXPECT_NE(r(b, "R1"), previous);
        previous = r(b, "R1");
    }
}

// The position of the lines matters: a later test inserts at index 3, between R1 and the .op line.
const std::vector<std::string> kToleranceDeck = {"t", "V1 1 0 1", "R1 1 0 1k tol=0.05 match=0.01 lot=L1",
                                                 ".op sweep monte=3", ".end"};

TEST(MonteCarloPasses, AnInstanceToleranceIsNominalAtFirstAndQualifiesItsLot) {
    RiBuild b = build(kToleranceDeck);
    ASSERT_TRUE(b.ok) << b.messages();
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    EXPECT_DOUBLE_EQ(r(b, "R1"), 1000.0);
    GENinstance* inst = instanceOf(b, "R1");
    ASSERT_NE(inst, nullptr);
    // The tolerance becomes part of the lot name, so L1 with tol 0.05 is a different lot from L1
    // with another tolerance.
    EXPECT_EQ(std::string(ckt_InstanceLot(inst->hostData)),
              std::string("L1/tol:") + sp_ConvertRealToJSEng(0.05, 6).c_str());
    EXPECT_TRUE(tableOf(b).empty());  // a pure Monte Carlo job registers nothing
    nextRun(b);
    const double first = r(b, "R1");
    EXPECT_NE(first, 1000.0);
    // The limits multiply the 5 % tolerance by the 1 % match and add a slack of 0.1 %: about 939.6
    // below and 1061.6 above.
    EXPECT_GT(first, 1000.0 * 0.95 * 0.99 * 0.999);
    EXPECT_LT(first, 1000.0 * 1.05 * 1.01 / 0.999);
}

TEST(MonteCarloPasses, RevisionsReachTheToleranceVariablesOnlyWithTheOverride) {
    std::vector<std::string> deck = kToleranceDeck;
    // The revisions fix the relative position of the draws: 1 puts the gaussLE factor at its full
    // tolerance, 0 leaves the gaussE factor at 1.
    deck.insert(deck.begin() + 3, ".revise PDF:gaussLE/* rel 1 PDF:gaussE/* rel 0");
    std::vector<std::string> withOption = deck;
    // Inserting at index 3 again puts the option ahead of the .revise line.
    withOption.insert(withOption.begin() + 3, ".options overrideMCbug704");
    {
        RiBuild b = build(withOption);
        ASSERT_TRUE(b.ok) << b.messages();
        ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
        // With the option, the two distributions made from tol and match are registered, in
        // contrast to the empty table of the second block.
        EXPECT_EQ(tableOf(b).size(), 2u) << ::testing::PrintToString(tableOf(b));
        for (int run = 0; run < 3; ++run) {
            nextRun(b);
            // The revised positions are constant, so every run gives 1000 * 1.05 * 1 = 1050.
            EXPECT_NEAR(r(b, "R1"), 1050.0, 1e-9);  // (1 + 0.05)^1 (1 + 0.01)^0
        }
    }
    {
        RiBuild b = build(deck);
        ASSERT_TRUE(b.ok) << b.messages();
        ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
        EXPECT_TRUE(tableOf(b).empty());
        nextRun(b);
        // Without the option the revisions do not take hold and the value is drawn, so it misses
        // 1050.
        EXPECT_GT(std::fabs(r(b, "R1") - 1050.0), 1e-9);
    }
}

TEST(MonteCarloPasses, InstancesOfAModelWithToleranceGetPrivateCopiesAfterTheFirst) {
    RiBuild b = build({"t", "V1 1 0 1", ".model M R tc1=0.001", "R1 1 0 M 1k", "R2 1 0 M 1k", "R3 1 0 M 1k",
                       ".op sweep monte=2", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    GENinstance* r1 = instanceOf(b, "R1");
    ASSERT_NE(r1, nullptr);
    GENmodel* m = r1->model;
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindModelParam("tc1", m, &p));
    ParamValue tol;
    tol.kind = PV_KIND_REAL;
    tol.scalar.real = 0.1;
    // The tolerance has to be in place before the table is built, since the copies checked below
    // depend on it.
    ASSERT_EQ(ckt_SetModelParam(circuitOf(b), m, p->paramId, &tol, 1, -1), 0);
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    // The first instance of the netlist keeps the model.
    EXPECT_EQ(modelNameOf(b, "R1"), "M");
    EXPECT_EQ(modelNameOf(b, "R2"), "M.R2");
    EXPECT_EQ(modelNameOf(b, "R3"), "M.R3");
    // The instance lists are split along with the names: M keeps R1 alone, and a copy holds just
    // its own instance.
    EXPECT_EQ(m->firstInstance, r1);
    EXPECT_EQ(r1->next, nullptr);
    GENinstance* r3 = instanceOf(b, "R3");
    EXPECT_EQ(r3->model->firstInstance, r3);
    EXPECT_TRUE(r3->model->hostData->toleranceCopy);
    EXPECT_FALSE(m->hostData->toleranceCopy);
    // Every instance's lot is the model's name: the L forms share per model.
    for (const char* name : {"R1", "R2", "R3"}) EXPECT_STREQ(ckt_InstanceLot(instanceOf(b, name)->hostData), "M");
    // Each copy carries the tolerance as a distribution of its own.
    nextRun(b);
    ParamValue a, c;
    ASSERT_EQ(ckt_AskModelParam(circuitOf(b), r3->model, p->paramId, &a), 0);
    ASSERT_EQ(ckt_AskModelParam(circuitOf(b), instanceOf(b, "R2")->model, p->paramId, &c), 0);
    // The value has left its nominal 0.001, and R2 and R3 differ because each copy draws for
    // itself.
    EXPECT_NE(a.scalar.real, 0.001);
    EXPECT_NE(a.scalar.real, c.scalar.real);
}

// The netlist already defines M.R2, the name the copy for R2 would get, so a suffix must be added
// rather than that model being reused.
TEST(MonteCarloPasses, ACopyNameThatIsTakenGetsTheCounter) {
    RiBuild b = build({"t", "V1 1 0 1", ".model M R tc1=0.001", ".model M.R2 R", "R1 1 0 M 1k", "R2 1 0 M 1k",
                       ".op sweep monte=2", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    GENmodel* m = instanceOf(b, "R1")->model;
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindModelParam("tc1", m, &p));
    ParamValue tol;
    tol.kind = PV_KIND_REAL;
    tol.scalar.real = 0.1;
    ASSERT_EQ(ckt_SetModelParam(circuitOf(b), m, p->paramId, &tol, 1, -1), 0);
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    const std::string name = modelNameOf(b, "R2");
    EXPECT_EQ(name.rfind("M.R2.", 0), 0u) << name;
    // "M.R2." has five characters, so a longer name proves that something follows the last point.
    EXPECT_GT(name.size(), 5u);
}

// Without a sweep neither the tolerance nor the explicit gauss call moves a value, even after
// another evaluation of the parameters.
TEST(MonteCarloPasses, APlainJobWithTolerancesStaysNominal) {
    RiBuild b = build({"t", "V1 1 0 1", "R1 1 0 1k tol=0.05", "R2 1 0 {1k*gauss(0.1)}", ".op", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    ASSERT_EQ(expr_BuildRandomVariableTable(circuitOf(b)), 0) << b.messages();
    EXPECT_DOUBLE_EQ(r(b, "R1"), 1000.0);
    EXPECT_DOUBLE_EQ(r(b, "R2"), 1000.0);
    ASSERT_EQ(ana_EvaluateRunParameters(circuitOf(b), 2), 0);
    EXPECT_DOUBLE_EQ(r(b, "R2"), 1000.0);
}

}  // namespace
