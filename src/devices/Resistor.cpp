// The linear resistor: temperature coefficients (linear and quadratic, or an
// exponential coefficient), resistance from length, width and sheet
// resistance, a separate AC resistance, width scale and parallel count, and an
// ideal branch in place of a zero or very small resistance.
#include "devices/Resistor.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/NoiseSources.h"
#include "devices/DeviceSupport.h"
#include "devices/RowAsks.h"

namespace {

// Row flags: a real set and asked; hidden and not offered for sensitivity
// (additional keywords); asked only.
constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kHiddenReal = kReal | PARAM_NOSENS | PARAM_HIDDEN;
constexpr int32_t kOutput = IF_REAL | PARAM_READABLE;

// Additional keywords keep flags of their own: the reader tells which one a
// netlist used.
constexpr dev_Row kInstanceRows[] = {
    {"resistance", DEV_FIELD(ResInstance, resistance), kReal | PARAM_PRINCIPAL | PARAM_HIDDEN, devunit::Ohm, 0,
     "resistance"},
    {"temp", RES_TEMP, kReal, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"tc1", DEV_FIELD(ResInstance, tc1), kReal, devunit::Unknown, 0, "first-order temperature coefficient"},
    {"value_1", DEV_FIELD(ResInstance, tc1), kHiddenReal, devunit::Unknown, 0,
     "first-order coefficient, other keyword"},
    {"tc2", DEV_FIELD(ResInstance, tc2), kReal, devunit::Unknown, 0, "second-order temperature coefficient"},
    {"value_2", DEV_FIELD(ResInstance, tc2), kHiddenReal, devunit::Unknown, 0,
     "second-order coefficient, other keyword"},
    {"tc", RES_TC, IF_REALVEC | PARAM_WRITEABLE, devunit::Unknown, 0, "temperature coefficients tc1 [tc2]"},
    {"value", DEV_FIELD(ResInstance, resistance), kHiddenReal, devunit::Ohm, 0, "resistance, other keyword"},
    {"r", DEV_FIELD(ResInstance, resistance), kHiddenReal, devunit::Ohm, 0, "resistance, other keyword"},
    {"acRes", DEV_FIELD(ResInstance, acRes), kReal | PARAM_NOBIAS, devunit::Unknown, 0, "AC resistance"},
    {"ac", DEV_FIELD(ResInstance, acRes), kHiddenReal | PARAM_NOBIAS, devunit::Unknown, 0,
     "AC resistance, other keyword"},
    {"l", DEV_FIELD(ResInstance, l), kReal, devunit::Unknown, 0, "length"},
    {"w", DEV_FIELD(ResInstance, w), kReal, devunit::Unknown, 0, "width"},
    {"scale", DEV_FIELD(ResInstance, scale), kReal, devunit::None, 1, "width scale factor"},
    {"m", DEV_FIELD(ResInstance, m), kReal, devunit::None, 1, "parallel count"},
    {"dtemp", DEV_FIELD(ResInstance, dtemp), kReal, devunit::Unknown, 0, "rise over the circuit temperature"},
    dev_Row{"rr", RES_RR, kOutput | PARAM_HIDDEN, devunit::Ohm, 0, "resistance after temperature"}.givenNumber(0),
    dev_Row{"ip", RES_IP, kOutput, devunit::Amp, 0, "current into p"}.givenNumber(0),
    dev_Row{"in", RES_IN, kOutput, devunit::Amp, 0, "current into n"}.givenNumber(0),
    dev_Row{"pwr", RES_PWR, kOutput, devunit::Watt, 0, "power dissipated"}.givenNumber(0),
    dev_MultiplierRow(),
};

constexpr int32_t kModelFlags = kReal | PARAM_NOSENS;
// The rows "r" and "res" share one field and, through sameFlagAs, one given flag. "T_MEASURED" has
// the id of "tnom", so res_ModParam marks "tnom" as given for either keyword, and that is the flag
// res_Temperature tests.
constexpr dev_Row kModelRows[] = {
    {"tnom", RES_MOD_TNOM, kModelFlags, devunit::Unknown, 27, "temperature of the measured values (Celsius)"},
    {"tc1", DEV_FIELD(ResModel, tc1), kModelFlags, devunit::Unknown, 0, "first-order temperature coefficient"},
    {"tc2", DEV_FIELD(ResModel, tc2), kModelFlags, devunit::Unknown, 0, "second-order temperature coefficient"},
    {"tce", DEV_FIELD(ResModel, tce), kModelFlags, devunit::Unknown, 0, "exponential temperature coefficient"},
    {"r", DEV_FIELD(ResModel, r), kModelFlags, devunit::Unknown, 1, "resistance multiplier"},
    dev_Row{"res", DEV_FIELD(ResModel, r), kModelFlags, devunit::Unknown, 1, "resistance multiplier, other keyword"}
        .sameFlagAs("r"),
    {"kf", DEV_FIELD(ResModel, kf), kModelFlags, devunit::Unknown, 0, "flicker noise coefficient"},
    {"ef", DEV_FIELD(ResModel, ef), kModelFlags, devunit::Unknown, 1, "flicker noise exponent"},
    {"rsh", DEV_FIELD(ResModel, rsh), kModelFlags, devunit::Unknown, 0, "sheet resistance"},
    {"T_MEASURED", RES_MOD_TNOM, kModelFlags, devunit::Unknown, 27, "measurement temperature, other keyword"},
    {"t_abs", DEV_FIELD(ResModel, tAbs), kModelFlags, devunit::Unknown, 0, "absolute temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(ResModel, tRelGlobal), kModelFlags, devunit::Unknown, 0,
     "rise over the circuit temperature"},
};

// constinit makes these tables ready before run-time initialisers run, so Resistor_dev can take
// their addresses and sizes however early it is constructed.
constinit auto resInstanceParms = dev_Table<ResInstance>(kInstanceRows);
constinit auto resModelParms = dev_Table<ResModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* resTerminals[] = {"p", "n"};
// Same order as the three values res_Noise writes, from noiseOutputIndex upward: thermal, flicker,
// their sum.
const char* resNoiseSources[] = {"therm", "1overf", "noise"};
IFcurrentInfo resCurrents[] = {{"", 1, 1, RES_IP, 0, 1, 0}};

// Reads rhsOld, the real solution. An AC current is in rhs and irhs instead, so askedCurrent takes
// this voltage just outside an AC analysis and res_Ask refuses the power within one.
double voltageAcross(const CKTdeviceInterface* ckt, const ResInstance* inst) {
    return dev_Solution(ckt->rhsOld, inst->posNode) - dev_Solution(ckt->rhsOld, inst->negNode);
}

// Such a resistor stays in conductance form in res_Setup, however small its resistance is at that
// moment.
bool hasParamExpressions(ResInstance* inst) { return ckt_HasInstanceParamExpressions(&inst->gen); }

// What a transient load reads of one resistor: its four elements, its
// conductance and its nodes. A branch-form resistor keeps only its record,
// which the pass loads as the general path does.
struct ResLoadEntry {
    // The node tests in this file take numbers above 0 as real nodes and 0 as ground, so this
    // value cannot be mistaken for either. Test negNode against it before reading the union.
    static constexpr int32_t kApart = INT32_MIN;  // in negNode: load `apart`
    // negNode tells which member is live: `apart` when it is kApart, the four elements otherwise.
    // The fifth element of a branch-form resistor has no place here, as that form is loaded from
    // its record.
    union {
        SpElement* elements[4];
        ResInstance* apart;
    };
    // A copy, as are the nodes and element pointers. Code that changes the originals must drop the
    // image, as the parameter, set-up and temperature functions do first; otherwise transient
    // steps would go on stamping the old value.
    double conductance;
    int32_t posNode;
    int32_t negNode;
};

// What the pass reads of one saved current and its entry, beside the
// conductance: the nodes of an entry that answers it, else negNode kApart
// (its record answers).
struct ResRowItem {
    // Both nodes are valid just when negNode is not kApart; rowItemOf fills in 0 here otherwise.
    int32_t posNode;
    int32_t negNode;
};

// Built by res_Load from the instance records through loadEntryOf and read by loadImage and the
// row asks. It holds nothing of its own that cannot be rebuilt, so dropping it costs time but no
// data.
struct ResLoadImage : dev_LoadImage<ResLoadEntry> {
    static constexpr const char* kClassName = "ResLoadImage";
    static int typeIndex;
    RowAskPlan<ResRowItem> askPlan;  // the output's asks, with their entries'
};
int ResLoadImage::typeIndex = CktLocalData::allocateTypeIndex();

// Copies a record into its entry. It needs res_Setup to have chosen the form and found the
// elements, and res_Temperature to have computed the conductance.
ResLoadEntry loadEntryOf(ResInstance* inst) {
    ResLoadEntry e;
    if (inst->branchForm) {
        e.apart = inst;
        e.conductance = 0.0;
        e.posNode = 0;
        e.negNode = ResLoadEntry::kApart;
        return e;
    }
    // The order (p,p), (n,n), (p,n), (n,p) from res_Setup is kept, because loadImage adds to the
    // first two and subtracts from the last two.
    for (int k = 0; k < 4; ++k) e.elements[k] = inst->elements[k];
    e.conductance = inst->conductance;
    e.posNode = inst->posNode;
    e.negNode = inst->negNode;
    return e;
}

// The current leaving p through the resistor (id RES_IP) or entering it
// (RES_IN), as the ask answers it; in an AC analysis complex, from the AC
// solution (solved in place in rhs and irhs), else 0 in `im`.
[[gnu::always_inline]] inline double askedCurrent(const CKTdeviceInterface* ckt, const ResInstance* inst, int id,
                                                  double& im) {
    // The two ids differ in sign alone: with 2 V from p to n and a conductance of 0.5, RES_IP
    // gives 1 and RES_IN gives -1.
    const double sign = id == RES_IP ? 1.0 : -1.0;
    if (ckt->analysisKind == AnalysisKindAc) {
        double re;
        if (inst->branchForm) {
            // The branch unknown is the current itself, so its real and imaginary parts are read
            // directly with no conductance involved.
            re = dev_Solution(ckt->rhs, inst->branch);
            im = dev_Solution(ckt->irhs, inst->branch);
        } else {
            re = inst->conductance * (dev_Solution(ckt->rhs, inst->posNode) - dev_Solution(ckt->rhs, inst->negNode));
            im = inst->conductance * (dev_Solution(ckt->irhs, inst->posNode) - dev_Solution(ckt->irhs, inst->negNode));
        }
        im = sign * im;
        return sign * re;
    }
    // An ideal branch carries its current in its own unknown (leaving p
    // through the resistor); G x V would read 0 for a 0 ohm short.
    const double current =
        inst->branchForm ? dev_Solution(ckt->rhsOld, inst->branch) : inst->conductance * voltageAcross(ckt, inst);
    // Written on this path too, because the row-ask functions pass a variable they have not
    // initialised.
    im = 0.0;
    return sign * current;
}

// --- parameters ---------------------------------------------------------

int res_Param(CKTdeviceInterface* ckt, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    ResInstance* inst = reinterpret_cast<ResInstance*>(gen);
    // Dropped before the id is even examined, so that no later transient load can use a
    // conductance computed from the old parameters.
    dev_DropLoadImage<ResLoadImage>(ckt, gen);
    // Ids below RES_TEMP belong to the DEV_FIELD rows and are stored generically. From RES_TEMP
    // on, an id needs a conversion or more than one field, or can be asked but not set.
    if (id < RES_TEMP) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case RES_TEMP:
        // Celsius comes in and kelvin is stored: 27 becomes 300.15.
        inst->temperature = value->scalar.real + kCelsiusOffset;
        // With this flag set, res_Temperature leaves the temperature alone, so neither the model
        // temperature nor dtemp has an effect on this instance.
        inst->given[ig("temp")] = 1;
        return 0;
    case RES_TC: {
        const double* data = SharedArrayRef::realData(value->realArray);
        int n = dev_VectorLength(value);
        // Checked before anything is stored, so a vector of a wrong length leaves both
        // coefficients and their flags as they were.
        if (n != 1 && n != 2) return E_BADPARM;
        inst->tc1 = data[0];
        inst->given[ig("tc1")] = 1;
        // With a single value tc2 and its flag stay untouched, so the model's tc2 still applies if
        // the instance never had one of its own.
        if (n == 2) {
            inst->tc2 = data[1];
            inst->given[ig("tc2")] = 1;
        }
        return 0;
    }
    default: return E_BADPARM;
    }
}

int res_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    ResInstance* inst = reinterpret_cast<ResInstance*>(gen);
    if (id < RES_TEMP) return dev_GetInstanceReal(id, value, gen);
    switch (id) {
    case RES_TEMP: dev_SetReal(value, inst->temperature - kCelsiusOffset); return 0;
    // The reciprocal of the whole conductance, so it includes the parallel count, multiplier and
    // scale: 100 ohm with m = 2 and a temperature factor of 1 reads as 50. A conductance of 0, as
    // for an ideal short or two ends on one node, reads as 0 instead of dividing by zero.
    case RES_RR: dev_SetReal(value, inst->conductance == 0.0 ? 0.0 : 1.0 / inst->conductance); return 0;
    case RES_IP:
    case RES_IN: {
        double im = 0.0;
        const double re = askedCurrent(ckt, inst, id, im);
        // The kind of value follows the analysis: a complex pair in AC, otherwise a real, for
        // which `im` is 0 and left out.
        if (ckt->analysisKind == AnalysisKindAc)
            dev_SetComplex(value, re, im);
        else
            dev_SetReal(value, re);
        return 0;
    }
    case RES_PWR: {
        if (ckt->analysisKind == AnalysisKindAc) return E_ASKPOWER;
        double v = voltageAcross(ckt, inst);
        // Uses the conductance in both forms. An ideal short has a conductance of 0 and so
        // dissipates 0, even though its branch current may be large.
        dev_SetReal(value, inst->conductance * v * v);
        return 0;
    }
    default: return E_BADPARM;
    }
}

// The saved currents of a point, in one pass over their records. Each
// record is fetched a few asks ahead: the lines of its nodes, its
// conductance and its form.
bool resRowAnswers(int32_t id) { return id == RES_IP || id == RES_IN; }

// An entry that answers its current itself: one between two nodes, with its
// conductance and nodes (a branch-form resistor's is in its record).
bool answersCurrent(const ResLoadEntry& e) { return e.negNode != ResLoadEntry::kApart; }

// The conductance goes out through the optional and reaches itemRowAsks as plan.factor(k). It
// stays unset for an item whose current must come from the record.
ResRowItem rowItemOf(const ResLoadEntry* entries, const RowAsk&, uint32_t entry, std::optional<double>& conductance) {
    // The missing-entry test has to come first, since kNoEntryOfAsk is not an index into
    // `entries`.
    if (entry == kNoEntryOfAsk || !answersCurrent(entries[entry])) return {0, ResLoadEntry::kApart};
    conductance = entries[entry].conductance;
    return {entries[entry].posNode, entries[entry].negNode};
}

// The answers from the items of the asks, each the current askedCurrent
// computes outside an AC analysis, as the same expression.
void itemRowAsks(const CKTdeviceInterface* ckt, const RowAskItems<ResRowItem>& plan, const RowAsk* asks, size_t n,
                 double* row) {
    const rhsDouble* const x = ckt->rhsOld;
    for (size_t k = 0; k < n; ++k) {
        const ResRowItem& item = plan.items[k];
        const RowAsk& a = asks[k];
        double re;
        if (item.negNode != ResLoadEntry::kApart) {
            const double sign = a.paramId == RES_IP ? 1.0 : -1.0;
            // The grouping matters: difference, then conductance, then sign, as in askedCurrent.
            // Another order could round differently, and a current would then depend on which path
            // answered it.
            re = sign * (plan.factor(k) * (dev_Solution(x, item.posNode) - dev_Solution(x, item.negNode)));
        } else {
            double im;
            // Branch-form resistors and those with no entry in the image come here. The analysis
            // is not AC, so `im` is just 0 and is ignored.
            re = askedCurrent(ckt, reinterpret_cast<const ResInstance*>(a.instance), a.paramId, im);
        }
        // `negate` is a second sign change on top of the one for RES_IN: a negated RES_IN ask
        // therefore gives the same value as a plain RES_IP ask.
        row[a.at] = a.negate ? -re : re;
    }
}

void res_RowAsks(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, uint64_t plan, double* row) {
    // The items describe the real solution in rhsOld, so an AC analysis goes straight to the
    // record loop below.
    if (ckt->analysisKind != AnalysisKindAc) {
        const RowAskItems<ResRowItem> items = dev_RowAskItems<ResLoadImage>(ckt, asks, n, plan, rowItemOf);
        // No items means that no plan could be had for these asks; the loop over the records then
        // gives the same answers more slowly.
        if (items.items) {
            itemRowAsks(ckt, items, asks, n, row);
            return;
        }
    }
    constexpr size_t kAhead = 8;
    for (size_t k = 0; k < n; ++k) {
        // Keeps the look-ahead inside the array: with 10 asks, only k = 0 and k = 1 prefetch, for
        // asks 8 and 9. Prefetching is a hint and does not change the results.
        if (k + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(asks[k + kAhead].instance);
            __builtin_prefetch(ahead + offsetof(ResInstance, posNode));
            __builtin_prefetch(ahead + offsetof(ResInstance, conductance));
            __builtin_prefetch(ahead + offsetof(ResInstance, branchForm));
        }
        const RowAsk& a = asks[k];
        double im;
        const double re = askedCurrent(ckt, reinterpret_cast<const ResInstance*>(a.instance), a.paramId, im);
        row[a.at] = a.negate ? -re : re;
    }
}

int res_ModParam(CKTdeviceInterface* ckt, int id, IFvalue* value, GENmodel* gen, int) {
    ResModel* model = reinterpret_cast<ResModel*>(gen);
    // A model value enters the conductance of each of its instances, so the image is as stale
    // after this as after an instance change.
    dev_DropLoadImage<ResLoadImage>(ckt, gen->firstInstance);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    if (id != RES_MOD_TNOM) return E_BADPARM;
    model->tnom = value->scalar.real + kCelsiusOffset;
    // Marks the temperature as the model's own; without the flag res_Temperature replaces tnom
    // with the circuit's reference at its next run.
    model->given[mg("tnom")] = 1;
    return 0;
}

int res_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    ResModel* model = reinterpret_cast<ResModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    if (id != RES_MOD_TNOM) return E_BADPARM;
    dev_SetReal(value, model->tnom - kCelsiusOffset);
    return 0;
}

// --- set-up -------------------------------------------------------------

int res_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    dev_DropLoadImage<ResLoadImage>(head);
    // Resistances up to this size, in magnitude, become branches; 1e-6 serves when the circuit has
    // no options.
    double resThresh = ckt->options ? ckt->options->resThresh : 1e-6;
    // Holds the first failure to create a branch unknown. The loop carries on past it, so the
    // remaining instances are still set up, and the code is returned at the end.
    int deferred = 0;
    int rc = dev_ForEachInstance<ResModel, ResInstance>(models, head, [&](ResModel* model, ResInstance* inst) -> int {
        // The resistance must be known here already, because the choice of form depends on it.
        // Length 10, width 2 and sheet resistance 50 give 250 ohm; res_Temperature repeats the sum
        // for values changed since.
        if (!inst->given[ig("resistance")] && inst->l != 0.0 && inst->w != 0.0 && model->rsh != 0.0)
            inst->resistance = inst->l * model->rsh / inst->w;
        // An AC resistance of 0 has no finite conductance to stamp, so it calls for a branch even
        // when the DC resistance is large.
        bool acShort = inst->given[ig("acRes")] && inst->acRes == 0.0;
        // At a threshold of 1e-6, a resistance of 1e-6 becomes a branch and 2e-6 does not. Two
        // ends on one node are excluded: the (p, br) and (n, br) entries would cancel, as would
        // the two in the branch row, leaving a singular matrix for an ideal short.
        bool branch = (acShort || std::fabs(inst->resistance) <= resThresh) && !hasParamExpressions(inst) &&
                      inst->posNode != inst->negNode;
        int p = inst->posNode, n = inst->negNode;
        if (branch) {
            // An unknown from an earlier set-up is used again, so repeated set-ups do not add
            // equations to the circuit.
            if (inst->branch == 0) {
                int32_t eq = -1;
                int rc = ckt_CreateInternalNode(ckt, inst->gen.name, dev_FirstTerminalName(&model->gen), "", 0, &eq);
                // E_EXISTS is accepted as long as a usable equation number came with it; 0 is the
                // ground and negative numbers are no unknown.
                if ((rc != 0 && rc != E_EXISTS) || eq <= 0) {
                    if (!deferred) deferred = rc ? rc : ER_GENERAL;
                    return 0;
                }
                inst->branch = eq;
            }
            int br = inst->branch;
            // stamp relies on this order: the two current-column entries, the two voltage entries
            // of the branch row with n first, then the diagonal.
            const int rc[5][2] = {{p, br}, {n, br}, {br, n}, {br, p}, {br, br}};
            for (int k = 0; k < 5; ++k)
                if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
            inst->branchForm = 1;
        } else {
            // The loads rely on this order: the two diagonal elements, which take +g, before the
            // two off-diagonal ones, which take -g. An end at ground has its elements fetched too,
            // and a null result counts as out of memory.
            const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
            for (int k = 0; k < 4; ++k)
                if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
            // Clears what an earlier set-up in branch form may have left, as only that form has a
            // fifth element.
            inst->elements[4] = nullptr;
            inst->branchForm = 0;
        }
        return 0;
    });
    // An error that stopped the loop goes before a deferred one.
    return rc ? rc : deferred;
}

// --- temperature ----------------------------------------------------------

int res_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    dev_DropLoadImage<ResLoadImage>(head);
    double modelTemp = 0.0;
    // Set by perModel and read by the instance function, as is modelTemp; both depend on perModel
    // running before the instances of its model.
    const InstanceDefaultPlan* defaults = nullptr;
    auto perModel = [&](ResModel* model) {
        defaults = dev_InstanceDefaultPlan(model->gen.typeIndex);
        ckt_ApplyModelDefaults(&model->gen);
        // Not marked as given, so a later run picks up a changed reference temperature.
        if (!model->given[mg("tnom")]) model->tnom = head->tnomRef ? *head->tnomRef : kDefaultTemperature;
        modelTemp = head->temperature;
        if (model->given[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        // Assigned after the relative rise, so the absolute temperature wins. At a circuit
        // temperature of 27 C, t_rel_global = 10 gives 37 C, but with t_abs = 50 as well the
        // result is 50 C.
        if (model->given[mg("t_abs")]) modelTemp = model->tAbs + kCelsiusOffset;
        return 0;
    };
    return dev_ForEachInstance<ResModel, ResInstance>(
        models, head, perModel, [&](ResModel* model, ResInstance* inst) -> int {
            ckt_ApplyInstanceDefaults(&inst->gen, defaults);
            if (!inst->given[ig("temp")]) inst->temperature = modelTemp + inst->dtemp;
            // No current can flow between a node and itself. This comes before the resistance
            // checks, so such an instance gets neither the warning nor the error below.
            if (inst->posNode == inst->negNode) {
                inst->conductance = inst->acConductance = 0.0;
                return 0;
            }
            if (inst->given[ig("resistance")]) {
                // A zero that res_Setup did not turn into a branch, for example because of
                // parameter expressions, needs a finite conductance. The replacement is written to
                // the record, so asking for the resistance then gives 1e-6.
                if (inst->resistance == 0.0 && !inst->branchForm) {
                    ckt_AddWarning(ckt, "Instance '%s': Resistance=0, set to 1E-6", inst->gen.name);
                    inst->resistance = 1e-6;
                }
            } else if (inst->l == 0.0 || inst->w == 0.0 || model->rsh == 0.0) {
                // Returning 0 lets the pass go on, so one run reports each instance that lacks a
                // resistance.
                ckt_AddError(ckt, "Instance '%s': Resistance not specified", inst->gen.name);
                return 0;
            } else {
                inst->resistance = inst->l * model->rsh / inst->w;
            }

            double d = inst->temperature - model->tnom;
            double factor;
            if (model->given[mg("tce")]) {
                // When the model gives tce, the linear and quadratic coefficients are ignored, the
                // instance's own included. With tce = 2 and a rise of 50 the factor is 1.01 to the
                // power 100, about 2.7.
                factor = std::pow(1.01, model->tce * d);
            } else {
                // Each coefficient is chosen separately, so an instance's tc1 can be combined with
                // the model's tc2.
                double tc1 = inst->given[ig("tc1")] ? inst->tc1 : model->tc1;
                double tc2 = inst->given[ig("tc2")] ? inst->tc2 : model->tc2;
                // With tc1 = 0.001, tc2 = 0.00001 and a rise of 100, this is 1 + 100 * (0.001 +
                // 0.001) = 1.2.
                factor = 1.0 + d * (tc1 + d * tc2);
            }
            // The conductances below are divided by the scale, so 0 is taken as 1.
            if (inst->scale == 0.0) inst->scale = 1.0;
            double mult = inst->gen.multiplier * inst->m;
            double conductance = 0.0;
            // A resistance of exactly 0 gets this far in branch form, and its conductance stays 0.
            // There 0 stands for an ideal short, not an open circuit, and stamp reads it that way.
            if (inst->resistance != 0.0) {
                double denominator = inst->resistance * factor * model->r;
                if (denominator == 0.0 || !std::isfinite(mult / denominator)) {
                    // A temperature factor or model multiplier of 0 would stamp an
                    // infinite conductance.
                    ckt_AddError(ckt, "Instance '%s': Resistance is zero at temperature %g", inst->gen.name,
                                 inst->temperature - kCelsiusOffset);
                    return 0;
                }
                // 100 ohm with a temperature factor of 1.2, a model multiplier of 1, m = 2 and a
                // scale of 1 gives 2 / 120, about 0.0167.
                conductance = mult / denominator / inst->scale;
            }
            inst->conductance = conductance;
            // A given AC resistance is used as it stands, without the temperature factor or the
            // model multiplier; the parallel count and scale still apply. Its 0 is stored as 0,
            // which stamp makes an ideal short in branch form.
            if (inst->given[ig("acRes")])
                inst->acConductance = inst->acRes == 0.0 ? 0.0 : mult / inst->acRes / inst->scale;
            else
                inst->acConductance = conductance;
            return 0;
        });
}

// --- loads ----------------------------------------------------------------

void stamp(ResInstance* inst, double g, bool withBranchTerm) {
    SpElement** e = inst->elements;
    if (inst->branchForm) {
        // The first two entries let the branch current leave node p and enter node n. The next
        // two, with the diagonal, form the branch equation V(p) - V(n) - I / g = 0.
        dev_AddReal(e[0], 1.0L);   // (p, br)
        dev_AddReal(e[1], -1.0L);  // (n, br)
        dev_AddReal(e[2], -1.0L);  // (br, n)
        dev_AddReal(e[3], 1.0L);   // (br, p)
        // For g = 0 the diagonal gets 0, leaving V(p) = V(n); a conductance of 1e7 gives -1e-7,
        // the resistance with its sign reversed.
        if (withBranchTerm) dev_AddReal(e[4], g == 0.0 ? 0.0L : -1.0L / static_cast<long double>(g));
    } else {
        dev_AddConductance(e, inst->posNode, inst->negNode, g);
    }
}

// An ideal branch's load, apart from the loop so that the conductance form
// below reads its conductance straight into the wide form.
[[gnu::noinline]] void loadBranch(ResInstance* inst, const rhsDouble* x) {
    stamp(inst, inst->conductance, true);
    // Kept for the flicker noise in res_Noise, which works from the stored voltage and not from
    // the solution.
    inst->voltage = dev_Solution(x, inst->posNode) - dev_Solution(x, inst->negNode);
}

// A transient step's pass over the image: the general path's sums in its
// order. The voltage it would store is left out: only the noise analysis
// reads it, after a load of its operating point, which stores it.
void loadImage(const ResLoadImage& image, CKTdeviceInterface* ckt) {
    const rhsDouble* const x = ckt->rhsOld;
    for (const ResLoadEntry& e : image.entries) {
        if (e.negNode == ResLoadEntry::kApart) {
            // The general walk is not there to keep this name up to date, so it is set here for
            // the one form loaded through its record.
            ckt->currentInstanceName = e.apart->gen.name;
            loadBranch(e.apart, x);
            continue;
        }
        const long double g = e.conductance;
        const int p = e.posNode, n = e.negNode;
        // With both ends above ground, all four elements can be written without tests;
        // dev_AddConductance takes the cases with a grounded end.
        if (p > 0 && n > 0) {
            e.elements[0]->real += g;
            e.elements[1]->real += g;
            e.elements[2]->real -= g;
            e.elements[3]->real -= g;
        } else {
            dev_AddConductance(e.elements, p, n, g);
        }
    }
    // Otherwise the name would stay that of the last branch-form resistor met, or of whatever was
    // loaded before.
    ckt->currentInstanceName = image.lastName;
}

// Stamps the resistors for the DC and transient equations. Transient steps go through the compact
// image where there is one; other loads walk the records and also store each voltage, which
// res_Noise later needs.
int res_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    // A small-signal initialisation is kept off the image even in transient mode, because
    // loadImage does not store the voltages of conductance-form resistors.
    if ((ckt->mode & CktMode::Tran) && !(ckt->mode & CktMode::InitSmallSig)) {
        if (ResLoadImage* image = dev_LoadImageOf<ResLoadImage>(ckt)) {
            // The image is rebuilt here when it does not fit the models, so dropping it elsewhere
            // is enough and no other function needs to build it.
            if (!image->fits(models)) image->build<ResModel, ResInstance>(models, loadEntryOf);
            loadImage(*image, ckt);
            return 0;
        }
    }
    // The solution is not replaced during a load: read its address once.
    const rhsDouble* const x = ckt->rhsOld;
    return dev_ForEachInstanceAlongStride<ResModel, ResInstance>(models, ckt, [x](ResModel*, ResInstance* inst) {
        if (inst->branchForm) {
            loadBranch(inst, x);
            return 0;
        }
        // The conductance widened once.
        const long double g = inst->conductance;
        const int p = inst->posNode, n = inst->negNode;
        // Between two nodes, as most resistors are, without the tests for
        // the ground.
        if (p > 0 && n > 0 && x) {
            // x is indexed directly below, which is why the condition also tests it; without a
            // solution the lines further down go through dev_Solution.
            SpElement** e = inst->elements;
            e[0]->real += g;
            e[1]->real += g;
            e[2]->real -= g;
            e[3]->real -= g;
            inst->voltage = static_cast<double>(x[p]) - static_cast<double>(x[n]);
            return 0;
        }
        dev_AddConductance(inst->elements, p, n, g);
        // With n read as 0, vp - 0 is vp itself (-0 included).
        if (n <= 0 || !x)
            inst->voltage = dev_Solution(x, p);
        else
            inst->voltage = dev_Solution(x, p) - dev_Solution(x, n);
        return 0;
    });
}

int res_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<ResModel, ResInstance>(models, ckt, [](ResModel*, ResInstance* inst) {
        // A resistor adds nothing imaginary, so the same real stamp as in the DC load serves, with
        // the AC conductance in place of the DC one.
        stamp(inst, inst->acConductance, true);
        return 0;
    });
}

// In the pole-zero matrix a branch-form resistor is an ideal short.
int res_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) {
    return dev_ForEachInstance<ResModel, ResInstance>(models, ckt, [](ResModel*, ResInstance* inst) {
        // `false` leaves out the diagonal of the branch row, so even a branch with a small nonzero
        // resistance reads as V(p) = V(n). The conductance form is stamped as in res_AcLoad.
        stamp(inst, inst->acConductance, false);
        return 0;
    });
}

// Thermal noise of the AC conductance and flicker noise of the stored voltage.
int res_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<ResModel, ResInstance>(
        models, ckt, [ckt, data, total](ResModel* model, ResInstance* inst) {
            const int p = inst->posNode, n = inst->negNode;
            const double thermal =
                ana_NoiseThermalSource(ckt, p, n, inst->temperature, std::max(inst->acConductance, 0.0), &inst->gen);
            // The voltage is the one res_Load stored at the operating point, so that load must
            // come before the noise analysis.
            const double v2 = inst->voltage * inst->voltage;
            // With both dimensions set, the coefficient is scaled by w / l^3: width 2 and length
            // 10 give 0.002. If either is 0 it is used unscaled, which also avoids dividing by a
            // zero length.
            const double k = (inst->l != 0.0 && inst->w != 0.0)
                                 ? model->kf * v2 * inst->w / (inst->l * inst->l * inst->l)
                                 : model->kf * v2;
            // The exponent is negated so that the noise falls with frequency for a positive ef;
            // the default of 1 gives 1/f.
            const double flicker =
                ana_NoisePowerLawSource(ckt, p, n, k * inst->m * inst->gen.multiplier, -model->ef, &inst->gen);
            const double sum = thermal + flicker;
            // The total collects powers, not roots, and is optional.
            if (total) *total += sum;
            const int at = inst->gen.noiseOutputIndex;
            // The outputs are roots of the powers, and the third is the root of the sum, not the
            // sum of the roots: powers of 9 and 16 give 3, 4 and 5. fabs keeps the root defined
            // for a negative power, which a negative kf could produce.
            ana_NoiseSetValue(data, at, std::sqrt(std::fabs(thermal)));
            ana_NoiseSetValue(data, at + 1, std::sqrt(std::fabs(flicker)));
            ana_NoiseSetValue(data, at + 2, std::sqrt(std::fabs(sum)));
            return 0;
        });
}

// Connects the tables and functions above to the simulator's device interface. The counts come
// from the tables themselves, except for the currents and noise sources, which must be kept in
// step by hand.
struct Resistor_dev : SPICEdev {
    Resistor_dev() {
        DEVpublic.name = "Resistor";
        DEVpublic.description = "Resistor";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = resTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(resInstanceParms));
        DEVpublic.instanceParms = resInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(resModelParms));
        DEVpublic.modelParms = resModelParms.data();
        DEVparam = res_Param;
        DEVmodParam = res_ModParam;
        DEVask = res_Ask;
        DEVmodAsk = res_ModAsk;
        DEVsetup = res_Setup;
        // Pole-zero analysis needs the same elements and branch unknowns, so it shares the set-up;
        // the forms differ in the load alone.
        DEVpzSetup = res_Setup;
        DEVtemperature = res_Temperature;
        DEVload = res_Load;
        DEVacLoad = res_AcLoad;
        DEVnoise = res_Noise;
        DEVpzLoad = res_PzLoad;
        DEVinstSize = static_cast<int32_t>(sizeof(ResInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(ResModel));
        numCurrents = 1;
        currents = resCurrents;
        // Must match resNoiseSources and the three values res_Noise stores for each instance.
        numNoiseSources = 3;
        noiseSourceNames = resNoiseSources;
    }
};

}  // namespace

// The device is constructed at the first call, so this works during static initialisation too,
// whatever the order. Callers share the one object and must not delete it.
SPICEdev* res_InitTables() {
    static Resistor_dev device;
    return &device;
}

namespace {
// Registration happens in the constructors of these two objects at program start. resRowAnswers
// limits the row asks to the two currents, the ids askedCurrent can answer.
RowAskRegistration registerResistorRowAsks({res_Ask, resRowAnswers, res_RowAsks});
DeviceRegistration registerResistor(
    res_InitTables, {.letter = 'R',
                     .types = {{.word = "r", .level = 0, .letterDefault = true}, {.word = "res", .level = 0}},
                     .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2, .modelAccepted = true}});
}  // namespace
