// Reading and writing the parameters of a circuit's analysis jobs by keyword,
// and finding a job by the name of its analysis.
#pragma once

#include <cstdint>

struct CktCircuit;
struct JOB;
struct ParamValue;

// Result codes: 0 success; 1 the job is not of the expected analysis; 3 a
// transient time was not answered; 5 no such job; 6 a value was refused; 7
// a parameter was not answered.
struct TranRange {
    double tstart = 0, tstop = 0, tstep = 0, tmax = 0;
    int16_t uic = 0;
};

bool fte_SetJobParameter(JOB* job, const char* keyword, ParamValue* value);
int fte_AskJobParameter(JOB* job, const char* keyword, ParamValue* value);
// "TRAN" finds the job named "Transient", and so on ("OP" is no analysis name).
int fte_FindAnalysisJob(const char* analysisName, CktCircuit* ckt, JOB** job);
int fte_ReadTranRange(TranRange* range, CktCircuit* ckt);
int fte_SetTransientStopTime(CktCircuit* ckt, const char* keyword, double value);
