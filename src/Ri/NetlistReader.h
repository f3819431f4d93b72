// The netlist reader: pass one reads the lines of a netlist (includes,
// library sections, continuations, subcircuit definitions, .MODEL lines)
// into a store; pass two builds a circuit from the store into a deck, once
// per analysis statement.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ri/RiModels.h"

class NetlistDeck;
class Source;
class JString;

// One logical line (continuations joined). Errors are never thrown: they
// are attached to the line and listed with its file and line number.
struct RiLine {
    std::string text;       // working text
    std::string firstRead;  // as first read, when it differs from the working text
    const std::string* file = nullptr;
    int lineNumber = 0;
    int token = 0;
    int dialect = 0;  // 0 native, 1 PSpice, 2 HSPICE
    bool hidden = false;
    int minNodes = -1;  // node-count overrides (letters that take any number)
    int maxNodes = -1;
    bool hasError = false;
    std::string message;

    // File name without its folder, ",", line number.
    std::string locationText() const;
    const std::string& fileName() const;
    const std::string& asFirstRead() const { return firstRead.empty() ? text : firstRead; }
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
    End,
    Later,         // kept for a later subsystem; the run says it is not applied yet
    Preprocessor,  // a preprocessor directive met outside the preprocessor
    Foreign,       // known to other simulators, not to this one
};
struct RiDotCommand {
    const char* keyword;
    DotKind kind;
    int token;
};
// Row of a control word (with its dot, any case), or null.
const RiDotCommand* ri_FindDotCommand(const std::string& word);
// Token ids of classified lines: device letters (Part of the letter table),
// 19 .subckt, 20 .model, 29 and above the other controls, 53 not a letter.
int ri_ClassifyLine(const std::string& text);

struct ModelScope {
    std::unordered_map<std::string, ModelDefRef> models;  // lower(name) + "#" + kind
    ModelDefRef find(const std::string& name, int kind) const;
};

struct SubcktDef {
    std::string name;
    std::vector<std::string> pins;
    std::vector<std::pair<std::string, std::string>> params;  // defaults in written order
    std::vector<RiLine*> body;
    ModelScope models;
    std::unordered_map<std::string, std::unique_ptr<SubcktDef>> children;
    SubcktDef* parent = nullptr;
    RiLine* header = nullptr;
};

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
    // Closes open definitions, merges inherited models, reports what is
    // missing. True when nothing is missing.
    bool endPass1();

    // Pass two into a deck; the analysis line of the card (or none).
    bool runPass2(NetlistDeck& deck, const RiLine* card);

    const std::string& title() const { return title_; }
    const std::vector<RiLine*>& lines() const { return topLines_; }
    std::vector<const RiLine*> analysisLines() const;
    int countAnalysisLines() const { return static_cast<int>(analysisLines_.size()); }
    int readLineCount() const { return static_cast<int>(all_.size()); }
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
    const std::unordered_map<std::string, std::unique_ptr<SubcktDef>>& subckts() const { return topSubckts_; }
    const std::vector<std::string>& globals() const { return globals_; }
    // Controls kept for later subsystems, in netlist order.
    const std::vector<RiLine*>& laterLines() const { return laterLines_; }

    // Lines of a kind at top level, in file order.
    std::vector<RiLine*> linesOfKind(DotKind kind) const;
    // Looks a model up from a definition scope outwards.
    ModelDefRef findModel(const SubcktDef* scope, const std::string& name, int kind) const;
    const SubcktDef* findSubckt(const SubcktDef* scope, const std::string& name) const;

private:
    void consume(Source& source);
    bool readLibrary(const std::string& path);
    const std::string* internFileName(const JString& name);
    void dispatch(std::unique_ptr<RiLine> line);
    void readModelControl(RiLine& line);
    void checkDeviceLine(RiLine& line);
    void handleSubckt(RiLine& line);
    void handleEnds(RiLine& line);
    void addMessage(const std::string& text) { messages_.push_back(text); }
    ModelScope& currentModels();

    std::string title_;
    bool titleRead_ = false;
    bool ended_ = false;
    bool includes_ = true;
    std::vector<std::unique_ptr<std::string>> fileNames_;
    std::vector<std::unique_ptr<RiLine>> all_;  // every line, in reading order
    std::vector<RiLine*> topLines_;
    std::vector<RiLine*> analysisLines_;
    std::vector<RiLine*> laterLines_;
    std::vector<std::string> globals_;
    std::vector<std::string> messages_;
    ModelScope topModels_;
    std::unordered_map<std::string, std::unique_ptr<SubcktDef>> topSubckts_;
    std::vector<SubcktDef*> openDefs_;
    std::unordered_map<std::string, const std::string*> fileIndex_;
    std::vector<std::unique_ptr<SubcktDef>> orphanDefs_;  // duplicates, read and dropped
    struct Library {
        std::string path;
        RiLine* line;
    };
    std::vector<Library> libraries_;
};

// Lower-case copy.
std::string ri_Lower(std::string s);
// Words of a device or control line: blanks, tabs, "=" "(" ")" "," separate;
// quotes and braces are kept whole.
std::vector<std::string> ri_SplitWords(const std::string& text);
// Position of the word ending in ':' ("params:") minus one, or count - 1.
int ri_FindParamsSeparator(const std::vector<std::string>& words);
