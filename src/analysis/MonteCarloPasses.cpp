// The parameter passes of Monte Carlo and case runs: the pass at the start
// of a job that applies the tolerances and registers the random variables,
// and the pass before each step that draws new values, moves one variable
// for a case step, or takes the new sweep values at nominal values.
#include "analysis/MonteCarlo.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModelSwitch.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ParamExpression.h"
#include "Ckt/RandomVarTable.h"
#include "Ckt/Tolerances.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/Sweep.h"
#include "analysis/SweptAnalysis.h"
#include "expr/ExprEval.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"

namespace {

// .PARAM values first: a parameter derived from a swept or drawn one must
// take the step's value before the device and model values that name it.
bool evaluateAll(CktCircuit* ckt, int lowest, int highest, RandomVarContext* random) {
    const bool params = expr_EvaluateParameters(ckt, lowest, highest, random);
    const bool instances = expr_EvaluateInstanceParams(ckt, lowest, highest, random);
    const bool models = expr_EvaluateModelParams(ckt, lowest, highest, random);
    return params && instances && models;
}

}  // namespace

int expr_BuildRandomVariableTable(CktCircuit* ckt) {
    RandomVarContext context(101);
    context.nominal = true;
    bool ok = true;
    if (ana_IsMultiRun(ckt)) {
        expr_ApplyInstanceTolerances(ckt);
        context.collect = ana_SweepRunsCases(ckt) || ana_JobRunsCases(ckt) || ckt->options->overrideMCbug704;
        ok = evaluateAll(ckt, kClassConstant, kClassSweep, &context);
        if (ckt_SwitchModels(ckt) != 0) ok = false;
        expr_ApplyModelTolerances(ckt);
        std::unique_ptr<RandomVarTable> made = RandomVarTable::fromCache(context.values());
        RandomVarTable* table = expr_GetRandomVarTable(ckt);
        if (table) {
            table->replaceWith(*made);
            table->linkRevisions(ckt);
        }
        context.collect = false;
    } else {
        ok = evaluateAll(ckt, kClassConstant, kClassSweep, &context);
        if (ckt_SwitchModels(ckt) != 0) ok = false;
    }
    return ok ? 0 : ER_GENERAL;
}

int ana_EvaluateRunParameters(CktCircuit* ckt, int mode) {
    RandomVarContext context(101);
    context.nominal = false;
    SweepController* counter = nullptr;
    if (ana_JobRunsCases(ckt))
        ana_GetSweepController(ckt, &counter);
    else
        ana_GetRunSweepController(ckt, &counter);
    bool ok = true;
    switch (mode) {
    case 0: ok = evaluateAll(ckt, kClassStatistical, kClassStatistical, &context); break;
    case 1:
        context.caseValue = expr_CaseValue(ckt);
        context.caseLabel = expr_RandomVarLabel(ckt, counter ? counter->index : 0);
        ok = evaluateAll(ckt, kClassStatistical, kClassStatistical, &context);
        break;
    case 2:
        context.nominal = true;
        // Constant and statistical device values are in place from the
        // start of the job; the .PARAM values of a step are those that
        // follow the sweep.
        ok = expr_EvaluateParameters(ckt, kClassSweep, kClassSweep, &context);
        ok = expr_EvaluateInstanceParams(ckt, kClassConstant, kClassSweep, &context) && ok;
        ok = expr_EvaluateModelParams(ckt, kClassConstant, kClassSweep, &context) && ok;
        break;
    default: break;
    }
    if (!ana_SweepRunsMonteCarlo(ckt) && mode != 0 && ckt_SwitchModels(ckt) != 0) ok = false;
    return ok ? 0 : ER_GENERAL;
}

JOB* expr_CaseSweepJob(CktCircuit* ckt) {
    if (!ckt) return nullptr;
    return ana_JobRunsCases(ckt) ? ckt->currentJob : ckt->sweepJob;
}

double expr_CaseValue(CktCircuit* ckt) {
    JOB* job = expr_CaseSweepJob(ckt);
    IFparm row;
    if (!job || !ana_FindJobParam(job, "case", &row)) return 0.0;
    ParamValue value;
    if (ana_AskJobParam(job, row.paramId, &value) != 0) return 0.0;
    return value.scalar.real;
}
