/*
 * Implements the level 1 MOS transistor: a keyword table for its model parameters, a square-law
 * drain current, the temperature pass and the registration under letter M. The Level1 struct hands
 * the drain current and a few traits to the shared templates in the mos namespace. Setting a model
 * word rederives the model's load constants, while the temperature pass first completes the model
 * and then scales its values for the instances. The drain current reads what that pass stored in
 * the instance, so the pass has to run before any current is evaluated.
 */
#include "devices/semi/Mos1.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "devices/semi/MosImpl.h"

namespace {

using namespace semi;
using namespace mos;

constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kNoiseRow = kIn | kAlias | kNoBias;

// The record keeps the flag of T_MEASURED after all the others.
constexpr dev_Row kModelRows[] = {
    {"nmos", MOS1_MOD_NMOS, kInFlag, devunit::Unknown, 0, "n-channel (type +1)"},
    {"pmos", MOS1_MOD_PMOS, kInFlag, devunit::Unknown, 0, "p-channel (type -1)"},
    {"tpg", MOS1_MOD_TPG, kInInt, devunit::Unknown, 0, "gate type"},
    {"tnom", MOS1_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"vt0", DEV_FIELD(Mos1Model, vt0), kIn, devunit::Unknown, 0, "zero-bias threshold voltage"},
    dev_Row{"vto", DEV_FIELD(Mos1Model, vt0), kIn, devunit::Unknown, 0, "threshold, other keyword"}.sameFlagAs("vt0"),
    {"w", DEV_FIELD(Mos1Model, w), kIn, devunit::Unknown, 0, "width of instances that give none"},
    {"l", DEV_FIELD(Mos1Model, l), kIn, devunit::Unknown, 0, "length of instances that give none"},
    {"kp", DEV_FIELD(Mos1Model, kp), kIn, devunit::Unknown, 2e-5, "transconductance parameter"},
    {"lmin", DEV_FIELD(Mos1Model, lmin), kIn, devunit::Unknown, 0, "smallest length the model fits"},
    {"lmax", DEV_FIELD(Mos1Model, lmax), kIn, devunit::Unknown, 0, "length the model fits up to"},
    {"wmin", DEV_FIELD(Mos1Model, wmin), kIn, devunit::Unknown, 0, "smallest effective width the model fits"},
    {"wmax", DEV_FIELD(Mos1Model, wmax), kIn, devunit::Unknown, 0, "effective width the model fits up to"},
    {"gamma", DEV_FIELD(Mos1Model, gamma), kIn, devunit::Unknown, 0, "body-effect coefficient"},
    {"phi", DEV_FIELD(Mos1Model, phi), kIn, devunit::Unknown, 0.6, "surface potential"},
    {"lambda", DEV_FIELD(Mos1Model, lambda), kIn, devunit::Unknown, 0, "channel-length modulation"},
    {"rg", DEV_FIELD(Mos1Model, rg), kIn, devunit::Unknown, 0, "gate resistance"},
    {"rd", DEV_FIELD(Mos1Model, rd), kIn, devunit::Unknown, 0, "drain resistance"},
    {"rs", DEV_FIELD(Mos1Model, rs), kIn, devunit::Unknown, 0, "source resistance"},
    {"cbd", DEV_FIELD(Mos1Model, cbd), kCapRow, devunit::Unknown, 0, "zero-bias bulk-drain capacitance"},
    {"cbs", DEV_FIELD(Mos1Model, cbs), kCapRow, devunit::Unknown, 0, "zero-bias bulk-source capacitance"},
    {"is", DEV_FIELD(Mos1Model, is), kIn, devunit::Unknown, 1e-14, "junction saturation current"},
    {"pb", DEV_FIELD(Mos1Model, pb), kCapRow, devunit::Unknown, 0.8, "junction potential"},
    {"cgso", DEV_FIELD(Mos1Model, cgso), kCapRow, devunit::Unknown, 0, "gate-source overlap capacitance per width"},
    {"cgdo", DEV_FIELD(Mos1Model, cgdo), kCapRow, devunit::Unknown, 0, "gate-drain overlap capacitance per width"},
    {"cgbo", DEV_FIELD(Mos1Model, cgbo), kCapRow, devunit::Unknown, 0, "gate-bulk overlap capacitance per length"},
    {"rsh", DEV_FIELD(Mos1Model, rsh), kIn, devunit::Unknown, 0, "sheet resistance"},
    {"cj", DEV_FIELD(Mos1Model, cj), kCapRow, devunit::Unknown, 0, "bottom junction capacitance per area"},
    {"mj", DEV_FIELD(Mos1Model, mj), kCapRow, devunit::Unknown, 0.5, "bottom grading coefficient"},
    {"cjsw", DEV_FIELD(Mos1Model, cjsw), kCapRow, devunit::Unknown, 0, "sidewall junction capacitance per length"},
    {"mjsw", DEV_FIELD(Mos1Model, mjsw), kCapRow, devunit::Unknown, 0.5, "sidewall grading coefficient"},
    {"js", DEV_FIELD(Mos1Model, js), kIn, devunit::Unknown, 0, "junction saturation current density"},
    {"tox", DEV_FIELD(Mos1Model, tox), kIn, devunit::Unknown, 0, "oxide thickness"},
    {"ld", DEV_FIELD(Mos1Model, ld), kIn, devunit::Unknown, 0, "lateral diffusion"},
    {"wd", DEV_FIELD(Mos1Model, wd), kIn, devunit::Unknown, 0, "width reduction per side"},
    {"u0", DEV_FIELD(Mos1Model, u0), kIn, devunit::Unknown, 0, "surface mobility (cm^2/Vs)"},
    dev_Row{"uo", DEV_FIELD(Mos1Model, u0), kIn | kAlias, devunit::Unknown, 0, "surface mobility, other keyword"}
        .sameFlagAs("u0"),
    {"fc", DEV_FIELD(Mos1Model, fc), kCapRow, devunit::Unknown, 0.5, "forward-bias depletion capacitance coefficient"},
    {"nsub", DEV_FIELD(Mos1Model, nsub), kIn, devunit::Unknown, 0, "substrate doping (cm^-3)"},
    {"nss", DEV_FIELD(Mos1Model, nss), kIn, devunit::Unknown, 0, "surface state density (cm^-2)"},
    {"kf", DEV_FIELD(Mos1Model, kf), kNoiseRow, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(Mos1Model, af), kNoiseRow, devunit::Unknown, 1, "flicker-noise exponent"},
    {"n", DEV_FIELD(Mos1Model, n), kIn, devunit::Unknown, 1, "emission coefficient of the bulk junctions"},
    {"nlev", DEV_FIELD(Mos1Model, nlev), kIn, devunit::Unknown, 2, "flicker-noise form"},
    dev_Row{"T_MEASURED", MOS1_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature, other keyword"}
        .flagAfterOthers(),
    {"t_abs", DEV_FIELD(Mos1Model, tAbs), kIn | kAlias, devunit::Unknown, 0, "absolute model temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(Mos1Model, tRelGlobal), kIn | kAlias, devunit::Unknown, 0,
     "rise over the circuit temperature"},
};

// constinit forces the table to be built at compile time, so code that runs during static
// initialisation in other translation units can already read it.
constinit auto mos1ModelParms = dev_Table<Mos1Model>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

// Compile-time policy passed as a template argument to fillDescriptor, junctionTemperature,
// loadConstants, modelLoadConstants and the ask templates. It holds no data; whatever varies per
// device comes in through the model and instance pointers.
struct Level1 {
    static constexpr bool kGate = true;
    static constexpr bool kTranStartJunctions = true;
    static constexpr bool kSmallSignalDoubles = true;
    static double emission(const Mos1Model* m) { return m->n; }
    static double oxideCapFactorOf(const Mos1Model* m) { return m->oxideCapFactor; }
    // The leading :: is needed: an unqualified mg here would find this member and call itself.
    static consteval int mg(const char* keyword) { return ::mg(keyword); }
    static bool typeGiven(const Mos1Model* m) { return m->flags & 1u; }

    // Shichman-Hodges: square law with body effect and channel-length modulation.
    static int drainCurrent(CktCircuit*, const Mos1Model* model, MosInstance* inst, const MosBias& b, MosDrain* out) {
        // Voltages in b are compared without regard to polarity, so the device type enters just
        // once below, through the sign on tVbi.
        const double phi = inst->tPhi;
        double sarg, arg;
        if (b.vbx == 0.0 && phi != 0.0) {
            // A bulk tied to its source: phi - vbx is phi itself, whose
            // root and quotient the temperature pass keeps.
            sarg = inst->loadSqrtPhi;
            arg = inst->loadBodyArg;
        } else {
            if (b.vbx <= 0.0) {
                sarg = std::sqrt(phi - b.vbx);
            } else {
                // Under forward bulk bias the root is replaced by its tangent at vbx = 0, which
                // stays defined when vbx exceeds phi. With phi 0.6 and vbx 0.3 it gives 0.775 -
                // 0.3/1.549 = 0.581. The tangent reaches zero at vbx = 2 phi, and the clamp holds
                // it there.
                sarg = std::sqrt(phi) - b.vbx / (2.0 * std::sqrt(phi));
                if (sarg < 0.0) sarg = 0.0;
            }
            // The body-effect slope gamma/(2 sarg), used for gmbs at the end. Where the root is
            // zero the slope is set to 0 instead of dividing by zero.
            arg = sarg > 0.0 ? model->gamma / (2.0 * sarg) : 0.0;
        }
        // tVbi carries the sign of the device type, so multiplying by type turns a p-channel
        // threshold into the n-channel sense. At vbx = 0 the sum equals type * tVto.
        out->von = model->type * inst->tVbi + model->gamma * sarg;
        const double vgst = b.vgx - out->von;
        out->vdsat = std::max(vgst, 0.0);
        // Cutoff, including vgst exactly 0: current and conductances are zero, but von and vdsat
        // have already been set for the caller.
        if (vgst <= 0.0) {
            out->cdrain = out->gm = out->gds = out->gmbs = 0.0;
            return 0;
        }
        // The modulation factor applies in both regions, which keeps the current continuous where
        // they meet: at vdsm = vgst each formula gives betap * vgst^2 / 2.
        const double betap = b.beta * (1.0 + model->lambda * b.vdsm);
        // Saturation. With beta 1e-3, lambda 0, vgst 1 and vdsm 2 the current is 0.5 mA, gm 1 mS
        // and gds 0. The slope gds uses plain beta because it is the derivative of the lambda
        // factor in betap.
        if (vgst <= b.vdsm) {
            out->cdrain = betap * vgst * vgst * 0.5;
            out->gm = betap * vgst;
            out->gds = model->lambda * b.beta * vgst * vgst * 0.5;
        } else {
            // Linear region. With beta 1e-3, lambda 0, vgst 1 and vdsm 0.5 the current is 1e-3 *
            // 0.5 * 0.75 = 0.375 mA and gds is 0.5 mS. gds has two terms by the product rule,
            // since vdsm also appears inside betap.
            out->cdrain = betap * b.vdsm * (vgst - 0.5 * b.vdsm);
            out->gm = betap * b.vdsm;
            out->gds = betap * (vgst - b.vdsm) + model->lambda * b.beta * b.vdsm * (vgst - 0.5 * b.vdsm);
        }
        // Chain rule: the bulk voltage acts on the current through von alone, so gmbs is gm scaled
        // by the body-effect slope.
        out->gmbs = out->gm * arg;
        return 0;
    }
};

// The words handled by id instead of by a field offset in the row table. The values are
// positional, so their order must follow the members of ModelWordIds.
constexpr mos::ModelWordIds kModelWords{MOS1_MOD_TPG, MOS1_MOD_NMOS, MOS1_MOD_PMOS, MOS1_MOD_TNOM};

int mos1_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    const int rc = mos::setModelWord<Mos1Model>(kModelWords, mg("tnom"), id, value, gen);
    // Constants derived from the model would be stale after a parameter change, so they are
    // recomputed here. A nonzero rc skips this and goes back to the caller.
    if (rc == 0) mos::modelLoadConstants<Mos1Model, Level1>(reinterpret_cast<Mos1Model*>(gen));
    return rc;
}

int mos1_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    return mos::askModelWord<Mos1Model>(kModelWords, id, value, gen);
}

// Walks the models and their instances with two lambdas: perModel fills in missing model values,
// and the second one scales them to the instance temperature.
int mos1_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    // The model's values at its nominal temperature, for its instances.
    double modelTemp = 0.0, tnom = 0.0, fact1 = 0.0, vtnom = 0.0, egfet1 = 0.0, pbfact1 = 0.0;
    // Results are left in the captured locals above, which the instance lambda reads. They belong
    // to the model handled last, so a model's instances must be visited before the next model is
    // started.
    auto perModel = [&](Mos1Model* model) {
        // Defaults go in first because the code below computes with fields the user may not have
        // given.
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[mg("tnom")]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        // Later assignments win: t_rel_global is added to the circuit temperature, while t_abs,
        // converted from Celsius, replaces the whole sum.
        modelTemp = head->temperature;
        if (g[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (g[mg("t_abs")]) modelTemp = model->tAbs + kCelsius;
        tnom = model->tnom;
        fact1 = tnom / kRefTemp;
        vtnom = tnom * kKoverQ;
        egfet1 = bandGap(tnom);
        const double arg1 = -egfet1 / (2.0 * kBoltz * tnom) + 1.3454442398941469e20;
        pbfact1 = -2.0 * vtnom * (1.5 * std::log(fact1) + kCharge * arg1);
        const double T = model->type;
        // The nonzero test protects the division. Without an oxide thickness nothing is derived
        // from nsub in this branch, and kp, phi, gamma and vt0 keep their given or default values.
        if (g[mg("tox")] && model->tox != 0.0) {
            model->oxideCapFactor = kEpsOx / model->tox;
            if (!g[mg("kp")]) {
                if (!g[mg("u0")]) model->u0 = 600.0;
                // The 1e-4 converts mobility from cm^2 to m^2. With u0 600 and an oxideCapFactor
                // of 3.45e-4, kp becomes 2.07e-5.
                model->kp = model->u0 * model->oxideCapFactor * 1e-4;
            }
            if (g[mg("nsub")]) {
                if (model->nsub * 1e6 > 1.45e16) {
                    // The steps from here depend on their order: vt0 needs gamma, phi and the gate
                    // term. Doping is converted from cm^-3 to m^-3. For nsub 1e15 and vtnom
                    // 0.02586, phi is 2 * 0.02586 * ln(1e21 / 1.45e16) = 0.576; the floor is 0.1.
                    if (!g[mg("phi")]) model->phi = std::max(2.0 * vtnom * std::log(model->nsub * 1e6 / 1.45e16), 0.1);
                    if (!(model->flags & 2u)) model->tpg = 1;
                    // With tpg 1 the band-gap terms cancel for an n-channel device, leaving 3.25,
                    // and add up to 3.25 + egfet1 for a p-channel one.
                    const double wkfng = model->tpg != 0 ? 3.25 + egfet1 / 2.0 - T * model->tpg * egfet1 / 2.0 : 3.2;
                    if (!g[mg("gamma")])
                        model->gamma = std::sqrt(3.3195592080504964e-29 * model->nsub * 1e6) / model->oxideCapFactor;
                    // vto shares this flag, so a threshold given under either keyword suppresses
                    // the derivation.
                    if (!g[mg("vt0")]) {
                        if (!g[mg("nss")]) model->nss = 0.0;
                        model->vt0 = wkfng - (3.25 + egfet1 / 2.0 + T * model->phi / 2.0) -
                                     model->nss * 1e4 * kCharge / model->oxideCapFactor +
                                     T * (model->gamma * std::sqrt(model->phi) + model->phi);
                    }
                } else {
                    // Reached when nsub is at or below 1.45e10 cm^-3, an explicit 0 included; the
                    // logarithm for phi would then not be positive.
                    model->nsub = 0.0;
                    ckt_AddError(ckt, "Model '%s': NSUB parameter < NI", model->gen.name);
                    return dev_SkipInstances;
                }
            }
        } else {
            model->oxideCapFactor = 0.0;
        }
        // Outside the oxide branch, so cj is derived from the doping even when tox is missing.
        // Zero doping gives zero capacitance.
        if (!g[mg("cj")]) model->cj = std::sqrt(1.6597796040252482e-29 * model->nsub * 1e6 / (2.0 * model->pb));
        return 0;
    };
    return dev_ForEachInstance<Mos1Model, MosInstance>(
        models, head, perModel, [&](Mos1Model* model, MosInstance* inst) -> int {
            const uint8_t* g = model->given;
            const double T = model->type;
            ckt_ApplyInstanceDefaults(&inst->gen);
            // dtemp counts only when the instance has no temperature of its own.
            if (!inst->given[ig("temp")]) inst->temp = modelTemp + inst->dtemp;
            if (!inst->given[ig("ad")]) inst->ad = opt->defad;
            // Length and width fall back first to the model and then to the circuit options; the
            // areas and perimeters go straight to the options.
            if (!inst->given[ig("l")]) inst->l = g[mg("l")] ? model->l : opt->defl;
            if (!inst->given[ig("as")]) inst->as = opt->defas;
            if (!inst->given[ig("w")]) inst->w = g[mg("w")] ? model->w : opt->defw;
            // Must follow the width fallback above. mos1_ModelFits compares this reduced width,
            // not the drawn one, with wmin and wmax.
            inst->wEff = inst->w - 2.0 * model->wd;
            if (!inst->given[ig("pd")]) inst->pd = opt->defpd;
            if (!inst->given[ig("ps")]) inst->ps = opt->defps;
            const double temp = inst->temp;
            const double vt = temp * kKoverQ;
            const double ratio = temp / tnom;
            const double fact2 = temp / kRefTemp;
            const double egfet = bandGap(temp);
            const double arg = -egfet / (2.0 * kBoltz * temp) + 1.3454442398941469e20;
            const double pbfact = -2.0 * vt * (1.5 * std::log(fact2) + kCharge * arg);
            // A length entirely used up by lateral diffusion is refused too: l 1e-6 with ld 0.5e-6
            // leaves exactly 0.
            if (inst->l - 2.0 * model->ld <= 0.0) {
                ckt_AddError(ckt, "Model '%s': Effective channel length less than zero", model->gen.name);
                return 0;
            }
            // Mobility falls with the temperature ratio to the power 1.5. At a ratio of 1.1 the
            // divisor is 1.154, so a kp of 2e-5 drops to about 1.73e-5.
            const double ratio4 = ratio * std::sqrt(ratio);
            inst->tTransconductance = model->kp / ratio4;
            inst->tSurfMob = model->u0 / ratio4;
            // phi is taken back from tnom to the reference temperature, then forward to the
            // instance temperature. pbfact must use the same formula as pbfact1: at temp = tnom
            // the two steps then cancel, tPhi equals phi and tVto equals vt0.
            const double phio = (model->phi - pbfact1) / fact1;
            inst->tPhi = fact2 * phio + pbfact;
            inst->tVbi = model->vt0 - T * model->gamma * std::sqrt(model->phi) + (egfet1 - egfet) / 2.0 +
                         T * (inst->tPhi - model->phi) / 2.0;
            inst->tVto = inst->tVbi + T * model->gamma * std::sqrt(inst->tPhi);
            junctionTemperature<Mos1Model, Level1>(model, inst, tnom, pbfact1, fact1, egfet1, vtnom, pbfact, fact2);
            // Kept after the temperature updates: drainCurrent takes loadSqrtPhi and loadBodyArg
            // in place of values computed from tPhi, so they have to agree with it.
            loadConstants<Mos1Model, Level1>(model, inst);
            return 0;
        });
}

// Tells whether the instance lies in the model's size range. A range is tested only when both of
// its limits are given. The upper limit is excluded, so of two models covering 0.5u to 1u and 1u
// to 2u, a length of 1u fits just the second.
int mos1_ModelFits(CKTdeviceInterface*, GENinstance* gen, GENmodel* genModel) {
    const MosInstance* inst = reinterpret_cast<const MosInstance*>(gen);
    const Mos1Model* model = reinterpret_cast<const Mos1Model*>(genModel);
    const uint8_t* g = model->given;
    if (g[mg("lmin")] && g[mg("lmax")] && !(model->lmin <= inst->l && inst->l < model->lmax)) return 0;
    if (g[mg("wmin")] && g[mg("wmax")] && !(model->wmin <= inst->wEff && inst->wEff < model->wmax)) return 0;
    return 1;
}

struct MOS1_dev : SPICEdev {
    MOS1_dev() {
        DEVpublic.name = "MOS1";
        DEVpublic.description = "MOS level 1";
        DEVpublic.category = "Semi;MOS;oldlat";
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(mos1ModelParms));
        DEVpublic.modelParms = mos1ModelParms.data();
        fillDescriptor<Mos1Model, Level1>(this);
        // Set after fillDescriptor, so the level 1 functions stand whatever the shared code put in
        // these slots.
        DEVmodParam = mos1_ModParam;
        DEVmodAsk = mos1_ModAsk;
        DEVmodelFits = mos1_ModelFits;
        DEVtemperature = mos1_Temperature;
    }
};

}  // namespace

SPICEdev* mos1_InitTables() {
    // Built on the first call and shared by later ones, so it is ready even when asked for during
    // static initialisation. The caller gets a pointer it must not delete.
    static MOS1_dev device;
    return &device;
}

namespace {
// The constructor runs during static initialisation. Both words are listed with level 0 and level
// 1, so a model without a level and one asking for level 1 can lead here; nmos at level 0 is
// marked as the letter's default.
DeviceRegistration registerMos1(
    mos1_InitTables,
    {.letter = 'M',
     .types = {{.word = "nmos", .level = 0, .letterDefault = true},
               {.word = "nmos", .level = 1},
               {.word = "pmos", .level = 0},
               {.word = "pmos", .level = 1}},
     .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4, .modelAccepted = true, .modelRequired = true}});
RowAskRegistration registerMos1RowAsks({mos::ask<Mos1Model, Level1>, mos::rowAnswers,
                                        mos::rowAsks<Mos1Model, mos::ask<Mos1Model, Level1>>});
}
