// What a device library and the engine exchange when the library is loaded:
// the definitions a library hands over with each device, the record sizes
// both sides compare, the engine's table of host functions, and the device
// list of a module loader.
//
// A device library includes this header (which brings Ckt/DevDefs.h and
// Ckt/CktDeviceAbi.h) and links nothing of the engine: everything it needs
// from the engine reaches it through DllDeviceIfCallback. The sizes it
// reports are the sizeof of these very records, so a library built against
// another layout is refused at load time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/DevDefs.h"
#include "matrix/SparseMatrix.h"

// The interface version a library must answer.
inline constexpr int kDeviceLibraryVersion = 8;
inline constexpr int kDefinitionVersionTexts = 10;

// One device's definition, filled by the library's extdev_GetDeviceDefinition.
struct DeviceDefinition {
    const char* modelTypeName;
    const char* secondModelTypeName;  // or null
    int32_t level;
    char letter;            // the device letter of its lines, 'a'..'z'
    int32_t terminalCount;  // not read: the descriptor's count holds
    const char* versions[kDefinitionVersionTexts];  // ends at the first null after the first
    uint8_t flag;
    int32_t unused;
    const char* text;  // copied into the model-type rows
};

// Records the engine reads nothing of but compares by size.
struct DeviceCodeConfig {
    int32_t reserved[15];
};

struct DllDeviceIfCallback;

// The sizes a library reports through extdev_GetConfiguration, in this order.
struct LibraryConfiguration {
    uint8_t written;  // set by the library, not read
    int32_t sizes[14];
};

inline constexpr const char* kLibraryRecordNames[14] = {
    "CKTdeviceInterface", "DeviceDefinition", "GENinstance",         "GENmodel",  "IFcurrentInfo",
    "IFdevice",           "IFparm",           "Ndata",               "SPICEdev",  "VoltInfo",
    "DllDeviceIfCallback", "rhsDouble",       "SpElement",           "DeviceCodeConfig"};

// A host function table: 51 plain functions in fixed positions.
using DevHostPrintFn = void (*)(const char* format, va_list args);
using DevHostReportFn = void (*)(CKTcircuit* ckt, const char* format, va_list args);
using DevHostNodeFn = int (*)(CKTcircuit* ckt, int nodeA, int nodeB);

struct DllDeviceIfCallback {
    SpElement* (*getMatrixElement)(CKTcircuit* ckt, int row, int column);                            // 0
    void (*noteNonConvergence)(CKTcircuit* ckt, InstanceHostData* host, const double* values);      // 1
    void* (*allocate)(size_t size);                                                                  // 2
    void* (*reallocate)(void* block, size_t size);                                                   // 3
    void (*release)(void* block);                                                                    // 4
    const char* (*internName)(CKTcircuit* ckt, const char* text);                                    // 5
    DevHostPrintFn printMessage;                                                                     // 6
    int (*printToFile)(FILE* file, const char* format, va_list args);                                // 7
    bool (*getDeviceByIndex)(int typeIndex, SPICEdev** device);                                      // 8
    DevHostReportFn reportWarning;                                                                   // 9
    DevHostReportFn reportError;                                                                     // 10
    int (*askInstanceParamAtOffset)(int id, IFvalue* value, GENinstance* instance);                  // 11
    int (*askModelParamAtOffset)(int id, IFvalue* value, GENmodel* model);                           // 12
    void (*applyInstanceDefaults)(GENinstance* instance);                                            // 13
    int (*setInstanceParamAtOffset)(int id, IFvalue* value, GENinstance* instance);                  // 14
    void (*applyModelDefaults)(GENmodel* model);                                                     // 15
    int (*setModelParamAtOffset)(int id, IFvalue* value, GENmodel* model);                           // 16
    bool (*isModelParamGiven)(int id, GENmodel* model);                                              // 17
    int (*isInstanceParamGiven)(int id, uint8_t* flag, GENinstance* instance, int mark);             // 18
    DEVtruncFn truncateCharges;                                                                      // 19
    double (*evaluateNoiseSource)(CKTcircuit* ckt, int kind, int nodeA, int nodeB, double value,     // 20
                                  double exponent, GENinstance* instance);
    void (*evaluateNoiseGain)(CKTcircuit* ckt, int nodeA, int nodeB, double power, double* re,       // 21
                              double* im);
    DEVtruncFn truncateFluxes;                                                                       // 22
    int (*findBranch)(CKTcircuit* ckt, const char* instanceName);                                    // 23
    int (*integrateState)(CKTcircuit* ckt, int state);                                               // 24
    int (*getErrorCode)(const char* name);                                                           // 25
    int (*getOptionReal)(CKTcircuit* ckt, const char* keyword, double* value);                       // 26
    int (*addBreakpoint)(CKTcircuit* ckt, double time, int* key, const void* request);               // 27
    int (*removeBreakpoints)(CKTcircuit* ckt, int key);                                              // 28
    int (*addBreakpointNear)(CKTcircuit* ckt, double time);                                          // 29
    double (*getTranTime)(CKTcircuit* ckt);                                                          // 30
    double (*getSourceRamp)(CKTcircuit* ckt);                                                        // 31
    int (*truncateStates)(CKTcircuit* ckt, GENinstance* instance, double* timeStep,                  // 32
                          const int32_t* stateOffsets, int count, const double* tolerances);
    int (*getOptionString)(CKTcircuit* ckt, const char* keyword, const char** text);                 // 33
    double (*getTransientNoise)(CKTcircuit* ckt, GENinstance* instance, int source, double value);  // 34
    int (*integrateInverse)(CKTcircuit* ckt, int state);                                             // 35
    InstanceHostData* (*newHostInstance)(CKTcircuit* ckt);                                           // 36
    int (*freeHostInstance)(InstanceHostData* data);                                                 // 37
    ModelHostData* (*newHostModel)(void* unused);                                                    // 38
    int (*freeHostModel)(ModelHostData* data);                                                       // 39
    bool (*queryCurrentJob)(CKTcircuit* ckt);                                                        // 40
    double (*getBreakpoint)(CKTcircuit* ckt, int index, int* key, uint8_t* moved);                   // 41
    void (*limitMaxStep)(CKTcircuit* ckt, double step);                                              // 42
    FILE* (*openCircuitFile)(CKTcircuit* ckt, const char* name, const char* mode);                   // 43
    void (*closeCircuitFile)(CKTcircuit* ckt, FILE* file);                                           // 44
    void (*requestAbort)(CKTcircuit* ckt);                                                           // 45
    void (*requestPause)(CKTcircuit* ckt);                                                           // 46
    int (*allocateStates)(CKTcircuit* ckt, int count);                                               // 47
    int (*findNode)(CKTcircuit* ckt, const char* name, int* equation);                               // 48
    int (*makeNode)(CKTcircuit* ckt, const char* base, const char* suffix, const char* discipline,   // 49
                    int kind, int* equation);
    int (*writeDeviceOutput)(CKTcircuit* ckt, const char* name, const double* values,                // 50
                             const double* secondValues, int count);
};
static_assert(sizeof(DllDeviceIfCallback) == 51 * sizeof(void*), "51 positions, nothing between them");

// The sizes of this header's records, in the order of LibraryConfiguration.
inline void dev_FillLibraryConfiguration(LibraryConfiguration* c) {
    const int32_t sizes[14] = {
        int32_t(sizeof(CKTdeviceInterface)), int32_t(sizeof(DeviceDefinition)),    int32_t(sizeof(GENinstance)),
        int32_t(sizeof(GENmodel)),           int32_t(sizeof(IFcurrentInfo)),       int32_t(sizeof(IFdevice)),
        int32_t(sizeof(IFparm)),             int32_t(sizeof(Ndata)),               int32_t(sizeof(SPICEdev)),
        int32_t(sizeof(VoltInfo)),           int32_t(sizeof(DllDeviceIfCallback)), int32_t(sizeof(rhsDouble)),
        int32_t(sizeof(SpElement)),          int32_t(sizeof(DeviceCodeConfig))};
    for (int i = 0; i < 14; ++i) c->sizes[i] = sizes[i];
}

// The device list a module loader hands back: per device its descriptor and
// the model-type names that select it. The loader owns the list and its
// items until it unloads the module.
struct DeviceMappingItem {
    DeviceMappingItem* next;
    const char* modelTypeName;
    const char* text;
    int32_t level;
    char letter;
    const char* version;
    uint8_t flag;
};
struct LibraryDeviceEntry {
    SPICEdev* device;
    DeviceMappingItem* mappings;
};

// What a module loader may say about the whole library: discipline
// definitions (see Ckt/Disciplines.h), handed to the circuit database.
struct OmrikGlobalInfo {
    const void* disciplines;
    int32_t count;
};

// Code-model devices (letter A). IFdevice::numConnections rows of
// CodeModelConnInfo at IFdevice::connections describe what each
// connection takes; the first three fields are those every reader of a
// connection row knows (Ckt/CktQueries.h). Port types by code: 0, 2, 5, 7
// single-ended analog (one node, the other is ground); 1, 3, 6, 8
// differential analog (two nodes); 4 the current of a voltage source (its
// name); 9, 10 event-driven (one event node, handed to the co-simulator of
// the type).
struct CodeModelConnInfo {
    const char* name;
    const char* description;
    int32_t direction;  // 0 input, 1 output, other both
    int32_t defaultPortType;
    const char* defaultPortTypeName;
    int32_t numAllowedTypes;
    const int32_t* allowedTypes;
    const char* const* allowedTypeNames;  // parallel to allowedTypes
    uint8_t isArray;
    uint8_t hasLowerBound;
    int32_t lowerBound;
    uint8_t hasUpperBound;
    int32_t upperBound;
    uint8_t nullAllowed;
};

// One port, as the reader fills it. The record has the device's
// SPICEdev::DEVportSize (at least this size; a device may keep more behind).
struct CodeModelPort {
    int32_t type;
    const char* typeName;
    const char* sourceName;  // type 4: the voltage source
    uint8_t isNull;
    uint8_t inverted;
    int32_t posNode;  // equation numbers of the analog types
    int32_t negNode;
};

// One connection of an instance: the array of ports the reader allocated
// with malloc (records and pointer array), which the device frees.
struct CodeModelConn {
    const char* name;
    uint8_t isNull;
    int32_t portCount;
    CodeModelPort** ports;
};

// The head of a code-model instance: the device's DEVinstCreate makes the
// instance with an array of IFdevice::numConnections connection records.
struct CodeModelInstance {
    GENinstance gen;
    CodeModelConn* connections;
};

// Entry points, looked up by name.
extern "C" {
using extdev_GetDeviceDefinitionFn = int (*)(SPICEdev** device, DeviceDefinition* definition);
using extdev_GetVersionNumberFn = int (*)();
using extdev_InitialiseDllInterfaceFn = void (*)(DllDeviceIfCallback* table);
using extdev_GetConfigurationFn = void (*)(LibraryConfiguration* configuration);
using extdev_ResetFn = void (*)();
// A module loader's.
using extdev_LoadLibraryFn = int (*)(const char* path, const char* suffix, int key, LibraryDeviceEntry** list,
                                     int* count, int flag);
using extdev_UnloadLibraryFn = int (*)(int key);
using extdev_GetGlobalInfoFn = void (*)(OmrikGlobalInfo* info);
}
