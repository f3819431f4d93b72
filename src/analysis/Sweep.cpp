/*
 * Turns the settings of a sweep into a series of points and moves the circuit through them.
 * Settings arrive one id at a time in the job's SweepSettings; ana_ConfigureSweep copies them into
 * a SweepController, counts the points, finds the first value and ties it to the swept quantity.
 * ana_FirstStep then restarts the controller and ana_NextStep advances it, both writing the value
 * through ana_ApplyStep. Device and model sweeps run as parameter sweeps over a generated hidden
 * parameter, so the controller's kind and the kind in its job can differ. The size, value and
 * label functions only read the controller.
 */
#include "analysis/Sweep.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/RandomVarTable.h"
#include "expr/Variables.h"
#include "analysis/Analyses.h"
#include "analysis/OutputServices.h"
#include "analysis/CktLoad.h"
#include "analysis/SweptAnalysis.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kCountSlack = 1.000001;  // absorbs rounding in (stop - start) / step
// A controller counts its points in an int32_t: a sweep of more is refused.
constexpr int64_t kMaxSweepPoints = INT32_MAX;

// Physical type codes of the stepped quantity.
constexpr int32_t kPhysCount = 1;
// Time and frequency use the same codes as PT_SECOND and PT_HERTZ in the table of physTypeOf, so
// keep the two places in step.
constexpr int32_t kPhysTime = 4;
constexpr int32_t kPhysFrequency = 5;
constexpr int32_t kPhysTemperature = 22;

// With a circuit the text is interned there and null becomes an empty string. Without one the
// caller's pointer is stored as it is, so the answer lasts only as long as the source string.
void setText(CktCircuit* ckt, ParamValue* v, const char* text) {
    v->kind = PV_KIND_PLAIN;
    v->scalar.text = ckt ? ckt_InternString(ckt, text ? text : "") : text;
}
void setInt(ParamValue* v, int32_t x) {
    v->kind = PV_KIND_INTEGER;
    // The real is cleared before the integer is written; should the two share storage, the other
    // order would wipe the integer.
    v->scalar.real = 0.0;
    v->scalar.integer = x;
}
void setReal(ParamValue* v, double x) {
    v->kind = PV_KIND_REAL;
    v->scalar.real = x;
}
// The kind changes only after the resize has succeeded, so a false return leaves the value's kind
// as it was.
bool setVector(ParamValue* v, std::initializer_list<double> values) {
    if (!SharedArrayRef::resizeReal(v->realArray, static_cast<int32_t>(values.size()))) return false;
    std::copy(values.begin(), values.end(), SharedArrayRef::realData(v->realArray));
    v->kind = PV_KIND_REALVECTOR;
    return true;
}
// A flag or integer handed in either as an integer or as a real.
int32_t intOf(const ParamValue* v) { return ckt_ParamValueInt(*v); }

// The result of setting is dropped on purpose of the name: a parameter that cannot be set is not
// created here. ana_ConfigureSweep is the place that defines a missing one.
void setParamIfPresent(CktCircuit* ckt, const JString& name, double value) {
    if (ckt && !name.empty()) expr_SetParamValue(ckt, name.c_str(), value);
}

// The table is indexed by the kind itself, so the names must stay in the numeric order of the
// sweep kinds. SweepSnapshot is matched separately; other values outside 0 to 6 give "Unknown".
const char* kindName(int32_t kind) {
    static const char* names[] = {"Param", "Device", "Model", "Temp", "Freq", "Monte", "Case"};
    if (kind >= 0 && kind <= 6) return names[kind];
    return kind == SweepSnapshot ? "Snapshot" : "Unknown";
}

const char* gradName(int32_t mode) {
    static const char* names[] = {"lin", "dec", "oct", "list"};
    return mode >= 0 && mode <= 3 ? names[mode] : "unknown";
}

// Steps of a linear sweep, floor((stop - start) / step) with the rounding
// slack. The slack is relative, but never more than a thousandth of a step:
// ten million steps must not gain ten points beyond the stop value.
double linearSteps(double span) { return std::floor(span + std::min(std::fabs(span) * (kCountSlack - 1.0), 1e-3)); }

// Sets the controller's count from steps + 1 points counted in 64 bits;
// false with an error (the count and the limit) when no controller can run
// that many.
bool setCount(SweepController& ctl, CktCircuit* ckt, double steps) {
    const double points = steps + 1.0;
    // Written as a negated test so that NaN is refused too: a comparison with NaN is false. It
    // also keeps the narrowing to int32_t below from overflowing.
    if (!(points <= double(kMaxSweepPoints))) {
        if (ckt)
            ckt_AddError(ckt, "Too many points in SWEEP specification: %.0f (the limit is %lld)", points,
                         static_cast<long long>(kMaxSweepPoints));
        return false;
    }
    ctl.count = static_cast<int32_t>(static_cast<int64_t>(points));
    return true;
}

// Counts the steps and sets the first value; false with messages added.
bool computeSteps(SweepController& ctl, CktCircuit* ckt) {
    // A null circuit counts without reporting (a question, not a run).
    const SweepSettings& j = ctl.job;
    switch (j.stepMode) {
    case StepLinear: {
        double start = j.start, stop = j.stop, step = j.step;
        // A zero step is accepted only when start equals stop, which makes a single point;
        // otherwise the division below would have no finite result.
        if (step == 0.0) {
            if (stop != start) {
                if (ckt) ckt_AddError(ckt, "Zero step size in SWEEP specification");
                return false;
            }
            ctl.count = 1;
            ctl.value = start;
            ctl.step = 0.0;
            return true;
        }
        // Example: start 0, stop 0.3, step 0.1. The quotient comes out just under 3, the slack of
        // about 3e-6 lifts it over, the floor is 3 and setCount makes 4 points.
        double c = linearSteps((stop - start) / step);
        // The sign given for the step need not match the direction. From 5 to 0 with step 1 the
        // quotient is -5, so the step becomes -1 and the count 5 steps, 6 points. Only ctl.step
        // gets the new sign; the job keeps the given one.
        if (c < 0) {
            step = -step;
            c = linearSteps((stop - start) / step);
        }
        ctl.step = step;
        ctl.value = start;
        return setCount(ctl, ckt, c);
    }
    case StepDecade:
    case StepOctave: {
        bool ok = true;
        // The points come from repeated multiplication by a positive factor, which can neither
        // leave zero nor change sign. Two negative ends are fine, as their ratio is positive.
        if (j.start == 0.0 || j.stop == 0.0 || (j.start < 0.0) != (j.stop < 0.0)) {
            if (ckt)
                ckt_AddError(ckt, "Start and stop must be non-zero and of the same sign for a DECADE or OCTAVE sweep");
            ok = false;
        }
        if (j.pointsPerInterval < 1) {
            if (ckt) ckt_AddError(ckt, "Number of points per decade must be >0 for a DECADE or OCTAVE sweep");
            ok = false;
        }
        if (!ok) return false;
        const double base = j.stepMode == StepDecade ? 10.0 : 2.0;
        const double n = j.pointsPerInterval;
        double g;
        // Magnitudes decide the direction, so the larger end is always on top and the ratio is at
        // least 1. From 1 to 1000 with 10 points per decade the factor is 10^0.1, about 1.259, and
        // 3 decades times 10 give 30 steps, 31 points.
        if (std::fabs(j.start) > std::fabs(j.stop)) {
            ctl.factor = std::pow(base, -1.0 / n);
            g = j.start / j.stop * kCountSlack;
        } else {
            ctl.factor = std::pow(base, 1.0 / n);
            g = j.stop / j.start * kCountSlack;
        }
        // With a very large number of points per interval the factor rounds to exactly 1, and the
        // value would never move.
        if (ctl.factor == 1.0) {
            if (ckt) ckt_AddError(ckt, "Too many points per interval");
            return false;
        }
        ctl.value = j.start;
        // The slack on the ratio grows with n; never more than a thousandth
        // of a step, as for a linear sweep.
        const double exact = std::log(g / kCountSlack) / std::log(base) * n;
        return setCount(ctl, ckt, std::min(std::floor(std::log(g) / std::log(base) * n), std::floor(exact + 1e-3)));
    }
    case StepList:
        // An empty list is refused before its first element is read as the first value.
        if (j.list.empty()) {
            if (ckt) ckt_AddError(ckt, "Zero list size in SWEEP specification");
            return false;
        }
        ctl.count = static_cast<int32_t>(j.list.size());
        ctl.value = j.list[0];
        return true;
    // Any other step mode runs one point, at the start value.
    default:
        ctl.count = 1;
        ctl.value = j.start;
        return true;
    }
}

// Physical type of a parameter row's unit name.
int32_t physTypeOf(const IFparm* p) {
    // 0 means no known type: it is returned for a null row, a row without a unit name and a unit
    // that is not in the table.
    if (!p || !p->unitName) return 0;
    static const struct {
        const char* unit;
        int32_t code;
    } table[] = {{"PT_VOLT", 2}, {"PT_AMP", 3},    {"PT_SECOND", 4}, {"PT_HERTZ", 5},
                 {"PT_OHM", 6},  {"PT_SIEMEN", 7}, {"PT_FARAD", 8},  {"PT_HENRY", 9}};
    for (const auto& e : table)
        if (std::strcmp(e.unit, p->unitName) == 0) return e.code;
    return 0;
}

// Shared by all circuits and only counted up, so ana_NewHiddenParamName does not offer a number
// again to a later sweep.
int g_hiddenCounter = 1;

}  // namespace

void ana_SetTextAnswer(CktCircuit* ckt, ParamValue* value, const char* text) { setText(ckt, value, text); }

// The caller owns the new job; the descriptor at the end pairs this function with ana_DestroyJob.
JOB* ana_SweepNewJob(CktCircuit*) { return new SWEEPan; }

// Null comes back both for a null job and for a job of another type, which lets the set and ask
// functions reject either with one test. The pointer refers into the job and must not outlive it.
SweepSettings* ana_SweepSettingsOf(JOB* job) {
    SWEEPan* s = dynamic_cast<SWEEPan*>(job);
    return s ? &s->sweep : nullptr;
}

// Each call changes one aspect: some ids choose what is swept (kind), others how the points are
// spaced (stepMode). The two groups are stored apart, so they may come in either order, and within
// a group a later call replaces an earlier one, except that SWP_PARAM does not undo a model sweep.
int ana_SweepSetParam(JOB* job, int id, ParamValue* value) {
    SweepSettings* s = ana_SweepSettingsOf(job);
    if (!s || !value) return E_BADPARM;
    CktCircuit* ckt = job->circuit;
    const double* vec = SharedArrayRef::realData(value->realArray);
    // n stays 0 for a value without an array, so the length tests in the cases below also guard
    // each use of vec.
    const int n = value->realArray && vec ? value->realArray->length : 0;
    switch (id) {
    case SWP_PARAM:
        s->paramName = value->scalar.text ? value->scalar.text : "";
        // A model sweep needs both names, the parameter being the model's own. The kind is
        // therefore left alone here once a model is set; if the parameter comes first, SWP_MODEL
        // changes the kind later and keeps the name.
        if (s->kind != SweepModel) {
            s->kind = SweepParam;
            setParamIfPresent(ckt, s->paramName, s->start);
        }
        return 0;
    case SWP_MODEL:
        s->modelName = value->scalar.text ? value->scalar.text : "";
        s->kind = SweepModel;
        return 0;
    case SWP_TEMP: s->kind = SweepTemp; return 0;
    case SWP_FREQ: s->kind = SweepFreq; return 0;
    case SWP_UPDATEFREQ: s->updateFreq = true; return 0;
    case SWP_MONTE:
        s->kind = SweepMonte;
        s->runCount = intOf(value);
        return 0;
    case SWP_REPEAT:
        s->kind = SweepRepeat;
        s->runCount = intOf(value);
        return 0;
    case SWP_SCRIPT:
        s->kind = SweepScript;
        // The script is held twice: ana_SweepAskParam answers with this interned text, which is
        // null without a circuit, while the controller runs the copy in the settings.
        job->stepScript = ckt ? ckt_InternString(ckt, value->scalar.text ? value->scalar.text : "") : nullptr;
        s->script = value->scalar.text ? value->scalar.text : "";
        return 0;
    case SWP_SCRIPTCOUNT: s->scriptCount = intOf(value); return 0;
    case SWP_CASE:
        s->kind = SweepCase;
        // The run count is not what sizes this kind of sweep: caseStepCount derives the number of
        // steps from the circuit's random variables.
        s->runCount = -1;
        s->caseValue = value->scalar.real;
        return 0;
    case SWP_DEVICE:
        s->deviceName = value->scalar.text ? value->scalar.text : "";
        s->kind = SweepDevice;
        return 0;
    case SWP_LIN:
        if (n < 3) return E_FEWPARAM;
        s->start = vec[1];
        s->stop = vec[2];
        // The vector is point count, start, stop. {11, 0, 1} gives a step of 1 / 10 = 0.1 and so
        // 11 points. A count of 2 or less, or NaN, takes the whole span as one step, which also
        // avoids dividing by zero for a count of 1.
        s->step = vec[0] > 2 ? (s->stop - s->start) / (vec[0] - 1) : s->stop - s->start;
        s->stepMode = StepLinear;
        break;
    case SWP_STP:
        if (n < 1) return E_FEWPARAM;
        s->start = vec[0];
        if (n == 1) {
            s->stop = s->step = 0.0;
        } else {
            s->stop = vec[1];
            // Here the order is start, stop, step. With the step left out, a fiftieth of the span
            // is used, which makes 51 points.
            s->step = n >= 3 ? vec[2] : (s->stop - s->start) / 50.0;
        }
        s->stepMode = StepLinear;
        break;
    case SWP_DEC:
    case SWP_OCT:
        if (n < 3) return E_FEWPARAM;
        // Kept as a real: a count too large for an int is reported with the
        // sweep's point count, NaN or below 1 as no count at all.
        s->pointsPerInterval = vec[0] >= 1.0 ? std::floor(vec[0]) : 0.0;
        s->start = vec[1];
        s->stop = vec[2];
        s->stepMode = id == SWP_DEC ? StepDecade : StepOctave;
        break;
    case SWP_LIST:
        if (n < 1) return E_FEWPARAM;
        s->list.assign(vec, vec + n);
        s->stepMode = StepList;
        // This case returns instead of breaking, because the code after the switch would set the
        // parameter to start, which a list sweep does not use.
        if (s->kind == SweepParam) setParamIfPresent(ckt, s->paramName, s->list[0]);
        return 0;
    case SWP_SNAPSHOT: s->kind = SweepSnapshot; return 0;
    case SWP_SINGLE:
        s->single = value->kind == PV_KIND_REAL ? value->scalar.real != 0.0 : value->scalar.integer != 0;
        return 0;
    case SWP_RUNNAME:
        job->runName = ckt ? ckt_InternString(ckt, value->scalar.text ? value->scalar.text : "") : nullptr;
        return 0;
    default: return E_BADPARM;
    }
    // Reached only from the range cases. The start value may just have changed, so a parameter
    // named earlier is given the new one; SWP_PARAM covers the opposite order.
    if (s->kind == SweepParam) setParamIfPresent(ckt, s->paramName, s->start);
    return 0;
}

// The vector ids (SWP_LIN, SWP_STP, SWP_DEC, SWP_OCT, SWP_LIST) return 0 but leave the value
// untouched when the sweep uses another step mode. A caller has to preset the value to tell the
// two apart. Most scalar ids answer 0 or a default text instead.
int ana_SweepAskParam(JOB* job, int id, ParamValue* value) {
    SweepSettings* s = ana_SweepSettingsOf(job);
    if (!s || !value) return E_BADPARM;
    CktCircuit* ckt = job->circuit;
    const bool ranged = s->stepMode == StepLinear || s->stepMode == StepDecade || s->stepMode == StepOctave;
    switch (id) {
    case SWP_PARAM: setText(ckt, value, s->paramName.c_str()); return 0;
    case SWP_MODEL: setText(ckt, value, s->modelName.c_str()); return 0;
    case SWP_DEVICE: setText(ckt, value, s->deviceName.c_str()); return 0;
    case SWP_TEMP: setInt(value, s->kind == SweepTemp); return 0;
    case SWP_FREQ: setInt(value, s->kind == SweepFreq); return 0;
    case SWP_SNAPSHOT: setInt(value, s->kind == SweepSnapshot); return 0;
    case SWP_MONTE: setInt(value, s->kind == SweepMonte ? s->runCount : 0); return 0;
    case SWP_REPEAT: setInt(value, s->kind == SweepRepeat ? s->runCount : 0); return 0;
    case SWP_SCRIPT:
        // The text is already interned or null, so it is passed on without setText; null stays
        // null here.
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = job->stepScript;
        return 0;
    case SWP_SCRIPTCOUNT: setInt(value, s->kind == SweepScript ? s->scriptCount : 0); return 0;
    case SWP_CASE: setReal(value, s->kind == SweepCase ? s->caseValue : 0.0); return 0;
    case SWP_LIN:
        if (s->stepMode == StepLinear &&
            !setVector(value, {s->step == 0.0 ? 1e30 : (s->stop - s->start) / s->step, s->start, s->stop}))
            return E_NOMEM;
        return 0;
    case SWP_STP:
        if (s->stepMode == StepLinear && !setVector(value, {s->start, s->stop, s->step})) return E_NOMEM;
        return 0;
    case SWP_DEC:
    case SWP_OCT:
        if (s->stepMode == (id == SWP_DEC ? StepDecade : StepOctave) &&
            !setVector(value, {static_cast<double>(s->pointsPerInterval), s->start, s->stop}))
            return E_NOMEM;
        return 0;
    case SWP_LIST:
        if (s->stepMode == StepList) {
            if (!SharedArrayRef::resizeReal(value->realArray, static_cast<int32_t>(s->list.size()))) return E_NOMEM;
            std::copy(s->list.begin(), s->list.end(), SharedArrayRef::realData(value->realArray));
            value->kind = PV_KIND_REALVECTOR;
        }
        return 0;
    case SWP_MODE: setText(ckt, value, kindName(s->kind)); return 0;
    case SWP_START:
        if (ranged)
            setReal(value, s->start);
        else
            setReal(value, s->stepMode == StepList && !s->list.empty() ? s->list.front() : 0.0);
        return 0;
    case SWP_STOP:
        if (ranged)
            setReal(value, s->stop);
        else if (s->stepMode == StepList)
            setReal(value, s->list.empty() ? 0.0 : s->list.back());
        return 0;
    case SWP_STEP: setReal(value, ranged ? s->step : 0.0); return 0;
    // What is counted depends on the step mode: points for a linear sweep, points per interval for
    // decade and octave, and the list length for a list.
    case SWP_NUMSTEPS: {
        int32_t steps = 0;
        if (s->stepMode == StepLinear) {
            // Counted without configuring a controller: asking never runs a
            // step script or reads a snapshot file.
            if (s->kind == SweepScript) {
                steps = s->scriptCount;
            } else if (!(s->kind == SweepSnapshot && s->step == 0.0)) {
                // A scratch controller and a null circuit keep the question free of side effects
                // and messages; settings that cannot be counted answer 0. A snapshot sweep with
                // zero step does not get here and answers 0 too, since its range is filled in only
                // by ana_ConfigureSweep.
                SweepController ctl;
                ctl.job = *s;
                if (computeSteps(ctl, nullptr)) steps = ctl.count;
            }
        } else if (s->stepMode == StepDecade || s->stepMode == StepOctave) {
            // The setting is a double and may exceed the range of int32_t, so it is limited before
            // the cast, which would otherwise be undefined.
            steps = static_cast<int32_t>(std::min(s->pointsPerInterval, double(INT32_MAX)));
        } else if (s->stepMode == StepList) {
            steps = static_cast<int32_t>(s->list.size());
        }
        setInt(value, steps);
        return 0;
    }
    case SWP_GRAD: setText(ckt, value, gradName(s->stepMode)); return 0;
    case SWP_SINGLE: setInt(value, s->single); return 0;
    case SWP_LABEL: {
        const char* text = "Unknown";
        switch (s->kind) {
        case SweepParam: text = s->paramName.c_str(); break;
        case SweepDevice: text = s->deviceName.c_str(); break;
        case SweepModel: text = s->modelName.c_str(); break;
        case SweepTemp: text = "Temp"; break;
        case SweepFreq: text = "Freq"; break;
        case SweepMonte: text = "Run"; break;
        case SweepCase: text = "Case"; break;
        case SweepSnapshot: text = "Snapshot"; break;
        default: break;
        }
        setText(ckt, value, text);
        return 0;
    }
    case SWP_RUNNAME:
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = job->runName;
        return 0;
    default: return E_BADPARM;
    }
}

// --- the controller ------------------------------------------------------------

double SweepController::pointValue() const {
    // Counted sweeps have no swept quantity, so their point value is the run number from 1: index
    // 0 reads as 1.
    switch (kind) {
    case SweepMonte:
    case SweepCase:
    case SweepRepeat:
    case SweepScript: return index + 1.0;
    default: return value;
    }
}

// Only finds a free name; the caller has to define the parameter. A nonzero result from the lookup
// is taken as "not in use", so a name the circuit already has is passed over. Without a circuit
// the first name is taken.
JString ana_NewHiddenParamName(CktCircuit* ckt) {
    for (;;) {
        JString name = JString::format("$var_%d", g_hiddenCounter++);
        double unused = 0.0;
        if (!ckt || expr_GetParamValue(ckt, name.c_str(), &unused) != 0) return name;
    }
}

namespace {

// Makes the device's value an expression that names a new hidden parameter, so that later steps
// need only set that parameter. computeSteps must have run before, as ctl.value becomes the
// parameter's first value. Returns 0, or ER_GENERAL with a message added to the circuit.
int bindDevice(SweepController& ctl, CktCircuit* ckt) {
    int type = -1;
    GENinstance* inst = nullptr;
    if (ckt_FindInstance(ckt, &type, &inst, ctl.job.deviceName.c_str()) != 0 || !inst) {
        ckt_AddError(ckt, "Cannot find device '%s'", ctl.job.deviceName.c_str());
        return ER_GENERAL;
    }
    const int valueId = ckt_GetValueParamId(ckt_InstanceType(inst));
    IFparm* p = nullptr;
    // Refuses a device type that has no value parameter, or whose parameter row cannot be found;
    // the row is needed below for the unit and the flags.
    if (valueId < 0 || !dev_FindInstanceParamById(valueId, ckt_InstanceType(inst), &p) || !p) {
        ckt_AddError(ckt, "Cannot sweep device '%s'", ctl.job.deviceName.c_str());
        return ER_GENERAL;
    }
    ctl.physType = physTypeOf(p);
    // ana_ConfigureSweep starts with this flag true; a row marked PARAM_NOBIAS clears it.
    ctl.altersBiasPoint = !(p->dataType & PARAM_NOBIAS);
    ctl.name = ana_NewHiddenParamName(ckt);
    // The parameter is defined, with the first value, before the device is given an expression
    // that refers to it.
    expr_DefineFixedParam(ckt, ctl.name.c_str(), ctl.value);
    ParamValue v;
    v.kind = PV_KIND_PARAMEXPR;
    v.scalar.text = ckt_InternString(ckt, ctl.name);
    const int rc = ckt_SetInstanceParam(ckt, inst, PARAM_ID_VALUE, &v, -1);
    if (rc != 0) {
        ckt_AddError(ckt, "Cannot sweep device '%s'", ctl.job.deviceName.c_str());
        return ER_GENERAL;
    }
    // Recorded only once the binding has succeeded; ana_RefreshSweptDevice uses it to reload just
    // this instance.
    ctl.sweptInstance = inst;
    return 0;
}

// The counterpart of bindDevice for one parameter of a model, which is looked up by model name and
// parameter name together. The tests below turn the lookup's result into separate messages for a
// missing model, a missing parameter and any other failure.
int bindModel(SweepController& ctl, CktCircuit* ckt) {
    GENmodel* model = nullptr;
    int id = -1;
    const int rc = ckt_FindModelParam(ckt, ctl.job.modelName.c_str(), ctl.job.paramName.c_str(), &model, &id);
    IFparm* p = nullptr;
    // The row is looked up only when a model was found. If p is still null after a successful
    // search, the second test below reports the parameter as missing, so p can be used without a
    // check from there on.
    if (rc == 0 && model) dev_FindModelParamById(id, model, &p);
    if (rc == E_NOMOD || (rc == 0 && !model)) {
        ckt_AddError(ckt, "Cannot find model '%s' to sweep", ctl.job.modelName.c_str());
        return ER_GENERAL;
    }
    if (rc == E_NOTFOUND || (rc == 0 && !p)) {
        ckt_AddError(ckt, "Model '%s' does not have a parameter '%s' to sweep", ctl.job.modelName.c_str(),
                     ctl.job.paramName.c_str());
        return ER_GENERAL;
    }
    if (rc != 0) {
        ckt_AddError(ckt, "Unexpected error sweeping model/parameter '%s'/'%s'", ctl.job.modelName.c_str(),
                     ctl.job.paramName.c_str());
        return ER_GENERAL;
    }
    ctl.sweptModel = model;
    ctl.name = ana_NewHiddenParamName(ckt);
    // As for a device, ctl.value must already hold the first point, and the parameter has to exist
    // before the model's expression names it.
    expr_DefineFixedParam(ckt, ctl.name.c_str(), ctl.value);
    ParamValue v;
    v.kind = PV_KIND_PARAMEXPR;
    v.scalar.text = ckt_InternString(ckt, ctl.name);
    if (ckt_SetModelParam(ckt, model, p->paramId, &v, 0, -1) != 0) {
        ckt_AddError(ckt, "Unexpected error sweeping model/parameter '%s'/'%s'", ctl.job.modelName.c_str(),
                     ctl.job.paramName.c_str());
        return ER_GENERAL;
    }
    ctl.physType = physTypeOf(p);
    ctl.altersBiasPoint = !(p->dataType & PARAM_NOBIAS);
    return 0;
}

}  // namespace

namespace {

// Messages of a step script: its errors become the circuit's, so that a
// script that fails stops the run instead of leaving the step unchanged.
class StepScriptMessages : public MessageHandler {
public:
    explicit StepScriptMessages(CktCircuit* ckt) : ckt_(ckt) {}
    // Only errors with a text are passed on; other kinds of message are dropped. Trailing line
    // ends are cut off so that the text fits into a single circuit message.
    void emitText(int kind, const char* text) override {
        if (kind != Error || !text) return;
        std::string t = text;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        ckt_AddError(ckt_, "Step script '%s': %s", script_.c_str(), t.c_str());
        // Tells runStepScript that a reason has been reported, so that it adds no general message
        // on top.
        failed_ = true;
    }
    void setScript(const char* script) { script_ = script ? script : ""; }
    bool failed() const { return failed_; }

private:
    CktCircuit* ckt_;
    std::string script_;
    bool failed_ = false;
};

// Runs the controller's script by one of two routes, chosen by the analysis line: through the
// front end's function if scripts do not run in the engine, else through the parser here. False
// means that an error has been added to the circuit.
bool runStepScript(SweepController& ctl, CktCircuit* ckt) {
    if (!ana_GetAnalysisLine(ckt)->scriptsInEngine) {
        // The front end holds the run's results: it runs the script.
        if (const auto run = ana_GetOutputServices().runFrontEndScript) {
            // True says only that the script was handed over; the front end's outcome is not
            // examined here.
            run(ctl.stepScript.c_str());
            return true;
        }
        ckt_AddError(ckt, "Step script '%s': running it in the front end is not available in this version",
                     ctl.stepScript.c_str());
        return false;
    }
    StepScriptMessages mh(ckt);
    mh.setScript(ctl.stepScript.c_str());
    kzstrstream in(ctl.stepScript.c_str());
    // The loop goes on to the end of the script after a failed parse, so one failure does not keep
    // later ones from being reported, and ok remembers that there was one.
    bool ok = true;
    while (!in.eof())
        if (qrl_Parse(in, mh) != 0) ok = false;
    // Covers a parse that failed without sending an error message, so that a false return always
    // has an error to go with it.
    if (!ok && !mh.failed()) ckt_AddError(ckt, "Step script '%s' failed", ctl.stepScript.c_str());
    return ok;
}

}  // namespace

// One step per random variable that no revision covers, and one (with
// every variable at its revised or nominal value) when there is none.
static int caseStepCount(CktCircuit* ckt) {
    // A null circuit or one without a table of random variables counts as having none, which gives
    // one step. With 3 unrevised variables there are 3 steps.
    RandomVarTable* table = ckt ? ckt_FindLocalData<RandomVarTable>(ckt) : nullptr;
    const int n = table ? table->unrevisedCount() : 0;
    return n > 0 ? n : 1;
}

// Prepares a controller and must come before ana_FirstStep. With dryRun, the parameter, device,
// model, temperature and frequency cases count their points and report errors but write no value
// to the circuit. Returns 0, or ER_GENERAL after an error has been added.
int ana_ConfigureSweep(SweepController& ctl, CktCircuit* ckt, const SweepSettings& job, bool dryRun) {
    ctl.job = job;
    ctl.index = 0;
    ctl.single = job.single;
    ctl.stepMode = job.stepMode;
    ctl.altersBiasPoint = true;
    ctl.sweptInstance = nullptr;
    ctl.sweptModel = nullptr;
    int code = 0;
    switch (job.kind) {
    case SweepParam:
        ctl.kind = SweepParam;
        ctl.physType = 0;
        ctl.name = job.paramName;
        if (!computeSteps(ctl, ckt)) return ER_GENERAL;
        if (!dryRun) {
            // When the parameter cannot be set, it is defined if absent, so a sweep can run over a
            // name the circuit does not know yet.
            if (expr_SetParamValue(ckt, ctl.name.c_str(), ctl.value) != 0)
                expr_DefineParamIfAbsent(ckt, ctl.name.c_str(), ctl.value);
            expr_MarkParamFixed(ckt, ctl.name.c_str());
        }
        return 0;
    case SweepDevice:
    case SweepModel:
        // From here on stepping treats the sweep as one over a parameter; job.kind still says
        // device or model, for the labels and for ana_RefreshSweptDevice. The points are counted
        // before binding because the binding needs ctl.value.
        ctl.kind = SweepParam;
        if (!computeSteps(ctl, ckt)) return ER_GENERAL;
        if (!dryRun) code = job.kind == SweepDevice ? bindDevice(ctl, ckt) : bindModel(ctl, ckt);
        return code;
    case SweepTemp:
        ctl.kind = SweepTemp;
        ctl.physType = kPhysTemperature;
        if (!computeSteps(ctl, ckt)) return ER_GENERAL;
        // Sweep values are in Celsius, while the circuit's temperature includes the offset;
        // ana_ApplyStep does the same conversion.
        if (!dryRun) ckt->temperature = ctl.value + kCelsiusOffset;
        return 0;
    case SweepFreq:
        ctl.kind = SweepFreq;
        ctl.physType = kPhysFrequency;
        // The DC bias point does not depend on the frequency, so it need not change from point to
        // point.
        ctl.altersBiasPoint = false;
        if (!computeSteps(ctl, ckt)) return ER_GENERAL;
        // Sweep values are in hertz and the circuit holds the angular frequency: 1000 becomes
        // about 6283.2.
        if (!dryRun) ckt->omega = ctl.value * kTwoPi;
        return 0;
    case SweepMonte:
        ctl.kind = SweepMonte;
        ctl.physType = kPhysCount;
        ctl.count = job.runCount;
        return 0;
    case SweepCase:
        ctl.kind = SweepCase;
        ctl.physType = kPhysCount;
        ctl.count = caseStepCount(ckt);
        return 0;
    case SweepRepeat:
        ctl.kind = SweepRepeat;
        ctl.physType = kPhysCount;
        ctl.count = job.runCount;
        return 0;
    case SweepSnapshot:
        ctl.kind = SweepSnapshot;
        ctl.physType = kPhysTime;
        if (!dryRun) {
            // Here the swept value is a snapshot number from 0 to n - 1, so the range can be
            // checked only once the count is known.
            const int n = ana_SnapshotCount(ckt);
            if (job.stepMode == StepLinear) {
                // A zero step asks for all snapshots: 5 of them give start 0, step 1, stop 4. The
                // range goes into ctl.job, where the count below and a later ana_FirstStep both
                // read it.
                if (ctl.job.step == 0.0) {
                    ctl.job.start = 0.0;
                    ctl.job.step = 1.0;
                    ctl.job.stop = n - 1;
                } else if (job.start < 0 || job.start >= n || job.stop < 0 || job.stop >= n) {
                    ckt_AddError(ckt, "Invalid STEP specification for snapshot sweep");
                    return ER_GENERAL;
                } else if (job.start != std::floor(job.start) || job.stop != std::floor(job.stop) ||
                           job.step != std::floor(job.step)) {
                    // ana_StepDivisionValue cuts the value to an integer, so a step of 0.5 would
                    // show snapshot 0 twice, at 0 and at 0.5.
                    ckt_AddError(ckt, "Invalid STEP specification for snapshot sweep. Values must be integral");
                    return ER_GENERAL;
                }
            } else if (job.stepMode == StepList) {
                for (double v : job.list)
                    if (v < 0 || v >= n) {
                        ckt_AddError(ckt, "Invalid list value for snapshot sweep");
                        return ER_GENERAL;
                    }
            }
        }
        // Must come after the range has been filled in above, since it counts from ctl.job.
        return computeSteps(ctl, ckt) ? 0 : ER_GENERAL;
    case SweepScript:
        ctl.kind = SweepScript;
        ctl.physType = kPhysCount;
        ctl.count = job.scriptCount;
        ctl.stepScript = job.script;
        if (ctl.count < 1) {
            // No step would run, and the run would end as if it had succeeded.
            ckt_AddError(ckt, "Script sweep needs a scriptcount of at least 1");
            return ER_GENERAL;
        }
        return runStepScript(ctl, ckt) ? 0 : ER_GENERAL;
    default:
        ctl.kind = SweepNone;
        ctl.count = 1;
        return 0;
    }
}

// Restarts the sweep from the settings in ctl.job, so a controller that has reached its end can
// run again without binding its device or model anew. Returns ER_GENERAL, with nothing applied, if
// the points cannot be counted.
int ana_FirstStep(SweepController& ctl, CktCircuit* ckt) {
    ctl.index = 0;
    switch (ctl.kind) {
    case SweepMonte:
    case SweepRepeat: ctl.count = ctl.job.runCount; break;
    // Counted afresh, as the number of unrevised variables may have changed since the controller
    // was configured.
    case SweepCase: ctl.count = caseStepCount(ckt); break;
    case SweepScript: ctl.count = ctl.job.scriptCount; break;
    case SweepNone: ctl.count = 1; break;
    default:
        if (!computeSteps(ctl, ckt)) return ER_GENERAL;
    }
    ana_ApplyStep(ctl, ckt);
    return 0;
}

// The sweep is over when index equals count; further calls then do nothing. On the call that
// reaches the end a swept value is not advanced, so it stays at the last point and never passes
// the stop value by a step.
void ana_NextStep(SweepController& ctl, CktCircuit* ckt) {
    if (ctl.index >= ctl.count) return;
    ++ctl.index;
    if (ctl.index < ctl.count &&
        (ctl.kind == SweepParam || ctl.kind == SweepTemp || ctl.kind == SweepFreq || ctl.kind == SweepSnapshot)) {
        switch (ctl.stepMode) {
        // The value is a running sum and picks up rounding errors. That cannot add or lose a
        // point, because the count ends the sweep and not a comparison with the stop value.
        case StepLinear: ctl.value += ctl.step; break;
        case StepDecade:
        case StepOctave: ctl.value *= ctl.factor; break;
        case StepList:
            ctl.value = static_cast<size_t>(ctl.index) < ctl.job.list.size()
                            ? ctl.job.list[static_cast<size_t>(ctl.index)]
                            : 0.0;
            break;
        default: break;
        }
    }
    ana_ApplyStep(ctl, ckt);
}

void ana_ApplyStep(SweepController& ctl, CktCircuit* ckt) {
    switch (ctl.kind) {
    case SweepParam:
        // Serves device and model sweeps as well, whose name is the hidden parameter; an empty
        // name is skipped.
        if (!ctl.name.empty()) expr_SetParamValue(ckt, ctl.name.c_str(), ctl.value);
        break;
    case SweepTemp: ckt->temperature = ctl.value + kCelsiusOffset; break;
    case SweepFreq: ckt->omega = ctl.value * kTwoPi; break;
    // This function returns nothing, so a failing script shows in the errors added to the circuit.
    case SweepScript: runStepScript(ctl, ckt); break;
    default: break;
    }
}

// Gives the distance from the previous point to the current one, or at the first point the
// distance to the next. It is negative for a falling sweep, and 0 for snapshots and counted runs,
// which have no such distance.
double ana_StepSize(const SweepController& ctl) {
    if (ctl.kind != SweepParam && ctl.kind != SweepTemp && ctl.kind != SweepFreq) return 0.0;
    switch (ctl.stepMode) {
    case StepLinear: return ctl.step;
    case StepDecade:
    // With factor 10 and points 1, 10, 100 the sizes are 9, 9 and 90: at 100 it is 100 * (1 -
    // 0.1), and at the first point 1 * (10 - 1).
    case StepOctave: return ctl.index > 0 ? ctl.value * (1.0 - 1.0 / ctl.factor) : ctl.value * (ctl.factor - 1.0);
    case StepList: {
        const auto& l = ctl.job.list;
        const size_t i = static_cast<size_t>(ctl.index);
        if (ctl.index < ctl.count && ctl.count > 1 && i < l.size()) {
            // The list {1, 3, 10} gives 2, 2 and 7. The first element has no predecessor and
            // borrows the distance to the second, or 0 if it stands alone.
            if (i == 0) return l.size() > 1 ? l[1] - l[0] : 0.0;
            return l[i] - l[i - 1];
        }
        return 0.0;
    }
    default: return 0.0;
    }
}

// For a snapshot sweep the snapshot number is replaced by its time; if the time cannot be had, the
// number itself is returned.
double ana_StepDivisionValue(const SweepController& ctl, CktCircuit* ckt) {
    const double v = ctl.pointValue();
    if (ctl.job.kind != SweepSnapshot || v < 0) return v;
    double t = 0.0;
    return ana_SnapshotTime(ckt, static_cast<int>(v), &t) ? t : v;
}

void ana_StepLabel(const SweepController& ctl, JString& out, CktCircuit* ckt, int digits) {
    const double v = ctl.pointValue();
    const auto eng = [digits](double x) { return sp_FormatEng(x, digits); };
    // Chosen by job.kind and not ctl.kind: for a device or model the latter says parameter, and
    // ctl.name would show a hidden name such as $var_1.
    switch (ctl.job.kind) {
    case SweepParam: out = ctl.name + " = " + eng(v); break;
    case SweepDevice: out = ctl.job.deviceName + " = " + eng(v); break;
    case SweepModel: out = ctl.job.modelName + ":" + ctl.job.paramName + " = " + eng(v); break;
    case SweepTemp: out = JString("Temp = ") + eng(v); break;
    case SweepFreq: out = JString("Frequency = ") + eng(v); break;
    case SweepMonte:
    case SweepRepeat:
    case SweepScript: out = JString("Run ") + JString(v); break;
    // The random variable is looked up by the index from 0, not by the point value, which starts
    // at 1.
    case SweepCase: out = JString(expr_RandomVarLabel(ckt, ctl.index).c_str()); break;
    case SweepSnapshot: out = JString("Snapshot @") + eng(ana_StepDivisionValue(ctl, ckt)); break;
    default: out = JString(); break;
    }
}

// Names the swept quantity without its value, so the text is the same at each step. It goes by
// job.kind for the same reason as ana_StepLabel.
void ana_StepDivisionLabel(const SweepController& ctl, JString& out, CktCircuit*) {
    switch (ctl.job.kind) {
    case SweepParam: out = ctl.name; break;
    case SweepDevice: out = ctl.job.deviceName; break;
    case SweepModel: out = ctl.job.modelName + ":" + ctl.job.paramName; break;
    case SweepTemp: out = "Temp"; break;
    case SweepFreq: out = "Frequency"; break;
    case SweepMonte:
    case SweepRepeat:
    case SweepScript: out = "Run"; break;
    case SweepCase: out = "Case"; break;
    case SweepSnapshot: out = "Snapshot"; break;
    default: out = JString(); break;
    }
}

// Reloads only the instance or model that the sweep changes, instead of the whole circuit. Other
// kinds of sweep, and a controller with nothing bound, return 0 and leave the circuit's mode
// alone.
int ana_RefreshSweptDevice(SweepController& ctl, CktCircuit* ckt) {
    NewtonMode mode;
    mode.analysis = NewtonMode::DcOp;
    mode.initialisation = NewtonMode::SmallSignal;
    if (ctl.job.kind == SweepDevice && ctl.sweptInstance) {
        // The mode is set before the load, which works on the same circuit, and is not put back
        // afterwards; a caller that needs another mode has to set it again.
        num_SetCktMode(ckt, mode);
        return num_LoadOneInstance(ckt, ctl.sweptInstance);
    }
    if (ctl.job.kind == SweepModel && ctl.sweptModel) {
        num_SetCktMode(ckt, mode);
        return num_LoadOneModel(ckt, ctl.sweptModel);
    }
    return 0;
}

namespace {
const IFparm sweepParms[] = {ANA_SWEEP_SHARED_ROWS};
}  // namespace

// Both run and prepare are null because a sweep specification only holds settings; the points are
// run through the controller functions above. The initialisers must stay in the order in which
// AnalysisDescriptor declares its members.
const AnalysisDescriptor ana_SweepDescriptor = {
    .name = "Sweep",
    .description = "Sweep Specification",
    .numParms = static_cast<int>(std::size(sweepParms)),
    .parms = sweepParms,
    .newJob = ana_SweepNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_SweepSetParam,
    .askQuest = ana_SweepAskParam,
    .run = nullptr,
    .prepare = nullptr,
    .kind = AnalysisKindSweepSpec,
};
