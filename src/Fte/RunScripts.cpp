// Script lines of the netlist for run control, and the GetMerits and
// GetCurrentStepValue script functions.
#include "Fte/RunScripts.h"

#include "Ckt/CktErrors.h"
#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "analysis/JobRunner.h"
#include "output/FrontEndBlocks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/FuncDef.h"

namespace {

// Messages of a post-process script: errors go to the circuit's error list,
// everything else is dropped.
class CircuitMessageHandler : public MessageHandler {
public:
    explicit CircuitMessageHandler(CktCircuit* circuit) : circuit_(circuit) {}
    void emitText(int kind, const char* text) override {
        if (kind == Error && circuit_ && text) ckt_AddError(circuit_, "%s", text);
    }

private:
    CktCircuit* circuit_;
};

int getMeritsFunction(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    std::vector<std::string> merits;
    fte_GetMerits(merits);
    if (merits.empty()) return 0;
    char** slots = result.makeString(static_cast<int>(merits.size()));
    for (size_t i = 0; i < merits.size(); ++i) slots[i] = JString(merits[i].c_str()).detach();
    return 0;
}

FuncInfo getMeritsInfo = {"GetMerits", {0}, funcArgCounts(0, 0), getMeritsFunction, 256, {}};
FuncDef getMeritsDef(getMeritsInfo);

// The run-level step in progress: its number for run-like sweeps (a step
// script asks it to know which step to set up), else its value.
int getCurrentStepValueFunction(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    double value = 0.0;
    if (circuit && ana_GetCurrentStepValue(circuit, &value)) result.makeReal(1)[0] = value;
    return 0;
}

FuncInfo getCurrentStepValueInfo = {"GetCurrentStepValue", {3}, funcArgCounts(0, 0), getCurrentStepValueFunction,
                                    256, {}};
FuncDef getCurrentStepValueDef(getCurrentStepValueInfo);

}  // namespace

bool fte_QueueUserAnalyses(const NetlistReader& reader, bool local, MessageHandler&) {
    bool any = false;
    for (const NetlistReader::ScriptLine& s : reader.scriptLines()) {
        if (s.kind != NetlistReader::UserAnalysis) continue;
        any = true;
        if (local)
            fte_EnqueueCommand(s.command.c_str());
        else
            fe_RunScript(s.command, "", true);
    }
    return any;
}

void fte_RunPostProcessScripts(const NetlistReader& reader, CktCircuit* circuit, bool local) {
    for (const NetlistReader::ScriptLine& s : reader.scriptLines()) {
        if (s.kind != NetlistReader::PostProcess) continue;
        if (!local) {
            // The front end holds the results: it runs the script, and the
            // run waits for it.
            fe_RunScript(s.command + " /ne", "", false);
            continue;
        }
        CircuitMessageHandler mh(circuit);
        qrl_ParseLine(s.command + " /ne", mh);
    }
}

void fte_GetMerits(std::vector<std::string>& out) {
    if (const NetlistDeck* deck = Simulation::instance().deck()) deck->getMerits(out);
}
