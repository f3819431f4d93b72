/*
 * Models a three-terminal GaAs MESFET for a SPICE-style circuit simulator. Setup gives each
 * instance its state slots, internal nodes and matrix elements, and the temperature pass fills in
 * defaults and derived model values. After that, each load turns the gate voltages into diode,
 * channel and charge currents and stamps them. The load leaves its currents and conductances in
 * the instance and its voltages and charges in the state vector, where the AC, pole-zero, noise,
 * convergence and query routines read them. Stored values use n-channel signs and describe one
 * device; the model type and the multiplier are applied when stamping or reporting.
 */
#include "devices/semi/Mesfet.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "analysis/AuxSolve.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/NoiseSources.h"
#include "devices/semi/SemiCharge.h"
#include "devices/semi/SemiLimit.h"
#include "devices/semi/SemiSupport.h"

namespace {

using namespace semi;

constexpr double kVt = 0.02586418638455146;  // kT/q at 300.15 K: the device has no temperature

// Two rows share the keyword "cgd": a lookup by keyword takes the first
// (the gate-drain current, 20013); the capacitance stays reachable by id.
constexpr dev_Row kInstanceRows[] = {
    {"off", MES_OFF, kInFlag, devunit::Unknown, 0, "start off"},
    {"area", DEV_FIELD(MesInstance, area), kIn, devunit::Unknown, 1, "area factor"},
    {"value", DEV_FIELD(MesInstance, area), kIn | kMultiplierRow, devunit::Unknown, 1, "area factor, other keyword"},
    {"ic-vds", DEV_FIELD(MesInstance, icVDS), kIn | kAlias, devunit::Volt, 0, "initial drain-source voltage"},
    {"ic-vgs", DEV_FIELD(MesInstance, icVGS), kIn | kAlias, devunit::Volt, 0, "initial gate-source voltage"},
    {"ic", MES_IC, kInVec, devunit::Unknown, 0, "initial conditions vds [vgs]"},
    dev_Row{"ig", MES_IG, kOut, devunit::Amp, 0, "gate current"}.noFlag(),
    dev_Row{"id", MES_ID, kOut, devunit::Amp, 0, "drain current"}.noFlag(),
    dev_Row{"is", MES_IS, kOut, devunit::Amp, 0, "source current"}.noFlag(),
    dev_Row{"pwr", MES_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"dnode", MES_DNODE, kOutInt, devunit::Unknown, 0, "drain node number"}.noFlag(),
    dev_Row{"gnode", MES_GNODE, kOutInt, devunit::Unknown, 0, "gate node number"}.noFlag(),
    dev_Row{"snode", MES_SNODE, kOutInt, devunit::Unknown, 0, "source node number"}.noFlag(),
    dev_Row{"dprimenode", MES_DPRIMENODE, kOutInt, devunit::Unknown, 0, "internal drain node number"}.noFlag(),
    dev_Row{"sprimenode", MES_SPRIMENODE, kOutInt, devunit::Unknown, 0, "internal source node number"}.noFlag(),
    dev_Row{"vgs_internal", MES_VGS, kOut, devunit::Volt, 0, "internal gate-source voltage"}.noFlag(),
    dev_Row{"vgd_internal", MES_VGD, kOut, devunit::Volt, 0, "internal gate-drain voltage"}.noFlag(),
    dev_Row{"cgd", MES_IGD, kOut, devunit::Farad, 0, "gate-drain current"}.noFlag(),
    dev_Row{"gm", MES_GM, kOut, devunit::None, 0, "transconductance"}.noFlag(),
    dev_Row{"gds", MES_GDS, kOut, devunit::Siemen, 0, "drain-source conductance"}.noFlag(),
    dev_Row{"ggs", MES_GGS, kOut, devunit::Siemen, 0, "gate-source conductance"}.noFlag(),
    dev_Row{"ggd", MES_GGD, kOut, devunit::Siemen, 0, "gate-drain conductance"}.noFlag(),
    dev_Row{"cgs", MES_CGS, kOut, devunit::Farad, 0, "gate-source capacitance"}.noFlag(),
    dev_Row{"cgd", MES_CGD, kOut, devunit::Farad, 0, "gate-drain capacitance"}.noFlag(),
    dev_MultiplierRow(),
    {"m", DEV_FIELD(MesInstance, m), kIn | kAlias | kMultiplierRow, devunit::None, 1, "second multiplier"},
};
// The row count is pinned so that adding or dropping a row stops the build until the number here
// is changed with it.
static_assert(std::size(kInstanceRows) == 26);

// The keywords vto and vbi write the same field and share the same given flag as vt0 and pb, so a
// parameter counts as given whichever of its two spellings the netlist uses.
constexpr dev_Row kModelRows[] = {
    {"nmf", MES_MOD_NMF, kInFlag, devunit::Unknown, 0, "n-channel"},
    {"pmf", MES_MOD_PMF, kInFlag, devunit::Unknown, 0, "p-channel"},
    {"vt0", DEV_FIELD(MesModel, vt0), kIn, devunit::Unknown, -2, "pinch-off voltage"},
    dev_Row{"vto", DEV_FIELD(MesModel, vt0), kIn | kAlias, devunit::Unknown, -2, "pinch-off voltage, other keyword"}
        .sameFlagAs("vt0"),
    {"alpha", DEV_FIELD(MesModel, alpha), kIn, devunit::Unknown, 2, "saturation voltage parameter (1/V)"},
    {"beta", DEV_FIELD(MesModel, beta), kIn, devunit::Unknown, 0.0025, "transconductance parameter"},
    {"lambda", DEV_FIELD(MesModel, lambda), kIn, devunit::Unknown, 0, "channel-length modulation"},
    {"b", DEV_FIELD(MesModel, b), kIn, devunit::Unknown, 0.3, "doping-tail factor"},
    {"rd", DEV_FIELD(MesModel, rd), kIn, devunit::Unknown, 0, "drain resistance"},
    {"rs", DEV_FIELD(MesModel, rs), kIn, devunit::Unknown, 0, "source resistance"},
    {"cgs", DEV_FIELD(MesModel, cgs), kIn | kNoBias, devunit::Unknown, 0, "zero-bias gate-source capacitance"},
    {"cgd", DEV_FIELD(MesModel, cgd), kIn | kNoBias, devunit::Unknown, 0, "zero-bias gate-drain capacitance"},
    {"pb", DEV_FIELD(MesModel, pb), kIn | kNoBias, devunit::Unknown, 1, "gate junction built-in potential"},
    dev_Row{"vbi", DEV_FIELD(MesModel, pb), kIn | kNoBias, devunit::Unknown, 1, "built-in potential, other keyword"}
        .sameFlagAs("pb"),
    {"is", DEV_FIELD(MesModel, is), kIn, devunit::Unknown, 1e-14, "gate junction saturation current"},
    {"fc", DEV_FIELD(MesModel, fc), kIn, devunit::Unknown, 0.5, "forward-bias depletion coefficient (not used)"},
    {"kf", DEV_FIELD(MesModel, kf), kIn | kAlias | kNoBias, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(MesModel, af), kIn | kAlias | kNoBias, devunit::Unknown, 1, "flicker-noise exponent"},
};
static_assert(std::size(kModelRows) == 18);

// Constant initialisation means both tables are complete before any dynamic initialiser, such as
// the device registration at the end, can run.
constinit auto mesInstanceParms = dev_Table<MesInstance>(kInstanceRows);
constinit auto mesModelParms = dev_Table<MesModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }

const char* mesTerminals[] = {"d", "g", "s"};
// The order must match the array n[] filled in mes_Noise: the two resistors, the channel, flicker
// noise and, under the empty name, their total.
const char* mesNoiseSources[] = {"rd", "rs", "id", "1overf", ""};
// Each terminal current is tied to the query id that mes_Ask answers for it.
IFcurrentInfo mesCurrents[] = {
    {"d", 0, 0, MES_ID, 0, 1, 1},
    {"g", 0, 0, MES_IG, 0, 1, 1},
    {"s", 0, 0, MES_IS, 0, 1, 1},
};
// Only the two gate charges are listed; the junction voltages and charge currents also live in the
// state vector but are not in this array.
int32_t mesChargeStates[] = {MES_ST_QGD, MES_ST_QGS};

// Ids below PARAM_ID_PRIVATE stand for plain fields and take the generic path; the remaining ids
// need code of their own. The ic vector fills both initial voltages and is passed the given-flag
// positions of ic-vds and ic-vgs, the same flags mes_Getic tests before it overwrites those
// voltages.
int mes_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    MesInstance* inst = reinterpret_cast<MesInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case MES_OFF: inst->off = value->scalar.integer; return 0;
    case MES_IC: return setIcVector(value, {&inst->icVDS, &inst->icVGS}, inst->given, {ig("ic-vds"), ig("ic-vgs")});
    default: return E_BADPARM;
    }
}

int mes_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    MesModel* model = reinterpret_cast<MesModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    if (id != MES_MOD_NMF && id != MES_MOD_PMF) return E_BADPARM;
    // A flag set to zero changes nothing, so switching nmf off does not make the model p-channel.
    // If both flags are set, the later one wins.
    if (value->scalar.integer) model->type = id == MES_MOD_NMF ? 1 : -1;
    return 0;
}

// The two type flags are not stored; they are derived from type. A type that is neither 1 nor -1
// therefore reads as 0 for both, until mes_Setup turns it into 1.
int mes_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    MesModel* model = reinterpret_cast<MesModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    if (id == MES_MOD_NMF)
        dev_SetInteger(value, model->type == 1);
    else if (id == MES_MOD_PMF)
        dev_SetInteger(value, model->type == -1);
    else
        return E_BADPARM;
    return 0;
}

// Runs before any load, because it fixes the state offsets and element pointers that the other
// routines index. It is registered for pole-zero setup as well as for ordinary setup.
int mes_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* ckt, int* states) {
    auto perModel = [&](MesModel* model) {
        if (model->type != 1 && model->type != -1) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<MesModel, MesInstance>(
        models, ckt, perModel, [&](MesModel* model, MesInstance* inst) -> int {
            // The instance claims a block of MES_STATES consecutive slots, and every MES_ST offset
            // is relative to its start. With *states at 40, firstState becomes 40 and the next
            // instance starts MES_STATES further on.
            inst->gen.firstState = *states;
            *states += MES_STATES;
            // An internal node exists only behind a nonzero resistance. Without one, the primed
            // node is the terminal itself, and the zero conductance set in mes_Temperature makes
            // the resistor's stamps add nothing.
            if (model->rs == 0.0)
                inst->sourcePrime = inst->source;
            else if (int rc = internalNode(ckt, &inst->gen, "source", &inst->sourcePrime))
                return rc;
            if (model->rd == 0.0)
                inst->drainPrime = inst->drain;
            else if (int rc = internalNode(ckt, &inst->gen, "drain", &inst->drainPrime))
                return rc;
            const int d = inst->drain, g = inst->gate, s = inst->source, dp = inst->drainPrime, sp = inst->sourcePrime;
            // Row and column of each matrix element, in the order of the MES element enumeration.
            // The column array in mes_AcCurrents repeats the second entry of each pair, so a
            // reordering has to be made in both places.
            const int rc[MES_ELEMENTS][2] = {{d, dp}, {g, dp},  {g, sp}, {s, sp}, {dp, d}, {dp, g},  {dp, sp}, {sp, g},
                                             {sp, s}, {sp, dp}, {d, d},  {g, g},  {s, s},  {dp, dp}, {sp, sp}};
            for (int e = 0; e < MES_ELEMENTS; ++e)
                if (!element(ckt, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
            return 0;
        });
}

// Defaults must be applied first, since the conductances, the critical voltage and the pb test all
// read parameters the user may have left out. A zero resistance gives a zero conductance rather
// than a division by zero.
int mes_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [&](MesModel* model) {
        ckt_ApplyModelDefaults(&model->gen);
        model->drainConductance = model->rd != 0.0 ? 1.0 / model->rd : 0.0;
        model->sourceConductance = model->rs != 0.0 ? 1.0 / model->rs : 0.0;
        // Critical junction voltage handed to the voltage step in mes_Load. With the default is of
        // 1e-14 A it is 0.025864 * ln(0.025864 / 1.414e-14), about 0.73 V. It uses the unscaled
        // saturation current, so all instances of the model share one value.
        model->vcrit = kVt * std::log(kVt / (kSqrt2 * model->is));
        // At exactly 0.5 that root is zero and is divided by, and below 0.5 its argument is
        // negative. The 0.5 is the same voltage at which mes_GateCharge caps its junction voltage.
        if (model->pb <= 0.5) {
            // The gate charge takes sqrt(1 - 0.5 / pb) in forward bias.
            ckt_AddError(ckt, "Model '%s': PB must be greater than 0.5", model->gen.name);
            return dev_SkipInstances;
        }
        return 0;
    };
    return dev_ForEachInstance<MesModel, MesInstance>(models, head, perModel, [](MesModel*, MesInstance* inst) {
        ckt_ApplyInstanceDefaults(&inst->gen);
        return 0;
    });
}

}  // namespace

// The smoothed gate charge: charge and its two partial capacitances.
void mes_GateCharge(double va, double vb, double pb, double vcap, double vto, double czgs, double czgd, double* q,
                    double* cgsNew, double* cgdNew) {
    const double dv = va - vb;
    // Rounds the corner of max(va, vb) over a width of vcap, so that charge and capacitances stay
    // smooth when drain and source swap roles. veff1 is the soft maximum and veff2 the soft
    // minimum. For va = 0, vb = -3 and vcap = 0.5 the root is 3.041, giving veff1 = 0.021 and
    // veff2 = -3.021.
    const double veroot = std::sqrt(dv * dv + vcap * vcap);
    const double veff1 = (va + vb + veroot) / 2.0;
    const double veff2 = veff1 - veroot;
    // A second soft maximum, now of veff1 and the pinch-off voltage, keeps the depletion charge
    // from changing much below pinch-off. The constant is 0.2 squared: at veff1 = vto the root is
    // 0.2 and vnew lies 0.1 V above vto.
    const double vnroot = std::sqrt((veff1 - vto) * (veff1 - vto) + 0.04000000000000001);
    double vnew = (veff1 + vto + vnroot) / 2.0;
    double ext = 0.0;
    // Above 0.5 V the square-root law is replaced by its tangent, which avoids the singularity at
    // pb. For pb = 1 the slope is 1 / sqrt(0.5) = 1.414, so vnew = 0.7 is cut to 0.5 and adds ext
    // = 0.283.
    if (vnew >= 0.5) {
        ext = (vnew - 0.5) / std::sqrt(1.0 - 0.5 / pb);
        vnew = 0.5;
    }
    // With vnew capped, qroot stops at sqrt(1 - 0.5 / pb). Its inverse is then exactly the slope
    // of ext, so the capacitances below hold on both sides of the cap without a separate case.
    const double qroot = std::sqrt(1.0 - vnew / pb);
    *q = czgs * (2.0 * pb * (1.0 - qroot) + ext) + czgd * veff2;
    // Chain rule for the two capacitances: par1 is the derivative of vnew by veff1, while cplus
    // and cminus are the derivatives of veff1 by va and by vb. For veff2 these two trade places,
    // which is why the czgd terms use them crossed. They sum to one, and at va = vb each is one
    // half.
    const double par1 = (1.0 + (veff1 - vto) / vnroot) / 2.0;
    const double cplus = (1.0 + dv / veroot) / 2.0;
    const double cminus = cplus - dv / veroot;
    *cgsNew = czgs / qroot * par1 * cplus + czgd * cminus;
    *cgdNew = czgs / qroot * par1 * cminus + czgd * cplus;
}

namespace {

// Gives current and conductance of one gate junction, with gmin in parallel. mes_Load calls it
// once for gate-source and once for gate-drain.
inline void gateDiode(double v, double csat, double gmin, double* g, double* i) {
    // The limit is -5 * kVt, where the exponential has fallen below 0.0068. Under it the current
    // is just -csat plus the gmin part, and the conductance is the chord i / v rather than the
    // slope. At v = -1 this gives g = gmin + csat and i = -(gmin + csat). The division cannot meet
    // v = 0 here.
    if (v > -0.12932093192275732) {
        const double e = std::exp(v / kVt);
        *g = csat * e / kVt + gmin;
        *i = gmin * v + csat * (e - 1.0);
    } else {
        *g = gmin - csat / v;
        *i = *g * v;
    }
}

// The load reads vgd in the slot after vgs, stamps through the shared FET
// element order and integrates the gate charges with each current in the slot
// after its charge.
static_assert(int(MES_D_DP) == FET_D_DP && int(MES_G_DP) == FET_G_DP && int(MES_G_SP) == FET_G_SP &&
              int(MES_S_SP) == FET_S_SP && int(MES_DP_D) == FET_DP_D && int(MES_DP_G) == FET_DP_G &&
              int(MES_DP_SP) == FET_DP_SP && int(MES_SP_G) == FET_SP_G && int(MES_SP_S) == FET_SP_S &&
              int(MES_SP_DP) == FET_SP_DP && int(MES_D_D) == FET_D_D && int(MES_G_G) == FET_G_G &&
              int(MES_S_S) == FET_S_S && int(MES_DP_DP) == FET_DP_DP && int(MES_SP_SP) == FET_SP_SP &&
              int(MES_ELEMENTS) == FET_ELEMENTS);
static_assert(MES_ST_VGD == MES_ST_VGS + 1 && MES_ST_CQGS == MES_ST_QGS + 1 && MES_ST_CQGD == MES_ST_QGD + 1);

// For each instance this picks the junction voltages, evaluates both diodes and the channel, adds
// the gate charge currents when the mode calls for them, then saves and stamps the result. The
// order matters, because the charge step is handed the currents and conductances computed before
// it. A small-signal pass leaves early and stamps nothing.
int mes_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    // Ratio of the present time step to the previous one, passed to fetGateVoltages with the two
    // earlier states. Steps of 2 ns after 1 ns give 2; with no previous step it is 0 instead of a
    // division by zero.
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 0.0;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    // Marks the operating point before a transient that starts from user-supplied initial
    // conditions. Charges are computed in that case but not integrated.
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    return dev_ForEachInstance<MesModel, MesInstance>(models, ckt, [&](MesModel* model, MesInstance* inst) -> int {
        const double t = model->type, vto = model->vt0, alpha = model->alpha, lambda = model->lambda, bb = model->b;
        const int st = inst->gen.firstState;
        const double A = inst->area;
        // Currents and conductances scale with area here; the multiplier is left to the stamp, so
        // the values stored in the instance are for a single device.
        const double csat = model->is * A, betaA = model->beta * A;
        const double gdpr = model->drainConductance * A, gspr = model->sourceConductance * A;
        // Starts pessimistic: unless fetGateVoltages clears it, the iteration is counted as not
        // converged near the end of the load.
        int32_t check = 1;
        double vgs, vgd;
        fetGateVoltages(ckt, inst, mode, uicOp, xfact, t, kVt, model->vcrit, vto, s0 + st + MES_ST_VGS,
                        s1 + st + MES_ST_VGS, s2 + st + MES_ST_VGS, &vgs, &vgd, &check);
        double ggs, igs, ggd, igd;
        gateDiode(vgs, csat, ckt->gmin, &ggs, &igs);
        gateDiode(vgd, csat, ckt->gmin, &ggd, &igd);
        // Taken before the charge integration is handed ggs and ggd, so that mes_ConvTest can
        // choose between the junction conductances alone and the final ones.
        inst->ggsJ = ggs;
        inst->ggdJ = ggd;
        double cg = igs + igd;
        const double vds = vgs - vgd;
        double cdrain = 0.0, gm = 0.0, gds = 0.0;
        // Normal direction, controlled by vgs. At or below pinch-off the current and both
        // derivatives stay zero; only the diodes conduct.
        if (vds >= 0.0) {
            const double vgst = vgs - vto;
            if (vgst > 0.0) {
                const double lfact = 1.0 + lambda * vds, prod = betaA * lfact * vgst;
                const double denom = 1.0 + bb * vgst, inv = 1.0 / denom;
                // The cubic 1 - (1 - alpha * vds / 3)^3 carries the current from zero to
                // saturation. With alpha = 2 the limit is 1.5 V; at vds = 0.75 afact is 0.5 and
                // the factor 0.875. At the limit the factor reaches 1 with zero slope, so current
                // and conductance join the saturated branch without a jump.
                if (vds < 3.0 / alpha) {
                    const double afact = 1.0 - alpha * vds / 3.0;
                    const double lfact2 = 1.0 - afact * afact * afact;
                    cdrain = prod * vgst * inv * lfact2;
                    // Derivative of vgst^2 / (1 + b * vgst), which is vgst * (denom + 1) /
                    // denom^2; one vgst is already in prod. For b = 0.3 and vgst = 1, denom is
                    // 1.3, the current factor 0.769 and the slope factor 1.361.
                    gm = (denom + 1.0) * prod * inv * inv * lfact2;
                    // Product rule over the two factors that depend on vds: lambda comes from the
                    // length modulation and afact^2 * alpha from the cubic.
                    gds = inv * betaA * vgst * vgst * (lfact2 * lambda + afact * afact * alpha * lfact);
                } else {
                    cdrain = prod * vgst * inv;
                    gm = (denom + 1.0) * prod * inv * inv;
                    gds = inv * lambda * betaA * vgst * vgst;
                }
            }
        } else {
            // With vds negative, drain and source trade roles: vgd controls the channel and the
            // current is negative. lfact still grows with the size of vds, because vds is
            // subtracted.
            const double vgdt = vgd - vto;
            if (vgdt > 0.0) {
                const double lfact = 1.0 - lambda * vds, nprod = -betaA * lfact * vgdt;
                const double denom = 1.0 + bb * vgdt, inv = 1.0 / denom;
                if (-vds < 3.0 / alpha) {
                    const double afact = 1.0 + alpha * vds / 3.0;
                    const double lfact2 = 1.0 - afact * afact * afact;
                    cdrain = nprod * vgdt * inv * lfact2;
                    gm = (denom + 1.0) * nprod * inv * inv * lfact2;
                    // The derivatives are still taken by vgs and vds, although the channel follows
                    // vgd = vgs - vds. Raising vds at fixed vgs lowers vgd, which brings in the
                    // extra -gm. Since gm is negative in this branch, the term adds to the
                    // conductance.
                    gds = (lfact2 * lambda + afact * afact * alpha * lfact) * inv * betaA * vgdt * vgdt - gm;
                } else {
                    cdrain = nprod * vgdt * inv;
                    gm = (denom + 1.0) * nprod * inv * inv;
                    gds = inv * lambda * betaA * vgdt * vgdt - gm;
                }
            }
        }
        // Current into the drain: the gate-drain diode current enters at the gate and leaves here,
        // so it is subtracted. The source current follows as -(cd + cg).
        double cd = cdrain - igd;

        if ((mode & (CktMode::Tran | CktMode::InitSmallSig)) || uicOp) {
            const double czgs = model->cgs * A, czgd = model->cgd * A, vcap = 1.0 / alpha;
            const double vgs1 = s1[st + MES_ST_VGS], vgd1 = s1[st + MES_ST_VGD];
            double q1, q2, q3, q4, capgs, capgd, c1, c2;
            // The total charge is evaluated at all four pairings of the new and previous vgs and
            // vgd, so that its change can be divided between the two junctions. Only the
            // capacitances from the first call, at the new voltages, are kept; c1 and c2 are
            // overwritten and ignored.
            mes_GateCharge(vgs, vgd, model->pb, vcap, vto, czgs, czgd, &q1, &capgs, &capgd);
            mes_GateCharge(vgs1, vgd, model->pb, vcap, vto, czgs, czgd, &q2, &c1, &c2);
            mes_GateCharge(vgs, vgd1, model->pb, vcap, vto, czgs, czgd, &q3, &c1, &c2);
            mes_GateCharge(vgs1, vgd1, model->pb, vcap, vto, czgs, czgd, &q4, &c1, &c2);
            // At the first transient point both histories start from the same total q1. The next
            // two lines only add increments to them.
            if (mode & CktMode::InitTran) s1[st + MES_ST_QGS] = s1[st + MES_ST_QGD] = q1;
            // The share of each junction is its own voltage change averaged over the old and new
            // value of the other voltage. With q1..q4 = 10, 7, 8, 6 the source side gains 2.5 and
            // the drain side 1.5, together 4 = q1 - q4, so no charge is created or lost by the
            // split.
            s0[st + MES_ST_QGS] = s1[st + MES_ST_QGS] + 0.5 * (q1 - q2 + q3 - q4);
            s0[st + MES_ST_QGD] = s1[st + MES_ST_QGD] + 0.5 * (q1 + q2 - q3 - q4);
            if (!uicOp) {
                // For small-signal work the charge slots are reused to hold the capacitances,
                // which smallSignal reads. The early return leaves the voltages, currents and
                // conductances of the last full load in place.
                if (mode & CktMode::InitSmallSig) {
                    s0[st + MES_ST_QGS] = capgs;
                    s0[st + MES_ST_QGD] = capgd;
                    return 0;
                }
                if (int rc = semi_IntegrateGateCharges(ckt, s0, s1, st + MES_ST_QGS, st + MES_ST_QGD,
                                                       mode & CktMode::InitTran, capgs, capgd, ggs, ggd, cg, cd, igd))
                    return rc;
            }
        }
        // The exception is the pass that holds initially-off devices while user initial conditions
        // are in force; there a limited voltage is not counted.
        if (!((mode & CktMode::InitFixed) && (mode & CktMode::Uic)) && check == 1) ++ckt->nonConvergenceCount;
        s0[st + MES_ST_VGS] = vgs;
        s0[st + MES_ST_VGD] = vgd;
        inst->cg = cg;
        inst->cd = cd;
        inst->igd = igd;
        inst->gm = gm;
        inst->gds = gds;
        inst->ggs = ggs;
        inst->ggd = ggd;
        // A new bias makes the cached AC currents stale.
        inst->acValid = 0;
        fetLoadStamp(ckt, inst, mfac(inst), t, vgs, vgd, vds, cg, cd, igd, gm, gds, ggs, ggd, gdpr, gspr);
        return 0;
    });
}

// Builds the linearised device once for three callers, passing each element's admittance g + s * c
// to sink as real part g + sr * c and imaginary part si * c. Each row and each column of the stamp
// sums to zero, so a voltage common to all nodes drives no current; any changed entry needs a
// matching change elsewhere. It relies on the conductances of the last load and the capacitances
// of the small-signal pass.
template <class Sink>
void smallSignal(const MesModel* model, const MesInstance* inst, const double* s0, double sr, double si, Sink&& sink) {
    const double M = mfac(inst), A = inst->area;
    const double gdpr = model->drainConductance * A, gspr = model->sourceConductance * A;
    const double gm = inst->gm, gds = inst->gds, ggs = inst->ggs, ggd = inst->ggd;
    const double cgs = s0[inst->gen.firstState + MES_ST_QGS], cgd = s0[inst->gen.firstState + MES_ST_QGD];
    auto put = [&](int e, double g, double c) { sink(e, M * (g + sr * c), M * si * c); };
    put(MES_D_DP, -gdpr, 0);
    put(MES_G_DP, -ggd, -cgd);
    put(MES_G_SP, -ggs, -cgs);
    put(MES_S_SP, -gspr, 0);
    put(MES_DP_D, -gdpr, 0);
    put(MES_DP_G, gm - ggd, -cgd);
    put(MES_DP_SP, -gds - gm, 0);
    put(MES_SP_G, -ggs - gm, -cgs);
    put(MES_SP_S, -gspr, 0);
    put(MES_SP_DP, -gds, 0);
    put(MES_D_D, gdpr, 0);
    put(MES_G_G, ggd + ggs, cgd + cgs);
    put(MES_S_S, gspr, 0);
    put(MES_DP_DP, gdpr + gds + ggd, cgd);
    put(MES_SP_SP, gspr + gds + gm + ggs, cgs);
}

int mes_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<MesModel, MesInstance>(models, ckt, [&](MesModel* model, MesInstance* inst) {
        smallSignal(model, inst, ckt->states[0], 0.0, ckt->omega, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        // The next solution belongs to a new frequency, so terminal currents cached from the
        // previous one must be recomputed.
        inst->acValid = 0;
        return 0;
    });
}

// Same stamp as the AC load, but at a general complex frequency: the real part of s multiplies the
// capacitances into the real entries.
int mes_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<MesModel, MesInstance>(models, ckt, [&](MesModel* model, MesInstance* inst) {
        smallSignal(model, inst, ckt->states[0], s->real, s->imag, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        return 0;
    });
}

// Finds the drain and source phasors by multiplying matrix rows by the solution, and caches them
// until the next load clears acValid. Queries for several terminals at one frequency thus share
// one evaluation.
void mes_AcCurrents(CKTdeviceInterface* ckt, const MesModel* model, MesInstance* inst) {
    if (inst->acValid) return;
    const int dp = inst->drainPrime, sp = inst->sourcePrime, d = inst->drain, s = inst->source, g = inst->gate;
    const int col[MES_ELEMENTS] = {dp, dp, sp, sp, d, g, sp, g, s, dp, d, g, s, dp, sp};
    // Selects the elements in the internal drain row (0) and internal source row (1); -1 skips the
    // rest.
    const int8_t rowOf[MES_ELEMENTS] = {-1, -1, -1, -1, 0, 0, 0, 1, 1, 1, -1, -1, -1, 0, 1};
    double re[2] = {0, 0}, im[2] = {0, 0};
    smallSignal(model, inst, ckt->states[0], 0.0, ckt->omega, [&](int e, double yr, double yi) {
        const int r = rowOf[e];
        if (r < 0) return;
        const double vr = solution(ckt->rhs, col[e]), vi = solution(ckt->irhs, col[e]);
        re[r] += yr * vr - yi * vi;
        im[r] += yr * vi + yi * vr;
    });
    const double M = mfac(inst), A = inst->area;
    // With a drain resistor the internal node's row sums to about zero in a solved circuit, so the
    // terminal current is taken through the resistor instead. Without one the row sum is already
    // the terminal current. The source side works the same way.
    if (dp != d) {
        const double gd = model->drainConductance * A * M;
        re[0] = gd * (solution(ckt->rhs, d) - solution(ckt->rhs, dp));
        im[0] = gd * (solution(ckt->irhs, d) - solution(ckt->irhs, dp));
    }
    if (sp != s) {
        const double gs = model->sourceConductance * A * M;
        re[1] = gs * (solution(ckt->rhs, s) - solution(ckt->rhs, sp));
        im[1] = gs * (solution(ckt->irhs, s) - solution(ckt->irhs, sp));
    }
    inst->acDrainRe = re[0];
    inst->acDrainIm = im[0];
    inst->acSourceRe = re[1];
    inst->acSourceIm = im[1];
    inst->acValid = 1;
}

int mes_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    MesInstance* inst = reinterpret_cast<MesInstance*>(gen);
    const MesModel* model = reinterpret_cast<const MesModel*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const double M = mfac(inst), t = model->type;
    const bool ac = ckt->analysisKind == kAnalysisAc;
    const double* s0 = ckt->states[0];
    // State values read as zero while no state vector has been allocated.
    auto state = [&](int k) { return s0 ? s0[inst->gen.firstState + k] : 0.0; };
    switch (id) {
    case MES_OFF: dev_SetInteger(value, inst->off); return 0;
    case MES_ID:
    case MES_IG:
    case MES_IS:
        if (ac) {
            mes_AcCurrents(ckt, model, inst);
            if (id == MES_ID) dev_SetComplex(value, inst->acDrainRe, inst->acDrainIm);
            if (id == MES_IS) dev_SetComplex(value, inst->acSourceRe, inst->acSourceIm);
            // The gate phasor is not computed separately; it follows from the three terminal
            // currents summing to zero.
            if (id == MES_IG)
                dev_SetComplex(value, -(inst->acDrainRe + inst->acSourceRe), -(inst->acDrainIm + inst->acSourceIm));
            return 0;
        }
        dev_SetReal(value, id == MES_ID   ? t * M * inst->cd
                           : id == MES_IG ? M * inst->cg * t
                                          : -M * t * (inst->cd + inst->cg));
        return 0;
    case MES_PWR: {
        if (ac) return E_ASKPOWER;
        auto V = [&](int n) { return solution(ckt->rhsOld, n); };
        // Sum of terminal current times node voltage, with the source current as minus the other
        // two. The currents carry n-channel signs while the node voltages are real ones, hence the
        // sign change for a p-channel model.
        double p = M * (inst->cd * V(inst->drain) + inst->cg * V(inst->gate) - (inst->cd + inst->cg) * V(inst->source));
        if (model->type == -1) p = -p;
        dev_SetReal(value, p);
        return 0;
    }
    case MES_DNODE: dev_SetInteger(value, inst->drain); return 0;
    case MES_GNODE: dev_SetInteger(value, inst->gate); return 0;
    case MES_SNODE: dev_SetInteger(value, inst->source); return 0;
    case MES_DPRIMENODE: dev_SetInteger(value, inst->drainPrime); return 0;
    case MES_SPRIMENODE: dev_SetInteger(value, inst->sourcePrime); return 0;
    case MES_VGS: dev_SetReal(value, t * state(MES_ST_VGS)); return 0;
    case MES_VGD: dev_SetReal(value, t * state(MES_ST_VGD)); return 0;
    case MES_IGD: dev_SetReal(value, M * inst->igd); return 0;
    case MES_GM: dev_SetReal(value, M * inst->gm); return 0;
    case MES_GDS: dev_SetReal(value, M * inst->gds); return 0;
    case MES_GGS: dev_SetReal(value, M * inst->ggs); return 0;
    case MES_GGD: dev_SetReal(value, M * inst->ggd); return 0;
    case MES_CGS: dev_SetReal(value, M * state(MES_ST_QGS)); return 0;
    case MES_CGD: dev_SetReal(value, M * state(MES_ST_QGD)); return 0;
    default: return E_BADPARM;
    }
}

// The sources are independent, so their powers are summed into n[4] before any root is taken. Two
// powers of 9 and 16 are reported as 3 and 4 with a total of 5, not 7.
int mes_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    const bool powers = *ckt->oldMosNoiseRef;
    return dev_ForEachInstance<MesModel, MesInstance>(models, ckt, [&](MesModel* model, MesInstance* inst) {
        const double M = mfac(inst), A = inst->area, T = ckt->temperature;
        GENinstance* g = &inst->gen;
        double n[5];
        n[0] = ana_NoiseThermalSource(ckt, inst->drainPrime, inst->drain, T, model->drainConductance * A * M, g);
        n[1] = ana_NoiseThermalSource(ckt, inst->sourcePrime, inst->source, T, model->sourceConductance * A * M, g);
        // Channel noise is treated as thermal noise of a conductance of two thirds of gm. The
        // magnitude is needed because gm is negative when the device runs inverted.
        n[2] = ana_NoiseThermalSource(ckt, inst->drainPrime, inst->sourcePrime, T,
                                      0.6666666666666666 * std::fabs(inst->gm) * M, g);
        // Flicker power is kf * |cd|^af with a frequency exponent of -1. The current is raised to
        // af per device and only then multiplied by M, as M parallel devices add their noise
        // powers. The 1e-38 floor keeps the power function away from zero current.
        n[3] =
            ana_NoisePowerLawSource(ckt, inst->drainPrime, inst->sourcePrime,
                                    model->kf * std::pow(std::max(std::fabs(inst->cd), 1e-38), model->af) * M, -1.0, g);
        n[4] = n[0] + n[1] + n[2] + n[3];
        if (total) *total += n[4];
        for (int k = 0; k < 5; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, powers ? n[k] : std::sqrt(n[k])))
                return static_cast<int>(E_NOMEM);
        return 0;
    });
}

// Uses the last load's conductances to predict the gate and drain currents at the newly solved
// voltages, and compares them with the stored currents. The drain is tested only if the gate
// passes.
int mes_ConvTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double* s0 = head->states[0];
    const double reltol = *head->reltolRef, abstol = *head->abstolRef;
    const int rc =
        dev_ForEachInstance<MesModel, MesInstance>(models, head, [&](MesModel* model, MesInstance* inst) -> int {
            const double t = model->type;
            // Devices flagged off are held during this phase, so their mismatch says nothing about
            // convergence.
            if ((head->mode & CktMode::InitFixed) && inst->off) return 0;
            const int st = inst->gen.firstState;
            const bool capCond = ckt->options->useACcapCond;
            const double a = capCond ? inst->ggs : inst->ggsJ, b = capCond ? inst->ggd : inst->ggdJ;
            const double vg = solution(head->rhs, inst->gate);
            const double delvgs = t * (vg - solution(head->rhs, inst->sourcePrime)) - s0[st + MES_ST_VGS];
            const double delvgd = t * (vg - solution(head->rhs, inst->drainPrime)) - s0[st + MES_ST_VGD];
            // First-order prediction from the voltage changes. With cg = 1 uA, abstol = 1 pA and
            // reltol = 0.001 the tolerance is about 1 nA: a predicted change of 0.5 nA passes and
            // one of 2 nA fails.
            const double cghat = a * delvgs + b * delvgd + inst->cg;
            bool fail =
                std::fabs(cghat - inst->cg) >= abstol + reltol * std::max(std::fabs(cghat), std::fabs(inst->cg));
            if (!fail) {
                // The gate-drain term is subtracted because cd contains -igd; the gds term uses
                // the change in vds, which is delvgs - delvgd.
                const double cdhat = inst->gm * delvgs - b * delvgd + inst->gds * (delvgs - delvgd) + inst->cd;
                fail = std::fabs(cdhat - inst->cd) >= abstol + reltol * std::max(std::fabs(cdhat), std::fabs(inst->cd));
            }
            if (!fail) return 0;
            ++head->nonConvergenceCount;
            // One failure settles the result, so the walk stops unless every offender is to be
            // noted. The stop code is turned back into 0 below, since failure is signalled through
            // nonConvergenceCount.
            if (!reportAll) return kStopWalk;
            num_NoteNonConvergence(ckt, inst->gen.hostData, nullptr);
            return 0;
        });
    return rc == kStopWalk ? 0 : rc;
}

// Fills in only the initial voltages the user did not give, measured between the outer terminals
// rather than the internal nodes.
int mes_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<MesModel, MesInstance>(models, ckt, [&](MesModel*, MesInstance* inst) {
        const double vs = solution(ckt->rhs, inst->source);
        if (!inst->given[ig("ic-vds")]) inst->icVDS = solution(ckt->rhs, inst->drain) - vs;
        if (!inst->given[ig("ic-vgs")]) inst->icVGS = solution(ckt->rhs, inst->gate) - vs;
        return 0;
    });
}

// Connects the routines above to the simulator's device interface. The parameter, current, state
// and noise counts must agree with the arrays they stand beside.
struct MES_dev : SPICEdev {
    MES_dev() {
        DEVpublic.name = "MES";
        DEVpublic.description = "GaAs MESFET";
        DEVpublic.numTerminals = 3;
        DEVpublic.terminalNames = mesTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(mesInstanceParms));
        DEVpublic.instanceParms = mesInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(mesModelParms));
        DEVpublic.modelParms = mesModelParms.data();
        DEVparam = mes_Param;
        DEVmodParam = mes_ModParam;
        DEVask = mes_Ask;
        DEVmodAsk = mes_ModAsk;
        DEVsetup = mes_Setup;
        DEVpzSetup = mes_Setup;
        DEVtemperature = mes_Temperature;
        DEVload = mes_Load;
        DEVacLoad = mes_AcLoad;
        DEVnoise = mes_Noise;
        DEVpzLoad = mes_PzLoad;
        DEVtrunc = num_TruncateCharges;
        DEVconvTest = mes_ConvTest;
        DEVgetic = mes_Getic;
        DEVinstSize = static_cast<int32_t>(sizeof(MesInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(MesModel));
        numCurrents = 3;
        currents = mesCurrents;
        // Counts the entries of mesChargeStates, not the MES_STATES slots reserved for each
        // instance.
        numStates = 2;
        stateOffsets = mesChargeStates;
        numNoiseSources = 5;
        noiseSourceNames = mesNoiseSources;
    }
};

}  // namespace

SPICEdev* mes_InitTables() {
    // Built on the first call and kept for the life of the program, so every caller gets the same
    // object and nobody has to free it.
    static MES_dev device;
    return &device;
}

namespace {
// Registers at program start under letter Z with exactly three terminals and a mandatory model.
// Only the function pointer is handed over here, so the device table need not exist yet.
DeviceRegistration registerMes(
    mes_InitTables,
    {.letter = 'Z',
     .types = {{.word = "nmf", .level = 0, .letterDefault = true}, {.word = "pmf", .level = 0}},
     .rules = DeviceLetterRules{.maxTerminals = 3, .minTerminals = 3, .modelAccepted = true, .modelRequired = true}});
}
