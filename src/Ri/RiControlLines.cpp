// Analysis and .OPTIONS lines from outside a netlist, and extra lines read
// into a circuit already built.
#include "Ri/RiControlLines.h"

#include <strings.h>

#include <cstring>

#include "Ckt/ParamExpression.h"
#include "expr/ParseTree.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiAnalysis.h"
#include "Ri/RiBinding.h"
#include "Ri/RiBuild.h"
#include "expr/Variables.h"

namespace {

// The control word: the first word, split at blanks and "(),=".
std::string controlWord(const std::string& text) {
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
    size_t e = b;
    while (e < text.size() && !std::strchr(" \t\n(),=", text[e])) ++e;
    return text.substr(b, e - b);
}

void collect(const RiLine& line, std::string* messages) {
    if (!messages || line.message.empty()) return;
    *messages += line.text + "\n" + line.message.str() + "\n";
}

}  // namespace

bool ri_ApplyControlLines(const std::vector<std::string>& lines, NetlistDeck& deck, std::string* messages) {
    static const std::string kFile = "<control line>";
    bool ok = true;
    int number = 0;
    for (const std::string& text : lines) {
        RiLine line;
        line.text = text;
        line.file = &kFile;
        line.lineNumber = ++number;
        const RiDotCommand* command = ri_FindDotCommand(controlWord(text));
        if (command && command->kind == DotKind::Options) {
            ri_EnterOption(line, deck);
        } else if (command && command->kind == DotKind::Analysis) {
            AnalysisStatement statement;
            std::string err;
            if (!ri_ParseAnalysisStatement(text, statement, err))
                ri_ReportLineError(line, "%s", err.c_str());
            else
                ri_ApplyAnalysisStatement(statement, line, deck);
        } else {
            ri_ReportLineError(line, "Not an analysis or .OPTIONS line");
        }
        if (line.hasError) ok = false;
        collect(line, messages);
    }
    return ok;
}

bool ri_ReadExtraLines(const std::vector<std::string>& lines, const NetlistReader& reader, NetlistDeck& deck,
                       FILE* listFile) {
    if (lines.empty()) return true;
    // They read the netlist's models and definitions, whose lines are gone.
    if (reader.linesReleased()) {
        deck.addError("%s", NetlistReader::kLinesReleased);
        return false;
    }
    NetlistReader extra;
    extra.setOuterScope(&reader);
    extra.readStringList(lines, "<extra lines>");
    bool ok = extra.endPass1();
    // Analysis lines among them have no card to run with: the build's
    // card stays the one of the netlist, and they say so.
    for (const RiLine* l : extra.analysisLines())
        deck.addWarning("Analysis line '%s' among extra netlist lines is not run", l->text.c_str());
    ok = extra.runPass2(deck, nullptr) && ok;
    ri_TakeCircuitErrors(deck);
    CktCircuit* c = deck.circuit();
    if (!expr_EvaluateParameters(c, kClassNone, kClassSweep, nullptr)) ok = false;
    if (!expr_EvaluateModelParams(c, kClassNone, kClassSweep, nullptr)) ok = false;
    if (!expr_EvaluateInstanceParams(c, kClassNone, kClassSweep, nullptr)) ok = false;
    // What the evaluations could not do is in the circuit's list.
    ri_TakeCircuitErrors(deck);
    const std::string text = extra.messageText();
    if (!text.empty() && listFile) std::fprintf(listFile, "\n%s", text.c_str());
    if (extra.hasErrors()) {
        // The lines die with this reader: their errors live on in the deck.
        deck.addError("Errors in extra netlist lines:\n%s", text.c_str());
        ok = false;
    }
    return ok && deck.errorCount() == 0;
}
