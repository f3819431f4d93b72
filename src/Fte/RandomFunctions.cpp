// The statistics script functions Unif, Gauss, WC and InitRandom, on the
// engine's one random generator; and the generator entries the netlist
// preprocessor uses in its Monte Carlo mode.
#include <cmath>
#include <cstdint>

#include "expr/RandomGenerator.h"
#include "netlist/Preprocessor.h"
#include "platform/gorlith/FuncDef.h"

namespace {

double argument(const FuncArgs& args) {
    const double* d = args.data(0);
    return d && args.length(0) > 0 ? d[0] : 0.0;
}

int answer(FuncResult& result, double value) {
    result.makeReal(1, 0, -1)[0] = value;
    return 0;
}

int unifFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const double t = argument(args);
    return answer(result, expr_RandomMonteCarloFlag ? 1.0 + expr_UniformNumber() * t : 1.0);
}

int gaussFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const double t = argument(args);
    return answer(result, expr_RandomMonteCarloFlag ? 1.0 + expr_GaussianDeviate() * t / 3.0 : 1.0);
}

int wcFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const double t = argument(args);
    if (!expr_RandomMonteCarloFlag) return answer(result, 1.0);
    return answer(result, expr_UniformNumber() >= 0.0 ? 1.0 + t : 1.0 - t);
}

}  // namespace

// A seed towards zero to 32 bits; a value beyond them (or NaN, taken as 0)
// is clamped, so the conversion is always defined.
int32_t expr_SeedFromReal(double s) {
    if (std::isnan(s)) return 0;
    const double t = std::trunc(s);
    if (t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

namespace {

int initRandomFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const double* d = args.data(0);
    if (!d || args.length(0) < 1) return answer(result, static_cast<double>(expr_NextSeed()));
    expr_ResetRandomGenerator(expr_SeedFromReal(d[0]));
    return answer(result, d[0]);
}

FuncInfo unifInfo = {"Unif", {FUNC_ARG_REAL}, funcArgCounts(1, 1), unifFunction, 0, {}};
FuncInfo gaussInfo = {"Gauss", {FUNC_ARG_REAL}, funcArgCounts(1, 1), gaussFunction, 0, {}};
FuncInfo wcInfo = {"WC", {FUNC_ARG_REAL}, funcArgCounts(1, 1), wcFunction, 0, {}};
FuncInfo initRandomInfo = {"InitRandom", {FUNC_ARG_REAL}, funcArgCounts(0, 1), initRandomFunction, 256, {}};
FuncDef unifDef(unifInfo);
FuncDef gaussDef(gaussInfo);
FuncDef wcDef(wcInfo);
FuncDef initRandomDef(initRandomInfo);

void setMonteCarloFlag(bool on) { expr_RandomMonteCarloFlag = on; }

struct InstallPreprocessRandom {
    InstallPreprocessRandom() {
        PreprocessRandomServices services;
        services.setMonteCarloFlag = setMonteCarloFlag;
        services.setRandomSeed = expr_SetRandomSeed;
        services.newRandomSeed = expr_NewRandomSeed;
        pre_SetRandomServices(services);
    }
} installPreprocessRandom;

}  // namespace
