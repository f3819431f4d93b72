// The lossy transmission line: parameters, set-up (which of R, L, G, C make
// the line's case), the temperature pass that derives delay, impedance and
// the response constants, the DC and AC stamps, and the transient load,
// accept and step control around the convolution of LossyLineConvolution.cpp.
#include "devices/LossyLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <numbers>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Breakpoints.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "devices/DeviceSupport.h"
#include "platform/brismol/Memory.h"

namespace {

// Row flags of the instance table: initial values (set and asked, not for
// sensitivity); the `ic` vector (set only); equation numbers and currents
// (asked only).
constexpr int32_t kInitial = IF_REAL | PARAM_SET_ASK | PARAM_NOSENS;
constexpr int32_t kIcVector = IF_REALVEC | PARAM_WRITEABLE;
constexpr int32_t kNodeOut = IF_INTEGER | PARAM_READABLE;
constexpr int32_t kCurrentOut = IF_REAL | PARAM_READABLE;

// Rows made with DEV_FIELD are set and read through the generic offset path in ltra_Param and
// ltra_Ask. The LTRA_ ids lie at or above PARAM_ID_PRIVATE, so a new one also needs a branch of
// its own in those functions.
constexpr dev_Row kInstanceRows[] = {
    {"v1", DEV_FIELD(LtraInstance, v1), kInitial, devunit::Volt, 0, ""},
    {"v2", DEV_FIELD(LtraInstance, v2), kInitial, devunit::Volt, 0, ""},
    {"i1", DEV_FIELD(LtraInstance, i1), kInitial, devunit::Amp, 0, ""},
    {"i2", DEV_FIELD(LtraInstance, i2), kInitial, devunit::Amp, 0, ""},
    {"ic", LTRA_IC, kIcVector, devunit::Unknown, 0, ""},
    dev_Row{"pos_node1", LTRA_POS_NODE1, kNodeOut, devunit::Unknown, 0, ""}.givenNumber(-1),
    dev_Row{"neg_node1", LTRA_NEG_NODE1, kNodeOut, devunit::Unknown, 0, ""}.givenNumber(-1),
    dev_Row{"pos_node2", LTRA_POS_NODE2, kNodeOut, devunit::Unknown, 0, ""}.givenNumber(-1),
    dev_Row{"neg_node2", LTRA_NEG_NODE2, kNodeOut, devunit::Unknown, 0, ""}.givenNumber(-1),
    dev_Row{"ip1", LTRA_IP1, kCurrentOut, devunit::Amp, 0, ""}.givenNumber(-1),
    dev_Row{"in1", LTRA_IN1, kCurrentOut, devunit::Amp, 0, ""}.givenNumber(-1),
    dev_Row{"ip2", LTRA_IP2, kCurrentOut, devunit::Amp, 0, ""}.givenNumber(-1),
    dev_Row{"in2", LTRA_IN2, kCurrentOut, devunit::Amp, 0, ""}.givenNumber(-1),
};

// Model rows: option keywords (flags), then the line's constants.
constexpr int32_t kOption = IF_FLAG | PARAM_SET_ASK;
constexpr int32_t kConstant = IF_REAL | PARAM_SET_ASK;
// The keyword rows share fields of the model: several ids write one field, such as stepControl for
// the three control words. A new keyword therefore needs a case in both ltra_ModParam and
// ltra_ModAsk.
constexpr dev_Row kModelRows[] = {
    {"nocontrol", LTRA_MOD_NOCONTROL, kOption, devunit::Unknown, 0, ""},
    {"fullcontrol", LTRA_MOD_FULLCONTROL, kOption, devunit::Unknown, 0, ""},
    {"halfcontrol", LTRA_MOD_HALFCONTROL, kOption, devunit::Unknown, 0, ""},
    {"steplimit", LTRA_MOD_STEPLIMIT, kOption, devunit::Unknown, 0, ""},
    {"nosteplimit", LTRA_MOD_NOSTEPLIMIT, kOption, devunit::Unknown, 0, ""},
    {"lininterp", LTRA_MOD_LININTERP, kOption, devunit::Unknown, 0, ""},
    {"quadinterp", LTRA_MOD_QUADINTERP, kOption, devunit::Unknown, 0, ""},
    {"mixedinterp", LTRA_MOD_MIXEDINTERP, kOption, devunit::Unknown, 0, ""},
    {"truncnr", LTRA_MOD_TRUNCNR, kOption, devunit::Unknown, 0, ""},
    {"truncdontcut", LTRA_MOD_TRUNCDONTCUT, kOption, devunit::Unknown, 0, ""},
    {"ltra", LTRA_MOD_LTRA, kOption, devunit::Unknown, 0, ""},
    {"r", DEV_FIELD(LtraModel, r), kConstant, devunit::Unknown, 0, ""},
    {"l", DEV_FIELD(LtraModel, l), kConstant | PARAM_NOBIAS, devunit::Unknown, 0, ""},
    {"g", DEV_FIELD(LtraModel, g), kConstant, devunit::Unknown, 0, ""},
    {"c", DEV_FIELD(LtraModel, c), kConstant | PARAM_NOBIAS, devunit::Unknown, 0, ""},
    {"len", DEV_FIELD(LtraModel, len), kConstant, devunit::Unknown, 0, ""},
    {"rel", DEV_FIELD(LtraModel, rel), kConstant, devunit::Unknown, 1, ""},
    {"abs", DEV_FIELD(LtraModel, abs), kConstant, devunit::Unknown, 1, ""},
    {"compactrel", DEV_FIELD(LtraModel, compactrel), kConstant, devunit::Unknown, 0, ""},
    {"compactabs", DEV_FIELD(LtraModel, compactabs), kConstant, devunit::Unknown, 0, ""},
};

// constinit makes the tables part of constant initialization, so they are complete before the
// registration object at the end of the file is constructed at start-up.
constinit auto ltraInstanceParms = dev_Table<LtraInstance>(kInstanceRows);
constinit auto ltraModelParms = dev_Table<LtraModel>(kModelRows);

// The index of a row in the given array, looked up by keyword at compile time. Callers name the
// keyword instead of a number, so reordering the table rows cannot leave a stale index behind.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* ltraTerminals[] = {"p1", "n1", "p2", "n2"};
// The currents into p1 and p2 are the branch unknowns themselves.
IFcurrentInfo ltraCurrents[] = {
    {"p1", 0, 1, LTRA_IP1, 0, 1, 0},
    {"n1", 0, 0, LTRA_IN1, 0, 1, 0},
    {"p2", 0, 1, LTRA_IP2, 0, 1, 0},
    {"n2", 0, 0, LTRA_IN2, 0, 1, 0},
};

// The mode bits under which atDc sends the load to the static stamps instead of the convolution.
constexpr uint32_t kOpBits = CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep;

double voltage(const rhsDouble* v, int p, int n) { return dev_Solution(v, p) - dev_Solution(v, n); }

// The ground row and column are the matrix's one ground element: nothing
// reads it, so nothing is added there.
void add(SpElement* e, double v) {
    // A null pointer is the normal case for a grounded terminal: ltra_Setup stores it when the row
    // or column is 0.
    if (e) e->real += v;
}
void addComplex(SpElement* e, double re, double im) {
    if (!e) return;
    e->real += re;
    e->imag += im;
}

// One list of accepted times serves every model and instance of the type, so all histories share
// one index. The result is null when the list was not created; the load then leaves out weights
// and inputs, and accept and step control return at once.
LtraTimeList* timeListOf(CKTdeviceInterface* ckt, const GENmodel* model) {
    if (!ckt->typeData || model->typeIndex < 0 || model->typeIndex >= ckt->deviceTypeCount) return nullptr;
    return static_cast<LtraTimeList*>(ckt->typeData[model->typeIndex]);
}

double optionOr(const CktCircuit* ckt, double CktOptions::*field, double otherwise) {
    return ckt->options ? ckt->options->*field : otherwise;
}

// The case that the nonzero constants make.
int32_t lineCaseOf(const LtraModel* m) {
    // Nonzero is the whole test, so a constant given as 0 counts as absent. With r = 0.5, c =
    // 1e-12 and the rest 0, two flags are set and the case is RC.
    const bool r = m->r != 0.0, l = m->l != 0.0, g = m->g != 0.0, c = m->c != 0.0;
    if (r + l + g + c < 2) return LtraCaseUnsupported;
    // A shunt conductance is handled only together with r alone. Adding l or c to it makes the
    // line unsupported, even when all four constants are nonzero.
    if (g) return (!l && !c && r) ? LtraCaseRg : LtraCaseUnsupported;
    if (l && c) return r ? LtraCaseRlc : LtraCaseLc;
    if (r && c) return LtraCaseRc;
    // At least two constants are nonzero here, g is zero, and both pairs with c are ruled out, so
    // only r with l is left.
    return LtraCaseRl;
}

// compactrel and compactabs follow the circuit's tolerances unless given.
void defaultCompaction(const CktCircuit* ckt, LtraModel* m) {
    // Zero stands for "not given", so an explicit 0 is replaced as well. Once filled in, the value
    // is nonzero and a later call leaves it alone.
    if (m->compactrel == 0.0) m->compactrel = optionOr(ckt, &CktOptions::reltol, 0.001);
    if (m->compactabs == 0.0) m->compactabs = optionOr(ckt, &CktOptions::abstol, 1e-12);
}

// --- records --------------------------------------------------------------------

int ltra_InstCreate(CKTdeviceInterface* head, GENmodel* model, const char* name, GENinstance** out, int* size) {
    CktCircuit* ckt = dev_Circuit(head);
    auto* inst = static_cast<LtraInstance*>(tmalloc(sizeof(LtraInstance)));
    // Later code depends on the zeros: ltra_Setup takes a branch number of 0 as "not created yet",
    // and the given flags must start clear.
    std::memset(static_cast<void*>(inst), 0, sizeof(LtraInstance));
    inst->gen.model = model;
    inst->gen.hostData = ckt_NewInstanceHostData(ckt);
    inst->gen.name = ckt_InternName(ckt, name);
    inst->gen.multiplier = 1.0;
    double* arrays[4] = {};
    // Index 0 is asked for at once, so the four histories exist from the start and share the one
    // capacity kept in the instance.
    if (ltra_GrowArrays(arrays, 4, &inst->historyCapacity, 0, std::realloc)) {
        // A failure can leave some of the arrays allocated and others still null. Freeing all four
        // covers both, since free accepts null.
        for (double* a : arrays) std::free(a);
        ckt_FreeInstanceHostData(inst->gen.hostData);
        txfree(inst);
        *out = nullptr;
        return E_NOMEM;
    }
    inst->v1h = arrays[0], inst->i1h = arrays[1], inst->v2h = arrays[2], inst->i2h = arrays[3];
    *out = &inst->gen;
    *size = static_cast<int>(sizeof(LtraInstance));
    return 0;
}

void ltra_InstFree(CKTdeviceInterface*, GENinstance* gen) {
    if (!gen) return;
    auto* inst = reinterpret_cast<LtraInstance*>(gen);
    // The histories come from realloc and go back through free, while the record itself comes from
    // tmalloc and goes back through txfree. The two pairs must not be mixed.
    for (double* a : {inst->v1h, inst->i1h, inst->v2h, inst->i2h}) std::free(a);
    ckt_FreeInstanceHostData(inst->gen.hostData);
    inst->gen.hostData = nullptr;
    txfree(inst);
}

int ltra_ModCreate(CKTdeviceInterface*, int type, const char* name, const char*, GENmodel** out, int* size) {
    auto* m = static_cast<LtraModel*>(tmalloc(sizeof(LtraModel)));
    std::memset(static_cast<void*>(m), 0, sizeof(LtraModel));
    m->gen.hostData = ckt_NewModelHostData(nullptr);
    // Only the pointer is stored, so the name has to outlive the model record.
    m->gen.name = name;
    // timeListOf finds the shared time list through this index.
    m->gen.typeIndex = type;
    double* lists[3] = {};
    if (ltra_GrowArrays(lists, 3, &m->listCapacity, 0, std::realloc)) {
        for (double* a : lists) std::free(a);
        ckt_FreeModelHostData(m->gen.hostData);
        txfree(m);
        *out = nullptr;
        return E_NOMEM;
    }
    m->w1 = lists[0], m->w2 = lists[1], m->w3 = lists[2];
    *out = &m->gen;
    *size = static_cast<int>(sizeof(LtraModel));
    return 0;
}

void ltra_ModFree(CKTdeviceInterface*, GENmodel* gen) {
    if (!gen) return;
    auto* m = reinterpret_cast<LtraModel*>(gen);
    for (double* a : {m->w1, m->w2, m->w3}) std::free(a);
    ckt_FreeModelHostData(m->gen.hostData);
    m->gen.hostData = nullptr;
    txfree(m);
}

void ltra_TypeDataCreate(CKTdeviceInterface* ckt, int type) {
    // A slot that is already filled is left as it is, so a repeated call neither leaks nor resets
    // the list. A failed allocation below is not reported: the slot just stays null, which the
    // users of timeListOf test for.
    if (!ckt->typeData || type < 0 || type >= ckt->deviceTypeCount || ckt->typeData[type]) return;
    auto* list = static_cast<LtraTimeList*>(std::calloc(1, sizeof(LtraTimeList)));
    if (!list) return;
    list->growth = kLtraGrowth;
    // -1 means that no point has been accepted; the first accept then writes index 0.
    list->last = -1;
    if (ltra_GrowArrays(&list->times, 1, &list->capacity, 0, std::realloc)) {
        std::free(list);
        return;
    }
    ckt->typeData[type] = list;
}

void ltra_TypeDataFree(CKTdeviceInterface* ckt, int type) {
    if (!ckt->typeData || type < 0 || type >= ckt->deviceTypeCount) return;
    auto* list = static_cast<LtraTimeList*>(ckt->typeData[type]);
    if (!list) return;
    std::free(list->times);
    std::free(list);
    // The empty slot makes a second free harmless and lets ltra_TypeDataCreate build a new list.
    ckt->typeData[type] = nullptr;
}

// --- parameters -------------------------------------------------------------------

int ltra_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    auto* inst = reinterpret_cast<LtraInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    if (id != LTRA_IC) return E_BADPARM;
    // The vector fills v1, i1, v2, i2 in that order and may stop early. Two values, 1.0 and 0.01,
    // set v1 = 1 and i1 = 0.01 and leave port 2 alone; an empty vector or more than four values is
    // refused before anything is written.
    const int n = dev_VectorLength(value);
    if (n < 1 || n > 4) return E_BADPARM;
    const double* data = SharedArrayRef::realData(value->realArray);
    double* fields[4] = {&inst->v1, &inst->i1, &inst->v2, &inst->i2};
    constexpr int flags[4] = {ig("v1"), ig("i1"), ig("v2"), ig("i2")};
    for (int k = 0; k < n; ++k) {
        *fields[k] = data[k];
        // Each element is marked as if its own keyword had been used, so the given flags do not
        // depend on which way a value was set.
        inst->given[flags[k]] = 1;
    }
    inst->given[ig("ic")] = 1;
    return 0;
}

int ltra_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    auto* inst = reinterpret_cast<LtraInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    switch (id) {
    case LTRA_POS_NODE1: dev_SetInteger(value, inst->p1); return 0;
    case LTRA_NEG_NODE1: dev_SetInteger(value, inst->n1); return 0;
    case LTRA_POS_NODE2: dev_SetInteger(value, inst->p2); return 0;
    case LTRA_NEG_NODE2: dev_SetInteger(value, inst->n2); return 0;
    case LTRA_IP1:
    case LTRA_IN1:
    case LTRA_IP2:
    case LTRA_IN2: {
        // Each port has one branch unknown, the current into its p terminal, and the n terminal
        // carries the same current out. With 2 mA in br1, ip1 reads 0.002 and in1 reads -0.002.
        const int br = (id == LTRA_IP1 || id == LTRA_IN1) ? inst->br1 : inst->br2;
        const double sign = (id == LTRA_IP1 || id == LTRA_IP2) ? 1.0 : -1.0;
        // The AC answer is complex and is read from rhs and irhs; the other analyses read the real
        // solution from rhsOld.
        if (ckt->analysisKind == AnalysisKindAc) {
            dev_SetComplex(value, sign * dev_Solution(ckt->rhs, br), sign * dev_Solution(ckt->irhs, br));
            return 0;
        }
        dev_SetReal(value, sign * dev_Solution(ckt->rhsOld, br));
        return 0;
    }
    default: return E_BADPARM;
    }
}

int ltra_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    auto* m = reinterpret_cast<LtraModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    // The stored code is the id's distance from PARAM_ID_PRIVATE. The constants it is compared
    // with later, such as LtraFullControl, must equal that distance, so the ids and those
    // constants have to change together. Within a group of keywords the last one wins.
    const int32_t code = id - PARAM_ID_PRIVATE;
    switch (id) {
    case LTRA_MOD_FULLCONTROL:
    case LTRA_MOD_HALFCONTROL:
    case LTRA_MOD_NOCONTROL: m->stepControl = code; return 0;
    case LTRA_MOD_STEPLIMIT:
    case LTRA_MOD_NOSTEPLIMIT: m->stepLimit = code; return 0;
    case LTRA_MOD_LININTERP:
    case LTRA_MOD_QUADINTERP:
    case LTRA_MOD_MIXEDINTERP: m->interpolation = code; return 0;
    case LTRA_MOD_TRUNCNR: m->secant = code; return 0;
    case LTRA_MOD_TRUNCDONTCUT: m->noCut = code; return 0;
    // The type word carries no setting; it is accepted so that it does not count as a bad
    // parameter.
    case LTRA_MOD_LTRA: return 0;
    default: return E_BADPARM;
    }
}

int ltra_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    auto* m = reinterpret_cast<LtraModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    const int32_t code = id - PARAM_ID_PRIVATE;
    switch (id) {
    case LTRA_MOD_FULLCONTROL:
    case LTRA_MOD_HALFCONTROL:
    // The flag is derived by comparing the group's field with this id's code. After set-up the
    // defaults show too: a model with no step-limit keyword reads 1 for steplimit.
    case LTRA_MOD_NOCONTROL: dev_SetInteger(value, m->stepControl == code); return 0;
    case LTRA_MOD_STEPLIMIT:
    case LTRA_MOD_NOSTEPLIMIT: dev_SetInteger(value, m->stepLimit == code); return 0;
    case LTRA_MOD_LININTERP:
    case LTRA_MOD_QUADINTERP:
    case LTRA_MOD_MIXEDINTERP: dev_SetInteger(value, m->interpolation == code); return 0;
    case LTRA_MOD_TRUNCNR: dev_SetInteger(value, m->secant == code); return 0;
    case LTRA_MOD_TRUNCDONTCUT: dev_SetInteger(value, m->noCut == code); return 0;
    case LTRA_MOD_LTRA: dev_SetInteger(value, 1); return 0;
    default: return E_BADPARM;
    }
}

// --- set-up -----------------------------------------------------------------------

// The model's options and case; false (and the error listed) for a model
// that cannot take part.
bool setupModel(CktCircuit* ckt, LtraModel* m) {
    const char* name = m->gen.name;
    // Constants that were not given are forced to zero, here and below, because lineCaseOf judges
    // by value and does not look at the given flags.
    if (!m->given[mg("r")]) m->r = 0.0;
    defaultCompaction(ckt, m);
    if (!m->interpolation) {
        // The option decides only when no interpolation keyword was given; an explicit choice is
        // kept.
        if (ckt->options && ckt->options->tryToCompact) {
            m->interpolation = LtraLinInterp;
            ckt_AddWarning(
                ckt, "Lossy line model '%s': Using linear interpolation because TRYTOCOMPACT option specified", name);
        } else {
            m->interpolation = LtraQuadInterp;
        }
    }
    // Anything but an explicit nosteplimit becomes the limit, so ltra_Trunc has just two values to
    // tell apart. The next line does the same for step control, with no control as the default.
    if (m->stepLimit != LtraNoStepLimit) m->stepLimit = LtraStepLimit;
    if (m->stepControl != LtraFullControl && m->stepControl != LtraHalfControl) m->stepControl = LtraNoControl;
    if (!m->given[mg("g")]) m->g = 0.0;
    if (!m->given[mg("l")]) m->l = 0.0;
    if (!m->given[mg("c")]) m->c = 0.0;
    // The length has no default because delay, attenuation and the DC resistance all scale with
    // it.
    if (!m->given[mg("len")]) {
        ckt_AddError(ckt, "Model '%s': Lossy line length must be given", name);
        return false;
    }
    const bool r = m->r != 0.0, l = m->l != 0.0, g = m->g != 0.0, c = m->c != 0.0;
    m->lineCase = lineCaseOf(m);
    // lineCaseOf returns the unsupported case both for too few constants and for a conductance it
    // cannot handle. Testing the count first gives each its own message.
    if (r + l + g + c < 2) {
        ckt_AddError(ckt, "Model '%s': At least two of R,L,G,C must be specified and nonzero", name);
        return false;
    }
    if (m->lineCase == LtraCaseRl) {
        ckt_AddError(ckt, "Model '%s': RL line not supported", name);
        return false;
    }
    if (m->lineCase == LtraCaseUnsupported) {
        ckt_AddError(ckt, "Model '%s': Nonzero G (except RG) line not supported yet", name);
        return false;
    }
    return true;
}

int ltra_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [ckt](LtraModel* m) -> int {
        // The verdict is stored in the model because temperature, load, accept and step control
        // test it to pass over the instances of a failed model.
        m->failed = setupModel(ckt, m) ? 0 : 1;
        return m->failed ? dev_SkipInstances : 0;
    };
    return dev_ForEachInstance<LtraModel, LtraInstance>(
        models, head, perModel, [ckt](LtraModel*, LtraInstance* inst) -> int {
            for (auto [eq, suffix] : {std::pair{&inst->br1, "p1"}, std::pair{&inst->br2, "p2"}}) {
                // A nonzero number comes from an earlier set-up and is kept, so running set-up
                // again does not add more equations.
                if (*eq != 0) continue;
                int32_t number = -1;
                const int rc = ckt_CreateInternalNode(ckt, inst->gen.name, suffix, "", 0, &number);
                // E_EXISTS is not a failure: the node is already there, and the number handed back
                // is used.
                if (rc != 0 && rc != E_EXISTS) return rc;
                // Equation 0 is ground and -1 is the starting value, so neither can serve as a
                // branch equation.
                if (number <= 0) return ER_GENERAL;
                *eq = number;
            }
            // Rows b1 and b2 hold the two line equations; the p and n rows hold Kirchhoff's
            // current law at the terminals. The element pointers are fetched once here so that the
            // loads can write without searching the matrix.
            const int b1 = inst->br1, b2 = inst->br2;
            const struct {
                SpElement** slot;
                int row, column;
            } elements[] = {
                {&inst->br1br1, b1, b1},      {&inst->br1br2, b1, b2},      {&inst->br1p1, b1, inst->p1},
                {&inst->br1n1, b1, inst->n1}, {&inst->br1p2, b1, inst->p2}, {&inst->br1n2, b1, inst->n2},
                {&inst->br2br1, b2, b1},      {&inst->br2br2, b2, b2},      {&inst->br2p1, b2, inst->p1},
                {&inst->br2n1, b2, inst->n1}, {&inst->br2p2, b2, inst->p2}, {&inst->br2n2, b2, inst->n2},
                {&inst->n1br1, inst->n1, b1}, {&inst->n2br2, inst->n2, b2}, {&inst->p1br1, inst->p1, b1},
                {&inst->p2br2, inst->p2, b2},
            };
            for (const auto& e : elements) {
                if (e.row == 0 || e.column == 0) {
                    *e.slot = nullptr;
                    continue;
                }
                if (!(*e.slot = num_GetMatrixElement(ckt, e.row, e.column))) return E_NOMEM;
            }
            return 0;
        });
}

// --- temperature ------------------------------------------------------------------

int ltra_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [ckt](LtraModel* m) -> int {
        if (m->failed) return dev_SkipInstances;
        ckt_ApplyModelDefaults(&m->gen);
        defaultCompaction(ckt, m);
        // The case is worked out again from the constants as they stand now, so the derived values
        // below and the stamps of the load agree on it.
        m->lineCase = lineCaseOf(m);
        switch (m->lineCase) {
        case LtraCaseLc:
        case LtraCaseRlc:
            // Impedance and delay of the loss-free line. With l = 250e-9, c = 100e-12 and len = 1,
            // z0 = sqrt(2500) = 50, td = 5e-9 and y0 = 0.02.
            m->z0 = std::sqrt(m->l / m->c);
            m->td = std::sqrt(m->l * m->c) * m->len;
            m->y0 = 1.0 / m->z0;
            // The loss-free line keeps 1, so the formulas it shares with RLC can multiply by the
            // attenuation without a special case.
            m->attenuation = 1.0;
            if (m->lineCase == LtraCaseLc) break;
            m->alpha = m->beta = m->r / (2.0 * m->l);
            // The exponent equals -r * len / (2 * z0). For the values above with r = 10, beta =
            // 2e7 and beta * td = 0.1, which gives an attenuation of about 0.905.
            m->attenuation = std::exp(-m->beta * m->td);
            if (m->alpha > 0.0) {
                // The k factors weight the constant initial values in transientInputs, while the
                // convolution handles only departures from them. With an attenuation of 0.905, k2
                // = 0.095 and k3 = -0.905.
                m->k1 = -1.0;
                m->k2 = 1.0 - m->attenuation;
                m->k3 = -m->attenuation;
            } else {
                m->k1 = m->k2 = m->k3 = 0.0;
            }
            // ltra_Trunc reads the safe step under the same condition, so it need not be set when
            // cutting is turned off.
            if (m->noCut != LtraTruncDontCut) m->maxSafeStep = ltra_LargestSafeStep(m);
            break;
        case LtraCaseRc:
            m->k1 = 0.0, m->k2 = 1.0, m->k3 = 0.0;
            m->cByR = m->c / m->r;
            m->rcLenSq = m->r * m->c * m->len * m->len;
            break;
        // Nothing is prepared for RG here: rgFactors derives its constants in the load passes.
        case LtraCaseRg: break;
        default: return E_BADPARM;
        }
        // Old weights belong to the previous constants. The whole capacity is cleared, not just
        // the part in use.
        std::fill(m->w1, m->w1 + m->listCapacity, 0.0);
        std::fill(m->w2, m->w2 + m->listCapacity, 0.0);
        std::fill(m->w3, m->w3 + m->listCapacity, 0.0);
        return 0;
    };
    return dev_ForEachInstance<LtraModel, LtraInstance>(models, head, perModel, [](LtraModel*, LtraInstance* inst) {
        ckt_ApplyInstanceDefaults(&inst->gen);
        for (double* a : {inst->v1h, inst->i1h, inst->v2h, inst->i2h}) std::fill(a, a + inst->historyCapacity, 0.0);
        return 0;
    });
}

int ltra_TranInit(CKTdeviceInterface* ckt, GENmodel* models) {
    if (!models) return 0;
    if (LtraTimeList* list = timeListOf(ckt, models)) {
        // With last at -1 the histories count as empty, since every loop over them is bounded by
        // this index. Resetting the one list therefore restarts all lines of the type, whichever
        // models are passed.
        list->last = -1;
        std::fill(list->times, list->times + list->capacity, 0.0);
    }
    return 0;
}

// --- DC and AC --------------------------------------------------------------------

void loadDc(const CKTdeviceInterface* ckt, const LtraModel* m, LtraInstance* inst) {
    // The static equations have no source term, so inputs left by an earlier transient are
    // dropped.
    inst->input1 = inst->input2 = 0.0;
    if (m->lineCase == LtraCaseRg) {
        const double gmin = ckt->gmin;
        // Row b1 reads v1 - cosh * v2 + series * i2 = 0 and row b2 reads i1 + cosh * i2 - shunt *
        // v2 = 0, with both currents flowing into the line. gmin enters as a slight scaling of the
        // series and shunt terms.
        add(inst->br1p1, 1.0);
        add(inst->br1n1, -1.0);
        add(inst->br1p2, -m->rgCosh);
        add(inst->br1n2, m->rgCosh);
        add(inst->br1br2, (1.0 + gmin) * m->rgSeries);
        add(inst->br2br2, m->rgCosh);
        add(inst->br2p2, -(1.0 + gmin) * m->rgShunt);
        add(inst->br2n2, (1.0 + gmin) * m->rgShunt);
        add(inst->br2br1, 1.0);
    } else {
        // Row b1 is i1 + i2 = 0 and row b2 is v(p1) - v(p2) = r * len * i1. With r = 10, len = 2
        // and i1 = 5 mA the drop is 0.1 V; with r = 0 the line is a plain connection.
        add(inst->br1br1, 1.0);
        add(inst->br1br2, 1.0);
        add(inst->br2p1, 1.0);
        add(inst->br2p2, -1.0);
        add(inst->br2br1, -m->r * m->len);
    }
    // Both forms share the terminal rows: each branch current leaves the circuit at p and returns
    // at n.
    add(inst->p1br1, 1.0);
    add(inst->n1br1, -1.0);
    add(inst->p2br2, 1.0);
    add(inst->n2br2, -1.0);
}

// The distributed RG solution's factors (exact at DC).
void rgFactors(LtraModel* m) {
    // With r = 1, g = 0.01 and len = 1, q = 0.1, so the cosh factor is about 1.005, the series
    // factor 1.0017 and the shunt factor 0.010017, close to r * len and g * len.
    const double q = std::sqrt(m->g * m->r) * m->len;
    m->rgCosh = std::cosh(q);
    // For a vanishing g the quotient r / g would blow up while sinh(q) goes to zero. Their product
    // tends to len * r, which is used directly below the threshold; the next line treats a
    // vanishing r the same way.
    m->rgSeries = m->g > 1e-10 ? std::sqrt(m->r / m->g) * std::sinh(q) : m->len * m->r;
    m->rgShunt = m->r > 1e-10 ? std::sqrt(m->g / m->r) * std::sinh(q) : m->len * m->g;
}

bool atDc(const CKTdeviceInterface* ckt) {
    const CktCircuit* c = dev_Circuit(const_cast<CKTdeviceInterface*>(ckt));
    // Pseudo-transient runs take the static stamps too, unless ptaAcTra asks for the real
    // transient behaviour.
    return (ckt->mode & kOpBits) || (ckt->ptaActive && !(c->options && c->options->ptaAcTra));
}

int ltra_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    const double w = ckt->omega;
    // ya + j*yb is the characteristic admittance and ea + j*eb the propagation constant per unit
    // length. perModel leaves them here for the instances of the same model, so it has to run
    // before them.
    double ya = 0.0, yb = 0.0, ea = 0.0, eb = 0.0;
    auto perModel = [&](LtraModel* m) -> int {
        if (m->failed) return dev_SkipInstances;
        switch (m->lineCase) {
        case LtraCaseRlc: {
            const double z = std::sqrt(m->r * m->r + w * w * m->l * m->l);
            // theta is how far r turns the series impedance away from the imaginary axis.
            // Admittance then has the angle theta / 2 and propagation 90 degrees less theta / 2:
            // with r = w * l, theta is 45 degrees and the two angles are 22.5 and 67.5.
            const double theta = std::atan(m->r / (w * m->l));
            const double mag = std::sqrt(w * m->c / z);
            ya = mag * std::cos(theta / 2.0);
            yb = mag * std::sin(theta / 2.0);
            const double phi = std::numbers::pi / 2.0 - theta / 2.0;
            const double big = mag * z;
            ea = big * std::cos(phi);
            eb = big * std::sin(phi);
            break;
        }
        case LtraCaseRc:
            // The square root of j is (1 + j) / sqrt(2), so real and imaginary parts are equal and
            // the 2 moves under the root.
            ya = yb = std::sqrt(w * m->cByR / 2.0);
            ea = eb = std::sqrt(w * m->r * m->c / 2.0);
            break;
        case LtraCaseLc:
            ya = m->y0, yb = 0.0;
            // Without loss there is no decay, only phase. Dividing by len makes eb a per-length
            // value, and the instance multiplies by len again: w = 1e8 and td = 5e-9 turn the
            // phase by 0.5 radian.
            ea = 0.0, eb = w * m->td / m->len;
            break;
        case LtraCaseRg: rgFactors(m); return 0;
        default: return E_BADPARM;
        }
        return 0;
    };
    return dev_ForEachInstance<LtraModel, LtraInstance>(
        models, ckt, perModel, [&](LtraModel* m, LtraInstance* inst) -> int {
            if (m->lineCase == LtraCaseRg) {
                // A line of r and g stores no energy, so its AC stamp is the DC stamp.
                loadDc(ckt, m, inst);
                return 0;
            }
            // er + j*ei is the factor a wave picks up on its way along the line, and yer + j*yei
            // is that factor times the admittance.
            const double decay = std::exp(-ea * m->len);
            const double er = decay * std::cos(-eb * m->len), ei = decay * std::sin(-eb * m->len);
            const double yer = ya * er - yb * ei, yei = ya * ei + yb * er;
            // Row b1 reads Y*v1 - i1 = E*(Y*v2 + i2), where Y is the admittance and E the travel
            // factor. Row b2 is the same with the ports exchanged.
            addComplex(inst->br1p1, ya, yb);
            addComplex(inst->br1n1, -ya, -yb);
            add(inst->br1br1, -1.0);
            addComplex(inst->br1p2, -yer, -yei);
            addComplex(inst->br1n2, yer, yei);
            addComplex(inst->br1br2, -er, -ei);
            addComplex(inst->br2p2, ya, yb);
            addComplex(inst->br2n2, -ya, -yb);
            add(inst->br2br2, -1.0);
            addComplex(inst->br2p1, -yer, -yei);
            addComplex(inst->br2n1, yer, yei);
            addComplex(inst->br2br1, -er, -ei);
            add(inst->p1br1, 1.0);
            add(inst->n1br1, -1.0);
            add(inst->p2br2, 1.0);
            add(inst->n2br2, -1.0);
            return 0;
        });
}

// --- transient --------------------------------------------------------------------

// Σ W(k) (x(k) - x0) over k = from..1, zero weights skipped.
double convolve(const double* w, const double* x, double x0, int from) {
    // Index 0 is left out, and from below 1 gives 0. With w(1) = 0.2, w(2) = 0.1, x(1) = 1.5, x(2)
    // = 2 and x0 = 1, the sum from 2 is 0.1 * 1 + 0.2 * 0.5 = 0.2.
    double sum = 0.0;
    for (int k = from; k >= 1; --k)
        if (w[k] != 0.0) sum += w[k] * (x[k] - x0);
    return sum;
}

void transientInputs(const CKTdeviceInterface* ckt, const LtraModel* m, LtraInstance* inst, const LtraTimeList* list) {
    const double t = ckt->time;
    const int n = list->last;
    // Until one delay has passed nothing from the far port has arrived, so the branches below use
    // the far port's initial values instead of looking back in the history.
    const bool delayed = t > m->td && n >= 0;
    const LtraDelayed d = delayed ? ltra_DelayedValues(m, inst, list, t) : LtraDelayed{};
    const double y0 = m->y0;
    switch (m->lineCase) {
    case LtraCaseRlc: {
        // The far port's responses begin only after the delay, so their sums stop at this index,
        // while the near port's sum runs to the last accepted point.
        const int a = m->delayIndex;
        // One port's input from its own history and the far port's.
        auto input = [&](const double* vNear, double vNear0, const double* vFar, double vFar0, const double* iFar,
                         double iFar0, double vFarD, double iFarD) {
            // The matrix carries y0 * a1 times the present voltage, but the weight a1 belongs to
            // the departure from the initial value. Subtracting vNear0 * a1 inside the bracket
            // supplies the missing constant.
            double in = -y0 * (vNear0 * m->k1 + convolve(m->w1, vNear, vNear0, n) - vNear0 * m->a1);
            if (t > m->td) {
                in += (iFarD - iFar0) * m->a2 + convolve(m->w2, iFar, iFar0, a) + iFar0 * m->k2;
                in += y0 * ((vFarD - vFar0) * m->a3 + convolve(m->w3, vFar, vFar0, a) + vFar0 * m->k3);
                in += m->attenuation * (y0 * vFarD + iFarD);
            } else {
                in += iFar0 * m->k2 + y0 * vFar0 * m->k3;
                in += m->attenuation * (y0 * vFar0 + iFar0);
            }
            return in;
        };
        // The ports take turns as near and far: port 1 is driven by what port 2 sent one delay
        // ago, and the other way round.
        inst->input1 = input(inst->v1h, inst->v1, inst->v2h, inst->v2, inst->i2h, inst->i2, d.v2, d.i2);
        inst->input2 = input(inst->v2h, inst->v2, inst->v1h, inst->v1, inst->i1h, inst->i1, d.v1, d.i1);
        break;
    }
    case LtraCaseLc:
        if (t > m->td) {
            // The wave that left the far port one delay ago. With y0 = 0.02, a delayed voltage of
            // 5 and a delayed current of 0.01, the input is 0.11.
            inst->input1 = m->attenuation * (y0 * d.v2 + d.i2);
            inst->input2 = m->attenuation * (y0 * d.v1 + d.i1);
        } else {
            inst->input1 = m->attenuation * (y0 * inst->v2 + inst->i2);
            inst->input2 = m->attenuation * (y0 * inst->v1 + inst->i1);
        }
        break;
    case LtraCaseRc: {
        auto input = [&](const double* vNear, double vNear0, const double* vFar, double vFar0, const double* iFar,
                         double iFar0) {
            // An RC line has no delay, so the present far values belong to the unknowns and sit in
            // the matrix with a2 and a3. Here all three a terms are only the constants that turn
            // those stamps into departures from the initial values.
            return -(vNear0 * m->k1 + convolve(m->w1, vNear, vNear0, n) - vNear0 * m->a1) +
                   (iFar0 * m->k2 + convolve(m->w2, iFar, iFar0, n) - iFar0 * m->a2) +
                   (vFar0 * m->k3 + convolve(m->w3, vFar, vFar0, n) - vFar0 * m->a3);
        };
        inst->input1 = input(inst->v1h, inst->v1, inst->v2h, inst->v2, inst->i2h, inst->i2);
        inst->input2 = input(inst->v2h, inst->v2, inst->v1h, inst->v1, inst->i1h, inst->i1);
        break;
    }
    default: break;
    }
}

int ltra_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const bool dc = atDc(ckt);
    const uint32_t mode = ckt->mode;
    // Weights and inputs depend on the time and the accepted points, not on the present iterate.
    // They are built in these two modes, kept in model and instance, and reused by the other
    // iterations.
    const bool fresh = (mode & (CktMode::InitTran | CktMode::InitPredict)) != 0;
    LtraTimeList* list = models ? timeListOf(ckt, models) : nullptr;
    auto perModel = [&](LtraModel* m) -> int {
        if (m->failed) return dev_SkipInstances;
        if (m->lineCase == LtraCaseUnsupported || m->lineCase == LtraCaseRl) return E_BADPARM;
        if (dc) {
            if (m->lineCase == LtraCaseRg) rgFactors(m);
            return 0;
        }
        // Weights are made once per model, before its instances stamp a1, a2 and a3. The LC line
        // has no convolution and needs only its delayed values.
        if (fresh && list && (m->lineCase == LtraCaseRlc || m->lineCase == LtraCaseRc))
            ltra_ComputeWeights(m, list, ckt->time);
        return 0;
    };
    return dev_ForEachInstance<LtraModel, LtraInstance>(models, ckt, perModel,
                                                        [&](LtraModel* m, LtraInstance* inst) -> int {
                                                            if (dc) {
                                                                loadDc(ckt, m, inst);
                                                                return 0;
                                                            }
                                                            // Starting from an operating point, that solution
                                                            // supplies the initial values. Under Uic the
                                                            // instance keeps the ones it was given. This must
                                                            // come before transientInputs, which measures each
                                                            // history against them.
                                                            if ((mode & CktMode::InitTran) && !(mode & CktMode::Uic)) {
                                                                inst->v1 = voltage(ckt->rhsOld, inst->p1, inst->n1);
                                                                inst->v2 = voltage(ckt->rhsOld, inst->p2, inst->n2);
                                                                inst->i1 = dev_Solution(ckt->rhsOld, inst->br1);
                                                                inst->i2 = dev_Solution(ckt->rhsOld, inst->br2);
                                                            }
                                                            const double y0 = m->y0;
                                                            switch (m->lineCase) {
                                                            case LtraCaseRlc:
                                                                // The lossy line adds the present point's weight to
                                                                // its own port and then falls through to the
                                                                // loss-free stamp, so the total on br1p1 is y0 * (1
                                                                // + a1).
                                                                add(inst->br1p1, y0 * m->a1);
                                                                add(inst->br1n1, -y0 * m->a1);
                                                                add(inst->br2p2, y0 * m->a1);
                                                                add(inst->br2n2, -y0 * m->a1);
                                                                [[fallthrough]];
                                                            case LtraCaseLc:
                                                                add(inst->br1p1, y0);
                                                                add(inst->br1n1, -y0);
                                                                add(inst->br1br1, -1.0);
                                                                add(inst->p1br1, 1.0);
                                                                add(inst->n1br1, -1.0);
                                                                add(inst->br2p2, y0);
                                                                add(inst->br2n2, -y0);
                                                                add(inst->br2br2, -1.0);
                                                                add(inst->p2br2, 1.0);
                                                                add(inst->n2br2, -1.0);
                                                                break;
                                                            case LtraCaseRc:
                                                                add(inst->br1br1, -1.0);
                                                                add(inst->p1br1, 1.0);
                                                                add(inst->n1br1, -1.0);
                                                                add(inst->br2br2, -1.0);
                                                                add(inst->p2br2, 1.0);
                                                                add(inst->n2br2, -1.0);
                                                                add(inst->br1p1, m->a1);
                                                                add(inst->br1n1, -m->a1);
                                                                add(inst->br2p2, m->a1);
                                                                add(inst->br2n2, -m->a1);
                                                                // With no delay on an RC line, each port also sees
                                                                // the other port's present current and voltage;
                                                                // these elements carry them.
                                                                add(inst->br1br2, -m->a2);
                                                                add(inst->br2br1, -m->a2);
                                                                add(inst->br1p2, -m->a3);
                                                                add(inst->br1n2, m->a3);
                                                                add(inst->br2p1, -m->a3);
                                                                add(inst->br2n1, m->a3);
                                                                break;
                                                            case LtraCaseRg: loadDc(ckt, m, inst); return 0;
                                                            default: return E_BADPARM;
                                                            }
                                                            // input1 and input2 stay in the instance, so the
                                                            // iterations that skip this step still add the right
                                                            // values below.
                                                            if (fresh && list) transientInputs(ckt, m, inst, list);
                                                            dev_AddRhs(ckt->rhs, inst->br1, inst->input1);
                                                            dev_AddRhs(ckt->rhs, inst->br2, inst->input2);
                                                            return 0;
                                                        });
}

// --- accept -----------------------------------------------------------------------

// One port's incident wave changes its slope at the last point.
bool waveTurns(const LtraModel* m, const CktOptions* o, const double* t, int n, double w0, double w1, double w2) {
    // w0 at n, w1 at n - 1, w2 at n - 2 (n - 1 when there is none).
    const double s1 = (w0 - w1) / (t[n] - t[n - 1]);
    // With only two points there is no earlier slope, so the wave is taken as flat before them.
    const double s0 = n < 2 ? 0.0 : (w1 - w2) / (t[n - 1] - t[n - 2]);
    // Written as a negated comparison so that a NaN slope counts as no turn.
    if (!(std::fabs(s1 - s0) >= m->rel * std::max(std::fabs(s1), std::fabs(s0)) + m->abs)) return false;
    // The change of slope must also come with a real move of the wave. With waves 5, 1, 1 and
    // reltol 0.001 the threshold is 50 * 0.00233, about 0.117, and the span of 4 passes it.
    const double span = std::max({w0, w1, w2}) - std::min({w0, w1, w2});
    const double reltol = o ? o->reltol : 0.001, abstol = o ? o->abstol : 1e-12;
    return span >= std::fabs(50.0 * (reltol / 3.0 * (w0 + w1 + w2) + abstol));
}

int ltra_Accept(CKTdeviceInterface* head, GENmodel* models, unsigned char) {
    CktCircuit* ckt = dev_Circuit(head);
    LtraTimeList* list = models ? timeListOf(head, models) : nullptr;
    if (!list) return 0;
    const int n = list->last + 1;
    if (int rc = ltra_GrowArrays(&list->times, 1, &list->capacity, n, std::realloc)) return rc;
    // The time is stored first because the slope and straight-line tests below read t[n].
    list->times[n] = head->time;
    list->last = n;
    const double* t = list->times;
    const CktOptions* o = ckt->options;
    // Dropping a point takes three of them. The flag is shared by the whole type: since all lines
    // use one time list, a single quantity off its straight line keeps the point for everyone.
    bool compact = o && o->tryToCompact && n >= 2;

    auto perModel = [&](LtraModel* m) -> int {
        if (m->failed) return dev_SkipInstances;
        double* lists[3] = {m->w1, m->w2, m->w3};
        const int rc = ltra_GrowArrays(lists, 3, &m->listCapacity, n, std::realloc);
        // The pointers go back even when growing failed, because some arrays may have moved by
        // then and the old addresses would dangle. The instance histories below follow the same
        // rule.
        m->w1 = lists[0], m->w2 = lists[1], m->w3 = lists[2];
        return rc;
    };
    int rc = dev_ForEachInstance<LtraModel, LtraInstance>(
        models, head, perModel, [&](LtraModel* m, LtraInstance* inst) -> int {
            double* h[4] = {inst->v1h, inst->i1h, inst->v2h, inst->i2h};
            const int grown = ltra_GrowArrays(h, 4, &inst->historyCapacity, n, std::realloc);
            inst->v1h = h[0], inst->i1h = h[1], inst->v2h = h[2], inst->i2h = h[3];
            if (grown) return grown;
            inst->v1h[n] = voltage(head->rhsOld, inst->p1, inst->n1);
            inst->v2h[n] = voltage(head->rhsOld, inst->p2, inst->n2);
            inst->i1h[n] = dev_Solution(head->rhsOld, inst->br1);
            inst->i2h[n] = dev_Solution(head->rhsOld, inst->br2);
            // Once one line has cleared the flag the check is skipped for the rest; the tolerances
            // are those of each line's own model.
            if (compact)
                for (const double* q : h)
                    if (!ltra_StraightLineCheck(t[n], q[n], t[n - 1], q[n - 1], t[n - 2], q[n - 2], m->compactrel,
                                                m->compactabs)) {
                        compact = false;
                        break;
                    }
            if (n < 1) return 0;
            // With two points the older one is used twice; waveTurns does not use its slope in
            // that case.
            const int back = n < 2 ? n - 1 : n - 2;
            auto wave = [&](const double* v, const double* i, int k) { return m->attenuation * (v[k] + m->z0 * i[k]); };
            const bool turns = waveTurns(m, o, t, n, wave(inst->v1h, inst->i1h, n), wave(inst->v1h, inst->i1h, n - 1),
                                         wave(inst->v1h, inst->i1h, back)) ||
                               waveTurns(m, o, t, n, wave(inst->v2h, inst->i2h, n), wave(inst->v2h, inst->i2h, n - 1),
                                         wave(inst->v2h, inst->i2h, back));
            // The turn happened at the previous point and reaches the other end one delay later.
            // With t[n - 1] = 2 ns and td = 5 ns the breakpoint is set at 7 ns, so that a time
            // point falls on the arriving corner.
            if (turns) return num_AddBreakpoint(ckt, t[n - 1] + m->td, nullptr, nullptr);
            return 0;
        });
    if (rc) return rc;
    if (compact) {
        // The middle one of three points on a line goes: the newest takes its place.
        dev_ForEachInstance<LtraModel, LtraInstance>(models, head, [n](LtraModel* m, LtraInstance* inst) {
            // Failed models were passed over above, so their histories were neither grown to index
            // n nor filled.
            if (m->failed) return 0;
            for (double* q : {inst->v1h, inst->i1h, inst->v2h, inst->i2h}) q[n - 1] = q[n];
            return 0;
        });
        // The shared time moves once, after all histories have. Times 1, 2, 3 become 1, 3, and the
        // next accept writes index n again.
        list->times[n - 1] = list->times[n];
        list->last = n - 1;
    }
    return 0;
}

// --- step control -----------------------------------------------------------------

// The incident wave at a port bends between the last two steps.
bool incidentWaveTurns(const LtraModel* m, const LtraTimeList* list, double t, double now, const double* v,
                       const double* i) {
    const int n = list->last;
    // Two accepted points are needed for the earlier slope; the present trial point makes the
    // third.
    if (n < 1) return false;
    const double* tk = list->times;
    // The same wave that transientInputs sends, as a current. Unlike waveTurns in the accept pass,
    // this test judges a point not yet accepted and has no span condition.
    const double wn = m->attenuation * (m->y0 * v[n] + i[n]);
    const double wm = m->attenuation * (m->y0 * v[n - 1] + i[n - 1]);
    const double s1 = (now - wn) / (t - tk[n]);
    const double s0 = (wn - wm) / (tk[n] - tk[n - 1]);
    return std::fabs(s1 - s0) >= m->rel * std::max(std::fabs(s1), std::fabs(s0)) + m->abs;
}

int ltra_Trunc(GENmodel* models, CKTdeviceInterface* head, double* slot) {
    CktCircuit* ckt = dev_Circuit(head);
    TruncationContext* context = num_TruncationContext(slot);
    const double a = context->firstProposal, b = context->secondProposal;
    // The mean of the two proposals: halving it halves the step.
    double s = (a + b) / 2.0;
    LtraTimeList* list = models ? timeListOf(head, models) : nullptr;
    // Without an accepted point there is nothing to measure a step from, so the proposals stay as
    // they are.
    if (!list || list->last < 0) return 0;
    const CktOptions* o = ckt->options;
    const double reltol = o ? o->reltol : 0.001, abstol = o ? o->abstol : 1e-12, trtol = o ? o->trtol : 7.0;
    const double t = head->time;
    const double tn = list->times[list->last];
    // The count is shared by all instances of the call: the first one that refines its step gets
    // up to two secant steps, later ones one. Each step costs several error evaluations.
    int secantSteps = 2;
    auto perModel = [](LtraModel* m) { return m->failed ? dev_SkipInstances : 0; };
    int rc = dev_ForEachInstance<LtraModel, LtraInstance>(
        models, head, perModel, [&](LtraModel* m, LtraInstance* inst) -> int {
            // The order is v1, i1, v2, i2, and ltra_TruncError receives the array in this order.
            const double present[4] = {voltage(head->rhsOld, inst->p1, inst->n1), dev_Solution(head->rhsOld, inst->br1),
                                       voltage(head->rhsOld, inst->p2, inst->n2),
                                       dev_Solution(head->rhsOld, inst->br2)};
            switch (m->lineCase) {
            case LtraCaseRlc:
            case LtraCaseLc:
                // A step no longer than the delay keeps t - td at or before the last accepted
                // time, so the delayed values come from stored points. With nosteplimit this cap
                // applies only while an incident wave bends.
                if (m->stepLimit == LtraStepLimit) {
                    s = std::min(s, m->td);
                } else {
                    const double c2 = m->attenuation * (present[2] * m->y0 + present[3]);
                    const double c1 = m->attenuation * (present[0] * m->y0 + present[1]);
                    if (incidentWaveTurns(m, list, t, c2, inst->v2h, inst->i2h) ||
                        incidentWaveTurns(m, list, t, c1, inst->v1h, inst->i1h))
                        s = std::min(s, m->td);
                }
                // The line's own response must be resolved as well; ltra_Temperature set this
                // bound under the same condition.
                if (m->lineCase == LtraCaseRlc && m->noCut != LtraTruncDontCut) s = std::min(s, m->maxSafeStep);
                break;
            case LtraCaseRc: break;
            // An RG line has no memory and puts no limit on the step.
            case LtraCaseRg: return 0;
            default: return E_BADPARM;
            }
            if (m->stepControl != LtraFullControl && m->stepControl != LtraHalfControl) return 0;
            // The allowed error scales with the present inputs. With trtol 7, reltol 0.001 and
            // inputs adding up to 0.1, it is 7 * 1e-4 = 7e-4.
            const double tolerance = trtol * (reltol * (std::fabs(inst->input1) + std::fabs(inst->input2)) + abstol);
            auto error = [&](double x) { return ltra_TruncError(m, inst, list, x, present); };
            const double e = error(t);
            if (e < tolerance) return 0;
            if (m->secant != LtraTruncNr) {
                // Without truncnr the step is simply halved, and each further instance over its
                // tolerance halves it again.
                s /= 2.0;
                return 0;
            }
            double x = t;
            // Looks for the time x at which the error just meets the tolerance, starting from the
            // present time and following the local slope.
            for (; secantSteps > 0; --secantSteps) {
                // The slope is taken over one hundredth of the step: with tn = 10 ns and x = 12
                // ns, the second evaluation lies at 12.02 ns.
                const double d = 0.01 * (x - tn);
                const double ex = error(x);
                const double slope = d != 0.0 ? (error(x + d) - ex) / d : 0.0;
                // A flat or non-finite slope would send x to infinity or NaN, so the search ends
                // with the x it has.
                if (slope == 0.0 || !std::isfinite(slope)) break;
                x += (tolerance - ex) / slope;
            }
            secantSteps = 1;
            // A solution at or before the last accepted time would make a step of zero or less and
            // is ignored.
            if (x > tn) s = std::min(s, x - tn);
            return 0;
        });
    if (rc) return rc;
    // The proposals are only ever lowered. With a = b = 1 ns and s reduced to 0.5 ns both become
    // 0.5 ns; if nothing cut s, 2 * s equals a + b and they keep their separate values.
    if (2.0 * s < a + b) context->firstProposal = context->secondProposal = s;
    return 0;
}

// Binds the functions and tables above into the record through which the simulator drives the
// device. The order it relies on is set-up, temperature, then load; in a transient, accept extends
// the histories that the next load and step control read.
struct Ltra_dev : SPICEdev {
    Ltra_dev() {
        DEVpublic.name = "LTRA";
        DEVpublic.description = "Lossy transmission line";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = ltraTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(ltraInstanceParms));
        DEVpublic.instanceParms = ltraInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(ltraModelParms));
        DEVpublic.modelParms = ltraModelParms.data();
        DEVparam = ltra_Param;
        DEVmodParam = ltra_ModParam;
        DEVask = ltra_Ask;
        DEVmodAsk = ltra_ModAsk;
        // Both set-up hooks use one function, which works because existing branch equations are
        // kept.
        DEVsetup = ltra_Setup;
        DEVpzSetup = ltra_Setup;
        DEVtranInit = ltra_TranInit;
        DEVtemperature = ltra_Temperature;
        DEVload = ltra_Load;
        DEVacLoad = ltra_AcLoad;
        DEVaccept = ltra_Accept;
        DEVtrunc = ltra_Trunc;
        DEVtypeDataCreate = ltra_TypeDataCreate;
        DEVtypeDataFree = ltra_TypeDataFree;
        DEVmodCreate = ltra_ModCreate;
        DEVmodFree = ltra_ModFree;
        DEVinstCreate = ltra_InstCreate;
        DEVinstFree = ltra_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(LtraInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(LtraModel));
        numCurrents = static_cast<int32_t>(std::size(ltraCurrents));
        currents = ltraCurrents;
    }
};

}  // namespace

SPICEdev* ltra_InitTables() {
    // Built on the first call rather than at a fixed moment of start-up, so the registration below
    // can ask for it during static initialization.
    static Ltra_dev device;
    return &device;
}

namespace {
// Constructing this object at start-up enters the device under the letter O with exactly four
// terminals and a required model.
DeviceRegistration registerLtra(
    ltra_InitTables,
    {.letter = 'O',
     .types = {{.word = "ltra", .level = 0, .letterDefault = true}},
     .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4, .modelAccepted = true, .modelRequired = true}});
}  // namespace
