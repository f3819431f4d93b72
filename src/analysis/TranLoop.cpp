// The transient time loop: one accepted time point after another, with step
// control by convergence, truncation error, breakpoints and device limits.
#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ExtSim.h"
#include "analysis/Accept.h"
#include "analysis/OutputServices.h"
#include "analysis/Breakpoints.h"
#include "analysis/NoiseSources.h"
#include "analysis/SweptAnalysis.h"
#include "analysis/DcOp.h"
#include "analysis/CktSetup.h"
#include "analysis/EngineState.h"
#include "analysis/EventLog.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "analysis/Newton.h"
#include "analysis/Transient.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Timer.h"
#include "status/Status.h"

namespace {

using Clock = std::chrono::steady_clock;

// Carries a circuit through time, for ordinary transients and, through num_PtaTimeLoop, for the
// pseudo-transient. num_TranStart puts the circuit at time zero and must run before
// num_TranTimeLoop. For each point the loop rotates the step history and state vectors,
// num_TranStep tries steps until one is accepted, num_TranAcceptPoint records the point, and
// handleBreakpoints fits the next step. These functions talk mainly through ckt->time,
// ckt->timeStep and the breakpointKey of the engine state, which is nonzero while the current step
// is meant to end on a breakpoint.
int equationCount(CktCircuit* ckt) { return ckt->matrix ? mat_GetSize(ckt->matrix) : 0; }

// Copies n + 1 values because entry 0 stands before the n equations, so both buffers must have
// room for it: with 3 equations, 4 entries move.
void copySolution(rhsDouble* to, const rhsDouble* from, int n) {
    std::memcpy(static_cast<void*>(to), from, sizeof(rhsDouble) * static_cast<size_t>(n + 1));
}

// Does nothing when either slot is null or the circuit has no states, so num_TranStep can ask for
// slots 2 and 3 without checking that they exist.
void copyStates(CktCircuit* ckt, int to, int from) {
    if (ckt->states[to] && ckt->states[from] && ckt->stateCount > 0)
        std::memcpy(ckt->states[to], ckt->states[from], sizeof(double) * static_cast<size_t>(ckt->stateCount));
}

// Verbose events are kept only with the full event report; their text is
// formatted only then, so that the time loop allocates nothing.
void postVerbose(CktCircuit* ckt, int event, double value) {
    if (!ckt->options->fullEventReport || ckt->options->noEvents) return;
    ana_PostVudEvent(ckt, event, false, JString::format("%g", value));
}

// After every accepted point: restart the order at a breakpoint just reached,
// drop passed breakpoints and fit the next step to the coming one.
void handleBreakpoints(CktCircuit* ckt, TRANan* job) {
    NumericEngineState* st = num_GetEngineState(ckt);
    const double m = job->settings.minBreak;
    int key = 0;
    uint8_t moved = 0;
    const double next = num_NextBreakpoint(ckt, 0, &key, &moved);
    // A nonzero key means the step just accepted was fitted to a breakpoint. That breakpoint is
    // still in the list here, so t2 - next is the gap to the one after it. With bpLimit 0.1,
    // savedStep 4n, a gap of 10n and timeStep 2n, the next step becomes min(0.1 * 4n, 2n) = 0.4n,
    // and it never goes below minBreak.
    if (!moved && st->breakpointKey) {
        const double t2 = num_NextBreakpoint(ckt, 1, nullptr, nullptr);
        ckt->integOrder = 1;
        ckt->timeStep =
            std::max(std::min(ckt->options->bpLimit * std::min(job->savedStep, t2 - next), ckt->timeStep), m);
    }
    if (st->breakpointKey) {
        num_RemoveBreakpoint(ckt, st->breakpointKey);
        st->breakpointKey = 0;
    }
    num_ClearBreakpointsBefore(ckt, ckt->time);
    // Asked again because the removals above can change which breakpoint comes first.
    const double b = num_NextBreakpoint(ckt, 0, &key, nullptr);
    double fitted = 0.0;
    if (num_FitStepToBreakpoint(&fitted, ckt->time, ckt->timeStep, m, b)) {
        // Keeps the unfitted step: once the breakpoint is reached, the restart above measures from
        // this rather than from a step cut short to hit it.
        job->savedStep = ckt->timeStep;
        ckt->timeStep = fitted;
        st->breakpointKey = key;
    }
}

// Adds only what has built up since the last call and then moves the marks, so calling it on
// several ways out counts nothing twice. If luTime was marked at 5.0 and is now 5.3, this call
// adds 0.3 and an immediate second call adds 0.
void accumulateTiming(CktCircuit* ckt, TRANan* job) {
    CktStatistics* s = ckt->statistics;
    s->tranLuTime += s->luTime - job->timing.luTime;
    s->tranSolveTime += s->solveTime - job->timing.solveTime;
    s->tranIterations += s->totalIterations - job->timing.totalIterations;
    job->timing.luTime = s->luTime;
    job->timing.solveTime = s->solveTime;
    job->timing.totalIterations = s->totalIterations;
    if (ckt->options->timeStats) {
        const double now = sp_GetPerfTime();
        s->tranTime += now - job->timing.wallStart;
        job->timing.wallStart = now;
    }
}

// The variable-step Gear formulas of high order are zero-stable only while
// the step grows slowly enough. On steps that grow by a constant ratio w the
// formula applied to y' = 0 is a linear recurrence whose coefficients depend
// on w alone; its parasitic roots reach the unit circle at w = 2.414 (order
// 2), 1.618 (3), 1.281 (4), 1.127 (5) and 1.044 (6), the known step-ratio
// bounds of these formulas. The loop's doubling lies beyond them from order 3
// on; at orders 5 and 6 the parasitic roots are large even at w = 1 (0.71,
// 0.86), and doubling makes a run drift off or diverge. Their growth is held
// to 1.1 and 1.03, where those roots stay near 0.95. Lower orders (limit 0)
// grow as before: damped enough, and accurate, in practice.
double gearGrowthLimit(int order) {
    static constexpr double kLimit[] = {0, 0, 0, 0, 0, 1.1, 1.03};
    return order >= 0 && order <= 6 ? kLimit[order] : 0.0;
}

// Truncation-error control of a converged point.
int checkTruncation(CktCircuit* ckt, TRANan* job, int iterations, double* proposal, bool* retry) {
    const CktOptions* o = ckt->options;
    const double step = ckt->timeStep;
    const bool pta = ckt->ptaActive != 0;
    *retry = false;
    double candidate;
    // The pseudo-transient grows its step by how easily Newton converged: doubled below 4
    // iterations, 1.25 times for 4 to 6, unchanged from 7 on. The ordinary transient starts from a
    // fixed growth factor and leaves the cut to the error estimate.
    if (pta)
        candidate = iterations < 4 ? 2.0 * step : iterations < 7 ? 1.25 * step : step;
    else
        candidate = o->deltaIncFactor * step;
    // Starting from infinity, an estimate that num_ComputeTimestep leaves alone cannot shorten the
    // step.
    double p1 = HUGE_VAL, p2 = HUGE_VAL;
    if (int code = num_ComputeTimestep(ckt, &p1, &p2)) {
        accumulateTiming(ckt, job);
        return code;
    }
    // p2 decides whether the estimate limits the step, and p1 is the step then taken. The floors
    // that follow keep one bad estimate from cutting the step by more than a factor of 100.
    if (p2 < candidate) candidate = p1;
    candidate = std::max(candidate, step / 100.0);
    if (pta) candidate = std::max(candidate, 2.0 * job->settings.minStep);
    // With deltaAcceptRatio 0.9 and a step of 1n, a candidate of 0.8n rejects the point and is
    // tried next, while 0.95n accepts it. Time is wound back here and not by num_TranStep, which
    // on this path restores only the solution.
    if (candidate <= o->deltaAcceptRatio * step) {
        postVerbose(ckt, EvLteReject, candidate);
        ckt->time -= step;
        ++ckt->statistics->rejectedTimePoints;
        ckt->timeStep = candidate;
        *retry = true;
        return 0;
    }
    // Tries the next higher order on the accepted point and keeps it only if it allows a step more
    // than 5 percent longer. From a step of 1n, a result of 1.04n puts the order back and 1.2n
    // keeps the higher one.
    if (ckt->integOrder < job->settings.maxOrder) {
        ++ckt->integOrder;
        double raised = o->deltaIncFactor * step;
        if (int code = num_ComputeTimestep(ckt, &p1, &p2)) {
            accumulateTiming(ckt, job);
            return code;
        }
        if (p2 < raised) raised = p1;
        if (pta) raised = std::max(raised, 2.0 * job->settings.minStep);
        if (1.05 * step >= raised) --ckt->integOrder;
        candidate = raised;
    }
    // Comes after the order is settled, since the limit belongs to the order the next step will
    // use: at order 5 a step of 1n may be followed by at most 1.1n.
    if (ckt->integMethod == IntegGear) {
        const double limit = gearGrowthLimit(ckt->integOrder);
        if (limit > 0) candidate = std::min(candidate, limit * step);
    }
    *proposal = candidate;
    postVerbose(ckt, EvLteAccept, candidate);
    return 0;
}

// The smallest limit the devices put on the step, starting from `time`, and
// whether any device asked for the point to be solved again.
int deviceStepLimitPass(CktCircuit* ckt, double time, double* limit, bool* redo) {
    *limit = time;
    *redo = false;
    bool any = false;
    // The smaller of the two counts keeps t inside both the circuit's model table and the device
    // registry.
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    double smallest = HUGE_VAL;
    for (int t = types - 1; t >= 0; --t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVstepLimit || !ckt->models[t]) continue;
        double l = HUGE_VAL;
        int again = 0;
        // An error ends the pass at once, with *limit still equal to time.
        if (int code = dev->DEVstepLimit(ckt, ckt->models[t], time, &l, &again)) return code;
        smallest = std::min(smallest, l);
        if (again) *redo = true;
        any = true;
    }
    *limit = any ? std::min(smallest, HUGE_VAL) : time;
    // The result is a point in time, not a step length, and is never later than `time`; a value
    // equal to it means no limit. At time 5n, devices answering 4n and 7n give 4n, and answers of
    // 6n and 7n give 5n.
    if (any && smallest >= time) *limit = time;
    return 0;
}

// Co-simulators whose next event falls inside the coming step advance to it;
// the step is fitted to the next breakpoint again.
void externalEvents(CktCircuit* ckt, TRANan* job) {
    if (ckt->ptaActive) return;
    NumericEngineState* st = num_GetEngineState(ckt);
    double previous = -HUGE_VAL;
    double e = 0.0;
    int index = -1;
    // Requiring e > previous makes each pass handle a strictly later event, so a simulator that
    // keeps reporting the same time cannot hold the loop. Fitting may shorten the step meanwhile:
    // from 1n with a step of 2n, an event and a breakpoint at 2.5n cut the step to 1.5n, and an
    // event at 2.8n is then left for later.
    while (ckt_ExtVudNextEventTime(ckt, &e, &index) && ckt->time + ckt->timeStep >= e && e > previous) {
        previous = e;
        st->nearBreakTime = 1e30;
        ckt_ExtVudAdvance(ckt, e, index);
        int key = 0;
        const double b = num_NextBreakpoint(ckt, 0, &key, nullptr);
        double fitted = 0.0;
        if (b >= e && num_FitStepToBreakpoint(&fitted, ckt->time, ckt->timeStep, job->settings.minBreak, b)) {
            job->savedStep = ckt->timeStep;
            ckt->timeStep = fitted;
            st->breakpointKey = key;
        }
    }
}

// Announces the end time of the coming retry to the co-simulators and then to the device types
// that have models in this circuit. num_TranStep calls it after a failed attempt, when time and
// step have already been reset.
void tellTrialTime(CktCircuit* ckt, double trial) {
    ckt_ExtVudPrepareTimePoint(ckt, trial);
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    for (int t = types - 1; t >= 0; --t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (dev->DEVtrialTime && ckt->models[t]) dev->DEVtrialTime(ckt, ckt->models[t], trial);
    }
}

// At a snapshot time: a snapshot record (snapmode "savestate" or "all") and
// the operating-point report of the point (snapmode "dcop" or "all").
void snapshotPoint(CktCircuit* ckt, TRANan* job) {
    // Must run before handleBreakpoints, which clears breakpointKey; afterwards nothing would tell
    // which snapshot the point belongs to. The scan does not stop at a match, so requests holding
    // the same key are each served.
    const int key = num_GetEngineState(ckt)->breakpointKey;
    if (key == 0 || job->snapshots.empty()) return;
    for (const TranSnapshot& snap : job->snapshots) {
        if (snap.key != key) continue;
        if (job->snapmode == 1 || job->snapmode == 2) ana_WriteSnapshot(ckt);
        if (job->snapmode == 0 || job->snapmode == 2) {
            JString label("Time=");
            label += sp_FormatEng(ckt->time, 15);
            ana_OpWriteResultsFile(ckt, label.c_str());
        }
    }
}

}  // namespace

// Returns true with the step that ends on breakpoint b, or false with *out untouched when b is too
// far off. From t = 10 with step 1 and spacing 0.1, b = 10.6 gives 0.6, and b = 11.05 stretches
// the step to 1.05 instead of leaving a remainder of 0.05. For b = 12 the result is false. The
// spacing / 10 floor keeps the step from collapsing when b is at or just after t.
bool num_FitStepToBreakpoint(double* out, double t, double step, double spacing, double b) {
    double d;
    if (t + step >= b)
        d = std::max(b - t, spacing / 10.0);
    else if (t + step + spacing >= b && b - t < 1.5 * step)
        d = b - t;
    else
        return false;
    // Rounding can leave t + d just short of b, and the point would then miss the breakpoint by a
    // hair. The step is nudged up by doubling amounts until the sum reaches b; an amount too small
    // to change d is doubled and tried again, so the loop moves on.
    if (t + d < b) {
        double e = DBL_EPSILON * (t + d);
        while (e > 0 && t + d < b) {
            const double next = d + e;
            if (next == d) {
                e *= 2;
                continue;
            }
            d = next;
            e *= 2;
        }
    }
    *out = d;
    return true;
}

// Shifts from the oldest end so that no entry is overwritten before it has been copied; seven
// entries, 0 to 6, are touched. Slot 0 is provisional, as num_TranStep writes the step of each
// attempt over it.
void num_RotateStepHistory(CktCircuit* ckt) {
    for (int k = 5; k >= 0; --k) ckt->stepHistory[k + 1] = ckt->stepHistory[k];
    ckt->stepHistory[0] = ckt->timeStep;
}

// Moves the contents and leaves the pointers in ckt->states as they are. Afterwards slot 1 holds
// what was newest, and slot 0 holds the oldest values until the new point overwrites them.
void num_RotateStateVectors(CktCircuit* ckt) {
    const int n = num_StateVectorCount(ckt);
    const size_t count = static_cast<size_t>(std::max(ckt->stateCount, 0));
    // The rotation goes a stretch of slots at a time through a buffer on the
    // stack: a whole-vector scratch would be one more state vector held for
    // the run, and each stretch stays in cache across its n copies.
    constexpr size_t kStretch = 512;
    double aside[kStretch];
    // The last stretch may be shorter: 1200 states go as 512, 512 and 176. The oldest slot has to
    // be set aside first, because the copying begins by overwriting it.
    for (size_t at = 0; at < count; at += kStretch) {
        const size_t bytes = sizeof(double) * std::min(kStretch, count - at);
        std::memcpy(aside, ckt->states[n - 1] + at, bytes);
        for (int k = n - 2; k >= 0; --k) std::memcpy(ckt->states[k + 1] + at, ckt->states[k] + at, bytes);
        std::memcpy(ckt->states[0] + at, aside, bytes);
    }
}

// Sets the marks that accumulateTiming subtracts, so that work done before the run is not charged
// to the transient.
void num_TranTimingStart(CktCircuit* ckt, TRANan* job) {
    const CktStatistics* s = ckt->statistics;
    job->timing.luTime = s->luTime;
    job->timing.solveTime = s->solveTime;
    job->timing.totalIterations = s->totalIterations;
    // Read even without acct: one read a run, and an option turned on
    // mid-run then times from here rather than from the clock's origin.
    job->timing.wallStart = sp_GetPerfTime();
}

namespace {
// With acct, adds the time of the accept pass to "Data write time" on
// every way out of it.
class DataWriteTimer {
public:
    // The option is read once, here: switching timeStats while the pass is running does not change
    // whether its time is added.
    DataWriteTimer(CktCircuit* ckt, Clock::time_point start)
        : field_(ckt->options->timeStats ? &ckt->statistics->dataWriteTime : nullptr), start_(start) {}
    ~DataWriteTimer() {
        if (field_) *field_ += std::chrono::duration<double>(Clock::now() - start_).count();
    }
    // A copy would add the same stretch of time a second time when destroyed.
    DataWriteTimer(const DataWriteTimer&) = delete;
    DataWriteTimer& operator=(const DataWriteTimer&) = delete;

private:
    double* field_;
    Clock::time_point start_;
};
}  // namespace

// Expects ckt->time to be a point already converged, or time zero from num_TranStart. Sets *stop
// when the run has reached its end. A nonzero return can be an error, a pause or finish request,
// or the answer of the poll.
int num_TranAcceptPoint(CktCircuit* ckt, bool* stop, TRANan* job, bool resumable) {
    const Clock::time_point t0 = Clock::now();
    DataWriteTimer writeTimer(ckt, t0);
    NumericEngineState* st = num_GetEngineState(ckt);
    const TranSettings& s = job->settings;
    st->acceptedTime = ckt->time;
    st->stepFailed = false;
    st->tranAttemptPending = false;
    // Any lower maximum set since the previous point lapses here, before num_AcceptTimePoint runs.
    job->maxStep = s.tmax;
    // Also at the stop time itself when the spacing is 0 (the pseudo-transient's).
    const bool final = s.tstop - ckt->time < s.minBreak || ckt->time >= s.tstop;
    *stop = final;
    int code = num_AcceptTimePoint(ckt, final);
    // Pause and finish are not failures of the point, so they are held back until it has been
    // written and the co-simulators told; other codes leave at once.
    const int remembered = (code == E_PAUSE || code == E_FINISH) ? code : 0;
    if (remembered) code = 0;
    if (job->fastList.fastTime > 0 && ckt->time >= job->fastList.fastTime) job->fastList.done = 1;
    ++ckt->statistics->acceptedTimePoints;
    if (code) {
        accumulateTiming(ckt, job);
        return code;
    }
    bool output = true;
    if (s.stepOutput) {
        output = false;
        BreakpointRequest request;
        request.moved = 1;
        request.mergeWithPrevious = 1;
        int nextKey = 0;
        num_NextBreakpoint(ckt, 0, &nextKey, nullptr);
        // Time zero, or a step that ended on the output breakpoint, is a due output: the point is
        // written and the next one scheduled tstep later.
        if (ckt->time == 0.0 || (st->breakpointKey != 0 && st->breakpointKey == job->outputKey)) {
            job->nextOutputTime = ckt->time + s.tstep;
            if (job->nextOutputTime > 0) num_AddBreakpoint(ckt, job->nextOutputTime, &job->outputKey, &request);
            // The required time was passed by more than minBreak without a step ending on it. This
            // point is written in its place, and the schedule advances from the required time, not
            // the actual one: with tstep 1n, required 3n and actual 3.02n, the next output is
            // still due at 4n.
            output = true;
        } else if (job->nextOutputTime != 0.0 && job->nextOutputTime + s.minBreak < ckt->time &&
                   nextKey > job->outputKey) {
            ckt_AddWarning(ckt, ".PRINT step output skewed. Required time %.10g, actual time %.10g\n",
                           job->nextOutputTime, ckt->time);
            job->nextOutputTime += s.tstep;
            num_AddBreakpoint(ckt, job->nextOutputTime, &job->outputKey, &request);
            output = true;
        }
    }
    int result = 0;
    // Points before tstart are solved but not written, and neither is time zero when the run
    // starts from given initial conditions.
    if (ckt->time >= s.tstart && output && !(ckt->time == 0.0 && s.uic))
        result = ana_WriteSolutionPoint(ckt, ckt->time, job->output, final ? 1 : 0);
    if (!ckt->ptaActive) ckt_ExtVudPointAccepted(ckt, ckt->time);
    if (remembered) {
        accumulateTiming(ckt, job);
        return remembered;
    }
    // One poll time for the whole process: at most ten polls a second.
    static Clock::time_point lastPoll;
    // The time point starts at the clock's origin, so the first call normally polls. A nonzero
    // answer takes precedence over the code of the output write.
    if (t0 - lastPoll > std::chrono::milliseconds(100)) {
        lastPoll = t0;
        if (const int poll = ana_PollRun(ckt, resumable)) {
            accumulateTiming(ckt, job);
            return poll;
        }
    }
    if (final) accumulateTiming(ckt, job);
    return result;
}

// On entry ckt->time is the last accepted time, timeStep the step to try, and backup the last
// accepted solution; the histories must already be rotated. On success ckt->time is the new point,
// backup holds its solution and *proposal the step to try next. The loop inside makes as many
// attempts as needed, each starting again from the same accepted time.
int num_TranStep(CktCircuit* ckt, bool first, rhsDouble* backup, TRANan* job, double* proposal) {
    NumericEngineState* st = num_GetEngineState(ckt);
    const CktOptions* o = ckt->options;
    const TranSettings& s = job->settings;
    const int n = equationCount(ckt);
    VudConvFailData* fail = o->simulateConvFail ? ckt_GetLocalData<VudConvFailData>(ckt) : nullptr;
    if (fail) ++fail->timePointCounter;

    bool retrying = false;
    bool redoUnchanged = false;
    bool lastNonConvergence = false;
    for (;;) {
        // A retry with another step no longer ends on the breakpoint the old one was fitted to, so
        // the key is dropped. A repeat of the same step still ends there and keeps it.
        if (retrying && !redoUnchanged) st->breakpointKey = 0;
        redoUnchanged = false;
        const double d0 = ckt->timeStep;
        const double t0 = ckt->time;
        ckt->time = t0 + d0;
        main_StatusProgress(ckt->time, d0, s.tstop);
        ckt->stepHistory[0] = d0;
        if (int code = num_ComputeIntegCoeffs(ckt)) return code;
        // Set beyond any simulated time, so that after the solve a value below ckt->time can only
        // have been set during this attempt.
        st->nearBreakTime = 1e30;
        num_TranFastBlend(ckt, job, ckt->time);

        st->correctionValid = false;
        // Once ten attempts have been counted without a valid correction, one is requested, which
        // turns on the perturbation in the Newton limits below.
        if (st->correctionCount >= 10) {
            st->correctionRequest = 1;
            st->correctionCount = 0;
        }
        st->tranAttemptTime = ckt->time;
        st->tranAttemptPending = true;
        ++st->correctionCount;

        NewtonMode mode;
        mode.analysis = NewtonMode::Tran;
        // `first` stays set through all retries of the first point, so each of them gets the start
        // initialisation.
        mode.initialisation = first ? NewtonMode::TranStart : NewtonMode::Predictor;
        mode.fixed = s.fixed;
        NewtonLimits limits;
        limits.iterationLimit = static_cast<int32_t>(o->itl4);
        limits.perturbation = st->correctionRequest ? 1 : 0;
        const int before = ckt->statistics->totalIterations;
        int code = num_NewtonSolve(ckt, mode, limits);
        // When the step is already below a tenth of tmax, more iterations are tried before cutting
        // it further: with itl4 10 and itl7 40, the second solve may take 30 more. ER_GENERAL is
        // not tried again.
        if (code && code != ER_GENERAL && d0 < s.tmax / 10.0 && o->itl4 < o->itl7) {
            st->correctionValid = false;
            NewtonLimits again;
            again.iterationLimit = static_cast<int32_t>(o->itl7 - o->itl4);
            again.perturbation = st->correctionRequest ? 1 : 0;
            code = num_NewtonSolve(ckt, mode, again);
        }
        const int iterations = ckt->statistics->totalIterations - before;
        // A test option: from the chosen time point of the chosen run on, the result is replaced
        // by a convergence failure, even if Newton succeeded.
        if (fail && o->simulateConvFail == fail->runCounter && fail->timePointCounter >= o->simulateConvFailTPCount)
            code = E_ITERLIM;
        if (code == ER_GENERAL || code == E_BADMATRIX) return code;
        if (st->correctionValid) st->correctionCount = 0;
        ++ckt->statistics->tranTimePoints;
        // No points exist before the start, so the older history slots are filled with the
        // starting states, and later formulas find a constant past there.
        if (first) {
            copyStates(ckt, 2, 1);
            copyStates(ckt, 3, 1);
        }

        bool accepted = false;
        // No convergence: back to the accepted time and solution, with the step scaled by ft and
        // the order back to 1. With ft 0.125, a step of 8n is followed by one of 1n.
        if (code) {
            ckt->time = t0;
            ++ckt->statistics->rejectedTimePoints;
            ckt->timeStep = d0 * o->ft;
            st->stepFailed = true;
            copySolution(ckt->rhsOld, backup, n);
            ckt->integOrder = 1;
            lastNonConvergence = true;
        } else if (st->nearBreakTime < ckt->time) {
            job->savedStep = d0;
            ckt->time = t0;
            ckt->timeStep = st->nearBreakTime - t0;
            ckt->integOrder = 1;
            copySolution(ckt->rhsOld, backup, n);
            lastNonConvergence = false;
        } else {
            bool rejected = false;
            if (first) {
                *proposal = d0;
            } else {
                code = checkTruncation(ckt, job, iterations, proposal, &rejected);
                if (code) return code;
            }
            if (rejected) {
                copySolution(ckt->rhsOld, backup, n);
                lastNonConvergence = false;
            } else {
                double limit = ckt->time;
                bool redo = false;
                code = deviceStepLimitPass(ckt, ckt->time, &limit, &redo);
                if (code) return code;
                // Accepted only if no device asks for a repeat and none sets a limit before the
                // point reached.
                if (!redo && !(limit < ckt->time)) {
                    accepted = true;
                } else {
                    const double m = s.minBreak;
                    const double reached = ckt->time;
                    ckt->time = t0;
                    // The same step is solved again when it is already at the minimum spacing, or
                    // when it ends on a breakpoint less than that spacing past the limit.
                    // Otherwise the retry ends at the limit: from t0 = 10n with a limit of 11.5n
                    // the step becomes 1.5n, but never less than minBreak.
                    if (d0 <= m || (st->breakpointKey != 0 && reached - limit < m))
                        redoUnchanged = true;
                    else
                        ckt->timeStep = std::max(limit - t0, m);
                    copySolution(ckt->rhsOld, backup, n);
                    lastNonConvergence = false;
                }
            }
        }
        if (accepted) {
            // Becomes the solution to which failed attempts of the next point return.
            copySolution(backup, ckt->rhsOld, n);
            return 0;
        }
        retrying = true;
        // A step that falls below minStep gets one try at exactly minStep before the run gives up.
        // With minStep 1p, a failure at 4p that asks for 0.5p is tried at 1p, and a failure there
        // that asks for no longer step ends the run. The code returned tells a failed Newton solve
        // from a step refused for another reason.
        if (ckt->timeStep <= s.minStep) {
            if (d0 > s.minStep) {
                ckt->timeStep = s.minStep;
            } else {
                accumulateTiming(ckt, job);
                return lastNonConvergence ? E_TRANNOCONV : E_TIMESTEP;
            }
        }
        if (!ckt->ptaActive) tellTrialTime(ckt, ckt->time + ckt->timeStep);
    }
}

int num_TranStart(CktCircuit* ckt, TRANan* job, bool resumable) {
    NumericEngineState* st = num_GetEngineState(ckt);
    const TranSettings& s = job->settings;
    st->nearBreakTime = 1e30;
    ckt->integOrder = 1;
    st->correctionRequest = 0;
    st->correctionCount = 0;
    job->maxStep = s.tmax;
    for (double& h : ckt->stepHistory) h = s.tmax;
    ckt->time = 0.0;
    // Starts well below the output step: with bpLimit 0.1, tstep 1n and tstop 100n, the step is
    // 0.1 * min(1n, 2n) / 10 = 0.01n.
    ckt->timeStep = ckt->options->bpLimit * std::min(s.tstep, s.tstop / 50.0) / 10.0;
    job->savedStep = s.tstop / 50.0;
    ckt->integCoeffs[0] = ckt->integCoeffs[1] = 0.0;
    copyStates(ckt, 1, 0);
    st->acceptedTime = 0.0;
    st->breakpointKey = 0;
    // Rows left by an earlier run of this circuit belong to that run, and
    // so do the truncation passes' lists of states.
    num_ClearBreakpoints(ckt);
    num_ForgetTruncationLists(ckt);
    num_AddBreakpoint(ckt, s.tstop, &job->stopKey, nullptr);
    if (job->rtnEnabled && !ckt->ptaActive) {
        if (int code = ana_RtnSetUp(ckt, job)) return code;
    }

    bool stop = false;
    const int result = num_TranAcceptPoint(ckt, &stop, job, resumable);
    int key = 0;
    // Time zero is entered as a breakpoint just reached, so that handleBreakpoints can apply its
    // restart to the first step as well.
    num_AddBreakpoint(ckt, 0.0, &key, nullptr);
    st->breakpointKey = key > 0 ? key : 0;
    ckt->timeStep = std::min(ckt->timeStep, job->maxStep);
    handleBreakpoints(ckt, job);
    if (!job->snapshots.empty() && (job->snapmode == 1 || job->snapmode == 2)) ana_DiscardSnapshotFile(ckt);
    // The keys stored here are what snapshotPoint later compares with breakpointKey.
    for (TranSnapshot& snap : job->snapshots) num_AddBreakpoint(ckt, snap.time, &snap.key, nullptr);
    // A pause or error from accepting time zero is returned only now, with the rest of the set-up
    // done.
    return result;
}

// Runs until the stop time, an error or a pause. A budget above 0 limits the Newton iterations and
// is checked only between points: starting at 1000 with a budget of 200, the loop ends after the
// point that takes the total past 1200. A budget of 0 or less sets no limit.
int num_TranTimeLoop(CktCircuit* ckt, rhsDouble* backup, int budget, TRANan* job, bool resumable) {
    bool first = ckt->time == 0.0;
    const int limit = ckt->statistics->totalIterations + budget;
    ckt->integMethod = job->settings.method;
    bool stop = false;
    int code = 0;
    for (;;) {
        externalEvents(ckt, job);
        // Rotation happens once per point, outside num_TranStep, because its retries must all see
        // the same history; rotating per attempt would push accepted points out.
        num_RotateStepHistory(ckt);
        num_RotateStateVectors(ckt);
        double proposal = ckt->timeStep;
        code = num_TranStep(ckt, first, backup, job, &proposal);
        first = false;
        if (code == 0) {
            code = num_TranAcceptPoint(ckt, &stop, job, resumable);
            // The proposal replaces timeStep only after the acceptance, so the step just taken is
            // still in timeStep while the point is accepted.
            ckt->timeStep = proposal;
        }
        if (code == 0) snapshotPoint(ckt, job);
        if (budget > 0 && ckt->statistics->totalIterations > limit) code = E_ITERLIM;
        ckt->timeStep = std::min(ckt->timeStep, job->maxStep);
        // Runs before the exit test, so a paused run already holds a capped and fitted step when
        // it resumes.
        handleBreakpoints(ckt, job);
        if (code || stop) break;
    }
    // Made again should the run resume: the circuit may change while it is
    // paused.
    num_ForgetTruncationLists(ckt);
    return code;
}

// With `start` false it goes on from the circuit's present time and history, without the initial
// solve and set-up.
int num_PtaTimeLoop(CktCircuit* ckt, bool start, int budget) {
    TRANan* job = ana_CurrentTran(ckt);
    if (!job) return E_NOTFOUND;
    ckt->integMethod = job->settings.method;
    num_TranTimingStart(ckt, job);
    int code = 0;
    if (start) {
        code = num_TranInitPass(ckt);
        if (code == 0) code = num_TranStart(ckt, job, false);
    }
    if (code) return code;
    StateAlloc* alloc = ckt_GetLocalData<StateAlloc>(ckt);
    const int n = equationCount(ckt);
    rhsDouble* backup = alloc->allocVector(n);
    if (!backup) return E_NOMEM;
    // The backup must hold the present solution before the loop starts, since the first failed
    // attempt already restores from it.
    copySolution(backup, ckt->rhsOld, n);
    code = num_TranTimeLoop(ckt, backup, budget, job, false);
    alloc->releaseVector(backup);
    return code;
}
