/*
 * Simulates a junction field-effect transistor: drain current from a square law with a doping-tail
 * correction, two gate diodes, and their depletion charges. Parameters land in the model and
 * instance records, setup reserves states, internal nodes and matrix elements, and the temperature
 * step turns the parameters into values at the device temperature. The load then evaluates the
 * device at each iteration and leaves currents and conductances in the instance, where the
 * small-signal, noise and query functions read them. Those functions therefore need a completed
 * load, and AC also needs the small-signal initialization pass that stores the gate capacitances.
 * Currents and conductances in the instance include the area but not the multiplier, and are in
 * n-channel sense; multiplier and polarity are applied on the way out.
 */
#include "devices/semi/Jfet.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "analysis/NoiseSources.h"
#include "devices/semi/SemiCharge.h"
#include "devices/semi/SemiLimit.h"
#include "devices/semi/SemiSupport.h"

namespace {

using namespace semi;

// Rows with DEV_FIELD ids read or write the record directly, while those with JFET_ ids pass
// through the switches in jfet_Param and jfet_Ask. "area" and "value" write the same field, so
// whichever is set last wins.
constexpr dev_Row kInstanceRows[] = {
    {"off", JFET_OFF, kInFlag, devunit::Unknown, 0, "start with zero junction voltages"},
    {"area", DEV_FIELD(JfetInstance, area), kIn, devunit::Unknown, 1, "area factor"},
    {"temp", JFET_TEMP, kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"ic", JFET_IC, IF_REALVEC | PARAM_SET_ASK, devunit::Unknown, 0, "initial conditions vds [vgs]"},
    {"value", DEV_FIELD(JfetInstance, area), kIn | kAlias | kMultiplierRow, devunit::Unknown, 1,
     "area factor, other keyword"},
    {"ic-vds", DEV_FIELD(JfetInstance, icVDS), kIn | kAlias, devunit::Volt, 0, "initial drain-source voltage"},
    {"ic-vgs", DEV_FIELD(JfetInstance, icVGS), kIn | kAlias, devunit::Volt, 0, "initial gate-source voltage"},
    dev_Row{"id", JFET_ID, kOut, devunit::Amp, 0, "drain current"}.noFlag(),
    dev_Row{"ig", JFET_IG, kOut, devunit::Amp, 0, "gate current"}.noFlag(),
    dev_Row{"is", JFET_IS, kOut, devunit::Amp, 0, "source current"}.noFlag(),
    dev_Row{"pwr", JFET_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"vgs_internal", JFET_VGS, kOut, devunit::Volt, 0, "internal gate-source voltage"}.noFlag(),
    dev_Row{"vgd_internal", JFET_VGD, kOut, devunit::Volt, 0, "internal gate-drain voltage"}.noFlag(),
    dev_Row{"gm", JFET_GM, kOut, devunit::Siemen, 0, "transconductance"}.noFlag(),
    dev_Row{"gds", JFET_GDS, kOut, devunit::Siemen, 0, "drain-source conductance"}.noFlag(),
    dev_Row{"ggs", JFET_GGS, kOut, devunit::Siemen, 0, "gate-source conductance"}.noFlag(),
    dev_Row{"ggd", JFET_GGD, kOut, devunit::Siemen, 0, "gate-drain conductance"}.noFlag(),
    dev_Row{"cgs", JFET_CGS, kOut, devunit::Farad, 0, "gate-source capacitance"}.noFlag(),
    dev_Row{"cgd", JFET_CGD, kOut, devunit::Farad, 0, "gate-drain capacitance"}.noFlag(),
    {"dtemp", DEV_FIELD(JfetInstance, dtemp), kIn, devunit::Unknown, 0, "rise over the model temperature"},
    dev_MultiplierRow(),
    {"m", DEV_FIELD(JfetInstance, m), kIn, devunit::None, 1, "multiplier of this device"},
};
static_assert(std::size(kInstanceRows) == 22);

constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kNoiseRow = kIn | kAlias | kNoBias;

// The record keeps the flag of T_MEASURED after those of the stored
// parameters, so every flag is placed by number.
constexpr dev_Row kModelRows[] = {
    dev_Row{"njf", JFET_MOD_NJF, kInFlag, devunit::Unknown, 0, "n-channel"}.flagAt(0),
    dev_Row{"pjf", JFET_MOD_PJF, kInFlag, devunit::Unknown, 0, "p-channel"}.flagAt(1),
    dev_Row{"tnom", JFET_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature (Celsius)"}.flagAt(2),
    dev_Row{"vt0", DEV_FIELD(JfetModel, vt0), kIn, devunit::Unknown, -2, "threshold voltage"}.flagAt(3),
    dev_Row{"vto", DEV_FIELD(JfetModel, vt0), kIn | kAlias, devunit::Unknown, -2, "threshold voltage, other keyword"}
        .sameFlagAs("vt0"),
    dev_Row{"beta", DEV_FIELD(JfetModel, beta), kIn, devunit::Unknown, 1e-4, "transconductance parameter"}.flagAt(4),
    dev_Row{"lambda", DEV_FIELD(JfetModel, lambda), kIn, devunit::Unknown, 0, "channel-length modulation"}.flagAt(5),
    dev_Row{"rd", DEV_FIELD(JfetModel, rd), kIn, devunit::Unknown, 0, "drain resistance (ohm)"}.flagAt(6),
    dev_Row{"rs", DEV_FIELD(JfetModel, rs), kIn, devunit::Unknown, 0, "source resistance (ohm)"}.flagAt(7),
    dev_Row{"cgs", DEV_FIELD(JfetModel, cgs), kCapRow, devunit::Unknown, 0, "zero-bias gate-source capacitance"}.flagAt(
        8),
    dev_Row{"cgd", DEV_FIELD(JfetModel, cgd), kCapRow, devunit::Unknown, 0, "zero-bias gate-drain capacitance"}.flagAt(
        9),
    dev_Row{"pb", DEV_FIELD(JfetModel, pb), kIn, devunit::Unknown, 1, "gate junction potential"}.flagAt(10),
    dev_Row{"is", DEV_FIELD(JfetModel, is), kIn, devunit::Unknown, 1e-14, "gate junction saturation current"}.flagAt(
        11),
    dev_Row{"fc", DEV_FIELD(JfetModel, fc), kCapRow, devunit::Unknown, 0.5,
            "forward-bias depletion capacitance coefficient"}
        .flagAt(12),
    dev_Row{"xti", DEV_FIELD(JfetModel, xti), kIn, devunit::Unknown, 3, "saturation-current temperature exponent"}
        .flagAt(13),
    dev_Row{"n", DEV_FIELD(JfetModel, n), kIn, devunit::Unknown, 1, "gate junction emission coefficient"}.flagAt(14),
    dev_Row{"m", DEV_FIELD(JfetModel, m), kIn, devunit::Unknown, 0.5, "gate junction grading coefficient"}.flagAt(15),
    dev_Row{"kf", DEV_FIELD(JfetModel, kf), kNoiseRow, devunit::Unknown, 0, "flicker-noise coefficient"}.flagAt(16),
    dev_Row{"af", DEV_FIELD(JfetModel, af), kNoiseRow, devunit::Unknown, 1, "flicker-noise exponent"}.flagAt(17),
    dev_Row{"betaTce", DEV_FIELD(JfetModel, betaTce), kIn, devunit::Unknown, 0, "beta temperature coefficient"}.flagAt(
        18),
    dev_Row{"b", DEV_FIELD(JfetModel, b), kIn, devunit::Unknown, 1, "doping-tail parameter"}.flagAt(19),
    dev_Row{"T_MEASURED", JFET_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature, other keyword"}
        .flagAt(22),
    dev_Row{"t_abs", DEV_FIELD(JfetModel, tAbs), kIn | kAlias, devunit::Unknown, 0,
            "absolute model temperature (Celsius)"}
        .flagAt(20),
    dev_Row{"t_rel_global", DEV_FIELD(JfetModel, tRelGlobal), kIn | kAlias, devunit::Unknown, 0,
            "rise over the circuit temperature"}
        .flagAt(21),
};
static_assert(std::size(kModelRows) == 24);

// Being constinit, both tables are ready before any dynamic initialization, so the registration
// object at the end of the file cannot run ahead of them.
constinit auto jfetInstanceParms = dev_Table<JfetInstance>(kInstanceRows);
constinit auto jfetModelParms = dev_Table<JfetModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* jfetTerminals[] = {"d", "g", "s"};
// The order must match n[0] to n[4] in jfet_Noise, where the fifth entry is the sum of the other
// four.
const char* jfetNoiseSources[] = {"rd", "rs", "id", "1overf", ""};
IFcurrentInfo jfetCurrents[] = {
    {"d", 0, 0, JFET_ID, 0, 1, 1},
    {"g", 0, 0, JFET_IG, 0, 1, 1},
    {"s", 0, 0, JFET_IS, 0, 1, 1},
};
int32_t jfetChargeStates[] = {JFET_ST_QGD, JFET_ST_QGS};

// Ids below PARAM_ID_PRIVATE go to the generic setter for plain real fields; the cases below need
// a conversion or touch more than one field.
int jfet_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    JfetInstance* inst = reinterpret_cast<JfetInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case JFET_TEMP: return setInstanceCelsius(inst, value, ig("temp"));
    case JFET_OFF: inst->off = static_cast<uint8_t>(value->scalar.integer & 1); return 0;
    // The vector fills vds first, then vgs, and marks the flags of the scalar keywords, so
    // jfet_Getic treats both spellings as given and leaves the values alone.
    case JFET_IC: return setIcVector(value, {&inst->icVDS, &inst->icVGS}, inst->given, {ig("ic-vds"), ig("ic-vgs")});
    default: return E_BADPARM;
    }
}

int jfet_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    JfetModel* model = reinterpret_cast<JfetModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    switch (id) {
    case JFET_MOD_TNOM:
        model->tnom = value->scalar.real + kCelsius;
        // The keywords tnom and T_MEASURED share this id, so both raise the tnom flag, which is
        // the one jfet_Temperature tests.
        model->given[mg("tnom")] = 1;
        return 0;
    case JFET_MOD_NJF:
    case JFET_MOD_PJF:
        // A zero value changes nothing: njf=0 does not make the device p-channel. When both flags
        // are set, the last one decides.
        if (value->scalar.integer) model->type = id == JFET_MOD_NJF ? 1 : -1;
        return 0;
    default: return E_BADPARM;
    }
}

int jfet_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    JfetModel* model = reinterpret_cast<JfetModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    switch (id) {
    case JFET_MOD_TNOM: dev_SetReal(value, model->tnom - kCelsius); return 0;
    // Both polarity answers come from the one type field, so at most one of them is 1, and both
    // are 0 while no polarity has been set.
    case JFET_MOD_NJF: dev_SetInteger(value, model->type == 1); return 0;
    case JFET_MOD_PJF: dev_SetInteger(value, model->type == -1); return 0;
    default: return E_BADPARM;
    }
}

int jfet_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* ckt, int* states) {
    auto perModel = [&](JfetModel* model) {
        // A model without njf or pjf becomes n-channel here. Later code multiplies by the type, so
        // a value other than 1 or -1 would scale results instead of only flipping signs.
        if (model->type != 1 && model->type != -1) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<JfetModel, JfetInstance>(
        models, ckt, perModel, [&](JfetModel* model, JfetInstance* inst) -> int {
            // Each instance owns a block of JFET_STATES consecutive slots starting here; the load
            // addresses its voltages, charges and charge currents relative to firstState.
            inst->gen.firstState = *states;
            *states += JFET_STATES;
            // Without a series resistance the internal node is the terminal itself, which saves an
            // equation. The resistor stamps then fall on a single matrix position, and they add
            // nothing because jfet_Temperature sets the conductance to 0 for a zero resistance.
            if (model->rs == 0.0)
                inst->sourcePrime = inst->source;
            else if (int rc = internalNode(ckt, &inst->gen, "source", &inst->sourcePrime))
                return rc;
            if (model->rd == 0.0)
                inst->drainPrime = inst->drain;
            else if (int rc = internalNode(ckt, &inst->gen, "drain", &inst->drainPrime))
                return rc;
            const int d = inst->drain, g = inst->gate, s = inst->source, dp = inst->drainPrime, sp = inst->sourcePrime;
            // Row and column of each element, in the order of the JFET_ element enumerators. The
            // col, rowIsDp and rowIsSp tables in jfet_AcCurrents repeat this layout, so a change
            // here has to be made there too.
            const int rc[JFET_ELEMENTS][2] = {{d, dp}, {g, dp},  {g, sp}, {s, sp}, {dp, d}, {dp, g},  {dp, sp}, {sp, g},
                                              {sp, s}, {sp, dp}, {d, d},  {g, g},  {s, s},  {dp, dp}, {sp, sp}};
            for (int e = 0; e < JFET_ELEMENTS; ++e)
                if (!element(ckt, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
            return 0;
        });
}

int jfet_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    // What the instances take from their model's step.
    double modelTemp = 0.0, t0 = 0.0, pbo = 0.0, cjfact = 0.0, xfc = 0.0;
    // Runs before the instances of its model and leaves its results in the captured locals above.
    // These hold one model's values at a time, so the instance step must not be separated from it.
    auto perModel = [&](JfetModel* model) {
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[mg("tnom")]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        // Later assignments win: t_rel_global adds a rise to the circuit temperature, t_abs
        // replaces the result entirely, and an instance's own temp overrides both further down.
        modelTemp = head->temperature;
        if (g[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (g[mg("t_abs")]) modelTemp = model->tAbs + kCelsius;
        t0 = model->tnom;
        const double vt0n = kKoverQ * t0, fact1 = t0 / kRefTemp;
        // The gate potential is given at tnom. This group works back to its value pbo at kRefTemp,
        // from which the instance step moves forward to the device temperature with the same
        // formula.
        const double gargN = -bandGap(t0) / (2.0 * kBoltz * t0) + 1.3454442398941469e20;
        const double pbfact1 = -2.0 * vt0n * (1.5 * std::log(fact1) + kCharge * gargN);
        pbo = (model->pb - pbfact1) / fact1;
        const double gmaold = (model->pb - pbo) / pbo;
        // Removes the capacitance change between kRefTemp and tnom. The instance step multiplies
        // by the matching factor for its own temperature, so at temp equal to tnom the two cancel
        // and cgsT equals cgs.
        cjfact = 1.0 / (1.0 + model->m * (4e-4 * (t0 - kRefTemp) - gmaold));
        // The saturation current stands in the denominator inside the logarithm of vcrit, so it
        // must stay above zero. The replacement is written into the model itself.
        if (model->is <= 0.0) {
            ckt_AddWarning(ckt, "Model '%s': parameter IS must be >0. Using 1e-30", model->gen.name);
            model->is = 1e-30;
        }
        model->drainConductance = model->rd != 0.0 ? 1.0 / model->rd : 0.0;
        model->sourceConductance = model->rs != 0.0 ? 1.0 / model->rs : 0.0;
        // At fc = 1 the logarithm of 1 - fc below would be infinite, and above 1 it would not
        // exist.
        if (model->fc > 0.9999) {
            ckt_AddWarning(ckt, "Model '%s': Parameter FC limited to 0.9999", model->gen.name);
            model->fc = 0.9999;
        }
        xfc = std::log(1.0 - model->fc);
        // Constants of the linear capacitance used above fc times the gate potential: depCapF2 is
        // (1-fc)^(1+m). With fc = 0.5 and m = 0.5, depCapF2 is 0.5^1.5 = 0.3536 and depCapF3 is 1
        // - 0.75 = 0.25.
        model->depCapF2 = std::exp((1.0 + model->m) * xfc);
        model->depCapF3 = 1.0 - model->fc * (1.0 + model->m);
        if (model->pb == model->vt0) {
            // bFactor = (1 - b) / (pb - vto) has no value.
            ckt_AddError(ckt, "Model '%s': PB must differ from VTO", model->gen.name);
            return dev_SkipInstances;
        }
        // With the default b = 1 this is zero and the drain current reduces to the plain square
        // law.
        model->bFactor = (1.0 - model->b) / (model->pb - model->vt0);
        return 0;
    };
    return dev_ForEachInstance<JfetModel, JfetInstance>(
        models, head, perModel, [&](JfetModel* model, JfetInstance* inst) -> int {
            ckt_ApplyInstanceDefaults(&inst->gen);
            // dtemp counts only when the instance has no temp of its own. The given flag stays
            // clear, so a later call recomputes the temperature and follows a changed circuit
            // temperature.
            if (!inst->given[ig("temp")]) inst->temp = modelTemp + inst->dtemp;
            const double temp = inst->temp, vt = kKoverQ * temp, ratio = temp / t0;
            // Both factors are 1 at the nominal temperature, where ratio is 1, so satCurT then
            // equals the model's is.
            inst->satCurT =
                model->is * std::exp((ratio - 1.0) * 1.11 / (model->n * vt)) * std::pow(ratio, model->xti / model->n);
            const double fact2 = temp / kRefTemp;
            const double gargT = -bandGap(temp) / (2.0 * kBoltz * temp) + 1.3454442398941469e20;
            const double pbfact = -2.0 * vt * (1.5 * std::log(fact2) + kCharge * gargT);
            inst->gatePotT = fact2 * pbo + pbfact;
            const double gmanew = (inst->gatePotT - pbo) / pbo;
            const double cjfact1 = 1.0 + model->m * (4e-4 * (temp - kRefTemp) - gmanew);
            inst->cgsT = model->cgs * cjfact * cjfact1;
            inst->cgdT = model->cgd * cjfact * cjfact1;
            // Boundary between the two capacitance formulas in gateCharge. It moves with the
            // temperature-adjusted potential, so it has to be computed after gatePotT.
            inst->depCapV = model->fc * inst->gatePotT;
            // Charge per unit of zero-bias capacitance accumulated up to depCapV, the starting
            // value of the upper branch in gateCharge. For a potential of 1 V, fc = 0.5 and m =
            // 0.5 it is (1 - 0.7071) / 0.5 = 0.586. At m = 1 the power form would divide by zero,
            // so its logarithmic limit is used.
            inst->depCapF1 = model->m != 1.0
                                 ? inst->gatePotT * (1.0 - std::exp((1.0 - model->m) * xfc)) / (1.0 - model->m)
                                 : -inst->gatePotT * xfc;
            // Junction voltage handed to the voltage limiting in the load. For vt = 0.02585 V and
            // a saturation current of 1e-14 A it is about 0.73 V.
            inst->vcrit = vt * std::log(vt / (kSqrt2 * inst->satCurT));
            // betaTce acts as roughly a percentage per degree: with betaTce = -0.5 and a rise of
            // 100 degrees, beta is multiplied by 1.01^-50, about 0.61.
            inst->betaT = model->beta * std::pow(1.01, (temp - t0) * model->betaTce);
            return 0;
        });
}

// Depletion charge and capacitance of one gate diode.
void gateCharge(double v, double cz, const JfetModel* model, const JfetInstance* inst, double* q, double* cap) {
    const double pb = inst->gatePotT, mj = model->m;
    // The depletion law grows without bound as v nears pb, so from depCapV on a capacitance linear
    // in v takes over. Charge and capacitance agree at the boundary: with pb = 1, fc = 0.5 and m =
    // 0.5, both formulas give 1.414 times cz at v = 0.5.
    if (v < inst->depCapV) {
        const double s = 1.0 - v / pb;
        // sarg is s to the power -mj; the square root is a shortcut for the default grading of
        // 0.5. The charge on the next line needs a separate logarithmic form at mj = 1, where 1 -
        // mj would be a zero divisor.
        const double sarg = mj == 0.5 ? 1.0 / std::sqrt(s) : std::exp(-mj * std::log(s));
        *q = mj == 1.0 ? pb * cz * -std::log(s) : pb * cz * (1.0 - s * sarg) / (1.0 - mj);
        *cap = cz * sarg;
    } else {
        // The charge is the integral of the linear capacitance from depCapV to v added to the
        // charge already reached there. Any change to the capacitance needs the same change in
        // this integral, or the transient charge and its derivative would disagree.
        const double v0 = inst->depCapV;
        *q = cz *
             (inst->depCapF1 + (model->depCapF3 * (v - v0) + mj / (2.0 * pb) * (v * v - v0 * v0)) / model->depCapF2);
        *cap = cz * (model->depCapF3 + mj * v / pb) / model->depCapF2;
    }
}

inline void gateDiode(double v, double csat, double vtn, double gmin, double* g, double* i) {
    // Below -10 vtn the exponential is under 4.6e-5 and is dropped, leaving the reverse saturation
    // current. gmin stays in both branches, so the conductance does not vanish with the
    // exponential when the junction is off.
    if (v > -10.0 * vtn) {
        const double e = std::exp(v / vtn);
        *g = csat * e / vtn + gmin;
        *i = csat * (e - 1.0) + gmin * v;
    } else {
        *g = gmin;
        *i = gmin * v - csat;
    }
}

// The load reads vgd in the slot after vgs, stamps through the shared FET
// element order and integrates the gate charges with each current in the slot
// after its charge.
static_assert(int(JFET_D_DP) == FET_D_DP && int(JFET_G_DP) == FET_G_DP && int(JFET_G_SP) == FET_G_SP &&
              int(JFET_S_SP) == FET_S_SP && int(JFET_DP_D) == FET_DP_D && int(JFET_DP_G) == FET_DP_G &&
              int(JFET_DP_SP) == FET_DP_SP && int(JFET_SP_G) == FET_SP_G && int(JFET_SP_S) == FET_SP_S &&
              int(JFET_SP_DP) == FET_SP_DP && int(JFET_D_D) == FET_D_D && int(JFET_G_G) == FET_G_G &&
              int(JFET_S_S) == FET_S_S && int(JFET_DP_DP) == FET_DP_DP && int(JFET_SP_SP) == FET_SP_SP &&
              int(JFET_ELEMENTS) == FET_ELEMENTS);
static_assert(JFET_ST_VGD == JFET_ST_VGS + 1 && JFET_ST_CQGS == JFET_ST_QGS + 1 && JFET_ST_CQGD == JFET_ST_QGD + 1);

int jfet_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    // Ratio of the present time step to the previous one, for extrapolating the gate voltages from
    // earlier states. It is 0 when there is no previous step, which avoids a division by zero.
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 0.0;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    // Operating point of a transient started from user initial conditions: charges are computed
    // and stored as starting values but not integrated.
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    return dev_ForEachInstance<JfetModel, JfetInstance>(models, ckt, [&](JfetModel* model, JfetInstance* inst) -> int {
        // Voltages below are in n-channel sense and the threshold is used without the type factor,
        // so a p-channel model with vto = -2 also pinches off at an internal vgs of -2.
        const double t = model->type, vto = model->vt0, bF = model->bFactor, b = model->b, lambda = model->lambda;
        const int st = inst->gen.firstState;
        // The area scales conductances, currents and charges here; the multiplier waits until
        // fetLoadStamp, so the stored operating point describes one device.
        const double A = inst->area, vtn = model->n * kKoverQ * inst->temp;
        const double gdpr = model->drainConductance * A, gspr = model->sourceConductance * A;
        const double betaA = inst->betaT * A, csat = inst->satCurT * A;
        // Starts as not converged, so the iteration counts as unconverged below unless
        // fetGateVoltages clears it.
        int32_t check = 1;
        double vgs, vgd;
        fetGateVoltages(ckt, inst, mode, uicOp, xfact, t, vtn, inst->vcrit, vto, s0 + st + JFET_ST_VGS,
                        s1 + st + JFET_ST_VGS, s2 + st + JFET_ST_VGS, &vgs, &vgd, &check);
        const double vds = vgs - vgd;
        double ggs, igs, ggd, igd;
        gateDiode(vgs, csat, vtn, ckt->gmin, &ggs, &igs);
        gateDiode(vgd, csat, vtn, ckt->gmin, &ggd, &igd);
        double cg = igs + igd;

        // These stay zero when the channel is pinched off; the gate diodes still conduct.
        double cdrain = 0.0, gm = 0.0, gds = 0.0;
        if (vds >= 0.0) {
            const double vgst = vgs - vto;
            if (vgst > 0.0) {
                const double betap = betaA * (1.0 + lambda * vds);
                // Saturation. With beta = 1e-4, vto = -2, b = 1, lambda = 0, vgs = 0 and vds = 5,
                // vgst is 2, the current is 1e-4 * 4 = 0.4 mA and gm is 0.4 mS.
                if (vds > vgst) {
                    gm = betap * vgst * (3.0 * bF * vgst + 2.0 * b);
                    const double cpart = vgst * vgst * (bF * vgst + b);
                    cdrain = betap * cpart;
                    gds = lambda * betaA * cpart;
                } else {
                    // Linear region. For the same device at vds = 1, apart is 2 and cpart is 1 *
                    // (-1 + 2 * 2) = 3, giving 0.3 mA. At vds = vgst, cpart equals the saturation
                    // value, so the current has no step between the regions.
                    const double apart = 2.0 * b + 3.0 * bF * (vgst - vds);
                    const double cpart = vds * (vds * (bF * vds - b) + vgst * apart);
                    cdrain = betap * cpart;
                    gm = betap * vds * (apart + 3.0 * bF * vgst);
                    gds = betap * (vgst - vds) * apart + betaA * lambda * cpart;
                }
            }
        } else {
            // With vds negative the drain acts as the source, so vgd drives the channel and the
            // current changes sign. The factor 1 - lambda * vds still grows with the size of vds.
            const double vgdt = vgd - vto;
            if (vgdt > 0.0) {
                const double betap = betaA * (1.0 - lambda * vds);
                if (vgdt + vds >= 0.0) {
                    const double apart = 2.0 * b + 3.0 * bF * (vgdt + vds);
                    const double cpart = vds * (vgdt * apart + vds * (bF * vds + b));
                    cdrain = betap * cpart;
                    gm = betap * vds * (apart + 3.0 * bF * vgdt);
                    // gds is the derivative at fixed vgs. As vgd is vgs - vds, raising vds also
                    // lowers vgd, which contributes the -gm term. With the values used for the
                    // forward case, vgd = 0 and vds = -1 give -0.3 mA, gm = -0.2 mS and gds = 0.4
                    // mS.
                    gds = betap * (vgdt + vds) * apart - betaA * lambda * cpart - gm;
                } else {
                    gm = -betap * vgdt * (2.0 * b + 3.0 * bF * vgdt);
                    const double cpart = vgdt * vgdt * (bF * vgdt + b);
                    cdrain = -betap * cpart;
                    gds = betaA * lambda * cpart - gm;
                }
            }
        }
        // igd flows from the gate out through the drain, so it is subtracted from the current
        // entering there. The source current is never stored; it follows as -(cd + cg).
        double cd = cdrain - igd;

        if ((mode & (CktMode::Tran | CktMode::Ac | CktMode::InitSmallSig)) || uicOp) {
            double qgs, qgd, capgs, capgd;
            gateCharge(vgs, inst->cgsT * A, model, inst, &qgs, &capgs);
            gateCharge(vgd, inst->cgdT * A, model, inst, &qgd, &capgd);
            s0[st + JFET_ST_QGS] = qgs;
            s0[st + JFET_ST_QGD] = qgd;
            if (!uicOp) {
                // The small-signal pass only records the capacitances and leaves before the stamp,
                // so gm, gds, ggs and ggd keep the values of the last full load. No other place
                // here sets capgs and capgd, hence cgs and cgd queries report the last such pass.
                if (mode & CktMode::InitSmallSig) {
                    inst->capgs = capgs;
                    inst->capgd = capgd;
                    return 0;
                }
                // Has to come after the charges are in s0 and before the currents and conductances
                // are stored and stamped below.
                if (int rc = semi_IntegrateGateCharges(ckt, s0, s1, st + JFET_ST_QGS, st + JFET_ST_QGD,
                                                       mode & CktMode::InitTran, capgs, capgd, ggs, ggd, cg, cd, igd))
                    return rc;
            }
        }
        // With fixed initialization from user initial conditions, a failed check is not counted.
        if (!((mode & CktMode::InitFixed) && (mode & CktMode::Uic)) && check == 1) ++ckt->nonConvergenceCount;
        s0[st + JFET_ST_VGS] = vgs;
        s0[st + JFET_ST_VGD] = vgd;
        inst->cg = cg;
        inst->cd = cd;
        inst->gm = gm;
        inst->gds = gds;
        inst->ggs = ggs;
        inst->ggd = ggd;
        // A new operating point makes the cached AC terminal currents stale.
        inst->acValid = 0;

        fetLoadStamp(ckt, inst, mfac(inst), t, vgs, vgd, vds, cg, cd, igd, gm, gds, ggs, ggd, gdpr, gspr);
        return 0;
    });
}

// The small-signal admittance at s = (sr, si) through sink(element, re, im).
template <class Sink>
void smallSignal(const JfetModel* model, const JfetInstance* inst, double sr, double si, Sink&& sink) {
    const double M = mfac(inst), A = inst->area;
    const double gdpr = model->drainConductance * A, gspr = model->sourceConductance * A;
    const double gm = inst->gm, gds = inst->gds, ggs = inst->ggs, ggd = inst->ggd;
    const double cgs = inst->capgs, cgd = inst->capgd;
    // A conductance g in parallel with a capacitance c has the admittance g + s * c, split here
    // into real and imaginary parts. The multiplier enters here, so callers must not apply it to
    // these values again.
    auto put = [&](int e, double g, double c) { sink(e, M * (g + sr * c), M * si * c); };
    put(JFET_D_DP, -gdpr, 0);
    put(JFET_G_DP, -ggd, -cgd);
    put(JFET_G_SP, -ggs, -cgs);
    put(JFET_S_SP, -gspr, 0);
    put(JFET_DP_D, -gdpr, 0);
    // The channel current gm * vgs + gds * vds enters at d' and leaves at s', which makes the
    // matrix unsymmetric. Each row and each column of the full stamp sums to zero; a changed term
    // needs its counterparts changed so that this still holds.
    put(JFET_DP_G, gm - ggd, -cgd);
    put(JFET_DP_SP, -gds - gm, 0);
    put(JFET_SP_G, -ggs - gm, -cgs);
    put(JFET_SP_S, -gspr, 0);
    put(JFET_SP_DP, -gds, 0);
    put(JFET_D_D, gdpr, 0);
    put(JFET_G_G, ggd + ggs, cgd + cgs);
    put(JFET_S_S, gspr, 0);
    put(JFET_DP_DP, gdpr + gds + ggd, cgd);
    put(JFET_SP_SP, gspr + gds + gm + ggs, cgs);
}

int jfet_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<JfetModel, JfetInstance>(models, ckt, [&](JfetModel* model, JfetInstance* inst) {
        smallSignal(model, inst, 0.0, ckt->omega, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        // The next solution belongs to another frequency, so the terminal currents have to be
        // worked out again when asked for.
        inst->acValid = 0;
        return 0;
    });
}

int jfet_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<JfetModel, JfetInstance>(models, ckt, [&](JfetModel* model, JfetInstance* inst) {
        // The complex frequency may have a real part, which turns the capacitances into additional
        // conductance; the AC load is the case of a zero real part.
        smallSignal(model, inst, s->real, s->imag, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        return 0;
    });
}

// Drain and source AC currents into the device: the rows of d' and s' of the
// admittance (or the series resistance) times the AC solution.
void jfet_AcCurrents(CKTdeviceInterface* ckt, const JfetModel* model, JfetInstance* inst) {
    // Drain, gate and source queries at one frequency share a single evaluation; the flag is
    // cleared by the DC and AC loads.
    if (inst->acValid) return;
    const int dp = inst->drainPrime, sp = inst->sourcePrime, d = inst->drain, s = inst->source, g = inst->gate;
    const int col[JFET_ELEMENTS] = {dp, dp, sp, sp, d, g, sp, g, s, dp, d, g, s, dp, sp};
    const bool rowIsDp[JFET_ELEMENTS] = {0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0};
    const bool rowIsSp[JFET_ELEMENTS] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1};
    double dr = 0, di = 0, sr = 0, si = 0;
    smallSignal(model, inst, 0.0, ckt->omega, [&](int e, double yr, double yi) {
        const double vr = solution(ckt->rhs, col[e]), vi = solution(ckt->irhs, col[e]);
        if (rowIsDp[e]) {
            dr += yr * vr - yi * vi;
            di += yr * vi + yi * vr;
        }
        if (rowIsSp[e]) {
            sr += yr * vr - yi * vi;
            si += yr * vi + yi * vr;
        }
    });
    const double M = mfac(inst), A = inst->area;
    // With a separate internal node, the d' row also contains the series resistor and sums to zero
    // in a solved circuit, so it says nothing about the terminal current. The voltage drop across
    // the resistor gives it instead. smallSignal is not involved here, so the multiplier is
    // applied explicitly.
    if (dp != d) {
        const double gdpr = model->drainConductance * A * M;
        dr = gdpr * (solution(ckt->rhs, d) - solution(ckt->rhs, dp));
        di = gdpr * (solution(ckt->irhs, d) - solution(ckt->irhs, dp));
    }
    if (sp != s) {
        const double gspr = model->sourceConductance * A * M;
        sr = gspr * (solution(ckt->rhs, s) - solution(ckt->rhs, sp));
        si = gspr * (solution(ckt->irhs, s) - solution(ckt->irhs, sp));
    }
    inst->acDrainRe = dr;
    inst->acDrainIm = di;
    inst->acSourceRe = sr;
    inst->acSourceIm = si;
    inst->acValid = 1;
}

int jfet_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    JfetInstance* inst = reinterpret_cast<JfetInstance*>(gen);
    const JfetModel* model = reinterpret_cast<const JfetModel*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const double M = mfac(inst), t = model->type;
    const bool ac = ckt->analysisKind == kAnalysisAc;
    const double* s0 = ckt->states[0];
    switch (id) {
    case JFET_OFF: dev_SetInteger(value, inst->off); return 0;
    case JFET_TEMP: dev_SetReal(value, inst->temp - kCelsius); return 0;
    case JFET_ID:
    case JFET_IG:
    case JFET_IS:
        if (ac) {
            jfet_AcCurrents(ckt, model, inst);
            if (id == JFET_ID) dev_SetComplex(value, inst->acDrainRe, inst->acDrainIm);
            if (id == JFET_IS) dev_SetComplex(value, inst->acSourceRe, inst->acSourceIm);
            // The gate current is what balances the other two, since the three terminal currents
            // add up to zero.
            if (id == JFET_IG)
                dev_SetComplex(value, -(inst->acDrainRe + inst->acSourceRe), -(inst->acDrainIm + inst->acSourceIm));
            return 0;
        }
        // The type restores the real direction of current for a p-channel device.
        dev_SetReal(value, id == JFET_ID   ? M * t * inst->cd
                           : id == JFET_IG ? M * t * inst->cg
                                           : -M * t * (inst->cd + inst->cg));
        return 0;
    case JFET_PWR: {
        if (ac) return E_ASKPOWER;
        auto V = [&](int n) { return solution(ckt->rhsOld, n); };
        // Sum of terminal voltage times entering current, taken from the previous solution vector.
        // A drain current of 0.4 mA at 5 V with gate and source at 0 V gives 2 mW. The stored
        // currents are in n-channel sense, so the p-channel result is negated next.
        double p = M * (inst->cd * V(inst->drain) + inst->cg * V(inst->gate) - (inst->cd + inst->cg) * V(inst->source));
        if (model->type == -1) p = -p;
        dev_SetReal(value, p);
        return 0;
    }
    // State vectors may not exist yet when a query arrives; the answer is then 0.
    case JFET_VGS: dev_SetReal(value, s0 ? t * s0[inst->gen.firstState + JFET_ST_VGS] : 0.0); return 0;
    case JFET_VGD: dev_SetReal(value, s0 ? t * s0[inst->gen.firstState + JFET_ST_VGD] : 0.0); return 0;
    case JFET_GM: dev_SetReal(value, M * inst->gm); return 0;
    case JFET_GDS: dev_SetReal(value, M * inst->gds); return 0;
    case JFET_GGS: dev_SetReal(value, M * inst->ggs); return 0;
    case JFET_GGD: dev_SetReal(value, M * inst->ggd); return 0;
    case JFET_CGS: dev_SetReal(value, M * inst->capgs); return 0;
    case JFET_CGD: dev_SetReal(value, M * inst->capgd); return 0;
    default: return E_BADPARM;
    }
}

int jfet_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<JfetModel, JfetInstance>(models, ckt, [&](JfetModel* model, JfetInstance* inst) {
        const double M = mfac(inst), A = inst->area, T = inst->temp;
        GENinstance* g = &inst->gen;
        double n[5];
        n[0] = ana_NoiseThermalSource(ckt, inst->drainPrime, inst->drain, T, model->drainConductance * A * M, g);
        n[1] = ana_NoiseThermalSource(ckt, inst->sourcePrime, inst->source, T, model->sourceConductance * A * M, g);
        // Channel thermal noise acts like a conductance of two thirds of gm. The magnitude is
        // needed because gm is negative when the channel runs in reverse.
        n[2] = ana_NoiseThermalSource(ckt, inst->drainPrime, inst->sourcePrime, T,
                                      0.6666666666666666 * std::fabs(inst->gm) * M, g);
        n[3] =
            ana_NoisePowerLawSource(ckt, inst->drainPrime, inst->sourcePrime,
                                    model->kf * std::pow(std::max(std::fabs(inst->cd), 1e-38), model->af) * M, -1.0, g);
        n[4] = n[0] + n[1] + n[2] + n[3];
        if (total) *total += n[4];
        // The sources are summed as powers, and the square root is taken only for the stored
        // values; total accumulates the power itself.
        for (int k = 0; k < 5; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(n[k]))) return static_cast<int>(E_NOMEM);
        return 0;
    });
}

int jfet_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<JfetModel, JfetInstance>(models, ckt, [&](JfetModel*, JfetInstance* inst) {
        const double vs = solution(ckt->rhs, inst->source);
        // Only values the user did not give are taken from the solution. The given flags are not
        // raised, so another call refreshes them.
        if (!inst->given[ig("ic-vds")]) inst->icVDS = solution(ckt->rhs, inst->drain) - vs;
        if (!inst->given[ig("ic-vgs")]) inst->icVGS = solution(ckt->rhs, inst->gate) - vs;
        return 0;
    });
}

struct JFET_dev : SPICEdev {
    JFET_dev() {
        DEVpublic.name = "JFET";
        DEVpublic.description = "JFET";
        DEVpublic.numTerminals = 3;
        DEVpublic.terminalNames = jfetTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(jfetInstanceParms));
        DEVpublic.instanceParms = jfetInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(jfetModelParms));
        DEVpublic.modelParms = jfetModelParms.data();
        DEVparam = jfet_Param;
        DEVmodParam = jfet_ModParam;
        DEVask = jfet_Ask;
        DEVmodAsk = jfet_ModAsk;
        DEVsetup = jfet_Setup;
        // Pole-zero analysis uses the same nodes and elements as the other analyses, so it shares
        // their setup.
        DEVpzSetup = jfet_Setup;
        DEVtemperature = jfet_Temperature;
        DEVload = jfet_Load;
        DEVacLoad = jfet_AcLoad;
        DEVnoise = jfet_Noise;
        DEVpzLoad = jfet_PzLoad;
        DEVtrunc = num_TruncateCharges;
        DEVgetic = jfet_Getic;
        DEVinstSize = static_cast<int32_t>(sizeof(JfetInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(JfetModel));
        numCurrents = 3;
        currents = jfetCurrents;
        // Counts only the two charges listed in jfetChargeStates, not the larger state block that
        // jfet_Setup reserves per instance.
        numStates = 2;
        stateOffsets = jfetChargeStates;
        numNoiseSources = 5;
        noiseSourceNames = jfetNoiseSources;
    }
};

}  // namespace

SPICEdev* jfet_InitTables() {
    // Built on the first call; later calls return the same object, so callers must not delete it.
    static JFET_dev device;
    return &device;
}

namespace {
// Constructed during program start-up, tying the letter J and the model words njf and pjf at level
// 1 to this device. The model word alone does not set the polarity in this table; that comes
// through the njf and pjf parameters.
DeviceRegistration registerJfet(jfet_InitTables, {.letter = 'J',
                                                  .types = {{.word = "njf", .level = 1}, {.word = "pjf", .level = 1}},
                                                  .rules = std::nullopt});
}
