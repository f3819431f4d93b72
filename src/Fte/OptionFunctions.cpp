// Script functions over the circuit options and the run statistics:
//
//   GetSimulatorOption(keyword)           one text, empty for an unknown
//       keyword or without a circuit
//   GetSimulatorOptions(["default"|"type"]) keywords, defaults or type
//       names, one per option row, entry i of each for the same row
//   GetNonDefaultOptions                  keywords whose value differs
//   GetSimulatorStats                     32 reals, zeros without a circuit
//   GetDeviceStats                        "name Tload=t Count=n ByteCount=b"
#include <strings.h>

#include <cstdio>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "Fte/ScriptResults.h"
#include "Fte/Simulation.h"
#include "analysis/EventLog.h"

namespace {

// Formats one option's value by its kind. A null circuit or keyword, an unknown option and a value
// that cannot be read all give the same empty text, so a caller cannot tell them apart.
std::string optionText(CktCircuit* circuit, const char* keyword) {
    OptionDef row;
    ParamValue value;
    // The order matters: the lookup fills the row that the query for the value then uses.
    if (!circuit || !keyword || !ckt_FindOptionDef(keyword, row) || !ckt_AskOption(circuit, row, value)) return "";
    char buffer[64];
    switch (row.kind()) {
    case kOptString: return value.scalar.text ? value.scalar.text : "";
    // Fifteen significant digits without trailing zeros, so 0.1 prints as "0.1" and not with its
    // binary rounding error.
    case kOptReal: std::snprintf(buffer, sizeof buffer, "%.15g", value.scalar.real); return buffer;
    case kOptInteger: std::snprintf(buffer, sizeof buffer, "%d", value.scalar.integer); return buffer;
    case kOptFlag: return value.scalar.integer ? "True" : "False";
    default: return "";
    }
}

int getSimulatorOption(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const std::string text = optionText(Simulation::instance().circuit(), fte_ArgText(args, 0).c_str());
    // Detached so that the text outlives the temporary JString; the result slot holds the pointer
    // from here on.
    result.makeString(1)[0] = JString(text.c_str()).detach();
    return 0;
}

int getSimulatorOptions(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const std::string word = fte_ArgText(args, 0);
    // Both words match in any case; any other text, the empty one included, selects mode 1, the
    // keywords.
    const int mode = strcasecmp(word.c_str(), "default") == 0 ? 0 : strcasecmp(word.c_str(), "type") == 0 ? 2 : 1;
    StringList list;
    ckt_ListOptions(mode, list);
    // An empty list leaves the result as it was passed in, and the call still succeeds.
    if (list.count > 0) fte_FillString(list, result);
    return 0;
}

int getNonDefaultOptions(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    // Without a circuit there is nothing to compare with the defaults: the result stays untouched
    // and this is no error.
    if (!circuit) return 0;
    StringList list;
    ckt_GetChangedOptions(circuit, list);
    if (list.count > 0) fte_FillString(list, result);
    return 0;
}

int getSimulatorStats(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    // Zeroed first, so that without a circuit the script still receives a full-length vector of
    // zeros.
    double record[kCircuitStatsCount] = {};
    if (CktCircuit* circuit = Simulation::instance().circuit()) ana_GetCircuitStats(circuit, record);
    double* slots = result.makeReal(kCircuitStatsCount, 0, -1);
    for (int i = 0; i < kCircuitStatsCount; ++i) slots[i] = record[i];
    return 0;
}

// Walks the device list twice, once to count the entries for the result's size and once to format
// them. The second walk also frees the list, which this function owns after the call that fills
// it.
int getDeviceStats(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    DeviceStatsEntry* list = nullptr;
    ana_GetDeviceStats(circuit, list);
    int n = 0;
    for (DeviceStatsEntry* e = list; e; e = e->next) ++n;
    // The head is the highest type index: written from the last slot back,
    // slot 0 holds the lowest.
    char** slots = n > 0 ? result.makeString(n) : nullptr;
    // With three entries the head goes to slot 2, the next to slot 1 and the last to slot 0.
    int i = n - 1;
    while (list) {
        DeviceStatsEntry* e = list;
        // The next pointer is taken before the entry is deleted at the end of the pass.
        list = e->next;
        const std::string text = std::string(e->name.c_str()) + " Tload=" + JString(e->loadTime).c_str() +
                                 " Count=" + std::to_string(e->count) +
                                 " ByteCount=" + std::to_string(static_cast<unsigned>(e->byteCount));
        if (slots) slots[i--] = JString(text.c_str()).detach();
        delete e;
    }
    return 0;
}

// Each FuncInfo stands before the FuncDef built from it, because namespace-scope objects of one
// file are initialised in the order of their definitions.
FuncInfo getSimulatorStatsInfo = {"GetSimulatorStats", {3}, funcArgCounts(0, 0), getSimulatorStats, 256, {}};
FuncDef getSimulatorStatsDef(getSimulatorStatsInfo);
FuncInfo getDeviceStatsInfo = {"GetDeviceStats", {3}, funcArgCounts(0, 0), getDeviceStats, 256, {}};
FuncDef getDeviceStatsDef(getDeviceStatsInfo);
// Zero to one argument: the word that picks defaults or types may be left out.
FuncInfo getSimulatorOptionsInfo = {
    "GetSimulatorOptions", {FUNC_ARG_STRING}, funcArgCounts(0, 1), getSimulatorOptions, 256, {}};
FuncDef getSimulatorOptionsDef(getSimulatorOptionsInfo);
FuncInfo getNonDefaultOptionsInfo = {"GetNonDefaultOptions", {3}, funcArgCounts(0, 0), getNonDefaultOptions, 256, {}};
FuncDef getNonDefaultOptionsDef(getNonDefaultOptionsInfo);
// Exactly one argument, the keyword.
FuncInfo getSimulatorOptionInfo = {
    "GetSimulatorOption", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getSimulatorOption, 256, {}};
FuncDef getSimulatorOptionDef(getSimulatorOptionInfo);

}  // namespace
