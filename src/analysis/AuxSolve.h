// Solution vectors of a circuit and two auxiliary solves: the adjoint solve
// for a unit excitation, and the perturbation solve that estimates the
// rounding error of every equation's value.
#pragma once

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktMode.h"

struct CktCircuit;

// Allocates the solution vectors for the present matrix size; always 0.
int num_AllocSolutionVectors(CktCircuit* ckt);
// The circuit's engine buffer and spare vector (equations + 1 entries each),
// made zeroed on first use once the solution vectors exist; null before.
rhsDouble* num_EngineBuffer(CktCircuit* ckt);
rhsDouble* num_SpareVector(CktCircuit* ckt);
// +1 at equation i, -1 at j, solved with the transposed (complex) factors.
void num_UnitExcitationSolve(CktCircuit* ckt, int i, int j);
// Repeats load, factorisation and solution in truncated arithmetic and
// keeps (new - current) / 255 per equation as the correction estimate.
int num_PerturbationSolve(CktCircuit* ckt, double gmin, const NewtonMode& mode);
// Per-equation correction estimate, or null when none is valid.
const rhsDouble* num_CorrectionEstimate(CktCircuit* ckt);
