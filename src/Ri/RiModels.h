// Model definitions as pass one collects them from .MODEL lines: the
// reference-counted definition with its headers (one per model-set member),
// "ako:" and $inherit bases, and the header scan that resolves the device
// type through the model-type table.
#pragma once

#include <memory>
#include <string>
#include <vector>

// One .MODEL line of a definition.
struct ModelHeader {
    enum State { NotRead = 0, VersionUnsupported = 1, UnknownType = 2, InvalidLevel = 3, NoTypeName = 4, Resolved = 5 };
    std::string text;  // from the type word on
    std::string key;   // model-set member key (after the first "." of the name)
    std::string version;
    std::string typeName;
    std::string paramFile;
    std::string file;
    int lineNumber = 0;
    int level = -1;
    int state = NotRead;

    // Reads the type word, LEVEL, VERSION and LOAD of the text.
    void parse(const std::string& fileName);
    // The device type (state Resolved or VersionUnsupported), else -1.
    int resolve();
    // The (name, value) settings of the model-type row that serves the
    // header, in their order; the lookup status of that row (3: none).
    int impliedParameters(std::vector<std::pair<std::string, double>>& out) const;
};

// Text of a header state that is not Resolved.
std::string ri_ModelTypeError(int state);

struct ModelDef {
    std::vector<ModelHeader> headers;  // newest first
    std::string name;                  // the part before the first "."
    std::string baseName;              // after "ako:" (or the $inherit base)
    std::string sourceFile;
    std::string lastFile;
    int letterToken = 0;  // 0 for $inherit
    int kind = 0;         // 0 model, 1 tolerance, 2 match
    int deviceType = -1;
    bool local = false;
    bool hidden = false;
    bool anyLetter = false;
    bool baseResolved = true;

    bool isDefined() const { return !headers.empty(); }
    bool hasHeaderNamed(const std::string& key) const;
    const ModelHeader* findHeader(const std::string& key) const;
    void setBaseName(const std::string& base) {
        baseName = base;
        baseResolved = base.empty();
    }
};
using ModelDefRef = std::shared_ptr<ModelDef>;

// Parses a fresh header and puts it at the head of the definition. False
// when its device type differs from the definition's (the header is still
// added).
bool ri_AddModelHeader(ModelDef& def, const std::string& text, const std::string& file, int line,
                       const std::string& key, bool hidden);
// Merges the base's parameters that the definition does not set. Messages
// are appended to `messages`. False when it cannot merge.
bool ri_InheritModel(ModelDef& def, const ModelDef& base, std::vector<std::string>& messages);

// Tokens of a parameter text: separators " =(),\t" with quote pairs.
std::vector<std::string> ri_SplitModelWords(const std::string& text);
