/*
 * Creates, finds, connects, walks and frees the circuit's model and instance records. Each device
 * type has a singly linked list of models in the circuit, each model has a list of its instances,
 * and every record carries a pointer to host data. Creation checks the name, makes the record
 * through the device's callback or by itself, links it in and registers the name. Freeing reverses
 * this, and must unlink a model before its memory goes. Name lookup uses a hash table of borrowed
 * instance pointers, so whatever frees instances marks it dirty and the next lookup rebuilds it.
 */
#include "Ckt/CktModels.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktQueries.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "expr/NameSpace.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/Memory.h"

int InstanceLookupTable::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
// Its function pointers start out null, so the free functions below test freeList before calling
// it.
CktExpressionHooks g_exprHooks;

// Names are interned: the name space shares their texts.
void registerName(CktCircuit* circuit, const char* name, int kind) {
    expr_AddInternedNameKind(circuit, name, kind);
}

// Zeroed record from the circuit allocator (its blocks come zeroed).
void* newRecord(size_t bytes) { return tmalloc(bytes); }

// Terminal words an instance record of this type keeps behind its head.
int terminalWords(const SPICEdev* dev) {
    // Such a device reports its terminals through the callback, so no words are reserved behind
    // the head.
    if (dev->DEVterminalNode) return 0;
    // The larger count wins: 3 terminals and 4 connections reserve 4 words.
    return std::max(dev->DEVpublic.numTerminals, dev->DEVpublic.numConnections);
}

// Pools are made on first use. The vector holds them by pointer, so growing it for a higher type
// leaves earlier pool references valid.
CktRecordPool& instancePoolOf(CktCircuit* c, int type) {
    const auto slot = static_cast<size_t>(type);
    if (c->instancePools.size() <= slot) c->instancePools.resize(slot + 1);
    std::unique_ptr<CktRecordPool>& pool = c->instancePools[slot];
    if (!pool) pool = std::make_unique<CktRecordPool>();
    return *pool;
}

// A record goes back through the device's own free callback when it has
// one; else its host data and the record are freed here.
template <class Rec, class HostData>
void freeRecord(CktCircuit* circuit, void (*devFree)(CKTcircuit*, Rec*), Rec* record, int (*freeHostData)(HostData*)) {
    if (devFree) {
        devFree(circuit, record);
        return;
    }
    // Host data must go before the record, since the only pointer to it here lies in the record. A
    // device with its own free callback gets the record with its host data still attached.
    freeHostData(record->hostData);
    record->hostData = nullptr;
    txfree(record);
}

// Records of a type whose device neither makes nor frees them itself come
// from the type's pool, with their host data and state scratch behind them.
bool poolsRecords(const SPICEdev* dev) { return !dev->DEVinstCreate && !dev->DEVinstFree; }

// A pooled slot, from the descriptor alone: the record never smaller than
// the head and the terminal words behind it, whatever size the device
// declares; the host data at its own alignment; one 32-bit real per state.
struct PooledLayout {
    int32_t recordSize;
    size_t hostOffset;
    size_t scratchOffset;
    size_t total;
};
// Allocation and release both compute the layout afresh instead of storing it, so the descriptor's
// sizes, state count and terminal counts must not change while instances of the type exist.
PooledLayout pooledLayout(const SPICEdev* dev) {
    const int32_t minimum = static_cast<int32_t>(sizeof(GENinstance)) + 4 * terminalWords(dev);
    PooledLayout l;
    l.recordSize = std::max(dev->DEVinstSize, minimum);
    constexpr size_t hostAlign = alignof(InstanceHostData);
    // Rounds up to the next multiple of the alignment: with an alignment of 8, a 92-byte record
    // puts the host data at offset 96, and a 96-byte record leaves it there too.
    l.hostOffset = (static_cast<size_t>(l.recordSize) + hostAlign - 1) & ~(hostAlign - 1);
    l.scratchOffset = l.hostOffset + sizeof(InstanceHostData);
    // A negative state count takes no room. With host data of 48 bytes at offset 96, the scratch
    // starts at 144, and 3 states make a slot of 156 bytes.
    l.total = l.scratchOffset + static_cast<size_t>(std::max(dev->numStates, 0)) * sizeof(float);
    return l;
}

// A pooled record goes back to its type's pool. Its own host data is
// released in place; one put in its place since is freed as its own.
void freeInstance(CktCircuit* circuit, int type, SPICEdev* dev, GENinstance* inst) {
    if (!poolsRecords(dev)) {
        freeRecord(circuit, dev->DEVinstFree, inst, ckt_FreeInstanceHostData);
        return;
    }
    const PooledLayout l = pooledLayout(dev);
    // Found by its place in the slot, not through inst->hostData, because that pointer may have
    // been replaced since creation.
    auto* own = reinterpret_cast<InstanceHostData*>(reinterpret_cast<char*>(inst) + l.hostOffset);
    if (inst->hostData && inst->hostData != own) ckt_FreeInstanceHostData(inst->hostData);
    // The pooled flag keeps this call from deleting the struct itself; extras and owned flag bytes
    // are still freed. It has to run before the slot returns to the pool.
    ckt_FreeInstanceHostData(own);
    inst->hostData = nullptr;
    // An instance only ever moves between models of its own type.
    instancePoolOf(circuit, type).release(inst, l.total);
}

// Frees the instances first, then the model. It doesn't touch the list the model is in, so the
// caller must have unlinked it or be discarding the whole list.
void freeModel(CktCircuit* circuit, GENmodel* model) {
    SPICEdev* dev = dev_GetDevice(model->typeIndex);
    for (GENinstance* inst = model->firstInstance; inst;) {
        // Read before the free, after which inst can't be read.
        GENinstance* next = inst->next;
        freeInstance(circuit, model->typeIndex, dev, inst);
        inst = next;
    }
    // Cleared so that a device's DEVmodFree doesn't meet pointers to freed instances.
    model->firstInstance = nullptr;
    freeRecord(circuit, dev->DEVmodFree, model, ckt_FreeModelHostData);
}

// One pool slot: the zeroed record, its host data, then the state scratch.
GENinstance* newPooledInstance(CktCircuit* c, int type, const SPICEdev* dev) {
    const PooledLayout l = pooledLayout(dev);
    char* slot = static_cast<char*>(instancePoolOf(c, type).allocate(l.total));
    auto* inst = reinterpret_cast<GENinstance*>(slot);
    // Built in place inside the slot. The struct holds only plain values and pointers, so no
    // destructor has to run when the slot is given back.
    InstanceHostData* d = new (slot + l.hostOffset) InstanceHostData();
    d->circuit = c;
    d->pooled = 1;
    if (dev->numStates > 0) {
        d->stateScratch = reinterpret_cast<float*>(slot + l.scratchOffset);
        // The slot has room for every state, but the stored count stops at 65535.
        d->stateScratchCount = InstanceHostData::boundedCount(dev->numStates);
        // Keeps ckt_FreeInstanceHostData from passing an address inside the slot to free().
        d->scratchPooled = 1;
    }
    inst->hostData = d;
    return inst;
}

bool validType(const CktCircuit* c, int type) { return type >= 0 && type < c->deviceTypeCount; }

// Puts the records that `collect` gathers from one type, or from every type
// when `type` is -1, at the head of `list` in the order of the walk.
template <class Rec, class Collect>
void collectFromTypes(const CktCircuit* c, int type, std::vector<Rec*>& list, Collect collect) {
    // Gathered separately first, so that the entries already in the list stay together behind the
    // new ones. A type out of range gathers nothing and leaves the list as it was.
    std::vector<Rec*> found;
    if (type == -1)
        for (int t = 0; t < c->deviceTypeCount; ++t) collect(t, found);
    else if (validType(c, type))
        collect(type, found);
    // The reverse iterators give the result of putting each record at the front in turn: finding
    // A, B, C for a list holding X yields C, B, A, X.
    list.insert(list.begin(), found.rbegin(), found.rend());
}

}  // namespace

void ckt_SetExpressionHooks(const CktExpressionHooks& hooks) { g_exprHooks = hooks; }
const CktExpressionHooks& ckt_GetExpressionHooks() { return g_exprHooks; }

// ---------------------------------------------------------------------------
// Host data

InstanceHostData* ckt_NewInstanceHostData(CktCircuit* circuit) {
    InstanceHostData* d = new InstanceHostData();
    d->circuit = circuit;
    return d;
}

// Accepts null. Buffers are freed only where the flags say they are owned, and the pointers are
// cleared because pooled host data stays in its slot after this call.
int ckt_FreeInstanceHostData(InstanceHostData* d) {
    if (!d) return 0;
    if (!d->scratchPooled) free(d->stateScratch);
    d->stateScratch = nullptr;
    d->stateScratchCount = 0;
    if (d->ownsGivenFlags) free(d->givenFlags);
    d->givenFlags = nullptr;
    d->ownsGivenFlags = 0;
    // The lookup table keeps raw instance pointers and reads names through them, so it must not be
    // used as it is once an instance's host data goes.
    ckt_MarkInstancesDirty(d->circuit);
    if (d->extras) {
        if (d->extras->expressions && g_exprHooks.freeList) g_exprHooks.freeList(d->extras->expressions);
        if (d->extras->nonConvergence && d->extras->nonConvergenceFree)
            d->extras->nonConvergenceFree(d->extras->nonConvergence);
        free(d->extras->noiseSources);
        free(d->extras->ownedBuffer);
        delete d->extras;
        d->extras = nullptr;
    }
    // Pooled host data lives in its record's slot, which the record's free
    // gives back.
    if (!d->pooled) delete d;
    return 0;
}

// Returns null only for null host data; otherwise the extras are created on the first call and the
// same ones returned afterwards.
InstanceExtras* ckt_GetInstanceExtras(InstanceHostData* d) {
    if (!d) return nullptr;
    if (!d->extras) d->extras = new InstanceExtras();
    return d->extras;
}

ModelHostData* ckt_NewModelHostData(void*) { return new ModelHostData(); }

// Frees the tolerance entries, the expression list and the flags if owned, then the struct. The
// group name is interned and isn't freed here.
int ckt_FreeModelHostData(ModelHostData* d) {
    if (!d) return 0;
    if (d->tolerances) {
        for (ModelTolerance* t = d->tolerances->head; t;) {
            ModelTolerance* next = t->next;
            delete t;
            t = next;
        }
        delete d->tolerances;
    }
    if (d->expressions && g_exprHooks.freeList) g_exprHooks.freeList(d->expressions);
    if (d->ownsGivenFlags) free(d->givenFlags);
    delete d;
    return 0;
}

// ---------------------------------------------------------------------------
// Instance lookup

InstanceLookupTable::InstanceLookupTable() { std::fill(std::begin(buckets_), std::end(buckets_), -1); }

// The entries are borrowed, so no instance is freed with the table.
InstanceLookupTable::~InstanceLookupTable() = default;

// Puts the entry at the front of its bucket's chain. The first entry of a bucket, at index 0, gets
// next -1 and becomes the head; a second one at index 1 gets next 0 and becomes the head in turn.
// Among equal names, the one pushed last is therefore found first. The instance must have a name.
void InstanceLookupTable::push(GENinstance* inst) {
    int32_t& head = buckets_[sp_HashValue(inst->name) % kBuckets];
    instances_.push_back(inst);
    next_.push_back(head);
    head = static_cast<int32_t>(instances_.size() - 1);
}

void InstanceLookupTable::add(GENinstance* inst) {
    if (dirty || !inst || !inst->name) return;
    push(inst);
}

void InstanceLookupTable::release() {
    // Swapping with an empty vector gives the memory back, which clear() need not do. The buckets
    // keep old indices, but the dirty flag makes the next find reset them before they are read.
    std::vector<GENinstance*>().swap(instances_);
    std::vector<int32_t>().swap(next_);
    dirty = true;
}

// Walks all models twice, first to count the named instances and then to push them, so that the
// arrays can be sized in advance. Instances without a name are left out of both passes.
void InstanceLookupTable::rebuild(CktCircuit* c) {
    std::fill(std::begin(buckets_), std::end(buckets_), -1);
    instances_.clear();
    next_.clear();
    size_t count = 0;
    for (int t = 0; c->models && t < c->deviceTypeCount; ++t)
        for (GENmodel* m = c->models[t]; m; m = m->next)
            for (GENinstance* i = m->firstInstance; i; i = i->next) count += i->name != nullptr;
    // Exactly the names there are: a rebuild after a change must not keep
    // an earlier, larger array's room.
    if (instances_.capacity() > count + count / 2) {
        // Reached when the capacity exceeds one and a half times the need: for 100 names, room for
        // 150 is kept and room for 151 is given back.
        std::vector<GENinstance*>().swap(instances_);
        std::vector<int32_t>().swap(next_);
    }
    instances_.reserve(count);
    next_.reserve(count);
    for (int t = 0; c->models && t < c->deviceTypeCount; ++t)
        for (GENmodel* m = c->models[t]; m; m = m->next)
            for (GENinstance* i = m->firstInstance; i; i = i->next)
                if (i->name) push(i);
    dirty = false;
}

GENinstance* InstanceLookupTable::find(CktCircuit* c, const char* name) {
    if (!name) return nullptr;
    if (dirty) rebuild(c);
    // The comparison ignores case, so this relies on sp_HashValue sending spellings that differ
    // only in case to the same bucket.
    for (int32_t e = buckets_[sp_HashValue(name) % kBuckets]; e >= 0; e = next_[static_cast<size_t>(e)]) {
        GENinstance* inst = instances_[static_cast<size_t>(e)];
        if (strcasecmp(inst->name, name) == 0) return inst;
    }
    return nullptr;
}

InstanceLookupTable* ckt_GetInstanceLookupTable(CktCircuit* circuit) {
    return ckt_GetLocalData<InstanceLookupTable>(circuit);
}

void ckt_MarkInstancesDirty(CktCircuit* circuit) {
    if (!circuit) return;
    // A circuit without a table needs no mark, since a new table starts out dirty.
    if (InstanceLookupTable* t = ckt_FindLocalData<InstanceLookupTable>(circuit)) t->dirty = true;
}

// ---------------------------------------------------------------------------
// Models

int ckt_FindModel(CktCircuit* c, int* type, GENmodel** model, const char* name) {
    // *model is input as well as output: a non-null value is taken as the answer without a search,
    // so callers must set it to null to look up a name.
    if (model && *model) {
        if (type) *type = (*model)->typeIndex;
        return 0;
    }
    if (!c || !type || !model) return E_BADPARM;
    // A null name on either side never matches, and models flagged as unlisted are passed over.
    auto matches = [name](const GENmodel* m) {
        return m->name && name && strcasecmp(m->name, name) == 0 && !(m->hostData && m->hostData->unlisted);
    };
    // With -1 every type is searched in ascending order and *type receives the type of the first
    // match; without one it stays -1.
    if (*type == -1) {
        for (int t = 0; t < c->deviceTypeCount; ++t)
            for (GENmodel* m = c->models[t]; m; m = m->next)
                if (matches(m)) {
                    *model = m;
                    *type = t;
                    return 0;
                }
        *type = -1;
        return E_NOMOD;
    }
    if (!validType(c, *type)) return E_BADPARM;
    for (GENmodel* m = c->models[*type]; m; m = m->next)
        if (m->typeIndex == *type && matches(m)) {
            *model = m;
            return 0;
        }
    return E_NOMOD;
}

int ckt_FindOrCreateModel(CktCircuit* c, int type, GENmodel** out, const char* name, const char* groupName,
                          const char* secondName, int modelFlag) {
    // *out is set on success and, with E_EXISTS, to the model already there; on other errors it
    // stays null.
    if (out) *out = nullptr;
    if (!c || !name) return E_BADPARM;
    if (!validType(c, type)) return E_BADPARM;
    // Copies go in because ckt_FindModel writes through both pointers, and found must be null for
    // the search to run.
    int t = type;
    GENmodel* found = nullptr;
    int r = ckt_FindModel(c, &t, &found, name);
    if (r == 0) {
        if (out) *out = found;
        return E_EXISTS;
    }
    if (r != E_NOMOD) return r;

    const char* iname = ckt_InternName(c, name);
    const char* isecond = (secondName && *secondName) ? ckt_InternName(c, secondName) : nullptr;
    SPICEdev* dev = dev_GetDevice(type);
    // Runs before the first model of the type is made. The empty list is the test, so this must
    // come before the new model is linked in.
    if (!c->models[type] && dev->DEVtypeDataCreate) dev->DEVtypeDataCreate(c, type);

    GENmodel* m = nullptr;
    int counted = 0;
    int32_t recordSize = 0;
    if (!dev->DEVmodCreate) {
        // The record is never smaller than the common head, even if the device declares less; the
        // statistics still count the declared size.
        recordSize = std::max<int32_t>(dev->DEVmodSize, static_cast<int32_t>(sizeof(GENmodel)));
        m = static_cast<GENmodel*>(newRecord(static_cast<size_t>(recordSize)));
        if (!m) return E_NOMEM;
        m->hostData = ckt_NewModelHostData(nullptr);
        m->name = iname;
        m->typeIndex = type;
        counted = dev->DEVmodSize;
    } else {
        int size = 0;
        int err = dev->DEVmodCreate(c, type, iname, isecond, &m, &size);
        // The missing record decides that creation failed; the device's error code only selects
        // what is returned.
        if (!m) return err ? err : E_NOMEM;
        if (!m->hostData) m->hostData = ckt_NewModelHostData(nullptr);
        counted = size;
        recordSize = size;
    }
    if (c->statistics) c->statistics->perTypeBytes.at(type) += counted;

    m->hostData->unlisted = 0;
    m->hostData->recordSize = recordSize;
    registerName(c, iname, kNameModel);
    ckt_SetupModelGivenFlags(m);

    // New models go to the front, so walks and searches meet the newest first.
    m->next = c->models[type];
    c->models[type] = m;
    ckt_InvalidateDeviceTypeList(c);

    m->hostData->groupName = (groupName && *groupName) ? ckt_InternName(c, groupName) : nullptr;
    m->hostData->modelFlag = static_cast<uint8_t>(modelFlag);
    if (out) *out = m;
    return 0;
}

// Returns 0 even when there is nothing valid to delete. The type is copied first because it is
// needed after the model is freed.
int ckt_DeleteModel(CktCircuit* c, GENmodel* model) {
    if (!c || !model || !validType(c, model->typeIndex)) return 0;
    const int type = model->typeIndex;
    bool unlinked = false;
    // Looks through the active list, then the parked one. Walking over the links themselves, not
    // the models, lets the first element be removed like any other.
    for (GENmodel** list : {&c->models[type], &c->parkedModels[type]}) {
        for (GENmodel** p = list; *p; p = &(*p)->next)
            if (*p == model) {
                *p = model->next;
                unlinked = true;
                break;
            }
        if (unlinked) break;
    }
    model->next = nullptr;
    freeModel(c, model);
    SPICEdev* dev = dev_GetDevice(type);
    // Counterpart of the creation in ckt_FindOrCreateModel: once the type's active list is empty
    // its shared data goes, after the last model's free callback has run.
    if (!c->models[type] && dev->DEVtypeDataFree) dev->DEVtypeDataFree(c, type);
    ckt_InvalidateDeviceTypeList(c);
    ckt_MarkInstancesDirty(c);
    return 0;
}

// Frees a whole chain and empties its head. Unlike ckt_DeleteModel it leaves the type's shared
// data and the device type list alone.
void ckt_FreeModelList(CktCircuit* c, GENmodel** head) {
    if (!head) return;
    for (GENmodel* m = *head; m;) {
        GENmodel* next = m->next;
        freeModel(c, m);
        m = next;
    }
    *head = nullptr;
    ckt_MarkInstancesDirty(c);
}

int ckt_CollectModels(CktCircuit* c, std::vector<GENmodel*>& list, int type) {
    if (!c || !c->models) return 0;
    collectFromTypes(c, type, list, [c](int t, std::vector<GENmodel*>& found) {
        for (GENmodel* m = c->models[t]; m; m = m->next) found.push_back(m);
    });
    return 0;
}

// ---------------------------------------------------------------------------
// Instances

int ckt_FindInstance(CktCircuit* c, int* type, GENinstance** out, const char* name) {
    // Cleared first, so a failed lookup never leaves an old pointer behind. The lookup itself may
    // rebuild the whole table.
    if (out) *out = nullptr;
    if (!c) return E_NODEV;
    GENinstance* inst = ckt_GetInstanceLookupTable(c)->find(c, name);
    if (!inst) return E_NODEV;
    if (out) *out = inst;
    if (type) *type = ckt_InstanceType(inst);
    return 0;
}

int ckt_CreateInstance(CktCircuit* c, GENmodel* model, GENinstance** out, const char* name, int createFlag) {
    if (out) *out = nullptr;
    if (!model) return E_NOMOD;
    if (!c || !name || !validType(c, model->typeIndex)) return E_BADPARM;
    // Only a name already registered as an instance can be taken, which
    // saves the lookup (and a rebuild of its table) for every new name. The
    // one search of the name space also serves the registration below.
    CktNameSpace& names = expr_GetNameSpace(c);
    const CktNameSpace::Probe probe = names.probe(name);
    GENinstance* existing = nullptr;
    // The registered kind is only a quick filter; the lookup decides whether such an instance is
    // really there.
    if (probe.entry && probe.entry->hasKind(kNameInstance) && ckt_FindInstance(c, nullptr, &existing, name) == 0) {
        if (out) *out = existing;
        return E_EXISTS;
    }

    const int type = model->typeIndex;
    SPICEdev* dev = dev_GetDevice(type);
    // The probe hashed the name as the symbol table does.
    CktSymbolTable* symbols = ckt_GetSymbolTable(c);
    const char* iname = symbols ? symbols->intern(name, probe.hash) : nullptr;
    GENinstance* inst = nullptr;
    int counted = 0;
    int32_t recordSize = 0;
    if (!dev->DEVinstCreate) {
        if (poolsRecords(dev)) {
            // The size without host data and scratch, since it serves as the bound for writes into
            // the record.
            recordSize = pooledLayout(dev).recordSize;
            inst = newPooledInstance(c, type, dev);
        } else {
            // The device frees the record itself, with free(); never smaller
            // than the head and the terminal words behind it.
            const int32_t minimum = static_cast<int32_t>(sizeof(GENinstance)) + 4 * terminalWords(dev);
            recordSize = std::max(dev->DEVinstSize, minimum);
            inst = static_cast<GENinstance*>(newRecord(static_cast<size_t>(recordSize)));
            if (!inst) return E_NOMEM;
            inst->hostData = ckt_NewInstanceHostData(c);
        }
        // These head fields are set here for host-made records only; DEVinstCreate is handed the
        // model and name instead. The multiplier needs a value because a zeroed record would hold
        // 0.
        inst->model = model;
        inst->multiplier = 1.0;
        inst->name = iname;
        counted = dev->DEVinstSize;
    } else {
        int size = 0;
        int err = dev->DEVinstCreate(c, model, iname, &inst, &size);
        if (!inst) return err ? err : E_NOMEM;
        if (!inst->hostData) inst->hostData = ckt_NewInstanceHostData(c);
        counted = size;
        recordSize = size;
    }
    if (c->statistics) c->statistics->perTypeBytes.at(type) += counted;
    // ckt_SetInstanceNodes later derives from this how many terminal words fit.
    inst->hostData->recordSize = recordSize;

    inst->next = model->firstInstance;
    model->firstInstance = inst;
    // Adding the instance to a current table avoids a full rebuild after each creation. No table
    // is created just for this.
    if (InstanceLookupTable* t = ckt_FindLocalData<InstanceLookupTable>(c)) t->add(inst);

    names.findOrAddLasting(iname, probe)->addKind(kNameInstance);
    ckt_SetupInstanceGivenFlags(inst);
    // Does nothing for pooled instances, whose scratch is already set; others get a separate
    // block.
    if (dev->numStates > 0) ckt_AllocInstanceScratch(inst, dev->numStates);
    inst->hostData->createFlag = static_cast<uint8_t>(createFlag);
    if (out) *out = inst;
    return 0;
}

// With E_EXISTS the existing instance is returned through out, but it is not turned into a hidden
// one.
int ckt_CreateHiddenInstance(CktCircuit* c, GENmodel* model, GENinstance** out, const char* name) {
    GENinstance* inst = nullptr;
    int r = ckt_CreateInstance(c, model, &inst, name, 0);
    if (out) *out = inst;
    if (r == 0 && inst && inst->hostData) inst->hostData->hidden = 1;
    return r;
}

// The names handed back are never null: a missing instance, model or name gives an empty string.
int ckt_GetInstanceNames(GENinstance* inst, const char** name, const char** modelName) {
    if (name) *name = (inst && inst->name) ? inst->name : "";
    if (modelName) *modelName = (inst && inst->model && inst->model->name) ? inst->model->name : "";
    return 0;
}

namespace {
bool terminalNumber(CktCircuit* c, GENinstance* inst, SPICEdev* dev, int i, int* number) {
    if (dev->DEVterminalNode) {
        *number = -1;
        // The number was preset to -1, which remains if the callback writes nothing.
        dev->DEVterminalNode(c, inst, i, number);
        return true;
    }
    *number = GENinstanceNodes(inst)[i];
    return true;
}
}  // namespace

// Appends to names without clearing it. A terminal whose node isn't found is skipped, so positions
// may not match terminal numbers: with 3 terminals and the second not found, 2 names are added.
int ckt_GetInstanceNodeNames(CktCircuit* c, GENinstance* inst, std::vector<const char*>& names) {
    if (!c || !inst) return 0;
    SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
    const int count = ckt_GetTerminalCount(c, inst, ckt_InstanceType(inst));
    for (int i = 0; i < count; ++i) {
        int number = -1;
        terminalNumber(c, inst, dev, i, &number);
        CktNode* node = nullptr;
        if (ckt_FindNodeByNumber(c, &node, number) == 0 && node) names.push_back(node->name);
    }
    return 0;
}

int ckt_ConnectInstance(CktCircuit* c, GENinstance* inst, const std::vector<const char*>& nodeNames) {
    return ckt_ConnectInstance(c, inst, nodeNames.data(), static_cast<int>(nodeNames.size()));
}

int ckt_ConnectInstance(CktCircuit* c, GENinstance* inst, const char* const* nodeNames, int count) {
    if (!c || !inst) return E_BADPARM;
    const int type = ckt_InstanceType(inst);
    SPICEdev* dev = dev_GetDevice(type);
    // A device with its own binding takes over completely, and no nodes are looked up here.
    if (dev->DEVbindTerminals) return dev->DEVbindTerminals(c, inst, nodeNames, count);
    // Asked for every device line: the nodes of a usual device fit on the stack.
    constexpr int kInline = 8;
    CktNode* inlineNodes[kInline];
    std::vector<CktNode*> moreNodes;
    CktNode** nodes = inlineNodes;
    // Up to 8 nodes use the stack array; a ninth moves all of them to the vector.
    if (count > kInline) {
        moreNodes.resize(static_cast<size_t>(count));
        nodes = moreNodes.data();
    }
    for (int i = 0; i < count; ++i) {
        VoltInfo info;
        ckt_GetTerminalInfo(c, inst, type, i, &info);
        CktNode* node = nullptr;
        int err = ckt_FindOrCreateNode(c, nodeNames[i], info.voltText, &node);
        // Leaves before any terminal is written, so the instance keeps its earlier connections;
        // nodes made for earlier names are not removed.
        if (err) return err;
        nodes[i] = node;
    }
    return ckt_SetInstanceNodes(c, inst, nodes, count);
}

int ckt_SetInstanceNodes(CktCircuit* c, GENinstance* inst, const std::vector<CktNode*>& nodes) {
    return ckt_SetInstanceNodes(c, inst, nodes.data(), static_cast<int>(nodes.size()));
}

int ckt_SetInstanceNodes(CktCircuit* c, GENinstance* inst, CktNode* const* nodes, int count) {
    if (!c || !inst) return E_BADPARM;
    SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
    // A device that keeps its terminals elsewhere connects through
    // DEVbindTerminals; the host has no words to write.
    if (dev->DEVterminalNode) return E_UNSUPP;
    const int t = ckt_GetTerminalCount(c, inst, ckt_InstanceType(inst));
    int32_t* words = GENinstanceNodes(inst);
    // Words that do not fit a host-made record are never written.
    const int32_t room = inst->hostData && inst->hostData->recordSize > 0
                             ? (inst->hostData->recordSize - static_cast<int32_t>(sizeof(GENinstance))) / 4
                             : t;
    // A record with 16 bytes behind its head has room for 4 words, so 5 terminals are refused
    // before anything is written. Without a known record size the terminal count itself is the
    // limit.
    if (t > room) return E_NOTERM;
    const int k = count;
    for (int j = 1; j <= k; ++j) {
        // A null node connects the terminal to node 0, which is ground in SPICE.
        const int number = nodes[j - 1] ? nodes[j - 1]->number : 0;
        // Surplus nodes are accepted only if null or numbered 0. With 3 terminals and 5 nodes, a
        // nonzero fourth gives E_NOTERM, after the first three words have been written.
        if (j <= t)
            words[j - 1] = number;
        else if (number != 0)
            return E_NOTERM;
    }
    // Terminals without a node go to 0: 4 terminals and 2 nodes clear the third and fourth words.
    for (int j = k + 1; j <= t; ++j) words[j - 1] = 0;
    return 0;
}

// Steps through all instances with the last one as the only state; null starts at the beginning
// and null comes back at the end. Fetch the next instance before freeing the current one, as its
// links are read here.
GENinstance* ckt_NextInstance(CktCircuit* c, GENinstance* inst) {
    if (!c || !c->models) return nullptr;
    int type = 0;
    GENmodel* model = nullptr;
    if (inst) {
        if (inst->next) return inst->next;
        if (!inst->model) return nullptr;
        type = inst->model->typeIndex;
        model = inst->model->next;
    } else {
        model = c->deviceTypeCount > 0 ? c->models[0] : nullptr;
    }
    // Models without instances and types without models are passed over. If type 0 has only an
    // empty model and type 1 has one with an instance, a start from null returns that instance.
    for (; type < c->deviceTypeCount;) {
        for (; model; model = model->next)
            if (model->firstInstance) return model->firstInstance;
        // The bound is tested before indexing, so the list array isn't read past its last type.
        if (++type < c->deviceTypeCount) model = c->models[type];
    }
    return nullptr;
}

int ckt_NextInstanceInfo(CktCircuit* c, GENinstance* inst, GENinstance** next, const IFdevice** device,
                         const char** name) {
    GENinstance* n = ckt_NextInstance(c, inst);
    if (next) *next = n;
    // At the end *next is null, while device and name are left unwritten.
    if (!n) return E_NODEV;
    if (device) *device = &dev_GetDevice(ckt_InstanceType(n))->DEVpublic;
    if (name) *name = n->name;
    return 0;
}

int ckt_CollectInstances(CktCircuit* c, std::vector<GENinstance*>& list, int type) {
    if (!c || !c->models) return 0;
    collectFromTypes(c, type, list, [c](int t, std::vector<GENinstance*>& found) {
        for (GENmodel* m = c->models[t]; m; m = m->next)
            for (GENinstance* i = m->firstInstance; i; i = i->next) found.push_back(i);
    });
    return 0;
}

void ckt_AllocInstanceScratch(GENinstance* inst, int n) {
    // An existing scratch is kept whatever its size, so this never replaces or enlarges one.
    if (!inst || !inst->hostData || inst->hostData->stateScratch || n <= 0) return;
    inst->hostData->stateScratch = static_cast<float*>(calloc(static_cast<size_t>(n), sizeof(float)));
    // If the allocation fails the count stays 0, matching the null pointer. For n = 70000 all
    // reals are allocated but the count is 65535.
    if (inst->hostData->stateScratch) inst->hostData->stateScratchCount = InstanceHostData::boundedCount(n);
}
