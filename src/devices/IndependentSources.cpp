// Independent voltage and current sources: descriptors, parameters, set-up
// and the DC, AC and pole-zero loads.
#include "devices/IndependentSources.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktMode.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/Transient.h"
#include "devices/DeviceSupport.h"
#include "platform/brismol/Memory.h"

namespace {

// Implements the two-terminal voltage and current sources as tables of callbacks that the circuit
// calls through SPICEdev. Both records hold a SourceWaveform, which the parameter callbacks fill,
// the temperature and transient-start passes prepare and the loads evaluate. The voltage source
// adds an equation whose unknown is its branch current, so its set-up must store the matrix
// element pointers before a load writes through them. The current source writes only to the
// right-hand side and keeps the value it last loaded, because there is no unknown from which its
// ask callback could read it.
int selectorIndex(const IFvalue* select) { return select ? select->scalar.integer : -1; }

// --- parameter tables -------------------------------------------------------

// Row flags: a real set and asked; the waveform and ac vectors; rows that
// are asked only.
constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kVec = IF_REALVEC | PARAM_SET_ASK | PARAM_WAVEFORM;
// Carries no type code, so a row built on it must add its own, such as IF_REAL or IF_INTEGER.
constexpr int32_t kOutput = PARAM_READABLE;

// The rows shared by both sources, dc .. acimag; `unit` is the unit of the
// source value. Asked-only rows have no flag (-1).
constexpr std::array<dev_Row, 24> commonRows(const char* unit) {
    // Rows without givenNumber() own one byte each of the record's given array, in the order
    // written: dc is 0, pulse 1, and so on to value at 11. Inserting or moving such a row shifts
    // the flags after it, so the record's own use of given must move with it. Keywords that share
    // an id, such as sine and sin, still own separate flags.
    return {{
        {"dc", SRC_DC, kReal, unit, 0, "DC value"},
        {"pulse", SRC_PULSE, kVec, devunit::Unknown, 0, "pulse waveform"},
        {"sine", SRC_SIN, kVec, devunit::Unknown, 0, "sine waveform"},
        {"sin", SRC_SIN, kVec, devunit::Unknown, 0, "sine waveform, other keyword"},
        {"exp", SRC_EXP, kVec, devunit::Unknown, 0, "exponential waveform"},
        {"pwl", SRC_PWL, kVec, devunit::Unknown, 0, "piecewise-linear waveform"},
        {"pwlfile", SRC_PWLFILE, IF_STRING | PARAM_WRITEABLE, devunit::Unknown, 0,
         "piecewise-linear waveform from a file"},
        {"pwls", SRC_PWLS, IF_STRINGVEC | PARAM_WRITEABLE, devunit::Unknown, 0, "piecewise-linear waveform sections"},
        {"noise", SRC_NOISE, kVec, devunit::Unknown, 0, "transient noise"},
        {"sffm", SRC_SFFM, kVec, devunit::Unknown, 0, "frequency-modulated waveform"},
        {"ac", SRC_AC, kVec, devunit::Unknown, 0, "AC magnitude and phase"},
        {"value", SRC_DC, kReal | PARAM_PRINCIPAL | PARAM_HIDDEN, unit, 0, "DC value, other keyword"},
        dev_Row{"ip", SRC_IP, kOutput | IF_REAL, devunit::Amp, 0, "current into p"}.givenNumber(-1),
        dev_Row{"pwr", SRC_PWR, kOutput | IF_REAL, devunit::Watt, 0, "power delivered"}.givenNumber(-1),
        dev_Row{"acmag", SRC_ACMAG, kOutput | IF_REAL | PARAM_NOBIAS, unit, 0, "AC magnitude"}.givenNumber(-1),
        dev_Row{"acphase", SRC_ACPHASE, kOutput | IF_REAL | PARAM_NOBIAS, devunit::None, 0, "AC phase (degrees)"}
            .givenNumber(-1),
        dev_Row{"pos_node", SRC_POS_NODE, kOutput | IF_INTEGER, devunit::Unknown, 0, "equation of p"}.givenNumber(-1),
        dev_Row{"neg_node", SRC_NEG_NODE, kOutput | IF_INTEGER, devunit::Unknown, 0, "equation of n"}.givenNumber(-1),
        dev_Row{"function", SRC_FUNCTION, kOutput | IF_INTEGER, devunit::Unknown, 0, "waveform kind"}.givenNumber(-1),
        dev_Row{"order", SRC_ORDER, kOutput | IF_INTEGER, devunit::Unknown, 0, "waveform value count"}.givenNumber(-1),
        dev_Row{"coeffs", SRC_COEFFS, kOutput | IF_REALVEC, devunit::Unknown, 0, "waveform values"}.givenNumber(-1),
        dev_Row{"name", SRC_NAME, kOutput | IF_STRING, devunit::Unknown, 0, "instance name"}.givenNumber(-1),
        dev_Row{"acreal", SRC_ACREAL, kOutput | IF_REAL, unit, 0, "AC value, real part"}.givenNumber(-1),
        dev_Row{"acimag", SRC_ACIMAG, kOutput | IF_REAL, unit, 0, "AC value, imaginary part"}.givenNumber(-1),
    }};
}

// The twelve common flags come first, and branch and the multiplier row own none, so dcop gets
// flag 12 and infcap 13. VsrcInstance::given must therefore be 14 bytes long, or dev_Table stops
// the build.
constexpr auto kVsrcRows = dev_Rows(
    commonRows(devunit::Volt),
    std::array<dev_Row, 4>{{
        dev_Row{"branch", SRC_BRANCH, kOutput | IF_INTEGER, devunit::Unknown, 0, "branch equation"}.givenNumber(-1),
        {"dcop", SRC_DCOP, IF_FLAG | PARAM_SET_ASK, devunit::None, 0, "value fixed at the operating point"},
        {"infcap", SRC_INFCAP, IF_FLAG | PARAM_SET_ASK, devunit::None, 0, "an infinite capacitor"},
        dev_MultiplierRow(),
    }});

// Here m owns flag 12, which makes IsrcInstance::given 13 bytes long. Its id is the byte offset of
// the field, so it is set and read through the offset store and not through the waveform code.
constexpr auto kIsrcRows = dev_Rows(commonRows(devunit::Amp),
                                    std::array<dev_Row, 2>{{
                                        dev_MultiplierRow(),
                                        {"m", DEV_FIELD(IsrcInstance, m), kReal, devunit::None, 1.0, "parallel count"},
                                    }});

// Constant initialisation gives both tables their contents before any static object with a
// constructor runs, so a descriptor may be built at any point of program start.
constinit auto vsrcParms = dev_Table<VsrcInstance>(kVsrcRows);
constinit auto isrcParms = dev_Table<IsrcInstance>(kIsrcRows);

// The first name is also the suffix vsrc_Setup and vsrc_FindBranch give the branch equation,
// through dev_FirstTerminalName, so changing it renames that equation.
const char* srcTerminals[] = {"p", "n"};
IFcurrentInfo vsrcCurrents[] = {{"", 1, 1, SRC_IP, 0, 0, 0}};
IFcurrentInfo isrcCurrents[] = {{"", 1, 0, SRC_IP, 0, 1, 0}};

// --- shared callbacks -------------------------------------------------------

template <class Inst>
int createInstance(CKTdeviceInterface* head, GENmodel* model, const char* name, GENinstance** out, int* size) {
    CktCircuit* ckt = dev_Circuit(head);
    Inst* inst = static_cast<Inst*>(tmalloc(sizeof(Inst)));
    // Zero is a meaningful start for several fields: branch 0 tells makeBranch that no equation
    // exists yet, and a null branchBranch makes vsrc_Load treat the source as an ordinary one.
    std::memset(static_cast<void*>(inst), 0, sizeof(Inst));
    inst->gen.model = model;
    // The instance owns this block; freeInstance gives it back.
    inst->gen.hostData = ckt_NewInstanceHostData(ckt);
    // freeInstance does not release the name. Interning also lets vsrc_FindBranch try a plain
    // pointer comparison first.
    inst->gen.name = ckt_InternName(ckt, name);
    // The loads scale their stamps by the multiplier. Left at the zero of the memset, it would
    // cancel them and leave a voltage source's branch row empty, which makes the matrix singular.
    inst->gen.multiplier = 1.0;
    inst->wave.lastPoint = -1;
    *out = &inst->gen;
    *size = static_cast<int>(sizeof(Inst));
    return 0;
}

// Undoes createInstance. The waveform's storage and the host data are reached through the record,
// so both must go before the record itself is freed.
template <class Inst>
void freeInstance(CKTdeviceInterface*, GENinstance* gen) {
    if (!gen) return;
    // The cast relies on gen being the first member of Inst, as do the casts in the callbacks
    // below.
    Inst* inst = reinterpret_cast<Inst*>(gen);
    wave_Release(&inst->wave);
    ckt_FreeInstanceHostData(inst->gen.hostData);
    inst->gen.hostData = nullptr;
    txfree(inst);
}

int vsrc_InstCreate(CKTdeviceInterface* c, GENmodel* m, const char* n, GENinstance** o, int* s) {
    return createInstance<VsrcInstance>(c, m, n, o, s);
}
int isrc_InstCreate(CKTdeviceInterface* c, GENmodel* m, const char* n, GENinstance** o, int* s) {
    return createInstance<IsrcInstance>(c, m, n, o, s);
}
void vsrc_InstFree(CKTdeviceInterface* c, GENinstance* i) { freeInstance<VsrcInstance>(c, i); }
void isrc_InstFree(CKTdeviceInterface* c, GENinstance* i) { freeInstance<IsrcInstance>(c, i); }

// Waveform parameters of either source (ids 20000 and up).
int setWaveParam(CktCircuit* ckt, int id, IFvalue* value, SourceWaveform* wave, IFvalue* select) {
    // A selector picks one element of a vector parameter; without one the whole parameter is
    // replaced and the error code of wave_SetParam is passed on. The waveform code numbers its
    // parameters from zero, hence the subtraction of PARAM_ID_PRIVATE.
    if (select) {
        wave_SetElement(id - PARAM_ID_PRIVATE, value, wave, selectorIndex(select));
        return 0;
    }
    return wave_SetParam(ckt, id - PARAM_ID_PRIVATE, value, wave);
}

// 0 when the waveform answered, 7 when the device must answer.
int askWaveParam(CktCircuit* ckt, int id, IFvalue* value, SourceWaveform* wave, IFvalue* select) {
    // A missing selector and one that holds -1 both ask for the whole parameter. setWaveParam
    // differs: it tests the pointer, so there a selector holding -1 still addresses an element.
    int index = selectorIndex(select);
    if (index != -1) return wave_AskElement(wave, id - PARAM_ID_PRIVATE, value, index);
    return wave_AskParam(ckt, wave, id - PARAM_ID_PRIVATE, value);
}

// Returned by askShared when the source type answers the id itself.
constexpr int kAskOwn = -1;

// What both sources answer alike: head reals, waveform parameters and the name.
template <class Inst>
int askShared(CKTdeviceInterface* head, Inst* inst, int id, IFvalue* value, IFvalue* select) {
    // Ids below PARAM_ID_PRIVATE are byte offsets into the record, among them the head's
    // multiplier.
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, &inst->gen);
    int rc = askWaveParam(dev_Circuit(head), id, value, &inst->wave, select);
    // E_BADPARM for a whole parameter only means that the waveform does not know the id, so the
    // device gets its turn. For an indexed ask the answer is final, since the device's own values
    // have no elements.
    if (rc != E_BADPARM || selectorIndex(select) != -1) return rc;
    if (id == SRC_NAME) {
        // The answer points at the instance's own name; no copy is made here.
        value->kind = PV_KIND_EXPRTEXT;
        value->scalar.text = inst->gen.name;
        return 0;
    }
    return kAskOwn;
}

// Both types: defaults of the offset parameters and the waveform preparation.
int isrc_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    SPICEdev* dev = dev_GetDevice(models ? models->typeIndex : -1);
    // Both source types install this callback, and the loop below sees only bare instance heads.
    // The record type is therefore found once, by comparing descriptors, which works because
    // vsrc_InitTables answers the same object at each call. With an empty list the index is -1 and
    // the loop has nothing to visit.
    bool isVsrc = dev == vsrc_InitTables();
    // The model is named while it has no instance to name.
    auto perModel = [](GENmodel*) { return 0; };
    if (int rc = dev_ForEachInstance<GENmodel, GENinstance>(
            models, head, perModel, [&](GENmodel*, GENinstance* inst) -> int {
                // createInstance leaves m at 0 and isrc_Load multiplies by it, so a current source
                // whose m is set neither by the netlist nor here would drive no current.
                ckt_ApplyInstanceDefaults(inst);
                SourceWaveform* wave = isVsrc ? &reinterpret_cast<VsrcInstance*>(inst)->wave
                                              : &reinterpret_cast<IsrcInstance*>(inst)->wave;
                wave_PrepareInstance(wave, ckt, inst->name);
                return 0;
            }))
        return rc;
    return 0;
}

// --- voltage source ---------------------------------------------------------

int vsrc_Param(CKTdeviceInterface* head, int id, IFvalue* value, GENinstance* gen, IFvalue* select) {
    VsrcInstance* inst = reinterpret_cast<VsrcInstance*>(gen);
    // Offset ids must be split off first, because the waveform code expects ids from
    // PARAM_ID_PRIVATE upwards.
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    if (id == SRC_DCOP || id == SRC_INFCAP) {
        // Any nonzero integer is stored as 1, so setting 5 reads back as 1.
        uint8_t on = value->scalar.integer != 0 ? 1 : 0;
        (id == SRC_DCOP ? inst->dcop : inst->infcap) = on;
        return 0;
    }
    return setWaveParam(dev_Circuit(head), id, value, &inst->wave, select);
}

int vsrc_Ask(CKTdeviceInterface* head, GENinstance* gen, int id, IFvalue* value, IFvalue* select) {
    VsrcInstance* inst = reinterpret_cast<VsrcInstance*>(gen);
    // The shared part goes first; only kAskOwn lets the switch below run, so real errors and
    // finished answers both return at once.
    int rc = askShared(head, inst, id, value, select);
    if (rc != kAskOwn) return rc;
    const rhsDouble* x = head->rhsOld;
    switch (id) {
    case SRC_IP:
        // The AC case answers with an error code, whereas isrc_Ask returns a complex value for the
        // same id.
        if (head->analysisKind == AnalysisKindAc) return E_ASKCURRENT;
        dev_SetReal(value, dev_Solution(x, inst->branch));
        return 0;
    case SRC_PWR:
        if (head->analysisKind == AnalysisKindAc) return E_ASKPOWER;
        // dev_Solution reads ground as 0, so a source with one grounded terminal needs no special
        // case.
        dev_SetReal(value,
                    (dev_Solution(x, inst->posNode) - dev_Solution(x, inst->negNode)) * dev_Solution(x, inst->branch));
        return 0;
    case SRC_POS_NODE: dev_SetInteger(value, inst->posNode); return 0;
    case SRC_NEG_NODE: dev_SetInteger(value, inst->negNode); return 0;
    case SRC_BRANCH: dev_SetInteger(value, inst->branch); return 0;
    case SRC_DCOP: dev_SetInteger(value, inst->dcop); return 0;
    case SRC_INFCAP: dev_SetInteger(value, inst->infcap); return 0;
    default: return E_BADPARM;
    }
}

// The branch equation "<instance>#<suffix>", created when still 0.
int makeBranch(CktCircuit* ckt, VsrcInstance* inst, const char* suffix) {
    // Several callers may come here, in any order, and the first one creates the equation and so
    // decides its suffix. Later calls keep it, which also makes a repeated set-up harmless to the
    // numbering.
    if (inst->branch != 0) return 0;
    int32_t eq = -1;
    int rc = ckt_CreateInternalNode(ckt, inst->gen.name, suffix, "", 0, &eq);
    // E_EXISTS is accepted because a node of that name can serve as the branch, provided its
    // equation number came back in eq.
    if (rc != 0 && rc != E_EXISTS) return rc;
    // Refuses both ground (0) and the untouched start value (-1); a branch stored as 0 would look
    // as if it had not been created.
    if (eq <= 0) return ER_GENERAL;
    inst->branch = eq;
    return 0;
}

// Needs the branch equation, so makeBranch must have succeeded before; with branch still 0 the
// elements would be those of ground.
int elementsOf(CktCircuit* ckt, VsrcInstance* inst) {
    int p = inst->posNode, n = inst->negNode, br = inst->branch;
    inst->posBranch = num_GetMatrixElement(ckt, p, br);
    inst->negBranch = num_GetMatrixElement(ckt, n, br);
    inst->branchPos = num_GetMatrixElement(ckt, br, p);
    inst->branchNeg = num_GetMatrixElement(ckt, br, n);
    // The stamps write through these four pointers without a test, so none may be null. A grounded
    // terminal still has an element, the matrix's one ground element, so null means that memory
    // ran out.
    if (!inst->posBranch || !inst->negBranch || !inst->branchPos || !inst->branchNeg) return E_NOMEM;
    return 0;
}

int vsrc_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, VsrcInstance>(models, head, [&](GENmodel* model, VsrcInstance* inst) -> int {
        if (int rc = makeBranch(ckt, inst, dev_FirstTerminalName(model))) return rc;
        // With both terminals on one node the +m and -m of the branch row fall on the same element
        // and cancel, leaving an equation 0 = m * V. The error is recorded and set-up goes on, so
        // further sources are still checked.
        if (inst->posNode == inst->negNode) ckt_AddError(ckt, "Instance '%s': shorted voltage source", inst->gen.name);
        if (int rc = elementsOf(ckt, inst)) return rc;
        // Cleared first so that a set-up repeated after both flags were switched off does not
        // leave a pointer from the earlier one, which vsrc_Load tests.
        inst->branchBranch = nullptr;
        if (inst->dcop || inst->infcap) {
            // Only a source that can be opened needs the diagonal of its branch row. vsrc_Load
            // falls back to the ordinary stamps when this pointer is null, so a flag set after
            // set-up takes effect only once set-up runs again.
            inst->branchBranch = num_GetMatrixElement(ckt, inst->branch, inst->branch);
            if (!inst->branchBranch) return E_NOMEM;
        }
        return 0;
    });
}

int vsrc_PzSetup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, VsrcInstance>(models, head, [&](GENmodel*, VsrcInstance* inst) -> int {
        // This suffix counts only if no branch exists yet.
        if (int rc = makeBranch(ckt, inst, "branch")) return rc;
        if (int rc = elementsOf(ckt, inst)) return rc;
        // Requested for each source, with or without an AC value, since that is decided only in
        // vsrc_PzLoad. It has a pointer of its own and leaves branchBranch as it was.
        inst->branchBranchPz = num_GetMatrixElement(ckt, inst->branch, inst->branch);
        if (!inst->branchBranchPz) return E_NOMEM;
        return 0;
    });
}

// Answers 0 for a null name, an unknown name and a branch that could not be created alike;
// makeBranch stores only positive numbers, so 0 cannot be mistaken for a branch.
int vsrc_FindBranch(CKTdeviceInterface* head, GENmodel* models, const char* name) {
    if (!name) return 0;
    VsrcInstance* inst = dev_FindInstance<GENmodel, VsrcInstance>(models, [name](VsrcInstance* i) {
        const char* own = i->gen.name;
        // Equal pointers settle an interned name at once; otherwise names match without regard to
        // case.
        return own == name || (own && strcasecmp(own, name) == 0);
    });
    if (!inst) return 0;
    // A caller may ask before this source has been set up, so the branch is created on demand,
    // with the same suffix vsrc_Setup would use.
    if (makeBranch(dev_Circuit(head), inst, dev_FirstTerminalName(inst->gen.model)) != 0) return 0;
    return inst->branch;
}

// The +-1 pattern that ties the branch current to the terminals (KCL) and
// the terminal voltages to the branch equation.
inline void stampBranchColumn(VsrcInstance* inst, double m) {
    // A positive branch current leaves the circuit at posNode and returns at negNode, so a 5 V
    // source feeding 1 kOhm solves to -5 mA. Scaling the column by m makes the unknown the current
    // of one of m parallel copies.
    dev_AddReal(inst->posBranch, m);
    dev_AddReal(inst->negBranch, -m);
}
inline void stampBranchRow(VsrcInstance* inst, double m) {
    // The factor m stands on both sides of the branch equation and so leaves the voltage
    // unchanged: 5 V with m = 2 gives 2 * (vp - vn) = 10.
    dev_AddReal(inst->branchPos, m);
    dev_AddReal(inst->branchNeg, -m);
}

int vsrc_Load(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    bool op = (head->mode & (CktMode::DcOp | CktMode::TranOp)) != 0 || head->ptaActive;
    return dev_ForEachInstance<GENmodel, VsrcInstance>(models, head, [&](GENmodel*, VsrcInstance* inst) -> int {
        double m = inst->gen.multiplier;
        // dcop opens the source outside the operating point, infcap opens it during the operating
        // point, and dcop decides when both are set.
        bool open = inst->dcop ? !op : (inst->infcap && op);
        if (open && inst->branchBranch) {
            // The branch row becomes m * i = 0. The column can be left out because the current it
            // would carry is zero, and the waveform is not evaluated.
            dev_AddReal(inst->branchBranch, m);
            return 0;
        }
        stampBranchColumn(inst, m);
        stampBranchRow(inst, m);
        dev_AddRhs(head->rhs, inst->branch, m * wave_LoadValue(ckt, &inst->wave, inst->gen.name));
        return 0;
    });
}

int vsrc_AcLoad(GENmodel* models, CKTdeviceInterface* head) {
    return dev_ForEachInstance<GENmodel, VsrcInstance>(models, head, [&](GENmodel*, VsrcInstance* inst) -> int {
        double m = inst->gen.multiplier;
        stampBranchColumn(inst, m);
        stampBranchRow(inst, m);
        double re = 0.0, im = 0.0;
        wave_AcParts(&inst->wave, &re, &im);
        // The matrix stamps are real and do not depend on frequency; only the excitation is
        // complex, with its parts in two separate vectors.
        dev_AddRhs(head->rhs, inst->branch, m * re);
        dev_AddRhs(head->irhs, inst->branch, m * im);
        return 0;
    });
}

// A source with an AC specification is the pole-zero input and is taken out
// of the circuit (zero branch current); any other stays a short.
int vsrc_PzLoad(GENmodel* models, CKTdeviceInterface* head, SPcomplex*) {
    return dev_ForEachInstance<GENmodel, VsrcInstance>(models, head, [&](GENmodel*, VsrcInstance* inst) -> int {
        double m = inst->gen.multiplier;
        stampBranchColumn(inst, m);
        // With the diagonal in place of the row, the equation reads m * i = 0 and the source is
        // open. Otherwise it reads m * (vp - vn) = 0, a short, because no right-hand side is
        // written here.
        if ((inst->wave.givenFlags & WAVE_AC_GIVEN) && inst->branchBranchPz)
            dev_AddReal(inst->branchBranchPz, m);
        else
            stampBranchRow(inst, m);
        return 0;
    });
}

// At time 0 an infcap source takes over the voltage the operating point left
// across it.
int vsrc_Accept(CKTdeviceInterface* head, GENmodel* models, unsigned char) {
    if (head->ptaActive) return 0;
    return dev_ForEachInstance<GENmodel, VsrcInstance>(models, head, [&](GENmodel*, VsrcInstance* inst) -> int {
        // The operating point ran with the source open, so the node voltages are what the rest of
        // the circuit set: 3.2 V and 1.2 V make dc 2 V. This overwrites a dc value given by the
        // user, and it comes before the breakpoints are added.
        if (head->time == 0.0 && inst->infcap)
            inst->wave.dc = dev_Solution(head->rhsOld, inst->posNode) - dev_Solution(head->rhsOld, inst->negNode);
        wave_AddBreakpoints(dev_Circuit(head), &inst->wave, inst->gen.name);
        return 0;
    });
}

int isrc_Accept(CKTdeviceInterface* head, GENmodel* models, unsigned char) {
    // While ptaActive is set, accepted points add no breakpoints.
    if (head->ptaActive) return 0;
    return dev_ForEachInstance<GENmodel, IsrcInstance>(models, head, [&](GENmodel*, IsrcInstance* inst) {
        wave_AddBreakpoints(dev_Circuit(head), &inst->wave, inst->gen.name);
        return 0;
    });
}

// Start of a transient run: the waveforms take their prepared form from the
// run's settings. Every type is prepared; the first error is answered.
template <class Inst>
int tranInit(CKTdeviceInterface* head, GENmodel* models) {
    CktCircuit* ckt = dev_Circuit(head);
    TRANan* job = ana_CurrentTran(ckt);
    TranSettings defaults;
    defaults.tstop = 0.001;
    defaults.tstep = 2e-5;
    TranSettings* settings = job ? &job->settings : &defaults;
    int first = 0;
    if (int rc = dev_ForEachInstance<GENmodel, Inst>(models, head, [&](GENmodel*, Inst* inst) -> int {
            const int code = wave_Prepare(&inst->wave, ckt, settings, inst->gen.name);
            // A failure is noted and 0 returned, because a nonzero result would stop
            // dev_ForEachInstance and leave the later waveforms unprepared.
            if (code && !first) first = code;
            return 0;
        }))
        return rc;
    return first;
}

int vsrc_TranInit(CKTdeviceInterface* head, GENmodel* models) { return tranInit<VsrcInstance>(head, models); }
int isrc_TranInit(CKTdeviceInterface* head, GENmodel* models) { return tranInit<IsrcInstance>(head, models); }

// --- current source ---------------------------------------------------------

int isrc_Param(CKTdeviceInterface* head, int id, IFvalue* value, GENinstance* gen, IFvalue* select) {
    IsrcInstance* inst = reinterpret_cast<IsrcInstance*>(gen);
    // Covers both m and the head's multiplier, which are separate factors.
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    return setWaveParam(dev_Circuit(head), id, value, &inst->wave, select);
}

int isrc_Ask(CKTdeviceInterface* head, GENinstance* gen, int id, IFvalue* value, IFvalue* select) {
    IsrcInstance* inst = reinterpret_cast<IsrcInstance*>(gen);
    int rc = askShared(head, inst, id, value, select);
    if (rc != kAskOwn) return rc;
    const rhsDouble* x = head->rhsOld;
    switch (id) {
    case SRC_IP:
        if (head->analysisKind == AnalysisKindAc) {
            double re = 0.0, im = 0.0;
            wave_AcParts(&inst->wave, &re, &im);
            dev_SetComplex(value, re, im);
            return 0;
        }
        // The value isrc_Load stored last, with m and the multiplier already in it; 0 before the
        // first load.
        dev_SetReal(value, inst->current);
        return 0;
    case SRC_PWR:
        if (head->analysisKind == AnalysisKindAc) return E_ASKPOWER;
        // Positive when the source delivers power: 1 mA driven into negNode at 5 V with posNode
        // grounded gives 5 mW.
        dev_SetReal(value, inst->current * (dev_Solution(x, inst->negNode) - dev_Solution(x, inst->posNode)));
        return 0;
    // The analyses inject +1 at pos_node: the node the source drives its current into.
    case SRC_POS_NODE: dev_SetInteger(value, inst->negNode); return 0;
    case SRC_NEG_NODE: dev_SetInteger(value, inst->posNode); return 0;
    default: return E_BADPARM;
    }
}

// Only makes sure both nodes exist in the matrix.
int isrc_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, IsrcInstance>(models, head, [&](GENmodel*, IsrcInstance* inst) -> int {
        // The element pointers are dropped on purpose, since the loads of this type touch only the
        // right-hand side.
        if (!num_GetMatrixElement(ckt, inst->negNode, inst->negNode) ||
            !num_GetMatrixElement(ckt, inst->posNode, inst->posNode))
            return E_NOMEM;
        return 0;
    });
}

// Current i leaves the circuit at posNode and enters it again at negNode.
inline void injectCurrent(rhsDouble* rhs, const IsrcInstance* inst, double i) {
    // dev_AddRhs skips ground, so a source with one grounded terminal changes a single row. With
    // posNode grounded, 1 mA into 1 kOhm at negNode raises that node to +1 V.
    dev_AddRhs(rhs, inst->negNode, i);
    dev_AddRhs(rhs, inst->posNode, -i);
}

int isrc_Load(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, IsrcInstance>(models, head, [&](GENmodel*, IsrcInstance* inst) -> int {
        double v = wave_LoadValue(ckt, &inst->wave, inst->gen.name);
        // Both counts multiply: m = 2 and a multiplier of 3 turn 1 mA into 6 mA.
        double i = inst->m * inst->gen.multiplier * v;
        // Kept for isrc_Ask, which has no branch unknown to read the current from.
        inst->current = i;
        injectCurrent(head->rhs, inst, i);
        return 0;
    });
}

int isrc_AcLoad(GENmodel* models, CKTdeviceInterface* head) {
    return dev_ForEachInstance<GENmodel, IsrcInstance>(models, head, [&](GENmodel*, IsrcInstance* inst) -> int {
        // The same scale as in isrc_Load, applied to both parts; inst->current is left alone.
        double a = inst->m * inst->gen.multiplier;
        double re = 0.0, im = 0.0;
        wave_AcParts(&inst->wave, &re, &im);
        injectCurrent(head->rhs, inst, a * re);
        injectCurrent(head->irhs, inst, a * im);
        return 0;
    });
}

// The constructor only fills in the table of callbacks; the data they work on lives in the
// instances, so one object serves every circuit.
struct Vsource_dev : SPICEdev {
    Vsource_dev() {
        DEVpublic.name = "Vsource";
        DEVpublic.description = "Voltage source";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = srcTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(vsrcParms));
        DEVpublic.instanceParms = vsrcParms.data();
        DEVparam = vsrc_Param;
        DEVask = vsrc_Ask;
        DEVsetup = vsrc_Setup;
        DEVpzSetup = vsrc_PzSetup;
        // Shared with the current source despite its name; it tells the two types apart itself.
        DEVtemperature = isrc_Temperature;
        DEVload = vsrc_Load;
        DEVacLoad = vsrc_AcLoad;
        DEVpzLoad = vsrc_PzLoad;
        DEVaccept = vsrc_Accept;
        DEVtranInit = vsrc_TranInit;
        DEVfindBranch = vsrc_FindBranch;
        DEVinstCreate = vsrc_InstCreate;
        DEVinstFree = vsrc_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(VsrcInstance));
        // Sources have no model parameters, so their model record is the bare head, and the loops
        // above run with GENmodel as the model type.
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = 1;
        currents = vsrcCurrents;
    }
};

// Sets no pole-zero or branch-search callbacks: this type has no branch equation, and it adds no
// values to the matrix.
struct Isource_dev : SPICEdev {
    Isource_dev() {
        DEVpublic.name = "Isource";
        DEVpublic.description = "Current source";
        DEVpublic.numTerminals = 2;
        DEVpublic.terminalNames = srcTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(isrcParms));
        DEVpublic.instanceParms = isrcParms.data();
        DEVparam = isrc_Param;
        DEVask = isrc_Ask;
        DEVsetup = isrc_Setup;
        DEVtemperature = isrc_Temperature;
        DEVload = isrc_Load;
        DEVacLoad = isrc_AcLoad;
        DEVaccept = isrc_Accept;
        DEVtranInit = isrc_TranInit;
        DEVinstCreate = isrc_InstCreate;
        DEVinstFree = isrc_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(IsrcInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = 1;
        currents = isrcCurrents;
    }
};

}  // namespace

// The descriptor is built at the first call and stays at one address, on which the comparison in
// isrc_Temperature depends.
SPICEdev* vsrc_InitTables() {
    static Vsource_dev device;
    return &device;
}

SPICEdev* isrc_InitTables() {
    static Isource_dev device;
    return &device;
}

namespace {
// Passes the function and not its result, so evaluating this argument builds no descriptor. Two
// terminals are both the least and the most a line may give.
DeviceRegistration registerIsource(isrc_InitTables,
                                   {.letter = 'I',
                                    .types = {{.word = "$$current", .level = 0, .letterDefault = true}},
                                    .rules = DeviceLetterRules{
                                        .maxTerminals = 2, .minTerminals = 2, .valueDefaultsToZero = true}});
DeviceRegistration registerVsource(vsrc_InitTables,
                                   {.letter = 'V',
                                    .types = {{.word = "$$volt", .level = 0, .letterDefault = true}},
                                    .rules = DeviceLetterRules{
                                        .maxTerminals = 2, .minTerminals = 2, .valueDefaultsToZero = true}});
}  // namespace
