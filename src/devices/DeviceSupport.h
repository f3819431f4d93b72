// The device framework: what every built-in device file builds on. Its
// parameter rows (dev_Param with named flags and units), the loop over a
// type's models and instances, solution and matrix access, DEVask answers,
// and the analysis, mode and temperature constants (Ckt/CktMode.h). A device
// file ends with its DeviceRegistration object.
#pragma once

#include <cstddef>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktParams.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "matrix/SparseMatrix.h"

// --- parameter rows -------------------------------------------------------------

// The access of most rows: set by the netlist and asked back.
inline constexpr int32_t PARAM_SET_ASK = PARAM_READABLE | PARAM_WRITEABLE;

// One row of a parameter table: keyword, id (a byte offset below 10000),
// type code | access flags, unit, default, given-flag number. Descriptions
// are empty and bounds 0 in every built-in table; the default is stored as
// a real whatever the type.
constexpr IFparm dev_Param(const char* keyword, int32_t id, int32_t flags, const char* unit, double def,
                           int32_t given) {
    return IFparm{keyword, id, flags, unit, {.rValue = def}, given, 0.0, 0.0, "", nullptr};
}

// --- models and instances -------------------------------------------------------

// The next record of a model or instance list: a device record begins with
// its head `gen`; a type whose records are the bare head uses GENmodel or
// GENinstance itself.
template <class Record>
Record* dev_Next(Record* r) {
    if constexpr (requires { r->gen.next; })
        return reinterpret_cast<Record*>(r->gen.next);
    else
        return reinterpret_cast<Record*>(r->next);
}

template <class Model>
GENinstance* dev_FirstInstance(Model* m) {
    if constexpr (requires { m->gen.firstInstance; })
        return m->gen.firstInstance;
    else
        return m->firstInstance;
}

template <class Record>
const char* dev_NameOf(Record* r) {
    if constexpr (requires { r->gen.name; })
        return r->gen.name;
    else
        return r->name;
}

// A type's model list, or a model's instance list, as a range:
//   for (ResModel* model : dev_Chain<ResModel>(models))
//       for (ResInstance* inst : dev_Chain<ResInstance>(model->gen.firstInstance)) ...
template <class Record>
class dev_Chain {
public:
    template <class Head>
    explicit dev_Chain(Head* first) : first_(reinterpret_cast<Record*>(first)) {}

    class iterator {
    public:
        explicit iterator(Record* r) : r_(r) {}
        Record* operator*() const { return r_; }
        iterator& operator++() {
            r_ = dev_Next(r_);
            return *this;
        }
        bool operator!=(const iterator& o) const { return r_ != o.r_; }

    private:
        Record* r_;
    };
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }

private:
    Record* first_;
};

// Fetching instance records ahead of a loop over them. A type's instances
// are a linked list whose records lie wherever they were allocated, so a
// loop that only follows the links waits for every record in turn; asking
// for the record two links on while the current one is worked on hides that
// wait. Always inlined: as calls of their own they read as functions without
// effect, and the compiler drops them.
[[gnu::always_inline]] inline void dev_PrefetchRecord(const void* record, size_t bytes) {
    if (!record || bytes == 0) return;
    const char* at = static_cast<const char*>(record);
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(at + off);
    __builtin_prefetch(at + bytes - 1);
}

// The record after `next`: `next` was fetched the same way one step
// earlier, so reading its link costs no wait.
template <class Inst>
[[gnu::always_inline]] inline void dev_PrefetchAfter(Inst* next) {
    if (next) dev_PrefetchRecord(dev_Next(next), sizeof(Inst));
}

// The load loop: every instance of every model, in list order, with the
// instance recorded as the circuit's current one (fault reports name it).
// Stops at and answers the first nonzero result of `f(model, inst)`.
template <class Model, class Inst, class F>
int dev_ForEachInstance(GENmodel* models, CKTdeviceInterface* ckt, F&& f) {
    for (Model* model : dev_Chain<Model>(models)) {
        Inst* first = reinterpret_cast<Inst*>(dev_FirstInstance(model));
        if (first) dev_PrefetchRecord(dev_Next(first), sizeof(Inst));
        for (Inst* inst = first; inst; inst = dev_Next(inst)) {
            dev_PrefetchAfter(dev_Next(inst));
            ckt->currentInstanceName = dev_NameOf(inst);
            if (int r = f(model, inst)) return r;
        }
    }
    return 0;
}

// A pass with work of its own on each model: `perModel(model)` runs for
// every model, with instances or none, before `f(model, inst)` runs for its
// instances as in dev_ForEachInstance. perModel answers 0 to go on,
// dev_SkipModel to leave this model's instances out, or another code that
// ends the pass and is answered.
inline constexpr int dev_SkipModel = -1;
template <class Model, class Inst, class PM, class F>
int dev_ForEachModelInstance(GENmodel* models, CKTdeviceInterface* ckt, PM&& perModel, F&& f) {
    for (Model* model : dev_Chain<Model>(models)) {
        const int m = perModel(model);
        if (m == dev_SkipModel) continue;
        if (m) return m;
        Inst* first = reinterpret_cast<Inst*>(dev_FirstInstance(model));
        if (first) dev_PrefetchRecord(dev_Next(first), sizeof(Inst));
        for (Inst* inst = first; inst; inst = dev_Next(inst)) {
            dev_PrefetchAfter(dev_Next(inst));
            ckt->currentInstanceName = dev_NameOf(inst);
            if (int r = f(model, inst)) return r;
        }
    }
    return 0;
}

// The circuit record behind the device-visible head.
inline CktCircuit* dev_Circuit(CKTdeviceInterface* ckt) { return static_cast<CktCircuit*>(ckt); }

// A solution entry; ground (0) and unassigned (-1) equations read 0.
inline double dev_Solution(const rhsDouble* v, int eq) { return (v && eq > 0) ? static_cast<double>(v[eq]) : 0.0; }

inline void dev_AddReal(SpElement* e, long double v) { e->real += v; }

// Ground rows are not stored in the right-hand side.
inline void dev_AddRhs(rhsDouble* rhs, int eq, double v) {
    if (rhs && eq > 0) rhs[eq] += v;
}

// Suffix of an internal branch node: the type's first terminal name.
inline const char* dev_FirstTerminalName(const GENmodel* model) {
    SPICEdev* dev = nullptr;
    if (dev_TryGetDevice(model->typeIndex, &dev) && dev->DEVpublic.terminalNames)
        return dev->DEVpublic.terminalNames[0];
    return "p";
}

// --- answers of DEVask ----------------------------------------------------------

inline void dev_SetReal(IFvalue* v, double x) {
    v->kind = PV_KIND_REAL;
    v->scalar.real = x;
}

inline void dev_SetInteger(IFvalue* v, int32_t x) {
    v->kind = PV_KIND_INTEGER;
    v->scalar.real = 0.0;
    v->scalar.integer = x;
}

// A complex result: the imaginary part follows the real scalar.
inline void dev_SetComplex(IFvalue* v, double re, double im) {
    dev_SetReal(v, re);
    static_assert(sizeof(v->extraWordA) + sizeof(v->extraWordB) == sizeof(double));
    std::memcpy(&v->extraWordA, &im, sizeof im);
}

inline int dev_SetVector(IFvalue* v, const double* data, int n) {
    if (!SharedArrayRef::resizeReal(v->realArray, n)) return E_NOMEM;
    if (n > 0) std::memcpy(v->realArray->data, data, static_cast<size_t>(n) * sizeof(double));
    v->kind = PV_KIND_REALVECTOR;
    return 0;
}

// Entries of a real vector handed to DEVparam; 0 when there is none.
inline int dev_VectorLength(const IFvalue* value) {
    return (value && value->realArray && value->realArray->data) ? value->realArray->length : 0;
}

// "$multiplier" is the multiplier of the common instance head. The circuit's
// offset store serves only the device's own part of a record (the head also
// holds the engine's pointers), so the devices handle this one head field.
constexpr int32_t DEV_MULTIPLIER_ID = static_cast<int32_t>(offsetof(GENinstance, multiplier));
constexpr int32_t DEV_MULTIPLIER_GIVEN = static_cast<int32_t>(offsetof(GENinstance, multiplierGiven));

inline int dev_SetInstanceReal(int id, IFvalue* value, GENinstance* inst) {
    if (id == DEV_MULTIPLIER_ID) {
        inst->multiplier = value->scalar.real;
        inst->multiplierGiven = 1;
        return 0;
    }
    return ckt_SetInstanceParamAtOffset(id, value, inst);
}

inline int dev_GetInstanceReal(int id, IFvalue* value, GENinstance* inst) {
    if (id == DEV_MULTIPLIER_ID) {
        value->kind = PV_KIND_REAL;
        value->scalar.real = inst->multiplier;
        return 0;
    }
    return ckt_GetInstanceParamAtOffset(id, value, inst);
}
