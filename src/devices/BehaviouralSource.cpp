// The behavioural source ("ASRC", letter B): a two-terminal source whose value
// is an expression of node voltages and instance currents. The keyword that
// carries the expression makes it a voltage (v), a current (i), a charge
// whose time derivative is the current (q), a flux whose time derivative is
// the voltage (flux), a differentiator (diff) or an integrator (integ). The
// expression is evaluated with its derivatives at every load and linearised.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/SourceRamp.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "devices/ControlledSources.h"
#include "devices/DeviceSupport.h"
#include "expr/ParseTree.h"
#include "platform/brismol/Memory.h"

namespace {

enum AsrcParamId : int32_t {
    A_V = 0,
    A_I = 2,
    A_Q = 3,
    A_FLUX = 4,
    A_MIN = 5,
    A_MAX = 6,
    A_DIFF = 7,
    A_INTEG = 8,
    A_NOCONV = 9,
    A_TREE = 10,
    A_MULT = 11,
    A_SCALE = 12,
    A_M = 13,
    A_IP = 14,
};
// The values equal the ids of the matching v, i, q and flux parameters. KindVoltage is 0, so a
// freshly zeroed instance counts as a voltage source until an expression is set.
enum AsrcKind : int32_t { KindVoltage = 0, KindCurrent = 2, KindCharge = 3, KindFlux = 4 };

// What the instance owns beyond its C record: the per-dependency elements and
// the values of the last evaluation.
struct AsrcData {
    // Entry i of each list belongs to dependency i of the expression. Branch kinds fill dep[1]
    // with nulls so the indices stay aligned.
    std::vector<SpElement*> dep[2];  // voltage, flux: (br,d) in dep[0]; current, charge: (p,d), (n,d)
    std::vector<int> equations;      // per dependency, 0 when it was not found
    // values are the controlling quantities at the last evaluation and derivs the slopes there.
    // acDerivs is the copy kept by the small-signal load, and oldValues is what the convergence
    // test compares the new solution with.
    std::vector<double> values, derivs, acDerivs, oldValues;
};

// A plain record that is allocated raw and zeroed, so members that need a constructor live behind
// the data pointer.
struct AsrcInstance {
    GENinstance gen;
    int32_t posNode, negNode;
    int32_t kind;
    int32_t branch;
    IFparseTree* tree;
    AsrcData* data;
    SpElement* incidence[4];     // (p,br) (n,br) (br,n) (br,p)
    SpElement* diffElements[4];  // (p,p) (p,n) (n,p) (n,n)
    double value;
    // Largest predicted magnitude that has passed the convergence test so far; it only grows, and
    // feeds the relative tolerance.
    double runningMax;
    // Current reported by ip for the kinds without a branch, with both multipliers applied.
    double output;
    double min, max, scale, m;
    uint8_t minGiven, maxGiven, scaleGiven, mGiven;
    uint8_t diff, integ, noconv;
    uint8_t hasIncidence;
};
// The node numbers must follow the generic head without a gap, because code that knows only the
// head and the terminal count finds them by position.
static_assert(offsetof(AsrcInstance, posNode) == sizeof(GENinstance));

// The expression rows carry only the writeable flag; the separate read-only tree row returns the
// expression whichever keyword set it.
constexpr int32_t kExprSet = IF_PARSETREE | PARAM_WRITEABLE;
// The flags are the circuit's per-row bytes.
constexpr dev_Row kRows[] = {
    {"ip", A_IP, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "current into p"},
    {"i", A_I, kExprSet, devunit::Unknown, 0, "current expression"},
    {"v", A_V, kExprSet, devunit::Unknown, 0, "voltage expression"},
    {"q", A_Q, kExprSet, devunit::Unknown, 0, "charge expression"},
    {"diff", A_DIFF, kExprSet, devunit::Unknown, 0, "time-derivative expression"},
    {"integ", A_INTEG, kExprSet, devunit::Unknown, 0, "time-integral expression"},
    {"flux", A_FLUX, kExprSet, devunit::Unknown, 0, "flux expression"},
    {"min", A_MIN, IF_REAL | PARAM_SET_ASK, devunit::Unknown, 0, "lower output limit"},
    {"max", A_MAX, IF_REAL | PARAM_SET_ASK, devunit::Unknown, 0, "upper output limit"},
    {"tree", A_TREE, IF_PARSETREE | PARAM_READABLE, devunit::Unknown, 0, "the expression"},
    {"noconv", A_NOCONV, IF_REAL | PARAM_SET_ASK, devunit::Unknown, 0, "no convergence check"},
    {"$multiplier", A_MULT, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::Unknown, 1,
     "parallel multiplier of the instance head"},
    {"scale", A_SCALE, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::Unknown, 1, "scale factor"},
    {"m", A_M, IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN, devunit::Unknown, 1, "parallel count"},
};
constinit auto asrcParms = dev_Table<void>(kRows);

const char* asrcTerminals[] = {"p", "n"};
IFcurrentInfo asrcCurrents[] = {{"", 1, 1, A_IP, 0, 1, 0}};
int32_t asrcStateOffsets[] = {0};
int32_t asrcStateTolKinds[] = {0};

// These kinds fix the voltage across the terminals, so their current is an unknown with its own
// matrix row. The other kinds stamp straight into the two node rows.
bool branchKind(const AsrcInstance* inst) { return inst->kind == KindVoltage || inst->kind == KindFlux; }

// A compiled tree is handed over; the netlist reader gives the expression
// as text, which is compiled here (a text is never taken for a tree).
int setTree(CKTdeviceInterface* ckt, AsrcInstance* inst, IFvalue* value, int32_t kind) {
    IFparseTree* tree = nullptr;
    if (value->kind == PV_KIND_EXPRTEXT) {
        std::unique_ptr<INPparseTree> parsed;
        ExprMessages messages;
        if (!value->scalar.text) return E_BADPARM;
        // Evaluated at solution points, without a pass: a distribution call
        // becomes a hidden parameter that the Monte Carlo passes draw.
        const char* cursor = value->scalar.text;
        expr_ParseExpression(dev_Circuit(ckt), &cursor, parsed, messages, value->parseMode, kExprCircuitDependent);
        // Any message rejects the expression, even if a tree came back. The unique_ptr frees that
        // tree, and the instance keeps its previous tree and kind.
        if (!parsed || !messages.empty()) return E_BADPARM;
        tree = parsed.release();
    } else {
        tree = static_cast<IFparseTree*>(value->scalar.pointer);
        // Clearing the caller's pointer leaves the instance as sole owner, so the tree is not
        // deleted twice.
        value->scalar.pointer = nullptr;  // handed over
    }
    // Reached only with a new tree accepted, so setting a second expression replaces the first
    // along with its kind.
    delete inst->tree;
    inst->tree = tree;
    inst->kind = kind;
    return 0;
}

int asrc_InstCreate(CKTdeviceInterface* head, GENmodel* model, const char* name, GENinstance** out, int* size) {
    CktCircuit* ckt = dev_Circuit(head);
    AsrcInstance* inst = static_cast<AsrcInstance*>(tmalloc(sizeof(AsrcInstance)));
    // Zeroing makes every "given" flag false and the tree null; setup later fills in the defaults
    // for scale and m.
    std::memset(static_cast<void*>(inst), 0, sizeof(AsrcInstance));
    inst->gen.model = model;
    inst->gen.hostData = ckt_NewInstanceHostData(ckt);
    inst->gen.name = ckt_InternName(ckt, name);
    inst->gen.multiplier = 1.0;
    inst->data = new AsrcData;
    *out = &inst->gen;
    *size = static_cast<int>(sizeof(AsrcInstance));
    return 0;
}

// Undoes asrc_InstCreate: the tree and data come from new and need delete, while the record itself
// came from tmalloc and goes back through txfree. The members must go first, since their pointers
// live in the record.
void asrc_InstFree(CKTdeviceInterface*, GENinstance* gen) {
    if (!gen) return;
    AsrcInstance* inst = reinterpret_cast<AsrcInstance*>(gen);
    delete inst->tree;
    delete inst->data;
    ckt_FreeInstanceHostData(inst->gen.hostData);
    txfree(inst);
}

int asrc_Param(CKTdeviceInterface* ckt, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    AsrcInstance* inst = reinterpret_cast<AsrcInstance*>(gen);
    // Meaningful only for the real-valued ids; the expression ids ignore it and pass the whole
    // value to setTree.
    const double x = value->scalar.real;
    switch (id) {
    case A_V: return setTree(ckt, inst, value, KindVoltage);
    case A_I: return setTree(ckt, inst, value, KindCurrent);
    case A_Q: return setTree(ckt, inst, value, KindCharge);
    case A_FLUX: return setTree(ckt, inst, value, KindFlux);
    case A_DIFF: {
        // A differentiator is a charge source with a unit conductance across its terminals: the
        // charge's current through 1 siemens gives a voltage of the size of the time derivative.
        const int code = setTree(ckt, inst, value, KindCharge);
        if (code == 0) inst->diff = 1;
        return code;
    }
    case A_INTEG: {
        // An integrator is a current source feeding a unit capacitance across its terminals, so
        // the voltage there builds up as the time integral. The flag is set only once the
        // expression has been accepted.
        const int code = setTree(ckt, inst, value, KindCurrent);
        if (code == 0) inst->integ = 1;
        return code;
    }
    case A_MIN:
        inst->min = x;
        inst->minGiven = 1;
        return 0;
    case A_MAX:
        inst->max = x;
        inst->maxGiven = 1;
        return 0;
    case A_SCALE:
        inst->scale = x;
        inst->scaleGiven = 1;
        return 0;
    case A_M:
        inst->m = x;
        inst->mGiven = 1;
        return 0;
    case A_NOCONV: inst->noconv = x != 0.0; return 0;
    case A_MULT:
        inst->gen.multiplier = x;
        inst->gen.multiplierGiven = 1;
        return 0;
    default: return E_BADPARM;
    }
}

// Small-signal current of a current or charge source: the sum of each saved derivative times the
// complex solution of its controlling quantity. It repeats the sum that asrc_AcLoad stamps, since
// these kinds have no branch unknown to read.
std::complex<double> acCurrent(CKTdeviceInterface* ckt, const AsrcInstance* inst) {
    std::complex<double> sum;
    const AsrcData& d = *inst->data;
    // Bounded by both lists, because acDerivs stays empty until a small-signal load has run; the
    // current is then 0.
    for (size_t i = 0; i < d.equations.size() && i < d.acDerivs.size(); ++i)
        sum += d.acDerivs[i] *
               std::complex<double>(dev_Solution(ckt->rhs, d.equations[i]), dev_Solution(ckt->irhs, d.equations[i]));
    // A charge's current is its time derivative, which is a factor of j omega at a single
    // frequency.
    if (inst->kind == KindCharge) sum *= std::complex<double>(0.0, ckt->omega);
    return sum * (inst->gen.multiplier * inst->m);
}

int asrc_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    AsrcInstance* inst = reinterpret_cast<AsrcInstance*>(gen);
    // Returns a null pointer when the instance holds another kind. The tree still belongs to the
    // instance, so a reader must not delete it.
    auto tree = [&](bool when) {
        value->kind = PV_KIND_PARSETREE;
        value->scalar.pointer = when ? inst->tree : nullptr;
        return 0;
    };
    switch (id) {
    case A_V: return tree(inst->kind == KindVoltage);
    case A_I:
    case A_INTEG: return tree(inst->kind == KindCurrent);
    // Both keywords store KindCharge, so either one returns the expression that the other has set;
    // i and integ share KindCurrent in the same way.
    case A_Q:
    case A_DIFF: return tree(inst->kind == KindCharge);
    case A_FLUX: return tree(inst->kind == KindFlux);
    case A_TREE: return tree(true);
    case A_MIN: dev_SetReal(value, inst->min); return 0;
    case A_MAX: dev_SetReal(value, inst->max); return 0;
    case A_MULT: dev_SetReal(value, inst->gen.multiplier); return 0;
    case A_SCALE: dev_SetReal(value, inst->scale); return 0;
    case A_M: dev_SetReal(value, inst->m); return 0;
    case A_NOCONV: dev_SetReal(value, inst->noconv ? 1.0 : 0.0); return 0;
    case A_IP:
        if (ckt->analysisKind == AnalysisKindAc) {
            if (branchKind(inst)) {
                dev_SetComplex(value, dev_Solution(ckt->rhs, inst->branch), dev_Solution(ckt->irhs, inst->branch));
            } else {
                const std::complex<double> c = acCurrent(ckt, inst);
                dev_SetComplex(value, c.real(), c.imag());
            }
            return 0;
        }
        // Outside AC a branch kind reads its current from the last solution, while the other kinds
        // return what the last load stored.
        dev_SetReal(value, branchKind(inst) ? dev_Solution(ckt->rhsOld, inst->branch) : inst->output);
        return 0;
    default: return E_BADPARM;
    }
}

// Allocates the branch, state slots and matrix elements that the load functions use without
// further checks. It also serves as the pole-zero setup, so it has to give a fresh result each
// time it runs.
int asrc_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, AsrcInstance>(models, head, [&](GENmodel*, AsrcInstance* inst) -> int {
        // A multiplier of 0 is taken as 1, whereas scale and m get their default only when not
        // given, so an explicit 0 stays.
        if (inst->gen.multiplier == 0.0) inst->gen.multiplier = 1.0;
        if (!inst->scaleGiven) inst->scale = 1.0;
        if (!inst->mGiven) inst->m = 1.0;
        AsrcData& d = *inst->data;
        // Without clearing, a second setup would append to the lists and shift every dependency
        // index.
        d.dep[0].clear();
        d.dep[1].clear();
        d.equations.clear();
        inst->hasIncidence = 0;
        for (SpElement*& e : inst->incidence) e = nullptr;
        // A flux source addresses its branch row like a voltage source, so
        // it needs the branch as much: without one it would stamp into
        // the ground row.
        if (branchKind(inst))
            if (int rc = ctl_MakeBranch(ckt, &inst->gen, &inst->branch)) return rc;
        // Read only after ctl_MakeBranch has had the chance to fill in the branch number.
        const int p = inst->posNode, n = inst->negNode, br = inst->branch;
        auto take = [ckt](int row, int col) { return num_GetMatrixElement(ckt, row, col); };
        auto takeIncidence = [&] {
            inst->incidence[0] = take(p, br);
            inst->incidence[1] = take(n, br);
            inst->incidence[2] = take(br, n);
            inst->incidence[3] = take(br, p);
            inst->hasIncidence = 1;
            for (SpElement* e : inst->incidence)
                if (!e) return false;
            return true;
        };
        const int count = inst->tree ? inst->tree->dependencyCount() : 0;
        // With no dependencies the loop below never runs, so a constant voltage source has to take
        // its incidence elements here.
        if (inst->kind == KindVoltage && count == 0 && !takeIncidence()) return E_NOMEM;
        // The first slot holds the charge, the flux or, for an integrator, the terminal voltage;
        // the next slot holds its time derivative. Kinds without a state get -1, which the load
        // tests for.
        if (inst->kind == KindCharge || inst->kind == KindFlux || inst->integ) {
            inst->gen.firstState = *states;
            *states += 3;
        } else {
            inst->gen.firstState = -1;
        }
        INPparseTree* tree = expr_AsInp(inst->tree);
        const int* eqs = tree ? tree->dependencyIndices(ckt) : nullptr;
        for (int i = 0; i < count; ++i) {
            const ExprDependency& dep = inst->tree->dependency(i);
            int eq = eqs ? eqs[i] : 0;
            if (dep.kind == kDepBranchCurrent && eq <= 0) {
                ckt_AddError(ckt, "Instance '%s': unknown controlling source '%s'", inst->gen.name,
                             dep.branch ? dep.branch : "");
                eq = 0;
            }
            d.equations.push_back(eq);
            // The null elements keep the lists in step and mark the dependency as unresolved; the
            // loops over dependencies stop the instance when they meet one.
            if (eq <= 0 && dep.kind == kDepBranchCurrent) {
                d.dep[0].push_back(nullptr);
                d.dep[1].push_back(nullptr);
                return 0;
            }
            if (branchKind(inst)) {
                if (!inst->hasIncidence && !takeIncidence()) return E_NOMEM;
                // A branch kind depends on the quantity only through its branch row, so one
                // element is enough. The other kinds need the p and n rows, because the current
                // leaves one node and enters the other.
                d.dep[0].push_back(take(br, eq));
                d.dep[1].push_back(nullptr);
                if (!d.dep[0].back()) return E_NOMEM;
            } else {
                d.dep[0].push_back(take(p, eq));
                d.dep[1].push_back(take(n, eq));
                if (!d.dep[0].back() || !d.dep[1].back()) return E_NOMEM;
            }
        }
        if (inst->diff || inst->integ) {
            const int rc[4][2] = {{p, p}, {p, n}, {n, p}, {n, n}};
            for (int k = 0; k < 4; ++k)
                if (!(inst->diffElements[k] = take(rc[k][0], rc[k][1]))) return E_NOMEM;
        }
        // evaluate passes raw pointers into these lists, so they need one slot per dependency
        // before the first load.
        d.values.assign(static_cast<size_t>(count), 0.0);
        d.derivs.assign(static_cast<size_t>(count), 0.0);
        d.oldValues.assign(static_cast<size_t>(count), 0.0);
        return 0;
    });
}

// Puts the branch current into rows p and n with opposite signs, and v(p) - v(n) into the branch
// row. The elements accumulate, so this may run only once per instance in a load.
void stampIncidence(AsrcInstance* inst) {
    dev_AddReal(inst->incidence[0], 1.0L);
    dev_AddReal(inst->incidence[1], -1.0L);
    dev_AddReal(inst->incidence[2], -1.0L);
    dev_AddReal(inst->incidence[3], 1.0L);
}

void stampConductance(AsrcInstance* inst, double g) {
    dev_AddReal(inst->diffElements[0], g);
    dev_AddReal(inst->diffElements[1], -g);
    dev_AddReal(inst->diffElements[2], -g);
    dev_AddReal(inst->diffElements[3], g);
}

// The companion derivative of a charge-like state: the current of a charge,
// the voltage of a flux.
int integrateState(CKTdeviceInterface* ckt, int slot, double* derivative) {
    // Needs both the present and the previous state vector, since a time derivative compares the
    // two. The caller must have stored the new value in states[0][slot]; the derivative is left in
    // the slot after it.
    if (!ckt->states[0] || !ckt->states[1]) return E_ORDER;
    const int code = num_StateDerivative(ckt, slot);
    *derivative = ckt->states[0][slot + 1];
    return code;
}

// Evaluates the expression with scale and limits; false after an error message.
int evaluate(CKTdeviceInterface* head, AsrcInstance* inst, double* value, bool* limited, bool withLimits) {
    CktCircuit* ckt = dev_Circuit(head);
    std::string text;
    // Checks the expression against the circuit first, so a faulty one gives a message with the
    // instance name instead of being evaluated.
    expr_CheckDeviceExpression(inst->tree, ckt, text);
    if (!text.empty()) {
        ckt_AddError(ckt, "Instance '%s': Error in arbitrary source expression\n%s", inst->gen.name, text.c_str());
        return ER_GENERAL;
    }
    AsrcData& d = *inst->data;
    // Starts from zero so that no value or slope survives from an earlier evaluation.
    std::fill(d.values.begin(), d.values.end(), 0.0);
    std::fill(d.derivs.begin(), d.derivs.end(), 0.0);
    uint8_t clamped = 0;
    const int code = expr_EvaluateWithDerivatives(inst->tree, ckt, value, d.values.data(), d.derivs.data(), &clamped);
    *limited = clamped != 0;
    // Skips the scale as well as the limits, so the caller gets the raw value and derivatives.
    if (!withLimits) return code;
    if (inst->scale != 1.0) {
        *value *= inst->scale;
        for (double& g : d.derivs) g *= inst->scale;
    }
    bool limitActed = false;
    // The limit is scaled like the value, so min applies to the unscaled expression. With min = -1
    // and scale = 2, an expression of -3 becomes -6 and is then raised to -2.
    if (inst->minGiven && inst->min * inst->scale > *value) {
        *value = inst->min * inst->scale;
        limitActed = true;
    }
    // The negated comparison is also true for a NaN, which therefore ends up at the upper limit.
    // This test comes last, so max wins if the two limits conflict.
    if (inst->maxGiven && !(*value <= inst->max * inst->scale)) {
        *value = inst->max * inst->scale;
        limitActed = true;
    }
    // A value held at a limit no longer follows its inputs, so its slopes are zero and the source
    // loads as a constant.
    if (limitActed) std::fill(d.derivs.begin(), d.derivs.end(), 0.0);
    return code;
}

// Evaluates each expression at the present solution and stamps its tangent: slopes go into the
// matrix, the remainder to the right-hand side. An instance that fails records the first error
// code but does not stop the other models from loading.
int asrc_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    // Ramp factor for voltage and current sources. It multiplies both slopes and remainder, so at
    // 0.5 the whole expression acts at half strength.
    const double source = num_GetSourceRamp(dev_Circuit(ckt)) * ckt->sourceFactor;
    const uint32_t mode = ckt->mode;
    const bool atOp = (mode & (CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep)) != 0;
    int result = 0;
    // A floating-point fault ends the load of its model's instances.
    GENmodel* faulted = nullptr;
    if (int rc =
            dev_ForEachInstance<GENmodel, AsrcInstance>(models, ckt, [&](GENmodel* model, AsrcInstance* inst) -> int {
                if (model == faulted) return 0;
                // Comes before the early returns, so a differentiator keeps its conductance at the
                // operating point, where the charge itself contributes nothing.
                if (inst->diff) stampConductance(inst, 1.0);
                // A charge carries no current in steady state. The small-signal load is let
                // through because it still needs the derivatives, which are the capacitances.
                if (inst->kind == KindCharge && atOp && !(mode & CktMode::InitSmallSig)) return 0;
                if (!inst->tree) return 0;
                AsrcData& d = *inst->data;
                double value = 0.0;
                bool limited = false;
                const int code = evaluate(ckt, inst, &value, &limited, true);
                if (code) {
                    if (!result) result = code;
                    if (code == E_FPERROR) faulted = model;
                    return 0;
                }
                // The evaluator had to clamp something, so this iteration must not be accepted as
                // a solution.
                if (limited) {
                    ++ckt->nonConvergenceCount;
                    num_NoteNonConvergence(dev_Circuit(ckt), inst->gen.hostData, nullptr);
                }
                // Saved before the early returns because asrc_ConvTest predicts from this value
                // and these inputs.
                inst->value = value;
                d.oldValues = d.values;
                if (mode & CktMode::InitSmallSig) {
                    // A small-signal load only records the slopes for asrc_AcLoad and stamps
                    // nothing of the expression.
                    d.acDerivs = d.derivs;
                    return 0;
                }
                if (inst->kind == KindCharge && !(mode & CktMode::Tran)) return 0;
                const double mm = inst->gen.multiplier * inst->m;
                const int p = inst->posNode, n = inst->negNode;
                const int s = inst->gen.firstState;
                double ag0 = 1.0;
                double D = value;
                if (inst->kind == KindVoltage && d.equations.empty()) stampIncidence(inst);
                if ((inst->kind == KindCharge || inst->kind == KindFlux) && s >= 0 && ckt->states[0]) {
                    // Slope of the time derivative with respect to the stored state, so that the
                    // chain rule gives g * ag0 as the matrix entry.
                    ag0 = ckt->integCoeffs[0];
                    ckt->states[0][s] = D;
                    // On the first transient step the past charge is set equal to the present one,
                    // so the source starts without a jump. The derivative is copied after it has
                    // been computed, for the same reason.
                    if ((mode & CktMode::InitTran) && ckt->states[1]) ckt->states[1][s] = D;
                    if (int rc = integrateState(ckt, s, &D)) {
                        if (!result) result = rc;
                        return 0;
                    }
                    if ((mode & CktMode::InitTran) && ckt->states[1]) ckt->states[1][s + 1] = ckt->states[0][s + 1];
                }
                if (inst->integ && s >= 0 && ckt->states[0]) {
                    const double a0 = ckt->integCoeffs[0];
                    // The state of an integrator is its own terminal voltage, which is the voltage
                    // across its unit capacitance.
                    ckt->states[0][s] = dev_Solution(ckt->rhsOld, p) - dev_Solution(ckt->rhsOld, n);
                    if ((mode & CktMode::InitTran) && ckt->states[1]) ckt->states[1][s] = ckt->states[0][s];
                    double current = 0.0;
                    if (int rc = integrateState(ckt, s, &current)) {
                        if (!result) result = rc;
                        return 0;
                    }
                    // Remainder of the capacitance current after the conductance a0 takes its
                    // share. With a0 = 10, a voltage of 3 and a current of 10, c is 10 - 30 = -20,
                    // so the stamp reads i = 10 v - 20.
                    const double c = current - ckt->states[0][s] * a0;
                    dev_AddRhs(ckt->rhs, p, -c);
                    dev_AddRhs(ckt->rhs, n, c);
                    double g = a0;
                    // At the operating point the integrator is held at its start: the expression's
                    // current is dropped and an extra unit conductance pulls the terminal voltage
                    // towards 0.
                    if (atOp) {
                        D = 0.0;
                        g = a0 + 1.0;
                    }
                    stampConductance(inst, g);
                }
                // Taken before the loop below turns D from the actual value into the remainder of
                // the tangent.
                inst->output = mm * D;
                bool firstDep = true;
                for (size_t i = 0; i < d.equations.size(); ++i) {
                    if (!d.dep[0][i]) return 0;
                    const double g = d.derivs[i];
                    const double x = d.values[i];
                    const bool charged = inst->kind == KindCharge || inst->kind == KindFlux;
                    // Removes the part that the matrix entries supply. For i = v * v at v = 3 the
                    // value is 9 and the slope 6, so D becomes 9 - 18 = -9 and the stamp reads 6 v
                    // - 9, which is 9 again at v = 3.
                    D -= x * g * (charged ? ag0 : 1.0);
                    switch (inst->kind) {
                    case KindVoltage:
                        // Done with the first dependency only; a second pass would double the
                        // entries of 1 and -1.
                        if (firstDep) stampIncidence(inst);
                        dev_AddReal(d.dep[0][i], -source * g);
                        break;
                    case KindCurrent:
                        // The current flows from p through the source to n, so the slope is
                        // positive in row p and negative in row n. The remainder goes to the other
                        // side of the equation and has the opposite signs.
                        dev_AddReal(d.dep[0][i], mm * source * g);
                        dev_AddReal(d.dep[1][i], -mm * source * g);
                        break;
                    case KindCharge:
                        dev_AddReal(d.dep[0][i], mm * g * ag0);
                        dev_AddReal(d.dep[1][i], -mm * g * ag0);
                        break;
                    case KindFlux:
                        if (firstDep) stampIncidence(inst);
                        dev_AddReal(d.dep[0][i], -g * ag0);
                        break;
                    default: return E_BADPARM;
                    }
                    firstDep = false;
                }
                switch (inst->kind) {
                // Branch kinds leave out the multipliers: parallel copies share the same voltage.
                // The row reads v(p) - v(n) - sum of g x = D.
                case KindVoltage: dev_AddRhs(ckt->rhs, inst->branch, source * D); break;
                case KindCurrent:
                    dev_AddRhs(ckt->rhs, p, -mm * source * D);
                    dev_AddRhs(ckt->rhs, n, mm * source * D);
                    break;
                case KindCharge:
                    dev_AddRhs(ckt->rhs, p, -mm * D);
                    dev_AddRhs(ckt->rhs, n, mm * D);
                    break;
                case KindFlux: dev_AddRhs(ckt->rhs, inst->branch, D); break;
                default: break;
                }
                return 0;
            }))
        return rc;
    return result;
}

// Stamps the slopes that the last InitSmallSig load saved, so that load must come first. Nothing
// goes to the right-hand side, as the source only passes on small signals and has no stimulus of
// its own.
int asrc_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    const double w = ckt->omega;
    return dev_ForEachInstance<GENmodel, AsrcInstance>(models, ckt, [&](GENmodel*, AsrcInstance* inst) -> int {
        if (inst->diff) stampConductance(inst, 1.0);
        if (inst->integ) {
            // Admittance j omega of the unit capacitance that makes the source an integrator.
            inst->diffElements[0]->imag += w;
            inst->diffElements[1]->imag -= w;
            inst->diffElements[2]->imag -= w;
            inst->diffElements[3]->imag += w;
        }
        AsrcData& d = *inst->data;
        if (inst->kind == KindVoltage && d.equations.empty() && inst->hasIncidence) stampIncidence(inst);
        const double mm = inst->gen.multiplier * inst->m;
        bool firstDep = true;
        for (size_t i = 0; i < d.equations.size(); ++i) {
            if (!d.dep[0][i]) return 0;
            // A dependency without a saved slope counts as 0 rather than reading past the end of
            // the list.
            const double g = i < d.acDerivs.size() ? d.acDerivs[i] : 0.0;
            switch (inst->kind) {
            case KindVoltage:
                if (firstDep) stampIncidence(inst);
                dev_AddReal(d.dep[0][i], -g);
                break;
            case KindCurrent:
                dev_AddReal(d.dep[0][i], g * mm);
                dev_AddReal(d.dep[1][i], -g * mm);
                break;
            case KindCharge:
                // A charge slope is a capacitance, so its entry is imaginary: a slope of 1e-6 at
                // omega = 1000 gives 1e-3.
                d.dep[0][i]->imag += g * mm * w;
                d.dep[1][i]->imag -= g * mm * w;
                break;
            case KindFlux:
                if (firstDep) stampIncidence(inst);
                d.dep[0][i]->imag -= g * w;
                break;
            default: return E_BADPARM;
            }
            firstDep = false;
        }
        return 0;
    });
}

// Evaluates each expression again instead of using the saved AC slopes. The value and the clamp
// flag are dropped, since only the derivatives enter the matrix.
int asrc_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex*) {
    int result = 0;
    if (int rc = dev_ForEachInstance<GENmodel, AsrcInstance>(models, ckt, [&](GENmodel*, AsrcInstance* inst) -> int {
            if (!inst->tree) return 0;
            double value = 0.0;
            bool limited = false;
            if (int code = evaluate(ckt, inst, &value, &limited, false)) {
                if (!result) result = code;
                return 0;
            }
            AsrcData& d = *inst->data;
            const double mm = inst->gen.multiplier * inst->m;
            bool firstDep = true;
            for (size_t i = 0; i < d.equations.size(); ++i) {
                if (!d.dep[0][i]) return 0;
                const double g = d.derivs[i];
                if (inst->kind == KindVoltage) {
                    if (firstDep) stampIncidence(inst);
                    dev_AddReal(d.dep[0][i], -g);
                } else if (inst->kind == KindCurrent) {
                    dev_AddReal(d.dep[0][i], mm * g);
                    dev_AddReal(d.dep[1][i], -mm * g);
                }
                firstDep = false;
            }
            return 0;
        }))
        return rc;
    return result;
}

// Extends each expression along its tangent to the new solution and compares that with the value
// last loaded. Failures are reported through the circuit's nonConvergenceCount, not the return
// value.
int asrc_ConvTest(GENmodel* models, CKTdeviceInterface* ckt, int reportAll) {
    CktCircuit* c = dev_Circuit(ckt);
    // The loop stops at the first failure when not all are reported; the
    // answer is 0 either way.
    dev_ForEachInstance<GENmodel, AsrcInstance>(models, ckt, [&](GENmodel*, AsrcInstance* inst) -> int {
        AsrcData& d = *inst->data;
        // A constant has no input that could move, and noconv turns the check off by request.
        if (d.equations.empty() || inst->noconv || inst->diff || inst->integ) return 0;
        if (inst->kind != KindVoltage && inst->kind != KindCurrent) return 0;
        double predicted = inst->value;
        double term = 0.0;
        for (size_t i = 0; i < d.equations.size(); ++i) {
            const double xo = d.oldValues[i];
            const double xn = dev_Solution(ckt->rhsOld, d.equations[i]);
            // Moves the reference point to the new solution, so a repeated test without a load in
            // between sees no further change.
            d.oldValues[i] = xn;
            predicted += (xn - xo) * d.derivs[i];
            // Largest single product of input and slope. Large terms can cancel in the sum and
            // leave rounding noise, so the tolerance grows with them: a term of 1e9 adds 1e-5.
            term = std::max(term, std::max(std::fabs(xo), std::fabs(xn)) * std::fabs(d.derivs[i]));
        }
        const CktOptions* o = c->options;
        const double t = std::max({o->pointTol * inst->runningMax, std::fabs(inst->value), std::fabs(predicted)});
        // For example, a voltage of 1 with slope 2 and an input step of 0.001 predicts 1.002. With
        // reltol 1e-3 and vntol 1e-6 the tolerance is about 0.001003, so a difference of 0.002
        // fails.
        const double tol = o->reltol * t + (inst->kind == KindVoltage ? o->vntol : o->abstol) + 1e-14 * term;
        if (std::fabs(inst->value - predicted) > tol) {
            ++ckt->nonConvergenceCount;
            if (!reportAll) return 1;
            num_NoteNonConvergence(c, inst->gen.hostData, nullptr);
        } else if (std::fabs(predicted) > inst->runningMax) {
            // Raised only on a pass, so a wild iterate cannot loosen later tests.
            inst->runningMax = std::fabs(predicted);
        }
        return 0;
    });
    return 0;
}

// Makes the branch on request, so another device can refer to this source's current without
// relying on setup order. 0 means not found or not created, which asrc_Setup likewise treats as
// unresolved for a controlling current.
int asrc_FindBranch(CKTdeviceInterface* head, GENmodel* models, const char* name) {
    AsrcInstance* inst = dev_FindInstance<GENmodel, AsrcInstance>(
        models, [name](AsrcInstance* i) { return ctl_IsNamed(&i->gen, name); });
    if (!inst) return 0;
    return ctl_MakeBranch(dev_Circuit(head), &inst->gen, &inst->branch) == 0 ? inst->branch : 0;
}

struct ASRC_dev : SPICEdev {
    ASRC_dev() {
        DEVpublic.name = "ASRC";
        DEVpublic.description = "Arbitrary Source ";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = asrcTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(asrcParms));
        DEVpublic.instanceParms = asrcParms.data();
        DEVparam = asrc_Param;
        DEVask = asrc_Ask;
        DEVsetup = asrc_Setup;
        // Shared with the normal setup, which is why asrc_Setup resets its lists before filling
        // them.
        DEVpzSetup = asrc_Setup;
        DEVload = asrc_Load;
        DEVacLoad = asrc_AcLoad;
        DEVpzLoad = asrc_PzLoad;
        DEVfindBranch = asrc_FindBranch;
        DEVconvTest = asrc_ConvTest;
        DEVinstCreate = asrc_InstCreate;
        DEVinstFree = asrc_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(AsrcInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = 1;
        currents = asrcCurrents;
        numStates = 1;
        stateOffsets = asrcStateOffsets;
        stateTolKinds = asrcStateTolKinds;
    }
};

}  // namespace

SPICEdev* asrc_InitTables() {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid and is the same for each caller.
    static ASRC_dev device;
    return &device;
}

namespace {
// Constructed during static initialisation, which registers the device without a call from
// elsewhere. Equal minimum and maximum mean that a B line has exactly two terminals.
DeviceRegistration registerAsrc(asrc_InitTables, {.letter = 'B',
                                                  .types = {{.word = "$$arb", .level = 0, .letterDefault = true}},
                                                  .rules = DeviceLetterRules{.maxTerminals = 2, .minTerminals = 2}});
}  // namespace
