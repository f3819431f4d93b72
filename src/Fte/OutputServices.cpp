// The analyses' output services as run control fills them at start-up: an
// output opened in the current run's data file, points written to it, and on
// close the `.PRINT` table of the analysis into the list file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Fte/AnalysisRange.h"
#include "Fte/JobParams.h"
#include "Fte/RunScripts.h"
#include "Fte/Simulation.h"
#include "analysis/Jobs.h"
#include "output/FrontEndBlocks.h"
#include "platform/brismol/BoxPrint.h"
#include "output/ResultsPrintout.h"
#include "status/Status.h"

namespace {

constexpr int kDefaultDigits = 13;
constexpr int kDefaultPoints = 50;
constexpr int kDefaultWidth = 80;

int openOutput(OutputRequest* request) {
    const OutputRunContext* context = simdata_GetRunContext();
    // Outside a run an analysis writes nowhere.
    if (!context) return 0;
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(*request, *context, error);
    if (!out && error.empty()) return 0;  // left out of a run that appends
    if (!out) {
        if (request->circuit) ckt_AddError(request->circuit, "%s", error.c_str());
        return ER_GENERAL;
    }
    main_StatusSetGroupName(request->groupName.c_str());
    return 0;
}

int writePoint(CktCircuit* ckt, AnalysisOutput* output, double reference, const double* real, const double* imag,
               int count, uint8_t extendEvents) {
    if (output->writePoint(reference, real, imag, count, extendEvents != 0)) return 0;
    if (ckt && output->diskFull()) ckt_AddError(ckt, "Disk space is too low to continue simulation.");
    if (ckt && output->ringError())
        ckt_AddError(ckt, "The result buffers could not be made: %s", std::strerror(output->ringError()));
    return E_WRITEDATAERROR;
}

int writeVector(CktCircuit*, AnalysisOutput* output, const char* name, const double* reference, const double* values,
                int count) {
    return output->appendVectorData(name, reference, values, count);
}

int closeOutput(AnalysisOutput* output, AnalysisLineRecord* line) {
    // An output finished with keep printed its results then; closing it
    // later (the next step of a stepped transient does) adds no point.
    const bool printed = output->keptAsFinished();
    output->close();
    if (!printed) fte_PrintResults(output, line ? line->listFile : nullptr, line ? line->analysisCard.c_str() : "");
    main_StatusRefreshProgress();
    delete output;
    return 0;
}

int finishOutputKeep(AnalysisOutput* output, AnalysisLineRecord* line) {
    output->finishKeep();
    fte_PrintResults(output, line ? line->listFile : nullptr, line ? line->analysisCard.c_str() : "");
    main_StatusRefreshProgress();
    return 0;
}

}  // namespace

void fte_InstallOutputServices() {
    AnalysisOutputServices services;
    services.openOutput = openOutput;
    services.writePoint = writePoint;
    services.closeOutput = closeOutput;
    services.finishOutputKeep = finishOutputKeep;
    services.writeVector = writeVector;
    services.runFrontEndScript = [](const char* script) { fe_RunScript(script ? script : "", "", false); };
    ana_SetOutputServices(services);
    simdata_SetAnalysisRangeReader([](CktCircuit* ckt, double* start, double* stop, int* logarithmic) {
        return fte_GetAnalysisRange(start, stop, logarithmic, ckt);
    });
}

void fte_BeginOutputDivision(CktCircuit*, AnalysisOutput* output, const char* divisionName) {
    simdata_BeginOutputDivision(output, divisionName ? divisionName : "");
}

PrintSimulationResults fte_FillPrintResults(const PrintHeader& header, const std::string& listFilePath,
                                            const char* analysisCard) {
    PrintSimulationResults r;
    r.header = header;
    r.listFile = listFilePath.c_str();
    r.analysisCard = analysisCard ? analysisCard : "";
    const Simulation& run = Simulation::instance();
    CktCircuit* ckt = run.circuit();
    r.width = ckt && ckt->options && ckt->options->width > 0 ? ckt->options->width : kDefaultWidth;
    r.digits = ckt && ckt->options && ckt->options->numdgt > 0 ? ckt->options->numdgt : kDefaultDigits;
    switch (header.outputCode) {
    case OutputCodePz: r.kind = PrintPoleZero; return r;
    case OutputCodeSens: r.kind = PrintNothing; return r;
    default: r.kind = PrintTabulated; break;  // an operating point tabulates its values too
    }
    // The deck gives the newest entry first; the table's columns follow the netlist.
    std::vector<PrintValueItem> items;
    if (run.deck()) run.deck()->getPrintEntries(header.analysisName.c_str(), items);
    for (auto i = items.rbegin(); i != items.rend(); ++i)
        r.items.push_back({JString(i->expression.c_str()), JString(i->analysis.c_str()), JString(i->label.c_str())});
    if (r.items.empty()) {
        r.kind = PrintNothing;
        return r;
    }
    if (header.outputCode != OutputCodeTran) return r;
    TranRange range;
    if (!ckt || fte_ReadTranRange(&range, ckt) != 0 || !(range.tstop > 0)) {
        // No grid to interpolate on: the computed points are printed.
        r.points = kDefaultPoints;
        return r;
    }
    if (range.tstep > 0) {
        r.step = range.tstep;
        // A count that would not fit is clamped (the grid itself follows the step).
        r.points = int32_t(std::min<double>(std::trunc(range.tstop / range.tstep), double(INT32_MAX)));
    } else {
        r.step = range.tstop / kDefaultPoints;
        r.points = kDefaultPoints;
    }
    r.interpolate = !(ckt->options && ckt->options->noraw);
    return r;
}

void fte_PrintResults(AnalysisOutput* output, FILE* listFile, const char* analysisCard) {
    Simulation* run = &Simulation::instance();
    // The scripts and the printout write to the list file by name: what this
    // handle holds goes first, and it writes on after them.
    if (listFile) std::fflush(listFile);
    struct WriteOnAtTheEnd {
        FILE* file;
        ~WriteOnAtTheEnd() {
            if (file) std::fseek(file, 0, SEEK_END);
        }
    } writeOn{listFile};
    if (!output || !run->deck()) return;
    PrintHeader header;
    header.analysisName = output->analysisName().c_str();
    header.groupName = output->groupName().c_str();
    header.outputCode = output->kindCode();
    AnalysisDescriptorInfo info{};
    CktCircuit* ckt = run->circuit();
    if (ckt && ckt->currentJob && ana_GetDescriptorInfo(ckt->currentJob, &info)) {
        header.description = info.description ? info.description : "";
        header.parameterCount = info.numParms;
        header.parameterTable = info.parms;
    }
    // An output without a result group has nothing to print or to post-process.
    if (header.groupName.empty() || strcasecmp(header.groupName.c_str(), "none") == 0) return;
    // The netlist's post-process scripts run first, once an output with
    // results is finished.
    if (output->division() && run->reader()) fte_RunPostProcessScripts(*run->reader(), ckt, run->request().local);
    const PrintSimulationResults results = fte_FillPrintResults(header, run->request().listFilePath, analysisCard);
    if (results.kind == PrintNothing) return;
    results.deliver(run->request().local);
}
