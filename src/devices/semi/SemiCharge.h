// Charge integration for the junction charges of the semiconductor models.
//
// The companion model of a charge state: geq = ag0 x C and the charge current
// written into the slot after the charge. The engine's integration routine
// arrives with the transient analysis; until then no integration method is
// set up and every request answers E_METHOD, so a model never stamps a
// companion it did not compute.
#pragma once

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/ErrorCodes.h"

inline int semi_IntegrateCharge(CKTdeviceInterface*, double* geq, double* ceq, double, int) {
    *geq = 0.0;
    *ceq = 0.0;
    return E_METHOD;
}

// The integration of a state without companion values; the same results.
inline int semi_StateDerivative(CKTdeviceInterface*, int) { return E_METHOD; }
