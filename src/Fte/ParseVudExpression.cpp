// The ParseVudExpression script function: parses an expression of the
// engine's language without a circuit, prints it back with functions and
// current references renamed as asked, and lists the identifiers, node
// names and current-reference names it uses.
//
//   ParseVudExpression(expression [, "old,new" ...] [, "old>new" ...])
//     [text, c1, identifiers..., c2, nodes..., c3, currents...]
//
// Names compare without regard to case. Each name is listed once, as first
// written, at the ordinal of its first appearance; current references are
// listed before renaming. For a rename the later pair of an old name wins.
// An expression that does not parse gives an empty result.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "expr/ExprPrint.h"
#include "platform/brismol/Tokens.h"
#include "platform/gorlith/FuncDef.h"

namespace {

std::string folded(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

// Names by first appearance: the ordinal of a name is the count of names
// before it.
class NameCollection {
public:
    void add(const std::string& name) {
        if (ordinals_.emplace(folded(name), int(names_.size())).second) names_.push_back(name);
    }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::unordered_map<std::string, int> ordinals_;
    std::vector<std::string> names_;
};

class RenameMap {
public:
    // A later pair for the same old name replaces the earlier one.
    void add(const std::string& from, const std::string& to) { map_[folded(from)] = to; }
    const std::string& apply(const std::string& name) const {
        auto it = map_.find(folded(name));
        return it == map_.end() ? name : it->second;
    }

private:
    std::unordered_map<std::string, std::string> map_;
};

struct ParseVudContext {
    NameCollection identifiers, nodes, currents;
    RenameMap functionRenames, currentRenames;
};

ParseVudContext& contextOf(long context) { return *reinterpret_cast<ParseVudContext*>(context); }

void fte_CollectIdentifier(std::string& out, const std::string& name, long context) {
    contextOf(context).identifiers.add(name);
    out = name;
}

void fte_CollectNodeName(std::string& out, const std::string& name, long context) {
    contextOf(context).nodes.add(name);
    out = name;
}

void fte_MapCurrentName(std::string& out, const std::string& name, long context) {
    ParseVudContext& ctx = contextOf(context);
    ctx.currents.add(name);
    out = ctx.currentRenames.apply(name);
}

void fte_MapFunctionName(std::string& out, const std::string& name, long context) {
    out = contextOf(context).functionRenames.apply(name);
}

// Each text of the argument split at the separator; a text of one part is
// no pair, parts past the second are ignored.
void readRenames(const FuncArgs& args, int arg, char separator, RenameMap& map) {
    const char* const* texts = args.stringData(arg);
    for (int i = 0; texts && i < args.length(arg); ++i) {
        std::vector<JString> parts;
        if (texts[i] && sp_SplitLine(texts[i], separator, parts) >= 2) map.add(parts[0].c_str(), parts[1].c_str());
    }
}

int parseVudExpression(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const char* const* expression = args.stringData(0);
    const std::string text = expression && args.length(0) > 0 && expression[0] ? expression[0] : "";
    ParseVudContext ctx;
    readRenames(args, 1, ',', ctx.functionRenames);
    readRenames(args, 2, '>', ctx.currentRenames);

    ExprNameMappers mappers;
    mappers.parameter = fte_CollectIdentifier;
    mappers.node = fte_CollectNodeName;
    mappers.device = fte_MapCurrentName;
    mappers.function = fte_MapFunctionName;
    ExprRewriteOptions options;
    options.dialect = 0;
    options.namesOnly = true;  // the v of v(out) goes through the function renames too
    bool error = false;
    const std::string rewritten =
        expr_RewriteExpressionText(nullptr, reinterpret_cast<long>(&ctx), text, mappers, options, error);
    if (error) return 0;

    const std::vector<std::string>* lists[3] = {&ctx.identifiers.names(), &ctx.nodes.names(), &ctx.currents.names()};
    size_t total = 1;
    for (const auto* l : lists) total += 1 + l->size();
    char** slots = result.makeString(int(total));
    size_t at = 0;
    slots[at++] = JString(rewritten.c_str()).detach();
    for (const auto* l : lists) {
        slots[at++] = JString(std::to_string(l->size()).c_str()).detach();
        for (const std::string& name : *l) slots[at++] = JString(name.c_str()).detach();
    }
    return 0;
}

FuncInfo parseVudExpressionInfo = {"ParseVudExpression",
                                   {FUNC_ARG_STRING, FUNC_ARG_STRING, FUNC_ARG_STRING},
                                   funcArgCounts(1, 3),
                                   parseVudExpression,
                                   256,
                                   {}};
FuncDef parseVudExpressionDef(parseVudExpressionInfo);

}  // namespace
