// The safe-operating-area script functions of the current circuit:
//   GetSoaResults          one record per failure: 'label';from;to;over|under;limit
//   GetSoaMaxMinResults    one record per check: label;min;x at min;max;x at max;mean;violation|clear
//   GetSoaDefinitions      one record per check: label;min;max;x-window;derating;Peak|Mean|Rms
//   GetSoaOverloadResults(["ignorewindow"], ["derated"])  one ratio per check
// and the route of results written as messages (soaOutput "msg").
#include <strings.h>

#include <string>
#include <vector>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "monitor/Soa.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/FuncDef.h"

namespace {

int answerTexts(FuncResult& result, const std::vector<std::string>& texts) {
    if (texts.empty()) return 0;
    char** slots = result.makeString(static_cast<int>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) slots[i] = JString(texts[i].c_str()).detach();
    return 0;
}

template <int (*list)(CktCircuit*, std::vector<std::string>&)>
int textsFunction(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    std::vector<std::string> texts;
    texts.reserve(100);
    list(circuit, texts);
    return answerTexts(result, texts);
}

int getSoaOverloadResults(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    bool ignoreWindow = false, derated = false;
    const char* const* words = args.stringData(0);
    for (int i = args.length(0) - 1; words && i >= 0; --i) {
        if (!words[i]) continue;
        if (strcasecmp(words[i], "ignorewindow") == 0) ignoreWindow = true;
        if (strcasecmp(words[i], "derated") == 0) derated = true;
    }
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    std::vector<double> values;
    values.reserve(100);
    soa_GetOverloadResults(circuit, values, ignoreWindow, derated);
    if (values.empty()) return 0;
    double* slots = result.makeReal(static_cast<int>(values.size()), RESULT_ALLOC_DEFAULT, -1);
    for (size_t i = 0; i < values.size(); ++i) slots[i] = values[i];
    return 0;
}

FuncInfo getSoaResultsInfo = {"GetSoaResults", {3}, funcArgCounts(0, 0), textsFunction<soa_GetResults>, 256, {}};
FuncInfo getSoaMaxMinResultsInfo = {
    "GetSoaMaxMinResults", {3}, funcArgCounts(0, 0), textsFunction<soa_GetMaxMinResults>, 256, {}};
FuncInfo getSoaDefinitionsInfo = {
    "GetSoaDefinitions", {3}, funcArgCounts(0, 0), textsFunction<soa_GetDefinitions>, 256, {}};
FuncInfo getSoaOverloadResultsInfo = {
    "GetSoaOverloadResults", {FUNC_ARG_STRING}, funcArgCounts(0, 1), getSoaOverloadResults, 256, {}};
FuncDef getSoaResultsDef(getSoaResultsInfo);
FuncDef getSoaMaxMinResultsDef(getSoaMaxMinResultsInfo);
FuncDef getSoaDefinitionsDef(getSoaDefinitionsInfo);
FuncDef getSoaOverloadResultsDef(getSoaOverloadResultsInfo);

// Results recorded as they happen go the way of the run's other messages.
struct InstallSoaMessageRoute {
    InstallSoaMessageRoute() {
        soa_SetMessageRoute([](const char* text) {
            fte_GetShellServices().defaultMessageHandler().output(MessageHandler::Info, text);
        });
    }
} installSoaMessageRoute;

}  // namespace
