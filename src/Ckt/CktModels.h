#pragma once
// Models and instances of a circuit: host data hung on every record, the
// per-type model lists, lookup by name, iteration, connection and deletion.
// The record heads (GENmodel, GENinstance) are in Ckt/CktDeviceAbi.h.

#include <cstdint>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"

struct CktCircuit;
struct CktNode;
struct ParamExpressionList;  // the expression subsystem's list {head, count, flag}
struct IFdevice;

// Statistical tolerance of one model parameter.
struct ModelTolerance {
    double tolValue = 0.0;
    double matchValue = 0.0;
    int32_t paramId = 0;
    uint8_t tolGiven = 0;
    uint8_t matchGiven = 0;
    ModelTolerance* next = nullptr;
};
struct ModelToleranceList {
    ModelTolerance* head = nullptr;
    int32_t count = 0;
};

// Host-owned data of a model (host callbacks 38 and 39).
struct ModelHostData {
    int32_t unlisted = 0;  // nonzero hides the model from ckt_FindModel
    uint8_t toleranceCopy = 0;
    uint8_t ownsGivenFlags = 0;
    uint8_t modelFlag = 0;
    ModelToleranceList* tolerances = nullptr;
    ParamExpressionList* expressions = nullptr;
    uint8_t* givenFlags = nullptr;
    int32_t givenFlagCount = 0;       // bytes behind givenFlags
    const char* groupName = nullptr;  // interned; alternatives for model switching
    int32_t recordSize = 0;           // bytes of the model record (bounds of the offset store)
};

// What few instances have: their statistical values and the buffers freed
// with them. Made on first use (ckt_GetInstanceExtras), so that the host data
// every instance carries stays small.
struct InstanceExtras {
    double tol = 0.0;           // id 10000
    double match = 0.0;         // id 10001
    const char* lot = nullptr;  // interned, id 10004
    // Transient-noise source records of the numerical engine: one malloc'd
    // block, the count in front of the records.
    void* noiseSources = nullptr;
    void* ownedBuffer = nullptr;  // malloc'd
    // Non-convergence record of the numerical engine, freed through its own
    // function when the instance goes; only instances that failed to
    // converge have one.
    void* nonConvergence = nullptr;
    void (*nonConvergenceFree)(void* record) = nullptr;
    ParamExpressionList* expressions = nullptr;  // values given as expressions
};

// Host-owned data of an instance (host callbacks 36 and 37): what every
// instance needs, in 48 bytes, for there is one per instance; what few
// instances have lives in the extras. The host data of a record the circuit
// makes itself lies behind the record in the circuit's instance pool
// (`pooled`), with the state scratch behind it (`scratchPooled`); they go
// with the record.
struct InstanceHostData {
    InstanceExtras* extras = nullptr;  // tol, match, lot, owned buffers, non-convergence, expressions
    float* stateScratch = nullptr;
    uint8_t* givenFlags = nullptr;
    CktCircuit* circuit = nullptr;
    int32_t recordSize = 0;          // bytes of the instance record (bounds of the offset store)
    uint16_t stateScratchCount = 0;  // at most kMaxHostCount of the scratch's reals
    uint16_t givenFlagCount = 0;     // bytes behind givenFlags, at most kMaxHostCount
    uint8_t tolGiven = 0;
    uint8_t matchGiven = 0;
    uint8_t ownsGivenFlags = 0;
    uint8_t hidden = 0;  // reports no current outputs
    uint8_t createFlag = 0;
    uint8_t pooled = 0;
    uint8_t scratchPooled = 0;

    // The counts are bounds: a larger scratch or flag area is used only up
    // to this many, never beyond what it holds.
    static constexpr int32_t kMaxHostCount = 65535;
    static uint16_t boundedCount(int32_t n) {
        return static_cast<uint16_t>(n < 0 ? 0 : (n > kMaxHostCount ? kMaxHostCount : n));
    }
};
static_assert(sizeof(InstanceHostData) <= 48, "one per instance: keep it small");

// The instance's extras, made when it has none.
InstanceExtras* ckt_GetInstanceExtras(InstanceHostData* data);
// Its statistical values: 0 (and no lot) when never given.
// The instance's expression list, or null.
inline ParamExpressionList* ckt_InstanceExpressions(const InstanceHostData* d) {
    return d && d->extras ? d->extras->expressions : nullptr;
}
// The instance's non-convergence record, or null.
inline void* ckt_InstanceNonConvergence(const InstanceHostData* d) {
    return d && d->extras ? d->extras->nonConvergence : nullptr;
}
inline double ckt_InstanceTol(const InstanceHostData* d) { return d && d->extras ? d->extras->tol : 0.0; }
inline double ckt_InstanceMatch(const InstanceHostData* d) { return d && d->extras ? d->extras->match : 0.0; }
inline const char* ckt_InstanceLot(const InstanceHostData* d) { return d && d->extras ? d->extras->lot : nullptr; }

// Instance names of a circuit, rebuilt on lookup when dirty.
class InstanceLookupTable : public CktLocalData {
public:
    static constexpr const char* kClassName = "InstanceLookupTable";
    static constexpr int kBuckets = 1001;
    static int typeIndex;

    InstanceLookupTable();
    ~InstanceLookupTable() override;

    GENinstance* find(CktCircuit* circuit, const char* name);
    // Adds a new instance to a table that is up to date (a rebuild would find
    // it all the same); a dirty table is left for the next rebuild.
    void add(GENinstance* instance);
    // Gives the table's arrays back; the next lookup builds it again.
    void release();
    bool dirty = true;

private:
    // Entries sit in two arrays side by side, chained by index: no heap
    // block per name, and no padding behind each index (12 bytes an
    // instance, not 16). The name is the instance's own interned text, which
    // lives with the circuit.
    void rebuild(CktCircuit* circuit);
    void push(GENinstance* instance);
    std::vector<GENinstance*> instances_;
    std::vector<int32_t> next_;  // chain of each entry; -1 ends it
    int32_t buckets_[kBuckets];
};

InstanceLookupTable* ckt_GetInstanceLookupTable(CktCircuit* circuit);
void ckt_MarkInstancesDirty(CktCircuit* circuit);

// Hooks into the expression subsystem for parameter expressions; installed
// by it at start-up.  Without them expression values are not stored.
struct CktExpressionHooks {
    // True and *value when `text` names a .PARAM holding a plain number.
    bool (*getConstantParamValue)(CktCircuit* circuit, const char* text, double* value) = nullptr;
    // Adds {id, index, instance, model, text, mode} at the head of *list
    // (created on first use), replacing an entry with the same target.
    int (*addExpression)(ParamExpressionList** list, int32_t id, int32_t index, GENinstance* instance, GENmodel* model,
                         const char* text, int32_t mode) = nullptr;
    // Frees every entry (trees first) and the list.
    void (*freeList)(ParamExpressionList* list) = nullptr;
    // Calls fn for every entry whose skip byte is 0 (model copies).
    void (*forEachEntry)(ParamExpressionList* list, void (*fn)(void* ctx, int32_t id, int32_t index, const char* text),
                         void* ctx) = nullptr;
};
void ckt_SetExpressionHooks(const CktExpressionHooks& hooks);
const CktExpressionHooks& ckt_GetExpressionHooks();

// Host data (host callbacks 36 to 39).
InstanceHostData* ckt_NewInstanceHostData(CktCircuit* circuit);
int ckt_FreeInstanceHostData(InstanceHostData* data);
ModelHostData* ckt_NewModelHostData(void* unused);
int ckt_FreeModelHostData(ModelHostData* data);

int ckt_FindOrCreateModel(CktCircuit* circuit, int type, GENmodel** out, const char* name, const char* groupName,
                          const char* secondName, int modelFlag);
int ckt_CreateInstance(CktCircuit* circuit, GENmodel* model, GENinstance** out, const char* name, int createFlag);
int ckt_CreateHiddenInstance(CktCircuit* circuit, GENmodel* model, GENinstance** out, const char* name);
int ckt_FindModel(CktCircuit* circuit, int* type, GENmodel** model, const char* name);
int ckt_FindInstance(CktCircuit* circuit, int* type, GENinstance** out, const char* name);
int ckt_DeleteModel(CktCircuit* circuit, GENmodel* model);
void ckt_FreeModelList(CktCircuit* circuit, GENmodel** head);
int ckt_GetInstanceNames(GENinstance* instance, const char** name, const char** modelName);
int ckt_GetInstanceNodeNames(CktCircuit* circuit, GENinstance* instance, std::vector<const char*>& names);
int ckt_ConnectInstance(CktCircuit* circuit, GENinstance* instance, const std::vector<const char*>& nodeNames);
int ckt_ConnectInstance(CktCircuit* circuit, GENinstance* instance, const char* const* nodeNames, int count);
int ckt_SetInstanceNodes(CktCircuit* circuit, GENinstance* instance, const std::vector<CktNode*>& nodes);
int ckt_SetInstanceNodes(CktCircuit* circuit, GENinstance* instance, CktNode* const* nodes, int count);
GENinstance* ckt_NextInstance(CktCircuit* circuit, GENinstance* instance);
int ckt_NextInstanceInfo(CktCircuit* circuit, GENinstance* instance, GENinstance** next, const IFdevice** device,
                         const char** name);
int ckt_CollectInstances(CktCircuit* circuit, std::vector<GENinstance*>& list, int type);
int ckt_CollectModels(CktCircuit* circuit, std::vector<GENmodel*>& list, int type);
void ckt_AllocInstanceScratch(GENinstance* instance, int n);

// Device type of a model or instance (-1 for none).
inline int ckt_ModelType(const GENmodel* m) { return m ? m->typeIndex : -1; }
inline int ckt_InstanceType(const GENinstance* i) { return i && i->model ? i->model->typeIndex : -1; }
