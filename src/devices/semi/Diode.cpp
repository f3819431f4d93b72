/*
 * Implements a two-terminal junction diode for the circuit simulator: parameter tables,
 * temperature scaling, nonlinear load, small-signal stamps, convergence test and noise. Set-up
 * fixes nodes, state slots and matrix elements, and the temperature pass derives the per-instance
 * values that the load reads. A load picks a junction voltage, computes current, conductance and,
 * when needed, charge, leaves them in the instance and the state vectors, and stamps a linear
 * equivalent. The AC, pole-zero, noise, convergence and query routines reuse those stored results,
 * so they depend on an earlier load.
 */
#include "devices/semi/Diode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/AuxSolve.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/NoiseSources.h"
#include "Ckt/CktMode.h"
#include "devices/semi/SemiCharge.h"
#include "devices/semi/SemiLimit.h"
#include "devices/semi/SemiStamp.h"
#include "devices/semi/SemiSupport.h"

namespace {

using namespace semi;

constexpr int32_t kCap = kIn | kNoBias;             // no effect on the DC solution
constexpr int32_t kNoise = kIn | kAlias | kNoBias;  // flicker noise: neither DC nor listed

// Rows built with DEV_FIELD name a field that the generic setters reach directly; rows with a DIO_
// id go through the switches in diode_Param and diode_Ask. "area" and "value" write the same
// field.
constexpr dev_Row kInstanceRows[] = {
    {"off", DIO_OFF, kInFlag, devunit::Unknown, 0, "start with zero junction voltage"},
    {"area", DEV_FIELD(DioInstance, area), kIn, devunit::Unknown, 1, "area factor"},
    {"temp", DIO_TEMP, kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"ic", DEV_FIELD(DioInstance, ic), kIn | kAlias, devunit::Volt, 0, "initial junction voltage"},
    {"value", DEV_FIELD(DioInstance, area), kIn | kAlias | kMultiplierRow, devunit::Unknown, 1,
     "area factor, other keyword"},
    dev_Row{"Id", DIO_ID, kOut, devunit::Amp, 0, "diode current"}.noFlag(),
    dev_Row{"pwr", DIO_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"vd_internal", DIO_VD, kOut, devunit::Volt, 0, "junction voltage"}.noFlag(),
    dev_Row{"g", DIO_G, kOut, devunit::Siemen, 0, "junction conductance"}.noFlag(),
    dev_Row{"c", DIO_C, kOut, devunit::Farad, 0, "junction capacitance"}.noFlag(),
    dev_Row{"q", DIO_Q, kOut, devunit::Coulomb, 0, "junction charge"}.noFlag(),
    dev_Row{"Rs", DIO_RS, kOut, devunit::Ohm, 0, "series resistance"}.noFlag(),
    {"dtemp", DEV_FIELD(DioInstance, dtemp), kIn, devunit::Unknown, 0, "rise over the model temperature"},
    {"m", DEV_FIELD(DioInstance, m), kIn, devunit::None, 1, "multiplier of this device"},
    dev_MultiplierRow(),
};

// "cj0" shares both the field and the given flag of "cjo", so either keyword counts as giving the
// capacitance. "tnom" and "T_MEASURED" share one id and end in the same branch of diode_ModParam.
constexpr dev_Row kModelRows[] = {
    {"d", DIO_MOD_D, kInFlag, devunit::Unknown, 0, "model type, accepted and ignored"},
    {"tnom", DIO_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"is", DEV_FIELD(DioModel, is), kIn, devunit::Unknown, 1e-14, "saturation current"},
    {"isr", DEV_FIELD(DioModel, isr), kIn, devunit::Unknown, 0, "recombination saturation current"},
    {"nr", DEV_FIELD(DioModel, nr), kIn, devunit::Unknown, 2, "emission coefficient of the recombination current"},
    {"rs", DEV_FIELD(DioModel, rs), kIn, devunit::Unknown, 0, "series resistance (ohm)"},
    {"n", DEV_FIELD(DioModel, n), kIn, devunit::Unknown, 1, "emission coefficient"},
    {"tt", DEV_FIELD(DioModel, tt), kIn, devunit::Unknown, 0, "transit time"},
    {"cjo", DEV_FIELD(DioModel, cjo), kCap, devunit::Unknown, 0, "zero-bias junction capacitance"},
    dev_Row{"cj0", DEV_FIELD(DioModel, cjo), kIn | kAlias, devunit::Unknown, 0, "zero-bias capacitance, other keyword"}
        .sameFlagAs("cjo"),
    {"vj", DEV_FIELD(DioModel, vj), kIn, devunit::Unknown, 1, "junction potential"},
    {"m", DEV_FIELD(DioModel, m), kCap, devunit::Unknown, 0.5, "grading coefficient"},
    {"eg", DEV_FIELD(DioModel, eg), kIn, devunit::Unknown, 1.11, "activation energy (eV)"},
    {"xti", DEV_FIELD(DioModel, xti), kIn, devunit::Unknown, 3, "saturation-current temperature exponent"},
    {"fc", DEV_FIELD(DioModel, fc), kCap, devunit::Unknown, 0.5, "forward-bias depletion capacitance coefficient"},
    {"bv", DEV_FIELD(DioModel, bv), kIn, devunit::Unknown, 0, "reverse breakdown voltage"},
    {"ibv", DEV_FIELD(DioModel, ibv), kIn, devunit::Unknown, 1e-10, "current scale of the breakdown current"},
    {"ikf", DEV_FIELD(DioModel, ikf), kIn, devunit::Unknown, 0, "high-injection knee current"},
    {"kf", DEV_FIELD(DioModel, kf), kNoise, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(DioModel, af), kNoise, devunit::Unknown, 1, "flicker-noise exponent"},
    {"trs1", DEV_FIELD(DioModel, trs1), kIn, devunit::Unknown, 0, "linear temperature coefficient of rs"},
    {"trs2", DEV_FIELD(DioModel, trs2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of rs"},
    {"tbv1", DEV_FIELD(DioModel, tbv1), kIn, devunit::Unknown, 0, "linear temperature coefficient of bv"},
    {"tbv2", DEV_FIELD(DioModel, tbv2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of bv"},
    {"T_MEASURED", DIO_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature, other keyword"},
    {"t_abs", DEV_FIELD(DioModel, tAbs), kIn | kAlias, devunit::Unknown, 0, "absolute model temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(DioModel, tRelGlobal), kIn | kAlias, devunit::Unknown, 0,
     "rise over the circuit temperature"},
    {"nbv", DEV_FIELD(DioModel, nbv), kIn, devunit::Unknown, 1, "emission coefficient of the breakdown current"},
    {"nbvl", DEV_FIELD(DioModel, nbvl), kIn, devunit::Unknown, 1,
     "emission coefficient of the low-level breakdown current"},
    {"ibvl", DEV_FIELD(DioModel, ibvl), kIn, devunit::Unknown, 0, "current scale of the low-level breakdown current"},
    {"tikf", DEV_FIELD(DioModel, tikf), kIn, devunit::Unknown, 0, "linear temperature coefficient of ikf"},
};

// constinit has both tables finished before any dynamic initialisation runs, so the registration
// at the end of the file cannot meet them half built.
constinit auto dioInstanceParms = dev_Table<DioInstance>(kInstanceRows);
constinit auto dioModelParms = dev_Table<DioModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* dioTerminals[] = {"p", "n"};
// The positions match density[0] to density[3] in diode_Noise: series resistance, junction
// current, flicker, and the sum of the three. Reorder both together.
const char* dioNoiseSources[] = {"rs", "id", "1overf", ""};
IFcurrentInfo dioCurrents[] = {{"", 1, 0, DIO_ID, 0, 1, 1}};
int32_t dioChargeStates[] = {DIO_ST_QD};

// --- parameters -----------------------------------------------------------

int diode_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    DioInstance* inst = reinterpret_cast<DioInstance*>(gen);
    // Ids below PARAM_ID_PRIVATE stand for plain fields and need no diode code; the switch handles
    // the ids whose value must be converted or masked.
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case DIO_TEMP: return setInstanceCelsius(inst, value, ig("temp"));
    // Only the lowest bit is kept, so an integer 2 leaves the flag clear and 3 sets it.
    case DIO_OFF: inst->off = static_cast<uint8_t>(value->scalar.integer & 1); return 0;
    default: return E_BADPARM;
    }
}

int diode_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    DioModel* model = reinterpret_cast<DioModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    switch (id) {
    case DIO_MOD_TNOM:
        model->nomTemp = value->scalar.real + kCelsius;
        // This bit tells diode_Temperature to keep nomTemp. Without it each temperature pass would
        // replace the value with the circuit's nominal temperature.
        model->tnomGiven |= 1u;
        return 0;
    case DIO_MOD_D: return 0;
    default: return E_BADPARM;
    }
}

int diode_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    DioModel* model = reinterpret_cast<DioModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    switch (id) {
    // nomTemp is held in kelvin, so the offset added by diode_ModParam is taken off again and the
    // user reads back the Celsius value.
    case DIO_MOD_TNOM: dev_SetReal(value, model->nomTemp - kCelsius); return 0;
    case DIO_MOD_D: dev_SetReal(value, 0.0); return 0;
    default: return E_BADPARM;
    }
}

// Measured from posPrime, not from the anode, so the drop across the series resistance is left
// out. Without series resistance posPrime is the anode itself.
double junctionVoltage(const rhsDouble* v, const DioInstance* inst) {
    return solution(v, inst->posPrime) - solution(v, inst->cathode);
}

// The small-signal current of the present AC point, without the multipliers.
void acCurrent(CKTdeviceInterface* ckt, DioInstance* inst) {
    // diode_AcLoad clears the flag at each load, so several queries at one frequency compute the
    // current once.
    if (inst->acCurrentValid) return;
    double vr = junctionVoltage(ckt->rhs, inst), vi = junctionVoltage(ckt->irhs, inst);
    double b = ckt->omega * inst->capd;
    // This is the complex product (geq + jb)(vr + j vi). With geq = 2, b = 1, vr = 3 and vi = 4
    // the real part is 6 - 4 = 2 and the imaginary part 8 + 3 = 11.
    inst->acCurrentRe = inst->geq * vr - b * vi;
    inst->acCurrentIm = inst->geq * vi + b * vr;
    inst->acCurrentValid = 1;
}

int diode_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    DioInstance* inst = reinterpret_cast<DioInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const double f = mfac(inst);
    const double* s0 = ckt->states[0];
    // The state vector may be null, in which case voltage and charge are reported as zero instead
    // of being read.
    const double vdState = s0 ? s0[inst->gen.firstState + DIO_ST_VD] : 0.0;
    switch (id) {
    case DIO_OFF: dev_SetInteger(value, inst->off & 1); return 0;
    case DIO_TEMP: dev_SetReal(value, inst->temp - kCelsius); return 0;
    case DIO_ID:
        if (ckt->analysisKind == kAnalysisAc) {
            acCurrent(ckt, inst);
            dev_SetComplex(value, f * inst->acCurrentRe, f * inst->acCurrentIm);
        } else {
            // cd belongs to the voltage the load used, which limiting may have moved away from the
            // solution, so the current is carried along the tangent to the solved voltage. With cd
            // = 1 mA, geq = 0.04 S, a state of 0.650 V and a solution of 0.651 V, the result is
            // 1.04 mA before the multiplier.
            dev_SetReal(value, f * (inst->cd + inst->geq * (junctionVoltage(ckt->rhsOld, inst) - vdState)));
        }
        return 0;
    case DIO_PWR:
        // The product below is of real bias values, so under AC the query is refused with its own
        // error code.
        if (ckt->analysisKind == kAnalysisAc) return E_ASKPOWER;
        dev_SetReal(value, f * inst->cd * vdState);
        return 0;
    case DIO_VD: dev_SetReal(value, vdState); return 0;
    case DIO_G: dev_SetReal(value, f * inst->geq); return 0;
    case DIO_C: dev_SetReal(value, f * inst->capd); return 0;
    case DIO_Q: dev_SetReal(value, s0 ? f * s0[inst->gen.firstState + DIO_ST_QD] : 0.0); return 0;
    case DIO_RS: {
        // The stamped series conductance is conductanceT x area x mfac.
        double g = inst->area * f * inst->conductanceT;
        // Zero conductance is how the temperature pass marks a diode without series resistance; it
        // is reported as 0 ohm, which also avoids the division by zero.
        dev_SetReal(value, g == 0.0 ? 0.0 : 1.0 / g);
        return 0;
    }
    default: return E_BADPARM;
    }
}

// --- set-up ---------------------------------------------------------------

// The elements in the order the load adds into them.
constexpr int kStampOrder[DIO_ELEMENTS] = {DIO_A_A, DIO_K_K, DIO_PP_PP, DIO_A_PP, DIO_K_PP, DIO_PP_A, DIO_PP_K};

// The stamp plan of an instance whose nodes {a, k, p'} are numbered as
// `nodes` (0 the ground), as set-up makes it: two adds go to one element
// where their rows and their columns are the same nodes.
constexpr StampPlan<DIO_ELEMENTS> stampPlanOfNodes(const int (&nodes)[3]) {
    // Row and column of each element as positions in {a, k, p'}, indexed by element number. The
    // order must equal that of the rc table in diode_Setup, or the compile-time plans would
    // describe other elements than the ones created there.
    constexpr int8_t kRowCol[DIO_ELEMENTS][2] = {{0, 2}, {1, 2}, {2, 0}, {2, 1}, {0, 0}, {1, 1}, {2, 2}};
    int key[DIO_ELEMENTS] = {};
    uint8_t index[DIO_ELEMENTS] = {};
    bool ground[DIO_ELEMENTS] = {};
    for (int k = 0; k < DIO_ELEMENTS; ++k) {
        const int8_t* rc = kRowCol[kStampOrder[k]];
        index[k] = static_cast<uint8_t>(kStampOrder[k]);
        // Node numbers here do not exceed 3, so row x 4 + column is distinct for each node pair.
        // For {1, 2, 1}, the shape without series resistance, A_A, PP_PP, A_PP and PP_A all give 5
        // and are grouped, while K_K gives 10, K_PP 9 and PP_K 6.
        key[k] = nodes[rc[0]] * 4 + nodes[rc[1]];
        // An element in the row or column of node 0 belongs to ground, and the plan has to know
        // which adds those are.
        ground[k] = nodes[rc[0]] == 0 || nodes[rc[1]] == 0;
    }
    return groupAdds<DIO_ELEMENTS>(key, index, ground);
}

// The shapes most diodes have: with or without series resistance, the
// cathode grounded or not.
constexpr StampPlan<DIO_ELEMENTS> kPlanApart = stampPlanOfNodes({1, 2, 3});
constexpr StampPlan<DIO_ELEMENTS> kPlanCathodeGround = stampPlanOfNodes({1, 0, 2});
constexpr StampPlan<DIO_ELEMENTS> kPlanNoRs = stampPlanOfNodes({1, 2, 1});
constexpr StampPlan<DIO_ELEMENTS> kPlanNoRsCathodeGround = stampPlanOfNodes({1, 0, 1});

// Runs before temperature and load: it settles the internal node, reserves state slots, obtains
// the seven elements and picks the stamp plan. The pole-zero analysis uses the same function.
int diode_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* ckt, int* states) {
    return dev_ForEachInstance<DioModel, DioInstance>(models, ckt, [&](DioModel* model, DioInstance* inst) {
        // Without series resistance the internal node collapses onto the anode, which saves one
        // unknown. Otherwise a node is requested, and a nonzero code from that request is returned
        // to the walk.
        if (model->rs == 0.0) {
            inst->posPrime = inst->anode;
        } else if (int rc = internalNode(ckt, &inst->gen, "internal", &inst->posPrime)) {
            return rc;
        }
        // The offset is recorded before the shared counter moves on, so each instance owns its own
        // run of DIO_STATES slots in every state vector.
        inst->gen.firstState = *states;
        *states += DIO_STATES;
        const int a = inst->anode, k = inst->cathode, p = inst->posPrime;
        const int rc[DIO_ELEMENTS][2] = {{a, p}, {k, p}, {p, a}, {p, k}, {a, a}, {k, k}, {p, p}};
        for (int e = 0; e < DIO_ELEMENTS; ++e)
            if (!element(ckt, inst->elements[e], rc[e][0], rc[e][1])) return static_cast<int>(E_NOMEM);
        SpElement* el[DIO_ELEMENTS];
        uint8_t index[DIO_ELEMENTS];
        bool ground[DIO_ELEMENTS];
        for (int n = 0; n < DIO_ELEMENTS; ++n) {
            // The plan is built from adds in kStampOrder, the same order in which diode_Stamp
            // supplies its values; element pointers play the part that node keys play in
            // stampPlanOfNodes.
            index[n] = static_cast<uint8_t>(kStampOrder[n]);
            el[n] = inst->elements[kStampOrder[n]];
            ground[n] = rc[kStampOrder[n]][0] == 0 || rc[kStampOrder[n]][1] == 0;
        }
        inst->stampPlan = stampPlanId<DIO_ELEMENTS>(el, index, ground);
        return 0;
    });
}

// --- temperature ----------------------------------------------------------

// The values the temperature pass derives for an instance from its model and
// its temperature alone. Instances of one model at one temperature (most of
// a circuit's) take them from the one before, computed once: the same
// operations on the same operands, so the same bits.
struct DioTempValues {
    double t = 0.0;
    bool valid = false;
    double junctionPotT = 0.0, junctionCapT = 0.0, recSatCurT = 0.0, satCurT = 0.0, depCapF1 = 0.0, depCapV = 0.0,
           vcrit = 0.0, brkVcrit = 0.0, brkVcritLow = 0.0, conductanceT = 0.0, breakdownVoltageT = 0.0, ikfT = 0.0;
};

// Comparing bits is stricter than ==: 0.0 and -0.0 differ, while a NaN matches an identical NaN.
// Reuse therefore happens exactly when the operand is the same.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// perModel fills the captured locals for one model, and the instance lambda then reads them for
// that model's instances. The locals and the cached values carry no meaning from one model to the
// next.
int diode_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    double modelTemp = 0.0, tnom = 0.0, fact1 = 0.0, pbfact1 = 0.0, xfc = 0.0;
    DioTempValues last;
    const InstanceDefaultPlan* defaults = nullptr;
    auto perModel = [&](DioModel* model) {
        // The cached values depend on model parameters, so they must be dropped here even if the
        // next model's first instance has the same temperature.
        last.valid = false;
        defaults = dev_InstanceDefaultPlan(model->gen.typeIndex);
        ckt_ApplyModelDefaults(&model->gen);
        modelTemp = head->temperature;
        // An absolute model temperature wins over a relative one because it is assigned last. With
        // a circuit at 300.15 K, t_rel_global = 10 gives 310.15 K, but adding t_abs = 50 gives
        // 323.15 K whatever the rise was.
        if (model->given[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (model->given[mg("t_abs")]) modelTemp = model->tAbs + kCelsius;
        if (!(model->tnomGiven & 1u)) model->nomTemp = head->tnomRef ? *head->tnomRef : kRefTemp;
        tnom = model->nomTemp;
        const double vtnom = kKoverQ * tnom;
        fact1 = tnom / kRefTemp;
        pbfact1 = -vtnom * (3.0 * std::log(fact1) - bandGap(tnom) / vtnom + 43.11319457031271);
        // Keeps 1 - fc at no less than 0.0001, so the logarithm below stays finite. The model
        // itself is changed, so later passes find the limited value and do not warn again unless
        // it is set anew.
        if (model->fc > 0.9999) {
            ckt_AddWarning(ckt, "Model '%s': Parameter FC limited to 0.9999", model->gen.name);
            model->fc = 0.9999;
        }
        xfc = std::log(1.0 - model->fc);
        // These are (1 - fc)^(1 + m) and 1 - fc(1 + m), used by the load above the depletion
        // corner. With fc = 0.5 and m = 0.5 they are about 0.3536 and 0.25.
        model->depCapF2 = std::exp((1.0 + model->m) * xfc);
        model->depCapF3 = 1.0 - model->fc * (1.0 + model->m);
        return 0;
    };
    return dev_ForEachInstance<DioModel, DioInstance>(
        models, head, perModel, [&](DioModel* model, DioInstance* inst) -> int {
            ckt_ApplyInstanceDefaults(&inst->gen, defaults);
            // An explicit instance temperature is taken as it is, and dtemp then has no effect;
            // otherwise dtemp is added to the model temperature.
            if (!inst->given[ig("temp")]) inst->temp = modelTemp + inst->dtemp;
            const double t = inst->temp;
            if (last.valid && sameBits(last.t, t)) {
                // Written as below: the fields a branch leaves alone stay as they are.
                inst->junctionPotT = last.junctionPotT;
                inst->junctionCapT = last.junctionCapT;
                inst->recSatCurT = last.recSatCurT;
                inst->satCurT = last.satCurT;
                inst->depCapF1 = last.depCapF1;
                inst->depCapV = last.depCapV;
                if (last.satCurT > 0.0) inst->vcrit = last.vcrit;
                if (model->ibv > 0.0) inst->brkVcrit = last.brkVcrit;
                if (model->ibvl > 0.0) inst->brkVcritLow = last.brkVcritLow;
                inst->conductanceT = last.conductanceT;
                if (model->given[mg("bv")] && model->bv != 0.0) inst->breakdownVoltageT = last.breakdownVoltageT;
                inst->ikfT = last.ikfT;
                return 0;
            }
            const double vt = kKoverQ * t;
            const double fact2 = t / kRefTemp;
            const double pbfact = -vt * (3.0 * std::log(fact2) - bandGap(t) / vt + 43.11319457031271);
            const double pbo = (model->vj - pbfact1) / fact1;
            // The potential is first brought from the nominal to the reference temperature (pbo),
            // then from there to t. At t = tnom both steps use the same factors and cancel, giving
            // back vj apart from rounding.
            inst->junctionPotT = pbfact + fact2 * pbo;
            if (inst->junctionPotT < 0.0) {
                if (inst->given[ig("temp")])
                    ckt_AddError(ckt,
                                 "Instance '%s' using model '%s':\nVJ parameter is too small for simulation at "
                                 "this temperature (%gC)\nIncrease VJ or reduce temperature to resolve\n",
                                 inst->gen.name, model->gen.name, t - kCelsius);
                else
                    ckt_AddError(ckt,
                                 "Model '%s':\nVJ parameter is too small for simulation at this temperature "
                                 "(%gC)\nIncrease VJ or reduce temperature to resolve\n",
                                 model->gen.name, t - kCelsius);
                // The error stops the run; nothing below may use the negative potential.
                return 0;
            }
            const double gmaold = (model->vj - pbo) / pbo;
            const double gmanew = (inst->junctionPotT - pbo) / pbo;
            // The first factor brings cjo back to the reference temperature and the second carries
            // it to t. At t = tnom the two are equal, so the result is cjo.
            inst->junctionCapT = model->cjo / (1.0 + model->m * (4e-4 * (tnom - kRefTemp) - gmaold)) *
                                 (1.0 + model->m * (4e-4 * (t - kRefTemp) - gmanew));
            const double ratio = t / tnom;
            // Both saturation currents follow the same law, each with its own emission
            // coefficient. At t = tnom the ratio is 1, its logarithm 0 and the exponential 1,
            // which leaves the model values unscaled.
            inst->recSatCurT = model->isr * std::exp((ratio - 1.0) * model->eg / (model->nr * vt) +
                                                     (model->xti / model->nr) * std::log(ratio));
            inst->satCurT = model->is * std::exp((ratio - 1.0) * model->eg / (model->n * vt) +
                                                 (model->xti / model->n) * std::log(ratio));
            // Depletion charge per unit of zero-bias capacitance, from 0 V up to fc times the
            // potential. With potential 1, m = 0.5 and fc = 0.5 it is (1 - 0.7071) / 0.5, about
            // 0.586. A grading of exactly 1 would divide by zero, so that case uses the
            // logarithmic integral.
            inst->depCapF1 = model->m != 1.0
                                 ? inst->junctionPotT * (1.0 - std::exp((1.0 - model->m) * xfc)) / (1.0 - model->m)
                                 : -inst->junctionPotT * xfc;
            inst->depCapV = model->fc * inst->junctionPotT;
            const double vte = model->n * vt;
            // vcrit is both the threshold handed to the limiter and the starting voltage of a
            // junction that is on. For vte = 0.02585 V and 1e-14 A it is about 0.73 V. A current
            // of zero or below has no usable logarithm and is set to zero, which the load tests
            // for.
            if (inst->satCurT > 0.0)
                inst->vcrit = vte * std::log(vte / (inst->satCurT * kSqrt2));
            else
                inst->satCurT = 0.0;
            // A negative ibv or ibvl is set to zero in the model, so the load's "not equal to
            // zero" tests mean "positive", and the logarithm is taken only where it is defined.
            if (model->ibv > 0.0) {
                const double vtb = model->nbv * vt;
                inst->brkVcrit = vtb * std::log(vtb / (model->ibv * kSqrt2));
            } else {
                model->ibv = 0.0;
            }
            if (model->ibvl > 0.0) {
                const double vtbl = model->nbvl * vt;
                inst->brkVcritLow = vtbl * std::log(vtbl / (model->ibvl * kSqrt2));
            } else {
                model->ibvl = 0.0;
            }
            const double dt = t - tnom;
            inst->conductanceT = 0.0;
            if (model->given[mg("rs")] && model->rs != 0.0) {
                // With rs = 10, trs1 = 0.01 and 50 degrees above nominal this is 15 ohm.
                // Coefficients that bring it to exactly zero would give an infinite conductance,
                // so that case is reported and the instance left there.
                const double r = model->rs * (1.0 + model->trs1 * dt + model->trs2 * dt * dt);
                if (r == 0.0) {
                    ckt_AddError(ckt, "Instance '%s': series resistance is zero at temperature %gC", inst->gen.name,
                                 t - kCelsius);
                    return 0;
                }
                inst->conductanceT = 1.0 / r;
            }
            if (model->given[mg("bv")] && model->bv != 0.0)
                inst->breakdownVoltageT = model->bv * (1.0 + model->tbv1 * dt + model->tbv2 * dt * dt);
            inst->ikfT = model->ikf * (1.0 + model->tikf * dt);
            // Reached only when no error return was taken, so a failed instance is not cached and
            // another one at the same temperature does its own check and message.
            last = {t,
                    true,
                    inst->junctionPotT,
                    inst->junctionCapT,
                    inst->recSatCurT,
                    inst->satCurT,
                    inst->depCapF1,
                    inst->depCapV,
                    inst->vcrit,
                    inst->brkVcrit,
                    inst->brkVcritLow,
                    inst->conductanceT,
                    inst->breakdownVoltageT,
                    inst->ikfT};
            return 0;
        });
}

// --- load -----------------------------------------------------------------

[[gnu::always_inline]] inline void diode_Stamp(DioInstance* inst, rhsDouble* rhs, double gspr, double vd) {
    const double f = mfac(inst);
    // The junction is replaced by its tangent i = cd + geq(v - vd), whose part independent of v
    // goes to the right-hand side. With cd = 1 mA, geq = 0.04 S and vd = 0.65 V it is -25 mA
    // before the multiplier. It enters the two nodes with opposite signs, so no net current is
    // injected.
    const double cdeq = (inst->cd - inst->geq * vd) * f;
    dev_AddRhs(rhs, inst->cathode, cdeq);
    dev_AddRhs(rhs, inst->posPrime, -cdeq);
    SpElement** e = inst->elements;
    const double gs = gspr * f, g = inst->geq * f;
    // In kStampOrder: {gs, g, gs + g, -gs, -g, -gs, -g}, in the wide form the
    // matrix adds: gs and g are widened once each and negated there (exact,
    // so the values of widening -gs and -g).
    const long double wideGs = gs, wideG = g;
    auto value = [gs, g, wideGs, wideG](auto k) __attribute__((always_inline)) -> long double {
        constexpr int K = decltype(k)::value;
        static_assert(K >= 0 && K < DIO_ELEMENTS);
        if constexpr (K == 0) return wideGs;
        else if constexpr (K == 1) return wideG;
        else if constexpr (K == 2) return gs + g;
        else if constexpr (K == 3 || K == 5) return -wideGs;
        else return -wideG;
    };
    // The value functor and the element lookup are both indexed by position in kStampOrder, so a
    // change to that order has to be carried into the value branches above.
    addPlannedFixedOf<DIO_ELEMENTS, kPlanApart, kPlanCathodeGround, kPlanNoRs, kPlanNoRsCathodeGround>(
        inst->stampPlan, value, e, [e](int k) { return e[kStampOrder[k]]; });
}

// One load pass, its charges integrated by the rule R fixed for the pass.
// Storing the instance's name may alias any pointer the circuit holds, so the
// vectors, the coefficients and gmin are read once, before the loop.
template <ChargeRule R>
int loadPass(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    // Ratio of the present step to the previous one, used to extrapolate the junction voltage. It
    // is zero when no previous step is recorded, which turns the prediction into a plain copy of
    // the last value.
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 0.0;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    const rhsDouble* const x = ckt->rhsOld;
    rhsDouble* const rhs = ckt->rhs;
    const double gmin = ckt->gmin;
    const semi_ChargeIntegrator<R> integrate(ckt);
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    return dev_ForEachInstance<DioModel, DioInstance>(models, ckt, [&](DioModel* model, DioInstance* inst) -> int {
        const int st = inst->gen.firstState;
        const double area = inst->area;
        const double csat = inst->satCurT * area;
        const double gspr = inst->conductanceT * area;
        const double vt = kKoverQ * inst->temp;
        const double vte = model->n * vt;
        const double vtb = model->nbv * vt;
        const double vtbl = model->nbvl * vt;
        // Starts as "limited", so a voltage imposed by one of the initial modes counts as not
        // converged and asks for another iteration. The branch that uses the iterate lets the
        // limiter decide or clears it.
        int32_t check = 1;
        double vd;
        // The order of these tests matters because several mode bits can be set together: stored
        // states come first, then user initial conditions, then default starting values, and the
        // iterate last.
        if (mode & CktMode::InitSmallSig) {
            vd = s0[st + DIO_ST_VD];
        } else if (mode & CktMode::InitTran) {
            vd = s1[st + DIO_ST_VD];
        } else if ((mode & CktMode::InitJunction) && uicOp) {
            vd = inst->ic;
        } else if (mode & CktMode::InitJunction) {
            vd = inst->off ? 0.0 : inst->vcrit;
        } else if ((mode & CktMode::InitFixed) && inst->off) {
            vd = 0.0;
        } else {
            if (mode & CktMode::InitPredict) {
                // The limiter below takes its old voltage from s0, so the last time point is
                // copied there before a new time point is predicted.
                s0[st + DIO_ST_VD] = s1[st + DIO_ST_VD];
                // Linear extrapolation over the two previous points. If the step doubles, xfact is
                // 2, and values of 0.58 V then 0.60 V predict 3 x 0.60 - 2 x 0.58 = 0.64 V.
                vd = (1.0 + xfact) * s1[st + DIO_ST_VD] - xfact * s2[st + DIO_ST_VD];
            } else {
                vd = junctionVoltage(x, inst);
            }
            const double vold = s0[st + DIO_ST_VD];
            // Limiting keeps the exponential from overflowing or throwing the iteration far off.
            // Without saturation current there is no forward exponential, so the voltage is
            // accepted as it is.
            if (vd > 0.0) {
                if (inst->satCurT != 0.0)
                    vd = static_cast<double>(semi::pnjLimit(vd, vold, vte, inst->vcrit, &check));
                else
                    check = 0;
            } else if (model->given[mg("bv")] && vd + inst->breakdownVoltageT <= 0.0) {
                check = 0;
                // Breakdown is limited as a mirrored forward junction. With a breakdown voltage of
                // 5 V and vd = -5.3 V the limiter sees +0.3 V, and the result is mapped back
                // afterwards. The two breakdown currents limit in turn, the second starting from
                // the first one's result.
                double vdtemp = -(vd + inst->breakdownVoltageT);
                const double vbold = -(vold + inst->breakdownVoltageT);
                if (model->ibv != 0.0)
                    vdtemp =
                        static_cast<double>(semi::pnjLimit(vdtemp, vbold, vtb, std::max(inst->brkVcrit, 0.0), &check));
                if (model->ibvl != 0.0)
                    vdtemp = static_cast<double>(
                        semi::pnjLimit(vdtemp, vbold, vtbl, std::max(inst->brkVcritLow, 0.0), &check));
                vd = -(vdtemp + inst->breakdownVoltageT);
            } else {
                check = 0;
            }
        }

        // Ideal junction; far in reverse only the saturation current.
        double cd = gmin * vd - csat;
        double gd = gmin;
        // Below -10 vte the exponential is under 4.6e-5 and is dropped, leaving -csat plus the
        // gmin current. The gmin conductance stays, so the junction is not left without slope when
        // gmin is positive.
        if (vd >= -10.0 * vte && csat != 0.0) {
            const double evd = std::exp(vd / vte);
            cd += csat * evd;
            gd += csat * evd / vte;
        }
        if (inst->breakdownVoltageT != 0.0) {
            const double vr = -(vd + inst->breakdownVoltageT);
            // At -30 vtb the exponential is about 1e-13 of its scale, so the term is skipped
            // beyond that. vr falls as vd rises, which is why the current is subtracted while its
            // slope is added.
            if (vr >= -30.0 * vtb) {
                const double e = model->ibv * area * std::exp(vr / vtb);
                cd -= e;
                gd += e / vtb;
            }
            if (model->ibvl > 0.0 && vr >= -30.0 * vtbl) {
                const double e = model->ibvl * area * std::exp(vr / vtbl);
                cd -= e;
                gd += e / vtbl;
            }
        }
        // The current is multiplied by sqrt(ik / (cd + ik)), and the conductance by the derivative
        // of that product. At cd = ik, r is 0.5, so the current is scaled by about 0.707 and the
        // conductance by 0.707 x 0.75, about 0.53. The recombination current is added later and is
        // not reduced by the knee.
        if (inst->ikfT > 0.0 && cd > 0.0) {
            const double ik = inst->ikfT * area;
            const double r = ik / (cd + ik);
            const double sr = std::sqrt(r);
            cd *= sr;
            gd *= sr * (1.0 + r) / 2.0;
        }
        if (model->given[mg("isr")]) {
            const double vtr = model->nr * vt;
            const double u = 1.0 - vd / inst->junctionPotT;
            // u reaches zero when the junction voltage equals the potential; the added 0.005 keeps
            // the base positive, so the power and the divisions by it stay finite.
            const double base = u * u + 0.005;
            const double ir0 = inst->recSatCurT * area * std::pow(base, model->m / 2.0);
            if (vd >= -10.0 * vtr) {
                const double er = std::exp(vd / vtr);
                cd += ir0 * (er - 1.0);
                // Two parts by the product rule: the slope of the exponential, and the change of
                // ir0 with voltage through u. In the reverse branch the factor er - 1 is taken as
                // -1, so only the second part remains, with its sign turned.
                gd += ir0 * (er / vtr - model->m * u * (er - 1.0) / (base * inst->junctionPotT));
            } else {
                cd -= ir0;
                gd += ir0 * model->m * u / (base * inst->junctionPotT);
            }
        }
        // Stored before the charge companion is added, so diode_ConvTest can choose between the
        // static conductance here and geq, which includes it.
        inst->gd = gd;

        // A plain DC solution skips the charge work. When the operating point uses initial
        // conditions the charge is stored but not integrated, so it adds nothing to the stamp.
        if ((mode & (CktMode::Tran | CktMode::Ac | CktMode::InitSmallSig)) || uicOp) {
            const double czero = inst->junctionCapT * area;
            const double pb = inst->junctionPotT;
            const double mj = model->m;
            double qd;
            // Below the corner, with a positive potential, arg stays above 1 - fc, which the
            // temperature pass keeps positive, so its logarithm is defined. The transit-time
            // charge tt x cd is added in both branches.
            if (vd < inst->depCapV) {
                const double arg = 1.0 - vd / pb;
                const double sarg = std::exp(-mj * std::log(arg));
                qd = mj == 1.0 ? model->tt * cd - pb * czero * std::log(arg)
                               : model->tt * cd + pb * czero * (1.0 - arg * sarg) / (1.0 - mj);
                inst->capd = model->tt * gd + czero * sarg;
            } else {
                // Above the corner the capacitance continues as a straight line, which avoids the
                // pole at vd = pb. It joins without a jump: for fc = m = 0.5 the line gives (0.25
                // + 0.25) / 0.3536 = 1.414, the same as 0.5^-0.5 from the branch above.
                const double czof2 = czero / model->depCapF2;
                const double v0 = inst->depCapV;
                qd = model->tt * cd + czero * inst->depCapF1 +
                     czof2 * (model->depCapF3 * (vd - v0) + (mj / (2.0 * pb)) * (vd * vd - v0 * v0));
                inst->capd = model->tt * gd + czof2 * (model->depCapF3 + mj * vd / pb);
            }
            s0[st + DIO_ST_QD] = qd;
            if (!uicOp) {
                // The small-signal pass is finished once capd and the charge are fresh. Nothing is
                // stamped, and cd and geq keep the values of the last operating-point load.
                if (mode & CktMode::InitSmallSig) return 0;
                // The first transient step has no earlier charge, so the present one is copied
                // into the history before the integrator runs, and the start shows no false charge
                // change. The resulting current is copied the same way after integration.
                if (mode & CktMode::InitTran) s1[st + DIO_ST_QD] = s0[st + DIO_ST_QD];
                double geqc = 0.0, ceqc = 0.0, cqd = 0.0;
                if (int rc = integrate(qd, inst->capd, st + DIO_ST_QD, &geqc, &ceqc, &cqd)) return rc;
                // Junction and capacitor are in parallel, so the companion conductance and the
                // charging current simply add to the static values.
                gd += geqc;
                cd += cqd;
                if (mode & CktMode::InitTran) s1[st + DIO_ST_CQD] = s0[st + DIO_ST_CQD];
            }
        }
        // A diode held off during the InitFixed phase has its voltage forced to zero and must not
        // hold up convergence, so it is not counted.
        if (!((mode & CktMode::InitFixed) && inst->off) && check == 1) ++ckt->nonConvergenceCount;
        // Written only now because the limiter needed the previous iterate from this slot.
        // diode_Stamp reads cd and geq from the instance, so both must be stored before it is
        // called.
        s0[st + DIO_ST_VD] = vd;
        inst->cd = cd;
        inst->geq = gd;
        diode_Stamp(inst, rhs, gspr, vd);
        return 0;
    });
}

int diode_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    // The rule is chosen once per pass, so the instance loop is compiled separately for each rule
    // and carries no branch on it. Rules without a case of their own go to the engine's
    // integrator.
    switch (semi_ChargeRuleOf(ckt)) {
    case ChargeRule::Trapezoidal1: return loadPass<ChargeRule::Trapezoidal1>(models, ckt);
    case ChargeRule::Trapezoidal2: return loadPass<ChargeRule::Trapezoidal2>(models, ckt);
    default: return loadPass<ChargeRule::Engine>(models, ckt);
    }
}

// --- small-signal ---------------------------------------------------------

int diode_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    // Uses geq and capd left by the bias loads, so an operating point and a small-signal pass must
    // come first. Elements are added to, not assigned, because several of these pointers may name
    // the same element when nodes coincide.
    return dev_ForEachInstance<DioModel, DioInstance>(models, ckt, [&](DioModel*, DioInstance* inst) {
        const double f = mfac(inst);
        const double gspr = inst->conductanceT * inst->area * f;
        const double g = inst->geq * f;
        const double x = inst->capd * ckt->omega * f;
        SpElement** e = inst->elements;
        addReal(e[DIO_A_A], gspr);
        addReal(e[DIO_K_K], g);
        addReal(e[DIO_PP_PP], g + gspr);
        addReal(e[DIO_A_PP], -gspr);
        addReal(e[DIO_K_PP], -g);
        addReal(e[DIO_PP_A], -gspr);
        addReal(e[DIO_PP_K], -g);
        addImag(e[DIO_K_K], x);
        addImag(e[DIO_PP_PP], x);
        addImag(e[DIO_K_PP], -x);
        addImag(e[DIO_PP_K], -x);
        // The stored current belongs to the previous frequency or solution, so it is marked stale
        // for the next query.
        inst->acCurrentValid = 0;
        return 0;
    });
}

int diode_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<DioModel, DioInstance>(models, ckt, [&](DioModel*, DioInstance* inst) {
        const double f = mfac(inst);
        const double gspr = inst->conductanceT * inst->area * f;
        const double g = inst->geq * f;
        const double c = inst->capd * f;
        // The junction admittance is g + c x s, with s complex. For g = 1 mS, c = 1 nF and s =
        // -1e5 + j2e5 the real part is 0.9 mS and the imaginary part 0.2 mS. The AC load is the
        // case where s is purely imaginary.
        const double gr = g + c * s->real, xi = c * s->imag;
        SpElement** e = inst->elements;
        addReal(e[DIO_A_A], gspr);
        addReal(e[DIO_K_K], gr);
        addReal(e[DIO_PP_PP], gr + gspr);
        addReal(e[DIO_A_PP], -gspr);
        addReal(e[DIO_K_PP], -gr);
        addReal(e[DIO_PP_A], -gspr);
        addReal(e[DIO_PP_K], -gr);
        addImag(e[DIO_K_K], xi);
        addImag(e[DIO_PP_PP], xi);
        addImag(e[DIO_K_PP], -xi);
        addImag(e[DIO_PP_K], -xi);
        return 0;
    });
}

// --- convergence and initial conditions -----------------------------------

int diode_ConvTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double* s0 = head->states[0];
    const rhsDouble* estimate = num_CorrectionEstimate(ckt);
    const int rc = dev_ForEachInstance<DioModel, DioInstance>(models, head, [&](DioModel*, DioInstance* inst) -> int {
        // The same exemption as in loadPass, so a diode held off is not rejected here after the
        // load has let it pass.
        if ((head->mode & CktMode::InitFixed) && inst->off) return 0;
        const double g = ckt->options->useACcapCond ? inst->geq : inst->gd;
        const double vdn = junctionVoltage(head->rhs, inst);
        const double cd = inst->cd;
        // Current expected at the new solution from the tangent of the last load. With cd = 1 mA,
        // g = 0.04 S and a 1 mV move it is 1.04 mA; the 40 uA difference fails a relative
        // tolerance of 0.001 unless the absolute one covers it.
        const double cdhat = cd + g * (vdn - s0[inst->gen.firstState + DIO_ST_VD]);
        const double mag = std::max(std::fabs(cdhat), std::fabs(cd));
        const double diff = std::fabs(cdhat - cd);
        if (diff <= *head->reltolRef * mag + *head->abstolRef) return 0;
        // A second chance for a diode that failed the plain tolerance, available only when a
        // correction estimate exists; a true result accepts it.
        if (estimate &&
            num_TestDeviceConvergence(ckt, 2.0 * g * junctionVoltage(estimate, inst), mag, diff, inst->gen.hostData))
            return 0;
        ++head->nonConvergenceCount;
        // One failure settles the answer, so without full reporting the walk ends here. The stop
        // code is turned into 0 at the end because it is a signal to the walk and not an error.
        if (!reportAll) return kStopWalk;
        num_NoteNonConvergence(ckt, inst->gen.hostData, nullptr);
        return 0;
    });
    return rc == kStopWalk ? 0 : rc;
}

int diode_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<DioModel, DioInstance>(models, ckt, [&](DioModel*, DioInstance* inst) {
        // An initial voltage set by the user is kept; the others are taken from the solution, for
        // loadPass to use when the operating point starts from initial conditions.
        if (!inst->given[ig("ic")]) inst->ic = solution(ckt->rhs, inst->anode) - solution(ckt->rhs, inst->cathode);
        return 0;
    });
}

// --- noise ----------------------------------------------------------------

int diode_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<DioModel, DioInstance>(models, ckt, [&](DioModel* model, DioInstance* inst) {
        const double f = mfac(inst);
        GENinstance* g = &inst->gen;
        double density[4];
        density[0] = ana_NoiseThermalSource(ckt, inst->posPrime, inst->anode, inst->temp,
                                            inst->conductanceT * inst->area * f, g);
        density[1] = ana_NoiseShotSource(ckt, inst->posPrime, inst->cathode, inst->cd * f, g);
        // The multiplier stands outside the power because parallel devices add their noise
        // densities: with af = 2 and three devices the result is 3 kf I^2, not 9. The floor of
        // 1e-38 keeps the base above zero when no current flows.
        density[2] =
            ana_NoisePowerLawSource(ckt, inst->posPrime, inst->cathode,
                                    model->kf * f * std::pow(std::max(std::fabs(inst->cd), 1e-38), model->af), -1.0, g);
        density[3] = density[0] + density[1] + density[2];
        // The caller may pass no total. Only the sum is added, since it already holds the three
        // sources.
        if (total) *total += density[3];
        // Densities are summed first and rooted afterwards. Densities 9, 16 and 0 are stored as 3,
        // 4, 0 and 5, so the stored total is not the sum of the stored parts. The four values take
        // consecutive slots from noiseOutputIndex.
        for (int k = 0; k < 4; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(density[k])))
                return static_cast<int>(E_NOMEM);
        return 0;
    });
}

// Ties the tables and functions to the simulator's device interface. It stores pointers to the
// file's arrays, which have static storage and so outlive any use of the device.
struct Diode_dev : SPICEdev {
    Diode_dev() {
        DEVpublic.name = "Diode";
        DEVpublic.description = "Diode";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = dioTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(dioInstanceParms));
        DEVpublic.instanceParms = dioInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(dioModelParms));
        DEVpublic.modelParms = dioModelParms.data();
        DEVparam = diode_Param;
        DEVmodParam = diode_ModParam;
        DEVask = diode_Ask;
        DEVmodAsk = diode_ModAsk;
        DEVsetup = diode_Setup;
        DEVpzSetup = diode_Setup;
        DEVtemperature = diode_Temperature;
        DEVload = diode_Load;
        DEVacLoad = diode_AcLoad;
        DEVpzLoad = diode_PzLoad;
        DEVnoise = diode_Noise;
        DEVconvTest = diode_ConvTest;
        DEVgetic = diode_Getic;
        DEVtrunc = num_TruncateCharges;
        // The sizes must be those of the full diode structures, because the functions above cast
        // the generic instance and model pointers to them.
        DEVinstSize = static_cast<int32_t>(sizeof(DioInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(DioModel));
        numCurrents = 1;
        currents = dioCurrents;
        numStates = 1;
        stateOffsets = dioChargeStates;
        // Has to agree with the name list and with the four values diode_Noise writes for each
        // instance.
        numNoiseSources = 4;
        noiseSourceNames = dioNoiseSources;
    }
};

}  // namespace

// The device is constructed on the first call, and later calls return the same object, so callers
// must not delete it.
SPICEdev* diode_InitTables() {
    static Diode_dev device;
    return &device;
}

namespace {
// Runs during static initialisation and passes the function itself, not its result. Levels 0 and 1
// both lead to this device, with level 0 marked as the default for the letter; equal terminal
// limits demand exactly two nodes, and a model is required.
DeviceRegistration registerDiode(
    diode_InitTables,
    {.letter = 'D',
     .types = {{.word = "d", .level = 0, .letterDefault = true}, {.word = "d", .level = 1}},
     .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2, .modelAccepted = true, .modelRequired = true}});
}
