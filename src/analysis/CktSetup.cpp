/*
 * Prepares a circuit for solving: devices claim matrix elements and state slots, storage is laid
 * out for the resulting count, and later passes precalculate and initialise the devices.
 * ckt->stateCount is the shared running total; setup callbacks and num_AllocStates raise it, and
 * num_LayoutStateVectors makes the vectors catch up. StateAlloc owns that memory, while
 * ckt->states holds plain pointers into it, which have to be refreshed whenever a vector grows.
 */
#include "analysis/CktSetup.h"

#include <algorithm>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/AuxSolve.h"
#include "analysis/EngineState.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Memory.h"
#include "platform/os/Exceptions.h"

int StateAlloc::typeIndex = CktLocalData::allocateTypeIndex();

StateAlloc::~StateAlloc() {
    for (double* v : stateVectors) vFree(v);
    for (rhsDouble* v : vectors) mat_FreeVector(v);
}

double* StateAlloc::allocStates(int n) {
    // At least one double is requested, so a null result means out of memory even for a circuit
    // without states.
    double* v = static_cast<double*>(vMalloc(sizeof(double) * static_cast<size_t>(std::max(n, 1))));
    if (v) stateVectors.push_back(v);
    return v;
}

double* StateAlloc::growStates(double* vector, int oldCount, int n) {
    auto it = std::find(stateVectors.begin(), stateVectors.end(), vector);
    // A vector not listed here gets fresh storage and its contents are not carried over.
    if (!vector || it == stateVectors.end()) return allocStates(n);
    double* grown = static_cast<double*>(vRealloc(vector, sizeof(double) * static_cast<size_t>(std::max(n, 1))));
    // On failure the listing still holds the old pointer, so the destructor frees it as usual.
    if (!grown) return nullptr;
    if (n > oldCount) std::memset(grown + oldCount, 0, sizeof(double) * static_cast<size_t>(n - oldCount));
    *it = grown;
    return grown;
}

rhsDouble* StateAlloc::allocVector(int n) {
    rhsDouble* v = mat_AllocVector(n);
    if (v) vectors.push_back(v);
    return v;
}

void StateAlloc::releaseVector(rhsDouble* vector) {
    if (!vector) return;
    // Unlisting comes with the free; a pointer left in the list would be freed again by the
    // destructor.
    vectors.erase(std::remove(vectors.begin(), vectors.end(), vector), vectors.end());
    mat_FreeVector(vector);
}

// A maximum order of 2 gives 5 vectors and 6 gives 8. The upper bound matches the size of
// StateCapacity::capacity, so the two have to change together.
int num_StateVectorCount(CktCircuit* ckt) { return std::min(std::max(ckt->options->maxOrd + 2, 5), 8); }

namespace {
// Slots each vector in use has room for; the state count may lag behind it.
struct StateCapacity : CktLocalData {
    static constexpr const char* kClassName = "StateCapacity";
    static int typeIndex;
    int capacity[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
int StateCapacity::typeIndex = CktLocalData::allocateTypeIndex();

// Loop indices address both the circuit's model table and the device registry, so the smaller
// count is the limit.
int deviceTypeLimit(CktCircuit* ckt) { return std::min(ckt->deviceTypeCount, dev_GetDeviceCount()); }

// Errors recorded on the circuit outrank the device's own code, which is replaced by ER_GENERAL.
int withErrors(CktCircuit* ckt, int code) {
    if (code == 0 && ckt_HasErrors(ckt)) return ER_GENERAL;
    if (code != 0 && ckt_HasErrors(ckt)) return ER_GENERAL;
    return code;
}
}  // namespace

int num_LayoutStateVectors(CktCircuit* ckt) {
    StateAlloc* alloc = ckt_GetLocalData<StateAlloc>(ckt);
    StateCapacity* cap = ckt_GetLocalData<StateCapacity>(ckt);
    const int used = num_StateVectorCount(ckt);
    const int n = ckt->stateCount;
    for (int i = 0; i < used; ++i) {
        // Vectors with enough room stay where they are. If the count fell and rises again within
        // the capacity, the slots are reused with their old contents.
        if (ckt->states[i] && cap->capacity[i] >= n) continue;
        double* v = ckt->states[i] ? alloc->growStates(ckt->states[i], cap->capacity[i], n) : alloc->allocStates(n);
        if (!v) return E_NOMEM;
        ckt->states[i] = v;
        // Recorded after each vector, so after a failure partway the capacities still describe
        // what is allocated.
        cap->capacity[i] = std::max(n, 1);
    }
    return 0;
}

// With 40 states in place, a request for 3 answers 40 and the caller owns slots 40 to 42. Existing
// vectors may move, so pointers into them must be fetched again from ckt->states.
int num_AllocStates(CktCircuit* ckt, int n) {
    const int first = ckt->stateCount;
    ckt->stateCount += n;
    num_LayoutStateVectors(ckt);
    return first;
}

// The order is fixed by dependencies: slots are counted before storage is laid out, and
// DEVpostSetup runs once that storage exists. Node parameters are applied last, after any missing
// solution vectors have been allocated.
int num_DeviceSetupPass(CktCircuit* ckt) {
    int code = 0;
    const int types = deviceTypeLimit(ckt);
    for (int t = 0; t < types && code == 0; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVsetup) continue;
        if (ckt->models[t]) code = dev->DEVsetup(ckt->matrix, ckt->models[t], ckt, &ckt->stateCount);
        // Parked models count their states but create no elements. Their
        // failure ends the pass like any other: dropping it would let an
        // unusable circuit run.
        if (code == 0 && ckt->parkedModels && ckt->parkedModels[t])
            code = dev->DEVsetup(nullptr, ckt->parkedModels[t], ckt, &ckt->stateCount);
    }
    if (code) return withErrors(ckt, code);

    // With the relative voltage step limit on, each node but ground gets a state slot of its own
    // after the devices' slots, and engineNodeWordA stores its index; ground gets -1.
    if (ckt->options->maxVDeltaRel > 0) {
        for (CktNode* node = ckt->nodeList; node; node = node->next)
            node->engineNodeWordA = node->number == 0 ? -1 : ckt->stateCount++;
    }
    code = num_LayoutStateVectors(ckt);
    if (code) return code;

    for (int t = 0; t < types && code == 0; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (dev->DEVpostSetup && ckt->models[t]) code = dev->DEVpostSetup(ckt, ckt->models[t]);
    }
    if (code) return withErrors(ckt, code);

    if (ckt->solverState & NumericState::VectorsMissing) {
        code = num_AllocSolutionVectors(ckt);
        if (code == 0) code = ckt_ApplyNodeParams(ckt);
    } else {
        code = ckt_ApplyNodeParams(ckt);
    }
    return withErrors(ckt, code);
}

int num_DevicePrecalc(CktCircuit* ckt) {
    int code = 0;
    const int types = deviceTypeLimit(ckt);
    NumericEngineState* st = num_GetEngineState(ckt);
    for (int t = 0; t < types && code == 0; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVtemperature || !ckt->models[t]) continue;
        try {
            // The callback may throw for an unusable parameter. Such a fault becomes a circuit
            // error naming the device, with the line number added when currentLine is 1 or more.
            code = dev->DEVtemperature(ckt->models[t], ckt);
        } catch (const OrvaneException& e) {
            if (!e.failsTheStep()) throw;
            const char* typeName = dev->DEVpublic.name ? dev->DEVpublic.name : "";
            const char* inst = ckt->currentInstanceName ? ckt->currentInstanceName : "unknown";
            if (st->currentLine < 1)
                ckt_AddError(ckt,
                             "%s\nError occurred during precalculation of device of type '%s' (%s)\n"
                             "This is possibly due to an invalid model or device parameter",
                             e.what(), typeName, inst);
            else
                ckt_AddError(ckt,
                             "%s\nError occurred during precalculation of device of type '%s', instance "
                             "'%s', line number %d. This is possibly due to an invalid model or device "
                             "parameter",
                             e.what(), typeName, inst, st->currentLine);
            // Reset so that a later message does not quote this line.
            st->currentLine = 0;
            return ER_GENERAL;
        }
    }
    // A device can record an error and still answer 0, so the circuit's error list is consulted
    // too.
    if (code == 0 && ckt_HasErrors(ckt)) code = ER_GENERAL;
    return code;
}

int num_DeferredChargesPass(CktCircuit* ckt) {
    int first = 0;
    const int types = deviceTypeLimit(ckt);
    for (int t = 0; t < types; ++t) {
        if (!ckt->models[t]) continue;
        // The pass is looked up by the type's load function, so types sharing a load function also
        // share the pass.
        DevDeferredChargesFn pass = dev_DeferredChargesPass(dev_GetDevice(t)->DEVload);
        if (!pass) continue;
        int code = pass(ckt->models[t], ckt);
        if (code && !first) first = code;
    }
    return first;
}

// Unlike the setup pass, an error does not stop the loop: answers of 0, 5 and 7 run all three
// types and return 5.
int num_TranInitPass(CktCircuit* ckt) {
    int first = 0;
    const int types = deviceTypeLimit(ckt);
    for (int t = 0; t < types; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVtranInit || !ckt->models[t]) continue;
        int code = dev->DEVtranInit(ckt, ckt->models[t]);
        if (code && !first) first = code;
    }
    return first;
}
