// Definitions a netlist takes from its libraries (".lib file"), written back
// as netlist lines: the models and subcircuits that its device and X lines
// use, directly or through an imported subcircuit, each once, in library
// order. Protected (encrypted) lines are never written out in the clear.
#include <strings.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"

namespace {

bool isModelLine(const RiLine& l) { return l.token == TokModel; }

std::string modelNameOf(const RiLine& l) {
    const std::vector<std::string> w = ri_SplitWords(l.text);
    if (w.size() < 2) return std::string();
    return ri_Lower(w[1].substr(0, w[1].find('.')));
}

// Every line of a definition in file order: a nested definition's lines sit
// in its own body, after its header line in the parent's.
void linesOf(const SubcktDef& def, std::vector<const RiLine*>& out) {
    if (def.line) out.push_back(def.line);
    for (const RiLine* l : def.lines) {
        const SubcktDef* child = nullptr;
        if (l->token == TokSubckt)
            for (auto& [k, c] : def.children)
                if (c->line == l) child = c.get();
        if (child)
            linesOf(*child, out);
        else
            out.push_back(l);
    }
}

}  // namespace

void NetlistReader::noteImports(const NetlistReader& library) {
    std::vector<Imported> found;
    std::unordered_map<std::string, size_t> taken;  // model name -> entry
    for (auto& [k, m] : library.topModels_.models)
        if (!topModels_.models.count(k) && !taken.count(ri_Lower(m->name))) {
            taken.emplace(ri_Lower(m->name), found.size());
            found.push_back({ri_Lower(m->name), nullptr, {}});
        }
    // One walk over the library's lines gives every model its lines.
    for (RiLine* l : library.lines()) {
        if (!isModelLine(*l)) continue;
        auto it = taken.find(modelNameOf(*l));
        if (it != taken.end()) found[it->second].lines.push_back(l);
    }
    std::erase_if(found, [](const Imported& i) { return i.lines.empty(); });
    for (auto& [k, s] : library.topSubckts_)
        if (!topSubckts_.count(k)) {
            Imported entry;
            entry.key = k;
            entry.subckt = s.get();
            linesOf(*s, entry.lines);
            found.push_back(std::move(entry));
        }
    // Library order, whatever the order of the tables.
    std::sort(found.begin(), found.end(), [](const Imported& a, const Imported& b) {
        return a.lines.front()->lineNumber < b.lines.front()->lineNumber;
    });
    for (Imported& i : found) imported_.push_back(std::move(i));
}

void NetlistReader::writeImports(FILE* stream) {
    // Names used by a list of lines: every later word of a device line may
    // name a model; an X line names a subcircuit; a model may name its base.
    std::unordered_set<std::string> used, walked;
    std::unordered_set<const SubcktDef*> importedSubckts;
    std::unordered_map<std::string, const Imported*> byName;
    for (const Imported& i : imported_) {
        if (i.subckt) importedSubckts.insert(i.subckt);
        byName.emplace(i.key, &i);
    }
    std::vector<std::vector<const RiLine*>> pending{std::vector<const RiLine*>(lines().begin(), lines().end())};
    for (auto& [k, s] : topSubckts_) {
        if (importedSubckts.count(s.get())) continue;
        std::vector<const RiLine*> lines;
        linesOf(*s, lines);
        pending.push_back(std::move(lines));
    }
    while (!pending.empty()) {
        const std::vector<const RiLine*> lines = std::move(pending.back());
        pending.pop_back();
        for (const RiLine* l : lines) {
            if (!ri_IsDeviceToken(l->token) && !isModelLine(*l)) continue;
            const std::vector<std::string> w = ri_SplitWords(l->text);
            for (size_t i = 1; i < w.size(); ++i) {
                std::string word = ri_Lower(w[i]);
                if (isModelLine(*l) && word.rfind("ako:", 0) == 0) word = word.substr(4);
                // What is used may use more: a subcircuit's lines, a model's base.
                auto it = byName.find(word);
                if (it != byName.end() && walked.insert(word).second) pending.push_back(it->second->lines);
                used.insert(std::move(word));
            }
        }
    }
    for (const Imported& i : imported_) {
        if (!used.count(i.key)) continue;
        bool hidden = false;
        for (const RiLine* l : i.lines) hidden = hidden || l->hidden;
        if (hidden) {
            addMessage("*** Warning *** Protected definition '" + i.key + "' is not written with the imported models");
            continue;
        }
        for (const RiLine* l : i.lines) std::fprintf(stream, "%s\n", l->asFirstRead().data());
        if (i.subckt) std::fprintf(stream, ".ends %s\n", i.subckt->name.c_str());
    }
}
