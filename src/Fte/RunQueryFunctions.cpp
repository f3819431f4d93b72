// Script functions that describe the current run and its circuit. Without
// a circuit the circuit queries give an empty result; the run's own state
// (status, request, errors of the netlist, analysis lines, list file) is
// answered with or without one.
//
//   TestPrintf(text)           prints the text and a newline; one real, 0
//   GetKeeps                   obsolete: fails with its message, status 5
//   SimulationHasErrors        one real, 1 when the netlist has errors
//   GetSimulatorStatus         one word, "None" before any run
//   GetSimulationSeeds         the seeds of the runs so far (reals)
//   GetRandomVarTable          "<key> ; R|U" per random variable
//   GetSimulationInfo          11 texts of the run request
//   GetAnalysisInfo(["name"])  the current analysis and its parameters
//   GetPrintValues             the .PRINT items of the current analysis
//   GetDotParamValue(name)     one real; GetDotParamNames in definition order
//   GetCurrentStepValue        one real, the run-level step in progress
//   GetMerits                  the .MERIT definitions as "name=expression"
//   GetEmbeddedFileName(name)  one text, the file holding that .FILE block
//   GetAnalysisLines           the analysis lines of the netlist
//   GetEthernetAddresses       the host's hardware addresses
//   OpenListFile               one real, a script file number of the list file
//   GetSimulationErrors        the circuit's errors, newest first
//   GetSimulatorEvents         the circuit's simulation events, oldest first
#include <strings.h>

#include <cstdio>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "Ckt/CktErrors.h"
#include "Ckt/RandomVarTable.h"
#include "Fte/RunFiles.h"
#include "Fte/RunScripts.h"
#include "Fte/ScriptResults.h"
#include "Fte/Simulation.h"
#include "analysis/EventLog.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "expr/Variables.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/EthernetAddresses.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/UserFiles.h"

namespace {

int answerReal(FuncResult& result, double value) {
    result.makeReal(1, 0, -1)[0] = value;
    return 0;
}

int testPrintf(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    std::printf("%s\n", fte_ArgText(args, 0).c_str());
    std::fflush(stdout);
    return answerReal(result, 0.0);
}

int getKeeps(const FuncArgs& args, FuncResult&, void*, MessageHandler& mh) {
    mh.error("The function '%s' is obsolete\n", args.name().c_str());
    return 5;
}

int simulationHasErrors(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    return answerReal(result, Simulation::instance().hasErrors() ? 1.0 : 0.0);
}

struct StatusWord {
    int code;
    const char* word;
};
constexpr StatusWord fte_StatusWords[] = {
    {RunStatusPaused, "Paused"},
    {RunStatusInProgress, "InProgress"},
    {RunStatusConvergenceFailed, "ConvergenceFail"},
    {RunStatusRunErrors, "VudErrors"},
    {RunStatusCircuitErrors, "NetlistErrors"},
    {RunStatusWarnings, "Warnings"},
    {RunStatusComplete, "Complete"},
    {RunStatusNone, "None"},
};

int getSimulatorStatus(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    const int code = Simulation::instance().statusCode();
    const char* word = "unknown";
    for (int i = int(std::size(fte_StatusWords)) - 1; i >= 0; --i)
        if (fte_StatusWords[i].code == code) {
            word = fte_StatusWords[i].word;
            break;
        }
    result.makeString(1)[0] = JString(word).detach();
    return 0;
}

int getSimulationSeeds(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    int n = 0;
    ana_GetRunSeeds(circuit, nullptr, &n);
    if (n <= 0) return 0;
    std::vector<int> seeds(size_t(n), 0);
    ana_GetRunSeeds(circuit, seeds.data(), &n);
    double* slots = result.makeReal(n, 0, -1);
    for (int i = 0; i < n; ++i) slots[i] = seeds[size_t(i)];
    return 0;
}

int getRandomVarTable(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    StringList lines;
    expr_ListRandomVariables(lines, circuit);
    if (lines.count > 0) fte_FillString(lines, result);
    return 0;
}

int getSimulationInfo(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    const Simulation& run = Simulation::instance();
    const RunRequest& r = run.request();
    const std::string netlist = run.netlistFullPath.empty() ? r.netlistPath : run.netlistFullPath;
    // The request holds the run's extra options and revision without their
    // control word.
    const std::string options = r.optionsLine.empty() ? "" : ".OPTIONS " + r.optionsLine;
    const std::string revise = r.reviseLine.empty() ? "" : ".REVISE " + r.reviseLine;
    fte_FillTexts({netlist, r.listFilePath, r.dataFileWanted ? "True" : "False", r.dataFilePath, r.collectionName,
                   options, r.analysisCard, revise, "", "", ""},
                  result);
    return 0;
}

JOB* currentJob() {
    JOB* job = nullptr;
    CktCircuit* circuit = Simulation::instance().circuit();
    return circuit && ana_GetCurrentJob(circuit, &job) ? job : nullptr;
}

// A parameter of an analysis that scripts are told about: readable, and of
// a type that has a text.
bool isCountedJobParam(const IFparm& p) {
    if (!(p.dataType & PARAM_READABLE)) return false;
    switch (p.dataType & IF_TYPE_MASK) {
    case IF_REAL:
    case IF_REAL2:
    case IF_INTEGER:
    case IF_INSTANCE:
    case IF_STRING:
    case IF_FLAG: return true;
    default: return false;
    }
}

std::string jobParamText(JOB* job, const IFparm& p) {
    ParamValue v;
    ana_AskJobParam(job, p.paramId, &v);  // a failed ask leaves the cleared value
    switch (p.dataType & IF_TYPE_MASK) {
    case IF_REAL:
    case IF_REAL2: return sp_ConvertRealToJSEng(v.scalar.real, 6, false).c_str();
    case IF_INTEGER: return std::to_string(v.scalar.integer);
    case IF_INSTANCE:
    case IF_STRING: return v.scalar.text ? v.scalar.text : "";
    default: return v.scalar.integer ? "True" : "False";
    }
}

int getAnalysisInfo(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const bool names = strcasecmp(fte_ArgText(args, 0).c_str(), "name") == 0;
    JOB* job = currentJob();
    AnalysisDescriptorInfo info{};
    JString group;
    if (!job || !ana_GetDescriptorInfo(job, &info) || !ana_GetJobOutput(job, nullptr, &group)) return 0;
    std::vector<std::string> texts;
    if (names)
        texts = {"AnalysisName", "GroupName", "Reserved1", "Reserved2", "Reserved3"};
    else
        texts = {info.name ? info.name : "", group.c_str(), "", "", ""};
    for (int i = 0; info.parms && i < info.numParms; ++i) {
        const IFparm& p = info.parms[i];
        if (!isCountedJobParam(p)) continue;
        texts.push_back(names ? (p.keyword ? p.keyword : "") : jobParamText(job, p));
    }
    fte_FillTexts(texts, result);
    return 0;
}

int getPrintValues(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    JOB* job = currentJob();
    const NetlistDeck* deck = Simulation::instance().deck();
    AnalysisDescriptorInfo info{};
    if (!job || !deck || !ana_GetDescriptorInfo(job, &info) || !info.name) return 0;
    // The deck gives the netlist's last matching entry first.
    std::vector<PrintValueItem> items;
    deck->getPrintEntries(info.name, items);
    if (items.empty()) return 0;
    std::vector<std::string> texts;
    for (const PrintValueItem& item : items) texts.push_back(item.expression);
    fte_FillTexts(texts, result);
    return 0;
}

int getDotParamValue(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    double value = 0.0;
    if (circuit && expr_GetParamValue(circuit, fte_ArgText(args, 0), &value) == 0) answerReal(result, value);
    return 0;
}

int getDotParamNames(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    std::deque<std::string> names;
    expr_ListParamNamesInOrder(circuit, names);
    fte_FillTexts(std::vector<std::string>(names.begin(), names.end()), result);
    return 0;
}

// The run-level step in progress: its number for run-like sweeps (a step
// script asks it to know which step to set up), else its value.
int getCurrentStepValue(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    double value = 0.0;
    if (circuit && ana_GetCurrentStepValue(circuit, &value)) answerReal(result, value);
    return 0;
}

int getMerits(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    std::vector<std::string> merits;
    fte_GetMerits(merits);
    if (!merits.empty()) fte_FillTexts(merits, result);
    return 0;
}

int getEmbeddedFileName(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const std::string name = fte_ArgText(args, 0);
    const std::string file = name.empty() ? std::string() : fte_GetEmbeddedFileName(name);
    result.makeString(1)[0] = JString(file.c_str()).detach();
    return 0;
}

int getAnalysisLines(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    std::vector<std::string> lines;
    fte_GetAnalysisLineTexts(lines);
    fte_FillTexts(lines, result);
    return 0;
}

int getEthernetAddresses(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    StringList addresses;
    sp_GetEthernetAddresses(addresses, 2);
    fte_FillString(addresses, result);
    return 0;
}

// The file stays open for the script, which closes it; the run opens and
// closes the list file by path for its own writes, so both append. While
// the script holds it open, a further call answers the same number: a step
// script that asks at every step would otherwise hold a handle per step,
// until none is left for the run's own writes.
int openListFile(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    const RunRequest request = Simulation::instance().request();
    if (request.listFilePath.empty()) return 0;
    int number = qrl_FindUserFile(request.listFilePath.c_str(), "a");
    if (number < 0) number = qrl_OpenUserFile(request.listFilePath.c_str(), "a");
    if (number > 0) answerReal(result, number);
    return 0;
}

int getSimulationErrors(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    StringList errors;
    ckt_GetErrors(circuit, errors);
    fte_FillResultFromList(errors, result);
    return 0;
}

int getSimulatorEvents(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    StringList events;
    ana_GetEventTexts(Simulation::instance().circuit(), events);
    if (events.count > 0) fte_FillString(events, result);
    return 0;
}

FuncInfo testPrintfInfo = {"TestPrintf", {FUNC_ARG_STRING}, funcArgCounts(1, 1), testPrintf, 256, {}};
FuncDef testPrintfDef(testPrintfInfo);
FuncInfo getKeepsInfo = {"GetKeeps", {3}, funcArgCounts(0, 0), getKeeps, 256, {}};
FuncDef getKeepsDef(getKeepsInfo);
FuncInfo simulationHasErrorsInfo = {"SimulationHasErrors", {3}, funcArgCounts(0, 0), simulationHasErrors, 256, {}};
FuncDef simulationHasErrorsDef(simulationHasErrorsInfo);
FuncInfo getSimulatorStatusInfo = {"GetSimulatorStatus", {3}, funcArgCounts(0, 0), getSimulatorStatus, 256, {}};
FuncDef getSimulatorStatusDef(getSimulatorStatusInfo);
FuncInfo getSimulationSeedsInfo = {"GetSimulationSeeds", {3}, funcArgCounts(0, 0), getSimulationSeeds, 256, {}};
FuncDef getSimulationSeedsDef(getSimulationSeedsInfo);
FuncInfo getRandomVarTableInfo = {"GetRandomVarTable", {3}, funcArgCounts(0, 0), getRandomVarTable, 256, {}};
FuncDef getRandomVarTableDef(getRandomVarTableInfo);
FuncInfo getSimulationInfoInfo = {"GetSimulationInfo", {0}, funcArgCounts(0, 0), getSimulationInfo, 256, {}};
FuncDef getSimulationInfoDef(getSimulationInfoInfo);
FuncInfo getAnalysisInfoInfo = {"GetAnalysisInfo", {FUNC_ARG_STRING}, funcArgCounts(0, 1), getAnalysisInfo, 256, {}};
FuncDef getAnalysisInfoDef(getAnalysisInfoInfo);
FuncInfo getPrintValuesInfo = {"GetPrintValues", {0}, funcArgCounts(0, 0), getPrintValues, 256, {}};
FuncDef getPrintValuesDef(getPrintValuesInfo);
FuncInfo getDotParamValueInfo = {"GetDotParamValue", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getDotParamValue, 256, {}};
FuncDef getDotParamValueDef(getDotParamValueInfo);
FuncInfo getDotParamNamesInfo = {"GetDotParamNames", {3}, funcArgCounts(0, 0), getDotParamNames, 256, {}};
FuncDef getDotParamNamesDef(getDotParamNamesInfo);
FuncInfo getCurrentStepValueInfo = {"GetCurrentStepValue", {3}, funcArgCounts(0, 0), getCurrentStepValue, 256, {}};
FuncDef getCurrentStepValueDef(getCurrentStepValueInfo);
FuncInfo getAnalysisLinesInfo = {"GetAnalysisLines", {3}, funcArgCounts(0, 0), getAnalysisLines, 256, {}};
FuncDef getAnalysisLinesDef(getAnalysisLinesInfo);
FuncInfo getMeritsInfo = {"GetMerits", {3}, funcArgCounts(0, 0), getMerits, 256, {}};
FuncDef getMeritsDef(getMeritsInfo);
FuncInfo getEthernetAddressesInfo = {"GetEthernetAddresses", {1}, funcArgCounts(0, 0), getEthernetAddresses, 256, {}};
FuncDef getEthernetAddressesDef(getEthernetAddressesInfo);
FuncInfo getEmbeddedFileNameInfo = {
    "GetEmbeddedFileName", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getEmbeddedFileName, 256, {}};
FuncDef getEmbeddedFileNameDef(getEmbeddedFileNameInfo);
FuncInfo openListFileInfo = {"OpenListFile", {1}, funcArgCounts(0, 0), openListFile, 0, {}};
FuncDef openListFileDef(openListFileInfo);
FuncInfo getSimulationErrorsInfo = {"GetSimulationErrors", {3}, funcArgCounts(0, 0), getSimulationErrors, 256, {}};
FuncDef getSimulationErrorsDef(getSimulationErrorsInfo);
FuncInfo getSimulatorEventsInfo = {"GetSimulatorEvents", {3}, funcArgCounts(0, 0), getSimulatorEvents, 256, {}};
FuncDef getSimulatorEventsDef(getSimulatorEventsInfo);

}  // namespace
