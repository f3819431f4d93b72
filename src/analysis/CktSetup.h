// Circuit set-up: the device set-up pass with its state slots, the state
// vectors and their allocator, the temperature precalculation and the
// transient initialisation pass.
#pragma once

#include <cstdint>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"

struct CktCircuit;

// Owns the storage of the circuit's state vectors and of its solution-shaped
// rhsDouble vectors; both go with the circuit.
class StateAlloc : public CktLocalData {
public:
    static constexpr const char* kClassName = "StateAlloc";
    static int typeIndex;

    ~StateAlloc() override;

    // A state vector of n doubles, zeroed; null when memory runs out.
    double* allocStates(int n);
    // Grows a vector allocated here to n doubles (new slots zeroed); the
    // vector may move. Null (old vector kept) when memory runs out.
    double* growStates(double* vector, int oldCount, int n);
    // A zeroed vector of n + 1 rhsDouble, kept listed here.
    rhsDouble* allocVector(int n);
    // Removes every listing of the vector and frees it; null does nothing.
    void releaseVector(rhsDouble* vector);

    std::vector<double*> stateVectors;
    std::vector<rhsDouble*> vectors;
};

// Number of state vectors in use: min(max(maxOrd + 2, 5), 8).
int num_StateVectorCount(CktCircuit* ckt);

// Device set-up pass: elements and state slots of every device type, node
// step-limit slots, state storage, post-set-up, solution vectors and node
// parameters. 0, the first device error, or 32 when the circuit has errors.
int num_DeviceSetupPass(CktCircuit* ckt);
// Reserves n more slots in every state vector; answers the first new slot.
int num_AllocStates(CktCircuit* ckt, int n);
// Points every state vector in use at storage for the present state count.
int num_LayoutStateVectors(CktCircuit* ckt);
// Temperature-dependent precalculation of every device type.
int num_DevicePrecalc(CktCircuit* ckt);
// Transient initialisation of every device type; the first error after all ran.
int num_TranInitPass(CktCircuit* ckt);
// The deferred charges pass of every device type whose load has one
// (dev_DeferredChargesPass), after an operating point solved with
// opChargesDeferred set; the first error after all ran.
int num_DeferredChargesPass(CktCircuit* ckt);
