// The device-type registry and its parameter lookups.
#include "Ckt/DeviceRegistry.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "platform/brismol/Hooks.h"

// The fixed order of the built-in types: "$internal1" is the readback
// pseudo-device. Never reorder: the index of each type is its position here.
const char* const dev_BuiltInTypeOrder[] = {
    "$internal1", "BJT",      "Diode",  "JFET",      "JFET2", "DIODE3", "MES",      "MOS1",      "MOS2",
    "MOS3",       "VMOS",     "ASRC",   "Capacitor", "CCCS",  "CCVS",   "Inductor", "mutual",    "Isource",
    "LTRA",       "Resistor", "Switch", "Tranline",  "VCCS",  "VCVS",   "Vsource",  "HspiceRes",
};
const int dev_BuiltInTypeCount = static_cast<int>(sizeof(dev_BuiltInTypeOrder) / sizeof(dev_BuiltInTypeOrder[0]));

namespace {

uint32_t hashNoCase(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        h = (h ^ c) * 16777619u;
    }
    return h;
}

bool sameName(const char* a, const char* b) { return a && b && (a == b || strcasecmp(a, b) == 0); }

// Row lookup of one parameter table, by keyword or by id. Built once at
// registration with rows + 10 buckets and never rehashed; the first row with
// a given key wins, so additional keywords of one id resolve to the first.
class ParamIndex {
public:
    void buildByName(const IFparm* table, int rows) { build(table, rows, true); }
    void buildById(const IFparm* table, int rows) { build(table, rows, false); }

    int findName(const char* keyword) const {
        if (heads_.empty() || !keyword) return -1;
        for (int n = heads_[hashNoCase(keyword) % heads_.size()]; n >= 0; n = nodes_[n].next)
            if (sameName(table_[nodes_[n].row].keyword, keyword)) return nodes_[n].row;
        return -1;
    }

    int findId(int id) const {
        if (heads_.empty()) return -1;
        for (int n = heads_[static_cast<uint32_t>(id) % heads_.size()]; n >= 0; n = nodes_[n].next)
            if (table_[nodes_[n].row].paramId == id) return nodes_[n].row;
        return -1;
    }

private:
    struct Node {
        int row;
        int next;
    };

    void build(const IFparm* table, int rows, bool byName) {
        table_ = table;
        heads_.clear();
        nodes_.clear();
        if (!table || rows <= 0) return;
        heads_.assign(static_cast<size_t>(rows) + 10, -1);
        nodes_.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            if (byName) {
                if (!table[r].keyword || findName(table[r].keyword) >= 0) continue;
            } else if (findId(table[r].paramId) >= 0) {
                continue;
            }
            size_t bucket = byName ? hashNoCase(table[r].keyword) % heads_.size()
                                   : static_cast<uint32_t>(table[r].paramId) % heads_.size();
            nodes_.push_back(Node{r, heads_[bucket]});
            heads_[bucket] = static_cast<int>(nodes_.size()) - 1;
        }
    }

    const IFparm* table_ = nullptr;
    std::vector<int> heads_;
    std::vector<Node> nodes_;
};

SPICEdev& emptyDescriptor() {
    static SPICEdev empty;
    return empty;
}

IFparm genericParams[] = {
    {"tol",
     PARAM_ID_TOL,
     PARAM_READABLE | PARAM_WRITEABLE | IF_REAL,
     devunit::None,
     {.rValue = 0.0},
     0,
     0.0,
     0.0,
     "",
     nullptr},
    {"lot",
     PARAM_ID_LOT,
     PARAM_READABLE | PARAM_WRITEABLE | IF_STRING,
     devunit::Unknown,
     {.rValue = 0.0},
     0,
     0.0,
     0.0,
     "",
     nullptr},
    {"match",
     PARAM_ID_MATCH,
     PARAM_READABLE | PARAM_WRITEABLE | IF_REAL,
     devunit::None,
     {.rValue = 0.0},
     0,
     0.0,
     0.0,
     "",
     nullptr},
};
constexpr int numGenericParams = static_cast<int>(sizeof(genericParams) / sizeof(genericParams[0]));

}  // namespace

namespace {
int givenPosition(const IFparm* row, const IFparm* table);
}  // namespace

namespace {
// Counts every change of which types are registered where.
uint64_t g_typesGeneration = 0;
}  // namespace

struct DeviceTypeEntry {
    SPICEdev* descriptor = &emptyDescriptor();
    int libraryKey = -1;  // -1 for built-in types and free slots
    bool free = false;
    ParamIndex instanceNames;
    ParamIndex modelNames;
    ParamIndex instanceIds;
    ParamIndex modelIds;
    // The given-flag position of each instance row, found once through its
    // id as a lookup by id finds it: the defaults pass asks it of every row
    // of every instance at each analysis.
    std::vector<int> instanceRowGiven;
    // The rows the defaults pass may write, with the table they were taken
    // from: a table the descriptor no longer holds has no rows here.
    std::vector<InstanceDefaultRow> instanceDefaults;
    // The same less each row that the next row of its id, under the same
    // given flag, always writes over: the writes that decide the record.
    std::vector<InstanceDefaultRow> defaultWrites;
    InstanceDefaultPlan defaultPlan;
    const IFparm* defaultsTable = nullptr;
    int defaultsRows = 0;
    std::optional<DeviceNaming> naming;

    void assign(SPICEdev* dev, int key, const DeviceNaming* names = nullptr) {
        ++g_typesGeneration;
        descriptor = dev;
        libraryKey = key;
        free = false;
        naming.reset();
        if (names) naming = *names;
        // The lookups are built from the tables the type holds now, when
        // first asked for: most registered types are never used by a run.
        const IFdevice& pub = dev->DEVpublic;
        heldInstanceParms = pub.instanceParms;
        heldInstanceRows = pub.numInstanceParms;
        heldModelParms = pub.modelParms;
        heldModelRows = pub.numModelParms;
        clearLookups();
        prepared = false;
    }

    // Builds the lookups of the tables taken at assignment, once.
    void prepare() {
        if (prepared) return;
        prepared = true;
        instanceNames.buildByName(heldInstanceParms, heldInstanceRows);
        modelNames.buildByName(heldModelParms, heldModelRows);
        instanceIds.buildById(heldInstanceParms, heldInstanceRows);
        modelIds.buildById(heldModelParms, heldModelRows);
        for (int r = 0; heldInstanceParms && r < heldInstanceRows; ++r) {
            const int row = instanceIds.findId(heldInstanceParms[r].paramId);
            instanceRowGiven.push_back(row < 0 ? -1 : givenPosition(heldInstanceParms + row, heldInstanceParms));
        }
        for (int r = 0; heldInstanceParms && r < heldInstanceRows; ++r) {
            const IFparm& p = heldInstanceParms[r];
            if ((p.dataType & PARAM_WRITEABLE) && p.paramId < PARAM_ID_PRIVATE &&
                p.paramId >= static_cast<int>(sizeof(GENinstance)))
                instanceDefaults.push_back({.row = r,
                                            .id = p.paramId,
                                            .given = instanceRowGiven[size_t(r)],
                                            .value = (p.dataType & IF_REAL) ? p.defaultValue.rValue
                                                     : (p.dataType & (IF_FLAG | IF_INTEGER))
                                                         ? static_cast<double>(p.defaultValue.iValue)
                                                         : 0.0});
        }
        for (size_t r = 0; r < instanceDefaults.size(); ++r) {
            const InstanceDefaultRow& d = instanceDefaults[r];
            size_t next = r + 1;
            while (next < instanceDefaults.size() && instanceDefaults[next].id != d.id) ++next;
            if (next < instanceDefaults.size() && instanceDefaults[next].given == d.given) continue;
            defaultWrites.push_back(d);
        }
        defaultPlan.rows = defaultWrites.data();
        defaultPlan.count = static_cast<int>(defaultWrites.size());
        for (const InstanceDefaultRow& d : instanceDefaults) {
            defaultPlan.end = std::max(defaultPlan.end, static_cast<int64_t>(d.id) + 8);
            defaultPlan.givenEnd = std::max(defaultPlan.givenEnd, d.given + 1);
        }
        defaultsTable = heldInstanceParms;
        defaultsRows = heldInstanceRows;
    }

    void release() {
        ++g_typesGeneration;
        descriptor = &emptyDescriptor();
        libraryKey = -1;
        free = true;
        heldInstanceParms = nullptr;
        heldInstanceRows = 0;
        heldModelParms = nullptr;
        heldModelRows = 0;
        clearLookups();
        prepared = true;  // nothing to build
        naming.reset();
    }

private:
    void clearLookups() {
        instanceNames = ParamIndex();
        modelNames = ParamIndex();
        instanceIds = ParamIndex();
        modelIds = ParamIndex();
        instanceRowGiven.clear();
        instanceDefaults.clear();
        defaultWrites.clear();
        defaultPlan = InstanceDefaultPlan();
        defaultsTable = nullptr;
        defaultsRows = 0;
    }

    // The tables the type held when it was assigned.
    const IFparm* heldInstanceParms = nullptr;
    int heldInstanceRows = 0;
    const IFparm* heldModelParms = nullptr;
    int heldModelRows = 0;
    bool prepared = true;
};

class DeviceRegistry {
public:
    DeviceRegistry() { types.reserve(32); }
    ~DeviceRegistry() {
        for (size_t i = types.size(); i-- > 0;) delete types[i];
    }

    DeviceTypeEntry* entry(int typeIndex) const {
        if (typeIndex < 0 || typeIndex >= static_cast<int>(types.size())) return nullptr;
        return types[static_cast<size_t>(typeIndex)];
    }

    bool isRegistered(const SPICEdev* dev) const {
        for (size_t i = types.size(); i-- > 0;) {
            const DeviceTypeEntry* e = types[i];
            if (e->free) continue;
            if (e->descriptor == dev || sameName(e->descriptor->DEVpublic.name, dev->DEVpublic.name)) return true;
        }
        return false;
    }

    std::vector<DeviceTypeEntry*> types;
    // Type lookups by name, as the scan last answered them (lower-case
    // names). Each answer is checked against the slot before it is given,
    // so a freed or reused slot only sends the lookup back to the scan; live
    // types never share a name, so a slot that still holds the name is the
    // scan's answer.
    std::unordered_map<std::string, int> foundByName;
};

namespace {

DeviceRegistry* theRegistry = nullptr;

// Every registration object constructed so far, in construction order. A
// function-local static, so that registration objects of other files may
// run before this file's initialisers.
struct Registration {
    DeviceRegistration::InitFn init;
    DeviceNaming naming;
};

std::vector<Registration>& registrations() {
    static std::vector<Registration> list;
    return list;
}

int builtInPosition(const char* name) {
    for (int i = 0; i < dev_BuiltInTypeCount; ++i)
        if (sameName(dev_BuiltInTypeOrder[i], name)) return i;
    return -1;
}

// Puts a built-in type at its fixed position; one not on the list is
// appended. A second type of the same name is refused, as for any type.
void placeBuiltIn(DeviceRegistry& reg, SPICEdev* dev, const DeviceNaming& naming) {
    if (!dev || reg.isRegistered(dev)) return;
    const int at = builtInPosition(dev->DEVpublic.name);
    if (at >= 0) {
        reg.types[static_cast<size_t>(at)]->assign(dev, -1, &naming);
        return;
    }
    DeviceTypeEntry* slot = new DeviceTypeEntry;
    reg.types.push_back(slot);
    slot->assign(dev, -1, &naming);
}

DeviceRegistry& registry() {
    if (!theRegistry) {
        theRegistry = new DeviceRegistry;
        // The positions of the built-in list exist from the start, empty
        // until their type is placed; they are not free slots.
        for (int i = 0; i < dev_BuiltInTypeCount; ++i) theRegistry->types.push_back(new DeviceTypeEntry);
        struct Found {
            SPICEdev* dev;
            const DeviceNaming* naming;
            bool listed;
        };
        std::vector<Found> devices;
        for (const Registration& r : registrations())
            if (SPICEdev* dev = r.init())
                devices.push_back({dev, &r.naming, builtInPosition(dev->DEVpublic.name) >= 0});
        // Types off the list in name order, not in the linker's order.
        std::stable_sort(devices.begin(), devices.end(), [](const Found& x, const Found& y) {
            if (x.listed || y.listed) return x.listed && !y.listed;
            const char* a = x.dev->DEVpublic.name;
            const char* b = y.dev->DEVpublic.name;
            return strcasecmp(a ? a : "", b ? b : "") < 0;
        });
        for (const Found& f : devices) placeBuiltIn(*theRegistry, f.dev, *f.naming);
    }
    return *theRegistry;
}

// A registered type's slot, for what its descriptor and naming answer.
DeviceTypeEntry* liveSlot(int typeIndex) {
    DeviceTypeEntry* e = registry().entry(typeIndex);
    return (e && !e->free) ? e : nullptr;
}

// The same with its parameter lookups built.
const DeviceTypeEntry* liveEntry(int typeIndex) {
    DeviceTypeEntry* e = liveSlot(typeIndex);
    if (e) e->prepare();
    return e;
}

// The table that applies to a model: the model's own when its device has one.
void modelTable(GENmodel* model, const SPICEdev* dev, IFparm** table, int* count) {
    *table = dev->DEVpublic.modelParms;
    *count = dev->DEVpublic.numModelParms;
    if (dev->DEVmodelParms) {
        IFparm* t = nullptr;
        int n = 0;
        dev->DEVmodelParms(model, &t, &n);
        *table = t;
        *count = t ? n : 0;
    }
}

bool found(IFparm* row, IFparm** parm) {
    if (parm) *parm = row;
    return row != nullptr;
}

int givenPosition(const IFparm* row, const IFparm* table) {
    if (!row || !table || !(row->dataType & PARAM_WRITEABLE)) return -1;
    if (table[0].givenIndex <= 0) return static_cast<int>(row - table);
    return row->givenIndex - table[0].givenIndex;
}

// The model row with that id, and the table it stands in.
IFparm* modelRowById(int id, GENmodel* model, IFparm** tableOut) {
    *tableOut = nullptr;
    if (!model) return nullptr;
    const DeviceTypeEntry* e = liveEntry(model->typeIndex);
    if (!e) return nullptr;
    const SPICEdev* dev = e->descriptor;
    if (dev->DEVfindModelParmById && dev->DEVmodelParms) {
        IFparm* table = nullptr;
        int count = 0;
        modelTable(model, dev, &table, &count);
        int index = -1;
        dev->DEVfindModelParmById(model, id, &index);
        if (!table || index < 0 || index >= count) return nullptr;
        *tableOut = table;
        return table + index;
    }
    int row = e->modelIds.findId(id);
    if (row < 0) return nullptr;
    *tableOut = dev->DEVpublic.modelParms;
    return dev->DEVpublic.modelParms + row;
}

int addDevice(SPICEdev* device, int libraryKey, bool reuseFree, int* index) {
    if (index) *index = -1;
    if (!device) return E_NODEV;
    DeviceRegistry& reg = registry();
    if (reg.isRegistered(device)) return E_NODEV;
    DeviceTypeEntry* slot = nullptr;
    int at = -1;
    if (reuseFree) {
        for (size_t i = 0; i < reg.types.size(); ++i)
            if (reg.types[i]->free) {
                slot = reg.types[i];
                at = static_cast<int>(i);
                break;
            }
    }
    if (!slot) {
        slot = new DeviceTypeEntry;
        reg.types.push_back(slot);
        at = static_cast<int>(reg.types.size()) - 1;
    }
    slot->assign(device, libraryKey);
    if (index) *index = at;
    return 0;
}

}  // namespace

DeviceRegistration::DeviceRegistration(InitFn init, DeviceNaming naming) {
    if (!init) return;
    registrations().push_back({init, std::move(naming)});
    // A registry made before this object was constructed gets the type now.
    if (theRegistry) placeBuiltIn(*theRegistry, init(), registrations().back().naming);
}

int dev_RegisterDevice(SPICEdev* device, int* index) { return addDevice(device, -1, false, index); }

int dev_RegisterLibraryDevice(SPICEdev* device, int libraryKey, int* index) {
    return addDevice(device, libraryKey, true, index);
}

void dev_FreeLibrarySlots(int libraryKey) {
    if (libraryKey < 0) return;
    for (DeviceTypeEntry* e : registry().types)
        if (!e->free && e->libraryKey == libraryKey) e->release();
}

int dev_GetLibraryKey(int typeIndex) {
    const DeviceTypeEntry* e = registry().entry(typeIndex);
    return e ? e->libraryKey : -1;
}

SPICEdev* dev_GetDevice(int typeIndex) {
    const DeviceTypeEntry* e = registry().entry(typeIndex);
    return e ? e->descriptor : &emptyDescriptor();
}

bool dev_TryGetDevice(int typeIndex, SPICEdev** device) {
    const DeviceTypeEntry* e = registry().entry(typeIndex);
    if (device) *device = e ? e->descriptor : nullptr;
    return e != nullptr;
}

int dev_GetIFdevice(int typeIndex, IFdevice** device) {
    const DeviceTypeEntry* e = registry().entry(typeIndex);
    if (device) *device = e ? &e->descriptor->DEVpublic : nullptr;
    return e ? 0 : E_NODEV;
}

int dev_GetDeviceCount() { return static_cast<int>(registry().types.size()); }

bool dev_IsValidDeviceType(int typeIndex) { return registry().entry(typeIndex) != nullptr; }

const DeviceNaming* dev_GetDeviceNaming(int typeIndex) {
    const DeviceTypeEntry* e = liveSlot(typeIndex);
    return e && e->naming ? &*e->naming : nullptr;
}

int dev_FindDeviceType(const char* name) {
    if (!name || !*name) return -1;
    DeviceRegistry& reg = registry();
    // Asked for each device line and model header of a netlist.
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = reg.foundByName.find(key); at != reg.foundByName.end()) {
        const DeviceTypeEntry* e = reg.entry(at->second);
        if (e && !e->free && sameName(e->descriptor->DEVpublic.name, name)) return at->second;
        reg.foundByName.erase(at);
    }
    for (size_t i = reg.types.size(); i-- > 0;) {
        const DeviceTypeEntry* e = reg.types[i];
        if (!e->free && sameName(e->descriptor->DEVpublic.name, name)) {
            reg.foundByName.emplace(std::move(key), static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool dev_FindInstanceParam(const char* keyword, int typeIndex, IFparm** parm) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    if (!e || !keyword) return found(nullptr, parm);
    int row = e->instanceNames.findName(keyword);
    if (row >= 0) return found(e->descriptor->DEVpublic.instanceParms + row, parm);
    for (int g = numGenericParams; g-- > 0;)
        if (sameName(genericParams[g].keyword, keyword)) return found(&genericParams[g], parm);
    return found(nullptr, parm);
}

bool dev_FindInstanceParamById(int id, int typeIndex, IFparm** parm) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    int row = e ? e->instanceIds.findId(id) : -1;
    return found(row >= 0 ? e->descriptor->DEVpublic.instanceParms + row : nullptr, parm);
}

bool dev_FindModelParam(const char* keyword, GENmodel* model, IFparm** parm) {
    if (!model || !keyword) return found(nullptr, parm);
    const DeviceTypeEntry* e = liveEntry(model->typeIndex);
    if (!e) return found(nullptr, parm);
    const SPICEdev* dev = e->descriptor;
    if (dev->DEVfindModelParm && dev->DEVmodelParms) {
        IFparm* table = nullptr;
        int count = 0;
        modelTable(model, dev, &table, &count);
        int index = -1;
        dev->DEVfindModelParm(model, keyword, &index);
        return found((table && index >= 0 && index < count) ? table + index : nullptr, parm);
    }
    int row = e->modelNames.findName(keyword);
    return found(row >= 0 ? dev->DEVpublic.modelParms + row : nullptr, parm);
}

bool dev_FindModelParamForType(const char* keyword, int typeIndex, IFparm** parm) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    int row = (e && keyword) ? e->modelNames.findName(keyword) : -1;
    return found(row >= 0 ? e->descriptor->DEVpublic.modelParms + row : nullptr, parm);
}

bool dev_FindModelParamById(int id, GENmodel* model, IFparm** parm) {
    IFparm* table = nullptr;
    return found(modelRowById(id, model, &table), parm);
}

int dev_GetModelParamTable(int typeIndex, GENmodel* model, IFparm** table, int* count) {
    if (typeIndex == -1 && model) typeIndex = model->typeIndex;
    const SPICEdev* dev = dev_GetDevice(typeIndex);
    IFparm* t = dev->DEVpublic.modelParms;
    int n = dev->DEVpublic.numModelParms;
    if (model && dev->DEVmodelParms) modelTable(model, dev, &t, &n);
    if (table) *table = t;
    if (count) *count = t ? n : 0;
    return 0;
}

int dev_ModelParamGivenIndex(int id, GENmodel* model) {
    IFparm* table = nullptr;
    IFparm* row = modelRowById(id, model, &table);
    return givenPosition(row, table);
}

int dev_InstanceParamGivenIndex(int id, int typeIndex) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    if (!e) return -1;
    int row = e->instanceIds.findId(id);
    if (row < 0) return -1;
    const IFparm* table = e->descriptor->DEVpublic.instanceParms;
    return givenPosition(table + row, table);
}

const int* dev_InstanceRowGivenIndices(int typeIndex, int* count) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    *count = e ? static_cast<int>(e->instanceRowGiven.size()) : 0;
    return e && !e->instanceRowGiven.empty() ? e->instanceRowGiven.data() : nullptr;
}

const InstanceDefaultRow* dev_InstanceDefaultRows(int typeIndex, int* count) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    const IFdevice* pub = e ? &e->descriptor->DEVpublic : nullptr;
    if (!pub || pub->instanceParms != e->defaultsTable || pub->numInstanceParms != e->defaultsRows) {
        *count = 0;
        return nullptr;
    }
    *count = static_cast<int>(e->instanceDefaults.size());
    return e->instanceDefaults.data();
}

const InstanceDefaultPlan* dev_InstanceDefaultPlan(int typeIndex) {
    const DeviceTypeEntry* e = liveEntry(typeIndex);
    const IFdevice* pub = e ? &e->descriptor->DEVpublic : nullptr;
    if (!pub || pub->instanceParms != e->defaultsTable || pub->numInstanceParms != e->defaultsRows) return nullptr;
    return &e->defaultPlan;
}

namespace {
void tableSlots(const IFparm* table, int rows, int* first, int* count) {
    if (first) *first = (table && rows > 0 && table[0].givenIndex > 0) ? table[0].givenIndex : -1;
    if (count) *count = table ? rows : 0;
}
}  // namespace

int dev_GetModelParamSlots(GENmodel* model, int* first, int* count) {
    const DeviceTypeEntry* e = model ? liveSlot(model->typeIndex) : nullptr;
    if (!e) {
        tableSlots(nullptr, 0, first, count);
        return 0;
    }
    IFparm* table = nullptr;
    int rows = 0;
    modelTable(model, e->descriptor, &table, &rows);
    tableSlots(table, rows, first, count);
    return 0;
}

int dev_GetInstanceParamSlots(int typeIndex, int* first, int* count) {
    const DeviceTypeEntry* e = liveSlot(typeIndex);
    if (!e) {
        tableSlots(nullptr, 0, first, count);
        return 0;
    }
    tableSlots(e->descriptor->DEVpublic.instanceParms, e->descriptor->DEVpublic.numInstanceParms, first, count);
    return 0;
}

const IFparm* dev_GetGenericInstanceParams(int* count) {
    if (count) *count = numGenericParams;
    return genericParams;
}

void dev_ReleaseRegistry() {
    ++g_typesGeneration;
    delete theRegistry;
    theRegistry = nullptr;
}

uint64_t dev_TypesGeneration() {
    registry();
    return g_typesGeneration;
}

namespace {

// Released at shut-down rather than by a static destructor, whose order
// against the device code and libraries it points into is not known. Late
// in the "Exit" hooks, so that earlier ones may still look types up; a use
// after it starts a fresh registry of the built-in types.
AutoFunc releaseAtExit(
    "Exit", [](void*) { dev_ReleaseRegistry(); }, 1000);

}  // namespace

namespace {
// Few types have one: a short list searched in order.
std::vector<std::pair<DEVloadFn, DevDeferredChargesFn>>& deferredChargesPasses() {
    static std::vector<std::pair<DEVloadFn, DevDeferredChargesFn>> passes;
    return passes;
}
}  // namespace

void dev_SetDeferredChargesPass(DEVloadFn load, DevDeferredChargesFn pass) {
    auto& passes = deferredChargesPasses();
    for (auto& entry : passes)
        if (entry.first == load) {
            entry.second = pass;
            return;
        }
    passes.emplace_back(load, pass);
}

DevDeferredChargesFn dev_DeferredChargesPass(DEVloadFn load) {
    if (!load) return nullptr;
    for (const auto& entry : deferredChargesPasses())
        if (entry.first == load) return entry.second;
    return nullptr;
}
