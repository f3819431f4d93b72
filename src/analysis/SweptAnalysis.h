// The driver shared by the swept analyses (DC sweep, AC, noise, transfer
// function): a loop over the points of the analysis's own sweep that finds
// the operating point where a point needs one, opens the output and hands
// each point to the analysis's strategy. Also the snapshot file: the solution
// and states of a circuit saved and later applied as a sweep's operating point.
#pragma once

#include <cstdint>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"
#include "analysis/Sweep.h"

struct CktCircuit;
struct JobRunState;
struct OutputRecord;
class BiasPointStore;

// The per-point work of one swept analysis.
class SweptAnalysis {
public:
    virtual ~SweptAnalysis() = default;
    // Once per circuit before its first sweep.
    virtual int beginSweep(CktCircuit*) { return 0; }
    virtual int outputCount(CktCircuit*) { return 0; }
    virtual void describeOutputs(CktCircuit*, OutputRecord*) {}
    virtual int preparePoint(CktCircuit*) { return 0; }
    virtual int solvePoint(CktCircuit*, JOB*, double, uint8_t) { return 0; }
    virtual bool needsOperatingPoint() = 0;
    virtual int outputValueType() = 0;  // an OutputValueType
    virtual int outputDomainCode() = 0;
    virtual int outputKindCode() = 0;
    // Name of the descriptor whose output this is.
    virtual const char* analysisName() = 0;
};

// The analysis sweep of a circuit, shared by whichever swept analysis runs.
class DCSweepState : public CktLocalData {
public:
    static constexpr const char* kClassName = "DCSweepState";
    static int typeIndex;
    void onCircuitReset() override { pending = false; }

    SweepController controller;
    bool pending = true;  // the circuit has not been reset since it was built
    // The analysis and job the controller was configured for: another one
    // on the same circuit is set up afresh instead of stepping a stale sweep.
    const void* configuredFor = nullptr;
    const JOB* configuredJob = nullptr;
};

// Outputs shared by the DC sweep and AC: one per equation.
int ana_EquationOutputCount(CktCircuit* ckt);
void ana_DescribeEquationOutputs(CktCircuit* ckt, OutputRecord* records);

int ana_RunSweptAnalysis(CktCircuit* ckt, JobRunState* state, SweptAnalysis& analysis);
int ana_PrepareSweep(CktCircuit* ckt, SweptAnalysis& analysis);
int ana_SweepPointLoop(CktCircuit* ckt, JobRunState* state, SweptAnalysis& analysis);
int ana_SweepFirstPointOp(CktCircuit* ckt, BiasPointStore* store, double value, int analysisMode);
void ana_SweepRotateStates(CktCircuit* ckt);
void ana_SweepShiftStepHistory(CktCircuit* ckt, double step);
void ana_SweepInitStepHistory(CktCircuit* ckt, double step);
void ana_SweepReferenceName(CktCircuit* ckt, JOB* job, JString& name, int32_t& physType);
int ana_GetSweepController(CktCircuit* ckt, SweepController** out);

// --- snapshots -------------------------------------------------------------------

// One record of a snapshot file, as loaded.
struct SnapshotRecord {
    std::vector<rhsDouble> values;  // equation 0 first
    std::vector<double> states;     // state 0 first
    std::vector<uint32_t> hashes;   // equation 0 first
    double time = 0.0;
    int32_t equations = 0;
    int32_t stateCount = 0;
};

// The stable 32-bit hash of a node name kept in snapshot files.
uint32_t ana_SnapshotHash(const char* name);
// Removes the file of option snapshotFile before a transient writes its records,
// so that no record of an earlier run outlives it; a file the run already has
// open, or whose name the runner made up, is left alone.
void ana_DiscardSnapshotFile(CktCircuit* ckt);
// Appends one record to the file of option snapshotFile.
int ana_SaveSnapshot(CktCircuit* ckt);
// Writes one record into the run's snapshot file, opening it afresh at the first record.
int ana_WriteSnapshot(CktCircuit* ckt);
// Loads the records of the snapshot file into the run's analysis-line record (once).
void ana_LoadSnapshot(CktCircuit* ckt, int flag);
int ana_ApplySnapshot(CktCircuit* ckt, int index);
// Number of loaded records; the time of one.
int ana_SnapshotCount(CktCircuit* ckt);
bool ana_SnapshotTime(CktCircuit* ckt, int index, double* time);
