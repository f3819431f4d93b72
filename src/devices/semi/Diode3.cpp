/*
 * Simulates a level 3 junction diode with bottom and sidewall junctions, series resistance,
 * breakdown, recombination and high injection. Setup reserves the inner node, state slots and
 * matrix entries; the temperature step then turns model parameters into per-area instance values,
 * which the load needs. The load evaluates current and charge at a limited voltage and leaves I,
 * G, Cslot, Qb, Qsw and gspr in the instance. The AC, pole-zero, noise, query and convergence code
 * reads those values instead of evaluating the junction again, so a suitable load must come first.
 * Device multiplier M is applied at the stamps and outputs, apart from scale, which is mult times
 * Aeff.
 */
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

// Being a field id, this also falls in the range read by offset. diode3_Ask therefore tests for it
// before the generic read, which would return the raw cache without the multiplier.
constexpr int32_t kIdIP = DEV_FIELD(Diode3Instance, IP);

// Rows with a DEV_FIELD id are read and written by offset, while the DIO3_ ids go through the
// switch code in diode3_Param and diode3_Ask. Alternative keywords share the given flag of their
// main row, so setting peri also counts as giving pj and keeps the model default mpj from
// replacing it.
constexpr dev_Row kInstanceRows[] = {
    {"off", DIO3_OFF, kInFlag, devunit::Unknown, 0, "device initially off"},
    dev_Row{"$multiplier", DIO3_MULTIPLIER, kIn | kAlias | kMultiplierRow, devunit::None, 1,
            "parallel multiplier of the instance head"}
        .givenNumber(DEV_MULTIPLIER_GIVEN),
    {"area", DEV_FIELD(Diode3Instance, area), kIn, devunit::Unknown, 0, "junction area"},
    {"dtemp", DEV_FIELD(Diode3Instance, dtemp), kIn, devunit::Unknown, 0, "rise over the circuit temperature"},
    {"ic", DEV_FIELD(Diode3Instance, ic), kIn, devunit::Unknown, 0, "initial junction voltage"},
    {"l", DEV_FIELD(Diode3Instance, l), kIn, devunit::Unknown, 0, "drawn length"},
    {"mult", DEV_FIELD(Diode3Instance, mult), kIn, devunit::Unknown, 1, "number of parallel junctions"},
    {"pj", DEV_FIELD(Diode3Instance, pj), kIn, devunit::Unknown, 0, "junction perimeter"},
    {"temp", DEV_FIELD(Diode3Instance, temp), kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"w", DEV_FIELD(Diode3Instance, w), kIn, devunit::Unknown, 0, "drawn width"},
    dev_Row{"peri", DEV_FIELD(Diode3Instance, pj), kIn | kAlias, devunit::Unknown, 0, "perimeter, other keyword"}
        .sameFlagAs("pj"),
    dev_Row{"value_1", DEV_FIELD(Diode3Instance, pj), kIn | kAlias, devunit::Unknown, 0, "perimeter, other keyword"}
        .sameFlagAs("pj"),
    dev_Row{"value", DEV_FIELD(Diode3Instance, area), kIn | kAlias, devunit::Unknown, 0, "area, other keyword"}
        .sameFlagAs("area"),
    dev_Row{"m", DEV_FIELD(Diode3Instance, mult), kIn | kAlias, devunit::Unknown, 1,
            "parallel junctions, other keyword"}
        .sameFlagAs("mult"),
    dev_Row{"Power", DIO3_POWER, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"IP", kIdIP, kOut, devunit::Amp, 0, "terminal current"}.noFlag(),
    dev_Row{"scale", DIO3_SCALE, kOut, devunit::Unknown, 0, "mult times the effective area"}.noFlag(),
    dev_Row{"RSt", DIO3_RST, kOut, devunit::Unknown, 0, "series resistance at temperature"}.noFlag(),
    dev_Row{"ISt", DIO3_IST, kOut, devunit::Unknown, 0, "saturation current at temperature"}.noFlag(),
    dev_Row{"BVt", DIO3_BVT, kOut, devunit::Unknown, 0, "breakdown voltage at temperature"}.noFlag(),
    dev_Row{"CJSWt", DIO3_CJSWT, kOut, devunit::Unknown, 0, "sidewall zero-bias capacitance at temperature"}.noFlag(),
    dev_Row{"CJt", DIO3_CJT, kOut, devunit::Unknown, 0, "bottom zero-bias capacitance at temperature"}.noFlag(),
    dev_Row{"PHPt", DIO3_PHPT, kOut, devunit::Unknown, 0, "sidewall junction potential at temperature"}.noFlag(),
    dev_Row{"PBt", DIO3_PBT, kOut, devunit::Unknown, 0, "bottom junction potential at temperature"}.noFlag(),
    dev_Row{"Cond", DIO3_COND, kOut, devunit::Siemen, 0, "junction conductance"}.noFlag(),
    dev_Row{"Cap", DIO3_CAP, kOut, devunit::Farad, 0, "junction capacitance"}.noFlag(),
    dev_Row{"Charge", DIO3_CHARGE, kOut, devunit::Coulomb, 0, "junction charge"}.noFlag(),
};
// The count catches a row dropped or added by accident; change it together with the table.
static_assert(std::size(kInstanceRows) == 27);

// Marks parameters that enter charge or noise but not the DC current. The rows mj, vj and tpb lack
// the flag although they shape capacitance, because the recombination current also depends on
// them.
constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kAl = kIn | kAlias;
// Stands for an open end in a range, so that a row can bound one side alone.
constexpr double kHuge = 1e30;

// The stored parameters first, in record order; the other keywords after.
constexpr dev_Row kModelRows[] = {
    {"af", DEV_FIELD(Diode3Model, af), kCapRow, devunit::Unknown, 1, "flicker-noise exponent"},
    {"bv", DEV_FIELD(Diode3Model, bv), kIn, devunit::Unknown, 0, "reverse breakdown voltage"},
    {"cjo", DEV_FIELD(Diode3Model, cjo), kCapRow, devunit::Unknown, 0, "bottom zero-bias capacitance per area"},
    {"cjsw", DEV_FIELD(Diode3Model, cjsw), kCapRow, devunit::Unknown, 0,
     "sidewall zero-bias capacitance per perimeter"},
    {"cta", DEV_FIELD(Diode3Model, cta), kCapRow, devunit::Unknown, 0, "temperature coefficient of cjo"},
    {"ctp", DEV_FIELD(Diode3Model, ctp), kCapRow, devunit::Unknown, 0, "temperature coefficient of cjsw"},
    dev_Row{"dcap", DEV_FIELD(Diode3Model, dcap), kCapRow, devunit::Unknown, 1, "capacitance equation selector"}.within(
        1, 2),
    {"eg", DEV_FIELD(Diode3Model, eg), kIn, devunit::Unknown, 0, "energy gap"},
    dev_Row{"fc", DEV_FIELD(Diode3Model, fc), kCapRow, devunit::Unknown, 0.5,
            "bottom forward-bias depletion coefficient"}
        .within(-kHuge, 0.9999),
    dev_Row{"fcs", DEV_FIELD(Diode3Model, fcs), kCapRow, devunit::Unknown, 0.5,
            "sidewall forward-bias depletion coefficient"}
        .within(-kHuge, 0.9999),
    {"gap1", DEV_FIELD(Diode3Model, gap1), kIn, devunit::Unknown, 0.000702, "energy-gap temperature coefficient"},
    {"gap2", DEV_FIELD(Diode3Model, gap2), kIn, devunit::Unknown, 1108, "energy-gap temperature offset"},
    {"ibv", DEV_FIELD(Diode3Model, ibv), kIn, devunit::Unknown, 0.001, "current density at breakdown"},
    {"ikf", DEV_FIELD(Diode3Model, ikf), kIn, devunit::Unknown, 0, "forward high-injection knee"},
    {"ikr", DEV_FIELD(Diode3Model, ikr), kIn, devunit::Unknown, 0, "reverse high-injection knee"},
    {"is", DEV_FIELD(Diode3Model, is), kIn, devunit::Unknown, 1e-14, "saturation current density"},
    {"isr", DEV_FIELD(Diode3Model, isr), kIn, devunit::Unknown, 0, "recombination saturation current density"},
    {"jsw", DEV_FIELD(Diode3Model, jsw), kIn, devunit::Unknown, 0, "sidewall saturation current per perimeter"},
    dev_Row{"kf", DEV_FIELD(Diode3Model, kf), kCapRow, devunit::Unknown, 0, "flicker-noise coefficient"}.within(0,
                                                                                                                kHuge),
    {"marea", DEV_FIELD(Diode3Model, marea), kIn, devunit::Unknown, 1, "default instance area"},
    {"mj", DEV_FIELD(Diode3Model, mj), kIn, devunit::Unknown, 0.5, "bottom grading coefficient"},
    {"mjsw", DEV_FIELD(Diode3Model, mjsw), kCapRow, devunit::Unknown, 0.33, "sidewall grading coefficient"},
    {"mpj", DEV_FIELD(Diode3Model, mpj), kIn, devunit::Unknown, 0, "default instance perimeter"},
    dev_Row{"nf", DEV_FIELD(Diode3Model, nf), kIn, devunit::Unknown, 1, "emission coefficient"}.within(1e-30, kHuge),
    dev_Row{"nr", DEV_FIELD(Diode3Model, nr), kIn, devunit::Unknown, 2, "recombination emission coefficient"}.within(
        1e-30, kHuge),
    {"php", DEV_FIELD(Diode3Model, php), kCapRow, devunit::Unknown, 0, "sidewall junction potential"},
    {"rs", DEV_FIELD(Diode3Model, rs), kIn, devunit::Unknown, 0, "series resistance times area"},
    {"shrink", DEV_FIELD(Diode3Model, shrink), kIn, devunit::Unknown, 1, "shrink factor of l and w"},
    {"tcv", DEV_FIELD(Diode3Model, tcv), kIn, devunit::Unknown, 0, "breakdown-voltage temperature coefficient"},
    {"tlev", DEV_FIELD(Diode3Model, tlev), kIn, devunit::Unknown, 0, "temperature law of is, isr and bv"},
    {"tlevc", DEV_FIELD(Diode3Model, tlevc), kIn, devunit::Unknown, 0,
     "temperature law of potentials and capacitances"},
    {"tnom", DEV_FIELD(Diode3Model, tnom), kIn, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"tpb", DEV_FIELD(Diode3Model, tpb), kIn, devunit::Unknown, 0, "temperature coefficient of vj"},
    {"tphp", DEV_FIELD(Diode3Model, tphp), kCapRow, devunit::Unknown, 0, "temperature coefficient of php"},
    {"trs", DEV_FIELD(Diode3Model, trs), kIn, devunit::Unknown, 0, "temperature coefficient of rs"},
    {"tt", DEV_FIELD(Diode3Model, tt), kCapRow, devunit::Unknown, 0, "transit time"},
    {"vj", DEV_FIELD(Diode3Model, vj), kIn, devunit::Unknown, 0.8, "bottom junction potential"},
    {"xti", DEV_FIELD(Diode3Model, xti), kIn, devunit::Unknown, 3, "saturation-current temperature exponent"},
    {"xw", DEV_FIELD(Diode3Model, xw), kIn, devunit::Unknown, 0, "width correction added to shrunk l and w"},
    dev_Row{"vrb", DEV_FIELD(Diode3Model, bv), kAl, devunit::Unknown, 0, "breakdown voltage, other keyword"}.sameFlagAs(
        "bv"),
    dev_Row{"var", DEV_FIELD(Diode3Model, bv), kAl, devunit::Unknown, 0, "breakdown voltage, other keyword"}.sameFlagAs(
        "bv"),
    dev_Row{"vb", DEV_FIELD(Diode3Model, bv), kAl, devunit::Unknown, 0, "breakdown voltage, other keyword"}.sameFlagAs(
        "bv"),
    dev_Row{"cjp", DEV_FIELD(Diode3Model, cjsw), kAl | kNoBias, devunit::Unknown, 0,
            "sidewall capacitance, other keyword"}
        .sameFlagAs("cjsw"),
    dev_Row{"area", DEV_FIELD(Diode3Model, marea), kAl, devunit::Unknown, 1, "default area, other keyword"}.sameFlagAs(
        "marea"),
    dev_Row{"pj", DEV_FIELD(Diode3Model, mpj), kAl, devunit::Unknown, 0, "default perimeter, other keyword"}.sameFlagAs(
        "mpj"),
    dev_Row{"n", DEV_FIELD(Diode3Model, nf), kAl, devunit::Unknown, 1, "emission coefficient, other keyword"}
        .sameFlagAs("nf")
        .within(1e-30, kHuge),
    dev_Row{"js", DEV_FIELD(Diode3Model, is), kAl, devunit::Unknown, 1e-14, "saturation current, other keyword"}
        .sameFlagAs("is"),
    dev_Row{"cj", DEV_FIELD(Diode3Model, cjo), kAl | kNoBias, devunit::Unknown, 0, "bottom capacitance, other keyword"}
        .sameFlagAs("cjo"),
    dev_Row{"m", DEV_FIELD(Diode3Model, mj), kAl, devunit::Unknown, 0.5, "bottom grading, other keyword"}.sameFlagAs(
        "mj"),
    dev_Row{"ik", DEV_FIELD(Diode3Model, ikf), kAl, devunit::Unknown, 0, "forward knee, other keyword"}.sameFlagAs(
        "ikf"),
    dev_Row{"tref", DEV_FIELD(Diode3Model, tnom), kAl, devunit::Unknown, 27, "nominal temperature, other keyword"}
        .sameFlagAs("tnom"),
    dev_Row{"pb", DEV_FIELD(Diode3Model, vj), kAl, devunit::Unknown, 0.8, "bottom potential, other keyword"}.sameFlagAs(
        "vj"),
};
static_assert(std::size(kModelRows) == 52);

// With constinit both tables are filled before any dynamic initialization runs, so the
// registration object at the end of the file cannot meet them half built.
constinit auto diode3InstanceParms = dev_Table<Diode3Instance>(kInstanceRows);
constinit auto diode3ModelParms = dev_Table<Diode3Model>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* diode3Terminals[] = {"P", "N"};
// The order must match n[0] to n[3] in diode3_Noise: flicker, series resistance, shot, then their
// sum.
const char* diode3NoiseSources[] = {"1overf", "rs", "id", ""};
IFcurrentInfo diode3Currents[] = {{"", 1, 0, kIdIP, 0, 1, 1}};
// The junction charge is the one state offered for truncation control; the stored voltages are
// left out. The offset counts from the instance's first state.
int32_t diode3ChargeStates[] = {DIO3_ST_Q};
int32_t diode3StateKinds[] = {0};

// Field ids are stored by offset. The off flag is reduced to 0 or 1, and the multiplier sets its
// own given mark, which diode3_Temperature checks before falling back to 1. Output ids end in
// E_BADPARM.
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

// Every model row is a plain field, so the offset path covers the whole table; an id in the
// private range changes nothing and returns 0.
int diode3_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    return id < PARAM_ID_PRIVATE ? ckt_SetModelParamAtOffset(id, value, gen) : 0;
}

int diode3_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    return id < PARAM_ID_PRIVATE ? ckt_GetModelParamAtOffset(id, value, gen) : 0;
}

// Also serves as the pole-zero setup. A node found by an earlier run is kept, because PP is then
// already positive, whereas state slots and matrix entries are assigned anew on each run.
int diode3_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(
        models, head, [&](Diode3Model* model, Diode3Instance* inst) -> int {
            const bool shorted = model->rs == 0.0;
            // Zero means PP has not been assigned yet and -1 means a node is still wanted. Any
            // other value survives, so a repeated setup does not create a second node.
            if (inst->PP == 0) inst->PP = -1;
            // Without series resistance the junction sits directly on the terminal, which saves
            // one equation.
            if (shorted && inst->PP == -1) inst->PP = inst->P;
            if (inst->PP == -1) {
                int32_t eq = -1;
                int rc = ckt_CreateInternalNode(ckt, inst->gen.name, "PP", "", 1, &eq);
                // E_EXISTS is not a failure: the equation number handed back is used if it is
                // positive, and the check below turns anything else into E_NOMEM.
                if (rc != 0 && rc != E_EXISTS) return rc;
                if (eq <= 0) return E_NOMEM;
                inst->PP = eq;
            }
            // An inner node that was assigned beforehand cannot be merged with P here, so the
            // conflict is reported.
            if (shorted && inst->PP != inst->P)
                ckt_AddError(ckt,
                             "Instance '%s': '%s' is not valid for this device.\nThis is possibly caused by a "
                             "nodeset/initial condition\nattached to an internal node",
                             inst->gen.name, "RS==0");
            // The instance owns DIO3_STATES consecutive slots from this index; advancing the
            // shared counter keeps the next instance from overlapping them.
            inst->gen.firstState = *states;
            *states += DIO3_STATES;
            const int p = inst->P, n = inst->N, pp = inst->PP;
            // The pairs must stay in the order of the element enum, since the stamps address
            // entries by those names. When PP equals P, several pairs name the same matrix
            // position and their additions simply accumulate there.
            const int rc[DIO3_ELEMENTS][2] = {{p, pp}, {pp, p}, {p, p}, {n, n}, {pp, n}, {n, pp}, {pp, pp}};
            for (int e = 0; e < DIO3_ELEMENTS; ++e)
                if (!element(head, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
            return 0;
        });
}

// The per-model step leaves its results in local variables that the instance step captures by
// reference. This depends on each model's step running just before its own instances.
int diode3_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    // What the instances take from their model's step.
    double tnomK = 0.0, vtnom = 0.0, lnfc = 0.0, lnfcs = 0.0, eg0 = 0.0, g1 = 0.0, g2 = 0.0, egnom = 0.0;
    double fact1 = 0.0, pbfact1 = 0.0, absbv = 0.0;
    int tlevc = 0;
    auto perModel = [&](Diode3Model* model) {
        ckt_ApplyModelDefaults(&model->gen);
        // Defaults that depend on another parameter cannot sit in the table, so they follow the
        // general defaults. The energy gap starts at 1.16 for tlev 2 and 1.11 otherwise; php below
        // copies vj.
        if (!model->given[mg("eg")]) model->eg = model->tlev == 2.0 ? 1.16 : 1.11;
        if (!model->given[mg("php")]) model->php = model->vj;
        tnomK = model->tnom + kCelsius;
        // Thermal voltage at the nominal temperature: 300.15 K gives about 0.02586 V.
        vtnom = tnomK * kKoverQ3;
        // The logarithms let every power of 1 - fc be formed as exp(exponent * lnfc). They need fc
        // and fcs below 1, which is why the table bounds both at 0.9999.
        lnfc = std::log(1.0 - model->fc);
        lnfcs = std::log(1.0 - model->fcs);
        const int tlev = static_cast<int>(model->tlev);
        tlevc = static_cast<int>(model->tlevc);
        if (model->tlev != 0.0 && model->tlev != 1.0 && model->tlev != 2.0)
            ckt_AddError(ckt, "Model '%s':%s", model->gen.name, "Unsupported value for TLEV. Must be 0 to 2");
        if (model->tlevc != 0.0 && model->tlevc != 1.0)
            ckt_AddError(ckt, "Model '%s':%s", model->gen.name, "Unsupported value for TLEVC. Must be 0 or 1");
        // These gap constants hold for tlev 0 and 1. There the user's eg still enters the
        // saturation-current exponent, but not the potential scaling, which uses this fixed
        // temperature curve. For tlev 2 the model's own eg, gap1 and gap2 drive both.
        eg0 = 1.16;
        g1 = 0.000702;
        g2 = 1108.0;
        if (!(tlev == 0 || tlev == 1)) {
            eg0 = model->eg;
            g1 = model->gap1;
            g2 = model->gap2;
        }
        // Gap at the nominal temperature. With the fixed constants and 300.15 K it is 1.16 -
        // 0.000702 * 90090 / 1408.15, about 1.115.
        egnom = eg0 - g1 * tnomK * tnomK / (tnomK + g2);
        fact1 = tnomK / kRefTemp;
        // Part of the junction potential that does not scale in proportion to temperature. The
        // instance step removes it at tnom and adds its counterpart for T.
        pbfact1 = -vtnom * (3.0 * std::log(fact1) - egnom / vtnom + kPbConst);
        // Only the size of bv counts, so 5 and -5 describe the same breakdown.
        absbv = std::fabs(model->bv);
        // Terms for extending the capacitance as a straight line above the corner fc times the
        // potential. For fc 0.5 and mj 0.5, f2 is 0.5^1.5, about 0.3536, and f3 is 1 - 1.5 * 0.5 =
        // 0.25.
        model->f2 = std::exp(lnfc * (1.0 + model->mj));
        model->f2sw = std::exp(lnfcs * (1.0 + model->mjsw));
        model->f3 = 1.0 - (1.0 + model->mj) * model->fc;
        model->f3sw = 1.0 - (1.0 + model->mjsw) * model->fcs;
        return 0;
    };
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(
        models, head, perModel, [&](Diode3Model* model, Diode3Instance* inst) -> int {
            // The multiplier lives in the instance head and has its own given mark, so its default
            // is set here by hand.
            if (!inst->gen.multiplierGiven) inst->gen.multiplier = 1.0;
            ckt_ApplyInstanceDefaults(&inst->gen);
            // The model supplies the area when neither area nor its other keyword value was given.
            // An explicit zero counts as given and is not replaced.
            if (!inst->given[ig("area")]) inst->area = model->marea;
            if (!inst->given[ig("pj")]) inst->pj = model->mpj;
            double peff;
            // Drawn dimensions take precedence over area and pj, but only when both are positive.
            // With l and w of 2e-6, shrink 0.9 and xw 1e-7, each side becomes 1.9e-6 and Aeff is
            // 3.61e-12.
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
                return 0;
            }
            // An instance temp is absolute and makes dtemp irrelevant; otherwise dtemp is added to
            // the circuit temperature, which is already in kelvin.
            const double T = inst->given[ig("temp")] ? inst->temp + kCelsius : head->temperature + inst->dtemp;
            inst->T = T;
            // The rise dT is measured from the model's nominal temperature, not from the
            // circuit's.
            const double vt = T * kKoverQ3, dT = T - tnomK;
            const double egT = eg0 - g1 * T * T / (T + g2);
            if (tlevc == 0 && model->tlevc == 0.0) {
                const double fact2 = T / kRefTemp;
                const double pbfact2 = -vt * (3.0 * std::log(fact2) - egT / vt + kPbConst);
                // Takes vj from tnom back to the reference temperature; the next line carries it
                // forward to T. When T equals tnom the two steps cancel and tVJ is exactly vj, up
                // to rounding. php goes the same way below.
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
                // Linear laws around tnom. The potentials lose a fixed voltage per kelvin, so vj
                // 0.8, tpb 0.002 and dT 50 give 0.7, while cta and ctp are relative changes per
                // kelvin.
                inst->tVJ = model->vj - model->tpb * dT;
                inst->tPHP = model->php - model->tphp * dT;
                inst->tCJ = model->cjo * (1.0 + model->cta * dT);
                inst->tCJSW = model->cjsw * peff * (1.0 + model->ctp * dT) / inst->Aeff;
            }
            // The unit of tcv depends on tlev: volts per kelvin for 0, a fraction per kelvin
            // otherwise. With bv 10, tcv 0.001 and dT 50 the results are 9.95 and 9.5.
            inst->tBV = model->tlev == 0.0 ? absbv - model->tcv * dT : absbv * (1.0 - model->tcv * dT);
            // Common exponent of the current scaling, zero when T equals tnom. With eg 1.11 and
            // xti 3, going from 300.15 K to 310.15 K gives x of about 1.48, so at nf 1 the
            // saturation current grows about 4.4 times.
            const double x = (model->tlev == 0.0 || model->tlev == 1.0)
                                 ? model->eg / vtnom - model->eg / vt + model->xti * std::log(T / tnomK)
                                 : egnom / vtnom - egT / vt + model->xti * std::log(T / tnomK);
            inst->tISR = model->isr * std::exp(x / model->nr);
            // Still resistance times area; the load divides it by the scale when forming gspr.
            inst->tRS = model->rs * (1.0 + model->trs * dT);
            // The sidewall current is folded into a per-area value through peff / Aeff.
            // Multiplying by Aeff later gives back the bottom part times area plus the sidewall
            // part times perimeter.
            inst->tIS = model->is * std::exp(x / model->nf) + model->jsw * std::exp(x / model->nf) * peff / inst->Aeff;
            // The potentials become divisors in the charge and recombination formulas, and heating
            // can push them to zero or below.
            if (inst->tVJ <= 0.0)
                ckt_AddError(ckt, "Instance '%s':%s", inst->gen.name,
                             "Parameter VJ (PB) is too small at this temperature.\nIncrease VJ (PB) or lower "
                             "temperature to resolve");
            if (inst->tPHP <= 0.0)
                ckt_AddError(ckt, "Instance '%s':%s", inst->gen.name,
                             "Parameter PHP is too small at this temperature.\nIncrease PHP or lower temperature "
                             "to resolve");
            // Keeps the logarithm in vcrit defined when no saturation current is left.
            if (inst->tIS <= 0.0) inst->tIS = 1e-30;
            // Depletion charge at the corner per unit of zero-bias capacitance, which lets the
            // charge continue smoothly above it. With tVJ 0.8 and fc and mj 0.5 it is about 0.469.
            // A grading of 1 would divide by zero, so it takes the logarithmic form.
            inst->F1 = model->mj != 1.0 ? inst->tVJ * (1.0 - std::exp((1.0 - model->mj) * lnfc)) / (1.0 - model->mj)
                                        : -inst->tVJ * lnfc;
            inst->F1sw = model->mjsw != 1.0
                             ? inst->tPHP * (1.0 - std::exp((1.0 - model->mjsw) * lnfcs)) / (1.0 - model->mjsw)
                             : -inst->tPHP * lnfcs;
            inst->fcv = inst->tVJ * model->fc;
            inst->fcsv = inst->tPHP * model->fcs;
            inst->nvt = model->nf * vt;
            // Voltage above which the exponential is steep enough to need step limiting. With nvt
            // 0.02586 and tIS 1e-14 it is about 0.73 V. vcritBV is the same for breakdown, with
            // ibv in place of tIS.
            inst->vcrit = inst->nvt * std::log(0.707106781186547 * inst->nvt / inst->tIS);
            inst->vcritBV = inst->nvt * std::log(0.707106781186547 * inst->nvt / model->ibv);
            inst->nrvt = model->nr * vt;
            return 0;
        });
}

// Step limiting of the junction voltage against vold (n vt scale).
double limitStep(double v, double vold, double nvt, double vcrit, bool* limited) {
    // Steps within two nvt, and voltages up to vcrit, pass unchanged, so limiting fades out near
    // the solution.
    if (v > vcrit && std::fabs(v - vold) > 2.0 * nvt) {
        *limited = true;
        if (vold > 0.0) {
            // Lets the voltage grow with the logarithm of the requested step. From 0.7 V towards 5
            // V with nvt 0.02586 the result is about 0.83 V. On a large drop the argument can fall
            // to zero or below, and vcrit is used instead.
            const double arg = (v - vold) / nvt + 1.0;
            return arg > 0.0 ? vold + nvt * std::log(arg) : vcrit;
        }
        // With no forward voltage to start from, the logarithm is taken of v itself: 5 V becomes
        // about 0.136 V. The sign test matters when vcrit is negative, because v may then be
        // negative too.
        return v / nvt > 0.0 ? nvt * std::log(v / nvt) : v;
    }
    return v;
}

// Depletion charge and capacitance below the corner (or without one).
void depletion(double v, double pot, double cj, double mj, double* q, double* c) {
    // The ratio r must be positive. Callers ensure this by staying below the corner or at negative
    // v. The charge is zero at v 0; at v -0.8 with pot 0.8 and mj 0.5, r is 2 and the capacitance
    // about 0.707 cj.
    const double r = 1.0 - v / pot;
    if (mj == 0.5) {
        *q = 2.0 * pot * cj * (1.0 - std::sqrt(r));
        *c = cj / std::sqrt(r);
    } else if (mj == 1.0) {
        *q = -pot * cj * std::log(r);
        *c = cj / r;
    } else {
        // This is r to the power -mj, so r * p is r to the power 1 - mj and one exponential serves
        // both charge and capacitance.
        const double p = std::exp(-mj * std::log(r));
        *q = pot * cj * (1.0 - r * p) / (1.0 - mj);
        *c = cj * p;
    }
}

// Uses the gspr of the latest load, which the AC and pole-zero loads rely on. With rs 0 it adds
// zeros.
void seriesStamp(Diode3Instance* inst, double M) {
    addReal(inst->elements[DIO3_P_P], M * inst->gspr);
    addReal(inst->elements[DIO3_P_PP], -M * inst->gspr);
    addReal(inst->elements[DIO3_PP_P], -M * inst->gspr);
    addReal(inst->elements[DIO3_PP_PP], M * inst->gspr);
}

// Picks a junction voltage, limits it, evaluates current and slope per unit area, adds charge
// where the analysis needs it, then scales and stamps a linearized equivalent.
int diode3_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    // Ratio of the new step to the previous one, for extrapolating the voltage; 1 when there is no
    // previous step to divide by.
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 1.0;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    const bool opMode = mode & (CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep);
    const bool smallSig = mode & CktMode::InitSmallSig;
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(
        models, ckt, [&](Diode3Model* model, Diode3Instance* inst) -> int {
            // The cached terminal current belongs to the previous load, so the next query must
            // rebuild it.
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
            // This test comes first so that a device marked off is held at zero volts while the
            // others are being settled.
            if ((mode & CktMode::InitFixed) && inst->off) {
                vd = 0.0;
            } else if (mode & CktMode::InitJunction) {
                // Starting at vcrit puts the first iteration where the junction already conducts
                // noticeably.
                vd = inst->vcrit;
            } else if ((mode & CktMode::InitTran) && (mode & CktMode::Uic)) {
                vd = inst->ic;
            } else {
                double vold;
                if (mode & (CktMode::InitPredict | CktMode::InitTran)) {
                    // Linear extrapolation from the last two accepted points: 0.5 V then 0.6 V
                    // with equal steps predicts 0.7 V. Limiting is then measured against the last
                    // point, not the previous iteration.
                    vd = (1.0 + xfact) * s1[st + DIO3_ST_VD] - xfact * s2[st + DIO3_ST_VD];
                    vold = s1[st + DIO3_ST_VD];
                } else {
                    vd = solution(ckt->rhsOld, inst->PP) - solution(ckt->rhsOld, inst->N);
                    // The state holds the limited voltage of the previous iteration, which can
                    // differ from the node voltages.
                    vold = s0[st + DIO3_ST_VD];
                }
                bool limited = false;
                // In breakdown the junction is mirrored: vr is the depth past tBV, so vd -12 with
                // tBV 10 gives 2. The same forward limiter then applies, and the result is
                // mirrored back. A tBV of zero means no breakdown.
                if (inst->tBV != 0.0 && vd < std::min(0.0, 10.0 * nvt - inst->tBV)) {
                    double vr = -vd - inst->tBV;
                    const double vrold = -vold - inst->tBV;
                    vr = limitStep(vr, vrold, nvt, std::max(inst->vcritBV, 0.0), &limited);
                    vd = -vr - inst->tBV;
                } else {
                    vd = limitStep(vd, vold, nvt, inst->vcrit, &limited);
                }
                // A limited voltage does not match the node voltages, so the iteration must not be
                // accepted as converged.
                if (limited) ++ckt->nonConvergenceCount;
            }
            s0[st + DIO3_ST_VD] = vd;

            const double aeff = inst->Aeff;
            // Everything up to Itot is per unit area. gmin is divided by aeff because the later
            // scaling multiplies by it again. The -tIS term is the reverse saturation current and
            // also the -1 of the diode law.
            double id = gmin * vd / aeff - inst->tIS, gd = gmin / aeff;
            // Below -10 nvt the exponential is under 5e-5 of tIS and is dropped.
            if (vd >= -10.0 * nvt) {
                const double e = inst->tIS * std::exp(vd / nvt);
                id += e;
                gd += e / nvt;
            } else if (inst->tBV != 0.0 && -vd - inst->tBV >= -30.0 * nvt) {
                const double eb = model->ibv * std::exp((-vd - inst->tBV) / nvt);
                id -= eb;
                gd += eb / nvt;
            }
            // High injection divides the current by 1 + sqrt(id / knee), so at id equal to ikf it
            // is halved. dkfac is the derivative of that factor with respect to vd, which Newton's
            // method needs; its sign flips in reverse because -id falls as vd rises.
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
                // Recombination follows the depletion width. The added 0.005 keeps s positive when
                // vd reaches tVJ, where the division by s and the power would otherwise break
                // down.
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
            // Product rule on kfac * id, plus the recombination slope; it must stay the exact
            // derivative of Itot or convergence suffers.
            const double g1 = dkfac * id + kfac * gd + grec;

            double cb = 0.0, csw = 0.0;
            // A plain operating point has no use for charge, so Qb and Qsw then keep their earlier
            // values.
            if (!opMode || smallSig) {
                const double tt = model->tt;
                double qb, qsw;
                if (model->dcap == 1.0) {
                    if (vd >= inst->fcv) {
                        // Above the corner the capacitance is a straight line that meets the
                        // depletion curve. With fc and mj 0.5, f is 2.828 tCJ and the bracket is
                        // 0.5 at the corner, giving 1.414 tCJ, the same as the curve. The
                        // transit-time charge is carried by the bottom part alone, so it is not
                        // counted twice.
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
                    // The sidewall has its own potential and hence its own corner, so it can be on
                    // the other side of the bend from the bottom.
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
                    // The other equation bends at zero volts instead of at fc. Both forms give
                    // charge 0 and depletion capacitance tCJ there, so the join is smooth.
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

            // From here on, values cover the whole device except for M, which the stamps and the
            // terminal current apply.
            inst->I = inst->Itot * scale;
            inst->G = g1 * scale;
            inst->Cslot = inst->icap = 0.0;
            const double ieq = M * (inst->I - inst->G * vd);
            addRhs(ckt, inst->PP, -ieq);
            addRhs(ckt, inst->N, ieq);
            // Records the unlimited node voltage, next to the limited one kept in DIO3_ST_VD.
            s0[st + DIO3_ST_VPREV] = solution(ckt->rhsOld, inst->PP) - solution(ckt->rhsOld, inst->N);
            if (!opMode && !smallSig) {
                s0[st + DIO3_ST_Q] = (inst->Qb + inst->Qsw) * scale;
                // At the first time point there is no earlier charge, so the present one is copied
                // back to avoid a false charging current.
                if (mode & CktMode::InitTran) s1[st + DIO3_ST_Q] = s0[st + DIO3_ST_Q];
                semi_StateDerivative(ckt, st + DIO3_ST_Q);
                inst->icap = s0[st + DIO3_ST_CQ];
                // In a transient Cslot holds the companion conductance: capacitance times the
                // leading integration coefficient.
                inst->Cslot = (cb + csw) * scale * ckt->integCoeffs[0];
                const double ieqc = M * (inst->icap - inst->Cslot * vd);
                addRhs(ckt, inst->PP, -ieqc);
                addRhs(ckt, inst->N, ieqc);
            } else if (smallSig) {
                // For small-signal work the same field holds the capacitance itself, which the AC
                // and pole-zero loads multiply by frequency.
                inst->Cslot = (cb + csw) * scale;
            }
            // In small-signal mode Cslot is in farads and must not be added to a conductance.
            const double gc = smallSig ? inst->G : inst->G + inst->Cslot;
            seriesStamp(inst, M);
            addReal(inst->elements[DIO3_N_N], M * gc);
            addReal(inst->elements[DIO3_PP_N], -M * gc);
            addReal(inst->elements[DIO3_N_PP], -M * gc);
            addReal(inst->elements[DIO3_PP_PP], M * gc);
            return 0;
        });
}

// Stamps G as the real part and omega times the capacitance as the imaginary part, both from the
// small-signal load. It also drops the cached AC current, which belongs to the previous frequency.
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

// Stamps the admittance G + s C. The real part of s adds to the conductance: C 1e-12 with s of
// -1e6 + 2e6j contributes -1e-6 real and 2e-6 imaginary.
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
            // The complex current is computed once per AC load and then reused; the product is (G
            // + jb) times the junction voltage. The cache excludes M, which is applied on output.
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
                // The terminal current includes the capacitor current, which is zero outside a
                // transient.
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
        // Junction power uses the conduction current alone, as the capacitive part stores energy.
        // The second term is the heat in the series resistance and vanishes when PP is P.
        dev_SetReal(value, (V(inst->PP) - V(inst->N)) * inst->I + inst->gspr * vs * vs);
        return 0;
    }
    case DIO3_MULTIPLIER: dev_SetReal(value, M); return 0;
    case DIO3_SCALE: dev_SetReal(value, scale); return 0;
    // Resistance falls as the device grows, so it is divided by the scale, where the currents and
    // capacitances around it are multiplied.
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
        // The floor of 1e-38 keeps the power function defined at zero current, including for a
        // negative af. Itot is per unit area, hence the extra scale.
        n[0] = ana_EvalNoiseSource(ckt, 4, inst->PP, inst->N,
                                   M * model->kf * scale * std::pow(std::max(std::fabs(inst->Itot), 1e-38), model->af),
                                   -1.0, g);
        // Thermal noise of the series resistance, from the conductance of the latest load; it is
        // zero when rs is 0.
        n[1] = ana_EvalNoiseSource(ckt, 4, inst->PP, inst->P, M * 4.0 * kBoltz * inst->T * inst->gspr, 0.0, g);
        n[2] =
            ana_EvalNoiseSource(ckt, 4, inst->PP, inst->N, M * 2.0 * kCharge * std::fabs(inst->Itot) * scale, 0.0, g);
        // Independent sources add as powers, and the square root is taken only when storing.
        // Sources of 9e-18 and 16e-18 give 5e-9, not 7e-9. The caller's total also adds up powers.
        n[3] = n[0] + n[1] + n[2];
        if (total) *total += n[3];
        for (int k = 0; k < 4; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(n[k]))) return static_cast<int>(E_NOMEM);
        return 0;
    });
}

// Failures are reported through nonConvergenceCount; the return value stays 0 either way.
int diode3_ConvTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double reltol = *head->reltolRef, abstol = *head->abstolRef;
    // Without a report the first failure of a model leaves out the rest of
    // that model's instances; the next model is tested all the same.
    bool modelFailed = false;
    auto perModel = [&](Diode3Model*) {
        modelFailed = false;
        return 0;
    };
    dev_ForEachInstance<Diode3Model, Diode3Instance>(models, head, perModel, [&](Diode3Model*, Diode3Instance* inst) {
        // A device held off has its voltage forced to zero in this mode, so its node voltages say
        // nothing about convergence.
        if (modelFailed || ((head->mode & CktMode::InitFixed) && inst->off)) return 0;
        const double vnew = solution(head->rhs, inst->PP) - solution(head->rhs, inst->N);
        const double vold = solution(head->rhsOld, inst->PP) - solution(head->rhsOld, inst->N);
        // Predicts the current change from the slope rather than evaluating the junction again.
        // With I 1 mA, G 0.04 and reltol 1e-3, the voltage may move about 25 microvolts.
        const double dI = inst->G * (vnew - vold);
        if (std::fabs(dI) <= reltol * std::max(std::fabs(inst->I), std::fabs(inst->I + dI)) + abstol) return 0;
        ++head->nonConvergenceCount;
        if (!reportAll)
            modelFailed = true;
        else
            num_NoteNonConvergence(ckt, inst->gen.hostData, nullptr);
        return 0;
    });
    return 0;
}

int diode3_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<Diode3Model, Diode3Instance>(models, ckt, [&](Diode3Model*, Diode3Instance* inst) {
        // Measured across the outer terminals. The given flag is left alone, so a later call
        // refreshes the value, while a user's ic is kept.
        if (!inst->given[ig("ic")]) inst->ic = solution(ckt->rhs, inst->P) - solution(ckt->rhs, inst->N);
        return 0;
    });
}

// Connects the functions and tables above to the simulator's device interface. The sizes and
// counts must agree with the structures and arrays they describe.
struct DIODE3_dev : SPICEdev {
    DIODE3_dev() {
        DEVpublic.name = "DIODE3";
        DEVpublic.description = "DIODE3";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = diode3Terminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(diode3InstanceParms));
        DEVpublic.instanceParms = diode3InstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(diode3ModelParms));
        DEVpublic.modelParms = diode3ModelParms.data();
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
        // Counts the charge states listed in stateOffsets, not all the slots reserved in setup.
        numStates = 1;
        stateOffsets = diode3ChargeStates;
        stateTolKinds = diode3StateKinds;
        // Must equal the number of values diode3_Noise stores from noiseOutputIndex on.
        numNoiseSources = 4;
        noiseSourceNames = diode3NoiseSources;
    }
};

}  // namespace

// The device is built on the first call, so it is ready even when asked for during static
// initialization. It lives as long as the program and callers must not delete it.
SPICEdev* diode3_InitTables() {
    static DIODE3_dev device;
    return &device;
}

namespace {
// Registers the device for letter D with model type d at level 3.
DeviceRegistration registerDiode3(diode3_InitTables,
                                  {.letter = 'D', .types = {{.word = "d", .level = 3}}, .rules = std::nullopt});
}
