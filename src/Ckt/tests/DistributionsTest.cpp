// The distribution functions as a parameter pass evaluates them: nominal,
// collecting and random passes, one value per key in a pass, revisions of
// every mode, case stepping, and the failures of the E forms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/RandomVarTable.h"
#include "Ckt/tests/ScopedCircuit.h"
#include "expr/ExprEval.h"
#include "expr/ParseTree.h"
#include "expr/RandomGenerator.h"

namespace {

// The code starts at -1, so a text that failed to parse cannot be taken for a successful
// evaluation, which gives 0.
struct Evaluation {
    int code = -1;
    double value = 0.0;
};

// Evaluates text as a pass would, with the context (none: outside a pass).
Evaluation evaluate(CktCircuit* c, const char* text, RandomVarContext* random, RandomVarKeys* keys = nullptr) {
    std::unique_ptr<INPparseTree> tree;
    ExprMessages messages;
    EXPECT_TRUE(expr_ParseExpressionChecked(c, text, tree, 0, messages)) << text;
    Evaluation e;
    if (!tree) return e;
    RandomVarKeys none;
    // Terms are counted afresh for each text. Without the reset, evaluating the same text again
    // with the same keys would not start from the first term, and it could miss the value cached
    // for it.
    if (keys) keys->termCount = 0;
    EvalContext ctx{c, random, keys ? keys : &none};
    // A null context stands for evaluation outside a pass; it is passed only when the caller gave
    // neither a pass nor keys.
    e.code = tree->evaluate(c, &e.value, random || keys ? &ctx : nullptr);
    return e;
}

// A new context is nominal until told otherwise, so the flag has to be cleared. Each call returns
// a context with no values yet, which makes it a new pass.
RandomVarContext randomPass() {
    RandomVarContext rc(101);
    rc.nominal = false;
    return rc;
}

TEST(Distributions, OneOutsideAPassAndInNominalPassesWhichDrawNothing) {
    ScopedCircuit c;
    expr_ResetRandomGenerator(5);
    EXPECT_DOUBLE_EQ(evaluate(c, "gauss(0.1)", nullptr).value, 1.0);
    // The seed word works as a draw detector: it still holds the 5 set above, so the evaluation
    // took nothing from the generator.
    EXPECT_EQ(expr_RandomSeedWord(), 5);
    RandomVarContext nominal(101);
    EXPECT_DOUBLE_EQ(evaluate(c, "gauss(0.1)", &nominal).value, 1.0);
    EXPECT_EQ(expr_RandomSeedWord(), 5);
    EXPECT_FALSE(nominal.cache);  // nothing registered
    RandomVarContext collecting(101);
    // The context is still nominal, so the result stays 1.0, but collecting makes the evaluation
    // draw and register its variable.
    collecting.collect = true;
    EXPECT_DOUBLE_EQ(evaluate(c, "gauss(0.1)", &collecting).value, 1.0);
    EXPECT_NE(expr_RandomSeedWord(), 5);  // drawn, and registered
    ASSERT_TRUE(collecting.cache);
    // Without owner keys the variable is called "PDF:", the function name and a slash.
    EXPECT_NE(collecting.cache->find("PDF:gauss/"), nullptr);
}

TEST(Distributions, RangesOfTheDrawsInARandomPass) {
    ScopedCircuit c;
    expr_ResetRandomGenerator(17);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 200; ++i) {
        // A new pass for each sample; a shared one would return its first value again for the same
        // key.
        RandomVarContext rc = randomPass();
        const double wc = evaluate(c, "WC(0.1)", &rc).value;
        // WC yields just the two ends, 1 - 0.1 and 1 + 0.1; the margin only absorbs rounding.
        EXPECT_TRUE(std::fabs(wc - 0.9) < 1e-15 || std::fabs(wc - 1.1) < 1e-15) << wc;
        sawLow = sawLow || wc < 1.0;
        sawHigh = sawHigh || wc > 1.0;
        RandomVarContext ru = randomPass();
        const double u = evaluate(c, "unif(0.1)", &ru).value;
        // The lower end is included and the upper one is not.
        EXPECT_TRUE(u >= 0.9 && u < 1.1) << u;
    }
    EXPECT_TRUE(sawLow && sawHigh);
}

TEST(Distributions, OneKeyOneValuePerPassAndASecondTermIsAVariableOfItsOwn) {
    ScopedCircuit c;
    expr_ResetRandomGenerator(23);
    RandomVarKeys keys;
    // The owner key is appended to "PDF:gauss/", which ties the variable to this device parameter.
    keys.termKey = "Refdes:R1/Inst:Resistor/DevParam:resistance";
    RandomVarContext rc = randomPass();
    const double a = evaluate(c, "gauss(0.1)", &rc, &keys).value;
    const double b = evaluate(c, "gauss(0.1)", &rc, &keys).value;  // same key, same pass
    EXPECT_DOUBLE_EQ(a, b);
    // The first factor has the key already drawn in this pass and so equals a. The second gets
    // "/Term:2" on its key and a draw of its own.
    const double product = evaluate(c, "gauss(0.1)*gauss(0.1)", &rc, &keys).value;
    const RandomDraw* second = rc.values().find("PDF:gauss/Refdes:R1/Inst:Resistor/DevParam:resistance/Term:2");
    ASSERT_NE(second, nullptr);
    // drawn holds the deviate before scaling by the tolerance: a draw of 0.5 would make the second
    // factor 1 + 0.1 * 0.5 = 1.05.
    EXPECT_NEAR(product, a * (1 + 0.1 * second->drawn), 1e-15);
    RandomVarContext next = randomPass();
    EXPECT_NE(evaluate(c, "gauss(0.1)", &next, &keys).value, a);  // a new pass draws anew
}

// A table of one variable keyed for an expression without owner keys, and
// a revision over it.
void revise(CktCircuit* c, const char* key, const char* value, const char* mode) {
    RevInfo* info = expr_GetRevInfo(c);
    // The location becomes the prefix of error texts about this revision.
    info->location = "deck.cir,4";
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(expr_AddRevision(info, c, "PDF:*", value, mode));
    RandomVarTable* table = expr_GetRandomVarTable(c);
    auto e = std::make_unique<RandomVarEntry>();
    e->key = key;
    table->entries.push_back(std::move(e));
    // Linking comes last, when both the revision and the entry it should apply to are in place.
    table->linkRevisions(c);
}

struct RevisionCase {
    const char* expression;
    const char* value;
    const char* mode;
    double expected;
};

TEST(Distributions, RevisionsGiveTheVariableItsValueByMode) {
    // For gauss, rel replaces the draw: 1 + 0.1 * 2 = 1.2. abs is first divided by the tolerance,
    // 0.05 / 0.1 = 0.5, giving 1 + 0.1 * 0.5 = 1.05. The E form uses the value as an exponent: (1
    // + 1)^1 = 2 and (1 + 1)^-1 = 0.5. Mode names ignore case.
    const RevisionCase cases[] = {
        {"gaussE(1)", "1", "rel", 2.0},        {"gaussE(1)", "-1", "REL", 0.5},
        {"gauss(0.1)", "2", "rel", 1.2},       {"gauss(0.1)", "0.05", "abs", 1.05},
        {"gauss(0.1)", "0.05", "SHIFT", 1.15}, {"gauss(0.1)", "0.05", "offset", 1.1},
        {"gauss(0)", "3", "rel", 1.0},  // rel needs no tolerance
    };
    for (const RevisionCase& rc : cases) {
        // Revisions and the variable table hang on the circuit, so each case needs a new one.
        ScopedCircuit c;
        const std::string name = rc.expression;
        // The function name is cut at the parenthesis to build the key: "gaussE(1)" gives
        // "PDF:gaussE/".
        revise(c, ("PDF:" + name.substr(0, name.find('(')) + "/").c_str(), rc.value, rc.mode);
        // No seed is set, since the expected values must not depend on what is drawn.
        RandomVarContext pass = randomPass();
        const Evaluation e = evaluate(c, rc.expression, &pass);
        EXPECT_EQ(e.code, 0);
        EXPECT_NEAR(e.value, rc.expected, 1e-12) << rc.expression << " " << rc.mode << " " << rc.value;
        EXPECT_TRUE(errorsOf(c).empty()) << rc.expression;
    }
}

TEST(Distributions, AnAbsoluteRevisionOfAZeroToleranceIsAnErrorNamingTheItem) {
    ScopedCircuit c;
    revise(c, "PDF:gauss/", "0.05", "abs");
    RandomVarContext pass = randomPass();
    // Converting 0.05 to a relative value would divide by the tolerance 0. The failure is looked
    // for in the circuit's error list, not in the returned code.
    evaluate(c, "gauss(0)", &pass);
    const auto errors = errorsOf(c);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "deck.cir,4: .REVISE evaluation failed.Division by zero while converting tolerance value from absolute "
              "to relative. In parameter PDF:*, defined as { 0.05 }");
}

TEST(Distributions, ACaseStepMovesTheNamedVariableAndHoldsTheOthersAtZero) {
    ScopedCircuit c;
    RandomVarKeys keys;
    keys.termKey = "Refdes:R1";
    RandomVarContext pass = randomPass();
    // The case value takes the place of the draw for the labelled variable: 1 + 0.1 * 1.0 = 1.1.
    pass.caseValue = 1.0;
    pass.caseLabel = "pdf:GAUSS/refdes:r1";  // letter case is ignored
    EXPECT_DOUBLE_EQ(evaluate(c, "gauss(0.1)", &pass, &keys).value, 1.1);
    EXPECT_DOUBLE_EQ(evaluate(c, "gauss(0.1)", &pass, &keys).value, 1.1);  // from the cache
    // Another owner key makes another variable, which the label does not match. Its draw is held
    // at 0, so the result is 1 + 0.2 * 0 = 1.0; had it been moved too, it would be 1.2.
    keys.termKey = "Refdes:R2";
    EXPECT_DOUBLE_EQ(evaluate(c, "gauss(0.2)", &pass, &keys).value, 1.0);
}

TEST(Distributions, AnEFormWithoutAPowerFailsTheEvaluation) {
    ScopedCircuit c;
    expr_ResetRandomGenerator(31);
    // One plus the tolerance is negative in each text: -1, -1 and -0.5. Such a base must end in an
    // error code instead of a number.
    for (const char* text : {"gaussE(-2)", "unifE(-2)", "WCE(-1.5)"}) {
        RandomVarContext pass = randomPass();
        EXPECT_EQ(evaluate(c, text, &pass).code, 51) << text;  // E_FPERROR for NaN as for infinity
    }
    RandomVarContext nominal(101);
    EXPECT_EQ(evaluate(c, "gaussE(-2)", &nominal).code, 0);  // nominal: no power is taken
}

}  // namespace
