// Numerical integration of charge- and flux-like device states, and the local
// truncation-error estimate that proposes the next time step.
//
// State convention of a charge-like state at slot s: states[k][s] is the
// charge (or flux) k points back (k = 0 the point being solved) and
// states[k][s + 1] its time derivative (the companion current).
#pragma once

#include <cstdint>

#include "Ckt/CktDeviceAbi.h"

struct CktCircuit;

// Integration methods of CktCircuit::integMethod.
enum IntegMethod : int32_t {
    IntegTrapezoidal = 1,
    IntegGear = 2,
};

// One truncation pass; handed to every device truncation callback. The
// DEVtrunc slot carries it as its `double*` argument: devices that keep their
// own estimate recover it with num_TruncationContext.
struct TruncationContext {
    int32_t worstSlot = -1;   // state slot with the largest error ratio, -1 none
    double worstError = 0.0;  // divided-difference magnitude of that state
    double worstTolerance = 1.0;
    double worstRatio = 0.0;  // error / tolerance
    double firstProposal = 1e30;
    double secondProposal = 1e30;
    double secondErrorTerm = 0.0;  // cleared whenever a new worst state is recorded
    double weights[8] = {};        // divided-difference weights, order + 2 of them
};

inline TruncationContext* num_TruncationContext(double* slotArgument) {
    return reinterpret_cast<TruncationContext*>(slotArgument);
}
inline double* num_TruncationSlotArgument(TruncationContext* context) { return reinterpret_cast<double*>(context); }

// The error constant C of a method and order (1.0 for an unknown method).
double num_TruncErrorConstant(int method, int order);

// integCoeffs from timeStep, stepHistory, integMethod and integOrder:
// 0, 25 (E_ORDER) or 26 (E_METHOD).
int num_ComputeIntegCoeffs(CktCircuit* ckt);
// states[0][slot + 1] from the history of states[.][slot]; 0, 25 or 26.
int num_IntegrateState(CKTdeviceInterface* ckt, int slot);
// The name device code uses for num_IntegrateState.
int num_StateDerivative(CKTdeviceInterface* ckt, int slot);
// Companion model of a charge at `slot` with incremental capacitance `cap`:
// geq = ag0 * cap, ceq = states[0][slot + 1] - ag0 * states[0][slot].
int num_IntegrateCharge(CKTdeviceInterface* ckt, double* geq, double* ceq, double cap, int slot);
// The inverse step: states[0][slot] from states[0][slot + 1]; 0, 25 or 26.
int num_IntegrateCurrent(CKTdeviceInterface* ckt, int slot);

// The truncation pass over every device type; lowers p1 and p2 to the
// proposals of the worst state and applies the node-change limit. 0 or the
// first device error.
int num_ComputeTimestep(CktCircuit* ckt, double* p1, double* p2);
// Checks one state against `tol`, recording it when it is the worst so far.
void num_CheckTruncState(CktCircuit* ckt, TruncationContext* context, int slot, double tol);
// Generic DEVtrunc callbacks over the states the descriptor lists.
int num_TruncateCharges(GENmodel* models, CKTdeviceInterface* ckt, double* context);
// The truncation passes keep lists of the states they visit, made from the
// instance records; forgotten here, they are made anew at the next pass.
void num_ForgetTruncationLists(CktCircuit* ckt);
int num_TruncateFluxes(GENmodel* models, CKTdeviceInterface* ckt, double* context);
// Truncation over given states of one instance with given tolerances
// (tolerances may be null: the charge tolerance applies).
int num_TruncateStates(CKTdeviceInterface* ckt, GENinstance* instance, TruncationContext* context,
                       const int32_t* offsets, int count, const double* tolerances);
// Limits the step h by the change of node voltages (option maxVDeltaRel).
void num_LimitStepByNodeChange(CktCircuit* ckt, double* h);
