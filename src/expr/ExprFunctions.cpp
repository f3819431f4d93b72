/*
 * Computes the operators and built-in functions of the expression language and ties them to node
 * codes and names through two constant tables. Node building finds a row by code and either stores
 * its function pointer in the node or calls it at once on constant operands; a name resolves to a
 * row index instead. Distribution rows go through a replaceable handler that is told which row
 * called. The functions share exprLogicLevels, which the threshold operators read at each call,
 * and exprFpErrorFlag, which some of the clamps raise and none lowers.
 */
#include "expr/ExprFunctions.h"

#include <cmath>
#include <limits>

#include "expr/ExprUtil.h"

ExprLogicLevels exprLogicLevels;
bool exprFpErrorFlag = false;
const double kExprHuge = std::numeric_limits<double>::infinity();

namespace {
// Lies just below the largest double, about 1.797e308, so a clamped result is still finite.
constexpr double kClampLimit = 1e308;
constexpr double kDivideLimit = 1e30;
constexpr double kDiv2Limit = 1e9;
constexpr double kPowerLogMax = 230.25850929940458;  // ln(1e100)
constexpr double kLogOfZero = -709.1962086;

double nominalDistribution(int, double, double, EvalContext*) { return 1.0; }
// Must not be null, because the distribution rows call it unchecked; the setter turns null into
// the nominal function.
ExprDistributionHandler distributionHandler = nominalDistribution;

// A table row holds a plain function pointer, which carries no data, so each distribution row gets
// its own instantiation with the row number built in.
template <int Row>
double distribution(double a, double b, EvalContext* ctx) {
    return distributionHandler(Row, a, b, ctx);
}

// Where long double is wider than double, 1e200 * 1e200 arrives here as 1e400 rather than
// infinity; either way the result is 1e308 with the flag raised.
double clampSum(long double r) {
    if (std::fabs(r) < kClampLimit) return static_cast<double>(r);
    exprFpErrorFlag = true;
    // An overflow keeps its sign; NaN compares false and becomes +1e308.
    return r < 0 ? -kClampLimit : kClampLimit;
}

// Caps the result at 1e100 without raising the flag. The comparison is false for NaN, which
// therefore also gives 1e100.
double expOfCapped(double v) { return std::exp(v < kPowerLogMax ? v : kPowerLogMax); }

double powerNonInteger(double x, double y) {
    if (x < 0) {
        exprFpErrorFlag = true;
        return 0.0;
    }
    if (x == 0) return expOfCapped(y * kLogOfZero);
    return expOfCapped(y * std::log(x));
}
}  // namespace

void expr_SetDistributionHandler(ExprDistributionHandler handler) {
    distributionHandler = handler ? handler : nominalDistribution;
}

namespace exprfn {
double orOp(double a, double b) { return (a != 0 || b != 0) ? 1.0 : 0.0; }
double andOp(double a, double b) { return (a != 0 && b != 0) ? 1.0 : 0.0; }

// Between the thresholds the output is the product of both inputs' positions in the band. With the
// default levels, a = b = 2.15 gives 0.05 * 0.05 * 5 / 0.01 = 1.25. An input above the band counts
// as its upper edge, so a = 5 with b = 2.15 gives 2.5.
double thresholdAnd(double a, double b) {
    const ExprLogicLevels& l = exprLogicLevels;
    if (a < l.threshLow || b < l.threshLow) return l.low;
    if (a > l.threshHigh && b > l.threshHigh) return l.high;
    double band = l.threshHigh - l.threshLow;
    return l.low + (std::min(a, l.threshHigh) - l.threshLow) * (std::min(b, l.threshHigh) - l.threshLow) *
                       (l.high - l.low) / (band * band);
}

// Mirror image of thresholdAnd: the distances to the upper threshold are multiplied and taken off
// the high level. With the default levels, a = b = 2.15 gives 5 - 1.25 = 3.75.
double thresholdOr(double a, double b) {
    const ExprLogicLevels& l = exprLogicLevels;
    if (a < l.threshLow && b < l.threshLow) return l.low;
    if (a > l.threshHigh || b > l.threshHigh) return l.high;
    double band = l.threshHigh - l.threshLow;
    return l.high - (l.threshHigh - std::max(a, l.threshLow)) * (l.threshHigh - std::max(b, l.threshLow)) *
                        (l.high - l.low) / (band * band);
}

// Falls linearly across the band; an input of 2.15 gives 2.5 with the default levels.
double thresholdNot(double x) {
    const ExprLogicLevels& l = exprLogicLevels;
    if (x < l.threshLow) return l.high;
    if (x > l.threshHigh) return l.low;
    return l.low + (l.threshHigh - x) / (l.threshHigh - l.threshLow) * (l.high - l.low);
}

double eq(double a, double b) { return a == b ? 1.0 : 0.0; }
double ne(double a, double b) { return a != b ? 1.0 : 0.0; }
double lt(double a, double b) { return a < b ? 1.0 : 0.0; }
double gt(double a, double b) { return a > b ? 1.0 : 0.0; }
double le(double a, double b) { return a <= b ? 1.0 : 0.0; }
double ge(double a, double b) { return a >= b ? 1.0 : 0.0; }

double add(double a, double b) { return clampSum(static_cast<long double>(a) + b); }
double sub(double a, double b) { return clampSum(static_cast<long double>(a) - b); }
double mul(double a, double b) { return clampSum(static_cast<long double>(a) * b); }

double div(double a, double b) {
    if (b != 0) {
        double r = a / b;
        if (r > kDivideLimit) {
            exprFpErrorFlag = true;
            return kDivideLimit;
        }
        if (r < -kDivideLimit) {
            exprFpErrorFlag = true;
            return -kDivideLimit;
        }
        return r;
    }
    // 0/0 counts as 1 and raises no flag; another numerator over zero gives 1e30 with its sign and
    // does raise it.
    if (a == 0) return 1.0;
    exprFpErrorFlag = true;
    return a > 0 ? kDivideLimit : -kDivideLimit;
}

// Like div, but limited to 1e9 and silent: exprFpErrorFlag stays as it was.
double div2(double a, double b) {
    if (b != 0) {
        double r = a / b;
        if (r > kDiv2Limit) return kDiv2Limit;
        if (r < -kDiv2Limit) return -kDiv2Limit;
        return r;
    }
    if (a > 0) return kDiv2Limit;
    if (a == 0) return 1.0;
    return -kDiv2Limit;
}

// Integer exponents go to std::pow, which accepts a negative base; other exponents take the
// logarithm road, where a negative base yields 0 and raises the flag.
double power(double x, double y) {
    if (x == 0 && y == 0) return 1.0;
    if (std::floor(y) != y) return powerNonInteger(x, y);
    if (x == 0 && y < 0) return expOfCapped(y * kLogOfZero);
    // Compares the logarithm of the result with ln(1e100) before computing it, so 10^200 comes
    // back as 1e100 and not as 1e200.
    if ((x != 0 && y * std::log(std::fabs(x)) >= kPowerLogMax) || y >= 9e15) return powerNonInteger(x, y);
    return std::pow(x, y);
}

// Differs from power in one case: a zero base with a negative exponent gives 0 instead of 1e100.
double powAlt(double x, double y) {
    if (x == 0 && y < 0) return 0.0;
    return power(x, y);
}

double abs(double x) { return std::fabs(x); }
// NaN is tested by name because both range comparisons are false for it.
double acos(double x) { return (x < -1 || x > 1 || std::isnan(x)) ? kExprHuge : std::acos(x); }
double asin(double x) { return (x < -1 || x > 1 || std::isnan(x)) ? kExprHuge : std::asin(x); }
double atan(double x) { return std::atan(x); }
// The negative branch avoids cancellation: at x = -1e9, x + sqrt(x * x + 1) would round to 0 and
// its logarithm to minus infinity, while this form gives about -21.4.
double asinh(double x) {
    if (x > 0) return std::log(x + std::sqrt(x * x + 1));
    return -std::log(std::sqrt(x * x + 1) - x);
}
double acosh(double x) { return x >= 1 ? std::log(x + std::sqrt(x * x - 1)) : kExprHuge; }
// The formula reaches only about 18.7 at the last double below 1, so the 40 returned from the pole
// onward stays above every regular result.
double atanh(double x) {
    if (x >= 1) {
        exprFpErrorFlag = true;
        return 40.0;
    }
    if (x <= -1) {
        exprFpErrorFlag = true;
        return -40.0;
    }
    return 0.5 * std::log((1 + x) / (1 - x));
}
double sin(double x) { return std::sin(x); }
double cos(double x) { return std::cos(x); }
double tan(double x) { return std::tan(x); }
// Limiting the argument to 100 keeps the result near 1.3e43; no flag is raised. cosh does the
// same.
double sinh(double x) { return std::sinh(x < -100 ? -100 : (x > 100 ? 100 : x)); }
double cosh(double x) { return std::cosh(x < -100 ? -100 : (x > 100 ? 100 : x)); }
double tanh(double x) {
    if (x > 20) return 1.0;
    if (x < -20) return -1.0;
    return std::tanh(x);
}
double exp(double x) {
    if (x > kPowerLogMax) {
        exprFpErrorFlag = true;
        x = kPowerLogMax;
    }
    return std::exp(x);
}
// Zero, negative and NaN arguments all fail the comparison and get the logarithm of 1e-100,
// without a flag. log10 follows the same rule.
double ln(double x) { return x >= 1e-100 ? std::log(x) : -230.2585093; }
double log10(double x) { return x >= 1e-100 ? std::log10(x) : -100.0; }
double sgn(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }
// Works on the magnitude, so sqrt(-4) is 2; dsqrtZero gives the matching slope.
double sqrt(double x) { return std::sqrt(std::fabs(x)); }
double step(double x) { return x > 0 ? 1.0 : 0.0; }
double uramp(double x) { return x >= 0 ? x : 0.0; }
double floor(double x) { return std::floor(x); }
double atan2(double a, double b) { return (a == 0 && b == 0) ? 0.0 : std::atan2(a, b); }
// Computes coth(x) - 1/x. Near zero both terms grow without bound and cancel, so the series x/3 -
// x^3/45 takes over, which also gives 0 at x = 0.
double magfunc(double x) {
    if (std::fabs(x) < 0.01) return (x / 3) * (1 - x * x / 15);
    return 1.0 / std::tanh(x) - 1.0 / x;
}
double max(double a, double b) { return b >= a ? b : a; }
double min(double a, double b) { return b <= a ? b : a; }
double if0(double a, double b) { return a <= 0 ? 0.0 : b; }
double ifn0(double a, double b) { return a <= 0 ? b : 0.0; }
// cosh overflows a double past about 710. Beyond 30 the dropped term is about exp(-60), too small
// to change the result.
double lncosh(double x) {
    constexpr double ln2 = 0.6931471805599453;
    if (x > 30) return x - ln2;
    if (x < -30) return -x - ln2;
    return std::log(std::cosh(x));
}
// Derivative of a^b with respect to a: for a = 3 and b = 2 it is 2 * 3^1 = 6.
double dpowBase(double a, double b) {
    if (a == 0 && b == 0) return 0.0;
    return b * power(a, b - 1);
}
// Derivative of sqrt(|x|), so x = -4 gives -0.25. Without the test, x = 0 would divide 0 by 0.
double dsqrtZero(double x) { return x == 0 ? 0.0 : sgn(x) / (2 * std::sqrt(std::fabs(x))); }
// Derivative of magfunc. The series replaces the difference of two huge squares near zero and
// gives 1/3 at x = 0.
double dmagfunc(double x) {
    if (std::fabs(x) < 0.05) {
        double x2 = x * x;
        return 1.0 / 3 - x2 * (0.06666666666666667 - x2 * (0.010582010582010581 - x2 * 0.0014814814814814814));
    }
    double c = 1.0 / std::tanh(x);
    return 1 + 1 / (x * x) - c * c;
}
double inBand(double x) { return (exprLogicLevels.threshLow <= x && x <= exprLogicLevels.threshHigh) ? 1.0 : 0.0; }
double neg(double x) { return -x; }
double notOp(double x) { return x == 0 ? 1.0 : 0.0; }
double zero(double) { return 0.0; }
}  // namespace exprfn

using namespace exprfn;

// Found by code, so the order of rows is free. The argument list has no function, and callers must
// test for that before calling.
const OperatorTableEntry exprOperatorTable[kExprOperatorRows] = {
    {22, ",", nullptr}, {1, "||", orOp},        {2, "&&", andOp},   {3, "|", thresholdOr}, {4, "&", thresholdAnd},
    {5, "==", eq},      {6, "!=", ne},          {7, "<", lt},       {8, ">", gt},          {9, "<=", le},
    {10, ">=", ge},     {11, "+", add},         {12, "-", sub},     {13, "*", mul},        {14, "/", div},
    {15, "^", power},   {69, "powalt", powAlt}, {65, "div2", div2},
};

#define U(name, code, fn) \
    { name, code, fn, nullptr, nullptr, false }
#define B(name, code, fn) \
    { name, code, nullptr, fn, nullptr, false }
// The row argument must equal the entry's own index in exprFunctionTable, since the handler
// receives it as the row.
#define D(name, row, lot) \
    { name, 27, nullptr, nullptr, distribution<row>, lot }

// Inserting or removing a row ahead of "gauss", which sits at index 34, shifts the distributions
// and requires renumbering their D entries. Among aliases the first row supplies the name of a
// node built by code: 39 gives "log" and 53 gives "u".
const FunctionTableEntry exprFunctionTable[kExprFunctionRows] = {
    U("abs", 47, exprfn::abs),
    U("acos", 29, exprfn::acos),
    U("arccos", 29, exprfn::acos),
    U("asin", 31, exprfn::asin),
    U("arcsin", 31, exprfn::asin),
    U("atan", 33, exprfn::atan),
    U("arctan", 33, exprfn::atan),
    U("asinh", 32, exprfn::asinh),
    U("acosh", 30, exprfn::acosh),
    U("atanh", 34, exprfn::atanh),
    U("sin", 40, exprfn::sin),
    U("cos", 35, exprfn::cos),
    U("tan", 44, exprfn::tan),
    U("sinh", 41, exprfn::sinh),
    U("cosh", 36, exprfn::cosh),
    U("tanh", 45, exprfn::tanh),
    U("exp", 37, exprfn::exp),
    U("ln", 38, exprfn::ln),
    U("log", 39, exprfn::log10),
    U("log10", 39, exprfn::log10),
    U("sgn", 48, exprfn::sgn),
    U("sqrt", 42, exprfn::sqrt),
    U("u", 53, exprfn::step),
    U("stp", 53, exprfn::step),
    U("uramp", 54, exprfn::uramp),
    U("floor", 55, exprfn::floor),
    U("int", 55, exprfn::floor),
    B("atan2", 56, exprfn::atan2),
    U("magfunc", 62, exprfn::magfunc),
    B("max", 57, exprfn::max),
    B("min", 58, exprfn::min),
    B("if0", 59, exprfn::if0),
    B("ifn0", 60, exprfn::ifn0),
    U("lncosh", 61, exprfn::lncosh),
    D("gauss", 34, false),
    D("gaussL", 35, true),
    D("unif", 36, false),
    D("unifL", 37, true),
    D("WC", 38, false),
    D("WCL", 39, true),
    D("gaussE", 40, false),
    D("gaussEL", 41, true),
    D("unifE", 42, false),
    D("unifEL", 43, true),
    D("WCE", 44, false),
    D("WCEL", 45, true),
    B("", 64, exprfn::dpowBase),
    U("", 43, exprfn::dsqrtZero),
    U("", 63, exprfn::dmagfunc),
    U("", 50, exprfn::inBand),
    U("-", 46, exprfn::neg),
    U("~", 51, exprfn::thresholdNot),
    U("!", 52, exprfn::notOp),
    U("ddt", 67, exprfn::zero),
    U("sdt", 68, exprfn::zero),
};

#undef U
#undef B
#undef D

const OperatorTableEntry* expr_FindOperator(int code) {
    for (const auto& row : exprOperatorTable)
        if (row.code == code) return &row;
    return nullptr;
}

// Unnamed rows are skipped for a real name. An empty name matches the last unnamed row, index 49,
// and not -1; a null name gives -1.
int expr_FindFunction(const char* name) {
    if (!name) return -1;
    std::string_view n(name);
    for (int i = kExprFunctionRows - 1; i >= 0; --i) {
        std::string_view rowName(exprFunctionTable[i].name);
        if (rowName.empty() && !n.empty()) continue;
        if (expr_EqualNoCase(rowName, n)) return i;
    }
    return -1;
}

// The distribution rows all share code 27, so a search by that code can only return "gauss"; use
// the name to tell them apart.
const FunctionTableEntry* expr_FunctionByCode(int code) {
    for (const auto& row : exprFunctionTable)
        if (row.code == code) return &row;
    return nullptr;
}

bool expr_IsLotDistribution(const char* name) {
    if (!name) return false;
    int row = expr_FindFunction(name);
    return row >= 0 && exprFunctionTable[row].lot;
}
