// The optimiser never changes a value: optimised and plain trees agree on
// value and derivatives over a generated corpus; and its report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "expr/ExprPrint.h"
#include "expr/Optimiser.h"
#include "expr/ParseTree.h"
#include "expr/UserFunc.h"
#include "ExprCorpus.h"
#include "ExprTestHost.h"

namespace {
// Compiles the same expression text in two circuits, one with the optimiser off and one at level
// 2, and compares return codes, values and derivatives. Each test sends its text through make(),
// which parses and classifies; eval() then reads the voltages last given to setVoltage, so a new
// point has to be set before eval(). The remaining tests pin the printed form of optimised trees,
// the option levels, the tree names and the report file optimise.log in the working directory. The
// fixture's scope installs the host before a test body runs.
class ExprOptimiser : public ::testing::Test {
protected:
    FakeHostScope scope;
    FakeCircuit plain;
    FakeCircuit optimised;

    void SetUp() override {
        plain.options.optimise = 0;
        optimised.options.optimise = 2;
        // The same creation order gives a, b and c equations 1, 2 and 3 in both circuits.
        for (FakeCircuit* c : {&plain, &optimised})
            for (const char* n : {"a", "b", "c"}) c->setVoltage(n, 1.0);
    }

    std::unique_ptr<INPparseTree> make(FakeCircuit& fc, const std::string& text) {
        ExprMessages messages;
        const char* cursor = text.c_str();
        std::unique_ptr<INPparseTree> tree;
        expr_ParseExpression(fc.ckt(), &cursor, tree, messages, 0, 0);
        EXPECT_TRUE(tree) << text;
        if (tree) {
            EXPECT_TRUE(expr_ClassifyTree(tree.get(), fc.ckt(), messages, false, false)) << text;
        }
        return tree;
    }

    static int eval(FakeCircuit& fc, INPparseTree& t, double& value, std::vector<double>& derivs) {
        std::vector<double> dv(t.deps.size());
        // A clamped evaluation leaves this array as it was, so the zeros make the derivatives of
        // such a point compare equal in both trees.
        derivs.assign(t.deps.size(), 0.0);
        uint8_t clamped = 0;
        return t.evaluateWithDerivatives(fc.ckt(), &value, dv.data(), derivs.data(), &clamped);
    }
};

// Absolute up to magnitude 1 and relative above it: values near 500 may differ by 5e-10. A NaN on
// either side fails.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

TEST_F(ExprOptimiser, NeverChangesAValue) {
    ExprCorpus corpus(99u, false);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> point(-2.0, 2.0);
    int withSubExpressions = 0, compared = 0, skipped = 0;
    for (int k = 0; k < 200; ++k) {
        const std::string text = corpus.next(5);
        auto p = make(plain, text);
        auto o = make(optimised, text);
        ASSERT_TRUE(p && o);
        if (o->hasSubExpressions() && o->m > 0) ++withSubExpressions;
        // The loops below index od by the size of pd, so a difference in count has to end the test
        // here.
        ASSERT_EQ(p->dependencyCount(), o->dependencyCount());
        for (int s = 0; s < 50; ++s) {
            double x[3];
            for (double& xi : x) xi = point(rng);
            // Points where a relative change of 1e-15 in the inputs moves the
            // plain result by more than 1e-13 are too ill-conditioned for any
            // reassociation to agree to 1e-12; they are skipped and counted.
            double cv;
            std::vector<double> cd;
            const char* names[3] = {"a", "b", "c"};
            for (int i = 0; i < 3; ++i) plain.setVoltage(names[i], x[i] * (1 + 1e-15));
            eval(plain, *p, cv, cd);
            // Puts the exact point back into plain after the nudged run. Without this pv would
            // repeat cv and each point would count as well conditioned.
            for (int i = 0; i < 3; ++i) {
                plain.setVoltage(names[i], x[i]);
                optimised.setVoltage(names[i], x[i]);
            }
            double pv, ov;
            std::vector<double> pd, od;
            int pr = eval(plain, *p, pv, pd);
            // Ten times tighter than close(), which leaves the optimiser the larger part of the
            // tolerance; for pv = 4 the limit is 4e-13.
            bool conditioned = std::fabs(cv - pv) <= 1e-13 * std::max(1.0, std::fabs(pv));
            for (size_t i = 0; i < pd.size(); ++i)
                conditioned = conditioned && std::fabs(cd[i] - pd[i]) <= 1e-13 * std::max(1.0, std::fabs(pd[i]));
            if (!conditioned) {
                ++skipped;
                continue;
            }
            int orr = eval(optimised, *o, ov, od);
            ASSERT_EQ(pr, orr) << text;
            EXPECT_TRUE(close(pv, ov)) << text << ": " << pv << " vs " << ov;
            for (size_t i = 0; i < pd.size(); ++i)
                EXPECT_TRUE(close(pd[i], od[i])) << text << " d" << i << ": " << pd[i] << " vs " << od[i];
            ++compared;
        }
    }
    // Keeps the test from passing on a corpus with too little to optimise or too many skips: of
    // the 10000 points fewer than 500 may be skipped.
    EXPECT_GT(withSubExpressions, 20);
    EXPECT_EQ(compared + skipped, 200 * 50);
    EXPECT_LT(skipped, 200 * 50 / 20);
}

TEST_F(ExprOptimiser, SharesTheMainExpressionWithItsDerivative) {
    auto t = make(optimised, "exp(2*v(a))");
    ASSERT_TRUE(t->hasSubExpressions());
    EXPECT_EQ(t->m, 0);
    EXPECT_EQ(expr_TreeToText(t->subExprs[0]), "exp(2*v(a))");
    // d/da exp(2a) is 2*exp(2a), and sub0 stands for the exponential already needed for the value.
    // At v(a) = 0.5 it is e, so the slope is 2e, about 5.437.
    EXPECT_EQ(expr_TreeToText(t->derivatives[0]), "2*sub0");
    optimised.setVoltage("a", 0.5);
    double v;
    std::vector<double> d;
    ASSERT_EQ(eval(optimised, *t, v, d), 0);
    EXPECT_NEAR(v, std::exp(1.0), 1e-15);
    EXPECT_NEAR(d[0], 2 * std::exp(1.0), 1e-14);
}

// A look-up table's derivative reads the table's argument through a slope
// node; the optimiser copies derivative trees and rewrites the argument in
// the main tree, and the slope must still see the whole, unchanged argument.
TEST_F(ExprOptimiser, TableSlopesKeepTheirArgument) {
    struct Case {
        const char* text;
        double a, b;
        size_t n;
        double value, da, db;
    };
    // table[0,0,1,10,3,14]: slope 10 on [0,1], 2 on [1,3], 0 outside.
    for (Case c :
         {Case{"table[0,0,1,10,3,14](v(a)*0.5)", 4.0, 0.0, 1, 12, 1, 0},
          Case{"table[0,0,1,10,3,14](sin(v(a)*2)+1)", 2.0, 0.0, 1, 10 * (std::sin(4.0) + 1), 20 * std::cos(4.0), 0},
          Case{"table[0,0,1,10,3,14](v(a))*v(b)", 2.0, 5.0, 2, 60, 2 * 5, 12},
          // d/da of T(s)*s with s = a + b = 2: T'(2)*s + T(2) = 2*2 + 12.
          Case{"table[0,0,1,10,3,14](v(a)+v(b))*(v(a)+v(b))", 1.0, 1.0, 2, 24, 16, 16}}) {
        // Both circuits are held to results worked out by hand, so an error common to both trees
        // would show. In the second case sin(4)+1 is about 0.243, on the slope-10 segment; the
        // chain rule gives 10*cos(4)*2, about -13.07.
        for (FakeCircuit* fc : {&plain, &optimised}) {
            fc->setVoltage("a", c.a);
            fc->setVoltage("b", c.b);
            auto t = make(*fc, c.text);
            ASSERT_TRUE(t);
            double v = 0;
            std::vector<double> d;
            ASSERT_EQ(eval(*fc, *t, v, d), 0) << c.text;
            ASSERT_EQ(d.size(), c.n) << c.text;
            EXPECT_NEAR(v, c.value, 1e-12) << c.text;
            EXPECT_NEAR(d[0], c.da, 1e-12) << c.text;
            if (c.n > 1) {
                EXPECT_NEAR(d[1], c.db, 1e-12) << c.text;
            }
        }
    }
}

TEST_F(ExprOptimiser, CancelsAndFolds) {
    auto q = make(optimised, "v(a)*v(b)/(v(a)*v(c))");
    optimised.setVoltage("a", 3);
    optimised.setVoltage("b", 2);
    optimised.setVoltage("c", 8);
    double v;
    std::vector<double> d;
    eval(optimised, *q, v, d);
    EXPECT_DOUBLE_EQ(v, 0.25);
    // 3*2/(3*8) is 0.25 with or without the cancellation, so the text has to show that v(a) is
    // gone.
    EXPECT_EQ(expr_TreeToText(q->main).find("v(a)"), std::string::npos);
    auto f = make(optimised, "2*v(a)*3");
    EXPECT_EQ(expr_TreeToText(f->main), "6*v(a)");
}

TEST_F(ExprOptimiser, OptionLevels) {
    FakeCircuit off, one;
    off.options.optimise = 0;
    one.options.optimise = 1;
    auto a = make(off, "exp(2*v(a))");
    EXPECT_FALSE(a->hasSubExpressions());
    auto b = make(one, "exp(2*v(a))");
    EXPECT_FALSE(b->hasSubExpressions());
    // The body is the formula just tried at this level, so the function call is what makes level 1
    // share it.
    expr_DefineUserFunction(one.ckt(), "f", {"x"}, "exp(2*x)");
    auto c = make(one, "f(v(a))");
    EXPECT_TRUE(c->hasSubExpressions());
    optimised.multiRun = true;  // Monte Carlo keeps trees as they are
    auto d = make(optimised, "exp(2*v(a))");
    EXPECT_FALSE(d->hasSubExpressions());
    auto e = make(optimised, "1+2");  // class 1 is never optimised
    EXPECT_FALSE(e->hasSubExpressions());
}

TEST_F(ExprOptimiser, NamesTreesAndSubExpressions) {
    auto t1 = make(optimised, "sin(v(a))*cos(v(a))");
    auto t2 = make(optimised, "sin(v(b))*cos(v(b))");
    EXPECT_EQ(t1->treeName, "var_1");
    EXPECT_EQ(t2->treeName, "var_2");
    for (const auto& e1 : t1->working)
        for (const auto& e2 : t2->working) EXPECT_NE(e1.name, e2.name);
}

TEST_F(ExprOptimiser, ReportFile) {
    std::remove("optimise.log");
    optimised.options.optimiserReport = true;
    make(optimised, "exp(2*v(a))");
    std::ifstream in("optimise.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // rfind with start 0 can match at the first character only, which makes this a prefix test.
    EXPECT_EQ(
        text.rfind("*** Optimiser Report ***\n\nMain expression = var_1:\nexp(2*v(a))\n\nDerivatives:\nNode:a\t", 0),
        0u)
        << text;
    EXPECT_NE(text.find(" After optimisation\n"), std::string::npos);
    EXPECT_EQ(text.find("PASS"), std::string::npos);

    FakeCircuit detailed;
    detailed.options.optimise = 2;
    detailed.options.optimiserReport = true;
    detailed.options.detailOptReportVar = 2;
    make(detailed, "exp(3*v(a))");
    make(detailed, "exp(4*v(b))");
    std::ifstream in2("optimise.log");
    std::stringstream s2;
    s2 << in2.rdbuf();
    const std::string detail = s2.str();
    // Naming tree 2 for detail leaves tree 1 out, and the report of the earlier circuit, also
    // var_1, is gone from the file.
    EXPECT_EQ(detail.find("var_1"), std::string::npos);
    EXPECT_NE(detail.find("Main expression = var_2:"), std::string::npos);
    EXPECT_NE(detail.find("********* PASS 1 ************"), std::string::npos);
    EXPECT_NE(detail.find("--------- SUBPASS 1 ---------"), std::string::npos);
    // The last check looks for the file's absence, so it has to be gone first: naming a tree
    // without optimiserReport writes nothing.
    std::remove("optimise.log");

    FakeCircuit quiet;
    quiet.options.optimise = 2;
    quiet.options.detailOptReportVar = 1;
    make(quiet, "exp(3*v(a))");
    EXPECT_FALSE(std::ifstream("optimise.log").good());
}

TEST_F(ExprOptimiser, Listing) {
    auto t = make(optimised, "exp(2*v(a))");
    char buffer[512] = {};
    FILE* f = fmemopen(buffer, sizeof buffer, "w");
    expr_PrintOptimisedExpression(*t, f);
    // Closing flushes the stream; the buffer is complete only after it.
    std::fclose(f);
    EXPECT_STREQ(buffer, "Main expression, sub-expressions:\nexp(2*v(a))\n\nDerivatives:\nNode:a\t2*sub0\n\n\n");
    auto plainTree = make(plain, "3");
    char b2[256] = {};
    FILE* g = fmemopen(b2, sizeof b2, "w");
    expr_PrintOptimisedExpression(*plainTree, g);
    std::fclose(g);
    // A constant has neither shared parts nor derivatives, so the heading is shorter and the
    // Derivatives block is missing.
    EXPECT_STREQ(b2, "Main expression:\n3\n\n");
}
}  // namespace
