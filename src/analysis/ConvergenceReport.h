// Device convergence tests, the non-convergence records of nodes and
// instances, and the "Convergence info" report of the point that failed.
#pragma once

#include <cstdio>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktMode.h"

struct CktCircuit;

// One record per node or instance, made on first use and owned by the node's
// or instance's host data.
struct NonConvergenceRecord {
    int count = 0;
    double setA[4] = {0, 0, 0, 0};  // point, required tolerance, actual value, absolute value
    double setB[4] = {0, 0, 0, 0};  // the same for a transient attempt not yet accepted
    int relaxedCount = 0;
    double firstRelaxedTime = 0.0;
    double lastRelaxedTime = 0.0;
    double largestRelaxedChange = 0.0;
    int analysisKind = 0;
    int mode = 0;      // 1 DC operating point, 2 transient, 3 AC, 4 transient operating point
    int opMethod = 0;  // 0 none, 1 JI2, 2 GMIN, 3 source stepping, 4 pseudo-transient
};

// Asks every device type with models whether its instances converged; stops
// at the first type that raises the circuit's non-convergence count (1) or
// fails (its code).
int num_DeviceConvergencePass(CktCircuit* ckt, int argument, const NewtonMode& mode);
// The looser test devices use: accepts (1) when both |value| and
// reltolMax x reference + abstolMax exceed change, and records the acceptance.
int num_TestDeviceConvergence(CktCircuit* ckt, double value, double reference, double change, InstanceHostData* host);
int num_RelaxedConvergenceCheck(CktCircuit* ckt, double value, double reference, double change, void** slot);
// Notes that an instance has not converged; values (or null): placeholder for
// the point, required tolerance, actual value, absolute value.
void num_NoteNonConvergence(CktCircuit* ckt, InstanceHostData* host, const double* values);
void num_RecordNonConvergence(CktCircuit* ckt, void** slot, const double* values);
// Writes the "Convergence info" report; nothing when file is null.
void ana_ConvergenceReport(CktCircuit* ckt, FILE* file);
