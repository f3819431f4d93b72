// The voltage-controlled switch ("Switch", letter S): a conductance between p
// and n that moves between its off and on values as v(cp) - v(cn) crosses a
// transition band. Inside the band ln g follows a cubic of the control
// voltage with zero slope at both ends; no state, no hysteresis.
#include <cmath>
#include <cstddef>
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/MatrixInterface.h"
#include "analysis/NoiseSources.h"
#include "devices/DeviceSupport.h"

namespace {

// Evaluates a nonlinear conductance and its control derivative, and stamps both into the circuit
// equations. Set-up reserves eight matrix elements and two state slots per instance. The
// temperature pass settles the thresholds and conductances and derives the curve coefficients, so
// it must run before a load. Each load picks a voltage pair, evaluates the curve and leaves the
// scaled g and h in the instance. The AC, pole-zero and noise routines and the output queries
// reuse those two values rather than evaluate the curve again, so they describe the last load.
enum SwitchParamId : int32_t {
    SW_POS = 20000,
    SW_NEG = 20001,
    SW_CPOS = 20002,
    SW_CNEG = 20003,
    SW_IP = 20004,
    SW_ICP = 20005,
    SW_PWR = 20006,
    SW_MOD_SW = 20101,
    SW_MOD_RON = 20102,
    SW_MOD_ROFF = 20103,
};

// The generic head must stay the first member, because the callbacks receive a GENmodel pointer
// and cast it to this type. The resistances are kept only as conductances, so asking for ron or
// roff inverts them back.
struct SwModel {
    GENmodel gen;
    double von, voff, vt, vh;
    uint8_t given[8];
    double gon, goff;
    double a, d;              // A = -ln(gon goff) / 2, D = ln(goff / gon)
    uint8_t resistanceGiven;  // bit 1 ron, bit 0 roff
};

// As with the model, the head comes first for the casts. The four node fields follow it directly,
// in the order of swTerminals, and the assertion below holds the first of them in place.
struct SwInstance {
    GENinstance gen;
    int32_t posNode, negNode, contPosNode, contNegNode;
    double m;
    // sw_Setup fills these in this order and both load routines index them by number, so a change
    // of order has to be made in all three.
    SpElement* elements[8];  // (p,p) (n,p) (p,n) (n,n) (p,cp) (p,cn) (n,cp) (n,cn)
    double g;                // conductance of the last load
    double h;                // d(switch current) / d(control voltage) at the last load
};
static_assert(offsetof(SwInstance, posNode) == sizeof(GENinstance));

// The instance flags are the circuit's per-row bytes.
constexpr dev_Row kInstanceRows[] = {
    {"pos_node", SW_POS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of p"},
    {"neg_node", SW_NEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of n"},
    {"cont_p_node", SW_CPOS, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of the positive control node"},
    {"cont_n_node", SW_CNEG, IF_INTEGER | PARAM_READABLE, devunit::Unknown, 0, "equation of the negative control node"},
    {"ip", SW_IP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into p"},
    {"icp", SW_ICP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into cp"},
    {"pwr", SW_PWR, IF_REAL | PARAM_READABLE, devunit::Watt, 0, "power"},
    {"$multiplier", DEV_MULTIPLIER_ID, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 1,
     "parallel multiplier of the instance head"},
    {"m", DEV_FIELD(SwInstance, m), IF_REAL | PARAM_SET_ASK, devunit::None, 1, "parallel count"},
};

// ron and roff have private ids because setting them needs a range check and an inversion. The
// thresholds are plain fields reached by offset. The two model keywords share one id.
constexpr dev_Row kModelRows[] = {
    {"sw", SW_MOD_SW, IF_FLAG | PARAM_SET_ASK, devunit::Unknown, 0, "voltage-controlled switch model"},
    {"vswitch", SW_MOD_SW, IF_FLAG | PARAM_SET_ASK, devunit::Unknown, 0,
     "voltage-controlled switch model, other keyword"},
    {"ron", SW_MOD_RON, IF_REAL | PARAM_SET_ASK, devunit::Unknown, 1, "on resistance"},
    {"roff", SW_MOD_ROFF, IF_REAL | PARAM_SET_ASK, devunit::Unknown, 1e12, "off resistance"},
    {"von", DEV_FIELD(SwModel, von), IF_REAL | PARAM_SET_ASK, devunit::Unknown, 1, "control voltage at which it is on"},
    {"voff", DEV_FIELD(SwModel, voff), IF_REAL | PARAM_SET_ASK, devunit::Unknown, 0,
     "control voltage at which it is off"},
    {"vt", DEV_FIELD(SwModel, vt), IF_REAL | PARAM_SET_ASK | PARAM_NOSENS, devunit::Unknown, 0, "threshold voltage"},
    {"vh", DEV_FIELD(SwModel, vh), IF_REAL | PARAM_SET_ASK | PARAM_NOSENS, devunit::Unknown, 0, "hysteresis voltage"},
};

constinit auto swInstanceParms = dev_Table<void>(kInstanceRows);
constinit auto swModelParms = dev_Table<SwModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* swTerminals[] = {"p", "n", "cp", "cn"};
const char* swNoiseSources[] = {""};
// The third-from-start ids route each current through sw_Ask. The number of entries has to agree
// with numCurrents in the device constructor.
IFcurrentInfo swCurrents[] = {{"", 1, 0, SW_IP, 0, 1, 0}, {"c", 3, 0, SW_ICP, 0, 1, 0}};

double across(const rhsDouble* v, const SwInstance* inst) {
    return dev_Solution(v, inst->posNode) - dev_Solution(v, inst->negNode);
}

// The private instance ids are outputs only, so setting one is an error.
int sw_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    if (id >= PARAM_ID_PRIVATE) return E_BADPARM;
    return dev_SetInstanceReal(id, value, gen);
}

int sw_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    SwInstance* inst = reinterpret_cast<SwInstance*>(gen);
    const bool ac = ckt->analysisKind == AnalysisKindAc;
    switch (id) {
    case SW_POS: dev_SetInteger(value, inst->posNode); return 0;
    case SW_NEG: dev_SetInteger(value, inst->negNode); return 0;
    case SW_CPOS: dev_SetInteger(value, inst->contPosNode); return 0;
    case SW_CNEG: dev_SetInteger(value, inst->contNegNode); return 0;
    case SW_IP:
        // In AC the solution is complex, with its parts in rhs and irhs; otherwise the real
        // solution is read from rhsOld. The stored g already contains the multipliers and must not
        // be scaled again.
        if (ac)
            dev_SetComplex(value, inst->g * across(ckt->rhs, inst), inst->g * across(ckt->irhs, inst));
        else
            dev_SetReal(value, inst->g * across(ckt->rhsOld, inst));
        return 0;
    // The control terminals draw no current: no load stamps anything into the rows of cp or cn.
    case SW_ICP: dev_SetReal(value, 0.0); return 0;
    case SW_PWR: {
        if (ac) return E_ASKPOWER;
        const double v = across(ckt->rhsOld, inst);
        dev_SetReal(value, inst->g * v * v);
        return 0;
    }
    default:
        if (id >= PARAM_ID_PRIVATE) return E_BADPARM;
        return dev_GetInstanceReal(id, value, gen);
    }
}

int sw_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    SwModel* model = reinterpret_cast<SwModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    switch (id) {
    case SW_MOD_SW: return 0;
    case SW_MOD_RON:
    case SW_MOD_ROFF:
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values. Nothing is stored on failure. A ron of 100 is kept as gon = 0.01.
        if (!(value->scalar.real > 0.0)) return E_BADSWITCHPARAM;
        if (id == SW_MOD_RON) {
            model->gon = 1.0 / value->scalar.real;
            model->resistanceGiven |= 2;
        } else {
            model->goff = 1.0 / value->scalar.real;
            model->resistanceGiven |= 1;
        }
        return 0;
    default: return E_BADPARM;
    }
}

int sw_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    SwModel* model = reinterpret_cast<SwModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    switch (id) {
    case SW_MOD_SW: dev_SetInteger(value, 0); return 0;
    // A conductance of zero is reported as zero resistance, which avoids the division.
    case SW_MOD_RON: dev_SetReal(value, model->gon == 0.0 ? 0.0 : 1.0 / model->gon); return 0;
    case SW_MOD_ROFF: dev_SetReal(value, model->goff == 0.0 ? 0.0 : 1.0 / model->goff); return 0;
    default: return E_BADPARM;
    }
}

int sw_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<SwModel, SwInstance>(models, head, [&](SwModel*, SwInstance* inst) -> int {
        const int p = inst->posNode, n = inst->negNode, cp = inst->contPosNode, cn = inst->contNegNode;
        const int rc[8][2] = {{p, p}, {n, p}, {p, n}, {n, n}, {p, cp}, {p, cn}, {n, cp}, {n, cn}};
        for (int k = 0; k < 8; ++k)
            if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        // Two state slots per instance: v(p) - v(n) at firstState and the control voltage right
        // after it. sw_Load relies on this layout.
        inst->gen.firstState = *states;
        *states += 2;
        return 0;
    });
}

// Used when neither roff nor gmin gives an off conductance: ln(0) has no value.
constexpr double kFallbackGoff = 1e-12;

int sw_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [&](SwModel* model) -> int {
        ckt_ApplyModelDefaults(&model->gen);
        // von and voff take precedence over vt and vh, which count only when neither of the first
        // two is given. One given alone pairs with the default of the other, voff = 0 or von = 1.
        // With nothing given, vt = 0.5 and vh = 1 yield voff = 0 and von = 1.
        if (model->given[mg("von")]) {
            if (!model->given[mg("voff")]) model->voff = 0.0;
        } else if (model->given[mg("voff")]) {
            model->von = 1.0;
        } else {
            const double vt = model->given[mg("vt")] ? model->vt : 0.5;
            const double vh = model->given[mg("vh")] ? model->vh : 1.0;
            model->voff = vt - vh / 2.0;
            model->von = vt + vh / 2.0;
        }
        // The load divides by von - voff, so equal thresholds are reported and the model's
        // instances skipped. This also catches a lone von = 0 or a lone voff = 1, since each then
        // equals its default partner.
        if (model->von == model->voff) {
            ckt_AddError(ckt, "Model '%s': On voltage must not equal off voltage", model->gen.name);
            return dev_SkipInstances;
        }
        if (!(model->resistanceGiven & 2)) model->gon = 1.0;
        if (!(model->resistanceGiven & 1)) model->goff = head->gmin > 0.0 ? head->gmin : kFallbackGoff;
        // With gon = 1 and goff = 1e-12, a is about 13.8 and d about -27.6. The middle of the band
        // then has g = exp(-a) = 1e-6, the geometric mean of the two conductances.
        model->a = -0.5 * std::log(model->gon * model->goff);
        model->d = std::log(model->goff / model->gon);
        return 0;
    };
    return dev_ForEachInstance<SwModel, SwInstance>(models, head, perModel, [](SwModel*, SwInstance* inst) {
        ckt_ApplyInstanceDefaults(&inst->gen);
        return 0;
    });
}

int sw_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    return dev_ForEachInstance<SwModel, SwInstance>(models, ckt, [&](SwModel* model, SwInstance* inst) -> int {
        const double von = model->von, voff = model->voff;
        const int s = inst->gen.firstState;
        double* s0 = ckt->states[0];
        double* s1 = ckt->states[1];
        double* s2 = ckt->states[2];
        double v, vc;
        // The order of these tests decides which voltages the curve is evaluated at. A mode whose
        // state vectors are absent falls through to a later case, in the end to the last iterate.
        if ((mode & CktMode::InitSmallSig) && s0) {
            v = s0[s];
            vc = s0[s + 1];
        } else if ((mode & CktMode::InitTran) && s1) {
            v = s1[s];
            vc = s1[s + 1];
        } else if (mode & CktMode::InitJunction) {
            v = vc = 0.0;
        } else if ((mode & CktMode::InitPredict) && s0 && s1 && s2) {
            // Linear extrapolation from the two previous points, with r the ratio of the new step
            // to the one before. For s1 = 2, s2 = 1 and r = 0.5 the guess is 1.5 * 2 - 0.5 * 1 =
            // 2.5. A zero previous step makes r zero and repeats s1.
            const double r = ckt->stepHistory[1] != 0.0 ? ckt->stepHistory[0] / ckt->stepHistory[1] : 0.0;
            s0[s] = s1[s];
            s0[s + 1] = s1[s + 1];
            v = (1.0 + r) * s1[s] - r * s2[s];
            vc = (1.0 + r) * s1[s + 1] - r * s2[s + 1];
        } else {
            v = across(ckt->rhsOld, inst);
            vc = dev_Solution(ckt->rhsOld, inst->contPosNode) - dev_Solution(ckt->rhsOld, inst->contNegNode);
        }
        double g, h;
        // Both orders of the thresholds are allowed; voff above von gives a switch that turns on
        // as the control voltage falls. The band's ends belong to the flat regions, where h is
        // zero.
        if ((voff < von && vc >= von) || (voff > von && vc <= von)) {
            g = model->gon;
            h = 0.0;
        } else if ((voff < von && vc <= voff) || (voff > von && vc >= voff)) {
            g = model->goff;
            h = 0.0;
        } else {
            // x runs from -0.5 at voff to 0.5 at von, whichever is larger. The term x * (1.5 -
            // 2x²) is then -0.5 and 0.5, which gives exactly goff and gon. With von = 1, voff = 0
            // and the default-like values 1 and 1e-12, vc = 0.75 means x = 0.25 and g of about
            // 0.013.
            const double x = (vc - (von + voff) * 0.5) / (von - voff);
            g = std::exp(-model->a - model->d * x * (1.5 - 2.0 * x * x));
            // The derivative of g * v with respect to vc. Its factor 1.5 - 6x² vanishes at x =
            // ±0.5, so h joins the zero of the flat regions without a jump.
            h = g * (-v * model->d * (1.5 - 6.0 * x * x) / (von - voff));
        }
        // The states keep the voltages themselves, free of the multipliers, for later
        // small-signal, transient and predictor starts.
        if (s0) {
            s0[s] = v;
            s0[s + 1] = vc;
        }
        const double mm = inst->m * inst->gen.multiplier;
        inst->g = g *= mm;
        inst->h = h *= mm;
        // The linearised current is g * v + h * (vc - vc0), with vc0 the voltage used here. Its
        // constant part -h * vc0 moves to the right-hand side with its sign turned. There is no
        // such term for g, because the current is proportional to v.
        dev_AddRhs(ckt->rhs, inst->posNode, vc * h);
        dev_AddRhs(ckt->rhs, inst->negNode, -vc * h);
        SpElement** e = inst->elements;
        dev_AddReal(e[0], g);   // (p,p)
        dev_AddReal(e[1], -g);  // (n,p)
        dev_AddReal(e[2], -g);  // (p,n)
        dev_AddReal(e[3], g);   // (n,n)
        dev_AddReal(e[4], h);   // (p,cp)
        dev_AddReal(e[5], -h);  // (p,cn)
        dev_AddReal(e[6], -h);  // (n,cp)
        dev_AddReal(e[7], h);   // (n,cn)
        return 0;
    });
}

// Stamps the linearisation left by sw_Load, so an operating-point load must come first. Both terms
// are real and independent of frequency, and the constant term of the linearisation has no place
// in a small-signal system.
int sw_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<SwModel, SwInstance>(models, ckt, [&](SwModel*, SwInstance* inst) -> int {
        SpElement** e = inst->elements;
        const double g = inst->g, h = inst->h;
        dev_AddReal(e[0], g);
        dev_AddReal(e[1], -g);
        dev_AddReal(e[2], -g);
        dev_AddReal(e[3], g);
        dev_AddReal(e[4], h);
        dev_AddReal(e[5], -h);
        dev_AddReal(e[6], -h);
        dev_AddReal(e[7], h);
        return 0;
    });
}

// The complex frequency is ignored because the switch has no reactive part.
int sw_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) { return sw_AcLoad(models, ckt); }

int sw_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<SwModel, SwInstance>(models, ckt, [&](SwModel*, SwInstance* inst) -> int {
        // Thermal noise of the channel conductance at the circuit temperature. g already includes
        // the parallel count, so the result covers all parallel switches.
        const double n =
            ana_NoiseThermalSource(ckt, inst->posNode, inst->negNode, ckt->temperature, inst->g, &inst->gen);
        if (total) *total += n;
        // The total sums n itself, while the per-instance output is its square root; fabs keeps
        // the root defined for a negative n.
        ana_NoiseSetValue(data, inst->gen.noiseOutputIndex, std::sqrt(std::fabs(n)));
        return 0;
    });
}

// Connects the routines and tables above to the generic device interface. Pole-zero set-up shares
// sw_Setup, since both analyses use the same eight elements.
struct Switch_dev : SPICEdev {
    Switch_dev() {
        DEVpublic.name = "Switch";
        DEVpublic.description = "Voltage controlled switch";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = swTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(swInstanceParms));
        DEVpublic.instanceParms = swInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(swModelParms));
        DEVpublic.modelParms = swModelParms.data();
        DEVparam = sw_Param;
        DEVmodParam = sw_ModParam;
        DEVask = sw_Ask;
        DEVmodAsk = sw_ModAsk;
        DEVsetup = sw_Setup;
        DEVpzSetup = sw_Setup;
        DEVtemperature = sw_Temperature;
        DEVload = sw_Load;
        DEVacLoad = sw_AcLoad;
        DEVnoise = sw_Noise;
        DEVpzLoad = sw_PzLoad;
        DEVinstSize = static_cast<int32_t>(sizeof(SwInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(SwModel));
        numCurrents = 2;
        currents = swCurrents;
        numNoiseSources = 1;
        noiseSourceNames = swNoiseSources;
    }
};

}  // namespace

SPICEdev* sw_InitTables() {
    // Built on the first call and kept for the life of the program, so the caller must not free
    // it. The registration below can therefore name this function without depending on when the
    // device object is built.
    static Switch_dev device;
    return &device;
}

namespace {
// Runs during static initialisation. A model is required because the thresholds and resistances
// exist only there; the instance itself carries just its nodes and multipliers.
DeviceRegistration registerSwitch(
    sw_InitTables,
    {.letter = 'S',
     .types = {{.word = "sw", .level = 0, .letterDefault = true}, {.word = "vswitch", .level = 0}},
     .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4, .modelAccepted = true, .modelRequired = true}});
}  // namespace
