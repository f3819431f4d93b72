// Script lines of the netlist for run control.
#include "Fte/RunScripts.h"

#include "Ckt/CktErrors.h"
#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "analysis/JobRunner.h"
#include "output/FrontEndBlocks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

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
