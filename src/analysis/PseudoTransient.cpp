// The pseudo-transient operating point: a transient of its own in which the
// sources ramp from zero to their DC values while shunts from every node to
// ground damp the circuit, followed by a DC solve at full source values.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktSymbolTable.h"
#include "analysis/OutputServices.h"
#include "analysis/CktSetup.h"
#include "analysis/ConvShunt.h"
#include "analysis/EngineState.h"
#include "analysis/EventLog.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "analysis/Transient.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/JString.h"
#include "status/Status.h"

namespace {

// Zero while no matrix exists, which still leaves the backup one solution entry.
int equationCount(CktCircuit* ckt) { return ckt->matrix ? mat_GetSize(ckt->matrix) : 0; }

// The circuit's state vectors, the solution and state vector 0 as they were.
class PtaStateBackup {
public:
    // All sizes are fixed here, so the state count, the number of vectors and the matrix size must
    // not change while the backup is in use.
    explicit PtaStateBackup(CktCircuit* ckt)
        : ckt_(ckt),
          count_(std::max(ckt->stateCount, 0)),
          vectors_(num_StateVectorCount(ckt)),
          copies_(static_cast<size_t>(vectors_), std::vector<double>(static_cast<size_t>(count_))),
          solution_(static_cast<size_t>(equationCount(ckt) + 1)),
          first_(static_cast<size_t>(count_)) {}

    void saveAll() {
        for (int k = 0; k < vectors_; ++k) copyOut(ckt_->states[k], copies_[static_cast<size_t>(k)]);
    }
    void saveFirst() { copyOut(ckt_->states[0], copies_[0]); }
    void restoreAll() {
        for (int k = 0; k < vectors_; ++k) copyIn(copies_[static_cast<size_t>(k)], ckt_->states[k]);
    }
    // Keeps the solution and state vector 0 apart from the copies of saveAll, so this can be
    // repeated in each pass without losing the original states.
    void saveSolution() {
        std::memcpy(static_cast<void*>(solution_.data()), ckt_->rhsOld, sizeof(rhsDouble) * solution_.size());
        copyOut(ckt_->states[0], first_);
    }
    // Both right-hand sides receive the same values, so it does not matter which of them is read
    // next.
    void restoreSolution() {
        std::memcpy(static_cast<void*>(ckt_->rhs), solution_.data(), sizeof(rhsDouble) * solution_.size());
        std::memcpy(static_cast<void*>(ckt_->rhsOld), solution_.data(), sizeof(rhsDouble) * solution_.size());
        copyIn(first_, ckt_->states[0]);
    }
    // Makes a later restoreAll write the ramp's state into vector 0, while the other vectors
    // return to what saveAll found.
    void solutionIntoFirstCopy() { copies_[0] = first_; }

private:
    void copyOut(const double* v, std::vector<double>& to) {
        if (v && !to.empty()) std::memcpy(to.data(), v, sizeof(double) * to.size());
    }
    void copyIn(const std::vector<double>& from, double* v) {
        if (v && !from.empty()) std::memcpy(v, from.data(), sizeof(double) * from.size());
    }
    CktCircuit* ckt_;
    // The order of these members matters: they are initialised as declared, and copies_ and first_
    // are sized from the counts above them.
    int count_;
    int vectors_;
    std::vector<std::vector<double>> copies_;
    std::vector<rhsDouble> solution_;
    std::vector<double> first_;
};

// The transient counters the ramp must not leave in the run statistics.
struct TranCounters {
    int32_t iterations, timePoints, accepted, statB, rejected;
    double time, luTime, solveTime;
    explicit TranCounters(const CktStatistics* s)
        : iterations(s->tranIterations),
          timePoints(s->tranTimePoints),
          accepted(s->acceptedTimePoints),
          statB(s->statCountB),
          rejected(s->rejectedTimePoints),
          time(s->tranTime),
          luTime(s->tranLuTime),
          solveTime(s->tranSolveTime) {}
    // totalIterations is left out on purpose of this copy: it keeps growing, and the caller
    // charges its increase to ptaIterations.
    void putBack(CktStatistics* s) const {
        s->tranIterations = iterations;
        s->tranTimePoints = timePoints;
        s->acceptedTimePoints = accepted;
        s->statCountB = statB;
        s->rejectedTimePoints = rejected;
        s->tranTime = time;
        s->tranLuTime = luTime;
        s->tranSolveTime = solveTime;
    }
};

// Case is ignored; a null or unknown name selects the trapezoidal method limited to order 1.
void integrationOf(const char* text, int32_t* method, int32_t* order) {
    if (text && strcasecmp(text, "trap") == 0) {
        *method = IntegTrapezoidal;
        *order = 2;
    } else if (text && strcasecmp(text, "gear") == 0) {
        *method = IntegGear;
        *order = 2;
    } else {
        *method = IntegTrapezoidal;
        *order = 1;
    }
}

int findTranDescriptor() {
    for (int i = ana_DescriptorCount - 1; i >= 0; --i)
        if (strcasecmp(ana_DescriptorTable[i]->name, "TRAN") == 0) return i;
    return -1;
}

// The output of the ramp's points (option ptaOutputVecs), named like an
// operating-point group but with time as its reference.
void openRampOutput(CktCircuit* ckt, TRANan* job) {
    EquationOutputRequest out(ckt, job, "DCOP", OutputCodeTran);
    OutputRequest& request = out.request;
    request.referenceName = "Time";
    request.referencePhysType = PT_SECOND;
    request.divisionValue = 1;
    ana_OpenAnalysisOutput(&request);
    job->output = request.output;
    // The job keeps this pointer after the request and its groupName have gone out of scope, hence
    // the interned string.
    job->outputName = request.groupName.empty() ? nullptr : ckt_InternString(ckt, request.groupName);
}

}  // namespace

// Alternates between a ramp in time and a DC solve that starts from the ramp's result. If the
// solve only runs out of iterations, the ramp is resumed with twice the stop time; success or
// another error ends the loop. The cleanup after the loop is reached on every exit from it.
int num_PseudoTransient(CktCircuit* ckt, NewtonMode& mode, int) {
    CktOptions* o = ckt->options;
    const int descriptor = findTranDescriptor();
    // Leaves before anything is allocated or changed, so there is nothing to undo.
    if (descriptor < 0) return E_PTANOCONV;
    TRANan* job = static_cast<TRANan*>(ana_TranNewJob(ckt));
    job->descriptorIndex = descriptor;
    job->circuit = ckt;
    job->label = "Transient";

    CktStatistics* stats = ckt->statistics;
    const TranCounters counters(stats);
    PtaStateBackup backup(ckt);
    // Must come before the reset below, as the success path needs the original vectors.
    backup.saveAll();
    ana_PostVudEvent(ckt, EvPseudoTranStarted, true, "");
    double history[7];
    std::memcpy(history, ckt->stepHistory, sizeof history);

    ckt_ResetCircuit(ckt);
    ckt_ApplyPtaConfig(ckt);
    TranSettings& s = job->settings;
    s.minBreak = 0.0;
    s.minStep = 1e-11;
    s.tstop = job->tstop = o->ptaRampTime;
    s.tstep = job->tstep = 1.0;
    s.tmax = job->tmax = 500.0;
    s.tstart = 0.0;
    integrationOf(o->ptaIntegMethod, &s.method, &s.maxOrder);

    ckt->ptaActive = 1;
    JOB* previous = ckt->currentJob;
    ckt->currentJob = job;
    if (o->ptaOutputVecs) openRampOutput(ckt, job);

    num_AddShuntDevices(ckt);
    main_StatusRunningAnalysis("DCOP - Pseudo Transient", "Time");
    int budget = o->ptaMaxIters;
    bool firstPass = true;
    bool firstDc = true;
    const int startIterations = stats->totalIterations;
    int code = 0;
    for (;;) {
        ckt_UsePseudoTransientTolerances(ckt);
        s.fixed = firstDc ? 1 : 0;
        const int before = stats->totalIterations;
        code = num_PtaTimeLoop(ckt, firstPass, o->ptaMaxIters > 0 ? std::max(budget, 1) : 0);
        firstPass = false;
        // Only the ramp's iterations use up the budget, not those of the DC solve: with
        // ptaMaxIters 1000 and 400 used, the next pass gets 600.
        if (o->ptaMaxIters > 0) budget -= stats->totalIterations - before;
        if (code) break;
        // Newton works on these vectors, so the ramp's end point is kept to resume from if the
        // solve fails.
        backup.saveSolution();
        ckt_RestoreTolerances(ckt);
        // The first solve runs with mode.fixed set; if it succeeds, a second follows at once with
        // it cleared. Later passes solve only once, as firstDc stays false.
        for (int repeat = 0; repeat < 2; ++repeat) {
            NewtonLimits limits;
            limits.iterationLimit = o->ptaDCIters;
            limits.extraIteration = 1;
            mode.initialisation = NewtonMode::Normal;
            mode.fixed = firstDc ? 1 : 0;
            const double time = ckt->time;
            // The solve runs at time 0 with the ramp switched off; both are put back so that the
            // ramp can continue where it stopped.
            ckt->time = 0.0;
            ckt->ptaActive = 0;
            code = num_NewtonSolve(ckt, mode, limits);
            ckt->time = time;
            ckt->ptaActive = 1;
            if (code == 0 && firstDc) {
                num_GetEngineState(ckt)->ptaRampStart = time;
                firstDc = false;
                continue;
            }
            break;
        }
        if (code != E_ITERLIM) break;
        backup.restoreSolution();
        // A stop time of 200 becomes 400, then 800; tmax stays at 500 until the stop time exceeds
        // it.
        s.tstop *= 2.0;
        s.tmax = std::max(s.tstop, 500.0);
        // Past ptaAcceptAt the ramp's own end point is accepted although the DC solve failed. The
        // solution was restored just above because saveSolution reads it again on the success
        // path.
        if (o->ptaAcceptAt > 0 && ckt->time > o->ptaAcceptAt) {
            code = 0;
            break;
        }
        // The code is still E_ITERLIM here, so a spent budget is reported as the iteration limit.
        if (o->ptaMaxIters > 0 && budget <= 0) break;
    }
    const double stoppedAt = ckt->time;
    counters.putBack(stats);
    stats->ptaIterations += stats->totalIterations - startIterations;
    // Needed again because a failed time loop breaks out before the restore inside the loop.
    ckt_RestoreTolerances(ckt);
    num_RemoveShuntDevices(ckt);
    // The circuit must stop pointing at the job before it is deleted below.
    ckt->currentJob = previous;
    if (o->ptaOutputVecs) ana_CloseAnalysisOutput(job->output, ana_GetAnalysisLine(ckt));
    job->output = nullptr;
    // The ramp is over whatever its outcome: sources and nodesets must not
    // keep following it.
    ckt->ptaActive = 0;

    if (code) {
        JString text;
        int mapped;
        // Turns the internal code into the one returned, with a text for the event log. Unlisted
        // codes all become E_DCNOCONV, and their number survives only in the text.
        switch (code) {
        case E_ITERLIM:
            text = "Iteration limit reached";
            mapped = E_PTAITERLIMIT;
            break;
        case E_TRANNOCONV:
            text = "Transient convergence failed";
            mapped = E_PTANOCONV;
            break;
        case E_SINGULAR: {
            int row = 0, col = 0;
            if (ckt->matrix) mat_GetSingularRowCol(ckt->matrix, &row, &col);
            text = "Singular matrix, node:";
            text += ckt_GetNodeName(ckt, row);
            mapped = E_SINGULAR;
            break;
        }
        case E_USERABORT:
            text = "User aborted";
            mapped = E_USERABORT;
            break;
        case E_FINISH:
            text = "Device aborted";
            mapped = E_FINISH;
            break;
        default:
            text = JString::format("Other, code=%d", code);
            mapped = E_DCNOCONV;
            break;
        }
        ana_PostVudEvent(ckt, EvPtaFailed, false, text);
        // A user abort is not recorded as a failed attempt at the operating point.
        if (mapped != E_USERABORT)
            num_GetEngineState(ckt)->opAttempts.push_back(
                JString::format("DCOP - Pseudo Transient: %s at time %g", text.c_str(), stoppedAt).c_str());
        code = mapped;
    } else {
        // The accepted solution is saved before the reset and the initial pass, so whatever those
        // leave in the vectors is overwritten. restoreSolution comes last to bring back the
        // right-hand sides, which restoreAll does not touch.
        backup.saveSolution();
        backup.solutionIntoFirstCopy();
        ckt_ResetCircuit(ckt);
        num_TranInitPass(ckt);
        backup.restoreAll();
        backup.restoreSolution();
        std::memcpy(ckt->stepHistory, history, sizeof history);
    }
    job->output = nullptr;
    delete job;
    return code;
}
