// Expressions at the edges of what the parser accepts: chains tens of
// thousands of terms long, nesting beyond the parser's stack, user functions
// whose expansion doubles at every level, bodies the parser refuses in part,
// and slope nodes in optimiser listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <sstream>

#include "expr/ExprPrint.h"
#include "expr/ParseTree.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"
#include "ExprCorpus.h"
#include "ExprTestHost.h"

namespace {
class ExprLimits : public ::testing::Test {
protected:
    FakeHostScope scope;
    FakeCircuit fc;

    void SetUp() override { fc.options.optimise = 0; }

    std::unique_ptr<INPparseTree> parse(const std::string& text, ExprMessages& messages) {
        const char* cursor = text.c_str();
        std::unique_ptr<INPparseTree> tree;
        expr_ParseExpression(fc.ckt(), &cursor, tree, messages, 0, 0);
        return tree;
    }

    std::string stdoutOf(const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

std::string chain(const std::string& term, const std::string& op, int n, const std::string& last) {
    std::string s;
    s.reserve(static_cast<size_t>(n) * (term.size() + op.size()) + last.size());
    for (int i = 0; i < n - 1; ++i) s += term + op;
    return s + last;
}

// Chains as long as those that overflowed the stack in printing (3,000 terms
// under the sanitizers), classification (10,000) and compilation (30,000 to
// 40,000 in a normal build), and longer. The values are worked out by hand:
// with v(a) = 2 the sum is 2n + 1 with derivative n; with v(a) = 1 every
// product and every power of the chain is 1, the product's derivative is n
// and the power's 1 (d/dx (f^x) = x f^(x-1) f' + f^x ln f f' ... at f = x = 1).
TEST_F(ExprLimits, LongFlatChainsCompileClassifyPrintAndEvaluate) {
    expr_DefineParamIfAbsent(fc.ckt(), "p", 1.5);
    expr_DefineParamIfAbsent(fc.ckt(), "q", 1.0);
    struct Case {
        const char* term;
        const char* op;
        int n;
        double va;
        double value;
        // NAN: value only. The derivative of a product or power chain reuses
        // the chain below each factor, so its evaluation costs the square of
        // the length: milliseconds at 3,000 terms, minutes at 40,000.
        double derivative;
    };
    const Case cases[] = {
        {"v(a)", "+", 3000, 2.0, 2 * 2999 + 1, 2999}, {"v(a)", "+", 40000, 2.0, 2 * 39999 + 1, 39999},
        {"v(a)", "*", 3000, 1.0, 1.0, 3000},          {"v(a)", "*", 40000, 1.0, 1.0, NAN},
        {"v(a)", "^", 3000, 1.0, 1.0, 1.0},           {"v(a)", "^", 40000, 1.0, 1.0, NAN},
        {"p", "+", 40000, 0.0, 1.5 * 40000, NAN},     {"q", "*", 40000, 0.0, 1.0, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + c.op + " x" + std::to_string(c.n));
        fc.setVoltage("a", c.va);
        const bool sum = std::string(c.term) == "v(a)" && std::string(c.op) == "+";
        const std::string text = chain(c.term, c.op, c.n, sum ? "1" : c.term);
        ExprMessages m;
        auto tree = parse(text, m);
        ASSERT_TRUE(tree) << expr_JoinMessages(m, "|");
        // Printed before classification folds the constant parameters.
        const std::string printed = expr_TreeToText(tree->main);
        if (std::string(c.op) == "^") {
            // Every right operand of a power in parentheses, every power on the
            // left too: "((v(a)^(v(a)))^(v(a)))^(v(a))".
            const size_t n = static_cast<size_t>(c.n);
            EXPECT_EQ(printed.size(), 4 + 7 * (n - 1) + 2 * (n - 2));
            EXPECT_EQ(printed.substr(0, n - 2), std::string(n - 2, '('));
            EXPECT_EQ(printed.substr(printed.size() - 15), "^(v(a)))^(v(a))");
        } else {
            EXPECT_EQ(printed, text);
        }
        ASSERT_TRUE(expr_ClassifyTree(tree.get(), fc.ckt(), m, false, false)) << expr_JoinMessages(m, "|");
        if (std::string(c.term) != "v(a)") {
            ASSERT_EQ(tree->main->type, kExprConst);  // folded to one constant
            EXPECT_NEAR(tree->main->value, c.value, 1e-9 * c.value);
            continue;
        }
        EXPECT_TRUE(tree->deep);
        ASSERT_EQ(tree->dependencyCount(), 1);
        double value = -1;
        if (std::isnan(c.derivative)) {
            const double va = c.va;
            ASSERT_EQ(expr_EvaluateNode(tree.get(), fc.ckt(), tree->main, &value, &va, 1, nullptr), kExprOk);
            EXPECT_DOUBLE_EQ(value, c.value);
            continue;
        }
        double dep = 0, derivative = 0;
        uint8_t clamped = 0;
        ASSERT_EQ(tree->evaluateWithDerivatives(fc.ckt(), &value, &dep, &derivative, &clamped), kExprOk);
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_DOUBLE_EQ(derivative, c.derivative);
        EXPECT_EQ(clamped, 0);
    }
}

// v(a,b,a,b,...) is v(a)-v(b)-v(a)-...: with 50,000 names, v(a) = 2 and
// v(b) = 5 the value is 2 - (25000*5 + 24999*2), the derivatives 1 - 24999
// and -25000.
TEST_F(ExprLimits, LongVoltageListsBuildWithoutRecursion) {
    fc.setVoltage("a", 2.0);
    fc.setVoltage("b", 5.0);
    std::string text = "v(";
    for (int i = 0; i < 50000; ++i) text += i % 2 ? "b," : "a,";
    text.back() = ')';
    ExprMessages m;
    auto tree = parse(text, m);
    ASSERT_TRUE(tree) << expr_JoinMessages(m, "|");
    ASSERT_TRUE(expr_ClassifyTree(tree.get(), fc.ckt(), m, false, false));
    ASSERT_EQ(tree->dependencyCount(), 2);
    double value = 0, deps[2], derivs[2];
    uint8_t clamped = 0;
    ASSERT_EQ(tree->evaluateWithDerivatives(fc.ckt(), &value, deps, derivs, &clamped), kExprOk);
    EXPECT_EQ(value, 2.0 - (25000 * 5.0 + 24999 * 2.0));
    const int a = fc.equationOf("a") == tree->depEquations[0] ? 0 : 1;
    EXPECT_EQ(derivs[a], 1.0 - 24999);
    EXPECT_EQ(derivs[1 - a], -25000.0);
}

TEST_F(ExprLimits, NestingBeyondTheParserStackIsAClearError) {
    for (int depth : {150, 10000, 100000}) {
        SCOPED_TRACE(depth);
        const std::string text =
            std::string(static_cast<size_t>(depth), '(') + "v(a)+1" + std::string(static_cast<size_t>(depth), ')');
        ExprMessages m;
        auto tree = parse(text, m);
        if (depth < 200) {
            ASSERT_TRUE(tree);
            EXPECT_EQ(expr_TreeToText(tree->main), "v(a)+1");
        } else {
            EXPECT_FALSE(tree);
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m.front(), "Stack overflow while parsing expression");
        }
    }
}

// A conditional uses its condition twice: nested ones double the work of
// every walk, and past a bound the parser refuses them in so many words.
TEST_F(ExprLimits, NestedConditionalsAreBounded) {
    fc.setVoltage("a", 0.7);
    fc.setVoltage("b", -1.3);
    fc.setVoltage("c", 2.5);
    for (int levels : {10, 24}) {
        SCOPED_TRACE(levels);
        std::string text = "v(a)";
        double expected = 0.7;
        for (int i = 0; i < levels; ++i) {
            text = "(" + text + "?v(b):v(c))";
            expected = expected > 0 ? -1.3 : 2.5;
        }
        ExprMessages m;
        auto tree = parse(text, m);
        if (levels == 24) {
            EXPECT_FALSE(tree);
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m.front(), "Expression too large: its shared parts expand to more than 200000 nodes");
            continue;
        }
        ASSERT_TRUE(tree) << expr_JoinMessages(m, "|");
        ASSERT_TRUE(expr_ClassifyTree(tree.get(), fc.ckt(), m, false, false));
        std::vector<double> deps(tree->deps.size()), derivs(tree->deps.size());
        double value = 0;
        uint8_t clamped = 0;
        ASSERT_EQ(tree->evaluateWithDerivatives(fc.ckt(), &value, deps.data(), derivs.data(), &clamped), kExprOk);
        EXPECT_EQ(value, expected);
    }
}

// The explicit-stack evaluator that deep trees take agrees with the
// recursive one on ordinary trees: values, derivatives and result codes,
// conditionals, tables, clamped and failing operations included.
TEST_F(ExprLimits, DeepEvaluatorAgreesWithTheRecursiveOne) {
    fc.setVoltage("a", 0.7);
    fc.setVoltage("b", -1.3);
    fc.setVoltage("c", 2.1);
    std::vector<std::string> texts = {"v(a)>0 ? v(b) : v(c)",
                                      "v(a)<0 ? v(b) : v(c)",
                                      "if(v(b), 1, 2)",
                                      "table[0,0,1,10](v(a))*v(b)",
                                      "ln(v(b))",
                                      "sqrt(v(b))*v(a)",
                                      "1/(v(a)-0.7)",
                                      "limit(v(a)*5, -1, 1)",
                                      "max(v(a),v(b))^2"};
    ExprCorpus corpus(7, false);
    for (int i = 0; i < 300; ++i) texts.push_back(corpus.next(5));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ExprMessages m;
        auto tree = parse(text, m);
        if (!tree || !expr_ClassifyTree(tree.get(), fc.ckt(), m, false, false)) continue;
        const size_t n = tree->deps.size();
        struct Outcome {
            int code;
            double value;
            std::vector<double> derivs;
            uint8_t clamped;
        } out[2];
        for (int k = 0; k < 2; ++k) {
            tree->deep = k == 1;
            std::vector<double> dv(n);
            out[k].derivs.assign(n, -7.0);
            out[k].value = -7.0;
            out[k].clamped = 0;
            out[k].code = tree->evaluateWithDerivatives(fc.ckt(), &out[k].value, dv.data(), out[k].derivs.data(),
                                                        &out[k].clamped);
        }
        EXPECT_EQ(out[0].code, out[1].code);
        EXPECT_EQ(out[0].clamped, out[1].clamped);
        auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
        EXPECT_TRUE(same(out[0].value, out[1].value)) << out[0].value << " " << out[1].value;
        for (size_t i = 0; i < n; ++i) EXPECT_TRUE(same(out[0].derivs[i], out[1].derivs[i])) << i;
    }
}

// f0(x) = x+1 and fK(x) = f(K-1)(x)+f(K-1)(x): fn(x) = 2^n (x+1), and the
// expansion doubles at every level.
TEST_F(ExprLimits, DoublingUserFunctionsAreBounded) {
    expr_DefineUserFunction(fc.ckt(), "f0", {"x"}, "x+1");
    for (int k = 1; k <= 20; ++k) {
        const std::string prev = "f" + std::to_string(k - 1);
        expr_DefineUserFunction(fc.ckt(), "f" + std::to_string(k), {"x"}, prev + "(x)+" + prev + "(x)");
    }
    fc.setVoltage("a", 0.5);
    ExprMessages m;
    auto small = parse("f8(v(a))", m);
    ASSERT_TRUE(small) << expr_JoinMessages(m, "|");
    ASSERT_TRUE(expr_ClassifyTree(small.get(), fc.ckt(), m, false, false));
    double value = 0, dep = 0, derivative = 0;
    uint8_t clamped = 0;
    ASSERT_EQ(small->evaluateWithDerivatives(fc.ckt(), &value, &dep, &derivative, &clamped), kExprOk);
    EXPECT_DOUBLE_EQ(value, 256 * 1.5);
    EXPECT_DOUBLE_EQ(derivative, 256);

    ExprMessages big;
    auto huge = parse("f20(v(a))", big);
    EXPECT_FALSE(huge);
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(big.front().rfind("Expansion of user function 'f", 0), 0u) << big.front();
    EXPECT_NE(big.front().find("' is too large"), std::string::npos);
}

// A body the parser refuses in part is refused at the call: the text the
// same body written in the call's place gives is the body's circuit error,
// given once, and the call names the function. An argument the parser
// refused is the call's own text. Nothing reaches the derivative builder or
// the evaluator (internal errors are printed).
TEST_F(ExprLimits, RefusedBodiesFailTheCallWithTheDirectText) {
    expr_DefineUserFunction(fc.ckt(), "g", {"x"}, "i(v(b))");
    expr_DefineUserFunction(fc.ckt(), "h", {"x"}, "v(sin(x))");
    struct Case {
        const char* call;
        const char* direct;
        const char* message;
        const char* function;  // the one whose body is refused, or none
    };
    // And an argument the parser refused is never compiled as the hidden
    // parameter of the call.
    expr_DefineUserFunction(fc.ckt(), "s", {"x", "y"}, "x*y");
    const Case cases[] = {{"g(v(a))*2", "i(v(b))", "Illegal branch current in expression", "g"},
                          {"h(1)+v(a)", "v(sin(1))", "Illegal node voltage in expression", "h"},
                          {"s(v(a),v(a)+v((a)+a))", "v((a)+a)", "Illegal node voltage in expression", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ExprMessages direct;
        EXPECT_FALSE(parse(c.direct, direct));
        ASSERT_FALSE(direct.empty());
        EXPECT_EQ(direct.front(), c.message);
        const size_t errorsBefore = fc.errors.size();
        for (int attempt = 0; attempt < 2; ++attempt) {  // the second meets the cached refusal
            ExprMessages m;
            std::unique_ptr<INPparseTree> tree;
            const std::string out = stdoutOf([&] { tree = parse(c.call, m); });
            EXPECT_FALSE(tree);
            EXPECT_EQ(out.find("Error found in module"), std::string::npos) << out;
            if (c.function) {
                EXPECT_EQ(m, ExprMessages{"Problem with user defined function '" + std::string(c.function) + "'"})
                    << expr_JoinMessages(m, "|");
            } else {
                EXPECT_NE(std::find(m.begin(), m.end(), std::string(c.message)), m.end()) << expr_JoinMessages(m, "|");
            }
        }
        if (c.function) {
            ASSERT_EQ(fc.errors.size(), errorsBefore + 1);
            EXPECT_EQ(fc.errors.back(), "Error in user defined function " + std::string(c.function) + "\n" + c.message);
        }
    }
}

TEST_F(ExprLimits, SlopeNodesPrintInTheOptimiserReport) {
    std::remove("optimise.log");
    fc.options.optimise = 2;
    fc.options.optimiserReport = true;
    fc.setVoltage("a", 0.25);
    ExprMessages m;
    std::unique_ptr<INPparseTree> tree;
    const std::string out = stdoutOf([&] {
        tree = parse("table[0,0,1,10](v(a))", m);
        ASSERT_TRUE(tree);
        ASSERT_TRUE(expr_ClassifyTree(tree.get(), fc.ckt(), m, false, false));
    });
    EXPECT_EQ(out, "");
    ASSERT_EQ(tree->derivatives.size(), 1u);
    EXPECT_EQ(expr_TreeToText(tree->derivatives[0]), "slope[0,0,1,10](v(a))");
    std::ifstream in("optimise.log");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("Node:a\tslope[0,0,1,10](v(a))\n"), std::string::npos) << s.str();
    double value = 0, dep = 0, derivative = 0;
    uint8_t clamped = 0;
    ASSERT_EQ(tree->evaluateWithDerivatives(fc.ckt(), &value, &dep, &derivative, &clamped), kExprOk);
    EXPECT_DOUBLE_EQ(value, 2.5);
    EXPECT_DOUBLE_EQ(derivative, 10);
    std::remove("optimise.log");
}
}  // namespace

namespace {
// Numbers in expressions read as the number reader reads them: a suffix is an
// exact decimal exponent and a tiny number is no infinity.
TEST_F(ExprLimits, NumbersReadExactly) {
    const std::string tiny = "0." + std::string(330, '0') + "1";
    struct Case {
        std::string text;
        double value;
    };
    const Case cases[] = {{"10u==10e-6", 1.0}, {"3n==3e-9", 1.0}, {"3n", 3e-9},
                          {tiny, 0.0},         {"-" + tiny, 0.0}, {tiny + "+1", 1.0}};
    for (const Case& c : cases) {
        ExprMessages m;
        auto tree = parse(c.text, m);
        ASSERT_TRUE(tree) << c.text;
        double v = -1;
        ASSERT_EQ(tree->evaluate(fc.ckt(), &v, nullptr), kExprOk) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}
}  // namespace
