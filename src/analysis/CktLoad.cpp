/*
 * Fills the matrix and right-hand side for one Newton iteration or AC point. Vectors and matrix
 * are cleared first, then dispatchLoad runs one callback slot over the device types that have
 * models, and shunts and node forcing are added on top of what the devices stamped. The mode word
 * must be set before the devices run. Faults that devices throw become error codes in callLoad, so
 * callers see a failed point. The single-model and single-instance loads reuse that path by
 * temporarily relinking the model and instance lists.
 */
#include "analysis/CktLoad.h"

#include "analysis/NoiseSources.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/SourceRamp.h"
#include "analysis/EngineState.h"
#include "analysis/EventLog.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OpSolver.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/os/Exceptions.h"

int RShuntData::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Clears n + 1 entries because equations are numbered from 1 and slot 0 belongs to ground.
void clearVector(rhsDouble* v, int n) {
    if (v) std::memset(static_cast<void*>(v), 0, sizeof(rhsDouble) * static_cast<size_t>(n + 1));
}

int equationCount(CktCircuit* ckt) { return ckt->matrix ? mat_GetSize(ckt->matrix) : 0; }

// The list is rebuilt lazily: whoever changes the set of types with models has to reset its valid
// flag, or the load passes keep walking the old list.
void refreshTypeList(CktCircuit* ckt) {
    DeviceTypeList* list = ckt->deviceTypeList;
    if (list && !list->valid) {
        list->rebuild(ckt);
        list->valid = 1;
    }
}

// A floating-point fault in a device pass fails the point, naming the device.
int deviceFault(CktCircuit* ckt, const SPICEdev* dev) {
    // currentInstanceName and currentLine are read at the time of the fault, so the message is as
    // precise as what the device code last recorded there.
    JString text("Device ");
    text += dev->DEVpublic.name ? dev->DEVpublic.name : "";
    text += " Inst: ";
    text += ckt->currentInstanceName ? ckt->currentInstanceName : "unknown";
    const int line = num_GetEngineState(ckt)->currentLine;
    if (line >= 1) text.appendf(" line: %d", line);
    ana_PostVudEvent(ckt, EvFloatingPointError, false, text);
    return E_ITERLIM;
}

// Only exceptions that fail the step turn into an error code; others pass through to the caller.
int callLoad(CktCircuit* ckt, SPICEdev* dev, DEVloadFn load, GENmodel* models) {
    try {
        return load(models, ckt);
    } catch (const OrvaneException& e) {
        if (!e.failsTheStep()) throw;
        return deviceFault(ckt, dev);
    }
}

// Every load pass goes through here: the types that have models, in index
// order, each through the pass's callback slot; a floating-point fault or
// numeric failure inside a device fails the point naming the device, and
// with `devacct` each type's time is added to its statistics. Stops at the
// first nonzero answer.
int dispatchLoad(CktCircuit* ckt, DEVloadFn BaseSPICEdev::*slot) {
    refreshTypeList(ckt);
    // Cleared so that a fault raised before a device records its instance is reported as "unknown"
    // and not under a name left by an earlier pass.
    ckt->currentInstanceName = nullptr;
    const DeviceTypeList* list = ckt->deviceTypeList;
    const bool devTiming = ckt->options->devacct != 0;
    int code = 0;
    for (int k = 0; list && k < list->count && code == 0; ++k) {
        const int t = list->types[k];
        SPICEdev* dev = dev_GetDevice(t);
        const DEVloadFn load = dev->*slot;
        if (!load || !ckt->models[t]) continue;
        if (devTiming) {
            const Clock::time_point devStart = Clock::now();
            code = callLoad(ckt, dev, load, ckt->models[t]);
            ckt->statistics->perTypeReals.at(t) += secondsSince(devStart);
        } else {
            code = callLoad(ckt, dev, load, ckt->models[t]);
        }
    }
    return code;
}
}  // namespace

// Translates the Newton mode into the flag word stored in ckt->mode. A DC sweep carries the DcOp
// bit as well, so a test for DcOp also holds during a sweep.
uint32_t num_CktModeBits(const NewtonMode& mode, bool uicTransient) {
    uint32_t bits = 0;
    switch (mode.analysis) {
    case NewtonMode::DcOp: bits |= CktMode::DcOp; break;
    case NewtonMode::Tran: bits |= CktMode::Tran; break;
    case NewtonMode::Ac: bits |= CktMode::Ac; break;
    case NewtonMode::TranOp: bits |= CktMode::TranOp; break;
    case NewtonMode::DcSweep: bits |= CktMode::DcOp | CktMode::DcSweep; break;
    default: break;
    }
    // A fixed solve replaces the initialisation bits chosen in the switch. The predictor bit is
    // tested separately below and can accompany InitFixed.
    if (mode.fixed) {
        bits |= CktMode::InitFixed;
    } else {
        switch (mode.initialisation) {
        case NewtonMode::Normal: bits |= CktMode::InitNormal; break;
        case NewtonMode::Junction: bits |= CktMode::InitJunction; break;
        case NewtonMode::SmallSignal: bits |= CktMode::InitSmallSig; break;
        case NewtonMode::TranStart: bits |= CktMode::InitTran; break;
        default: break;
        }
    }
    if (mode.initialisation == NewtonMode::Predictor) bits |= CktMode::InitPredict;
    if (uicTransient) bits |= CktMode::Uic;
    if (mode.snapshotLoad) bits |= CktMode::Snapshot;
    return bits;
}

void num_SetCktMode(CktCircuit* ckt, const NewtonMode& mode) {
    ckt->mode = num_CktModeBits(mode, num_IsUicTransient(ckt));
}

// Gives 1 outside a pseudo-transient, which makes the 1 - fade factor in num_ApplyNodesets zero.
double num_PtaFade(CktCircuit* ckt) {
    if (!ckt->ptaActive) return 1.0;
    return ckt_PtaRampFrom(ckt, num_GetEngineState(ckt)->ptaRampStart);
}

// The order matters: clearing comes first because the later steps add to the matrix and right-hand
// side, and the forcing terms follow only when the device pass and ana_RtnLoadPass both answer 0.
int num_LoadCircuit(CktCircuit* ckt, bool report, const NewtonMode& mode) {
    const bool timing = ckt->options->timeStats != 0;
    const Clock::time_point start = timing ? Clock::now() : Clock::time_point();
    const int n = equationCount(ckt);
    clearVector(ckt->rhs, n);
    if (ckt->matrix) mat_Clear(ckt->matrix);
    num_SetCktMode(ckt, mode);
    // Sampled before the devices run, so that the event below is posted when this load takes the
    // count from zero to nonzero and not again for a count that was already nonzero.
    const bool wasConverged = ckt->nonConvergenceCount == 0;
    // Parameter expressions are re-evaluated here once the expression
    // subsystem publishes its re-evaluation pass.

    int code = dispatchLoad(ckt, &BaseSPICEdev::DEVload);
    if (code == 0) code = ana_RtnLoadPass(ckt);
    if (report && wasConverged && ckt->nonConvergenceCount != 0) ana_PostVudEvent(ckt, EvLoadFailed, false, "");
    if (code == 0) {
        if (ckt->options->rshunt > 0) num_ApplyRShunt(ckt);
        const bool dcLike = mode.analysis == NewtonMode::DcOp || mode.analysis == NewtonMode::TranOp ||
                            mode.analysis == NewtonMode::DcSweep;
        // Node forcing belongs to operating-point solves and the pseudo-transient. Nodesets act in
        // the junction and fixed phases, or while the fade is below 1. Initial conditions act in a
        // transient's operating point unless the job starts from them directly, and in a
        // pseudo-transient run for a transient.
        if (dcLike || ckt->ptaActive) {
            if (mode.initialisation == NewtonMode::Junction || mode.fixed || num_PtaFade(ckt) < 1.0)
                num_ApplyNodesets(ckt, mode);
            if ((ckt->ptaActive && ckt->analysisKind == AnalysisKindTran) ||
                (mode.analysis == NewtonMode::TranOp && !num_IsUicTransient(ckt)))
                num_ApplyInitialConditions(ckt);
        }
    }
    if (timing) ckt->statistics->loadTime += secondsSince(start);
    return code;
}

// Forces a node through a conductance g to a source of the nodeset value: g goes on the diagonal
// and g times the value on the right-hand side. With a resistance of 0.001 and a value of 2, that
// adds 1000 and 2000. A resistance of zero or less counts as 1.
void num_ApplyNodesets(CktCircuit* ckt, const NewtonMode& mode) {
    if (!ckt_MayHaveNodeConditions(ckt)) return;
    const double res = ckt->options->nodeSetRes;
    double g = res > 0 ? 1.0 / res : 1.0;
    double scale = 1.0;
    // In these phases the target voltage follows the source ramp while g stays whole. Otherwise
    // the target is whole and g shrinks: at a fade of 0.75, a quarter of it is left.
    if (mode.initialisation == NewtonMode::Junction || mode.fixed)
        scale = num_GetSourceRamp(ckt) * ckt->sourceFactor;
    else
        g *= 1.0 - num_PtaFade(ckt);
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        if (!node->nodesetGiven || node->number <= 0 || !node->diagonal) continue;
        ckt->rhs[node->number] += g * node->nodesetValue * scale;
        node->diagonal->real += g;
    }
}

void num_ApplyInitialConditions(CktCircuit* ckt) {
    if (!ckt_MayHaveNodeConditions(ckt)) return;
    const double res = ckt->options->icRes;
    const double g = res > 0 ? 1.0 / res : 1.0;
    const double scale = num_GetSourceRamp(ckt) * ckt->sourceFactor;
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        // Ground and nodes without a diagonal element have nowhere to put the conductance, so they
        // are passed over.
        if (!node->icGiven || node->number <= 0 || !node->diagonal) continue;
        ckt->rhs[node->number] += g * node->icValue * scale;
        node->diagonal->real += g;
    }
}

int num_LoadCircuitAc(CktCircuit* ckt) {
    const int n = equationCount(ckt);
    clearVector(ckt->rhs, n);
    clearVector(ckt->irhs, n);
    mat_ClearComplex(ckt->matrix);
    if (int code = dispatchLoad(ckt, &BaseSPICEdev::DEVacLoad)) return code;
    num_ApplyRShunt(ckt);
    return 0;
}

// Adds to the diagonal on each call, so it must run once per cleared matrix; a second call would
// double the shunt.
void num_ApplyRShunt(CktCircuit* ckt) {
    const double rshunt = ckt->options->rshunt;
    if (!(rshunt > 0) || !ckt->matrix) return;
    RShuntData* data = ckt_GetLocalData<RShuntData>(ckt);
    // Element pointers belong to one matrix; a rebuilt matrix needs them anew.
    const uint32_t generation = num_GetEngineState(ckt)->matrixGeneration;
    if (!data->setUp || data->matrixGeneration != generation) {
        data->elements.clear();
        for (CktNode* node = ckt->nodeList; node; node = node->next) {
            // Branch rows hold current equations, where a conductance to ground has no meaning.
            if (node->number == 0 || node->kind == NODE_BRANCH) continue;
            if (SpElement* e = num_GetMatrixElement(ckt, node->number, node->number)) data->elements.push_back(e);
        }
        data->setUp = true;
        data->matrixGeneration = generation;
    }
    const long double g = 1.0L / rshunt;
    for (SpElement* e : data->elements) e->real += g;
}

// Puts the given node values into the right-hand side vector, an initial condition winning over a
// nodeset and other nodes staying 0, and then runs the devices' DEVgetic pass with that vector in
// place.
int num_LoadInitialConditions(CktCircuit* ckt) {
    clearVector(ckt->rhs, equationCount(ckt));
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        if (node->number <= 0) continue;
        if (node->icGiven)
            ckt->rhs[node->number] = node->icValue;
        else if (node->nodesetGiven)
            ckt->rhs[node->number] = node->nodesetValue;
    }
    return dispatchLoad(ckt, &BaseSPICEdev::DEVgetic);
}

// Cuts the model out of its list for the call, since a load callback walks the models linked from
// the one it gets. Neither the matrix nor the mode word is touched beforehand.
int num_LoadOneModel(CktCircuit* ckt, GENmodel* model) {
    SPICEdev* dev = dev_GetDevice(model->typeIndex);
    if (!dev->DEVload) return 0;
    GENmodel* next = model->next;
    model->next = nullptr;
    int code = 0;
    try {
        code = callLoad(ckt, dev, dev->DEVload, model);
    } catch (...) {
        // The link must be restored on this path too, or the models after this one would drop out
        // of the circuit.
        model->next = next;
        throw;
    }
    model->next = next;
    return code;
}

// Makes the instance the only one its model lists, then loads that model alone. Both saved links
// are put back on return and on exception, so the model's other instances are unreachable just for
// the duration of the call.
int num_LoadOneInstance(CktCircuit* ckt, GENinstance* instance) {
    GENmodel* model = instance->model;
    GENinstance* first = model->firstInstance;
    GENinstance* next = instance->next;
    model->firstInstance = instance;
    instance->next = nullptr;
    int code = 0;
    try {
        code = num_LoadOneModel(ckt, model);
    } catch (...) {
        model->firstInstance = first;
        instance->next = next;
        throw;
    }
    model->firstInstance = first;
    instance->next = next;
    return code;
}
