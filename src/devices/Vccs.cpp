// Voltage-controlled current source: g x (v(cp) - v(cn)) leaves node p into
// the source and flows out at n.
#include <iterator>

#include "Ckt/CktMode.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/MatrixInterface.h"
#include "devices/ControlledSources.h"
#include "devices/DeviceSupport.h"

namespace {

// Stamps a transconductance into the circuit matrix and answers queries about the resulting
// current and power. Parameters land in the instance record through vccs_Param, the temperature
// pass folds gain and both multipliers into effectiveGain, and loading and the current and power
// queries use that product instead of the raw gain. Set-up has to come before loading because it
// fetches the four matrix elements the load adds to. A descriptor ties these routines together,
// and a static registration offers it under the letter G.
enum : int32_t {
    GAIN = 0,
    POS = 2,
    NEG = 3,
    CPOS = 4,
    CNEG = 5,
    IP = 7,
    IN = 8,
    CIP = 9,
    CIN = 10,
    PWR = 11,
    MULT = 12,
    M = 13
};

// The flags are the circuit's per-row bytes.
constexpr dev_Row kRows[] = {
    {"ip", IP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into p"},
    {"pwr", PWR, IF_REAL | PARAM_READABLE, devunit::Watt, 0, "power"},
    {"gain", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_PRINCIPAL | PARAM_HIDDEN, devunit::Siemen, 0,
     "Transconductance of source (gain)"},
    {"pos_node", POS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of p"},
    {"neg_node", NEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of n"},
    {"cont_p_node", CPOS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of the positive control node"},
    {"cont_n_node", CNEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of the negative control node"},
    {"value", GAIN, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::Siemen, 0,
     "Transconductance of source (gain)"},
    {"$multiplier", MULT, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 0,
     "parallel multiplier of the instance head"},
    {"m", M, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS, devunit::None, 0, "parallel count"},
};
// constinit makes the compiler reject the table unless it is initialized at compile time, so it is
// ready before dynamic initializers such as the registration below run.
constinit auto vccsParms = dev_Table<void>(kRows);

const char* vccsTerminals[] = {"p", "n", "cp", "cn"};
// IP and CIP must remain ids that vccs_Ask answers, and the number of rows must agree with
// numCurrents in the descriptor.
IFcurrentInfo vccsCurrents[] = {{"", 1, 0, IP, 0, 1, 0}, {"c", 3, 0, CIP, 0, 1, 0}};

double controlVoltage(const rhsDouble* v, const VccsInstance* inst) {
    return dev_Solution(v, inst->contPosNode) - dev_Solution(v, inst->contNegNode);
}

// The cast relies on the GENinstance head being the first member of VccsInstance. A new gain, m or
// multiplier reaches the matrix and the reported currents only once vccs_Temperature has
// recomputed effectiveGain.
int vccs_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    VccsInstance* inst = reinterpret_cast<VccsInstance*>(gen);
    switch (id) {
    case GAIN:
        inst->gain = value->scalar.real;
        // Mask 1 of given marks gain and mask 2 marks m; vccs_Temperature tests mask 2 so that its
        // default does not overwrite a value that was set.
        inst->given |= 1;
        return 0;
    case MULT:
        inst->gen.multiplier = value->scalar.real;
        inst->gen.multiplierGiven = 1;
        return 0;
    case M:
        inst->m = value->scalar.real;
        inst->given |= 2;
        return 0;
    default: return E_BADPARM;
    }
}

int vccs_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    VccsInstance* inst = reinterpret_cast<VccsInstance*>(gen);
    const bool ac = ckt->analysisKind == AnalysisKindAc;
    switch (id) {
    case GAIN: dev_SetReal(value, inst->gain); return 0;
    case POS: dev_SetInteger(value, inst->posNode); return 0;
    case NEG: dev_SetInteger(value, inst->negNode); return 0;
    case CPOS: dev_SetInteger(value, inst->contPosNode); return 0;
    case CNEG: dev_SetInteger(value, inst->contNegNode); return 0;
    case IP:
    // With an effective gain of 0.02 and 0.5 V across the control nodes, IP gives 0.01 A and IN
    // gives -0.01 A. The gain is real, so in AC it scales the real part from rhs and the imaginary
    // part from irhs separately.
    case IN: {
        const double sign = id == IP ? 1.0 : -1.0;
        if (ac)
            dev_SetComplex(value, sign * inst->effectiveGain * controlVoltage(ckt->rhs, inst),
                           sign * inst->effectiveGain * controlVoltage(ckt->irhs, inst));
        else
            dev_SetReal(value, sign * inst->effectiveGain * controlVoltage(ckt->rhsOld, inst));
        return 0;
    }
    // The control pair only senses voltage and draws no current, so no solution vector is read.
    case CIP:
    case CIN: dev_SetReal(value, 0.0); return 0;
    case PWR: {
        if (ac) return E_ASKPOWER;
        // The product with the current into p is positive when the source absorbs power.
        const double v = dev_Solution(ckt->rhsOld, inst->posNode) - dev_Solution(ckt->rhsOld, inst->negNode);
        dev_SetReal(value, inst->effectiveGain * controlVoltage(ckt->rhsOld, inst) * v);
        return 0;
    }
    case MULT: dev_SetReal(value, inst->gen.multiplier); return 0;
    case M: dev_SetReal(value, inst->m); return 0;
    default: return E_BADPARM;
    }
}

int vccs_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, VccsInstance>(models, head, [&](GENmodel*, VccsInstance* inst) -> int {
        // The order is shared with vccs_Load, which addresses the elements by index: row p then
        // row n, with the cp column before the cn column in both.
        const int rc[4][2] = {{inst->posNode, inst->contPosNode},
                              {inst->posNode, inst->contNegNode},
                              {inst->negNode, inst->contPosNode},
                              {inst->negNode, inst->contNegNode}};
        for (int k = 0; k < 4; ++k)
            if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        return 0;
    });
}

int vccs_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    return dev_ForEachInstance<GENmodel, VccsInstance>(models, head, [&](GENmodel*, VccsInstance* inst) -> int {
        if (!(inst->given & 2)) inst->m = 1.0;
        if (!inst->gen.multiplierGiven) inst->gen.multiplier = 1.0;
        // For example, gain 0.01 with m = 2 and a head multiplier of 3 gives 0.06. The defaults
        // above must be filled in first, or an m that was not given would enter the product unset.
        inst->effectiveGain = inst->m * inst->gen.multiplier * inst->gain;
        return 0;
    });
}

int vccs_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, VccsInstance>(models, ckt, [&](GENmodel*, VccsInstance* inst) -> int {
        const double g = inst->effectiveGain;
        // The current g * (v(cp) - v(cn)) leaves node p, hence +g and -g in its row; node n
        // receives the same current, so its row has the signs reversed.
        dev_AddReal(inst->elements[0], g);
        dev_AddReal(inst->elements[1], -g);
        dev_AddReal(inst->elements[2], -g);
        dev_AddReal(inst->elements[3], g);
        return 0;
    });
}

// Adapts vccs_Load to the pole-zero signature; the complex frequency is ignored because the gain
// does not depend on it.
int vccs_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) { return vccs_Load(models, ckt); }

struct VCCS_dev : SPICEdev {
    VCCS_dev() {
        DEVpublic.name = "VCCS";
        DEVpublic.description = "VCCS";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = vccsTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(vccsParms));
        DEVpublic.instanceParms = vccsParms.data();
        DEVparam = vccs_Param;
        DEVask = vccs_Ask;
        DEVsetup = vccs_Setup;
        DEVpzSetup = vccs_Setup;
        DEVtemperature = vccs_Temperature;
        DEVload = vccs_Load;
        // AC shares the DC load since the device is linear and stores no charge, so its
        // small-signal stamp equals its large-signal one.
        DEVacLoad = vccs_Load;
        DEVpzLoad = vccs_PzLoad;
        DEVinstSize = static_cast<int32_t>(sizeof(VccsInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = 2;
        currents = vccsCurrents;
    }
};

}  // namespace

SPICEdev* vccs_InitTables() {
    // Constructed on the first call and kept for the rest of the program; every call returns the
    // same object, which callers must not delete.
    static VCCS_dev device;
    return &device;
}

namespace {
// Equal minimum and maximum terminal counts mean that a G device takes exactly four nodes.
DeviceRegistration registerVccs(vccs_InitTables, {.letter = 'G',
                                                  .types = {{.word = "$$vccs", .level = 0, .letterDefault = true}},
                                                  .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4}});
}  // namespace
