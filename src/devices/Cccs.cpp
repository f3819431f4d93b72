// Current-controlled current source: effective gain x the current of the
// controlling branch, from p through the source to n.
#include <complex>
#include <iterator>

#include "Ckt/CktMode.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/MatrixInterface.h"
#include "devices/ControlledSources.h"
#include "devices/DeviceSupport.h"

namespace {

// Stamps a gain that couples the current of a controlling branch into the current balance of two
// nodes, and answers queries from the solved vectors. Parameter writes only store values. Setup
// turns the stored name into a branch number and fetches two matrix positions, the temperature
// pass folds the factors into effectiveGain, and one load adds that value for DC, AC and pole-zero
// alike. A changed gain or count therefore reaches the matrix only after the temperature pass has
// run again, and a changed control name only after another setup.
enum : int32_t { GAIN = 0, CONTROL = 1, POS = 2, NEG = 3, CBRANCH = 4, IP = 6, IN = 7, PWR = 8, MULT = 9, M = 10 };

// The flags are the circuit's per-row bytes.
constexpr dev_Row kRows[] = {
    {"ip", IP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into p"},
    {"pwr", PWR, IF_REAL | PARAM_READABLE, devunit::Watt, 0, "power"},
    {"gain", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_PRINCIPAL | PARAM_HIDDEN, devunit::None, 0, "Gain of source"},
    {"control", CONTROL, IF_INSTANCE | PARAM_SET_ASK, devunit::Unknown, 0, "Name of controlling source"},
    {"neg_node", NEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of n"},
    {"pos_node", POS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of p"},
    {"value", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 0, "Gain of source"},
    {"$multiplier", MULT, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 0,
     "parallel multiplier of the instance head"},
    {"m", M, IF_REAL | PARAM_SET_ASK, devunit::None, 0, "parallel count"},
};
// The gain and value rows share the id GAIN, so either keyword writes the same field. constinit
// has the table ready before dynamic initialisers such as the registration below run.
constinit auto cccsParms = dev_Table<void>(kRows);

const char* cccsTerminals[] = {"p", "n"};
IFcurrentInfo cccsCurrents[] = {{"", 1, 0, IP, 0, 1, 0}};

int cccs_Param(CKTdeviceInterface* ckt, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    CccsInstance* inst = reinterpret_cast<CccsInstance*>(gen);
    switch (id) {
    case GAIN:
        inst->gain = value->scalar.real;
        inst->gainGiven = 1;
        return 0;
    // Only the name is kept here; cccs_Setup resolves it, so the controlling source need not exist
    // yet when the parameter is written.
    case CONTROL: inst->control = ctl_ControlName(dev_Circuit(ckt), value); return 0;
    case MULT:
        inst->gen.multiplier = value->scalar.real;
        inst->gen.multiplierGiven = 1;
        return 0;
    case M: inst->m = value->scalar.real; return 0;
    // Read-only ids such as POS and PWR end here as well.
    default: return E_BADPARM;
    }
}

int cccs_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    CccsInstance* inst = reinterpret_cast<CccsInstance*>(gen);
    switch (id) {
    case GAIN: dev_SetReal(value, inst->gain); return 0;
    case CONTROL:
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = inst->control;
        return 0;
    case POS: dev_SetInteger(value, inst->posNode); return 0;
    case NEG: dev_SetInteger(value, inst->negNode); return 0;
    case CBRANCH: dev_SetInteger(value, inst->contBranch); return 0;
    case IP:
    case IN: {
        // With gain 2, m 3 and multiplier 1 the effective gain is 6, so a controlling current of 1
        // mA reads as 6 mA for IP and -6 mA for IN.
        const double sign = id == IP ? 1.0 : -1.0;
        // In AC the real and imaginary parts come from rhs and irhs; otherwise the real solution
        // is in rhsOld.
        if (ckt->analysisKind == AnalysisKindAc) {
            dev_SetComplex(value, sign * inst->effectiveGain * dev_Solution(ckt->rhs, inst->contBranch),
                           sign * inst->effectiveGain * dev_Solution(ckt->irhs, inst->contBranch));
            return 0;
        }
        dev_SetReal(value, sign * inst->effectiveGain * dev_Solution(ckt->rhsOld, inst->contBranch));
        return 0;
    }
    case PWR: {
        if (ckt->analysisKind == AnalysisKindAc) return E_ASKPOWER;
        const double v = dev_Solution(ckt->rhsOld, inst->posNode) - dev_Solution(ckt->rhsOld, inst->negNode);
        dev_SetReal(value, inst->effectiveGain * dev_Solution(ckt->rhsOld, inst->contBranch) * v);
        return 0;
    }
    case MULT: dev_SetReal(value, inst->gen.multiplier); return 0;
    case M: dev_SetReal(value, inst->m); return 0;
    default: return E_BADPARM;
    }
}

int cccs_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, CccsInstance>(models, head, [&](GENmodel*, CccsInstance* inst) -> int {
        // Cleared before the lookup, so that a repeated setup that finds no branch does not leave
        // old handles behind. cccs_Load takes a null first handle as the sign to skip the
        // instance.
        inst->elements[0] = inst->elements[1] = nullptr;
        inst->contBranch = ctl_ControllingBranch(ckt, &inst->gen, inst->control);
        // The lookup has already recorded the error, so a missing controlling source is not
        // returned as a code.
        if (inst->contBranch <= 0) return 0;
        inst->elements[0] = num_GetMatrixElement(ckt, inst->posNode, inst->contBranch);
        inst->elements[1] = num_GetMatrixElement(ckt, inst->negNode, inst->contBranch);
        if (!inst->elements[0] || !inst->elements[1]) return E_NOMEM;
        return 0;
    });
}

int cccs_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    return dev_ForEachInstance<GENmodel, CccsInstance>(models, head, [&](GENmodel*, CccsInstance* inst) -> int {
        // Zero counts as unset for both factors and becomes 1, because a zero factor would cancel
        // the source. The gain has no such default: a gain of 0 stays 0.
        if (inst->gen.multiplier == 0.0) inst->gen.multiplier = 1.0;
        if (inst->m == 0.0) inst->m = 1.0;
        inst->effectiveGain = inst->gen.multiplier * inst->m * inst->gain;
        return 0;
    });
}

int cccs_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, CccsInstance>(models, ckt, [&](GENmodel*, CccsInstance* inst) -> int {
        if (!inst->elements[0]) return 0;
        // Both entries lie in the column of the controlling branch. The opposite signs make the
        // current that enters at p leave at n.
        dev_AddReal(inst->elements[0], inst->effectiveGain);
        dev_AddReal(inst->elements[1], -inst->effectiveGain);
        return 0;
    });
}

// The stamp has no frequency-dependent term, so the complex frequency is ignored.
int cccs_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) { return cccs_Load(models, ckt); }

struct CCCS_dev : SPICEdev {
    CCCS_dev() {
        DEVpublic.name = "CCCS";
        DEVpublic.description = "CCCS";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = cccsTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(cccsParms));
        DEVpublic.instanceParms = cccsParms.data();
        DEVparam = cccs_Param;
        DEVask = cccs_Ask;
        DEVsetup = cccs_Setup;
        DEVpzSetup = cccs_Setup;
        DEVtemperature = cccs_Temperature;
        DEVload = cccs_Load;
        DEVacLoad = cccs_Load;
        DEVpzLoad = cccs_PzLoad;
        // The callbacks cast the generic instance head to CccsInstance, so a record must have this
        // full size. There is no model data beyond the generic head.
        DEVinstSize = static_cast<int32_t>(sizeof(CccsInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        // Must match the number of entries in cccsCurrents.
        numCurrents = 1;
        currents = cccsCurrents;
    }
};

}  // namespace

SPICEdev* cccs_InitTables() {
    static CCCS_dev device;
    return &device;
}

namespace {
// Equal limits fix the terminals at two; the controlling source is given by name and not by nodes.
DeviceRegistration registerCccs(cccs_InitTables, {.letter = 'F',
                                                  .types = {{.word = "$$cccs", .level = 0, .letterDefault = true}},
                                                  .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2}});
}  // namespace
