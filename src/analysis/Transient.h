// The transient analysis: its job and parameters, the per-run settings, the
// start-up phase with relaxed tolerances, the run and the time loop.
#pragma once

#include <cstdint>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"
#include "analysis/Jobs.h"

struct CktCircuit;
struct IFparm;

struct TranSettings {
    double minBreak = 0.0;  // minimum breakpoint spacing
    double minStep = 0.0;
    double tstop = 0.0;
    double tstep = 0.0;
    double tmax = 0.0;
    double tstart = 0.0;
    int32_t stepOutput = 0;  // points are written only at multiples of tstep
    int32_t method = 1;      // 1 trapezoidal, 2 Gear
    int32_t maxOrder = 2;
    uint8_t uic = 0;
    uint8_t fixed = 0;  // fixed initialisation (the pseudo-transient's own settings)
};

// One option replaced by its start-up value while the run is young.
struct TranFastOverride {
    double* option = nullptr;
    double normal = 0.0;
    double fast = 0.0;
    TranFastOverride* next = nullptr;
};

struct TranFastList {
    TranFastOverride* head = nullptr;
    int32_t count = 0;
    double fastTime = 0.0;
    uint8_t done = 0;
};

struct TranTiming {
    double luTime = 0.0;
    double solveTime = 0.0;
    double wallStart = 0.0;
    int32_t totalIterations = 0;
};

struct TranSnapshot {
    double time = 0.0;
    int32_t key = 0;
};

// Transient job parameter ids.
enum TranParamId : int {
    TRAN_TSTART = 1,
    TRAN_TSTOP = 2,
    TRAN_TSTEP = 3,
    TRAN_TMAX = 4,
    TRAN_UIC = 5,
    TRAN_DELTA = 6,
    TRAN_RTNSTART = 7,
    TRAN_RTNSTOP = 8,
    TRAN_RTNSTEP = 9,
    TRAN_RTNENABLED = 10,
    TRAN_RTNMODE = 11,
    TRAN_FAST = 12,
    TRAN_STOPTIME = 13,
    TRAN_SNAPSHOT = 14,
    TRAN_SNAPSTEP = 15,
    TRAN_SNAPMODE = 16,
    TRAN_RUNNAME = 17,
};

struct TRANan : JOB {
public:
    int isFinalPoint(CktCircuit* ckt) override;
    ~TRANan() override;

    TranSettings settings;
    double savedStep = 0.0;
    double maxStep = 0.0;
    double nextOutputTime = 0.0;
    int32_t outputKey = 0;
    int32_t stopKey = 0;
    TranFastList fastList;
    TranTiming timing;
    double tstop = 0.0, tstep = 0.0, tmax = 0.0, fast = 0.0, tstart = 0.0;
    int16_t uic = 0;
    uint8_t rtnEnabled = 0;
    double rtnstart = 0.0, rtnstop = 0.0, rtnstep = 0.0;
    double snapstep[3] = {0.0, 0.0, 0.0};
    std::vector<TranSnapshot> snapshots;
    int32_t rtnMode = -1;
    int32_t snapmode = 0;
};

// Run counter and time-point counter of the test options simulateConvFail
// and simulateConvFailTPCount.
class VudConvFailData : public CktLocalData {
public:
    static constexpr const char* kClassName = "VudConvFailData";
    static int typeIndex;
    int32_t runCounter = 0;
    int32_t timePointCounter = 0;
};

extern const IFparm ana_TranParms[];
extern const int ana_TranParmCount;

JOB* ana_TranNewJob(CktCircuit* ckt);
int ana_TranSetParam(JOB* job, int id, ParamValue* value);
int ana_TranAskParam(JOB* job, int id, ParamValue* value);
int ana_TranPrepare(CktCircuit* ckt, JobRunState* state);
int ana_TranRun(CktCircuit* ckt, JobRunState* state);

// The running transient job, or null when the current job is not one.
TRANan* ana_CurrentTran(CktCircuit* ckt);
// Fills the settings from the job's parameters and the options.
void num_TranRunSetup(CktCircuit* ckt, TRANan* job);
// The start-up blend of the fast options for time t.
void num_TranFastBlend(CktCircuit* ckt, TRANan* job, double t);

// Time loop pieces.
int num_TranStart(CktCircuit* ckt, TRANan* job, bool resumable);
int num_TranTimeLoop(CktCircuit* ckt, rhsDouble* backup, int budget, TRANan* job, bool resumable);
int num_TranStep(CktCircuit* ckt, bool first, rhsDouble* backup, TRANan* job, double* proposal);
int num_TranAcceptPoint(CktCircuit* ckt, bool* stop, TRANan* job, bool resumable);
// Notes the statistics a run's transient twins grow from (and, with acct,
// the wall clock of "Transient time").
void num_TranTimingStart(CktCircuit* ckt, TRANan* job);
// Whether the step was changed; *out the new step.
bool num_FitStepToBreakpoint(double* out, double t, double step, double spacing, double breakpoint);
void num_RotateStepHistory(CktCircuit* ckt);
void num_RotateStateVectors(CktCircuit* ckt);
// The time loop as the pseudo-transient operating point runs it.
int num_PtaTimeLoop(CktCircuit* ckt, bool start, int budget);
