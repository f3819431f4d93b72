// Subcircuit headers, subcircuit calls and expansion contexts.
#include "netlist/Subckt.h"

#include <cctype>

#include "expr/ExprPrint.h"
#include "netlist/LineClassifier.h"
#include "netlist/TextUtil.h"

namespace {

// Builds the tree of subcircuit definitions from netlist lines, splits calls into nodes and
// parameters, and renames nodes, devices, models and parameters for the instance being expanded.
// SubcktCollector keeps a stack of open definitions while lines arrive in file order; finish()
// must follow the last line, since it reports what is still open and looks for self-calls. In
// expansion, a SubcktContext points to the context of its caller, so parameter lookups walk
// outward from instance to instance, while SubcktHeader lookups walk outward through enclosing
// definitions. net_SubstituteParamText hands a context to the expression rewriter, whose callbacks
// ask that context for the new names.
bool isParamsWord(const JString& w) {
    return w.equalsNoCase("params:") || w.equalsNoCase("param:") || w.equalsNoCase("vars:");
}

// Reads "name = value" triples from words[from..]; false with a line
// error on a name without a value.
bool readAssignments(NetlistLine* line, const std::vector<JString>& words, size_t from, std::vector<SubcktParam>& out,
                     JString* error) {
    // Both `line` and `error` may be null, and a failure is told to whichever is given. Pairs read
    // before the bad one stay in `out`.
    size_t i = from;
    while (i < words.size()) {
        const JString& name = words[i];
        if (name == "=") {
            if (line) net_ReportLineError(*line, "Missing parameter name before '='");
            if (error) *error = "Missing parameter name before '='";
            return false;
        }
        // For "r =" at the end, i + 2 equals the word count, so a name with nothing after the "="
        // fails here as well as a name with no "=" at all.
        if (i + 2 >= words.size() || words[i + 1] != "=") {
            JString msg;
            msg.sprintf("Missing value for parameter '%s'", net_Excerpt(name).c_str());
            // The finished message goes through "%s" because the quoted name comes from the
            // netlist and may contain a percent sign.
            if (line) net_ReportLineError(*line, "%s", msg.c_str());
            if (error) *error = msg;
            return false;
        }
        out.push_back({name, words[i + 2]});
        i += 3;
    }
    return true;
}

}  // namespace

// There is no line to report on here, so the reason for a failure goes only to `error`, which is
// left untouched on success.
bool net_SplitAssignments(const char* text, std::vector<SubcktParam>& out, JString& error) {
    std::vector<JString> words;
    net_SplitWords(text, words);
    out.clear();
    return readAssignments(nullptr, words, 0, out, &error);
}

// Returns null on the first problem, so a header is never handed out with only part of its pins or
// defaults. Word 0 is the directive itself and is not checked.
std::shared_ptr<SubcktHeader> SubcktHeader::parse(NetlistLine& line) {
    std::vector<JString> words;
    net_SplitWords(line.workingText.c_str(), words);
    if (words.size() < 2 || words[1] == "=" || isParamsWord(words[1])) {
        net_ReportLineError(line, "Missing subcircuit name");
        return nullptr;
    }
    auto header = std::make_shared<SubcktHeader>();
    header->name = words[1];
    header->fileName = line.fileName;
    header->lineNumber = line.lineNumber;
    header->hidden = line.hidden();
    size_t i = 2;
    for (; i < words.size(); ++i) {
        if (isParamsWord(words[i])) {
            // Steps over the marker so that `i` is the first parameter name. Without a marker or
            // defaults, `i` ends at the word count and readAssignments has nothing to read.
            ++i;
            break;
        }
        // A word followed by "=" starts the defaults when no "params:" is written.
        if (i + 1 < words.size() && words[i + 1] == "=") break;
        // Reached when "=" directly follows the subcircuit name, as in ".subckt r=1k"; an "="
        // after a pin word has already ended the loop above.
        if (words[i] == "=") {
            net_ReportLineError(line, "Missing parameter name before '='");
            return nullptr;
        }
        // The comparison ignores case, so "A" and "a" clash. Pin names must be unique because
        // mapNode turns a name into one position in the caller's node list.
        if (header->pinIndex(words[i].c_str()) >= 0) {
            net_ReportLineError(line, "Duplicate pin '%s' in subcircuit '%s'", net_Excerpt(words[i]).c_str(),
                                net_Excerpt(header->name).c_str());
            return nullptr;
        }
        header->pins.push_back(words[i]);
    }
    if (!readAssignments(&line, words, i, header->defaults, nullptr)) return nullptr;
    return header;
}

bool SubcktHeader::declaresMultiplier() const { return findDefault("m") != nullptr; }

// The first match wins when a name is repeated. The pointer refers into `defaults` and does not
// survive a change to that vector.
const SubcktParam* SubcktHeader::findDefault(const char* paramName) const {
    for (const SubcktParam& p : defaults)
        if (p.name.equalsNoCase(paramName)) return &p;
    return nullptr;
}

// The result is also the index of the caller's node for this pin, so the order of `pins` must stay
// as written in the header.
int SubcktHeader::pinIndex(const char* pin) const {
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].equalsNoCase(pin)) return static_cast<int>(i);
    return -1;
}

bool SubcktHeader::hasLocalModel(const char* model) const {
    for (const JString& m : localModels)
        if (m.equalsNoCase(model)) return true;
    return false;
}

// The nearest scope wins, so a nested definition hides one of the same name further out. Top-level
// definitions are in no `nested` list; SubcktCollector::find looks those up.
std::shared_ptr<SubcktHeader> SubcktHeader::findVisible(const char* subcktName) const {
    for (const SubcktHeader* h = this; h; h = h->parent)
        for (const auto& n : h->nested)
            if (n->name.equalsNoCase(subcktName)) return n;
    return nullptr;
}

bool SubcktHeader::isOrEncloses(const SubcktHeader* other) const {
    for (const SubcktHeader* h = this; h; h = h->parent)
        if (h == other) return true;
    return false;
}

// The subcircuit name is the last word before the parameters. In "X1 a b amp r=1k" the word "r" at
// index 4 is followed by "=", so sep and paramsFrom are both 4, the name is word 3 and the nodes
// are words 1 and 2. With "params:" at index 4, sep is still 4 but paramsFrom is 5.
bool net_ParseXLine(NetlistLine& line, XLineParts& out) {
    std::vector<JString> words;
    net_SplitWords(line.workingText.c_str(), words);
    out = XLineParts();
    if (words.empty()) return false;
    out.name = words[0];
    // The parameters start at a "params:" word, or at the first word
    // followed by "=".
    size_t sep = words.size();
    size_t paramsFrom = words.size();
    for (size_t i = 1; i < words.size(); ++i) {
        if (isParamsWord(words[i])) {
            sep = i;
            paramsFrom = i + 1;
            break;
        }
        if (i + 1 < words.size() && words[i + 1] == "=") {
            sep = i;
            paramsFrom = i;
            break;
        }
    }
    // sep below 2 leaves no word between the instance name and the parameters. In "X1 = r=1" sep
    // is 2, but the word before it is "=", which cannot be a name.
    if (sep < 2 || words[sep - 1] == "=") {
        net_ReportLineError(line, "Missing subcircuit name");
        return false;
    }
    out.subcktName = words[sep - 1];
    for (size_t i = 1; i + 1 < sep; ++i) out.nodes.push_back(words[i]);
    return readAssignments(&line, words, paramsFrom, out.params, nullptr);
}

SubcktContext::SubcktContext(std::shared_ptr<const GlobalNodeSet> globals) : globals_(std::move(globals)) {}

// Keeps a plain pointer to `parent`, so the parent context must outlive this one. The path grows
// by one name per level: "x1" at top, then "x1.x2".
SubcktContext::SubcktContext(const SubcktContext& parent, const JString& instanceName, SubcktHeaderPtr header,
                             std::vector<JString> callerNodes)
    : parent_(&parent),
      header_(std::move(header)),
      path_(parent.qualifyName(instanceName.c_str())),
      depth_(parent.depth_ + 1),
      callerNodes_(std::move(callerNodes)),
      globals_(parent.globals_) {
    // Both flags are copied once, so they must be set on the parent before its inner instances are
    // created. A hidden instance makes everything below it hidden.
    matched = parent.matched;
    hidden = parent.hidden || (header_ && header_->hidden);
}

void SubcktContext::bindParam(const JString& name, const JString& circuitName) { params_[name] = circuitName; }

// The innermost binding wins: with r bound to "x1.x2.r" in the inner instance and "x1.r" in the
// outer one, a lookup from x1.x2 gives the first. The walk follows the callers, whichever
// definition encloses which, unlike the model lookup below.
const JString* SubcktContext::findParam(const char* name) const {
    const JString key(name);
    for (const SubcktContext* c = this; c; c = c->parent_) {
        auto it = c->params_.find(key);
        if (it != c->params_.end()) return &it->second;
    }
    return nullptr;
}

JString SubcktContext::multiplierText() const { return multiplier_; }

// The fixed forms are tested first, and the set lookup, which has to build a string, comes last.
// Only the exact word "0" counts as ground; "00" does not.
bool SubcktContext::isGlobalNode(const char* word) const {
    if (!word || !*word) return false;
    if (word[0] == '#') return true;
    if (word[0] == '0' && word[1] == 0) return true;
    if (word[0] == '$' && (word[1] == 'g' || word[1] == 'G') && word[2] == '_') return true;
    return globals_ && globals_->count(JString(word)) != 0;
}

// Inside x1 with pins a and b called with nodes in and out, "a" becomes "in", "n1" becomes "x1.n1"
// and "0" stays "0".
JString SubcktContext::mapNode(const char* word, const char* instanceName, const char* terminalName,
                               SubcktDeckSink* deck) const {
    if (isTop()) return JString(word);
    const int pin = header_ ? header_->pinIndex(word) : -1;
    // The global test comes before the pin test, so a pin named like a global node is not replaced
    // by the caller's node; the deck only gets a warning.
    if (isGlobalNode(word)) {
        if (pin >= 0 && deck) {
            JString text;
            text.sprintf("Global node '%s' used as argument in subcircuit definition '%s'", word,
                         header_->name.c_str());
            deck->addWarning(text.c_str());
        }
        return JString(word);
    }
    // The bounds check covers a call with fewer nodes than pins: such a pin falls through and is
    // named like an internal node.
    if (pin >= 0 && static_cast<size_t>(pin) < callerNodes_.size()) {
        // An alias is recorded only when the caller names both the instance and the terminal.
        // `instanceName` is used as given, so it must already carry its path, as in "x1.r1".
        if (deck && instanceName && *instanceName && terminalName && *terminalName) {
            JString record = path_ + "#" + header_->pins[static_cast<size_t>(pin)];
            JString member = JString(instanceName) + "#" + terminalName;
            deck->addPinAlias(record, member);
        }
        return callerNodes_[static_cast<size_t>(pin)];
    }
    return path_ + "." + word;
}

JString SubcktContext::qualifyName(const char* name) const {
    if (isTop()) return JString(name);
    return path_ + "." + name;
}

JString SubcktContext::qualifyByDefinition(const char* text, bool flag) const {
    if (flag && header_ && !header_->name.empty()) return header_->name + "." + text;
    return JString(text);
}

// A .model line belonging to this definition gets the instance path without a lookup. That matters
// for a name such as "nch.1": the collector stores it as "nch", so hasLocalModel would not find
// the full word.
JString SubcktContext::qualifyModelName(const char* modelName, const NetlistLine& line) const {
    if (isTop()) return JString(modelName);
    if (line.tokenId == TokModel && line.owner == header_.get()) return path_ + "." + modelName;
    return qualifyModelName(modelName);
}

// If amp defines model nch and also contains the definition bias, a device in x1.x2 (bias called
// from amp) finds no nch in bias, moves out to x1, whose amp encloses bias, and gets "x1.nch".
JString SubcktContext::qualifyModelName(const char* modelName) const {
    if (isTop()) return JString(modelName);
    // The innermost instance whose definition defines the model. Only
    // definitions that enclose this one are its scope: a top-level
    // definition called from inside another does not see that one's models.
    for (const SubcktContext* c = this; c && !c->isTop(); c = c->parent_)
        if (c->header_ && header_ && header_->isOrEncloses(c->header_.get()) && c->header_->hasLocalModel(modelName))
            return c->path_ + "." + modelName;
    return JString(modelName);
}

// The new instance would sit one level below this one, so a context at depth 100 refuses a further
// call while one at depth 99 still allows it. The walk up the callers also catches indirect loops,
// such as a calling b calling a.
bool SubcktContext::wouldRecurse(const SubcktHeader* header) const {
    if (depth_ + 1 > MaxSubcktDepth) return true;
    for (const SubcktContext* c = this; c; c = c->parent_)
        if (c->header_.get() == header) return true;
    return false;
}

namespace {

// Travels through the rewriter as a plain `long` and is cast back in each callback. It lives on
// the stack of net_SubstituteParamText, so it is valid only during that one rewrite.
struct RewriteState {
    const SubcktContext* context;
    bool mapped = false;
};

void mapParameter(std::string& out, const std::string& name, long context) {
    auto* state = reinterpret_cast<RewriteState*>(context);
    const JString* found = state->context->findParam(name.c_str());
    if (found) {
        out = found->str();
        state->mapped = true;
    } else {
        out = name;
    }
}

// No deck is passed to mapNode, so a node named inside an expression raises no global-node warning
// and records no pin alias.
void mapNodeName(std::string& out, const std::string& name, long context) {
    auto* state = reinterpret_cast<RewriteState*>(context);
    out = state->context->mapNode(name.c_str()).str();
    if (out != name) state->mapped = true;
}

void mapDevice(std::string& out, const std::string& name, long context) {
    auto* state = reinterpret_cast<RewriteState*>(context);
    out = state->context->qualifyName(name.c_str()).str();
    if (out != name) state->mapped = true;
}

}  // namespace

namespace {

// A name may contain a dot but not start with one, so ".5" is read as a number and "x.y" as a
// single name.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; }

// True when the text may hold something the rewrite changes: a call (v(),
// i() or a function, whose arguments may be nodes or devices) or a name
// the context knows as a parameter. Most values inside a large hierarchy
// are numbers or constant expressions, which need no parse.
bool mayNeedRewrite(const JString& text, const SubcktContext& context) {
    const char* s = text.c_str();
    const size_t n = text.length();
    std::string word;
    for (size_t i = 0; i < n;) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            // Quoted text inside an expression is a file name or a string.
            const long close = text.find(c, i + 1);
            // With no closing quote the extent of the string is unknown, so the decision is left
            // to the full parse.
            if (close < 0) return true;
            i = static_cast<size_t>(close) + 1;
            continue;
        }
        if (!isNameChar(c)) {
            ++i;
            continue;
        }
        // The whole run is taken at once, so the "k" of "10k" is not mistaken for a parameter
        // named k.
        size_t j = i;
        while (j < n && isNameChar(s[j])) ++j;
        if (isNameStart(c)) {
            // Blanks between a name and its parenthesis are skipped, so "v (a)" counts as a call
            // just as "v(a)" does.
            size_t k = j;
            while (k < n && (s[k] == ' ' || s[k] == '\t')) ++k;
            if (k < n && s[k] == '(') return true;
            word.assign(s + i, j - i);
            if (context.findParam(word.c_str())) return true;
        }
        i = j;  // a number with its suffix, or a name that is no parameter
    }
    return false;
}

}  // namespace

// `changed` is only ever set to true, so the caller must clear it first; this lets one flag gather
// the result of several calls.
JString net_SubstituteParamText(const char* text, const SubcktContext& context, int dialect, bool* changed) {
    const JString original(text ? text : "");
    if (context.isTop() || original.empty() || net_IsNumberWord(original.c_str())) return original;
    if (!mayNeedRewrite(original, context)) return original;
    RewriteState state{&context};
    ExprNameMappers mappers;
    mappers.parameter = mapParameter;
    mappers.node = mapNodeName;
    mappers.device = mapDevice;
    ExprRewriteOptions options;
    options.dialect = dialect;
    bool error = false;
    // Braces and quotes around an expression are kept around the result.
    JString inner = original;
    JString open, close;
    if (inner.length() >= 2) {
        const char a = inner[0], b = inner[inner.length() - 1];
        if ((a == '{' && b == '}') || (a == '\'' && b == '\'') || (a == '"' && b == '"')) {
            open = JString(std::string(1, a));
            close = JString(std::string(1, b));
            // The rewriter gets the bare expression: for "{r*2}" it sees "r*2", and the braces go
            // back on after r has become "x1.r".
            inner = inner.substr(1, inner.length() - 2);
        }
    }
    const std::string out =
        expr_RewriteExpressionText(nullptr, reinterpret_cast<long>(&state), inner.str(), mappers, options, error);
    // If the text does not parse, or no name was replaced, the original comes back exactly as
    // written rather than in the rewriter's own formatting.
    if (error || !state.mapped) return original;
    if (changed) *changed = true;
    return open + JString(out) + close;
}

namespace {

JString stripBraces(const JString& t) {
    if (t.length() >= 2 && t[0] == '{' && t[t.length() - 1] == '}') return t.substr(1, t.length() - 2);
    return t;
}

}  // namespace

// The parentheses keep each factor whole: "{a+b}" and "2" give "{(a+b)*(2)}", where plain joining
// would multiply only b. The inner braces are dropped so the result has one outer pair and can
// itself be the parent of the next level.
JString net_CompoundMultiplier(const JString& parent, const JString& own) {
    if (parent.empty()) return own;
    if (own.empty()) return parent;
    return "{(" + stripBraces(parent) + ")*(" + stripBraces(own) + ")}";
}

SubcktHeaderPtr SubcktCollector::find(const char* name) const {
    auto it = byName_.find(JString(name));
    return it == byName_.end() ? nullptr : it->second;
}

// Neither the .subckt nor the .ends line is put into a body; they only open and close entries on
// the stack. A line is consumed when this returns true, even if an error was reported on it.
bool SubcktCollector::take(const NetlistLinePtr& line) {
    if (line->tokenId == TokSubckt) {
        SubcktHeader* parent = openDefinition();
        if (parent) {
            line->owner = parent;
            line->flags |= NetlistLine::InSubckt;
        }
        SubcktHeaderPtr header = SubcktHeader::parse(*line);
        if (!header) {
            // Keep the nesting balanced: an unusable header still opens a
            // block its .ends closes.
            header = std::make_shared<SubcktHeader>();
            open_.push_back({header, line, true});
            return true;
        }
        // A plain pointer, because the parent already owns this header through `nested`; a shared
        // pointer back would form a cycle that is never freed.
        header->parent = parent;
        bool duplicate = false;
        if (parent) {
            for (const auto& h : parent->nested) duplicate = duplicate || h->name.equalsNoCase(header->name);
        } else {
            // Names are compared within one scope only, so a nested definition may reuse a
            // top-level name.
            duplicate = byName_.count(header->name) != 0;
        }
        if (duplicate) {
            net_ReportLineWarning(*line, "Duplicate subcircuit definition '%s' ignored", header->name.c_str());
        } else if (parent) {
            parent->nested.push_back(header);
        } else {
            top_.push_back(header);
            byName_.emplace(header->name, header);
        }
        // A duplicate is opened too, so that its body and its .ends are used up here and do not
        // spill into the enclosing definition or the top level.
        open_.push_back({header, line, duplicate});
        return true;
    }
    if (open_.empty()) {
        if (line->tokenId == TokEnds) {
            net_ReportLineError(*line, ".ends without .subckt");
            return true;
        }
        return false;
    }
    Open& current = open_.back();
    // The owner is what qualifyModelName later compares with the header of an instance to
    // recognize a definition's own .model lines.
    line->owner = current.header.get();
    line->flags |= NetlistLine::InSubckt;
    if (line->tokenId == TokEnds) {
        std::vector<JString> words;
        net_SplitWords(line->workingText.c_str(), words);
        // A wrong name only warns, and the innermost definition is closed all the same. The empty
        // name belongs to a header that could not be parsed, where there is nothing to compare.
        if (words.size() > 1 && !current.header->name.empty() && !words[1].equalsNoCase(current.header->name)) {
            net_ReportLineWarning(*line, "Name '%s' in .ends does not match subcircuit '%s'",
                                  net_Excerpt(words[1]).c_str(), current.header->name.c_str());
        }
        open_.pop_back();
        return true;
    }
    if (line->tokenId == TokModel) {
        std::vector<JString> words;
        net_SplitWords(line->workingText.c_str(), words);
        if (words.size() > 1) {
            // A model set "name.key" is the model "name".
            JString name = words[1];
            const long dot = name.find('.');
            // "nch.1" and "nch.2" both give "nch", which is stored once. A dot in first position
            // is not a separator, so such a name stays whole.
            if (dot > 0) name = name.substr(0, static_cast<size_t>(dot));
            if (!current.header->hasLocalModel(name.c_str())) current.header->localModels.push_back(name);
        }
    }
    // A .model line reaches this point as well: its name is noted above and the line itself still
    // goes into the body.
    current.header->body.push_back(line);
    return true;
}

// Finds only direct self-calls; loops through other definitions are left to
// SubcktContext::wouldRecurse during expansion.
void SubcktCollector::checkSelfCalls(const SubcktHeaderPtr& header) {
    for (const NetlistLinePtr& line : header->body) {
        if (line->tokenId != TokX || line->hasError()) continue;
        XLineParts parts;
        // A copy is parsed so that a syntax error in the call is not put on the body line by this
        // check.
        NetlistLine scratch = *line;
        if (!net_ParseXLine(scratch, parts)) continue;
        // A nested definition of the same name hides the enclosing one.
        if (parts.subcktName.equalsNoCase(header->name) && !header->findVisible(parts.subcktName.c_str()))
            net_ReportLineError(*line, "Subcircuit '%s' instantiates itself", header->name.c_str());
    }
    for (const auto& n : header->nested) checkSelfCalls(n);
}

// Unclosed definitions are reported from the innermost outward, each on its own .subckt line. They
// remain in the tree, so the self-call check covers them too.
void SubcktCollector::finish() {
    while (!open_.empty()) {
        Open& o = open_.back();
        net_ReportLineError(*o.line, "Missing .ends for subcircuit '%s'", o.header->name.c_str());
        open_.pop_back();
    }
    for (const auto& h : top_) checkSelfCalls(h);
}
