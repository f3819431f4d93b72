// The netlist's script controls: user analyses (.eva, .user_analysis) that a
// run queues as engine commands in place of its own analyses, and
// post-process scripts (.post_process) run before an analysis's `.PRINT`
// results are delivered.
#include "Fte/Simulation.h"

#include <strings.h>

#include "Ckt/CktErrors.h"
#include "Fte/Fte.h"
#include "platform/frandel/Qrl.h"

void FteMessageHandler::emitText(int kind, const char* text) {
    if (kind == Error && circuit_) ckt_AddError(circuit_, "%s", text ? text : "");
}

std::vector<FteScriptLine> fte_GetScriptLines(const NetlistReader& reader) {
    std::vector<FteScriptLine> lines;
    for (const RiLine* l : reader.scriptLines()) {
        const std::string& t = l->text;
        const size_t wordEnd = std::min(t.find_first_of(" \t"), t.size());
        const std::string word = t.substr(0, wordEnd);
        const size_t begin = t.find_first_not_of(" \t", wordEnd);
        const size_t end = t.find_last_not_of(" \t\r");
        const std::string command = begin == std::string::npos ? std::string() : t.substr(begin, end - begin + 1);
        const int kind = strcasecmp(word.c_str(), ".post_process") == 0 ? FteScriptPostProcess : FteScriptUserAnalysis;
        lines.push_back({command, kind});
    }
    return lines;
}

bool fte_QueueUserAnalyses(const NetlistReader& reader, bool local) {
    bool any = false;
    for (const FteScriptLine& l : fte_GetScriptLines(reader)) {
        if (l.kind != FteScriptUserAnalysis) continue;
        any = true;
        // A front end would run it; without one there is nobody to send it to.
        if (local) fte_EnqueueCommand(l.command.c_str());
    }
    return any;
}

void fte_RunPostProcessScripts(const NetlistReader& reader, CktCircuit* circuit, bool local) {
    if (!local) return;  // the front end runs them; no front end is linked
    FteMessageHandler handler(circuit);
    for (const FteScriptLine& l : fte_GetScriptLines(reader))
        if (l.kind == FteScriptPostProcess) qrl_ParseLine(l.command + " /ne", handler, QrlParseOptions());
}
