// Checking every analysis line of a netlist before the first is run.
#include <memory>
#include <vector>

#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiAnalysis.h"
#include "Ri/RiBuild.h"

bool NetlistReader::checkAnalysisLines() {
    if (analysisLines_.empty()) return true;
    // The lines are applied as copies: the scratch circuit's jobs refer to
    // them, and only errors are carried back (each line is built for real
    // later, with its warnings).
    std::vector<RiLine> copies;
    copies.reserve(analysisLines_.size());
    for (const RiLine* l : analysisLines_) copies.push_back(*l);
    bool ok = true;
    {
        NetlistDeck scratch(title_, estimateSize());
        if (!scratch.circuit()) return true;
        // The scratch build leaves the lines as it found them: a line it
        // marked as failed would be skipped by the real build, and the
        // messages of the scratch deck about it, dropped with that deck,
        // would be listed nowhere. The line messages it added stay; the real
        // build gives each once.
        std::vector<RiLine*> unmarked;
        for (RiLine* l : all_)
            if (!l->hasError) unmarked.push_back(l);
        runPass2(scratch, nullptr);
        for (RiLine* l : unmarked) l->hasError = false;
        ri_TakeCircuitErrors(scratch);
        for (RiLine& copy : copies) {
            AnalysisStatement s;
            std::string err;
            if (!ri_ParseAnalysisStatement(copy.text, s, err))
                ri_ReportLineError(copy, "%s", err.c_str());
            else
                ri_ApplyAnalysisStatement(s, copy, scratch);
        }
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        if (!copies[i].hasError) continue;
        ok = false;
        RiLine& line = *analysisLines_[i];
        line.hasError = true;
        // Each message once: the line may carry some of them already.
        size_t at = 0;
        const std::string& m = copies[i].message;
        while (at < m.size()) {
            size_t end = m.find('\n', at);
            if (end == std::string::npos) end = m.size();
            const std::string text = m.substr(at, end - at);
            at = end + 1;
            if (text.rfind("*** ERROR *** ", 0) == 0 && line.message.find(text) == std::string::npos) {
                if (!line.message.empty()) line.message += '\n';
                line.message += text;
            }
        }
    }
    return ok;
}
