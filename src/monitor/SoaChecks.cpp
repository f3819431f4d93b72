// Safe-operating-area checks made from the definitions before a circuit's
// first run: limit values with derating, the instances a definition names,
// limit expressions rewritten so that every name means one thing in the
// circuit, each bound to a node voltage, an instance quantity, a voltage
// between two nodes or a compiled expression, and labelled.
#include <strings.h>

#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktQueries.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/JobRunner.h"
#include "analysis/Sweep.h"
#include "expr/ExprPrint.h"
#include "expr/NameSpace.h"
#include "expr/Optimiser.h"
#include "expr/ParseTree.h"
#include "monitor/Readbacks.h"
#include "monitor/Soa.h"
#include "platform/brismol/Tokens.h"

namespace {

// A null on either side compares unequal, so an absent name or option text matches nothing.
bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The fallback stands in for a null circuit, null options or a null field; an option that is set
// to an empty text is returned as it is.
const char* optionText(CktCircuit* circuit, const char* CktOptions::*field, const char* fallback) {
    const char* v = circuit && circuit->options ? circuit->options->*field : nullptr;
    return v ? v : fallback;
}

// expr_NameHasKind answers 0 for yes, hence the comparison. The empty name is refused before the
// lookup.
bool hasKind(CktCircuit* circuit, const std::string& name, int kind) {
    return !name.empty() && expr_NameHasKind(circuit, name, kind) == 0;
}

// ---------------------------------------------------------------------------
// Rewriting

struct Rewrite {
    CktCircuit* circuit = nullptr;
    std::string prefix;                 // subcircuit path
    const SoaNameSet* names = nullptr;  // pin names of the expansion, or the instance's map
    std::string instance;               // instance expressions only
    // Set, it makes instance expressions try circuit parameters before the instance's own
    // quantities and terminal currents.
    bool paramPrecedence = false;
    bool access = false;  // v() or i() was met
};

// prefix.name; a name that begins with "#" is global.
std::string prefixed(const Rewrite& r, const std::string& name) {
    // With prefix "x1.x2", "r" becomes "x1.x2.r" and "#r" becomes "r". At the top level the empty
    // prefix must not leave a leading dot.
    if (!name.empty() && name[0] == '#') return name.substr(1);
    return r.prefix.empty() ? name : r.prefix + "." + name;
}

// "n(name)": the name inside, blanks and tabs around it allowed.
bool splitNodeForm(const std::string& text, std::string& inner) {
    // The length test comes first so that the two characters after it can be indexed. Callers take
    // false as "not this form", not as an error.
    if (text.size() < 3 || (text[0] != 'n' && text[0] != 'N') || text[1] != '(') return false;
    size_t a = 2;
    while (a < text.size() && (text[a] == ' ' || text[a] == '\t')) ++a;
    size_t b = a;
    while (b < text.size() && text[b] != ' ' && text[b] != '\t' && text[b] != ')') ++b;
    // "n()" and "n( )" end here, because no name lies between the bracket and its close.
    if (b == a) return false;
    // Other text after the name rejects the form: "n(a)-n(b)" stops at the "-" and is therefore
    // not mistaken for the single node a.
    for (size_t k = b; k < text.size(); ++k)
        if (text[k] != ' ' && text[k] != '\t' && text[k] != ')') return false;
    inner = text.substr(a, b - a);
    return true;
}

// The name inside is tried as a global one, then as a pin, then under the subcircuit path.
// Existence is not tested, so true means only that the text had the n(...) form; a node that is
// missing shows up later, when the check is bound.
bool mapNodeForm(const Rewrite& r, const std::string& name, std::string& out) {
    std::string inner;
    if (!splitNodeForm(name, inner)) return false;
    if (inner[0] == '#') {
        out = "n(" + inner.substr(1) + ")";
    } else if (const std::string* node = r.names ? r.names->find(inner) : nullptr) {
        // A pin tied to ground is written as a bare 0, without the n() form around it.
        out = *node == "0" ? "0" : "n(" + *node + ")";
    } else {
        out = "n(" + prefixed(r, inner) + ")";
    }
    return true;
}

// The name under the subcircuit path wins over a global one of the same spelling: with prefix
// "x1", "vmax" is looked up as "x1.vmax" first and as "vmax" second. `out` is written only on
// success, so mappers can be chained with ||.
bool mapOfKind(const Rewrite& r, const std::string& name, int kind, std::string& out) {
    const std::string p = prefixed(r, name);
    if (hasKind(r.circuit, p, kind)) {
        out = p;
        return true;
    }
    if (hasKind(r.circuit, name, kind)) {
        out = name;
        return true;
    }
    return false;
}

// Only the part before the "#" is resolved, and the rest is put back with its "#". With prefix
// "x1", "R1#pow" becomes "x1.R1#pow" if that instance exists, otherwise it stays "R1#pow" if a
// top-level R1 does. A leading "#" marks a global name, not an instance, and is left to the other
// mappers.
bool mapInstanceReference(const Rewrite& r, const std::string& name, std::string& out) {
    const size_t hash = name.find('#');
    if (hash == std::string::npos || hash == 0) return false;
    const std::string part = name.substr(0, hash), rest = name.substr(hash);
    const std::string p = prefixed(r, part);
    if (hasKind(r.circuit, p, kNameInstance)) {
        out = p + rest;
        return true;
    }
    if (hasKind(r.circuit, part, kNameInstance)) {
        out = part + rest;
        return true;
    }
    return false;
}

// The first mapper that accepts the name decides, so a parameter hides a node of the same name. A
// name that none of them knows passes unchanged and is left for the binding to accept or refuse.
// `context` is the address of the Rewrite, passed as a long, which must be wide enough for a
// pointer.
void mapExprName(std::string& out, const std::string& name, long context) {
    const Rewrite& r = *reinterpret_cast<const Rewrite*>(context);
    if (mapNodeForm(r, name, out) || mapOfKind(r, name, kNameParam, out) || mapOfKind(r, name, kNameNode, out) ||
        mapInstanceReference(r, name, out))
        return;
    out = name;
}

// A function gets the path only when a user function of that prefixed name exists; all other
// function names stay as written. At the top level the lookup is skipped, since prefixing would
// change nothing.
void mapFunctionName(std::string& out, const std::string& name, long context) {
    const Rewrite& r = *reinterpret_cast<const Rewrite*>(context);
    const std::string p = prefixed(r, name);
    out = !r.prefix.empty() && hasKind(r.circuit, p, kNameUserFunction) ? p : name;
}

// "i" + a terminal name: the current into that terminal.
bool mapTerminalCurrent(const Rewrite& r, const std::string& name, std::string& out) {
    // For instance M1 with a terminal "d", "id" becomes "M1#d". The terminal is looked up in the
    // name map that buildInstanceChecks made, so a Rewrite without names has no terminal currents.
    if (name.size() < 2 || name[0] != 'i' || !r.names || !r.names->find(name.substr(1))) return false;
    out = r.instance + "#" + name.substr(1);
    return true;
}

void mapInstanceExprName(std::string& out, const std::string& name, long context) {
    const Rewrite& r = *reinterpret_cast<const Rewrite*>(context);
    if (mapNodeForm(r, name, out)) return;
    // By default the instance's own quantities hide parameters of the same name. The lookup only
    // probes (last argument true), because a real one would add a readback for a derived quantity;
    // that happens once the finished text is bound in bindInstanceQuantity.
    if (!r.paramPrecedence) {
        GENinstance* instance = nullptr;
        IFparm parm{};
        bool negate = false;
        if (rb_LookupInstanceQuantity(r.circuit, r.instance.c_str(), name.c_str(), &instance, &parm, &negate, true)) {
            out = r.instance + "#" + name;
            return;
        }
        if (mapTerminalCurrent(r, name, out)) return;
    }
    if (mapOfKind(r, name, kNameParam, out) || mapInstanceReference(r, name, out)) return;
    // With parameter precedence the terminal currents have their turn only after parameters and
    // references to other instances.
    if (r.paramPrecedence && mapTerminalCurrent(r, name, out)) return;
    // What is left is taken as a quantity of this instance. With parameter precedence nothing was
    // probed, so a valid name such as "pow" also gets its instance here; the binding later accepts
    // or refuses it.
    out = r.instance + "#" + name;
}

// v() and i() name what the rewrite cannot see through: they are refused.
void noteAccess(std::string& out, const std::string& name, long context) {
    // A mapper has no way to report an error, so it leaves a flag that rewrite() reads once the
    // whole text has been processed.
    reinterpret_cast<Rewrite*>(context)->access = true;
    out = name;
}

// Runs the text through the expression rewriter with the given mappers. `r.access` is not reset
// here, so a Rewrite serves one call. The text is returned even when `error` is set; callers must
// look at `error` to know whether it can be used.
std::string rewrite(Rewrite& r, const std::string& text, ExprNameMapper plain, ExprNameMapper function,
                    std::string& error) {
    ExprNameMappers mappers;
    mappers.parameter = plain;
    mappers.node = noteAccess;
    mappers.device = noteAccess;
    mappers.function = function;
    bool parseError = false;
    const std::string out = expr_RewriteExpressionText(r.circuit, reinterpret_cast<long>(&r), text, mappers,
                                                       ExprRewriteOptions(), parseError);
    // Cleared first, so that an empty `error` means success even when the caller passes a string
    // that held an older message. A syntax error takes precedence over the access message.
    error.clear();
    if (parseError)
        error = "Syntax error in expression";
    else if (r.access)
        error = "Error in expression: access functions V() and I() are not permitted in SOA expressions";
    return out;
}

// A limit value may be written in braces or quotes, as on the line.
std::string unquoted(const std::string& v) {
    // One matching pair is removed: "{2*vmax}" becomes "2*vmax". The length test keeps a lone
    // quote from counting as both ends.
    if (v.size() >= 2 && ((v.front() == '{' && v.back() == '}') || (v.front() == '"' && v.back() == '"') ||
                          (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

// The tree must build, have all its names bound and be classified before it is evaluated. `value`
// is untouched on failure, so a caller's default survives. The parser's messages are dropped
// because the callers report the failure with the location of the definition.
bool evaluateConstant(CktCircuit* circuit, const std::string& text, double& value) {
    ExprMessages dropped;
    auto tree = std::make_unique<INPparseTree>();
    const char* cursor = text.c_str();
    if (!tree->build(circuit, &cursor, dropped, 0, 0) || !expr_IsFullyBound(*tree) ||
        !expr_ClassifyTree(tree.get(), circuit, dropped, false, false))
        return false;
    double v = 0.0;
    tree->evaluate(circuit, &v, nullptr);
    value = v;
    return true;
}

// ---------------------------------------------------------------------------
// Labels: %INST%, %MODEL%, %EXPR% and %SUBCKT% (any case) replaced; any
// other text between two "%" stays as written.
std::string filterLabel(const std::string& tmpl, const std::string& inst, const std::string& model,
                        const std::string& expression, const std::string& subckt) {
    std::string out;
    size_t at = 0;
    while (at < tmpl.size()) {
        // Stops when no complete pair of "%" is left; the tail, with a possible single "%", is
        // copied after the loop.
        const size_t open = tmpl.find('%', at);
        if (open == std::string::npos) break;
        const size_t close = tmpl.find('%', open + 1);
        if (close == std::string::npos) break;
        const std::string name = tmpl.substr(open + 1, close - open - 1);
        const std::string* value = same(name.c_str(), "INST")     ? &inst
                                   : same(name.c_str(), "MODEL")  ? &model
                                   : same(name.c_str(), "EXPR")   ? &expression
                                   : same(name.c_str(), "SUBCKT") ? &subckt
                                                                  : nullptr;
        out += tmpl.substr(at, open - at);
        if (value) {
            // Scanning goes on behind the closing sign, so a "%" inside the inserted text is not
            // expanded again.
            out += *value;
            at = close + 1;
        } else {
            // Only the opening sign is used up, since the closing one may open a real keyword. In
            // "50% of %INST%" the first pair encloses " of ", so "50%" is copied and the scan
            // resumes at " of "; the next pair is then INST, giving "50% of M1" for instance M1.
            out += '%';
            at = open + 1;
        }
    }
    return out + tmpl.substr(at);
}

// ---------------------------------------------------------------------------
// Definitions into checks

std::string withPath(const SoaDefinition& d, const std::string& name) {
    return d.subcktPath.empty() ? name : d.subcktPath + "." + name;
}

// Works on the definition's own limit: texts are emptied and the numbers scaled in place, so a
// second pass would derate twice. SoaContext::checksBuilt prevents that. A bad derating only warns
// and counts as 1, whereas a limit text that cannot be evaluated fails the definition.
bool evaluateLimit(CktCircuit* circuit, const SoaDefinition& d, SoaLimit& limit) {
    if (!d.derating.empty()) {
        std::string ignored;
        Rewrite r;
        r.circuit = circuit;
        r.prefix = d.subcktPath;
        const std::string text = rewrite(r, unquoted(d.derating), mapExprName, mapFunctionName, ignored);
        double factor = 1.0;
        if (!evaluateConstant(circuit, text, factor)) {
            ckt_AddWarning(circuit, "%s: SOA derating expression could not be evaluated. No derating used",
                           d.location.c_str());
            factor = 1.0;
        } else if (factor <= 0.0) {
            ckt_AddWarning(circuit, "%s: SOA derating is zero or negative. No derating used", d.location.c_str());
            factor = 1.0;
        }
        // The line's factor replaces the one the limit came with; without a derating text that one
        // stays.
        limit.derate = factor;
    }
    // The circuit-wide factor multiplies on top: a derating of 0.8 with soaDerating 0.5 gives 0.4,
    // and a maximum of 100 becomes 40.
    limit.derate *= circuit->options->soaDerating;
    bool ok = true;
    // An empty text keeps the number already in the limit. A failure is noted without stopping, so
    // the remaining texts are still evaluated and emptied.
    auto value = [&](std::string& text, double& number) {
        if (text.empty()) return;
        std::string ignored;
        Rewrite r;
        r.circuit = circuit;
        r.prefix = d.subcktPath;
        const std::string rewritten = rewrite(r, unquoted(text), mapExprName, mapFunctionName, ignored);
        if (!evaluateConstant(circuit, rewritten, number)) ok = false;
        text.clear();
    };
    value(limit.minimumText, limit.minimum);
    value(limit.maximumText, limit.maximum);
    value(limit.xWindowText, limit.xWindow);
    // An absent limit must keep its exact value: 1e100 times 0.8 would be 8e99, below
    // kSoaNoMaximum, and would look like a limit that was set. The x-window is not derated.
    if (limit.minimum > kSoaNoMinimum) limit.minimum *= limit.derate;
    if (limit.maximum < kSoaNoMaximum) limit.maximum *= limit.derate;
    return ok;
}

bool evaluateLimits(CktCircuit* circuit, SoaDefinition& d) {
    bool ok = true;
    // The call stands before "&& ok" so that a failed limit does not keep the later ones from
    // being evaluated.
    for (SoaLimit& limit : d.limits) ok = evaluateLimit(circuit, d, limit) && ok;
    return ok;
}

bool isWild(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

std::vector<std::string> listModels(CktCircuit* circuit, const std::string& pattern, int type) {
    // A plain name is returned without a lookup, and the device type is not applied to it; the
    // caller finds out whether it exists.
    if (!isWild(pattern)) return {pattern};
    std::vector<GENmodel*> models;
    ckt_CollectModels(circuit, models, type);
    std::vector<std::string> names;
    // Names are put in front, which reverses the collected order. Checks are put at the head of
    // their list as well, so the two reversals cancel: models A, B, C are built as C, B, A and
    // their checks stand as A, B, C.
    for (GENmodel* m : models)
        if (m->name && sp_FilterString(pattern.c_str(), m->name)) names.insert(names.begin(), m->name);
    return names;
}

// Works as listModels does, including the reversed order and the unchecked plain name.
std::vector<std::string> listInstances(CktCircuit* circuit, const std::string& pattern, int type) {
    if (!isWild(pattern)) return {pattern};
    std::vector<GENinstance*> instances;
    ckt_CollectInstances(circuit, instances, type);
    std::vector<std::string> names;
    for (GENinstance* i : instances)
        if (i->name && sp_FilterString(pattern.c_str(), i->name)) names.insert(names.begin(), i->name);
    return names;
}

struct InstanceNodes {
    GENinstance* instance = nullptr;
    std::vector<std::string> nodes;  // one per terminal, in terminal order
};

// With a null instance the names come from the device type alone, which lets the model branch of
// buildDefinition fetch them once for all instances of a model.
std::vector<std::string> terminalNames(CktCircuit* circuit, GENinstance* instance, int type) {
    std::vector<std::string> names;
    const int n = ckt_GetTerminalCount(circuit, instance, type);
    for (int i = 0; i < n; ++i) {
        JString name;
        names.emplace_back(ckt_GetTerminalNameString(name, circuit, instance, type, i).c_str());
    }
    return names;
}

InstanceNodes nodesOf(CktCircuit* circuit, GENinstance* instance) {
    InstanceNodes out;
    out.instance = instance;
    std::vector<const char*> names;
    ckt_GetInstanceNodeNames(circuit, instance, names);
    // A null name becomes an empty string instead of being skipped, because the position in the
    // list is the terminal number.
    for (const char* n : names) out.nodes.emplace_back(n ? n : "");
    return out;
}

// Makes one check per limit for one instance. Failures are reported to the circuit but not
// returned, so the caller counts the instance as found in either case.
void buildInstanceChecks(CktCircuit* circuit, const InstanceNodes& found, const SoaDefinition& d,
                         const std::vector<std::string>& terminals) {
    const std::string instanceName = found.instance->name ? found.instance->name : "";
    SoaNameSet map;
    // Terminal names go in first and the enclosing pins are added only where the key is still
    // free, so a terminal "d" hides a subcircuit pin "d".
    for (size_t i = 0; i < terminals.size(); ++i) map.set(terminals[i], i < found.nodes.size() ? found.nodes[i] : "");
    if (d.nameSet)
        for (const auto& [key, value] : d.nameSet->pairs())
            if (!map.find(key)) map.set(key, value);
    for (const SoaLimit& limit : d.limits) {
        std::string error;
        const std::string text =
            soa_RewriteInstanceExpression(circuit, limit.expression, d.subcktPath, &map, instanceName, error);
        // A rewriting error skips just this limit, while a text that cannot be bound, further
        // down, ends the remaining limits of this instance.
        if (!error.empty()) {
            ckt_AddError(circuit, "%s: SOA definition failed: %s", d.location.c_str(), error.c_str());
            continue;
        }
        // Labels and messages show the expression as the user wrote it, not the rewritten text
        // that is bound.
        const std::string label = filterLabel(d.label.empty() ? "instance: %INST%, %EXPR%" : d.label, instanceName,
                                              d.modelName, limit.expression, d.subcktPath);
        if (soa_AddCheck(circuit, label, text, limit, d.windowMode)) continue;
        if (d.kind == SoaModel)
            ckt_AddError(circuit, "%s: SOA definition for model '%s' failed. The expression '%s' is not valid",
                         d.location.c_str(), d.modelName.c_str(), limit.expression.c_str());
        else if (d.kind == SoaInstance)
            ckt_AddError(circuit, "%s: SOA definition for instance '%s' failed. The expression '%s' is not valid",
                         d.location.c_str(), d.instanceName.c_str(), limit.expression.c_str());
        else
            ckt_AddError(circuit, "%s: SOA definition failed. The expression '%s' is not valid", d.location.c_str(),
                         limit.expression.c_str());
        return;
    }
}

bool buildDefinition(CktCircuit* circuit, SoaDefinition& d) {
    // Must come before the checks are made, because SoaCheck::init copies the numbers out of the
    // limits. One bad limit rejects the whole definition before any check exists.
    if (!evaluateLimits(circuit, d)) {
        ckt_AddError(circuit, "%s: .SETSOA definition failed: One or more limit expressions could not be evaluated",
                     d.location.c_str());
        return false;
    }
    // No rule tests an RMS check: it keeps its figures but never fails.
    if (d.windowMode == SoaRms)
        ckt_AddWarning(circuit, "%s: RMS limits are not tested: this definition never reports a failure",
                       d.location.c_str());
    // The type narrows wildcard listings only; -1 stands for no restriction.
    const int type = d.deviceName.empty() ? -1 : dev_FindDeviceType(d.deviceName.c_str());
    if (d.kind == SoaModel) {
        const std::string name = withPath(d, d.modelName);
        bool matched = false;
        for (const std::string& model :
             d.allowWild ? listModels(circuit, name, type) : std::vector<std::string>{name}) {
            int modelType = -1;
            GENmodel* m = nullptr;
            // A name that is not found is passed over silently; whether that is an error is
            // decided after the loop, by `matched` and allowNoMatch.
            if (ckt_FindModel(circuit, &modelType, &m, model.c_str()) != 0 || !m) continue;
            const std::vector<std::string> terminals = terminalNames(circuit, nullptr, modelType);
            // Gathered back to front for the same reason as in listModels, so that the checks end
            // up in the model's own instance order.
            std::vector<InstanceNodes> instances;
            for (GENinstance* i = m->firstInstance; i; i = i->next)
                instances.insert(instances.begin(), nodesOf(circuit, i));
            for (const InstanceNodes& i : instances) buildInstanceChecks(circuit, i, d, terminals);
            // A model that exists but has no instances does not count as a match.
            matched = matched || !instances.empty();
        }
        if (!matched && !d.allowNoMatch) {
            ckt_AddError(circuit, "%s: No instances of model '%s' found in .SETSOA control", d.location.c_str(),
                         d.qualifiedModelName.c_str());
            return false;
        }
        return true;
    }
    if (d.kind == SoaInstance) {
        const std::string name = withPath(d, d.instanceName);
        bool matched = false;
        for (const std::string& instance :
             d.allowWild ? listInstances(circuit, name, type) : std::vector<std::string>{name}) {
            int instanceType = -1;
            GENinstance* i = nullptr;
            if (ckt_FindInstance(circuit, &instanceType, &i, instance.c_str()) != 0 || !i) continue;
            buildInstanceChecks(circuit, nodesOf(circuit, i), d, terminalNames(circuit, i, instanceType));
            // Says that the instance exists, not that its checks could be built.
            matched = true;
        }
        if (!matched && !d.allowNoMatch) {
            ckt_AddError(circuit, "%s: Instance '%s' not found in .SETSOA control", d.location.c_str(), name.c_str());
            return false;
        }
        return true;
    }
    bool ok = true;
    // Unlike the instance checks, a failed limit here is skipped, the rest are still tried, and
    // the failure is returned.
    for (const SoaLimit& limit : d.limits) {
        std::string error;
        const std::string text = soa_RewriteExpression(circuit, limit.expression, d.subcktPath, d.nameSet.get(), error);
        if (!error.empty()) {
            ckt_AddError(circuit, "%s: .SETSOA definition failed: %s", d.location.c_str(), error.c_str());
            ok = false;
            continue;
        }
        // No instance is involved, so %INST% gives the subcircuit path and %MODEL% nothing: in
        // expansion "x1", "%INST%: %EXPR%" over "n(a)" reads "x1: n(a)".
        const std::string label =
            filterLabel(d.label.empty() ? "%EXPR%" : d.label, d.subcktPath, "", limit.expression, d.subcktPath);
        if (!soa_AddCheck(circuit, label, text, limit, d.windowMode)) {
            ckt_AddError(circuit, "%s: .SETSOA definition failed. The expression '%s' is not valid", d.location.c_str(),
                         limit.expression.c_str());
            ok = false;
        }
    }
    return ok;
}

// A name the name space knows only as a node, or the name inside n(...),
// found among the circuit's nodes.
bool findNode(CktCircuit* circuit, const std::string& text, int& number) {
    std::string name;
    // The n(...) form goes straight to the node table. That makes it the way to name a node whose
    // bare name the name space gives another kind.
    if (!splitNodeForm(text, name)) {
        int kind = kNameUnknown;
        expr_LookupName(circuit, text, &kind);
        if (kind != kNameNode) return false;
        name = text;
    }
    CktNode* node = nullptr;
    if (ckt_FindNode(circuit, &node, name.c_str()) != 0 || !node) return false;
    // Written only on success, so a failed search leaves the caller's number as it was.
    number = node->number;
    return true;
}

}  // namespace

std::string soa_RewriteExpression(CktCircuit* circuit, const std::string& text, const std::string& path,
                                  const SoaNameSet* names, std::string& error) {
    Rewrite r;
    r.circuit = circuit;
    r.prefix = path;
    r.names = names;
    return rewrite(r, text, mapExprName, mapFunctionName, error);
}

std::string soa_RewriteInstanceExpression(CktCircuit* circuit, const std::string& text, const std::string& path,
                                          const SoaNameSet* names, const std::string& instanceName,
                                          std::string& error) {
    Rewrite r;
    r.circuit = circuit;
    r.prefix = path;
    r.names = names;
    r.instance = instanceName;
    // Without options the instance's own quantities come first, the same as with the option off.
    r.paramPrecedence = circuit && circuit->options && circuit->options->soaParamPrecedence;
    return rewrite(r, text, mapInstanceExprName, nullptr, error);
}

// Constructor and destructor are defined here, where INPparseTree is a complete type; the header
// only declares it, and the unique_ptr member needs the full type to delete the tree.
SoaCheck::SoaCheck() = default;
SoaCheck::~SoaCheck() = default;

// The extremes start at the opposite ends, minSeen at 1e100 and maxSeen at -1e100, so that a first
// value can lower the one and raise the other. Limits and binding are left alone, which lets the
// same check be used for another run.
void SoaCheck::resetStatistics() {
    stateStart = 0.0;
    minSeen = kSoaNoMaximum;
    maxSeen = kSoaNoMinimum;
    xAtMin = xAtMax = 0.0;
    largestMean = 0.0;
    integral = 0.0;
    previousX = 0.0;
    state = previousState = resultCount = 0;
    violated = false;
    testedInRun = false;
    lastValue = 0.0;
}

bool SoaCheck::bindNode(CktCircuit* circuit, const std::string& text) {
    if (!findNode(circuit, text, node1)) return false;
    quantityKind = Node;
    return true;
}

bool SoaCheck::bindInstanceQuantity(CktCircuit* circuit, const std::string& text) {
    const size_t hash = text.find('#');
    // Text is needed on both sides of the first "#".
    if (hash == std::string::npos || hash == 0 || hash + 1 >= text.size()) return false;
    const std::string name = text.substr(0, hash), quantity = text.substr(hash + 1);
    GENinstance* found = nullptr;
    IFparm parm{};
    bool negate = false;
    // This lookup is not a probe, so a derived quantity gets its readback here. The instance and
    // id it returns are what the check keeps for reading.
    if (!rb_LookupInstanceQuantity(circuit, name.c_str(), quantity.c_str(), &found, &parm, &negate, false) || !found)
        return false;
    instance = found;
    parameterId = parm.paramId;
    // With `negate` set the value the instance answers has the opposite sign, and the kind records
    // that for the reading.
    quantityKind = negate ? NegatedQuantity : InstanceQuantity;
    return true;
}

// Accepts exactly three tokens, two nodes with a "-" between them. "a - b" qualifies; "a-b-c" is
// given up at its fourth token and is left for bindExpression.
bool SoaCheck::bindNodeDifference(CktCircuit* circuit, const std::string& text) {
    ScanSpec spec;
    spec.separators = " \t";
    spec.singleChars = "-";
    std::vector<JString> tokens;
    const char* cursor = text.c_str();
    while (true) {
        int kind = TokenEnd;
        JString t = sp_GetToken(cursor, spec, nullptr, &kind);
        if (kind == TokenEnd) break;
        tokens.push_back(t);
        if (tokens.size() > 3) return false;
    }
    if (tokens.size() != 3 || std::strcmp(tokens[1].c_str(), "-") != 0) return false;
    // Both nodes are found into locals first, so a failure on the second one leaves node1 and
    // node2 unset for the next binding attempt.
    int a = -1, b = -1;
    if (!findNode(circuit, tokens[0].c_str(), a) || !findNode(circuit, tokens[2].c_str(), b)) return false;
    node1 = a;
    node2 = b;
    quantityKind = NodeDifference;
    return true;
}

bool SoaCheck::bindExpression(CktCircuit* circuit, const std::string& text) {
    ExprMessages dropped;
    auto made = std::make_unique<INPparseTree>();
    const char* cursor = text.c_str();
    // Passes kExprBindReadbacks, which the constant limit texts are built without. The tree is
    // moved into the check only after all three steps succeed.
    if (!made->build(circuit, &cursor, dropped, 0, kExprBindReadbacks) || !expr_IsFullyBound(*made) ||
        !expr_ClassifyTree(made.get(), circuit, dropped, false, false))
        return false;
    tree = std::move(made);
    quantityKind = Expression;
    return true;
}

bool SoaCheck::init(CktCircuit* circuit, const std::string& name, const std::string& text, const SoaLimit& limit,
                    int mode) {
    label = name;
    windowMode = mode;
    // The order matters: the special forms are tried before the general expression, and || stops
    // at the first that accepts the text. After a failure the check is only partly filled and must
    // be discarded, as soa_AddCheck does.
    if (!bindNode(circuit, text) && !bindInstanceQuantity(circuit, text) && !bindNodeDifference(circuit, text) &&
        !bindExpression(circuit, text))
        return false;
    // The limits arrive already derated and are not scaled again. The factor is kept beside them,
    // so the original figure can be worked back: 40 with a factor of 0.4 was 100.
    minimum = limit.minimum;
    maximum = limit.maximum;
    xWindow = limit.xWindow;
    derate = limit.derate > 0.0 ? limit.derate : 1.0;
    return true;
}

bool soa_AddCheck(CktCircuit* circuit, const std::string& label, const std::string& text, const SoaLimit& limit,
                  int windowMode) {
    SoaContext* context = soa_GetContext(circuit);
    if (!context) return false;
    auto check = std::make_unique<SoaCheck>();
    // A check joins the context only once it is bound; otherwise it is deleted here. No message is
    // given, because the caller knows the definition's location.
    if (!check->init(circuit, label, text, limit, windowMode)) return false;
    context->checks.push_front(std::move(check));
    return true;
}

bool SoaContext::checkBeforeRun(CktCircuit* circuit, int repeat) {
    // Leaves before anything is built, so the definitions stay intact for a later run with the
    // mode switched on.
    if (same(optionText(circuit, &CktOptions::soaMode, "Off"), "off")) return true;
    // A repeat only updates the step label; the checks and output settings of the first call stay
    // in force.
    if (repeat) {
        SweepController* controller = nullptr;
        ana_GetRunSweepController(circuit, &controller);
        // The first step keeps the empty label; later steps name themselves.
        if (controller && controller->kind != SweepNone && !controller->isFirstStep()) {
            JString text;
            ana_StepLabel(*controller, text, circuit, 10);
            stepLabel = text.c_str();
        }
        return true;
    }
    std::vector<JString> words;
    sp_SplitLine(optionText(circuit, &CktOptions::soaOutput, "List"), '|', words);
    // Both are cleared first, so the option replaces the defaults: "msg" alone turns the list off,
    // "msg|list" turns both on, and unknown words have no effect.
    messageOutput = listOutput = false;
    for (const JString& w : words) {
        messageOutput = messageOutput || same(w.c_str(), "msg");
        listOutput = listOutput || same(w.c_str(), "list");
    }
    brief = same(optionText(circuit, &CktOptions::soaMode, "Off"), "full") ? 0 : 1;
    // Once per circuit: building consumes the limit texts and derates the values.
    if (checksBuilt) return true;
    // Set before the work starts, so a build that fails is not repeated over emptied texts and
    // derated numbers.
    checksBuilt = true;
    bool result = true;
    // Definitions are stored newest first and checks are put at the head, so the checks of the
    // oldest definition end up in front. The call precedes "&& result" so that a failed definition
    // does not keep the others from being built and reported.
    for (SoaDefinition& d : definitions) result = buildDefinition(circuit, d) && result;
    return result;
}
