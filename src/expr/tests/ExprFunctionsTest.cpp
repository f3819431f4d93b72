// Clamps and domain rules of the operator and function rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "expr/ExprFunctions.h"

namespace {
// Runs single operator and function rows at the edges of their domains and compares both the
// result and the global clamp flag. A ClampCase pairs a call with its expected value and flag, the
// parameterised test runs it, and the table at the end of the suite supplies the cases. The flag
// is shared state that a call raises, so it has to be cleared before the call and read after it. A
// separate test covers lookup by name and by code.
struct ClampCase {
    const char* what;
    // The call is stored rather than its result, so it runs inside the test after the flag is
    // cleared, not while the table is being built.
    std::function<double()> fn;
    double expected;
    bool flag;
};

class ExprFunctionClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ExprFunctionClamp, ValueAndFlag) {
    const ClampCase& c = GetParam();
    exprFpErrorFlag = false;
    double v = c.fn();
    // Infinity needs an exact comparison: the relative tolerance would itself be infinite, and a
    // finite wrong result would then pass.
    if (std::isinf(c.expected))
        EXPECT_EQ(v, c.expected) << c.what;
    else
        EXPECT_NEAR(v, c.expected, std::fabs(c.expected) * 1e-13 + 1e-300) << c.what;
    // Checked in both directions: a row expecting false also fails when a limited result raises
    // the flag, as some limits are meant to stay silent.
    EXPECT_EQ(exprFpErrorFlag, c.flag) << c.what;
}

// Expected from acosh, acos and asin outside their domains, where the result is infinite but the
// flag stays down.
const double kInf = INFINITY;
// Stands in for the logarithm of a zero base: 0^0.5 is expected as exp(0.5*Z), about 1e-154. The
// tolerance there is about 1e-167, so a plain 0 would fail.
const double Z = -709.1962086;

// Limits differ by operation. div stops at 1e30 in magnitude and raises the flag, div2 stops at
// 1e9 silently, and both give 1 for 0/0. power caps 10^1001 at 1e100 silently, but a negative base
// with a fractional exponent or an overflow gives a flagged 0. add, sub and mul keep the sign at
// 1e308. For small x, magfunc is checked against x/3*(1 - x*x/15), as 1/tanh(x) - 1/x would
// subtract two nearly equal numbers. dpowBase(2,3) is the slope by the base, 3*2^2 = 12.
INSTANTIATE_TEST_SUITE_P(
    Table, ExprFunctionClamp,
    ::testing::Values(ClampCase{"0/0", [] { return exprfn::div(0, 0); }, 1.0, false},
                      ClampCase{"1/0", [] { return exprfn::div(1, 0); }, 1e30, true},
                      ClampCase{"-1/0", [] { return exprfn::div(-1, 0); }, -1e30, true},
                      ClampCase{"1e40/1e-5", [] { return exprfn::div(1e40, 1e-5); }, 1e30, true},
                      ClampCase{"-1e40/1e-5", [] { return exprfn::div(-1e40, 1e-5); }, -1e30, true},
                      ClampCase{"6/4", [] { return exprfn::div(6, 4); }, 1.5, false},
                      ClampCase{"div2(0,0)", [] { return exprfn::div2(0, 0); }, 1.0, false},
                      ClampCase{"div2(5,0)", [] { return exprfn::div2(5, 0); }, 1e9, false},
                      ClampCase{"div2(-5,0)", [] { return exprfn::div2(-5, 0); }, -1e9, false},
                      ClampCase{"div2(1,1e-12)", [] { return exprfn::div2(1, 1e-12); }, 1e9, false},
                      ClampCase{"0^0", [] { return exprfn::power(0, 0); }, 1.0, false},
                      ClampCase{"0^-1", [] { return exprfn::power(0, -1); }, 1e100, false},
                      ClampCase{"(-8)^(1/3)", [] { return exprfn::power(-8, 1.0 / 3); }, 0.0, true},
                      ClampCase{"(-2)^3", [] { return exprfn::power(-2, 3); }, -8.0, false},
                      ClampCase{"2^0.5", [] { return exprfn::power(2, 0.5); }, std::sqrt(2.0), false},
                      ClampCase{"0^0.5", [] { return exprfn::power(0, 0.5); }, std::exp(0.5 * Z), false},
                      ClampCase{"(-10)^1001 overflows", [] { return exprfn::power(-10, 1001); }, 0.0, true},
                      ClampCase{"10^1001 caps at 1e100", [] { return exprfn::power(10, 1001); }, 1e100, false},
                      ClampCase{"powalt(0,-1)", [] { return exprfn::powAlt(0, -1); }, 0.0, false},
                      ClampCase{"1e308+1e308", [] { return exprfn::add(1e308, 1e308); }, 1e308, true},
                      // A negative overflow keeps its sign.
                      ClampCase{"-1e308-1e308", [] { return exprfn::sub(-1e308, 1e308); }, -1e308, true},
                      ClampCase{"-1e200*1e200", [] { return exprfn::mul(-1e200, 1e200); }, -1e308, true},
                      ClampCase{"1e200*1e200", [] { return exprfn::mul(1e200, 1e200); }, 1e308, true},
                      ClampCase{"2*3", [] { return exprfn::mul(2, 3); }, 6.0, false},
                      ClampCase{"ln(0)", [] { return exprfn::ln(0); }, -230.2585093, false},
                      ClampCase{"log10(0)", [] { return exprfn::log10(0); }, -100.0, false},
                      ClampCase{"exp(1000)", [] { return exprfn::exp(1000); }, std::exp(230.25850929940458), true},
                      ClampCase{"atanh(1)", [] { return exprfn::atanh(1); }, 40.0, true},
                      ClampCase{"atanh(-2)", [] { return exprfn::atanh(-2); }, -40.0, true},
                      ClampCase{"acosh(0.5)", [] { return exprfn::acosh(0.5); }, kInf, false},
                      ClampCase{"acos(2)", [] { return exprfn::acos(2); }, kInf, false},
                      ClampCase{"asin(-1.5)", [] { return exprfn::asin(-1.5); }, kInf, false},
                      ClampCase{"sqrt(-4)", [] { return exprfn::sqrt(-4); }, 2.0, false},
                      ClampCase{"int(-1.5)", [] { return exprfn::floor(-1.5); }, -2.0, false},
                      ClampCase{"u(0)", [] { return exprfn::step(0); }, 0.0, false},
                      ClampCase{"sgn(0)", [] { return exprfn::sgn(0); }, 0.0, false},
                      ClampCase{"sinh(200)", [] { return exprfn::sinh(200); }, std::sinh(100.0), false},
                      ClampCase{"tanh(25)", [] { return exprfn::tanh(25); }, 1.0, false},
                      ClampCase{"lncosh(40)", [] { return exprfn::lncosh(40); }, 40 - 0.6931471805599453, false},
                      ClampCase{"atan2(0,0)", [] { return exprfn::atan2(0, 0); }, 0.0, false},
                      ClampCase{"atan2(1,-1)", [] { return exprfn::atan2(1, -1); }, 3 * M_PI / 4, false},
                      ClampCase{"magfunc(0.003)", [] { return exprfn::magfunc(0.003); }, 0.001 * (1 - 0.000009 / 15),
                                false},
                      ClampCase{"magfunc(2)", [] { return exprfn::magfunc(2); }, 1 / std::tanh(2.0) - 0.5, false},
                      ClampCase{"dpow(0,0)", [] { return exprfn::dpowBase(0, 0); }, 0.0, false},
                      ClampCase{"dpow(2,3)", [] { return exprfn::dpowBase(2, 3); }, 12.0, false},
                      ClampCase{"2.15 & 5", [] { return exprfn::thresholdAnd(2.15, 5); }, 2.5, false},
                      ClampCase{"2.15 | 0", [] { return exprfn::thresholdOr(2.15, 0); }, 2.5, false},
                      ClampCase{"~2.15", [] { return exprfn::thresholdNot(2.15); }, 2.5, false},
                      ClampCase{"3 & 3", [] { return exprfn::thresholdAnd(3, 3); }, 5.0, false},
                      ClampCase{"0 | 0", [] { return exprfn::thresholdOr(0, 0); }, 0.0, false},
                      ClampCase{"if0(0,7)", [] { return exprfn::if0(0, 7); }, 0.0, false},
                      ClampCase{"ifn0(0,7)", [] { return exprfn::ifn0(0, 7); }, 7.0, false}));

// Names match without regard to case, and operators such as "-" have rows in the same function
// table. An unknown name gives -1, so a result must be checked before it is used as a code.
TEST(ExprFunctionTables, LookupByNameAndCode) {
    EXPECT_EQ(expr_FindFunction("LOG10"), 19);
    EXPECT_EQ(expr_FindFunction("gaussl"), 35);
    EXPECT_EQ(expr_FindFunction("-"), 50);
    EXPECT_EQ(expr_FindFunction("nosuch"), -1);
    EXPECT_STREQ(expr_FunctionByCode(39)->name, "log");
    EXPECT_STREQ(expr_FunctionByCode(55)->name, "floor");
    EXPECT_TRUE(expr_IsLotDistribution("UNIFEL"));
    // The name has to end in L to count as a LOT distribution; the same stem without it does not.
    EXPECT_FALSE(expr_IsLotDistribution("unifE"));
    EXPECT_STREQ(expr_FindOperator(65)->symbol, "div2");
}
}  // namespace
