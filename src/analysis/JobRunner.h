// The job runner: runs the circuit's current job once per analysis
// statement, stepping the run-level sweep (the circuit's sweep job) with one
// analysis run per step.
#pragma once

#include <cstdint>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"
#include "analysis/Sweep.h"
#include "platform/os/Exceptions.h"

struct CktCircuit;
struct AnalysisLineRecord;

// The bias point of the previous run step, where the next step's operating
// point starts.
class BiasPointStore {
public:
    void save(CktCircuit* ckt);
    void restore(CktCircuit* ckt);
    void seedHistory();
    bool holdsPoint() const { return savedStateCount != -1; }

    std::vector<double> states0, states1;
    std::vector<rhsDouble> solution;
    double stepHistory[7] = {0, 0, 0, 0, 0, 0, 0};
    double seedStep = -1.0;
    int savedStateCount = -1;
    bool historyValid = false;
};

class DoJobState : public CktLocalData {
public:
    static constexpr const char* kClassName = "DoJobState";
    static int typeIndex;

    int currentSeed = 0;
    std::vector<int> seeds;
    SweepController runController;
    BiasPointStore biasStore;
    // The snapshot file name the runner made up (interned), or null: still
    // not the user's to replace when a later run finds it in the options.
    const char* derivedSnapshotFile = nullptr;
};

// 0, or the first failing code; 32 with "No analysis has been specified".
int ana_RunJobs(CktCircuit* ckt, bool newRun, AnalysisLineRecord* line);
// Copies up to *count seeds of the run; *count := the number of seeds. 0.
int ana_GetRunSeeds(CktCircuit* ckt, int* seeds, int* count);
int ana_GetRunSweepController(CktCircuit* ckt, SweepController** out);
bool ana_GetCurrentStepValue(CktCircuit* ckt, double* value);
bool ana_JobRunsMonteCarlo(CktCircuit* ckt);
// Re-evaluates the circuit's parameter expressions for a run step (mode 0
// Monte Carlo, 1 case, 2 other). 0 or 32.
int ana_EvaluateRunParameters(CktCircuit* ckt, int mode);

// A maths-library error as the run-time library reports it.
struct MathsError {
    enum Kind : int { Domain = 1, Singularity = 2, Overflow = 3, Underflow = 4 };
    int kind = 0;
    const char* function = nullptr;
    double arg1 = 0.0;
    double arg2 = 0.0;
    double result = 0.0;
};

// A failed maths function, thrown into the device pass that called it
// (kind 2: the step fails numerically).
class MathsException : public OrvaneException {
public:
    explicit MathsException(const char* message) : OrvaneException(2, message) {}
};

class KzTimer;
// Stops a running timer, adding the lap to its totals; a stopped one is left alone.
void ana_StopTimer(KzTimer* timer);
// The process-wide "Analysis" timer, made on first use.
KzTimer* ana_AnalysisTimer();

// Underflow: the result becomes 0 and the handler answers 0. Any other kind
// throws MathsException "'<kind>' error evaluating '<function>'".
int ana_MathsErrorHandler(MathsError* error);
