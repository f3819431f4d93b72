// The transient job, its parameters and settings, the run, and the services
// that sources and devices use to read and limit the running transient.
#include "analysis/Transient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Accept.h"
#include "analysis/OutputServices.h"
#include "analysis/Analyses.h"
#include "analysis/Breakpoints.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/DcOp.h"
#include "analysis/EngineState.h"
#include "analysis/Integration.h"
#include "analysis/JobRunState.h"
#include "analysis/OpSolver.h"
#include "Ckt/DevDefs.h"
#include "status/Status.h"

// Holds the transient job from its creation to the end of its run. Parameters are stored on the
// job as they are set; ana_TranPrepare then turns them, with the circuit options, into the per-run
// settings, and ana_TranRun solves time zero, opens the output and hands over to the time loop.
// Preparing must therefore come before running. During a start-up phase some circuit options hold
// looser values, so prepare, blend and run share the job's fast list to put the normal ones back.
// Small services give other code the running job's limits.
int VudConvFailData::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

constexpr int32_t kRW = PARAM_READABLE | PARAM_WRITEABLE;

// Gives 0 for a null value, a missing array or an array without data, so callers need only test
// the length.
int vectorLength(const ParamValue* value) {
    return (value && value->realArray && value->realArray->data) ? value->realArray->length : 0;
}

void setReal(ParamValue* v, double x) {
    v->kind = PV_KIND_REAL;
    v->scalar.real = x;
}

void setInteger(ParamValue* v, int32_t x) {
    v->kind = PV_KIND_INTEGER;
    v->scalar.real = 0.0;
    v->scalar.integer = x;
}

// The kind is set only after the array has been resized, so a failed allocation returns E_NOMEM
// with the kind as it was.
int setVector(ParamValue* v, const double* data, int n) {
    if (!SharedArrayRef::resizeReal(v->realArray, n)) return E_NOMEM;
    if (n > 0) std::memcpy(v->realArray->data, data, static_cast<size_t>(n) * sizeof(double));
    v->kind = PV_KIND_REALVECTOR;
    return 0;
}

constexpr IFparm row(const char* keyword, int32_t id, int32_t type, int32_t access, const char* unit) {
    return IFparm{keyword, id, type | access, unit, {.rValue = 0.0}, 0, 0.0, 0.0, "", nullptr};
}

}  // namespace

// The ids tie each row to a case of the set and ask switches. "delta" is read-only because it
// reports the circuit's current step, and "rtnEnabled" because it follows from rtnstep.
const IFparm ana_TranParms[] = {
    row("tstart", TRAN_TSTART, IF_REAL, kRW, devunit::Second),
    row("tstop", TRAN_TSTOP, IF_REAL, kRW, devunit::Second),
    row("tstep", TRAN_TSTEP, IF_REAL, kRW, devunit::Second),
    row("tmax", TRAN_TMAX, IF_REAL, kRW, devunit::Second),
    row("uic", TRAN_UIC, IF_FLAG, kRW, devunit::Unknown),
    row("delta", TRAN_DELTA, IF_REAL, PARAM_READABLE, devunit::Unknown),
    row("rtnstart", TRAN_RTNSTART, IF_REAL, kRW, devunit::Second),
    row("rtnstop", TRAN_RTNSTOP, IF_REAL, kRW, devunit::Second),
    row("rtnstep", TRAN_RTNSTEP, IF_REAL, kRW, devunit::Second),
    row("rtnEnabled", TRAN_RTNENABLED, IF_FLAG, PARAM_READABLE, devunit::Unknown),
    row("rtnMode", TRAN_RTNMODE, IF_INTEGER, PARAM_READABLE, devunit::Unknown),
    row("fast", TRAN_FAST, IF_REAL, kRW, devunit::Second),
    row("stopTime", TRAN_STOPTIME, IF_REAL, PARAM_WRITEABLE, devunit::Second),
    row("snapshot", TRAN_SNAPSHOT, IF_REALVEC, kRW, devunit::Second),
    row("snapstep", TRAN_SNAPSTEP, IF_REALVEC, kRW, devunit::Second),
    row("snapmode", TRAN_SNAPMODE, IF_STRING, kRW, devunit::None),
    row("runname", TRAN_RUNNAME, IF_STRING, kRW, devunit::None),
};
const int ana_TranParmCount = static_cast<int>(std::size(ana_TranParms));

// --- job ---------------------------------------------------------------------

TRANan::~TRANan() {
    // The job may still own an open output here, since a paused run leaves it open.
    ana_CloseAnalysisOutput(output, ana_GetAnalysisLine(nullptr));
    // Only the list nodes are freed; the option pointers in them point into the circuit's options.
    // The next pointer is read before its node is deleted.
    for (TranFastOverride* e = fastList.head; e;) {
        TranFastOverride* next = e->next;
        delete e;
        e = next;
    }
}

int TRANan::isFinalPoint(CktCircuit* ckt) {
    // Key 0 means no breakpoint at this point, so it must not match a stopKey that is still 0.
    const int key = num_GetEngineState(ckt)->breakpointKey;
    return key != 0 && key == stopKey;
}

TRANan* ana_CurrentTran(CktCircuit* ckt) {
    if (!ckt || !ckt->currentJob) return nullptr;
    const int index = ckt->currentJob->descriptorIndex;
    // The index is checked against the table bounds before it is used, and the kind check is what
    // makes the downcast below valid.
    if (index < 0 || index >= ana_DescriptorCount || ana_DescriptorTable[index]->kind != AnalysisKindTran)
        return nullptr;
    return static_cast<TRANan*>(ckt->currentJob);
}

namespace {

// Puts the override at the head of the list; order does not matter as each entry has an option of
// its own. The normal value stays 0 until ana_TranPrepare records it, so nothing may restore
// options from the list before then.
void addFast(TRANan* job, double* option, double fastValue) {
    TranFastOverride* e = new TranFastOverride;
    e->option = option;
    e->fast = fastValue;
    e->next = job->fastList.head;
    job->fastList.head = e;
    ++job->fastList.count;
}

}  // namespace

JOB* ana_TranNewJob(CktCircuit* ckt) {
    TRANan* job = new TRANan;
    CktOptions* o = ckt->options;
    // The start-up values are copied when the job is created, while the options they replace are
    // held by address and change in place.
    addFast(job, &o->reltol, o->fastRelTol);
    addFast(job, &o->bpLimit, o->fastBpLimit);
    addFast(job, &o->deltaAcceptRatio, o->fastDeltaAcceptRatio);
    addFast(job, &o->pointTol, o->fastPointTol);
    return job;
}

int ana_TranSetParam(JOB* base, int id, ParamValue* value) {
    TRANan* job = static_cast<TRANan*>(base);
    const double x = value ? value->scalar.real : 0.0;
    // Stores x unless it is negative; a refused value leaves the field as it was. Zero is
    // accepted, and for tstep and tmax it means "not given", so num_TranRunSetup picks a default.
    auto nonNegative = [&](double& field) -> int {
        if (x < 0) return E_NEGTIME;
        field = x;
        return 0;
    };
    switch (id) {
    // A start time given before the stop time is checked when the run is
    // prepared: refusing it here would make the order of setting matter.
    case TRAN_TSTART:
        if (x >= 0 && job->tstop > 0 && !(x < job->tstop)) return E_BADSTARTTIME;
        return nonNegative(job->tstart);
    case TRAN_TSTOP:
        // A negative stop time passes this test so that nonNegative reports it as E_NEGTIME. With
        // tstart at 1 ms, 0.5 ms gives E_BADSTARTTIME and -1 gives E_NEGTIME.
        if (x >= 0 && !(x > job->tstart)) return E_BADSTARTTIME;
        return nonNegative(job->tstop);
    case TRAN_TSTEP: return nonNegative(job->tstep);
    case TRAN_TMAX: return nonNegative(job->tmax);
    case TRAN_UIC:
        job->uic = static_cast<int16_t>(value->kind == PV_KIND_REAL ? x != 0.0 : value->scalar.integer);
        return 0;
    case TRAN_RTNSTART: return nonNegative(job->rtnstart);
    case TRAN_RTNSTOP: return nonNegative(job->rtnstop);
    case TRAN_RTNSTEP: {
        const int code = nonNegative(job->rtnstep);
        // Derived from the stored field rather than from x, so a refused negative step leaves the
        // flag matching the old step.
        job->rtnEnabled = job->rtnstep > 0;
        return code;
    }
    case TRAN_RTNMODE:
        job->rtnMode = value->kind == PV_KIND_REAL ? static_cast<int32_t>(x) : value->scalar.integer;
        return 0;
    case TRAN_FAST: return nonNegative(job->fast);
    case TRAN_STOPTIME: {
        CktCircuit* ckt = job->circuit;
        // The stop can only be moved to a time later than the one the circuit has reached.
        if (!ckt || !(x > ckt->time)) return E_BADPARM;
        // Both copies are written: the run works from the settings, while ana_TranAskParam and a
        // later prepare read the job's own field. The breakpoint below makes the new stop time
        // known to the time stepping.
        job->tstop = job->settings.tstop = x;
        num_AddBreakpoint(ckt, x, nullptr, nullptr);
        return 0;
    }
    case TRAN_SNAPSHOT: {
        const int n = vectorLength(value);
        const double* v = SharedArrayRef::realData(value->realArray);
        // A new vector replaces the whole list; times are not added to those set before.
        job->snapshots.clear();
        for (int i = 0; i < n; ++i) job->snapshots.push_back({v[i], 0});
        return 0;
    }
    case TRAN_SNAPSTEP: {
        if (vectorLength(value) != 3) return E_BADTRANSNAPSHOT;
        const double* v = SharedArrayRef::realData(value->realArray);
        const double start = v[0], stop = v[1], step = v[2];
        // Built aside and moved into the job only at the end, so a refused triple leaves the
        // earlier snapshots and snapstep untouched.
        std::vector<TranSnapshot> list;
        if (stop > start && step > 0) {
            // The 1 counts the start point and the extra 0.000001 absorbs rounding. For 0 to 0.3
            // by 0.1 the quotient comes out just under 3, yet the sum floors to 4 points: 0, 0.1,
            // 0.2 and 0.3. For 0 to 1 by 0.4 it gives 3 points, ending at 0.8.
            const long n = static_cast<long>(std::floor((stop - start) / step + 1.000001));
            double t = start;
            for (long i = 0; i < n; ++i, t += step) list.push_back({t, 0});
            job->snapstep[2] = step;
        } else if (stop == start) {
            list.push_back({start, 0});
            job->snapstep[2] = 0.0;
        } else {
            return E_BADTRANSNAPSHOT;
        }
        job->snapstep[0] = start;
        job->snapstep[1] = stop;
        job->snapshots = std::move(list);
        return 0;
    }
    case TRAN_SNAPMODE: {
        const char* s = value->scalar.text ? value->scalar.text : "";
        // Case is ignored, and text other than "all" or "savestate" selects 0, which is read back
        // as "dcop".
        job->snapmode = strcasecmp(s, "all") == 0 ? 2 : strcasecmp(s, "savestate") == 0 ? 1 : 0;
        return 0;
    }
    case TRAN_RUNNAME:
        // The name is interned in the circuit's string table, so a job without a circuit cannot
        // take one.
        if (!job->circuit) return E_BADPARM;
        job->runName = ckt_InternString(job->circuit, value->scalar.text ? value->scalar.text : "");
        return 0;
    default: return E_BADPARM;
    }
}

int ana_TranAskParam(JOB* base, int id, ParamValue* value) {
    TRANan* job = static_cast<TRANan*>(base);
    auto real = [&](double x) {
        setReal(value, x);
        return 0;
    };
    switch (id) {
    case TRAN_TSTART: return real(job->tstart);
    case TRAN_TSTOP: return real(job->tstop);
    case TRAN_TSTEP: return real(job->tstep);
    case TRAN_TMAX: return real(job->tmax);
    case TRAN_UIC: setInteger(value, job->uic); return 0;
    case TRAN_DELTA: return real(job->circuit ? job->circuit->timeStep : 0.0);
    case TRAN_RTNSTART: return real(job->rtnstart);
    // A stop that was not given reads back as the transient's own stop time.
    case TRAN_RTNSTOP: return real(job->rtnstop != 0.0 ? job->rtnstop : job->tstop);
    case TRAN_RTNSTEP: return real(job->rtnstep);
    case TRAN_RTNENABLED: setInteger(value, job->rtnEnabled); return 0;
    case TRAN_RTNMODE: setInteger(value, job->rtnMode); return 0;
    case TRAN_FAST: return real(job->fast);
    case TRAN_SNAPSHOT: {
        std::vector<double> times;
        for (const TranSnapshot& s : job->snapshots) times.push_back(s.time);
        // Success with the value left untouched: the caller sees no vector when there are no
        // snapshots.
        if (times.empty()) return 0;
        return setVector(value, times.data(), static_cast<int>(times.size()));
    }
    case TRAN_SNAPSTEP:
        // Three zeros mean the snapshots did not come from a start, stop and step triple, or that
        // there is none to report.
        if (job->snapshots.empty() || (job->snapstep[0] == 0 && job->snapstep[1] == 0 && job->snapstep[2] == 0))
            return 0;
        return setVector(value, job->snapstep, 3);
    case TRAN_SNAPMODE: {
        static const char* const names[] = {"dcop", "savestate", "all"};
        value->kind = PV_KIND_PLAIN;
        // The order of names must match the numbers stored by TRAN_SNAPMODE. The clamp keeps the
        // index inside the table.
        value->scalar.text =
            job->circuit ? ckt_InternString(job->circuit, names[std::clamp(job->snapmode, 0, 2)]) : names[0];
        return 0;
    }
    default: return E_BADPARM;
    }
}

// --- settings ------------------------------------------------------------------

void num_TranRunSetup(CktCircuit* ckt, TRANan* job) {
    CktOptions* o = ckt->options;
    TranSettings& s = job->settings;
    // The default step is a fiftieth of the output span. With tstart 0 and tstop 1 ms it is 20 us,
    // used for tmax when neither the job nor delmax gives one, and for tstep when that is 0.
    const double f = (job->tstop - job->tstart) / 50.0;
    s.tstop = job->tstop;
    s.tstep = job->tstep;
    s.tstart = job->tstart;
    s.tmax = job->tmax;
    s.uic = job->uic != 0;
    s.fixed = 0;
    if (s.tmax == 0.0) s.tmax = o->delmax > 0 ? o->delmax : f;
    if (s.tstep != 0.0) {
        // Writing only at multiples of tstep needs both a tstep from the user and the noraw
        // option; a defaulted tstep does not restrict the output.
        s.stepOutput = o->noraw ? 1 : 0;
    } else {
        s.tstep = f;
        s.stepOutput = 0;
    }
    // With tmax at 20 us and no options set, minStep is 2e-14 s and minBreak 2e-12 s.
    s.minStep = o->minTimeStep > 0 ? o->minTimeStep : s.tmax * 1e-9;
    s.minBreak = o->minBreak > 0 ? o->minBreak : 100.0 * s.minStep;
    // Holds for a minBreak from the options too: breakpoints stay at least ten minimum steps
    // apart, and num_LowerMinBreak keeps the same floor.
    s.minBreak = std::max(s.minBreak, 10.0 * s.minStep);
    const char* method = o->method ? o->method : "trap";
    // Four letters are enough here, so "trapezoidal" matches as well, while "gear" must be the
    // whole word. Neither depends on case.
    if (strncasecmp(method, "trap", 4) == 0) {
        s.method = IntegTrapezoidal;
    } else if (strcasecmp(method, "gear") == 0) {
        s.method = IntegGear;
    } else {
        s.method = IntegTrapezoidal;
        ckt_AddWarning(ckt, "Unknown integration method '%s'. Using TRAPEZOIDAL RULE", method);
    }
    // A maxOrd of 5 stays 5 with Gear and becomes 2 with the trapezoidal rule; 0 or less becomes
    // 1.
    s.maxOrder = std::clamp(o->maxOrd, 1, s.method == IntegGear ? 6 : 2);
    if (!(o->tlMinBreak > 0)) o->tlMinBreak = s.tmax * 0.00005;
}

// Sets each fast option for time t: the start-up value before 95% of fastTime, a straight line
// from there to fastTime, and the normal value afterwards. With fastTime 1 us, a fast value of
// 0.01 and a normal one of 0.001, t = 0.975 us is halfway up the ramp and gives 0.0055. It does
// nothing once done is set or when there is no start-up phase.
void num_TranFastBlend(CktCircuit*, TRANan* job, double t) {
    TranFastList& list = job->fastList;
    if (list.done || !(list.fastTime > 0)) return;
    const double T = list.fastTime;
    const double start = 0.95 * T;
    for (TranFastOverride* e = list.head; e; e = e->next) {
        if (t < start)
            *e->option = e->fast;
        else if (t < T)
            *e->option = e->fast + (e->normal - e->fast) * (t - start) / ((1.0 - 0.95) * T);
        else
            *e->option = e->normal;
    }
}

namespace {

constexpr double kManyTimePoints = 1e9;

void printNow(const char* format, ...) HALVERN_PRINTF(1, 2);
void printNow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ckt_VPrintMessage(format, args);
    va_end(args);
}

// A time step of a few ulps of tstop or less cannot move time there: the
// run would never end. One that implies more than a billion points may be
// meant, but the user hears the count before the run starts.
int checkStepLimits(CktCircuit* ckt, const TRANan* job) {
    const TranSettings& s = job->settings;
    // Four times the gap between tstop and the next larger double. At a stop time of 1 s the gap
    // is about 2.2e-16, so steps below about 8.9e-16 s are refused.
    const double resolution = 4.0 * (std::nextafter(s.tstop, HUGE_VAL) - s.tstop);
    // Written as a negated comparison so that a NaN step is refused too.
    if (!(s.tmax >= resolution)) {
        ckt_AddError(ckt, "Maximum time step %g is below the time resolution %g at the stop time %g", s.tmax,
                     resolution, s.tstop);
        return ER_GENERAL;
    }
    // Tests the job's own tstep, not the one in the settings, because there a zero has already
    // been replaced by the default.
    if (job->tstep != 0.0 && !(job->tstep >= resolution)) {
        ckt_AddError(ckt, "Time step %g is below the time resolution %g at the stop time %g", job->tstep, resolution,
                     s.tstop);
        return ER_GENERAL;
    }
    const double implied = s.tstop / s.tmax;
    // This only warns. A stop time of 1 s with tmax 1e-10 s implies 1e10 points and is reported,
    // but the run goes on.
    if (implied > kManyTimePoints) {
        static const char* const kFormat = "Maximum time step %g implies at least %.4g time points to the stop time %g";
        ckt_AddWarning(ckt, kFormat, s.tmax, implied, s.tstop);
        printNow("*** WARNING *** ");
        printNow(kFormat, s.tmax, implied, s.tstop);
        printNow("\n");
    }
    return 0;
}

}  // namespace

int ana_TranPrepare(CktCircuit* ckt, JobRunState*) {
    TRANan* job = ana_CurrentTran(ckt);
    if (!job) return E_NOTFOUND;
    if (job->tstart >= job->tstop && !(job->tstart == 0.0 && job->tstop == 0.0)) return E_BADSTARTTIME;
    // Also catches the case of start and stop both 0, which the check above lets through.
    if (!(job->tstop > 0)) return E_BADSTARTTIME;
    // A run prepared again after a finished one starts from its normal option values.
    for (TranFastOverride* e = job->fastList.head; e; e = e->next)
        if (job->fastList.fastTime > 0 && !job->fastList.done) *e->option = e->normal;
    // Clears what an earlier run changed in its settings, such as a lowered minBreak;
    // num_TranRunSetup fills them again from the job below.
    job->settings = TranSettings{};
    job->savedStep = job->maxStep = job->nextOutputTime = 0.0;
    job->outputKey = 0;
    job->fastList.fastTime = job->fast;
    job->fastList.done = 0;
    for (TranFastOverride* e = job->fastList.head; e; e = e->next) {
        // The normal value has to be saved before the fast one overwrites the option, and after
        // the restore above. Otherwise preparing again after an interrupted start-up would record
        // the fast value as normal and lose the user's setting.
        e->normal = *e->option;
        if (job->fast > 0) *e->option = e->fast;
    }
    num_TranRunSetup(ckt, job);
    ckt->integMethod = job->settings.method;
    return checkStepLimits(ckt, job);
}

// --- services --------------------------------------------------------------------

double num_GetMinBreak(CktCircuit* ckt) {
    TRANan* job = ana_CurrentTran(ckt);
    return job ? job->settings.minBreak : 0.0;
}

void num_LowerMinBreak(CktCircuit* ckt, double spacing) {
    TRANan* job = ana_CurrentTran(ckt);
    if (!job) return;
    TranSettings& s = job->settings;
    // The spacing can only shrink, and never below ten minimum steps. With minStep 2e-14 s and
    // minBreak 2e-12 s, asking for 1e-13 s gives 2e-13 s.
    if (spacing < s.minBreak) s.minBreak = std::max(spacing, 10.0 * s.minStep);
}

void num_LimitMaxStep(CktCircuit* ckt, double maxStep) {
    // Limits are ignored while the pseudo-transient is active, so they cannot alter the job's
    // maxStep.
    if (ckt->ptaActive) return;
    TRANan* job = ana_CurrentTran(ckt);
    // Several callers may set a limit; the smallest one holds.
    if (job) job->maxStep = std::min(job->maxStep, maxStep);
}

bool num_IsUicTransient(CktCircuit* ckt) {
    TRANan* job = ana_CurrentTran(ckt);
    // Reads the flag fixed at prepare time, so a change to the job's uic during a run has no
    // effect here.
    return job && job->settings.uic;
}

// --- run ---------------------------------------------------------------------------

namespace {

int equationCount(CktCircuit* ckt) { return ckt->matrix ? mat_GetSize(ckt->matrix) : 0; }

void copyStates(CktCircuit* ckt, int to, int from) {
    // Does nothing when either vector is missing or the circuit has no states.
    if (ckt->states[to] && ckt->states[from] && ckt->stateCount > 0)
        std::memcpy(ckt->states[to], ckt->states[from], sizeof(double) * static_cast<size_t>(ckt->stateCount));
}

int openTranOutput(CktCircuit* ckt, TRANan* job, const char* opGroup) {
    EquationOutputRequest out(ckt, job, "TRAN", OutputCodeTran);
    OutputRequest& request = out.request;
    request.userRunName = job->runName;
    request.referenceName = "Time";
    request.dcopGroupText = opGroup;
    const int code = ana_OpenAnalysisOutput(&request);
    // Output and name are stored whatever the result, so the caller must look at the returned code
    // before using them.
    job->output = request.output;
    job->outputName = request.groupName.empty() ? nullptr : ckt_InternString(ckt, request.groupName);
    return code;
}

}  // namespace

// A new run solves time zero, may write that point to an output of its own, opens the transient
// output and starts the stepping; a continued run goes straight to the time loop. An error in one
// stage skips the later solving and writing stages through code, while closing outputs and
// restoring options still take place.
int ana_TranRun(CktCircuit* ckt, JobRunState* state) {
    TRANan* job = ana_CurrentTran(ckt);
    if (!job) return E_NOTFOUND;
    CktOptions* o = ckt->options;
    VudConvFailData* fail = o->simulateConvFail ? ckt_GetLocalData<VudConvFailData>(ckt) : nullptr;
    if (fail) {
        // Calls are counted, continued runs included, so that simulateConvFail can name the run
        // that is to fail.
        ++fail->runCounter;
        fail->timePointCounter = 0;
    }
    // Without a run state the call counts as a new run.
    const bool newStep = state ? state->newStep : true;
    int code = 0;
    if (newStep) {
        const bool uic = job->settings.uic != 0;
        if (uic) code = num_LoadInitialConditions(ckt);
        if (code == 0) {
            ckt->time = 0.0;
            ckt->timeStep = 0.0;
            {
                // The loads may leave the charges, which only the first
                // step reads, to one pass over the converged point.
                struct DeferCharges {
                    CktCircuit* ckt;
                    // The flag is cleared on leaving the block, before num_DeferredChargesPass
                    // runs, and whether or not the operating point was found.
                    ~DeferCharges() { ckt->opChargesDeferred = false; }
                } defer{ckt};
                // With uic nothing is deferred, and the separate charges pass is skipped to match.
                ckt->opChargesDeferred = !uic;
                code = num_FirstOperatingPoint(ckt, NewtonMode::TranOp, o->itl1);
            }
            if (code == 0 && !uic) code = num_DeferredChargesPass(ckt);
            // State vector 1 gets the time-zero values as well, so the first step has a previous
            // point to integrate from.
            if (code == 0) copyStates(ckt, 1, 0);
            ++ckt->statistics->tranTimePoints;
            if (code == 0 && o->opInfo && ana_GetAnalysisLine(ckt)->resultGroupName.empty())
                ana_OpWriteResultsFile(ckt, state ? state->stepLabel.c_str() : "");
            // A time-point count of 0 makes the operating point itself the failing one:
            // simulateConvFail 2 with count 0 ends the second run with E_DCNOCONV although the
            // solution was found.
            if (code == 0 && fail && o->simulateConvFail == fail->runCounter && o->simulateConvFailTPCount == 0)
                code = E_DCNOCONV;
        }
        JString opGroup("none");
        // With a start time above 0 the transient output would not show time zero, so the
        // operating point gets its own output. Its group name is passed on to the transient
        // output, or "none" when there is none.
        if (code == 0 && !uic && (job->settings.tstart > 0 || o->forceTranOpGroup)) {
            code = ana_OpOpenOutput(ckt);
            // The operating point's output is handed over through job->output, the field the
            // transient output uses next.
            AnalysisOutput* opOutput = job->output;
            if (code == 0) code = ana_WriteSolutionPoint(ckt, 0.0, opOutput, 0);
            ana_CloseAnalysisOutput(opOutput, ana_GetAnalysisLine(ckt));
            // Cleared because the general close below works on job->output and would otherwise
            // close this output a second time.
            job->output = nullptr;
            const JString& group = ana_GetAnalysisLine(ckt)->resultGroupName;
            if (!group.empty()) opGroup = group;
        }
        // The output of an earlier run of this job is complete.
        ana_CloseAnalysisOutput(job->output, ana_GetAnalysisLine(ckt));
        job->output = nullptr;
        if (code == 0) code = openTranOutput(ckt, job, opGroup.c_str());
        num_TranTimingStart(ckt, job);
        if (code == 0) code = num_TranStart(ckt, job, true);
    } else {
        // A continued run keeps its open output and its place in time; only the timing baseline is
        // taken anew.
        num_TranTimingStart(ckt, job);
    }
    main_StatusRunningAnalysisUntil("Transient", "Time", job->settings.tstop);
    if (code == 0) {
        StateAlloc* alloc = ckt_GetLocalData<StateAlloc>(ckt);
        const int n = equationCount(ckt);
        rhsDouble* backup = alloc->allocVector(n);
        if (!backup) return E_NOMEM;
        // Equations are numbered from 1, so the solution has n + 1 entries counting slot 0. The
        // time loop starts with this copy of the solution as its backup.
        std::memcpy(static_cast<void*>(backup), ckt->rhsOld, sizeof(rhsDouble) * static_cast<size_t>(n + 1));
        code = num_TranTimeLoop(ckt, backup, 0, job, true);
        alloc->releaseVector(backup);
    }
    // A paused run keeps its output open and its start-up options in place, so that it can be
    // continued. With other results, errors included, the run is finished off here.
    if (code != E_PAUSE) {
        // The pointer is dropped unless the call reports that the output is kept.
        if (!ana_FinishAnalysisOutputKeep(job->output, ana_GetAnalysisLine(ckt))) job->output = nullptr;
        // Options the start-up phase replaced get their normal values back.
        if (job->fastList.fastTime > 0 && !job->fastList.done)
            for (TranFastOverride* e = job->fastList.head; e; e = e->next) *e->option = e->normal;
    }
    return code;
}

// Connects the generic job code to the functions above. The kind is what ana_CurrentTran checks
// before it treats the current job as a TRANan.
const AnalysisDescriptor ana_TranDescriptor = {
    .name = "TRAN",
    .description = "Transient",
    .numParms = static_cast<int>(std::size(ana_TranParms)),
    .parms = ana_TranParms,
    .newJob = ana_TranNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_TranSetParam,
    .askQuest = ana_TranAskParam,
    .run = ana_TranRun,
    .prepare = ana_TranPrepare,
    .kind = AnalysisKindTran,
};
