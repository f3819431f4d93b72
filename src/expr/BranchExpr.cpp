/*
 * Compiles a branch current expression, evaluates it and stamps its linearised form into the
 * circuit. parse builds the tree and sizes the arrays; setup must come before load, because it
 * collects the matrix pointers that load writes through. load leaves its slopes in derivatives,
 * which stampDerivatives reuses, and copies them to savedDerivatives in a small-signal state,
 * which is what current reads. Without a tree nothing is stamped and the results are zero.
 */
#include "expr/BranchExpr.h"

#include <algorithm>

#include "expr/ExprHost.h"

std::unique_ptr<BranchExpression> BranchExpression::parse(int n1, int n2, int parseMode, const char* text,
                                                          CktCircuit* circuit, std::string& error) {
    auto b = std::make_unique<BranchExpression>();
    b->node1 = n1;
    b->node2 = n2;
    b->mode = parseMode;
    ExprMessages messages;
    const char* cursor = text;
    auto tree = std::make_unique<INPparseTree>();
    bool built = tree->build(circuit, &cursor, messages, parseMode, kExprCircuitDependent);
    // A build can succeed and still leave messages, so a tree may be kept while error is set.
    if (built) b->tree = std::move(tree);
    if (!b->tree || !messages.empty()) {
        error = "error in resistance expression";
        for (const auto& m : messages) error += "\n" + m;
    }
    // A tree kept despite messages gets its arrays too: a load of it must
    // not write past them.
    if (b->tree) {
        const size_t n = b->tree->deps.size();
        b->depValues.assign(n, 0.0);
        b->derivatives.assign(n, 0.0);
        b->savedDerivatives.assign(n + 1, 0.0);
    }
    return b;
}

int BranchExpression::setup(GENinstance* instance, CktCircuit* circuit) {
    if (!tree) return 0;
    ExprHost* host = expr_Host();
    elements.clear();
    setupFailed = false;
    for (const ExprDependency& d : tree->deps) {
        int e = 0;
        if (d.kind == kDepBranchCurrent) {
            e = host->findBranch(circuit, d.branch);
            // Zero means no such branch. setup still returns 0 in that case; the failure shows
            // when load returns 32.
            if (e == 0) {
                host->addError(circuit, "Instance '" + host->instanceName(instance) +
                                            "': unknown controlling source '" + (d.branch ? d.branch : "") + "'");
                // Placeholders keep the pairs aligned with the dependencies;
                // such a branch refuses to load.
                elements.push_back(nullptr);
                elements.push_back(nullptr);
                setupFailed = true;
                continue;
            }
        } else {
            e = host->nodeEquation(d.node);
        }
        // Dependency i owns slots 2i (node1) and 2i + 1 (node2); load and stampDerivatives index
        // by this rule.
        elements.push_back(host->matrixElement(circuit, node1, e));
        elements.push_back(host->matrixElement(circuit, node2, e));
    }
    return 0;
}

int BranchExpression::load(CktCircuit* circuit, GENinstance* instance, double x, double* current) {
    if (!tree) return 0;
    ExprHost* host = expr_Host();
    // Cleared ahead of the early returns, so a refused load leaves zeros for stampDerivatives and
    // not the slopes of the previous iteration.
    std::fill(depValues.begin(), depValues.end(), 0.0);
    std::fill(derivatives.begin(), derivatives.end(), 0.0);
    std::string text;
    expr_ClassifyTreeCollectErrors(tree.get(), circuit, text);
    if (!text.empty()) {
        host->addError(circuit,
                       "Instance '" + host->instanceName(instance) + "': Error evaluating expression\n" + text);
        return 32;
    }
    if (setupFailed) return 32;
    double f = 0.0;
    uint8_t clamped = 0;
    int r = expr_EvaluateWithDerivatives(tree.get(), circuit, &f, depValues.data(), derivatives.data(), &clamped);
    // Written even when the evaluation fails, whereas lastValue changes on success only.
    if (current) *current = f * x;
    if (r != 0) return r;
    lastValue = f;
    if (clamped) host->noteNonConvergence(circuit, instance);
    if (host->state(circuit).smallSignal) std::copy(derivatives.begin(), derivatives.end(), savedDerivatives.begin());
    if (node1 >= 0 && node2 >= 0) {
        const size_t n = derivatives.size();
        for (size_t i = 0; i < n && 2 * i + 1 < elements.size(); ++i) {
            // Reduces f to the constant part of its tangent. For f = v*v at v = 3 with x = 1, f is
            // 9 and the slope 6, leaving 9 - 18 = -9, so node1 gets +9 on the right-hand side. The
            // matrix term 6 * 3 = 18 less 9 gives back the current of 9.
            f -= derivatives[i] * depValues[i];
            if (elements[2 * i]) *elements[2 * i] += x * derivatives[i];
            if (elements[2 * i + 1]) *elements[2 * i + 1] -= x * derivatives[i];
        }
        host->addRhs(circuit, node1, -x * f);
        host->addRhs(circuit, node2, x * f);
    }
    return 0;
}

// Repeats the matrix part of load with the slopes it left, without touching the right-hand side.
void BranchExpression::stampDerivatives(double x) {
    if (!tree) return;
    for (size_t i = 0; i < derivatives.size() && 2 * i + 1 < elements.size(); ++i) {
        if (elements[2 * i]) *elements[2 * i] += x * derivatives[i];
        if (elements[2 * i + 1]) *elements[2 * i + 1] -= x * derivatives[i];
    }
}

std::complex<double> BranchExpression::current(CktCircuit* circuit, double x) {
    std::complex<double> out = 0.0;
    if (!tree) return out;
    const int* eq = tree->dependencyIndices(circuit);
    for (size_t i = 0; eq && i < tree->deps.size(); ++i)
        out += x * savedDerivatives[i] * expr_Host()->smallSignalSolution(circuit, eq[i]);
    return out;
}

void BranchExpression::clear() {
    tree.reset();
    elements.clear();
    savedDerivatives.clear();
    depValues.clear();
    derivatives.clear();
}
