// Reading and building a netlist into a circuit.
#include "Ri/RiBuild.h"

#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ParamExpression.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "platform/brismol/StringList.h"

// Turns netlist text into a circuit. A reader takes in the lines and ends pass one, the first
// analysis line becomes the card, and pass two fills the deck's circuit before parameter, model
// and instance expressions are evaluated. Reader and deck travel together in one RiBuild. Errors
// the circuit gathers on its own list are moved to the deck, so that the final result and the
// message text include them.
std::string RiBuild::messages() const {
    std::string out = reader ? reader->messageText() : std::string();
    if (deck) {
        for (int i = 0; i < deck->errorCount(); ++i) out += deck->errorListing(size_t(i)) + "\n";
        for (int i = 0; i < deck->warningCount(); ++i) out += deck->warningListing(size_t(i)) + "\n";
    }
    return out;
}

void ri_TakeCircuitErrors(NetlistDeck& deck) {
    CktCircuit* c = deck.circuit();
    if (!c || !ckt_HasErrors(c)) return;
    StringList list;
    ckt_GetErrors(c, list);
    // The copy is oldest first, the order the deck keeps them in.
    for (StringListNode* n = list.head; n; n = n->next) deck.addError("%s", n->text.c_str());
    // Emptying the list lets this run after each build step: without it, a second call would add
    // the same errors to the deck again.
    ckt_ClearErrors(c);
}

void ri_AddDummyResistor(NetlistReader& reader, NetlistDeck& deck) {
    if (ckt_GetNodeCount(deck.circuit()) >= 2) return;
    static const std::vector<std::string> kDummy = {"R1 R1#DummyNode 0 1k"};
    // A reader of its own keeps the dummy line out of the netlist's lines, while pass two still
    // builds into the same deck.
    NetlistReader scratch;
    scratch.readStringList(kDummy, "<dummy>", false, false);
    scratch.endPass1();
    (void)reader;
    scratch.runPass2(deck, nullptr);
}

bool ri_BuildDeck(RiBuild& b, const RiLine* card, bool newDeck) {
    // Without newDeck an existing deck is kept and built into further; when there is none, one is
    // made anyway.
    if (newDeck || !b.deck) b.deck = std::make_unique<NetlistDeck>(b.reader->title(), b.reader->estimateSize());
    if (!b.deck->circuit()) {
        b.ok = false;
        return false;
    }
    // A failure here only clears the flag. The later steps still run, so one build can report
    // errors from several of them.
    bool ok = b.reader->runPass2(*b.deck, card);
    CktCircuit* c = b.deck->circuit();
    ri_TakeCircuitErrors(*b.deck);
    // Parameter values, then the expressions of models and instances; those
    // that follow the solution wait for one.
    if (!expr_EvaluateParameters(c, kClassNone, kClassSweep, nullptr)) ok = false;
    if (!expr_EvaluateModelParams(c, kClassNone, kClassSweep, nullptr)) ok = false;
    if (!expr_EvaluateInstanceParams(c, kClassNone, kClassSweep, nullptr)) ok = false;
    // What the evaluations could not do is in the circuit's list.
    ri_TakeCircuitErrors(*b.deck);
    ri_AddDummyResistor(*b.reader, *b.deck);
    if (b.deck->groundCount < 1 && ckt_GetNodeCount(c) > 1) {
        b.deck->addError("No ground connection found");
        ok = false;
    }
    const char* expandFile = nullptr;
    if (ckt_GetOptionString(c, "expandFile", &expandFile) && expandFile && *expandFile) {
        // Written where the option names it; a relative name is taken
        // beside the netlist.
        std::string path = expandFile;
        // For example, "out.txt" with netlist "/a/b/n.cir" gives "/a/b/out.txt". A netlist name
        // without a slash leaves the option's name as it is.
        if (path[0] != '/' && !b.reader->lines().empty()) {
            const std::string& netlist = b.reader->lines().front()->fileName();
            const size_t slash = netlist.rfind('/');
            if (slash != std::string::npos) path = netlist.substr(0, slash + 1) + path;
        }
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fprintf(f, "%s\n", b.reader->title().c_str());
            for (const std::string& line : b.deck->expandedListing) std::fprintf(f, "%s\n", line.c_str());
            std::fprintf(f, ".end\n");
            std::fclose(f);
        } else {
            b.deck->addError("The file '%s' could not be opened for write.", path.c_str());
            ok = false;
        }
    }
    // Errors held by the deck or reader fail the build even when every step returned true;
    // warnings do not.
    b.ok = ok && b.deck->errorCount() == 0 && !b.reader->hasErrors();
    return b.ok;
}

namespace {
RiBuild finish(RiBuild b) {
    b.reader->endPass1();
    const std::vector<const RiLine*> cards = b.reader->analysisLines();
    // The return value can be dropped because the same result is kept in b.ok.
    ri_BuildDeck(b, cards.empty() ? nullptr : cards.front());
    return b;
}
}  // namespace

RiBuild ri_BuildNetlistFile(const std::string& path) {
    RiBuild b;
    b.reader = std::make_unique<NetlistReader>();
    // An unreadable file returns with ok false and no deck, so callers must test deck before using
    // it.
    if (!b.reader->readFile(path)) return b;
    return finish(std::move(b));
}

RiBuild ri_BuildNetlistLines(const std::vector<std::string>& lines, const std::string& name) {
    RiBuild b;
    b.reader = std::make_unique<NetlistReader>();
    b.reader->readStringList(lines, name, true);
    return finish(std::move(b));
}
