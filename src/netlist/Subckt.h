// Subcircuit definitions and the context of one expansion.
//
// A definition header is ".subckt name pin... [params:|param:|vars:]
// [name=value...]"; a word with "=" also starts the defaults when no
// "params:" word is written. The header owns its body (the lines up to the
// matching ".ends"), its nested definitions and the names of the models
// defined inside it. Headers are shared by reference count: an X line and
// the definition table hold the same header.
//
// A context holds what one expansion needs for renaming: the instance path
// ("x1", "x1.x2"), the definition, the caller's nodes for the pins, the
// circuit-level names of the instance's parameters and its multiplier. The
// top-level context has an empty path and is never null.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netlist/NetlistLine.h"
#include "platform/brismol/JString.h"

struct SubcktParam {
    JString name;
    JString value;  // as written: a number, a name or "{expr}"
};

class SubcktHeader {
public:
    JString name;
    std::vector<JString> pins;
    std::vector<SubcktParam> defaults;
    std::vector<NetlistLinePtr> body;
    std::vector<std::shared_ptr<SubcktHeader>> nested;  // definitions inside this one
    std::vector<JString> localModels;                   // names of .model lines inside
    SubcktHeader* parent = nullptr;                     // enclosing definition
    JString fileName;
    int lineNumber = 0;
    bool hidden = false;

    // Parses a ".subckt" line; errors go on the line ("Missing subcircuit
    // name", "Missing value for parameter '%s'", "Duplicate pin '%s' in
    // subcircuit '%s'"). Null when the line is unusable.
    static std::shared_ptr<SubcktHeader> parse(NetlistLine& line);

    // The header declares a default named M (the instance multiplier is
    // then an ordinary parameter).
    bool declaresMultiplier() const;
    const SubcktParam* findDefault(const char* paramName) const;
    int pinIndex(const char* pin) const;  // -1 when not a pin
    bool hasLocalModel(const char* model) const;
    // A definition visible from inside this one: nested here, then in the
    // enclosing definitions outward. Null when none (the caller then looks
    // at top level).
    std::shared_ptr<SubcktHeader> findVisible(const char* subcktName) const;
    // True when `other` is this header or one of its enclosing definitions.
    bool isOrEncloses(const SubcktHeader* other) const;
};

using SubcktHeaderPtr = std::shared_ptr<SubcktHeader>;

// Builds the definition tree of pass one from the lines in file order: a
// ".subckt" line opens a definition (nested in the one open), ".ends"
// closes it, and the lines between go to its body (flag InSubckt, owner
// set; ".model" names noted as local models).
//   ".ends" without an open definition   error ".ends without .subckt"
//   ".ends other" closing "amp"          warning "Name 'other' in .ends does not match subcircuit 'amp'"
//   end of input with "amp" open         error "Missing .ends for subcircuit 'amp'" on its .subckt line
//   a second definition of one name      warning "Duplicate subcircuit definition '%s' ignored"
//                                        in one scope; the first one counts
//   "X1 ... amp" inside amp itself       error "Subcircuit 'amp' instantiates itself"
class SubcktCollector {
public:
    // True when the line went into a definition (the .subckt and .ends
    // lines included); false for a top-level line, which the caller keeps.
    bool take(const NetlistLinePtr& line);
    // Closes what is still open and checks direct self-calls.
    void finish();
    // Top-level definitions in file order.
    const std::vector<SubcktHeaderPtr>& definitions() const { return top_; }
    SubcktHeaderPtr find(const char* name) const;
    // The definition being read, or null at top level.
    SubcktHeader* openDefinition() const { return open_.empty() ? nullptr : open_.back().header.get(); }

private:
    struct Open {
        SubcktHeaderPtr header;
        NetlistLinePtr line;
        bool ignored;  // a duplicate: read but not kept
    };
    void checkSelfCalls(const SubcktHeaderPtr& header);
    std::vector<SubcktHeaderPtr> top_;
    // Top-level definitions by name: decks with thousands of library
    // subcircuits and millions of calls look names up here.
    std::unordered_map<JString, SubcktHeaderPtr, JStringNoCaseHash, JStringNoCaseEqual> byName_;
    std::vector<Open> open_;
};

// The multiplier of a nested instance: "{(parent)*(own)}" when both are
// set, else whichever is.
JString net_CompoundMultiplier(const JString& parent, const JString& own);

// A subcircuit call "Xname node... subname [params:] [name=value...]"; the
// "params:" word is optional once the line has been translated.
struct XLineParts {
    JString name;
    std::vector<JString> nodes;
    JString subcktName;
    std::vector<SubcktParam> params;
};
// Splits an X line's working text; errors on the line ("Missing
// subcircuit name", "Missing value for parameter '%s'"). False on error.
bool net_ParseXLine(NetlistLine& line, XLineParts& out);

// Splits "name=value name=value ..." words, values kept as written
// (braces, quotes and parentheses balanced). A word without a value is
// returned with an empty value. False when the text is not such a list;
// `error` then holds the reason.
bool net_SplitAssignments(const char* text, std::vector<SubcktParam>& out, JString& error);

// What a context reports to the deck it builds; the deck implements it.
class SubcktDeckSink {
public:
    virtual ~SubcktDeckSink() = default;
    virtual void addWarning(const char* text) = 0;
    // `member` ("x1.r1#p", "x1.x2#a") is a current through the pin record
    // `pinRecord` ("x1#a").
    virtual void addPinAlias(const JString& pinRecord, const JString& member) = 0;
};

// Node names that stay global everywhere: those written in .global lines.
using GlobalNodeSet = std::unordered_set<JString, JStringNoCaseHash, JStringNoCaseEqual>;

// Deepest expansion; deeper (or recursive) calls are refused.
constexpr int MaxSubcktDepth = 100;

class SubcktContext {
public:
    // The top-level context.
    explicit SubcktContext(std::shared_ptr<const GlobalNodeSet> globals = nullptr);
    // The context of instance `instanceName` of `header` inside `parent`.
    // `callerNodes` are the X line's node words already mapped by the
    // parent; there must be one per pin.
    SubcktContext(const SubcktContext& parent, const JString& instanceName, SubcktHeaderPtr header,
                  std::vector<JString> callerNodes);

    const JString& path() const { return path_; }  // empty at top level
    const SubcktContext* parent() const { return parent_; }
    const SubcktHeaderPtr& header() const { return header_; }
    JString definitionName() const { return header_ ? header_->name : JString(); }
    int depth() const { return depth_; }
    bool isTop() const { return parent_ == nullptr; }

    bool matched = false;  // matchedSubcircuits when the instance was expanded
    bool hidden = false;   // the definition or the X line is hidden

    // The parameter `name` of this instance is defined in the circuit as
    // `circuitName` ("x1.r").
    void bindParam(const JString& name, const JString& circuitName);
    // The circuit name of a parameter visible here: this instance's, then
    // the enclosing instances' outward. Null when the name is no
    // subcircuit parameter.
    const JString* findParam(const char* name) const;
    // The instance multiplier: "{expr}" or a value text; compounded with
    // the parent's multiplier as "{(parent)*(m)}" by the caller.
    void setMultiplier(const JString& text) { multiplier_ = text; }
    // The multiplier for the devices inside: the braced expression, else
    // the value text; empty when the instance has none.
    JString multiplierText() const;

    // A node word of a line inside this instance to its circuit node name.
    // Global nodes ("0", "#..", "$g_..", .global names) stay as they are,
    // with the warning "Global node '%s' used as argument in subcircuit
    // definition '%s'" to the deck when such a node is also a pin; a pin
    // becomes the caller's node (and, with a deck, an instance name and a
    // terminal name, the member "instance#terminal" of the pin record
    // "path#pin"); any other node becomes path + "." + word.
    JString mapNode(const char* word, const char* instanceName = nullptr, const char* terminalName = nullptr,
                    SubcktDeckSink* deck = nullptr) const;
    bool isGlobalNode(const char* word) const;
    // path + "." + name; the name alone at top level.
    JString qualifyName(const char* name) const;
    // definition name + "." + text when the flag is set and the context
    // has a definition; the text otherwise.
    JString qualifyByDefinition(const char* text, bool flag) const;
    // path + "." + name for a model defined inside the definition (and for
    // a .model line inside it); the name unchanged otherwise.
    JString qualifyModelName(const char* modelName, const NetlistLine& line) const;
    // The circuit name of a model a device line inside this instance uses:
    // the path of the innermost instance whose definition defines it and
    // encloses this definition (the model's scope), + "." + name; the name
    // unchanged when no such definition defines it.
    JString qualifyModelName(const char* modelName) const;
    // True when expanding `header` here would recurse (this context or an
    // enclosing one expands it) or exceed MaxSubcktDepth.
    bool wouldRecurse(const SubcktHeader* header) const;

    const GlobalNodeSet* globals() const { return globals_.get(); }

private:
    const SubcktContext* parent_ = nullptr;
    SubcktHeaderPtr header_;
    JString path_;
    int depth_ = 0;
    std::vector<JString> callerNodes_;
    std::unordered_map<JString, JString, JStringNoCaseHash, JStringNoCaseEqual> params_;
    JString multiplier_;
    std::shared_ptr<const GlobalNodeSet> globals_;
};

// Rewrites the names of subcircuit parameters in a value text for the
// instance being expanded: each name the context knows as a parameter
// becomes its circuit name ("r" -> "x1.r"); node names in v(...) are mapped
// as nodes and instance names in i(...) qualified. A plain number, and
// any text at top level, comes back unchanged. `changed`, when given, is
// set when the text changed.
JString net_SubstituteParamText(const char* text, const SubcktContext& context, int dialect, bool* changed);
