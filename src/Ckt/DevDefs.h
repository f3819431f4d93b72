// Device-type descriptor records.
//
// Every device type (built in, from a device library, or from a compiled
// Verilog-A module) is described by one SPICEdev. The engine calls device code
// only through the callback slots of this record and learns a device's
// parameters only through its IFparm tables. The same records cross the
// device-library boundary, so they are standard-layout C records whose field
// order is fixed; the host and a library compare sizeof of each record.
//
// Pointer-holding words are pointer-sized on 64-bit targets; everything else
// keeps its width. Parameter ids below 10000 are byte offsets inside a device's
// own instance or model record: derive them with offsetof, never hard-code them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Ckt/CktDeviceAbi.h"  // CKTdeviceInterface, GENmodel, GENinstance, ParamValue

// Callbacks receive only pointers to these engine records.
struct SparseMatrix;
struct SpElement;
// The holder DEVnoise receives: the noise analysis's output values, one per
// output, indexed from the instance's noiseOutputIndex.
struct Ndata {
    SharedArray* values = nullptr;
};

// The value passed to every parameter set and ask is the circuit's ParamValue.
using IFvalue = ParamValue;

// ---------------------------------------------------------------------------
// Parameter descriptor flags (IFparm::dataType)

constexpr int32_t IF_FLAG = 0x1;
constexpr int32_t IF_INTEGER = 0x2;
constexpr int32_t IF_REAL = 0x4;
constexpr int32_t IF_STRING = 0x20;
constexpr int32_t IF_INSTANCE = 0x40;
constexpr int32_t IF_PARSETREE = 0x80;
constexpr int32_t IF_REAL2 = 0x84;  // a real that may be given as a circuit-dependent expression
constexpr int32_t IF_VECTOR = 0x100;
constexpr int32_t IF_REALVEC = 0x104;
constexpr int32_t IF_STRINGVEC = 0x120;
constexpr int32_t IF_TYPE_MASK = 0x3ff;

constexpr int32_t PARAM_READABLE = 0x1000;
constexpr int32_t PARAM_WRITEABLE = 0x2000;
constexpr int32_t PARAM_NOSENS = 0x10000;     // not offered as a sensitivity parameter
constexpr int32_t PARAM_PRINCIPAL = 0x20000;  // read by sensitivity analysis
constexpr int32_t PARAM_NOBIAS = 0x80000;     // changing it does not alter the DC bias point
constexpr int32_t PARAM_HIDDEN = 0x200000;    // left out of listings and name lists
constexpr int32_t PARAM_WAVEFORM = 0x400000;  // carried by the sources' waveform and ac rows; no reader tests it

// Parameter id ranges.
constexpr int32_t PARAM_ID_OFFSET_LIMIT = 10000;  // ids below are byte offsets into the record
constexpr int32_t PARAM_ID_TOL = 10000;
constexpr int32_t PARAM_ID_MATCH = 10001;
constexpr int32_t PARAM_ID_VALUE = 10003;  // the device's value parameter
constexpr int32_t PARAM_ID_LOT = 10004;
constexpr int32_t PARAM_ID_PRIVATE = 20000;  // from here on: handled by the device only

// The default of a parameter row: a real for real types, an int32 for integer
// and flag types, a text for string types.
union IFdefault {
    double rValue;
    int32_t iValue;
    const char* sValue;
};

// One row of a parameter table.
struct IFparm {
    const char* keyword;  // matched without regard to case
    int32_t paramId;
    int32_t dataType;      // type code | access flags
    const char* unitName;  // "PT_OHM", "PT_VOLT", ...
    IFdefault defaultValue;
    int32_t givenIndex;  // given-flag number (see DeviceRegistry.h)
    double minValue;
    double maxValue;
    const char* helpText;
    void* unused;
};

// One terminal of a device.
struct VoltInfo {
    const char* voltName;
    const char* voltText;  // discipline text
    int32_t voltKind;      // 0 input and output, 1 input, 2 output
};

// One current output of a device.
struct IFcurrentInfo {
    const char* currentName;   // empty for the current through a two-terminal element
    int32_t currentFlags;      // bit 0 pin current, bit 1 control side
    int32_t currentIsElement;  // read by the signal selection (1 for element currents)
    int32_t currentParamId;    // instance parameter that DEVask answers with the current
    int32_t currentReserved;   // zero in every built-in table
    int32_t currentSaved;      // 0: saved only when all currents are saved
    int32_t currentTermFlag;   // 1 for the bipolar terminals, else 0
};

// Complex frequency handed to DEVpzLoad.
struct SPcomplex {
    double real;
    double imag;
};

// The public part of a descriptor.
struct IFdevice {
    const char* name;  // registry key, compared without regard to case
    const char* description;
    int32_t numTerminals;
    VoltInfo* terminalInfo;      // optional, one per terminal
    const char** terminalNames;  // used when terminalInfo is absent
    int32_t numInstanceParms;
    IFparm* instanceParms;
    int32_t numModelParms;
    IFparm* modelParms;
    int32_t reserved1[4];
    int32_t numConnections;  // code-model connections
    void* connections;       // records of the model binding: name, -, direction
    int32_t reserved2[5];
    const char* category;  // ";"-separated path, optional
};

// ---------------------------------------------------------------------------
// Callback slot types, in the order of the slots.

using CKTcircuit = CKTdeviceInterface;

using DEVparamFn = int (*)(CKTcircuit* ckt, int id, IFvalue* value, GENinstance* inst, IFvalue* select);
using DEVmodParamFn = int (*)(CKTcircuit* ckt, int id, IFvalue* value, GENmodel* model, int reserved);
using DEVaskFn = int (*)(CKTcircuit* ckt, GENinstance* inst, int id, IFvalue* value, IFvalue* select);
using DEVmodAskFn = int (*)(CKTcircuit* ckt, GENmodel* model, int id, IFvalue* value, int reserved);
using DEVmodelParmsFn = int (*)(GENmodel* model, IFparm** table, int* count);
using DEVfindModelParmFn = int (*)(GENmodel* model, const char* keyword, int* index);
using DEVfindModelParmByIdFn = int (*)(GENmodel* model, int id, int* index);
using DEVmodelFitsFn = int (*)(CKTcircuit* ckt, GENinstance* inst, GENmodel* model);
using DEVinstanceChangedFn = void (*)(CKTcircuit* ckt, GENinstance* inst);
using DEVsetupFn = int (*)(SparseMatrix* matrix, GENmodel* models, CKTcircuit* ckt, int* states);
using DEVpostSetupFn = int (*)(CKTcircuit* ckt, GENmodel* models);
using DEVtranInitFn = int (*)(CKTcircuit* ckt, GENmodel* models);
using DEVtemperatureFn = int (*)(GENmodel* models, CKTcircuit* ckt);
using DEVloadFn = int (*)(GENmodel* models, CKTcircuit* ckt);
using DEVnoiseFn = int (*)(int mode, int operation, GENmodel* models, CKTcircuit* ckt, Ndata* data, double* outDensity);
using DEVpzLoadFn = int (*)(GENmodel* models, CKTcircuit* ckt, SPcomplex* s);
using DEVacceptFn = int (*)(CKTcircuit* ckt, GENmodel* models, unsigned char flag);
using DEVsweepAcceptFn = int (*)(CKTcircuit* ckt, GENmodel* models);
using DEVtrialTimeFn = int (*)(CKTcircuit* ckt, GENmodel* models, double trialTime);
using DEVtruncFn = int (*)(GENmodel* models, CKTcircuit* ckt, double* timeStep);
using DEVfindBranchFn = int (*)(CKTcircuit* ckt, GENmodel* models, const char* name);
using DEVconvTestFn = int (*)(GENmodel* models, CKTcircuit* ckt, int flag);
using DEVcurrentInfoFn = int (*)(CKTcircuit* ckt, GENinstance* inst, int* count, IFcurrentInfo* records);
using DEVterminalInfoFn = int (*)(CKTcircuit* ckt, GENinstance* inst, int* count, VoltInfo** table);
using DEVgeticFn = int (*)(GENmodel* models, CKTcircuit* ckt);
using DEVtypeDataFn = void (*)(CKTcircuit* ckt, int typeIndex);
using DEVmodCreateFn = int (*)(CKTcircuit* ckt, int typeIndex, const char* name, const char* second, GENmodel** model,
                               int* size);
using DEVmodFreeFn = void (*)(CKTcircuit* ckt, GENmodel* model);
using DEVinstCreateFn = int (*)(CKTcircuit* ckt, GENmodel* model, const char* name, GENinstance** inst, int* size);
using DEVinstFreeFn = void (*)(CKTcircuit* ckt, GENinstance* inst);
using DEVbindTerminalsFn = int (*)(CKTcircuit* ckt, GENinstance* inst, const char* const* nodeNames, int count);
using DEVterminalNodeFn = void (*)(CKTcircuit* ckt, GENinstance* inst, int index, int* node);
// Lowers *limit below the proposed time to have the step cut back there; sets
// *redo nonzero to have the point solved again (with the step unchanged when
// the limit is not lowered), e.g. after the device changed its own state.
using DEVstepLimitFn = int (*)(CKTcircuit* ckt, GENmodel* models, double proposed, double* limit, int* redo);
using DEVoutputListFn = void (*)(CKTcircuit* ckt, void* outputList, int typeIndex, int outputMode);

// The descriptor proper: public part, 37 callback slots in fixed order, then
// record sizes and the current, state and noise-source tables. A zero field
// means "not provided"; an empty slot is never an error.
struct BaseSPICEdev {
    IFdevice DEVpublic;

    DEVparamFn DEVparam;                          // 0
    DEVmodParamFn DEVmodParam;                    // 1
    DEVaskFn DEVask;                              // 2
    DEVmodAskFn DEVmodAsk;                        // 3
    DEVmodelParmsFn DEVmodelParms;                // 4
    DEVfindModelParmFn DEVfindModelParm;          // 5
    DEVfindModelParmByIdFn DEVfindModelParmById;  // 6
    DEVmodelFitsFn DEVmodelFits;                  // 7
    DEVinstanceChangedFn DEVinstanceChanged;      // 8
    DEVsetupFn DEVsetup;                          // 9
    DEVpostSetupFn DEVpostSetup;                  // 10
    DEVsetupFn DEVpzSetup;                        // 11
    DEVtranInitFn DEVtranInit;                    // 12
    DEVtemperatureFn DEVtemperature;              // 13
    DEVloadFn DEVload;                            // 14
    DEVloadFn DEVacLoad;                          // 15
    DEVnoiseFn DEVnoise;                          // 16
    DEVpzLoadFn DEVpzLoad;                        // 17
    DEVacceptFn DEVaccept;                        // 18
    DEVsweepAcceptFn DEVsweepAccept;              // 19
    DEVtrialTimeFn DEVtrialTime;                  // 20
    DEVtruncFn DEVtrunc;                          // 21
    DEVfindBranchFn DEVfindBranch;                // 22
    DEVconvTestFn DEVconvTest;                    // 23
    DEVcurrentInfoFn DEVcurrentInfo;              // 24
    DEVterminalInfoFn DEVterminalInfo;            // 25
    DEVgeticFn DEVgetic;                          // 26
    DEVtypeDataFn DEVtypeDataCreate;              // 27
    DEVtypeDataFn DEVtypeDataFree;                // 28
    DEVmodCreateFn DEVmodCreate;                  // 29
    DEVmodFreeFn DEVmodFree;                      // 30
    DEVinstCreateFn DEVinstCreate;                // 31
    DEVinstFreeFn DEVinstFree;                    // 32
    DEVbindTerminalsFn DEVbindTerminals;          // 33
    DEVterminalNodeFn DEVterminalNode;            // 34
    DEVstepLimitFn DEVstepLimit;                  // 35
    DEVoutputListFn DEVoutputList;                // 36

    int32_t reserved3[2];
    int32_t DEVinstSize;  // instance record size in bytes
    int32_t DEVmodSize;   // model record size in bytes
    int32_t DEVportSize;  // code-model devices: size of one port record
    int32_t numCurrents;
    IFcurrentInfo* currents;
    int32_t numStates;
    int32_t* stateOffsets;  // charge/flux states handled by the generic integration
    int32_t reserved5;
    int32_t numNoiseSources;
    const char** noiseSourceNames;
    int32_t numTranNoiseSources;
    int32_t* stateTolKinds;  // per stateOffsets entry: nonzero flux, zero charge tolerance
    int32_t noTranNoise;
};

// A device type. Built-in types derive from it (Resistor_dev, Vsource_dev, ...)
// and fill the fields they use in their constructor; construction zero-fills
// every field first. Derived classes add no data, so the record stays a plain
// standard-layout C record across the device-library boundary.
struct SPICEdev : BaseSPICEdev {
    SPICEdev() : BaseSPICEdev{} {}
};

static_assert(std::is_standard_layout_v<IFparm>);
static_assert(std::is_standard_layout_v<VoltInfo>);
static_assert(std::is_standard_layout_v<IFcurrentInfo>);
static_assert(std::is_standard_layout_v<IFdevice>);
static_assert(std::is_standard_layout_v<BaseSPICEdev>);
static_assert(std::is_standard_layout_v<SPICEdev>);
static_assert(sizeof(IFdefault) == 8);
static_assert(sizeof(SPICEdev) == sizeof(BaseSPICEdev));
static_assert(offsetof(BaseSPICEdev, DEVpublic) == 0);
static_assert(offsetof(BaseSPICEdev, DEVoutputList) - offsetof(BaseSPICEdev, DEVparam) == 36 * sizeof(void*),
              "the 37 callback slots are contiguous and in order");
#if UINTPTR_MAX == 0xffffffffffffffffULL
static_assert(sizeof(IFparm) == 72);
static_assert(offsetof(IFparm, defaultValue) == 24 && offsetof(IFparm, minValue) == 40);
static_assert(sizeof(VoltInfo) == 24);
static_assert(sizeof(IFcurrentInfo) == 32);
static_assert(sizeof(IFdevice) == 136);
static_assert(offsetof(IFdevice, category) == 128);
static_assert(offsetof(BaseSPICEdev, DEVparam) == 136);
static_assert(sizeof(BaseSPICEdev) == 520);
#endif

// Unit names of parameter rows.
namespace devunit {
inline constexpr const char* Unknown = "PT_UNKNOWN";
inline constexpr const char* None = "PT_NONE";
inline constexpr const char* Volt = "PT_VOLT";
inline constexpr const char* Amp = "PT_AMP";
inline constexpr const char* Ohm = "PT_OHM";
inline constexpr const char* Farad = "PT_FARAD";
inline constexpr const char* Henry = "PT_HENRY";
inline constexpr const char* Siemen = "PT_SIEMEN";
inline constexpr const char* Watt = "PT_WATT";
inline constexpr const char* Coulomb = "PT_COULOMB";
inline constexpr const char* Second = "PT_SECOND";
inline constexpr const char* Hertz = "PT_HERTZ";
}  // namespace devunit
