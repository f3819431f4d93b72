/*
 * Creates analysis jobs by name and answers questions about them. A job remembers only its
 * position in the descriptor table, and deleting it or setting and asking its parameters goes back
 * through that position to the descriptor's function pointers. The circuit holds the current job
 * and the sweep job, and creating a job replaces the one in its slot. The questions about stepped
 * runs look a parameter up by keyword, ask the job for its value by id, and test that for
 * non-zero.
 */
#include "analysis/Jobs.h"

#include "analysis/Analyses.h"

#include <strings.h>

#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/DevDefs.h"
#include "platform/brismol/JString.h"

namespace {
// With no parameter table, keyword lookups on this job fail before the stubs are reached, so it
// never counts as a Monte Carlo or case job itself.
constexpr AnalysisDescriptor kDcop = {
    .name = "DCOP",
    .description = "DC Operating point analysis",
    .numParms = 0,
    .parms = nullptr,
    .newJob = ana_OpNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_OpParamStub,
    .askQuest = ana_OpParamStub,
    .run = ana_OpRun,
    .prepare = nullptr,
    .kind = AnalysisKindDcOp,
};
}  // namespace

// Jobs store an index into this table, so an entry's position is its identity while the program
// runs.
const AnalysisDescriptor* const ana_DescriptorTable[] = {&ana_AcDescriptor,
                                                         &ana_DcDescriptor,
                                                         &kDcop,
                                                         &ana_TranDescriptor,
                                                         &ana_PzDescriptor,
                                                         &ana_SensDescriptor,
                                                         &ana_TfDescriptor,
                                                         &ana_NoiseDescriptor,
                                                         &ana_SweepDescriptor};
const int ana_DescriptorCount = static_cast<int>(std::size(ana_DescriptorTable));

int ana_FindDescriptor(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < ana_DescriptorCount; ++i)
        if (strcasecmp(ana_DescriptorTable[i]->name, name) == 0) return i;
    return -1;
}

namespace {
// Null for a missing job or an index outside the table; callers take that as having no operations.
const AnalysisDescriptor* descriptorOf(const JOB* job) {
    if (!job || job->descriptorIndex < 0 || job->descriptorIndex >= ana_DescriptorCount) return nullptr;
    return ana_DescriptorTable[job->descriptorIndex];
}
}  // namespace

// The new job is made before the old one is deleted, so an unknown name or a failed allocation
// leaves the installed job in place. On success, pointers still held to the replaced job are
// dangling.
int ana_CreateJob(CktCircuit* ckt, const char* analysisName, const JString& label, JOB** job, void* callerData) {
    if (job) *job = nullptr;
    const int index = ana_FindDescriptor(analysisName);
    if (index < 0 || !ckt || !ana_DescriptorTable[index]->newJob) return E_NOTFOUND;
    JOB* made = ana_DescriptorTable[index]->newJob(ckt);
    if (!made) return E_NOMEM;
    made->label = ckt_InternString(ckt, label);
    // The index starts as 0, which is the AC entry, so without this line another analysis would
    // have its parameters and deletion sent to the wrong descriptor.
    made->descriptorIndex = index;
    made->circuit = ckt;
    made->callerData = callerData;
    if (strcasecmp(analysisName, "sweep") == 0) {
        ana_DeleteJob(ckt->sweepJob);
        ckt->sweepJob = made;
    } else {
        ana_DeleteJob(ckt->currentJob);
        ckt->currentJob = made;
    }
    if (job) *job = made;
    return 0;
}

void ana_DestroyJob(JOB* job) { delete job; }

// Accepts null, so an empty slot can be passed straight in. The circuit's slot is not cleared
// here: the caller must overwrite it, as ana_CreateJob does.
void ana_DeleteJob(JOB* job) {
    if (!job) return;
    const AnalysisDescriptor* d = descriptorOf(job);
    if (d && d->deleteJob)
        d->deleteJob(job);
    else
        delete job;
}

void ana_FreeJob(JOB* job) { ana_DeleteJob(job); }

// E_BADPARM covers a job without a descriptor as well as a descriptor without the operation.
int ana_SetJobParam(JOB* job, int id, ParamValue* value) {
    const AnalysisDescriptor* d = descriptorOf(job);
    return d && d->setParm ? d->setParm(job, id, value) : E_BADPARM;
}

int ana_AskJobParam(JOB* job, int id, ParamValue* value) {
    const AnalysisDescriptor* d = descriptorOf(job);
    return d && d->askQuest ? d->askQuest(job, id, value) : E_BADPARM;
}

// Rows without a keyword are skipped. A null row asks only whether the parameter exists, and on
// false the row is left untouched.
bool ana_FindJobParam(JOB* job, const char* keyword, IFparm* row) {
    const AnalysisDescriptor* d = descriptorOf(job);
    if (!d || !keyword || !d->parms) return false;
    for (int i = 0; i < d->numParms; ++i) {
        if (d->parms[i].keyword && strcasecmp(d->parms[i].keyword, keyword) == 0) {
            if (row) *row = d->parms[i];
            return true;
        }
    }
    return false;
}

bool ana_FindJobParam(JOB* job, const JString& keyword, IFparm* row) {
    return ana_FindJobParam(job, keyword.c_str(), row);
}

bool ana_GetCurrentJob(CktCircuit* ckt, JOB** job) {
    *job = ckt ? ckt->currentJob : nullptr;
    return *job != nullptr;
}

bool ana_GetSweepJob(CktCircuit* ckt, JOB** job) {
    *job = ckt ? ckt->sweepJob : nullptr;
    return *job != nullptr;
}

bool ana_GetDescriptorInfo(JOB* job, AnalysisDescriptorInfo* info) {
    const AnalysisDescriptor* d = descriptorOf(job);
    if (!d || !info) return false;
    info->name = d->name;
    info->description = d->description;
    info->numParms = d->numParms;
    info->parms = d->parms;
    return true;
}

// True means only that there is a job: the output may still be null, and a missing group name
// comes back as an empty string.
bool ana_GetJobOutput(JOB* job, AnalysisOutput** output, JString* name) {
    if (!job) return false;
    if (output) *output = job->output;
    if (name) *name = job->outputName ? job->outputName : "";
    return true;
}

int ana_QueryCurrentJob(CktCircuit* ckt) { return ckt && ckt->currentJob ? ckt->currentJob->isFinalPoint(ckt) : 0; }

// --- questions about stepped runs ------------------------------------------

namespace {

// The present value of the job's parameter `keyword` as a real (flags and
// integers widened); false when the job has no such parameter.
bool jobParamValue(JOB* job, const char* keyword, double* out) {
    IFparm row;
    if (!job || !ana_FindJobParam(job, keyword, &row)) return false;
    ParamValue value;
    if (ana_AskJobParam(job, row.paramId, &value) != 0) return false;
    // Only the low ten bits give the type, so 0x402 counts as 2. Types 1 and 2 are read from the
    // integer member unless the job answered with a real, because reading the wrong member would
    // give a meaningless number.
    const int type = row.dataType & 0x3ff;
    *out = (type == 1 || type == 2) && value.kind != PV_KIND_REAL ? value.scalar.integer : value.scalar.real;
    return true;
}

// A null job, an unknown keyword and a failed query all count as zero, so any job can be asked
// about any keyword.
bool jobParamNonZero(JOB* job, const char* keyword) {
    double v = 0.0;
    return jobParamValue(job, keyword, &v) && v != 0.0;
}

}  // namespace

bool ana_JobSweeps(JOB* job, const char* keyword) { return jobParamNonZero(job, keyword); }

bool ana_IsMultiRun(CktCircuit* ckt) {
    if (!ckt) return false;
    for (JOB* job : {ckt->currentJob, ckt->sweepJob})
        if (jobParamNonZero(job, "monte") || jobParamNonZero(job, "case")) return true;
    return false;
}

// expr_CaseSweepJob relies on this to choose the job that supplies the case value: the current job
// when true, else the sweep job.
bool ana_JobRunsCases(CktCircuit* ckt) { return ckt && jobParamNonZero(ckt->currentJob, "case"); }
bool ana_SweepRunsCases(CktCircuit* ckt) { return ckt && jobParamNonZero(ckt->sweepJob, "case"); }
// Looks at the sweep job alone, unlike ana_IsMultiRun. When true, ana_EvaluateRunParameters leaves
// out its model switch.
bool ana_SweepRunsMonteCarlo(CktCircuit* ckt) { return ckt && jobParamNonZero(ckt->sweepJob, "monte"); }
