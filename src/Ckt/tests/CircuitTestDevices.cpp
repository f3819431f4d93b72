/*
 * Builds four small device descriptors and registers them for the circuit tests.
 * ct_RegisterTestDevices fills the tables once through build, then registers the descriptors
 * whenever the registry no longer holds them, and returns their type indices. Most parameter ids
 * are field offsets within the instance or model record, which ties the rows to the struct layouts
 * in the header. The callbacks do little work of their own and mostly record in g_counters that
 * they were called, so a test can see what the host did.
 */
#include "Ckt/tests/CircuitTestDevices.h"

#include <cstring>

#include "Ckt/CktParams.h"
#include "Ckt/tests/OffsetStoreDevice.h"
#include "Ckt/DeviceRegistry.h"

namespace {

// Nothing in this file resets the counters, so they add up over the tests of one process unless a
// test clears them through ct_Counters.
CtCounters g_counters;

constexpr int32_t kRealRW = IF_REAL | PARAM_READABLE | PARAM_WRITEABLE;

// The flags choose which member receives the default: 3 for "count" goes to iValue as an integer,
// 1000.0 for "value" goes to rValue.
IFparm row(const char* kw, int id, int32_t flags, double def, int given = 0) {
    IFparm p = ct_ParamRow(kw, id, flags);
    p.unitName = "PT_OHM";
    if (flags & (IF_INTEGER | IF_FLAG))
        p.defaultValue.iValue = static_cast<int32_t>(def);
    else
        p.defaultValue.rValue = def;
    p.givenIndex = given;
    return p;
}

// "hidden" is writeable only.
int valueModAsk(CKTcircuit* ckt, GENmodel* m, int id, IFvalue* v, int which) {
    // The refusal has to come before the shared handler, which would otherwise be asked for this
    // field like for the others.
    if (id == static_cast<int>(offsetof(CtValueModel, hidden))) return 7;
    return ct_OffsetModAsk(ckt, m, id, v, which);
}
void typeCreate(CKTcircuit*, int) { ++g_counters.typeDataCreate; }
void typeFree(CKTcircuit*, int) { ++g_counters.typeDataFree; }
// Answers a fixed 42 for the first instance whose name matches exactly, case included, and 0 when
// there is none or the list is empty.
int findBranch(CKTcircuit*, GENmodel* models, const char* name) {
    ++g_counters.branchAsked;
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* i = m->firstInstance; i; i = i->next)
            if (strcmp(i->name, name) == 0) return 42;
    return 0;
}
int binFits(CKTcircuit*, GENinstance* inst, GENmodel* model) {
    ++g_counters.modelFitsCalls;
    auto* i = reinterpret_cast<CtBinInstance*>(inst);
    auto* m = reinterpret_cast<CtBinModel*>(model);
    // Both limits are inclusive: with wmin 1 and wmax 2 a width of 2 fits, so two ranges that
    // share an edge both accept it. A model with both limits at 0 takes only width 0, not the
    // default width of 1.
    return i->w >= m->wmin && i->w <= m->wmax;
}
void binChanged(CKTcircuit*, GENinstance*) { ++g_counters.instanceChanged; }
// Copies the links while the call runs, so a test can compare them with the lists afterwards. Only
// the first model is recorded, an empty list gives null links, and a later call overwrites the
// pointers while setupCalls goes on counting.
int valueSetup(SparseMatrix*, GENmodel* models, CKTcircuit* ckt, int*) {
    ++g_counters.setupCalls;
    g_counters.setupModels = models;
    g_counters.setupFirstInstance = models ? models->firstInstance : nullptr;
    g_counters.setupNext = models ? models->next : nullptr;
    g_counters.setupCircuit = ckt;
    return 0;
}

// These tables and the descriptors below need static storage, because the registry hands back the
// descriptors by address and they point into the tables. build fills each array to its end, so
// another row needs a larger size here.
IFparm g_valueInst[5];
IFparm g_valueModel[3];
IFparm g_flagsInst[2];
IFparm g_binInst[1];
IFparm g_binModel[2];
const char* g_threeNames[] = {"d", "g", "s"};
IFcurrentInfo g_valueCurrents[2];

SPICEdev g_value, g_plain, g_flags, g_bin;
CtDevices g_devices;

void build() {
    g_valueInst[0] = row("value", offsetof(CtValueInstance, value), kRealRW, 1000.0);
    g_valueInst[1] = row("extra", offsetof(CtValueInstance, extra), kRealRW, 2.5);
    g_valueInst[2] = row("count", offsetof(CtValueInstance, count), IF_INTEGER | PARAM_WRITEABLE, 3);
    g_valueInst[3] = row("ro", offsetof(CtValueInstance, readOnly), IF_REAL | PARAM_READABLE, 7.0);
    // This id is a plain number and not a field offset, unlike those of the other rows.
    g_valueInst[4] = row("priv", 20001, kRealRW, 9.0);
    g_valueModel[0] = row("rsh", offsetof(CtValueModel, rsh), kRealRW, 50.0);
    g_valueModel[1] = row("tc1", offsetof(CtValueModel, tc1), kRealRW, 0.25);
    g_valueModel[2] = row("hidden", offsetof(CtValueModel, hidden), IF_REAL | PARAM_WRITEABLE, 1.0);
    g_valueCurrents[0] = IFcurrentInfo{"I", 1, 1, 20003, 0, 1, 0};  // pin current
    // Apart from name and id, the two rows differ only in the second value: 1 makes "I" need a pin
    // suffix, 0 lets "X" be found by its bare name.
    g_valueCurrents[1] = IFcurrentInfo{"X", 0, 1, 20004, 0, 1, 0};

    ct_DescribeTwoTerminal(g_value, "CtValue", g_valueInst);
    ct_SetModelTable(g_value, g_valueModel);
    g_value.DEVpublic.description = "test value device";
    g_value.DEVparam = ct_OffsetParam;
    g_value.DEVask = ct_OffsetAsk;
    g_value.DEVmodParam = ct_OffsetModParam;
    g_value.DEVmodAsk = valueModAsk;
    g_value.DEVtypeDataCreate = typeCreate;
    g_value.DEVtypeDataFree = typeFree;
    g_value.DEVfindBranch = findBranch;
    g_value.DEVsetup = valueSetup;
    g_value.DEVinstSize = sizeof(CtValueInstance);
    g_value.DEVmodSize = sizeof(CtValueModel);
    g_value.numCurrents = 2;
    g_value.currents = g_valueCurrents;

    g_plain.DEVpublic.name = "CtPlain";
    g_plain.DEVpublic.numTerminals = 3;
    g_plain.DEVpublic.terminalNames = g_threeNames;
    g_plain.DEVinstSize = 8;  // smaller than the head: the host must still make room
    g_plain.DEVmodSize = 4;

    // Here the given index is a real byte offset: "a" uses given[0] and "b" given[1], so the flags
    // lie inside the instance record.
    g_flagsInst[0] = row("a", offsetof(CtFlagsInstance, a), kRealRW, 1.0, offsetof(CtFlagsInstance, given));
    g_flagsInst[1] = row("b", offsetof(CtFlagsInstance, b), kRealRW, 2.0, offsetof(CtFlagsInstance, given) + 1);
    ct_DescribeTwoTerminal(g_flags, "CtFlags", g_flagsInst);
    g_flags.DEVparam = ct_OffsetParam;
    g_flags.DEVask = ct_OffsetAsk;
    g_flags.DEVinstSize = sizeof(CtFlagsInstance);

    g_binInst[0] = row("w", offsetof(CtBinInstance, w), kRealRW, 1.0);
    g_binModel[0] = row("wmin", offsetof(CtBinModel, wmin), kRealRW, 0.0);
    g_binModel[1] = row("wmax", offsetof(CtBinModel, wmax), kRealRW, 0.0);
    ct_DescribeTwoTerminal(g_bin, "CtBin", g_binInst);
    ct_SetModelTable(g_bin, g_binModel);
    g_bin.DEVparam = ct_OffsetParam;
    g_bin.DEVmodParam = ct_OffsetModParam;
    g_bin.DEVmodelFits = binFits;
    g_bin.DEVinstanceChanged = binChanged;
    g_bin.DEVinstSize = sizeof(CtBinInstance);
    g_bin.DEVmodSize = sizeof(CtBinModel);
}

}  // namespace

const CtDevices& ct_RegisterTestDevices() {
    static bool built = false;
    if (!built) {
        built = true;
        build();
    }
    // A test that releases the registry takes these types with it: register
    // them again, so the tests of one process do not depend on their order.
    if (g_devices.bin < 0 || dev_GetDevice(g_devices.bin) != &g_bin) {
        dev_RegisterDevice(&g_value, &g_devices.value);
        dev_RegisterDevice(&g_plain, &g_devices.plain);
        dev_RegisterDevice(&g_flags, &g_devices.flags);
        dev_RegisterDevice(&g_bin, &g_devices.bin);
    }
    // The indices can change when the types are registered again, so a copy holds only until the
    // next release.
    return g_devices;
}

CtCounters& ct_Counters() { return g_counters; }
