// Branch expressions: linearised stamps, small-signal current and refusals.
#include <gtest/gtest.h>

#include "expr/BranchExpr.h"
#include "ExprTestHost.h"

namespace {
// Checks how a branch expression becomes circuit equations. A test parses text into a
// BranchExpression, calls setup to bind its names, then load to evaluate it and stamp the matrix
// and right-hand side held by the FakeCircuit; the small-signal test goes on to ask for the
// complex current. Voltages, stamps and error texts share the one fc, so what an earlier load
// wrote stays there until it is cleared.
class BranchExpr : public ::testing::Test {
protected:
    FakeHostScope scope;
    FakeCircuit fc;
    void SetUp() override { fc.options.optimise = 0; }
};

TEST_F(BranchExpr, StampsTheNewtonLinearisation) {
    fc.setVoltage("n1", 0.0);
    fc.setVoltage("a", 3.0);
    const int n1 = fc.equationOf("n1"), a = fc.equationOf("a");
    std::string error;
    auto b = BranchExpression::parse(n1, 0, 0, "v(a)*v(a)", fc.ckt(), error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(b->setup(nullptr, fc.ckt()), 0);
    double i = 0;
    EXPECT_EQ(b->load(fc.ckt(), nullptr, 1.0, &i), 0);
    EXPECT_EQ(i, 9);
    EXPECT_EQ(b->lastValue, 9);
    // The current v*v is replaced by its tangent at 3 V: the slope 2*3 = 6 goes into column a,
    // positive in row n1 and negated in row 0.
    EXPECT_DOUBLE_EQ((fc.matrix[{n1, a}]), 6);
    EXPECT_DOUBLE_EQ((fc.matrix[{0, a}]), -6);
    // What the tangent leaves over is slope*v - i = 6*3 - 9 = 9, put on the right-hand side with
    // opposite signs in the two rows.
    EXPECT_DOUBLE_EQ(fc.rhs[n1], 9);
    EXPECT_DOUBLE_EQ(fc.rhs[0], -9);
}

TEST_F(BranchExpr, ConstantCurrentStampsOnlyTheRightHandSide) {
    std::string error;
    auto b = BranchExpression::parse(1, 0, 0, "2m", fc.ckt(), error);
    ASSERT_TRUE(error.empty());
    b->setup(nullptr, fc.ckt());
    double i = 0;
    EXPECT_EQ(b->load(fc.ckt(), nullptr, 2.0, &i), 0);
    EXPECT_DOUBLE_EQ(i, 4e-3);
    EXPECT_TRUE(fc.matrix.empty());
    EXPECT_DOUBLE_EQ(fc.rhs[1], -4e-3);
    EXPECT_DOUBLE_EQ(fc.rhs[0], 4e-3);

    auto floating = BranchExpression::parse(-1, 0, 0, "1/v(a)", fc.ckt(), error);
    floating->setup(nullptr, fc.ckt());
    // The first load left its stamps here, so the emptiness check below needs this clear. With -1
    // as the equation, load still evaluates but writes no right-hand side.
    fc.rhs.clear();
    fc.setVoltage("a", 0.0);
    EXPECT_EQ(floating->load(fc.ckt(), nullptr, 1.0, &i), 0);
    EXPECT_EQ(floating->lastValue, 1e30);
    EXPECT_EQ(fc.nonConvergence, 1);  // a clamp counts as non-convergence
    EXPECT_TRUE(fc.rhs.empty());
}

TEST_F(BranchExpr, SmallSignalCurrent) {
    fc.setVoltage("a", 2.0);
    fc.state.smallSignal = true;
    std::string error;
    auto b = BranchExpression::parse(1, 0, 0, "0.5*v(a)", fc.ckt(), error);
    b->setup(nullptr, fc.ckt());
    double i = 0;
    b->load(fc.ckt(), nullptr, 3.0, &i);
    // The 2 V bias is overwritten after load, so 3*0.5*0.1 = 0.15 comes from the slope and the AC
    // voltage, not from the bias current of 3.
    fc.solution[fc.equationOf("a")] = 0.1;  // the AC solution at a
    std::complex<double> c = b->current(fc.ckt(), 3.0);
    EXPECT_DOUBLE_EQ(c.real(), 3 * 0.5 * 0.1);
    EXPECT_DOUBLE_EQ(c.imag(), 3 * 0.5 * 0.2);
}

TEST_F(BranchExpr, Refusals) {
    std::string error;
    auto lot = BranchExpression::parse(1, 0, 0, "v(a)*gaussL(0.1)", fc.ckt(), error);
    EXPECT_EQ(error,
              "error in resistance expression\nThe LOT distribution function 'gaussL' cannot be used in circuit "
              "dependent expressions. Use a random variable assigned using .PARAM instead");
    // Refused outright: a tree kept despite the message would hold the
    // distribution's operands unbound.
    EXPECT_FALSE(lot->tree);
    std::string wcl;
    auto unbound = BranchExpression::parse(1, 0, 0, "2*WCL(v(a))", fc.ckt(), wcl);
    EXPECT_EQ(wcl,
              "error in resistance expression\nThe LOT distribution function 'WCL' cannot be used in circuit "
              "dependent expressions. Use a random variable assigned using .PARAM instead");
    EXPECT_FALSE(unbound->tree);
    double il = 0;
    // Without a tree load succeeds with zero current, unlike the failed bindings below, which
    // return 32.
    EXPECT_EQ(unbound->load(fc.ckt(), nullptr, 1.0, &il), 0);
    EXPECT_EQ(il, 0.0);
    std::string e2;
    auto unknown = BranchExpression::parse(1, 0, 0, "i(vnone)*2", fc.ckt(), e2);
    ASSERT_TRUE(e2.empty());
    unknown->setup(nullptr, fc.ckt());
    ASSERT_EQ(fc.errors.size(), 1u);
    EXPECT_EQ(fc.errors[0], "Instance '': unknown controlling source 'vnone'");
    double i = 0;
    EXPECT_EQ(unknown->load(fc.ckt(), nullptr, 1.0, &i), 32);  // refuses instead of stamping past its elements
    std::string e3;
    auto bad = BranchExpression::parse(1, 0, 0, "zz*v(a)", fc.ckt(), e3);
    bad->setup(nullptr, fc.ckt());
    EXPECT_EQ(bad->load(fc.ckt(), nullptr, 1.0, &i), 32);
    EXPECT_EQ(fc.errors.back(), "Instance '': Error evaluating expression\nUnknown parameter 'zz'\n");
}
}  // namespace
