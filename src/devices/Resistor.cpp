// The linear resistor: temperature coefficients (linear and quadratic, or an
// exponential coefficient), resistance from length, width and sheet
// resistance, a separate AC resistance, width scale and parallel count, and an
// ideal branch in place of a zero or very small resistance.
#include "devices/Resistor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/NoiseSources.h"
#include "devices/DeviceSupport.h"

namespace {

#define RES_INST_OFF(field) static_cast<int32_t>(offsetof(ResInstance, field))
#define RES_INST_GIVEN(pos) static_cast<int32_t>(offsetof(ResInstance, given) + (pos))
#define RES_MOD_OFF(field) static_cast<int32_t>(offsetof(ResModel, field))
#define RES_MOD_GIVEN(pos) static_cast<int32_t>(offsetof(ResModel, given) + (pos))

// Row flags: a real set and asked; hidden and not offered for sensitivity
// (additional keywords and the head's multiplier); asked only.
constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kHiddenReal = kReal | PARAM_NOSENS | PARAM_HIDDEN;
constexpr int32_t kOutput = IF_REAL | PARAM_READABLE;

IFparm resInstanceParms[] = {
    dev_Param("resistance", RES_INST_OFF(resistance), kReal | PARAM_PRINCIPAL | PARAM_HIDDEN, devunit::Ohm, 0,
              RES_INST_GIVEN(RES_G_RESISTANCE)),
    dev_Param("temp", RES_TEMP, kReal, devunit::Unknown, 27, RES_INST_GIVEN(RES_G_TEMP)),
    dev_Param("tc1", RES_INST_OFF(tc1), kReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_TC1)),
    dev_Param("value_1", RES_INST_OFF(tc1), kHiddenReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_VALUE1)),
    dev_Param("tc2", RES_INST_OFF(tc2), kReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_TC2)),
    dev_Param("value_2", RES_INST_OFF(tc2), kHiddenReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_VALUE2)),
    dev_Param("tc", RES_TC, IF_REALVEC | PARAM_WRITEABLE, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_TC)),
    dev_Param("value", RES_INST_OFF(resistance), kHiddenReal, devunit::Ohm, 0, RES_INST_GIVEN(RES_G_VALUE)),
    dev_Param("r", RES_INST_OFF(resistance), kHiddenReal, devunit::Ohm, 0, RES_INST_GIVEN(RES_G_R)),
    dev_Param("acRes", RES_INST_OFF(acRes), kReal | PARAM_NOBIAS, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_ACRES)),
    dev_Param("ac", RES_INST_OFF(acRes), kHiddenReal | PARAM_NOBIAS, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_AC)),
    dev_Param("l", RES_INST_OFF(l), kReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_L)),
    dev_Param("w", RES_INST_OFF(w), kReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_W)),
    dev_Param("scale", RES_INST_OFF(scale), kReal, devunit::None, 1, RES_INST_GIVEN(RES_G_SCALE)),
    dev_Param("m", RES_INST_OFF(m), kReal, devunit::None, 1, RES_INST_GIVEN(RES_G_M)),
    dev_Param("dtemp", RES_INST_OFF(dtemp), kReal, devunit::Unknown, 0, RES_INST_GIVEN(RES_G_DTEMP)),
    dev_Param("rr", RES_RR, kOutput | PARAM_HIDDEN, devunit::Ohm, 0, 0),
    dev_Param("ip", RES_IP, kOutput, devunit::Amp, 0, 0),
    dev_Param("in", RES_IN, kOutput, devunit::Amp, 0, 0),
    dev_Param("pwr", RES_PWR, kOutput, devunit::Watt, 0, 0),
    dev_Param("$multiplier", DEV_MULTIPLIER_ID, kHiddenReal, devunit::None, 1, DEV_MULTIPLIER_GIVEN),
};

constexpr int32_t kModelFlags = kReal | PARAM_NOSENS;
IFparm resModelParms[] = {
    dev_Param("tnom", RES_MOD_TNOM, kModelFlags, devunit::Unknown, 27, RES_MOD_GIVEN(RES_MG_TNOM)),
    dev_Param("tc1", RES_MOD_OFF(tc1), kModelFlags, devunit::Unknown, 0, RES_MOD_GIVEN(RES_MG_TC1)),
    dev_Param("tc2", RES_MOD_OFF(tc2), kModelFlags, devunit::Unknown, 0, RES_MOD_GIVEN(RES_MG_TC2)),
    dev_Param("tce", RES_MOD_OFF(tce), kModelFlags, devunit::Unknown, 0, RES_MOD_GIVEN(RES_MG_TCE)),
    dev_Param("r", RES_MOD_OFF(r), kModelFlags, devunit::Unknown, 1, RES_MOD_GIVEN(RES_MG_R)),
    dev_Param("res", RES_MOD_OFF(r), kModelFlags, devunit::Unknown, 1, RES_MOD_GIVEN(RES_MG_R)),
    dev_Param("kf", RES_MOD_OFF(kf), kModelFlags, devunit::Unknown, 0, RES_MOD_GIVEN(RES_MG_KF)),
    dev_Param("ef", RES_MOD_OFF(ef), kModelFlags, devunit::Unknown, 1, RES_MOD_GIVEN(RES_MG_EF)),
    dev_Param("rsh", RES_MOD_OFF(rsh), kModelFlags, devunit::Unknown, 0, RES_MOD_GIVEN(RES_MG_RSH)),
    dev_Param("T_MEASURED", RES_MOD_TNOM, kModelFlags, devunit::Unknown, 27, RES_MOD_GIVEN(RES_MG_TMEASURED)),
    dev_Param("t_abs", RES_MOD_OFF(tAbs), kModelFlags, devunit::Unknown, 0, RES_MOD_GIVEN(RES_MG_TABS)),
    dev_Param("t_rel_global", RES_MOD_OFF(tRelGlobal), kModelFlags, devunit::Unknown, 0,
              RES_MOD_GIVEN(RES_MG_TRELGLOBAL)),
};

const char* resTerminals[] = {"p", "n"};
const char* resNoiseSources[] = {"therm", "1overf", "noise"};
IFcurrentInfo resCurrents[] = {{"", 1, 1, RES_IP, 0, 1, 0}};

double voltageAcross(const CKTdeviceInterface* ckt, const ResInstance* inst) {
    return dev_Solution(ckt->rhsOld, inst->posNode) - dev_Solution(ckt->rhsOld, inst->negNode);
}

bool hasParamExpressions(ResInstance* inst) { return ckt_HasInstanceParamExpressions(&inst->gen); }

// --- parameters ---------------------------------------------------------

int res_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    ResInstance* inst = reinterpret_cast<ResInstance*>(gen);
    if (id < RES_TEMP) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case RES_TEMP:
        inst->temperature = value->scalar.real + kCelsiusOffset;
        inst->given[RES_G_TEMP] = 1;
        return 0;
    case RES_TC: {
        const double* data = SharedArrayRef::realData(value->realArray);
        int n = dev_VectorLength(value);
        if (n != 1 && n != 2) return E_BADPARM;
        inst->tc1 = data[0];
        inst->given[RES_G_TC1] = 1;
        if (n == 2) {
            inst->tc2 = data[1];
            inst->given[RES_G_TC2] = 1;
        }
        return 0;
    }
    default: return E_BADPARM;
    }
}

int res_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    ResInstance* inst = reinterpret_cast<ResInstance*>(gen);
    if (id < RES_TEMP) return dev_GetInstanceReal(id, value, gen);
    switch (id) {
    case RES_TEMP: dev_SetReal(value, inst->temperature - kCelsiusOffset); return 0;
    case RES_RR: dev_SetReal(value, inst->conductance == 0.0 ? 0.0 : 1.0 / inst->conductance); return 0;
    case RES_IP:
    case RES_IN: {
        double sign = id == RES_IP ? 1.0 : -1.0;
        if (ckt->analysisKind == AnalysisKindAc) {
            // Complex, from the AC solution (solved in place in rhs and irhs).
            double re, im;
            if (inst->branchForm) {
                re = dev_Solution(ckt->rhs, inst->branch);
                im = dev_Solution(ckt->irhs, inst->branch);
            } else {
                re =
                    inst->conductance * (dev_Solution(ckt->rhs, inst->posNode) - dev_Solution(ckt->rhs, inst->negNode));
                im = inst->conductance *
                     (dev_Solution(ckt->irhs, inst->posNode) - dev_Solution(ckt->irhs, inst->negNode));
            }
            dev_SetComplex(value, sign * re, sign * im);
            return 0;
        }
        // An ideal branch carries its current in its own unknown (leaving p
        // through the resistor); G x V would read 0 for a 0 ohm short.
        double current =
            inst->branchForm ? dev_Solution(ckt->rhsOld, inst->branch) : inst->conductance * voltageAcross(ckt, inst);
        dev_SetReal(value, sign * current);
        return 0;
    }
    case RES_PWR: {
        if (ckt->analysisKind == AnalysisKindAc) return E_ASKPOWER;
        double v = voltageAcross(ckt, inst);
        dev_SetReal(value, inst->conductance * v * v);
        return 0;
    }
    default: return E_BADPARM;
    }
}

int res_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    ResModel* model = reinterpret_cast<ResModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    if (id != RES_MOD_TNOM) return E_BADPARM;
    model->tnom = value->scalar.real + kCelsiusOffset;
    model->given[RES_MG_TNOM] = 1;
    return 0;
}

int res_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    ResModel* model = reinterpret_cast<ResModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    if (id != RES_MOD_TNOM) return E_BADPARM;
    dev_SetReal(value, model->tnom - kCelsiusOffset);
    return 0;
}

// --- set-up -------------------------------------------------------------

int res_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    double resThresh = ckt->options ? ckt->options->resThresh : 1e-6;
    int deferred = 0;
    for (ResModel* model : dev_Chain<ResModel>(models)) {
        for (ResInstance* inst : dev_Chain<ResInstance>(model->gen.firstInstance)) {
            if (!inst->given[RES_G_RESISTANCE] && inst->l != 0.0 && inst->w != 0.0 && model->rsh != 0.0)
                inst->resistance = inst->l * model->rsh / inst->w;
            bool acShort = inst->given[RES_G_ACRES] && inst->acRes == 0.0;
            bool branch = (acShort || std::fabs(inst->resistance) <= resThresh) && !hasParamExpressions(inst) &&
                          inst->posNode != inst->negNode;
            int p = inst->posNode, n = inst->negNode;
            if (branch) {
                if (inst->branch == 0) {
                    int32_t eq = -1;
                    int rc =
                        ckt_CreateInternalNode(ckt, inst->gen.name, dev_FirstTerminalName(&model->gen), "", 0, &eq);
                    if ((rc != 0 && rc != E_EXISTS) || eq <= 0) {
                        if (!deferred) deferred = rc ? rc : ER_GENERAL;
                        continue;
                    }
                    inst->branch = eq;
                }
                int br = inst->branch;
                const int rc[5][2] = {{p, br}, {n, br}, {br, n}, {br, p}, {br, br}};
                for (int k = 0; k < 5; ++k)
                    if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
                inst->branchForm = 1;
            } else {
                const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
                for (int k = 0; k < 4; ++k)
                    if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
                inst->elements[4] = nullptr;
                inst->branchForm = 0;
            }
        }
    }
    return deferred;
}

// --- temperature ----------------------------------------------------------

int res_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    for (ResModel* model : dev_Chain<ResModel>(models)) {
        ckt_ApplyModelDefaults(&model->gen);
        if (!model->given[RES_MG_TNOM]) model->tnom = head->tnomRef ? *head->tnomRef : kDefaultTemperature;
        double modelTemp = head->temperature;
        if (model->given[RES_MG_TRELGLOBAL]) modelTemp += model->tRelGlobal;
        if (model->given[RES_MG_TABS]) modelTemp = model->tAbs + kCelsiusOffset;

        for (ResInstance* inst : dev_Chain<ResInstance>(model->gen.firstInstance)) {
            ckt_ApplyInstanceDefaults(&inst->gen);
            if (!inst->given[RES_G_TEMP]) inst->temperature = modelTemp + inst->dtemp;
            if (inst->posNode == inst->negNode) {
                inst->conductance = inst->acConductance = 0.0;
                continue;
            }
            if (inst->given[RES_G_RESISTANCE]) {
                if (inst->resistance == 0.0 && !inst->branchForm) {
                    ckt_AddWarning(ckt, "Instance '%s': Resistance=0, set to 1E-6", inst->gen.name);
                    inst->resistance = 1e-6;
                }
            } else if (inst->l == 0.0 || inst->w == 0.0 || model->rsh == 0.0) {
                ckt_AddError(ckt, "Instance '%s': Resistance not specified", inst->gen.name);
                continue;
            } else {
                inst->resistance = inst->l * model->rsh / inst->w;
            }

            double d = inst->temperature - model->tnom;
            double factor;
            if (model->given[RES_MG_TCE]) {
                factor = std::pow(1.01, model->tce * d);
            } else {
                double tc1 = inst->given[RES_G_TC1] ? inst->tc1 : model->tc1;
                double tc2 = inst->given[RES_G_TC2] ? inst->tc2 : model->tc2;
                factor = 1.0 + d * (tc1 + d * tc2);
            }
            if (inst->scale == 0.0) inst->scale = 1.0;
            double mult = inst->gen.multiplier * inst->m;
            double conductance = 0.0;
            if (inst->resistance != 0.0) {
                double denominator = inst->resistance * factor * model->r;
                if (denominator == 0.0 || !std::isfinite(mult / denominator)) {
                    // A temperature factor or model multiplier of 0 would stamp an
                    // infinite conductance.
                    ckt_AddError(ckt, "Instance '%s': Resistance is zero at temperature %g", inst->gen.name,
                                 inst->temperature - kCelsiusOffset);
                    continue;
                }
                conductance = mult / denominator / inst->scale;
            }
            inst->conductance = conductance;
            if (inst->given[RES_G_ACRES])
                inst->acConductance = inst->acRes == 0.0 ? 0.0 : mult / inst->acRes / inst->scale;
            else
                inst->acConductance = conductance;
        }
    }
    return 0;
}

// --- loads ----------------------------------------------------------------

void stamp(ResInstance* inst, double g, bool withBranchTerm) {
    SpElement** e = inst->elements;
    if (inst->branchForm) {
        dev_AddReal(e[0], 1.0L);   // (p, br)
        dev_AddReal(e[1], -1.0L);  // (n, br)
        dev_AddReal(e[2], -1.0L);  // (br, n)
        dev_AddReal(e[3], 1.0L);   // (br, p)
        if (withBranchTerm) dev_AddReal(e[4], g == 0.0 ? 0.0L : -1.0L / static_cast<long double>(g));
    } else {
        // A grounded terminal's entries are the matrix's one ground element,
        // which nothing reads: adding into it would chain every grounded
        // resistor's load through that one slot.
        const bool p = inst->posNode != 0, n = inst->negNode != 0;
        if (p) dev_AddReal(e[0], g);  // (p, p)
        if (n) dev_AddReal(e[1], g);  // (n, n)
        if (p && n) {
            dev_AddReal(e[2], -g);  // (p, n)
            dev_AddReal(e[3], -g);  // (n, p)
        }
    }
}

int res_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<ResModel, ResInstance>(models, ckt, [ckt](ResModel*, ResInstance* inst) {
        stamp(inst, inst->conductance, true);
        inst->voltage = voltageAcross(ckt, inst);
        return 0;
    });
}

int res_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<ResModel, ResInstance>(models, ckt, [](ResModel*, ResInstance* inst) {
        stamp(inst, inst->acConductance, true);
        return 0;
    });
}

// In the pole-zero matrix a branch-form resistor is an ideal short.
int res_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) {
    return dev_ForEachInstance<ResModel, ResInstance>(models, ckt, [](ResModel*, ResInstance* inst) {
        stamp(inst, inst->acConductance, false);
        return 0;
    });
}

// Thermal noise of the AC conductance and flicker noise of the stored voltage.
int res_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<ResModel, ResInstance>(
        models, ckt, [ckt, data, total](ResModel* model, ResInstance* inst) {
            const int p = inst->posNode, n = inst->negNode;
            const double thermal =
                ana_NoiseThermalSource(ckt, p, n, inst->temperature, std::max(inst->acConductance, 0.0), &inst->gen);
            const double v2 = inst->voltage * inst->voltage;
            const double k = (inst->l != 0.0 && inst->w != 0.0)
                                 ? model->kf * v2 * inst->w / (inst->l * inst->l * inst->l)
                                 : model->kf * v2;
            const double flicker =
                ana_NoisePowerLawSource(ckt, p, n, k * inst->m * inst->gen.multiplier, -model->ef, &inst->gen);
            const double sum = thermal + flicker;
            if (total) *total += sum;
            const int at = inst->gen.noiseOutputIndex;
            ana_NoiseSetValue(data, at, std::sqrt(std::fabs(thermal)));
            ana_NoiseSetValue(data, at + 1, std::sqrt(std::fabs(flicker)));
            ana_NoiseSetValue(data, at + 2, std::sqrt(std::fabs(sum)));
            return 0;
        });
}

struct Resistor_dev : SPICEdev {
    Resistor_dev() {
        DEVpublic.name = "Resistor";
        DEVpublic.description = "Resistor";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = resTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(resInstanceParms));
        DEVpublic.instanceParms = resInstanceParms;
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(resModelParms));
        DEVpublic.modelParms = resModelParms;
        DEVparam = res_Param;
        DEVmodParam = res_ModParam;
        DEVask = res_Ask;
        DEVmodAsk = res_ModAsk;
        DEVsetup = res_Setup;
        DEVpzSetup = res_Setup;
        DEVtemperature = res_Temperature;
        DEVload = res_Load;
        DEVacLoad = res_AcLoad;
        DEVnoise = res_Noise;
        DEVpzLoad = res_PzLoad;
        DEVinstSize = static_cast<int32_t>(sizeof(ResInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(ResModel));
        numCurrents = 1;
        currents = resCurrents;
        numNoiseSources = 3;
        noiseSourceNames = resNoiseSources;
    }
};

}  // namespace

SPICEdev* res_InitTables() {
    static Resistor_dev device;
    return &device;
}

namespace {
DeviceRegistration registerResistor(
    res_InitTables, {.letter = 'R',
                     .types = {{.word = "r", .level = 0, .letterDefault = true}, {.word = "res", .level = 0}},
                     .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2, .modelAccepted = true}});
}  // namespace
