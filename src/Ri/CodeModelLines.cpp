// Code-model lines (letter A): the instance name, a connection list, the
// model name and, after a word ending in ':' ("params:"), the parameters.
// Each connection of the device's table is a port or, for an array row, a
// bracketed list of ports; "null" leaves one unconnected, "~" inverts an
// event-driven port, and "%type" chooses a port type other than the row's
// default. The ports' records belong to the instance once made.
#include "Ri/CodeModelLines.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktQueries.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DeviceLibraryAbi.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiBuild.h"
#include "Ri/RiLetters.h"
#include "netlist/Subckt.h"
#include "platform/brismol/MessageHandler.h"

namespace {

// The kind follows from a token's first character, so brackets, "%" and "~" stand alone, and other
// text is Word or Null. The empty token that readToken returns at the end of the text is a Word.
enum TokenKind { Open = 0, Close = 1, Percent = 4, Tilde = 5, Word = 6, Null = 7 };

// strchr also finds the terminating zero, so without the test of c a zero character would count as
// blank. Commas, parentheses and "=" separate words just as spaces do: "(a, b)" reads as the words
// a and b.
bool isBlank(char c) { return c && strchr(" \t\n\v\f\r=(),", c) != nullptr; }
bool isSingle(char c) { return c && strchr("[]%~", c) != nullptr; }

// The tokens of a connection text. After each token the cursor stands on
// the next one, so that "nothing left" means the current token is the last.
struct Cursor {
    // A reference, so the string handed in must outlive the cursor.
    const std::string& text;
    size_t pos = 0;
    void skipBlanks() {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
    }
    // The connection text ends with the model name, so callers use this to ask whether the current
    // token is that name, in which case no connection is left to read.
    bool restEmpty() const { return pos >= text.size(); }
};

struct Token {
    int kind = Word;
    std::string text;
};

// Reads one token and moves the cursor past the blanks behind it. For "[a b[2]] mod" the tokens
// are "[", "a", "b[2]", "]" and "mod": the first "]" closes the level opened inside the word, and
// the second finds depth 0 with a space behind it and so ends the word.
Token readToken(Cursor& c, CktCircuit* circuit) {
    c.skipBlanks();
    std::string word;
    const std::string& t = c.text;
    if (c.pos < t.size() && isSingle(t[c.pos])) {
        word = t[c.pos++];
    } else if (c.pos < t.size() && t[c.pos] == '"') {
        // The quotes are dropped, and blanks between them stay in the word. Without a closing
        // quote the word takes the rest of the text.
        const size_t end = t.find('"', c.pos + 1);
        word = t.substr(c.pos + 1, (end == std::string::npos ? t.size() : end) - c.pos - 1);
        c.pos = end == std::string::npos ? t.size() : end + 1;
    } else {
        // Brackets inside a word nest; one of "[]%~" ends the word only when
        // white space or the end follows it and it closes no level of its own.
        int depth = 0;
        while (c.pos < t.size() && !isBlank(t[c.pos])) {
            const char ch = t[c.pos];
            const bool last = c.pos + 1 >= t.size() || isBlank(t[c.pos + 1]);
            if (isSingle(ch) && last && !word.empty() && !(ch == ']' && depth > 0)) break;
            if (ch == '[') ++depth;
            if (ch == ']' && depth > 0) --depth;
            word += ch;
            ++c.pos;
        }
    }
    // This second skip is what makes restEmpty true as soon as the last token has been read, even
    // with trailing blanks.
    c.skipBlanks();
    Token tok;
    tok.text = circuit ? ckt_InternName(circuit, word.c_str()) : word;
    switch (tok.text.empty() ? 0 : tok.text[0]) {
    case '[': tok.kind = Open; break;
    case ']': tok.kind = Close; break;
    case '%': tok.kind = Percent; break;
    case '~': tok.kind = Tilde; break;
    default:
        // Case does not matter, and quotes are already gone, so a node cannot be called "null" or
        // "#null" in a connection list.
        tok.kind = strcasecmp(tok.text.c_str(), "null") == 0 || strcasecmp(tok.text.c_str(), "#null") == 0 ? Null : Word;
    }
    return tok;
}

// The state shared by the helpers during one call of ri_ParseCodeModelConnections. It holds
// references, so it must not outlive that call.
struct ParseContext {
    NetlistDeck& deck;
    CktCircuit* circuit;
    DeviceLineContext& line;
    std::string fullName;
    std::string nodeText;  // what the connections add to the listing
};

void reportError(ParseContext& pc, const char* text) { ri_ReportLineError(*pc.line.line, "%s", text); }

// Maps the word through the subcircuit, if there is one, then finds or creates the node and
// returns its number. The mapped name goes into the listing and the ground count before the
// lookup, so it stays there when the lookup fails; the result is then an error on the deck and,
// with no node, 0.
int analogNode(ParseContext& pc, const std::string& word, const std::string& terminal) {
    const SubcktContext* ctx = pc.line.context;
    const std::string name =
        ctx ? ctx->mapNode(word.c_str(), pc.fullName.c_str(), terminal.c_str(), &pc.deck.subcktSink()).str() : word;
    pc.nodeText += " " + name;
    if (name == "0") ++pc.deck.groundCount;
    CktNode* node = nullptr;
    const int rc = ckt_FindOrCreateNode(pc.circuit, pc.deck.internString(name), "", &node);
    if (rc) pc.deck.addError("%s", net_ErrorCodeMessage(rc).c_str());
    return node ? node->number : 0;
}

// Gives the mapped name only. No node is made here; parsePort passes the name to
// ckt_BindInstancePorts for that.
const char* eventNode(ParseContext& pc, const std::string& word) {
    const SubcktContext* ctx = pc.line.context;
    const std::string name = ctx ? ctx->mapNode(word.c_str()).str() : word;
    pc.nodeText += " " + name;
    return pc.deck.internString(name);
}

// The word names an instance, not a node, so it goes through qualifyName, the same call that
// ri_CreateCodeModelInstance uses for the name of the instance it makes.
const char* sourceName(ParseContext& pc, const std::string& word) {
    const SubcktContext* ctx = pc.line.context;
    const std::string name = ctx ? ctx->qualifyName(word.c_str()).str() : word;
    pc.nodeText += " " + name;
    return pc.deck.internString(name);
}

// Ports of these types read two node words, first posNode and then negNode.
bool isDifferential(int type) { return type == 1 || type == 3 || type == 6 || type == 8; }
// Ports of these types are bound by name instead of getting node numbers, and they alone accept
// "~".
bool isEvent(int type) { return type == 9 || type == 10; }

// "%" was read and `t` is the type word. On success `t` is the token after it.
bool parsePortType(ParseContext& pc, Cursor& c, Token& t, int& type, const char*& typeName,
                   const CodeModelConnInfo& row) {
    // A type word that is the last token is really the model name, so no node can follow it.
    if (c.restEmpty()) {
        reportError(pc, "Missing connections on A device");
        return false;
    }
    if (t.kind != Word) {
        reportError(pc, "Invalid port type specifier");
        return false;
    }
    // Copied because the next line overwrites t. Reading ahead before the search leaves t already
    // on the following token when a match returns.
    const std::string word = t.text;
    t = readToken(c, pc.circuit);
    // allowedTypeNames and allowedTypes run in parallel, so index k links a name to its number. A
    // null name is skipped.
    for (int k = 0; k < row.numAllowedTypes; ++k)
        if (row.allowedTypeNames && row.allowedTypeNames[k] && strcasecmp(row.allowedTypeNames[k], word.c_str()) == 0) {
            type = row.allowedTypes[k];
            // Interned because the port keeps this pointer, while word ends with this function.
            typeName = pc.deck.internString(word);
            return true;
        }
    reportError(pc, "Port type is invalid");
    return false;
}

// On entry t is the port's first token; on success it is the token after the port. The type and
// its name come by value, so a "%type" inside the brackets of an array changes this port and not
// its neighbours. Ports must be added in order from index 0, since the count is set to portIndex +
// 1.
bool parsePort(ParseContext& pc, GENinstance* inst, Cursor& c, Token& t, int type, const char* typeName,
               const CodeModelConnInfo& row, CodeModelConn& conn, int connIndex, int portIndex) {
    if (t.kind == Percent) {
        t = readToken(c, pc.circuit);
        if (!parsePortType(pc, c, t, type, typeName, row)) return false;
    }
    const SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
    // A device may ask for a larger record than CodeModelPort, never a smaller one: a DEVportSize
    // of 0 or less still gives sizeof(CodeModelPort). The caller has already checked that the
    // device exists.
    const size_t recordSize = std::max<size_t>(static_cast<size_t>(std::max(dev->DEVportSize, 0)), sizeof(CodeModelPort));
    // The result goes into a separate pointer, because a failed realloc leaves the old array valid
    // and conn.ports must still reach the records in it. Memory from realloc and calloc has to be
    // released with free.
    auto** grown = static_cast<CodeModelPort**>(
        std::realloc(conn.ports, static_cast<size_t>(portIndex + 1) * sizeof(CodeModelPort*)));
    if (!grown) {
        pc.deck.addError("%s", net_ErrorCodeMessage(E_NOMEM).c_str());
        return false;
    }
    conn.ports = grown;
    // Zeroed memory gives the defaults: not inverted, not null, node numbers 0 and no source name.
    // The code below sets just what applies to the port's type.
    auto* port = static_cast<CodeModelPort*>(std::calloc(1, recordSize));
    conn.ports[portIndex] = port;
    if (!port) {
        pc.deck.addError("%s", net_ErrorCodeMessage(E_NOMEM).c_str());
        return false;
    }
    // Counted at once, so that the device frees every record made.
    conn.portCount = portIndex + 1;
    port->type = type;
    port->typeName = typeName;
    if (t.kind == Tilde) {
        if (!isEvent(type)) {
            reportError(pc, "Tilde not allowed on analog nodes");
            return false;
        }
        port->inverted = 1;
        t = readToken(c, pc.circuit);
        // After "~" a node must follow, and behind it at least the model name. In "~ mod" the
        // token now read is the model name itself, so the port is missing.
        if (c.restEmpty()) {
            reportError(pc, "Too few ports in connection");
            return false;
        }
    }
    if (t.kind == Null) {
        if (!row.nullAllowed) {
            reportError(pc, "NULL connection found where not allowed");
            return false;
        }
        // A null port keeps its record and counts towards the connection's ports. For a scalar
        // connection this is reached by "%type null" or "~null"; a plain "null" is handled by the
        // caller, which marks the whole connection instead.
        port->isNull = 1;
        t = readToken(c, pc.circuit);
        return true;
    }
    if (t.kind != Word) {
        reportError(pc, "Expected node/instance identifier");
        return false;
    }
    // The type comes from the device's own table and not from the line, so a bad value is reported
    // as an internal error.
    if (type > 10 || type < 0) {
        internal_error("Error found in module %s, line %d", "Ri/CodeModelLines", __LINE__);
        return false;
    }
    // Each port of an array has a terminal of its own: the connection's
    // name and the port's index.
    std::string terminal = row.name ? row.name : "";
    if (row.isArray) terminal += std::to_string(portIndex);
    if (isEvent(type)) {
        // The record is already in conn.ports and counted when the binding call receives its
        // connection and port index.
        const char* node = eventNode(pc, t.text);
        if (!ckt_BindInstancePorts(pc.circuit, inst, node, connIndex, portIndex, typeName)) {
            ri_TakeCircuitErrors(pc.deck);
            return false;
        }
    } else if (type == 4) {
        // Such a port refers to a source by name, so both node numbers stay 0.
        port->sourceName = sourceName(pc, t.text);
    } else {
        // For a connection named "in", port 2 of an array has the terminal "in2", or "in2p" and
        // "in2n" when it is differential. A scalar one has "in", or "inp" and "inn".
        port->posNode = analogNode(pc, t.text, isDifferential(type) ? terminal + "p" : terminal);
    }
    t = readToken(c, pc.circuit);
    if (isDifferential(type)) {
        // If t is the last token it is the model name. With "a mod" the second node is missing,
        // and this test keeps "mod" from being taken as one.
        if (c.restEmpty() || t.kind != Word) {
            reportError(pc, "Expected node identifier");
            return false;
        }
        port->negNode = analogNode(pc, t.text, terminal + "n");
        t = readToken(c, pc.circuit);
    } else if (!isEvent(type) && type != 4) {
        // A single-ended port is measured against ground. Going through analogNode also puts the
        // "0" into the listing and counts it, so outside a subcircuit the port "a" is listed as "
        // a 0".
        port->negNode = analogNode(pc, "0", "");
    }
    return true;
}

}  // namespace

// Walks the device's table and the tokens together. The text must still end with the model name,
// as the end-of-text tests depend on it. At the top of each round t is the first token of the next
// connection. An error ends the walk, and ports made until then stay with the instance.
void ri_ParseCodeModelConnections(DeviceLineContext& line, const std::string& fullName, const std::string& text,
                                  GENinstance* inst, std::string& nodeText) {
    NetlistDeck& deck = *line.deck;
    ParseContext pc{deck, deck.circuit(), line, fullName, {}};
    // Hands the listing text over on every return, early ones included. It is declared after pc
    // and therefore destroyed before it, while pc.nodeText still exists.
    struct Listed {
        ParseContext& pc;
        std::string& out;
        ~Listed() { out = pc.nodeText; }
    } listed{pc, nodeText};
    const int type = ckt_InstanceType(inst);
    const SPICEdev* dev = dev_IsValidDeviceType(type) ? dev_GetDevice(type) : nullptr;
    // The instance must have one entry here for each of the device's numConnections rows, since
    // the loops index both with i.
    auto* connections = reinterpret_cast<CodeModelInstance*>(inst)->connections;
    if (!dev || dev->DEVpublic.numConnections <= 0 || !dev->DEVpublic.connections || !connections) {
        reportError(pc, "Invalid model type");
        return;
    }
    const auto* rows = static_cast<const CodeModelConnInfo*>(dev->DEVpublic.connections);
    const int count = dev->DEVpublic.numConnections;
    Cursor c{text};
    Token t = readToken(c, pc.circuit);
    for (int i = 0; i < count; ++i) {
        const CodeModelConnInfo& row = rows[i];
        CodeModelConn& conn = connections[i];
        if (!conn.name) conn.name = row.name;
        // With two connections and the text "a mod", the second round finds t on "mod" and nothing
        // behind it, so the connection is missing.
        if (c.restEmpty()) {
            reportError(pc, "Missing connections on XSPICE device");
            return;
        }
        int portType = row.defaultPortType;
        const char* typeName = row.defaultPortTypeName;
        if (t.kind == Null) {
            if (!row.nullAllowed) {
                reportError(pc, "NULL connection found where not allowed");
                return;
            }
            conn.isNull = 1;
            conn.portCount = 0;
            t = readToken(c, pc.circuit);
            continue;
        }
        conn.isNull = 0;
        if (!row.isArray) {
            if (t.kind == Open) {
                reportError(pc, "Scalar connection expected, '[' found");
                return;
            }
            if (t.kind == Close) {
                reportError(pc, "Unexpected ']'");
                return;
            }
            if (!parsePort(pc, inst, c, t, portType, typeName, row, conn, i, 0)) return;
            conn.portCount = 1;
            continue;
        }
        // A "%type" before the bracket changes portType itself and so becomes the default for all
        // ports of this array.
        if (t.kind == Percent) {
            t = readToken(c, pc.circuit);
            if (!parsePortType(pc, c, t, portType, typeName, row)) return;
        }
        if (t.kind != Open) {
            reportError(pc, "Missing '['. An array connection was expected");
            return;
        }
        t = readToken(c, pc.circuit);
        int ports = 0;
        if (t.kind != Close) {
            // The loop also ends when t reaches the last token. For "[a b mod" it reads a and b,
            // stops with t on "mod", and the test below reports the missing bracket.
            while (!c.restEmpty()) {
                if (t.kind == Open) {
                    reportError(pc, "Unexpected '['. Arrays of arrays not allowed");
                    return;
                }
                if (!parsePort(pc, inst, c, t, portType, typeName, row, conn, i, ports)) return;
                ++ports;
                if (t.kind == Close) break;
            }
        }
        if (c.restEmpty()) {
            reportError(pc, "Missing ']' in array connection");
            return;
        }
        t = readToken(c, pc.circuit);
        if (ports == 0) {
            reportError(pc, "Array connection must have at least one port");
            return;
        }
        conn.portCount = ports;
    }
    // Counts are checked after the whole text has been read, so a syntax error is reported ahead
    // of them. The bounds are inclusive: a lower bound of 2 rejects one port and accepts two.
    for (int i = 0; i < count; ++i) {
        const CodeModelConnInfo& row = rows[i];
        const CodeModelConn& conn = connections[i];
        if (conn.isNull && !row.nullAllowed) {
            reportError(pc, "NULL connection found where not allowed");
            return;
        }
        if (row.hasLowerBound && conn.portCount < row.lowerBound) {
            reportError(pc, "Too few ports in connection");
            return;
        }
        if (row.hasUpperBound && conn.portCount > row.upperBound) {
            reportError(pc, "Too many ports in connection");
            return;
        }
    }
}

// Splits the line into name, connections, model and parameters, then creates the instance and
// fills it. Failures before ckt_CreateInstance leave no instance behind; a later one returns false
// although the instance exists.
bool ri_CreateCodeModelInstance(DeviceLineContext& d) {
    NetlistDeck& deck = *d.deck;
    RiLine& line = *d.line;
    if (!ri_FindLetterRecord(line.token)) return false;
    const std::string text(line.text.view());
    // The instance name: the first word.
    size_t at = 0;
    auto blank = [](char ch) { return ch && strchr(" =(),\t", ch) != nullptr; };
    while (at < text.size() && blank(text[at])) ++at;
    const size_t nameStart = at;
    while (at < text.size() && !blank(text[at])) ++at;
    const std::string name = text.substr(nameStart, at - nameStart);
    const std::string fullName = d.context ? d.context->qualifyName(name.c_str()).str() : name;
    const size_t connStart = at;

    // Words up to the one ending in ':'; the last of them names the model.
    size_t connEnd = text.size(), paramStart = text.size();
    // For "a1 [x y] out gm params: k=2" the scan ends with last as "gm", the connection text as "
    // [x y] out gm " and the parameters as " k=2". Without a word ending in ":" the connection
    // text runs to the end and the parameters are empty.
    std::string last;
    bool lastIsWord = false;
    while (at < text.size()) {
        while (at < text.size() && blank(text[at])) ++at;
        if (at >= text.size()) break;
        if (text[at] == '[' || text[at] == ']' || text[at] == '%' || text[at] == '~') {
            last.assign(1, text[at++]);
            lastIsWord = false;
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !blank(text[at]) && !strchr("[]%~", text[at])) ++at;
        const std::string word = text.substr(start, at - start);
        if (!word.empty() && word.back() == ':') {
            connEnd = start;
            paramStart = at;
            break;
        }
        last = word;
        lastIsWord = true;
    }
    // A line that ends in a bracket, such as "a1 [x y]", has no model name, even though words came
    // earlier.
    if (!lastIsWord || last.empty()) {
        ri_ReportLineError(line, "Missing model name");
        return false;
    }
    int type = -1;
    GENmodel* model = nullptr;
    const int rc = ri_ResolveModel(d, last, &type, &model);
    // No message is added here for this result, unlike the next case.
    if (rc == 1) return false;
    if (rc == 2 || !model) {
        deck.addError("Cannot find definition for model '%s'", last.c_str());
        return false;
    }
    GENinstance* inst = nullptr;
    // The instance has to exist before the connections are read, because parsePort attaches its
    // records to it.
    const int code = ckt_CreateInstance(deck.circuit(), model, &inst, fullName.c_str(), 0);
    if (code == E_EXISTS) {
        ri_ReportLineError(line, "An instance of that name already exists");
        return false;
    }
    if (code || !inst) {
        ri_ReportLineError(line, "%s", net_ErrorCodeMessage(code).c_str());
        return false;
    }
    if (d.hidden && inst->hostData) inst->hostData->hidden = 1;
    // Kept aside because the listing is put together again below, with the instance name and the
    // nodes in front of what it held.
    const std::string modelPart = d.listing;
    std::string nodeText;
    ri_ParseCodeModelConnections(d, fullName, text.substr(connStart, connEnd - connStart), inst, nodeText);
    d.listing = fullName + nodeText + modelPart;
    // The parameters are applied whatever the connections said.
    ri_SetInstanceParameters(d, inst, ckt_InstanceType(inst), text.substr(paramStart));
    return !line.hasError;
}
