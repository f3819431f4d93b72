// The sweep of an analysis job as the front end's analysis settings hold it,
// and the range of the current analysis that result output gives its live
// display.
#pragma once

#include <cstdint>

struct CktCircuit;
struct JOB;

// The sweep block of the analysis settings (432 bytes, little-endian, as the
// front end reads it).
enum FeSweepMode : int32_t {
    FeSweepNone = 0,
    FeSweepDevice = 1,
    FeSweepParam = 2,
    FeSweepModel = 3,
    FeSweepTemp = 4,
    FeSweepFreq = 5,
    FeSweepMonte = 6,
    FeSweepSnapshot = 7,
    FeSweepCase = 8,
};
enum FeSweepType : int32_t {
    FeSweepDec = 0,
    FeSweepOct = 1,
    FeSweepLin = 2,
    FeSweepTriple = 3,
    FeSweepList = 4,
    FeSweepSnapshotOnly = 5,
};
struct FeSweepSettings {
    int32_t mode = FeSweepNone;
    int32_t type = FeSweepDec;
    char deviceName[64] = {};  // the device (Device) or the model (Model)
    char paramName[64] = {};   // Param and Model
    double start = 0.0;
    double stop = 0.0;
    double steps = 0.0;  // or the third value of a step triple
    double extra = 0.0;  // "F" of AC, NOISE and TF
    float list[64] = {};
    int32_t listCount = 0;
    uint8_t single = 0;
    uint8_t zero[3] = {};
};
static_assert(sizeof(FeSweepSettings) == 432, "the front end reads a 432-byte sweep block");

// Reads a job's sweep keywords into the block; 1.
int fte_ReadSweepSpec(FeSweepSettings& out, JOB* job);
// Finds the job of "DC", "AC" or "NOISE" (fte_FindAnalysisJob) and reads its
// sweep, and "F" into the extra value where the job answers it; the code of
// finding the job, and the block is written only when it is 0.
int fte_ReadAnalysisSweep(const char* analysisName, FeSweepSettings& out, CktCircuit* ckt);
// Start and stop of the swept variable of the circuit's current analysis and
// whether the sweep is logarithmic (decades or octaves): a transient's start
// and stop time, the sweep of DC, AC and noise, 0 to 0 for any other
// analysis or when the values cannot be read. 5 when the circuit has no
// current job or the job has no descriptor (the outputs are then left as
// they were), else 0.
int fte_GetAnalysisRange(double* start, double* stop, int* logarithmic, CktCircuit* ckt);
