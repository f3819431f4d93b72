/*
 * Moves parameter values between callers and the records of device models and instances, and
 * tracks for each parameter whether it was given. The given flags have to be set up first, because
 * setters mark them, default filling skips what they mark and model copying takes just the marked
 * parameters. A set request is turned into a stored expression, passed to the device's own
 * routine, or, for tolerance, match and lot data, kept in the host data beside the record. A
 * second, simpler path treats the id as a byte offset and reads or writes a real in the record
 * directly, within bounds.
 */
#include "Ckt/CktParams.h"

#include <cstdlib>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// Size of a record for bounds checks: what was allocated or reported, else
// what the device declares.
int32_t modelRecordSize(GENmodel* m) {
    // A recorded size of zero or less counts as unknown and falls back to the size the device
    // declares.
    if (m->hostData && m->hostData->recordSize > 0) return m->hostData->recordSize;
    return dev_GetDevice(m->typeIndex)->DEVmodSize;
}
int32_t instanceRecordSize(GENinstance* i) {
    if (i->hostData && i->hostData->recordSize > 0) return i->hostData->recordSize;
    return dev_GetDevice(ckt_InstanceType(i))->DEVinstSize;
}

// An id of the offset store must name a whole real inside the record and
// behind its head, which holds the engine's own pointers.
bool realInside(int id, int32_t recordSize, size_t headSize) {
    // The signed comparison also turns away negative ids, and the 64-bit sum keeps an id near the
    // int limit from wrapping round. With a 200-byte record, id 192 passes (192 + 8 = 200) and id
    // 193 does not.
    return id >= static_cast<int>(headSize) && static_cast<int64_t>(id) + 8 <= recordSize;
}

// The bytes are copied because an id need not be a multiple of eight, and reading through a cast
// pointer would require alignment.
double readReal(const void* record, int id) {
    double v;
    memcpy(&v, static_cast<const char*>(record) + id, sizeof v);
    return v;
}
void writeReal(void* record, int id, double v) { memcpy(static_cast<char*>(record) + id, &v, sizeof v); }

// Compares the whole masked type instead of testing a bit, so a type that carries further bits
// under the mask does not pass as a plain real.
bool isRealType(int32_t flags) {
    const int32_t t = flags & IF_TYPE_MASK;
    return t == IF_REAL || t == IF_REAL2;
}

// Table defaults for one record; ids outside the record are skipped.
template <class IsGiven>
void applyDefaults(void* record, int32_t recordSize, size_t headSize, const IFparm* table, int count, IsGiven isGiven) {
    // A null table ends the loop at once, so callers may pass on whatever the registry returned.
    for (int r = 0; table && r < count; ++r) {
        const IFparm& row = table[r];
        if (!(row.dataType & PARAM_WRITEABLE) || row.paramId >= PARAM_ID_PRIVATE) continue;
        if (isGiven(r, row.paramId)) continue;
        if (!realInside(row.paramId, recordSize, headSize)) continue;
        double v = 0.0;
        // The slot is written as an 8-byte real whatever the row's type, so flag and integer
        // defaults are widened first: an iValue of 1 is stored as 1.0. A type that matches neither
        // test is stored as 0.0.
        if (row.dataType & IF_REAL)
            v = row.defaultValue.rValue;
        else if (row.dataType & (IF_FLAG | IF_INTEGER))
            v = static_cast<double>(row.defaultValue.iValue);
        writeReal(record, row.paramId, v);
    }
}

// These overloads let the offset-store templates below work on either record type without knowing
// which one they hold.
int givenPosition(GENmodel* m, int id) { return ckt_ModelGivenPosition(m, id); }
int givenPosition(GENinstance* i, int id) { return ckt_InstanceGivenPosition(i, id); }
int32_t recordSize(GENmodel* m) { return modelRecordSize(m); }
int32_t recordSize(GENinstance* i) { return instanceRecordSize(i); }

// A count as the host data keeps it: an instance's is bounded.
int32_t boundedCount(const ModelHostData*, int32_t n) { return n; }
uint16_t boundedCount(const InstanceHostData*, int32_t n) { return InstanceHostData::boundedCount(n); }

// Given flags of a record's parameters: inside the record from byte `first`
// on, or in an array of `count` bytes the host data owns.
template <class HostData>
void setupGivenFlags(HostData* hd, void* record, int32_t recordBytes, int first, int count) {
    // Flags inside the record take what is left of it: 400 bytes with first at 360 give 40 flags.
    // If first lies at or past the end, the pointer is null and the count 0, so position lookups
    // answer -1. The host data does not own these bytes and they must not be freed on their own.
    if (first > 0) {
        const int32_t room = recordBytes - first;
        hd->givenFlags = room > 0 ? static_cast<uint8_t*>(record) + first : nullptr;
        hd->givenFlagCount = boundedCount(hd, room > 0 ? room : 0);
        hd->ownsGivenFlags = 0;
    } else if (count > 0) {
        // Zeroed memory means that nothing is given yet. If the allocation fails the count becomes
        // 0, so the pointer and the count agree.
        hd->givenFlags = static_cast<uint8_t*>(calloc(static_cast<size_t>(count), 1));
        hd->givenFlagCount = boundedCount(hd, hd->givenFlags ? count : 0);
        hd->ownsGivenFlags = 1;
    }
}

// The offset store for a model or an instance (Rec is GENmodel or GENinstance).
template <class Rec>
int setRealAtOffset(int id, ParamValue* v, Rec* r) {
    // The id is the byte offset of the value. The caller must have put a real in v, since its kind
    // is not looked at. The value is stored even when the parameter has no given flag; the flag is
    // then simply not marked.
    if (!v || !r || id >= PARAM_ID_OFFSET_LIMIT) return E_BADPARM;
    if (!realInside(id, recordSize(r), sizeof(Rec))) return E_BADPARM;
    writeReal(r, id, v->scalar.real);
    const int pos = givenPosition(r, id);
    if (pos >= 0) r->hostData->givenFlags[pos] = 1;
    return 0;
}

// On refusal v is left as it was; on success its kind is set to real along with the value.
template <class Rec>
int getRealAtOffset(int id, ParamValue* v, Rec* r) {
    if (!v || !r || id >= PARAM_ID_OFFSET_LIMIT) return E_BADPARM;
    if (!realInside(id, recordSize(r), sizeof(Rec))) return E_BADPARM;
    v->scalar.real = readReal(r, id);
    v->kind = PV_KIND_REAL;
    return 0;
}

// The element selector handed to DEVparam / DEVask for a vector element.
struct Selector {
    // The pointer returned by get refers to this member, so the Selector must stay alive until the
    // device call returns. A negative index gives null, which means that no element is selected.
    ParamValue value;
    ParamValue* get(int index) {
        if (index < 0) return nullptr;
        value.kind = PV_KIND_INTEGER;
        value.scalar.integer = index;
        return &value;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Given flags

void ckt_SetupModelGivenFlags(GENmodel* m) {
    // Needs the host data attached beforehand, otherwise nothing happens. The record size is
    // looked up only when the flags lie inside the record, as the other branch does not use it.
    ModelHostData* hd = m ? m->hostData : nullptr;
    if (!hd) return;
    int first = -1, count = 0;
    dev_GetModelParamSlots(m, &first, &count);
    setupGivenFlags(hd, m, first > 0 ? modelRecordSize(m) : 0, first, count);
}

void ckt_SetupInstanceGivenFlags(GENinstance* i) {
    InstanceHostData* hd = i ? i->hostData : nullptr;
    if (!hd) return;
    int first = -1, count = 0;
    dev_GetInstanceParamSlots(ckt_InstanceType(i), &first, &count);
    setupGivenFlags(hd, i, first > 0 ? instanceRecordSize(i) : 0, first, count);
}

// A result of zero or more is a checked index into givenFlags, and callers use it without testing
// again. Missing host data, missing flags and an index beyond the count all give -1.
int ckt_ModelGivenPosition(GENmodel* m, int id) {
    if (!m || !m->hostData || !m->hostData->givenFlags) return -1;
    const int pos = dev_ModelParamGivenIndex(id, m);
    return (pos >= 0 && pos < m->hostData->givenFlagCount) ? pos : -1;
}

// Same promise as for models, but the index is looked up by device type, not through the record.
int ckt_InstanceGivenPosition(GENinstance* i, int id) {
    if (!i || !i->hostData || !i->hostData->givenFlags) return -1;
    const int pos = dev_InstanceParamGivenIndex(id, ckt_InstanceType(i));
    return (pos >= 0 && pos < i->hostData->givenFlagCount) ? pos : -1;
}

// ---------------------------------------------------------------------------
// Offset store (host callbacks 11 to 18)

int ckt_SetInstanceParamAtOffset(int id, ParamValue* v, GENinstance* i) { return setRealAtOffset(id, v, i); }

int ckt_GetInstanceParamAtOffset(int id, ParamValue* v, GENinstance* i) { return getRealAtOffset(id, v, i); }

// Reports the flag as it was before marking: with mark set, the first call on a parameter that was
// not given answers 0 and the next one answers 1. The caller may pass a null flag just to mark.
// Without a flag position the answer is E_BADPARM and the flag reads 0.
int ckt_IsInstanceParamGiven(int id, uint8_t* flag, GENinstance* i, int mark) {
    uint8_t dummy = 0;
    if (!flag) flag = &dummy;
    *flag = 0;
    const int pos = ckt_InstanceGivenPosition(i, id);
    if (pos < 0) return E_BADPARM;
    uint8_t& f = i->hostData->givenFlags[pos];
    *flag = f;
    if (!f && mark) f = 1;
    return 0;
}

int ckt_SetModelParamAtOffset(int id, ParamValue* v, GENmodel* m) { return setRealAtOffset(id, v, m); }

int ckt_GetModelParamAtOffset(int id, ParamValue* v, GENmodel* m) { return getRealAtOffset(id, v, m); }

// Zero covers both a parameter that was not given and an id without a flag position, so callers
// cannot tell the two apart.
int ckt_IsModelParamGiven(int id, GENmodel* m) {
    const int pos = ckt_ModelGivenPosition(m, id);
    return pos >= 0 ? m->hostData->givenFlags[pos] : 0;
}

void ckt_ApplyModelDefaults(GENmodel* m) {
    if (!m) return;
    IFparm* table = nullptr;
    int count = 0;
    dev_GetModelParamTable(-1, m, &table, &count);
    applyDefaults(m, modelRecordSize(m), sizeof(GENmodel), table, count,
                  [m](int, int id) { return ckt_IsModelParamGiven(id, m) != 0; });
}

// A null plan is acceptable here: the overload below then walks the device's full parameter table.
void ckt_ApplyInstanceDefaults(GENinstance* i) {
    if (!i) return;
    ckt_ApplyInstanceDefaults(i, dev_InstanceDefaultPlan(ckt_InstanceType(i)));
}

void ckt_ApplyInstanceDefaults(GENinstance* i, const InstanceDefaultPlan* plan) {
    if (!i) return;
    const int type = ckt_InstanceType(i);
    // Asked of every instance at every precalculation (each point of a DC
    // sweep): the registry keeps the rows that may be written, with their
    // given flags' positions and defaults, so only those are visited.
    if (plan) {
        const InstanceHostData* hd = i->hostData;
        const uint8_t* given = hd ? hd->givenFlags : nullptr;
        const int givenCount = given ? hd->givenFlagCount : 0;
        const int32_t size = instanceRecordSize(i);
        const InstanceDefaultRow* const rows = plan->rows;
        const int count = plan->count;
        // Two comparisons against the plan's limits replace the bounds tests on each row, which is
        // why the loop below can index the flags and write without checks. Rows with a negative
        // given position have no flag and take their default every time.
        if (size >= plan->end && givenCount >= plan->givenEnd) {
            // The usual record: every row fits it and has its flag in it.
            for (const InstanceDefaultRow* d = rows; d != rows + count; ++d)
                if (d->given < 0 || given[d->given] == 0) writeReal(i, d->id, d->value);
            return;
        }
        for (const InstanceDefaultRow* d = rows; d != rows + count; ++d) {
            // In a record smaller than the plan expects, a row whose flag lies beyond the array
            // counts as not given and still gets its default, provided its eight bytes fit.
            if (d->given >= 0 && d->given < givenCount && given[d->given] != 0) continue;
            if (static_cast<int64_t>(d->id) + 8 > size) continue;
            writeReal(i, d->id, d->value);
        }
        return;
    }
    // Without a plan, the flag positions come from the registry's per-row array. Rows past the end
    // of that array are looked up by id instead, and a record without flags gets its defaults as
    // if nothing had been given.
    const IFdevice& pub = dev_GetDevice(type)->DEVpublic;
    int rows = 0;
    const int* rowGiven = dev_InstanceRowGivenIndices(type, &rows);
    const InstanceHostData* hd = i->hostData;
    applyDefaults(i, instanceRecordSize(i), sizeof(GENinstance), pub.instanceParms, pub.numInstanceParms,
                  [&](int r, int id) {
                      if (!hd || !hd->givenFlags) return false;
                      const int pos = r < rows ? rowGiven[r] : dev_InstanceParamGivenIndex(id, type);
                      return pos >= 0 && pos < hd->givenFlagCount && hd->givenFlags[pos] != 0;
                  });
}

// ---------------------------------------------------------------------------
// Instance parameters

int ckt_GetValueParamId(int type) {
    // Answers -1 when the device type has no parameter named "value"; callers use that to decide
    // whether tolerance and match make sense for it.
    IFparm* p = nullptr;
    return dev_FindInstanceParam("value", type, &p) && p ? p->paramId : -1;
}

// The steps run from most to least specific: constant name, stored expression, the device itself,
// then the tolerance, match and lot data kept by the host, and last the device's "value"
// parameter. Each step returns once it has settled the request.
int ckt_SetInstanceParam(CktCircuit* c, GENinstance* inst, int id, ParamValue* v, int index) {
    if (!inst || !v || !inst->hostData) return E_BADPARM;
    InstanceHostData* hd = inst->hostData;
    const int type = ckt_InstanceType(inst);
    SPICEdev* dev = dev_GetDevice(type);
    const CktExpressionHooks& hooks = ckt_GetExpressionHooks();

    // A bare .PARAM name holding a plain number goes to the device as that
    // number.  Written into v itself: `target` names v, and a record copied
    // bytewise by C code would carry a stale target.
    if (v->kind == PV_KIND_PARAMEXPR && id != PARAM_ID_LOT && hooks.getConstantParamValue) {
        // The caller sees this change: after a hit, v holds a real, and the expression step below
        // no longer applies to it.
        double value = 0.0;
        if (hooks.getConstantParamValue(c, v->scalar.text, &value)) {
            v->scalar.real = value;
            v->kind = PV_KIND_REAL;
        }
    }

    if (v->kind == PV_KIND_PARAMEXPR && id != PARAM_ID_LOT && hooks.addExpression) {
        // The generic value id is translated first, so the expression is stored under the
        // parameter the device really has. Only scalar reals and single vector elements qualify; a
        // whole vector, with index -1, goes on to the device call below.
        const int pid = id == PARAM_ID_VALUE ? ckt_GetValueParamId(type) : id;
        IFparm* p = nullptr;
        if (pid >= 0 && dev_FindInstanceParamById(pid, type, &p) && p) {
            const int32_t t = p->dataType & IF_TYPE_MASK;
            if (t == IF_REAL || t == IF_REAL2 || ((t == IF_REALVEC || t == IF_STRINGVEC) && index >= 0)) {
                // The circuit passed in may be null or differ from the one the instance belongs
                // to, so both are told that instance expressions exist.
                if (c) c->instanceExpressionsGiven = true;
                if (hd->circuit) hd->circuit->instanceExpressionsGiven = true;
                return hooks.addExpression(&ckt_GetInstanceExtras(hd)->expressions, pid, index, inst, inst->model,
                                           v->scalar.text, v->parseMode);
            }
        }
    }

    Selector sel;
    int r = E_BADPARM;
    if (dev->DEVparam) {
        const int pos = ckt_InstanceGivenPosition(inst, id);
        // When the host owns the flag array, an id without a position in it is not shown to the
        // device at this stage. With flags inside the record, or none, the device decides for
        // itself.
        if (pos < 0 && hd->ownsGivenFlags) {
            r = E_BADPARM;
        } else {
            // Marked before the call, so the flag stays set even if the device then refuses the
            // value.
            if (pos >= 0) hd->givenFlags[pos] = 1;
            r = dev->DEVparam(c, id, v, inst, sel.get(index));
        }
    }
    // Only E_BADPARM, the answer for an id the device does not know, leads on to the host's own
    // ids; success and other errors are final.
    if (r != E_BADPARM) return r;

    const int valueId = ckt_GetValueParamId(type);
    if (v->kind == PV_KIND_PARAMEXPR && (id == PARAM_ID_TOL || id == PARAM_ID_MATCH || id == PARAM_ID_LOT)) {
        ckt_AddError(c,
                     "Instance '%s': Expressions cannot be used for 'tol', 'match' or 'lot' parameters.\n"
                     "Instead you should use an expression for the device value containing distribution\n"
                     "functions such as UNIF or GAUSS",
                     inst->name ? inst->name : "");
        return E_BADPARM;
    }
    // Tolerance is accepted only for devices with a "value" parameter to apply it to. The Given
    // mark is kept apart from the number, so a tolerance of 0 still counts as given.
    if (id == PARAM_ID_TOL && valueId >= 0) {
        ckt_GetInstanceExtras(hd)->tol = v->scalar.real;
        hd->tolGiven = 1;
        return 0;
    }
    if (id == PARAM_ID_MATCH && valueId >= 0) {
        ckt_GetInstanceExtras(hd)->match = v->scalar.real;
        hd->matchGiven = 1;
        return 0;
    }
    if (id == PARAM_ID_LOT) {
        const char* lot = v->scalar.text ? ckt_InternName(c, v->scalar.text) : nullptr;
        // A null lot clears an earlier name, but extras are not created merely to hold a null.
        if (lot || hd->extras) ckt_GetInstanceExtras(hd)->lot = lot;
        return 0;
    }
    // Last attempt: the generic value id becomes the device's own id, while other ids are tried
    // unchanged. No element selector is passed this time.
    const int pid = id == PARAM_ID_VALUE ? valueId : id;
    if (pid < 0 || !dev->DEVparam) return r;
    const int pos = ckt_InstanceGivenPosition(inst, pid);
    if (pos < 0 && hd->ownsGivenFlags) return r;
    if (pos >= 0) hd->givenFlags[pos] = 1;
    return dev->DEVparam(c, pid, v, inst, nullptr);
}

int ckt_AskInstanceParam(CktCircuit* c, GENinstance* inst, int id, ParamValue* v, int index) {
    if (!inst || !v || !inst->hostData) return E_BADPARM;
    InstanceHostData* hd = inst->hostData;
    const int type = ckt_InstanceType(inst);
    SPICEdev* dev = dev_GetDevice(type);
    Selector sel;
    // The device is asked first; the host's ids in the switch are reached only when it has no
    // DEVask or answers E_BADPARM.
    if (dev->DEVask) {
        int r = dev->DEVask(c, inst, id, v, sel.get(index));
        if (r != E_BADPARM) return r;
    }
    switch (id) {
    case PARAM_ID_TOL:
        // A tolerance that was never set is an error, not 0, so callers can tell the two cases
        // apart.
        if (!hd->tolGiven) return E_BADPARM;
        v->scalar.real = ckt_InstanceTol(hd);
        return 0;
    case PARAM_ID_MATCH:
        if (!hd->matchGiven) return E_BADPARM;
        v->scalar.real = ckt_InstanceMatch(hd);
        return 0;
    case PARAM_ID_VALUE: {
        const int valueId = ckt_GetValueParamId(type);
        if (!dev->DEVask || valueId < 0) return E_BADPARM;
        return dev->DEVask(c, inst, valueId, v, sel.get(index));
    }
    // Unlike tolerance and match, this succeeds without any check that a lot was given.
    case PARAM_ID_LOT:
        v->scalar.pointer = nullptr;
        v->scalar.text = ckt_InstanceLot(hd);
        return 0;
    default: return E_BADPARM;
    }
}

bool ckt_HasInstanceParamExpressions(GENinstance* inst) {
    return inst && ckt_InstanceExpressions(inst->hostData);
}

int ckt_GetParamPhysType(int type, int id) {
    // The support library's codes are those of the result vectors.
    IFparm* p = nullptr;
    // Zero stands for no known type, and is the answer for an unknown id as well as for a
    // parameter without a unit name.
    if (!dev_FindInstanceParamById(id, type, &p) || !p || !p->unitName) return 0;
    return sp_GetPhysTypeFromString(p->unitName);
}

// ---------------------------------------------------------------------------
// Model parameters

namespace {
// Steps of a plain (non-tolerance) model parameter set.
int setModelValue(CktCircuit* c, GENmodel* m, int id, ParamValue* v, int index) {
    // Callers must have checked that the model has host data, which is used here without a test.
    SPICEdev* dev = dev_GetDevice(m->typeIndex);
    if (!dev->DEVmodParam) return E_UNSUPP;
    const CktExpressionHooks& hooks = ckt_GetExpressionHooks();
    // Expressions are stored before any flag is touched, so the given flag is not set at this
    // point. Unlike for instances, the parameter's type is not checked.
    if (v->kind == PV_KIND_PARAMEXPR && hooks.addExpression)
        return hooks.addExpression(&m->hostData->expressions, id, index, nullptr, m, v->scalar.text, v->parseMode);
    const int pos = ckt_ModelGivenPosition(m, id);
    // A model parameter must have a flag position to be set at all, whoever owns the flags; this
    // is stricter than the rule for instances.
    if (pos < 0) return E_BADPARM;
    m->hostData->givenFlags[pos] = 1;
    return dev->DEVmodParam(c, id, v, m, index);
}
}  // namespace

// A tolKind of 0 sets the parameter itself, 1 its tolerance and 2 its match value. Other kinds
// pass the checks but store nothing and answer 0. Tolerances must be plain numbers on real
// parameters.
int ckt_SetModelParam(CktCircuit* c, GENmodel* m, int id, ParamValue* v, int tolKind, int index) {
    if (!m || !v || !m->hostData) return E_BADPARM;
    if (tolKind != 0) {
        if (v->kind == PV_KIND_PARAMEXPR) return E_TOLEXPR;
        IFparm* p = nullptr;
        if (!dev_FindModelParamById(id, m, &p) || !p || !isRealType(p->dataType)) return E_INVALIDTOL;
        if (tolKind != 1 && tolKind != 2) return 0;
        ModelHostData* hd = m->hostData;
        if (!hd->tolerances) hd->tolerances = new ModelToleranceList();
        // Each parameter id has one record holding both numbers. Setting kind 1 to 0.05 and then
        // kind 2 to 0.01 on the same id creates a record in the first call and completes it in the
        // second, so count grows by one only.
        ModelTolerance* rec = hd->tolerances->head;
        while (rec && rec->paramId != id) rec = rec->next;
        if (!rec) {
            rec = new ModelTolerance();
            rec->paramId = id;
            rec->next = hd->tolerances->head;
            hd->tolerances->head = rec;
            ++hd->tolerances->count;
        }
        if (tolKind == 1) {
            rec->tolValue = v->scalar.real;
            rec->tolGiven = 1;
        } else {
            rec->matchValue = v->scalar.real;
            rec->matchGiven = 1;
        }
        return 0;
    }
    return setModelValue(c, m, id, v, index);
}

int ckt_AskModelParam(CktCircuit* c, GENmodel* m, int id, ParamValue* v) {
    if (!m || !v) return E_BADPARM;
    SPICEdev* dev = dev_GetDevice(m->typeIndex);
    if (!dev->DEVmodAsk) return E_UNSUPP;
    return dev->DEVmodAsk(c, m, id, v, -1);
}

// The outputs are written only on success and either may be null. An error from the model lookup
// is passed on unchanged; a model without that keyword gives E_NOTFOUND.
int ckt_FindModelParam(CktCircuit* c, const char* modelName, const char* keyword, GENmodel** out, int* id) {
    int type = -1;
    GENmodel* m = nullptr;
    int r = ckt_FindModel(c, &type, &m, modelName);
    if (r) return r;
    IFparm* p = nullptr;
    if (!dev_FindModelParam(keyword, m, &p) || !p) return E_NOTFOUND;
    if (out) *out = m;
    if (id) *id = p->paramId;
    return 0;
}

// Values come first, then expressions, then tolerances, and the device setup runs last so that it
// sees the copied values. Parameters not given in the source keep what the destination already
// had.
void ckt_CopyModelParams(CktCircuit* c, GENmodel* d, GENmodel* s) {
    if (!d || !s || !d->hostData || !s->hostData) return;
    d->hostData->modelFlag = s->hostData->modelFlag;

    IFparm* table = nullptr;
    int count = 0;
    dev_GetModelParamTable(-1, s, &table, &count);
    for (int r = 0; table && r < count; ++r) {
        const IFparm& row = table[r];
        if (!ckt_IsModelParamGiven(row.paramId, s)) continue;
        // Starts as an error, so a given parameter that cannot be both read and written is
        // reported below instead of being dropped silently. The loop then carries on with the next
        // row.
        int err = E_BADPARM;
        if ((row.dataType & PARAM_READABLE) && (row.dataType & PARAM_WRITEABLE)) {
            ParamValue v;
            err = ckt_AskModelParam(c, s, row.paramId, &v);
            // Going through the normal setter also marks the parameter as given in the
            // destination.
            if (err == 0) err = setModelValue(c, d, row.paramId, &v, -1);
        }
        if (err)
            ckt_AddInternalError(c, "Ckt\\CKTmodParam", 319, "Parameter '%s' for model '%s' cannot be copied",
                                 row.keyword ? row.keyword : "", s->name ? s->name : "");
    }

    const CktExpressionHooks& hooks = ckt_GetExpressionHooks();
    if (s->hostData->expressions && hooks.forEachEntry) {
        struct Ctx {
            CktCircuit* c;
            GENmodel* d;
        } ctx{c, d};
        // The hook hands its context back as a void pointer, so the circuit and the destination
        // travel in ctx, which lives only for this call. Each entry goes through the normal setter
        // with its text and index, so the destination gets entries of its own and does not share
        // the source's list.
        hooks.forEachEntry(
            s->hostData->expressions,
            [](void* p, int32_t id, int32_t index, const char* text) {
                Ctx* x = static_cast<Ctx*>(p);
                ParamValue v;
                v.kind = PV_KIND_PARAMEXPR;
                v.scalar.text = text;
                v.parseMode = 0;
                ckt_SetModelParam(x->c, x->d, id, &v, 0, index);
            },
            &ctx);
    }

    if (s->hostData->tolerances) {
        ModelToleranceList* list = new ModelToleranceList();
        // Appending through a pointer to the last link keeps the source's order; inserting at the
        // head would reverse it.
        ModelTolerance** tail = &list->head;
        for (ModelTolerance* t = s->hostData->tolerances->head; t; t = t->next) {
            ModelTolerance* copy = new ModelTolerance(*t);
            // The copied record still points at the source's next one; clearing the link ends the
            // new list here until another copy is appended.
            copy->next = nullptr;
            *tail = copy;
            tail = &copy->next;
            ++list->count;
        }
        // The old list is freed only once the new one is complete. If the source has no tolerance
        // list, this whole step is skipped and the destination keeps its own.
        if (d->hostData->tolerances) {
            for (ModelTolerance* t = d->hostData->tolerances->head; t;) {
                // The link must be read before the record that holds it is deleted.
                ModelTolerance* next = t->next;
                delete t;
                t = next;
            }
            delete d->hostData->tolerances;
        }
        d->hostData->tolerances = list;
    }

    SPICEdev* dev = dev_GetDevice(d->typeIndex);
    if (dev->DEVsetup) {
        GENinstance* instances = d->firstInstance;
        GENmodel* next = d->next;
        // A SPICE setup routine walks the whole model chain and the instances of each model.
        // Cutting both links limits it to this one model, so that instances and neighbouring
        // models are not set up again.
        d->firstInstance = nullptr;
        d->next = nullptr;
        // A throwaway counter: the setup interface wants a state count, but with no instances
        // attached the circuit's own numbering must not be moved on.
        int states = 0;
        dev->DEVsetup(c ? c->matrix : nullptr, d, c, &states);
        // Both links have to be put back, or the model's instances and the rest of the chain would
        // be lost.
        d->firstInstance = instances;
        d->next = next;
    }
}
