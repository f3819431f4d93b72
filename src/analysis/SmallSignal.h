// Helpers shared by the small-signal analyses (noise, transfer function):
// the independent sources of a circuit and their AC excitation.
#pragma once

#include <functional>

struct CktCircuit;
struct GENinstance;

// Calls `visit` for every Vsource instance, then every Isource instance, in
// model and instance list order; isCurrent tells which.
void ana_ForEachIndependentSource(CktCircuit* ckt, const std::function<void(GENinstance*, bool isCurrent)>& visit);
// Sets the "ac" excitation (magnitude, phase) of one source.
void ana_SetSourceAc(CktCircuit* ckt, GENinstance* source, double magnitude, double phase);
// The index of the Vsource and Isource types (-1 when absent).
int ana_VsourceType();
int ana_IsourceType();
