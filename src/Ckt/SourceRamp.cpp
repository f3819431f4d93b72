/*
 * Turns circuit time into a linear ramp: with start 1 and ramp time 2, time 2 gives 0.5.
 */
#include "Ckt/SourceRamp.h"

#include <algorithm>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"

double ckt_PtaRampFrom(CktCircuit* ckt, double start) {
    if (!ckt->ptaActive || !ckt->options) return 1.0;
    const double rampTime = ckt->options->ptaRampTime;
    // Written as a negation so that a NaN ramp time also gives 1.
    if (!(rampTime > 0)) return 1.0;
    return std::clamp((ckt->time - start) / rampTime, 0.0, 1.0);
}

double num_GetSourceRamp(CktCircuit* ckt) { return ckt_PtaRampFrom(ckt, 0.0); }
