/*
 * Creates, resets and destroys circuit records and keeps the process-wide list of live ones.
 * ckt_NewCircuit() makes the option record first, because the constructor stores pointers into it,
 * then adds the model arrays, defaults and statistics, resets the solution and has the engine make
 * the matrix last. ckt_DeleteCircuit() releases models, matrix, local data and jobs before the
 * destructor frees what the constructor made. Matrix and job work goes through the engine's
 * service pointers, which are tested before each call.
 */
#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Ckt/CktLocalData.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ExtSim.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/JString.h"

// ---------------------------------------------------------------------------
// Growable arrays and statistics

template <class T>
void CktGrowArray<T>::init(int32_t n) {
    // Old contents are discarded, not carried over. A size of zero or less still allocates one
    // element but leaves count at 0, so data is null only when the allocation failed.
    release();
    if (n < 0) n = 0;
    capacity = n > 0 ? n : 1;
    data = static_cast<T*>(malloc(sizeof(T) * static_cast<size_t>(capacity)));
    if (!data) {
        capacity = 0;
        return;
    }
    for (int32_t i = 0; i < capacity; ++i) data[i] = zeroFill ? T{} : fillValue;
    count = n;
}

template <class T>
T& CktGrowArray<T>::at(int32_t index) {
    static T scratch{};
    if (index < 0) return scratch;
    if (index >= capacity) {
        // With count and capacity both 10, index 10 gives 10 + 1 + 5 = 16 slots and count becomes
        // 11. The block may move, so references from earlier calls must not be kept across a
        // growth.
        int32_t newCap = index + 1 + count / 2;
        T* grown = static_cast<T*>(realloc(data, sizeof(T) * static_cast<size_t>(newCap)));
        if (!grown) return scratch;
        for (int32_t i = capacity; i < newCap; ++i) grown[i] = zeroFill ? T{} : fillValue;
        data = grown;
        capacity = newCap;
    }
    if (index >= count) count = index + 1;
    return data[index];
}

template <class T>
void CktGrowArray<T>::release() {
    free(data);
    data = nullptr;
    count = capacity = 0;
}

// The member bodies are visible only in this source, so another element type needs its own line
// here to link. Elements are moved by realloc(), which limits T to trivially copyable types.
template struct CktGrowArray<double>;
template struct CktGrowArray<int32_t>;

// The per-type arrays are freed with the record (they used to be left behind).
CktStatistics::~CktStatistics() {
    perTypeReals.release();
    perTypeBytes.release();
}

// ---------------------------------------------------------------------------
// Device type list

void DeviceTypeList::rebuild(CktCircuit* circuit) {
    // Two passes: the first counts the types with models so the array can be allocated at its
    // exact size, the second fills it. With no models, types is null and count is 0.
    int32_t n = 0;
    for (int t = 0; t < circuit->deviceTypeCount; ++t)
        if (circuit->models[t]) ++n;
    free(types);
    types = n > 0 ? static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(n))) : nullptr;
    count = 0;
    if (!types) return;
    for (int t = 0; t < circuit->deviceTypeCount; ++t)
        if (circuit->models[t]) types[count++] = t;
}

DeviceTypeList::~DeviceTypeList() { free(types); }

void ckt_InvalidateDeviceTypeList(CktCircuit* circuit) {
    // Only the flag is dropped; the array keeps its old types until rebuild() refills it.
    if (circuit && circuit->deviceTypeList) circuit->deviceTypeList->valid = 0;
}

// ---------------------------------------------------------------------------
// Engine services

namespace {
CktEngineServices g_engine;

struct CircuitListNode {
    CktCircuit* circuit;
    CircuitListNode* next;
};
CircuitListNode* g_circuitHead = nullptr;
int g_circuitCount = 0;

CktListFile g_listFile;

void releaseListFile() {
    for (int32_t i = g_listFile.entryCount - 1; i >= 0; --i)
        for (void*& b : g_listFile.entries[i].buffers) {
            free(b);
            b = nullptr;
        }
    free(g_listFile.entries);
    g_listFile.entries = nullptr;
    g_listFile.entryCount = g_listFile.entryCapacity = 0;
    for (char*& t : g_listFile.texts) {
        free(t);
        t = nullptr;
    }
    for (auto& s : g_listFile.streams) {
        if (s.stream) fclose(static_cast<FILE*>(s.stream));
        s.stream = nullptr;
        free(s.fileName);
        s.fileName = nullptr;
    }
}

void initListFile() {
    // Every circuit's constructor calls this, so the flag keeps the entries from being allocated
    // twice and the exit handler from being registered twice.
    if (g_listFile.initialised) return;
    g_listFile.initialised = 1;
    g_listFile.entryCapacity = 5;
    g_listFile.entries = static_cast<CktListFile::Entry*>(calloc(5, sizeof(CktListFile::Entry)));
    atexit(releaseListFile);
}
}  // namespace

// The whole record is replaced, so a service left null in the new set is withdrawn even if an
// earlier set had it.
void ckt_SetEngineServices(const CktEngineServices& services) { g_engine = services; }
const CktEngineServices& ckt_GetEngineServices() { return g_engine; }
CktListFile* ckt_GetListFileRecord() { return &g_listFile; }

FILE* ckt_GetListFileStream(CktCircuit* circuit) {
    // A null circuit, or one without a record of its own, falls back to the process-wide record.
    CktListFile* lf = circuit && circuit->listFile ? circuit->listFile : &g_listFile;
    return static_cast<FILE*>(lf->streams[0].stream);
}

// ---------------------------------------------------------------------------
// Node storage beyond the records held inside the circuit

struct CktCircuit::NodeBlock {
    static constexpr int kSize = 256;
    CktNode nodes[kSize];
    int used = 0;
    NodeBlock* next = nullptr;
};

CktNode* CktCircuit::takeNodeRecord() {
    if (nodePoolUsed < kCktNodePoolSize) return &nodePool[nodePoolUsed++];
    // Only the newest block, at the head of the chain, can have free slots; after 256 records a
    // new one goes in front. Blocks are never resized or moved, so a CktNode pointer stays valid
    // until the circuit is destroyed.
    if (!nodeOverflow || nodeOverflow->used == NodeBlock::kSize) {
        NodeBlock* b = new NodeBlock();
        b->next = nodeOverflow;
        nodeOverflow = b;
    }
    return &nodeOverflow->nodes[nodeOverflow->used++];
}

const char* CktCircuit::titleText() const { return title ? title->c_str() : ""; }

// ---------------------------------------------------------------------------
// Construction and teardown

CktCircuit::CktCircuit(CktOptions* optionRecord) : CKTdeviceInterface{} {
    // These pointers look into the option record, so later option changes show through them at
    // once, whereas gmin is a copy and must be refreshed by hand. The record must come from new,
    // as the destructor deletes it.
    abstolRef = &optionRecord->abstol;
    reltolRef = &optionRecord->reltol;
    mosGminRef = &optionRecord->mosGmin;
    oldMosGminRef = &optionRecord->oldMosGmin;
    tnomRef = &optionRecord->tnom;
    oldMosNoiseRef = &optionRecord->oldMosNoise;
    gmin = optionRecord->gmin;
    deviceTypeCount = dev_GetDeviceCount();
    typeData =
        static_cast<void**>(calloc(static_cast<size_t>(deviceTypeCount > 0 ? deviceTypeCount : 1), sizeof(void*)));

    options = optionRecord;
    deviceTypeList = new DeviceTypeList();

    title = new JString();
    optionsAlias = optionRecord;
    deflRef = &optionRecord->defl;
    defwRef = &optionRecord->defw;

    initListFile();
    listFile = &g_listFile;

    // New circuits go in at the head, which is what makes ckt_GetCurrentCircuit() return the
    // newest one.
    g_circuitHead = new CircuitListNode{this, g_circuitHead};
    ++g_circuitCount;

    temperature = kDefaultTemperature;
    int created = 1;
    // The hook runs inside the constructor, when models, statistics and matrix are still null.
    executeAutoFunction("CktCreated", &created);
}

CktCircuit::~CktCircuit() {
    // Runs first, while the circuit is still listed and its title and options still exist.
    executeAutoFunction("CktCreated", nullptr);
    // p points at the link that leads to the node, so the head needs no special case: removing B
    // from C, B, A writes A into C's next field.
    for (CircuitListNode** p = &g_circuitHead; *p;) {
        if ((*p)->circuit == this) {
            CircuitListNode* dead = *p;
            *p = dead->next;
            delete dead;
            --g_circuitCount;
        } else {
            p = &(*p)->next;
        }
    }
    delete title;
    title = nullptr;
    delete options;
    options = optionsAlias = nullptr;
    delete deviceTypeList;
    deviceTypeList = nullptr;
    while (nodeOverflow) {
        NodeBlock* b = nodeOverflow;
        nodeOverflow = b->next;
        delete b;
    }
    free(typeData);
    typeData = nullptr;
}

int ckt_NewCircuit(CktCircuit** out, const char* titleText, void* owner, int sizeHint) {
    // Cleared first and set only at the end, so the caller's pointer never shows a half-built
    // circuit.
    if (out) *out = nullptr;
    CktOptions* options = new CktOptions();  // zero-filled
    CktCircuit* c = new CktCircuit(options);

    c->sizeHint = sizeHint;
    const size_t n = static_cast<size_t>(c->deviceTypeCount > 0 ? c->deviceTypeCount : 1);
    c->models = static_cast<GENmodel**>(calloc(n, sizeof(GENmodel*)));
    c->parkedModels = static_cast<GENmodel**>(calloc(n, sizeof(GENmodel*)));
    c->nodeList = nullptr;
    c->nextNodeNumber = 1;
    *c->title = titleText ? titleText : "";
    c->buildWord = 0;
    c->owner = owner;

    ckt_SetDefaultOptions(c);
    // The head's gmin was taken from the still empty record by the constructor.
    c->gmin = options->gmin;

    c->statistics = new CktStatistics();
    c->statistics->perTypeReals.init(c->deviceTypeCount);
    c->statistics->perTypeBytes.init(c->deviceTypeCount);

    ckt_AllocLocalDataSlots(c);
    ckt_ExtVudCircuitCreated(c);
    // The matrix does not exist yet, so this reset finds no equations and leaves solverState at
    // VectorsMissing.
    ckt_ResetSolution(c);
    if (g_engine.createMatrix) g_engine.createMatrix(c);

    if (out) *out = c;
    return 0;
}

int ckt_ResetCircuit(CktCircuit* circuit) { return ckt_ResetSolution(circuit); }

int ckt_ResetSolution(CktCircuit* c) {
    if (!c) return 0;
    c->ptaActive = 0;
    const int size = (c->matrix && g_engine.matrixSize) ? g_engine.matrixSize(c->matrix) : 0;
    if (c->matrix && size > 0) {
        // The vectors have one slot more than there are equations: 4 equations clear 5 slots.
        const size_t bytes = static_cast<size_t>(size + 1) * sizeof(rhsDouble);
        for (rhsDouble* v : {c->rhs, c->rhsOld, c->irhs, c->rhsSpare})
            if (v) memset(static_cast<void*>(v), 0, bytes);
    }
    for (double* s : c->states)
        if (s && c->stateCount > 0) memset(s, 0, sizeof(double) * static_cast<size_t>(c->stateCount));
    if (!c->matrix || size <= 0) c->solverState = NumericState::VectorsMissing;
    c->time = 0.0;
    c->timeStep = 0.0;
    c->mode = 0;
    c->engineCountA = 0;
    c->nonConvergenceCount = 0;
    for (double& v : c->integCoeffs) v = 0.0;
    for (double& v : c->stepHistory) v = 0.0;
    c->resetWords = CktResetWords{};
    // Full source strength is 1.0, so this factor must not be zeroed with the rest.
    c->sourceFactor = 1.0;
    c->integOrder = 1;
    ckt_NotifyLocalDataReset(c);
    return 0;
}

int ckt_DeleteCircuit(CktCircuit* c) {
    if (!c) return 0;
    for (int t = 0; t < c->deviceTypeCount; ++t) {
        // Noted before the lists are freed, so that the type's own data is released only for types
        // that had active or parked models. That callback needs typeData, which the destructor
        // frees later.
        const bool had = (c->models && c->models[t]) || (c->parkedModels && c->parkedModels[t]);
        if (c->models) ckt_FreeModelList(c, &c->models[t]);
        if (c->parkedModels) ckt_FreeModelList(c, &c->parkedModels[t]);
        if (had) {
            SPICEdev* dev = dev_GetDevice(t);
            if (dev->DEVtypeDataFree) dev->DEVtypeDataFree(c, t);
        }
    }
    if (c->matrix && g_engine.destroyMatrix) g_engine.destroyMatrix(c);
    c->matrix = nullptr;

    // Node records are not freed one by one; they sit in the circuit's pool and overflow blocks,
    // which go with the destructor.
    c->nodeList = nullptr;
    c->irhs = c->rhs = c->rhsOld = nullptr;
    c->rhsSpare = nullptr;

    free(c->engineBuffer);
    c->engineBuffer = nullptr;
    free(c->eqMaxima);
    c->eqMaxima = nullptr;
    delete c->statistics;
    c->statistics = nullptr;

    ckt_ExtVudCircuitDeleted(c);
    ckt_DeleteLocalData(c);

    free(c->models);
    c->models = nullptr;
    free(c->parkedModels);
    c->parkedModels = nullptr;

    // Without the engine's services a job cannot be freed here; the pointers
    // are only dropped.
    if (g_engine.freeJob) {
        if (c->currentJob) g_engine.freeJob(c->currentJob);
        if (c->sweepJob) g_engine.freeJob(c->sweepJob);
    }
    c->currentJob = c->sweepJob = nullptr;

    delete c;
    return 0;
}

// After the newest circuit is deleted, the one created before it becomes current again.
CktCircuit* ckt_GetCurrentCircuit() { return (g_circuitCount > 0 && g_circuitHead) ? g_circuitHead->circuit : nullptr; }

int ckt_GetCircuitCount() { return g_circuitCount; }

int ckt_FindJob(CktCircuit* c, JOB** out, const char* name) {
    if (out) *out = nullptr;
    if (!c) return E_NOTFOUND;
    const char* want = name ? name : "";
    auto nameOf = [](JOB* job) -> const char* {
        // Without the jobName service every job counts as unnamed, so only an empty or null
        // request can match.
        const char* n = g_engine.jobName ? g_engine.jobName(job) : nullptr;
        return n ? n : "";
    };
    // Case is ignored, so "tran" finds "TRAN". An empty request takes the current job whatever its
    // name, but the sweep job only if that has no name either.
    if (c->currentJob && (want[0] == '\0' || strcasecmp(want, nameOf(c->currentJob)) == 0)) {
        if (out) *out = c->currentJob;
        return 0;
    }
    if (c->sweepJob && strcasecmp(want, nameOf(c->sweepJob)) == 0) {
        if (out) *out = c->sweepJob;
        return 0;
    }
    return E_NOTFOUND;
}

int ckt_FindBranch(CktCircuit* c, const char* instanceName) {
    if (!c || !c->models) return 0;
    for (int t = 0; t < c->deviceTypeCount; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVfindBranch || !c->models[t]) continue;
        // Types are asked in index order and the first non-zero answer wins; 0 means the type has
        // no such branch, so the search goes on.
        if (int branch = dev->DEVfindBranch(c, c->models[t], instanceName)) return branch;
    }
    return 0;
}
