// Voltage-controlled voltage source: its branch row reads
// v(p) - v(n) - gain * (v(cp) - v(cn)) = 0.
#include <strings.h>

#include <iterator>

#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/MatrixInterface.h"
#include "devices/ControlledSources.h"
#include "devices/DeviceSupport.h"

// Enforces a voltage gain through an extra branch equation whose unknown is the source current,
// and supplies helpers for creating branches and for resolving and matching source names. A branch
// can be requested by set-up or by a lookup by name, whichever comes first; both go through
// ctl_MakeBranch, which keeps the number in the instance so the second request reuses it. Set-up
// then fetches six matrix elements, and the load adds the constant coefficients and the gain to
// them by index.
int ctl_MakeBranch(CktCircuit* ckt, GENinstance* inst, int32_t* branch) {
    // Zero means no branch yet, so the field must start at zero; any other value is kept, which
    // makes repeated calls harmless.
    if (*branch != 0) return 0;
    int32_t eq = -1;
    const int rc = ckt_CreateInternalNode(ckt, inst->name, "p", "", 0, &eq);
    // E_EXISTS is accepted because the existing node's equation serves equally well. The preset -1
    // turns a call that leaves eq unwritten into ER_GENERAL below, and *branch stays zero on every
    // error path.
    if (rc != 0 && rc != E_EXISTS) return rc;
    if (eq <= 0) return ER_GENERAL;
    *branch = eq;
    return 0;
}

// Returns a positive equation number, or 0 after recording an error on the circuit, so callers
// must treat 0 as failure. A null name skips the lookup; null and empty names are reported as not
// specified, other failures as unknown.
int ctl_ControllingBranch(CktCircuit* ckt, GENinstance* inst, const char* control) {
    const int branch = control ? ckt_FindBranch(ckt, control) : 0;
    if (branch > 0) return branch;
    if (control && *control)
        ckt_AddError(ckt, "Instance '%s': unknown controlling source '%s'", inst->name, control);
    else
        ckt_AddError(ckt, "Instance '%s': controlling source not specified", inst->name);
    return 0;
}

// Null text stays null, which ctl_ControllingBranch later reports as a source that was not
// specified.
const char* ctl_ControlName(CktCircuit* ckt, const IFvalue* value) {
    const char* text = value->scalar.text;
    return text ? ckt_InternString(ckt, text) : nullptr;
}

// Identical pointers settle the match without a text comparison; otherwise case is ignored, so
// "E1" matches "e1". A null name on either side never matches.
bool ctl_IsNamed(const GENinstance* inst, const char* name) {
    return name && inst->name && (inst->name == name || strcasecmp(inst->name, name) == 0);
}

namespace {

enum : int32_t {
    GAIN = 0,
    POS = 1,
    NEG = 2,
    CPOS = 3,
    CNEG = 4,
    BRANCH = 5,
    IP = 8,
    IN = 9,
    CIP = 10,
    CIN = 11,
    PWR = 12,
    MULT = 13
};

// The flags are the circuit's per-row bytes.
constexpr dev_Row kRows[] = {
    {"ip", IP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into p"},
    {"pwr", PWR, IF_REAL | PARAM_READABLE, devunit::Watt, 0, "power"},
    {"gain", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_PRINCIPAL | PARAM_HIDDEN, devunit::None, 0, "Voltage gain"},
    {"pos_node", POS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of p"},
    {"neg_node", NEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of n"},
    {"cont_p_node", CPOS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of the positive control node"},
    {"cont_n_node", CNEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of the negative control node"},
    {"value", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 0, "Voltage gain"},
    {"$multiplier", MULT, IF_REAL | PARAM_READABLE | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 0,
     "parallel multiplier of the instance head"},
};
// The rows "gain" and "value" share the id GAIN, so both keywords reach the same field through
// vcvs_Param and vcvs_Ask.
constinit auto vcvsParms = dev_Table<void>(kRows);

const char* vcvsTerminals[] = {"p", "n", "cp", "cn"};
// The ids IP and CIP have to match cases in vcvs_Ask, and numCurrents in the descriptor has to
// match the number of rows.
IFcurrentInfo vcvsCurrents[] = {{"", 1, 1, IP, 0, 0, 0}, {"c", 3, 0, CIP, 0, 1, 0}};

// Gain is the one settable parameter; the other ids, including the read-only multiplier, give
// E_BADPARM. The load reads the field directly, so a new gain takes effect at the next load
// without a temperature pass.
int vcvs_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    VcvsInstance* inst = reinterpret_cast<VcvsInstance*>(gen);
    if (id != GAIN) return E_BADPARM;
    inst->gain = value->scalar.real;
    inst->given |= 1;
    return 0;
}

int vcvs_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    VcvsInstance* inst = reinterpret_cast<VcvsInstance*>(gen);
    switch (id) {
    case GAIN: dev_SetReal(value, inst->gain); return 0;
    case MULT: dev_SetReal(value, inst->gen.multiplier); return 0;
    case POS: dev_SetInteger(value, inst->posNode); return 0;
    case NEG: dev_SetInteger(value, inst->negNode); return 0;
    case CPOS: dev_SetInteger(value, inst->contPosNode); return 0;
    case CNEG: dev_SetInteger(value, inst->contNegNode); return 0;
    // Reads 0 until set-up or vcvs_FindBranch has created the branch.
    case BRANCH: dev_SetInteger(value, inst->branch); return 0;
    case IP:
    // The branch unknown is the current flowing from p through the source to n, so IP takes it as
    // it is and IN negates it.
    case IN: return ctl::askBranchCurrent(ckt, inst->branch, id == IP ? 1.0 : -1.0, value);
    case CIP:
    case CIN: dev_SetReal(value, 0.0); return 0;
    case PWR: return ctl::askBranchPower(ckt, inst->posNode, inst->negNode, inst->branch, value);
    default: return E_BADPARM;
    }
}

int vcvs_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, VcvsInstance>(models, head, [&](GENmodel*, VcvsInstance* inst) -> int {
        if (int rc = ctl_MakeBranch(ckt, &inst->gen, &inst->branch)) return rc;
        // With p and n on one node the +1 and -1 coefficients cancel, leaving the branch current
        // without any effect on the node equations and the output voltage fixed at zero whatever
        // the control asks for.
        if (inst->posNode == inst->negNode)
            ckt_AddError(ckt, "Instance '%s': shorted voltage controlled voltage source", inst->gen.name);
        // Read only after ctl_MakeBranch has succeeded, since the row and column numbers below
        // depend on it.
        const int br = inst->branch;
        // The first two elements put the branch current into the node equations of p and n; the
        // other four form the branch row. vcvs_Load relies on these indices.
        const int rc[6][2] = {{inst->posNode, br}, {inst->negNode, br},     {br, inst->posNode},
                              {br, inst->negNode}, {br, inst->contPosNode}, {br, inst->contNegNode}};
        for (int k = 0; k < 6; ++k)
            if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        return 0;
    });
}

int vcvs_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, VcvsInstance>(models, ckt, [&](GENmodel*, VcvsInstance* inst) -> int {
        SpElement** e = inst->elements;
        dev_AddReal(e[0], 1.0L);
        dev_AddReal(e[1], -1.0L);
        dev_AddReal(e[2], 1.0L);
        dev_AddReal(e[3], -1.0L);
        // The control terms are moved to the left side, so cp gets the negative gain. With gain 10
        // and 0.2 V of control, the row forces v(p) - v(n) to 2 V; the right-hand side stays zero
        // and needs no entry.
        dev_AddReal(e[4], -inst->gain);
        dev_AddReal(e[5], inst->gain);
        return 0;
    });
}

int vcvs_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) { return vcvs_Load(models, ckt); }

// May run before this device's set-up, so it creates the branch on demand and vcvs_Setup later
// finds it in place. A result of 0 covers both an unmatched name and a failed creation.
int vcvs_FindBranch(CKTdeviceInterface* head, GENmodel* models, const char* name) {
    VcvsInstance* inst = dev_FindInstance<GENmodel, VcvsInstance>(
        models, [name](VcvsInstance* i) { return ctl_IsNamed(&i->gen, name); });
    if (!inst) return 0;
    return ctl_MakeBranch(dev_Circuit(head), &inst->gen, &inst->branch) == 0 ? inst->branch : 0;
}

// No temperature routine is installed because nothing is precomputed from the gain. DC, AC and
// pole-zero share one load, as the coefficients are real and independent of frequency.
struct VCVS_dev : SPICEdev {
    VCVS_dev() {
        DEVpublic.name = "VCVS";
        DEVpublic.description = "VCVS";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = vcvsTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(vcvsParms));
        DEVpublic.instanceParms = vcvsParms.data();
        DEVparam = vcvs_Param;
        DEVask = vcvs_Ask;
        DEVsetup = vcvs_Setup;
        DEVpzSetup = vcvs_Setup;
        DEVload = vcvs_Load;
        DEVacLoad = vcvs_Load;
        DEVpzLoad = vcvs_PzLoad;
        DEVfindBranch = vcvs_FindBranch;
        DEVinstSize = static_cast<int32_t>(sizeof(VcvsInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = 2;
        currents = vcvsCurrents;
    }
};

}  // namespace

SPICEdev* vcvs_InitTables() {
    // The local static delays construction until the first call and gives all callers the same
    // descriptor.
    static VCVS_dev device;
    return &device;
}

namespace {
// Passes the function, not a finished descriptor, and requires exactly four nodes for an E device.
DeviceRegistration registerVcvs(vcvs_InitTables, {.letter = 'E',
                                                  .types = {{.word = "$$vcvs", .level = 0, .letterDefault = true}},
                                                  .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4}});
}  // namespace
