/*
 * Runs a swept analysis point by point and keeps the snapshots that can stand in for its operating
 * points. ana_RunSweptAnalysis configures or rewinds the sweep, then runs the point loop, which
 * finds the bias, opens the output at the first point, lets the analysis solve and steps the
 * controller. The controller lives in per-circuit state, so a paused sweep can carry on where it
 * stopped. Snapshot records are appended to a file, read back once into the analysis line, and
 * copied into the solution and state vectors after size and name checks.
 */
#include "analysis/SweptAnalysis.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Accept.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/DcOp.h"
#include "analysis/JobRunState.h"
#include "analysis/JobRunner.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "platform/brismol/EngNumbers.h"
#include "status/Status.h"

int DCSweepState::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

DCSweepState* sweepState(CktCircuit* ckt) { return ckt_GetLocalData<DCSweepState>(ckt); }

// Builds a name such as "label=value" with six digits for the current step of a multi-step run. An
// empty label gives an empty string, which openSweepOutput turns into a null division name.
JString divisionName(const SweepController& d, CktCircuit* ckt) {
    JString label;
    ana_StepDivisionLabel(d, label, ckt);
    if (label.empty()) return JString();
    return label + "=" + sp_FormatEng(ana_StepDivisionValue(d, ckt), 6);
}

// Gathers the analysis's output descriptions and the sweep's reference into one request, then
// stores the opened output on the current job. The reference and division are local strings, so
// the request gets interned copies of them. The code from opening is returned after the job fields
// are set.
int openSweepOutput(CktCircuit* ckt, SweptAnalysis& analysis, JString& opGroup, const JString& division,
                    bool divisionValue) {
    JOB* job = ckt->currentJob;
    const int count = analysis.outputCount(ckt);
    // A negative count would become a huge size_t, so it is clamped to zero before the vector is
    // sized.
    std::vector<OutputRecord> records(static_cast<size_t>(std::max(count, 0)));
    analysis.describeOutputs(ckt, records.data());
    JString reference;
    int32_t physType = 0;
    ana_SweepReferenceName(ckt, job, reference, physType);
    AnalysisLineRecord* line = ana_GetAnalysisLine(ckt);
    // A group name on the analysis line wins over the one passed in. "none" is filled in only for
    // an analysis that needs an operating point and still has no group.
    if (!line->resultGroupName.empty()) opGroup = line->resultGroupName;
    if (analysis.needsOperatingPoint() && opGroup.empty()) opGroup = "none";

    OutputRequest request;
    request.circuit = ckt;
    request.job = job;
    request.owner = ckt->owner;
    request.label = job->label;
    request.referenceName = ckt_InternString(ckt, reference);
    request.userRunName = job->runName;
    request.records = records.data();
    request.analysisName = analysis.analysisName();
    request.divisionName = division.empty() ? nullptr : ckt_InternString(ckt, division);
    request.referenceValueType = OutputValueReal;
    request.outputCount = count;
    request.valueType = analysis.outputValueType();
    request.referencePhysType = physType;
    request.domainCode = analysis.outputDomainCode();
    request.divisionValue = divisionValue;
    request.localData = line->localDataFlag;
    request.kindCode = analysis.outputKindCode();
    request.dcopGroupText = opGroup;
    const int code = ana_OpenAnalysisOutput(&request);
    job->output = request.output;
    job->outputName = ckt_InternString(ckt, request.groupName);
    return code;
}

// The operating point written as a group of its own before the sweep.
void writeOpGroup(CktCircuit* ckt, JString& name) {
    // The job has one output pointer, and ana_OpOpenOutput leaves its output there. The sweep's
    // own pointer is therefore set aside, and put back once the operating point group is closed.
    JOB* job = ckt->currentJob;
    AnalysisOutput* saved = job->output;
    job->output = nullptr;
    ana_OpOpenOutput(ckt);
    AnalysisOutput* output = job->output;
    ana_WriteSolutionPoint(ckt, 0.0, output, 0);
    ana_CloseAnalysisOutput(output, ana_GetAnalysisLine(ckt));
    job->output = saved;
    name = "none";
}

// Brings the devices to the present bias in one of three ways, then has the analysis prepare and
// solve the point. Writing operating point information takes precedence. Otherwise the whole
// circuit is loaded in small-signal mode when the bias was recomputed or updateFreq is set, and in
// the remaining case just the swept device is refreshed.
int sweepPoint(CktCircuit* ckt, SweptAnalysis& analysis, SweepController& ctl, const JString& label, bool opNeeded,
               bool opInfo) {
    SweepSettings* s = ana_SweepSettingsOf(ckt->currentJob);
    int code = 0;
    if (opInfo) {
        code = ana_OpWriteResultsFile(ckt, label.c_str());
        if (code) return code;
    } else if (analysis.needsOperatingPoint() && (opNeeded || (s && s->updateFreq))) {
        NewtonMode mode;
        mode.analysis = NewtonMode::DcOp;
        mode.initialisation = NewtonMode::SmallSignal;
        code = num_LoadCircuit(ckt, false, mode);
        if (code) return code;
    } else {
        ana_RefreshSweptDevice(ctl, ckt);
    }
    code = analysis.preparePoint(ckt);
    if (code) return code;
    return analysis.solvePoint(ckt, ckt->currentJob, ctl.pointValue(), ctl.isLastStep());
}

}  // namespace

int SWEEPan::isFinalPoint(CktCircuit* ckt) {
    if (!ckt || ckt->currentJob != this) return 0;
    // The slot can be null when no sweep state exists for the circuit, and the answer is then 0.
    DCSweepState* st = static_cast<DCSweepState*>(ckt_GetLocalDataSlot(ckt, DCSweepState::typeIndex));
    return st && st->controller.isLastStep();
}

// Hands out the controller inside the circuit's sweep state, not a copy, so changes made through
// the pointer act on the running sweep.
int ana_GetSweepController(CktCircuit* ckt, SweepController** out) {
    *out = &sweepState(ckt)->controller;
    return 0;
}

int ana_EquationOutputCount(CktCircuit* ckt) { return ckt_GetEquationCount(ckt); }

// Record i describes equation i + 1, because equation 0 has no entry in the name list. The loop
// stops at the shorter of the equation count and the name list, so the caller's array must hold
// ana_EquationOutputCount records.
void ana_DescribeEquationOutputs(CktCircuit* ckt, OutputRecord* records) {
    std::vector<CktNodeNameEntry> names;
    ckt_GetNodeNames(ckt, names);
    const int count = ckt_GetEquationCount(ckt);
    for (int i = 0; i < count && static_cast<size_t>(i) < names.size(); ++i) {
        records[i].name = ckt_InternString(ckt, names[static_cast<size_t>(i)].name);
        records[i].internal = names[static_cast<size_t>(i)].internal;
        records[i].kind = names[static_cast<size_t>(i)].kindCode;
    }
}

int ana_RunSweptAnalysis(CktCircuit* ckt, JobRunState* state, SweptAnalysis& analysis) {
    // A state with newStep false means that a paused run is being resumed. Preparing again would
    // send the controller back to its first point, so it is skipped.
    if (!state || state->newStep) {
        const int code = ana_PrepareSweep(ckt, analysis);
        if (code) return code;
    }
    const int code = ana_SweepPointLoop(ckt, state, analysis);
    // A multi-step run shares one output over its steps, so closing waits for the last one. isDone
    // is needed besides isLastStep for a truncated controller: truncating at index 2 sets count to
    // 2, so isLastStep compares 2 with 3 and fails, while isDone holds.
    const bool lastRunStep =
        !state || !state->runController || state->runController->isLastStep() || state->runController->isDone();
    // A pause keeps the output open, since the resumed loop goes on writing to it.
    if (code != E_PAUSE && lastRunStep && ckt->currentJob) {
        ana_CloseAnalysisOutput(ckt->currentJob->output, ana_GetAnalysisLine(ckt));
        ckt->currentJob->output = nullptr;
    }
    return code;
}

// Configures the sweep in full when it is pending or when the analysis object or job has changed,
// and otherwise just returns to the first step. The analysis is recognised by its address, so the
// steps of one run must pass the same object to get the cheaper rewind.
int ana_PrepareSweep(CktCircuit* ckt, SweptAnalysis& analysis) {
    DCSweepState* st = sweepState(ckt);
    int code = 0;
    if (st->pending || st->configuredFor != &analysis || st->configuredJob != ckt->currentJob) {
        st->configuredFor = &analysis;
        st->configuredJob = ckt->currentJob;
        code = analysis.beginSweep(ckt);
        if (code) return code;
        SweepSettings* s = ana_SweepSettingsOf(ckt->currentJob);
        if (s) code = ana_ConfigureSweep(st->controller, ckt, *s, false);
    } else {
        code = ana_FirstStep(st->controller, ckt);
    }
    if (code == 0) {
        ckt->time = 0.0;
        ckt->integOrder = 1;
    }
    return code;
}

// Runs the remaining points until the controller is done or a code stops it. The controller's
// index is the only position kept, so the same loop serves a fresh start and a resume.
int ana_SweepPointLoop(CktCircuit* ckt, JobRunState* state, SweptAnalysis& analysis) {
    DCSweepState* st = sweepState(ckt);
    SweepController& ctl = st->controller;
    JOB* job = ckt->currentJob;
    SweepSettings* s = ana_SweepSettingsOf(job);
    AnalysisLineRecord* line = ana_GetAnalysisLine(ckt);
    SweepController* runCtl = state ? state->runController : nullptr;
    // Stands in for the run controller when there is none. Its defaults, index 0 and count 1, make
    // it permanently a first step, so a plain sweep opens its output at its first point.
    static SweepController single;
    SweepController& division = runCtl ? *runCtl : single;

    // The first point needs an operating point in any case. Later points need one only if the
    // sweep moves the bias.
    bool opNeeded = ctl.altersBiasPoint || ctl.isFirstStep();
    const bool groupNamed = !line->resultGroupName.empty();
    const bool writeOp = st->pending && !groupNamed && analysis.needsOperatingPoint() && !(state && state->multiStep);
    bool opInfoNow = ctl.isFirstStep() && !groupNamed && ckt->options->opInfo;
    // A snapshot replaces the computed operating point, so it cannot serve a sweep whose points
    // each need a new one. A snapshot sweep without a run state is refused here too.
    if ((ctl.kind == SweepSnapshot && !(state && state->keepsBiasPoint)) ||
        (runCtl && runCtl->kind == SweepSnapshot && ctl.altersBiasPoint)) {
        ckt_AddError(ckt,
                     "Illegal snapshot usage.\nSnapshot initialisation may only be applied to sweeps\n"
                     "or multi step runs that do not alter the DC bias point");
        return ER_GENERAL;
    }
    int code = 0;
    bool pauseDue = false, finishDue = false;
    JString opGroup;
    const char* owner = ana_DescriptorTable[job->descriptorIndex]->description;
    // This value only feeds the status display. Counted sweeps show the run count, and a list
    // overrides both with its last entry, so the list 1, 5, 2 shows 2.
    double stopValue = s ? s->stop : 0.0;
    if (s && (s->kind == SweepMonte || s->kind == SweepRepeat)) stopValue = s->runCount;
    if (s && s->stepMode == StepList && !s->list.empty()) stopValue = s->list.back();
    while (code == 0 && !ctl.isDone()) {
        main_StatusProgress(ctl.pointValue(), -1, 0);
        // A plain frequency sweep leaves the circuit's parameters alone, so evaluating them again
        // at each point is skipped unless updateFreq asks for it.
        if (!(s && s->kind == SweepFreq && !s->updateFreq)) {
            code = ana_EvaluateRunParameters(ckt, !s ? 2 : s->kind == SweepMonte ? 0 : s->kind == SweepCase ? 1 : 2);
            if (code == 0) code = num_DevicePrecalc(ckt);
        }
        if (opNeeded && code == 0) {
            // The snapshot index comes from the analysis sweep if that is the one sweeping
            // snapshots, and otherwise from the multi-step run.
            if (ctl.kind == SweepSnapshot || (runCtl && runCtl->kind == SweepSnapshot)) {
                const SweepController& snap = ctl.kind == SweepSnapshot ? ctl : *runCtl;
                code = ana_ApplySnapshot(ckt, static_cast<int>(snap.pointValue()));
            } else if (!ctl.isFirstStep()) {
                // The operating point of a later point reports as the sweep, not as an operating point.
                main_StatusHoldAnalysisReports(owner);
                const double step = ana_StepSize(ctl);
                // Done before the solve, so that the previous point's states are in states[1] and
                // its step is in the history when the new point is computed.
                ana_SweepRotateStates(ckt);
                ana_SweepShiftStepHistory(ckt, step);
                code = num_SweepOperatingPoint(ckt, NewtonMode::DcSweep, ckt->options->itl2, false, ctl.pointValue());
                main_StatusRunningAnalysisUntil(owner, "", stopValue);
                main_StatusReleaseAnalysisReports(owner);
            } else {
                code =
                    ana_SweepFirstPointOp(ckt, state ? state->biasStore : nullptr, ctl.pointValue(), NewtonMode::DcOp);
                if (code == 0 && writeOp) writeOpGroup(ckt, opGroup);
                JString reference;
                int32_t physType = 0;
                ana_SweepReferenceName(ckt, job, reference, physType);
                main_StatusRunningAnalysisUntil(owner, reference.c_str(), stopValue);
                // The first point has no predecessor, so the step history is filled here, after
                // its solve, instead of being shifted.
                ana_SweepInitStepHistory(ckt, ana_StepSize(ctl));
            }
            // Pause and finish requests are noted and cleared, so the point in hand is still
            // accepted, written and stepped past before the loop acts on them.
            if (code == E_PAUSE) {
                pauseDue = true;
                code = 0;
            } else if (code == E_FINISH) {
                finishDue = true;
                code = 0;
            }
            if (code == 0) code = num_AcceptSweepPoint(ckt);
            if (code == E_PAUSE || code == E_FINISH) {
                pauseDue = pauseDue || code == E_PAUSE;
                finishDue = finishDue || code == E_FINISH;
                code = 0;
            }
        }
        // Comes after the solve because writeOpGroup may have set opGroup. Later steps of a
        // multi-step run find job->output still open and add to it rather than opening another.
        if (code == 0 && ctl.isFirstStep()) {
            const JString name = divisionName(division, ckt);
            if (division.isFirstStep() || !job->output) {
                const bool valued = !(division.single || division.kind == SweepMonte || division.kind == SweepRepeat ||
                                      division.kind == SweepCase);
                code = openSweepOutput(ckt, analysis, opGroup, name, valued);
            }
        }
        const JString label = state ? state->stepLabel : JString();
        if (code == 0) code = sweepPoint(ckt, analysis, ctl, label, opNeeded, opInfoNow);
        opInfoNow = false;
        // Stepping comes before the pause test, so a paused controller already stands on the next
        // point and a resume does not solve the same one twice.
        ana_NextStep(ctl, ckt);
        opNeeded = ctl.altersBiasPoint || ctl.isFirstStep();
        // An error from the point itself takes precedence over the pause.
        if (pauseDue) {
            code = code ? code : E_PAUSE;
            break;
        }
        // Truncating after the step sets count to the new index, which ends the loop with code 0.
        // With 10 points and a finish at index 2, index becomes 3 and count 3.
        if (finishDue)
            ctl.truncate();
        else if (code == 0)
            code = ana_PollRun(ckt, true);
    }
    return code;
}

// Starts from the bias saved by an earlier run step if the store holds one, using the itl2 limit,
// and otherwise solves afresh with itl1. A successful result is saved for the next run step.
int ana_SweepFirstPointOp(CktCircuit* ckt, BiasPointStore* store, double value, int analysisMode) {
    int code;
    if (store && store->holdsPoint()) {
        store->restore(ckt);
        ana_SweepRotateStates(ckt);
        ana_SweepShiftStepHistory(ckt, store->seedStep);
        code = num_SweepOperatingPoint(ckt, analysisMode, ckt->options->itl2, true, value);
    } else {
        code = num_FirstOperatingPoint(ckt, analysisMode, ckt->options->itl1);
        // With no earlier point to look back on, the previous-state vector is made equal to the
        // first solution.
        if (ckt->states[0] && ckt->states[1] && ckt->stateCount > 0)
            std::copy(ckt->states[0], ckt->states[0] + ckt->stateCount, ckt->states[1]);
    }
    if (store && code == 0) store->save(ckt);
    return code;
}

// Moves each state vector one place older and puts the oldest contents in front: vectors holding
// A, B, C become C, A, B. Contents are copied and the pointers stay put. Nothing happens if there
// are no states or a vector is missing.
void ana_SweepRotateStates(CktCircuit* ckt) {
    const int n = num_StateVectorCount(ckt);
    if (ckt->stateCount <= 0) return;
    for (int k = 0; k < n; ++k)
        if (!ckt->states[k]) return;
    std::vector<double> aside(ckt->states[n - 1], ckt->states[n - 1] + ckt->stateCount);
    // Runs from the oldest down, so each vector is copied onward before it is overwritten.
    for (int k = n - 2; k >= 0; --k) std::copy(ckt->states[k], ckt->states[k] + ckt->stateCount, ckt->states[k + 1]);
    std::copy(aside.begin(), aside.end(), ckt->states[0]);
}

// Records a new step only if it is nonzero and differs from the newest entry. A history of 0.1,
// 0.1, 0.1 given 0.2 becomes 0.2, 0.1, 0.1, while another 0.1 would leave it as it was. timeStep
// is set in either case.
void ana_SweepShiftStepHistory(CktCircuit* ckt, double step) {
    ckt->timeStep = step;
    if (step != 0.0 && step != ckt->stepHistory[0]) {
        for (int k = 6; k >= 1; --k) ckt->stepHistory[k] = ckt->stepHistory[k - 1];
        ckt->stepHistory[0] = step;
    }
}

// Filling with the first step means that a sweep of constant step causes no later shift. After a
// zero step the newest entry is 0, so the next nonzero step is bound to differ and be recorded.
void ana_SweepInitStepHistory(CktCircuit* ckt, double step) {
    ckt->timeStep = step;
    if (step != 0.0) {
        std::fill(std::begin(ckt->stepHistory), std::end(ckt->stepHistory), step);
    } else {
        ckt->stepHistory[0] = 0.0;
        std::fill(std::begin(ckt->stepHistory) + 1, std::end(ckt->stepHistory), 1.0);
    }
}

// Names the swept quantity for the output and status. Without sweep settings both results are left
// untouched, and an unlisted kind leaves physType so, which is why callers initialise them first.
void ana_SweepReferenceName(CktCircuit* ckt, JOB* job, JString& name, int32_t& physType) {
    SweepSettings* s = ana_SweepSettingsOf(job);
    if (!s) return;
    switch (s->kind) {
    case SweepParam:
        name = "#" + s->paramName;
        physType = 0;
        break;
    case SweepDevice: {
        name = s->deviceName;
        SweepController* ctl = nullptr;
        // The device's type comes from the controller, so the sweep must be configured before this
        // is asked.
        ana_GetSweepController(ckt, &ctl);
        physType = ctl ? ctl->physType : 0;
        break;
    }
    case SweepModel:
        name = s->modelName + "(" + s->paramName + ")";
        physType = 0;
        break;
    case SweepTemp:
        name = "Temperature";
        physType = 22;
        break;
    case SweepFreq:
        name = "Frequency";
        physType = 5;
        break;
    case SweepMonte:
    case SweepRepeat:
        name = "Count";
        physType = 1;
        break;
    case SweepCase:
        name = "Random variable index";
        physType = 1;
        break;
    default: name = JString(); break;
    }
}

// --- snapshots -------------------------------------------------------------------

namespace {

// Bounds on the counts of one record: far above any circuit, far below what
// would exhaust memory.
constexpr int32_t kMaxSnapshotEquations = 50'000'000;
constexpr int32_t kMaxSnapshotStates = 200'000'000;
// A file entry for one equation: a 4-byte name hash and a 16-byte value slot.
constexpr long kEntryBytes = 4 + 16;

// Equation 0 is named "0" and equation k takes entry k - 1 of the list. An index past the list
// gives an empty name.
JString equationName(CktCircuit*, const std::vector<CktNodeNameEntry>& names, int eq) {
    if (eq == 0) return JString("0");
    return static_cast<size_t>(eq - 1) < names.size() ? JString(names[static_cast<size_t>(eq - 1)].name) : JString();
}

bool fileExists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

template <class T>
bool readValue(FILE* f, T* out) {
    return std::fread(out, sizeof(T), 1, f) == 1;
}

}  // namespace

// 32-bit FNV-1a over the name's bytes. The hashes are stored in snapshot files, so a change here
// would make existing files fail the name check in ana_ApplySnapshot.
uint32_t ana_SnapshotHash(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : ""); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

// Appends one record: equation count, state count and time, then the equation entries and the
// states, both from the highest index down. With 3 equations and 2 states that is 16 + 60 + 16 =
// 92 bytes. The first call opens the file and empties it, and later calls continue on the same
// stream. ana_LoadSnapshot must read the same layout.
int ana_WriteSnapshot(CktCircuit* ckt) {
    AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    if (!line) return 0;
    const char* path = ckt->options->snapshotFile;
    if (!line->snapshotFile) {
        if (!path || !*path) return 0;
        if (line->snapshotFileDerived && fileExists(path)) {
            // The name was made up from the output names: a file that is
            // already there is not ours to replace.
            ckt_AddWarning(ckt, "Snapshot not written: file '%s' exists and was not named by option snapshotFile",
                           path);
            return 0;
        }
        line->snapshotFile = std::fopen(path, "wb");
        if (!line->snapshotFile) return 0;
    }
    FILE* f = line->snapshotFile;
    // Counts equation 0 as well, which the equation count leaves out.
    const int32_t n = ckt_GetEquationCount(ckt) + 1;
    const int32_t s = ckt->stateCount;
    const double time = ckt->time;
    std::vector<CktNodeNameEntry> names;
    ckt_GetNodeNames(ckt, names);
    std::fwrite(&n, sizeof n, 1, f);
    std::fwrite(&s, sizeof s, 1, f);
    std::fwrite(&time, sizeof time, 1, f);
    for (int eq = n - 1; eq >= 0; --eq) {
        const uint32_t hash = ana_SnapshotHash(equationName(ckt, names, eq).c_str());
        // Zeroed first, because only ten of the sixteen bytes are filled from the value. Ten bytes
        // are the whole of an x87 80-bit long double.
        unsigned char slot[16] = {};
        const long double value = ckt->rhsOld ? ckt->rhsOld[eq] : 0.0L;
        std::memcpy(slot, &value, 10);
        std::fwrite(&hash, sizeof hash, 1, f);
        std::fwrite(slot, sizeof slot, 1, f);
    }
    for (int k = s - 1; k >= 0; --k) {
        const double v = ckt->states[0] ? ckt->states[0][k] : 0.0;
        std::fwrite(&v, sizeof v, 1, f);
    }
    // Pushes the record out of the stream's buffer, so that opening the file by name finds it
    // while this stream is still open.
    std::fflush(f);
    return 0;
}

// Must run before the first write of the run to have an effect, since an open stream protects the
// file. A file that does not exist is no error, as the result of the removal is ignored.
void ana_DiscardSnapshotFile(CktCircuit* ckt) {
    AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    const char* path = ckt->options->snapshotFile;
    // A file this run already writes, or one whose name the runner made up, stays.
    if (!line || line->snapshotFile || line->snapshotFileDerived || !path || !*path) return;
    std::remove(path);
}

// Adds one record to the end of the file, whatever it already holds. ana_WriteSnapshot takes its
// stream from the analysis line, so a temporary line carrying the append stream is put in place
// for the call. That line is on the stack, so the former one must be restored before returning.
int ana_SaveSnapshot(CktCircuit* ckt) {
    const char* path = ckt->options->snapshotFile;
    if (!path || !*path) return 0;
    AnalysisLineRecord* saved = ana_FindAnalysisLine(ckt);
    AnalysisLineRecord temporary;
    temporary.snapshotFile = std::fopen(path, "ab");
    if (!temporary.snapshotFile) return 0;
    ana_SetAnalysisLine(ckt, &temporary);
    ana_WriteSnapshot(ckt);
    ana_SetAnalysisLine(ckt, saved);
    std::fclose(temporary.snapshotFile);
    return 0;
}

void ana_LoadSnapshot(CktCircuit* ckt, int) {
    AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    if (!line || line->snapshotsLoaded) return;
    // Set before the file is touched, so the file is tried once per analysis line, even if it is
    // missing or damaged.
    line->snapshotsLoaded = true;
    // The writing stream is closed first, so the file is complete when it is opened for reading.
    if (line->snapshotFile) {
        std::fclose(line->snapshotFile);
        line->snapshotFile = nullptr;
    }
    const char* path = ckt->options->snapshotFile;
    if (!path || !*path) return;
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    for (;;) {
        int32_t n = 0, s = 0;
        double time = 0.0;
        // Running out of data here is the normal end of the file. A failure later in a record
        // counts as damage and gives the warning.
        if (!readValue(f, &n)) break;
        bool ok = readValue(f, &s) && readValue(f, &time);
        // Counts come from the file: check them against sane limits and the
        // bytes that are left before allocating anything.
        const long left = size - std::ftell(f);
        // The sum is made in long long because the limits exceed 32 bits: 50,000,000 entries of 20
        // bytes and 200,000,000 states of 8 bytes come to 2,600,000,000.
        ok = ok && n > 0 && s >= 0 && n <= kMaxSnapshotEquations && s <= kMaxSnapshotStates &&
             static_cast<long long>(n) * kEntryBytes + static_cast<long long>(s) * 8 <= left;
        auto record = ok ? std::make_shared<SnapshotRecord>() : nullptr;
        if (record) {
            record->equations = n;
            record->stateCount = s;
            record->time = time;
            record->values.assign(static_cast<size_t>(n), 0.0L);
            record->hashes.assign(static_cast<size_t>(n), 0u);
            record->states.assign(static_cast<size_t>(s), 0.0);
            // Entries were written from the highest equation down, so reading in that order puts
            // each one back at its own index.
            for (int eq = n - 1; ok && eq >= 0; --eq) {
                uint32_t hash = 0;
                unsigned char slot[16];
                ok = readValue(f, &hash) && std::fread(slot, sizeof slot, 1, f) == 1;
                long double value = 0.0L;
                std::memcpy(&value, slot, 10);
                record->hashes[static_cast<size_t>(eq)] = hash;
                record->values[static_cast<size_t>(eq)] = value;
            }
            for (int k = s - 1; ok && k >= 0; --k) ok = readValue(f, &record->states[static_cast<size_t>(k)]);
        }
        // Records read before the damaged one are kept and can still be used. The break leads to
        // the fclose below.
        if (!ok) {
            ckt_AddWarning(ckt, "Incompatible snapshot data in file '%s'", path);
            break;
        }
        line->snapshots.push_back(std::move(record));
    }
    std::fclose(f);
}

int ana_SnapshotCount(CktCircuit* ckt) {
    ana_LoadSnapshot(ckt, 1);
    AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    return line ? static_cast<int>(line->snapshots.size()) : 0;
}

// Does not load the file itself, so ana_SnapshotCount or ana_ApplySnapshot must have run first.
// When it returns false, the caller's time is unchanged.
bool ana_SnapshotTime(CktCircuit* ckt, int index, double* time) {
    AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    if (!line || index < 0 || static_cast<size_t>(index) >= line->snapshots.size()) return false;
    *time = line->snapshots[static_cast<size_t>(index)]->time;
    return true;
}

// Makes a stored record the circuit's bias point: sizes are compared, each equation's name hash is
// checked while its value is copied, the states follow, and a load brings the devices into line.
// The index counts records in file order from 0.
int ana_ApplySnapshot(CktCircuit* ckt, int index) {
    ana_LoadSnapshot(ckt, 0);
    AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    if (!line || index < 0 || static_cast<size_t>(index) >= line->snapshots.size()) {
        ckt_AddError(ckt, "Non-existent snapshot index: '%d'", index);
        return ER_GENERAL;
    }
    const SnapshotRecord& r = *line->snapshots[static_cast<size_t>(index)];
    const int n = ckt_GetEquationCount(ckt) + 1;
    NewtonMode mode;
    mode.analysis = NewtonMode::DcOp;
    mode.initialisation = NewtonMode::Normal;
    // The circuit may not have all its states yet, so a load is tried to let the count grow before
    // the sizes are compared.
    if (r.equations == n && ckt->stateCount < r.stateCount) num_LoadCircuit(ckt, false, mode);
    if (r.equations != n || r.stateCount != ckt->stateCount) {
        ckt_AddError(ckt, "Incompatible snapshot data");
        return ER_GENERAL;
    }
    std::vector<CktNodeNameEntry> names;
    ckt_GetNodeNames(ckt, names);
    for (int eq = n - 1; eq >= 0; --eq) {
        // Equal counts do not prove that the circuit is the same. The hash also catches equations
        // that were renamed or are in another order.
        if (ana_SnapshotHash(equationName(ckt, names, eq).c_str()) != r.hashes[static_cast<size_t>(eq)]) {
            ckt_AddError(ckt, "Incompatible snapshot data");
            return ER_GENERAL;
        }
        if (ckt->rhsOld) ckt->rhsOld[eq] = r.values[static_cast<size_t>(eq)];
    }
    if (ckt->states[0]) std::copy(r.states.begin(), r.states.end(), ckt->states[0]);
    // This second load runs on the restored solution and states, with snapshotLoad marking it as
    // such for the load code.
    mode.snapshotLoad = 1;
    num_LoadCircuit(ckt, false, mode);
    return 0;
}
