#pragma once
// Hand-over of circuit and run stages to external event-driven
// co-simulator libraries. A library in the "devices" folder beside the
// executable exports `extsim_Initialise`, which stores the address of its
// interface table; every registered co-simulator then receives each stage.

#include <cstdint>

#include "Ckt/CktLocalData.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/StringList.h"

struct CktCircuit;
struct GENinstance;

// A co-simulator's handle for one circuit (0 when it gave none).
using ExtVudHandle = uintptr_t;

// Text collector handed to a co-simulator for one call: it calls `add`
// with the collector and a text; texts are read most recently added first.
struct ExtVudTextSink {
    void (*add)(ExtVudTextSink* sink, const char* text);
    StringList texts;
};

// Bridge collector that the netlist reader hands to `getBridgeRequests` as
// the caller's pointer: the co-simulator calls `add` once for each bridge
// device it asks for, with the device's name (the reader puts the bridge
// letter in front of it) and the rest of its line (nodes, then the model
// name, then "params:" and parameters when it has any), and adds the number
// it asked for to the count.
struct ExtVudBridgeSink {
    void (*add)(ExtVudBridgeSink* sink, const char* name, const char* line);
};

extern "C" {
// A request for the samples of one event-driven output. The co-simulator
// that knows the output calls `sample` (request, time, value) for every
// sample not yet delivered, before its `requestOutput` returns; the record
// lives only for that call. `vector` and `circuit` belong to the requester.
struct ExtVudOutputRequest {
    void (*sample)(ExtVudOutputRequest* request, double time, double value);
    void* vector;
    CktCircuit* circuit;
};

// The interface table that a co-simulator library supplies; function slots
// answer non-zero for success or "accepted".
struct ExtVudInterface {
    void* reserved0;
    int32_t portTypeCount;
    const char* const* portTypeNames;
    int (*circuitCreated)(ExtVudHandle* handleSlot, CktCircuit* circuit);
    int (*circuitDeleted)(ExtVudHandle handle, CktCircuit* circuit);
    int (*bindPorts)(ExtVudHandle handle, GENinstance* instance, const char* connection, int a, int b,
                     const char* portType, ExtVudTextSink* sink);
    int (*pointAccepted)(ExtVudHandle handle, CktCircuit* circuit, double time);
    int (*prepareRun)(ExtVudHandle handle, CktCircuit* circuit, unsigned char mode);
    int (*beginAnalysis)(ExtVudHandle handle, CktCircuit* circuit, unsigned char firstStep, int32_t analysisKind);
    int (*prepareTimePoint)(ExtVudHandle handle, CktCircuit* circuit, double time);
    void* reserved10;
    int (*checkTimePoint)(ExtVudHandle handle, CktCircuit* circuit, unsigned char* settled, double time);
    int (*beginIteration)(ExtVudHandle handle, CktCircuit* circuit);
    int (*getUnsettledNodes)(ExtVudHandle handle, CktCircuit* circuit, ExtVudTextSink* sink);
    int (*nodeCreated)(ExtVudHandle handle, CktCircuit* circuit, const char* nodeName);
    int (*getBridgeRequests)(ExtVudHandle handle, CktCircuit* circuit, void* callerData, int32_t* out);
    int (*getOutputNames)(ExtVudHandle handle, CktCircuit* circuit, ExtVudTextSink* sink);
    // `flag` is set outside a transient: the output's present value is wanted.
    int (*requestOutput)(ExtVudHandle handle, CktCircuit* circuit, const char* outputName,
                         ExtVudOutputRequest* request, unsigned char flag);
    int (*getNextEventTime)(ExtVudHandle handle, CktCircuit* circuit, double* time);
    int (*advance)(ExtVudHandle handle, CktCircuit* circuit, double time);
    int (*getStatistic)(ExtVudHandle handle, CktCircuit* circuit, const char* name, double* value);
    int (*getCommandNames)(ExtVudTextSink* sink);
    int (*executeCommand)(ExtVudHandle handle, CktCircuit* circuit, const char* commandLine, ExtVudTextSink* sink);
};

// The entry point a co-simulator library exports.
typedef void (*ExtSimInitialiseFn)(ExtVudInterface** out);
}

inline constexpr int kMaxExtSims = 20;

class SimulatorInstances : public CktLocalData {
public:
    static constexpr const char* kClassName = "SimulatorInstances";
    static int typeIndex;
    ~SimulatorInstances() override;
    ExtVudHandle handles[kMaxExtSims] = {};
};
SimulatorInstances* ckt_GetSimulatorInstances(CktCircuit* circuit);

// Services of higher layers, installed by them at start-up: loading a
// library as a device library, and registering a co-simulator command as a
// script command of the engine. Either may stay unset.
using ExtSimDeviceLoader = void (*)(const char* libraryName, const char* folder);
using ExtSimCommandRegistrar = void (*)(const char* commandName);
void ckt_SetExtSimDeviceLoader(ExtSimDeviceLoader loader);
void ckt_SetExtSimCommandRegistrar(ExtSimCommandRegistrar registrar);

void ckt_InitExtSims();
void ckt_ExtVudPostInit(void* arg);
void ckt_LoadExternalSimulators(StringList& commandNames);
bool ckt_RegisterExtVud(ExtVudInterface* iface);
int ckt_ExtVudCount();
bool ckt_ExtVudGetCommandNames(StringList& out);
bool ckt_ExtVudExecuteCommand(CktCircuit* circuit, const char* commandLine, JString& reply);
// Loads one co-simulator library of the devices folder by name and
// registers its commands (the start-up list holds "XSpice").
void ckt_LoadExtSimLibrary(const char* libraryName);
// Forgets every registration and the loaded flag (tests only).
void ckt_ResetExtSimsForTest();

bool ckt_ExtVudCircuitCreated(CktCircuit* circuit);
bool ckt_ExtVudCircuitDeleted(CktCircuit* circuit);
bool ckt_ExtVudBindPorts(CktCircuit* circuit, GENinstance* instance, const char* connection, int a, int b,
                         const char* portType);
int ckt_ExtVudFindPortType(const char* portType);
bool ckt_ExtVudPointAccepted(CktCircuit* circuit, double time);
bool ckt_ExtVudPrepareRun(CktCircuit* circuit, unsigned char mode);
bool ckt_ExtVudBeginAnalysis(CktCircuit* circuit, bool firstStep, int analysisKind);
bool ckt_ExtVudPrepareTimePoint(CktCircuit* circuit, double time);
bool ckt_ExtVudCheckTimePoint(CktCircuit* circuit, bool* settled, double time);
bool ckt_ExtVudBeginIteration(CktCircuit* circuit);
bool ckt_ExtVudGetUnsettledNodes(CktCircuit* circuit, StringList& out);
bool ckt_ExtVudNotifyNode(CktCircuit* circuit, const char* nodeName);
bool ckt_ExtVudGetBridgeRequests(CktCircuit* circuit, void* callerData, int* out);
bool ckt_ExtVudGetOutputNames(CktCircuit* circuit, StringList& out);
bool ckt_ExtVudRequestOutput(CktCircuit* circuit, const JString& outputName, ExtVudOutputRequest* request, bool flag);
bool ckt_ExtVudNextEventTime(CktCircuit* circuit, double* time, int* index);
bool ckt_ExtVudAdvance(CktCircuit* circuit, double time, int index);
bool ckt_ExtVudGetStatistic(CktCircuit* circuit, const char* name, double* value);
