/*
 * Evaluates expression trees to a number and a result code. expr_EvaluateNode loads the shared
 * exprEvalState with the tree's subexpression results, the dependency values and the random
 * context, then runs the evaluator that exprNodeEvaluators holds for the node type, or an explicit
 * stack for deep trees. Evaluators read their inputs from that state, so they depend on it being
 * set first. Built-in variables are refreshed separately by expr_UpdateEvalGlobals, which has to
 * run before an evaluation that should see new values.
 */
#include "expr/ExprEval.h"
#include "platform/brismol/MessageHandler.h"

#include "expr/ExprHost.h"
#include "expr/ExprUtil.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "platform/brismol/Hooks.h"

#include <cmath>
#include <vector>

ExprEvalState exprEvalState;

namespace {
// Also the table's default entry, so an unknown node type ends in a panic code with a zero value.
int badNodeType(const ExprNode*, double* out) {
    *out = 0.0;
    internal_error("Error found in module %s, line %d", "Ckt\\CKTeval", 846);
    return kExprPanic;
}

// A two-operand node from its operand values.
inline __attribute__((always_inline)) int combineBinary(const ExprNode* n, double a, double b, double* out) {
    double v;
    if (n->type == kExprDist) {
        EvalContext* ctx = exprEvalState.context;
        // Without random data a distribution node is the neutral factor 1, which leaves a nominal
        // value unchanged.
        if (!ctx || !ctx->random) {
            v = 1.0;
        } else {
            if (ctx->keys) ++ctx->keys->termCount;
            ctx->random->lastTolerance = a;
            // Collecting calls the distribution for its effect and drops the value. This happens
            // in nominal mode too, where the result is then 1; otherwise the function is called a
            // second time for the value.
            if (ctx->random->collect) (void)n->dist(a, b, ctx);
            v = ctx->random->nominal ? 1.0 : n->dist(a, b, ctx);
            // An E form with a tolerance of -1 or below has no power to take:
            // NaN as much as infinity fails the evaluation.
            if (!std::isfinite(v)) {
                *out = v;
                return kExprFpError;
            }
        }
    } else {
        if (!n->binary) return badNodeType(n, out);
        v = n->binary(a, b);
    }
    *out = v;
    // A function reports failure by returning exactly kExprHuge. The value is still stored, so the
    // caller sees both it and the error code.
    return v == kExprHuge ? kExprFpError : kExprOk;
}

inline __attribute__((always_inline)) int combineUnary(const ExprNode* n, double x, double* out) {
    double v = n->unary(x);
    *out = v;
    return v == kExprHuge ? kExprFpError : kExprOk;
}

// Evaluates left before right and stops at the first failure, leaving *out unwritten. evaluateDeep
// has to keep both habits.
int evalBinary(const ExprNode* n, double* out) {
    double a, b;
    int r = expr_EvalChild(n->left, &a);
    if (r) return r;
    r = expr_EvalChild(n->right, &b);
    if (r) return r;
    return combineBinary(n, a, b, out);
}

int evalUnary(const ExprNode* n, double* out) {
    if (!n->unary || !n->left) return badNodeType(n, out);
    double x;
    int r = expr_EvalChild(n->left, &x);
    if (r) return r;
    return combineUnary(n, x, out);
}

int evalConstant(const ExprNode* n, double* out) {
    *out = n->value;
    return kExprOk;
}

int evalDependency(const ExprNode* n, double* out) {
    // A value-only evaluation has no dependency values to read.
    if (!exprEvalState.depValues || n->number < 0 || n->number >= exprEvalState.depCount) return badNodeType(n, out);
    *out = exprEvalState.depValues[n->number];
    return kExprOk;
}

int evalArgumentList(const ExprNode*, double* out) {
    *out = 0.0;
    // The state holds the tree as const, but its pool collects messages, hence the cast. With no
    // tree set, only the code reports the error.
    if (const INPparseTree* tree = exprEvalState.tree)
        const_cast<INPparseTree*>(tree)->pool.addMessage("Unexpected argument list in expression");
    return kExprBadExpr;
}

int evalTable(const ExprNode* n, double* out) {
    double x;
    int r = expr_EvalChild(n->left, &x);
    if (r) return r;
    *out = expr_TableValue(*n->table, x);
    return kExprOk;
}

int evalSlope(const ExprNode* n, double* out) {
    double x;
    int r = expr_EvalChild(n->left, &x);
    if (r) return r;
    *out = expr_TableSlope(*n->table, x);
    return kExprOk;
}

int evalParameter(const ExprNode* n, double* out) {
    *out = expr_VariableValue(n->vars, n->position, n->number);
    return kExprOk;
}

int evalBuiltin(const ExprNode* n, double* out) {
    *out = (n->number >= 0 && n->number < kBuiltinCount) ? exprEvalState.builtins[n->number] : 0.0;
    return kExprOk;
}

// Reads a shared subexpression's stored result and does not evaluate it again. With no stored
// values, or a number out of range, it yields 0 with an OK code.
int evalSubExpression(const ExprNode* n, double* out) {
    const ExprEvalState& s = exprEvalState;
    if (!s.subValues || n->number < 0 || n->number >= s.subCount) {
        *out = 0.0;
        return kExprOk;
    }
    *out = s.subValues[n->number];
    // Raises the floating-point flag again, so a stored result that had trouble counts as if it
    // were computed here.
    if (s.subFlags && s.subFlags[n->number]) exprFpErrorFlag = true;
    return s.subResults ? s.subResults[n->number] : kExprOk;
}

// Yields the right operand when the condition is above 0, else 0. The right operand is not
// evaluated when it is switched off, so an error in it cannot fail the node. evalIfn0 is the
// mirror image: a condition of exactly 0 selects its operand.
int evalIf0(const ExprNode* n, double* out) {
    double c;
    int r = expr_EvalChild(n->left, &c);
    if (r) return r;
    if (c <= 0) {
        *out = 0.0;
        return kExprOk;
    }
    return expr_EvalChild(n->right, out);
}

int evalIfn0(const ExprNode* n, double* out) {
    double c;
    int r = expr_EvalChild(n->left, &c);
    if (r) return r;
    if (c <= 0) return expr_EvalChild(n->right, out);
    *out = 0.0;
    return kExprOk;
}

bool evaluatorTableFilled = false;

void fillEvaluatorTable() {
    // The default goes in first, so types not listed below reach badNodeType and not a null
    // pointer.
    for (auto& e : exprNodeEvaluators) e = badNodeType;
    for (int t = 1; t <= 15; ++t) exprNodeEvaluators[t] = evalBinary;
    for (int t : {27, 56, 57, 58, 64, 65, 69}) exprNodeEvaluators[t] = evalBinary;
    exprNodeEvaluators[kExprCall] = evalUnary;
    exprNodeEvaluators[kExprConst] = evalConstant;
    exprNodeEvaluators[kExprDep] = evalDependency;
    exprNodeEvaluators[kExprList] = evalArgumentList;
    exprNodeEvaluators[kExprTable] = evalTable;
    exprNodeEvaluators[kExprSlope] = evalSlope;
    exprNodeEvaluators[kExprParam] = evalParameter;
    exprNodeEvaluators[kExprBuiltin] = evalBuiltin;
    exprNodeEvaluators[kExprSubRef] = evalSubExpression;
    exprNodeEvaluators[kExprIf0] = evalIf0;
    exprNodeEvaluators[kExprIfn0] = evalIfn0;
    evaluatorTableFilled = true;
}

// The engine fills the table when it runs its "Init" hooks; code that
// evaluates without them (tools, tests) gets it filled on first use.
AutoFunc evaluatorTableHook("Init", [](void*) { expr_InitEvaluatorTable(); });
}  // namespace

namespace {
// The evaluators above as one loop over an explicit stack, for trees too deep
// to recurse through. Same operations in the same order, same result codes;
// *out is written exactly where the recursive evaluators write it.
int evaluateDeep(const ExprNode* root, double* out) {
    struct Frame {
        const ExprNode* node;
        int phase;     // operands done so far
        double first;  // value of the first operand
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, 0.0});
    // Result of the frame just finished: code, value and whether the value
    // reached its output at all.
    int code = kExprOk;
    double value = 0.0;
    bool wrote = false;
    // Ends the top frame and leaves its result in code, value and wrote for the frame beneath,
    // which reads them on the next pass.
    auto finish = [&](int c, double v, bool w) {
        code = c;
        value = v;
        wrote = w;
        stack.pop_back();
    };
    // Each pass advances the top frame by one step. For 2 + 3 the root pushes the 2, stores it in
    // first, pushes the 3, then combines both to 5 and leaves the stack empty.
    while (!stack.empty()) {
        // Frames are reached by index because push_back may move the vector's storage, which would
        // leave a reference dangling.
        const size_t top = stack.size() - 1;
        const ExprNode* n = stack[top].node;
        const int phase = stack[top].phase;
        const ExprNodeEvaluator ev = exprNodeEvaluators[n->type];
        // Branches on the evaluator found in the table, not on the node type, so both ways of
        // evaluating follow the same table.
        if (ev == evalBinary) {
            if (phase == 0) {
                stack[top].phase = 1;
                stack.push_back({n->left, 0, 0.0});
            } else if (code != kExprOk) {
                // A failed operand passes its code up with nothing written, as evalBinary returns
                // before it stores.
                finish(code, 0.0, false);
            } else if (phase == 1) {
                stack[top].phase = 2;
                stack[top].first = value;
                stack.push_back({n->right, 0, 0.0});
            } else {
                double v = 0.0;
                const int c = combineBinary(n, stack[top].first, value, &v);
                finish(c, v, true);
            }
        } else if (ev == evalUnary || ev == evalTable || ev == evalSlope) {
            if (phase == 0) {
                // Checked before the operand is pushed, since a null node on the stack would be
                // dereferenced on the next pass.
                if (ev == evalUnary && (!n->unary || !n->left)) {
                    double v = 0.0;
                    const int c = badNodeType(n, &v);
                    finish(c, v, true);
                    continue;
                }
                stack[top].phase = 1;
                stack.push_back({n->left, 0, 0.0});
            } else if (code != kExprOk) {
                finish(code, 0.0, false);
            } else if (ev == evalUnary) {
                double v = 0.0;
                const int c = combineUnary(n, value, &v);
                finish(c, v, true);
            } else {
                finish(kExprOk, ev == evalTable ? expr_TableValue(*n->table, value) : expr_TableSlope(*n->table, value),
                       true);
            }
        } else if (ev == evalIf0 || ev == evalIfn0) {
            if (phase == 0) {
                stack[top].phase = 1;
                stack.push_back({n->left, 0, 0.0});
            } else if (phase == 1) {
                if (code != kExprOk) {
                    finish(code, 0.0, false);
                } else if ((value <= 0) == (ev == evalIf0)) {
                    finish(kExprOk, 0.0, true);
                } else {
                    // The value operand's result is the node's, as it stands.
                    stack[top].phase = 2;
                    stack.push_back({n->right, 0, 0.0});
                }
            } else {
                // Passes wrote on unchanged, so a value operand that failed after storing a value
                // still delivers it.
                finish(code, value, wrote);
            }
        } else {
            double v = 0.0;
            // The remaining evaluators have no operands to visit and store a value in every case,
            // so a direct call adds no depth.
            const int c = ev(n, &v);
            finish(c, v, true);
        }
    }
    if (wrote) *out = value;
    return code;
}
}  // namespace

// Indexed directly by node type, so a new type needs a number below 72 and an entry in
// fillEvaluatorTable.
ExprNodeEvaluator exprNodeEvaluators[72];

void expr_InitEvaluatorTable() { fillEvaluatorTable(); }

// Evaluates one node under its own state. The result code must be checked before *out is used, as
// some failures leave it unwritten.
int expr_EvaluateNode(const INPparseTree* tree, CktCircuit* circuit, const ExprNode* node, double* out,
                      const double* depValues, int depCount, EvalContext* ctx) {
    if (!evaluatorTableFilled) fillEvaluatorTable();
    // Saved here and put back at the end, so an evaluation started inside another one does not
    // disturb the outer one.
    ExprEvalState saved = exprEvalState;
    exprEvalState.tree = tree;
    if (tree && tree->subValues.size() > 0) {
        exprEvalState.subValues = tree->subValues.data();
        exprEvalState.subFlags = tree->subFlags.data();
        exprEvalState.subResults = tree->subResults.data();
        exprEvalState.subCount = static_cast<int>(tree->subValues.size());
    } else {
        // Cleared so that a tree without subexpressions cannot read those of an enclosing
        // evaluation.
        exprEvalState.subValues = nullptr;
        exprEvalState.subFlags = nullptr;
        exprEvalState.subResults = nullptr;
        exprEvalState.subCount = 0;
    }
    exprEvalState.depValues = depValues;
    exprEvalState.depCount = depCount;
    exprEvalState.context = ctx;
    exprEvalState.circuit = circuit;
    // The null test comes first because both other paths read the node's type.
    int r = !node ? badNodeType(node, out) : (tree && tree->deep) ? evaluateDeep(node, out) : expr_EvalChild(node, out);
    exprEvalState = saved;
    return r;
}

void expr_UpdateEvalGlobals(CktCircuit* circuit) {
    if (!circuit) return;
    ExprCircuitState s = expr_Host()->state(circuit);
    double* b = exprEvalState.builtins;
    // Time reads 0 outside a transient and also while the ramp controlled by ptaActive is running.
    b[kVarTime] = (s.transient && !s.ptaActive) ? s.time : 0.0;
    b[kVarTemp] = s.celsius;
    b[kVarPtaRamp] = s.ptaActive ? s.ptaRamp : 1.0;
    // Angular frequency to hertz: an omega of 628.3185 gives about 100.
    b[kVarHertz] = s.omega * 0.5 / 3.141592653589793;
    b[kVarAnalysis] = static_cast<double>(s.analysisKind);
    b[kVarAg0] = s.ag0;
}

int expr_BuiltinVariableIndex(const std::string& name) {
    // The order must match the kVar indices, since the position found here is used as the index
    // into builtins.
    static const char* const names[kBuiltinCount] = {"time", "temp", "ptaramp", "hertz", "analysis", "$ag0"};
    for (int i = kBuiltinCount - 1; i >= 0; --i)
        if (expr_EqualNoCase(name, names[i])) return i;
    return -1;
}

// Class 4 applies to time and $ag0 in a transient and to ptaramp while it is active. Class 3
// applies to temp and hertz when the job sweeps "temp" or "freq". Otherwise a known variable is
// class 1, and an unknown index gives 0. Without a circuit the default state decides.
int expr_BuiltinVariableClass(int index, CktCircuit* circuit) {
    ExprCircuitState s;
    if (circuit) s = expr_Host()->state(circuit);
    switch (index) {
    case kVarTime:
    case kVarAg0: return s.transient ? 4 : 1;
    case kVarTemp: return circuit && expr_Host()->jobSweeps(circuit, "temp") ? 3 : 1;
    case kVarPtaRamp: return s.ptaActive ? 4 : 1;
    case kVarHertz: return circuit && expr_Host()->jobSweeps(circuit, "freq") ? 3 : 1;
    case kVarAnalysis: return 1;
    default: return 0;
    }
}

bool expr_EvaluateTreeValue(CktCircuit* circuit, INPparseTree* tree, double* value, RandomVarKeys* keys,
                            RandomVarContext* random) {
    // Restarts the count, so afterwards termCount covers the distribution terms of this evaluation
    // alone.
    if (keys) keys->termCount = 0;
    exprFpErrorFlag = false;
    EvalContext ctx{circuit, random, keys};
    return tree && tree->evaluate(circuit, value, &ctx) == kExprOk;
}

// Linear interpolation, held at the end values outside the table; the x values must ascend. For
// points (0,0), (2,10), (4,30) and x = 3, the search settles on the last two and gives 10 + 20 * 1
// / 2 = 20.
double expr_TableValue(const ExprLookupTable& t, double x) {
    const int n = t.n;
    if (n <= 0 || static_cast<int>(t.x.size()) < n) return 0.0;
    if (x <= t.x[0]) return t.y[0];
    if (x >= t.x[n - 1]) return t.y[n - 1];
    int lo = 0, hi = n - 1;
    while (hi != lo + 1) {
        int mid = (lo + hi) / 2;
        // Equality moves right, so inside the table a repeated x takes the y of its last point.
        if (x >= t.x[mid])
            lo = mid;
        else
            hi = mid;
    }
    if (t.x[lo] == t.x[hi]) return (t.y[lo] + t.y[hi]) * 0.5;
    return t.y[lo] + (t.y[hi] - t.y[lo]) * (x - t.x[lo]) / (t.x[hi] - t.x[lo]);
}

double expr_TableSlope(const ExprLookupTable& t, double x) {
    const int n = t.n;
    if (n <= 0 || static_cast<int>(t.x.size()) < n) return 0.0;
    // Flat at and beyond both ends, in line with the held end values of expr_TableValue.
    if (x <= t.x[0] || x >= t.x[n - 1]) return 0.0;
    int lo = 0, hi = n - 1;
    while (hi != lo + 1) {
        int mid = (lo + hi) / 2;
        // An x on an inner point takes the segment to its right: with the points (0,0), (2,10),
        // (4,30), x = 2 gives 20 / 2 = 10, not 5.
        if (x >= t.x[mid])
            lo = mid;
        else
            hi = mid;
    }
    if (t.x[lo] == t.x[hi]) return 1e12;
    return (t.y[hi] - t.y[lo]) / (t.x[hi] - t.x[lo]);
}
