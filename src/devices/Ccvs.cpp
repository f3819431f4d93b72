// Current-controlled voltage source: its branch row reads
// v(p) - v(n) - gain * i(control) = 0.
#include <iterator>

#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/MatrixInterface.h"
#include "devices/ControlledSources.h"
#include "devices/DeviceSupport.h"

namespace {

// Adds one unknown, the source's own branch current, and one matrix row that ties the terminal
// voltage to the current of a controlling branch. Setup creates the own branch, resolves the
// controlling name and fetches five matrix positions; the load then adds constants and the gain to
// them. The same load serves DC, AC and pole-zero, and it reads the gain directly, so a new gain
// takes effect at the next load. Other sources can find this one's branch by name through
// ccvs_FindBranch.
enum : int32_t { GAIN = 0, CONTROL = 1, POS = 2, NEG = 3, BRANCH = 4, CBRANCH = 5, IP = 7, IN = 8, PWR = 9, MULT = 10 };

// The flags are the circuit's per-row bytes.
constexpr dev_Row kRows[] = {
    {"ip", IP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into p"},
    {"pwr", PWR, IF_REAL | PARAM_READABLE, devunit::Watt, 0, "power"},
    {"gain", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_PRINCIPAL | PARAM_HIDDEN, devunit::Ohm, 0, "Transresistance (gain)"},
    {"control", CONTROL, IF_INSTANCE | PARAM_SET_ASK, devunit::Unknown, 0, "Controlling voltage source"},
    {"pos_node", POS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of p"},
    {"neg_node", NEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of n"},
    {"value", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::Ohm, 0, "Transresistance (gain)"},
    {"$multiplier", MULT, IF_REAL | PARAM_READABLE | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 0,
     "parallel multiplier of the instance head"},
};
// The multiplier row is readable only and ccvs_Param has no case for it. The factor does not enter
// the stamp either.
constinit auto ccvsParms = dev_Table<void>(kRows);

const char* ccvsTerminals[] = {"p", "n"};
IFcurrentInfo ccvsCurrents[] = {{"", 1, 1, IP, 0, 0, 0}};

int ccvs_Param(CKTdeviceInterface* ckt, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    CcvsInstance* inst = reinterpret_cast<CcvsInstance*>(gen);
    switch (id) {
    case GAIN:
        inst->gain = value->scalar.real;
        inst->given |= 1;
        return 0;
    // The name is resolved to a branch number in ccvs_Setup, so a later change needs another
    // setup.
    case CONTROL: inst->control = ctl_ControlName(dev_Circuit(ckt), value); return 0;
    default: return E_BADPARM;
    }
}

int ccvs_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    CcvsInstance* inst = reinterpret_cast<CcvsInstance*>(gen);
    switch (id) {
    case GAIN: dev_SetReal(value, inst->gain); return 0;
    case MULT: dev_SetReal(value, inst->gen.multiplier); return 0;
    case CONTROL:
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = inst->control;
        return 0;
    case POS: dev_SetInteger(value, inst->posNode); return 0;
    case NEG: dev_SetInteger(value, inst->negNode); return 0;
    case BRANCH: dev_SetInteger(value, inst->branch); return 0;
    case CBRANCH: dev_SetInteger(value, inst->contBranch); return 0;
    case IP:
    // The branch current is an unknown of the matrix and is read straight from the solution, with
    // the sign turned for IN. The helper refuses the query in AC.
    case IN: return ctl::askBranchCurrent(ckt, inst->branch, id == IP ? 1.0 : -1.0, value);
    // For example 0.1 V from p to n and a branch current of 5 mA give 0.5 mW.
    case PWR: return ctl::askBranchPower(ckt, inst->posNode, inst->negNode, inst->branch, value);
    default: return E_BADPARM;
    }
}

int ccvs_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, CcvsInstance>(models, head, [&](GENmodel*, CcvsInstance* inst) -> int {
        // The own branch comes first, before the controlling source is looked up, so it exists
        // even when that lookup fails.
        if (int rc = ctl_MakeBranch(ckt, &inst->gen, &inst->branch)) return rc;
        // A null first handle makes ccvs_Load skip the instance, so old handles must not survive a
        // setup that finds no controlling branch.
        for (SpElement*& e : inst->elements) e = nullptr;
        inst->contBranch = ctl_ControllingBranch(ckt, &inst->gen, inst->control);
        if (inst->contBranch <= 0) return 0;
        // The error is recorded but setup goes on. With both terminals on one node the +1 and -1
        // entries fall on the same positions and cancel, so the branch row no longer holds a
        // voltage.
        if (inst->posNode == inst->negNode)
            ckt_AddError(ckt, "Instance '%s': shorted current controlled current source", inst->gen.name);
        const int br = inst->branch;
        // The order must match the elements comment in ControlledSources.h, because ccvs_Load
        // addresses the entries by index.
        const int rc[5][2] = {
            {inst->posNode, br}, {inst->negNode, br}, {br, inst->posNode}, {br, inst->negNode}, {br, inst->contBranch}};
        for (int k = 0; k < 5; ++k)
            if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        return 0;
    });
}

int ccvs_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, CcvsInstance>(models, ckt, [&](GENmodel*, CcvsInstance* inst) -> int {
        SpElement** e = inst->elements;
        if (!e[0]) return 0;
        // The first two entries carry the branch current into the balance of p and out of that of
        // n. The other three form the branch row, whose right side stays zero: with a gain of 50
        // ohms and a controlling current of 2 mA, v(p) - v(n) is 0.1 V.
        dev_AddReal(e[0], 1.0L);
        dev_AddReal(e[1], -1.0L);
        dev_AddReal(e[2], 1.0L);
        dev_AddReal(e[3], -1.0L);
        dev_AddReal(e[4], -inst->gain);
        return 0;
    });
}

// All five entries are real constants, so the complex frequency is not used.
int ccvs_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) { return ccvs_Load(models, ckt); }

}  // namespace

// Also the branch lookup of the behavioural source.
int ccvs_FindBranch(CKTdeviceInterface* head, GENmodel* models, const char* name) {
    CcvsInstance* inst = dev_FindInstance<GENmodel, CcvsInstance>(
        models, [name](CcvsInstance* i) { return ctl_IsNamed(&i->gen, name); });
    if (!inst) return 0;
    // The branch is created if setup has not reached this instance yet, so the answer does not
    // depend on the order of the instances. Zero stands for both an unknown name and a failed
    // creation.
    return ctl_MakeBranch(dev_Circuit(head), &inst->gen, &inst->branch) == 0 ? inst->branch : 0;
}

namespace {
struct CCVS_dev : SPICEdev {
    CCVS_dev() {
        DEVpublic.name = "CCVS";
        DEVpublic.description = "CCVS";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = ccvsTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(ccvsParms));
        DEVpublic.instanceParms = ccvsParms.data();
        DEVparam = ccvs_Param;
        DEVask = ccvs_Ask;
        DEVsetup = ccvs_Setup;
        DEVpzSetup = ccvs_Setup;
        DEVload = ccvs_Load;
        DEVacLoad = ccvs_Load;
        DEVpzLoad = ccvs_PzLoad;
        DEVfindBranch = ccvs_FindBranch;
        // Must cover the whole CcvsInstance, since the callbacks cast the generic head to it.
        DEVinstSize = static_cast<int32_t>(sizeof(CcvsInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = 1;
        currents = ccvsCurrents;
    }
};
}  // namespace

SPICEdev* ccvs_InitTables() {
    static CCVS_dev device;
    return &device;
}

namespace {
// Exactly two terminals are accepted, because both limits are 2.
DeviceRegistration registerCcvs(ccvs_InitTables, {.letter = 'H',
                                                  .types = {{.word = "$$ccvs", .level = 0, .letterDefault = true}},
                                                  .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2}});
}  // namespace
