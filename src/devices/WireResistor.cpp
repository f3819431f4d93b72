// The wire resistor ("HspiceRes", letter R at level 2): a resistance from the
// instance, from sheet resistance and drawn geometry with shrink and edge
// offsets, or from an expression of circuit quantities; a separate AC
// resistance; a distributed capacitance to a bulk node split between the two
// ends; temperature coefficients for resistance and capacitance; thermal
// noise scaled by a model factor.
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "analysis/NoiseSources.h"
#include "devices/DeviceSupport.h"
#include "expr/BranchExpr.h"
#include "platform/brismol/Memory.h"

namespace {

enum HresParamId : int32_t {
    H_OFF = 20000,
    H_CAP2 = 20001,
    H_CAP1 = 20002,
    H_RESAC = 20003,
    H_RES = 20004,
    H_R = 20005,
    H_AC = 20006,
    H_MOD_BULK = 20000,
};
// Given bytes in the order of their numbers; one number is not used.
enum HresGiven : int {
    G_OFF,
    G_AC,
    G_C,
    G_DTEMP,
    G_L,
    G_M,
    G_UNUSED,
    G_SCALE,
    G_TC1,
    G_TC2,
    G_R,
    G_VALUE1,
    G_VALUE2,
    G_W,
    G_COUNT
};
enum HresModelGiven : int {
    MG_BULK,
    MG_CAP,
    MG_CAPSW,
    MG_COX,
    MG_CRATIO,
    MG_DI,
    MG_DL,
    MG_DLR,
    MG_DW,
    MG_ML,
    MG_MW,
    MG_NOISE,
    MG_RAC,
    MG_RES,
    MG_RSH,
    MG_SHRINK,
    MG_TC1C,
    MG_TC1R,
    MG_TC2C,
    MG_TC2R,
    MG_THICK,
    MG_TREF,
    MG_ACRESMOD,
    MG_NOISERESMOD,
    MG_COUNT
};

struct HresModel {
    GENmodel gen;
    const char* bulk;
    double cap, capsw, cox, cratio, di, dl, dlr, dw, ml, mw, noise, rac, res, rsh, shrink, tc1c, tc1r, tc2c, tc2r,
        thick, tref, acresmod, noiseresmod;
    uint8_t given[MG_COUNT];
    double areaCap;  // capacitance per area, after temperature
};

struct HresInstance {
    GENinstance gen;
    int32_t posNode, negNode, bulkNode;
    int32_t off;
    double ac, c, dtemp, l, m, r, scale, tc1, tc2, value1, value2, w;
    uint8_t given[G_COUNT];
    double ip[2];  // current into P (real, imaginary)
    double in[2];  // current into N
    double cp, cpCurrent, cn, cnCurrent;
    double temperature;
    double res, resAc, cap;
    int32_t acMode;          // 0 plain, 1 AC expression, 2 resistance expression
    SpElement* elements[9];  // (p,n) (n,p) (p,b) (b,p) (p,p) (b,b) (n,b) (b,n) (n,n)
    uint8_t currentsDone, acCurrentsDone, noiseDone;
    BranchExpression* resExpr;
    BranchExpression* acExpr;
    const char* resText;
    const char* acText;
    double current;
    double noiseConductance;
};
static_assert(offsetof(HresInstance, posNode) == sizeof(GENinstance));

#define HI_OFF(field) static_cast<int32_t>(offsetof(HresInstance, field))
#define HI_GIVEN(pos) static_cast<int32_t>(offsetof(HresInstance, given) + (pos))
#define HM_OFF(field) static_cast<int32_t>(offsetof(HresModel, field))
#define HM_GIVEN(pos) static_cast<int32_t>(offsetof(HresModel, given) + (pos))

constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kRealNoBias = kReal | PARAM_NOBIAS;
constexpr int32_t kRealNoSens = kReal | PARAM_NOSENS;
constexpr int32_t kExprSet = IF_REAL2 | PARAM_WRITEABLE;
constexpr int32_t kAsk = IF_REAL | PARAM_READABLE;

IFparm hresInstanceParms[] = {
    dev_Param("off", H_OFF, IF_FLAG | PARAM_SET_ASK, devunit::Unknown, 0, HI_GIVEN(G_OFF)),
    dev_Param("c", HI_OFF(c), kRealNoBias, devunit::Unknown, 0, HI_GIVEN(G_C)),
    dev_Param("dtemp", HI_OFF(dtemp), kReal, devunit::Unknown, 0, HI_GIVEN(G_DTEMP)),
    dev_Param("l", HI_OFF(l), kReal, devunit::Unknown, 0, HI_GIVEN(G_L)),
    dev_Param("m", HI_OFF(m), kReal, devunit::None, 1, HI_GIVEN(G_M)),
    dev_Param("$multiplier", DEV_MULTIPLIER_ID, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 1,
              DEV_MULTIPLIER_GIVEN),
    dev_Param("r", H_R, kExprSet, devunit::Unknown, 1000, HI_GIVEN(G_R)),
    dev_Param("ac", H_AC, kExprSet, devunit::Unknown, 0, HI_GIVEN(G_AC)),
    dev_Param("scale", HI_OFF(scale), kReal, devunit::Unknown, 1, HI_GIVEN(G_SCALE)),
    dev_Param("tc1", HI_OFF(tc1), kReal, devunit::Unknown, 0, HI_GIVEN(G_TC1)),
    dev_Param("tc2", HI_OFF(tc2), kReal, devunit::Unknown, 0, HI_GIVEN(G_TC2)),
    dev_Param("value", H_R, kExprSet | PARAM_NOSENS, devunit::Unknown, 1000, HI_GIVEN(G_R)),
    dev_Param("value_1", HI_OFF(value1), kRealNoSens, devunit::Unknown, 0, HI_GIVEN(G_VALUE1)),
    dev_Param("value_2", HI_OFF(value2), kRealNoSens, devunit::Unknown, 0, HI_GIVEN(G_VALUE2)),
    dev_Param("w", HI_OFF(w), kReal, devunit::Unknown, 0, HI_GIVEN(G_W)),
    dev_Param("IP", HI_OFF(ip), kAsk, devunit::Amp, 0, 0),
    dev_Param("IN", HI_OFF(in), kAsk, devunit::Amp, 0, 0),
    dev_Param("Cap2", H_CAP2, kAsk, devunit::Unknown, 0, 0),
    dev_Param("Cap1", H_CAP1, kAsk, devunit::Unknown, 0, 0),
    dev_Param("ResAC", H_RESAC, kAsk, devunit::Unknown, 0, 0),
    dev_Param("Res", H_RES, kAsk, devunit::Unknown, 0, 0),
};

IFparm hresModelParms[] = {
    dev_Param("bulk", H_MOD_BULK, IF_STRING | PARAM_SET_ASK, devunit::Unknown, 0, HM_GIVEN(MG_BULK)),
    dev_Param("cap", HM_OFF(cap), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_CAP)),
    dev_Param("capsw", HM_OFF(capsw), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_CAPSW)),
    dev_Param("cox", HM_OFF(cox), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_COX)),
    dev_Param("cratio", HM_OFF(cratio), kRealNoBias, devunit::Unknown, 0.5, HM_GIVEN(MG_CRATIO)),
    dev_Param("di", HM_OFF(di), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_DI)),
    dev_Param("dl", HM_OFF(dl), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_DL)),
    dev_Param("dlr", HM_OFF(dlr), kReal, devunit::Unknown, 0, HM_GIVEN(MG_DLR)),
    dev_Param("dw", HM_OFF(dw), kReal, devunit::Unknown, 0, HM_GIVEN(MG_DW)),
    dev_Param("ml", HM_OFF(ml), kReal, devunit::Unknown, 0, HM_GIVEN(MG_ML)),
    dev_Param("mw", HM_OFF(mw), kReal, devunit::Unknown, 0, HM_GIVEN(MG_MW)),
    dev_Param("noise", HM_OFF(noise), kRealNoBias, devunit::Unknown, 1, HM_GIVEN(MG_NOISE)),
    dev_Param("rac", HM_OFF(rac), kReal, devunit::Unknown, 0, HM_GIVEN(MG_RAC)),
    dev_Param("res", HM_OFF(res), kReal, devunit::Unknown, 0, HM_GIVEN(MG_RES)),
    dev_Param("rsh", HM_OFF(rsh), kReal, devunit::Unknown, 0, HM_GIVEN(MG_RSH)),
    dev_Param("shrink", HM_OFF(shrink), kReal, devunit::Unknown, 1, HM_GIVEN(MG_SHRINK)),
    dev_Param("tc1c", HM_OFF(tc1c), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_TC1C)),
    dev_Param("tc1r", HM_OFF(tc1r), kReal, devunit::Unknown, 0, HM_GIVEN(MG_TC1R)),
    dev_Param("tc1", HM_OFF(tc1r), kRealNoSens, devunit::Unknown, 0, HM_GIVEN(MG_TC1R)),
    dev_Param("tc2c", HM_OFF(tc2c), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_TC2C)),
    dev_Param("tc2r", HM_OFF(tc2r), kReal, devunit::Unknown, 0, HM_GIVEN(MG_TC2R)),
    dev_Param("tc2", HM_OFF(tc2r), kRealNoSens, devunit::Unknown, 0, HM_GIVEN(MG_TC2R)),
    dev_Param("thick", HM_OFF(thick), kRealNoBias, devunit::Unknown, 0, HM_GIVEN(MG_THICK)),
    dev_Param("tref", HM_OFF(tref), kReal, devunit::Unknown, 0, HM_GIVEN(MG_TREF)),
    dev_Param("w", HM_OFF(mw), kRealNoSens, devunit::Unknown, 0, HM_GIVEN(MG_MW)),
    dev_Param("l", HM_OFF(ml), kRealNoSens, devunit::Unknown, 0, HM_GIVEN(MG_ML)),
    dev_Param("acresmod", HM_OFF(acresmod), kRealNoSens, devunit::Unknown, 0, HM_GIVEN(MG_ACRESMOD)),
    dev_Param("noiseresmod", HM_OFF(noiseresmod), kRealNoSens, devunit::Unknown, 0, HM_GIVEN(MG_NOISERESMOD)),
};

const char* hresTerminals[] = {"P", "N"};
const char* hresNoiseSources[] = {"BTHERMAL", ""};
IFcurrentInfo hresCurrents[] = {{"P", 0, 0, HI_OFF(ip), 0, 1, 0}, {"N", 0, 0, HI_OFF(in), 0, 1, 0}};
int32_t hresStateOffsets[] = {0, 3};
int32_t hresStateTolKinds[] = {0, 0};

constexpr double kVacuumPermittivity = 8.8542149e-12;
constexpr double kOxidePermittivity = 3.453148e-11;

double across(const rhsDouble* v, int a, int b) { return dev_Solution(v, a) - dev_Solution(v, b); }

int hres_InstCreate(CKTdeviceInterface* head, GENmodel* model, const char* name, GENinstance** out, int* size) {
    CktCircuit* ckt = dev_Circuit(head);
    HresInstance* inst = static_cast<HresInstance*>(tmalloc(sizeof(HresInstance)));
    std::memset(static_cast<void*>(inst), 0, sizeof(HresInstance));
    inst->gen.model = model;
    inst->gen.hostData = ckt_NewInstanceHostData(ckt);
    inst->gen.name = ckt_InternName(ckt, name);
    inst->gen.multiplier = 1.0;
    *out = &inst->gen;
    *size = static_cast<int>(sizeof(HresInstance));
    return 0;
}

void hres_InstFree(CKTdeviceInterface*, GENinstance* gen) {
    if (!gen) return;
    HresInstance* inst = reinterpret_cast<HresInstance*>(gen);
    delete inst->resExpr;
    delete inst->acExpr;
    ckt_FreeInstanceHostData(inst->gen.hostData);
    txfree(inst);
}

bool isExpression(const IFvalue* v) { return v->kind == PV_KIND_PARAMEXPR || v->kind == PV_KIND_EXPRTEXT; }

int hres_Param(CKTdeviceInterface* head, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    HresInstance* inst = reinterpret_cast<HresInstance*>(gen);
    CktCircuit* ckt = dev_Circuit(head);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case H_OFF:
        inst->off = value->kind == PV_KIND_REAL ? value->scalar.real != 0.0 : value->scalar.integer != 0;
        return 0;
    case H_R:
    case H_AC: {
        const bool expr = isExpression(value);
        const char* text = expr ? ckt_InternString(ckt, value->scalar.text ? value->scalar.text : "") : nullptr;
        if (id == H_R) {
            inst->resText = text;
            if (!expr) inst->r = value->scalar.real;
            inst->given[G_R] = 1;
        } else {
            inst->acText = text;
            if (!expr) inst->ac = value->scalar.real;
            inst->given[G_AC] = 1;
        }
        return 0;
    }
    default: return E_BADPARM;
    }
}

void computeCurrents(CKTdeviceInterface* ckt, HresInstance* inst) {
    if (ckt->analysisKind == AnalysisKindAc) {
        if (inst->acCurrentsDone) return;
        const std::complex<double> vpn(across(ckt->rhs, inst->posNode, inst->negNode),
                                       across(ckt->irhs, inst->posNode, inst->negNode));
        std::complex<double> ir;
        if (inst->acMode == 2 && inst->resExpr)
            ir = inst->resExpr->current(dev_Circuit(ckt), inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
        else if (inst->acMode == 1)
            ir = vpn * inst->noiseConductance;
        else
            ir = inst->resAc != 0.0 ? vpn / inst->resAc : std::complex<double>();
        const std::complex<double> jw(0.0, ckt->omega);
        const std::complex<double> vpb(across(ckt->rhs, inst->posNode, inst->bulkNode),
                                       across(ckt->irhs, inst->posNode, inst->bulkNode));
        const std::complex<double> vnb(across(ckt->rhs, inst->negNode, inst->bulkNode),
                                       across(ckt->irhs, inst->negNode, inst->bulkNode));
        const std::complex<double> ip = ir + jw * inst->cp * vpb;
        const std::complex<double> in = jw * inst->cn * vnb - ir;
        inst->ip[0] = ip.real();
        inst->ip[1] = ip.imag();
        inst->in[0] = in.real();
        inst->in[1] = in.imag();
        inst->acCurrentsDone = 1;
        return;
    }
    if (inst->currentsDone) return;
    inst->ip[0] = inst->current + inst->cpCurrent;
    inst->in[0] = inst->cnCurrent - inst->current;
    inst->ip[1] = inst->in[1] = 0.0;
    inst->currentsDone = 1;
}

int hres_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    HresInstance* inst = reinterpret_cast<HresInstance*>(gen);
    const HresModel* model = reinterpret_cast<const HresModel*>(gen->model);
    if (id == HI_OFF(ip) || id == HI_OFF(in)) {
        computeCurrents(ckt, inst);
        const double* v = id == HI_OFF(ip) ? inst->ip : inst->in;
        if (ckt->analysisKind == AnalysisKindAc)
            dev_SetComplex(value, v[0], v[1]);
        else
            dev_SetReal(value, v[0]);
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    switch (id) {
    case H_OFF: dev_SetInteger(value, inst->off); return 0;
    case H_CAP2: dev_SetReal(value, (1.0 - model->cratio) * inst->cap); return 0;
    case H_CAP1: dev_SetReal(value, model->cratio * inst->cap); return 0;
    case H_RESAC: dev_SetReal(value, inst->resAc); return 0;
    case H_RES: dev_SetReal(value, inst->res); return 0;
    case H_R: dev_SetReal(value, inst->r); return 0;
    default: return E_BADPARM;
    }
}

int hres_ModParam(CKTdeviceInterface* head, int id, IFvalue* value, GENmodel* gen, int) {
    HresModel* model = reinterpret_cast<HresModel*>(gen);
    if (id == H_MOD_BULK) {
        model->bulk = value->scalar.text ? ckt_InternString(dev_Circuit(head), value->scalar.text) : nullptr;
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    return E_BADPARM;
}

int hres_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    HresModel* model = reinterpret_cast<HresModel*>(gen);
    if (id == H_MOD_BULK) {
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = model->bulk;
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    return E_BADPARM;
}

std::unique_ptr<BranchExpression> parseExpression(CktCircuit* ckt, HresInstance* inst, int p, int n,
                                                  const std::string& text, int* result) {
    std::string error;
    auto expr = BranchExpression::parse(p, n, 2, text.c_str(), ckt, error);
    if (!error.empty()) {
        ckt_AddError(ckt, "Instance '%s', resistance parameter: %s", inst->gen.name, error.c_str());
        *result = ER_GENERAL;
        return nullptr;
    }
    return expr;
}

int hres_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    int result = 0;
    for (HresModel* model : dev_Chain<HresModel>(models))
        for (HresInstance* inst : dev_Chain<HresInstance>(model->gen.firstInstance)) {
            head->currentInstanceName = inst->gen.name;
            delete inst->resExpr;
            delete inst->acExpr;
            inst->resExpr = inst->acExpr = nullptr;
            if (inst->resText) {
                CktNode* p = nullptr;
                CktNode* n = nullptr;
                if (ckt_FindNodeByNumber(ckt, &p, inst->posNode) != 0 || !p ||
                    ckt_FindNodeByNumber(ckt, &n, inst->negNode) != 0 || !n) {
                    ckt_AddError(ckt, "Instance '%s': unexpected error, cannot find resistor node names",
                                 inst->gen.name);
                    result = ER_GENERAL;
                } else {
                    const std::string text = std::string("v(") + p->name + "," + n->name + ")/(" + inst->resText + ")";
                    inst->resExpr = parseExpression(ckt, inst, inst->posNode, inst->negNode, text, &result).release();
                }
            }
            const char* acText = inst->given[G_AC] ? inst->acText : (model->given[MG_RAC] ? nullptr : inst->resText);
            if (acText && result == 0) inst->acExpr = parseExpression(ckt, inst, -1, -1, acText, &result).release();
            if (inst->resText && model->acresmod == 1.0 && !inst->given[G_AC])
                inst->acMode = 2;
            else if (inst->acExpr && model->acresmod == 0.0)
                inst->acMode = 1;
            else
                inst->acMode = 0;
            if (inst->bulkNode == 0 && model->bulk && *model->bulk) {
                int32_t eq = 0;
                const int rc = ckt_CreateInternalNode(ckt, model->bulk, nullptr, "", 1, &eq);
                if ((rc == 0 || rc == E_EXISTS) && eq > 0) inst->bulkNode = eq;
            }
            inst->gen.firstState = *states;
            *states += 6;
            if (inst->resExpr) inst->resExpr->setup(&inst->gen, ckt);
            const int p = inst->posNode, n = inst->negNode, b = inst->bulkNode;
            const int rc[9][2] = {{p, n}, {n, p}, {p, b}, {b, p}, {p, p}, {b, b}, {n, b}, {b, n}, {n, n}};
            for (int k = 0; k < 9; ++k)
                if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        }
    return result;
}

int hres_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    for (HresModel* model : dev_Chain<HresModel>(models)) {
        head->currentInstanceName = model->gen.name;
        ckt_ApplyModelDefaults(&model->gen);
        if (!model->given[MG_DL]) model->dl = model->dw;
        if (!model->given[MG_TREF])
            model->tref = (head->tnomRef ? *head->tnomRef : kDefaultTemperature) - kCelsiusOffset;
        double ca = 0.0;
        if (model->given[MG_CAP]) {
            ca = 0.0;
        } else if (model->given[MG_COX]) {
            ca = model->cox;
        } else if (model->thick != 0.0) {
            ca = model->di != 0.0 ? model->di * kVacuumPermittivity / model->thick : kOxidePermittivity / model->thick;
        } else if (model->given[MG_THICK]) {
            ckt_AddError(ckt, "Model '%s': THICK may not be zero if COX is not specified", model->gen.name);
        }
        model->areaCap = ca;
        for (HresInstance* inst : dev_Chain<HresInstance>(model->gen.firstInstance)) {
            head->currentInstanceName = inst->gen.name;
            ckt_ApplyInstanceDefaults(&inst->gen);
            if (!inst->given[G_L]) inst->l = model->ml;
            if (!inst->given[G_W]) inst->w = model->mw;
            if (!inst->given[G_TC1]) inst->tc1 = inst->value1;
            if (!inst->given[G_TC2]) inst->tc2 = inst->value2;
            const double tc1 = inst->given[G_TC1] || inst->given[G_VALUE1] ? inst->tc1 : model->tc1r;
            const double tc2 = inst->given[G_TC2] || inst->given[G_VALUE2] ? inst->tc2 : model->tc2r;
            inst->temperature = head->temperature + inst->dtemp;
            const double u = inst->temperature - kCelsiusOffset - model->tref;
            const double a = 1.0 + u * (tc1 + u * tc2);
            const double g = 1.0 + u * (model->tc1c + u * model->tc2c);
            const double leff = inst->l * model->shrink - 2.0 * model->dl;
            const double weff = inst->w * model->shrink - 2.0 * model->dw;
            const double count = inst->m * inst->gen.multiplier;
            const double k = a * inst->scale / count;
            if (inst->resText)
                inst->res = k;
            else if (inst->given[G_R])
                inst->res = k * inst->r;
            else if (model->rsh * weff * leff > 0.0)
                inst->res = model->rsh * a * inst->scale * leff / (count * weff);
            else
                inst->res = k * model->res;
            if (inst->res == 0.0)
                ckt_AddError(ckt, "Instance '%s': %s", inst->gen.name, "Zero resistance not supported");
            if (inst->acExpr)
                inst->resAc = k;
            else if (inst->given[G_AC])
                inst->resAc = k * inst->ac;
            else if (model->given[MG_RAC])
                inst->resAc = model->rac * k;
            else
                inst->resAc = inst->res;
            if (inst->resAc == 0.0)
                ckt_AddError(ckt, "Instance '%s': %s", inst->gen.name, "Zero AC resistance not supported");
            // The capacitance temperature factor scales the whole capacitance once.
            if (inst->given[G_C])
                inst->cap = count * g * inst->scale * inst->c;
            else if (model->given[MG_CAP])
                inst->cap = model->cap * count * g * inst->scale;
            else
                inst->cap = count * g * (2.0 * model->capsw * (leff + weff) + ca * leff * weff) * inst->scale;
            inst->noiseDone = 0;
        }
    }
    return 0;
}

void noiseConductance(CktCircuit* ckt, HresInstance* inst) {
    if (inst->noiseDone) return;
    inst->noiseDone = 1;
    if (!inst->acExpr) {
        inst->noiseConductance = inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0;
        return;
    }
    double value = 0.0;
    if (inst->acExpr->load(ckt, &inst->gen, 1.0, &value) != 0) {
        ckt_AddWarning(ckt, "Cannot determine noise resistance of resistor '%s'", inst->gen.name);
        return;
    }
    inst->noiseConductance = (value != 0.0 && inst->resAc != 0.0) ? 1.0 / value / inst->resAc : 0.0;
}

// The current of a capacitance state.
int integrateCharge(CKTdeviceInterface* ckt, int slot, double* current) {
    if (!ckt->states[0] || !ckt->states[1]) return E_ORDER;
    const int code = num_StateDerivative(ckt, slot);
    *current = ckt->states[0][slot + 1];
    return code;
}

void stampCapacitance(HresInstance* inst, double gp, double gn) {
    SpElement** e = inst->elements;
    dev_AddReal(e[2], -gp);      // (p,b)
    dev_AddReal(e[3], -gp);      // (b,p)
    dev_AddReal(e[4], gp);       // (p,p)
    dev_AddReal(e[5], gp + gn);  // (b,b)
    dev_AddReal(e[6], -gn);      // (n,b)
    dev_AddReal(e[7], -gn);      // (b,n)
    dev_AddReal(e[8], gn);       // (n,n)
}

void stampConductance(HresInstance* inst, double g) {
    dev_AddReal(inst->elements[0], -g);
    dev_AddReal(inst->elements[1], -g);
    dev_AddReal(inst->elements[4], g);
    dev_AddReal(inst->elements[8], g);
}

int hres_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    // Under initial conditions the transient's operating point takes no
    // capacitance; the resistor itself still ties its nodes together.
    const bool uicOp = (mode & CktMode::Uic) && (mode & CktMode::TranOp);
    const bool atOp = (mode & (CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep)) && !(mode & CktMode::InitSmallSig);
    CktCircuit* c = dev_Circuit(ckt);
    for (HresModel* model : dev_Chain<HresModel>(models))
        for (HresInstance* inst : dev_Chain<HresInstance>(model->gen.firstInstance)) {
            ckt->currentInstanceName = inst->gen.name;
            inst->currentsDone = 0;
            const int p = inst->posNode, n = inst->negNode, b = inst->bulkNode;
            if (inst->resExpr) {
                inst->resExpr->load(c, &inst->gen, inst->res != 0.0 ? 1.0 / inst->res : 0.0, &inst->current);
            } else {
                const double g = inst->res != 0.0 ? 1.0 / inst->res : 0.0;
                stampConductance(inst, g);
                inst->current = g * across(ckt->rhsOld, p, n);
            }
            if (mode & CktMode::InitSmallSig) noiseConductance(c, inst);
            if (inst->cap == 0.0 || uicOp) continue;
            const int s = inst->gen.firstState;
            const double vnb = across(ckt->rhsOld, n, b), vpb = across(ckt->rhsOld, p, b);
            double* s0 = ckt->states[0];
            if (s0) {
                s0[s + 2] = vnb;
                s0[s + 5] = vpb;
            }
            double gp = 0.0, gn = 0.0;
            if (mode & CktMode::InitSmallSig) {
                inst->cn = (1.0 - model->cratio) * inst->cap;
                inst->cp = model->cratio * inst->cap;
            } else if (!atOp && (mode & CktMode::Tran) && s0) {
                s0[s] = inst->cap * vnb * (1.0 - model->cratio);
                s0[s + 3] = inst->cap * vpb * model->cratio;
                if ((mode & CktMode::InitTran) && ckt->states[1]) {
                    ckt->states[1][s] = s0[s];
                    ckt->states[1][s + 3] = s0[s + 3];
                }
                double iN = 0.0, iP = 0.0;
                if (int rc = integrateCharge(ckt, s, &iN)) return rc;
                if (int rc = integrateCharge(ckt, s + 3, &iP)) return rc;
                inst->cnCurrent = iN;
                inst->cpCurrent = iP;
                const double ag0 = ckt->integCoeffs[0];
                gn = inst->cap * (1.0 - model->cratio) * ag0;
                gp = model->cratio * inst->cap * ag0;
                dev_AddRhs(ckt->rhs, n, -(iN - vnb * gn));
                dev_AddRhs(ckt->rhs, p, -(iP - vpb * gp));
                dev_AddRhs(ckt->rhs, b, (iN - vnb * gn) + (iP - vpb * gp));
            }
            stampCapacitance(inst, gp, gn);
        }
    return 0;
}

int hres_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    const double w = ckt->omega;
    for (HresModel* model : dev_Chain<HresModel>(models))
        for (HresInstance* inst : dev_Chain<HresInstance>(model->gen.firstInstance)) {
            ckt->currentInstanceName = inst->gen.name;
            inst->acCurrentsDone = 0;
            if (inst->acMode == 2 && inst->resExpr)
                inst->resExpr->stampDerivatives(inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
            else
                stampConductance(
                    inst, inst->acMode == 1 ? inst->noiseConductance : (inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0));
            if (inst->cap == 0.0) continue;
            const double bp = w * inst->cp, bn = w * inst->cn;
            SpElement** e = inst->elements;
            e[2]->imag -= bp;
            e[3]->imag -= bp;
            e[4]->imag += bp;
            e[5]->imag += bp + bn;
            e[6]->imag -= bn;
            e[7]->imag -= bn;
            e[8]->imag += bn;
        }
    return 0;
}

int hres_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    for (HresModel* model : dev_Chain<HresModel>(models))
        for (HresInstance* inst : dev_Chain<HresInstance>(model->gen.firstInstance)) {
            ckt->currentInstanceName = inst->gen.name;
            if (inst->resExpr)
                inst->resExpr->stampDerivatives(inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
            else
                stampConductance(inst, inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
            const double cp = inst->cp, cn = inst->cn;
            SpElement** e = inst->elements;
            const double signs[7] = {-cp, -cp, cp, cp + cn, -cn, -cn, cn};
            for (int k = 0; k < 7; ++k) {
                e[k + 2]->real += s->real * signs[k];
                e[k + 2]->imag += s->imag * signs[k];
            }
        }
    return 0;
}

int hres_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    for (HresModel* model : dev_Chain<HresModel>(models))
        for (HresInstance* inst : dev_Chain<HresInstance>(model->gen.firstInstance)) {
            ckt->currentInstanceName = inst->gen.name;
            noiseConductance(dev_Circuit(ckt), inst);
            const double density = 4.0 * kNoiseBoltzmann * inst->temperature * model->noise * inst->noiseConductance;
            const double n = ana_EvalNoiseSource(ckt, 4, inst->posNode, inst->negNode, density, 0.0, &inst->gen);
            ana_NoiseSetValue(data, inst->gen.noiseOutputIndex, std::sqrt(std::fabs(n)));
            ana_NoiseSetValue(data, inst->gen.noiseOutputIndex + 1, std::sqrt(std::fabs(n)));
            if (total) *total += n;
        }
    return 0;
}

struct HspiceRes_dev : SPICEdev {
    HspiceRes_dev() {
        DEVpublic.name = "HspiceRes";
        DEVpublic.description = "HspiceRes";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = hresTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(hresInstanceParms));
        DEVpublic.instanceParms = hresInstanceParms;
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(hresModelParms));
        DEVpublic.modelParms = hresModelParms;
        DEVparam = hres_Param;
        DEVmodParam = hres_ModParam;
        DEVask = hres_Ask;
        DEVmodAsk = hres_ModAsk;
        DEVsetup = hres_Setup;
        DEVpzSetup = hres_Setup;
        DEVtemperature = hres_Temperature;
        DEVload = hres_Load;
        DEVacLoad = hres_AcLoad;
        DEVnoise = hres_Noise;
        DEVpzLoad = hres_PzLoad;
        DEVinstCreate = hres_InstCreate;
        DEVinstFree = hres_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(HresInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(HresModel));
        numCurrents = 2;
        currents = hresCurrents;
        numStates = 2;
        stateOffsets = hresStateOffsets;
        stateTolKinds = hresStateTolKinds;
        numNoiseSources = 2;
        noiseSourceNames = hresNoiseSources;
    }
};

}  // namespace

SPICEdev* hres_InitTables() {
    static HspiceRes_dev device;
    return &device;
}

namespace {
DeviceRegistration registerHspiceRes(hres_InitTables,
                                     {.letter = 'R', .types = {{.word = "r", .level = 2}}, .rules = std::nullopt});
}  // namespace
