// Per-circuit state of the numerical engine that has no place in the circuit
// record: the operating-point method in progress, the stepping counter, the
// transient attempt that non-convergence records refer to, the correction
// estimate of the relaxed convergence check, and the matrix generation that
// cached element pointers are checked against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"

struct CktCircuit;
struct AnalysisLineRecord;

// DC operating-point methods, recorded in events and non-convergence records.
enum OpMethod : int {
    OpMethodNone = 0,
    OpMethodJi2 = 1,
    OpMethodGmin = 2,
    OpMethodSource = 3,
    OpMethodPta = 4,
};

class NumericEngineState : public CktLocalData {
public:
    static constexpr const char* kClassName = "NumericEngineState";
    static int typeIndex;

    void onCircuitReset() override {
        opMethod = OpMethodNone;
        tranAttemptTime = 0.0;
        tranAttemptPending = false;
        correctionValid = false;
        correctionRequest = 0;
        ptaRampStart = 0.0;
    }

    int opMethod = OpMethodNone;
    int stepCount = 0;                // steps of GMIN and source stepping (shared counter)
    int currentLine = 0;              // netlist line of the instance being worked on, 0 unknown
    double tranAttemptTime = 0.0;     // time of the latest transient step attempt
    bool tranAttemptPending = false;  // that attempt is not accepted yet
    double ptaRampStart = 0.0;        // origin of the pseudo-transient nodeset fade
    // Where each operating-point method of the solve in progress gave up,
    // one line per method; told to the user only when the whole solve fails.
    std::vector<std::string> opAttempts;
    // Transient bookkeeping shared by the time loop and the breakpoint table.
    double acceptedTime = 0.0;    // last accepted time point
    double nearBreakTime = 1e30;  // latest time the point being tried may reach
    int32_t breakpointKey = 0;    // breakpoint the present point lies on, 0 none
    bool stepFailed = false;      // a time point failed to converge since the last accept
    // Rounding-error estimate per equation (rhsSpare), and whether it holds one.
    bool correctionValid = false;
    int correctionCount = 0;
    int correctionRequest = 0;
    // Raised whenever the circuit gets a new matrix, so that element pointers
    // collected from an older one are collected again.
    uint32_t matrixGeneration = 0;
    // The analysis-line record of the run in progress (not owned), or null.
    AnalysisLineRecord* analysisLine = nullptr;
};

// The circuit's engine state, created on first use.
NumericEngineState* num_GetEngineState(CktCircuit* ckt);
