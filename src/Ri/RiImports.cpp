// Definitions a netlist takes from its libraries (".lib file"), written back
// as netlist lines: the models and subcircuits that its device and X lines
// use, directly or through an imported subcircuit, each once, in library
// order. Protected (encrypted) lines are never written out in the clear.
#include <strings.h>

#include <algorithm>
#include <unordered_set>

#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"

namespace {

bool isModelLine(const RiLine& l) { return l.token == 20; }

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
        if (l->token == 19)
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
    std::unordered_set<std::string> taken;
    for (auto& [k, m] : library.topModels_.models)
        if (!topModels_.models.count(k)) taken.insert(ri_Lower(m->name));
    for (const std::string& name : taken) {
        Imported entry;
        entry.key = name;
        for (RiLine* l : library.topLines_)
            if (isModelLine(*l) && modelNameOf(*l) == name) entry.lines.push_back(l);
        if (!entry.lines.empty()) found.push_back(std::move(entry));
    }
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
    std::vector<std::vector<const RiLine*>> pending{std::vector<const RiLine*>(topLines_.begin(), topLines_.end())};
    for (auto& [k, s] : topSubckts_) {
        bool isImport = false;
        for (const Imported& i : imported_) isImport = isImport || i.subckt == s.get();
        if (isImport) continue;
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
                used.insert(word);
            }
        }
        // What is used now may use more: a subcircuit's lines, a model's base.
        for (const Imported& i : imported_)
            if (used.count(i.key) && walked.insert(i.key).second) pending.push_back(i.lines);
    }
    for (const Imported& i : imported_) {
        if (!used.count(i.key)) continue;
        bool hidden = false;
        for (const RiLine* l : i.lines) hidden = hidden || l->hidden;
        if (hidden) {
            addMessage("*** Warning *** Protected definition '" + i.key + "' is not written with the imported models");
            continue;
        }
        for (const RiLine* l : i.lines) std::fprintf(stream, "%s\n", l->asFirstRead().c_str());
        if (i.subckt) std::fprintf(stream, ".ends %s\n", i.subckt->name.c_str());
    }
}
