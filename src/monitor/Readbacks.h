// Readbacks: instance quantities that expressions and outputs read by the
// name "instance#quantity".
#pragma once

struct CktCircuit;
struct GENinstance;
struct IFparm;

// Finds the quantity `quantity` of the instance `instanceName`. On success
// `*instance` and `*parm` say what to ask (ckt_AskInstanceParam with
// parm->paramId) at each solution point, negated when `*negate` is set.
// Instance parameters the device can report are found; the computed
// quantities (current outputs, scaled terminal currents, power, node-voltage
// readbacks) need the readback pseudo-device and are not found yet.
bool rb_LookupInstanceQuantity(CktCircuit* circuit, const char* instanceName, const char* quantity,
                               GENinstance** instance, IFparm* parm, bool* negate, bool probeOnly);
