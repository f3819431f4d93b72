// Classification of compiled trees and their evaluation with derivatives.
#include <algorithm>

#include "expr/ExprHost.h"
#include "expr/ExprWalk.h"
#include "expr/ExprPrint.h"
#include "expr/Optimiser.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "platform/os/Exceptions.h"

namespace {
// A missing operand counts as not constant, so the folding steps below leave a node with an absent
// child alone.
bool isConst(const ExprNode* n) { return n && n->type == kExprConst; }

const char* const kMultiplierNote =
    "\nNote that the parameter 'M' is reserved as an implicit multiplier for subcircuits. It may not be used as a "
    "subcircuit regular parameter unless it has been defined in the default list in the .subckt line. This will "
    "disable its function as a subcircuit multiplier. Alternatively set the option 'DisableSubcktMultiplier' to "
    "globally disable the subcircuit multiplier feature";
}  // namespace

namespace {
// One node of the classification, its operands already classified (their
// results in `kids`).
bool classifyOne(CktCircuit* circuit, ExprNode* n, const bool* kids, bool keep, ExprMessages& messages, int& cls,
                 bool& usesBuiltin) {
    // Operands have already been visited, so folding climbs the tree: once 1 + 2 has become the
    // constant 3, a parent multiplying it by 4 sees two constants and becomes 12. The class is
    // only ever raised with max, never lowered, so the most variable part of the tree decides it.
    const uint32_t t = n->type;
    if (t == kExprDist) {
        // Without keep the distribution collapses to the neutral value 1.0 and the class stays as
        // it was, so the tree can still end up constant.
        if (!keep) {
            n->makeConstant(1.0);
            return true;
        }
        cls = std::max(cls, static_cast<int>(kClassStatistical));
        bool ok = kids[0] && kids[1];
        // The test comes after the operands were folded, so an argument such as 2 * 3 passes. The
        // right argument may be absent, the left may not.
        if (!(isConst(n->left) && (!n->right || isConst(n->right)))) {
            std::string text = expr_TreeToText(n);
            expr_AddMessage(messages,
                            "Sub-expression '" + text + "': MC distribution function must have constant arguments\n");
            ok = false;
        }
        return ok;
    }
    if (t == kExprBuiltin) {
        usesBuiltin = true;
        // The flag is kept apart from the class because expr_EvaluateConstantTree refuses a tree
        // with a builtin even when its class stayed constant.
        cls = std::max(cls, expr_BuiltinVariableClass(n->number, circuit));
        return true;
    }
    if (t == kExprTable) {
        if (isConst(n->left) && n->table) n->makeConstant(expr_TableValue(*n->table, n->left->value));
        return kids[0];
    }
    if (t == kExprList || t == kExprUserCall) return kids[0] && kids[1];
    if (t == kExprCall) {
        if (isConst(n->left) && n->unary) n->makeConstant(n->unary(n->left->value));
        return kids[0];
    }
    if ((t >= 1 && t <= 15) || (t >= 56 && t <= 60) || t == kExprDPow || t == kExprDiv2 || t == kExprPowAlt) {
        if (isConst(n->left) && isConst(n->right) && n->binary)
            n->makeConstant(n->binary(n->left->value, n->right->value));
        return kids[0] && kids[1];
    }
    if (t == kExprName || t == kExprParam) {
        ParamBinding b;
        if (circuit && expr_ResolveName(circuit, n->name, b, false)) {
            // A parameter passes its own class on to the expression that uses it; a plain value
            // without a tree contributes 0 and changes nothing.
            cls = std::max(cls, b.tree ? b.tree->cls : 0);
            if (b.tree && b.tree->main && b.tree->main->type != kExprConst) {
                // Class none here means the parameter's tree has not been classified yet, so its
                // class cannot be relied on and the reference is rejected.
                if (b.tree->cls == kClassNone) {
                    expr_AddMessage(messages, "Illegal forward reference to parameter '" + n->name + "'\n");
                    return false;
                }
            } else if (!b.fixed) {
                // A parameter that is not fixed is replaced by its present value, which lets the
                // operators above it fold. Later changes to the parameter no longer reach this
                // node.
                n->makeConstant(b.tree ? b.tree->constantValue() : b.value);
            } else if (b.tree && b.tree->cls != kClassNone) {
                // A fixed parameter whose tree is already classified is bound by position only for
                // the sweep class, and only if the node has no context yet. For the other classes
                // the node stays as it is.
                if (b.tree->cls == kClassSweep && !n->vars) {
                    n->type = kExprParam;
                    n->number = 0;
                    n->position = b.position;
                    n->vars = b.context;
                }
            } else {
                // A fixed parameter with no tree, or with one still unclassified, is bound to its
                // position and context instead of being folded, and the expression becomes at
                // least sweep class.
                n->type = kExprParam;
                n->number = 0;
                n->position = b.position;
                n->clearTarget();
                n->vars = b.context;
                cls = std::max(cls, static_cast<int>(kClassSweep));
            }
            return true;
        }
        if (n->name.empty()) return true;
        const std::string& name = n->name;
        // The size test keeps the start of substr from wrapping below zero. A name such as X1.m
        // gets the longer message, since case is ignored.
        if (name.size() >= 2 && expr_EqualNoCase(name.substr(name.size() - 2), ".M"))
            expr_AddMessage(messages, "Unknown parameter '" + name + "'" + kMultiplierNote);
        else
            expr_AddMessage(messages, "Unknown parameter '" + name + "'\n");
        return false;
    }
    return true;
}
}  // namespace

// cls and usesBuiltin are both input and output: the caller sets the starting values and the walk
// only raises them. Messages are gathered from the whole walk, as a failing operand does not stop
// its siblings or its parent.
bool expr_ClassifyNode(CktCircuit* circuit, ExprNode* root, bool keep, ExprMessages& messages, int& cls,
                       bool& usesBuiltin) {
    auto operands = [keep](ExprNode* n, ExprNode* kids[2]) -> int {
        const uint32_t t = n->type;
        // A distribution about to become 1.0 has no operands visited, so errors inside its
        // arguments are not reported.
        if (t == kExprDist && !keep) return 0;
        if (t == kExprTable || t == kExprCall) {
            kids[0] = n->left;
            return 1;
        }
        if (t == kExprDist || t == kExprList || t == kExprUserCall || (t >= 1 && t <= 15) || (t >= 56 && t <= 60) ||
            t == kExprDPow || t == kExprDiv2 || t == kExprPowAlt) {
            kids[0] = n->left;
            kids[1] = n->right;
            return 2;
        }
        // Types not listed above are treated as leaves, so a new node type with children must be
        // added here and in classifyOne, or its subtree stays unclassified.
        return 0;
    };
    return expr_WalkPostOrder<char>(root, 1, operands, [&](ExprNode* n, char* kids, int count) -> char {
        bool ok[2] = {true, true};
        for (int i = 0; i < count; ++i) ok[i] = kids[i] != 0;
        return classifyOne(circuit, n, ok, keep, messages, cls, usesBuiltin) ? 1 : 0;
    });
}

bool expr_ClassifyTree(INPparseTree* tree, CktCircuit* circuit, ExprMessages& messages, bool keepRequested,
                       bool recordOnlyWhenFinal) {
    const bool keep = keepRequested || (circuit && expr_Host()->isMultiRun(circuit));
    // A tree with dependencies starts at the highest class, so nothing found in the walk can
    // change it; one without starts at constant and may rise.
    int cls = tree->deps.empty() ? kClassConstant : kClassSolution;
    bool ok = expr_ClassifyNode(circuit, tree->main, keep, messages, cls, tree->usesBuiltin);
    // With recordOnlyWhenFinal, a builtin or an error leaves the earlier class in place, so an
    // unclassified tree can be classified again later. Nodes folded by the walk stay folded either
    // way.
    if (!(recordOnlyWhenFinal && (tree->usesBuiltin || !ok))) tree->cls = cls;
    if ((tree->cls == kClassSweep || tree->cls == kClassSolution) && !keep && circuit) {
        const ExprCircuitOptions& o = expr_Host()->options(circuit);
        // Level 2 and above optimises every tree that gets here; level 1 only those calling a user
        // function.
        if (o.optimise >= 2 || (o.optimise == 1 && tree->callsUserFunction)) {
            bool zeroDivisor = false;
            expr_Optimise(tree, circuit, &zeroDivisor);
        }
    }
    return ok;
}

int INPparseTree::evaluate(CktCircuit* circuit, double* out, EvalContext* ctx) {
    ExprEvalStateGuard guard;
    expr_UpdateEvalGlobals(circuit);
    if (hasSubExpressions()) {
        int r = kExprOk;
        // Entries run in ascending order with the main expression last, at m. A failing entry does
        // not end the loop: its code is kept in subResults, while the returned code is that of
        // entry m.
        for (int i = 0; i <= m; ++i) {
            r = expr_EvaluateNode(this, circuit, subExprs[i], &subValues[i], nullptr, 0, ctx);
            subResults[i] = r;
        }
        *out = subValues[m];
        return r;
    }
    return expr_EvaluateNode(this, circuit, main, out, nullptr, 0, ctx);
}

int INPparseTree::evaluateWithDerivatives(CktCircuit* circuit, double* value, double* depValues, double* derivs,
                                          uint8_t* clamped) {
    ExprEvalStateGuard guard;
    expr_UpdateEvalGlobals(circuit);
    const int n = static_cast<int>(deps.size());
    // Without dependencies neither array is touched, which is why expr_EvaluateConstantTree may
    // pass null for both. Otherwise depValues must have room for one value per dependency, and
    // derivs likewise.
    if (n > 0) {
        const int* eq = dependencyIndices(circuit);
        ExprHost* host = expr_Host();
        for (int i = 0; i < n; ++i) depValues[i] = host->solutionOld(circuit, eq[i]);
    }
    return evaluateFrom(circuit, value, depValues, derivs, clamped);
}

int INPparseTree::evaluateFrom(CktCircuit* circuit, double* value, const double* depValues, double* derivs,
                               uint8_t* clamped) {
    ExprEvalStateGuard guard;
    const int n = static_cast<int>(deps.size());
    int r;
    if (hasSubExpressions()) {
        for (int i = 0; i < m; ++i) {
            // Clearing the shared flag before each entry ties a clamp to the entry that caused it.
            exprFpErrorFlag = false;
            subFlags[i] = 0;
            subResults[i] = expr_EvaluateNode(this, circuit, subExprs[i], &subValues[i], depValues, n, nullptr);
            subFlags[i] = exprFpErrorFlag ? 1 : 0;
        }
        exprFpErrorFlag = false;
        r = expr_EvaluateNode(this, circuit, subExprs[m], &subValues[m], depValues, n, nullptr);
        subResults[m] = r;
        *value = subValues[m];
    } else {
        exprFpErrorFlag = false;
        r = expr_EvaluateNode(this, circuit, main, value, depValues, n, nullptr);
    }
    // clamped is only ever set, never cleared, so the caller must zero it first.
    if (exprFpErrorFlag && clamped) *clamped = 1;
    // Derivatives are computed only for a clean value. After an error or a clamp derivs keeps its
    // old contents, and a failing derivative leaves the later ones unwritten.
    if (r == kExprOk && !exprFpErrorFlag) {
        for (int i = 0; i < n; ++i) {
            r = expr_EvaluateNode(this, circuit, derivatives[i], &derivs[i], depValues, n, nullptr);
            if (r != kExprOk) break;
        }
    }
    return r;
}

double INPparseTree::subExpressionValue(int position, uint8_t* flag) const {
    if (flag) *flag = 0;
    // An unoptimised tree has m at 0, so position 0 passes the range test and only the check for
    // empty storage stops it.
    if (position < 0 || position > m || subValues.empty()) return 0.0;
    if (flag) *flag = subFlags[position];
    return subValues[position];
}

int expr_EvaluateConstantTree(CktCircuit* circuit, std::unique_ptr<INPparseTree>& tree, double* value,
                              bool deleteTree) {
    if (!tree || !tree->deps.empty()) return kExprBadParamExpr;
    int result = kExprBadParamExpr;
    bool ok = true;
    if (tree->cls == kClassNone) {
        ExprMessages discarded;
        // Distributions are kept here, so a tree containing one becomes statistical and is refused
        // below instead of quietly evaluating with 1.0.
        ok = expr_ClassifyTree(tree.get(), circuit, discarded, true, false);
    }
    if (ok && tree->cls == kClassConstant && !tree->usesBuiltin) {
        uint8_t clamped = 0;
        result = tree->evaluateWithDerivatives(circuit, value, nullptr, nullptr, &clamped);
    }
    if (deleteTree) tree.reset();
    return result;
}

int expr_EvaluateWithDerivatives(IFparseTree* tree, CktCircuit* circuit, double* value, double* depValues,
                                 double* derivs, uint8_t* clamped) {
    INPparseTree* t = expr_AsInp(tree);
    if (!t) return kExprPanic;
    try {
        return t->evaluateWithDerivatives(circuit, value, depValues, derivs, clamped);
    } catch (const OrvaneException& e) {
        // Only exceptions that fail the step become a result code; the others go on to the caller.
        if (e.failsTheStep()) return kExprFpError;
        throw;
    }
}

void expr_ClassifyTreeCollectErrors(IFparseTree* tree, CktCircuit* circuit, std::string& text) {
    INPparseTree* t = expr_AsInp(tree);
    // Classification leaves a class other than none, so a second call for the same tree adds no
    // text.
    if (!t || t->cls != kClassNone) return;
    ExprMessages messages;
    expr_ClassifyTree(t, circuit, messages, false, false);
    for (const auto& m : messages) {
        if (!text.empty()) text += "\n";
        text += m;
    }
}

void expr_CheckDeviceExpression(IFparseTree* tree, CktCircuit* circuit, std::string& text) {
    expr_ClassifyTreeCollectErrors(tree, circuit, text);
}
