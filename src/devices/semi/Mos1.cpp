#include "devices/semi/Mos1.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "devices/semi/MosImpl.h"

namespace {

using namespace semi;
using namespace mos;

#define M1_MP(kw, field, flags, def)                                                        \
    row(kw, static_cast<int32_t>(offsetof(Mos1Model, field)), flags, devunit::Unknown, def, \
        static_cast<int32_t>(offsetof(Mos1Model, given) + MOS1_MG_##field))
#define M1_MG(pos) static_cast<int32_t>(offsetof(Mos1Model, given) + (pos))

constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kNoiseRow = kIn | kAlias | kNoBias;

IFparm mos1ModelParms[] = {
    flagRow("nmos", MOS1_MOD_NMOS, kInFlag, devunit::Unknown, 0, M1_MG(MOS1_MG_nmos)),
    flagRow("pmos", MOS1_MOD_PMOS, kInFlag, devunit::Unknown, 0, M1_MG(MOS1_MG_pmos)),
    flagRow("tpg", MOS1_MOD_TPG, kInInt, devunit::Unknown, 0, M1_MG(MOS1_MG_tpg)),
    row("tnom", MOS1_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27.0, M1_MG(MOS1_MG_tnom)),
    M1_MP("vt0", vt0, kIn, 0),
    M1_MP("vto", vt0, kIn, 0),
    M1_MP("w", w, kIn, 0),
    M1_MP("l", l, kIn, 0),
    M1_MP("kp", kp, kIn, 2e-5),
    M1_MP("lmin", lmin, kIn, 0),
    M1_MP("lmax", lmax, kIn, 0),
    M1_MP("wmin", wmin, kIn, 0),
    M1_MP("wmax", wmax, kIn, 0),
    M1_MP("gamma", gamma, kIn, 0),
    M1_MP("phi", phi, kIn, 0.6),
    M1_MP("lambda", lambda, kIn, 0),
    M1_MP("rg", rg, kIn, 0),
    M1_MP("rd", rd, kIn, 0),
    M1_MP("rs", rs, kIn, 0),
    M1_MP("cbd", cbd, kCapRow, 0),
    M1_MP("cbs", cbs, kCapRow, 0),
    M1_MP("is", is, kIn, 1e-14),
    M1_MP("pb", pb, kCapRow, 0.8),
    M1_MP("cgso", cgso, kCapRow, 0),
    M1_MP("cgdo", cgdo, kCapRow, 0),
    M1_MP("cgbo", cgbo, kCapRow, 0),
    M1_MP("rsh", rsh, kIn, 0),
    M1_MP("cj", cj, kCapRow, 0),
    M1_MP("mj", mj, kCapRow, 0.5),
    M1_MP("cjsw", cjsw, kCapRow, 0),
    M1_MP("mjsw", mjsw, kCapRow, 0.5),
    M1_MP("js", js, kIn, 0),
    M1_MP("tox", tox, kIn, 0),
    M1_MP("ld", ld, kIn, 0),
    M1_MP("wd", wd, kIn, 0),
    M1_MP("u0", u0, kIn, 0),
    M1_MP("uo", u0, kIn | kAlias, 0),
    M1_MP("fc", fc, kCapRow, 0.5),
    M1_MP("nsub", nsub, kIn, 0),
    M1_MP("nss", nss, kIn, 0),
    M1_MP("kf", kf, kNoiseRow, 0),
    M1_MP("af", af, kNoiseRow, 1.0),
    M1_MP("n", n, kIn, 1.0),
    M1_MP("nlev", nlev, kIn, 2.0),
    row("T_MEASURED", MOS1_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27.0, M1_MG(MOS1_MG_TMEASURED)),
    M1_MP("t_abs", tAbs, kIn | kAlias, 0),
    M1_MP("t_rel_global", tRelGlobal, kIn | kAlias, 0),
};
static_assert(std::size(mos1ModelParms) == 47);

struct Level1 {
    static constexpr bool kGate = true;
    static constexpr bool kTranStartJunctions = true;
    static constexpr bool kSmallSignalDoubles = true;
    static double emission(const Mos1Model* m) { return m->n; }
    static double oxideCapFactorOf(const Mos1Model* m) { return m->oxideCapFactor; }
    static bool given(const Mos1Model* m, MosGiven g) {
        switch (g) {
        case G_RD: return m->given[MOS1_MG_rd];
        case G_RS: return m->given[MOS1_MG_rs];
        case G_RG: return m->given[MOS1_MG_rg];
        case G_RSH: return m->given[MOS1_MG_rsh];
        case G_CBD: return m->given[MOS1_MG_cbd];
        case G_CBS: return m->given[MOS1_MG_cbs];
        case G_TYPE: return m->flags & 1u;
        }
        return false;
    }

    // Shichman-Hodges: square law with body effect and channel-length modulation.
    static int drainCurrent(CktCircuit*, const Mos1Model* model, MosInstance* inst, const MosBias& b, MosDrain* out) {
        const double phi = inst->tPhi;
        double sarg;
        if (b.vbx <= 0.0) {
            sarg = std::sqrt(phi - b.vbx);
        } else {
            sarg = std::sqrt(phi) - b.vbx / (2.0 * std::sqrt(phi));
            if (sarg < 0.0) sarg = 0.0;
        }
        out->von = model->type * inst->tVbi + model->gamma * sarg;
        const double vgst = b.vgx - out->von;
        out->vdsat = std::max(vgst, 0.0);
        const double arg = sarg > 0.0 ? model->gamma / (2.0 * sarg) : 0.0;
        if (vgst <= 0.0) {
            out->cdrain = out->gm = out->gds = out->gmbs = 0.0;
            return 0;
        }
        const double betap = b.beta * (1.0 + model->lambda * b.vdsm);
        if (vgst <= b.vdsm) {
            out->cdrain = betap * vgst * vgst * 0.5;
            out->gm = betap * vgst;
            out->gds = model->lambda * b.beta * vgst * vgst * 0.5;
        } else {
            out->cdrain = betap * b.vdsm * (vgst - 0.5 * b.vdsm);
            out->gm = betap * b.vdsm;
            out->gds = betap * (vgst - b.vdsm) + model->lambda * b.beta * b.vdsm * (vgst - 0.5 * b.vdsm);
        }
        out->gmbs = out->gm * arg;
        return 0;
    }
};

int mos1_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    Mos1Model* model = reinterpret_cast<Mos1Model*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    switch (id) {
    case MOS1_MOD_TPG:
        model->tpg = value->scalar.integer;
        model->flags |= 2u;
        return 0;
    case MOS1_MOD_NMOS:
    case MOS1_MOD_PMOS:
        if (value->scalar.integer) {
            model->type = id == MOS1_MOD_NMOS ? 1 : -1;
            model->flags |= 1u;
        }
        return 0;
    case MOS1_MOD_TNOM:
        model->tnom = value->scalar.real + kCelsius;
        model->given[MOS1_MG_tnom] = 1;
        return 0;
    default: return E_BADPARM;
    }
}

int mos1_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    Mos1Model* model = reinterpret_cast<Mos1Model*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    switch (id) {
    case MOS1_MOD_TPG: dev_SetInteger(value, model->tpg); return 0;
    case MOS1_MOD_NMOS: dev_SetInteger(value, model->type == 1); return 0;
    case MOS1_MOD_PMOS: dev_SetInteger(value, model->type == -1); return 0;
    case MOS1_MOD_TNOM: dev_SetReal(value, model->tnom - kCelsius); return 0;
    default: return E_BADPARM;
    }
}

int mos1_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    for (Mos1Model* model = firstModel<Mos1Model>(models); model; model = nextModel(model)) {
        head->currentInstanceName = model->gen.name;
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[MOS1_MG_tnom]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        double modelTemp = head->temperature;
        if (g[MOS1_MG_tRelGlobal]) modelTemp += model->tRelGlobal;
        if (g[MOS1_MG_tAbs]) modelTemp = model->tAbs + kCelsius;
        const double tnom = model->tnom;
        const double fact1 = tnom / kRefTemp;
        const double vtnom = tnom * kKoverQ;
        const double egfet1 = bandGap(tnom);
        const double arg1 = -egfet1 / (2.0 * kBoltz * tnom) + 1.3454442398941469e20;
        const double pbfact1 = -2.0 * vtnom * (1.5 * std::log(fact1) + kCharge * arg1);
        const double T = model->type;
        if (g[MOS1_MG_tox] && model->tox != 0.0) {
            model->oxideCapFactor = kEpsOx / model->tox;
            if (!g[MOS1_MG_kp]) {
                if (!g[MOS1_MG_u0]) model->u0 = 600.0;
                model->kp = model->u0 * model->oxideCapFactor * 1e-4;
            }
            if (g[MOS1_MG_nsub]) {
                if (model->nsub * 1e6 > 1.45e16) {
                    if (!g[MOS1_MG_phi])
                        model->phi = std::max(2.0 * vtnom * std::log(model->nsub * 1e6 / 1.45e16), 0.1);
                    if (!(model->flags & 2u)) model->tpg = 1;
                    const double wkfng = model->tpg != 0 ? 3.25 + egfet1 / 2.0 - T * model->tpg * egfet1 / 2.0 : 3.2;
                    if (!g[MOS1_MG_gamma])
                        model->gamma = std::sqrt(3.3195592080504964e-29 * model->nsub * 1e6) / model->oxideCapFactor;
                    if (!g[MOS1_MG_vt0]) {
                        if (!g[MOS1_MG_nss]) model->nss = 0.0;
                        model->vt0 = wkfng - (3.25 + egfet1 / 2.0 + T * model->phi / 2.0) -
                                     model->nss * 1e4 * kCharge / model->oxideCapFactor +
                                     T * (model->gamma * std::sqrt(model->phi) + model->phi);
                    }
                } else {
                    model->nsub = 0.0;
                    ckt_AddError(ckt, "Model '%s': NSUB parameter < NI", model->gen.name);
                    continue;
                }
            }
        } else {
            model->oxideCapFactor = 0.0;
        }
        if (!g[MOS1_MG_cj]) model->cj = std::sqrt(1.6597796040252482e-29 * model->nsub * 1e6 / (2.0 * model->pb));

        for (MosInstance* inst = firstInstance<MosInstance>(model); inst; inst = nextInstance(inst)) {
            head->currentInstanceName = inst->gen.name;
            ckt_ApplyInstanceDefaults(&inst->gen);
            if (!inst->given[MOS_G_TEMP]) inst->temp = modelTemp + inst->dtemp;
            if (!inst->given[MOS_G_AD]) inst->ad = opt->defad;
            if (!inst->given[MOS_G_L]) inst->l = g[MOS1_MG_l] ? model->l : opt->defl;
            if (!inst->given[MOS_G_AS]) inst->as = opt->defas;
            if (!inst->given[MOS_G_W]) inst->w = g[MOS1_MG_w] ? model->w : opt->defw;
            inst->wEff = inst->w - 2.0 * model->wd;
            if (!inst->given[MOS_G_PD]) inst->pd = opt->defpd;
            if (!inst->given[MOS_G_PS]) inst->ps = opt->defps;
            const double temp = inst->temp;
            const double vt = temp * kKoverQ;
            const double ratio = temp / tnom;
            const double fact2 = temp / kRefTemp;
            const double egfet = bandGap(temp);
            const double arg = -egfet / (2.0 * kBoltz * temp) + 1.3454442398941469e20;
            const double pbfact = -2.0 * vt * (1.5 * std::log(fact2) + kCharge * arg);
            if (inst->l - 2.0 * model->ld <= 0.0) {
                ckt_AddError(ckt, "Model '%s': Effective channel length less than zero", model->gen.name);
                continue;
            }
            const double ratio4 = ratio * std::sqrt(ratio);
            inst->tTransconductance = model->kp / ratio4;
            inst->tSurfMob = model->u0 / ratio4;
            const double phio = (model->phi - pbfact1) / fact1;
            inst->tPhi = fact2 * phio + pbfact;
            inst->tVbi = model->vt0 - T * model->gamma * std::sqrt(model->phi) + (egfet1 - egfet) / 2.0 +
                         T * (inst->tPhi - model->phi) / 2.0;
            inst->tVto = inst->tVbi + T * model->gamma * std::sqrt(inst->tPhi);
            junctionTemperature<Mos1Model, Level1>(model, inst, tnom, pbfact1, fact1, egfet1, vtnom, pbfact, fact2);
        }
    }
    return 0;
}

int mos1_ModelFits(CKTdeviceInterface*, GENinstance* gen, GENmodel* genModel) {
    const MosInstance* inst = reinterpret_cast<const MosInstance*>(gen);
    const Mos1Model* model = reinterpret_cast<const Mos1Model*>(genModel);
    const uint8_t* g = model->given;
    if (g[MOS1_MG_lmin] && g[MOS1_MG_lmax] && !(model->lmin <= inst->l && inst->l < model->lmax)) return 0;
    if (g[MOS1_MG_wmin] && g[MOS1_MG_wmax] && !(model->wmin <= inst->wEff && inst->wEff < model->wmax)) return 0;
    return 1;
}

struct MOS1_dev : SPICEdev {
    MOS1_dev() {
        DEVpublic.name = "MOS1";
        DEVpublic.description = "MOS level 1";
        DEVpublic.category = "Semi;MOS;oldlat";
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(mos1ModelParms));
        DEVpublic.modelParms = mos1ModelParms;
        fillDescriptor<Mos1Model, Level1>(this);
        DEVmodParam = mos1_ModParam;
        DEVmodAsk = mos1_ModAsk;
        DEVmodelFits = mos1_ModelFits;
        DEVtemperature = mos1_Temperature;
    }
};

}  // namespace

SPICEdev* mos1_InitTables() {
    static MOS1_dev device;
    return &device;
}

namespace {
DeviceRegistration registerMos1(
    mos1_InitTables,
    {.letter = 'M',
     .types = {{.word = "nmos", .level = 0, .letterDefault = true},
               {.word = "nmos", .level = 1},
               {.word = "pmos", .level = 0},
               {.word = "pmos", .level = 1}},
     .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4, .modelAccepted = true, .modelRequired = true}});
}
