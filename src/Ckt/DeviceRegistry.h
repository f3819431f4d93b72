// The device-type registry: the one global table of device types.
//
// A device type is known to the rest of the system by its type index (its
// position in this table, stable for the life of the process) and by its
// descriptor. All functions are free functions over the one registry.
//
// Built-in types register themselves with a DeviceRegistration object at
// the end of their source file, but their indices do not depend on the
// order in which the linker runs those objects: the registry places each
// one at its position in one fixed list of built-in type names, because the
// type order is also the order in which devices create matrix elements at
// set-up and stamp them at each load. Positions of types not built into
// this engine stay empty (the empty descriptor; never given to a library).
//
// Given flags: when the first row of a parameter table has a givenIndex above
// 0, the numbers are byte offsets of one-byte flags inside the instance or
// model record; otherwise the circuit keeps one flag byte per table row in a
// separate array. dev_*ParamGivenIndex answer the position within whichever
// placement applies (-1 for rows that are not writeable).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Ckt/DevDefs.h"

struct DeviceTypeEntry;
class DeviceRegistry;

// Registers a device type. 0 on success; 4 (E_NODEV) when a type of the same
// name (compared without regard to case) is already registered, in which case
// nothing is added. The index of the new type is stored in *index when given.
int dev_RegisterDevice(SPICEdev* device, int* index = nullptr);

// The netlist rules of a device letter: how many nodes its lines carry and
// what may follow them.
struct DeviceLetterRules {
    int32_t maxTerminals = -1;  // -1: any number
    int32_t minTerminals = -1;
    bool modelAccepted = false;
    bool modelRequired = false;
    bool valueDefaultsToZero = false;  // a line that ends after its nodes reads as value 0
};

// A .MODEL type word a device serves at one LEVEL.
struct DeviceModelType {
    const char* word = nullptr;
    int32_t level = 0;
    bool letterDefault = false;  // the type a line of the letter gets without a model
};

// What a built-in type says about the netlist: the letter its lines start
// with (upper case; 0 for none), the type words it serves, and the rules of
// the letter when it is the letter's default device (the one device that
// states them; std::nullopt for the others). A type word without a LEVEL takes its first row, so each
// device lists its words in lookup order, and the reader puts the rows of
// the letters' default devices ahead of the others.
struct DeviceNaming {
    char letter = 0;
    std::vector<DeviceModelType> types;
    std::optional<DeviceLetterRules> rules;
};

// A built-in type's registration: one static object in the device's file,
// naming the function that builds its descriptor and the type's naming. The
// descriptor is built and placed when the registry is created (again after
// each release), or at once when the registry already exists.
class DeviceRegistration {
public:
    using InitFn = SPICEdev* (*)();
    explicit DeviceRegistration(InitFn init, DeviceNaming naming = {});
    DeviceRegistration(const DeviceRegistration&) = delete;
    DeviceRegistration& operator=(const DeviceRegistration&) = delete;
};

// The built-in type names in type-index order, and their number (26).
// Built-in types not on the list follow it, in order of name.
extern const char* const dev_BuiltInTypeOrder[];
extern const int dev_BuiltInTypeCount;

// Device-library slots: a library's types take the first free slot, else they
// are appended; unregistering a library turns its slots into free slots, which
// stay valid indices (yielding the empty descriptor) and are reused later.
int dev_RegisterLibraryDevice(SPICEdev* device, int libraryKey, int* index = nullptr);
void dev_FreeLibrarySlots(int libraryKey);
// The library key of a type slot; -1 for built-in types, free slots and
// invalid indices.
int dev_GetLibraryKey(int typeIndex);

// The descriptor of a type index; the empty descriptor (every field zero) for
// an invalid index or a free slot. Never null.
SPICEdev* dev_GetDevice(int typeIndex);
// False and null for an invalid index.
bool dev_TryGetDevice(int typeIndex, SPICEdev** device);
// 0 and the public part, or 4 (E_NODEV) and null.
int dev_GetIFdevice(int typeIndex, IFdevice** device);
// The number of slots, free slots included.
int dev_GetDeviceCount();
bool dev_IsValidDeviceType(int typeIndex);
// The naming of a built-in type, or null (an invalid index, a free slot, a
// type registered without one).
const DeviceNaming* dev_GetDeviceNaming(int typeIndex);
// The index of the type of that name (without regard to case), searching from
// the highest index down; -1 for a null or empty name or no match.
int dev_FindDeviceType(const char* name);

// Instance parameter row by keyword (without regard to case); on a miss the
// generic rows "match", "lot", "tol" are tried. parm may be null.
bool dev_FindInstanceParam(const char* keyword, int typeIndex, IFparm** parm);
// Instance parameter row by id; the first row with that id. No generic fallback.
bool dev_FindInstanceParamById(int id, int typeIndex, IFparm** parm);
// Model parameter row by keyword for the model's type, through the device's
// own per-model table when it has one.
bool dev_FindModelParam(const char* keyword, GENmodel* model, IFparm** parm);
bool dev_FindModelParamForType(const char* keyword, int typeIndex, IFparm** parm);
bool dev_FindModelParamById(int id, GENmodel* model, IFparm** parm);
// The model parameter table: typeIndex -1 takes the model's type; with a model
// and a DEVmodelParms slot the model's own table. Always 0.
int dev_GetModelParamTable(int typeIndex, GENmodel* model, IFparm** table, int* count);

// Position of a parameter's given flag, or -1 (unknown id, no table, row not
// writeable, null model or invalid type).
int dev_ModelParamGivenIndex(int id, GENmodel* model);
int dev_InstanceParamGivenIndex(int id, int typeIndex);
// The same for every row of the type's instance table at once, by row
// (`count` rows); null for a type that is not loaded.
const int* dev_InstanceRowGivenIndices(int typeIndex, int* count);
// The rows of the type's instance table that the defaults pass may write
// (writeable, public, behind the record's head), in table order, each with
// its given flag's position as above and its default as a real. Null for a
// type that is not loaded or whose descriptor now holds another table.
struct InstanceDefaultRow {
    int row;
    int id;
    int given;
    double value;
};
const InstanceDefaultRow* dev_InstanceDefaultRows(int typeIndex, int* count);
// The writes of those rows that decide the record: a row is left out where
// the next row of its id has the same given flag (that row always writes
// over it). With what bounds them: the record size they all fit in (`end`,
// the last byte after the highest id's real) and the given flags' count
// they all index below (`givenEnd`, 0 when none has one). Null where
// dev_InstanceDefaultRows answers null. Valid until the type's slot changes.
struct InstanceDefaultPlan {
    const InstanceDefaultRow* rows = nullptr;
    int count = 0;
    int64_t end = 0;
    int givenEnd = 0;
};
const InstanceDefaultPlan* dev_InstanceDefaultPlan(int typeIndex);
// Changes with every type registered, freed or released: what was looked
// up at one value still holds while it stays.
uint64_t dev_TypesGeneration();

// first = the first row's givenIndex when above 0, else -1; count = rows.
// A null model or invalid type gives -1 and 0. Always 0.
int dev_GetModelParamSlots(GENmodel* model, int* first, int* count);
int dev_GetInstanceParamSlots(int typeIndex, int* first, int* count);

// The three generic instance parameters every type accepts (tol, lot, match).
const IFparm* dev_GetGenericInstanceParams(int* count);

// A built-in load that may leave the charges of a transient's operating point
// to a pass of its own (while the circuit's opChargesDeferred is set) names
// that pass here, by the load it completes: the pass computes, from what the
// last load stored, exactly the charges that load would have stored. Types
// without one keep computing their charges in every load.
using DevDeferredChargesFn = int (*)(GENmodel* models, CKTcircuit* ckt);
void dev_SetDeferredChargesPass(DEVloadFn load, DevDeferredChargesFn pass);
// The pass of that load, or null.
DevDeferredChargesFn dev_DeferredChargesPass(DEVloadFn load);

// Destroys the registry (at exit). A later use starts a fresh one.
void dev_ReleaseRegistry();
