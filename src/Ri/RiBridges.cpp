// Mixed-mode bridges: the devices between analogue nodes and the event
// nodes of a co-simulator. The co-simulators of the circuit say which
// bridges the circuit needs; each becomes a device line of the code-model
// letter, named with that letter in front of the name the co-simulator
// gave, and is built into the circuit like a line of the netlist at its top
// level. The lines are listed in the list file, so that the devices that
// were not written in the netlist can be found there.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Ckt/ExtSim.h"
#include "Ckt/ParamExpression.h"
#include "expr/ParseTree.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiBinding.h"
#include "Ri/RiBuild.h"
#include "Ri/RiLetters.h"

namespace {

struct BridgeRequests : ExtVudBridgeSink {
    BridgeRequests() { add = collect; }
    static void collect(ExtVudBridgeSink* sink, const char* name, const char* line) {
        static_cast<BridgeRequests*>(sink)->lines.emplace_back(name ? name : "", line ? line : "");
    }
    std::vector<std::pair<std::string, std::string>> lines;
};

// The texts of a line's error messages without their "*** ERROR *** "
// marks.
std::vector<std::string> messagesOf(const RiLine& line) {
    std::vector<std::string> out;
    const std::string m = line.message.str();
    for (size_t at = 0; at < m.size();) {
        size_t end = m.find('\n', at);
        if (end == std::string::npos) end = m.size();
        std::string one = m.substr(at, end - at);
        if (one.rfind("*** ERROR *** ", 0) == 0) one.erase(0, std::strlen("*** ERROR *** "));
        if (!one.empty()) out.push_back(one);
        at = end + 1;
    }
    return out;
}

const std::string& bridgeFileName() {
    static const std::string name = "<mixed-mode bridges>";
    return name;
}

}  // namespace

void NetlistReader::addBridgeDevices(NetlistDeck& deck, FILE* listFile, FILE* importStream) {
    // Bridges use the models of the netlist: there is nothing to import.
    (void)importStream;
    if (released_) {
        deck.addError("%s", kLinesReleased);
        return;
    }
    BridgeRequests requests;
    int count = 0;
    if (!ckt_ExtVudGetBridgeRequests(deck.circuit(), &requests, &count)) {
        deck.addError("A co-simulator failed to give the mixed-mode bridges the circuit needs");
        return;
    }
    if (count == 0 && requests.lines.empty()) return;
    // A count that the descriptions do not match would leave event nodes
    // unconnected, or connect ones nobody asked for.
    if (count != static_cast<int>(requests.lines.size())) {
        deck.addError("The co-simulators ask for %d mixed-mode bridge device%s but describe %d", count,
                      count == 1 ? "" : "s", static_cast<int>(requests.lines.size()));
        return;
    }
    if (listFile) std::fputs("\nMixed-mode bridge devices\n\n", listFile);
    int number = 0;
    for (const auto& [name, rest] : requests.lines) {
        RiLine line;
        line.text = std::string(ri_BridgeLetter()) + name + " " + rest;
        line.token = static_cast<int16_t>(CodeModelTokenId);
        line.file = &bridgeFileName();
        line.lineNumber = ++number;
        if (listFile) std::fprintf(listFile, "%s\n", line.text.c_str());
        // Messages of the bridge carry its place among the bridges and its
        // line as the co-simulator gave it.
        line.setFirstRead(line.text.view());
        NetlistDeck::LineScope scope(deck, &line);
        const std::vector<std::string> words = ri_SplitWords(line.text);
        // Nodes, then the model name, as on a code-model line of the netlist.
        line.nodeCount = ri_FindParamsSeparator(words) - 1;
        if (name.empty()) {
            deck.addError("Missing name of a mixed-mode bridge device");
            continue;
        }
        if (words.size() < 3) {
            deck.addError("Missing nodes. This device must have a minimum of %d terminals", 1);
            continue;
        }
        if (line.nodeCount < 1) {
            deck.addError("Missing model");
            continue;
        }
        // The word that ends the connections ("params:") is no parameter.
        const size_t colonWord = static_cast<size_t>(line.nodeCount) + 2;
        if (colonWord < words.size()) {
            size_t at = 0;
            for (size_t k = 0; k <= colonWord && at != std::string::npos; ++k) {
                at = line.text.find(words[k], at);
                if (at != std::string::npos && k < colonWord) at += words[k].size();
            }
            if (at != std::string::npos) line.text.erase(at, words[colonWord].size());
        }
        if (++deck.instanceCount > deck.instanceLimit) {
            deck.addError("The netlist expands to more than %ld devices and subcircuit instances", deck.instanceLimit);
            return;
        }
        DeviceLineContext d;
        d.deck = &deck;
        d.reader = this;
        d.line = &line;
        const bool made = ri_CreateDeviceInstance(d);
        ri_TakeCircuitErrors(deck);
        // The line dies here: its messages live on in the deck.
        for (const std::string& message : messagesOf(line)) deck.addError("%s", message.c_str());
        if (made && deck.keepListing) {
            deck.expandedListing.push_back(d.listing);
            if (!d.modelText.empty()) deck.expandedListing.push_back(d.modelText);
        }
    }
    // Expressions among the bridges' parameters are evaluated like those of
    // the netlist's own devices.
    expr_EvaluateInstanceParams(deck.circuit(), kClassNone, kClassSweep, nullptr);
    ri_TakeCircuitErrors(deck);
}
