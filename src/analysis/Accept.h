// Accept passes of solution points, and the writers of solution values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Ckt/CktLocalData.h"

struct CktCircuit;
class AnalysisOutput;

// Scales of the equations when a point is written: a branch current is
// multiplied by the multiplier of the instance that owns it. Only the
// equations whose scale is not 1 are listed: a value times 1 is that value,
// so the others are written as they are.
class DumpBlock : public CktLocalData {
public:
    static constexpr const char* kClassName = "DumpBlock";
    static int typeIndex;

    struct Scaled {
        int32_t equation;
        double scale;
    };

    bool scalesBuilt = false;
    int32_t scaledCount = -1;        // the equation count the list is made for
    std::vector<Scaled> scaled;      // in equation order
    std::vector<double> values;      // values of one point, equation 1 first
    std::vector<double> imagValues;  // imaginary parts of a complex point
};

// Device accept passes: 65 (E_FINISH) when any device answered it, else 1
// (E_PAUSE) when any did, else 0; other device errors end the pass.
int num_AcceptTimePoint(CktCircuit* ckt, bool final);
int num_AcceptSweepPoint(CktCircuit* ckt);
// Copies each node's solution into its node-voltage state slot of vector 0.
void num_StoreNodeStates(CktCircuit* ckt);
// The values of one point as they are written: scaled, with overflowed
// values limited to the largest double of the same sign.
const std::vector<double>& ana_SolutionPointValues(CktCircuit* ckt);
// Writes the converged solution as one real point of the output (x is the
// reference value and, with mode, goes to the safe-operating-area check;
// a non-zero mode marks the last point of the analysis). 0, or 64 when
// writing failed.
int ana_WriteSolutionPoint(CktCircuit* ckt, double x, AnalysisOutput* output, int mode);
// The complex form: real parts from rhs, imaginary parts from irhs, both
// scaled; no overflow substitution and no safe-operating-area check.
int ana_WriteComplexSolutionPoint(CktCircuit* ckt, double x, AnalysisOutput* output);
// Writes the present solution of every node: a ".nodeset" block, or a
// listing of names and values.
void ana_WriteNodeValues(CktCircuit* ckt, FILE* file, bool nodesetForm);
