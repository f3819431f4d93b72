// Sweep specifications and the controller that steps them.
//
// Every swept analysis (AC, DC sweep, noise, transfer function) and the
// multi-step "Sweep" job share one set of 27 sweep keywords held by SWEEPan.
// A SweepController steps one sweep dimension: it counts the steps, makes the
// value of each step, applies it to the circuit and names the step.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/Jobs.h"
#include "Ckt/DevDefs.h"
#include "platform/brismol/JString.h"

struct CktCircuit;
struct GENinstance;
struct GENmodel;

enum SweepKind : int32_t {
    SweepParam = 0,
    SweepDevice = 1,
    SweepModel = 2,
    SweepTemp = 3,
    SweepFreq = 4,
    SweepMonte = 5,
    SweepCase = 6,
    SweepRepeat = 7,
    SweepSnapshot = 8,
    SweepScript = 9,
    SweepNone = 10,
};

enum SweepStepMode : int32_t { StepLinear = 0, StepDecade = 1, StepOctave = 2, StepList = 3 };

// Ids of the shared sweep keywords.
enum SweepParamId : int32_t {
    SWP_PARAM = 0,
    SWP_MODEL = 1,
    SWP_TEMP = 2,
    SWP_FREQ = 3,
    SWP_MONTE = 4,
    SWP_CASE = 5,
    SWP_DEVICE = 6,
    SWP_REPEAT = 7,
    SWP_SCRIPT = 8,
    SWP_SCRIPTCOUNT = 9,
    SWP_STP = 10,
    SWP_LIN = 11,
    SWP_DEC = 12,
    SWP_OCT = 13,
    SWP_LIST = 14,
    SWP_SWEEP = 15,
    SWP_START = 16,
    SWP_STOP = 17,
    SWP_STEP = 18,
    SWP_NUMSTEPS = 19,
    SWP_GRAD = 20,
    SWP_MODE = 21,
    SWP_UPDATEFREQ = 22,
    SWP_SINGLE = 23,
    SWP_SNAPSHOT = 24,
    SWP_LABEL = 25,
    SWP_RUNNAME = 26,
    SWP_SHARED_COUNT = 27,
};

// The settings of one sweep dimension.
struct SweepSettings {
    JString paramName;
    JString modelName;
    JString deviceName;
    int32_t kind = SweepNone;
    int32_t stepMode = StepLinear;
    int32_t runCount = 0;
    int32_t scriptCount = 0;
    JString script;  // command-language text run at each step of a script sweep
    double pointsPerInterval = 0.0;
    double start = 0.0;
    double stop = 0.0;
    double step = 0.0;
    double caseValue = 0.0;
    std::vector<double> list;
    bool updateFreq = false;
    bool single = false;
};

// The job of every swept analysis and of the "Sweep" specification.
struct SWEEPan : JOB {
public:
    // True when this is the circuit's current job and the analysis sweep is at its last point.
    int isFinalPoint(CktCircuit* ckt) override;
    SweepSettings sweep;
};

// A row of a swept analysis's parameter table.
constexpr IFparm ana_SweepRow(const char* keyword, int32_t id, int32_t flags, const char* unit = devunit::Unknown) {
    return IFparm{keyword, id, flags, unit, {.rValue = 0.0}, 0, 0.0, 0.0, "", nullptr};
}

// The 27 shared rows in table order: the head of every swept analysis's table.
#define ANA_SWEEP_SHARED_ROWS                                                                                        \
    ana_SweepRow("param", SWP_PARAM, 0x3020), ana_SweepRow("model", SWP_MODEL, 0x3020),                              \
        ana_SweepRow("temp", SWP_TEMP, 0x3001), ana_SweepRow("freq", SWP_FREQ, 0x3001),                              \
        ana_SweepRow("updatefreq", SWP_UPDATEFREQ, 0x2001), ana_SweepRow("monte", SWP_MONTE, 0x3002, devunit::None), \
        ana_SweepRow("repeat", SWP_REPEAT, 0x3002, devunit::None),                                                   \
        ana_SweepRow("script", SWP_SCRIPT, 0x3420, devunit::None),                                                   \
        ana_SweepRow("scriptcount", SWP_SCRIPTCOUNT, 0x3002, devunit::None),                                         \
        ana_SweepRow("case", SWP_CASE, 0x3004, devunit::None), ana_SweepRow("device", SWP_DEVICE, 0x3020),           \
        ana_SweepRow("lin", SWP_LIN, 0x3104), ana_SweepRow("stp", SWP_STP, 0x3104),                                  \
        ana_SweepRow("dec", SWP_DEC, 0x3104), ana_SweepRow("oct", SWP_OCT, 0x3104),                                  \
        ana_SweepRow("list", SWP_LIST, 0x3104), ana_SweepRow("sweep", SWP_SWEEP, 0x2001),                            \
        ana_SweepRow("mode", SWP_MODE, 0x1020), ana_SweepRow("snapshot", SWP_SNAPSHOT, 0x3001),                      \
        ana_SweepRow("start", SWP_START, 0x1004), ana_SweepRow("stop", SWP_STOP, 0x1004),                            \
        ana_SweepRow("step", SWP_STEP, 0x1004), ana_SweepRow("numsteps", SWP_NUMSTEPS, 0x1002),                      \
        ana_SweepRow("grad", SWP_GRAD, 0x1020), ana_SweepRow("single", SWP_SINGLE, 0x3001),                          \
        ana_SweepRow("label", SWP_LABEL, 0x1020), ana_SweepRow("runname", SWP_RUNNAME, 0x3020)

JOB* ana_SweepNewJob(CktCircuit* ckt);
int ana_SweepSetParam(JOB* job, int id, ParamValue* value);
int ana_SweepAskParam(JOB* job, int id, ParamValue* value);

// Text and integer answers of the job parameter asks.
void ana_SetTextAnswer(CktCircuit* ckt, ParamValue* value, const char* text);

class SweepController {
public:
    bool isFirstStep() const { return index == 0; }
    bool isDone() const { return index >= count; }
    bool isLastStep() const { return count == index + 1; }
    void truncate() { count = index; }
    // index + 1 for run-like kinds, else the value.
    double pointValue() const;

    JString name;
    int32_t kind = SweepNone;
    int32_t stepMode = StepLinear;
    int32_t physType = 0;
    double value = 0.0;
    double step = 0.0;
    double factor = 2.0;
    int32_t count = 1;
    int32_t index = 0;
    SweepSettings job;
    bool altersBiasPoint = true;
    bool single = false;
    GENinstance* sweptInstance = nullptr;
    GENmodel* sweptModel = nullptr;
    JString stepScript;
};

// Configures from the job's settings; with dryRun false the first value is
// applied. 0 or 32 (messages in the circuit's error list).
int ana_ConfigureSweep(SweepController& ctl, CktCircuit* ckt, const SweepSettings& job, bool dryRun);
int ana_FirstStep(SweepController& ctl, CktCircuit* ckt);
void ana_NextStep(SweepController& ctl, CktCircuit* ckt);
void ana_ApplyStep(SweepController& ctl, CktCircuit* ckt);
double ana_StepSize(const SweepController& ctl);
double ana_StepDivisionValue(const SweepController& ctl, CktCircuit* ckt);
void ana_StepLabel(const SweepController& ctl, JString& out, CktCircuit* ckt, int digits);
void ana_StepDivisionLabel(const SweepController& ctl, JString& out, CktCircuit* ckt);
// Loads the swept instance or model alone with the small-signal mode.
int ana_RefreshSweptDevice(SweepController& ctl, CktCircuit* ckt);
// A fresh hidden parameter name "$var_N" not yet used in the circuit.
JString ana_NewHiddenParamName(CktCircuit* ckt);
// The settings of a swept job, or null for any other job.
SweepSettings* ana_SweepSettingsOf(JOB* job);
