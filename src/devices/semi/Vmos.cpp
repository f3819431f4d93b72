/*
 * Implements a four-terminal MOSFET model whose channel follows a square law without width or
 * length, with two bulk junctions and a gate-drain capacitance that moves smoothly between two
 * levels. Setup allocates states, internal nodes and matrix elements; the temperature pass then
 * turns model parameters into per-instance values that the load relies on. On each pass the load
 * obtains limited voltages, evaluates currents and charges, stores them in the instance and the
 * state vectors, and stamps the matrix. The small-signal, noise and query routines do not
 * re-evaluate the channel; they reuse the conductances, capacitances and currents left by the last
 * load. Voltages and currents are kept in n-channel polarity internally, and the model type (+1 or
 * -1) restores the sign on output.
 */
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

// Marks the model rows that shape charge, capacitance or flicker noise; none of them enters the
// channel or junction currents that vmos_Load computes.
constexpr int32_t kCapRow = kIn | kNoBias;

// Rows built with DEV_FIELD name a struct member and go through the generic real-valued access,
// while rows with a VMOS_ id are handled in the switch of vmos_Param or answered by vmos_Ask. The
// vector row "ic" and the three rows "ic-vds", "ic-vgs" and "ic-vbs" write the same members, so
// either spelling leads to the same state.
constexpr dev_Row kInstanceRows[] = {
    dev_Row{"pwr", VMOS_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    {"off", VMOS_OFF, IF_FLAG | PARAM_WRITEABLE, devunit::Unknown, 0, "device initially off"},
    {"ic-vds", DEV_FIELD(VmosInstance, icVDS), kIn | kAlias, devunit::Volt, 0, "initial drain-source voltage"},
    {"ic-vgs", DEV_FIELD(VmosInstance, icVGS), kIn | kAlias, devunit::Volt, 0, "initial gate-source voltage"},
    {"ic-vbs", DEV_FIELD(VmosInstance, icVBS), kIn | kAlias, devunit::Volt, 0, "initial bulk-source voltage"},
    {"ic", VMOS_IC, kInVec, devunit::Volt, 0, "initial voltages vds [vgs [vbs]]"},
    {"temp", VMOS_TEMP, kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"dtemp", DEV_FIELD(VmosInstance, dtemp), kIn, devunit::Unknown, 0, "rise over the circuit temperature"},
    dev_Row{"d", VMOS_D, kOut, devunit::Amp, 0, "drain current"}.noFlag(),
    dev_Row{"g", VMOS_G, kOut, devunit::Amp, 0, "gate current"}.noFlag(),
    dev_Row{"s", VMOS_S, kOut, devunit::Amp, 0, "source current"}.noFlag(),
    dev_Row{"b", VMOS_B, kOut, devunit::Amp, 0, "bulk current"}.noFlag(),
    dev_Row{"dnode", VMOS_DNODE, kOutInt, devunit::Unknown, 0, "equation of the drain"}.noFlag(),
    dev_Row{"gnode", VMOS_GNODE, kOutInt, devunit::Unknown, 0, "equation of the gate"}.noFlag(),
    dev_Row{"snode", VMOS_SNODE, kOutInt, devunit::Unknown, 0, "equation of the source"}.noFlag(),
    dev_Row{"bnode", VMOS_BNODE, kOutInt, devunit::Unknown, 0, "equation of the bulk"}.noFlag(),
    dev_Row{"dnodeprime", VMOS_DNODEPRIME, kOutInt, devunit::Unknown, 0, "equation of the internal drain"}.noFlag(),
    dev_Row{"snodeprime", VMOS_SNODEPRIME, kOutInt, devunit::Unknown, 0, "equation of the internal source"}.noFlag(),
    dev_Row{"vbd_internal", VMOS_VBD, kOut, devunit::Volt, 0, "bulk-drain voltage of the last load"}.noFlag(),
    dev_Row{"vbs_internal", VMOS_VBS, kOut, devunit::Volt, 0, "bulk-source voltage of the last load"}.noFlag(),
    dev_Row{"vgs_internal", VMOS_VGS, kOut, devunit::Volt, 0, "gate-source voltage of the last load"}.noFlag(),
    dev_Row{"vds_internal", VMOS_VDS, kOut, devunit::Volt, 0, "drain-source voltage of the last load"}.noFlag(),
    dev_Row{"von", VMOS_VON, kOut, devunit::Volt, 0, "turn-on voltage"}.noFlag(),
    dev_Row{"vdsat", VMOS_VDSAT, kOut, devunit::Volt, 0, "saturation voltage"}.noFlag(),
    dev_Row{"sourcevcrit", VMOS_SOURCEVCRIT, kOut, devunit::Volt, 0, "critical voltage of the bulk-source junction"}
        .noFlag(),
    dev_Row{"drainvcrit", VMOS_DRAINVCRIT, kOut, devunit::Volt, 0, "critical voltage of the bulk-drain junction"}
        .noFlag(),
    dev_Row{"gsource", VMOS_GSOURCE, kOut, devunit::Siemen, 0, "source series conductance"}.noFlag(),
    dev_Row{"gdrain", VMOS_GDRAIN, kOut, devunit::Siemen, 0, "drain series conductance"}.noFlag(),
    dev_Row{"gmbs", VMOS_GMBS, kOut, devunit::Siemen, 0, "body transconductance"}.noFlag(),
    dev_Row{"gm", VMOS_GM, kOut, devunit::Siemen, 0, "transconductance"}.noFlag(),
    dev_Row{"gds", VMOS_GDS, kOut, devunit::Siemen, 0, "output conductance"}.noFlag(),
    dev_Row{"gbd", VMOS_GBD, kOut, devunit::Siemen, 0, "bulk-drain conductance"}.noFlag(),
    dev_Row{"gbs", VMOS_GBS, kOut, devunit::Siemen, 0, "bulk-source conductance"}.noFlag(),
    dev_Row{"capbd", VMOS_CAPBD, kOut, devunit::Farad, 0, "bulk-drain capacitance"}.noFlag(),
    dev_Row{"capbs", VMOS_CAPBS, kOut, devunit::Farad, 0, "bulk-source capacitance"}.noFlag(),
    dev_Row{"capgd", VMOS_CAPGD, kOut, devunit::Farad, 0, "gate-drain capacitance"}.noFlag(),
    dev_Row{"capgb", VMOS_CAPGB, kOut, devunit::Farad, 0, "gate-bulk capacitance"}.noFlag(),
    dev_Row{"capgs", VMOS_CAPGS, kOut, devunit::Farad, 0, "gate-source capacitance"}.noFlag(),
    dev_Row{"cbd0", VMOS_CBD0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the drain junction"}.noFlag(),
    dev_Row{"cbdsw0", VMOS_CBDSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the drain junction"}
        .noFlag(),
    dev_Row{"cbs0", VMOS_CBS0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the source junction"}.noFlag(),
    dev_Row{"cbssw0", VMOS_CBSSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the source junction"}
        .noFlag(),
    dev_Row{"qgs", VMOS_QGS, kOut, devunit::Coulomb, 0, "gate-source charge"}.noFlag(),
    dev_Row{"qgd", VMOS_QGD, kOut, devunit::Coulomb, 0, "gate-drain charge"}.noFlag(),
    dev_Row{"qgb", VMOS_QGB, kOut, devunit::Coulomb, 0, "gate-bulk charge"}.noFlag(),
    dev_Row{"qbd", VMOS_QBD, kOut, devunit::Coulomb, 0, "bulk-drain charge"}.noFlag(),
    dev_Row{"qbs", VMOS_QBS, kOut, devunit::Coulomb, 0, "bulk-source charge"}.noFlag(),
    dev_MultiplierRow(),
    {"m", DEV_FIELD(VmosInstance, m), kIn, devunit::None, 1, "parallel-device multiplier"},
};

// "vt0" and "vto" share one member and one given flag, so it does not matter which keyword a
// netlist uses. The temperature pass tests several of these flags, so a capacitance or resistance
// takes effect there only if it was given, not merely because its member is nonzero.
constexpr dev_Row kModelRows[] = {
    {"nmos", VMOS_MOD_NMOS, kInFlag, devunit::Unknown, 0, "n-channel (type +1)"},
    {"pmos", VMOS_MOD_PMOS, kInFlag, devunit::Unknown, 0, "p-channel (type -1)"},
    {"tnom", VMOS_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"vt0", DEV_FIELD(VmosModel, vt0), kIn, devunit::Unknown, 0, "threshold voltage"},
    dev_Row{"vto", DEV_FIELD(VmosModel, vt0), kIn | kAlias, devunit::Unknown, 0, "threshold voltage, other keyword"}
        .sameFlagAs("vt0"),
    {"kp", DEV_FIELD(VmosModel, kp), kIn, devunit::Unknown, 2e-5, "transconductance"},
    {"gamma", DEV_FIELD(VmosModel, gamma), kIn, devunit::Unknown, 0, "body-effect coefficient"},
    {"phi", DEV_FIELD(VmosModel, phi), kIn, devunit::Unknown, 0.6, "surface potential"},
    {"lambda", DEV_FIELD(VmosModel, lambda), kIn, devunit::Unknown, 0, "channel-length modulation"},
    {"rd", DEV_FIELD(VmosModel, rd), kIn, devunit::Unknown, 0, "drain resistance at tnom"},
    {"rs", DEV_FIELD(VmosModel, rs), kIn, devunit::Unknown, 0, "source resistance"},
    {"rg", DEV_FIELD(VmosModel, rg), kIn, devunit::Unknown, 0, "gate resistance"},
    {"cbd", DEV_FIELD(VmosModel, cbd), kCapRow, devunit::Unknown, 0, "zero-bias bulk-drain capacitance"},
    {"cbs", DEV_FIELD(VmosModel, cbs), kCapRow, devunit::Unknown, 0, "zero-bias bulk-source capacitance"},
    {"is", DEV_FIELD(VmosModel, is), kIn, devunit::Unknown, 1e-14, "junction saturation current"},
    {"pb", DEV_FIELD(VmosModel, pb), kCapRow, devunit::Unknown, 0.8, "junction potential"},
    {"cgso", DEV_FIELD(VmosModel, cgso), kCapRow, devunit::Unknown, 0, "constant gate-source capacitance"},
    {"cgbo", DEV_FIELD(VmosModel, cgbo), kCapRow, devunit::Unknown, 0, "constant gate-bulk capacitance"},
    {"cj", DEV_FIELD(VmosModel, cj), kCapRow, devunit::Unknown, 0, "accepted and stored, not used"},
    {"mj", DEV_FIELD(VmosModel, mj), kCapRow, devunit::Unknown, 0.5, "bottom grading coefficient"},
    {"cjsw", DEV_FIELD(VmosModel, cjsw), kCapRow, devunit::Unknown, 0, "sidewall capacitance of each junction"},
    {"mjsw", DEV_FIELD(VmosModel, mjsw), kCapRow, devunit::Unknown, 0.5, "sidewall grading coefficient"},
    {"fc", DEV_FIELD(VmosModel, fc), kCapRow, devunit::Unknown, 0.5, "forward-bias depletion capacitance coefficient"},
    {"kf", DEV_FIELD(VmosModel, kf), kCapRow | kAlias, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(VmosModel, af), kCapRow | kAlias, devunit::Unknown, 1, "flicker-noise exponent"},
    {"cgdmax", DEV_FIELD(VmosModel, cgdmax), kCapRow, devunit::Unknown, 0, "gate-drain capacitance above vtcgd"},
    {"cgdmin", DEV_FIELD(VmosModel, cgdmin), kCapRow, devunit::Unknown, 0, "gate-drain capacitance below vtcgd"},
    {"xg1cgd", DEV_FIELD(VmosModel, xg1cgd), kCapRow, devunit::Unknown, 1, "steepness of the cgdmin part"},
    {"xg2cgd", DEV_FIELD(VmosModel, xg2cgd), kCapRow, devunit::Unknown, 1, "steepness of the cgdmax part"},
    {"vtcgd", DEV_FIELD(VmosModel, vtcgd), kCapRow, devunit::Unknown, 0, "gate-drain voltage of the transition"},
    {"tc1rd", DEV_FIELD(VmosModel, tc1rd), kIn, devunit::Unknown, 0, "linear temperature coefficient of rd"},
    {"tc2rd", DEV_FIELD(VmosModel, tc2rd), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of rd"},
};

// Constant initialisation makes both tables ready before any dynamic initialiser runs, including
// the one behind registerVmos at the end.
constinit auto vmosInstanceParms = dev_Table<VmosInstance>(kInstanceRows);
constinit auto vmosModelParms = dev_Table<VmosModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
// Looking positions up by keyword lets rows be inserted or moved without renumbering the code that
// tests given flags.
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

// The order d, g, s, b is repeated in vmosCurrents and in the four values vmos_Ask fills, so a
// change here has to be made in those places too.
const char* vmosTerminals[] = {"d", "g", "s", "b"};
IFcurrentInfo vmosCurrents[] = {
    {"d", 0, 0, VMOS_D, 0, 1, 1},
    {"g", 0, 0, VMOS_G, 0, 1, 1},
    {"s", 0, 0, VMOS_S, 0, 1, 1},
    {"b", 0, 0, VMOS_B, 0, 1, 1},
};
// Offsets relative to an instance's firstState. The count is stated separately as numStates in
// VMOS_dev and must follow this list; the two bulk junction charges are not part of it.
int32_t vmosChargeStates[] = {VMOS_ST_QGB, VMOS_ST_QGD, VMOS_ST_QGS};

// Ids below PARAM_ID_PRIVATE are plain members and are stored generically; the rest need a
// conversion, a bit update or several members at once. An id that fits neither gives E_BADPARM.
int vmos_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    VmosInstance* inst = reinterpret_cast<VmosInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    // Only bit 0 is replaced, so the other flag bits survive. With flags at 6 and a value of 1 the
    // result is 7; a value of 2 has bit 0 clear and would leave 6.
    case VMOS_OFF: inst->flags = static_cast<uint8_t>((inst->flags & ~1u) | (value->scalar.integer & 1)); return 0;
    case VMOS_TEMP: return setInstanceCelsius(inst, value, ig("temp"));
    case VMOS_IC:
        // The vector order is vds, vgs, vbs, and the flag positions are listed in the same order
        // so that each value is paired with its own given flag.
        return setIcVector(value, {&inst->icVDS, &inst->icVGS, &inst->icVBS}, inst->given,
                           {ig("ic-vds"), ig("ic-vgs"), ig("ic-vbs")});
    default: return E_BADPARM;
    }
}

constexpr mos::ModelWordIds kModelWords{-1, VMOS_MOD_NMOS, VMOS_MOD_PMOS, VMOS_MOD_TNOM};

// The given position of tnom is passed along because vmos_Temperature later tests that flag to
// decide between the model's own nominal temperature and the circuit's.
int vmos_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    return mos::setModelWord<VmosModel>(kModelWords, mg("tnom"), id, value, gen);
}

int vmos_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    return mos::askModelWord<VmosModel>(kModelWords, id, value, gen);
}

// Also serves as the pole-zero setup. Per instance the order matters: nodes are settled first,
// then matrix elements are obtained for those nodes, and the stamp plan is built last from the
// elements. A nonzero code from a helper ends the work on that instance and is returned.
int vmos_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    auto perModel = [&](VmosModel* model) {
        // Bit 0 of the flags tells whether a polarity was chosen; without it the model becomes
        // n-channel.
        if (!(model->flags & 1u)) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<VmosModel, VmosInstance>(
        models, head, perModel, [&](VmosModel* model, VmosInstance* inst) -> int {
            // Reserves a block of VMOS_STATES slots. The VMOS_ST_ offsets used by the load and by
            // queries are relative to this start.
            inst->gen.firstState = *states;
            *states += VMOS_STATES;
            // Pairs each series resistance with the node it would separate, so that drain, source
            // and gate share one piece of logic.
            struct Node {
                bool needed;
                int32_t terminal;
                int32_t* internal;
                const char* suffix;
            } nodes[3] = {{model->rd != 0.0, inst->dNode, &inst->dNodePrime, "drain"},
                          {model->rs != 0.0, inst->sNode, &inst->sNodePrime, "source"},
                          {model->rg != 0.0, inst->gNode, &inst->gNodePrime, "gate"}};
            for (Node& n : nodes) {
                // Without a series resistance the internal node is the terminal itself, which
                // saves an equation and avoids an infinite conductance.
                if (!n.needed) {
                    *n.internal = n.terminal;
                    continue;
                }
                // Setup can run again after a resistance changed from zero. If the terminal is
                // node 3 and the internal node still equals 3 from the earlier run, it is reset to
                // 0 so that internalNode does not mistake the terminal for an existing internal
                // node.
                if (*n.internal == n.terminal) *n.internal = 0;
                if (int rc = internalNode(head, &inst->gen, n.suffix, n.internal)) return rc;
            }
            // Zero stands for "no gate resistor", the case in which gNodePrime equals gNode. The
            // temperature pass refreshes this value when rg was given and is nonzero.
            model->gateConductance = model->rg != 0.0 ? 1.0 / model->rg : 0.0;
            if (int rc = mos::matrixElements(head, inst)) return rc;
            mos::buildStampPlan(inst);
            return 0;
        });
}

// Charge part of one arctangent step of the gate-drain capacitance.
double stepCharge(double a, double c, double u, double vgd) {
    // The general formula divides by a, so zero steepness needs its own branch. There the
    // capacitance is a constant c / 2 and the charge is linear in vgd.
    if (a == 0.0) return c * vgd / 2.0;
    return c * (vgd / 2.0 - std::log(1.0 + a * a * u * u) / (2.0 * kPi * a) + u * std::atan(a * u) / kPi);
}
// This is the derivative of stepCharge with respect to vgd, given that u falls by one volt for
// each volt vgd rises. The two must be changed together, or the integrated charge and the stamped
// capacitance will disagree and Newton iteration suffers.
double stepCap(double a, double c, double u) { return a == 0.0 ? c / 2.0 : c * (0.5 - std::atan(a * u) / kPi); }

}  // namespace

// Adds two opposite arctangent steps: the negated steepness makes the cgdmin part fade out as vgd
// rises, while the cgdmax part fades in. With vtcgd = 0, both steepnesses 1 and vgd = 1, u is -1
// and the capacitance is 0.25 cgdmin + 0.75 cgdmax. Far below vtcgd it tends to cgdmin and far
// above to cgdmax, for positive steepnesses. The charge has an arbitrary constant, which callers
// remove with cgdOffset.
void vmos_GateDrain(const VmosModel* model, double vgd, double* cap, double* charge) {
    const double u = model->vtcgd - vgd;
    *cap = stepCap(-model->xg1cgd, model->cgdmin, u) + stepCap(model->xg2cgd, model->cgdmax, u);
    *charge = stepCharge(-model->xg1cgd, model->cgdmin, u, vgd) + stepCharge(model->xg2cgd, model->cgdmax, u, vgd);
}

namespace {

// Works in two levels: perModel fills the captured locals for one model, and the instance lambda
// that follows uses them, so perModel must run before that model's instances. When temp equals
// tnom, the corrections cancel and the instance gets back kp, phi, vt0, is and pb unchanged.
int vmos_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    // The model's values at its nominal temperature, for its instances.
    double tnom = 0.0, fact1 = 0.0, egfet1 = 0.0, vtnom = 0.0, pbfact1 = 0.0;
    auto perModel = [&](VmosModel* model) {
        // Has to precede the reads below, since the gate-drain offset depends on five model
        // parameters that a netlist may leave out.
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[mg("tnom")]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        double cap;
        // Records the charge at vgd = 0 so that vmos_Load can subtract it and the stored
        // gate-drain charge is zero at zero voltage. The capacitance returned here is not needed.
        vmos_GateDrain(model, 0.0, &cap, &model->cgdOffset);
        tnom = model->tnom;
        fact1 = tnom / kRefTemp;
        egfet1 = bandGap(tnom);
        vtnom = tnom * kKoverQ;
        // The shift of a junction potential at tnom; pbfact below is the same expression at the
        // instance temperature. One is removed and the other added when phi and pb are moved
        // between temperatures.
        pbfact1 = -2.0 * vtnom *
                  (1.5 * std::log(fact1) + kCharge * (-egfet1 / (2.0 * kBoltz * tnom) + 1.3454442398941469e20));
        return 0;
    };
    return dev_ForEachInstance<VmosModel, VmosInstance>(
        models, head, perModel, [&](VmosModel* model, VmosInstance* inst) -> int {
            const uint8_t* g = model->given;
            const double T = model->type;
            ckt_ApplyInstanceDefaults(&inst->gen);
            // An explicit instance temperature wins, and dtemp then has no effect; otherwise the
            // instance follows the circuit temperature plus dtemp.
            if (!inst->given[ig("temp")]) inst->temp = head->temperature + inst->dtemp;
            const double temp = inst->temp, vt = temp * kKoverQ, ratio = temp / tnom, fact2 = temp / kRefTemp;
            const double egfet = bandGap(temp);
            const double pbfact =
                -2.0 * vt *
                (1.5 * std::log(fact2) + kCharge * (-egfet / (2.0 * kBoltz * temp) + 1.3454442398941469e20));
            // The transconductance falls with the 1.5th power of the temperature ratio: at twice
            // the nominal absolute temperature, kp is divided by about 2.83.
            inst->tTransconductance = model->kp / (ratio * std::sqrt(ratio));
            inst->tPhi = fact2 * (model->phi - pbfact1) / fact1 + pbfact;
            // The threshold with its zero-bias body term taken out. The load adds gamma times the
            // bias-dependent root back, so at zero bulk bias it arrives at tVto in n-channel
            // polarity.
            inst->tVbi = model->vt0 - T * model->gamma * std::sqrt(model->phi) + (egfet1 - egfet) / 2.0 +
                         T * (inst->tPhi - model->phi) / 2.0;
            inst->tVto = inst->tVbi + T * model->gamma * std::sqrt(inst->tPhi);
            inst->tSatCur = model->is * std::exp(egfet1 / vtnom - egfet / vt);
            const double pbo = (model->pb - pbfact1) / fact1, gmaold = (model->pb - pbo) / pbo;
            inst->tBulkPot = fact2 * pbo + pbfact;
            const double gmanew = (inst->tBulkPot - pbo) / pbo;
            // Takes a capacitance given at tnom back to the reference temperature by the divisor,
            // then forward to the instance temperature by the numerator. At temp = tnom both
            // factors are equal and c0 comes back.
            auto law = [&](double c0, double m) {
                return c0 * (1.0 + m * (4e-4 * (temp - kRefTemp) - gmanew)) /
                       (1.0 + m * (4e-4 * (tnom - kRefTemp) - gmaold));
            };
            const double tCbd = law(model->cbd, model->mj), tCbs = law(model->cbs, model->mj);
            const double tCjsw = law(model->cjsw, model->mjsw);
            inst->tDepCap = model->fc * inst->tBulkPot;
            // The voltage above which junction steps need limiting. With vt = 0.02585 V and a
            // saturation current of 1e-14 A it is about 0.73 V. Both junctions share it because
            // there are no separate areas.
            inst->sourceVcrit = inst->drainVcrit = vt * std::log(vt / (kSqrt2 * inst->tSatCur));
            inst->Cbd = g[mg("cbd")] ? tCbd : 0.0;
            inst->Cbdsw = g[mg("cjsw")] ? tCjsw : 0.0;
            inst->Cbs = g[mg("cbs")] ? tCbs : 0.0;
            inst->Cbssw = g[mg("cjsw")] ? tCjsw : 0.0;
            // The logarithm of arg requires fc to be below 1.
            const double arg = 1.0 - model->fc;
            const double sarg = std::exp(-model->mj * std::log(arg)), sargsw = std::exp(-model->mjsw * std::log(arg));
            const double pb = inst->tBulkPot, dep = inst->tDepCap;
            // Builds coefficients that continue the depletion law beyond fc times the junction
            // potential, where the power law would run into its singularity. The capacitance f2 +
            // f3 * v meets the power law at v = dep, and f4 makes the charge meet there too. For
            // fc = mj = 0.5, pb = 0.8 and no sidewall, f2 is 0.707 c and f3 * dep is another 0.707
            // c, which matches c * sarg = 1.414 c.
            auto side = [&](double c, double csw, double* f2, double* f3, double* f4) {
                *f2 = c * (1.0 - model->fc * (1.0 + model->mj)) * sarg / arg +
                      csw * (1.0 - model->fc * (1.0 + model->mjsw)) * sargsw / arg;
                *f3 = c * model->mj * sarg / arg / pb + csw * model->mjsw * sargsw / arg / pb;
                *f4 = c * pb * chargeP(model->mj, arg) + csw * pb * chargeP(model->mjsw, arg) - *f2 * dep -
                      *f3 / 2.0 * dep * dep;
            };
            side(inst->Cbd, inst->Cbdsw, &inst->f2d, &inst->f3d, &inst->f4d);
            side(inst->Cbs, inst->Cbssw, &inst->f2s, &inst->f3s, &inst->f4s);
            if (g[mg("rg")] && model->rg != 0.0) model->gateConductance = 1.0 / model->rg;
            const double dT = temp - tnom;
            // Only the drain resistance varies with temperature. With rd = 1, tc1rd = 0.01, tc2rd
            // = 0 and a rise of 50 degrees, the resistance is 1.5 and the conductance about 0.667.
            // Zero means no resistor, matching the merged nodes from setup.
            inst->drainConductance = (g[mg("rd")] && model->rd != 0.0)
                                         ? 1.0 / (model->rd * (1.0 + model->tc1rd * dT + model->tc2rd * dT * dT))
                                         : 0.0;
            inst->sourceConductance = (g[mg("rs")] && model->rs != 0.0) ? 1.0 / model->rs : 0.0;
            return 0;
        });
}

// Current and conductance of one bulk junction. Reverse bias uses the tangent at zero instead of
// the exponential, so both the current (0) and the slope (isat / vt) are continuous there. gmin
// enters the conductance only; the current leaves it out, and vmos_Load hands gmin to
// companionTerms separately.
inline void vmosJunction(double v, double isat, double vt, double gmin, double* g, double* c) {
    if (v > 0.0) {
        // exp overflows a double a little above 709.78, so the cap keeps the result finite for
        // large forward voltages during iteration.
        const double e = std::exp(std::min(v / vt, 709.0));
        *g = isat * e / vt + gmin;
        *c = isat * (e - 1.0);
    } else {
        *g = isat / vt + gmin;
        *c = v * isat / vt;
    }
}

// One Newton evaluation per instance, in a fixed order: voltages, junctions, channel, charges if
// the mode asks for them, convergence count, saved states, stamp. Later steps use instance members
// set by earlier ones, and the results also stay there for AC, noise and output queries.
int vmos_Load(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    const uint32_t mode = head->mode;
    // Ratio of the present step to the previous one, for extrapolating voltages; zero when there
    // is no previous step avoids a division by zero.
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
        // Copied before bulkCharges is handed the instance, so these members keep the junction
        // conductance alone.
        inst->gbdJunction = inst->gbd;
        inst->gbsJunction = inst->gbs;
        // Cleared on each load, so an operating-point pass after a transient does not stamp
        // leftover charge terms.
        inst->gcgd = inst->gcgs = inst->gcgb = 0.0;
        inst->cqgsLast = inst->cqgdLast = inst->cqgbLast = 0.0;

        // Level-1 square law without geometry: Beta is the device's kp.
        inst->mode = vds >= 0.0 ? 1 : -1;
        // For negative vds the drain and source swap roles: the channel is evaluated from the
        // drain end with vbd, vgd and a positive vdsm. With vgs = 5 and vds = -1, vgx is 6 and
        // vdsm is 1.
        const double vbx = inst->mode > 0 ? vbs : vbd, vgx = inst->mode > 0 ? vgs : vgd, vdsm = inst->mode * vds;
        const double phi = inst->tPhi;
        // Under forward bulk bias the root is replaced by its tangent at zero, clamped at zero, so
        // no negative number reaches sqrt. With phi = 0.6 the clamp takes hold at vbx = 1.2 V.
        double sarg = vbx <= 0.0 ? std::sqrt(phi - vbx) : std::max(std::sqrt(phi) - vbx / (2.0 * std::sqrt(phi)), 0.0);
        // Turn-on voltage in n-channel polarity. With vt0 = 2, gamma = 0.5 and phi = 0.6 at
        // nominal temperature, tVbi is about 1.613; at vbx = -1.5 the root is 1.449 and von rises
        // to about 2.34.
        const double von = T * inst->tVbi + model->gamma * sarg;
        const double vgst = vgx - von;
        const double vdsat = std::max(vgst, 0.0);
        // Derivative of the threshold with respect to bulk bias, used for gmbs. It is zero once
        // the root has been clamped, which also avoids dividing by zero.
        const double arg = sarg > 0.0 ? model->gamma / (2.0 * sarg) : 0.0;
        const double beta = inst->tTransconductance, lambda = model->lambda;
        double cdrain = 0.0;
        inst->gm = inst->gds = inst->gmbs = 0.0;
        if (vgst > 0.0) {
            // The lambda factor applies in both regions, so the current does not jump where they
            // meet.
            const double betap = beta * (1.0 + lambda * vdsm);
            // Saturation or linear region. With beta = 2, lambda = 0 and vgst = 2, a vdsm of 5
            // gives 2 * 4 * 0.5 = 4 A, and a vdsm of 1 gives 2 * 1 * 1.5 = 3 A with gm = 2 and gds
            // = 2. At vdsm = vgst both formulas yield 4 A.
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
        // The mode sign returns the channel current to the real drain, and the bulk-drain junction
        // current is taken off. When charges are integrated, the gate-drain charge current is
        // subtracted further down as well.
        inst->cd = inst->mode * cdrain - inst->cbd;

        // A plain DC iteration skips the charges. The small-signal setup pass needs them for the
        // capacitances it leaves to AC, and the transient operating point for the starting
        // charges.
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
                // Seeds the previous-step currents before the integration calls, because those
                // calls leave new values in the same s0 slots, from where they are read back
                // below.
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
        // A limited step forces another iteration, except for a device marked off while the mode
        // holds it in its initial state; counting it then would block convergence for no reason.
        if (check == 1 && (!off || !(mode & (CktMode::InitFixed | CktMode::InitSmallSig)))) ++head->nonConvergenceCount;
        // Saved in n-channel polarity, as passVoltages delivered them. vgd and vgb are not stored
        // because they follow from these four.
        s0[st + VMOS_ST_VBS] = vbs;
        s0[st + VMOS_ST_VBD] = vbd;
        s0[st + VMOS_ST_VGS] = vgs;
        s0[st + VMOS_ST_VDS] = vds;

        mos::MosLoadTerms t{};
        // Runs before the gate terms are assigned, so the values set below are the ones that reach
        // loadStamp. Each ceq term is the constant part of a linearised branch: its charge current
        // less conductance times voltage.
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

// Evaluates the shared stamp at s = j omega with omega from the circuit. It depends on a preceding
// load having left capacitances and conductances in the instance.
int vmos_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<VmosModel, VmosInstance>(models, ckt, [&](VmosModel* model, VmosInstance* inst) {
        smallSignal(model, inst, 0.0, ckt->omega, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        // The cached terminal currents belong to an earlier frequency point, so they are marked
        // stale and vmos_AcCurrents recomputes them on the next request.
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

// Computes AC terminal currents on demand and keeps them for later queries. It runs the same
// small-signal stamp as the matrix load but sends it to a summing sink, so reported currents agree
// with the solved equations.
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
// Guards the length of the table only. Two swapped entries would still compile and answer one
// query with another quantity, so the order has to be kept by hand when ids are added.
static_assert(std::size(kVmosAskIds) == VMOS_QBS - VMOS_PWR + 1);

int vmos_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    VmosInstance* inst = reinterpret_cast<VmosInstance*>(gen);
    const VmosModel* model = reinterpret_cast<const VmosModel*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    // Translates the id by its distance from VMOS_PWR, so that the common MOS query code can serve
    // it.
    const int which = mos::sharedAskId(id, VMOS_PWR, kVmosAskIds, static_cast<int>(std::size(kVmosAskIds)));
    // Polarity times the multiplier: turns the internal current of one device into the real
    // current of all parallel ones.
    const double Tm = model->type * mfac(inst);
    const double* s0 = ckt->states[0];
    // A query may come before state vectors exist; charges and charge currents then read as zero.
    auto state = [&](int k) { return s0 ? s0[inst->gen.firstState + k] : 0.0; };
    const bool tran = ckt->analysisKind == AnalysisKindTran;
    // The gate-drain charge current is already in cd (the load takes it out of
    // the drain's), so the source's current carries it back.
    auto currents = [&](double* c) {
        c[0] = Tm * inst->cd;
        // In both branches the four currents add up to zero, since each charge current leaves one
        // terminal and enters another. A term added to one entry needs its counterpart in a second
        // one.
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
    // A negative code means the request was not a terminal quantity, so it goes on to the shared
    // instance outputs.
    if (rc >= 0) return rc;
    return mos::askShared<VmosInstance, VMOS_ST_QGS, VMOS_ST_QGD, VMOS_ST_QGB, VMOS_ST_QBD, VMOS_ST_QBS>(
        ckt, inst, model->type, which, value);
}

// Adds up resistor, channel and flicker noise per instance. Parallel devices are uncorrelated, so
// their powers add and the multiplier scales each source linearly.
int vmos_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<VmosModel, VmosInstance>(models, ckt, [&](VmosModel* model, VmosInstance* inst) {
        const double M = mfac(inst), t = inst->temp;
        GENinstance* g = &inst->gen;
        const double rd = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->dNode, t, M * inst->drainConductance, g);
        const double rs = ana_NoiseThermalSource(ckt, inst->sNodePrime, inst->sNode, t, M * inst->sourceConductance, g);
        const double id = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->sNodePrime, t,
                                                 M * (2.0 / 3.0) * std::fabs(inst->gm), g);
        // Power proportional to kf * |cd|^af with a 1/f spectrum. The floor of 1e-38 keeps the
        // logarithm finite at zero drain current; with af = 1 the source is then just kf * 1e-38.
        const double flicker = ana_NoisePowerLawSource(
            ckt, inst->dNodePrime, inst->sNodePrime,
            M * model->kf * std::exp(model->af * std::log(std::max(std::fabs(inst->cd), 1e-38))), -1.0, g);
        const double rg = ana_NoiseThermalSource(ckt, inst->gNodePrime, inst->gNode, t, M * model->gateConductance, g);
        const double sum = rd + rs + id + flicker + rg;
        // Powers are accumulated across instances here, before the square roots below; adding the
        // amplitudes instead would overstate the total.
        if (total) *total += sum;
        // The slot order, with the sum fifth and the gate resistor last, has to agree with the
        // names in mosNoiseSources and with numNoiseSources.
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

// Connects the parameter tables and the functions above to the simulator's device interface. The
// struct sizes must be those of the real instance and model types, since the functions cast the
// generic pointers to them.
struct VMOS_dev : SPICEdev {
    VMOS_dev() {
        DEVpublic.name = "VMOS";
        DEVpublic.description = "Vertical MOSFET";
        DEVpublic.category = "Semi;MOS;vert";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = vmosTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(vmosInstanceParms));
        DEVpublic.instanceParms = vmosInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(vmosModelParms));
        DEVpublic.modelParms = vmosModelParms.data();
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
        // The flag positions go in as vbs, vds, vgs, which differs from the vds, vgs, vbs order of
        // the "ic" vector.
        DEVgetic = mos::getic<VmosModel, VmosInstance, ig("ic-vbs"), ig("ic-vds"), ig("ic-vgs")>;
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

// The table is built on the first call and lives until the program ends; later calls return the
// same pointer, so callers must not free it.
SPICEdev* vmos_InitTables() {
    static VMOS_dev device;
    return &device;
}

namespace {
// Registration passes the function rather than the device, so the table need not exist yet. The
// words nmos and pmos at level 17 select this model for elements with the letter M.
DeviceRegistration registerVmos(vmos_InitTables,
                                {.letter = 'M',
                                 .types = {{.word = "nmos", .level = 17}, {.word = "pmos", .level = 17}},
                                 .rules = std::nullopt});
}
