// The capacitor: temperature and voltage coefficients, an equivalent series
// resistance, a separate value for the pseudo-transient operating point, and
// a branch form that holds an initial voltage during the operating point.
#include "devices/Capacitor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktMode.h"
#include "analysis/Integration.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/SourceRamp.h"
#include "devices/DeviceSupport.h"
#include "devices/RowAsks.h"

namespace {

// Row flags: a real set and asked; one that is only asked.
constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kOutput = IF_REAL | PARAM_READABLE;

constexpr uint32_t kOpBits = CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep;

constexpr dev_Row kInstanceRows[] = {
    {"capacitance", DEV_FIELD(CapInstance, capacitance), kReal | PARAM_PRINCIPAL | PARAM_NOBIAS | PARAM_HIDDEN,
     devunit::Farad, 0, "capacitance"},
    {"value", DEV_FIELD(CapInstance, capacitance), kReal | PARAM_NOSENS | PARAM_NOBIAS | PARAM_HIDDEN, devunit::Farad,
     0, "capacitance, other keyword"},
    {"c", DEV_FIELD(CapInstance, capacitance), kReal | PARAM_NOSENS | PARAM_NOBIAS | PARAM_HIDDEN, devunit::Farad, 0,
     "capacitance, other keyword"},
    {"branch", CAP_BRANCH, kReal | PARAM_NOSENS | PARAM_HIDDEN, devunit::Unknown, 0, "branch equation of the device"},
    {"noinit", DEV_FIELD(CapInstance, noinit), kReal | PARAM_HIDDEN, devunit::Unknown, 0,
     "no initial condition in the operating point"},
    {"temp", CAP_TEMP, kReal | PARAM_NOBIAS, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"ptaVal", DEV_FIELD(CapInstance, ptaVal), kReal | PARAM_NOSENS, devunit::Farad, 0, "value at the operating point"},
    {"tc1", DEV_FIELD(CapInstance, tc1), kReal | PARAM_NOBIAS, devunit::Unknown, 0,
     "first-order temperature coefficient"},
    {"value_1", DEV_FIELD(CapInstance, tc1), kReal | PARAM_NOSENS | PARAM_NOBIAS | PARAM_HIDDEN, devunit::Unknown, 0,
     "first-order coefficient, other keyword"},
    {"tc2", DEV_FIELD(CapInstance, tc2), kReal | PARAM_NOBIAS, devunit::Unknown, 0,
     "second-order temperature coefficient"},
    {"value_2", DEV_FIELD(CapInstance, tc2), kReal | PARAM_NOSENS | PARAM_NOBIAS | PARAM_HIDDEN, devunit::Unknown, 0,
     "second-order coefficient, other keyword"},
    {"vc1", DEV_FIELD(CapInstance, vc1), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "first-order voltage coefficient"},
    {"vc2", DEV_FIELD(CapInstance, vc2), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "second-order voltage coefficient"},
    {"ic", DEV_FIELD(CapInstance, ic), kReal | PARAM_NOSENS | PARAM_HIDDEN, devunit::Volt, 0, "initial condition"},
    {"cc", DEV_FIELD(CapInstance, cc), kOutput, devunit::Farad, 0, "capacitance after temperature and voltage"},
    {"dtemp", DEV_FIELD(CapInstance, dtemp), kReal, devunit::Unknown, 0, "rise over the circuit temperature"},
    {"m", DEV_FIELD(CapInstance, m), kReal, devunit::None, 1, "parallel count"},
    dev_Row{"ip", CAP_IP, kOutput, devunit::Amp, 0, "current into p"}.noFlag(),
    dev_Row{"pwr", CAP_PWR, kOutput, devunit::Watt, 0, "power"}.noFlag(),
    {"esr", DEV_FIELD(CapInstance, esr), kReal | PARAM_NOBIAS, devunit::Ohm, 0, "series resistance"},
    dev_MultiplierRow(),
};

constexpr dev_Row kModelRows[] = {
    {"cap", DEV_FIELD(CapModel, cap), kReal | PARAM_NOSENS | PARAM_NOBIAS, devunit::Unknown, 1,
     "capacitance multiplier"},
    dev_Row{"c", DEV_FIELD(CapModel, cap), kReal | PARAM_NOSENS | PARAM_NOBIAS, devunit::Unknown, 1,
            "capacitance, other keyword"}
        .sameFlagAs("cap"),
    {"tc1", DEV_FIELD(CapModel, tc1), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "first-order temperature coefficient"},
    {"tc2", DEV_FIELD(CapModel, tc2), kReal | PARAM_NOBIAS, devunit::Unknown, 0,
     "second-order temperature coefficient"},
    {"vc1", DEV_FIELD(CapModel, vc1), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "first-order voltage coefficient"},
    {"vc2", DEV_FIELD(CapModel, vc2), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "second-order voltage coefficient"},
    {"tnom", DEV_FIELD(CapModel, tnom), kReal | PARAM_NOBIAS, devunit::Unknown, 0,
     "temperature of the measured values (Celsius)"},
    dev_Row{"T_MEASURED", DEV_FIELD(CapModel, tnom), kReal | PARAM_NOBIAS, devunit::Unknown, 0,
            "measurement temperature, other keyword"}
        .sameFlagAs("tnom"),
    {"t_abs", DEV_FIELD(CapModel, tAbs), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "absolute temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(CapModel, tRelGlobal), kReal | PARAM_NOBIAS, devunit::Unknown, 0,
     "rise over the circuit temperature"},
};

constinit auto capInstanceParms = dev_Table<CapInstance>(kInstanceRows);
constinit auto capModelParms = dev_Table<CapModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* capTerminals[] = {"p", "n"};
IFcurrentInfo capCurrents[] = {{"", 1, 1, CAP_IP, 0, 1, 0}};
int32_t capStateOffsets[] = {0};
int32_t capStateKinds[] = {0};

double mult(const CapInstance* inst) { return inst->m * inst->gen.multiplier; }

// A capacitor the transient step's pass loads from its own few fields: linear,
// without a series resistance or a branch.
bool isPlain(const CapInstance* inst) {
    return !inst->branchForm && !inst->given[ig("esr")] && inst->vc1 == 0.0 && inst->vc2 == 0.0;
}

// What a transient step reads of one plain capacitor: its elements,
// multiplier, capacitance, nodes and charge state. Any other keeps only its
// record, loaded as the general path does.
struct CapLoadEntry {
    static constexpr int32_t kApart = INT32_MIN;  // in negNode: load `apart`
    union {
        SpElement* normal[4];
        CapInstance* apart;
    };
    double mm;
    double c;
    int32_t posNode;
    int32_t negNode;
    int32_t firstState;
};

// What the pass reads of one saved current and its entry, beside the
// multiplier: a plain capacitor's charge state, else kByRecord (its record
// answers).
struct CapRowItem {
    static constexpr int32_t kByRecord = INT32_MIN;
    int32_t firstState;
};

// `recordsCurrent`: the records hold what the last pass over the image
// would have stored in them (the effective capacitance); any other pass may
// store another, so the next step's pass then goes over the records once.
struct CapLoadImage : dev_LoadImage<CapLoadEntry> {
    static constexpr const char* kClassName = "CapLoadImage";
    static int typeIndex;
    bool recordsCurrent = false;
    RowAskPlan<CapRowItem> askPlan;  // the output's asks, with their entries'
};
int CapLoadImage::typeIndex = CktLocalData::allocateTypeIndex();

CapLoadEntry loadEntryOf(CapInstance* inst) {
    CapLoadEntry e{};
    if (!isPlain(inst)) {
        e.apart = inst;
        e.negNode = CapLoadEntry::kApart;
        return e;
    }
    for (int k = 0; k < 4; ++k) e.normal[k] = inst->normal[k];
    e.mm = mult(inst);
    e.c = inst->capAtTemp;
    e.posNode = inst->posNode;
    e.negNode = inst->negNode;
    e.firstState = inst->gen.firstState;
    return e;
}

double voltageAcross(const CKTdeviceInterface* ckt, const CapInstance* inst) {
    return dev_Solution(ckt->rhsOld, inst->posNode) - dev_Solution(ckt->rhsOld, inst->negNode);
}

bool atOperatingPoint(const CKTdeviceInterface* ckt) {
    return ((ckt->mode & kOpBits) && !(ckt->mode & CktMode::InitSmallSig)) || ckt->ptaActive;
}

// The current of a transient past its operating point: the companion's.
[[gnu::always_inline]] inline double tranCurrent(const CKTdeviceInterface* ckt, const CapInstance* inst, double mm) {
    return ckt->states[0] ? mm * ckt->states[0][inst->gen.firstState + 1] : 0.0;
}

// The AC current, from the AC solution (solved in place in rhs and irhs):
// the real part, the imaginary part in `im`.
[[gnu::always_inline]] inline double acCurrent(const CKTdeviceInterface* ckt, const CapInstance* inst, double mm,
                                               double& im) {
    const double vr = dev_Solution(ckt->rhs, inst->posNode) - dev_Solution(ckt->rhs, inst->negNode);
    const double vi = dev_Solution(ckt->irhs, inst->posNode) - dev_Solution(ckt->irhs, inst->negNode);
    const double b = mm * ckt->omega * inst->cc;
    im = b * vr;
    return -b * vi;
}

int cap_Param(CKTdeviceInterface* ckt, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    CapInstance* inst = reinterpret_cast<CapInstance*>(gen);
    dev_DropLoadImage<CapLoadImage>(ckt, gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case CAP_TEMP:
        inst->temperature = value->scalar.real + kCelsiusOffset;
        inst->given[ig("temp")] = 1;
        return 0;
    case CAP_BRANCH:
        inst->branchForm = value->scalar.real != 0.0;
        inst->given[ig("branch")] = 1;
        return 0;
    default: return E_BADPARM;
    }
}

int cap_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    CapInstance* inst = reinterpret_cast<CapInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const double mm = mult(inst);
    switch (id) {
    case CAP_BRANCH: dev_SetReal(value, inst->branchForm ? 1.0 : 0.0); return 0;
    case CAP_TEMP: dev_SetReal(value, inst->temperature - kCelsiusOffset); return 0;
    case CAP_IP:
    case CAP_PWR:
        switch (ckt->analysisKind) {
        case AnalysisKindDcOp: dev_SetReal(value, 0.0); return 0;
        case AnalysisKindTran: {
            if (ckt->mode & CktMode::TranOp) {
                dev_SetReal(value, 0.0);
                return 0;
            }
            const double i = tranCurrent(ckt, inst, mm);
            dev_SetReal(value, id == CAP_IP ? i : i * voltageAcross(ckt, inst));
            return 0;
        }
        case AnalysisKindAc: {
            if (id == CAP_PWR) return E_ASKPOWER;
            double im;
            const double re = acCurrent(ckt, inst, mm, im);
            dev_SetComplex(value, re, im);
            return 0;
        }
        default: return 0;
        }
    default: return E_BADPARM;
    }
}

// The saved currents of a point, in one pass over their records: the
// real value each ask answers (none at an operating point, nor in an
// analysis without one). Each record is fetched a few asks ahead: the lines
// of its state place and nodes, and of its multiplier.
bool capRowAnswers(int32_t id) { return id == CAP_IP; }

// An entry that answers its current itself: a plain capacitor's, with its
// multiplier and charge state.
bool answersCurrent(const CapLoadEntry& e) { return e.negNode != CapLoadEntry::kApart; }

CapRowItem rowItemOf(const CapLoadEntry* entries, const RowAsk&, uint32_t entry, std::optional<double>& mm) {
    if (entry == kNoEntryOfAsk || !answersCurrent(entries[entry])) return {CapRowItem::kByRecord};
    mm = entries[entry].mm;
    return {entries[entry].firstState};
}

// A transient point's answers from the items of the asks, each the current
// tranCurrent computes, as the same expression.
void itemRowAsks(const CKTdeviceInterface* ckt, const RowAskItems<CapRowItem>& plan, const RowAsk* asks, size_t n,
                 double* row) {
    const double* const state0 = ckt->states[0];
    for (size_t k = 0; k < n; ++k) {
        const CapRowItem& item = plan.items[k];
        const RowAsk& a = asks[k];
        double re;
        if (item.firstState != CapRowItem::kByRecord) {
            re = state0 ? plan.factor(k) * state0[item.firstState + 1] : 0.0;
        } else {
            const CapInstance* inst = reinterpret_cast<const CapInstance*>(a.instance);
            re = tranCurrent(ckt, inst, mult(inst));
        }
        row[a.at] = a.negate ? -re : re;
    }
}

void cap_RowAsks(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, uint64_t plan, double* row) {
    const int kind = ckt->analysisKind;
    const bool zero = kind == AnalysisKindDcOp || (kind == AnalysisKindTran && (ckt->mode & CktMode::TranOp)) ||
                      (kind != AnalysisKindTran && kind != AnalysisKindAc);
    if (kind == AnalysisKindTran && !zero) {
        const RowAskItems<CapRowItem> items = dev_RowAskItems<CapLoadImage>(ckt, asks, n, plan, rowItemOf);
        if (items.items) {
            itemRowAsks(ckt, items, asks, n, row);
            return;
        }
    }
    constexpr size_t kAhead = 8;
    for (size_t k = 0; k < n; ++k) {
        const RowAsk& a = asks[k];
        double re = 0.0;
        if (!zero) {
            if (k + kAhead < n) {
                const char* ahead = reinterpret_cast<const char*>(asks[k + kAhead].instance);
                __builtin_prefetch(ahead + offsetof(CapInstance, gen.firstState));
                __builtin_prefetch(ahead + offsetof(CapInstance, m));
            }
            const CapInstance* inst = reinterpret_cast<const CapInstance*>(a.instance);
            const double mm = mult(inst);
            if (kind == AnalysisKindTran) {
                re = tranCurrent(ckt, inst, mm);
            } else {
                double im;
                re = acCurrent(ckt, inst, mm, im);
            }
        }
        row[a.at] = a.negate ? -re : re;
    }
}

int cap_ModParam(CKTdeviceInterface* ckt, int id, IFvalue* value, GENmodel* gen, int) {
    dev_DropLoadImage<CapLoadImage>(ckt, gen->firstInstance);
    if (id >= PARAM_ID_PRIVATE) return E_BADPARM;
    return ckt_SetModelParamAtOffset(id, value, gen);
}

int cap_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    if (id >= PARAM_ID_PRIVATE) return E_BADPARM;
    return ckt_GetModelParamAtOffset(id, value, gen);
}

int cap_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<CapModel, CapInstance>(models, ckt, [ckt](CapModel*, CapInstance* inst) {
        if (!inst->given[ig("ic")])
            inst->ic = dev_Solution(ckt->rhs, inst->posNode) - dev_Solution(ckt->rhs, inst->negNode);
        return 0;
    });
}

int cap_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    dev_DropLoadImage<CapLoadImage>(head);
    return dev_ForEachInstance<CapModel, CapInstance>(models, head, [&](CapModel*, CapInstance* inst) -> int {
        const int p = inst->posNode, n = inst->negNode;
        if (inst->branchForm) {
            if (inst->branch == 0) {
                int32_t eq = -1;
                const int rc = ckt_CreateInternalNode(ckt, inst->gen.name, "p", "", 0, &eq);
                if (rc != 0 && rc != E_EXISTS) return rc;
                if (eq <= 0) return ER_GENERAL;
                inst->branch = eq;
            }
            if (p == n) ckt_AddError(ckt, "Instance '%s': shorted capacitor with initial condition", inst->gen.name);
            const int br = inst->branch;
            const int rc[5][2] = {{p, br}, {n, br}, {br, p}, {br, n}, {br, br}};
            for (int k = 0; k < 5; ++k)
                if (!(inst->branchElems[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        } else {
            const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
            for (int k = 0; k < 4; ++k)
                if (!(inst->normal[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        }
        if (states) {
            inst->gen.firstState = *states;
            *states += inst->given[ig("esr")] ? 4 : 2;
        }
        return 0;
    });
}

int cap_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    dev_DropLoadImage<CapLoadImage>(head);
    double modelTemp = 0.0, tnom = 0.0;
    auto perModel = [&](CapModel* model) {
        ckt_ApplyModelDefaults(&model->gen);
        modelTemp = head->temperature;
        if (model->given[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (model->given[mg("t_abs")]) modelTemp = model->tAbs + kCelsiusOffset;
        tnom = model->given[mg("tnom")] ? model->tnom + kCelsiusOffset : (head->tnomRef ? *head->tnomRef : 300.15);
        return 0;
    };
    return dev_ForEachInstance<CapModel, CapInstance>(models, head, perModel, [&](CapModel* model, CapInstance* inst) {
        ckt_ApplyInstanceDefaults(&inst->gen);
        if (!inst->given[ig("tc1")]) inst->tc1 = model->tc1;
        if (!inst->given[ig("tc2")]) inst->tc2 = model->tc2;
        if (!inst->given[ig("vc1")]) inst->vc1 = model->vc1;
        if (!inst->given[ig("vc2")]) inst->vc2 = model->vc2;
        if (!inst->given[ig("temp")]) inst->temperature = modelTemp + inst->dtemp;
        const double d = inst->temperature - tnom;
        inst->capAtTemp = (1.0 + d * (inst->tc1 + d * inst->tc2)) * inst->capacitance * model->cap;
        if (!inst->given[ig("ptaVal")]) inst->ptaVal = inst->capAtTemp;
        return 0;
    });
}

void stampBranchIncidence(CapInstance* inst) {
    SpElement** e = inst->branchElems;
    dev_AddReal(e[0], 1.0L);
    dev_AddReal(e[1], -1.0L);
    dev_AddReal(e[2], 1.0L);
    dev_AddReal(e[3], -1.0L);
}

// The trapezoidal companion of a charge, here rather than through the shared
// routine's call and method checks once per capacitor and iteration: the
// same expressions, so the same values. Any other method or order goes
// through the shared routine.
[[gnu::always_inline]] inline int integrateCharge(CKTdeviceInterface* ckt, int trapOrder, double* geq, double* ceq,
                                                  double cap, int s) {
    if (trapOrder == 0) return num_IntegrateCharge(ckt, geq, ceq, cap, s);
    const double* a = ckt->integCoeffs;
    double* s0 = ckt->states[0];
    const double* s1 = ckt->states[1];
    if (trapOrder == 1)
        s0[s + 1] = a[0] * s0[s] + a[1] * s1[s];
    else
        s0[s + 1] = a[0] * (s0[s] - s1[s]) - a[1] * s1[s + 1];
    const double ag0 = a[0];
    *geq = ag0 * cap;
    *ceq = s0[s + 1] - ag0 * s0[s];
    return 0;
}

// The companion model of a capacitor between its nodes: conductance
// mm * geq and current mm * ceq.
[[gnu::always_inline]] inline void stampCompanion(rhsDouble* rhs, CapInstance* inst, double mm, double geq,
                                                  double ceq) {
    const double g = mm * geq;
    dev_AddConductance(inst->normal, inst->posNode, inst->negNode, g);
    dev_AddRhs(rhs, inst->posNode, -mm * ceq);
    dev_AddRhs(rhs, inst->negNode, mm * ceq);
    inst->conductance = g;
}

// What a load pass decides once from the mode and the method.
struct CapPass {
    uint32_t mode;
    bool useIc;
    bool op;
    int trapOrder;  // 1 or 2 for the trapezoidal rule, else 0
};

// One capacitor's load in any mode.
[[gnu::always_inline]] inline int loadAny(CKTdeviceInterface* ckt, CapInstance* inst, const CapPass& pass) {
    const uint32_t mode = pass.mode;
    const bool useIc = pass.useIc, op = pass.op;
    double** st = ckt->states;
    const double mm = mult(inst);
    const int s0 = inst->gen.firstState;
    if (inst->branchForm && op) {
        if (inst->noinit != 0.0) {
            dev_AddReal(inst->branchElems[4], 1.0L);
        } else {
            stampBranchIncidence(inst);
            dev_AddRhs(ckt->rhs, inst->branch, num_GetSourceRamp(dev_Circuit(ckt)) * inst->ic);
            dev_AddReal(inst->branchElems[4], -inst->esr);
        }
        return 0;
    }
    const double c = (ckt->ptaActive && !inst->branchForm) ? inst->ptaVal : inst->capAtTemp;
    inst->cc = c;
    const bool esr = inst->given[ig("esr")] != 0;
    const bool nonlinear = inst->vc1 != 0.0 || inst->vc2 != 0.0;
    double v = useIc ? inst->ic : voltageAcross(ckt, inst);
    if (esr) v = (v - inst->esr * st[0][s0 + 3]) / (1.0 + inst->esr * st[0][s0 + 2]);
    if (nonlinear) inst->cc = c * (1.0 + v * (inst->vc1 + v * inst->vc2));
    if (mode & CktMode::InitSmallSig) return 0;
    if (!(mode & (CktMode::Tran | CktMode::Ac))) return 0;
    if (mode & CktMode::InitPredict)
        st[0][s0] = st[1][s0];
    else
        st[0][s0] = nonlinear ? c * v * (1.0 + v * (inst->vc1 / 2.0 + v * inst->vc2 / 3.0)) : c * v;
    if (mode & CktMode::InitTran) st[1][s0] = st[0][s0];
    double geq = 0.0, ceq = 0.0;
    if (int code = integrateCharge(ckt, pass.trapOrder, &geq, &ceq, inst->cc, s0)) return code;
    if (mode & CktMode::InitTran) st[1][s0 + 1] = st[0][s0 + 1];
    if (nonlinear) ceq = st[0][s0 + 1] - v * geq;
    if (esr) {
        st[0][s0 + 2] = geq;
        st[0][s0 + 3] = ceq;
        if (inst->esr != 0.0) {
            const double f = 1.0 + geq * inst->esr;
            geq /= f;
            ceq /= f;
        }
    }
    if (inst->branchForm) {
        const double g = std::max(geq, ckt->gmin);
        stampBranchIncidence(inst);
        dev_AddReal(inst->branchElems[4], -1.0L / (static_cast<long double>(mm) * g));
        dev_AddRhs(ckt->rhs, inst->branch, -ceq / g);
        inst->conductance = mm * g;
    } else {
        stampCompanion(ckt->rhs, inst, mm, geq, ceq);
    }
    return 0;
}

// The same out of line, for the capacitors a plain pass meets that are not
// plain themselves.
[[gnu::noinline]] int loadAnyApart(CKTdeviceInterface* ckt, CapInstance* inst, const CapPass& pass) {
    return loadAny(ckt, inst, pass);
}

// What a step's pass reads once: the solution, the right-hand side, the
// charge states and the coefficients.
struct StepVectors {
    const rhsDouble* x;
    rhsDouble* rhs;
    double* q0;
    const double* q1;
    double a0, a1;
};

StepVectors stepVectors(const CKTdeviceInterface* ckt) {
    return {ckt->rhsOld, ckt->rhs, ckt->states[0], ckt->states[1], ckt->integCoeffs[0], ckt->integCoeffs[1]};
}

// A transient step past its first point, the trapezoidal rule, for a plain
// capacitor (linear, no ESR, no branch): the expressions the general path
// comes down to, taken without its tests, and stampCompanion's terms with the
// nodes in hand. The first iteration of a point (the predictor's) takes its
// charge from the last point instead of the solution. Answers the companion
// conductance.
template <int TrapOrder, bool Predict>
[[gnu::always_inline]] inline double stepPlain(const StepVectors& v, SpElement* const* normal, double mm, double c,
                                               int p, int n, int s) {
    double* const q0 = v.q0;
    const double* const q1 = v.q1;
    const double a0 = v.a0, a1 = v.a1;
    if constexpr (Predict)
        q0[s] = q1[s];
    else
        q0[s] = c * (dev_Solution(v.x, p) - dev_Solution(v.x, n));
    if constexpr (TrapOrder == 1)
        q0[s + 1] = a0 * q0[s] + a1 * q1[s];
    else
        q0[s + 1] = a0 * (q0[s] - q1[s]) - a1 * q1[s + 1];
    const double g = mm * (a0 * c);
    const double ceq = q0[s + 1] - a0 * q0[s];
    dev_AddConductance(normal, p, n, g);
    dev_AddRhs(v.rhs, p, -mm * ceq);
    dev_AddRhs(v.rhs, n, mm * ceq);
    return g;
}

// The step over the records. Storing the instance's name may alias any
// pointer the circuit holds, so the vectors and coefficients are read once
// for the pass.
template <int TrapOrder, bool Predict>
int loadPlainStep(GENmodel* models, CKTdeviceInterface* ckt, const CapPass& pass) {
    const StepVectors v = stepVectors(ckt);
    return dev_ForEachInstanceAlongStride<CapModel, CapInstance>(models, ckt, [&](CapModel*, CapInstance* inst) -> int {
        if (!isPlain(inst)) return loadAnyApart(ckt, inst, pass);
        const double c = inst->capAtTemp;
        inst->cc = c;
        inst->conductance = stepPlain<TrapOrder, Predict>(v, inst->normal, mult(inst), c, inst->posNode, inst->negNode,
                                                          inst->gen.firstState);
        return 0;
    });
}

// The same over the image, without the stores into the records, which would
// hold the same capacitance on every pass and a companion conductance
// nothing reads.
template <int TrapOrder, bool Predict>
int loadImageStep(const CapLoadImage& image, CKTdeviceInterface* ckt, const CapPass& pass) {
    const StepVectors v = stepVectors(ckt);
    for (const CapLoadEntry& e : image.entries) {
        if (e.negNode == CapLoadEntry::kApart) {
            ckt->currentInstanceName = e.apart->gen.name;
            if (int code = loadAnyApart(ckt, e.apart, pass)) return code;
            continue;
        }
        stepPlain<TrapOrder, Predict>(v, e.normal, e.mm, e.c, e.posNode, e.negNode, e.firstState);
    }
    ckt->currentInstanceName = image.lastName;
    return 0;
}

// A step's pass: over the image once the records hold what it would store.
template <int TrapOrder, bool Predict>
int loadStep(GENmodel* models, CKTdeviceInterface* ckt, const CapPass& pass) {
    CapLoadImage* image = dev_LoadImageOf<CapLoadImage>(ckt);
    if (!image) return loadPlainStep<TrapOrder, Predict>(models, ckt, pass);
    if (!image->fits(models)) {
        image->build<CapModel, CapInstance>(models, loadEntryOf);
        image->recordsCurrent = false;
    }
    if (image->recordsCurrent) return loadImageStep<TrapOrder, Predict>(*image, ckt, pass);
    const int code = loadPlainStep<TrapOrder, Predict>(models, ckt, pass);
    image->recordsCurrent = code == 0;
    return code;
}

int cap_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    CktCircuit* circuit = dev_Circuit(ckt);
    CapPass pass;
    pass.mode = mode;
    pass.useIc =
        ((mode & kOpBits) && (mode & CktMode::InitJunction)) || ((mode & CktMode::Uic) && (mode & CktMode::InitTran));
    pass.op = atOperatingPoint(ckt);
    pass.trapOrder = circuit->integMethod == IntegTrapezoidal && (circuit->integOrder == 1 || circuit->integOrder == 2)
                         ? circuit->integOrder
                         : 0;
    const bool plainStep = !pass.op && !pass.useIc && (mode & CktMode::Tran) &&
                           !(mode & (CktMode::InitSmallSig | CktMode::InitTran)) && pass.trapOrder != 0;
    if (plainStep) {
        const bool predict = (mode & CktMode::InitPredict) != 0;
        if (pass.trapOrder == 1)
            return predict ? loadStep<1, true>(models, ckt, pass) : loadStep<1, false>(models, ckt, pass);
        return predict ? loadStep<2, true>(models, ckt, pass) : loadStep<2, false>(models, ckt, pass);
    }
    if (CapLoadImage* image = ckt_FindLocalData<CapLoadImage>(circuit)) image->recordsCurrent = false;
    return dev_ForEachInstanceAlongStride<CapModel, CapInstance>(
        models, ckt, [&](CapModel*, CapInstance* inst) -> int { return loadAny(ckt, inst, pass); });
}

void addImag(SpElement* e, long double v) { e->imag += v; }

int cap_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<CapModel, CapInstance>(models, ckt, [&](CapModel*, CapInstance* inst) -> int {
        const double mm = mult(inst);
        const double b = mm * ckt->omega * inst->cc;
        if (inst->branchForm) {
            stampBranchIncidence(inst);
            addImag(inst->branchElems[4], 1.0L / std::max(b, ckt->gmin));
            dev_AddReal(inst->branchElems[4], -inst->esr / mm);
        } else if (inst->esr == 0.0) {
            addImag(inst->normal[0], b);
            addImag(inst->normal[1], b);
            addImag(inst->normal[2], -b);
            addImag(inst->normal[3], -b);
        } else {
            const double wc = ckt->omega * inst->cc;
            const double x = wc * inst->esr;
            const double d = 1.0 + x * x;
            const double bi = b / d, gr = mm * wc * wc * inst->esr / d;
            for (int k = 0; k < 4; ++k) {
                const double sign = k < 2 ? 1.0 : -1.0;
                addImag(inst->normal[k], sign * bi);
                dev_AddReal(inst->normal[k], sign * gr);
            }
        }
        return 0;
    });
}

int cap_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<CapModel, CapInstance>(models, ckt, [&](CapModel*, CapInstance* inst) -> int {
        const double mm = mult(inst);
        if (inst->branchForm) {
            // The branch row V - (1/(a s) + esr/mm) I = 0 of the AC stamp,
            // multiplied by a s: a s V - (1 + s C esr) I = 0. Left with its
            // 1/s, the determinant would have a pole at s = 0 where the search
            // takes roots of a polynomial; the factor a s moves no root, and
            // at s = 0 the row still says I = 0, the capacitor open.
            SpElement** e = inst->branchElems;
            const double a = mm * inst->capAtTemp;
            dev_AddReal(e[0], 1.0L);
            dev_AddReal(e[1], -1.0L);
            dev_AddReal(e[2], a * s->real);
            addImag(e[2], a * s->imag);
            dev_AddReal(e[3], -a * s->real);
            addImag(e[3], -a * s->imag);
            dev_AddReal(e[4], -1.0 - inst->capAtTemp * inst->esr * s->real);
            addImag(e[4], -inst->capAtTemp * inst->esr * s->imag);
            return 0;
        }
        if (inst->esr != 0.0) {
            // Between two nodes the series R-C is the admittance a s / (1 + s C
            // esr), whose pole the search would take for a root; stamped
            // without the resistance, the roots would silently be wrong.
            ckt_AddError(dev_Circuit(ckt),
                         "Instance '%s': pole-zero analysis needs the branch form (branch=1) of a capacitor with a "
                         "series resistance",
                         inst->gen.name);
            return ER_GENERAL;
        }
        const double a = mm * inst->capAtTemp;
        for (int k = 0; k < 4; ++k) {
            const double sign = k < 2 ? 1.0 : -1.0;
            dev_AddReal(inst->normal[k], sign * a * s->real);
            addImag(inst->normal[k], sign * a * s->imag);
        }
        return 0;
    });
}

struct Capacitor_dev : SPICEdev {
    Capacitor_dev() {
        DEVpublic.name = "Capacitor";
        DEVpublic.description = "Capacitor";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = capTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(capInstanceParms));
        DEVpublic.instanceParms = capInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(capModelParms));
        DEVpublic.modelParms = capModelParms.data();
        DEVparam = cap_Param;
        DEVmodParam = cap_ModParam;
        DEVask = cap_Ask;
        DEVmodAsk = cap_ModAsk;
        DEVsetup = cap_Setup;
        DEVpzSetup = cap_Setup;
        DEVtemperature = cap_Temperature;
        DEVload = cap_Load;
        DEVacLoad = cap_AcLoad;
        DEVpzLoad = cap_PzLoad;
        DEVtrunc = num_TruncateCharges;
        DEVgetic = cap_Getic;
        DEVinstSize = static_cast<int32_t>(sizeof(CapInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(CapModel));
        numCurrents = 1;
        currents = capCurrents;
        numStates = 1;
        stateOffsets = capStateOffsets;
        stateTolKinds = capStateKinds;
    }
};

}  // namespace

SPICEdev* cap_InitTables() {
    static Capacitor_dev device;
    return &device;
}

namespace {
RowAskRegistration registerCapacitorRowAsks({cap_Ask, capRowAnswers, cap_RowAsks});
DeviceRegistration registerCapacitor(
    cap_InitTables, {.letter = 'C',
                     .types = {{.word = "c", .level = 0, .letterDefault = true}, {.word = "cap", .level = 0}},
                     .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2, .modelAccepted = true}});
}  // namespace
