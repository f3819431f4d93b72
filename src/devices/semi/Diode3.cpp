#include "devices/semi/Diode3.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/NoiseSources.h"
#include "devices/semi/SemiCharge.h"
#include "devices/semi/SemiSupport.h"

namespace {

using namespace semi;

constexpr double kKoverQ3 = 8.61708691805813e-05;  // this model's k/q
constexpr double kPbConst = 43.11319457031268;

#define D3_INST(field) static_cast<int32_t>(offsetof(Diode3Instance, field))
#define D3_IG(pos) static_cast<int32_t>(offsetof(Diode3Instance, given) + (pos))
#define D3_MP(kw, field, flags, def)                                                          \
    row(kw, static_cast<int32_t>(offsetof(Diode3Model, field)), flags, devunit::Unknown, def, \
        static_cast<int32_t>(offsetof(Diode3Model, given) + DIO3_MG_##field))
#define D3_MPB(kw, field, flags, def, lo, hi)                                                        \
    boundedRow(kw, static_cast<int32_t>(offsetof(Diode3Model, field)), flags, devunit::Unknown, def, \
               static_cast<int32_t>(offsetof(Diode3Model, given) + DIO3_MG_##field), lo, hi)

constexpr int32_t kIdIP = D3_INST(IP);

IFparm diode3InstanceParms[] = {
    flagRow("off", DIO3_OFF, kInFlag, devunit::Unknown, 0, D3_IG(DIO3_G_OFF)),
    row("$multiplier", DIO3_MULTIPLIER, kIn | kAlias | kMultiplierRow, devunit::None, 1.0, DEV_MULTIPLIER_GIVEN),
    row("area", D3_INST(area), kIn, devunit::Unknown, 0, D3_IG(DIO3_G_AREA)),
    row("dtemp", D3_INST(dtemp), kIn, devunit::Unknown, 0, D3_IG(DIO3_G_DTEMP)),
    row("ic", D3_INST(ic), kIn, devunit::Unknown, 0, D3_IG(DIO3_G_IC)),
    row("l", D3_INST(l), kIn, devunit::Unknown, 0, D3_IG(DIO3_G_L)),
    row("mult", D3_INST(mult), kIn, devunit::Unknown, 1.0, D3_IG(DIO3_G_MULT)),
    row("pj", D3_INST(pj), kIn, devunit::Unknown, 0, D3_IG(DIO3_G_PJ)),
    row("temp", D3_INST(temp), kIn, devunit::Unknown, 27.0, D3_IG(DIO3_G_TEMP)),
    row("w", D3_INST(w), kIn, devunit::Unknown, 0, D3_IG(DIO3_G_W)),
    row("peri", D3_INST(pj), kIn | kAlias, devunit::Unknown, 0, D3_IG(DIO3_G_PJ)),
    row("value_1", D3_INST(pj), kIn | kAlias, devunit::Unknown, 0, D3_IG(DIO3_G_PJ)),
    row("value", D3_INST(area), kIn | kAlias, devunit::Unknown, 0, D3_IG(DIO3_G_AREA)),
    row("m", D3_INST(mult), kIn | kAlias, devunit::Unknown, 1.0, D3_IG(DIO3_G_MULT)),
    row("Power", DIO3_POWER, kOut, devunit::Watt, 0, 0),
    row("IP", kIdIP, kOut, devunit::Amp, 0, 0),
    row("scale", DIO3_SCALE, kOut, devunit::Unknown, 0, 0),
    row("RSt", DIO3_RST, kOut, devunit::Unknown, 0, 0),
    row("ISt", DIO3_IST, kOut, devunit::Unknown, 0, 0),
    row("BVt", DIO3_BVT, kOut, devunit::Unknown, 0, 0),
    row("CJSWt", DIO3_CJSWT, kOut, devunit::Unknown, 0, 0),
    row("CJt", DIO3_CJT, kOut, devunit::Unknown, 0, 0),
    row("PHPt", DIO3_PHPT, kOut, devunit::Unknown, 0, 0),
    row("PBt", DIO3_PBT, kOut, devunit::Unknown, 0, 0),
    row("Cond", DIO3_COND, kOut, devunit::Siemen, 0, 0),
    row("Cap", DIO3_CAP, kOut, devunit::Farad, 0, 0),
    row("Charge", DIO3_CHARGE, kOut, devunit::Coulomb, 0, 0),
};
static_assert(std::size(diode3InstanceParms) == 27);

constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kAl = kIn | kAlias;
IFparm diode3ModelParms[] = {
    D3_MP("af", af, kCapRow, 1.0),
    D3_MP("bv", bv, kIn, 0),
    D3_MP("cjo", cjo, kCapRow, 0),
    D3_MP("cjsw", cjsw, kCapRow, 0),
    D3_MP("cta", cta, kCapRow, 0),
    D3_MP("ctp", ctp, kCapRow, 0),
    D3_MPB("dcap", dcap, kCapRow, 1.0, 1.0, 2.0),
    D3_MP("eg", eg, kIn, 0),
    D3_MPB("fc", fc, kCapRow, 0.5, -1e30, 0.9999),
    D3_MPB("fcs", fcs, kCapRow, 0.5, -1e30, 0.9999),
    D3_MP("gap1", gap1, kIn, 0.000702),
    D3_MP("gap2", gap2, kIn, 1108.0),
    D3_MP("ibv", ibv, kIn, 0.001),
    D3_MP("ikf", ikf, kIn, 0),
    D3_MP("ikr", ikr, kIn, 0),
    D3_MP("is", is, kIn, 1e-14),
    D3_MP("isr", isr, kIn, 0),
    D3_MP("jsw", jsw, kIn, 0),
    D3_MPB("kf", kf, kCapRow, 0, 0.0, 1e30),
    D3_MP("marea", marea, kIn, 1.0),
    D3_MP("mj", mj, kIn, 0.5),
    D3_MP("mjsw", mjsw, kCapRow, 0.33),
    D3_MP("mpj", mpj, kIn, 0),
    D3_MPB("nf", nf, kIn, 1.0, 1e-30, 1e30),
    D3_MPB("nr", nr, kIn, 2.0, 1e-30, 1e30),
    D3_MP("php", php, kCapRow, 0),
    D3_MP("rs", rs, kIn, 0),
    D3_MP("shrink", shrink, kIn, 1.0),
    D3_MP("tcv", tcv, kIn, 0),
    D3_MP("tlev", tlev, kIn, 0),
    D3_MP("tlevc", tlevc, kIn, 0),
    D3_MP("tnom", tnom, kIn, 27.0),
    D3_MP("tpb", tpb, kIn, 0),
    D3_MP("tphp", tphp, kCapRow, 0),
    D3_MP("trs", trs, kIn, 0),
    D3_MP("tt", tt, kCapRow, 0),
    D3_MP("vj", vj, kIn, 0.8),
    D3_MP("xti", xti, kIn, 3.0),
    D3_MP("xw", xw, kIn, 0),
    D3_MP("vrb", bv, kAl, 0),
    D3_MP("var", bv, kAl, 0),
    D3_MP("vb", bv, kAl, 0),
    D3_MP("cjp", cjsw, kAl | kNoBias, 0),
    D3_MP("area", marea, kAl, 1.0),
    D3_MP("pj", mpj, kAl, 0),
    D3_MPB("n", nf, kAl, 1.0, 1e-30, 1e30),
    D3_MP("js", is, kAl, 1e-14),
    D3_MP("cj", cjo, kAl | kNoBias, 0),
    D3_MP("m", mj, kAl, 0.5),
    D3_MP("ik", ikf, kAl, 0),
    D3_MP("tref", tnom, kAl, 27.0),
    D3_MP("pb", vj, kAl, 0.8),
};
static_assert(std::size(diode3ModelParms) == 52);

const char* diode3Terminals[] = {"P", "N"};
const char* diode3NoiseSources[] = {"1overf", "rs", "id", ""};
IFcurrentInfo diode3Currents[] = {{"", 1, 0, kIdIP, 0, 1, 1}};
int32_t diode3ChargeStates[] = {DIO3_ST_Q};
int32_t diode3StateKinds[] = {0};

int diode3_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    Diode3Instance* inst = reinterpret_cast<Diode3Instance*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetInstanceParamAtOffset(id, value, gen);
    if (id == DIO3_OFF) {
        inst->off = value->scalar.integer != 0;
        return 0;
    }
    if (id == DIO3_MULTIPLIER) {
        inst->gen.multiplier = value->scalar.real;
        inst->gen.multiplierGiven = 1;
        return 0;
    }
    return E_BADPARM;
}

int diode3_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    return id < PARAM_ID_PRIVATE ? ckt_SetModelParamAtOffset(id, value, gen) : 0;
}

int diode3_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    return id < PARAM_ID_PRIVATE ? ckt_GetModelParamAtOffset(id, value, gen) : 0;
}

int diode3_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(
        models, head, [&](Diode3Model* model, Diode3Instance* inst) -> int {
            const bool shorted = model->rs == 0.0;
            if (inst->PP == 0) inst->PP = -1;
            if (shorted && inst->PP == -1) inst->PP = inst->P;
            if (inst->PP == -1) {
                int32_t eq = -1;
                int rc = ckt_CreateInternalNode(ckt, inst->gen.name, "PP", "", 1, &eq);
                if (rc != 0 && rc != E_EXISTS) return rc;
                if (eq <= 0) return E_NOMEM;
                inst->PP = eq;
            }
            if (shorted && inst->PP != inst->P)
                ckt_AddError(ckt,
                             "Instance '%s': '%s' is not valid for this device.\nThis is possibly caused by a "
                             "nodeset/initial condition\nattached to an internal node",
                             inst->gen.name, "RS==0");
            inst->gen.firstState = *states;
            *states += DIO3_STATES;
            const int p = inst->P, n = inst->N, pp = inst->PP;
            const int rc[DIO3_ELEMENTS][2] = {{p, pp}, {pp, p}, {p, p}, {n, n}, {pp, n}, {n, pp}, {pp, pp}};
            for (int e = 0; e < DIO3_ELEMENTS; ++e)
                if (!element(head, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
            return 0;
        });
}

int diode3_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    for (Diode3Model* model = firstModel<Diode3Model>(models); model; model = nextModel(model)) {
        head->currentInstanceName = model->gen.name;
        ckt_ApplyModelDefaults(&model->gen);
        if (!model->given[DIO3_MG_eg]) model->eg = model->tlev == 2.0 ? 1.16 : 1.11;
        if (!model->given[DIO3_MG_php]) model->php = model->vj;
        const double tnomK = model->tnom + kCelsius;
        const double vtnom = tnomK * kKoverQ3;
        const double lnfc = std::log(1.0 - model->fc), lnfcs = std::log(1.0 - model->fcs);
        const int tlev = static_cast<int>(model->tlev), tlevc = static_cast<int>(model->tlevc);
        if (model->tlev != 0.0 && model->tlev != 1.0 && model->tlev != 2.0)
            ckt_AddError(ckt, "Model '%s':%s", model->gen.name, "Unsupported value for TLEV. Must be 0 to 2");
        if (model->tlevc != 0.0 && model->tlevc != 1.0)
            ckt_AddError(ckt, "Model '%s':%s", model->gen.name, "Unsupported value for TLEVC. Must be 0 or 1");
        double eg0 = 1.16, g1 = 0.000702, g2 = 1108.0;
        if (!(tlev == 0 || tlev == 1)) {
            eg0 = model->eg;
            g1 = model->gap1;
            g2 = model->gap2;
        }
        const double egnom = eg0 - g1 * tnomK * tnomK / (tnomK + g2);
        const double fact1 = tnomK / kRefTemp;
        const double pbfact1 = -vtnom * (3.0 * std::log(fact1) - egnom / vtnom + kPbConst);
        const double absbv = std::fabs(model->bv);
        model->f2 = std::exp(lnfc * (1.0 + model->mj));
        model->f2sw = std::exp(lnfcs * (1.0 + model->mjsw));
        model->f3 = 1.0 - (1.0 + model->mj) * model->fc;
        model->f3sw = 1.0 - (1.0 + model->mjsw) * model->fcs;
        for (Diode3Instance* inst = firstInstance<Diode3Instance>(model); inst; inst = nextInstance(inst)) {
            head->currentInstanceName = inst->gen.name;
            if (!inst->gen.multiplierGiven) inst->gen.multiplier = 1.0;
            ckt_ApplyInstanceDefaults(&inst->gen);
            if (!inst->given[DIO3_G_AREA]) inst->area = model->marea;
            if (!inst->given[DIO3_G_PJ]) inst->pj = model->mpj;
            double peff;
            if (inst->l > 0.0 && inst->w > 0.0) {
                inst->Aeff = (model->shrink * inst->l + model->xw) * (model->shrink * inst->w + model->xw);
                peff = 2.0 * inst->l + 2.0 * inst->w + 4.0 * model->xw;
            } else {
                inst->Aeff = inst->area;
                peff = inst->pj;
            }
            if (inst->Aeff == 0.0) {
                // Every junction quantity is per area: a zero area has none.
                ckt_AddError(ckt, "Instance '%s': Effective area is zero", inst->gen.name);
                continue;
            }
            const double T = inst->given[DIO3_G_TEMP] ? inst->temp + kCelsius : head->temperature + inst->dtemp;
            inst->T = T;
            const double vt = T * kKoverQ3, dT = T - tnomK;
            const double egT = eg0 - g1 * T * T / (T + g2);
            if (tlevc == 0 && model->tlevc == 0.0) {
                const double fact2 = T / kRefTemp;
                const double pbfact2 = -vt * (3.0 * std::log(fact2) - egT / vt + kPbConst);
                const double pbo = (model->vj - pbfact1) / fact1;
                inst->tVJ = pbfact2 + fact2 * pbo;
                const double a = (T - kRefTemp) * 0.0004 - (inst->tVJ - pbo) / pbo;
                const double b = (tnomK - kRefTemp) * 0.0004 - (model->vj - pbo) / pbo;
                inst->tCJ = model->cjo / (1.0 + model->mj * b * (1.0 + model->mj * a));
                const double phpo = (model->php - pbfact1) / fact1;
                inst->tPHP = pbfact2 + fact2 * phpo;
                const double a2 = (T - kRefTemp) * 0.0004 - (inst->tPHP - phpo) / phpo;
                const double b2 = (tnomK - kRefTemp) * 0.0004 - (model->php - phpo) / phpo;
                inst->tCJSW = model->cjsw * peff / (inst->Aeff * (1.0 + model->mjsw * b2 * (1.0 + model->mjsw * a2)));
            } else if (model->tlevc == 1.0) {
                inst->tVJ = model->vj - model->tpb * dT;
                inst->tPHP = model->php - model->tphp * dT;
                inst->tCJ = model->cjo * (1.0 + model->cta * dT);
                inst->tCJSW = model->cjsw * peff * (1.0 + model->ctp * dT) / inst->Aeff;
            }
            inst->tBV = model->tlev == 0.0 ? absbv - model->tcv * dT : absbv * (1.0 - model->tcv * dT);
            const double x = (model->tlev == 0.0 || model->tlev == 1.0)
                                 ? model->eg / vtnom - model->eg / vt + model->xti * std::log(T / tnomK)
                                 : egnom / vtnom - egT / vt + model->xti * std::log(T / tnomK);
            inst->tISR = model->isr * std::exp(x / model->nr);
            inst->tRS = model->rs * (1.0 + model->trs * dT);
            inst->tIS = model->is * std::exp(x / model->nf) + model->jsw * std::exp(x / model->nf) * peff / inst->Aeff;
            if (inst->tVJ <= 0.0)
                ckt_AddError(ckt, "Instance '%s':%s", inst->gen.name,
                             "Parameter VJ (PB) is too small at this temperature.\nIncrease VJ (PB) or lower "
                             "temperature to resolve");
            if (inst->tPHP <= 0.0)
                ckt_AddError(ckt, "Instance '%s':%s", inst->gen.name,
                             "Parameter PHP is too small at this temperature.\nIncrease PHP or lower temperature "
                             "to resolve");
            if (inst->tIS <= 0.0) inst->tIS = 1e-30;
            inst->F1 = model->mj != 1.0 ? inst->tVJ * (1.0 - std::exp((1.0 - model->mj) * lnfc)) / (1.0 - model->mj)
                                        : -inst->tVJ * lnfc;
            inst->F1sw = model->mjsw != 1.0
                             ? inst->tPHP * (1.0 - std::exp((1.0 - model->mjsw) * lnfcs)) / (1.0 - model->mjsw)
                             : -inst->tPHP * lnfcs;
            inst->fcv = inst->tVJ * model->fc;
            inst->fcsv = inst->tPHP * model->fcs;
            inst->nvt = model->nf * vt;
            inst->vcrit = inst->nvt * std::log(0.707106781186547 * inst->nvt / inst->tIS);
            inst->vcritBV = inst->nvt * std::log(0.707106781186547 * inst->nvt / model->ibv);
            inst->nrvt = model->nr * vt;
        }
    }
    return 0;
}

// Step limiting of the junction voltage against vold (n vt scale).
double limitStep(double v, double vold, double nvt, double vcrit, bool* limited) {
    if (v > vcrit && std::fabs(v - vold) > 2.0 * nvt) {
        *limited = true;
        if (vold > 0.0) {
            const double arg = (v - vold) / nvt + 1.0;
            return arg > 0.0 ? vold + nvt * std::log(arg) : vcrit;
        }
        return v / nvt > 0.0 ? nvt * std::log(v / nvt) : v;
    }
    return v;
}

// Depletion charge and capacitance below the corner (or without one).
void depletion(double v, double pot, double cj, double mj, double* q, double* c) {
    const double r = 1.0 - v / pot;
    if (mj == 0.5) {
        *q = 2.0 * pot * cj * (1.0 - std::sqrt(r));
        *c = cj / std::sqrt(r);
    } else if (mj == 1.0) {
        *q = -pot * cj * std::log(r);
        *c = cj / r;
    } else {
        const double p = std::exp(-mj * std::log(r));
        *q = pot * cj * (1.0 - r * p) / (1.0 - mj);
        *c = cj * p;
    }
}

void seriesStamp(Diode3Instance* inst, double M) {
    addReal(inst->elements[DIO3_P_P], M * inst->gspr);
    addReal(inst->elements[DIO3_P_PP], -M * inst->gspr);
    addReal(inst->elements[DIO3_PP_P], -M * inst->gspr);
    addReal(inst->elements[DIO3_PP_PP], M * inst->gspr);
}

int diode3_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 1.0;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    const bool opMode = mode & (CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep);
    const bool smallSig = mode & CktMode::InitSmallSig;
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(
        models, ckt, [&](Diode3Model* model, Diode3Instance* inst) -> int {
            inst->dcValid = 0;
            const double M = inst->gen.multiplier, scale = inst->mult * inst->Aeff;
            inst->gspr = model->rs != 0.0 ? scale / inst->tRS : 0.0;
            if (uicOp) {
                // Left out of an operating point that only applies initial
                // conditions, but the series resistance still ties PP to P.
                inst->G = inst->I = inst->Cslot = inst->icap = 0.0;
                seriesStamp(inst, M);
                return 0;
            }
            const int st = inst->gen.firstState;
            const double nvt = inst->nvt, gmin = ckt->gmin;
            double vd;
            if ((mode & CktMode::InitFixed) && inst->off) {
                vd = 0.0;
            } else if (mode & CktMode::InitJunction) {
                vd = inst->vcrit;
            } else if ((mode & CktMode::InitTran) && (mode & CktMode::Uic)) {
                vd = inst->ic;
            } else {
                double vold;
                if (mode & (CktMode::InitPredict | CktMode::InitTran)) {
                    vd = (1.0 + xfact) * s1[st + DIO3_ST_VD] - xfact * s2[st + DIO3_ST_VD];
                    vold = s1[st + DIO3_ST_VD];
                } else {
                    vd = solution(ckt->rhsOld, inst->PP) - solution(ckt->rhsOld, inst->N);
                    vold = s0[st + DIO3_ST_VD];
                }
                bool limited = false;
                if (inst->tBV != 0.0 && vd < std::min(0.0, 10.0 * nvt - inst->tBV)) {
                    double vr = -vd - inst->tBV;
                    const double vrold = -vold - inst->tBV;
                    vr = limitStep(vr, vrold, nvt, std::max(inst->vcritBV, 0.0), &limited);
                    vd = -vr - inst->tBV;
                } else {
                    vd = limitStep(vd, vold, nvt, inst->vcrit, &limited);
                }
                if (limited) ++ckt->nonConvergenceCount;
            }
            s0[st + DIO3_ST_VD] = vd;

            const double aeff = inst->Aeff;
            double id = gmin * vd / aeff - inst->tIS, gd = gmin / aeff;
            if (vd >= -10.0 * nvt) {
                const double e = inst->tIS * std::exp(vd / nvt);
                id += e;
                gd += e / nvt;
            } else if (inst->tBV != 0.0 && -vd - inst->tBV >= -30.0 * nvt) {
                const double eb = model->ibv * std::exp((-vd - inst->tBV) / nvt);
                id -= eb;
                gd += eb / nvt;
            }
            double kfac = 1.0, dkfac = 0.0;
            if (id > 0.0 && model->ikf > 0.0) {
                const double sq = std::sqrt(id / model->ikf), t = 1.0 + sq;
                kfac = 1.0 / t;
                dkfac = -0.5 * gd / (t * t * model->ikf * sq);
            } else if (id < 0.0 && model->ikr > 0.0) {
                const double sq = std::sqrt(-id / model->ikr), t = 1.0 + sq;
                kfac = 1.0 / t;
                dkfac = 0.5 * gd / (t * t * model->ikr * sq);
            }
            double irec = 0.0, grec = 0.0;
            if (model->isr > 0.0) {
                const double r = 1.0 - vd / inst->tVJ, s = r * r + 0.005, p = std::pow(s, model->mj / 2.0);
                if (vd < -10.0 * inst->nrvt) {
                    irec = -inst->tISR * p;
                    grec = inst->tISR * p * r * model->mj / (s * inst->tVJ);
                } else {
                    const double e = std::exp(vd / inst->nrvt);
                    irec = inst->tISR * (e - 1.0) * p;
                    grec =
                        inst->tISR * e * p / inst->nrvt - inst->tISR * (e - 1.0) * p * r * model->mj / (s * inst->tVJ);
                }
            }
            inst->Itot = kfac * id + irec;
            const double g1 = dkfac * id + kfac * gd + grec;

            double cb = 0.0, csw = 0.0;
            if (!opMode || smallSig) {
                const double tt = model->tt;
                double qb, qsw;
                if (model->dcap == 1.0) {
                    if (vd >= inst->fcv) {
                        const double f = inst->tCJ / model->f2;
                        qb = inst->tCJ * inst->F1 + tt * inst->Itot +
                             f * ((vd * vd - inst->fcv * inst->fcv) * model->mj / (2.0 * inst->tVJ) +
                                  (vd - inst->fcv) * model->f3);
                        cb = tt * g1 + f * (vd * model->mj / inst->tVJ + model->f3);
                    } else {
                        depletion(vd, inst->tVJ, inst->tCJ, model->mj, &qb, &cb);
                        qb += tt * inst->Itot;
                        cb += tt * g1;
                    }
                    if (vd >= inst->fcsv) {
                        const double f = inst->tCJSW / model->f2sw;
                        qsw = inst->tCJSW * inst->F1sw +
                              f * ((vd * vd - inst->fcsv * inst->fcsv) * model->mjsw / (2.0 * inst->tPHP) +
                                   (vd - inst->fcsv) * model->f3sw);
                        csw = f * (vd * model->mjsw / inst->tPHP + model->f3sw);
                    } else {
                        depletion(vd, inst->tPHP, inst->tCJSW, model->mjsw, &qsw, &csw);
                    }
                } else if (vd >= 0.0) {
                    qb = tt * inst->Itot + vd * inst->tCJ * (1.0 + model->mj * vd / (2.0 * inst->tVJ));
                    cb = tt * g1 + inst->tCJ * (1.0 + model->mj * vd / inst->tVJ);
                    qsw = vd * inst->tCJSW * (1.0 + model->mjsw * vd / (2.0 * inst->tPHP));
                    csw = inst->tCJSW * (1.0 + model->mjsw * vd / inst->tPHP);
                } else {
                    depletion(vd, inst->tVJ, inst->tCJ, model->mj, &qb, &cb);
                    qb += tt * inst->Itot;
                    cb += tt * g1;
                    depletion(vd, inst->tPHP, inst->tCJSW, model->mjsw, &qsw, &csw);
                }
                inst->Qb = qb;
                inst->Qsw = qsw;
            }

            inst->I = inst->Itot * scale;
            inst->G = g1 * scale;
            inst->Cslot = inst->icap = 0.0;
            const double ieq = M * (inst->I - inst->G * vd);
            addRhs(ckt, inst->PP, -ieq);
            addRhs(ckt, inst->N, ieq);
            s0[st + DIO3_ST_VPREV] = solution(ckt->rhsOld, inst->PP) - solution(ckt->rhsOld, inst->N);
            if (!opMode && !smallSig) {
                s0[st + DIO3_ST_Q] = (inst->Qb + inst->Qsw) * scale;
                if (mode & CktMode::InitTran) s1[st + DIO3_ST_Q] = s0[st + DIO3_ST_Q];
                semi_StateDerivative(ckt, st + DIO3_ST_Q);
                inst->icap = s0[st + DIO3_ST_CQ];
                inst->Cslot = (cb + csw) * scale * ckt->integCoeffs[0];
                const double ieqc = M * (inst->icap - inst->Cslot * vd);
                addRhs(ckt, inst->PP, -ieqc);
                addRhs(ckt, inst->N, ieqc);
            } else if (smallSig) {
                inst->Cslot = (cb + csw) * scale;
            }
            const double gc = smallSig ? inst->G : inst->G + inst->Cslot;
            seriesStamp(inst, M);
            addReal(inst->elements[DIO3_N_N], M * gc);
            addReal(inst->elements[DIO3_PP_N], -M * gc);
            addReal(inst->elements[DIO3_N_PP], -M * gc);
            addReal(inst->elements[DIO3_PP_PP], M * gc);
            return 0;
        });
}

int diode3_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(models, ckt, [&](Diode3Model*, Diode3Instance* inst) {
        inst->acValid = 0;
        const double M = inst->gen.multiplier, x = M * inst->Cslot * ckt->omega;
        seriesStamp(inst, M);
        addReal(inst->elements[DIO3_N_N], M * inst->G);
        addReal(inst->elements[DIO3_PP_N], -M * inst->G);
        addReal(inst->elements[DIO3_N_PP], -M * inst->G);
        addReal(inst->elements[DIO3_PP_PP], M * inst->G);
        addImag(inst->elements[DIO3_N_N], x);
        addImag(inst->elements[DIO3_PP_PP], x);
        addImag(inst->elements[DIO3_PP_N], -x);
        addImag(inst->elements[DIO3_N_PP], -x);
        return 0;
    });
}

int diode3_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(models, ckt, [&](Diode3Model*, Diode3Instance* inst) {
        const double M = inst->gen.multiplier;
        const double gr = M * (inst->Cslot * s->real + inst->G), xi = M * inst->Cslot * s->imag;
        seriesStamp(inst, M);
        addReal(inst->elements[DIO3_N_N], gr);
        addReal(inst->elements[DIO3_PP_N], -gr);
        addReal(inst->elements[DIO3_N_PP], -gr);
        addReal(inst->elements[DIO3_PP_PP], gr);
        addImag(inst->elements[DIO3_N_N], xi);
        addImag(inst->elements[DIO3_PP_PP], xi);
        addImag(inst->elements[DIO3_PP_N], -xi);
        addImag(inst->elements[DIO3_N_PP], -xi);
        return 0;
    });
}

int diode3_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    Diode3Instance* inst = reinterpret_cast<Diode3Instance*>(gen);
    const double M = inst->gen.multiplier, scale = inst->mult * inst->Aeff;
    if (id == kIdIP) {
        if (ckt->analysisKind == kAnalysisAc) {
            if (!inst->acValid) {
                const double vr = solution(ckt->rhs, inst->PP) - solution(ckt->rhs, inst->N);
                const double vi = solution(ckt->irhs, inst->PP) - solution(ckt->irhs, inst->N);
                const double b = ckt->omega * inst->Cslot;
                inst->IP[0] = inst->G * vr - b * vi;
                inst->IP[1] = inst->G * vi + b * vr;
                inst->acValid = 1;
            }
            dev_SetComplex(value, M * inst->IP[0], M * inst->IP[1]);
        } else {
            if (!inst->dcValid) {
                inst->IP[0] = inst->I + inst->icap;
                inst->IP[1] = 0.0;
                inst->dcValid = 1;
            }
            dev_SetReal(value, M * inst->IP[0]);
        }
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return ckt_GetInstanceParamAtOffset(id, value, gen);
    auto V = [&](int n) { return solution(ckt->rhsOld, n); };
    switch (id) {
    case DIO3_OFF: dev_SetInteger(value, inst->off); return 0;
    case DIO3_POWER: {
        const double vs = V(inst->P) - V(inst->PP);
        dev_SetReal(value, (V(inst->PP) - V(inst->N)) * inst->I + inst->gspr * vs * vs);
        return 0;
    }
    case DIO3_MULTIPLIER: dev_SetReal(value, M); return 0;
    case DIO3_SCALE: dev_SetReal(value, scale); return 0;
    case DIO3_RST: dev_SetReal(value, inst->tRS / scale); return 0;
    case DIO3_IST: dev_SetReal(value, inst->tIS * scale); return 0;
    case DIO3_BVT: dev_SetReal(value, inst->tBV); return 0;
    case DIO3_CJSWT: dev_SetReal(value, inst->tCJSW * scale); return 0;
    case DIO3_CJT: dev_SetReal(value, inst->tCJ * scale); return 0;
    case DIO3_PHPT: dev_SetReal(value, inst->tPHP); return 0;
    case DIO3_PBT: dev_SetReal(value, inst->tVJ); return 0;
    case DIO3_COND: dev_SetReal(value, inst->G); return 0;
    case DIO3_CAP: dev_SetReal(value, inst->Cslot); return 0;
    case DIO3_CHARGE: dev_SetReal(value, (inst->Qb + inst->Qsw) * scale); return 0;
    default: return E_BADPARM;
    }
}

int diode3_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(models, ckt, [&](Diode3Model* model, Diode3Instance* inst) {
        const double M = inst->gen.multiplier, scale = inst->mult * inst->Aeff;
        GENinstance* g = &inst->gen;
        double n[4];
        n[0] = ana_EvalNoiseSource(ckt, 4, inst->PP, inst->N,
                                   M * model->kf * scale * std::pow(std::max(std::fabs(inst->Itot), 1e-38), model->af),
                                   -1.0, g);
        n[1] = ana_EvalNoiseSource(ckt, 4, inst->PP, inst->P, M * 4.0 * kBoltz * inst->T * inst->gspr, 0.0, g);
        n[2] =
            ana_EvalNoiseSource(ckt, 4, inst->PP, inst->N, M * 2.0 * kCharge * std::fabs(inst->Itot) * scale, 0.0, g);
        n[3] = n[0] + n[1] + n[2];
        if (total) *total += n[3];
        for (int k = 0; k < 4; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(n[k]))) return static_cast<int>(E_NOMEM);
        return 0;
    });
}

int diode3_ConvTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double reltol = *head->reltolRef, abstol = *head->abstolRef;
    for (Diode3Model* model = firstModel<Diode3Model>(models); model; model = nextModel(model)) {
        for (Diode3Instance* inst = firstInstance<Diode3Instance>(model); inst; inst = nextInstance(inst)) {
            if ((head->mode & CktMode::InitFixed) && inst->off) continue;
            const double vnew = solution(head->rhs, inst->PP) - solution(head->rhs, inst->N);
            const double vold = solution(head->rhsOld, inst->PP) - solution(head->rhsOld, inst->N);
            const double dI = inst->G * (vnew - vold);
            if (std::fabs(dI) <= reltol * std::max(std::fabs(inst->I), std::fabs(inst->I + dI)) + abstol) continue;
            ++head->nonConvergenceCount;
            if (!reportAll) break;
            num_NoteNonConvergence(ckt, inst->gen.hostData, nullptr);
        }
    }
    return 0;
}

int diode3_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(models, ckt, [&](Diode3Model*, Diode3Instance* inst) {
        if (!inst->given[DIO3_G_IC]) inst->ic = solution(ckt->rhs, inst->P) - solution(ckt->rhs, inst->N);
        return 0;
    });
}

struct DIODE3_dev : SPICEdev {
    DIODE3_dev() {
        DEVpublic.name = "DIODE3";
        DEVpublic.description = "DIODE3";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = diode3Terminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(diode3InstanceParms));
        DEVpublic.instanceParms = diode3InstanceParms;
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(diode3ModelParms));
        DEVpublic.modelParms = diode3ModelParms;
        DEVparam = diode3_Param;
        DEVmodParam = diode3_ModParam;
        DEVask = diode3_Ask;
        DEVmodAsk = diode3_ModAsk;
        DEVsetup = diode3_Setup;
        DEVpzSetup = diode3_Setup;
        DEVtemperature = diode3_Temperature;
        DEVload = diode3_Load;
        DEVacLoad = diode3_AcLoad;
        DEVnoise = diode3_Noise;
        DEVpzLoad = diode3_PzLoad;
        DEVtrunc = num_TruncateCharges;
        DEVconvTest = diode3_ConvTest;
        DEVgetic = diode3_Getic;
        DEVinstSize = static_cast<int32_t>(sizeof(Diode3Instance));
        DEVmodSize = static_cast<int32_t>(sizeof(Diode3Model));
        numCurrents = 1;
        currents = diode3Currents;
        numStates = 1;
        stateOffsets = diode3ChargeStates;
        stateTolKinds = diode3StateKinds;
        numNoiseSources = 4;
        noiseSourceNames = diode3NoiseSources;
    }
};

}  // namespace

SPICEdev* diode3_InitTables() {
    static DIODE3_dev device;
    return &device;
}

namespace {
DeviceRegistration registerDiode3(diode3_InitTables,
                                  {.letter = 'D', .types = {{.word = "d", .level = 3}}, .rules = std::nullopt});
}
