// Pass two: the stored lines into a deck's circuit, in an order that has
// every dependency in place when it is used: options, temperature, .PARAM
// (in dependency order), .FUNC, devices and subcircuit expansion, node
// settings, print and keep entries, then the analysis card.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "expr/ParseTree.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiAnalysis.h"
#include "Ri/CodeModelLines.h"
#include "Ri/RiBinding.h"
#include "Ri/RiBuild.h"
#include "Ri/RiLetters.h"
#include "Ri/RiRevise.h"
#include "Ri/RiSetSoa.h"
#include "platform/brismol/EngNumbers.h"

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// .PRINT items into the vector evaluator's forms: each output variable of
// the item (v(n), v(n1,n2), i(dev) with an optional m, p, db, r or i letter:
// vdb(out), ip(R1)) becomes its operand (":n", ":dev#p"); the rest of the
// text (operators, numbers, functions such as db(v(out)/v(in))) stays.
std::string trimmedText(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool isVectorNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '.';
}

// ":name", quoted where the name holds what the evaluator would read as an
// operator (a node "n-1").
std::string vectorOperand(const std::string& name) {
    const bool plain = std::all_of(name.begin(), name.end(), isVectorNameChar);
    return plain || name.find('\'') != std::string::npos ? ":" + name : "Vec(':" + name + "')";
}

// The operand of output variable `fn(inner)`; empty when it is none.
std::string printOperand(const std::string& fn, const std::string& inner, const NodeTable* nodes) {
    const std::string f = ri_Lower(fn);
    if (f.empty() || (f[0] != 'v' && f[0] != 'i')) return {};
    const std::string suffix = f.substr(1);
    const char* wrap = suffix.empty()   ? ""
                       : suffix == "m"  ? "mag"
                       : suffix == "p"  ? "ph"
                       : suffix == "db" ? "db"
                       : suffix == "r"  ? "re"
                       : suffix == "i"  ? "im"
                                        : nullptr;
    if (!wrap) return {};
    const size_t comma = inner.find(',');
    std::string base;
    if (f[0] == 'v') {
        auto node = [&](const std::string& n) {
            return nodes && !n.empty() ? std::string(nodes->linkTarget(n.c_str())) : n;
        };
        const std::string first = node(trimmedText(inner.substr(0, comma)));
        const std::string second =
            comma == std::string::npos ? std::string() : node(trimmedText(inner.substr(comma + 1)));
        if (first.empty() || (comma != std::string::npos && second.empty())) return {};
        base = comma == std::string::npos ? vectorOperand(first) : vectorOperand(first) + "-" + vectorOperand(second);
        if (comma != std::string::npos && !*wrap) base = "(" + base + ")";  // one operand of the item
    } else {
        // A device's current is its "p" current; a name with "#" (a pin
        // "Q1#c", a subcircuit pin "X1#a") is one already.
        const std::string device = trimmedText(inner);
        if (device.empty() || comma != std::string::npos) return {};
        base = vectorOperand(device + (device.find('#') == std::string::npos ? "#p" : ""));
    }
    return *wrap ? std::string(wrap) + "(" + base + ")" : base;
}

std::string printExpression(const std::string& item, const NodeTable* nodes) {
    std::string out;
    for (size_t p = 0; p < item.size();) {
        const char c = item[p];
        if (c == '\'') {  // a quoted name (Vec('...')) is copied as it stands
            const size_t close = item.find('\'', p + 1);
            const size_t end = close == std::string::npos ? item.size() : close + 1;
            out += item.substr(p, end - p);
            p = end;
            continue;
        }
        if (!isVectorNameChar(c)) {
            out += c;
            ++p;
            continue;
        }
        size_t end = p;
        while (end < item.size() && isVectorNameChar(item[end])) ++end;
        const std::string word = item.substr(p, end - p);
        p = end;
        // An output variable's parentheses hold names only: im(R1) is R1's
        // current magnitude, im(v(out)) the imaginary part of v(out).
        if (p < item.size() && item[p] == '(' && std::isalpha(static_cast<unsigned char>(word[0]))) {
            const size_t close = item.find(')', p);
            const size_t nested = item.find('(', p + 1);
            if (close != std::string::npos && (nested == std::string::npos || nested > close)) {
                const std::string operand = printOperand(word, item.substr(p + 1, close - p - 1), nodes);
                if (!operand.empty()) {
                    out += operand;
                    p = close + 1;
                    continue;
                }
            }
        }
        out += word;
    }
    return out;
}

DotKind kindOf(const RiLine& l) {
    if (l.text.empty() || l.text[0] != '.') return DotKind::None;
    size_t e = 0;
    while (e < l.text.size() && !std::strchr(" \t(),=", l.text[e])) ++e;
    const RiDotCommand* d = ri_FindDotCommand(l.text.substr(0, e));
    return d ? d->kind : DotKind::None;
}

std::string stripValue(std::string v) {
    if (v.size() >= 2 && ((v.front() == '{' && v.back() == '}') || (v.front() == '\'' && v.back() == '\'') ||
                          (v.front() == '"' && v.back() == '"')))
        v = v.substr(1, v.size() - 2);
    return v;
}

// The value text of a parameter definition: braces and quotes removed; a
// value that is one call of an HSPICE distribution ("agauss(1k, 50, 3)")
// becomes the expression of the engine's distributions. False, with the
// reason on the line, when such a call cannot be rewritten.
bool paramValueText(const std::string& raw, RiLine& line, std::string& out) {
    out = stripValue(raw);
    if (out.size() != raw.size()) return true;  // braced or quoted: an expression as written
    size_t e = 0;
    while (e < raw.size() && std::isalpha(static_cast<unsigned char>(raw[e]))) ++e;
    const std::string fn = raw.substr(0, e);
    if (!(same(fn, "agauss") || same(fn, "gauss") || same(fn, "aunif") || same(fn, "unif"))) return true;
    size_t open = e;
    while (open < raw.size() && (raw[open] == ' ' || raw[open] == '\t')) ++open;
    if (open >= raw.size() || raw[open] != '(' || raw.back() != ')') return true;
    std::vector<std::string> args;
    std::string arg;
    int depth = 0;
    for (size_t k = open + 1; k + 1 < raw.size(); ++k) {
        const char c = raw[k];
        if (c == '(') ++depth;
        if (c == ')' && --depth < 0) return true;  // the call ends before the value does
        if (c == ',' && depth == 0) {
            args.push_back(arg);
            arg.clear();
            continue;
        }
        if (c != ' ' && c != '\t') arg += c;
    }
    if (depth != 0) return true;
    if (!arg.empty()) args.push_back(arg);
    // The engine's own gauss(x) and unif(x) take one argument.
    if ((same(fn, "gauss") || same(fn, "unif")) && args.size() < 2) return true;
    std::string rewritten;
    const int rc = ri_RewriteHspiceDistribution(fn, args, rewritten);
    if (rc == 1) ri_ReportLineError(line, "Multiplier other than 1 not supported in '%s'", raw.c_str());
    if (rc == 2) ri_ReportLineError(line, "Wrong number of arguments for AGAUSS/GAUSS");
    if (rc == 3) ri_ReportLineError(line, "Wrong number of arguments for AUNIF/UNIF");
    if (rc) return false;
    out = rewritten;
    return true;
}

// "name=value ..." pairs of a .PARAM line or a parameter list; values are
// braced, quoted, or run to the next blank outside parentheses.
struct ParamPair {
    std::string name;
    std::string value;
};
bool readParamPairs(const std::string& text, size_t at, std::vector<ParamPair>& out, RiLine* line) {
    const size_t n = text.size();
    size_t i = at;
    while (true) {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
        if (i >= n) break;
        size_t j = i;
        while (j < n && !std::strchr(" \t=", text[j])) ++j;
        ParamPair p;
        p.name = text.substr(i, j - i);
        while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= n || text[j] != '=') {
            if (line) ri_ReportLineError(*line, "Missing value for parameter '%s'", p.name.c_str());
            return false;
        }
        ++j;
        while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
        size_t k = j;
        if (k < n && (text[k] == '{' || text[k] == '\'' || text[k] == '"')) {
            const char open = text[k];
            const char close = open == '{' ? '}' : open;
            int depth = 0;
            for (; k < n; ++k) {
                if (open == '{' && text[k] == '{') ++depth;
                if (text[k] == close && (open != '{' ? k > j : --depth == 0)) break;
            }
            k = k < n ? k + 1 : n;
        } else {
            int depth = 0;
            for (; k < n; ++k) {
                if (text[k] == '(') ++depth;
                if (text[k] == ')' && depth) --depth;
                if (!depth && (text[k] == ' ' || text[k] == '\t' || text[k] == ',')) break;
            }
        }
        p.value = text.substr(j, k - j);
        if (p.value.empty()) {
            if (line) ri_ReportLineError(*line, "Missing value for parameter '%s'", p.name.c_str());
            return false;
        }
        out.push_back(std::move(p));
        i = k;
    }
    return true;
}

std::vector<std::string> identifiers(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        if (isIdentStart(text[i]) && (i == 0 || !isIdentChar(text[i - 1]))) {
            size_t j = i;
            while (j < text.size() && isIdentChar(text[j])) ++j;
            out.push_back(ri_Lower(text.substr(i, j - i)));
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

struct ParamDef {
    std::string name;  // circuit name
    std::string text;
    RiLine* line;
};

// The names a user function's body reads besides its arguments, by the
// function's name (lower case).
using FunctionNames = std::unordered_map<std::string, std::vector<std::string>>;

// Defines parameters so that each comes after those it names, whatever
// their order in the netlist: a parameter that uses one defined further
// down is bound to it, never read as 0; one that calls a user function
// comes after the parameters the function's body reads. A cycle is an
// error on its line.
void defineParams(NetlistDeck& deck, std::vector<ParamDef>& defs, const std::vector<std::string>& swept = {},
                  const FunctionNames* functions = nullptr) {
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < defs.size(); ++i) index.emplace(ri_Lower(defs[i].name), i);
    std::vector<int> state(defs.size(), 0);  // 0 new, 1 on the path, 2 done
    std::vector<size_t> order;
    order.reserve(defs.size());
    // Iterative depth-first walk: parameter chains may be long.
    for (size_t root = 0; root < defs.size(); ++root) {
        if (state[root]) continue;
        struct Frame {
            size_t at;
            std::vector<std::string> names;
            std::vector<std::string> called;  // functions whose names are in already
        };
        std::vector<Frame> stack;
        stack.push_back({root, identifiers(defs[root].text), {}});
        state[root] = 1;
        while (!stack.empty()) {
            auto& [at, names, called] = stack.back();
            if (names.empty()) {
                state[at] = 2;
                order.push_back(at);
                stack.pop_back();
                continue;
            }
            const std::string name = names.back();
            names.pop_back();
            auto it = index.find(name);
            if (it == index.end() && functions) {
                auto f = functions->find(name);
                if (f != functions->end() && std::find(called.begin(), called.end(), name) == called.end()) {
                    called.push_back(name);
                    names.insert(names.end(), f->second.begin(), f->second.end());
                }
                continue;
            }
            if (it == index.end() || it->second == at) {
                if (it != index.end())
                    ri_ReportLineError(*defs[at].line, "Parameter '%s' is defined in terms of itself",
                                       defs[at].name.c_str());
                continue;
            }
            if (state[it->second] == 1) {
                ri_ReportLineError(*defs[at].line, "Parameters '%s' and '%s' are defined in terms of each other",
                                   defs[at].name.c_str(), defs[it->second].name.c_str());
                continue;
            }
            if (state[it->second] == 0) {
                state[it->second] = 1;
                stack.push_back({it->second, identifiers(defs[it->second].text), {}});
            }
        }
    }
    for (size_t i : order) {
        ParamDef& d = defs[i];
        if (d.line->hasError) continue;
        std::unique_ptr<INPparseTree> tree;
        ExprMessages messages;
        if (!expr_ParseExpressionChecked(deck.circuit(), d.text.c_str(), tree, d.line->dialect, messages)) {
            ri_ReportLineError(*d.line, "Cannot evaluate '%s': %s", d.text.c_str(),
                               expr_JoinMessages(messages, " ").c_str());
            continue;
        }
        const int rc = expr_DefineParam(deck.circuit(), tree, d.name, d.text, d.line->locationText(), true);
        if (rc == 3) ri_ReportLineWarning(*d.line, "Parameter '%s' has already been defined", d.name.c_str());
        // A parameter the analysis steps is no constant: what names it
        // must follow each step instead of taking its first value.
        for (const std::string& name : swept)
            if (same(name, d.name.c_str())) expr_MarkParamFixed(deck.circuit(), d.name);
    }
}

// Names of the parameters the analysis line steps (its own sweep or its
// sweep clause).
std::vector<std::string> sweptParams(const RiLine* card) {
    std::vector<std::string> names;
    AnalysisStatement s;
    std::string err;
    if (!card || !ri_ParseAnalysisStatement(card->text, s, err)) return names;
    bool model = false;
    for (const auto* list : {&s.keywords, &s.sweep}) {
        model = false;
        for (const auto& k : *list) model = model || k.name == "model";
        // A model sweep's param names the model parameter, not a .param.
        if (model) continue;
        for (const auto& k : *list)
            if (k.name == "param" && !k.values.empty()) names.push_back(k.values[0]);
    }
    return names;
}

// Swept parameters that nothing reads give a flat sweep: every step the
// same result, which looks like a circuit that does not respond. Only plain
// names are looked for; a qualified one ("x1.r") is left alone.
void warnUnreadSweeps(const NetlistReader& reader, NetlistDeck& deck, const std::vector<std::string>& swept) {
    for (const std::string& name : swept)
        if (name.find('.') == std::string::npos && !reader.anyLineNames(name))
            deck.addWarning("Swept parameter '%s' is read by nothing in the netlist: every step gives the same result",
                            name.c_str());
}

class Builder {
public:
    Builder(NetlistReader& reader, NetlistDeck& deck) : reader_(reader), deck_(deck), top_(globalSet(reader)) {}

    void run(const RiLine* card);
    // What comes before the device lines: options, temperatures, functions
    // and parameters.
    void settings(const RiLine* card);

private:
    static std::shared_ptr<const GlobalNodeSet> globalSet(const NetlistReader& reader) {
        auto set = std::make_shared<GlobalNodeSet>();
        for (const NetlistReader* r = &reader; r; r = r->outerScope())
            for (const std::string& g : r->globals()) set->insert(JString(g));
        return set;
    }
    // Over a definition's body or the reader's top-level lines.
    template <class Lines>
    void devices(const Lines& lines, SubcktContext& ctx);
    void expand(RiLine& line, const SubcktContext& parent);
    void nodeSettings(RiLine& line, const SubcktContext& ctx, const char* keyword);
    template <class Lines>
    void links(const Lines& lines, const SubcktContext& ctx);
    void print(RiLine& line);
    void keep(RiLine& line);
    void temp(RiLine& line);
    void func(RiLine& line);

    // False (with one message) once the build would exceed its budget.
    bool countInstance() {
        if (++deck_.instanceCount <= deck_.instanceLimit) return true;
        if (deck_.instanceCount == deck_.instanceLimit + 1)
            deck_.addError("The netlist expands to more than %ld devices and subcircuit instances",
                           deck_.instanceLimit);
        return false;
    }

    NetlistReader& reader_;
    NetlistDeck& deck_;
    SubcktContext top_;
    FunctionNames functions_;
};

void Builder::nodeSettings(RiLine& line, const SubcktContext& ctx, const char* keyword) {
    const std::vector<std::string> w = ri_SplitWords(line.text);
    const bool noconv = same(keyword, "noconv");
    for (size_t i = 1; i < w.size(); ++i) {
        std::string node = w[i];
        if (same(node, "v") && i + 1 < w.size()) node = w[++i];
        ParamValue v;
        if (noconv) {
            v.kind = PV_KIND_REAL;
            v.scalar.real = 1.0;
        } else {
            if (i + 1 >= w.size()) {
                ri_ReportLineError(line, "Missing value for node '%s'", node.c_str());
                return;
            }
            const std::string text = w[++i];
            double value = 0.0;
            if (!sp_IsEngUnitNumber(text.c_str(), &value)) {
                ri_ReportLineError(line, "Cannot evaluate '%s'", text.c_str());
                continue;
            }
            v.kind = PV_KIND_REAL;
            v.scalar.real = value;
        }
        const std::string mapped = ctx.mapNode(node.c_str()).str();
        if (!ckt_SetNodeParam(deck_.circuit(), deck_.internString(mapped), keyword, v))
            ri_ReportLineError(line, "Cannot set '%s' of node '%s'", keyword, mapped.c_str());
    }
}

// Before any device of the lines is built: a device that names the second
// name must find the node, not make a node of that name.
template <class Lines>
void Builder::links(const Lines& lines, const SubcktContext& ctx) {
    for (RiLine* l : lines) {
        if (l->hasError || kindOf(*l) != DotKind::Link) continue;
        const std::vector<std::string> w = ri_SplitWords(l->text);
        if (w.size() != 3) {
            ri_ReportLineError(*l, "Expected a name and the node it names in .LINK control");
            continue;
        }
        const std::string name = ctx.mapNode(w[1].c_str()).str();
        const std::string node = ctx.mapNode(w[2].c_str()).str();
        const int code = ckt_LinkNodeName(deck_.circuit(), deck_.internString(name), deck_.internString(node));
        if (code == E_EXISTS)
            ri_ReportLineError(*l, "Node name '%s' is already linked", name.c_str());
        else if (code != 0)
            ri_ReportLineError(*l, "Cannot link '%s' to '%s': the names would lead back to each other", name.c_str(),
                               node.c_str());
    }
}

void Builder::print(RiLine& line) {
    const std::vector<std::string> w = ri_SplitWords(line.text);
    if (w.size() < 2) return;
    const std::string a = ri_Lower(w[1]);
    const char* analysis = a == "tran"    ? "TRAN"
                           : a == "ac"    ? "AC"
                           : a == "dc"    ? "DC"
                           : a == "noise" ? "NOISE"
                           : a == "tf"    ? "TF"
                           : a == "op"    ? "DCOP"
                                          : nullptr;
    if (!analysis) {
        ri_ReportLineError(line, "Unknown analysis '%s' in .PRINT", w[1].c_str());
        return;
    }
    // Items keep their parentheses: split the text after the analysis word at blanks.
    size_t at = line.text.find(w[1]) + w[1].size();
    while (at < line.text.size()) {
        while (at < line.text.size() && (line.text[at] == ' ' || line.text[at] == '\t')) ++at;
        size_t end = at;
        int depth = 0;
        while (end < line.text.size() && (depth || (line.text[end] != ' ' && line.text[end] != '\t'))) {
            if (line.text[end] == '(') ++depth;
            if (line.text[end] == ')' && depth) --depth;
            ++end;
        }
        if (end == at) break;
        const std::string item = line.text.substr(at, end - at);
        at = end;
        // A second name of a node (.LINK) prints that node's vector.
        const std::string expression = printExpression(item, ckt_GetNodeTable(deck_.circuit()));
        deck_.printEntries.push_back({expression, analysis, item});
    }
}

void Builder::keep(RiLine& line) {
    const std::vector<std::string> w = ri_SplitWords(line.text);
    for (size_t i = 1; i < w.size(); ++i) {
        const std::string s = ri_Lower(w[i]);
        if (s == "/nov")
            deck_.keepVoltages = false;
        else if (s == "/noi")
            deck_.keepCurrents = false;
        else if (s == "/nodig")
            deck_.keepDigital = false;
        else if (s == "/internal")
            deck_.keepInternal = true;
        else if (s == "/allacc")
            deck_.keepAllAcCurrents = true;
        else if (s == "/top")
            deck_.keepTopOnly = true;
        else
            deck_.keepNames.push_back(w[i]);
    }
}

void Builder::temp(RiLine& line) {
    const std::vector<std::string> w = ri_SplitWords(line.text);
    if (w.size() < 2) {
        ri_ReportLineError(line, "Missing value in .TEMP control");
        return;
    }
    double t = 0.0;
    if (!sp_IsEngUnitNumber(w[1].c_str(), &t)) {
        ri_ReportLineError(line, "Cannot evaluate '%s'", w[1].c_str());
        return;
    }
    OptionDef row;
    if (ckt_FindOptionDef("temp", row)) {
        ParamValue v(t);
        ckt_SetOption(deck_.circuit(), row, v);
    }
    if (w.size() > 2) ri_ReportLineWarning(line, "Multiple .TEMP values ignored");
}

void Builder::func(RiLine& line) {
    // .FUNC name(a, b) {body} or name(a,b) = body
    std::string rest = line.text.substr(std::min(line.text.size(), line.text.find_first_of(" \t")));
    const size_t open = rest.find('(');
    const size_t close = rest.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) {
        ri_ReportLineError(line, "Expected name(arguments) in .FUNC control");
        return;
    }
    std::string name = rest.substr(0, open);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; }), name.end());
    std::vector<std::string> formals;
    std::string args = rest.substr(open + 1, close - open - 1);
    size_t s = 0;
    while (s <= args.size()) {
        size_t c = args.find(',', s);
        if (c == std::string::npos) c = args.size();
        std::string a = args.substr(s, c - s);
        a.erase(std::remove_if(a.begin(), a.end(), [](char ch) { return ch == ' ' || ch == '\t'; }), a.end());
        if (!a.empty()) formals.push_back(a);
        s = c + 1;
    }
    std::string body = rest.substr(close + 1);
    while (!body.empty() && (body.front() == ' ' || body.front() == '=' || body.front() == '\t')) body.erase(0, 1);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.pop_back();
    body = stripValue(body);
    if (name.empty() || body.empty()) {
        ri_ReportLineError(line, "Expected name(arguments) and a body in .FUNC control");
        return;
    }
    expr_DefineUserFunction(deck_.circuit(), name, formals, body);
    std::vector<std::string> reads;
    for (std::string& n : identifiers(body))
        if (std::none_of(formals.begin(), formals.end(), [&](const std::string& a) { return same(a, n.c_str()); }))
            reads.push_back(std::move(n));
    // The first definition stays, as it does for the function itself.
    functions_.emplace(ri_Lower(name), std::move(reads));
}

template <class Lines>
void Builder::devices(const Lines& lines, SubcktContext& ctx) {
    links(lines, ctx);
    // Parameters of the body come first: its devices may name them.
    if (!ctx.isTop()) {
        std::vector<ParamDef> defs;
        for (RiLine* l : lines) {
            if (kindOf(*l) != DotKind::Param || l->hasError) continue;
            std::vector<ParamPair> pairs;
            size_t at = l->text.find_first_of(" \t");
            readParamPairs(l->text, at == std::string::npos ? l->text.size() : at, pairs, l);
            for (auto& p : pairs) {
                const JString circuitName = ctx.qualifyName(p.name.c_str());
                // The body's own parameters map to their circuit names.
                ctx.bindParam(JString(p.name), circuitName);
                std::string value;
                if (paramValueText(p.value, *l, value)) defs.push_back({circuitName.str(), value, l});
            }
        }
        for (auto& d : defs) d.text = net_SubstituteParamText(d.text.c_str(), ctx, d.line->dialect, nullptr).str();
        defineParams(deck_, defs);
    }
    const RiLine* prefetched = nullptr;
    for (auto at = lines.begin(); at != lines.end(); ++at) {
        RiLine* l = *at;
        if (l->hasError) continue;
        // What the deck is told while this line is built is listed under it:
        // inside a subcircuit, the line of the definition.
        NetlistDeck::LineScope scope(deck_, l);
        if (l->text[0] == '.') {
            if (kindOf(*l) == DotKind::SetSoa) ri_ReadSetSoaControl(*l, ctx, deck_.circuit());
            if (!ctx.isTop()) {
                const DotKind k = kindOf(*l);
                if (k == DotKind::Ic)
                    nodeSettings(*l, ctx, "ic");
                else if (k == DotKind::Nodeset)
                    nodeSettings(*l, ctx, "nodeset");
                else if (k == DotKind::Noconv)
                    nodeSettings(*l, ctx, "noconv");
            }
            continue;
        }
        if (l->token == TokX) {
            // Subcircuit calls count too: a definition can call several
            // others, so calls alone can grow exponentially.
            if (!countInstance()) return;
            expand(*l, ctx);
            continue;
        }
        if (!ri_IsDeviceToken(l->token)) continue;
        if (!countInstance()) return;
        DeviceLineContext d;
        d.deck = &deck_;
        d.reader = &reader_;
        d.line = l;
        d.context = &ctx;
        d.hidden = l->hidden || ctx.hidden;
        // At the top level the names are the words themselves: those of the
        // next line load while this one is built, a whole line ahead.
        if (ctx.isTop()) {
            d.namesPrefetched = l == prefetched;
            if (auto next = std::next(at); next != lines.end() && ri_IsDeviceToken((*next)->token)) {
                prefetched = *next;
                ri_PrefetchDeviceLineNames(deck_, *prefetched);
            }
        }
        const int errorsBefore = deck_.errorCount();
        const bool made = l->token == CodeModelTokenId ? ri_CreateCodeModelInstance(d) : ri_CreateDeviceInstance(d);
        // A parameter the device refused names the failure in the circuit's list.
        ri_TakeCircuitErrors(deck_);
        // A line with an error of its own is skipped by every later build of
        // the netlist (another analysis statement, a check of each): what
        // this build's deck says about it stays with the line.
        if (l->hasError) deck_.moveErrorsToLine(*l, size_t(errorsBefore));
        if (made && !d.hidden && deck_.keepListing) {
            deck_.expandedListing.push_back(d.listing);
            if (!d.modelText.empty()) deck_.expandedListing.push_back(d.modelText);
        }
    }
}

void Builder::expand(RiLine& line, const SubcktContext& parent) {
    std::vector<std::string> w = ri_SplitWords(line.text);
    const int sep = ri_FindParamsSeparator(w);
    if (sep < 1) {
        ri_ReportLineError(line, "Missing subcircuit name");
        return;
    }
    const std::string& name = w[static_cast<size_t>(sep)];
    const SubcktDefPtr def = reader_.findSubckt(ri_DefinitionOf(parent), name);
    if (!def) {
        ri_ReportLineError(line, "Cannot find definition for subcircuit '%s'", name.c_str());
        return;
    }
    if (parent.wouldRecurse(def.get())) {
        ri_ReportLineError(line, "Subcircuit nesting too deep or recursive: '%s'", name.c_str());
        return;
    }
    const int given = sep - 1;
    if (given != static_cast<int>(def->pins.size())) {
        ri_ReportLineError(line, "Subcircuit '%s' expects %d nodes, %d given", def->name.c_str(),
                           static_cast<int>(def->pins.size()), given);
        return;
    }
    std::vector<JString> callerNodes;
    callerNodes.reserve(def->pins.size());
    for (size_t i = 0; i < def->pins.size(); ++i) callerNodes.push_back(parent.mapNode(w[i + 1].c_str()));
    SubcktContext ctx(parent, JString(w[0]), def, std::move(callerNodes));
    ctx.matched = deck_.getBoolOption("matchedSubcircuits");
    ctx.hidden = ctx.hidden || line.hidden;
    for (size_t i = 0; i < def->pins.size(); ++i) {
        const std::string& node = w[i + 1];
        // A pin of the enclosing instance wired to this one: the inner pin
        // current is part of the outer one.
        if (!parent.isTop() && !parent.isGlobalNode(node.c_str()) && parent.header() &&
            parent.header()->pinIndex(node.c_str()) >= 0)
            deck_.signals.addMember(parent.path().str() + "#" + node, ctx.path().str() + "#" + def->pins[i].str());
    }

    // Parameters: the defaults, overridden by the line's own.
    std::vector<ParamPair> given_;
    const size_t colon = line.text.find(':', line.text.find(name) + name.size());
    if (colon != std::string::npos) readParamPairs(line.text, colon + 1, given_, &line);
    if (line.hasError) return;
    const bool declaresM = def->declaresMultiplier();
    std::vector<ParamDef> defs;
    JString multiplier;
    std::vector<std::pair<std::string, std::string>> values;
    values.reserve(def->defaults.size());
    for (const SubcktParam& p : def->defaults) values.emplace_back(p.name.str(), p.value.str());
    for (const ParamPair& p : given_) {
        if (same(p.name, "m") && !declaresM && !deck_.getBoolOption("DisableSubcktMultiplier")) {
            multiplier = net_SubstituteParamText(stripValue(p.value).c_str(), parent, line.dialect, nullptr);
            continue;
        }
        bool known = false;
        for (auto& v : values)
            if (same(v.first, p.name.c_str())) {
                v.second = p.value;
                known = true;
            }
        if (!known)
            ri_ReportLineError(line, "Unknown parameter '%s' for subcircuit '%s'", p.name.c_str(), def->name.c_str());
    }
    for (auto& [pname, pvalue] : values) {
        std::string value;
        if (!paramValueText(pvalue, line, value)) return;
        // The caller's names, for the caller's context.
        const std::string text = net_SubstituteParamText(value.c_str(), parent, line.dialect, nullptr).str();
        defs.push_back({ctx.qualifyName(pname.c_str()).str(), text, &line});
    }
    defineParams(deck_, defs);
    for (auto& [pname, pvalue] : values) ctx.bindParam(JString(pname), ctx.qualifyName(pname.c_str()));
    ctx.setMultiplier(net_CompoundMultiplier(parent.multiplierText(), multiplier));
    devices(def->lines, ctx);
}

}  // namespace

void NetlistReader::runSettingsPass(NetlistDeck& deck) {
    ri_ApplyHeldControls(*this, deck);
    Builder(*this, deck).settings(nullptr);
}

bool NetlistReader::runPass2(NetlistDeck& deck, const RiLine* card) {
    if (released_) {
        deck.addError("%s", kLinesReleased);
        return false;
    }
    ri_ApplyHeldControls(*this, deck);
    Builder b(*this, deck);
    b.run(card);
    if (card && !card->message.empty() &&
        std::find(analysisLines_.begin(), analysisLines_.end(), card) == analysisLines_.end()) {
        // A card given with the run is no line of the netlist: its messages
        // would be listed nowhere, and its errors would not stop the build.
        size_t at = 0;
        while (at < card->message.size()) {
            size_t end = card->message.find('\n', at);
            if (end == std::string::npos) end = card->message.size();
            const std::string text = card->message.substr(at, end - at);
            at = end + 1;
            static const std::string kError = "*** ERROR *** ", kWarning = "*** Warning *** ";
            if (text.rfind(kError, 0) == 0)
                deck.addError("Analysis line '%s': %s", card->text.c_str(), text.c_str() + kError.size());
            else if (text.rfind(kWarning, 0) == 0)
                deck.addWarning("Analysis line '%s': %s", card->text.c_str(), text.c_str() + kWarning.size());
        }
    }
    return !hasErrors() && deck.errorCount() == 0 && !(card && card->hasError);
}

namespace {

void Builder::settings(const RiLine* card) {
    const auto kinds = reader_.linesOfKinds({DotKind::Options, DotKind::Temp, DotKind::Func, DotKind::Param});
    for (RiLine* l : kinds[0]) ri_EnterOption(*l, deck_);
    for (RiLine* l : kinds[1]) temp(*l);
    // Functions come before the parameters, whose values may call them.
    for (RiLine* l : kinds[2]) func(*l);
    {
        // The expanded deck is kept only when asked for: it is a second
        // copy of every device line.
        const char* file = nullptr;
        deck_.keepListing = deck_.getBoolOption("expand") ||
                            (ckt_GetOptionString(deck_.circuit(), "expandFile", &file) && file && *file);
    }
    {
        std::vector<ParamDef> defs;
        for (RiLine* l : kinds[3]) {
            std::vector<ParamPair> pairs;
            size_t at = l->text.find_first_of(" \t");
            readParamPairs(l->text, at == std::string::npos ? l->text.size() : at, pairs, l);
            for (auto& p : pairs) {
                std::string value;
                if (paramValueText(p.value, *l, value)) defs.push_back({p.name, value, l});
            }
        }
        const std::vector<std::string> swept = sweptParams(card);
        defineParams(deck_, defs, swept, &functions_);
        // A stepped parameter needs no .param line: the steps give its
        // values, so it is defined here, fixed, unless a line defined it.
        for (const std::string& name : swept) expr_DefineFixedParam(deck_.circuit(), name, 0.0);
    }
    // Errors so far belong to no device line.
    ri_TakeCircuitErrors(deck_);
}

void Builder::run(const RiLine* card) {
    settings(card);
    devices(reader_.lines(), top_);
    const auto kinds = reader_.linesOfKinds({DotKind::Ic, DotKind::Nodeset, DotKind::Noconv, DotKind::Print,
                                             DotKind::Keep, DotKind::Trace, DotKind::Revise});
    for (RiLine* l : kinds[0]) nodeSettings(*l, top_, "ic");
    for (RiLine* l : kinds[1]) nodeSettings(*l, top_, "nodeset");
    for (RiLine* l : kinds[2]) nodeSettings(*l, top_, "noconv");
    for (RiLine* l : kinds[3]) print(*l);
    for (RiLine* l : kinds[4]) keep(*l);
    for (RiLine* l : kinds[5]) {
        TraceRequest request;
        std::string error;
        if (ri_ParseTraceLine(l->text, request, error))
            deck_.traces.push_back(std::move(request));
        else
            ri_ReportLineError(*l, "%s", error.c_str());
    }
    for (RiLine* l : kinds[6]) ri_ApplyReviseControl(*l, deck_.circuit());
    for (RiLine* l : reader_.laterLines()) deck_.notApplied.push_back(l->locationText() + ": " + l->text);
    if (card) {
        AnalysisStatement s;
        std::string err;
        RiLine& line = const_cast<RiLine&>(*card);
        NetlistDeck::LineScope scope(deck_, &line);
        if (!ri_ParseAnalysisStatement(line.text, s, err))
            ri_ReportLineError(line, "%s", err.c_str());
        else
            ri_ApplyAnalysisStatement(s, line, deck_);
        warnUnreadSweeps(reader_, deck_, sweptParams(card));
    }
}

}  // namespace

bool NetlistReader::anyLineNames(const std::string& word) const {
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    for (const RiLine* l : all_) {
        if (l == titleLine_ || kindOf(*l) == DotKind::Analysis) continue;
        const std::string_view t = l->text.view();
        for (size_t at = 0; at < t.size();) {
            if (!isNameChar(t[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < t.size() && isNameChar(t[end])) ++end;
            const std::string_view w = t.substr(at, end - at);
            at = end;
            if (w.size() != word.size() || strncasecmp(w.data(), word.c_str(), w.size()) != 0) continue;
            while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) ++end;
            const bool defined = end < t.size() && t[end] == '=' && !(end + 1 < t.size() && t[end + 1] == '=');
            if (!defined) return true;
        }
    }
    return false;
}
