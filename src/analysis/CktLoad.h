// The load pass: the mode word, device loads, shunt conductances and the
// forcing of nodesets and initial conditions.
#pragma once

#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktMode.h"
#include "matrix/SparseMatrix.h"

struct CktCircuit;

// Diagonal elements of the voltage nodes that option `rshunt` loads.
class RShuntData : public CktLocalData {
public:
    static constexpr const char* kClassName = "RShuntData";
    static int typeIndex;

    bool setUp = false;
    uint32_t matrixGeneration = 0;  // generation of the matrix the elements belong to
    std::vector<SpElement*> elements;
};

// Rewrites the circuit's mode word from the Newton mode.
void num_SetCktMode(CktCircuit* ckt, const NewtonMode& mode);
uint32_t num_CktModeBits(const NewtonMode& mode, bool uicTransient);

// Clears matrix and right-hand side and loads every device type; 0 or an error.
int num_LoadCircuit(CktCircuit* ckt, bool report, const NewtonMode& mode);
int num_LoadCircuitAc(CktCircuit* ckt);
int num_LoadOneModel(CktCircuit* ckt, GENmodel* model);
int num_LoadOneInstance(CktCircuit* ckt, GENinstance* instance);
void num_ApplyRShunt(CktCircuit* ckt);
void num_ApplyNodesets(CktCircuit* ckt, const NewtonMode& mode);
void num_ApplyInitialConditions(CktCircuit* ckt);
int num_LoadInitialConditions(CktCircuit* ckt);

// True when the circuit's current job is a transient with initial conditions.
bool num_IsUicTransient(CktCircuit* ckt);
// The pseudo-transient fade of the nodeset forcing (1 outside a pseudo-transient).
double num_PtaFade(CktCircuit* ckt);
