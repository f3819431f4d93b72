// Analysis jobs and the table of analysis descriptors.
//
// Every analysis a netlist asks for becomes a job created by analysis name
// through its descriptor. A circuit holds at most two jobs: its current job
// (the analysis to run) and its sweep job (the multi-step specification).
#pragma once

#include <cstdint>

#include "Ckt/CktMode.h"  // AnalysisKind

struct CktCircuit;
struct IFparm;
struct ParamValue;
struct JobRunState;
class AnalysisOutput;
class JString;
struct JOB;

// Static description of one analysis type; never freed.
struct AnalysisDescriptor {
    const char* name;
    const char* description;
    int numParms;
    const IFparm* parms;
    JOB* (*newJob)(CktCircuit* ckt);
    void (*deleteJob)(JOB* job);
    int (*setParm)(JOB* job, int id, ParamValue* value);
    int (*askQuest)(JOB* job, int id, ParamValue* value);
    int (*run)(CktCircuit* ckt, JobRunState* state);
    int (*prepare)(CktCircuit* ckt, JobRunState* state);
    int32_t kind;
};

// The first four descriptor fields, as handed to callers that list parameters.
struct AnalysisDescriptorInfo {
    const char* name;
    const char* description;
    int numParms;
    const IFparm* parms;
};

// Base of every analysis job.
struct JOB {
public:
    JOB() = default;
    JOB(const JOB&) = delete;
    JOB& operator=(const JOB&) = delete;

    // True when the point being computed is the last one the job produces.
    virtual int isFinalPoint(CktCircuit* ckt) = 0;
    virtual int reserved() { return 0; }
    virtual ~JOB() = default;

    int descriptorIndex = 0;
    const char* label = nullptr;       // interned in the circuit
    const char* outputName = nullptr;  // interned name of the result group
    const char* runName = nullptr;     // interned `runname`, or null
    const char* stepScript = nullptr;  // interned script of a `script` sweep, or null
    AnalysisOutput* output = nullptr;  // open only while the analysis writes results
    CktCircuit* circuit = nullptr;
    void* callerData = nullptr;  // not owned (the reader's statement text)
};

// The DC operating point job: one point, always the final one.
struct OP : JOB {
public:
    int isFinalPoint(CktCircuit*) override { return 1; }
};

// The descriptor table, in its fixed order, and its length (9).
extern const AnalysisDescriptor* const ana_DescriptorTable[];
extern const int ana_DescriptorCount;
// Index of the first descriptor whose name equals `name` (case-insensitive), or -1.
int ana_FindDescriptor(const char* name);

// Creates a job of the named analysis and installs it as the circuit's current
// job ("sweep": as its sweep job), deleting the job it replaces. 12 when the
// name is unknown (nothing changes).
int ana_CreateJob(CktCircuit* ckt, const char* analysisName, const JString& label, JOB** job, void* callerData);
void ana_DeleteJob(JOB* job);
void ana_FreeJob(JOB* job);
// Shared delete operation of all descriptors.
void ana_DestroyJob(JOB* job);

int ana_SetJobParam(JOB* job, int id, ParamValue* value);
int ana_AskJobParam(JOB* job, int id, ParamValue* value);
// Copies the first row of the job's parameter table whose keyword equals
// `keyword` without regard to case.
bool ana_FindJobParam(JOB* job, const JString& keyword, IFparm* row);
bool ana_FindJobParam(JOB* job, const char* keyword, IFparm* row);

// True when the job's flag parameter `keyword` ("temp", "freq") is set.
bool ana_JobSweeps(JOB* job, const char* keyword);
// True when the current or the sweep job has a non-zero `monte` count or `case` value.
bool ana_IsMultiRun(CktCircuit* ckt);
// True when the current job's (the sweep job's) `case` is not zero.
bool ana_JobRunsCases(CktCircuit* ckt);
bool ana_SweepRunsCases(CktCircuit* ckt);
// True when the sweep job has a non-zero `monte` count.
bool ana_SweepRunsMonteCarlo(CktCircuit* ckt);

bool ana_GetCurrentJob(CktCircuit* ckt, JOB** job);
bool ana_GetSweepJob(CktCircuit* ckt, JOB** job);
bool ana_GetDescriptorInfo(JOB* job, AnalysisDescriptorInfo* info);
bool ana_GetJobOutput(JOB* job, AnalysisOutput** output, JString* name);
// isFinalPoint of the circuit's current job; 0 without one.
int ana_QueryCurrentJob(CktCircuit* ckt);

// The DCOP descriptor's operations.
JOB* ana_OpNewJob(CktCircuit* ckt);
int ana_OpParamStub(JOB* job, int id, ParamValue* value);
int ana_OpRun(CktCircuit* ckt, JobRunState* state);
