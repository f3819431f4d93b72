// The wire resistor ("HspiceRes", letter R at level 2): a resistance from the
// instance, from sheet resistance and drawn geometry with shrink and edge
// offsets, or from an expression of circuit quantities; a separate AC
// resistance; a distributed capacitance to a bulk node split between the two
// ends; temperature coefficients for resistance and capacitance; thermal
// noise scaled by a model factor.
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "analysis/NoiseSources.h"
#include "devices/DeviceSupport.h"
#include "expr/BranchExpr.h"
#include "platform/brismol/Memory.h"

namespace {

// Ids from 20000 up are handled by name in the switches below; ids under PARAM_ID_PRIVATE are
// field offsets made by DEV_FIELD and go to the generic setters and getters. H_OFF and H_MOD_BULK
// share 20000 without a clash because one is used only in the instance table and the other only in
// the model table.
enum HresParamId : int32_t {
    H_OFF = 20000,
    H_CAP2 = 20001,
    H_CAP1 = 20002,
    H_RESAC = 20003,
    H_RES = 20004,
    H_R = 20005,
    H_AC = 20006,
    H_MOD_BULK = 20000,
};
struct HresModel {
    GENmodel gen;
    const char* bulk;
    double cap, capsw, cox, cratio, di, dl, dlr, dw, ml, mw, noise, rac, res, rsh, shrink, tc1c, tc1r, tc2c, tc2r,
        thick, tref, acresmod, noiseresmod;
    uint8_t given[24];  // one per flag-owning row of the model table
    // Worked out by hres_Temperature from cox or from di and thick, and read only by the geometric
    // capacitance formula of each instance. It stays zero when cap is given, since that value
    // replaces the formula.
    double areaCap;     // capacitance per area, after temperature
};

// One resistor, kept as a zero-filled block that starts with the common head. Parameters arrive
// first, hres_Setup builds the expressions and matrix handles, hres_Temperature derives res, resAc
// and cap, and the load functions then leave behind the currents and conductances that queries and
// noise read.
struct HresInstance {
    GENinstance gen;
    int32_t posNode, negNode, bulkNode;
    int32_t off;
    double ac, c, dtemp, l, m, r, scale, tc1, tc2, value1, value2, w;
    uint8_t given[14];  // the positions the instance rows name
    // The imaginary halves carry a value only in AC analysis; computeCurrents sets them to zero
    // otherwise.
    double ip[2];       // current into P (real, imaginary)
    double in[2];       // current into N
    // cp and cn are the shares of cap at P and N, filled by the small-signal pass of hres_Load and
    // used by the AC, pole-zero and current code. The two currents come from the last transient
    // integration.
    double cp, cpCurrent, cn, cnCurrent;
    double temperature;
    // For a resistance or AC expression, res or resAc holds only the factor from temperature,
    // scale and parallel count, and the expression supplies the ohms at load time. Otherwise they
    // are complete resistances.
    double res, resAc, cap;
    int32_t acMode;          // 0 plain, 1 AC expression, 2 resistance expression
    SpElement* elements[9];  // (p,n) (n,p) (p,b) (b,p) (p,p) (b,b) (n,b) (b,n) (n,n)
    // Cache marks. hres_Load clears currentsDone, hres_AcLoad clears acCurrentsDone and
    // hres_Temperature clears noiseDone, so each derived value is worked out at most once until
    // its inputs are renewed.
    uint8_t currentsDone, acCurrentsDone, noiseDone;
    // Owned by the instance: hres_Setup replaces both objects and hres_InstFree deletes them.
    BranchExpression* resExpr;
    BranchExpression* acExpr;
    // Interned texts of the expressions, not freed with the instance. Null means that the
    // parameter is a plain number or was not set, and the code tests resText to tell the two forms
    // of resistance apart.
    const char* resText;
    const char* acText;
    // Current from P to N through the resistive part alone, as of the last hres_Load; the
    // capacitance currents are added in computeCurrents.
    double current;
    // Conductance behind the thermal noise, and also the conductance stamped in AC analysis when
    // acMode is 1.
    double noiseConductance;
};
// Pins the node numbers directly behind the common head, so that a field slipped in between stops
// the build.
static_assert(offsetof(HresInstance, posNode) == sizeof(GENinstance));

constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kRealNoBias = kReal | PARAM_NOBIAS;
constexpr int32_t kRealNoSens = kReal | PARAM_NOSENS;
constexpr int32_t kExprSet = IF_REAL2 | PARAM_WRITEABLE;
constexpr int32_t kAsk = IF_REAL | PARAM_READABLE;

// The record keeps its flags in an order of its own (one byte unused), not
// the table's: each row names its flag's position.
constexpr dev_Row kInstanceRows[] = {
    dev_Row{"off", H_OFF, IF_FLAG | PARAM_SET_ASK, devunit::Unknown, 0, "initially off"}.flagAt(0),
    dev_Row{"c", DEV_FIELD(HresInstance, c), kRealNoBias, devunit::Unknown, 0, "capacitance, other keyword"}.flagAt(2),
    dev_Row{"dtemp", DEV_FIELD(HresInstance, dtemp), kReal, devunit::Unknown, 0, "rise over the circuit temperature"}
        .flagAt(3),
    dev_Row{"l", DEV_FIELD(HresInstance, l), kReal, devunit::Unknown, 0, "length"}.flagAt(4),
    dev_Row{"m", DEV_FIELD(HresInstance, m), kReal, devunit::None, 1, "parallel count"}.flagAt(5),
    dev_Row{"$multiplier", DEV_MULTIPLIER_ID, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 1,
            "parallel multiplier of the instance head"}
        .givenNumber(DEV_MULTIPLIER_GIVEN),
    dev_Row{"r", H_R, kExprSet, devunit::Unknown, 1000, "resistance"}.flagAt(10),
    dev_Row{"ac", H_AC, kExprSet, devunit::Unknown, 0, "AC resistance (may be an expression)"}.flagAt(1),
    dev_Row{"scale", DEV_FIELD(HresInstance, scale), kReal, devunit::Unknown, 1, "scale factor"}.flagAt(7),
    dev_Row{"tc1", DEV_FIELD(HresInstance, tc1), kReal, devunit::Unknown, 0, "first-order temperature coefficient"}
        .flagAt(8),
    dev_Row{"tc2", DEV_FIELD(HresInstance, tc2), kReal, devunit::Unknown, 0, "second-order temperature coefficient"}
        .flagAt(9),
    dev_Row{"value", H_R, kExprSet | PARAM_NOSENS, devunit::Unknown, 1000, "value, other keyword"}.sameFlagAs("r"),
    dev_Row{"value_1", DEV_FIELD(HresInstance, value1), kRealNoSens, devunit::Unknown, 0,
            "first-order coefficient, other keyword"}
        .flagAt(11),
    dev_Row{"value_2", DEV_FIELD(HresInstance, value2), kRealNoSens, devunit::Unknown, 0,
            "second-order coefficient, other keyword"}
        .flagAt(12),
    dev_Row{"w", DEV_FIELD(HresInstance, w), kReal, devunit::Unknown, 0, "width"}.flagAt(13),
    dev_Row{"IP", DEV_FIELD(HresInstance, ip), kAsk, devunit::Amp, 0, "current into P"}.noFlag(),
    dev_Row{"IN", DEV_FIELD(HresInstance, in), kAsk, devunit::Amp, 0, "current into N"}.noFlag(),
    dev_Row{"Cap2", H_CAP2, kAsk, devunit::Unknown, 0, "capacitance at N"}.noFlag(),
    dev_Row{"Cap1", H_CAP1, kAsk, devunit::Unknown, 0, "capacitance at P"}.noFlag(),
    dev_Row{"ResAC", H_RESAC, kAsk, devunit::Unknown, 0, "AC resistance in use"}.noFlag(),
    dev_Row{"Res", H_RES, kAsk, devunit::Unknown, 0, "resistance in use"}.noFlag(),
};

// The rows tc1, tc2, w and l are second spellings that write the same field and flag as tc1r,
// tc2r, mw and ml. If both spellings are set, the later one wins. The 24 remaining rows each own
// one byte of HresModel::given, so a new row with its own flag needs a larger array.
constexpr dev_Row kModelRows[] = {
    {"bulk", H_MOD_BULK, IF_STRING | PARAM_SET_ASK, devunit::Unknown, 0, "node the capacitances go to"},
    {"cap", DEV_FIELD(HresModel, cap), kRealNoBias, devunit::Unknown, 0, "capacitance multiplier"},
    {"capsw", DEV_FIELD(HresModel, capsw), kRealNoBias, devunit::Unknown, 0, "sidewall capacitance"},
    {"cox", DEV_FIELD(HresModel, cox), kRealNoBias, devunit::Unknown, 0, "bottom-wall capacitance"},
    {"cratio", DEV_FIELD(HresModel, cratio), kRealNoBias, devunit::Unknown, 0.5, "share of the capacitance at P"},
    {"di", DEV_FIELD(HresModel, di), kRealNoBias, devunit::Unknown, 0, "dielectric constant"},
    {"dl", DEV_FIELD(HresModel, dl), kRealNoBias, devunit::Unknown, 0, "length reduction"},
    {"dlr", DEV_FIELD(HresModel, dlr), kReal, devunit::Unknown, 0, "length reduction for resistance"},
    {"dw", DEV_FIELD(HresModel, dw), kReal, devunit::Unknown, 0, "width reduction"},
    {"ml", DEV_FIELD(HresModel, ml), kReal, devunit::Unknown, 0, "length multiplier"},
    {"mw", DEV_FIELD(HresModel, mw), kReal, devunit::Unknown, 0, "width multiplier"},
    {"noise", DEV_FIELD(HresModel, noise), kRealNoBias, devunit::Unknown, 1, "noise on (1) or off (0)"},
    {"rac", DEV_FIELD(HresModel, rac), kReal, devunit::Unknown, 0, "default AC resistance"},
    {"res", DEV_FIELD(HresModel, res), kReal, devunit::Unknown, 0, "default resistance"},
    {"rsh", DEV_FIELD(HresModel, rsh), kReal, devunit::Unknown, 0, "sheet resistance"},
    {"shrink", DEV_FIELD(HresModel, shrink), kReal, devunit::Unknown, 1, "shrink factor"},
    {"tc1c", DEV_FIELD(HresModel, tc1c), kRealNoBias, devunit::Unknown, 0,
     "first-order temperature coefficient of the capacitance"},
    {"tc1r", DEV_FIELD(HresModel, tc1r), kReal, devunit::Unknown, 0,
     "first-order temperature coefficient of the resistance"},
    dev_Row{"tc1", DEV_FIELD(HresModel, tc1r), kRealNoSens, devunit::Unknown, 0, "first-order temperature coefficient"}
        .sameFlagAs("tc1r"),
    {"tc2c", DEV_FIELD(HresModel, tc2c), kRealNoBias, devunit::Unknown, 0,
     "second-order temperature coefficient of the capacitance"},
    {"tc2r", DEV_FIELD(HresModel, tc2r), kReal, devunit::Unknown, 0,
     "second-order temperature coefficient of the resistance"},
    dev_Row{"tc2", DEV_FIELD(HresModel, tc2r), kRealNoSens, devunit::Unknown, 0, "second-order temperature coefficient"}
        .sameFlagAs("tc2r"),
    {"thick", DEV_FIELD(HresModel, thick), kRealNoBias, devunit::Unknown, 0, "dielectric thickness"},
    {"tref", DEV_FIELD(HresModel, tref), kReal, devunit::Unknown, 0, "reference temperature"},
    dev_Row{"w", DEV_FIELD(HresModel, mw), kRealNoSens, devunit::Unknown, 0, "width"}.sameFlagAs("mw"),
    dev_Row{"l", DEV_FIELD(HresModel, ml), kRealNoSens, devunit::Unknown, 0, "length"}.sameFlagAs("ml"),
    {"acresmod", DEV_FIELD(HresModel, acresmod), kRealNoSens, devunit::Unknown, 0, "AC resistance form"},
    {"noiseresmod", DEV_FIELD(HresModel, noiseresmod), kRealNoSens, devunit::Unknown, 0, "noise resistance form"},
};

constinit auto hresInstanceParms = dev_Table<HresInstance>(kInstanceRows);
constinit auto hresModelParms = dev_Table<HresModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
// Takes positions from the model table, whereas ig takes them from the instance table. The two
// numberings are unrelated, so mg must index only a model's given array and ig only an instance's.
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* hresTerminals[] = {"P", "N"};
// Two entries, matching the two values hres_Noise writes for each instance at noiseOutputIndex and
// the slot after it.
const char* hresNoiseSources[] = {"BTHERMAL", ""};
IFcurrentInfo hresCurrents[] = {{"P", 0, 0, DEV_FIELD(HresInstance, ip), 0, 1, 0},
                                {"N", 0, 0, DEV_FIELD(HresInstance, in), 0, 1, 0}};
// Each instance has six state slots in two groups of three: charge, its current, and voltage to
// bulk. The group at 0 belongs to N and the group at 3 to P, and hres_Load uses the same layout.
int32_t hresStateOffsets[] = {0, 3};
int32_t hresStateTolKinds[] = {0, 0};

constexpr double kVacuumPermittivity = 8.8542149e-12;
// Farads per metre, about 3.9 times the vacuum value, which is the usual figure for silicon
// dioxide. It is taken when the model leaves di at zero.
constexpr double kOxidePermittivity = 3.453148e-11;

// Voltage from node a to node b in the given solution vector. Pass rhsOld for the previous iterate
// while loading, and rhs or irhs for the finished AC solution.
double across(const rhsDouble* v, int a, int b) { return dev_Solution(v, a) - dev_Solution(v, b); }

int hres_InstCreate(CKTdeviceInterface* head, GENmodel* model, const char* name, GENinstance** out, int* size) {
    CktCircuit* ckt = dev_Circuit(head);
    HresInstance* inst = static_cast<HresInstance*>(tmalloc(sizeof(HresInstance)));
    // Later code relies on this clearing: null expression pointers can be deleted by the first
    // hres_Setup, all given flags start unset, and a bulkNode of zero means that no bulk has been
    // assigned yet.
    std::memset(static_cast<void*>(inst), 0, sizeof(HresInstance));
    inst->gen.model = model;
    inst->gen.hostData = ckt_NewInstanceHostData(ckt);
    inst->gen.name = ckt_InternName(ckt, name);
    // The multiplier divides the resistance, so it must start at one rather than at the cleared
    // zero.
    inst->gen.multiplier = 1.0;
    *out = &inst->gen;
    *size = static_cast<int>(sizeof(HresInstance));
    return 0;
}

void hres_InstFree(CKTdeviceInterface*, GENinstance* gen) {
    if (!gen) return;
    HresInstance* inst = reinterpret_cast<HresInstance*>(gen);
    // The expressions were made as C++ objects and need delete, while the instance block came from
    // tmalloc and goes back through txfree. The block is released last because the other members
    // are reached through it.
    delete inst->resExpr;
    delete inst->acExpr;
    ckt_FreeInstanceHostData(inst->gen.hostData);
    txfree(inst);
}

bool isExpression(const IFvalue* v) { return v->kind == PV_KIND_PARAMEXPR || v->kind == PV_KIND_EXPRTEXT; }

// Offset ids go to the generic setter. Resistance and AC resistance need their own path because
// each may be a number or an expression, and their given flags are set here by hand.
int hres_Param(CKTdeviceInterface* head, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    HresInstance* inst = reinterpret_cast<HresInstance*>(gen);
    CktCircuit* ckt = dev_Circuit(head);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case H_OFF:
        inst->off = value->kind == PV_KIND_REAL ? value->scalar.real != 0.0 : value->scalar.integer != 0;
        return 0;
    case H_R:
    case H_AC: {
        const bool expr = isExpression(value);
        // A plain number yields a null text, which cancels an expression set earlier, so the last
        // assignment decides the form. The parsed expression itself is only replaced by the next
        // hres_Setup.
        const char* text = expr ? ckt_InternString(ckt, value->scalar.text ? value->scalar.text : "") : nullptr;
        if (id == H_R) {
            inst->resText = text;
            if (!expr) inst->r = value->scalar.real;
            inst->given[ig("r")] = 1;
        } else {
            inst->acText = text;
            if (!expr) inst->ac = value->scalar.real;
            inst->given[ig("ac")] = 1;
        }
        return 0;
    }
    default: return E_BADPARM;
    }
}

// Fills ip and in for hres_Ask, both counted as flowing into the device. The AC branch rebuilds
// them from the solved phasors; otherwise they are the sums of currents that hres_Load stored. A
// second query at the same point reuses the result through the done flags.
void computeCurrents(CKTdeviceInterface* ckt, HresInstance* inst) {
    if (ckt->analysisKind == AnalysisKindAc) {
        if (inst->acCurrentsDone) return;
        const std::complex<double> vpn(across(ckt->rhs, inst->posNode, inst->negNode),
                                       across(ckt->irhs, inst->posNode, inst->negNode));
        // This choice has to mirror the one in hres_AcLoad, or the reported current would not
        // agree with the conductance that produced the solution.
        std::complex<double> ir;
        if (inst->acMode == 2 && inst->resExpr)
            ir = inst->resExpr->current(dev_Circuit(ckt), inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
        else if (inst->acMode == 1)
            ir = vpn * inst->noiseConductance;
        else
            ir = inst->resAc != 0.0 ? vpn / inst->resAc : std::complex<double>();
        const std::complex<double> jw(0.0, ckt->omega);
        const std::complex<double> vpb(across(ckt->rhs, inst->posNode, inst->bulkNode),
                                       across(ckt->irhs, inst->posNode, inst->bulkNode));
        const std::complex<double> vnb(across(ckt->rhs, inst->negNode, inst->bulkNode),
                                       across(ckt->irhs, inst->negNode, inst->bulkNode));
        // The resistive current enters at P and leaves at N, hence the opposite signs, while each
        // end adds its own capacitor current j*omega*C*V to bulk. With ir = 1 mA and no
        // capacitance, ip is 1 mA and in is -1 mA.
        const std::complex<double> ip = ir + jw * inst->cp * vpb;
        const std::complex<double> in = jw * inst->cn * vnb - ir;
        inst->ip[0] = ip.real();
        inst->ip[1] = ip.imag();
        inst->in[0] = in.real();
        inst->in[1] = in.imag();
        inst->acCurrentsDone = 1;
        return;
    }
    if (inst->currentsDone) return;
    inst->ip[0] = inst->current + inst->cpCurrent;
    inst->in[0] = inst->cnCurrent - inst->current;
    inst->ip[1] = inst->in[1] = 0.0;
    inst->currentsDone = 1;
}

int hres_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    HresInstance* inst = reinterpret_cast<HresInstance*>(gen);
    const HresModel* model = reinterpret_cast<const HresModel*>(gen->model);
    // These two ids are field offsets as well, so they must be caught before the generic getter,
    // which knows nothing of the lazy computation and would not return a complex value built here.
    if (id == DEV_FIELD(HresInstance, ip) || id == DEV_FIELD(HresInstance, in)) {
        computeCurrents(ckt, inst);
        const double* v = id == DEV_FIELD(HresInstance, ip) ? inst->ip : inst->in;
        if (ckt->analysisKind == AnalysisKindAc)
            dev_SetComplex(value, v[0], v[1]);
        else
            dev_SetReal(value, v[0]);
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    switch (id) {
    case H_OFF: dev_SetInteger(value, inst->off); return 0;
    // cratio is the share at P and the rest sits at N. With cratio 0.25 and cap 4 pF, Cap1 reports
    // 1 pF and Cap2 reports 3 pF.
    case H_CAP2: dev_SetReal(value, (1.0 - model->cratio) * inst->cap); return 0;
    case H_CAP1: dev_SetReal(value, model->cratio * inst->cap); return 0;
    case H_RESAC: dev_SetReal(value, inst->resAc); return 0;
    case H_RES: dev_SetReal(value, inst->res); return 0;
    case H_R: dev_SetReal(value, inst->r); return 0;
    default: return E_BADPARM;
    }
}

int hres_ModParam(CKTdeviceInterface* head, int id, IFvalue* value, GENmodel* gen, int) {
    HresModel* model = reinterpret_cast<HresModel*>(gen);
    // The bulk name is a string and has a private id, so it is interned here; a null text removes
    // the name. hres_Setup turns the name into a node.
    if (id == H_MOD_BULK) {
        model->bulk = value->scalar.text ? ckt_InternString(dev_Circuit(head), value->scalar.text) : nullptr;
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    return E_BADPARM;
}

int hres_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    HresModel* model = reinterpret_cast<HresModel*>(gen);
    if (id == H_MOD_BULK) {
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = model->bulk;
        return 0;
    }
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    return E_BADPARM;
}

// Parses text as a branch between p and n, or as a bare value when both are -1. On failure it
// records an error naming the instance, sets result and returns null. On success result is left
// alone, so one variable can gather the outcome of many calls.
std::unique_ptr<BranchExpression> parseExpression(CktCircuit* ckt, HresInstance* inst, int p, int n,
                                                  const std::string& text, int* result) {
    std::string error;
    auto expr = BranchExpression::parse(p, n, 2, text.c_str(), ckt, error);
    if (!error.empty()) {
        ckt_AddError(ckt, "Instance '%s', resistance parameter: %s", inst->gen.name, error.c_str());
        *result = ER_GENERAL;
        return nullptr;
    }
    return expr;
}

// Prepares expressions, bulk node, state slots and matrix handles, and also serves as the
// pole-zero setup. It must run before hres_Temperature, which looks at acExpr. Expression errors
// do not stop the loop: they are kept in result and returned after the remaining instances have
// been visited.
int hres_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    int result = 0;
    if (int rc = dev_ForEachInstance<HresModel, HresInstance>(
            models, head, [&](HresModel* model, HresInstance* inst) -> int {
                // Setup can run again on the same instance, so earlier expressions are dropped and
                // the pointers cleared; a failed parse then leaves null instead of a dangling
                // pointer.
                delete inst->resExpr;
                delete inst->acExpr;
                inst->resExpr = inst->acExpr = nullptr;
                if (inst->resText) {
                    CktNode* p = nullptr;
                    CktNode* n = nullptr;
                    if (ckt_FindNodeByNumber(ckt, &p, inst->posNode) != 0 || !p ||
                        ckt_FindNodeByNumber(ckt, &n, inst->negNode) != 0 || !n) {
                        ckt_AddError(ckt, "Instance '%s': unexpected error, cannot find resistor node names",
                                     inst->gen.name);
                        result = ER_GENERAL;
                    } else {
                        // The resistance text is turned into a branch current, voltage over
                        // resistance. For nodes a and b and the text 1k+v(c), the parser receives
                        // v(a,b)/(1k+v(c)). The parentheses around the text keep the whole sum in
                        // the denominator.
                        const std::string text =
                            std::string("v(") + p->name + "," + n->name + ")/(" + inst->resText + ")";
                        inst->resExpr =
                            parseExpression(ckt, inst, inst->posNode, inst->negNode, text, &result).release();
                    }
                }
                // Order of choice for the AC expression: the instance's own ac, which gives no
                // expression if it is a number; then a model rac, which is a number as well; and
                // last the text of the resistance itself.
                const char* acText =
                    inst->given[ig("ac")] ? inst->acText : (model->given[mg("rac")] ? nullptr : inst->resText);
                if (acText && result == 0) inst->acExpr = parseExpression(ckt, inst, -1, -1, acText, &result).release();
                // Mode 2 linearises the resistance expression and needs acresmod 1 with no ac on
                // the instance. Mode 1 uses the value of the AC expression as a resistance and
                // needs acresmod 0. Everything else falls to mode 0, which stamps 1/resAc. A
                // resistance expression with neither ac nor rac and acresmod 0 therefore gets mode
                // 1.
                if (inst->resText && model->acresmod == 1.0 && !inst->given[ig("ac")])
                    inst->acMode = 2;
                else if (inst->acExpr && model->acresmod == 0.0)
                    inst->acMode = 1;
                else
                    inst->acMode = 0;
                // Instances of one model share the named node, so E_EXISTS counts as success when
                // another has created it already. On a repeated setup bulkNode is no longer zero
                // and the step is skipped.
                if (inst->bulkNode == 0 && model->bulk && *model->bulk) {
                    int32_t eq = 0;
                    const int rc = ckt_CreateInternalNode(ckt, model->bulk, nullptr, "", 1, &eq);
                    if ((rc == 0 || rc == E_EXISTS) && eq > 0) inst->bulkNode = eq;
                }
                // Six slots are reserved even for a resistor without capacitance, because cap is
                // not known until hres_Temperature has run.
                inst->gen.firstState = *states;
                *states += 6;
                if (inst->resExpr) inst->resExpr->setup(&inst->gen, ckt);
                const int p = inst->posNode, n = inst->negNode, b = inst->bulkNode;
                // The stamping functions address these entries by index, so this order must match
                // the list at HresInstance::elements: 0 and 1 couple P and N, 2 to 8 are the
                // capacitance entries, and 4 and 8 are shared by both.
                const int pairs[9][2] = {{p, n}, {n, p}, {p, b}, {b, p}, {p, p}, {b, b}, {n, b}, {b, n}, {n, n}};
                for (int k = 0; k < 9; ++k)
                    if (!(inst->elements[k] = num_GetMatrixElement(ckt, pairs[k][0], pairs[k][1]))) return E_NOMEM;
                return 0;
            }))
        return rc;
    return result;
}

// Turns parameters into res, resAc and cap for the present temperature. Model values are settled
// first, as the instances of that model read them. Error messages raised here do not stop the
// pass, which still returns 0.
int hres_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [&](HresModel* model) -> int {
        ckt_ApplyModelDefaults(&model->gen);
        // Without its own value the length reduction follows the width reduction. This comes after
        // the defaults are applied, so that the table's zero does not remain in dl.
        if (!model->given[mg("dl")]) model->dl = model->dw;
        // tref is held in degrees Celsius while the circuit's nominal temperature is absolute,
        // hence the subtraction.
        if (!model->given[mg("tref")])
            model->tref = (head->tnomRef ? *head->tnomRef : kDefaultTemperature) - kCelsiusOffset;
        // Capacitance per area: cox wins over thick, and thick uses di if it is nonzero or the
        // oxide value if not. A thickness of 1e-7 m with di left at zero gives 3.453148e-11 /
        // 1e-7, about 3.45e-4 F per square metre. A thickness that was never given leaves zero
        // without a message.
        double ca = 0.0;
        if (model->given[mg("cap")]) {
            ca = 0.0;
        } else if (model->given[mg("cox")]) {
            ca = model->cox;
        } else if (model->thick != 0.0) {
            ca = model->di != 0.0 ? model->di * kVacuumPermittivity / model->thick : kOxidePermittivity / model->thick;
        } else if (model->given[mg("thick")]) {
            ckt_AddError(ckt, "Model '%s': THICK may not be zero if COX is not specified", model->gen.name);
        }
        model->areaCap = ca;
        return 0;
    };
    if (int rc = dev_ForEachInstance<HresModel, HresInstance>(
            models, head, perModel, [&](HresModel* model, HresInstance* inst) -> int {
                ckt_ApplyInstanceDefaults(&inst->gen);
                // Geometry missing on the instance comes from the model's ml and mw, before the
                // shrink factor and edge offsets are applied.
                if (!inst->given[ig("l")]) inst->l = model->ml;
                if (!inst->given[ig("w")]) inst->w = model->mw;
                if (!inst->given[ig("tc1")]) inst->tc1 = inst->value1;
                if (!inst->given[ig("tc2")]) inst->tc2 = inst->value2;
                // The flags are tested rather than the values, so an explicit zero on the instance
                // still overrides the model coefficient. tc1 takes precedence over value_1, and
                // tc2 over value_2.
                const double tc1 = inst->given[ig("tc1")] || inst->given[ig("value_1")] ? inst->tc1 : model->tc1r;
                const double tc2 = inst->given[ig("tc2")] || inst->given[ig("value_2")] ? inst->tc2 : model->tc2r;
                inst->temperature = head->temperature + inst->dtemp;
                const double u = inst->temperature - kCelsiusOffset - model->tref;
                // Quadratic in the distance from tref. At 50 degrees above it, with tc1 = 1e-3 and
                // tc2 = 1e-6, a is 1 + 50 * (1e-3 + 5e-5) = 1.0525.
                const double a = 1.0 + u * (tc1 + u * tc2);
                // The same form for the capacitance, with model coefficients only. The capacitance
                // below is the instance's c, else the model's cap, else perimeter and area: with
                // leff 10 um, weff 2 um, capsw 1e-10 F/m and areaCap 1e-4 F per square metre, 2.4
                // fF of sidewall plus 2 fF of area make 4.4 fF.
                const double g = 1.0 + u * (model->tc1c + u * model->tc2c);
                // Shrink applies to the drawn size first, then the reduction is taken off both
                // edges. A length of 10 um with shrink 0.9 and dl 0.1 um leaves 9 - 0.2 = 8.8 um.
                const double leff = inst->l * model->shrink - 2.0 * model->dl;
                const double weff = inst->w * model->shrink - 2.0 * model->dw;
                // Number of equal resistors in parallel. It divides the resistances and multiplies
                // the capacitance.
                const double count = inst->m * inst->gen.multiplier;
                const double k = a * inst->scale / count;
                // With an expression only the factor k is kept. An explicit r comes next, then
                // sheet resistance if its product with the geometry is positive, and last the
                // model's res. For rsh 100, leff 10 um, weff 2 um, unit factors and a count of 2,
                // the result is 100 * 5 / 2 = 250 ohms.
                if (inst->resText)
                    inst->res = k;
                else if (inst->given[ig("r")])
                    inst->res = k * inst->r;
                else if (model->rsh * weff * leff > 0.0)
                    inst->res = model->rsh * a * inst->scale * leff / (count * weff);
                else
                    inst->res = k * model->res;
                // The pass goes on after this message, so the users of res and resAc check for
                // zero themselves and take a conductance of 0 instead of dividing.
                if (inst->res == 0.0)
                    ckt_AddError(ckt, "Instance '%s': %s", inst->gen.name, "Zero resistance not supported");
                // Parallel to the choice above: an expression keeps only the factor, then come the
                // instance's ac and the model's rac. With none of these the AC resistance equals
                // the plain one, which already contains k and must not be scaled again.
                if (inst->acExpr)
                    inst->resAc = k;
                else if (inst->given[ig("ac")])
                    inst->resAc = k * inst->ac;
                else if (model->given[mg("rac")])
                    inst->resAc = model->rac * k;
                else
                    inst->resAc = inst->res;
                if (inst->resAc == 0.0)
                    ckt_AddError(ckt, "Instance '%s': %s", inst->gen.name, "Zero AC resistance not supported");
                // The capacitance temperature factor scales the whole capacitance once.
                if (inst->given[ig("c")])
                    inst->cap = count * g * inst->scale * inst->c;
                else if (model->given[mg("cap")])
                    inst->cap = model->cap * count * g * inst->scale;
                else
                    inst->cap =
                        count * g * (2.0 * model->capsw * (leff + weff) + model->areaCap * leff * weff) * inst->scale;
                // resAc may have changed, so the stored noise conductance has to be worked out
                // anew.
                inst->noiseDone = 0;
                return 0;
            }))
        return rc;
    return 0;
}

// Sets the conductance used for noise and for acMode 1. The first call after hres_Temperature
// fixes it; later calls return at once. The expression gives ohms before scaling: a value of 200
// with a resAc factor of 0.5 yields 1 / 200 / 0.5 = 0.01 S.
void noiseConductance(CktCircuit* ckt, HresInstance* inst) {
    if (inst->noiseDone) return;
    // Marked before the evaluation, so a failing expression warns once and not again at each noise
    // frequency. The conductance then keeps its previous value, which is zero in a new instance.
    inst->noiseDone = 1;
    if (!inst->acExpr) {
        inst->noiseConductance = inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0;
        return;
    }
    double value = 0.0;
    if (inst->acExpr->load(ckt, &inst->gen, 1.0, &value) != 0) {
        ckt_AddWarning(ckt, "Cannot determine noise resistance of resistor '%s'", inst->gen.name);
        return;
    }
    inst->noiseConductance = (value != 0.0 && inst->resAc != 0.0) ? 1.0 / value / inst->resAc : 0.0;
}

// The current of a capacitance state.
int integrateCharge(CKTdeviceInterface* ckt, int slot, double* current) {
    // Differentiation needs the present and the previous state vector. The charge must already
    // stand in slot, and its current is read from the slot behind it.
    if (!ckt->states[0] || !ckt->states[1]) return E_ORDER;
    const int code = num_StateDerivative(ckt, slot);
    *current = ckt->states[0][slot + 1];
    return code;
}

// Stamps two conductances to bulk, gp from P and gn from N. Both meet in the bulk diagonal, and
// each row adds up to zero, so a voltage common to the three nodes drives no current.
void stampCapacitance(HresInstance* inst, double gp, double gn) {
    SpElement** e = inst->elements;
    dev_AddReal(e[2], -gp);      // (p,b)
    dev_AddReal(e[3], -gp);      // (b,p)
    dev_AddReal(e[4], gp);       // (p,p)
    dev_AddReal(e[5], gp + gn);  // (b,b)
    dev_AddReal(e[6], -gn);      // (n,b)
    dev_AddReal(e[7], -gn);      // (b,n)
    dev_AddReal(e[8], gn);       // (n,n)
}

// Conductance between P and N on the real part. The diagonal entries 4 and 8 are shared with the
// capacitance stamp, which is why values are added and not assigned.
void stampConductance(HresInstance* inst, double g) {
    dev_AddReal(inst->elements[0], -g);
    dev_AddReal(inst->elements[1], -g);
    dev_AddReal(inst->elements[4], g);
    dev_AddReal(inst->elements[8], g);
}

// Stamps the resistance and, in transient analysis, the companion models of the two capacitances,
// and stores the currents that computeCurrents reads. In the small-signal pass it prepares cp, cn
// and the noise conductance instead, so that pass has to come before hres_AcLoad, hres_PzLoad and
// hres_Noise.
int hres_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    // Under initial conditions the transient's operating point takes no
    // capacitance; the resistor itself still ties its nodes together.
    const bool uicOp = (mode & CktMode::Uic) && (mode & CktMode::TranOp);
    const bool atOp = (mode & (CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep)) && !(mode & CktMode::InitSmallSig);
    CktCircuit* c = dev_Circuit(ckt);
    return dev_ForEachInstance<HresModel, HresInstance>(models, ckt, [&](HresModel* model, HresInstance* inst) -> int {
        inst->currentsDone = 0;
        const int p = inst->posNode, n = inst->negNode, b = inst->bulkNode;
        // The expression stamps itself and returns its current, scaled by the reciprocal of the
        // factor in res. A plain resistor is linear through the origin and needs no right-hand
        // side.
        if (inst->resExpr) {
            inst->resExpr->load(c, &inst->gen, inst->res != 0.0 ? 1.0 / inst->res : 0.0, &inst->current);
        } else {
            const double g = inst->res != 0.0 ? 1.0 / inst->res : 0.0;
            stampConductance(inst, g);
            inst->current = g * across(ckt->rhsOld, p, n);
        }
        // Must stand before the early return below: acMode 1 needs this conductance in hres_AcLoad
        // even when the resistor has no capacitance.
        if (mode & CktMode::InitSmallSig) noiseConductance(c, inst);
        if (inst->cap == 0.0 || uicOp) return 0;
        const int s = inst->gen.firstState;
        const double vnb = across(ckt->rhsOld, n, b), vpb = across(ckt->rhsOld, p, b);
        double* s0 = ckt->states[0];
        // The voltages to bulk are recorded in operating-point passes too, not only when a charge
        // is integrated.
        if (s0) {
            s0[s + 2] = vnb;
            s0[s + 5] = vpb;
        }
        double gp = 0.0, gn = 0.0;
        if (mode & CktMode::InitSmallSig) {
            inst->cn = (1.0 - model->cratio) * inst->cap;
            inst->cp = model->cratio * inst->cap;
        } else if (!atOp && (mode & CktMode::Tran) && s0) {
            // The charges have to be written before integrateCharge, which differentiates them.
            s0[s] = inst->cap * vnb * (1.0 - model->cratio);
            s0[s + 3] = inst->cap * vpb * model->cratio;
            // At the first transient step the previous charge is set equal to the present one, so
            // that the difference between them does not appear as a current spike.
            if ((mode & CktMode::InitTran) && ckt->states[1]) {
                ckt->states[1][s] = s0[s];
                ckt->states[1][s + 3] = s0[s + 3];
            }
            double iN = 0.0, iP = 0.0;
            if (int rc = integrateCharge(ckt, s, &iN)) return rc;
            if (int rc = integrateCharge(ckt, s + 3, &iP)) return rc;
            inst->cnCurrent = iN;
            inst->cpCurrent = iP;
            // Companion conductances: with cap 1 pF, cratio 0.5 and a leading coefficient of 1e9
            // per second, gn and gp are 5e-4 S each. The right-hand side takes what remains of the
            // current after conductance times voltage, negative at P and N, with the opposite sum
            // at bulk so that the three entries cancel.
            const double ag0 = ckt->integCoeffs[0];
            gn = inst->cap * (1.0 - model->cratio) * ag0;
            gp = model->cratio * inst->cap * ag0;
            dev_AddRhs(ckt->rhs, n, -(iN - vnb * gn));
            dev_AddRhs(ckt->rhs, p, -(iP - vpb * gp));
            dev_AddRhs(ckt->rhs, b, (iN - vnb * gn) + (iP - vpb * gp));
        }
        // Outside a transient step gp and gn are still zero, so this adds nothing to the matrix.
        stampCapacitance(inst, gp, gn);
        return 0;
    });
}

// Adds the complex admittance at omega: the resistive part by acMode and the capacitances as
// imaginary entries. It depends on the small-signal pass of hres_Load for noiseConductance, cp and
// cn.
int hres_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    const double w = ckt->omega;
    return dev_ForEachInstance<HresModel, HresInstance>(models, ckt, [&](HresModel*, HresInstance* inst) -> int {
        inst->acCurrentsDone = 0;
        if (inst->acMode == 2 && inst->resExpr)
            inst->resExpr->stampDerivatives(inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
        else
            stampConductance(
                inst, inst->acMode == 1 ? inst->noiseConductance : (inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0));
        if (inst->cap == 0.0) return 0;
        const double bp = w * inst->cp, bn = w * inst->cn;
        SpElement** e = inst->elements;
        // The same pattern as stampCapacitance, with omega times C placed in the imaginary part.
        e[2]->imag -= bp;
        e[3]->imag -= bp;
        e[4]->imag += bp;
        e[5]->imag += bp + bn;
        e[6]->imag -= bn;
        e[7]->imag -= bn;
        e[8]->imag += bn;
        return 0;
    });
}

// Like hres_AcLoad but for a general complex s, so a capacitance adds s*C to both the real and the
// imaginary part. acMode is not consulted: a resistance expression is stamped through its
// derivatives, anything else as 1/resAc.
int hres_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<HresModel, HresInstance>(models, ckt, [&](HresModel*, HresInstance* inst) -> int {
        if (inst->resExpr)
            inst->resExpr->stampDerivatives(inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
        else
            stampConductance(inst, inst->resAc != 0.0 ? 1.0 / inst->resAc : 0.0);
        const double cp = inst->cp, cn = inst->cn;
        SpElement** e = inst->elements;
        // Listed in the order of elements 2 to 8, which is why the loop writes to k + 2.
        const double signs[7] = {-cp, -cp, cp, cp + cn, -cn, -cn, cn};
        for (int k = 0; k < 7; ++k) {
            e[k + 2]->real += s->real * signs[k];
            e[k + 2]->imag += s->imag * signs[k];
        }
        return 0;
    });
}

int hres_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<HresModel, HresInstance>(models, ckt, [&](HresModel* model, HresInstance* inst) -> int {
        noiseConductance(dev_Circuit(ckt), inst);
        // Thermal current noise 4kTG, with the model's noise factor applied to the power, so 0.5
        // halves the density. For 1 kilohm at 300 K and a factor of 1 it is about 1.66e-23 A
        // squared per Hz.
        const double density = 4.0 * kNoiseBoltzmann * inst->temperature * model->noise * inst->noiseConductance;
        const double n = ana_EvalNoiseSource(ckt, 4, inst->posNode, inst->negNode, density, 0.0, &inst->gen);
        // The two reported values are equal, since thermal noise is the only source here. They are
        // square roots, while total sums the unrooted values. The absolute value keeps the root
        // defined when a negative resistance makes the density negative.
        ana_NoiseSetValue(data, inst->gen.noiseOutputIndex, std::sqrt(std::fabs(n)));
        ana_NoiseSetValue(data, inst->gen.noiseOutputIndex + 1, std::sqrt(std::fabs(n)));
        if (total) *total += n;
        return 0;
    });
}

// Ties the functions and tables above to the device interface. Only P and N are terminals; the
// bulk node comes from the model. The arrays are referenced by pointer, so they must outlive the
// device, which their static storage ensures.
struct HspiceRes_dev : SPICEdev {
    HspiceRes_dev() {
        DEVpublic.name = "HspiceRes";
        DEVpublic.description = "HspiceRes";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = hresTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(hresInstanceParms));
        DEVpublic.instanceParms = hresInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(hresModelParms));
        DEVpublic.modelParms = hresModelParms.data();
        DEVparam = hres_Param;
        DEVmodParam = hres_ModParam;
        DEVask = hres_Ask;
        DEVmodAsk = hres_ModAsk;
        DEVsetup = hres_Setup;
        DEVpzSetup = hres_Setup;
        DEVtemperature = hres_Temperature;
        DEVload = hres_Load;
        DEVacLoad = hres_AcLoad;
        DEVnoise = hres_Noise;
        DEVpzLoad = hres_PzLoad;
        DEVinstCreate = hres_InstCreate;
        DEVinstFree = hres_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(HresInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(HresModel));
        numCurrents = 2;
        currents = hresCurrents;
        // Counts the two charges, whose places are in hresStateOffsets, and not the six slots that
        // hres_Setup reserves for each instance.
        numStates = 2;
        stateOffsets = hresStateOffsets;
        stateTolKinds = hresStateTolKinds;
        numNoiseSources = 2;
        noiseSourceNames = hresNoiseSources;
    }
};

}  // namespace

// The device is built on the first call, and later calls return the same object. It has static
// storage, so callers must not delete it.
SPICEdev* hres_InitTables() {
    static HspiceRes_dev device;
    return &device;
}

namespace {
// Runs during static initialisation and ties letter R with level 2 to the function above.
DeviceRegistration registerHspiceRes(hres_InitTables,
                                     {.letter = 'R', .types = {{.word = "r", .level = 2}}, .rules = std::nullopt});
}  // namespace
