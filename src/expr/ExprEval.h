// Evaluation of expression trees: a table dispatch on the node type with no
// allocation, plus the values of the built-in circuit variables.
#pragma once

#include <cstdint>
#include <string>

#include "expr/ExprNode.h"

struct CktCircuit;
class INPparseTree;

// Keys handed to the Monte Carlo distribution functions.
struct RandomVarKeys {
    std::string lotParamKey;
    std::string lotOwnerKey;
    std::string ownerKey;
    std::string termKey;
    int termCount = 0;
};

// The statistical-run state a parameter pass evaluates under. The value
// cache and case stepping of the distributions live with them; here only
// the flags the evaluator reads.
struct RandomVarContext {
    bool nominal = true;
    bool collect = false;
    double lastTolerance = 0.0;
};

struct EvalContext {
    CktCircuit* circuit = nullptr;
    RandomVarContext* random = nullptr;
    RandomVarKeys* keys = nullptr;
};

enum ExprBuiltinVariable { kVarTime = 0, kVarTemp, kVarPtaRamp, kVarHertz, kVarAnalysis, kVarAg0, kBuiltinCount };

// Process-wide evaluation state. expr_EvaluateNode saves and restores it, so
// an evaluation started from inside another leaves the outer one intact.
struct ExprEvalState {
    double builtins[kBuiltinCount] = {0, 27.0, 1.0, 0, 0, 0};
    const INPparseTree* tree = nullptr;
    const double* subValues = nullptr;
    const uint8_t* subFlags = nullptr;
    const int* subResults = nullptr;  // a failed entry fails every reference to it
    int subCount = 0;
    const double* depValues = nullptr;
    int depCount = 0;
    EvalContext* context = nullptr;
    CktCircuit* circuit = nullptr;
};
extern ExprEvalState exprEvalState;

using ExprNodeEvaluator = int (*)(const ExprNode* node, double* out);
// Filled by the "Init" hook, or by the first evaluation when that has not run.
extern ExprNodeEvaluator exprNodeEvaluators[72];
void expr_InitEvaluatorTable();

// Result codes used by the evaluator.
enum ExprResult : int {
    kExprOk = 0,
    kExprPanic = 2,
    kExprExists = 3,
    kExprNotFound = 12,
    kExprBadExpr = 19,
    kExprBadExprQuiet = 20,
    kExprBadParamExpr = 21,
    kExprFpError = 51,
    kExprWrongLang = 63,
};

inline int expr_EvalChild(const ExprNode* node, double* out) { return exprNodeEvaluators[node->type](node, out); }

// Evaluates node under the given tree, dependency values and context.
int expr_EvaluateNode(const INPparseTree* tree, CktCircuit* circuit, const ExprNode* node, double* out,
                      const double* depValues, int depCount, EvalContext* ctx);
void expr_UpdateEvalGlobals(CktCircuit* circuit);
int expr_BuiltinVariableIndex(const std::string& name);
int expr_BuiltinVariableClass(int index, CktCircuit* circuit);
bool expr_EvaluateTreeValue(CktCircuit* circuit, INPparseTree* tree, double* value, RandomVarKeys* keys,
                            RandomVarContext* random);

double expr_TableValue(const ExprLookupTable& table, double x);
double expr_TableSlope(const ExprLookupTable& table, double x);

// Saves the whole evaluation state and restores it on exit, for evaluations
// that may be started while another is under way.
struct ExprEvalStateGuard {
    ExprEvalState saved = exprEvalState;
    ~ExprEvalStateGuard() { exprEvalState = saved; }
};
