// The inductor, branch or nodal form, and the mutual coupling of two
// branch-form inductors.
#include "devices/Inductor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/CktMode.h"
#include "analysis/Integration.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/SourceRamp.h"
#include "devices/DeviceSupport.h"

namespace {

// Row flags: a real set and asked; one that is only asked.
constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kOutput = IF_REAL | PARAM_READABLE;

// Modes in which the load builds no flux and does no integration. A branch-form inductor then
// keeps req and veq at 0, so its branch equation reads v(p) = v(n), a short.
constexpr uint32_t kOpBits = CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep;

// The first three keywords write the same inductance field, so the last one set wins. The
// parameter "branch" selects the form: 0 gives the nodal form, any other value the branch form.
// The rows ip and pwr have no field behind them and are computed in ind_Ask.
constexpr dev_Row kInductorRows[] = {
    {"inductance", DEV_FIELD(IndInstance, inductance), kReal | PARAM_PRINCIPAL | PARAM_NOBIAS | PARAM_HIDDEN,
     devunit::Henry, 0, "inductance"},
    {"value", DEV_FIELD(IndInstance, inductance), kReal | PARAM_NOSENS | PARAM_NOBIAS | PARAM_HIDDEN, devunit::Henry, 0,
     "inductance, other keyword"},
    {"l", DEV_FIELD(IndInstance, inductance), kReal | PARAM_NOSENS | PARAM_NOBIAS | PARAM_HIDDEN, devunit::Henry, 0,
     "inductance, other keyword"},
    {"ptaVal", DEV_FIELD(IndInstance, ptaVal), kReal | PARAM_NOSENS, devunit::Henry, 0, "value at the operating point"},
    {"ic", DEV_FIELD(IndInstance, ic), kReal | PARAM_NOSENS | PARAM_HIDDEN, devunit::Amp, 0, "initial condition"},
    {"branch", DEV_FIELD(IndInstance, branch), kReal | PARAM_NOSENS | PARAM_HIDDEN, devunit::None, 1,
     "branch equation of the device"},
    dev_Row{"ip", IND_IP, kOutput, devunit::Amp, 0, "current into p"}.noFlag(),
    dev_Row{"pwr", IND_PWR, kOutput, devunit::Watt, 0, "power"}.noFlag(),
    {"m", DEV_FIELD(IndInstance, m), kReal, devunit::None, 1, "parallel count"},
    dev_MultiplierRow(),
};

// The coupling keeps its flag in the circuit's per-row bytes.
constexpr dev_Row kMutualRows[] = {
    {"coefficient", MUT_COEFFICIENT, kReal | PARAM_PRINCIPAL | PARAM_NOBIAS, devunit::Henry, 0, "Mutual inductance"},
    {"inductor1", MUT_INDUCTOR1, IF_INSTANCE | PARAM_SET_ASK, devunit::Unknown, 0, "First coupled inductor"},
    {"inductor2", MUT_INDUCTOR2, IF_INSTANCE | PARAM_SET_ASK, devunit::Unknown, 0, "Second coupled inductor"},
    {"value", MUT_COEFFICIENT, kReal | PARAM_NOSENS, devunit::Henry, 0, "Mutual inductance"},
};

constinit auto indInstanceParms = dev_Table<IndInstance>(kInductorRows);
constinit auto mutInstanceParms = dev_Table<void>(kMutualRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInductorRows, keyword); }

const char* indTerminals[] = {"p", "n"};
IFcurrentInfo indCurrents[] = {{"", 1, 1, IND_IP, 0, 1, 0}};
// The integrated state is the flux, the first of the three slots that ind_Setup reserves.
int32_t indStateOffsets[] = {0};
int32_t indStateKinds[] = {1};

// Number of identical inductors in parallel: m = 2 with a multiplier of 3 gives 6. The stamps
// scale by it, while inductance, req and veq stay those of one inductor.
double mult(const IndInstance* inst) { return inst->m * inst->gen.multiplier; }
// Tests the "branch" parameter, not branchEq, which holds the equation number. ind_Setup puts 1
// into the parameter when it was not given, so the answer is final only after set-up.
bool isNodal(const IndInstance* inst) { return inst->branch == 0.0; }

// True while a nodal inductor has to act as a current source of value ic. The pass that prepares
// small-signal analysis is excluded even with an operating-point bit set, but ptaActive alone is
// enough.
bool atOperatingPoint(const CKTdeviceInterface* ckt) {
    return ((ckt->mode & kOpBits) && !(ckt->mode & CktMode::InitSmallSig)) || ckt->ptaActive;
}

double voltageAcross(const CKTdeviceInterface*, const IndInstance* inst, const rhsDouble* v) {
    return dev_Solution(v, inst->posNode) - dev_Solution(v, inst->negNode);
}

// Looks the type up once and keeps the result; -2 marks "not looked up yet". The result can mean
// "no such type", so ind_Load checks its range before using it as an index. The word must match
// the name set in mutual_dev.
int mutualType() {
    static int type = -2;
    if (type == -2) type = dev_FindDeviceType("mutual");
    return type;
}

// Ids below PARAM_ID_PRIVATE stand for fields and are stored by the shared helper. The computed
// rows ip and pwr fall through and are refused.
int ind_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    return E_BADPARM;
}

int ind_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    IndInstance* inst = reinterpret_cast<IndInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    switch (id) {
    case IND_IP:
        if (ckt->analysisKind == AnalysisKindAc) {
            // With a branch equation the AC current is refused here; the formula below holds for
            // the nodal form.
            if (!isNodal(inst)) return E_ASKCURRENT;
            const double x = std::max(ckt->omega * inst->inductance, ckt->gmin);
            const double vr = voltageAcross(ckt, inst, ckt->rhs), vi = voltageAcross(ckt, inst, ckt->irhs);
            // I = V / (jx) = (vi - j vr) / x. For V = 1 + 0j and x = 2 this gives -0.5j, a current
            // lagging by 90 degrees. The gmin floor on x keeps the division finite at zero
            // frequency.
            dev_SetComplex(value, vi / x, -vr / x);
            return 0;
        }
        dev_SetReal(value, ind_Current(ckt, inst));
        return 0;
    case IND_PWR:
        if (ckt->analysisKind == AnalysisKindAc) return E_ASKPOWER;
        // The second state slot holds the voltage that integration derives from the flux. Without
        // a state vector the power reads 0.
        dev_SetReal(value, ind_Current(ckt, inst) * (ckt->states[0] ? ckt->states[0][inst->gen.firstState + 1] : 0.0));
        return 0;
    default: return E_BADPARM;
    }
}

int ind_FindBranch(CKTdeviceInterface* head, GENmodel* models, const char* name) {
    CktCircuit* ckt = dev_Circuit(head);
    // Names are compared by address, so the caller must pass the circuit's own interned string;
    // equal text at another address does not match.
    IndInstance* inst =
        dev_FindInstance<GENmodel, IndInstance>(models, [name](IndInstance* i) { return i->gen.name == name; });
    if (!inst) return 0;
    // A branch lookup may come before set-up, so the equation is created on demand. ind_Setup
    // skips creation when branchEq is already non-zero, which keeps one equation per inductor. A
    // return of 0 means not found or not created.
    if (inst->branchEq == 0) {
        int32_t eq = -1;
        const int rc = ckt_CreateInternalNode(ckt, inst->gen.name, "p", "", 0, &eq);
        if ((rc != 0 && rc != E_EXISTS) || eq <= 0) return 0;
        inst->branchEq = eq;
    }
    return inst->branchEq;
}

// Chooses the form, fetches the matrix elements and reserves the state slots. It also serves as
// the pole-zero set-up. It has to run before mut_Setup, which needs the final form and a non-zero
// branchEq of both inductors.
int ind_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, IndInstance>(models, head, [&](GENmodel*, IndInstance* inst) -> int {
        if (!inst->given[ig("branch")]) inst->branch = 1.0;
        const int p = inst->posNode, n = inst->negNode;
        if (isNodal(inst)) {
            // Order of the nodal elements: both diagonals first, then both off-diagonals. The
            // loads rely on it, adding to elements 0 and 1 and subtracting from 2 and 3.
            const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
            for (int k = 0; k < 4; ++k)
                if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
            inst->branchBranch = nullptr;
        } else {
            if (inst->branchEq == 0) {
                int32_t eq = -1;
                const int rc = ckt_CreateInternalNode(ckt, inst->gen.name, "p", "", 0, &eq);
                // E_EXISTS is no failure: the equation is already there and eq should name it. The
                // check that follows still rejects a number that is not positive.
                if (rc != 0 && rc != E_EXISTS) return rc;
                if (eq <= 0) return ER_GENERAL;
                inst->branchEq = eq;
            }
            if (p == n) ckt_AddError(ckt, "Instance '%s': shorted inductor", inst->gen.name);
            const int br = inst->branchEq;
            // Order of the branch-form elements: (p, br), (n, br), (br, n), (br, p). The last two
            // run n before p, so the loads put the positive term in element 3 and the negative one
            // in element 2.
            const int rc[4][2] = {{p, br}, {n, br}, {br, n}, {br, p}};
            for (int k = 0; k < 4; ++k)
                if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
            // With the preorder option the diagonal element stays null here, and branchBranch()
            // fetches it when a load first needs it.
            inst->branchBranch = ckt->options->doInductorMNAPreorder ? nullptr : num_GetMatrixElement(ckt, br, br);
        }
        // Three slots per inductor: flux, voltage from the integration, and a current kept for the
        // record. The caller may pass null, and then no slots are reserved.
        if (states) {
            inst->gen.firstState = *states;
            *states += 3;
        }
        return 0;
    });
}

int ind_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    return dev_ForEachInstance<GENmodel, IndInstance>(models, head, [&](GENmodel*, IndInstance* inst) -> int {
        ckt_ApplyInstanceDefaults(&inst->gen);
        // Without its own value, the inductance used while ptaActive is set is the normal one.
        // This runs after parameters are set and before a load reads ptaVal.
        if (!inst->given[ig("ptaVal")]) inst->ptaVal = inst->inductance;
        return 0;
    });
}

// Fetches the diagonal element of the branch equation on first use and keeps it. The result is
// null if the matrix cannot supply it, so callers test it.
SpElement* branchBranch(CKTdeviceInterface* ckt, IndInstance* inst) {
    if (!inst->branchBranch)
        inst->branchBranch = num_GetMatrixElement(dev_Circuit(ckt), inst->branchEq, inst->branchEq);
    return inst->branchBranch;
}

// Works in three passes over the devices because an inductor's flux must include the share from
// all its couplings before it is integrated. Merging the passes would integrate incomplete fluxes
// for inductors coupled to one not yet visited.
int ind_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    const bool op = atOperatingPoint(ckt);
    // In a predict step the flux is copied from the previous time point in pass 3. That value
    // already contains the mutual part, so passes 1 and 2 must not add to it.
    const bool noFlux = (mode & (kOpBits | CktMode::InitPredict)) != 0;
    const double ramp = num_GetSourceRamp(dev_Circuit(ckt));
    double** st = ckt->states;
    // Pass 1: operating-point currents of nodal inductors, fluxes.
    if (int rc = dev_ForEachInstance<GENmodel, IndInstance>(models, ckt, [&](GENmodel*, IndInstance* inst) -> int {
            const double mm = mult(inst);
            const double l = ckt->ptaActive ? inst->ptaVal : inst->inductance;
            // A nodal inductor has no equation that could make it a short, so here it is a current
            // source of mm x ramp x ic, drawn from p and fed into n. Clearing recomputeCurrent
            // makes ind_Current return this value instead of deriving one from req and veq.
            if (isNodal(inst) && op) {
                const double i = mm * ramp * inst->ic;
                dev_AddRhs(ckt->rhs, inst->posNode, -i);
                dev_AddRhs(ckt->rhs, inst->negNode, i);
                inst->current = i;
                inst->recomputeCurrent = 0;
                return 0;
            }
            if (noFlux) return 0;
            const int s0 = inst->gen.firstState;
            // At a transient start the flux comes from ic with initial
            // conditions, and always for a nodal inductor (it has no
            // branch current to start from).
            if ((mode & CktMode::InitTran) && ((mode & CktMode::Uic) || isNodal(inst)))
                st[0][s0] = ramp * l * inst->ic;
            else
                st[0][s0] = l * ind_Current(ckt, inst);
            return 0;
        }))
        return rc;
    // Pass 2: mutual fluxes and stamps.
    const int mt = mutualType();
    CktCircuit* circuit = dev_Circuit(ckt);
    // Guards the index into the model lists: the lookup may have found no such type.
    if (mt >= 0 && mt < circuit->deviceTypeCount) {
        dev_ForEachInstance<GENmodel, MutInstance>(circuit->models[mt], ckt, [&](GENmodel*, MutInstance* mi) {
            // mut_Setup leaves these null when a coupling could not be resolved; such a coupling
            // has no effect.
            if (!mi->ind1 || !mi->ind2) return 0;
            IndInstance* a = mi->ind1;
            IndInstance* b = mi->ind2;
            // The coupling is between the equivalent inductors (L / m each), so
            // both of a device's multipliers scale its partner's flux.
            const double m1 = mult(a), m2 = mult(b);
            if (!noFlux) {
                st[0][a->gen.firstState] += m2 * mi->mutual * dev_Solution(ckt->rhsOld, b->branchEq);
                st[0][b->gen.firstState] += m1 * mi->mutual * dev_Solution(ckt->rhsOld, a->branchEq);
            }
            // Row a is scaled by m1 like the rest of its branch equation, and the partner's flux
            // brings in m2, so both elements get m1 x m2 and stay equal. With mutual = 1.5, m1 = 4
            // and m2 = 1, g is 6 times the leading integration coefficient.
            const double g = m1 * m2 * mi->mutual * ckt->integCoeffs[0];
            dev_AddReal(mi->br1br2, -g);
            dev_AddReal(mi->br2br1, -g);
            return 0;
        });
    }
    // Pass 3: integration and stamps.
    return dev_ForEachInstance<GENmodel, IndInstance>(models, ckt, [&](GENmodel*, IndInstance* inst) -> int {
        const bool nodal = isNodal(inst);
        // Pass 1 has already stamped this case as a current source.
        if (nodal && op) return 0;
        const double mm = mult(inst);
        const double l = ckt->ptaActive ? inst->ptaVal : inst->inductance;
        const int s0 = inst->gen.firstState;
        double req = 0.0, veq = 0.0;
        // At a transient start there is no earlier time point, so the flux is copied into the
        // history before integrating, and the resulting voltage after it. The order matters: the
        // first copy feeds the integration, the second saves its result.
        if (!(mode & kOpBits)) {
            if (mode & CktMode::InitPredict) st[0][s0] = st[1][s0];
            if (mode & CktMode::InitTran) st[1][s0] = st[0][s0];
            if (int code = num_IntegrateCharge(ckt, &req, &veq, l, s0)) return code;
            if (mode & CktMode::InitTran) st[1][s0 + 1] = st[0][s0 + 1];
        }
        // req and veq are about to be replaced, so a cached nodal current is stale from here on.
        inst->recomputeCurrent = 1;
        SpElement** e = inst->elements;
        if (!nodal) {
            inst->req = req;
            inst->veq = veq;
            // The branch equation is mm x (v(p) - v(n)) - mm x req x i = mm x veq, where i is the
            // current of one of the parallel inductors. Scaling the whole row by mm matches the mm
            // in the node equations and keeps the stamp symmetric. With mm = 2 and i = 1 A, 2 A
            // leave node p.
            dev_AddRhs(ckt->rhs, inst->branchEq, mm * veq);
            st[0][s0 + 2] = dev_Solution(ckt->rhsOld, inst->branchEq);
            dev_AddReal(e[0], mm);
            dev_AddReal(e[1], -mm);
            dev_AddReal(e[3], mm);   // (br, p)
            dev_AddReal(e[2], -mm);  // (br, n)
            // While req is 0 and no diagonal element exists, none is created; a zero entry would
            // add nothing.
            if (req != 0.0 || inst->branchBranch) {
                if (SpElement* bb = branchBranch(ckt, inst)) dev_AddReal(bb, -mm * req);
            }
        } else {
            // The floor keeps the divisions below finite when integration yields a req of 0 or
            // less than gmin.
            req = std::max(req, ckt->gmin);
            inst->req = req;
            inst->veq = veq;
            st[0][s0 + 2] = (dev_Solution(ckt->rhsOld, inst->negNode) - dev_Solution(ckt->rhsOld, inst->posNode)) / req;
            // Norton form of i = (v - veq) / req: a conductance between the nodes, with the
            // constant part moved to the right-hand side. For mm = 1, req = 2 and veq = -4, the
            // conductance is 0.5 and p gets -2, so 2 A flow from p to n at v = 0.
            const double g = mm / req;
            dev_AddReal(e[0], g);
            dev_AddReal(e[1], g);
            dev_AddReal(e[2], -g);
            dev_AddReal(e[3], -g);
            dev_AddRhs(ckt->rhs, inst->posNode, mm * veq / req);
            dev_AddRhs(ckt->rhs, inst->negNode, -mm * veq / req);
        }
        return 0;
    });
}

// Same row as in ind_Load, with req replaced by jx and no constant part: mm x (v(p) - v(n)) - j x
// mm x i = 0. Couplings are added separately by mut_AcLoad.
int ind_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, IndInstance>(models, ckt, [&](GENmodel*, IndInstance* inst) -> int {
        const double mm = mult(inst);
        double x = ckt->omega * inst->inductance;
        SpElement** e = inst->elements;
        if (!isNodal(inst)) {
            dev_AddReal(e[0], mm);
            dev_AddReal(e[1], -mm);
            dev_AddReal(e[3], mm);
            dev_AddReal(e[2], -mm);
            if (SpElement* bb = branchBranch(ckt, inst)) bb->imag -= x * mm;
        } else {
            // Limits the magnitude but keeps the sign, so that a tiny or zero reactance does not
            // divide by zero.
            if (std::fabs(x) < ckt->gmin) x = x < 0 ? -ckt->gmin : ckt->gmin;
            // The admittance 1 / (jx) equals -j / x, hence the minus on the diagonals. With mm = 1
            // and x = 2 each diagonal gets -0.5j and each off-diagonal +0.5j.
            e[0]->imag -= mm / x;
            e[1]->imag -= mm / x;
            e[2]->imag += mm / x;
            e[3]->imag += mm / x;
        }
        return 0;
    });
}

int ind_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<GENmodel, IndInstance>(models, ckt, [&](GENmodel*, IndInstance* inst) -> int {
        const double mm = mult(inst);
        SpElement** e = inst->elements;
        if (!isNodal(inst)) {
            // Unlike the other loads, this one leaves the row unscaled, so the branch unknown is
            // the total current of all parallel inductors. The inductance is divided by mm
            // instead: 4 H with mm = 2 enters as 2 H. mut_PzLoad relies on the same convention.
            dev_AddReal(e[0], 1.0L);
            dev_AddReal(e[1], -1.0L);
            dev_AddReal(e[3], 1.0L);
            dev_AddReal(e[2], -1.0L);
            if (SpElement* bb = branchBranch(ckt, inst)) {
                const double a = inst->inductance / mm;
                bb->real -= a * s->real;
                bb->imag -= a * s->imag;
            }
        } else {
            // Its admittance mm / (s L) would give the determinant a pole at
            // s = 0 where the search takes roots of a polynomial: it would
            // report a root near 0 and miss the circuit's own.
            ckt_AddError(dev_Circuit(ckt), "Instance '%s': pole-zero analysis needs the branch form of an inductor",
                         inst->gen.name);
            return ER_GENERAL;
        }
        return 0;
    });
}

// --- mutual coupling ---------------------------------------------------------------

int mut_Param(CKTdeviceInterface* head, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    MutInstance* mi = reinterpret_cast<MutInstance*>(gen);
    switch (id) {
    case MUT_COEFFICIENT:
        mi->coefficient = value->scalar.real;
        mi->given |= 1;
        return 0;
    case MUT_INDUCTOR1:
    case MUT_INDUCTOR2: {
        // Just the name is stored; mut_Setup resolves it, so a coupling may be read before its
        // inductors. A null text stays null and is reported there as a missing inductor.
        const char* name = value->scalar.text ? ckt_InternString(dev_Circuit(head), value->scalar.text) : nullptr;
        (id == MUT_INDUCTOR1 ? mi->name1 : mi->name2) = name;
        return 0;
    }
    default: return E_BADPARM;
    }
}

int mut_Ask(CKTdeviceInterface*, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    MutInstance* mi = reinterpret_cast<MutInstance*>(gen);
    switch (id) {
    case MUT_COEFFICIENT: dev_SetReal(value, mi->coefficient); return 0;
    case MUT_INDUCTOR1:
    case MUT_INDUCTOR2:
        value->kind = PV_KIND_PLAIN;
        value->scalar.text = id == MUT_INDUCTOR1 ? mi->name1 : mi->name2;
        return 0;
    default: return E_BADPARM;
    }
}

// Resolves both names to inductors and fetches the two cross elements between their branch
// equations. A bad coupling is reported to the circuit but returns 0, so set-up goes on with the
// other couplings.
int mut_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    const int indType = dev_FindDeviceType("Inductor");
    return dev_ForEachInstance<GENmodel, MutInstance>(models, head, [&](GENmodel*, MutInstance* mi) -> int {
        // Cleared first, so a repeated set-up that fails does not keep pointers from an earlier
        // one. Null pointers are what the other methods test to skip the coupling.
        mi->ind1 = mi->ind2 = nullptr;
        IndInstance* found[2] = {nullptr, nullptr};
        const char* names[2] = {mi->name1, mi->name2};
        bool ok = true;
        for (int k = 0; k < 2 && ok; ++k) {
            int type = indType;
            GENinstance* inst = nullptr;
            const int rc = names[k] ? ckt_FindInstance(ckt, &type, &inst, names[k]) : E_NOTFOUND;
            // The "not found" codes lead to a readable message below; any other failure ends
            // set-up.
            if (rc != 0 && rc != E_NODEV && rc != E_NOMOD && rc != E_NOTFOUND) return rc;
            // The type is checked again because the instance is cast to IndInstance afterwards;
            // another device type would be read with the wrong layout.
            if (rc != 0 || !inst || inst->model->typeIndex != indType) {
                ckt_AddError(ckt, "Instance '%s': coupling to non-existent inductor '%s'", mi->gen.name,
                             names[k] ? names[k] : "");
                ok = false;
                break;
            }
            found[k] = reinterpret_cast<IndInstance*>(inst);
        }
        if (!ok) return 0;
        // Coupling acts between two branch currents, so both inductors need a branch equation.
        // This also catches an inductor whose set-up has not created one.
        if (isNodal(found[0]) || isNodal(found[1]) || found[0]->branchEq == 0 || found[1]->branchEq == 0) {
            ckt_AddError(ckt, "Instance '%s': It is not possible to couple nodal inductors", mi->gen.name);
            return 0;
        }
        mi->ind1 = found[0];
        mi->ind2 = found[1];
        mi->br1br2 = num_GetMatrixElement(ckt, found[0]->branchEq, found[1]->branchEq);
        mi->br2br1 = num_GetMatrixElement(ckt, found[1]->branchEq, found[0]->branchEq);
        if (!mi->br1br2 || !mi->br2br1) return E_NOMEM;
        return 0;
    });
}

int mut_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    return dev_ForEachInstance<GENmodel, MutInstance>(models, head, [&](GENmodel*, MutInstance* mi) -> int {
        if (!mi->ind1 || !mi->ind2) return 0;
        const IndInstance* a = mi->ind1;
        const IndInstance* b = mi->ind2;
        const double d = a->m * a->gen.multiplier * b->m * b->gen.multiplier;
        // Mutual inductance between the equivalent inductors L / m: 4 H and 9 H with coefficient
        // 0.5 give 3 H when both multipliers are 1, and 1.5 H when one of them is 4. A product of
        // multipliers that is not positive gives 0 instead of an invalid root. A change of
        // inductance, coefficient or multiplier takes effect when this runs again.
        mi->mutual = d > 0 ? mi->coefficient * std::sqrt(a->inductance * b->inductance / d) : 0.0;
        return 0;
    });
}

int mut_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, MutInstance>(models, ckt, [&](GENmodel*, MutInstance* mi) -> int {
        if (!mi->ind1 || !mi->ind2) return 0;
        // Both multipliers enter, as in the transient stamp, because the branch currents are those
        // of one parallel inductor.
        const double x = ckt->omega * mi->mutual * mult(mi->ind1) * mult(mi->ind2);
        mi->br1br2->imag -= x;
        mi->br2br1->imag -= x;
        return 0;
    });
}

int mut_PzLoad(GENmodel* models, CKTdeviceInterface* head, SPcomplex* s) {
    return dev_ForEachInstance<GENmodel, MutInstance>(models, head, [&](GENmodel*, MutInstance* mi) -> int {
        if (!mi->ind1 || !mi->ind2) return 0;
        // No multipliers here: ind_PzLoad makes the branch unknowns total currents, and mutual is
        // already based on L / m.
        for (SpElement* e : {mi->br1br2, mi->br2br1}) {
            e->real -= mi->mutual * s->real;
            e->imag -= mi->mutual * s->imag;
        }
        return 0;
    });
}

// Connects the inductor functions to the simulator's device interface. The given functions pick
// the nodal or branch form per instance, so both forms share one device type.
struct Inductor_dev : SPICEdev {
    Inductor_dev() {
        DEVpublic.name = "Inductor";
        DEVpublic.description = "Inductor";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = indTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(indInstanceParms));
        DEVpublic.instanceParms = indInstanceParms.data();
        DEVparam = ind_Param;
        DEVask = ind_Ask;
        DEVsetup = ind_Setup;
        DEVpzSetup = ind_Setup;
        DEVtemperature = ind_Temperature;
        DEVload = ind_Load;
        DEVacLoad = ind_AcLoad;
        DEVpzLoad = ind_PzLoad;
        DEVtrunc = num_TruncateFluxes;
        DEVfindBranch = ind_FindBranch;
        DEVinstSize = static_cast<int32_t>(sizeof(IndInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(IndModel));
        numCurrents = 1;
        currents = indCurrents;
        numStates = 1;
        stateOffsets = indStateOffsets;
        stateTolKinds = indStateKinds;
    }
};

// Has no DEVload: ind_Load handles the couplings in its second pass, since mutual flux must be
// added before the inductors integrate. AC and pole-zero loads involve no such order and are
// separate functions.
struct mutual_dev : SPICEdev {
    mutual_dev() {
        DEVpublic.name = "mutual";
        DEVpublic.description = "Mutual inductors";
        DEVpublic.numTerminals = 0;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(mutInstanceParms));
        DEVpublic.instanceParms = mutInstanceParms.data();
        DEVparam = mut_Param;
        DEVask = mut_Ask;
        DEVsetup = mut_Setup;
        DEVpzSetup = mut_Setup;
        DEVtemperature = mut_Temperature;
        DEVacLoad = mut_AcLoad;
        DEVpzLoad = mut_PzLoad;
        DEVinstSize = static_cast<int32_t>(sizeof(MutInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
    }
};

}  // namespace

// Current of one inductor at the last solution. In nodal form it is (v - veq) / req, for example
// (5 - 1) / 2 = 2 A, computed once after a load and then cached. ind_Load calls it in pass 1,
// before pass 3 replaces req and veq, so that the pair still belongs to the solution in rhsOld.
double ind_Current(CKTdeviceInterface* ckt, IndInstance* inst) {
    if (!isNodal(inst)) return dev_Solution(ckt->rhsOld, inst->branchEq);
    if (inst->recomputeCurrent) {
        inst->current = inst->req != 0.0 ? (voltageAcross(ckt, inst, ckt->rhsOld) - inst->veq) / inst->req : 0.0;
        inst->recomputeCurrent = 0;
    }
    return inst->current;
}

// The descriptor is built on the first call and shared by later ones; callers must not free it.
SPICEdev* ind_InitTables() {
    static Inductor_dev device;
    return &device;
}

SPICEdev* mut_InitTables() {
    static mutual_dev device;
    return &device;
}

namespace {
// Registers during static initialization, so no explicit call is needed. An L line takes exactly
// two terminals and may name a model.
DeviceRegistration registerInductor(ind_InitTables, {.letter = 'L',
                                                     .types = {{.word = "$$ind", .level = 0, .letterDefault = true}},
                                                     .rules = DeviceLetterRules{
                                                         .maxTerminals = 2, .minTerminals = 2, .modelAccepted = true}});
// A K line has no terminals, since it refers to its inductors by name instead of by node.
DeviceRegistration registerMutual(mut_InitTables, {.letter = 'K',
                                                   .types = {{.word = "$$mutual", .level = 0, .letterDefault = true}},
                                                   .rules = DeviceLetterRules{.maxTerminals = 0, .minTerminals = 0}});
}  // namespace
