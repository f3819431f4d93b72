// One logical netlist line as pass one and the binding see it: the working
// text (after continuation joining and dialect translation), the text as
// first read, where it came from, its classification and the messages
// attached to it. Netlist errors are never thrown: they are appended to the
// line ("*** ERROR *** ..." / "*** Warning *** ...") and listed with the
// file name and line number.
#pragma once

#include <memory>
#include <vector>

#include "platform/brismol/JString.h"

class SubcktHeader;

// The key a line looks a model up by: name, letter token, kind (0 plain,
// 1 ".tol", 2 ".match"), any-letter flag.
struct ModelDefKey {
    JString name;
    int tokenId = 0;
    int kind = 0;
    bool anyLetter = false;
};

// A model definition of the reader's definition table, as a line refers to
// it. The reader's definition record derives from this and answers
// sameModel by its own matching rules; the line only holds the reference.
class LineModelDef {
public:
    virtual ~LineModelDef() = default;
    virtual bool sameModel(const ModelDefKey& key) const = 0;
};

// One model a line refers to; `found` is set once the definition is known
// (defined in the netlist or imported), so that an unresolved candidate
// keeps its record but does not count as a model of the line.
struct LineModelRef {
    std::shared_ptr<LineModelDef> def;
    bool found = false;
};

class NetlistLine {
public:
    enum Flag : unsigned {
        HasError = 1u << 0,
        HasWarning = 1u << 1,
        Hidden = 1u << 2,      // text from an encrypted block: never listed
        Title = 1u << 3,       // the first line of the top file
        Generated = 1u << 4,   // made by the reader, no text as first read
        InSubckt = 1u << 5,    // stored in a subcircuit body
        Translated = 1u << 6,  // working text rewritten from the first-read form
        Library = 1u << 7,     // read from a library file or section
    };

    NetlistLine() = default;
    NetlistLine(const char* text, const char* fileName, int lineNumber)
        : workingText(text), firstReadText(text), fileName(fileName), lineNumber(lineNumber) {}

    JString workingText;    // what handlers parse
    JString firstReadText;  // the logical line as read (continuations joined)
    JString fileName;       // full path; empty for lines given as strings
    int lineNumber = 0;     // of the first physical line
    int tokenId = 0;        // NetTokenId
    int dialect = 0;        // SpiceLanguage: 0 native, 1 PSpice, 2 HSPICE
    unsigned flags = 0;
    JString message;    // attached errors and warnings, one per line
    int minNodes = -1;  // node-count overrides for any-count letters
    int maxNodes = -1;
    std::vector<LineModelRef> localModels;
    std::shared_ptr<SubcktHeader> subckt;  // X lines: the definition called
    SubcktHeader* owner = nullptr;         // the definition whose body holds the line

    bool hasError() const { return flags & HasError; }
    bool hasWarning() const { return flags & HasWarning; }
    bool hidden() const { return flags & Hidden; }
    int language() const { return dialect; }

    // "file.cir,12": file name without its folder, a comma, the line number.
    JString locationText() const;

    // Searches the records pass one attached with the key (name, this
    // line's token, kind, any letter clear). On a match the out, when
    // given, shares the definition; false and the out untouched otherwise.
    bool findLocalModel(const char* name, std::shared_ptr<LineModelDef>* out, int kind) const;
    // A record for that model (kind 0) exists and its definition was found.
    bool hasLocalModel(const char* name) const;
};

using NetlistLinePtr = std::shared_ptr<NetlistLine>;

// Appends "*** ERROR *** " and the text to the line's message (on a new
// line when it has one) and marks the line as carrying an error.
void net_ReportLineError(NetlistLine& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends "*** Warning *** " and the text; the line is not an error line.
void net_ReportLineWarning(NetlistLine& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hidden text must not show through its messages either: replaces the
// message of a hidden line by "*** ERROR *** Error in protected text" (or
// the warning form), keeping its flags. Nothing changes on other lines.
void net_MaskHiddenMessage(NetlistLine& line);

// The listing of one line's message: "file.cir(12): <first-read text>\n"
// followed by the message and a line end; empty when the line has none.
JString net_FormatLineMessage(const NetlistLine& line);
