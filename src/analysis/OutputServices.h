// What the analyses need of run control's result output and of circuit
// monitoring, as tables of services that those subsystems install; and the
// analysis-line record of the run in progress.
//
// Without installed services an analysis still runs: no output is opened,
// points go nowhere (answer 0), and the monitoring hooks do nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/brismol/JString.h"

struct CktCircuit;
struct JOB;
class AnalysisOutput;
struct SnapshotRecord;

// The record run control hands to the job runner for one analysis statement.
// Fields the analyses read so far; the job runner adds its own.
struct AnalysisLineRecord {
    FILE* listFile = nullptr;  // open list file of the run, or none
    JString resultGroupName;   // empty until the run named an operating-point group
    JString analysisCard;      // text of the analysis statement
    uint8_t localDataFlag = 0;
    // Set once the parameter log file was made in this run: the logs of the
    // run's later analyses append to it.
    uint8_t paramLogCreated = 0;
    JString outputFolder;  // folder and base name of the run's output files
    JString outputBaseName;
    uint8_t scriptsInEngine = 0;  // step scripts may run inside the engine
    uint8_t skipOperatingPoint = 0;
    // Snapshots: the open file written by this run, and the records loaded
    // from the snapshot file, in file order.
    FILE* snapshotFile = nullptr;
    std::vector<std::shared_ptr<SnapshotRecord>> snapshots;
    bool snapshotsLoaded = false;
    // The snapshot file's name was made up by the runner, not given by the
    // user: it may be created but an existing file of that name is left alone.
    uint8_t snapshotFileDerived = 0;
};

// The analysis-line record of the run in progress; a static empty record
// (no files, empty texts) while none is set.
AnalysisLineRecord* ana_GetAnalysisLine(CktCircuit* ckt);
// The record set for the run in progress, or null.
AnalysisLineRecord* ana_FindAnalysisLine(CktCircuit* ckt);
// Set by the job runner for the duration of a run; null goes back to the empty record.
void ana_SetAnalysisLine(CktCircuit* ckt, AnalysisLineRecord* record);

// One output quantity: an equation's name, internal flag and kind
// (3 branch current, 2 voltage; or a physical type code).
struct OutputRecord {
    const char* name = nullptr;
    uint8_t internal = 0;
    int32_t kind = 0;
};

// What an analysis fills to open its output (field order of run control's record).
// What an output holds, as its request carries it and the printout reads it.
enum OutputCode : int32_t {
    OutputCodeOp = 1,
    OutputCodeDc = 2,
    OutputCodeAc = 3,
    OutputCodeTran = 4,
    OutputCodeNoise = 5,
    OutputCodePz = 6,
    OutputCodeSens = 7,
    OutputCodeTf = 8,
};

// The value type of an output's values and of its reference value.
enum OutputValueType : int32_t {
    OutputValueReal = 4,
    OutputValueComplex = 8,
};

struct OutputRequest {
    CktCircuit* circuit = nullptr;
    JOB* job = nullptr;
    AnalysisOutput* output = nullptr;  // filled in by the open
    void* owner = nullptr;             // the circuit's netlist deck
    const char* label = nullptr;       // the job's label
    const char* referenceName = nullptr;
    const char* userRunName = nullptr;
    const OutputRecord* records = nullptr;
    const char* analysisName = nullptr;  // descriptor name
    const char* divisionName = nullptr;
    int32_t referenceValueType = OutputValueReal;
    int32_t outputCount = 0;
    int32_t valueType = OutputValueReal;
    int32_t referencePhysType = 0;
    int32_t domainCode = 0;
    uint8_t noOutputInDivision = 0;
    uint8_t operatingPoint = 0;  // the group is named "op"
    uint8_t divisionValue = 0;
    uint8_t localData = 0;
    int32_t kindCode = 0;   // an OutputCode
    JString groupName;      // filled in by the open
    JString dcopGroupText;  // filled in by the open
};

// The request of an output of one real value per circuit equation against a
// real reference, the records named as the equations' nodes and branches.
// The caller sets what its output adds (reference name, run name, ...) and
// opens `request` while this object lives: the records point into it.
class EquationOutputRequest {
public:
    EquationOutputRequest(CktCircuit* ckt, JOB* job, const char* analysisName, int32_t kindCode);
    ~EquationOutputRequest();
    EquationOutputRequest(const EquationOutputRequest&) = delete;
    EquationOutputRequest& operator=(const EquationOutputRequest&) = delete;

    OutputRequest request;

private:
    std::vector<OutputRecord> records_;
};

// Run control's result output.
struct AnalysisOutputServices {
    // 0, or 32 when the output could not be initialised; stores the output in the request.
    int (*openOutput)(OutputRequest* request) = nullptr;
    // Appends one point: `count` values, real parts in `real` and, for a
    // complex point, imaginary parts in `imag` (null for a real point).
    // 0, or 64 when writing failed; 0 for a null output.
    int (*writePoint)(CktCircuit* ckt, AnalysisOutput* output, double reference, const double* real, const double* imag,
                      int count, uint8_t flag) = nullptr;
    // Finishes and deletes the output (nothing for none); 0.
    int (*closeOutput)(AnalysisOutput* output, AnalysisLineRecord* line) = nullptr;
    // Finishes the output but keeps it, so that a run extended later (a
    // transient given a new stop time) appends to it; 0.
    int (*finishOutputKeep)(AnalysisOutput* output, AnalysisLineRecord* line) = nullptr;
    // Appends `count` pairs to the output's vector of that name that a
    // device writes itself: its own reference values and its values; 0.
    int (*writeVector)(CktCircuit* ckt, AnalysisOutput* output, const char* name, const double* reference,
                       const double* values, int count) = nullptr;
    // Has the front end run a step script of a run whose results are its,
    // waiting until it has; null while there is no front-end link.
    void (*runFrontEndScript)(const char* script) = nullptr;
};
void ana_SetOutputServices(const AnalysisOutputServices& services);
const AnalysisOutputServices& ana_GetOutputServices();

// Circuit monitoring's per-point and report hooks.
struct AnalysisMonitorServices {
    // Safe-operating-area check of one output point (mode, x).
    void (*checkPoint)(CktCircuit* ckt, int mode, double x) = nullptr;
    // The per-device operating-point tables of the operating-point report.
    void (*writeOperatingPoints)(CktCircuit* ckt, FILE* file) = nullptr;
    // The device parameter tables, into the list file once the circuit is
    // set up for an analysis.
    void (*writeDeviceParameters)(CktCircuit* ckt) = nullptr;
    // The Monte Carlo parameter log, written over the steps of a Monte Carlo
    // or case run (option noMcLog turns it off).
    void (*openParamLog)(CktCircuit* ckt) = nullptr;
    void (*writeParamLogRun)(CktCircuit* ckt, bool lastStep, int run, int seed) = nullptr;
    void (*closeParamLog)(CktCircuit* ckt) = nullptr;
    // The random-variable table, boxed, into the list file.
    void (*writeRandomVarTable)(CktCircuit* ckt, FILE* file) = nullptr;
};
void ana_SetMonitorServices(const AnalysisMonitorServices& services);
const AnalysisMonitorServices& ana_GetMonitorServices();

// Run control's poll: where a pause or abort request reaches a running
// analysis. True when the run is to stop; `resumable` says whether the
// analysis could continue from this point after a pause. Without it no
// request ever arrives.
struct AnalysisRunServices {
    bool (*pollRunStatus)(AnalysisOutput* output, bool resumable) = nullptr;
    // Where run control tells a stop from a pause: 0, E_PAUSE (the analysis
    // can go on from here later) or E_USERABORT. Used in place of the poll
    // above when installed.
    int (*pollRunCode)(AnalysisOutput* output, bool resumable) = nullptr;
};
void ana_SetRunServices(const AnalysisRunServices& services);
const AnalysisRunServices& ana_GetRunServices();
// Polls through the installed service: E_USERABORT when the run is to stop,
// else 0. The operating-point strategies poll after every step, not
// resumably: a pause there can only end in an abort.
int ana_PollRun(CktCircuit* ckt, bool resumable);

// Thin calls through the installed services (what the analyses use).
int ana_OpenAnalysisOutput(OutputRequest* request);
int ana_WriteOutputPoint(CktCircuit* ckt, AnalysisOutput* output, double reference, const double* real,
                         const double* imag, int count, uint8_t flag);
int ana_CloseAnalysisOutput(AnalysisOutput* output, AnalysisLineRecord* line);
// A device's own vector of the output of the circuit's current job: `count`
// reference values (its own scale) and as many values. 2 when the circuit
// has no current job or the job no output.
int ana_WriteDeviceOutput(CktCircuit* ckt, const char* name, const double* reference, const double* values,
                          int count);
// Offers the request for the samples of an event-driven output to the
// co-simulators, asking outside a transient point for the present value
// only; true when one took it.
struct ExtVudOutputRequest;
bool ana_RequestExtVudOutput(CktCircuit* ckt, const char* name, ExtVudOutputRequest* request);
// True when the output was finished and kept; false when the installed
// services cannot keep it (it was closed, and the caller drops it).
bool ana_FinishAnalysisOutputKeep(AnalysisOutput* output, AnalysisLineRecord* line);
