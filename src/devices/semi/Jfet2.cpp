/*
 * Models a junction FET with a square-law channel, two gate junctions, impact-ionisation current
 * and depletion charge, and joins it to the simulator through a table of callbacks. Setup assigns
 * internal nodes and matrix elements, the temperature step turns model parameters into
 * per-instance values, and the load evaluates the device at an iteration's voltages and leaves
 * currents, slopes and charges in the instance. AC, pole-zero, noise, convergence and output code
 * read those stored results, so a load at the wanted bias must come first. The equations work in
 * n-channel form: raw voltages are multiplied by the type t, +1 or -1, on the way in and the
 * results by t again on the way out.
 */
#include "devices/semi/Jfet2.h"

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

// In volts per kelvin, so the thermal voltage at 300 K comes to about 0.02585 V.
constexpr double kKoverQ2 = 8.61708691805813e-5;  // this device's k/q

// These ids are field references like those of the plain parameters, so jfet2_Ask has to test for
// them before it passes other field ids to the generic reader. Otherwise the stored currents would
// be read without being brought up to date.
constexpr int32_t kIdD = DEV_FIELD(Jfet2Instance, currentD);
constexpr int32_t kIdG = DEV_FIELD(Jfet2Instance, currentG);
constexpr int32_t kIdS = DEV_FIELD(Jfet2Instance, currentS);

// A row whose id is a field reference is read and written by the generic offset code, while a row
// with a JFET2_ id needs its own case in jfet2_Param or jfet2_Ask. Other keywords for one field
// take over its given flag with sameFlagAs, so that a test such as ig("icvgs") holds whichever
// spelling the netlist used. Computed outputs own no flag.
constexpr dev_Row kInstanceRows[] = {
    {"off", JFET2_OFF, kInFlag, devunit::Unknown, 0, "start off"},
    dev_Row{"$multiplier", JFET2_MULTIPLIER, kIn | kAlias | kMultiplierRow, devunit::None, 1,
            "parallel multiplier of the instance head"}
        .givenNumber(DEV_MULTIPLIER_GIVEN),
    {"area", DEV_FIELD(Jfet2Instance, area), kIn, devunit::Unknown, 1, "area factor"},
    {"dtemp", DEV_FIELD(Jfet2Instance, dtemp), kIn, devunit::Unknown, 0, "rise over the model temperature"},
    {"icvds", DEV_FIELD(Jfet2Instance, icvds), kIn, devunit::Unknown, 0, "initial drain-source voltage"},
    {"icvgs", DEV_FIELD(Jfet2Instance, icvgs), kIn, devunit::Unknown, 0, "initial gate-source voltage"},
    {"mult", DEV_FIELD(Jfet2Instance, mult), kIn, devunit::Unknown, 1, "multiplier applied with the area"},
    {"temp", DEV_FIELD(Jfet2Instance, temp), kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    dev_Row{"m", DEV_FIELD(Jfet2Instance, mult), kIn | kAlias, devunit::Unknown, 1, "multiplier, other keyword"}
        .sameFlagAs("mult"),
    dev_Row{"ic_vds", DEV_FIELD(Jfet2Instance, icvds), kIn | kAlias, devunit::Unknown, 0,
            "initial drain-source voltage, other keyword"}
        .sameFlagAs("icvds"),
    dev_Row{"ic-vgs", DEV_FIELD(Jfet2Instance, icvgs), kIn | kAlias, devunit::Unknown, 0,
            "initial gate-source voltage, other keyword"}
        .sameFlagAs("icvgs"),
    dev_Row{"value", DEV_FIELD(Jfet2Instance, area), kIn | kAlias, devunit::Unknown, 1, "area factor, other keyword"}
        .sameFlagAs("area"),
    {"ic", JFET2_IC, IF_REALVEC | PARAM_WRITEABLE | kAlias, devunit::Unknown, 0, "initial conditions vgs [vds]"},
    dev_Row{"Power", JFET2_POWER, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"ID", kIdD, kOut, devunit::Amp, 0, "drain terminal current"}.noFlag(),
    dev_Row{"IG", kIdG, kOut, devunit::Amp, 0, "gate terminal current"}.noFlag(),
    dev_Row{"IS", kIdS, kOut, devunit::Amp, 0, "source terminal current"}.noFlag(),
    dev_Row{"QGD", JFET2_QGD, kOut, devunit::Coulomb, 0, "gate-drain charge per unit"}.noFlag(),
    dev_Row{"QGS", JFET2_QGS, kOut, devunit::Coulomb, 0, "gate-source charge per unit"}.noFlag(),
    dev_Row{"GM", JFET2_GM, kOut, devunit::Unknown, 0, "transconductance per unit"}.noFlag(),
    dev_Row{"ISRt", JFET2_ISRT, kOut, devunit::Unknown, 0, "recombination saturation current at temperature"}.noFlag(),
    dev_Row{"CGDt", JFET2_CGDT, kOut, devunit::Unknown, 0, "zero-bias gate-drain capacitance at temperature"}.noFlag(),
    dev_Row{"CGSt", JFET2_CGST, kOut, devunit::Unknown, 0, "zero-bias gate-source capacitance at temperature"}.noFlag(),
    dev_Row{"PBt", JFET2_PBT, kOut, devunit::Unknown, 0, "gate potential at temperature"}.noFlag(),
    dev_Row{"ISt", JFET2_IST, kOut, devunit::Unknown, 0, "saturation current at temperature"}.noFlag(),
    dev_Row{"BETAt", JFET2_BETAT, kOut, devunit::Unknown, 0, "beta at temperature"}.noFlag(),
    dev_Row{"VTOt", JFET2_VTOT, kOut, devunit::Unknown, 0, "threshold voltage at temperature"}.noFlag(),
};
// Pins the row count, so adding or dropping a row has to be done here as well.
static_assert(std::size(kInstanceRows) == 27);

// Used for the capacitance and noise parameters, none of which changes the static currents. The
// grading coefficient m and the potential pb shape the charge too, but they also enter the
// recombination current, so they stay plain kIn rows.
constexpr int32_t kCapRow = kIn | kNoBias;
// Stands for an open end in the ranges given to within().
constexpr double kHuge = 1e30;

// The stored parameters in record order (the two type flags among them); the
// other keywords after.
constexpr dev_Row kModelRows[] = {
    {"af", DEV_FIELD(Jfet2Model, af), kCapRow, devunit::Unknown, 1, "flicker-noise exponent"},
    {"alpha", DEV_FIELD(Jfet2Model, alpha), kIn, devunit::Unknown, 0, "impact ionisation coefficient"},
    {"beta", DEV_FIELD(Jfet2Model, beta), kIn, devunit::Unknown, 1e-4, "transconductance parameter"},
    {"betatce", DEV_FIELD(Jfet2Model, betatce), kIn, devunit::Unknown, 0, "beta temperature coefficient"},
    {"cgd", DEV_FIELD(Jfet2Model, cgd), kCapRow, devunit::Unknown, 0, "zero-bias gate-drain capacitance"},
    {"cgs", DEV_FIELD(Jfet2Model, cgs), kCapRow, devunit::Unknown, 0, "zero-bias gate-source capacitance"},
    dev_Row{"fc", DEV_FIELD(Jfet2Model, fc), kCapRow, devunit::Unknown, 0.5, "forward-bias depletion coefficient"}
        .within(-kHuge, 0.9999),
    {"gdsnoi", DEV_FIELD(Jfet2Model, gdsnoi), kCapRow, devunit::Unknown, 1,
     "channel noise coefficient of noise level 3"},
    {"is", DEV_FIELD(Jfet2Model, is), kIn, devunit::Unknown, 1e-14, "gate diffusion saturation current"},
    {"isr", DEV_FIELD(Jfet2Model, isr), kIn, devunit::Unknown, 0, "gate recombination saturation current"},
    dev_Row{"kf", DEV_FIELD(Jfet2Model, kf), kCapRow, devunit::Unknown, 0, "flicker-noise coefficient"}.within(0,
                                                                                                               kHuge),
    {"lambda", DEV_FIELD(Jfet2Model, lambda), kIn, devunit::Unknown, 0, "channel-length modulation"},
    {"level", DEV_FIELD(Jfet2Model, level), kIn, devunit::Unknown, 0, "model level"},
    {"m", DEV_FIELD(Jfet2Model, m), kIn, devunit::Unknown, 0.5, "gate junction grading coefficient"},
    dev_Row{"n", DEV_FIELD(Jfet2Model, n), kIn, devunit::Unknown, 1, "diffusion emission coefficient"}.within(1e-30,
                                                                                                              kHuge),
    {"njf", JFET2_MOD_NJF, kInFlag, devunit::Unknown, 0, "n-channel"},
    {"nlev", DEV_FIELD(Jfet2Model, nlev), kCapRow, devunit::Unknown, 2, "channel noise level"},
    dev_Row{"nr", DEV_FIELD(Jfet2Model, nr), kIn, devunit::Unknown, 2, "recombination emission coefficient"}.within(
        1e-30, kHuge),
    {"pb", DEV_FIELD(Jfet2Model, pb), kIn, devunit::Unknown, 1, "gate junction potential"},
    {"pjf", JFET2_MOD_PJF, kInFlag, devunit::Unknown, 0, "p-channel"},
    {"rd", DEV_FIELD(Jfet2Model, rd), kIn, devunit::Unknown, 0, "drain resistance"},
    {"rs", DEV_FIELD(Jfet2Model, rs), kIn, devunit::Unknown, 0, "source resistance"},
    {"t_abs", DEV_FIELD(Jfet2Model, tAbs), kIn, devunit::Unknown, 0, "absolute model temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(Jfet2Model, tRelGlobal), kIn, devunit::Unknown, 0, "rise over the circuit temperature"},
    {"tnom", DEV_FIELD(Jfet2Model, tnom), kIn, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"vk", DEV_FIELD(Jfet2Model, vk), kIn, devunit::Unknown, 0, "impact ionisation knee voltage"},
    {"vto", DEV_FIELD(Jfet2Model, vto), kIn, devunit::Unknown, -2, "threshold voltage"},
    {"vtotc", DEV_FIELD(Jfet2Model, vtotc), kIn, devunit::Unknown, 0, "threshold temperature coefficient (V/K)"},
    {"xti", DEV_FIELD(Jfet2Model, xti), kIn, devunit::Unknown, 3, "saturation-current temperature exponent"},
    dev_Row{"t_measured", DEV_FIELD(Jfet2Model, tnom), kIn | kAlias, devunit::Unknown, 27,
            "nominal temperature, other keyword"}
        .sameFlagAs("tnom"),
    dev_Row{"vt0", DEV_FIELD(Jfet2Model, vto), kIn | kAlias, devunit::Unknown, -2, "threshold voltage, other keyword"}
        .sameFlagAs("vto"),
};
static_assert(std::size(kModelRows) == 31);

// constinit has both tables ready before any run-time initialisation, whatever the order in which
// the program's static objects are constructed.
constinit auto jfet2InstanceParms = dev_Table<Jfet2Instance>(kInstanceRows);
constinit auto jfet2ModelParms = dev_Table<Jfet2Model>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* jfet2Terminals[] = {"D", "G", "S"};
// The order is that of n[] in jfet2_Noise: flicker, channel, drain resistance, source resistance,
// and last the sum of the four.
const char* jfet2NoiseSources[] = {"1overf", "id", "rd", "rs", ""};
IFcurrentInfo jfet2Currents[] = {
    {"D", 0, 0, kIdD, 0, 1, 1},
    {"G", 0, 0, kIdG, 0, 1, 1},
    {"S", 0, 0, kIdS, 0, 1, 1},
};
// Offsets of the two gate charges inside an instance's state block. The length of this array and
// of the next must agree with numStates in the constructor.
int32_t jfet2ChargeStates[] = {JFET2_ST_QGD, JFET2_ST_QGS};
int32_t jfet2StateKinds[] = {0, 0};

// Ids below PARAM_ID_PRIVATE name a field and are stored generically; the rest need more than a
// plain store and are handled in the switch.
int jfet2_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    Jfet2Instance* inst = reinterpret_cast<Jfet2Instance*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetInstanceParamAtOffset(id, value, gen);
    switch (id) {
    case JFET2_OFF: inst->off = value->scalar.integer != 0; return 0;
    case JFET2_MULTIPLIER:
        inst->gen.multiplier = value->scalar.real;
        // Without this flag jfet2_Temperature would put the multiplier back to 1.
        inst->gen.multiplierGiven = 1;
        return 0;
    // The gate-source value comes first: ic=-1,5 means icvgs = -1 and icvds = 5. The flag
    // positions go along so that the values count as given, which is what makes jfet2_Getic leave
    // them alone.
    case JFET2_IC: return setIcVector(value, {&inst->icvgs, &inst->icvds}, inst->given, {ig("icvgs"), ig("icvds")});
    default: return E_BADPARM;
    }
}

// Stores the two polarity keywords as 0 or 1. They have no effect until jfet2_Temperature derives
// the type from them.
int jfet2_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    Jfet2Model* model = reinterpret_cast<Jfet2Model*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    if (id == JFET2_MOD_NJF)
        model->njf = value->scalar.integer != 0;
    else if (id == JFET2_MOD_PJF)
        model->pjf = value->scalar.integer != 0;
    else
        return E_BADPARM;
    return 0;
}

int jfet2_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    Jfet2Model* model = reinterpret_cast<Jfet2Model*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    // The flags go back out as integers, the form in which jfet2_ModParam takes them.
    if (id == JFET2_MOD_NJF)
        dev_SetInteger(value, static_cast<int32_t>(model->njf));
    else if (id == JFET2_MOD_PJF)
        dev_SetInteger(value, static_cast<int32_t>(model->pjf));
    else
        return E_BADPARM;
    return 0;
}

// Internal nodes: a zero series resistance shorts SP to S (DP to D); the
// others are made. A node already assigned (an earlier set-up, or one that a
// nodeset named) is kept, and a short that cannot hold is an error.
int jfet2_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(
        models, head, [&](Jfet2Model* model, Jfet2Instance* inst) -> int {
            struct Pair {
                int32_t terminal;
                int32_t* internal;
                bool shorted;
                const char* suffix;
                const char* condition;
            } pairs[2] = {{inst->S, &inst->SP, model->rs == 0.0, "SP", "RS==0"},
                          {inst->D, &inst->DP, model->rd == 0.0, "DP", "RD==0"}};
            // Zero counts as unassigned, but it is also the number of the ground node. Marking
            // open slots with -1 first lets the next loop short an internal node to a grounded
            // terminal without the creation loop taking that 0 for an empty slot.
            for (Pair& p : pairs)
                if (*p.internal == 0) *p.internal = -1;
            // With rs = 0 and the source on ground, SP goes from 0 to -1 and back to 0 here, and
            // no node is made for it.
            for (Pair& p : pairs)
                if (p.shorted && *p.internal == -1) *p.internal = p.terminal;
            for (Pair& p : pairs) {
                if (*p.internal != -1) continue;
                int32_t eq = -1;
                int rc = ckt_CreateInternalNode(ckt, inst->gen.name, p.suffix, "", 1, &eq);
                // E_EXISTS is accepted because a node of this name may be there already; its
                // number in eq is then used. A zero or negative number would be ground or the open
                // mark, so the next test refuses it.
                if (rc != 0 && rc != E_EXISTS) return rc;
                if (eq <= 0) return E_NOMEM;
                *p.internal = eq;
            }
            // A shorted internal node can differ from its terminal if it had a number before this
            // set-up, for example S = 3 and rs = 0 but SP already 7. The message is recorded and
            // set-up goes on, so further instances are still checked.
            for (Pair& p : pairs)
                if (p.shorted && *p.internal != p.terminal)
                    ckt_AddError(ckt,
                                 "Instance '%s': '%s' is not valid for this device.\nThis is possibly caused by a "
                                 "nodeset/initial condition\nattached to an internal node",
                                 inst->gen.name, p.condition);
            // Reserves this instance's run of the shared state vectors. Code that touches a state
            // adds firstState to a JFET2_ST_ offset.
            inst->gen.firstState = *states;
            *states += JFET2_STATES;
            const int d = inst->D, g = inst->G, s = inst->S, dp = inst->DP, sp = inst->SP;
            // The pairs are row and column, and their order must follow the JFET2_ element
            // indices, because the loads address elements by index. When a series resistance is
            // zero, several pairs name the same matrix position, so the stamps have to add to an
            // element and not overwrite it.
            const int rc[JFET2_ELEMENTS][2] = {{dp, sp}, {sp, dp}, {d, dp}, {dp, d},  {d, d},  {s, sp}, {sp, s}, {s, s},
                                               {sp, sp}, {g, sp},  {sp, g}, {dp, dp}, {g, dp}, {dp, g}, {g, g}};
            for (int e = 0; e < JFET2_ELEMENTS; ++e)
                if (!element(head, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
            return 0;
        });
}

// Runs in two steps. The model step leaves its temperature, the nominal temperature and the
// nominal band gap in the locals below, and the instance step turns them into the values that the
// load uses. It relies on a model's step running just before that model's instances.
int jfet2_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    // What the instances take from their model's step.
    double tm = 0.0, tn = 0.0, egn = 0.0;
    auto perModel = [&](Jfet2Model* model) {
        ckt_ApplyModelDefaults(&model->gen);
        // A polarity keyword that was not given counts as 0, so a model with neither is n-channel.
        if (!model->given[mg("njf")]) model->njf = 0;
        if (!model->given[mg("pjf")]) model->pjf = 0;
        // pjf decides alone: if both keywords are set, the device is p-channel.
        model->type = model->pjf != 0.0 ? -1.0 : 1.0;
        // An absolute model temperature wins over a relative one. The relative form adds its rise
        // straight to the circuit temperature, which is therefore in kelvin.
        tm = model->given[mg("t_abs")] ? model->tAbs + kCelsius : head->temperature + model->tRelGlobal;
        tn = model->tnom + kCelsius;
        // Constants of the linear capacitance used above the corner voltage. With fc = 0.5 and m =
        // 0.5 they are 0.3536 and 0.25. The upper limit of 0.9999 on fc in the model table keeps 1
        // - fc positive for the powers and logarithms here and below.
        model->depCapF2 = std::pow(1.0 - model->fc, 1.0 + model->m);
        model->depCapF3 = 1.0 - model->fc * (1.0 + model->m);
        egn = bandGap(tn);
        return 0;
    };
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(
        models, head, perModel, [&](Jfet2Model* model, Jfet2Instance* inst) -> int {
            if (!inst->gen.multiplierGiven) inst->gen.multiplier = 1.0;
            ckt_ApplyInstanceDefaults(&inst->gen);
            // An instance temperature replaces the model's altogether, and dtemp then has no
            // effect.
            const double t = inst->given[ig("temp")] ? inst->temp + kCelsius : tm + inst->dtemp;
            inst->tempK = t;
            // ratio is 1 at the nominal temperature, where the scaling formulas below give back
            // the model's own values.
            const double vt = kKoverQ2 * t, ratio = t / tn;
            inst->vt = vt;
            inst->nvt = model->n * vt;
            inst->nrvt = model->nr * vt;
            inst->vtoT = model->vto + model->vtotc * (t - tn);
            // betatce acts as a per cent change per degree, compounded: with betatce = -0.5 and a
            // rise of 20 K the factor is 1.01 to the power -10, about 0.905.
            inst->betaT = model->beta * std::pow(1.01, (t - tn) * model->betatce);
            inst->isT = model->is * std::exp((ratio - 1.0) * 1.11 / inst->nvt) * std::pow(ratio, model->xti / model->n);
            // Written as a negated test so that a NaN is caught along with zero and negative
            // results. The critical voltage below divides by this value and takes a logarithm.
            if (!(inst->isT > 0.0)) inst->isT = 1e-30;
            // No floor is applied here: zero means that there is no recombination current, and
            // gateJunction chooses its branch by it.
            inst->isrT =
                model->isr * std::exp((ratio - 1.0) * 1.11 / inst->nrvt) * std::pow(ratio, model->xti / model->nr);
            // At the nominal temperature the band gaps cancel and the logarithm is zero, which
            // leaves pb.
            inst->pbT = bandGap(t) + ratio * (model->pb - egn) - 3.0 * vt * std::log(ratio);
            // A potential of zero or less would spoil the divisions and powers of the junction
            // formulas. The error is recorded and the remaining values are still computed.
            if (inst->pbT <= 0.0)
                // The text's own format is "Instance '%s':% s"; a space flag on a
                // string conversion prints nothing, so this is the same text.
                ckt_AddError(ckt, "Instance '%s':%s", inst->gen.name,
                             "Parameter PB is too small at this temperature.\nIncrease PB or lower temperature to "
                             "resolve");
            // Bias at which gateCharge changes from the power law to its linear continuation.
            inst->corner = model->fc * inst->pbT;
            // Charge per farad of zero-bias capacitance gathered from 0 V up to the corner. With
            // pbT = 1, fc = 0.5 and m = 0.5 it is (1 - 0.7071) / 0.5, about 0.586. A grading of
            // exactly 1 needs the logarithm, since the general form would be 0 / 0.
            inst->depCapF1 = model->m != 1.0
                                 ? inst->pbT * (1.0 - std::pow(1.0 - model->fc, 1.0 - model->m)) / (1.0 - model->m)
                                 : -inst->pbT * std::log(1.0 - model->fc);
            // Voltage above which the limiter may act; about 0.73 V at 300 K with a saturation
            // current of 1e-14.
            inst->vcrit = vt * std::log(vt * 0.707106781186547 / inst->isT);
            // At the nominal temperature pbT equals pb and the factor is 1. The same factor serves
            // both capacitances.
            const double capfac = 1.0 + model->m * (4e-4 * (t - tn) + 1.0 - inst->pbT / model->pb);
            inst->cgsT = capfac * model->cgs;
            inst->cgdT = capfac * model->cgd;
            // Carries the polarity as well as the size, so it is negative for a p-channel device.
            // The instance multiplier is left out and goes in when values are stamped or reported.
            inst->scale = inst->area * inst->mult * model->type;
            return 0;
        });
}

// Holds back large forward steps of a junction voltage, which would make the exponential explode.
// It works in n-channel form and returns a raw voltage, since multiplying twice by t gives the
// original sign. The flag is set on limiting but not cleared, so the caller must zero it before
// each call.
double jfet2_LimitJunction(double vnew, double vold, double vt, double vcrit, double t, uint8_t* flag) {
    const double vn = t * vnew, vo = t * vold;
    // Both conditions must hold: reverse or weakly forward bias may move freely, and so may small
    // steps above vcrit.
    if (vn > vcrit && std::fabs(vn - vo) > 2.0 * vt) {
        double v;
        if (vo > 0.0) {
            // A rise is compressed logarithmically: with vt = 0.025, from 0.7 V towards 1.7 V, arg
            // is 41 and the result about 0.793 V. A fall that gets here exceeds 2 vt, so arg is
            // below -1 and the result is vcrit.
            const double arg = 1.0 + (vn - vo) / vt;
            v = arg > 0.0 ? vo + vt * std::log(arg) : vcrit;
        } else {
            // Coming from zero or reverse bias there is no forward voltage to start from, so the
            // step is measured from vt itself: 5 V with vt = 0.025 becomes 0.025 ln 200, about
            // 0.132 V.
            v = vn / vt > 0.0 ? vt * std::log(vn / vt) : vn;
        }
        *flag = 1;
        return t * v;
    }
    return vnew;
}

// Diffusion plus recombination current of one gate junction and its
// derivative, n-channel form per unit.
void gateJunction(const Jfet2Model* model, const Jfet2Instance* inst, double v, double gminA, double* i, double* g) {
    // The exponential serves both the current and its slope, which must belong to the same voltage
    // for the linearised stamp in jfet2_Load.
    const double e = std::exp(v / inst->nvt);
    *i = inst->isT * (e - 1.0);
    *g = inst->isT * e / inst->nvt;
    // gmin is added only when there is no recombination current. The caller passes it divided by
    // the area, so that after scaling the conductance is gmin whatever the size of the device.
    if (inst->isrT > 0.0) {
        // k is a smoothed form of (1 - v/pbT) to the power m. The 0.005 keeps the base positive
        // when v reaches pbT, where the power and the division by base would otherwise fail. The
        // current is still exactly zero at 0 V, since er - 1 vanishes there.
        const double u = 1.0 - v / inst->pbT;
        const double base = u * u + 0.005;
        const double k = std::pow(base, model->m / 2.0);
        // Derivative of k by v from the chain rule: the 2 from u * u cancels the 2 in m / 2.
        const double dk = -model->m * u / inst->pbT * k / base;
        const double er = std::exp(v / inst->nrvt);
        *i += inst->isrT * k * (er - 1.0);
        *g += inst->isrT * (dk * (er - 1.0) + k * er / inst->nrvt);
    } else {
        *i += gminA * v;
        *g += gminA;
    }
}

// Depletion charge (per unit) and t x capacitance of one gate junction.
void gateCharge(const Jfet2Model* model, const Jfet2Instance* inst, double v, double c0, double* q, double* c) {
    // The capacitance is returned with the factor t and the charge without it. The caller
    // multiplies both by the signed scale, so the charge gets the raw sign while the capacitance,
    // with t applied twice, comes out positive.
    const double pb = inst->pbT, mj = model->m, t = model->type;
    // Above the corner the capacitance rises linearly and the charge is its integral, added to the
    // charge at the corner. The two branches meet there: with fc = 0.5 and m = 0.5 both give 1.414
    // times c0.
    if (v > inst->corner) {
        const double v0 = inst->corner;
        *q = c0 *
             (inst->depCapF1 + (model->depCapF3 * (v - v0) + mj / (2.0 * pb) * (v * v - v0 * v0)) / model->depCapF2);
        *c = t * c0 * (model->depCapF3 + mj * v / pb) / model->depCapF2;
    } else {
        // s is at least 1 - fc in this branch, hence positive, which the logarithm and the power
        // need.
        const double s = 1.0 - v / pb;
        if (mj == 1.0) {
            *q = -pb * c0 * std::log(s);
            *c = t * c0 / s;
        } else {
            // One power serves twice, since p / s equals s to the power -m, the usual depletion
            // law.
            const double p = std::pow(s, 1.0 - mj);
            *q = pb * c0 * (1.0 - p) / (1.0 - mj);
            *c = t * c0 * p / s;
        }
    }
}

// Adds the two series conductances between terminals and internal nodes. For a resistance of zero
// the conductance is zero too, so nothing is added where the nodes are shorted.
void seriesStamp(Jfet2Instance* inst, double X) {
    SpElement** e = inst->elements;
    addReal(e[JFET2_D_DP], -X * inst->gdpr);
    addReal(e[JFET2_DP_D], -X * inst->gdpr);
    addReal(e[JFET2_D_D], X * inst->gdpr);
    addReal(e[JFET2_S_SP], -X * inst->gspr);
    addReal(e[JFET2_SP_S], -X * inst->gspr);
    addReal(e[JFET2_S_S], X * inst->gspr);
    addReal(e[JFET2_SP_SP], X * inst->gspr);
    addReal(e[JFET2_DP_DP], X * inst->gdpr);
}

// Called at each iteration: it picks the two junction voltages, evaluates the device per unit in
// n-channel form, scales the results and stamps them as a linearised circuit. The slopes go to the
// matrix, and the current less slope times voltage goes to the right-hand side. What it leaves in
// the instance feeds the AC, noise, convergence and output routines.
int jfet2_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    // Ratio of this time step to the last one, used to extrapolate the junction voltages. It is 1
    // when there is no earlier step to divide by.
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 1.0;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    // The charges are skipped in static analyses, unless the point is evaluated for a small-signal
    // analysis.
    const bool dcMode = mode & (CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep);
    const bool smallSig = mode & CktMode::InitSmallSig;
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(
        models, ckt, [&](Jfet2Model* model, Jfet2Instance* inst) -> int {
            const double t = model->type;
            // A is part of the stored currents and conductances; X is not, and multiplies them
            // where they are stamped.
            const double A = inst->area * inst->mult, X = inst->gen.multiplier;
            inst->gdpr = model->rd != 0.0 ? A / model->rd : 0.0;
            inst->gspr = model->rs != 0.0 ? A / model->rs : 0.0;
            // The terminal currents kept by jfet2_Currents belong to the previous load and have to
            // be worked out anew.
            inst->dcValid = 0;
            if (uicOp) {
                // The intrinsic device is left out of an operating point that
                // only applies initial conditions, but its series resistances
                // still tie the internal nodes to the terminals.
                inst->chargeGs = inst->chargeGd = 0.0;
                seriesStamp(inst, X);
                return 0;
            }
            const int st = inst->gen.firstState;
            double vgsR, vgdR;
            uint8_t flag = 0;
            // The order of these cases matters, as several mode bits can be set together. A device
            // marked off is held at zero bias while the fixed start is in force.
            if ((mode & CktMode::InitFixed) && inst->off) {
                vgsR = vgdR = 0.0;
            } else if (mode & CktMode::InitJunction) {
                // Both junctions start at -1 V in n-channel form for either polarity, so the gate
                // diodes are reverse biased and vds is 0.
                vgsR = vgdR = -t;
            } else if ((mode & CktMode::InitTran) && (mode & CktMode::Uic)) {
                // The initial conditions are raw voltages: icvgs = -1 and icvds = 5 give vgd = -6.
                vgsR = inst->icvgs;
                vgdR = inst->icvgs - inst->icvds;
            } else if (!(mode & (CktMode::InitTran | CktMode::InitPredict))) {
                // An ordinary iteration takes the last solution, limited against the voltages that
                // the previous load left in state 0.
                const double vg = solution(ckt->rhsOld, inst->G);
                vgdR = jfet2_LimitJunction(vg - solution(ckt->rhsOld, inst->DP), s0[st + JFET2_ST_VGD], inst->nvt,
                                           inst->vcrit, t, &flag);
                // After limiting, the device is evaluated at a voltage that the solver did not
                // find, so the iteration must not count as converged. The flag is cleared before
                // the second junction because the limiter does not reset it.
                if (flag) ++ckt->nonConvergenceCount;
                flag = 0;
                vgsR = jfet2_LimitJunction(vg - solution(ckt->rhsOld, inst->SP), s0[st + JFET2_ST_VGS], inst->nvt,
                                           inst->vcrit, t, &flag);
                if (flag) ++ckt->nonConvergenceCount;
            } else {
                // Linear extrapolation from the last two time points. With equal steps, -1.2 V
                // followed by -1.0 V predicts -0.8 V. The limiter then compares with the last time
                // point instead of the last iteration.
                const double pd = (1.0 + xfact) * s1[st + JFET2_ST_VGD] - xfact * s2[st + JFET2_ST_VGD];
                const double ps = (1.0 + xfact) * s1[st + JFET2_ST_VGS] - xfact * s2[st + JFET2_ST_VGS];
                vgdR = jfet2_LimitJunction(pd, s1[st + JFET2_ST_VGD], inst->nvt, inst->vcrit, t, &flag);
                if (flag) ++ckt->nonConvergenceCount;
                flag = 0;
                vgsR = jfet2_LimitJunction(ps, s1[st + JFET2_ST_VGS], inst->nvt, inst->vcrit, t, &flag);
                if (flag) ++ckt->nonConvergenceCount;
            }
            // The limited raw voltages are stored, so that the next iteration's limiter starts
            // from the point where the device was really evaluated.
            s0[st + JFET2_ST_VGD] = vgdR;
            s0[st + JFET2_ST_VGS] = vgsR;
            const double vgs = t * vgsR, vgd = t * vgdR, vds = vgs - vgd;
            inst->vgs = vgs;
            inst->vgd = vgd;
            inst->vds = vds;

            // Divided by A because all junction currents are multiplied by A later.
            const double gminA = ckt->gmin / A;
            double igs, ggs, igd, ggd;
            gateJunction(model, inst, vgs, gminA, &igs, &ggs);
            gateJunction(model, inst, vgd, gminA, &igd, &ggd);

            // Channel current and its derivatives by vgs and vgd (n-channel form).
            const double beta = inst->betaT, lambda = model->lambda, vto = inst->vtoT;
            double cdrain = 0.0, dcdVgs = 0.0, dcdVgd = 0.0;
            bool saturated = false;
            double vgst = 0.0, vgdt = 0.0;
            const bool normal = vds > 0.0;
            // A vds of exactly zero takes the inverse branch. The current is zero there and its
            // slopes agree with the normal branch as vds goes to 0.
            if (normal) {
                vgst = vgs - vto;
                if (vgst > 0.0) {
                    const double betap = beta * (1.0 + lambda * vds);
                    // With beta = 1e-4, lambda = 0 and vgst = 1, vds = 5 is saturated and gives
                    // 1e-4 A, while vds = 0.5 gives 1e-4 * 0.5 * 1.5 = 7.5e-5 A. At vds = vgst
                    // both formulas give the same value.
                    if (vds > vgst) {
                        saturated = true;
                        cdrain = betap * vgst * vgst;
                        // vds is vgs - vgd, so the slope by vds is added to the slope by vgs and
                        // enters the slope by vgd with a minus sign. The other three regions use
                        // the same rule.
                        const double dVds = beta * lambda * vgst * vgst;
                        dcdVgs = 2.0 * betap * vgst + dVds;
                        dcdVgd = -dVds;
                    } else {
                        cdrain = betap * vds * (2.0 * vgst - vds);
                        const double dVds = beta * lambda * vds * (2.0 * vgst - vds) + betap * (2.0 * vgst - 2.0 * vds);
                        dcdVgs = 2.0 * betap * vds + dVds;
                        dcdVgd = -dVds;
                    }
                }
            } else {
                // Drain and source swap roles: the gate-drain voltage controls the channel and vds
                // is zero or negative. cdrain stays positive, and the reversal of direction is
                // made where Id is formed.
                vgdt = vgd - vto;
                if (vgdt > 0.0) {
                    const double betap = beta * (1.0 - lambda * vds);
                    if (-vds > vgdt) {
                        saturated = true;
                        cdrain = betap * vgdt * vgdt;
                        const double dVds = -beta * lambda * vgdt * vgdt;
                        dcdVgs = dVds;
                        dcdVgd = 2.0 * betap * vgdt - dVds;
                    } else {
                        cdrain = -betap * vds * (2.0 * vgdt + vds);
                        const double dVds = beta * lambda * vds * (2.0 * vgdt + vds) - betap * (2.0 * vgdt + 2.0 * vds);
                        dcdVgs = dVds;
                        dcdVgd = -2.0 * betap * vds - dVds;
                    }
                }
            }
            inst->cdrain = cdrain;
            double iion = 0.0, diionVgs = 0.0, diionVgd = 0.0;
            // Ionisation current is computed in saturation alone. That also guarantees vdif > 0
            // for the division below: with vds = 5 and vgst = 1 it is 4.
            if (model->alpha != 0.0 && saturated) {
                const double vdif = normal ? vds - vgst : -vds - vgdt;
                const double E = std::exp(-model->vk / vdif);
                iion = model->alpha * vdif * cdrain * E;
                // vdif is -vgd + vto in normal and -vgs + vto in inverse operation.
                const double byVdif = model->alpha * E * cdrain * (1.0 + model->vk / vdif);
                diionVgs = model->alpha * E * vdif * dcdVgs - (normal ? 0.0 : byVdif);
                diionVgd = model->alpha * E * vdif * dcdVgd - (normal ? byVdif : 0.0);
            }
            double Ig, Id, dIgVgs, dIgVgd, dIdVgs, dIdVgd;
            // The ionisation current leaves through the gate and enters at whichever end acts as
            // the drain. In normal operation it is therefore added to Id. In inverse operation Id
            // has no such term, and it reaches the source because the source carries the negative
            // sum of the other two.
            Ig = igs + igd - iion;
            dIgVgs = ggs - diionVgs;
            dIgVgd = ggd - diionVgd;
            if (normal) {
                Id = cdrain - (igd - iion);
                dIdVgs = dcdVgs + diionVgs;
                dIdVgd = dcdVgd - ggd + diionVgd;
            } else {
                Id = -cdrain - igd;
                dIdVgs = -dcdVgs;
                dIdVgd = -dcdVgd - ggd;
            }
            // Slope of the channel current when the gate moves and both ends stay put, hence the
            // sum of the two slopes. It is per unit and carries the sign t, which jfet2_Noise
            // multiplies out again.
            inst->gm = t * (dcdVgs + dcdVgd);

            double QGS = 0.0, QGD = 0.0, Cgs = 0.0, Cgd = 0.0;
            if (!dcMode || smallSig) {
                gateCharge(model, inst, vgs, inst->cgsT, &QGS, &Cgs);
                gateCharge(model, inst, vgd, inst->cgdT, &QGD, &Cgd);
            }
            inst->qgs = QGS;
            inst->qgd = QGD;
            inst->chargeGs = inst->chargeGsCurrent = inst->chargeGd = inst->chargeGdCurrent = 0.0;
            const double sc = inst->scale;
            // Partial derivatives by the raw voltages carry t: sc x t = A.
            inst->drainCurrent = Id * sc;
            inst->drainVgd = dIdVgd * sc * t;
            inst->drainVgs = dIdVgs * sc * t;
            // Constant part of the linearised drain current, so that the stamp gives back the
            // evaluated current at the voltages used here. It must use the limited vgdR and vgsR,
            // to which the slopes belong.
            double ieq = X * (inst->drainCurrent - inst->drainVgd * vgdR - inst->drainVgs * vgsR);
            addRhs(ckt, inst->DP, -ieq);
            addRhs(ckt, inst->SP, ieq);
            inst->gateCurrent = Ig * sc;
            inst->gateVgd = dIgVgd * sc * t;
            inst->gateVgs = dIgVgs * sc * t;
            // The whole gate current is stamped from G to SP. The share of the gate-drain diode
            // still ends up at DP, because it was already subtracted from Id.
            ieq = X * (inst->gateCurrent - inst->gateVgd * vgdR - inst->gateVgs * vgsR);
            addRhs(ckt, inst->G, -ieq);
            addRhs(ckt, inst->SP, ieq);
            // These two states keep the voltages of the last solution without limiting, next to
            // the limited ones stored above.
            s0[st + JFET2_ST_VGD_PREV] = solution(ckt->rhsOld, inst->G) - solution(ckt->rhsOld, inst->DP);
            s0[st + JFET2_ST_VGS_PREV] = solution(ckt->rhsOld, inst->G) - solution(ckt->rhsOld, inst->SP);

            if (!dcMode && !smallSig) {
                const double ag0 = ckt->integCoeffs[0];
                s0[st + JFET2_ST_QGD] = sc * QGD;
                // At the first transient step there is no earlier charge. Copying the present one
                // makes the previous value equal to it, and it must be done before the derivative
                // is formed.
                if (mode & CktMode::InitTran) s1[st + JFET2_ST_QGD] = s0[st + JFET2_ST_QGD];
                semi_StateDerivative(ckt, st + JFET2_ST_QGD);
                // The call above has put the charging current into state 0; the conductance that
                // goes with it is the capacitance times the leading integration coefficient.
                inst->chargeGdCurrent = s0[st + JFET2_ST_CQGD];
                inst->chargeGd = Cgd * sc * ag0;
                ieq = X * (inst->chargeGdCurrent - inst->chargeGd * vgdR);
                addRhs(ckt, inst->G, -ieq);
                addRhs(ckt, inst->DP, ieq);
                s0[st + JFET2_ST_QGS] = sc * QGS;
                if (mode & CktMode::InitTran) s1[st + JFET2_ST_QGS] = s0[st + JFET2_ST_QGS];
                semi_StateDerivative(ckt, st + JFET2_ST_QGS);
                inst->chargeGsCurrent = s0[st + JFET2_ST_CQGS];
                inst->chargeGs = Cgs * sc * ag0;
                ieq = X * (inst->chargeGsCurrent - inst->chargeGs * vgsR);
                addRhs(ckt, inst->G, -ieq);
                addRhs(ckt, inst->SP, ieq);
            } else if (smallSig) {
                // For small-signal use the same fields hold plain capacitances instead of
                // conductances. smallSignal multiplies them by the complex frequency, so it
                // depends on this branch having run.
                inst->chargeGd = Cgd * sc;
                inst->chargeGs = Cgs * sc;
            }

            SpElement** e = inst->elements;
            // Capacitances in farads must not enter the real matrix as conductances, so they are
            // masked out here.
            const double cgs = smallSig ? 0.0 : inst->chargeGs, cgd = smallSig ? 0.0 : inst->chargeGd;
            // Terms with G, DP and SP add up to zero along their rows and columns: a common shift
            // of all three voltages causes no current, and what enters one node leaves by another.
            // A changed term needs its counterparts changed too.
            addReal(e[JFET2_DP_SP], -X * inst->drainVgs);
            addReal(e[JFET2_SP_DP], X * (inst->gateVgd + inst->drainVgd));
            addReal(e[JFET2_SP_SP], X * (inst->gateVgs + inst->drainVgs + cgs));
            addReal(e[JFET2_G_SP], X * (-inst->gateVgs - cgs));
            addReal(e[JFET2_SP_G], X * (-inst->gateVgs - inst->gateVgd - inst->drainVgs - inst->drainVgd - cgs));
            addReal(e[JFET2_DP_DP], X * (-inst->drainVgd + cgd));
            addReal(e[JFET2_G_DP], X * (-inst->gateVgd - cgd));
            addReal(e[JFET2_DP_G], X * (inst->drainVgs + inst->drainVgd - cgd));
            addReal(e[JFET2_G_G], X * (inst->gateVgs + inst->gateVgd + cgs + cgd));
            seriesStamp(inst, X);
            return 0;
        });
}

// Produces the matrix entries g + s c for a complex frequency s = sr + j si and hands them to the
// sink by element index. AC and pole-zero analysis share it, so their entries cannot drift apart.
// The conductance pattern has to match the stamps in jfet2_Load, with the series conductances
// merged into the diagonal entries.
template <class Sink>
void smallSignal(const Jfet2Instance* inst, double sr, double si, Sink&& sink) {
    const double X = inst->gen.multiplier;
    const double cs = inst->chargeGs, cd = inst->chargeGd;
    auto put = [&](int e, double g, double c) { sink(e, X * (g + sr * c), X * si * c); };
    put(JFET2_DP_SP, -inst->drainVgs, 0);
    put(JFET2_SP_DP, inst->gateVgd + inst->drainVgd, 0);
    put(JFET2_D_DP, -inst->gdpr, 0);
    put(JFET2_DP_D, -inst->gdpr, 0);
    put(JFET2_D_D, inst->gdpr, 0);
    put(JFET2_S_SP, -inst->gspr, 0);
    put(JFET2_SP_S, -inst->gspr, 0);
    put(JFET2_S_S, inst->gspr, 0);
    put(JFET2_SP_SP, inst->gateVgs + inst->drainVgs + inst->gspr, cs);
    put(JFET2_G_SP, -inst->gateVgs, -cs);
    put(JFET2_SP_G, -inst->gateVgs - inst->gateVgd - inst->drainVgs - inst->drainVgd, -cs);
    put(JFET2_DP_DP, inst->gdpr - inst->drainVgd, cd);
    put(JFET2_G_DP, -inst->gateVgd, -cd);
    put(JFET2_DP_G, inst->drainVgs + inst->drainVgd, -cd);
    put(JFET2_G_G, inst->gateVgs + inst->gateVgd, cs + cd);
}

int jfet2_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(models, ckt, [&](Jfet2Model*, Jfet2Instance* inst) {
        // A new frequency brings a new solution, so the AC terminal currents kept from the last
        // one are dropped.
        inst->acValid = 0;
        // With a real part of 0 the conductances go to the real part and omega times the
        // capacitances to the imaginary part.
        smallSignal(inst, 0.0, ckt->omega, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        return 0;
    });
}

int jfet2_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(models, ckt, [&](Jfet2Model*, Jfet2Instance* inst) {
        smallSignal(inst, s->real, s->imag, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        return 0;
    });
}

// Works out the three terminal currents on demand and keeps them until the next load clears the
// matching valid flag, so asking for several outputs costs one evaluation.
void jfet2_Currents(CKTdeviceInterface* ckt, Jfet2Instance* inst) {
    const double X = inst->gen.multiplier;
    if (ckt->analysisKind == kAnalysisAc) {
        if (inst->acValid) return;
        auto diff = [&](const rhsDouble* v, int a, int b) { return solution(v, a) - solution(v, b); };
        const double gsr = diff(ckt->rhs, inst->G, inst->SP), gsi = diff(ckt->irhs, inst->G, inst->SP);
        const double gdr = diff(ckt->rhs, inst->G, inst->DP), gdi = diff(ckt->irhs, inst->G, inst->DP);
        const double w = ckt->omega;
        // The gate-drain capacitor takes j w C vgd away from the drain current. Multiplied out,
        // that adds w C times the imaginary voltage to the real part and subtracts w C times the
        // real voltage from the imaginary part. The gate current below gets both capacitors with
        // the opposite sign.
        const double idr = inst->drainVgs * gsr + inst->drainVgd * gdr + w * inst->chargeGd * gdi;
        const double idi = inst->drainVgs * gsi + inst->drainVgd * gdi - w * inst->chargeGd * gdr;
        const double igr =
            inst->gateVgs * gsr + inst->gateVgd * gdr - w * inst->chargeGs * gsi - w * inst->chargeGd * gdi;
        const double igi =
            inst->gateVgs * gsi + inst->gateVgd * gdi + w * inst->chargeGs * gsr + w * inst->chargeGd * gdr;
        inst->currentD[0] = X * idr;
        inst->currentD[1] = X * idi;
        inst->currentG[0] = X * igr;
        inst->currentG[1] = X * igi;
        // The source current is the negative sum of the other two, so the three add up to zero by
        // construction.
        inst->currentS[0] = -X * (idr + igr);
        inst->currentS[1] = -X * (idi + igi);
        inst->acValid = 1;
        return;
    }
    if (inst->dcValid) return;
    // The charging current of the gate-drain junction flows in at the gate and out at the drain,
    // so it is subtracted here and added to the gate current.
    const double id = inst->drainCurrent - inst->chargeGdCurrent;
    const double ig = inst->gateCurrent + inst->chargeGsCurrent + inst->chargeGdCurrent;
    inst->currentD[0] = X * id;
    inst->currentG[0] = X * ig;
    inst->currentS[0] = -X * (id + ig);
    inst->currentD[1] = inst->currentG[1] = inst->currentS[1] = 0.0;
    inst->dcValid = 1;
}

int jfet2_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    Jfet2Instance* inst = reinterpret_cast<Jfet2Instance*>(gen);
    // Must come before the generic read below, since these ids are field ids as well and the
    // stored currents may be out of date.
    if (id == kIdD || id == kIdG || id == kIdS) {
        jfet2_Currents(ckt, inst);
        const double* c = id == kIdD ? inst->currentD : id == kIdG ? inst->currentG : inst->currentS;
        if (ckt->analysisKind == kAnalysisAc)
            dev_SetComplex(value, c[0], c[1]);
        else
            dev_SetReal(value, c[0]);
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return ckt_GetInstanceParamAtOffset(id, value, gen);
    switch (id) {
    case JFET2_OFF: dev_SetInteger(value, inst->off); return 0;
    case JFET2_POWER: {
        auto V = [&](int n) { return solution(ckt->rhsOld, n); };
        const double vr = V(inst->D) - V(inst->DP), vs = V(inst->S) - V(inst->SP);
        // Sum of the channel, the two series resistances and the gate, taken from the last
        // solution. The gate current is paired with the voltage from G to SP because that is how
        // the load stamps it. Charging currents are left out, so energy stored in the junctions
        // does not count as dissipation.
        dev_SetReal(value,
                    inst->gen.multiplier * ((V(inst->DP) - V(inst->SP)) * inst->drainCurrent + inst->gspr * vs * vs +
                                            inst->gdpr * vr * vr + (V(inst->G) - V(inst->SP)) * inst->gateCurrent));
        return 0;
    }
    case JFET2_MULTIPLIER: dev_SetReal(value, inst->gen.multiplier); return 0;
    case JFET2_QGD: dev_SetReal(value, inst->qgd); return 0;
    case JFET2_QGS: dev_SetReal(value, inst->qgs); return 0;
    case JFET2_GM: dev_SetReal(value, inst->gm); return 0;
    case JFET2_ISRT: dev_SetReal(value, inst->isrT); return 0;
    case JFET2_CGDT: dev_SetReal(value, inst->cgdT); return 0;
    case JFET2_CGST: dev_SetReal(value, inst->cgsT); return 0;
    case JFET2_PBT: dev_SetReal(value, inst->pbT); return 0;
    case JFET2_IST: dev_SetReal(value, inst->isT); return 0;
    case JFET2_BETAT: dev_SetReal(value, inst->betaT); return 0;
    case JFET2_VTOT: dev_SetReal(value, inst->vtoT); return 0;
    default: return E_BADPARM;
    }
}

// Uses the operating point kept by the last load. The five values are gathered as power densities,
// and their square roots are handed out in the order of jfet2NoiseSources.
int jfet2_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(models, ckt, [&](Jfet2Model* model, Jfet2Instance* inst) {
        const double X = inst->gen.multiplier, A = inst->area * inst->mult, T = inst->tempK, t = model->type;
        GENinstance* g = &inst->gen;
        double n[5];
        // The per-unit current is raised to af before the area is applied, so noise grows in
        // proportion to A: with af = 2, four times the area gives four times the density, not
        // sixteen.
        n[0] = ana_EvalNoiseSource(ckt, 4, inst->SP, inst->DP,
                                   X * model->kf * std::pow(std::fabs(inst->cdrain), model->af) * A, -1.0, g);
        double channel;
        // Any level but 3 takes this form. gm carries the sign t, and the second t makes the
        // density positive for p-channel devices.
        if (model->nlev != 3.0) {
            channel = 3.68166026666667e-23 * T * t * inst->gm * A;
        } else {
            const bool normal = inst->vds > 0.0;
            const double vgt = normal ? inst->vgs - inst->vtoT : inst->vgd - inst->vtoT;
            channel = 0.0;
            // A channel that is cut off gives no noise at level 3, and the test also keeps the
            // divisions by vgt valid.
            if (vgt > 0.0) {
                double b = 0.0;
                // b falls from 1 at vds = 0 to 0 at the edge of saturation and stays 0 beyond. The
                // factor b + 1 / (1 + b) thus goes from 1.5 through about 1.167 at vds = vgt / 2
                // down to 1. The next line is its mirror image for negative vds.
                if (normal && inst->vds <= vgt) b = 1.0 - inst->vds / vgt;
                if (!normal && -inst->vds <= vgt) b = 1.0 + inst->vds / vgt;
                channel = (b + 1.0 / (1.0 + b)) * model->gdsnoi * vgt * inst->betaT * 3.68166026666667e-23 * T * A;
            }
        }
        n[1] = ana_EvalNoiseSource(ckt, 4, inst->SP, inst->DP, X * channel, 0.0, g);
        n[2] = ana_EvalNoiseSource(ckt, 4, inst->D, inst->DP, X * 5.5224904e-23 * T * inst->gdpr, 0.0, g);
        n[3] = ana_EvalNoiseSource(ckt, 4, inst->S, inst->SP, X * 5.5224904e-23 * T * inst->gspr, 0.0, g);
        n[4] = n[0] + n[1] + n[2] + n[3];
        // total may be null; otherwise the device adds its share to what other devices have put
        // there.
        if (total) *total += n[4];
        for (int k = 0; k < 5; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(n[k]))) return static_cast<int>(E_NOMEM);
        return 0;
    });
}

// Uses the slopes of the last load to predict how far the gate and drain currents would move with
// the new solution, and fails an instance if either moves beyond tolerance. The outcome is
// reported through nonConvergenceCount, as the return value is 0 in either case.
int jfet2_ConvTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double reltol = *head->reltolRef, abstol = *head->abstolRef;
    // Without a report the first failure of a model leaves out the rest of
    // that model's instances; the next model is tested all the same.
    bool modelFailed = false;
    auto perModel = [&](Jfet2Model*) {
        modelFailed = false;
        return 0;
    };
    dev_ForEachInstance<Jfet2Model, Jfet2Instance>(models, head, perModel, [&](Jfet2Model*, Jfet2Instance* inst) {
        // A device held off during the fixed start was evaluated at zero bias and not at the
        // solution, so comparing voltages would mean nothing.
        if (modelFailed || ((head->mode & CktMode::InitFixed) && inst->off)) return 0;
        auto dV = [&](int n) { return solution(head->rhs, n) - solution(head->rhsOld, n); };
        const double dvgs = dV(inst->G) - dV(inst->SP), dvgd = dV(inst->G) - dV(inst->DP);
        const double dIg = inst->gateVgs * dvgs + inst->gateVgd * dvgd;
        // The larger of the old and the predicted current sets the relative tolerance: with reltol
        // = 1e-3 and a current of 1 mA, a change of about 1 uA passes. abstol keeps the test
        // meaningful for currents near zero.
        bool fail = std::fabs(dIg) >
                    reltol * std::max(std::fabs(inst->gateCurrent + dIg), std::fabs(inst->gateCurrent)) + abstol;
        // The drain is checked only if the gate has passed, so an instance adds at most one to the
        // count.
        if (!fail) {
            const double dId = inst->drainVgs * dvgs + inst->drainVgd * dvgd;
            fail = std::fabs(dId) >
                   reltol * std::max(std::fabs(inst->drainCurrent + dId), std::fabs(inst->drainCurrent)) + abstol;
        }
        if (!fail) return 0;
        ++head->nonConvergenceCount;
        if (!reportAll)
            modelFailed = true;
        else
            num_NoteNonConvergence(ckt, inst->gen.hostData, nullptr);
        return 0;
    });
    return 0;
}

// Fills the initial voltages that the user left open from the present solution, measured at the
// outer terminals and not at the internal nodes. The given flags stay clear, so a later call
// refreshes the values.
int jfet2_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<Jfet2Model, Jfet2Instance>(models, ckt, [&](Jfet2Model*, Jfet2Instance* inst) {
        const double vs = solution(ckt->rhs, inst->S);
        if (!inst->given[ig("icvds")]) inst->icvds = solution(ckt->rhs, inst->D) - vs;
        if (!inst->given[ig("icvgs")]) inst->icvgs = solution(ckt->rhs, inst->G) - vs;
        return 0;
    });
}

struct JFET2_dev : SPICEdev {
    // Hands the tables and callbacks above to the simulator. The counts written as plain numbers
    // must follow the arrays they belong to: three currents, two charge states and five noise
    // values.
    JFET2_dev() {
        DEVpublic.name = "JFET2";
        DEVpublic.description = "JFET2";
        DEVpublic.numTerminals = 3;
        DEVpublic.terminalNames = jfet2Terminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(jfet2InstanceParms));
        DEVpublic.instanceParms = jfet2InstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(jfet2ModelParms));
        DEVpublic.modelParms = jfet2ModelParms.data();
        DEVparam = jfet2_Param;
        DEVmodParam = jfet2_ModParam;
        DEVask = jfet2_Ask;
        DEVmodAsk = jfet2_ModAsk;
        DEVsetup = jfet2_Setup;
        // Pole-zero analysis shares the ordinary set-up, which keeps internal nodes that already
        // have a number.
        DEVpzSetup = jfet2_Setup;
        DEVtemperature = jfet2_Temperature;
        DEVload = jfet2_Load;
        DEVacLoad = jfet2_AcLoad;
        DEVnoise = jfet2_Noise;
        DEVpzLoad = jfet2_PzLoad;
        DEVtrunc = num_TruncateCharges;
        DEVconvTest = jfet2_ConvTest;
        DEVgetic = jfet2_Getic;
        // These are the sizes of the whole structs and not of their generic heads, since the
        // callbacks cast the head pointers they receive to these types.
        DEVinstSize = static_cast<int32_t>(sizeof(Jfet2Instance));
        DEVmodSize = static_cast<int32_t>(sizeof(Jfet2Model));
        numCurrents = 3;
        currents = jfet2Currents;
        numStates = 2;
        stateOffsets = jfet2ChargeStates;
        stateTolKinds = jfet2StateKinds;
        numNoiseSources = 5;
        noiseSourceNames = jfet2NoiseSources;
    }
};

}  // namespace

// The device is built on the first call and later calls return the same object, which lives until
// the program ends. The caller must not delete it.
SPICEdev* jfet2_InitTables() {
    static JFET2_dev device;
    return &device;
}

namespace {
// A static object whose constructor does the registering at start-up. It is given the function and
// not a device pointer, so it does not depend on the device having been built before.
DeviceRegistration registerJfet2(
    jfet2_InitTables,
    {.letter = 'J',
     .types = {{.word = "njf", .level = 0, .letterDefault = true}, {.word = "pjf", .level = 0}},
     .rules = DeviceLetterRules{.maxTerminals = 3, .minTerminals = 3, .modelAccepted = true, .modelRequired = true}});
}
