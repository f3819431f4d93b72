/*
 * Runs the current job through the steps of its run-level sweep, and holds the bias point carried
 * from one step to the next. A new run first sets seeds, options, sweep and devices up once; the
 * loop then evaluates parameters, prepares the analysis, runs it, posts the outcome and advances
 * the controller. The controller, seeds and bias store live in the circuit's DoJobState, so a
 * resumed run finds them as the pause left them. A status code threads through the steps, and a
 * nonzero value skips most of what follows. The remaining functions give other code access to the
 * seeds, controller and timer.
 */
#include "analysis/JobRunner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ExtSim.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ParamExpression.h"
#include "analysis/OutputServices.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/CktSetup.h"
#include "analysis/EventLog.h"
#include "analysis/JobRunState.h"
#include "analysis/MonteCarlo.h"
#include "analysis/Jobs.h"
#include "analysis/NoiseSources.h"
#include "expr/RandomGenerator.h"
#include "expr/Variables.h"
#include "matrix/SparseMatrix.h"
#include "platform/brismol/Timer.h"
#include "status/Status.h"

int DoJobState::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

// Digits of a step label when the numdgt option is zero or negative.
constexpr int kDefaultLabelDigits = 13;
constexpr int kStatusLabelDigits = 12;
// Default extension of snapshot files.
constexpr const char* kSnapshotExtension = "snp";

// Resets the controller first, so nothing of an earlier run's sweep survives. A job without sweep
// settings is no error: the controller keeps its default state and 0 is returned.
int configureRunSweep(SweepController& ctl, CktCircuit* ckt) {
    ctl = SweepController();
    SweepSettings* s = ana_SweepSettingsOf(ckt->sweepJob);
    if (!s) return 0;
    return ana_ConfigureSweep(ctl, ckt, *s, false);
}

int runParameterMode(int kind) { return kind == SweepMonte ? 0 : kind == SweepCase ? 1 : 2; }

bool logsParameters(CktCircuit* ckt, const SweepController& ctl) {
    return !ckt->options->noMcLog && (ctl.kind == SweepMonte || ctl.kind == SweepCase);
}

int runNumber(const SweepController& ctl) {
    const double v = ctl.pointValue();
    return static_cast<int>(v);
}

// Failure is the default event, so a code other than success, pause or user abort is reported as a
// failed job.
void postResult(CktCircuit* ckt, int code) {
    int event = EvJobFailed;
    if (code == 0)
        event = EvJobComplete;
    else if (code == E_PAUSE)
        event = EvJobPaused;
    else if (code == E_USERABORT)
        event = EvJobAborted;
    ana_PostVudEvent(ckt, event, true, "");
}

}  // namespace

// --- the bias point of the previous run step ----------------------------------

void BiasPointStore::seedHistory() {
    // A step of -1.0 means that no step size is known; the history then stays invalid and restore
    // leaves the circuit's own history alone.
    if (seedStep == -1.0) return;
    if (seedStep != 0.0) {
        std::fill(std::begin(stepHistory), std::end(stepHistory), seedStep);
    } else {
        // A zero step can't fill the whole history: only the newest entry is 0, the older ones
        // become 1.0. With seedStep 0 the result is 0, 1, 1 and so on, and restore then sets
        // timeStep to 0.
        stepHistory[0] = 0.0;
        std::fill(std::begin(stepHistory) + 1, std::end(stepHistory), 1.0);
    }
    historyValid = true;
}

// Called again for a later step, it overwrites the earlier bias point. The first call seeds the
// step history from seedStep; once that has made it valid, later calls copy the circuit's real
// history instead.
void BiasPointStore::save(CktCircuit* ckt) {
    if (historyValid)
        std::copy(std::begin(ckt->stepHistory), std::end(ckt->stepHistory), std::begin(stepHistory));
    else
        seedHistory();
    const int n = ckt_GetEquationCount(ckt);
    // The arrays are sized once, at the first save, where -1 marks an empty store. The solution
    // takes n + 1 entries, for indices 0 to n.
    if (savedStateCount == -1) {
        savedStateCount = ckt->stateCount;
        states0.assign(static_cast<size_t>(savedStateCount), 0.0);
        states1.assign(static_cast<size_t>(savedStateCount), 0.0);
        solution.assign(static_cast<size_t>(n + 1), 0.0L);
    }
    // The state count may differ from that of the first save, so only the common part is copied:
    // with 40 saved and 36 present, 36 are copied and the last 4 keep their old values.
    const int s = std::min(savedStateCount, ckt->stateCount);
    if (ckt->states[0]) std::copy(ckt->states[0], ckt->states[0] + s, states0.begin());
    if (ckt->states[1]) std::copy(ckt->states[1], ckt->states[1] + s, states1.begin());
    if (ckt->rhsOld)
        std::copy(ckt->rhsOld, ckt->rhsOld + std::min<size_t>(solution.size(), static_cast<size_t>(n + 1)),
                  solution.begin());
}

// Does nothing before the first save. Copies are bounded by the smaller of the saved and present
// sizes, and timeStep is set along with the history so that it agrees with its newest entry.
void BiasPointStore::restore(CktCircuit* ckt) {
    if (savedStateCount == -1) return;
    const int s = std::min(savedStateCount, ckt->stateCount);
    if (ckt->states[0]) std::copy(states0.begin(), states0.begin() + s, ckt->states[0]);
    if (ckt->states[1]) std::copy(states1.begin(), states1.begin() + s, ckt->states[1]);
    const size_t n = std::min(solution.size(), static_cast<size_t>(ckt_GetEquationCount(ckt) + 1));
    if (ckt->rhsOld) std::copy(solution.begin(), solution.begin() + static_cast<long>(n), ckt->rhsOld);
    if (historyValid) {
        std::copy(std::begin(stepHistory), std::end(stepHistory), std::begin(ckt->stepHistory));
        ckt->timeStep = stepHistory[0];
    }
}

// --- the runner -----------------------------------------------------------------

int ana_RunJobs(CktCircuit* ckt, bool newRun, AnalysisLineRecord* line) {
    DoJobState* st = ckt_GetLocalData<DoJobState>(ckt);
    if (!st) return E_NOMEM;
    JobRunState run;
    run.newStep = newRun;
    JOB* job = ckt->currentJob;
    if (!job) {
        ckt_AddError(ckt, "No analysis has been specified");
        return ER_GENERAL;
    }
    // Spans of wall time, taken on the monotonic clock so that a clock
    // adjustment during a run cannot make them negative.
    const double runStart = sp_GetPerfTime();
    ana_SetAnalysisLine(ckt, line);
    const AnalysisDescriptor* d = ana_DescriptorTable[job->descriptorIndex];
    SweepController& ctl = st->runController;
    int code = 0;
    // Setup for the whole run. A resumed run skips it, since it would reset the time, the seeds
    // and the sweep position.
    if (newRun) {
        const double setupStart = sp_GetPerfTime();
        ckt->analysisKind = d->kind;
        CktOptions* opt = ckt->options;
        st->seeds.clear();
        // A nonzero seed option restarts the generator, which makes the run repeatable; with zero
        // the next seed is drawn from the generator as it stands. Either way the seed is recorded
        // as the first step's.
        if (opt->seed != 0) {
            expr_ResetRandomGenerator(opt->seed);
            st->currentSeed = opt->seed;
        } else {
            st->currentSeed = expr_NextSeed();
        }
        st->seeds.push_back(st->currentSeed);
        if (opt->rtnSeed != 0) ana_RtnSetSeed(opt->rtnSeed);
        ckt->time = 0.0;
        ckt->timeStep = 0.0;
        ckt->temperature = opt->temp + kCelsiusOffset;
        if (opt->mosGmin == 0.0 && opt->oldMosGmin == 0.0) opt->mosGmin = ckt->gmin;
        if (!opt->snapshotFile || !*opt->snapshotFile) {
            // A name made up here marks the file as ours to create, never to replace.
            st->derivedSnapshotFile = ckt_InternString(
                ckt, line ? line->outputFolder + line->outputBaseName + "." + kSnapshotExtension : JString());
            opt->snapshotFile = st->derivedSnapshotFile;
        }
        // Compares the text, not the pointer, so the name is also recognised when the option still
        // holds it from an earlier run.
        if (line && opt->snapshotFile && st->derivedSnapshotFile &&
            std::strcmp(opt->snapshotFile, st->derivedSnapshotFile) == 0)
            line->snapshotFileDerived = 1;
        // A fresh store keeps a new run from starting at a bias point of the previous one.
        st->biasStore = BiasPointStore();
        code = expr_BuildRandomVariableTable(ckt);
        if (code == 0) code = configureRunSweep(ctl, ckt);
        if (code == 0 && !ckt_ExtVudPrepareRun(ckt, 0)) code = ER_GENERAL;
        if (code == 0) code = num_DeviceSetupPass(ckt);
        if (code == 0 && !ckt_CheckLocalDataBeforeRun(ckt, 0)) code = ER_GENERAL;
        if (code == 0)
            if (const auto write = ana_GetMonitorServices().writeDeviceParameters) write(ckt);
        if (logsParameters(ckt, ctl)) {
            const AnalysisMonitorServices& monitor = ana_GetMonitorServices();
            if (monitor.openParamLog) monitor.openParamLog(ckt);
            if (monitor.writeRandomVarTable) monitor.writeRandomVarTable(ckt, line ? line->listFile : nullptr);
        }
        ckt->statistics->initTime = sp_GetPerfTime() - setupStart;
    }
    // Done for resumed runs too, because the run record is local to this call and starts with a
    // null store.
    if (ctl.count > 1) {
        run.biasStore = &st->biasStore;
        st->biasStore.seedStep = ana_StepSize(ctl);
    }
    ana_AnalysisTimer();  // listed among the timers from the first run on
    const int digits = ckt->options->numdgt > 0 ? ckt->options->numdgt : kDefaultLabelDigits;
    bool stop = false;
    while (code == 0 && !ctl.isDone() && !stop) {
        run.keepsBiasPoint = !ctl.altersBiasPoint;
        run.multiStep = ctl.kind != SweepNone;
        run.runController = &ctl;
        if (run.multiStep) ana_StepLabel(ctl, run.stepLabel, ckt, digits);
        if (line && line->skipOperatingPoint) ckt->options->noOpIter = 1;
        // Skipped for the step at which a paused run resumes: its parameters and preparation are
        // already in place, and control goes straight to the analysis's run operation.
        if (run.newStep) {
            ana_PostVudEvent(ckt, EvJobStarted, true, "");
            if (run.multiStep) {
                // Parameters come before the device precalculation and the prepare call, so that
                // both work with this step's values.
                code = ana_EvaluateRunParameters(ckt, runParameterMode(ctl.kind));
                JString label;
                ana_StepLabel(ctl, label, ckt, kStatusLabelDigits);
                main_StatusSetTargetKind(true);
                main_StatusSetStepValue(label.c_str());
            }
            if (code != 0) break;
            code = num_DevicePrecalc(ckt);
            if (code == 0 && !ckt_CheckLocalDataBeforeRun(ckt, 1)) code = ER_GENERAL;
            if (logsParameters(ckt, ctl))
                if (const auto write = ana_GetMonitorServices().writeParamLogRun)
                    write(ckt, ctl.isLastStep(), runNumber(ctl), st->currentSeed);
            if (code == 0 && d->prepare) code = d->prepare(ckt, &run);
            if (code == 0 && !ckt_ExtVudBeginAnalysis(ckt, ctl.isFirstStep(), d->kind)) code = ER_GENERAL;
            if (code == 0) code = num_TranInitPass(ckt);
            if (code == 0 && ckt_HasErrors(ckt)) code = ER_GENERAL;
        }
        if (code == 0 && d->run) code = d->run(ckt, &run);
        // A case run, or a Monte Carlo run past its first run, outlives a
        // step that failed to converge: the other runs still tell the spread.
        const bool goesOn = code != 0 && net_ErrorCodeFlags(code) != 0 &&
                            (ctl.kind == SweepCase || (ctl.kind == SweepMonte && !ctl.isFirstStep()));
        postResult(ckt, code);
        // The last step is tested before the controller moves, so the loop ends with the
        // controller still on the step that ran.
        if ((code != 0 && !goesOn) || ctl.isLastStep() || ctl.isDone()) {
            stop = true;
        } else {
            // After a resumed step, the steps that follow need their full preparation again.
            run.newStep = true;
            ckt_ResetCircuit(ckt);
            // The label of the failed step has to be taken before the controller advances, or the
            // warning would name the next step.
            JString failedLabel;
            if (goesOn) ana_StepLabel(ctl, failedLabel, ckt, kStatusLabelDigits);
            ana_NextStep(ctl, ckt);
            JString label;
            ana_StepLabel(ctl, label, ckt, kStatusLabelDigits);
            main_StatusSetStepValue(label.c_str());
            if (run.biasStore) run.biasStore->seedStep = ana_StepSize(ctl);
            if (goesOn) {
                ckt_AddWarning(ckt, "Failure at step '%s' in Monte Carlo run:\n%s\nRun is continuing",
                               failedLabel.c_str(), net_ErrorCodeMessage(code).c_str());
                // Clearing the code lets the loop condition admit the next step.
                code = 0;
            }
            // One seed is recorded per step, so entry i of the list belongs to step i, counted
            // from 0.
            st->currentSeed = expr_NextSeed();
            st->seeds.push_back(st->currentSeed);
        }
        if (goesOn) ana_ConvergenceReport(ckt, line ? line->listFile : nullptr);
    }
    if (const auto close = ana_GetMonitorServices().closeParamLog) close(ckt);
    // Adds to the total, so the spans before and after a pause both count.
    ckt->statistics->analysisTime += sp_GetPerfTime() - runStart;
    if (ckt->matrix && ckt->statistics) {
        ckt->statistics->fillIns = mat_FillinCount(ckt->matrix);
        // The element count includes the fill-ins, which must therefore be read first: 120
        // elements with 20 fill-ins give 100 initial ones.
        ckt->statistics->initialElements = mat_ElementCount(ckt->matrix) - ckt->statistics->fillIns;
    }
    // Errors recorded on the circuit turn an apparent success, or a pause, into a failure; a
    // specific error code is kept.
    if ((code == 0 || code == E_PAUSE) && ckt_HasErrors(ckt)) code = ER_GENERAL;
    ana_SetAnalysisLine(ckt, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ana_StopTimer(ana_AnalysisTimer());
    return code;
}

void ana_StopTimer(KzTimer* timer) {
    if (timer && timer->isRunning()) timer->stop();
}

KzTimer* ana_AnalysisTimer() {
    static KzTimer timer("Analysis");
    return &timer;
}

// On entry count holds the capacity of seeds, on return the number recorded. With capacity 4 and
// 10 seeds, 4 are copied and count becomes 10. A null seeds array just asks for the number.
int ana_GetRunSeeds(CktCircuit* ckt, int* seeds, int* count) {
    DoJobState* st = ckt_GetLocalData<DoJobState>(ckt);
    const int n = st ? static_cast<int>(st->seeds.size()) : 0;
    if (seeds && count)
        for (int i = 0; i < std::min(*count, n); ++i) seeds[i] = st->seeds[static_cast<size_t>(i)];
    if (count) *count = n;
    return 0;
}

// Hands out the live controller, not a copy; the next new run resets it. Out must not be null.
int ana_GetRunSweepController(CktCircuit* ckt, SweepController** out) {
    DoJobState* st = ckt_GetLocalData<DoJobState>(ckt);
    *out = st ? &st->runController : nullptr;
    return 0;
}

// Without run state the value is 0.0, and the result is still true.
bool ana_GetCurrentStepValue(CktCircuit* ckt, double* value) {
    DoJobState* st = ckt_GetLocalData<DoJobState>(ckt);
    if (value) *value = st ? st->runController.pointValue() : 0.0;
    return true;
}

bool ana_JobRunsMonteCarlo(CktCircuit* ckt) {
    SweepSettings* s = ckt ? ana_SweepSettingsOf(ckt->currentJob) : nullptr;
    return s && s->kind == SweepMonte && s->runCount != 0;
}

// Underflow is settled here with a result of 0 and a return of 0. Other kinds don't return: they
// throw a MathsException whose text is cut to the exception's buffer size.
int ana_MathsErrorHandler(MathsError* error) {
    if (error->kind == MathsError::Underflow) {
        error->result = 0.0;
        return 0;
    }
    const char* kind = "Unknown";
    switch (error->kind) {
    case MathsError::Domain: kind = "Domain"; break;
    case MathsError::Singularity: kind = "Singularity"; break;
    case MathsError::Overflow: kind = "Overflow"; break;
    default: break;
    }
    char text[OrvaneException::TextSize];
    std::snprintf(text, sizeof text, "'%s' error evaluating '%s'", kind, error->function ? error->function : "unknown");
    throw MathsException(text);
}
