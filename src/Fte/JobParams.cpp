/*
 * Gives keyword access to the parameters of analysis jobs. A keyword is first resolved to a
 * parameter row of the job, and the id in that row then drives the get or the set. Jobs are looked
 * up in the circuit by label and checked against their descriptor's analysis name, because a label
 * alone does not prove the kind of job. The transient helpers combine both steps and report
 * failures as the small result codes of the header.
 */
#include "Fte/JobParams.h"

#include <cstring>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/DevDefs.h"
#include "analysis/Jobs.h"

namespace {

struct JobName {
    const char* job;
    const char* analysis;
};
constexpr JobName kJobNames[] = {
    {"DC Sweep", "DC"},
    {"Small signal AC", "AC"},
    {"Transient", "TRAN"},
    {"Noise", "NOISE"},
    {"Small signal transfer function", "TF"},
    {"DC operating point", "DCOP"},
    {"Sensitivity", "SENS"},
    {"Pole-Zero", "PZ"},
    {"Sweep Analysis", "SWEEP"},
};

// Compares the descriptor's name ignoring case; a null job or one without a named descriptor
// counts as no match.
bool isAnalysis(JOB* job, const char* analysis) {
    AnalysisDescriptorInfo info{};
    return job && ana_GetDescriptorInfo(job, &info) && info.name && strcasecmp(info.name, analysis) == 0;
}

}  // namespace

bool fte_SetJobParameter(JOB* job, const char* keyword, ParamValue* value) {
    IFparm row{};
    if (!job || !ana_FindJobParam(job, keyword, &row)) return false;
    return ana_SetJobParam(job, row.paramId, value) == 0;
}

int fte_AskJobParameter(JOB* job, const char* keyword, ParamValue* value) {
    IFparm row{};
    if (!job || !ana_FindJobParam(job, keyword, &row)) return 7;
    return ana_AskJobParam(job, row.paramId, value) == 0 ? 0 : 7;
}

int fte_FindAnalysisJob(const char* analysisName, CktCircuit* ckt, JOB** job) {
    if (job) *job = nullptr;
    if (!analysisName) return 5;
    for (int i = int(std::size(kJobNames)) - 1; i >= 0; --i) {
        const JobName& row = kJobNames[i];
        if (strcasecmp(row.analysis, analysisName) != 0) continue;
        JOB* found = nullptr;
        // The reader labels a job with its analysis name; the front end with the job name.
        if (ckt_FindJob(ckt, &found, row.job) != 0 || !found)
            if (ckt_FindJob(ckt, &found, row.analysis) != 0) found = nullptr;
        if (!found) return 5;
        if (job) *job = found;
        // The job has already been handed over when this returns 1, so a caller must test the code
        // and not the pointer.
        return isAnalysis(found, row.analysis) ? 0 : 1;
    }
    return 5;
}

int fte_ReadTranRange(TranRange* range, CktCircuit* ckt) {
    // The current job is preferred when it is a transient; otherwise the circuit is searched for
    // the label "Transient" only, without the fallback to "TRAN" used above.
    JOB* job = ckt ? ckt->currentJob : nullptr;
    if (!isAnalysis(job, "TRAN")) {
        job = nullptr;
        if (ckt_FindJob(ckt, &job, "Transient") != 0 || !job) return 5;
        if (!isAnalysis(job, "TRAN")) return 1;
    }
    // Fields and keywords are paired by index, so both arrays must keep the same order. A keyword
    // that fails returns 3 with the earlier fields already overwritten.
    double* fields[] = {&range->tstart, &range->tstop, &range->tstep, &range->tmax};
    const char* keys[] = {"tstart", "tstop", "tstep", "tmax"};
    for (int i = 0; i < 4; ++i) {
        ParamValue v;
        if (fte_AskJobParameter(job, keys[i], &v) != 0) return 3;
        *fields[i] = v.scalar.real;
    }
    ParamValue uic;
    if (fte_AskJobParameter(job, "uic", &uic) != 0) return 3;
    // Only the low 16 bits are kept: 65537 would be stored as 1.
    range->uic = static_cast<int16_t>(uic.scalar.integer & 0xffff);
    return 0;
}

// The keyword decides which transient parameter is written. Lookup codes 5 and 1 pass through
// unchanged, and 6 means the job refused the value.
int fte_SetTransientStopTime(CktCircuit* ckt, const char* keyword, double value) {
    JOB* job = nullptr;
    const int found = fte_FindAnalysisJob("TRAN", ckt, &job);
    if (found != 0) return found;
    ParamValue v;
    v.kind = PV_KIND_REAL;
    v.scalar.real = value;
    return fte_SetJobParameter(job, keyword, &v) ? 0 : 6;
}
