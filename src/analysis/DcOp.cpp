/*
 * Solves the DC operating point, stores it as a single output point and, unless switched off,
 * prints it as a text report. ana_OpRun fixes the order: nothing is opened until the solve
 * succeeds, and the output is closed only after the report. The report needs a small-signal load
 * that overwrites the solution, so ana_OpWriteResultsFile parks the right-hand side in
 * engineBuffer and puts it back before ana_OpPrintReport reads it.
 */
#include "analysis/DcOp.h"

#include <cstring>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Accept.h"
#include "analysis/AuxSolve.h"
#include "analysis/CktLoad.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/Timer.h"

namespace {
constexpr int kReportWidth = 80;

// n is the matrix size, but the vectors are indexed from 0 to n, so a size of 4 copies 5 entries
// and both buffers must hold that many. The raw copy requires rhsDouble to be trivially copyable.
void copyVector(rhsDouble* to, const rhsDouble* from, int n) {
    std::memcpy(static_cast<void*>(to), from, sizeof(rhsDouble) * static_cast<size_t>(n + 1));
}
}  // namespace

JOB* ana_OpNewJob(CktCircuit*) { return new OP; }

// The analysis takes no parameters, so every id is refused.
int ana_OpParamStub(JOB*, int, ParamValue*) { return E_BADPARM; }

int ana_OpOpenOutput(CktCircuit* ckt) {
    JOB* job = ckt->currentJob;
    AnalysisLineRecord* line = ana_GetAnalysisLine(ckt);
    EquationOutputRequest out(ckt, job, "DCOP", OutputCodeOp);
    OutputRequest& request = out.request;
    request.operatingPoint = 1;
    const int code = ana_OpenAnalysisOutput(&request);
    // Stored whatever the open returned, because ana_OpRun takes the output to write and close
    // from the job.
    if (job) job->output = request.output;
    // The static empty record is never written; a run's record learns its group.
    if (line == ana_FindAnalysisLine(ckt) && line->resultGroupName.empty()) line->resultGroupName = request.groupName;
    return code;
}

// A failed solve returns at once with no output opened. After that, the codes of opening and
// writing are only held, so that the report and the close still happen; the opening error takes
// precedence.
int ana_OpRun(CktCircuit* ckt, JobRunState* state) {
    const int code = num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
    if (code) return code;

    const int openCode = ana_OpOpenOutput(ckt);
    JOB* job = ckt->currentJob;
    AnalysisOutput* output = job ? job->output : nullptr;
    // The run has just this one point, so it is stored at 0.0 and flagged as the last.
    const int writeCode = ana_WriteSolutionPoint(ckt, 0.0, output, 1);
    if (!ckt->options->noOpInfo) ana_OpWriteResultsFile(ckt, state ? state->stepLabel.c_str() : "");
    ana_CloseAnalysisOutput(output, ana_GetAnalysisLine(ckt));
    // Cleared after the close so that nobody reaches the closed output through the job.
    if (job) job->output = nullptr;
    // A point that could not be stored is a failed run, not a success: the
    // result group would be missing or incomplete. Report-file trouble stays
    // in the error list and does not fail the analysis.
    if (openCode) return openCode;
    return writeCode;
}

int ana_OpWriteResultsFile(CktCircuit* ckt, const char* stepLabel) {
    const int n = ckt->matrix ? mat_GetSize(ckt->matrix) : 0;
    FILE* file = nullptr;
    bool ownFile = false;
    const char* path = ckt->options->opInfoFile;
    if (path && *path) {
        // "w": each report starts the file afresh, so only the last one remains.
        file = std::fopen(path, "w");
        // The failure goes into the circuit's error list and 0 is returned, as the return value is
        // kept for the load.
        if (!file) {
            JString text;
            sp_FileOpenForensicMsg(path, "w", text);
            ckt_AddError(ckt, "%s", text.c_str());
            return 0;
        }
        // Selects the titled layout and also marks the file as ours to close; the run's list file
        // stays open for its owner.
        ownFile = true;
    } else {
        file = ana_GetAnalysisLine(ckt)->listFile;
    }
    if (!file) return 0;

    int code = 0;
    // The load is skipped without a solution or a buffer to save it in; the report is then still
    // printed, without that preparation.
    if (ckt->rhs && num_EngineBuffer(ckt)) {
        // The small-signal load makes every device store its operating-point
        // quantities; it overwrites the right-hand side, which is kept aside.
        copyVector(ckt->engineBuffer, ckt->rhs, n);
        NewtonMode mode;
        mode.analysis = NewtonMode::DcOp;
        mode.initialisation = NewtonMode::SmallSignal;
        // The code is held rather than returned, since the solution must be restored and the file
        // closed even after a failed load.
        code = num_LoadCircuit(ckt, false, mode);
        copyVector(ckt->rhs, ckt->engineBuffer, n);
    }
    // After a failed load nothing is printed, and a file of our own, already truncated by the
    // open, is left empty.
    if (code == 0) ana_OpPrintReport(ckt, file, stepLabel, ownFile);
    if (ownFile) std::fclose(file);
    return code;
}

// Does not close the file; that remains with the caller. A null or empty stepLabel drops the step
// line from either layout.
void ana_OpPrintReport(CktCircuit* ckt, FILE* file, const char* stepLabel, bool ownFile) {
    if (!file) return;
    const AnalysisLineRecord* line = ana_GetAnalysisLine(ckt);
    JString card("Analysis card: \"");
    card += line->analysisCard;
    card += "\"";
    const bool hasStep = stepLabel && *stepLabel;
    JString step("Step: ");
    if (hasStep) step += stepLabel;

    if (ownFile) {
        JString heading(kOpReportProductTitle);
        heading += " DC OPERATING POINT RESULTS";
        JString title("Title: ");
        title += ckt->titleText();
        JString date("Date: ");
        date += sp_GetFormattedDate();
        sp_PrintBoxEdge(file, kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintLineCentred(file, heading.c_str(), kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintLineCentred(file, title.c_str(), kReportWidth);
        sp_PrintLineCentred(file, date.c_str(), kReportWidth);
        sp_PrintLineCentred(file, card.c_str(), kReportWidth);
        if (hasStep) sp_PrintLineCentred(file, step.c_str(), kReportWidth);
        sp_PrintBoxEdge(file, kReportWidth);
    } else {
        // The list file already holds other output, so the report starts on a new page with a form
        // feed and leaves out the product title, circuit title and date.
        std::fputs("\f\n", file);
        sp_PrintBoxEdge(file, kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintLineCentred(file, "DC OPERATING POINT RESULTS", kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintLineCentred(file, card.c_str(), kReportWidth);
        if (hasStep) sp_PrintLineCentred(file, step.c_str(), kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintBoxEdge(file, kReportWidth);
    }
    std::fputs("\nNODE VOLTAGES AND BRANCH CURRENTS\n=================================\n\n", file);
    ana_WriteNodeValues(ckt, file, false);
    std::fputs("\f\n", file);
    std::fputs("DEVICE OPERATING POINT VALUES\n=============================\n\n", file);
    // The service may be unset; the section then consists of its heading alone.
    if (const auto write = ana_GetMonitorServices().writeOperatingPoints) write(ckt, file);
}
