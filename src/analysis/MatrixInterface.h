// The matrix as circuit code uses it: element access for device set-up, the
// numerical-state word, and the AC load-and-factor step.
//
// Element and vector formats (SpElement, rhsDouble) and every mat_* operation
// come from the sparse package (matrix/SparseMatrix.h).
#pragma once

#include <cstdint>

#include "Ckt/CktMode.h"  // NumericState
#include "matrix/SparseMatrix.h"

struct CktCircuit;

// Creates the circuit's (empty, complex-capable) matrix; numericState := VectorsMissing.
int num_CreateMatrix(CktCircuit* ckt);
// Destroys the matrix and frees the solution vectors and per-equation arrays.
void num_FreeSolutionVectors(CktCircuit* ckt);

// The element at (row, column) of the circuit's matrix, created when absent;
// row or column 0 gives the ground element. Device set-up keeps the pointer for
// the life of the matrix. Null when the circuit has no matrix or memory ran out.
SpElement* num_GetMatrixElement(CktCircuit* ckt, int row, int column);

// AC load and complex factorisation; a zero pivot in the existing order
// reloads once and reorders.
int num_AcLoadAndFactor(CktCircuit* ckt);
// Complex solve of rhs/irhs in place; entry 0 of all four vectors := 0.
int num_AcSolve(CktCircuit* ckt);
int num_AcSolvePoint(CktCircuit* ckt);
