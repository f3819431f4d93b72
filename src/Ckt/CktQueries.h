#pragma once
// Read-only questions about a circuit: static option values, error
// messages, the current outputs and the terminals of an instance or type.

#include <cstdint>

#include "Ckt/CktDeviceAbi.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/StringList.h"

struct CktCircuit;
struct IFcurrentInfo;
struct VoltInfo;

// Leading fields of a code-model connection record (IFdevice::connections
// points at an array of them): name first, direction third (0 input,
// 1 output, other both).
struct CodeModelConnection {
    const char* name;
    void* reserved;
    int32_t direction;
};

// Value of an option id below 10000 into value.scalar; 0, or -1 when the id
// has no value.
int ckt_AskStaticOption(CktCircuit* circuit, int id, ParamValue* value);
// Message of a simulator error code; "Unknown" when no row has the code.
const char* ckt_GetErrorMessage(int code);
// 0 and the description, E_BADPARM without an instance, E_NOTFOUND when the
// instance offers no current of that name (hidden instances and devices
// without currents included).
int ckt_FindDeviceCurrent(CktCircuit* circuit, GENinstance* instance, const char* name, IFcurrentInfo* info,
                          int* negated);
int ckt_GetDeviceCurrents(CktCircuit* circuit, GENinstance* instance, int* count, IFcurrentInfo* records);
int ckt_GetTerminalCount(CktCircuit* circuit, GENinstance* instance, int type);
void ckt_GetTerminalInfo(CktCircuit* circuit, GENinstance* instance, int type, int index, VoltInfo* out);
void ckt_GetTerminalName(CktCircuit* circuit, GENinstance* instance, int type, int index, JString& name,
                         JString& discipline);
JString& ckt_GetTerminalNameString(JString& out, CktCircuit* circuit, GENinstance* instance, int type, int index);

// Forwarded to the co-simulator layer.
bool ckt_BindInstancePorts(CktCircuit* circuit, GENinstance* instance, const char* connection, int a, int b,
                           const char* portType);
bool ckt_GetEventOutputNames(CktCircuit* circuit, StringList& out);
bool ckt_GetBridgeRequests(CktCircuit* circuit, void* callerData, int* out);
