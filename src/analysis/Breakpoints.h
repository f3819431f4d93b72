// Transient breakpoints: the times at which a source corner or a device event
// needs a time point of its own. Kept sorted, merged when closer than the
// minimum spacing, released by key.
#pragma once

#include <cstdint>
#include <vector>

#include "Ckt/CktLocalData.h"

struct CktCircuit;

struct BreakpointRow {
    double time = 0.0;
    uint8_t moved = 0;     // moved away from the requested time to keep the spacing
    int32_t useCount = 0;  // requests merged into the row
    int32_t key = 0;       // handed to the requesters; never repeats within a circuit
    int32_t owner = 0;
};

class BreakPointData : public CktLocalData {
public:
    static constexpr const char* kClassName = "BreakPointData";
    static int typeIndex;

    BreakPointData() { rows.reserve(10); }
    std::vector<BreakpointRow> rows;
    int32_t keyCounter = 0;
};

struct BreakpointRequest {
    uint8_t moved = 0;
    uint8_t mergeWithPrevious = 0;
    int32_t owner = 0;
    double spacing = 0.0;  // 0: the minimum spacing only
};
static_assert(sizeof(BreakpointRequest) == 16);

// 0; *key is -1 when the request was ignored. A null request is one with every field 0.
int num_AddBreakpoint(CktCircuit* ckt, double time, int* key, const BreakpointRequest* request);
// 0 when the time lies before the step being tried, else 1.
int num_AddBreakpointNear(CktCircuit* ckt, double time);
int num_RemoveBreakpoints(CktCircuit* ckt, int key);
int num_RemoveBreakpoint(CktCircuit* ckt, int key);
int num_ClearBreakpointsBefore(CktCircuit* ckt, double time);
// Time of row `index` (time order); the largest double beyond the last row.
double num_NextBreakpoint(CktCircuit* ckt, int index, int* key, uint8_t* moved);
void num_ClearBreakpoints(CktCircuit* ckt);

// Settings of the running transient that sources and devices consult
// (defined with the transient analysis).
// Minimum breakpoint spacing of the running transient job, 0 outside one.
double num_GetMinBreak(CktCircuit* ckt);
// Lowers the minimum spacing to `spacing`, but not below 10 x the minimum step.
void num_LowerMinBreak(CktCircuit* ckt, double spacing);
// Lowers the largest step of the run.
void num_LimitMaxStep(CktCircuit* ckt, double maxStep);
