// The job runner: runs the circuit's current job once per analysis
// statement, stepping the run-level sweep (the circuit's sweep job) with one
// analysis run per step.
#pragma once

#include <cstdint>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"
#include "analysis/Sweep.h"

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
