// The netlist reader: pass one reads the lines of a netlist (includes,
// library sections, continuations, subcircuit definitions, .MODEL lines)
// into a store; pass two builds a circuit from the store into a deck, once
// per analysis statement.
#pragma once

#include <cstdint>
#include <iterator>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <initializer_list>
#include <vector>

#include "Ri/RiLazyText.h"
#include "Ri/RiLineStore.h"
#include "Ri/RiLineText.h"
#include "Ri/RiModels.h"
#include "platform/brismol/EmbeddedFile.h"
#include "netlist/Subckt.h"

class NetlistDeck;
class Source;
class JString;

// One logical line (continuations joined). Errors are never thrown: they
// are attached to the line and listed with its file and line number.
struct IndexLocation;

struct RiLine {
    RiLineText text;  // working text
    int lineNumber = 0;
    const std::string* file = nullptr;
    // The line's messages; beside them its text as first read, when that
    // differs from the working text (firstRead()).
    RiLazyText message;
    // Node count of a letter that takes any number, as pass one found it;
    // -1 leaves the letter's own bounds.
    int nodeCount = -1;
    int16_t token = 0;
    int8_t dialect = 0;  // 0 native, 1 PSpice, 2 HSPICE
    bool hidden : 1 = false;
    bool hasError : 1 = false;
    bool top : 1 = false;  // of the netlist's top level, not of a definition or library

    // File name without its folder, ",", line number.
    std::string locationText() const;
    // "file(line): text" as messages are listed under it (the text as first
    // read; "<hidden>" for protected text).
    std::string placeText() const;
    const std::string& fileName() const;
    // As first read; empty when that is the working text.
    const std::string& firstRead() const { return message.second(); }
    void setFirstRead(std::string_view s) { message.setSecond(s); }
    std::string_view asFirstRead() const { return firstRead().empty() ? text.view() : std::string_view(firstRead()); }
};
// Every line of a netlist stays for the rebuilds of pass two: keep it small.
static_assert(sizeof(RiLine) <= 40);

// The top-level lines of a reader, in reading order: its lines marked top.
class RiTopLines {
public:
    using Store = RiLineStore<RiLine>;
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RiLine*;
        using difference_type = std::ptrdiff_t;
        using pointer = RiLine**;
        using reference = RiLine*;
        iterator(Store::iterator at, Store::iterator end) : at_(at), end_(end) { settle(); }
        RiLine* operator*() const { return *at_; }
        iterator& operator++() {
            ++at_;
            settle();
            return *this;
        }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }
        bool operator==(const iterator& o) const { return at_ == o.at_; }

    private:
        void settle() {
            while (at_ != end_ && !(*at_)->top) ++at_;
        }
        Store::iterator at_, end_;
    };
    explicit RiTopLines(const Store& store) : store_(&store) {}
    iterator begin() const { return iterator(store_->begin(), store_->end()); }
    iterator end() const { return iterator(store_->end(), store_->end()); }
    bool empty() const { return begin() == end(); }
    RiLine* front() const { return *begin(); }

private:
    const Store* store_;
};

void ri_ReportLineError(RiLine& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ri_ReportLineWarning(RiLine& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Kinds of dot control (the dot-command table).
enum class DotKind {
    None,
    Analysis,
    Model,
    Subckt,
    Ends,
    Param,
    Func,
    Options,
    Include,
    Lib,
    Endl,
    Global,
    Temp,
    Ic,
    Nodeset,
    Noconv,
    Print,
    Keep,
    Trace,
    Link,  // .LINK name node: a second name for a node
    End,
    File,          // .FILE name ... .ENDF: an embedded file
    Merit,         // .MERIT name expression
    Script,        // .EVA, .USER_ANALYSIS, .POST_PROCESS: script lines for run control
    Simulator,     // .SIMULATOR name: the lines up to the next one are for that simulator
    Revise,        // .REVISE items: tolerance revisions of random variables
    SetSoa,        // .SETSOA: safe-operating-area limits, read per expansion in pass two
    Load,          // .LOAD file: a compiled device module (built first from a Verilog-A source)
    Later,         // kept for a later subsystem; the run says it is not applied yet
    Preprocessor,  // a preprocessor directive met outside the preprocessor
    Foreign,       // known to other simulators, not to this one
};
struct RiDotCommand {
    const char* keyword;
    DotKind kind;
    int token;
};
// "name=value" of the assignment to `name` (any case) on a .param line, as
// written; empty when the line has none.
std::string ri_ParamAssignment(std::string_view line, const std::string& name);
// Row of a control word (with its dot, any case), or null.
const RiDotCommand* ri_FindDotCommand(const std::string& word);
// Token ids of classified lines: device letters (Part of the letter table),
// 19 .subckt, 20 .model, 29 and above the other controls, 53 not a letter.
int ri_ClassifyLine(std::string_view text);

struct ModelScope {
    std::unordered_map<std::string, ModelDefRef> models;  // keyOf(name, kind)
    ModelDefRef find(const std::string& name, int kind) const { return findKey(keyOf(name, kind)); }
    ModelDefRef findKey(const std::string& key) const;
    // lower(name) + "#" + kind
    static std::string keyOf(const std::string& name, int kind);
};

// A definition as the reader stores it: the header (name, pins, defaults
// in written order, names of the models defined inside, the enclosing
// definition) is what an expansion context reads; the reader adds the body
// lines, the model scope and the nested definitions by name.
struct SubcktDef : SubcktHeader {
    std::vector<RiLine*> lines;  // the body
    ModelScope models;
    std::unordered_map<std::string, std::shared_ptr<SubcktDef>> children;
    RiLine* line = nullptr;  // the .subckt line

    SubcktDef* enclosing() const { return static_cast<SubcktDef*>(parent); }
};
using SubcktDefPtr = std::shared_ptr<SubcktDef>;
// The reader's definition of an expansion context (null at top level):
// every context the reader makes is of one of its definitions.
inline const SubcktDef* ri_DefinitionOf(const SubcktContext& context) {
    return static_cast<const SubcktDef*>(context.header().get());
}

// Drops one reader's use of a module its .LOAD loaded; the last use unloads it.
void ri_ReleaseLoadedModule(int key);

class NetlistReader {
public:
    NetlistReader();
    ~NetlistReader();
    NetlistReader(const NetlistReader&) = delete;
    NetlistReader& operator=(const NetlistReader&) = delete;

    // Pass one over a file; false when it cannot be opened (the message is
    // in messages()). The first line is the title.
    bool readFile(const std::string& path);
    // Pass one over lines given in memory (no title line); `name` stands for
    // the file in messages.
    // Without `includes`, .include and .lib lines open no file (fuzzing).
    bool readStringList(const std::vector<std::string>& lines, const std::string& name = "<lines>",
                        bool firstIsTitle = false, bool includes = true);
    // Closes open definitions, takes what the netlist lacks from its .lib
    // libraries, merges inherited models, reports what is missing. True
    // when nothing is missing. With a stream, the library definitions the
    // netlist uses are written to it as netlist lines.
    bool endPass1(FILE* importStream = nullptr);

    // Pass two into a deck; the analysis line of the card (or none).
    bool runPass2(NetlistDeck& deck, const RiLine* card);
    // Adds the mixed-mode bridge devices the co-simulators of the deck's
    // circuit ask for; with none asked for (no event nodes) nothing.
    void addBridgeDevices(NetlistDeck& deck, FILE* listFile = nullptr, FILE* importStream = nullptr);

    const std::string& title() const { return title_; }
    RiTopLines lines() const { return RiTopLines(all_); }
    std::vector<const RiLine*> analysisLines() const;
    int countAnalysisLines() const { return static_cast<int>(analysisLines_.size()); }
    // Applies every analysis line to a scratch deck built from the netlist,
    // so that a bad line stops the run before the first analysis, and a
    // line naming the netlist's nodes and devices reads as it will when
    // built. Errors go on the analysis lines; false when one has an error.
    bool checkAnalysisLines();
    int readLineCount() const { return released_ ? releasedLineCount_ : static_cast<int>(all_.size()); }
    // Lets go of every line and its text, for a run that nothing will build
    // again: on a large netlist they are a good part of what the run holds.
    // The analysis lines stay, copied, for the queries that list them; pass
    // two, the listing and the other walks of the lines are refused from
    // then on, so nothing reads a line let go. False, and nothing let go,
    // while a line holds a message: the run's reports still list those.
    bool releaseLines();
    bool linesReleased() const { return released_; }
    // What a refused walk says.
    static constexpr const char* kLinesReleased = "The netlist's lines were let go after its last build: run it again";
    // True when a line of the netlist (its title and analysis lines aside)
    // names the word, without regard to case, other than as the name on the
    // left of a definition ("word=" but not "word=="). A parameter no line
    // names is read by nothing.
    bool anyLineNames(const std::string& word) const;
    // Parameter names read by some line, defined by none (lower case, in
    // order of first use).
    std::vector<std::string> missingParamNames() const;
    bool hasErrors() const;
    bool hasWarnings() const;
    const std::vector<std::string>& messages() const { return messages_; }
    // Every line with a message, as "file(line): text" and the message, then
    // the reader's own messages. True when anything was written.
    bool printMessages(FILE* file) const;
    std::string messageText() const;
    // As messageText, but only what was not handed out before: a line's
    // messages added since, the reader's own messages not yet given.
    struct MessageMarks {
        std::unordered_map<const RiLine*, size_t> lineLength;
        size_t ownCount = 0;
    };
    std::string newMessageText(MessageMarks& marks) const;
    // Lines in file order (definitions in place, included lines at their
    // include point).
    struct ListingOptions {
        bool annotate = false;
        bool asFirstRead = false;
        bool dialect = false;
        bool noTitle = false;
        bool omitAnalysisLines = false;
    };
    void printInputDeck(FILE* file, const ListingOptions& options) const;
    int estimateSize() const;

    const ModelScope& topModels() const { return topModels_; }
    const std::unordered_map<std::string, SubcktDefPtr>& subckts() const { return topSubckts_; }
    const std::vector<std::string>& globals() const { return globals_; }
    // Embedded files of .FILE blocks, in netlist order.
    const std::vector<EmbeddedFileRef>& embeddedFiles() const { return embeddedFiles_; }
    // Full path of the folder of the first netlist file read; empty when
    // only lines were read.
    const std::string& netlistFolder() const { return netlistFolder_; }
    // The file that holds the contents of the .FILE entry of that name
    // (any case); empty when there is none.
    std::string getEmbeddedFileName(const std::string& name) const;
    // Script lines for run control, in netlist order.
    enum ScriptKind { UserAnalysis = 1, PostProcess = 3 };
    struct ScriptLine {
        std::string command;
        int kind;
    };
    const std::vector<ScriptLine>& scriptLines() const { return scriptLines_; }
    // .MERIT lines, in netlist order.
    const std::vector<RiLine*>& meritLines() const { return meritLines_; }

    // Controls kept for later subsystems, in netlist order.
    const std::vector<RiLine*>& laterLines() const { return laterLines_; }

    // The top-level lines of each of `kinds` (one list a kind, in the order
    // given, each in file order), from one walk over the lines.
    std::vector<std::vector<RiLine*>> linesOfKinds(std::initializer_list<DotKind> kinds) const;
    // Looks a model up from a definition scope outwards.
    ModelDefRef findModel(const SubcktDef* scope, const std::string& name, int kind) const;
    // Whether a model of `kind` (1 tolerance, 2 match) may be found at all:
    // every model a build binds asks for both, and most netlists have none.
    bool holdsModelsOfKind(int kind) const;
    SubcktDefPtr findSubckt(const SubcktDef* scope, const std::string& name) const;
    // Lines read into a circuit built from another netlist see that
    // netlist's top-level models, subcircuits and global nodes after their
    // own.
    void setOuterScope(const NetlistReader* outer) { outer_ = outer; }
    const NetlistReader* outerScope() const { return outer_; }

private:
    void consume(Source& source);
    // Pass two up to the device lines, without an analysis card: options,
    // temperatures, functions and parameters.
    void runSettingsPass(NetlistDeck& deck);
    bool readLibrary(const std::string& path);
    // What the netlist's files may still hold.
    size_t bytesLeft() const;
    // Notes the definitions taken from a library reader (before its lines
    // move over), and writes those the netlist uses.
    void noteImports(const NetlistReader& library);
    // Definitions of a library read in: the ones this netlist lacks join it.
    void adoptLibrary(NetlistReader& library, FILE* importStream);
    // Models and subcircuits used and defined nowhere are looked up in the
    // netlist's own libraries, then in the installed model libraries.
    void searchModelLibraries(const std::vector<std::string>& ownLibraries, FILE* importStream);
    // Reads one definition a library search found, and takes over its lines.
    void readFoundDefinition(const IndexLocation& location, const char* name, bool param, FILE* importStream);
    int libraryDepth_ = 0;  // nesting of definitions read for a search
    // Full paths of the netlist and of the libraries being read for it, the
    // reader's own file last: a library already among them is not read again.
    std::vector<std::string> libraryChain_;
    bool inLibraryChain(const std::string& path) const;
    void writeImports(FILE* stream);
    const std::string* internFileName(const JString& name);
    void dispatch(RiLine& line);
    void readModelControl(RiLine& line);
    void checkDeviceLine(RiLine& line);
    void handleSubckt(RiLine& line);
    void readEndsControl(RiLine& line);
    void readLoadControl(RiLine& line);
    void closeDefinition();
    void addMessage(const std::string& text) { messages_.push_back(text); }
    // Lines of an open .FILE block go into it; true when the line was taken.
    bool takeEmbeddedLine(RiLine& line, int token);
    // With `endSeen` clear the block was left open: an error on its line.
    void closeEmbeddedBlock(bool endSeen);
    // .SIMULATOR lines and the lines of another simulator's section; true
    // when the line was one of them.
    bool takeSimulatorSection(RiLine& line, int token);
    // .MERIT and the script lines; true when the line was one of them.
    bool readHeldControl(RiLine& line, DotKind kind);
    ModelScope& currentModels();

    std::string title_;
    std::string netlistFolder_;
    bool titleRead_ = false;
    const RiLine* titleLine_ = nullptr;  // the netlist's title line, in all_
    bool ended_ = false;
    bool includes_ = true;
    // Bytes of the netlist's files read so far, its libraries' with them:
    // together they may hold kSpiceMaxSourceBytes.
    size_t sourceBytes_ = 0;
    std::vector<std::unique_ptr<std::string>> fileNames_;
    RiTextArena texts_;        // the lines' texts as read: declared before the lines
    RiLineStore<RiLine> all_;  // every line, in reading order
    std::vector<RiLine*> analysisLines_;
    // After releaseLines: the analysis lines' copies, and how many lines were read.
    std::vector<std::unique_ptr<RiLine>> keptLines_;
    int releasedLineCount_ = 0;
    bool released_ = false;
    std::vector<RiLine*> foundParams_;  // .param lines a library search read, at top level
    std::vector<RiLine*> laterLines_;
    std::vector<int> loadedModules_;  // keys of the modules .LOAD loaded, unloaded with the reader
    std::vector<std::string> globals_;
    std::vector<std::string> messages_;
    ModelScope topModels_;
    std::unordered_map<std::string, SubcktDefPtr> topSubckts_;
    std::vector<SubcktDef*> openDefs_;
    std::unordered_map<std::string, const std::string*> fileIndex_;
    std::vector<SubcktDefPtr> orphanDefs_;  // duplicates, read and dropped
    struct Library {
        std::string path;
        RiLine* line;
    };
    std::vector<Library> libraries_;
    std::vector<EmbeddedFileRef> embeddedFiles_;
    struct OpenBlock {
        RiLine* line = nullptr;
        std::string name;
        std::string contents;
    };
    std::unique_ptr<OpenBlock> openBlock_;
    bool otherSimulator_ = false;  // in a .SIMULATOR section of another simulator
    std::vector<ScriptLine> scriptLines_;
    struct Imported {
        std::string key;                    // lower-case name
        const SubcktDef* subckt = nullptr;  // a subcircuit, or null for a model
        std::vector<const RiLine*> lines;   // its lines in file order
    };
    std::vector<Imported> imported_;
    std::vector<RiLine*> meritLines_;
    const NetlistReader* outer_ = nullptr;
    // Models made of each kind, in any scope, adopted libraries' included.
    int modelsOfKind_[3] = {};
};

// What pass one stored for the deck of every build: the embedded files and
// the .MERIT definitions. Called by pass two before anything is built.
void ri_ApplyHeldControls(const NetlistReader& reader, NetlistDeck& deck);
// Name and expression of a .MERIT line; false when either is missing.
bool ri_SplitMerit(const std::string& text, std::string& name, std::string& expression);

// Lower-case copy.
std::string ri_Lower(std::string s);
// Words of a device or control line: blanks, tabs, "=" "(" ")" "," separate;
// quotes and braces are kept whole.
std::vector<std::string> ri_SplitWords(std::string_view text);
// The number of words ri_SplitWords finds, without making them.
size_t ri_CountWords(std::string_view text);
// The same words in place, the first `capacity` of them into `out`; answers
// how many the line has.
size_t ri_SplitWordsInto(std::string_view text, std::string_view* out, size_t capacity);
// Position of the word ending in ':' ("params:") minus one, or count - 1.
int ri_FindParamsSeparator(const std::vector<std::string>& words);
