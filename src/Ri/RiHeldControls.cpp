// Controls that pass one only stores for run control:
//
//   .MERIT name expression       (or name=expression) a figure of merit;
//                                the deck gives "name=expression"
//   .EVA command                 a user-analysis script line (kind 1)
//   .USER_ANALYSIS command       the same
//   .POST_PROCESS command        a script run after each analysis output
//                                (kind 3)
//
// and the simulator sections:
//
//   .SIMULATOR name              the lines up to the next .SIMULATOR line
//                                are read only when the name is "halvern"
//                                or "native" (any case); "all", "default"
//                                or no name end the section
#include <strings.h>

#include <algorithm>

#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"
#include "netlist/LineClassifier.h"

namespace {

// The text after the control word, without surrounding blanks.
std::string afterControlWord(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t e = text.size();
    while (e > i && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(i, e - i);
}

std::string controlWord(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t e = i;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t') ++e;
    return text.substr(i, e - i);
}

}  // namespace

bool ri_SplitMerit(const std::string& text, std::string& name, std::string& expression) {
    const std::string rest = afterControlWord(text);
    size_t e = 0;
    while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t' && rest[e] != '=') ++e;
    name = rest.substr(0, e);
    while (e < rest.size() && (rest[e] == ' ' || rest[e] == '\t')) ++e;
    if (e < rest.size() && rest[e] == '=') ++e;
    while (e < rest.size() && (rest[e] == ' ' || rest[e] == '\t')) ++e;
    expression = rest.substr(e);
    return !name.empty() && !expression.empty();
}

bool NetlistReader::takeSimulatorSection(RiLine& line, int token) {
    if (token == TokSimulator) {
        line.token = kTokenComment;
        const std::string name = afterControlWord(line.text);
        const bool ends =
            name.empty() || strcasecmp(name.c_str(), "all") == 0 || strcasecmp(name.c_str(), "default") == 0;
        const bool ours = strcasecmp(name.c_str(), "halvern") == 0 || strcasecmp(name.c_str(), "native") == 0;
        otherSimulator_ = !ends && !ours;
        return true;
    }
    if (!otherSimulator_) return false;
    // Another simulator's text: what the line source made of it as our
    // netlist does not hold.
    line.token = kTokenComment;
    line.message.clear();
    line.hasError = false;
    return true;
}

bool NetlistReader::readHeldControl(RiLine& line, DotKind kind) {
    const std::string word = controlWord(line.text);
    if (!openDefs_.empty()) {
        ri_ReportLineError(line, "'%s' inside subcircuit definition", ri_Lower(word).c_str());
        return true;
    }
    if (kind == DotKind::Merit) {
        std::string name, expression;
        if (!ri_SplitMerit(line.text, name, expression)) {
            ri_ReportLineError(line, name.empty() ? "Missing name of merit" : "Missing expression for merit '%s'",
                               name.c_str());
            return true;
        }
        meritLines_.push_back(&line);
        return true;
    }
    if (kind == DotKind::Script) {
        const std::string command = afterControlWord(line.text);
        if (command.empty()) {
            ri_ReportLineError(line, "Missing script command after '%s'", ri_Lower(word).c_str());
            return true;
        }
        const int scriptKind = strcasecmp(word.c_str(), ".post_process") == 0 ? PostProcess : UserAnalysis;
        scriptLines_.push_back({command, scriptKind});
        return true;
    }
    return false;
}

void ri_ApplyHeldControls(const NetlistReader& reader, NetlistDeck& deck) {
    // A deck may be given lines of a second reader (the dummy resistor,
    // extra lines): what it holds already stays, nothing comes twice.
    deck.addEmbeddedFiles(reader.embeddedFiles());
    if (deck.dataFolder.empty()) deck.dataFolder = reader.netlistFolder();
    for (const RiLine* l : reader.meritLines()) {
        std::string name, expression;
        if (!ri_SplitMerit(l->text, name, expression)) continue;
        const std::string merit = name + "=" + expression;
        if (std::find(deck.merits.begin(), deck.merits.end(), merit) == deck.merits.end()) deck.merits.push_back(merit);
    }
}
