#pragma once
// Parameter access by identifier: the engine's side of the parameter
// protocol with device types.
//
// Ids below 10000 are byte positions of a real inside the instance or model
// record and are served by the offset store (host callbacks 11 to 18); 10000
// tol, 10001 match, 10003 the value parameter and 10004 lot are the generic
// instance parameters; ids from 20000 belong to the device alone.

#include <cstdint>

#include "Ckt/CktDeviceAbi.h"

struct CktCircuit;

// An integer parameter handed in either as an integer or as a real. A real
// outside the int range is held at the nearest end (NaN reads 0), so a count
// written with a huge value is refused or bounded by its own check rather
// than converted with an undefined result.
inline int32_t ckt_ParamValueInt(const ParamValue& v) {
    if (v.kind != PV_KIND_REAL) return v.scalar.integer;
    const double r = v.scalar.real;
    if (!(r == r)) return 0;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int ckt_SetInstanceParam(CktCircuit* circuit, GENinstance* instance, int id, ParamValue* value, int index);
int ckt_AskInstanceParam(CktCircuit* circuit, GENinstance* instance, int id, ParamValue* value, int index);
// tolKind 0 sets the parameter; 1 and 2 its statistical tol / match.
int ckt_SetModelParam(CktCircuit* circuit, GENmodel* model, int id, ParamValue* value, int tolKind, int index);
int ckt_AskModelParam(CktCircuit* circuit, GENmodel* model, int id, ParamValue* value);
int ckt_FindModelParam(CktCircuit* circuit, const char* modelName, const char* keyword, GENmodel** model, int* id);

// Offset store.  An id is served only when the 8-byte real lies wholly
// inside the record behind its head; any other id answers E_BADPARM and
// nothing is read or written.
int ckt_SetInstanceParamAtOffset(int id, ParamValue* value, GENinstance* instance);    // 14
int ckt_GetInstanceParamAtOffset(int id, ParamValue* value, GENinstance* instance);    // 11
int ckt_IsInstanceParamGiven(int id, uint8_t* flag, GENinstance* instance, int mark);  // 18
int ckt_SetModelParamAtOffset(int id, ParamValue* value, GENmodel* model);             // 16
int ckt_GetModelParamAtOffset(int id, ParamValue* value, GENmodel* model);             // 12
int ckt_IsModelParamGiven(int id, GENmodel* model);                                    // 17
void ckt_ApplyModelDefaults(GENmodel* model);                                          // 15
void ckt_ApplyInstanceDefaults(GENinstance* instance);                                 // 13
// The same with the plan of the instance's type (dev_InstanceDefaultPlan),
// for a pass that takes it once for a model's instances.
struct InstanceDefaultPlan;
void ckt_ApplyInstanceDefaults(GENinstance* instance, const InstanceDefaultPlan* plan);

bool ckt_HasInstanceParamExpressions(GENinstance* instance);
// Id of the type's instance parameter named "value", or -1.
int ckt_GetValueParamId(int type);
// Physical type code (sp_GetPhysTypeFromString) of the unit of the instance
// parameter row with that id; 0 when there is no such row or unit.
int ckt_GetParamPhysType(int type, int id);
void ckt_CopyModelParams(CktCircuit* circuit, GENmodel* destination, GENmodel* source);

// Given-flag set-up of a new record (called by model and instance creation).
void ckt_SetupModelGivenFlags(GENmodel* model);
void ckt_SetupInstanceGivenFlags(GENinstance* instance);
// Position of an id's given flag inside the record's flag bytes, or -1.
int ckt_ModelGivenPosition(GENmodel* model, int id);
int ckt_InstanceGivenPosition(GENinstance* instance, int id);
