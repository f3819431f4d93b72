// The Monte Carlo distribution functions behind the expression engine's
// twelve distribution rows: a draw from the shared generator, keyed per
// random variable so that every use of one key in a pass agrees, and
// overridden by a tolerance revision or by the stepping of a case run.
#include <cmath>

#include "Ckt/CktCircuit.h"
#include "Ckt/RandomVarTable.h"
#include "expr/ExprEval.h"
#include "expr/ExprFunctions.h"
#include "expr/ExprUtil.h"
#include "expr/RandomGenerator.h"

namespace {

enum DrawKind { Gauss, Uniform, WorstCase };

struct DistributionRow {
    const char* keyName;
    DrawKind kind;
    bool lot;
    bool exponential;
};

// Function-table rows 34 to 45, in table order.
constexpr int kFirstRow = 34;
constexpr DistributionRow kRows[] = {
    {"gauss", Gauss, false, false},  {"gaussL", Gauss, true, false},  {"unif", Uniform, false, false},
    {"unifL", Uniform, true, false}, {"WC", WorstCase, false, false}, {"WCL", WorstCase, true, false},
    {"gaussE", Gauss, false, true},  {"gaussLE", Gauss, true, true},  {"unifE", Uniform, false, true},
    {"unifLE", Uniform, true, true}, {"WCE", WorstCase, false, true}, {"WCLE", WorstCase, true, true},
};

double drawOf(DrawKind kind) {
    switch (kind) {
    case Gauss: return expr_GaussX();
    case Uniform: return expr_UniformX();
    default: return expr_WorstCaseX();
    }
}

double caseStepped(const RandomVarContext& rc, const std::string& full, double drawn) {
    if (rc.caseValue == 0.0) return drawn;
    return expr_EqualNoCase(full, rc.caseLabel) ? rc.caseValue : 0.0;
}

double distribution(int row, double a, double b, EvalContext* ctx) {
    const int i = row - kFirstRow;
    if (i < 0 || i >= static_cast<int>(std::size(kRows)) || !ctx || !ctx->random) return 1.0;
    const DistributionRow& r = kRows[i];
    std::string key;
    expr_RandomVariableKey(key, r.lot, b, ctx);
    // Drawn before the look-up: every call consumes generator values, so a
    // run's sequence does not depend on which keys repeat.
    const double x = expr_DrawRandomVariable(r.keyName, key, ctx, drawOf(r.kind));
    return r.exponential ? std::exp(std::log(1.0 + a) * x) : 1.0 + a * x;
}

struct InstallDistributions {
    InstallDistributions() { expr_SetDistributionHandler(distribution); }
} installDistributions;

}  // namespace

double expr_DrawRandomVariable(const char* keyName, const std::string& key, EvalContext* ctx, double drawn) {
    if (!ctx || !ctx->random) return drawn;
    RandomVarContext& rc = *ctx->random;
    std::string full = std::string("PDF:") + keyName + "/" + key;
    RandomValueCache& cache = rc.values();
    if (const RandomDraw* found = cache.find(full)) {
        if (found->revised) return found->revisedValue;
        return caseStepped(rc, full, found->drawn);
    }
    RandomDraw d;
    d.tolerance = rc.lastTolerance;
    d.drawn = drawn;
    double result = drawn;
    if (!rc.collect) {
        const RandomVarTable* table = ctx->circuit ? ckt_FindLocalData<RandomVarTable>(ctx->circuit) : nullptr;
        RevisionRecord* rev = table ? table->findEntry(full).revision : nullptr;
        if (rev) {
            rev->evaluate(ctx->circuit);
            result = rev->convert(ctx->circuit, rc.lastTolerance);
            d.revised = true;
            d.revisedValue = result;
        } else {
            result = caseStepped(rc, full, drawn);
        }
    }
    d.key = std::move(full);
    cache.add(std::move(d));
    return result;
}
