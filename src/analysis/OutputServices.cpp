/*
 * Passes the analyses' output, monitoring and polling requests on to three tables of function
 * pointers that other subsystems install. The tables are shared by all circuits and start with
 * null entries, so each wrapper tests its entry first and answers a neutral value when nothing is
 * installed. The analysis-line record, in contrast, is kept per circuit in its engine state. An
 * output is opened through a filled request, written point by point, then either closed or
 * finished and kept.
 */
#include "analysis/OutputServices.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktNodes.h"
#include "Ckt/ExtSim.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/EngineState.h"
#include "analysis/Jobs.h"

namespace {
AnalysisOutputServices g_output;
AnalysisMonitorServices g_monitor;
AnalysisRunServices g_run;
}  // namespace

AnalysisLineRecord* ana_GetAnalysisLine(CktCircuit* ckt) {
    // Between runs every circuit sees the same empty record; nothing writes to it.
    static AnalysisLineRecord empty;
    // A null circuit, a circuit without engine state and a state without a record all end at the
    // shared empty record, so callers can read through the result without a test.
    NumericEngineState* st = ckt ? ckt_FindLocalData<NumericEngineState>(ckt) : nullptr;
    return st && st->analysisLine ? st->analysisLine : &empty;
}

AnalysisLineRecord* ana_FindAnalysisLine(CktCircuit* ckt) {
    NumericEngineState* st = ckt ? ckt_FindLocalData<NumericEngineState>(ckt) : nullptr;
    return st ? st->analysisLine : nullptr;
}

// Only the pointer is stored, so the record must outlive its use here or be replaced by null
// first.
void ana_SetAnalysisLine(CktCircuit* ckt, AnalysisLineRecord* record) {
    if (ckt) num_GetEngineState(ckt)->analysisLine = record;
}

// The whole table is copied: a later call replaces every entry, also those it leaves null.
void ana_SetOutputServices(const AnalysisOutputServices& services) { g_output = services; }
const AnalysisOutputServices& ana_GetOutputServices() { return g_output; }
void ana_SetMonitorServices(const AnalysisMonitorServices& services) { g_monitor = services; }
const AnalysisMonitorServices& ana_GetMonitorServices() { return g_monitor; }
void ana_SetRunServices(const AnalysisRunServices& services) { g_run = services; }
const AnalysisRunServices& ana_GetRunServices() { return g_run; }

int ana_PollRun(CktCircuit* ckt, bool resumable) {
    AnalysisOutput* output = ckt && ckt->currentJob ? ckt->currentJob->output : nullptr;
    // The code service wins when both are installed, and its answer passes through unchanged, so
    // E_PAUSE can come back here; the older yes-or-no poll below can only yield 0 or E_USERABORT.
    if (g_run.pollRunCode) return g_run.pollRunCode(output, resumable);
    if (!g_run.pollRunStatus) return 0;
    return g_run.pollRunStatus(output, resumable) ? E_USERABORT : 0;
}

EquationOutputRequest::EquationOutputRequest(CktCircuit* ckt, JOB* job, const char* analysisName, int32_t kindCode) {
    const int count = ckt_GetEquationCount(ckt);
    records_.resize(static_cast<size_t>(count));
    // The records name the nodes by the node records' own texts, interned
    // with the circuit, which outlives the request: a large circuit's
    // request holds no copy of its node names.
    size_t i = 0;
    // The list's first entry is skipped, so record 0 belongs to the second. The bound on i keeps a
    // list longer than the equation count from writing past the records.
    for (CktNode* n = ckt->nodeList ? ckt->nodeList->next : nullptr; n && i < records_.size(); n = n->next, ++i) {
        records_[i].name = n->name ? n->name : "";
        records_[i].internal = ckt_NodeIsInternal(n);
        records_[i].kind = ckt_NodeKindCode(n);
    }
    request.circuit = ckt;
    request.job = job;
    request.owner = ckt->owner;
    request.label = job ? job->label : nullptr;
    request.records = records_.data();
    request.analysisName = analysisName;
    request.referenceValueType = OutputValueReal;
    request.outputCount = count;
    request.valueType = OutputValueReal;
    request.localData = ana_GetAnalysisLine(ckt)->localDataFlag;
    request.kindCode = kindCode;
}

EquationOutputRequest::~EquationOutputRequest() = default;

int ana_OpenAnalysisOutput(OutputRequest* request) {
    if (!request) return 0;
    // Cleared before the call, so a missing service leaves null and later writes and closes do
    // nothing.
    request->output = nullptr;
    return g_output.openOutput ? g_output.openOutput(request) : 0;
}

int ana_WriteOutputPoint(CktCircuit* ckt, AnalysisOutput* output, double reference, const double* real,
                         const double* imag, int count, uint8_t flag) {
    if (!output || !g_output.writePoint) return 0;
    return g_output.writePoint(ckt, output, reference, real, imag, count, flag);
}

int ana_CloseAnalysisOutput(AnalysisOutput* output, AnalysisLineRecord* line) {
    if (!output || !g_output.closeOutput) return 0;
    return g_output.closeOutput(output, line);
}

bool ana_FinishAnalysisOutputKeep(AnalysisOutput* output, AnalysisLineRecord* line) {
    if (!output) return false;
    if (g_output.finishOutputKeep) {
        g_output.finishOutputKeep(output, line);
        return true;
    }
    ana_CloseAnalysisOutput(output, line);
    return false;
}

int ana_WriteDeviceOutput(CktCircuit* ckt, const char* name, const double* reference, const double* values,
                          int count) {
    AnalysisOutput* output = ckt && ckt->currentJob ? ckt->currentJob->output : nullptr;
    // Tested first, so a missing output answers 2 even for a null name or an empty vector; those
    // alone are dropped with 0.
    if (!output) return 2;
    if (!name || count <= 0 || !g_output.writeVector) return 0;
    return g_output.writeVector(ckt, output, name, reference, values, count);
}

bool ana_RequestExtVudOutput(CktCircuit* ckt, const char* name, ExtVudOutputRequest* request) {
    if (!ckt || !name) return false;
    return ckt_ExtVudRequestOutput(ckt, JString(name), request, !(ckt->mode & CktMode::Tran));
}
