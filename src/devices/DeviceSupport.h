// Parameter helpers shared by the built-in devices.
#pragma once

#include <cstddef>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "matrix/SparseMatrix.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"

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
    if (dev_TryGetDevice(model->typeIndex, &dev) && dev->DEVpublic.terminalNames) return dev->DEVpublic.terminalNames[0];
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
