// The sweep of an analysis job as the front end's analysis settings hold it,
// and the range of the current analysis that result output gives its live
// display.
#pragma once

#include <cstdint>

#include "output/AnalysisSettings.h"

struct CktCircuit;
struct JOB;

// Reads a job's sweep keywords into the block; 1.
int fte_ReadSweepSpec(FeSweepSettings& out, JOB* job);
// The readers of the front end's analysis settings. Each finds its job
// (fte_FindAnalysisJob) and answers its code when there is none, writing
// nothing; otherwise it writes what the job answers and returns 0 (the
// transient also 2: a "snapstep" of one or two values switches the
// snapshots off). A keyword not answered leaves its field as it was.
int fte_ReadTranSettings(AnalysisSettings& settings, CktCircuit* ckt);
int fte_ReadAcSettings(AnalysisSettings& settings, CktCircuit* ckt);
int fte_ReadDcSettings(AnalysisSettings& settings, CktCircuit* ckt);
int fte_ReadNoiseSettings(AnalysisSettings& settings, CktCircuit* ckt);
int fte_ReadTfSettings(AnalysisSettings& settings, CktCircuit* ckt);
// The multi-step sweep ("Sweep" job) into `out`.
int fte_ReadSweepSettings(FeSweepSettings& out, CktCircuit* ckt);
// One entry per option whose value differs from its default, in the
// circuit's order; 0.
int fte_ReadOptionSettings(AnalysisSettings& settings, CktCircuit* ckt);
// Start and stop of the swept variable of the circuit's current analysis and
// whether the sweep is logarithmic (decades or octaves): a transient's start
// and stop time, the sweep of DC, AC and noise, 0 to 0 for any other
// analysis or when the values cannot be read. 5 when the circuit has no
// current job or the job has no descriptor (the outputs are then left as
// they were), else 0.
int fte_GetAnalysisRange(double* start, double* stop, int* logarithmic, CktCircuit* ckt);
