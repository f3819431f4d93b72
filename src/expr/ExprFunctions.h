// Operator and built-in function tables of the expression language, and the
// real functions behind them. Every function is total: results that would
// leave the real range are clamped and exprFpErrorFlag records it.
#pragma once

#include <cstdint>

struct EvalContext;

using ExprUnaryFn = double (*)(double);
using ExprBinaryFn = double (*)(double, double);
using ExprDistFn = double (*)(double, double, EvalContext*);

struct OperatorTableEntry {
    int code;  // ExprNodeType of the operator node
    const char* symbol;
    ExprBinaryFn function;  // none for the argument list
};

struct FunctionTableEntry {
    const char* name;  // empty for rows only the differentiator makes
    int code;          // tag of a type-16 node, or node type of binary/distribution rows
    ExprUnaryFn unary;
    ExprBinaryFn binary;
    ExprDistFn distribution;
    bool lot;
};

constexpr int kExprOperatorRows = 18;
constexpr int kExprFunctionRows = 55;
extern const OperatorTableEntry exprOperatorTable[kExprOperatorRows];
extern const FunctionTableEntry exprFunctionTable[kExprFunctionRows];

// Levels of the threshold operators; copied from the options of the circuit
// whose expression was built last.
struct ExprLogicLevels {
    double threshLow = 2.1;
    double threshHigh = 2.2;
    double high = 5.0;
    double low = 0.0;
};
extern ExprLogicLevels exprLogicLevels;

// Set by functions that clamp a result; cleared only by the evaluation roads.
extern bool exprFpErrorFlag;

// Overflow value marking a domain error; evaluation turns it into E_FPERROR.
extern const double kExprHuge;

const OperatorTableEntry* expr_FindOperator(int code);
int expr_FindFunction(const char* name);                  // row index or -1
const FunctionTableEntry* expr_FunctionByCode(int code);  // first row with the code
bool expr_IsLotDistribution(const char* name);

// Monte Carlo distributions are computed elsewhere; the function rows call
// through this handler (row index of the function table). Without one the
// nominal factor 1 is answered.
using ExprDistributionHandler = double (*)(int row, double a, double b, EvalContext* ctx);
void expr_SetDistributionHandler(ExprDistributionHandler handler);

// The functions themselves, for the factory, the differentiator and tests.
namespace exprfn {
double orOp(double a, double b);
double andOp(double a, double b);
double thresholdOr(double a, double b);
double thresholdAnd(double a, double b);
double eq(double a, double b);
double ne(double a, double b);
double lt(double a, double b);
double gt(double a, double b);
double le(double a, double b);
double ge(double a, double b);
double add(double a, double b);
double sub(double a, double b);
double mul(double a, double b);
double div(double a, double b);
double power(double x, double y);
double powAlt(double x, double y);
double div2(double a, double b);

double abs(double x);
double acos(double x);
double asin(double x);
double atan(double x);
double asinh(double x);
double acosh(double x);
double atanh(double x);
double sin(double x);
double cos(double x);
double tan(double x);
double sinh(double x);
double cosh(double x);
double tanh(double x);
double exp(double x);
double ln(double x);
double log10(double x);
double sgn(double x);
double sqrt(double x);
double step(double x);
double uramp(double x);
double floor(double x);
double atan2(double a, double b);
double magfunc(double x);
double max(double a, double b);
double min(double a, double b);
double if0(double a, double b);
double ifn0(double a, double b);
double lncosh(double x);
double dpowBase(double a, double b);
double dsqrtZero(double x);
double dmagfunc(double x);
double inBand(double x);
double neg(double x);
double thresholdNot(double x);
double notOp(double x);
double zero(double x);
}  // namespace exprfn
