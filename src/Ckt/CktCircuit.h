#pragma once
// One circuit: the record that every device callback, analysis, expression
// evaluation and netlist stage receives.  The first part is the
// device-visible head (CKTdeviceInterface, a binary contract with device
// libraries); the rest is private to the engine.
//
// Ownership: the circuit owns its option record, models and instances,
// nodes, statistics, matrix, jobs and every CktLocalData object.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktRecordPool.h"

struct CktOptions;
struct JOB;
struct SparseMatrix;
struct IFparm;
struct SpElement;
class JString;
class CktLocalData;

// Growable array {data, count, capacity, zero-fill flag, fill value}.
template <class T>
struct CktGrowArray {
    T* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    uint8_t zeroFill = 1;
    T fillValue{};

    // Sizes the array to n entries of the fill value.
    void init(int32_t n);
    // Makes index valid, growing to (needed + half the old length).
    T& at(int32_t index);
    void release();
};

// Run statistics (labels are those of the "Analysis statistics" report).
struct CktStatistics {
    int32_t iteration = 0;
    double diagGmin = 0.0;
    int32_t totalIterations = 0;       // "Total iterations"
    int32_t tranIterations = 0;        // "Transient iterations"
    int32_t ji2Iterations = 0;         // "JI2 Iterations"
    int32_t diagGminIterations = 0;    // "Diag. GMIN stepping iterations"
    int32_t sourceStepIterations = 0;  // "Source stepping iterations"
    int32_t ptaIterations = 0;         // "PTA iterations"
    int32_t statCountA = 0;
    int32_t tranTimePoints = 0;      // "Transient timepoints"
    int32_t acceptedTimePoints = 0;  // "Accepted timepoints"
    int32_t statCountB = 0;
    double analysisTime = 0.0;   // "Total analysis time"
    double tranTime = 0.0;       // "Transient time"
    double loadTime = 0.0;       // "Load time"
    double luTime = 0.0;         // "L-U decomposition time"
    double solveTime = 0.0;      // "Matrix solve time"
    double reorderTime = 0.0;    // "Matrix reordering time"
    double tranLuTime = 0.0;     // "Transient L-U decomp time"
    double tranSolveTime = 0.0;  // "Transient solve time"
    double statTimeA = 0.0;
    double statTimeB = 0.0;
    double initTime = 0.0;  // "Simulator initialise time"
    double statTimeC = 0.0;
    double dataWriteTime = 0.0;      // "Data write time"
    int32_t juncGminIterations = 0;  // "Junc. GMIN stepping iterations"
    int32_t fillIns = 0;             // "Number of matrix fill ins"
    int32_t initialElements = 0;     // "Number of initial matrix elements"
    int32_t writeBufferFaults = 0;   // "Number of write buffer faults"
    int32_t rejectedTimePoints = 0;  // transient attempts that were not accepted
    // Not in the record: in-order factorisations left out because the load
    // gave the matrix exactly the values of the factors it already held.
    int32_t refactorsSkipped = 0;
    CktGrowArray<double> perTypeReals;
    CktGrowArray<int32_t> perTypeBytes;  // model and instance bytes per type

    ~CktStatistics();
};

// Device types that have active models, in ascending index order.
struct DeviceTypeList {
    int32_t* types = nullptr;
    int32_t count = 0;
    uint8_t valid = 0;

    // Refills from the active model lists; leaves `valid` alone.
    void rebuild(CktCircuit* circuit);
    ~DeviceTypeList();
};

// Process-wide list-file record shared by every circuit.  Written and read
// by the run control and the output code.
struct CktListFile {
    struct StreamSlot {
        void* stream = nullptr;  // FILE* or a stream object of the run control
        char* fileName = nullptr;
    };
    struct Entry {
        void* buffers[3] = {nullptr, nullptr, nullptr};  // malloc'd, owned
    };
    StreamSlot streams[2];
    char* texts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    Entry* entries = nullptr;
    int32_t entryCount = 0;
    int32_t entryCapacity = 0;
    int32_t counters[4] = {0, 0, 0, 0};
    uint8_t initialised = 0;
};

// Numerical-engine state cleared by every reset.
struct CktResetWords {
    uint64_t wordA = 0;
    uint8_t byteA = 0;
    int32_t wordB = 0;
    int32_t wordC = 0;
    uint64_t wordD = 0;
};

struct CktCircuit : CKTdeviceInterface {
    CktOptions* options = nullptr;
    GENmodel** models = nullptr;        // active model list per device type
    GENmodel** parkedModels = nullptr;  // parked by automatic model switching
    DeviceTypeList* deviceTypeList = nullptr;
    CktNode* nodeList = nullptr;  // ground first, then creation order
    int32_t nextNodeNumber = 1;
    CktNode nodePool[kCktNodePoolSize];
    JString* title = nullptr;
    void* owner = nullptr;  // the netlist deck that made the circuit
    int32_t sizeHint = 0;
    JOB* currentJob = nullptr;
    JOB* sweepJob = nullptr;
    CktOptions* optionsAlias = nullptr;
    CktListFile* listFile = nullptr;
    const double* deflRef = nullptr;
    const double* defwRef = nullptr;
    int32_t integMethod = 0;  // 1 trapezoidal, 2 Gear
    SparseMatrix* matrix = nullptr;
    rhsDouble* rhsSpare = nullptr;
    rhsDouble* engineBuffer = nullptr;  // (equations + 1) slots, malloc'd
    float* eqMaxima = nullptr;          // one per equation, malloc'd
    int32_t stateCount = 0;
    uint32_t solverState = 0;
    int32_t buildWord = 0;
    int32_t integOrder = 0;
    CktStatistics* statistics = nullptr;
    CktResetWords resetWords;
    CktLocalData** localData = nullptr;
    int32_t localDataCount = 0;  // slots in localData

    // Node records beyond the pool: blocks that live as long as the circuit.
    struct NodeBlock;
    NodeBlock* nodeOverflow = nullptr;
    int32_t nodePoolUsed = 0;
    // Instance records the circuit makes itself, with their host data: a
    // pool per device type, so that a type's records lie together for its
    // load pass.
    std::vector<std::unique_ptr<CktRecordPool>> instancePools;
    // Moves on with every change to the node list or to a node's equation,
    // kind, tolerance or convergence flags, so that what the engine keeps of
    // the nodes can tell it is out of date.
    uint32_t nodeRevision = 0;
    // Set once any instance is given a value as an expression: until then
    // the evaluation of instance expressions has no record to visit.
    bool instanceExpressionsGiven = false;
    // Set by a transient for the operating point it starts from (not under
    // UIC): a load with a deferred charges pass (dev_DeferredChargesPass)
    // may skip its charges, which that pass completes before the states are
    // copied for the first step.
    bool opChargesDeferred = false;

    explicit CktCircuit(CktOptions* optionRecord);
    ~CktCircuit();
    CktCircuit(const CktCircuit&) = delete;
    CktCircuit& operator=(const CktCircuit&) = delete;

    // A fresh node record (kind still NODE_FREE); never fails.
    CktNode* takeNodeRecord();
    // Text of the title ("" when none).
    const char* titleText() const;
};

// Services of the numerical engine that the circuit calls.  The analysis
// library installs them at start-up; without them the circuit has no matrix
// and jobs are only forgotten, never freed.
struct CktEngineServices {
    int (*createMatrix)(CktCircuit* circuit) = nullptr;    // sets circuit->matrix
    void (*destroyMatrix)(CktCircuit* circuit) = nullptr;  // clears circuit->matrix
    int (*matrixSize)(SparseMatrix* matrix) = nullptr;     // number of equations
    SpElement* (*getElement)(CktCircuit* circuit, int row, int column) = nullptr;
    void (*freeJob)(JOB* job) = nullptr;
    const char* (*jobName)(JOB* job) = nullptr;
    // Questions the expression code asks about the jobs; without them no job
    // sweeps anything and no run is a Monte Carlo or case run.
    // True when the job's flag parameter `keyword` ("temp", "freq") is set.
    bool (*jobSweeps)(JOB* job, const char* keyword) = nullptr;
    // True when the current or the sweep job has a non-zero monte count or case value.
    bool (*isMultiRun)(CktCircuit* circuit) = nullptr;
    // Records one non-convergence of an instance (values: up to four, or null).
    void (*noteNonConvergence)(CktCircuit* circuit, InstanceHostData* host, const double* values) = nullptr;
};
void ckt_SetEngineServices(const CktEngineServices& services);
const CktEngineServices& ckt_GetEngineServices();

// Circuit monitoring's readback lookup: the quantity `quantity` of the
// instance `instanceName` ("R1#value"), with what to ask and whether to
// negate it. Installed by the monitoring layer at start-up; without it
// expressions find no readback.
using CktReadbackLookup = bool (*)(CktCircuit* circuit, const char* instanceName, const char* quantity,
                                   GENinstance** instance, IFparm* parm, bool* negate, bool probeOnly);
void ckt_SetReadbackLookup(CktReadbackLookup lookup);

int ckt_NewCircuit(CktCircuit** out, const char* title, void* owner, int sizeHint);
int ckt_ResetCircuit(CktCircuit* circuit);
int ckt_ResetSolution(CktCircuit* circuit);
int ckt_DeleteCircuit(CktCircuit* circuit);
// Most recently created live circuit, or null.
CktCircuit* ckt_GetCurrentCircuit();
// Number of live circuits.
int ckt_GetCircuitCount();
// The current job (empty name or its name) or the sweep job of that name;
// E_NOTFOUND otherwise.
int ckt_FindJob(CktCircuit* circuit, JOB** out, const char* name);
// Branch equation of the named instance (host callback 23); 0 when none.
int ckt_FindBranch(CktCircuit* circuit, const char* instanceName);
void ckt_InvalidateDeviceTypeList(CktCircuit* circuit);

// The process-wide list-file record (initialised by the first circuit).
// Stream slot 0 is the run's list file (a FILE*), null while none is open.
CktListFile* ckt_GetListFileRecord();
FILE* ckt_GetListFileStream(CktCircuit* circuit);

inline CKTdeviceInterface* ckt_DeviceInterface(CktCircuit* circuit) { return circuit; }
// The circuit behind the head that device callbacks receive.
inline CktCircuit* ckt_FromDeviceInterface(CKTdeviceInterface* head) { return static_cast<CktCircuit*>(head); }
