// The pseudo-transient ramp that scales sources and fades the nodeset
// forcing while a pseudo-transient run brings the circuit up. One formula
// serves the sources, the expression variable and the load pass.
#pragma once

struct CktCircuit;

// 1 outside a pseudo-transient or without a ramp time; else the fraction
// (time - start) / ptaRampTime, between 0 and 1.
double ckt_PtaRampFrom(CktCircuit* ckt, double start);

// The ramp of the sources: 1 outside a pseudo-transient; else
// time / ptaRampTime, at most 1.
double num_GetSourceRamp(CktCircuit* ckt);
