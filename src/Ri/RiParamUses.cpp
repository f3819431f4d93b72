// The parameter names a netlist reads but no line of it defines: what the
// end of pass one asks the model libraries for. A name asked for needlessly
// costs one index probe; a name missed leaves the run with an unknown
// parameter, so the scan errs towards asking.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Ri/NetlistReader.h"
#include "expr/ExprEval.h"
#include "expr/Variables.h"

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

DotKind dotKind(std::string_view text) {
    if (text.empty() || text[0] != '.') return DotKind::None;
    size_t e = 0;
    while (e < text.size() && !std::strchr(" \t(),=", text[e])) ++e;
    const RiDotCommand* d = ri_FindDotCommand(std::string(text.substr(0, e)));
    return d ? d->kind : DotKind::None;
}

// Voltage and current access functions name nodes and devices, not parameters.
bool accessFunction(std::string_view name) {
    return !name.empty() && name.size() <= 3 && (name[0] == 'v' || name[0] == 'V' || name[0] == 'i' || name[0] == 'I');
}

size_t skipBlanks(std::string_view t, size_t at) {
    while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
    return at;
}

// The names an expression reads: not function names, not the arguments of
// access functions, not the parts of an "instance#quantity" readback.
void expressionNames(std::string_view e, std::vector<std::string>& out) {
    for (size_t i = 0; i < e.size();) {
        if (!identStart(e[i]) || (i > 0 && (identChar(e[i - 1]) || e[i - 1] == '#'))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < e.size() && identChar(e[j])) ++j;
        const std::string_view name = e.substr(i, j - i);
        const size_t next = skipBlanks(e, j);
        if (next < e.size() && e[next] == '(') {
            if (accessFunction(name)) {
                int depth = 0;
                for (j = next; j < e.size(); ++j) {
                    if (e[j] == '(') ++depth;
                    if (e[j] == ')' && --depth == 0) break;
                }
            }
            i = j;
            continue;
        }
        if (j < e.size() && e[j] == '#') {
            i = j + 1;
            continue;
        }
        out.push_back(lower(name));
        i = j;
    }
}

// The braced and quoted expressions of a line.
void delimitedExpressions(std::string_view t, std::vector<std::string_view>& out) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{') {
            int depth = 0;
            size_t j = i;
            for (; j < t.size(); ++j) {
                if (t[j] == '{') ++depth;
                if (t[j] == '}' && --depth == 0) break;
            }
            out.push_back(t.substr(i + 1, std::min(j, t.size()) - i - 1));
            i = j;
        } else if (t[i] == '\'') {
            const size_t j = t.find('\'', i + 1);
            out.push_back(t.substr(i + 1, (j == std::string_view::npos ? t.size() : j) - i - 1));
            if (j == std::string_view::npos) break;
            i = j;
        }
    }
}

// "name = value" on a line: each name left of a single "=", and the value
// text after it up to the next blank outside brackets.
void assignments(std::string_view t, std::vector<std::string>* names, std::vector<std::string_view>* values) {
    for (size_t i = 0; i < t.size();) {
        if (!identStart(t[i]) || (i > 0 && identChar(t[i - 1]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < t.size() && identChar(t[j])) ++j;
        size_t eq = skipBlanks(t, j);
        if (eq >= t.size() || t[eq] != '=' || (eq + 1 < t.size() && t[eq + 1] == '=')) {
            i = j;
            continue;
        }
        if (names) names->push_back(lower(t.substr(i, j - i)));
        size_t v = skipBlanks(t, eq + 1);
        size_t k = v;
        int depth = 0;
        if (k < t.size() && (t[k] == '\'' || t[k] == '"')) {
            const size_t close = t.find(t[k], k + 1);
            k = close == std::string_view::npos ? t.size() : close + 1;
        }
        for (; k < t.size(); ++k) {
            if (t[k] == '(' || t[k] == '{') ++depth;
            if ((t[k] == ')' || t[k] == '}') && depth) --depth;
            if (!depth && (t[k] == ' ' || t[k] == '\t' || t[k] == ',')) break;
        }
        if (values) values->push_back(t.substr(v, k - v));
        i = std::max(k, j);
    }
}

}  // namespace

std::string ri_ParamAssignment(std::string_view line, const std::string& name) {
    std::vector<std::string> names;
    std::vector<std::string_view> values;
    assignments(line, &names, &values);
    for (size_t k = 0; k < names.size() && k < values.size(); ++k)
        if (names[k] == lower(name)) return names[k] + "=" + std::string(values[k]);
    return {};
}

std::vector<std::string> NetlistReader::missingParamNames() const {
    // A .param line defines only at top level or in a definition's body: one
    // at the top of a library read whole is not applied.
    std::unordered_set<const RiLine*> bodies;
    auto collect = [&](auto&& self, const std::unordered_map<std::string, std::shared_ptr<SubcktDef>>& defs) -> void {
        for (auto& [k, d] : defs) {
            bodies.insert(d->lines.begin(), d->lines.end());
            self(self, d->children);
        }
    };
    collect(collect, topSubckts_);
    std::unordered_set<std::string> defined;
    std::vector<std::string> used;
    for (const RiLine* l : all_) {
        if (l == titleLine_ || l->text.empty() || l->text[0] == '*') continue;
        const std::string_view t = l->text.view();
        const DotKind kind = dotKind(t);
        std::vector<std::string> names;
        std::vector<std::string_view> values;
        switch (kind) {
        case DotKind::Analysis:
        case DotKind::Options:
            // Sweeps define the names they step; option values are no parameters.
            assignments(t, &names, nullptr);
            expressionNames(t, names);
            for (auto& n : names) defined.insert(std::move(n));
            continue;
        case DotKind::Param:
        case DotKind::Subckt:
            assignments(t, &names, &values);
            if (kind == DotKind::Subckt || l->top || bodies.count(l))
                for (auto& n : names) defined.insert(std::move(n));
            for (std::string_view v : values) expressionNames(v, used);
            continue;
        case DotKind::Func: {
            // ".func f(a, b) body": the name and its arguments are the line's own.
            size_t at = skipBlanks(t, t.find_first_of(" \t") == std::string_view::npos ? t.size() : t.find_first_of(" \t"));
            size_t end = at;
            while (end < t.size() && identChar(t[end])) ++end;
            defined.insert(lower(t.substr(at, end - at)));
            const size_t open = skipBlanks(t, end);
            const size_t close = open < t.size() && t[open] == '(' ? t.find(')', open) : std::string_view::npos;
            std::vector<std::string> own, body;
            if (close != std::string_view::npos) expressionNames(t.substr(open + 1, close - open - 1), own);
            expressionNames(t.substr(close == std::string_view::npos ? end : close + 1), body);
            for (auto& n : body)
                if (std::find(own.begin(), own.end(), n) == own.end()) used.push_back(std::move(n));
            continue;
        }
        default: break;
        }
        std::vector<std::string_view> expressions;
        delimitedExpressions(t, expressions);
        for (std::string_view e : expressions) expressionNames(e, used);
    }
    std::vector<std::string> missing;
    std::unordered_set<std::string> asked;
    for (std::string& n : used) {
        if (defined.count(n) || expr_BuiltinVariableIndex(n) >= 0 || expr_IsBuiltInConstant(n)) continue;
        if (asked.insert(n).second) missing.push_back(std::move(n));
    }
    return missing;
}
