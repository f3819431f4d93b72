// Charge integration for the junction charges of the semiconductor models:
// the engine's integration routines under the names the models use.
#pragma once

#include "analysis/Integration.h"

inline int semi_IntegrateCharge(CKTdeviceInterface* ckt, double* geq, double* ceq, double cap, int slot) {
    return num_IntegrateCharge(ckt, geq, ceq, cap, slot);
}

inline int semi_StateDerivative(CKTdeviceInterface* ckt, int slot) { return num_StateDerivative(ckt, slot); }
