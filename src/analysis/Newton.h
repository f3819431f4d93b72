// The Newton-Raphson iteration with its node limit, damping and convergence
// tests, used for every operating point, sweep point and time point.
#pragma once

#include <cstdint>

#include "Ckt/CktLocalData.h"
#include "Ckt/CktMode.h"

struct CktCircuit;

// Limits of one Newton solve, filled by the calling analysis.
struct NewtonLimits {
    int32_t iterationLimit = 100;
    uint8_t perturbation = 0;      // compute the correction estimate after convergence
    uint8_t nodeLimitReorder = 0;  // strip fill-ins and reorder when the node limit is hit
    uint8_t extraIteration = 0;    // one more iteration after the first convergence
    double diagGmin = 0.0;         // added to every diagonal before each real factorisation
    double displayValue = 0.0;     // text of the final iteration event
};

// Largest absolute solution value seen at any converged point of the circuit.
class IterationData : public CktLocalData {
public:
    static constexpr const char* kClassName = "IterationData";
    static int typeIndex;

    double largestValue = 0.0;
};

// Iterates to convergence; 0, 24 (iteration limit, node limit, floating-point
// fault), 23 (failed reordering), 43 (unknown initialisation) or a load error.
// The converged solution is left in rhsOld.
int num_NewtonSolve(CktCircuit* ckt, NewtonMode& mode, NewtonLimits& limits);
// One iteration; the circuit's nonConvergenceCount tells whether it converged.
int num_NewtonIteration(CktCircuit* ckt, int& count, NewtonMode& mode, NewtonLimits& limits);
// 1 when not converged, 0 when converged.
int num_NodeConvergenceTest(CktCircuit* ckt, bool record, const NewtonMode& mode);
// The node limit in force: 1e100, or max(1000 x largest converged value,
// softNodeLimit), capped by nodeLimit.
double num_NodeLimit(CktCircuit* ckt);
