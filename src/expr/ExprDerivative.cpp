// Symbolic derivative trees, built through the simplifying node factory so
// constant parts fold as they are made.
#include "expr/ExprHost.h"
#include "platform/brismol/MessageHandler.h"
#include "expr/ExprUtil.h"
#include "expr/ExprWalk.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"

namespace {
// Builds the derivative of one tree with respect to one dependency. d walks the tree, operands
// says which children need a derivative, and combine joins the results by the rule for the node
// type, taking the outer factor of a function call from callFactor.
struct Builder {
    ExprNodePool& pool;
    const ExprDependency& dep;
    CktCircuit* circuit;
    bool zeroSqrtZeroDeriv;

    ExprNode* C(double x) { return pool.constant(x); }
    // B, F and G pass a null operand on as a null result, so a failure deep in the tree reaches
    // the top without a check at each step.
    ExprNode* B(int op, ExprNode* a, ExprNode* b) { return (a && b) ? pool.binaryOp(op, a, b) : nullptr; }
    ExprNode* F(int code, ExprNode* a) { return a ? pool.unaryCall(code, a) : nullptr; }
    ExprNode* G(int code, ExprNode* a, ExprNode* b) { return (a && b) ? pool.binaryCall(code, a, b) : nullptr; }

    // The outer factor f'(a) of the chain rule for a function of one argument; combine multiplies
    // it by the derivative of a.
    ExprNode* callFactor(const ExprNode* n) {
        ExprNode* a = n->left;
        switch (n->tag) {
        case kFnAcos: return B(kExprDiv2, C(-1), F(kFnSqrt, B(kExprSub, C(1), B(kExprPow, a, C(2)))));
        case kFnAcosh: return B(kExprDiv2, C(1), F(kFnSqrt, B(kExprSub, B(kExprPow, a, C(2)), C(1))));
        case kFnAsin: return B(kExprDiv2, C(1), F(kFnSqrt, B(kExprSub, C(1), B(kExprPow, a, C(2)))));
        case kFnAsinh: return B(kExprDiv, C(1), F(kFnSqrt, B(kExprAdd, B(kExprPow, a, C(2)), C(1))));
        case kFnAtan: return B(kExprDiv, C(1), B(kExprAdd, B(kExprPow, a, C(2)), C(1)));
        case kFnAtanh: return B(kExprDiv, C(1), B(kExprSub, C(1), B(kExprPow, a, C(2))));
        case kFnCos: return F(kFnNeg, F(kFnSin, a));
        case kFnCosh: return F(kFnSinh, a);
        case kFnExp: return F(kFnExp, a);
        case kFnLn: return B(kExprDiv, C(1), a);
        // The constant is 1/ln(10), since log10(a) = ln(a)/ln(10).
        case kFnLog10: return B(kExprDiv, C(0.4342944819032518), a);
        case kFnSin: return F(kFnCos, a);
        case kFnSinh: return F(kFnCosh, a);
        case kFnSqrt:
            if (zeroSqrtZeroDeriv) return F(kFnDSqrt0, a);
            // For a positive argument this is the usual 1/(2*sqrt(a)): at a = 4 it gives 1/(2*2) =
            // 0.25. The option above replaces the whole quotient with a single function node.
            return B(kExprDiv, F(kFnSgn, a), B(kExprMul, C(2), F(kFnSqrt, a)));
        case kFnTan: return B(kExprDiv, C(1), B(kExprPow, F(kFnCos, a), C(2)));
        case kFnTanh: return B(kExprDiv, C(1), B(kExprPow, F(kFnCosh, a), C(2)));
        case kFnNeg: return C(-1);
        case kFnAbs: return F(kFnSgn, a);
        case kFnSgn: return C(0);
        case kFnTNot: {
            // The slope of a straight line falling from high to low between the two thresholds.
            // With levels 5 and 0 and thresholds 2 and 1 it is -5. The levels are read now and
            // fixed into the tree as constants, so later changes to them do not reach a derivative
            // already built.
            const ExprLogicLevels& l = exprLogicLevels;
            return B(kExprMul, C(-(l.high - l.low) / (l.threshHigh - l.threshLow)), F(kFnInBand, a));
        }
        case kFnNot:
        case kFnStep:
        case kFnFloor: return C(0);
        case kFnUramp: return F(kFnStep, a);
        case kFnLncosh: return F(kFnTanh, a);
        case kFnMagfunc: return F(kFnDMagfunc, a);
        default: internal_error("Error found in module %s, line %d", "Ckt\\CKTparser", 2043); return nullptr;
        }
    }

    // Operands whose derivatives a node's derivative needs.
    static int operands(ExprNode* n, ExprNode* kids[2]) {
        switch (n->type) {
        case kExprTOr:
        case kExprTAnd:
        case kExprAdd:
        case kExprSub:
        case kExprMul:
        case kExprDiv:
        case kExprAtan2:
        case kExprMax:
        case kExprMin:
            kids[0] = n->left;
            kids[1] = n->right;
            return 2;
        case kExprPow:
            kids[0] = n->left;
            // A constant exponent needs no derivative; combine then gets a null db and must not
            // use it in that case.
            if (n->right && n->right->type == kExprConst) return 1;
            kids[1] = n->right;
            return 2;
        case kExprCall:
        case kExprTable: kids[0] = n->left; return 1;
        case kExprIf0:
        // The condition on the left is not differentiated. The value operand sits on the right but
        // arrives in combine as da.
        case kExprIfn0: kids[0] = n->right; return 1;
        default: return 0;
        }
    }

    // The derivative of n from those of its operands (da, db; for the
    // conditionals da is that of the value operand).
    ExprNode* combine(ExprNode* n, ExprNode* da, ExprNode* db) {
        const ExprLogicLevels& l = exprLogicLevels;
        // Scale of the product form used by the two smooth logic operators. With levels 1 and 0
        // and thresholds 0.75 and 0.25 it is 1 / (0.5 * 0.5) = 4.
        const double K = (l.high - l.low) / ((l.threshHigh - l.threshLow) * (l.threshHigh - l.threshLow));
        const double Tl = l.threshLow, Th = l.threshHigh;
        ExprNode* a = n->left;
        ExprNode* b = n->right;
        switch (n->type) {
        case kExprOr:
        case kExprAnd:
        case kExprEq:
        case kExprNe:
        case kExprLt:
        case kExprGt:
        case kExprLe:
        case kExprGe: return C(0);
        case kExprTOr:
        case kExprTAnd: {
            const bool orOp = n->type == kExprTOr;
            // How far the other operand is from its threshold, limited below to the range 0 to Th
            // - Tl. For the AND form with thresholds 0.25 and 0.75 and b = 0.9, the distance 0.65
            // is cut to 0.5, and 4 * 0.5 = 2 is the plain slope of a alone.
            ExprNode* bTerm = orOp ? B(kExprSub, C(Th), b) : B(kExprSub, b, C(Tl));
            ExprNode* aTerm = orOp ? B(kExprSub, C(Th), a) : B(kExprSub, a, C(Tl));
            return B(kExprAdd,
                     B(kExprMul, B(kExprMul, F(kFnInBand, a), C(K)),
                       B(kExprMul, da, G(kExprMin, F(kFnUramp, bTerm), C(Th - Tl)))),
                     B(kExprMul, B(kExprMul, F(kFnInBand, b), C(K)),
                       B(kExprMul, db, G(kExprMin, F(kFnUramp, aTerm), C(Th - Tl)))));
        }
        case kExprAdd:
        case kExprSub: {
            return B(static_cast<int>(n->type), da, db);
        }
        case kExprMul: {
            return B(kExprAdd, B(kExprMul, da, b), B(kExprMul, a, db));
        }
        case kExprDiv: {
            // A constant divisor needs only da / b, which keeps the tree small and avoids squaring
            // b.
            if (db && db->type == kExprConst && db->value == 0) return B(kExprDiv, da, b);
            return B(kExprDiv, B(kExprSub, B(kExprMul, da, b), B(kExprMul, a, db)), B(kExprPow, b, C(2)));
        }
        case kExprPow: {
            if (b && b->type == kExprConst) {
                const double c = b->value;
                // Power rule for a constant exponent: a^3 at a = 2 gives 3 * 2^2 = 12, times da.
                // db is null here, so the general form below would yield null.
                return B(kExprMul, B(kExprMul, C(c), B(zeroSqrtZeroDeriv ? kExprPowAlt : kExprPow, a, C(c - 1))), da);
            }
            // With a variable exponent both parts count: the change through the base, then a^b *
            // ln(a) through the exponent.
            return B(kExprAdd, B(kExprMul, G(kExprDPow, a, b), da),
                     B(kExprMul, B(kExprMul, B(kExprPow, a, b), F(kFnLn, a)), db));
        }
        case kExprCall: {
            ExprNode* f = callFactor(n);
            return B(kExprMul, f, da);
        }
        case kExprConst:
        case kExprBuiltin:
        case kExprDist: return C(0);
        // The leaf where the chain starts: 1 for the dependency being differentiated against, 0
        // for other ones.
        case kExprDep: return C(expr_SameDependency(circuit, n, dep) ? 1.0 : 0.0);
        // Records a message but returns a real node, so the rest of the tree can still be built.
        case kExprList: pool.addMessage("Unexpected argument list"); return C(0);
        case kExprTable: {
            // Chain rule with the table's segment slope, looked up at evaluation time from the
            // same argument.
            return B(kExprMul, pool.slopeNode(n), da);
        }
        case kExprParam: {
            // A parameter without a position or a variable set counts as a constant.
            if (n->position < 0 || !n->vars) return C(0);
            ExprNode* out = pool.newNode();
            expr_ParamDerivative(circuit, n->name, dep, out);
            return out;
        }
        case kExprAtan2: {
            // Here a is the first argument and b the second. At a = 0, b = 2 the factor on da is 2
            // / 4 = 0.5.
            return B(kExprDiv, B(kExprSub, B(kExprMul, b, da), B(kExprMul, a, db)),
                     B(kExprAdd, B(kExprPow, a, C(2)), B(kExprPow, b, C(2))));
        }
        case kExprMax: {
            // The step functions select the derivative of the larger operand; at a tie both terms
            // use the step at 0. The minimum below swaps the two differences.
            return B(kExprAdd, B(kExprMul, da, F(kFnStep, B(kExprSub, a, b))),
                     B(kExprMul, db, F(kFnStep, B(kExprSub, b, a))));
        }
        case kExprMin: {
            return B(kExprAdd, B(kExprMul, da, F(kFnStep, B(kExprSub, b, a))),
                     B(kExprMul, db, F(kFnStep, B(kExprSub, a, b))));
        }
        // The derivative keeps the original condition, so it is zero wherever the node itself is
        // switched to zero.
        case kExprIf0: return G(kExprIf0, a, da);
        case kExprIfn0: return G(kExprIfn0, a, da);
        default: internal_error("Error found in module %s, line %d", "Ckt\\CKTparser", 2068); return nullptr;
        }
    }
    ExprNode* d(ExprNode* root) {
        return expr_WalkPostOrder<ExprNode*>(root, nullptr, operands, [this](ExprNode* n, ExprNode** r, int count) {
            return combine(n, count > 0 ? r[0] : nullptr, count > 1 ? r[1] : nullptr);
        });
    }
};
}  // namespace

// Matches a node against a dependency. Voltages compare by equation number, so two names for one
// equation are the same dependency; currents compare by branch name without regard to case. A
// voltage cannot match without a circuit to look it up in.
bool expr_SameDependency(CktCircuit* circuit, const ExprNode* node, const ExprDependency& dep) {
    if (expr_EqualNoCase(node->name, "v") && dep.kind == kDepNodeVoltage) {
        if (!circuit || !dep.node) return false;
        // Looking up without creating: a comparison must not add nodes.
        ExprHost* host = expr_Host();
        CktNode* found = host->findNode(circuit, node->name2);
        return found && host->nodeEquation(found) == host->nodeEquation(dep.node);
    }
    if (expr_EqualNoCase(node->name, "i") && dep.kind == kDepBranchCurrent)
        return dep.branch && expr_EqualNoCase(dep.branch, node->name2);
    return false;
}

ExprNode* expr_Differentiate(ExprNodePool& pool, ExprNode* node, const ExprDependency& dep, CktCircuit* circuit) {
    // Without a circuit there are no options to read, and the ordinary square root and power rules
    // apply.
    bool zeroSqrt = circuit && expr_Host()->options(circuit).zeroSqrtZeroDeriv;
    Builder b{pool, dep, circuit, zeroSqrt};
    return b.d(node);
}
