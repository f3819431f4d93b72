// Checking every analysis line of a netlist before the first is run.
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiAnalysis.h"
#include "Ri/RiBuild.h"

namespace {

// True when applying the statement may read the circuit's nodes, devices or
// models: a job that looks names up, a braced value, or a swept parameter
// (whose fixed definition the line's own build adds, so that the device
// lines read differently built for it). The other jobs keep what they are
// given as text, and their numbers read only options and parameters.
bool readsCircuit(const AnalysisStatement& s) {
    static const char* const kNamesOnly[] = {"DCOP", "DC", "TRAN", "AC", "NOISE", "TF"};
    if (std::none_of(std::begin(kNamesOnly), std::end(kNamesOnly), [&](const char* j) { return s.job == j; }))
        return true;
    for (const auto* list : {&s.keywords, &s.sweep})
        for (const AnalysisStatement::Keyword& k : *list) {
            if (k.name == "param") return true;
            for (const std::string& v : k.values)
                if (v.find('{') != std::string::npos) return true;
        }
    return false;
}

}  // namespace

bool NetlistReader::checkAnalysisLines() {
    if (released_) return false;
    if (analysisLines_.empty()) return true;
    // The device lines, the costly part of a build, are built only when a
    // line may read them; each line is built for real later all the same.
    bool devices = false;
    for (const RiLine* l : analysisLines_) {
        AnalysisStatement s;
        std::string err;
        if (ri_ParseAnalysisStatement(l->text, s, err) && readsCircuit(s)) devices = true;
    }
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
        if (devices)
            runPass2(scratch, nullptr);
        else
            runSettingsPass(scratch);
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
