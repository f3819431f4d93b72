#include "devices/semi/Vmos.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "devices/semi/MosImpl.h"

namespace {

using namespace semi;
using mos::chargeP;
using mos::junctionCharge;

constexpr double kPi = 3.141592653589793;

#define VM_INST(field) static_cast<int32_t>(offsetof(VmosInstance, field))
#define VM_IG(pos) static_cast<int32_t>(offsetof(VmosInstance, given) + (pos))
#define VM_MP(kw, field, flags, def)                                                        \
    row(kw, static_cast<int32_t>(offsetof(VmosModel, field)), flags, devunit::Unknown, def, \
        static_cast<int32_t>(offsetof(VmosModel, given) + VMOS_MG_##field))
#define VM_MG(pos) static_cast<int32_t>(offsetof(VmosModel, given) + (pos))
#define VM_OUT(kw, id, unit) row(kw, id, kOut, unit, 0, 0)

IFparm vmosInstanceParms[] = {
    VM_OUT("pwr", VMOS_PWR, devunit::Watt),
    flagRow("off", VMOS_OFF, IF_FLAG | PARAM_WRITEABLE, devunit::Unknown, 0, VM_IG(VMOS_G_OFF)),
    row("ic-vds", VM_INST(icVDS), kIn | kAlias, devunit::Volt, 0, VM_IG(VMOS_G_ICVDS)),
    row("ic-vgs", VM_INST(icVGS), kIn | kAlias, devunit::Volt, 0, VM_IG(VMOS_G_ICVGS)),
    row("ic-vbs", VM_INST(icVBS), kIn | kAlias, devunit::Volt, 0, VM_IG(VMOS_G_ICVBS)),
    row("ic", VMOS_IC, kInVec, devunit::Volt, 0, VM_IG(VMOS_G_IC)),
    row("temp", VMOS_TEMP, kIn, devunit::Unknown, 27.0, VM_IG(VMOS_G_TEMP)),
    row("dtemp", VM_INST(dtemp), kIn, devunit::Unknown, 0, VM_IG(VMOS_G_DTEMP)),
    VM_OUT("d", VMOS_D, devunit::Amp),
    VM_OUT("g", VMOS_G, devunit::Amp),
    VM_OUT("s", VMOS_S, devunit::Amp),
    VM_OUT("b", VMOS_B, devunit::Amp),
    flagRow("dnode", VMOS_DNODE, kOutInt, devunit::Unknown, 0, 0),
    flagRow("gnode", VMOS_GNODE, kOutInt, devunit::Unknown, 0, 0),
    flagRow("snode", VMOS_SNODE, kOutInt, devunit::Unknown, 0, 0),
    flagRow("bnode", VMOS_BNODE, kOutInt, devunit::Unknown, 0, 0),
    flagRow("dnodeprime", VMOS_DNODEPRIME, kOutInt, devunit::Unknown, 0, 0),
    flagRow("snodeprime", VMOS_SNODEPRIME, kOutInt, devunit::Unknown, 0, 0),
    VM_OUT("vbd_internal", VMOS_VBD, devunit::Volt),
    VM_OUT("vbs_internal", VMOS_VBS, devunit::Volt),
    VM_OUT("vgs_internal", VMOS_VGS, devunit::Volt),
    VM_OUT("vds_internal", VMOS_VDS, devunit::Volt),
    VM_OUT("von", VMOS_VON, devunit::Volt),
    VM_OUT("vdsat", VMOS_VDSAT, devunit::Volt),
    VM_OUT("sourcevcrit", VMOS_SOURCEVCRIT, devunit::Volt),
    VM_OUT("drainvcrit", VMOS_DRAINVCRIT, devunit::Volt),
    VM_OUT("gsource", VMOS_GSOURCE, devunit::Siemen),
    VM_OUT("gdrain", VMOS_GDRAIN, devunit::Siemen),
    VM_OUT("gmbs", VMOS_GMBS, devunit::Siemen),
    VM_OUT("gm", VMOS_GM, devunit::Siemen),
    VM_OUT("gds", VMOS_GDS, devunit::Siemen),
    VM_OUT("gbd", VMOS_GBD, devunit::Siemen),
    VM_OUT("gbs", VMOS_GBS, devunit::Siemen),
    VM_OUT("capbd", VMOS_CAPBD, devunit::Farad),
    VM_OUT("capbs", VMOS_CAPBS, devunit::Farad),
    VM_OUT("capgd", VMOS_CAPGD, devunit::Farad),
    VM_OUT("capgb", VMOS_CAPGB, devunit::Farad),
    VM_OUT("capgs", VMOS_CAPGS, devunit::Farad),
    VM_OUT("cbd0", VMOS_CBD0, devunit::Farad),
    VM_OUT("cbdsw0", VMOS_CBDSW0, devunit::Farad),
    VM_OUT("cbs0", VMOS_CBS0, devunit::Farad),
    VM_OUT("cbssw0", VMOS_CBSSW0, devunit::Farad),
    VM_OUT("qgs", VMOS_QGS, devunit::Coulomb),
    VM_OUT("qgd", VMOS_QGD, devunit::Coulomb),
    VM_OUT("qgb", VMOS_QGB, devunit::Coulomb),
    VM_OUT("qbd", VMOS_QBD, devunit::Coulomb),
    VM_OUT("qbs", VMOS_QBS, devunit::Coulomb),
    row("$multiplier", DEV_MULTIPLIER_ID, kIn | kAlias | kMultiplierRow, devunit::None, 1.0, DEV_MULTIPLIER_GIVEN),
    row("m", VM_INST(m), kIn, devunit::None, 1.0, VM_IG(VMOS_G_M)),
};
static_assert(std::size(vmosInstanceParms) == 49);

constexpr int32_t kCapRow = kIn | kNoBias;
IFparm vmosModelParms[] = {
    flagRow("nmos", VMOS_MOD_NMOS, kInFlag, devunit::Unknown, 0, VM_MG(VMOS_MG_nmos)),
    flagRow("pmos", VMOS_MOD_PMOS, kInFlag, devunit::Unknown, 0, VM_MG(VMOS_MG_pmos)),
    row("tnom", VMOS_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27.0, VM_MG(VMOS_MG_tnom)),
    VM_MP("vt0", vt0, kIn, 0),
    VM_MP("vto", vt0, kIn | kAlias, 0),
    VM_MP("kp", kp, kIn, 2e-5),
    VM_MP("gamma", gamma, kIn, 0),
    VM_MP("phi", phi, kIn, 0.6),
    VM_MP("lambda", lambda, kIn, 0),
    VM_MP("rd", rd, kIn, 0),
    VM_MP("rs", rs, kIn, 0),
    VM_MP("rg", rg, kIn, 0),
    VM_MP("cbd", cbd, kCapRow, 0),
    VM_MP("cbs", cbs, kCapRow, 0),
    VM_MP("is", is, kIn, 1e-14),
    VM_MP("pb", pb, kCapRow, 0.8),
    VM_MP("cgso", cgso, kCapRow, 0),
    VM_MP("cgbo", cgbo, kCapRow, 0),
    VM_MP("cj", cj, kCapRow, 0),
    VM_MP("mj", mj, kCapRow, 0.5),
    VM_MP("cjsw", cjsw, kCapRow, 0),
    VM_MP("mjsw", mjsw, kCapRow, 0.5),
    VM_MP("fc", fc, kCapRow, 0.5),
    VM_MP("kf", kf, kCapRow | kAlias, 0),
    VM_MP("af", af, kCapRow | kAlias, 1.0),
    VM_MP("cgdmax", cgdmax, kCapRow, 0),
    VM_MP("cgdmin", cgdmin, kCapRow, 0),
    VM_MP("xg1cgd", xg1cgd, kCapRow, 1.0),
    VM_MP("xg2cgd", xg2cgd, kCapRow, 1.0),
    VM_MP("vtcgd", vtcgd, kCapRow, 0),
    VM_MP("tc1rd", tc1rd, kIn, 0),
    VM_MP("tc2rd", tc2rd, kIn, 0),
};
static_assert(std::size(vmosModelParms) == 32);

const char* vmosTerminals[] = {"d", "g", "s", "b"};
IFcurrentInfo vmosCurrents[] = {
    {"d", 0, 0, VMOS_D, 0, 1, 1},
    {"g", 0, 0, VMOS_G, 0, 1, 1},
    {"s", 0, 0, VMOS_S, 0, 1, 1},
    {"b", 0, 0, VMOS_B, 0, 1, 1},
};
int32_t vmosChargeStates[] = {VMOS_ST_QGB, VMOS_ST_QGD, VMOS_ST_QGS};

int vmos_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    VmosInstance* inst = reinterpret_cast<VmosInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case VMOS_OFF: inst->flags = static_cast<uint8_t>((inst->flags & ~1u) | (value->scalar.integer & 1)); return 0;
    case VMOS_TEMP: return setInstanceCelsius(inst, value, VMOS_G_TEMP);
    case VMOS_IC:
        return setIcVector(value, {&inst->icVDS, &inst->icVGS, &inst->icVBS}, inst->given,
                           {VMOS_G_ICVDS, VMOS_G_ICVGS, VMOS_G_ICVBS});
    default: return E_BADPARM;
    }
}

int vmos_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    VmosModel* model = reinterpret_cast<VmosModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    switch (id) {
    case VMOS_MOD_TNOM:
        model->tnom = value->scalar.real + kCelsius;
        model->given[VMOS_MG_tnom] = 1;
        return 0;
    case VMOS_MOD_NMOS:
    case VMOS_MOD_PMOS:
        if (value->scalar.integer) {
            model->type = id == VMOS_MOD_NMOS ? 1 : -1;
            model->flags |= 1u;
        }
        return 0;
    default: return E_BADPARM;
    }
}

int vmos_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    VmosModel* model = reinterpret_cast<VmosModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    switch (id) {
    case VMOS_MOD_TNOM: dev_SetReal(value, model->tnom - kCelsius); return 0;
    case VMOS_MOD_NMOS: dev_SetInteger(value, model->type == 1); return 0;
    case VMOS_MOD_PMOS: dev_SetInteger(value, model->type == -1); return 0;
    default: return E_BADPARM;
    }
}

int vmos_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    auto perModel = [&](VmosModel* model) {
        if (!(model->flags & 1u)) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<VmosModel, VmosInstance>(
        models, head, perModel, [&](VmosModel* model, VmosInstance* inst) -> int {
            inst->gen.firstState = *states;
            *states += VMOS_STATES;
            struct Node {
                bool needed;
                int32_t terminal;
                int32_t* internal;
                const char* suffix;
            } nodes[3] = {{model->rd != 0.0, inst->dNode, &inst->dNodePrime, "drain"},
                          {model->rs != 0.0, inst->sNode, &inst->sNodePrime, "source"},
                          {model->rg != 0.0, inst->gNode, &inst->gNodePrime, "gate"}};
            for (Node& n : nodes) {
                if (!n.needed) {
                    *n.internal = n.terminal;
                    continue;
                }
                if (*n.internal == n.terminal) *n.internal = 0;
                if (int rc = internalNode(head, &inst->gen, n.suffix, n.internal)) return rc;
            }
            model->gateConductance = model->rg != 0.0 ? 1.0 / model->rg : 0.0;
            return mos::matrixElements(head, inst);
        });
}

// Charge part of one arctangent step of the gate-drain capacitance.
double stepCharge(double a, double c, double u, double vgd) {
    if (a == 0.0) return c * vgd / 2.0;
    return c * (vgd / 2.0 - std::log(1.0 + a * a * u * u) / (2.0 * kPi * a) + u * std::atan(a * u) / kPi);
}
double stepCap(double a, double c, double u) { return a == 0.0 ? c / 2.0 : c * (0.5 - std::atan(a * u) / kPi); }

}  // namespace

void vmos_GateDrain(const VmosModel* model, double vgd, double* cap, double* charge) {
    const double u = model->vtcgd - vgd;
    *cap = stepCap(-model->xg1cgd, model->cgdmin, u) + stepCap(model->xg2cgd, model->cgdmax, u);
    *charge = stepCharge(-model->xg1cgd, model->cgdmin, u, vgd) + stepCharge(model->xg2cgd, model->cgdmax, u, vgd);
}

namespace {

int vmos_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    for (VmosModel* model = firstModel<VmosModel>(models); model; model = nextModel(model)) {
        head->currentInstanceName = model->gen.name;
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[VMOS_MG_tnom]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        double cap;
        vmos_GateDrain(model, 0.0, &cap, &model->cgdOffset);
        const double tnom = model->tnom, T = model->type;
        const double fact1 = tnom / kRefTemp, egfet1 = bandGap(tnom), vtnom = tnom * kKoverQ;
        const double pbfact1 =
            -2.0 * vtnom *
            (1.5 * std::log(fact1) + kCharge * (-egfet1 / (2.0 * kBoltz * tnom) + 1.3454442398941469e20));
        for (VmosInstance* inst = firstInstance<VmosInstance>(model); inst; inst = nextInstance(inst)) {
            head->currentInstanceName = inst->gen.name;
            ckt_ApplyInstanceDefaults(&inst->gen);
            if (!inst->given[VMOS_G_TEMP]) inst->temp = head->temperature + inst->dtemp;
            const double temp = inst->temp, vt = temp * kKoverQ, ratio = temp / tnom, fact2 = temp / kRefTemp;
            const double egfet = bandGap(temp);
            const double pbfact =
                -2.0 * vt *
                (1.5 * std::log(fact2) + kCharge * (-egfet / (2.0 * kBoltz * temp) + 1.3454442398941469e20));
            inst->tTransconductance = model->kp / (ratio * std::sqrt(ratio));
            inst->tPhi = fact2 * (model->phi - pbfact1) / fact1 + pbfact;
            inst->tVbi = model->vt0 - T * model->gamma * std::sqrt(model->phi) + (egfet1 - egfet) / 2.0 +
                         T * (inst->tPhi - model->phi) / 2.0;
            inst->tVto = inst->tVbi + T * model->gamma * std::sqrt(inst->tPhi);
            inst->tSatCur = model->is * std::exp(egfet1 / vtnom - egfet / vt);
            const double pbo = (model->pb - pbfact1) / fact1, gmaold = (model->pb - pbo) / pbo;
            inst->tBulkPot = fact2 * pbo + pbfact;
            const double gmanew = (inst->tBulkPot - pbo) / pbo;
            auto law = [&](double c0, double m) {
                return c0 * (1.0 + m * (4e-4 * (temp - kRefTemp) - gmanew)) /
                       (1.0 + m * (4e-4 * (tnom - kRefTemp) - gmaold));
            };
            const double tCbd = law(model->cbd, model->mj), tCbs = law(model->cbs, model->mj);
            const double tCjsw = law(model->cjsw, model->mjsw);
            inst->tDepCap = model->fc * inst->tBulkPot;
            inst->sourceVcrit = inst->drainVcrit = vt * std::log(vt / (kSqrt2 * inst->tSatCur));
            inst->Cbd = g[VMOS_MG_cbd] ? tCbd : 0.0;
            inst->Cbdsw = g[VMOS_MG_cjsw] ? tCjsw : 0.0;
            inst->Cbs = g[VMOS_MG_cbs] ? tCbs : 0.0;
            inst->Cbssw = g[VMOS_MG_cjsw] ? tCjsw : 0.0;
            const double arg = 1.0 - model->fc;
            const double sarg = std::exp(-model->mj * std::log(arg)), sargsw = std::exp(-model->mjsw * std::log(arg));
            const double pb = inst->tBulkPot, dep = inst->tDepCap;
            auto side = [&](double c, double csw, double* f2, double* f3, double* f4) {
                *f2 = c * (1.0 - model->fc * (1.0 + model->mj)) * sarg / arg +
                      csw * (1.0 - model->fc * (1.0 + model->mjsw)) * sargsw / arg;
                *f3 = c * model->mj * sarg / arg / pb + csw * model->mjsw * sargsw / arg / pb;
                *f4 = c * pb * chargeP(model->mj, arg) + csw * pb * chargeP(model->mjsw, arg) - *f2 * dep -
                      *f3 / 2.0 * dep * dep;
            };
            side(inst->Cbd, inst->Cbdsw, &inst->f2d, &inst->f3d, &inst->f4d);
            side(inst->Cbs, inst->Cbssw, &inst->f2s, &inst->f3s, &inst->f4s);
            if (g[VMOS_MG_rg] && model->rg != 0.0) model->gateConductance = 1.0 / model->rg;
            const double dT = temp - tnom;
            inst->drainConductance = (g[VMOS_MG_rd] && model->rd != 0.0)
                                         ? 1.0 / (model->rd * (1.0 + model->tc1rd * dT + model->tc2rd * dT * dT))
                                         : 0.0;
            inst->sourceConductance = (g[VMOS_MG_rs] && model->rs != 0.0) ? 1.0 / model->rs : 0.0;
        }
    }
    return 0;
}

inline void vmosJunction(double v, double isat, double vt, double gmin, double* g, double* c) {
    if (v > 0.0) {
        const double e = std::exp(std::min(v / vt, 709.0));
        *g = isat * e / vt + gmin;
        *c = isat * (e - 1.0);
    } else {
        *g = isat / vt + gmin;
        *c = v * isat / vt;
    }
}

int vmos_Load(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    const uint32_t mode = head->mode;
    const double xfact = head->stepHistory[1] != 0.0 ? head->timeStep / head->stepHistory[1] : 0.0;
    const double gmin = opt->oldMosGmin, gn = opt->mosGmin;
    double* s0 = head->states[0];
    double* s1 = head->states[1];
    return dev_ForEachInstance<VmosModel, VmosInstance>(models, head, [&](VmosModel* model, VmosInstance* inst) {
        const double T = model->type;
        const int st = inst->gen.firstState;
        const bool off = inst->flags & 1u;
        const double vt = inst->temp * kKoverQ;
        double vbs, vgs, vds;
        // A limited drain-source step counts as not converged here.
        const int32_t check = mos::passVoltages(head, opt, inst, T, xfact, {vt, false, true}, &vbs, &vgs, &vds);
        const double vbd = vbs - vds, vgd = vgs - vds, vgb = vgs - vbs;
        vmosJunction(vbs, inst->tSatCur, vt, gmin, &inst->gbs, &inst->cbs);
        vmosJunction(vbd, inst->tSatCur, vt, gmin, &inst->gbd, &inst->cbd);
        inst->gbdJunction = inst->gbd;
        inst->gbsJunction = inst->gbs;
        inst->gcgd = inst->gcgs = inst->gcgb = 0.0;
        inst->cqgsLast = inst->cqgdLast = inst->cqgbLast = 0.0;

        // Level-1 square law without geometry: Beta is the device's kp.
        inst->mode = vds >= 0.0 ? 1 : -1;
        const double vbx = inst->mode > 0 ? vbs : vbd, vgx = inst->mode > 0 ? vgs : vgd, vdsm = inst->mode * vds;
        const double phi = inst->tPhi;
        double sarg = vbx <= 0.0 ? std::sqrt(phi - vbx) : std::max(std::sqrt(phi) - vbx / (2.0 * std::sqrt(phi)), 0.0);
        const double von = T * inst->tVbi + model->gamma * sarg;
        const double vgst = vgx - von;
        const double vdsat = std::max(vgst, 0.0);
        const double arg = sarg > 0.0 ? model->gamma / (2.0 * sarg) : 0.0;
        const double beta = inst->tTransconductance, lambda = model->lambda;
        double cdrain = 0.0;
        inst->gm = inst->gds = inst->gmbs = 0.0;
        if (vgst > 0.0) {
            const double betap = beta * (1.0 + lambda * vdsm);
            if (vgst <= vdsm) {
                cdrain = betap * vgst * vgst * 0.5;
                inst->gm = betap * vgst;
                inst->gds = lambda * beta * vgst * vgst * 0.5;
            } else {
                cdrain = betap * vdsm * (vgst - 0.5 * vdsm);
                inst->gm = betap * vdsm;
                inst->gds = betap * (vgst - vdsm) + lambda * beta * vdsm * (vgst - 0.5 * vdsm);
            }
            inst->gmbs = inst->gm * arg;
        }
        inst->von = T * von;
        inst->vdsat = T * vdsat;
        inst->cd = inst->mode * cdrain - inst->cbd;

        if (mode & (CktMode::InitSmallSig | CktMode::TranOp | CktMode::Tran)) {
            // Junction and gate charges integrate at a transient start too.
            const bool integrate = (mode & CktMode::Tran) || ((mode & CktMode::InitTran) && !(mode & CktMode::Uic));
            if (int rc = mos::bulkCharges<VMOS_ST_QBD, VMOS_ST_QBS>(head, inst, model->mj, model->mjsw, 0.0, integrate,
                                                                    vbs, vbd))
                return rc;
            // Static feedback: the gate-drain charge follows the drain's
            // depletion law; gate-source and gate-bulk are fixed overlaps.
            double q;
            vmos_GateDrain(model, vgd, &inst->capgd, &q);
            s0[st + VMOS_ST_QGD] = q - model->cgdOffset;
            inst->capgs = model->cgso;
            s0[st + VMOS_ST_QGS] = model->cgso * vgs;
            inst->capgb = model->cgbo;
            s0[st + VMOS_ST_QGB] = model->cgbo * vgb;
            if (integrate) {
                double ceq;
                if (mode & CktMode::InitTran)
                    for (int k : {VMOS_ST_CQGD, VMOS_ST_CQGS, VMOS_ST_CQGB}) s1[st + k] = s0[st + k];
                if (int rc = semi_IntegrateCharge(head, &inst->gcgd, &ceq, inst->capgd, st + VMOS_ST_QGD)) return rc;
                inst->cqgdLast = s0[st + VMOS_ST_CQGD];
                inst->cd -= inst->cqgdLast;
                if (int rc = semi_IntegrateCharge(head, &inst->gcgs, &ceq, inst->capgs, st + VMOS_ST_QGS)) return rc;
                inst->cqgsLast = s0[st + VMOS_ST_CQGS];
                if (int rc = semi_IntegrateCharge(head, &inst->gcgb, &ceq, inst->capgb, st + VMOS_ST_QGB)) return rc;
                inst->cqgbLast = s0[st + VMOS_ST_CQGB];
            }
        }
        if (check == 1 && (!off || !(mode & (CktMode::InitFixed | CktMode::InitSmallSig)))) ++head->nonConvergenceCount;
        s0[st + VMOS_ST_VBS] = vbs;
        s0[st + VMOS_ST_VBD] = vbd;
        s0[st + VMOS_ST_VGS] = vgs;
        s0[st + VMOS_ST_VDS] = vds;

        mos::MosLoadTerms t{};
        mos::companionTerms(inst, T, gmin, vbs, vbd, vgs, vgd, vds, cdrain, &t);
        // The gate companions carry the type already, so the stamp's is 1.
        t.ceqgb = T * (inst->cqgbLast - (inst->gcgb - gmin) * vgb);
        t.ceqgd = T * (inst->cqgdLast - (inst->gcgd - gmin) * vgd);
        t.ceqgs = T * (inst->cqgsLast - (inst->gcgs - gmin) * vgs);
        t.gcgd = inst->gcgd;
        t.gcgs = inst->gcgs;
        t.gcgb = inst->gcgb;
        t.gcg = model->gateConductance;
        mos::loadStamp(inst, head, t, 1.0, gn);
        return 0;
    });
}

// Small-signal admittance at s = (sr, si): AC is s = j omega; the pole-zero
// load uses the same stamp so both see one device.
// Gate capacitances as the load left them.
template <class Sink>
void smallSignal(const VmosModel* model, const VmosInstance* inst, double sr, double si, Sink&& sink) {
    mos::MosSmallSignal y{};
    y.gd = inst->drainConductance;
    y.gs = inst->sourceConductance;
    y.gg = model->gateConductance;
    y.cgs = inst->capgs;
    y.cgd = inst->capgd;
    y.cgb = inst->capgb;
    mos::admittanceStamp(inst, y, sr, si, sink);
}

int vmos_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<VmosModel, VmosInstance>(models, ckt, [&](VmosModel* model, VmosInstance* inst) {
        smallSignal(model, inst, 0.0, ckt->omega, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        inst->acValid = 0;
        return 0;
    });
}

int vmos_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<VmosModel, VmosInstance>(models, ckt, [&](VmosModel* model, VmosInstance* inst) {
        smallSignal(model, inst, s->real, s->imag, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        return 0;
    });
}

void vmos_AcCurrents(CKTdeviceInterface* ckt, const VmosModel* model, VmosInstance* inst) {
    if (inst->acValid) return;
    double re[3] = {0, 0, 0}, im[3] = {0, 0, 0};
    mos::acRowSums(
        ckt, inst, [&](auto& sink) { smallSignal(model, inst, 0.0, ckt->omega, sink); }, re, im);
    mos::keepAcCurrents(ckt, inst, model->gateConductance, re, im);
}

// The shared output id of each vertical-MOSFET id, in its order from VMOS_PWR.
constexpr int32_t kVmosAskIds[] = {
    MOS_PWR,   MOS_OFF,    MOS_IC,          MOS_TEMP,       MOS_ID,         MOS_IG,     MOS_IS,    MOS_IB,   MOS_DNODE,
    MOS_GNODE, MOS_SNODE,  MOS_BNODE,       MOS_DNODEPRIME, MOS_SNODEPRIME, MOS_VBD,    MOS_VBS,   MOS_VGS,  MOS_VDS,
    MOS_VON,   MOS_VDSAT,  MOS_SOURCEVCRIT, MOS_DRAINVCRIT, MOS_GSOURCE,    MOS_GDRAIN, MOS_GMBS,  MOS_GM,   MOS_GDS,
    MOS_GBD,   MOS_GBS,    MOS_CAPBD,       MOS_CAPBS,      MOS_CAPGD,      MOS_CAPGB,  MOS_CAPGS, MOS_CBD0, MOS_CBDSW0,
    MOS_CBS0,  MOS_CBSSW0, MOS_QGS,         MOS_QGD,        MOS_QGB,        MOS_QBD,    MOS_QBS};
static_assert(std::size(kVmosAskIds) == VMOS_QBS - VMOS_PWR + 1);

int vmos_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    VmosInstance* inst = reinterpret_cast<VmosInstance*>(gen);
    const VmosModel* model = reinterpret_cast<const VmosModel*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const int which = mos::sharedAskId(id, VMOS_PWR, kVmosAskIds, static_cast<int>(std::size(kVmosAskIds)));
    const double Tm = model->type * mfac(inst);
    const double* s0 = ckt->states[0];
    auto state = [&](int k) { return s0 ? s0[inst->gen.firstState + k] : 0.0; };
    const bool tran = ckt->analysisKind == AnalysisKindTran;
    // The gate-drain charge current is already in cd (the load takes it out of
    // the drain's), so the source's current carries it back.
    auto currents = [&](double* c) {
        c[0] = Tm * inst->cd;
        if (tran) {
            c[1] = Tm * (state(VMOS_ST_CQGB) + state(VMOS_ST_CQGD) + state(VMOS_ST_CQGS));
            c[2] = Tm * (-inst->cd - inst->cbs - inst->cbd - state(VMOS_ST_CQGS) - state(VMOS_ST_CQGD));
            c[3] = Tm * (inst->cbs + inst->cbd - state(VMOS_ST_CQGB));
        } else {
            c[1] = 0.0;
            c[2] = Tm * (-inst->cd - inst->cbs - inst->cbd);
            c[3] = Tm * (inst->cbs + inst->cbd);
        }
    };
    const int rc = mos::askTerminals(
        ckt, inst, which, [&] { vmos_AcCurrents(ckt, model, inst); }, currents, value);
    if (rc >= 0) return rc;
    return mos::askShared<VmosInstance, VMOS_ST_QGS, VMOS_ST_QGD, VMOS_ST_QGB, VMOS_ST_QBD, VMOS_ST_QBS>(
        ckt, inst, model->type, which, value);
}

int vmos_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<VmosModel, VmosInstance>(models, ckt, [&](VmosModel* model, VmosInstance* inst) {
        const double M = mfac(inst), t = inst->temp;
        GENinstance* g = &inst->gen;
        const double rd = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->dNode, t, M * inst->drainConductance, g);
        const double rs = ana_NoiseThermalSource(ckt, inst->sNodePrime, inst->sNode, t, M * inst->sourceConductance, g);
        const double id = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->sNodePrime, t,
                                                 M * (2.0 / 3.0) * std::fabs(inst->gm), g);
        const double flicker = ana_NoisePowerLawSource(
            ckt, inst->dNodePrime, inst->sNodePrime,
            M * model->kf * std::exp(model->af * std::log(std::max(std::fabs(inst->cd), 1e-38))), -1.0, g);
        const double rg = ana_NoiseThermalSource(ckt, inst->gNodePrime, inst->gNode, t, M * model->gateConductance, g);
        const double sum = rd + rs + id + flicker + rg;
        if (total) *total += sum;
        const double out[6] = {rd, rs, id, flicker, sum, rg};
        for (int k = 0; k < 6; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(out[k]))) return static_cast<int>(E_NOMEM);
        return 0;
    });
}

// The shared convergence test reads the junction and terminal voltages at the
// offsets of the lateral levels.
static_assert(int(VMOS_ST_VBD) == MOS_ST_VBD && int(VMOS_ST_VBS) == MOS_ST_VBS && int(VMOS_ST_VGS) == MOS_ST_VGS &&
              int(VMOS_ST_VDS) == MOS_ST_VDS);

struct VMOS_dev : SPICEdev {
    VMOS_dev() {
        DEVpublic.name = "VMOS";
        DEVpublic.description = "Vertical MOSFET";
        DEVpublic.category = "Semi;MOS;vert";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = vmosTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(vmosInstanceParms));
        DEVpublic.instanceParms = vmosInstanceParms;
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(vmosModelParms));
        DEVpublic.modelParms = vmosModelParms;
        DEVparam = vmos_Param;
        DEVmodParam = vmos_ModParam;
        DEVask = vmos_Ask;
        DEVmodAsk = vmos_ModAsk;
        DEVsetup = vmos_Setup;
        DEVpzSetup = vmos_Setup;
        DEVtemperature = vmos_Temperature;
        DEVload = vmos_Load;
        DEVacLoad = vmos_AcLoad;
        DEVpzLoad = vmos_PzLoad;
        DEVnoise = vmos_Noise;
        DEVtrunc = num_TruncateCharges;
        DEVconvTest = mos::convTest<VmosModel, VmosInstance>;
        DEVgetic = mos::getic<VmosModel, VmosInstance, VMOS_G_ICVBS, VMOS_G_ICVDS, VMOS_G_ICVGS>;
        DEVinstSize = static_cast<int32_t>(sizeof(VmosInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(VmosModel));
        numCurrents = 4;
        currents = vmosCurrents;
        numStates = 3;
        stateOffsets = vmosChargeStates;
        numNoiseSources = 6;
        noiseSourceNames = mos::mosNoiseSources;
    }
};

}  // namespace

SPICEdev* vmos_InitTables() {
    static VMOS_dev device;
    return &device;
}

namespace {
DeviceRegistration registerVmos(vmos_InitTables,
                                {.letter = 'M',
                                 .types = {{.word = "nmos", .level = 17}, {.word = "pmos", .level = 17}},
                                 .rules = std::nullopt});
}
