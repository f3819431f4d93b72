// The lossless transmission line ("Tranline", letter T). In DC the two ports
// are coupled directly; in a transient each port's source takes the other
// port's wave of one delay earlier, interpolated quadratically from a
// history of accepted points; in AC the delay is the exact phase e^(-jw td).
//
// The history holds {time, wave 1, wave 2} of accepted points. Accept drops
// the entries no interpolation at time - td can reach any more (two before
// that time stay), appends the new point, and puts a breakpoint one delay
// after a point where a wave's slope changed, so that the far end gets a
// time point where the change arrives; truncation keeps the step within
// about one delay of the newest entry while a wave is changing.
#include "devices/TransmissionLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/Breakpoints.h"
#include "analysis/Integration.h"
#include "analysis/MatrixInterface.h"
#include "devices/DeviceSupport.h"
#include "platform/brismol/Memory.h"

namespace {

// Row flags: a real set and asked, not offered for sensitivity; one that is
// set only (the other keywords of z0); asked only.
constexpr int32_t kReal = IF_REAL | PARAM_SET_ASK;
constexpr int32_t kSetting = kReal | PARAM_NOSENS;
constexpr int32_t kOtherKeyword = IF_REAL | PARAM_WRITEABLE | PARAM_NOSENS;
constexpr int32_t kOutput = IF_REAL | PARAM_READABLE;

constexpr dev_Row kInstanceRows[] = {
    {"z0", DEV_FIELD(TraInstance, z0), kReal | PARAM_NOBIAS, devunit::Ohm, 50},
    {"zo", DEV_FIELD(TraInstance, z0), kOtherKeyword, devunit::Ohm, 50},
    {"value", DEV_FIELD(TraInstance, z0), kOtherKeyword, devunit::Ohm, 50},
    {"td", DEV_FIELD(TraInstance, td), kReal | PARAM_NOBIAS, devunit::Second, 1e-9},
    {"f", DEV_FIELD(TraInstance, f), kSetting, devunit::Hertz, 0},
    {"nl", DEV_FIELD(TraInstance, nl), kSetting, devunit::None, 0.25},
    {"v1", DEV_FIELD(TraInstance, v1), kReal, devunit::Volt, 0},
    {"v2", DEV_FIELD(TraInstance, v2), kReal, devunit::Volt, 0},
    {"i1", DEV_FIELD(TraInstance, i1), kReal, devunit::Amp, 0},
    {"i2", DEV_FIELD(TraInstance, i2), kReal, devunit::Amp, 0},
    {"rel", DEV_FIELD(TraInstance, rel), kSetting, devunit::None, 1},
    {"abs", DEV_FIELD(TraInstance, abs), kSetting, devunit::None, 1},
    {"voltTol", DEV_FIELD(TraInstance, voltTol), kSetting, devunit::Volt, 0},
    dev_Row{"ip1", TRA_IP1, kOutput, devunit::Amp, 0}.givenNumber(-1),
    dev_Row{"in1", TRA_IN1, kOutput, devunit::Amp, 0}.givenNumber(-1),
    dev_Row{"ip2", TRA_IP2, kOutput, devunit::Amp, 0}.givenNumber(-1),
    dev_Row{"in2", TRA_IN2, kOutput, devunit::Amp, 0}.givenNumber(-1),
    dev_MultiplierRow(),
    {"m", DEV_FIELD(TraInstance, m), kReal, devunit::None, 1},
};

constinit auto traInstanceParms = dev_Table<TraInstance>(kInstanceRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }

const char* traTerminals[] = {"p1", "n1", "p2", "n2"};
// The port currents; those into p1 and p2 are the branch unknowns.
IFcurrentInfo traCurrents[] = {
    {"p1", 0, 1, TRA_IP1, 0, 1, 0},
    {"n1", 0, 0, TRA_IN1, 0, 1, 0},
    {"p2", 0, 1, TRA_IP2, 0, 1, 0},
    {"n2", 0, 0, TRA_IN2, 0, 1, 0},
};

constexpr uint32_t kOpBits = CktMode::DcOp | CktMode::TranOp | CktMode::DcSweep;

// Room made for the history at set-up and added each time it fills.
constexpr int32_t kHistoryGrowth = 5;

double mult(const TraInstance* inst) { return inst->m * inst->gen.multiplier; }

double wave1(const TraInstance* inst, const rhsDouble* v) {
    return dev_Solution(v, inst->posNode2) - dev_Solution(v, inst->negNode2) +
           inst->z0 * dev_Solution(v, inst->branch2);
}

double wave2(const TraInstance* inst, const rhsDouble* v) {
    return dev_Solution(v, inst->posNode1) - dev_Solution(v, inst->negNode1) +
           inst->z0 * dev_Solution(v, inst->branch1);
}

// The slope-change test of the breakpoint and step control: slope `now`
// after slope `before`, with the tolerance of a voltage change over `step`.
bool slopeChanges(const TraInstance* inst, double now, double before, double step) {
    const double tol = inst->voltTol / step;
    return std::fabs(now - before) >= tol + inst->rel * std::max(std::fabs(now), std::fabs(before)) + inst->abs;
}

// --- instance records ----------------------------------------------------------

int tra_InstCreate(CKTdeviceInterface* head, GENmodel* model, const char* name, GENinstance** out, int* size) {
    CktCircuit* ckt = dev_Circuit(head);
    TraInstance* inst = static_cast<TraInstance*>(tmalloc(sizeof(TraInstance)));
    std::memset(static_cast<void*>(inst), 0, sizeof(TraInstance));
    inst->gen.model = model;
    inst->gen.hostData = ckt_NewInstanceHostData(ckt);
    inst->gen.name = ckt_InternName(ckt, name);
    inst->gen.multiplier = 1.0;
    *out = &inst->gen;
    *size = static_cast<int>(sizeof(TraInstance));
    return 0;
}

void tra_InstFree(CKTdeviceInterface*, GENinstance* gen) {
    if (!gen) return;
    TraInstance* inst = reinterpret_cast<TraInstance*>(gen);
    txfree(inst->history);
    ckt_FreeInstanceHostData(inst->gen.hostData);
    txfree(inst);
}

// --- parameters ------------------------------------------------------------------

// The outputs are asked only; other private ids are accepted and ignored.
int tra_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    return 0;
}

int tra_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    TraInstance* inst = reinterpret_cast<TraInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    int branch = 0;
    double sign = 1.0;
    switch (id) {
    case TRA_IP1: branch = inst->branch1; break;
    case TRA_IN1: branch = inst->branch1, sign = -1.0; break;
    case TRA_IP2: branch = inst->branch2; break;
    case TRA_IN2: branch = inst->branch2, sign = -1.0; break;
    default: return E_BADPARM;
    }
    if (ckt->analysisKind == AnalysisKindAc) {
        dev_SetComplex(value, sign * dev_Solution(ckt->rhs, branch), sign * dev_Solution(ckt->irhs, branch));
        return 0;
    }
    dev_SetReal(value, sign * dev_Solution(ckt->rhsOld, branch));
    return 0;
}

// --- set-up and temperature ------------------------------------------------------------

int makeNode(CktCircuit* ckt, TraInstance* inst, const char* suffix, int kind, int32_t* eq) {
    if (*eq != 0) return 0;
    int32_t made = -1;
    const int rc = ckt_CreateInternalNode(ckt, inst->gen.name, suffix, "", kind, &made);
    if (rc != 0 && rc != E_EXISTS) return rc;
    if (made <= 0) return ER_GENERAL;
    *eq = made;
    return 0;
}

int tra_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, TraInstance>(models, head, [&](GENmodel*, TraInstance* inst) -> int {
        if (int rc = makeNode(ckt, inst, "p1", 0, &inst->branch1)) return rc;
        if (int rc = makeNode(ckt, inst, "p2", 0, &inst->branch2)) return rc;
        if (int rc = makeNode(ckt, inst, "int1", 1, &inst->intNode1)) return rc;
        if (int rc = makeNode(ckt, inst, "int2", 1, &inst->intNode2)) return rc;
        if (!inst->history) {
            inst->history = tmallocArray<TraHistoryEntry>(kHistoryGrowth);
            inst->capacity = kHistoryGrowth - 1;
            inst->lastIndex = 0;
        }
        const int p1 = inst->posNode1, n1 = inst->negNode1, p2 = inst->posNode2, n2 = inst->negNode2;
        const int i1 = inst->intNode1, i2 = inst->intNode2, b1 = inst->branch1, b2 = inst->branch2;
        const int rc[TRA_ELEMENT_COUNT][2] = {
            {b1, b2}, {b1, i1}, {b1, n1}, {b1, n2}, {b1, p2}, {b2, b1}, {b2, i2}, {b2, n1},
            {b2, n2}, {b2, p1}, {i1, b1}, {i1, i1}, {i1, p1}, {i2, b2}, {i2, i2}, {i2, p2},
            {n1, b1}, {n2, b2}, {p1, i1}, {p1, p1}, {p2, i2}, {p2, p2},
        };
        for (int k = 0; k < TRA_ELEMENT_COUNT; ++k)
            if (!(inst->elements[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]))) return E_NOMEM;
        return 0;
    });
}

int tra_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    return dev_ForEachInstance<GENmodel, TraInstance>(models, head, [&](GENmodel*, TraInstance* inst) -> int {
        // A zero impedance means the default.
        if (inst->z0 == 0.0) inst->given[ig("z0")] = 0;
        ckt_ApplyInstanceDefaults(&inst->gen);
        if (!inst->given[ig("voltTol")]) inst->voltTol = ckt->options ? ckt->options->vntol : 1e-6;
        if (inst->given[ig("f")] && !inst->given[ig("td")] && inst->f != 0.0) inst->td = inst->nl / inst->f;
        inst->conductance = 1.0 / inst->z0;
        // A negative delay would read the waves of the future: its history
        // runs backwards and its step bound turns negative.
        if (inst->td < 0.0) ckt_AddError(ckt, "Instance '%s': Delay td is negative (%g s)", inst->gen.name, inst->td);
        return 0;
    });
}

// --- loads -----------------------------------------------------------------------

// The stamps every load and the AC load share: each port's resistor z0 and
// its source's branch.
void stampPorts(TraInstance* inst, double s, double g) {
    SpElement** e = inst->elements;
    dev_AddReal(e[TRA_P1_P1], g);
    dev_AddReal(e[TRA_P1_INT1], -g);
    dev_AddReal(e[TRA_N1_BR1], -s);
    dev_AddReal(e[TRA_P2_P2], g);
    dev_AddReal(e[TRA_N2_BR2], -s);
    dev_AddReal(e[TRA_INT1_P1], -g);
    dev_AddReal(e[TRA_INT1_INT1], g);
    dev_AddReal(e[TRA_INT1_BR1], s);
    dev_AddReal(e[TRA_INT2_INT2], g);
    dev_AddReal(e[TRA_INT2_BR2], s);
    dev_AddReal(e[TRA_BR1_N1], -s);
    dev_AddReal(e[TRA_BR1_INT1], s);
    dev_AddReal(e[TRA_BR2_N2], -s);
    dev_AddReal(e[TRA_BR2_INT2], s);
    dev_AddReal(e[TRA_P2_INT2], -g);
    dev_AddReal(e[TRA_INT2_P2], -g);
}

// Each port's source follows the other port's wave of the same moment: the
// source's row reads v(int) - v(n) = v(far p) - v(far n) + z0 i(far br), scaled
// by the complex factor (re, im).
void stampCoupling(TraInstance* inst, double re, double im) {
    SpElement** e = inst->elements;
    auto add = [](SpElement* el, double r, double i) {
        el->real += r;
        el->imag += i;
    };
    add(e[TRA_BR1_P2], -re, -im);
    add(e[TRA_BR1_N2], re, im);
    add(e[TRA_BR1_BR2], -re * inst->z0, -im * inst->z0);
    add(e[TRA_BR2_P1], -re, -im);
    add(e[TRA_BR2_N1], re, im);
    add(e[TRA_BR2_BR1], -re * inst->z0, -im * inst->z0);
}

void resetHistory(TraInstance* inst) {
    const double t[3] = {-2.0 * inst->td, -inst->td, 0.0};
    for (int k = 0; k < 3; ++k) inst->history[k] = TraHistoryEntry{t[k], inst->input1, inst->input2};
    inst->lastIndex = 2;
}

// The waves that left the ports at time - td, by quadratic interpolation
// through the three entries around it. Two entries of one time (a zero
// delay at the first points) give no interpolation: the inputs keep their
// values, and the sources stay stamped with them.
void interpolateInputs(TraInstance* inst, double time) {
    const TraHistoryEntry* h = inst->history;
    const double at = time - inst->td;
    int i = 2;
    while (i < inst->lastIndex && !(h[i].time > at)) ++i;
    const double t1 = h[i - 2].time, t2 = h[i - 1].time, t3 = h[i].time;
    if (t2 == t1 || t3 == t2) return;
    const double f1 = (at - t2) * (at - t3) / ((t1 - t2) * (t1 - t3));
    const double f2 = (at - t1) * (at - t3) / ((t2 - t1) * (t2 - t3));
    const double f3 = (at - t1) * (at - t2) / ((t3 - t1) * (t3 - t2));
    inst->input1 = f1 * h[i - 2].wave1 + f2 * h[i - 1].wave1 + f3 * h[i].wave1;
    inst->input2 = f1 * h[i - 2].wave2 + f2 * h[i - 1].wave2 + f3 * h[i].wave2;
}

int tra_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    const bool dc = (mode & kOpBits) || (ckt->ptaActive && !dev_Circuit(ckt)->options->ptaAcTra);
    return dev_ForEachInstance<GENmodel, TraInstance>(models, ckt, [&](GENmodel*, TraInstance* inst) -> int {
        const double s = mult(inst);
        stampPorts(inst, s, s * inst->conductance);
        if (dc) {
            stampCoupling(inst, s, 0.0);
            return 0;
        }
        if (mode & CktMode::InitTran) {
            if (mode & CktMode::Uic) {
                inst->input1 = inst->v2 + inst->z0 * inst->i2;
                inst->input2 = inst->v1 + inst->z0 * inst->i1;
            } else {
                inst->input1 = wave1(inst, ckt->rhsOld);
                inst->input2 = wave2(inst, ckt->rhsOld);
            }
            resetHistory(inst);
        } else if (mode & CktMode::InitPredict) {
            interpolateInputs(inst, ckt->time);
        }
        dev_AddRhs(ckt->rhs, inst->branch1, s * inst->input1);
        dev_AddRhs(ckt->rhs, inst->branch2, s * inst->input2);
        return 0;
    });
}

int tra_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<GENmodel, TraInstance>(models, ckt, [&](GENmodel*, TraInstance* inst) -> int {
        const double s = mult(inst);
        const double phi = -ckt->omega * inst->td;
        stampPorts(inst, s, s * inst->conductance);
        stampCoupling(inst, s * std::cos(phi), s * std::sin(phi));
        return 0;
    });
}

// --- accepted points and step control ----------------------------------------------

// Drops the entries before the two that precede time - td.
void compactHistory(TraInstance* inst, double time) {
    TraHistoryEntry* h = inst->history;
    const double at = time - inst->td;
    if (!(at > h[2].time)) return;
    int i = 2;
    while (i < inst->lastIndex && h[i].time < at) ++i;
    const int drop = i - 2;
    if (drop <= 0) return;
    std::memmove(static_cast<void*>(h), h + drop,
                 sizeof(TraHistoryEntry) * static_cast<size_t>(inst->lastIndex - drop + 1));
    inst->lastIndex -= drop;
}

void appendHistory(TraInstance* inst, const TraHistoryEntry& entry) {
    if (inst->lastIndex >= inst->capacity) {
        inst->capacity += kHistoryGrowth;
        inst->history = static_cast<TraHistoryEntry*>(
            trealloc(inst->history, sizeof(TraHistoryEntry) * static_cast<size_t>(inst->capacity + 1)));
    }
    inst->history[++inst->lastIndex] = entry;
}

int tra_Accept(CKTdeviceInterface* head, GENmodel* models, unsigned char) {
    if (head->ptaActive) return 0;
    CktCircuit* ckt = dev_Circuit(head);
    const double minBreak = ckt->options->tlMinBreak;
    const double* steps = head->stepHistory;
    return dev_ForEachInstance<GENmodel, TraInstance>(models, head, [&](GENmodel*, TraInstance* inst) -> int {
        if (!inst->history || inst->lastIndex < 2) return 0;
        compactHistory(inst, head->time);
        if (!(head->time - inst->history[inst->lastIndex].time > minBreak)) return 0;
        appendHistory(inst, TraHistoryEntry{head->time, wave1(inst, head->rhsOld), wave2(inst, head->rhsOld)});
        const TraHistoryEntry* h = inst->history;
        const int n = inst->lastIndex;
        const double step = std::min(steps[1], steps[2]);
        const bool changes = slopeChanges(inst, (h[n].wave1 - h[n - 1].wave1) / steps[0],
                                          (h[n - 1].wave1 - h[n - 2].wave1) / steps[1], step) ||
                             slopeChanges(inst, (h[n].wave2 - h[n - 1].wave2) / steps[0],
                                          (h[n - 1].wave2 - h[n - 2].wave2) / steps[1], step);
        const double arrival = h[n - 1].time + inst->td;
        if (!changes || !(arrival > head->time)) return 0;
        BreakpointRequest request;
        request.spacing = minBreak;
        int key = 0;
        return num_AddBreakpoint(ckt, arrival, &key, &request);
    });
}

// While a wave changes, the step is held to about one delay past the newest
// entry (at least td / 50).
int tra_Trunc(GENmodel* models, CKTdeviceInterface* ckt, double* slot) {
    TruncationContext* context = num_TruncationContext(slot);
    const double p1 = ckt->stepHistory[1], p2 = ckt->stepHistory[2];
    return dev_ForEachInstance<GENmodel, TraInstance>(models, ckt, [&](GENmodel*, TraInstance* inst) -> int {
        if (!inst->history || inst->lastIndex < 1) return 0;
        const TraHistoryEntry* h = inst->history;
        const int n = inst->lastIndex;
        const double step = std::min(p1, p2);
        const bool changes =
            slopeChanges(inst, (wave1(inst, ckt->rhsOld) - h[n].wave1) / p1, (h[n].wave1 - h[n - 1].wave1) / p2,
                         step) ||
            slopeChanges(inst, (wave2(inst, ckt->rhsOld) - h[n].wave2) / p1, (h[n].wave2 - h[n - 1].wave2) / p2, step);
        if (!changes) return 0;
        const double bound = std::max(inst->td + h[n].time - ckt->time, inst->td / 50.0);
        if (2.0 * bound < context->firstProposal + context->secondProposal)
            context->firstProposal = context->secondProposal = bound;
        return 0;
    });
}

struct Tranline_dev : SPICEdev {
    Tranline_dev() {
        DEVpublic.name = "Tranline";
        DEVpublic.description = "Lossless transmission line";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = traTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(traInstanceParms));
        DEVpublic.instanceParms = traInstanceParms.data();
        DEVparam = tra_Param;
        DEVask = tra_Ask;
        DEVsetup = tra_Setup;
        DEVpzSetup = tra_Setup;
        DEVtemperature = tra_Temperature;
        DEVload = tra_Load;
        DEVacLoad = tra_AcLoad;
        DEVaccept = tra_Accept;
        DEVtrunc = tra_Trunc;
        DEVinstCreate = tra_InstCreate;
        DEVinstFree = tra_InstFree;
        DEVinstSize = static_cast<int32_t>(sizeof(TraInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(GENmodel));
        numCurrents = static_cast<int32_t>(std::size(traCurrents));
        currents = traCurrents;
    }
};

}  // namespace

SPICEdev* tra_InitTables() {
    static Tranline_dev device;
    return &device;
}

namespace {
DeviceRegistration registerTranline(tra_InitTables, {.letter = 'T',
                                                     .types = {{.word = "$$tl", .level = 0, .letterDefault = true}},
                                                     .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 4}});
}  // namespace
