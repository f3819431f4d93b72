// Compiled trees: dependencies, derivative trees, classification, printing,
// rewriting, parameters and user functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "expr/ExprParser.h"
#include "expr/ExprPrint.h"
#include "expr/NameSpace.h"
#include "expr/ParseTree.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"
#include "ExprCorpus.h"
#include "ExprTestHost.h"

namespace {
// Drives the expression code from text to result in one circuit with the optimiser off. build()
// only parses, compiled() also classifies the tree so that evaluate() can run it, and
// defineParam() adds a named parameter to the circuit. The fixture sets v(a) = 2 and v(b) = 5, on
// which expected values such as 19 for v(a)*v(a)+3*v(b) rest. Parameters, user functions and names
// persist in the circuit for the length of a test, so later lines often rely on earlier
// definitions. Some counters and the evaluation state are global, and are therefore read as
// differences or reset first.
class ExprTree : public ::testing::Test {
protected:
    FakeHostScope scope;
    FakeCircuit fc;

    void SetUp() override {
        // With the optimiser off, the tests below can look at tree nodes by position and at
        // derivative text without shared sub-expressions.
        fc.options.optimise = 0;
        fc.setVoltage("a", 2.0);
        fc.setVoltage("b", 5.0);
    }

    std::unique_ptr<INPparseTree> build(const std::string& text, unsigned flags = 0, int mode = 0) {
        ExprMessages messages;
        const char* cursor = text.c_str();
        std::unique_ptr<INPparseTree> tree;
        // build() takes flags before mode, while the parser takes mode before flags; a call such
        // as build(text, 0, kLangPSpice) sets the mode.
        expr_ParseExpression(fc.ckt(), &cursor, tree, messages, mode, flags);
        EXPECT_TRUE(tree) << text << ": " << expr_JoinMessages(messages, "|");
        lastMessages = messages;
        return tree;
    }

    std::unique_ptr<INPparseTree> compiled(const std::string& text) {
        auto tree = build(text);
        if (tree) {
            ExprMessages messages;
            // With the first flag false, gauss(0.1) is classed as a constant; tests that need the
            // distribution kept call expr_ClassifyTree themselves with true.
            EXPECT_TRUE(expr_ClassifyTree(tree.get(), fc.ckt(), messages, false, false))
                << text << ": " << expr_JoinMessages(messages, "|");
        }
        return tree;
    }

    struct Result {
        int code = -1;
        double value = 0;
        std::vector<double> derivs;
        uint8_t clamped = 0;
    };
    Result evaluate(INPparseTree& tree) {
        Result r;
        std::vector<double> dv(tree.deps.size());
        // NaN equals nothing, so a derivative the evaluation leaves unwritten fails its comparison
        // instead of passing as zero.
        r.derivs.assign(tree.deps.size(), NAN);
        r.code = tree.evaluateWithDerivatives(fc.ckt(), &r.value, dv.data(), r.derivs.data(), &r.clamped);
        return r;
    }

    void defineParam(const std::string& name, const std::string& text, const std::string& lineRef = "") {
        auto tree = build(text);
        ASSERT_TRUE(tree);
        EXPECT_EQ(expr_DefineParam(fc.ckt(), tree, name, text, lineRef, false), 0);
    }

    ExprMessages lastMessages;
};

TEST_F(ExprTree, DependenciesValueAndDerivatives) {
    // With a = 2 and b = 5 this is 4 + 15 = 19, and the slopes are 2a = 4 and 3. Dependencies are
    // numbered by first appearance, so index 0 is v(a).
    auto t = compiled("v(a)*v(a)+3*v(b)");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->dependencyCount(), 2);
    EXPECT_EQ(t->cls, kClassSolution);
    Result r = evaluate(*t);
    EXPECT_EQ(r.code, 0);
    EXPECT_DOUBLE_EQ(r.value, 19);
    EXPECT_DOUBLE_EQ(r.derivs[0], 4);
    EXPECT_DOUBLE_EQ(r.derivs[1], 3);

    auto shared = build("v(a)+v(a)*v(b)");
    ASSERT_EQ(shared->dependencyCount(), 2);
    // A leaf's number is its index in the dependency list; both uses of v(a) share index 0.
    EXPECT_EQ(shared->main->left->number, 0);
    EXPECT_EQ(shared->main->right->left->number, 0);
    EXPECT_EQ(shared->main->right->right->number, 1);

    auto branches = build("i(Vsup)+I(vsup)");
    EXPECT_EQ(branches->dependencyCount(), 1);
    EXPECT_EQ(branches->dependency(0).kind, kDepBranchCurrent);

    auto created = build("v(nx)");
    EXPECT_TRUE(fc.byName.count("nx"));
    (void)created;
}

TEST_F(ExprTree, DerivativeShapes) {
    struct Case {
        const char* text;
        const char* derivative;
    };
    for (Case c : {Case{"v(a)*v(a)", "v(a)+v(a)"}, Case{"3*v(a)", "3"}, Case{"v(a)/4", "0.25"}, Case{"7", "0"},
                   Case{"v(b)", "0"}, Case{"v(a)^3", "3*v(a)^(2)"},
                   Case{"iff(v(a) > 1, v(a), 2*v(a))", "if0(v(a)>1,1)+ifn0(v(a)>1,2)"}}) {
        auto t = build(c.text);
        ASSERT_TRUE(t);
        const ExprNode* d = t->derivatives.empty() ? nullptr : t->derivatives[0];
        if (t->deps.empty() || fc.equationOf("a") != fc.equationOf("a")) continue;
        // Derivative with respect to the first dependency, which is v(a) except for "v(b)".
        std::string text = d ? expr_TreeToText(d) : "";
        // The tree for v(b) depends on b alone, so its stored derivative is taken with respect to
        // b. The derivative with respect to a is built here in the tree's own pool and has to
        // print as 0.
        if (std::string(c.text) == "v(b)")
            text = expr_TreeToText(expr_Differentiate(
                t->pool, t->main, ExprDependency{kDepNodeVoltage, reinterpret_cast<CktNode*>(fc.byName["a"]), nullptr},
                fc.ckt()));
        EXPECT_EQ(text, c.derivative) << c.text;
    }
    // A tree without dependencies has an empty derivative list rather than a derivative of zero.
    auto constant = build("7");
    EXPECT_TRUE(constant->derivatives.empty());
}

TEST_F(ExprTree, DerivativeValuesAtEdges) {
    fc.setVoltage("x", 0.0);
    // At x = 0 the true slope of a square root is infinite; this option makes the derivative 0 for
    // both spellings.
    fc.options.zeroSqrtZeroDeriv = true;
    auto half = compiled("v(x)^0.5");
    EXPECT_EQ(evaluate(*half).derivs[0], 0.0);
    auto sq = compiled("sqrt(v(x))");
    EXPECT_EQ(evaluate(*sq).derivs[0], 0.0);
    fc.options.zeroSqrtZeroDeriv = false;
    auto sq1 = compiled("sqrt(v(x))");
    EXPECT_EQ(evaluate(*sq1).derivs[0], 1.0);  // 0/0 divides to 1

    fc.setVoltage("x", 3.0);
    auto exp2 = compiled("2^v(x)");
    EXPECT_NEAR(evaluate(*exp2).derivs[0], 8 * std::log(2.0), 1e-12);
    fc.setVoltage("y", 3.0);
    // A tie: with both voltages at 3 the first argument gets slope 0.
    auto mx = compiled("max(v(x),v(y))");
    EXPECT_EQ(evaluate(*mx).derivs[0], 0.0);
    // The argument is 1.5, on the segment from (1,10) to (3,14): 10 + 2*0.5 = 11, and the chain
    // rule halves the slope of 2 to 1.
    auto table = compiled("table[0,0,1,10,3,14](v(x)*0.5)");
    Result tr = evaluate(*table);
    EXPECT_NEAR(tr.value, 11, 1e-12);
    EXPECT_NEAR(tr.derivs[0], 2 * 0.5, 1e-12);
}

TEST_F(ExprTree, DerivativesMatchFiniteDifferences) {
    ExprCorpus corpus(20240611u, true);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> point(0.3, 1.7);
    int checked = 0;
    for (int k = 0; k < 150; ++k) {
        std::string text = corpus.next(4);
        auto t = compiled(text);
        ASSERT_TRUE(t) << text;
        const int n = t->dependencyCount();
        for (int p = 0; p < 5; ++p) {
            for (const char* node : {"a", "b", "c"}) fc.setVoltage(node, point(rng));
            Result r = evaluate(*t);
            ASSERT_EQ(r.code, 0) << text;
            // A clamped evaluation does not write derivatives, so there is only NaN to compare.
            if (r.clamped) continue;
            std::vector<double> base(n);
            for (int i = 0; i < n; ++i) base[i] = fc.solutionOld[t->depEquations[i]];
            for (int i = 0; i < n; ++i) {
                // The central difference errs by about h squared, 1e-12, plus rounding near 1e-10
                // for values around 1, well below the 1e-5 allowed.
                const double h = 1e-6;
                std::vector<double> plus = base, minus = base, dd(n), dv(n);
                plus[i] += h;
                minus[i] -= h;
                double fp = 0, fm = 0;
                uint8_t c = 0;
                // evaluateFrom takes the inputs from the array, so the circuit's voltages stay as
                // they are between the two runs.
                ASSERT_EQ(t->evaluateFrom(fc.ckt(), &fp, plus.data(), dd.data(), &c), 0);
                ASSERT_EQ(t->evaluateFrom(fc.ckt(), &fm, minus.data(), dd.data(), &c), 0);
                const double fd = (fp - fm) / (2 * h);
                EXPECT_NEAR(r.derivs[i], fd, 1e-5 * std::max(1.0, std::fabs(fd))) << text << " wrt dependency " << i;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 500);
}

TEST_F(ExprTree, ClassificationMessagesAndClasses) {
    auto unknown = build("zz+1");
    ExprMessages m;
    EXPECT_FALSE(expr_ClassifyTree(unknown.get(), fc.ckt(), m, false, false));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.front(), "Unknown parameter 'zz'\n");

    auto mult = build("xm.M*2");
    ExprMessages mm;
    EXPECT_FALSE(expr_ClassifyTree(mult.get(), fc.ckt(), mm, false, false));
    // The reserved-name note is added for M but not for q, and a message with the note lacks the
    // final newline.
    EXPECT_EQ(mm.front().rfind("Unknown parameter 'xm.M'\nNote that the parameter 'M' is reserved", 0), 0u);
    EXPECT_NE(mm.front().back(), '\n');
    auto q = build("xm.q*2");
    ExprMessages mq;
    expr_ClassifyTree(q.get(), fc.ckt(), mq, false, false);
    EXPECT_EQ(mq.front(), "Unknown parameter 'xm.q'\n");

    auto constant = compiled("2*3+PI");
    EXPECT_EQ(constant->cls, kClassConstant);
    EXPECT_EQ(constant->mainNodeType(), kExprConst);

    expr_DefineFixedParam(fc.ckt(), "sweep", 4.0);
    auto swept = compiled("sweep*2");
    // A fixed parameter keeps its name in the tree although its value is known, because a sweep
    // may change it; that gives the sweep class.
    EXPECT_EQ(swept->cls, kClassSweep);

    auto noKeep = compiled("gauss(0.1)*3");
    EXPECT_EQ(noKeep->cls, kClassConstant);
    auto kept = build("gauss(0.1)*3");
    ExprMessages mk;
    EXPECT_TRUE(expr_ClassifyTree(kept.get(), fc.ckt(), mk, true, false));
    EXPECT_EQ(kept->cls, kClassStatistical);
    auto badDist = build("gauss(v(a))");
    ExprMessages md;
    EXPECT_FALSE(expr_ClassifyTree(badDist.get(), fc.ckt(), md, true, false));
    // The message prints the tree, not the typed text, so the omitted second argument shows as 0.
    EXPECT_EQ(md.front(), "Sub-expression 'gauss(v(a),0)': MC distribution function must have constant arguments\n");

    fc.state.transient = true;
    auto timed = build("time*2");
    ExprMessages mt;
    EXPECT_TRUE(expr_ClassifyTree(timed.get(), fc.ckt(), mt, false, true));
    EXPECT_EQ(timed->cls, kClassNone);  // a built-in variable's class waits for the analysis
}

TEST_F(ExprTree, ClampedEvaluationKeepsDerivatives) {
    fc.setVoltage("x", 0.0);
    auto t = compiled("1/v(x)");
    std::vector<double> dv(1), dd(1, 42.0);
    double value = 0;
    uint8_t clamped = 0;
    EXPECT_EQ(t->evaluateWithDerivatives(fc.ckt(), &value, dv.data(), dd.data(), &clamped), 0);
    // Division by zero yields 1e30 with a success code; the clamp is reported through the flag,
    // and the 42 shows that the derivative array was not touched.
    EXPECT_EQ(value, 1e30);
    EXPECT_EQ(clamped, 1);
    EXPECT_EQ(dd[0], 42.0);

    expr_DefineFixedParam(fc.ckt(), "xp", 1.0);  // a fixed value is not folded into the text
    auto guarded = compiled("if0(0, xp/0)");
    // The flag is global, so a division clamped earlier could still have it set.
    exprFpErrorFlag = false;
    double g = 5;
    // With a false condition the division leaves no trace, neither in the value nor in the flag;
    // the same division under a true condition gives 1e30 and sets the flag.
    EXPECT_EQ(guarded->evaluate(fc.ckt(), &g, nullptr), 0);
    EXPECT_EQ(g, 0);
    EXPECT_FALSE(exprFpErrorFlag);
    auto taken = compiled("if0(1, xp/0)");
    EXPECT_EQ(taken->evaluate(fc.ckt(), &g, nullptr), 0);
    EXPECT_EQ(g, 1e30);
    EXPECT_TRUE(exprFpErrorFlag);
}

TEST_F(ExprTree, EvaluationErrors) {
    auto list = compiled("limit(1,2,3,4)+v(a)");
    Result r = evaluate(*list);
    // The list passes parsing and classification and fails only when evaluated, with the text left
    // in the tree's pool.
    EXPECT_EQ(r.code, 19);
    EXPECT_EQ(list->pool.messages.front(), "Unexpected argument list in expression");
    auto domain = compiled("acos(v(b))");
    EXPECT_EQ(evaluate(*domain).code, 51);
    std::unique_ptr<INPparseTree> c = compiled("2*PI");
    double v = 0;
    // With true as last argument the call releases the tree and leaves the caller's pointer null;
    // a tree that depends on a voltage is refused with code 21.
    EXPECT_EQ(expr_EvaluateConstantTree(fc.ckt(), c, &v, true), 0);
    EXPECT_DOUBLE_EQ(v, 2 * M_PI);
    EXPECT_FALSE(c);
    std::unique_ptr<INPparseTree> d = build("v(a)");
    EXPECT_EQ(expr_EvaluateConstantTree(fc.ckt(), d, &v, false), 21);
}

TEST_F(ExprTree, NestedEvaluationLeavesTheOuterStateIntact) {
    auto outer = compiled("v(a)*10");
    auto inner = compiled("v(b)+1");
    std::vector<double> dv(1), dd(1);
    double value = 0;
    // Start an evaluation, then run another from "inside" it through the
    // public road before the outer one continues.
    exprEvalState.depValues = nullptr;
    ExprEvalStateGuard guard;
    // The evaluation state is global. Pretending that outer is in progress shows that inner's
    // evaluation puts the pointer back; otherwise the outer tree would continue with inner's
    // state.
    exprEvalState.tree = outer.get();
    double innerValue = 0;
    uint8_t c = 0;
    EXPECT_EQ(inner->evaluateWithDerivatives(fc.ckt(), &innerValue, dv.data(), dd.data(), &c), 0);
    EXPECT_EQ(exprEvalState.tree, outer.get());
    EXPECT_EQ(outer->evaluateWithDerivatives(fc.ckt(), &value, dv.data(), dd.data(), &c), 0);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(innerValue, 6);
}

TEST_F(ExprTree, PrintingAndRewriting) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // Brackets are printed where the grouping needs them: (a-b)-c loses them, a-(b-c) keeps them,
    // and exponents are bracketed even when single. A difference of two node voltages comes back
    // as one two-node call.
    for (Case c :
         {Case{"a*(b+c)", "a*(b+c)"}, Case{"(a*b)+c", "a*b+c"}, Case{"a-(b-c)", "a-(b-c)"}, Case{"(a-b)-c", "a-b-c"},
          Case{"a^2", "a^(2)"}, Case{"(a^b)^c", "(a^(b))^(c)"}, Case{"a^(b^c)", "a^(b^(c))"}, Case{"-a", "-(a)"},
          Case{"v(a)-v(b)", "v(a,b)"}, Case{"2.5", "2.5"}, Case{"1e-12", "1e-12"}, Case{"0.1", "0.1"},
          Case{"max(a,b)", "max(a,b)"}, Case{"table[0,1,2,3](x)", "table[0,1,2,3](x)"}, Case{"i(r1)*2", "i(r1)*2"}}) {
        ExprNodePool pool;
        ExprParseContext ctx;
        ctx.init(nullptr, 0, true, false, false);
        const char* cursor = c.text;
        ExprNode* root = expr_Parse(pool, cursor, ctx, nullptr);
        ASSERT_NE(root, nullptr) << c.text;
        EXPECT_EQ(expr_TreeToText(root), c.printed) << c.text;
    }

    ExprNameMappers maps;
    maps.node = [](std::string& out, const std::string& name, long) { out = "x1." + name; };
    maps.parameter = [](std::string& out, const std::string& name, long ctx) {
        out = name + "_" + std::to_string(ctx);
    };
    ExprRewriteOptions options;
    bool error = false;
    EXPECT_EQ(expr_RewriteExpressionText(nullptr, 0, "v(out)", maps, options, error), "v(x1.out)");
    EXPECT_EQ(expr_RewriteExpressionText(nullptr, 0, "v(a)-v(b)", maps, options, error), "v(x1.a,x1.b)");
    // The function name is unknown and passes through unchanged while its argument is mapped; the
    // trailing blank is dropped.
    EXPECT_EQ(expr_RewriteExpressionText(nullptr, 3, "p*unknownfn(q) ", maps, options, error), "p_3*unknownfn(q_3)");
    EXPECT_FALSE(error);
    error = true;
    EXPECT_EQ(expr_RewriteExpressionText(nullptr, 0, "", maps, options, error), "");
    EXPECT_TRUE(error);  // untouched for an empty text
    // Text that cannot be parsed to its end is returned as given, without any name mapped.
    EXPECT_EQ(expr_RewriteExpressionText(nullptr, 0, "a+(b", maps, options, error), "a+(b");
    EXPECT_TRUE(error);
    EXPECT_EQ(expr_RewriteExpressionText(nullptr, 0, "a b", maps, options, error), "a b");
    EXPECT_TRUE(error);
}

TEST_F(ExprTree, ParamChainsAndRedefinition) {
    std::deque<std::string> names;
    expr_ListParamNamesInOrder(fc.ckt(), names);
    EXPECT_EQ(names, (std::deque<std::string>{"PLANCK", "BOLTZ", "ECHARGE", "FALSE", "TRUE", "E", "PI"}));

    defineParam("q", "2*PI");
    double v = 0;
    EXPECT_TRUE(expr_GetConstantParamValue(fc.ckt(), "Q", &v));
    EXPECT_DOUBLE_EQ(v, 6.283185307179586);
    // A result made of plain numbers is stored as a number without a tree, which is why r can fold
    // q in turn.
    EXPECT_EQ(expr_GetVariableContext(fc.ckt()).findVariable("q")->tree(), nullptr);

    defineParam("r", "q*2");  // plain-number chains fold
    EXPECT_TRUE(expr_GetConstantParamValue(fc.ckt(), "r", &v));
    EXPECT_DOUBLE_EQ(v, 4 * M_PI);

    auto pi = build("4");
    EXPECT_EQ(expr_DefineParam(fc.ckt(), pi, "pi", "4", "", false), 3);
    EXPECT_TRUE(pi);  // stays with the caller
    EXPECT_EQ(expr_GetParamValue(fc.ckt(), "PI", &v), 0);
    EXPECT_DOUBLE_EQ(v, M_PI);

    EXPECT_EQ(expr_DefineFixedParam(fc.ckt(), "rs", 50), 0);
    auto rs = build("10");
    EXPECT_EQ(expr_DefineParam(fc.ckt(), rs, "RS", "10", "", false), 0);  // the fixed value wins silently
    EXPECT_EQ(expr_GetParamValue(fc.ckt(), "rs", &v), 0);
    EXPECT_EQ(v, 50);
    EXPECT_FALSE(expr_GetConstantParamValue(fc.ckt(), "rs", &v));

    defineParam("sw", "rs*2");
    Variable* sw = expr_GetVariableContext(fc.ckt()).findVariable("sw");
    ASSERT_NE(sw->tree(), nullptr);
    // sw keeps a tree because rs must not be folded, but needs no work at each load, unlike p
    // below, which reads a voltage.
    EXPECT_FALSE(sw->hasExpression());

    defineParam("p", "2*v(a)");
    Variable* p = expr_GetVariableContext(fc.ckt()).findVariable("p");
    EXPECT_TRUE(p->hasExpression());
    defineParam("sq", "v(a)*v(a)");
    EXPECT_TRUE(expr_EvaluateParameters(fc.ckt(), 1, 3, nullptr));  // classifies p and sq
    auto t = compiled("p+v(b)");
    // p brings its own dependency on a, which comes before b: the tree depends on v(a) through p
    // without naming it.
    ASSERT_EQ(t->dependencyCount(), 2);
    EXPECT_EQ(fc.equationOf("a"), expr_Host()->nodeEquation(t->dependency(0).node));
    EXPECT_EQ(fc.equationOf("b"), expr_Host()->nodeEquation(t->dependency(1).node));
    // p's stored value has to be current before the tree reads it: 2*2 = 4, plus 5 gives 9.
    expr_ReevaluateParameters(fc.ckt());
    Result r = evaluate(*t);
    EXPECT_DOUBLE_EQ(r.value, 9);
    EXPECT_DOUBLE_EQ(r.derivs[0], 2);
    EXPECT_DOUBLE_EQ(r.derivs[1], 1);

    auto s = compiled("sq*1+0");
    ExprNode d;
    // d/da of sq is 2a, which changes with the voltage, so it becomes a parameter of its own; the
    // slope of p is the plain number 2 and comes back as a constant.
    expr_ParamDerivative(fc.ckt(), "sq", s->dependency(0), &d);
    EXPECT_EQ(d.type, kExprParam);
    EXPECT_EQ(d.number, 1);
    EXPECT_EQ(d.name, "D_sq_va");
    expr_ParamDerivative(fc.ckt(), "p", s->dependency(0), &d);
    EXPECT_EQ(d.type, kExprConst);
    EXPECT_EQ(d.value, 2);

    // An unknown name returns 12 and sets the output to 0; reading a variable through a null
    // context or a position out of range also gives 0.
    EXPECT_EQ(expr_GetParamValue(fc.ckt(), "nosuch", &v), 12);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(expr_VariableValue(nullptr, -1, 0), 0);
    EXPECT_EQ(expr_VariableValue(&expr_GetVariableContext(fc.ckt()), 100000, 0), 0);
}

// A parameter derived from a swept one, directly or through another, is
// class 3 and follows the step; one derived from plain numbers is folded.
TEST_F(ExprTree, ParametersDerivedFromASweptOneFollowTheStep) {
    auto define = [&](const std::string& name, const std::string& text) {
        auto tree = build(text);
        ASSERT_TRUE(tree);
        // As the reader defines them: distributions kept.
        EXPECT_EQ(expr_DefineParam(fc.ckt(), tree, name, text, "deck.cir,1", true), 0);
    };
    VariableContext& ctx = expr_GetVariableContext(fc.ckt());
    // The reader defines the swept parameter from its line, then marks it.
    define("rl", "1k");
    // Has to come before rd is defined. An unmarked rl would be a plain number and be folded into
    // rd, as k is into kk, and rd would no longer follow the step.
    EXPECT_EQ(expr_MarkParamFixed(fc.ckt(), "rl"), 0);
    define("rd", "rl*2");
    define("r2", "rd+2k");
    define("k", "5");
    define("kk", "k*2");

    for (const char* name : {"rd", "r2"}) {
        Variable* v = ctx.findVariable(name);
        ASSERT_NE(v->tree(), nullptr) << name;
        EXPECT_EQ(v->tree()->cls, kClassSweep) << name;
        EXPECT_FALSE(v->hasExpression()) << name;  // nothing to do at each load
    }
    EXPECT_EQ(ctx.findVariable("kk")->tree(), nullptr);
    double v = 0;
    EXPECT_TRUE(expr_GetConstantParamValue(fc.ckt(), "kk", &v));
    EXPECT_EQ(v, 10);

    // A device value naming r2 is class 3 and reads r2 by position.
    auto device = compiled("r2*1");
    EXPECT_EQ(device->cls, kClassSweep);

    // rl = 1k, 0, 3k: rd = 2k, 0, 6k; r2 = 4k, 2k, 8k.
    const double steps[][3] = {{1e3, 2e3, 4e3}, {0, 0, 2e3}, {3e3, 6e3, 8e3}};
    for (const auto& s : steps) {
        ASSERT_EQ(expr_SetParamValue(fc.ckt(), "rl", s[0]), 0);
        // rd has to be evaluated before r2 within the pass: at rl = 3k, r2 = 6k + 2k holds only if
        // rd is already 6k.
        EXPECT_TRUE(expr_EvaluateParameters(fc.ckt(), kClassSweep, kClassSweep, nullptr));
        expr_GetParamValue(fc.ckt(), "rd", &v);
        EXPECT_DOUBLE_EQ(v, s[1]) << "rl = " << s[0];
        expr_GetParamValue(fc.ckt(), "r2", &v);
        EXPECT_DOUBLE_EQ(v, s[2]) << "rl = " << s[0];
        EXPECT_DOUBLE_EQ(evaluate(*device).value, s[2]) << "rl = " << s[0];
    }
    // The load pass has no class-3 parameter to evaluate.
    expr_ReevaluateParameters(fc.ckt());
    EXPECT_TRUE(ctx.evaluationList.empty());
}

TEST_F(ExprTree, ParameterPassesReportByClass) {
    defineParam("good", "time+1", "deck.cir,12");
    auto bad = build("zz*2");
    expr_DefineParam(fc.ckt(), bad, "bad", "zz*2", "deck.cir,13", false);
    // One bad parameter makes the pass return false but does not stop the other: good still gets 0
    // + 1.
    EXPECT_FALSE(expr_EvaluateParameters(fc.ckt(), 1, 3, nullptr));
    ASSERT_EQ(fc.errors.size(), 1u);
    EXPECT_EQ(fc.errors[0], "Error in parameter expression 'zz*2' (Line ref: deck.cir,13)\nUnknown parameter 'zz'\n");
    double v = 0;
    expr_GetParamValue(fc.ckt(), "good", &v);
    EXPECT_EQ(v, 1);  // time is 0 outside a transient analysis

    std::deque<std::string> unresolved;
    expr_ListUnresolvedNames(fc.ckt(), unresolved);
    EXPECT_EQ(unresolved, std::deque<std::string>{"zz"});
    expr_DefineParamIfAbsent(fc.ckt(), "ZZ", 1);
    unresolved.clear();
    expr_ListUnresolvedNames(fc.ckt(), unresolved);
    EXPECT_TRUE(unresolved.empty());
}

TEST_F(ExprTree, PrintsUserParameters) {
    defineParam("rval", "1.5k");
    expr_DefineFixedParam(fc.ckt(), "step", 2.2e-6);
    char buffer[256] = {};
    FILE* f = fmemopen(buffer, sizeof buffer, "w");
    expr_PrintParameters(fc.ckt(), f, 5);
    std::fclose(f);
    // Fixed parameters are listed with the defined ones, built-in constants are not, and values
    // are printed with scale suffixes: 2.2e-6 as 2.2u.
    EXPECT_STREQ(buffer, "rval = 1.5k\nstep = 2.2u\n");
}

TEST_F(ExprTree, BindingCreatesNodeVariables) {
    expr_AddNameKind(fc.ckt(), "out", kNameNode);
    fc.setVoltage("out", 1.25);
    ParamBinding b;
    // N(out) is reduced to the bare node name, so the later lookup of out lands on the same
    // variable and position.
    EXPECT_TRUE(expr_ResolveName(fc.ckt(), "N(out)", b, true));
    EXPECT_EQ(b.name, "out");
    EXPECT_TRUE(b.fixed);
    ParamBinding again;
    EXPECT_TRUE(expr_ResolveName(fc.ckt(), "out", again, true));
    EXPECT_EQ(again.position, b.position);
    EXPECT_DOUBLE_EQ(expr_VariableValue(again.context, again.position, 0), 1.25);
    ParamBinding none;
    EXPECT_FALSE(expr_ResolveName(fc.ckt(), "R1#pow", none, true));
    ParamBinding pi;
    EXPECT_TRUE(expr_ResolveName(fc.ckt(), "pi", pi, false));
    EXPECT_DOUBLE_EQ(pi.value, 3.141592653589793);
    EXPECT_EQ(pi.tree, nullptr);
    EXPECT_FALSE(pi.fixed);
}

TEST_F(ExprTree, NameSpaceKinds) {
    int kind = -1;
    expr_LookupName(fc.ckt(), "never", &kind);
    EXPECT_EQ(kind, kNameUnknown);
    EXPECT_EQ(expr_NameHasKind(fc.ckt(), "never", kNameNode), 12);
    std::list<int> kinds{9};
    expr_NameKinds(fc.ckt(), "never", kinds);
    // An unknown name leaves the caller's list alone, while a known one replaces its contents: the
    // 9 is gone further down.
    EXPECT_EQ(kinds, std::list<int>{9});
    expr_AddNameKind(fc.ckt(), "x", kNameNode);
    expr_AddNameKind(fc.ckt(), "X", kNameParam);
    expr_AddNameKind(fc.ckt(), "x", kNameParam);
    expr_LookupName(fc.ckt(), "x", &kind);
    // Three additions give one entry with two kinds, as x and X are the same name and a repeated
    // kind is not stored twice.
    EXPECT_EQ(kind, kNameSeveral);
    expr_NameKinds(fc.ckt(), "x", kinds);
    EXPECT_EQ(kinds, (std::list<int>{0, 1}));
    EXPECT_EQ(expr_NameHasKind(fc.ckt(), "x", kNameParam), 0);
    EXPECT_EQ(expr_GetNameSpace(fc.ckt()).table.entryCount(), 1);
}

TEST_F(ExprTree, UserFunctions) {
    expr_DefineUserFunction(fc.ckt(), "f", {"x"}, "x*x");
    expr_DefineUserFunction(fc.ckt(), "F", {"x"}, "x+100");  // ignored: the first definition stays
    auto t = compiled("f(2)");
    EXPECT_TRUE(t->callsUserFunction);
    double v = 0;
    EXPECT_EQ(t->evaluate(fc.ckt(), &v, nullptr), 0);
    EXPECT_EQ(v, 4);

    defineParam("pa", "1");
    defineParam("pb", "2");
    // The argument is an expression, so it is kept as a parameter of its own, $f_x_1, with value
    // 3, and x*x reads it twice for 9. The next such call gets a new number, which keeps the two
    // arguments apart.
    auto complexArg = compiled("f(pa+pb)");
    EXPECT_EQ(complexArg->evaluate(fc.ckt(), &v, nullptr), 0);
    EXPECT_EQ(v, 9);
    double g = 0;
    EXPECT_EQ(expr_GetParamValue(fc.ckt(), "$f_x_1", &g), 0);
    EXPECT_EQ(g, 3);
    auto second = compiled("f(pb+pb)");
    EXPECT_EQ(expr_GetParamValue(fc.ckt(), "$f_x_2", &g), 0);

    auto withNode = compiled("f(v(a))");
    Result r = evaluate(*withNode);
    EXPECT_EQ(r.value, 4);
    EXPECT_EQ(r.derivs[0], 4);

    expr_DefineUserFunction(fc.ckt(), "k", {}, "7");
    auto bare = compiled("k+k()");
    EXPECT_EQ(bare->evaluate(fc.ckt(), &v, nullptr), 0);
    EXPECT_EQ(v, 14);

    ExprMessages m;
    const char* text = "f(1,2)";
    std::unique_ptr<INPparseTree> wrong;
    expr_ParseExpression(fc.ckt(), &text, wrong, m, 0, 0);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(m.front(), "Incorrect number of arguments to user function 'f'");
}

TEST_F(ExprTree, RecursiveAndAmbiguousUserFunctions) {
    expr_DefineUserFunction(fc.ckt(), "g", {"x"}, "g(x)");
    ExprMessages m;
    const char* text = "g(1)";
    std::unique_ptr<INPparseTree> t;
    expr_ParseExpression(fc.ckt(), &text, t, m, 0, 0);
    EXPECT_FALSE(t);
    ASSERT_EQ(fc.errors.size(), 1u);
    EXPECT_EQ(fc.errors[0], "Error in user defined function g\nUser function 'g' is recursive");
    // The body's messages are the circuit error's; the call names the function only.
    EXPECT_EQ(m, ExprMessages{"Problem with user defined function 'g'"});
    ExprMessages again;
    const char* text2 = "g(2)";
    expr_ParseExpression(fc.ckt(), &text2, t, again, 0, 0);
    EXPECT_EQ(fc.errors.size(), 1u);  // later calls fail at once
    EXPECT_EQ(again, ExprMessages{"Problem with user defined function 'g'"});

    // Through two bodies: the inner one meets the outer on the expansion
    // stack and is the only one with a message; the outer body's parse of
    // the failed call is quiet, so it reports nothing of its own.
    expr_DefineUserFunction(fc.ckt(), "p", {"x"}, "q(x)+1");
    expr_DefineUserFunction(fc.ckt(), "q", {"x"}, "p(x)*2");
    ExprMessages mutual;
    const char* text3 = "p(1)";
    expr_ParseExpression(fc.ckt(), &text3, t, mutual, 0, 0);
    EXPECT_FALSE(t);
    ASSERT_EQ(fc.errors.size(), 2u);
    EXPECT_EQ(fc.errors[1], "Error in user defined function q\nUser function 'p' is recursive");
    EXPECT_EQ(mutual, ExprMessages{"Problem with user defined function 'p'"});

    expr_DefineUserFunction(fc.ckt(), "lg", {"x"}, "log(x)");
    auto ps = build("lg(100)", 0, kLangPSpice);
    double v = 0;
    ExprMessages cm;
    expr_ClassifyTree(ps.get(), fc.ckt(), cm, false, false);
    ps->evaluate(fc.ckt(), &v, nullptr);
    // The caller's language decides how the body is read: PSpice mode takes log as the natural
    // logarithm, 4.605 for 100, while mode 0 refuses the same function as ambiguous.
    EXPECT_NEAR(v, std::log(100.0), 1e-12);
    ExprMessages nm;
    const char* native = "lg(100)";
    std::unique_ptr<INPparseTree> nt;
    expr_ParseExpression(fc.ckt(), &native, nt, nm, 0, 0);
    EXPECT_FALSE(nt);
    EXPECT_EQ(nm.front().rfind("User function 'lg' uses ambiguous function call i.e. log() or pwr().", 0), 0u);
}

TEST_F(ExprTree, TimeDerivativesAndHoistedDistributions) {
    // The counter runs on across trees, so names are worked out from its value before the call:
    // ddt takes before + 1 and sdt before + 2.
    const int before = expr_TimeDerivativeCounter();
    auto t = build("ddt(v(a))*2");
    const std::string node = "$$ddt_internal#" + std::to_string(before + 1);
    // The tree depends on the internal node in place of v(a); the request to drive that node went
    // to the host.
    ASSERT_EQ(t->dependencyCount(), 1);
    EXPECT_EQ(expr_Host()->nodeName(t->dependency(0).node), node);
    ASSERT_EQ(fc.sources.size(), 1u);
    EXPECT_EQ(fc.sources[0].instance, "$$ddt_internal" + std::to_string(fc.equationOf(node)));
    EXPECT_FALSE(fc.sources[0].integral);
    EXPECT_TRUE(fc.byName[expr_Lower(node)]->skipConvergence);
    auto s = build("sdt(v(a))");
    EXPECT_TRUE(fc.sources[1].integral);
    // Convergence is skipped for the derivative's node only; the integral's node keeps the flag
    // clear.
    EXPECT_FALSE(fc.byName[expr_Lower("$$ddt_internal#" + std::to_string(before + 2))]->skipConvergence);

    const int dist = expr_DistParamCounter();
    auto h = build("v(a)*gauss(0.1)", kExprCircuitDependent);
    EXPECT_EQ(h->main->right->type, kExprParam);
    EXPECT_EQ(h->main->right->name, "$$dist" + std::to_string(dist));
    // A LOT distribution refuses the whole tree, whatever its operands.
    for (const char* text : {"v(a)*gaussL(0.1)", "WCL(v(a))"}) {
        ExprMessages m;
        const char* cursor = text;
        std::unique_ptr<INPparseTree> lot;
        expr_ParseExpression(fc.ckt(), &cursor, lot, m, 0, kExprCircuitDependent);
        EXPECT_FALSE(lot) << text;
        ASSERT_EQ(m.size(), 1u) << text;
        EXPECT_EQ(m.front().rfind("The LOT distribution function '", 0), 0u) << text;
        EXPECT_NE(m.front().find("' cannot be used in circuit dependent expressions. Use a random variable assigned "
                                 "using .PARAM instead"),
                  std::string::npos);
    }
    auto plain = build("v(a)*gauss(0.1)");
    // The same text without the circuit-dependent flag keeps the distribution node in place.
    EXPECT_EQ(plain->main->right->type, kExprDist);
}

TEST_F(ExprTree, LiveTreeRegistry) {
    // Other trees may be alive, so the count is compared with its starting value; leaving the
    // block destroys t and takes it off the count.
    const size_t before = expr_LiveTreeCount();
    {
        auto t = build("1+2");
        EXPECT_EQ(expr_LiveTreeCount(), before + 1);
    }
    EXPECT_EQ(expr_LiveTreeCount(), before);
    INPparseTree empty;
    empty.setConstant(3);
    EXPECT_EQ(empty.constantValue(), 3);
    EXPECT_EQ(empty.mode, 0);
}
}  // namespace
