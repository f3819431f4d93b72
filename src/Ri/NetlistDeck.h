// The circuit under construction: the deck owns its circuit and gathers the
// build messages, the model cache, the ground count, print entries, keep
// patterns and the expanded-deck listing.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "platform/brismol/EmbeddedFile.h"
#include "netlist/Subckt.h"
#include "Ri/SignalTable.h"
#include "platform/brismol/StringList.h"

struct CktCircuit;
struct OptionDef;
struct RiLine;

struct PrintValueItem {
    std::string expression;  // what GetPrintValues returns
    std::string analysis;    // TRAN, AC, DC, NOISE, TF, DCOP
    std::string label;       // the item as written
};

// Fills the list with the connected front end's global variables and
// leaves it as it is while none is connected. Result output, above this
// layer, installs it at start-up; without it a deck asks nobody.
using DeckFrontEndVars = void (*)(std::vector<std::pair<std::string, double>>& vars);
void ri_SetFrontEndVarsService(DeckFrontEndVars service);

class NetlistDeck {
public:
    NetlistDeck(const std::string& title, int sizeHint, bool noDefaultKeep = false);
    ~NetlistDeck();
    NetlistDeck(const NetlistDeck&) = delete;
    NetlistDeck& operator=(const NetlistDeck&) = delete;

    CktCircuit* circuit() const { return circuit_; }

    // Each text once for its place (compared without regard to case). A
    // message added while a netlist line is built belongs to that line (see
    // LineScope) and is listed under its "file(line): text".
    void addError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void addWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int errorCount() const { return static_cast<int>(errors_.size()); }
    int warningCount() const { return static_cast<int>(warnings_.size()); }
    // The texts as added, without their places.
    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    // One message as listed: its place on a line of its own when it has
    // one, then "*** ERROR *** text" / "*** WARNING *** text".
    std::string errorListing(size_t index) const;
    std::string warningListing(size_t index) const;
    // After a blank line, the listing of each; false when none.
    bool printErrors(FILE* file) const;
    bool printWarnings(FILE* file) const;
    // The errors from `from` on that belong to the line become messages of
    // the line itself.
    void moveErrorsToLine(RiLine& line, size_t from);

    // While one lives, the messages added are those of that line (null:
    // of no line); scopes nest, as subcircuit calls do.
    class LineScope {
    public:
        LineScope(NetlistDeck& deck, const RiLine* line) : deck_(deck), outer_(deck.line_) { deck.line_ = line; }
        ~LineScope() { deck_.line_ = outer_; }
        LineScope(const LineScope&) = delete;
        LineScope& operator=(const LineScope&) = delete;

    private:
        NetlistDeck& deck_;
        const RiLine* outer_;
    };

    int groundCount = 0;
    // Devices and subcircuit instances a build may make; subcircuits nest,
    // so a short netlist can ask for more than memory or time allow.
    long instanceLimit = defaultInstanceLimit;
    // What a new deck starts with; a fuzzing harness lowers it so that a
    // netlist nested to expand without end is cut off early.
    static inline long defaultInstanceLimit = 50'000'000;
    long instanceCount = 0;

    // The model name, or name + "." + key. Cached by name and type: found is
    // true for a cached model. False when the circuit refuses.
    bool findOrCreateModel(int deviceType, const std::string& name, const std::string& key,
                           const std::string& paramFile, GENmodel** model, bool* found, bool hidden);
    // The model findOrCreateModel gave for a type's default model under
    // that type's name (the name's text as the type holds it), or null;
    // noted by the caller once made.
    GENmodel* defaultModel(int deviceType, const char* typeName) const {
        const size_t at = static_cast<size_t>(deviceType);
        return at < defaultModels_.size() && defaultModels_[at].typeName == typeName ? defaultModels_[at].model
                                                                                     : nullptr;
    }
    void noteDefaultModel(int deviceType, const char* typeName, GENmodel* model) {
        const size_t at = static_cast<size_t>(deviceType);
        if (at >= defaultModels_.size()) defaultModels_.resize(at + 1);
        defaultModels_[at] = {typeName, model};
    }

    bool getBoolOption(const char* name) const;
    bool getNumericOption(const char* name, double* out) const;
    const char* internString(const std::string& text);
    // The same for a text in place, read as its C string would be.
    const char* internView(std::string_view text);

    // Reads the value after an option keyword by the row's type: 0 read,
    // 1 nothing before the end of the line, 2 no usable value, 4 failure.
    int readValue(const char*& cursor, RiLine& line, ParamValue& out, const OptionDef& row);

    // The unknown-parameter policy of model parameters: 1 error ("FALSE"),
    // 2 warn ("WARN" and other texts), 3 silent ("TRUE"). Cached per deck.
    int unknownParamPolicy();

    std::vector<PrintValueItem> printEntries;
    void getPrintEntries(const std::string& analysis, std::vector<PrintValueItem>& out) const;

    // Keep statements: names and patterns as written; switches.
    std::vector<std::string> keepNames;
    bool keepInternal = false;
    bool keepAllAcCurrents = false;
    bool keepTopOnly = false;
    bool keepVoltages = true;
    bool keepCurrents = true;
    bool keepDigital = true;
    bool noDefaultKeep = false;
    // 3 current, 23 digital event, else voltage.
    // A selection asks once per candidate signal, with the name it holds:
    // no copy of it is made.
    bool matchKeepPattern(const char* name, int physType, bool internal, bool acOnly) const;
    bool matchKeepPattern(const std::string& name, int physType, bool internal, bool acOnly) const {
        return matchKeepPattern(name.c_str(), physType, internal, acOnly);
    }
    bool isKept(const char* name) const;
    bool isKept(const std::string& name) const { return isKept(name.c_str()); }

    // What expansion contexts report: warnings and pin aliases, into this deck.
    SubcktDeckSink& subcktSink() { return sink_; }
    // Prepends every name written in a keep statement that holds no "*" and
    // names no record of the signal table.
    void collectKeptSignals(StringList& list) const;

    // Records result output reads by name: the current into each subcircuit
    // pin ("x1#a", kind 3), with the pin currents inside whose sum it is.
    SignalTable signals;
    // `.TRACE` lines, in netlist order.
    std::vector<TraceRequest> traces;

    // The expanded-deck listing, one device line each; collected only when
    // asked for, since a large netlist would hold a second copy of itself.
    bool keepListing = false;
    std::vector<std::string> expandedListing;

    // Files embedded in the netlist (.FILE blocks), shared with the reader:
    // their temporary copies go with the last of the two.
    void setEmbeddedFiles(const std::vector<EmbeddedFileRef>& files) { embeddedFiles_ = files; }
    // Adds those it does not hold yet.
    void addEmbeddedFiles(const std::vector<EmbeddedFileRef>& files);
    // The file holding the contents of the embedded file of that name (any
    // case); empty when there is none.
    std::string getEmbeddedFileName(const std::string& name) const;
    // Opens the embedded file of that name; null when there is none.
    FILE* openEmbeddedFile(const std::string& name, const char* mode) const;

    // Folder of the netlist: a device's data file named by a relative path
    // is found there, whatever the working folder. Empty: the name as given.
    std::string dataFolder;

    // Files the circuit opened by name (device data files), in the order
    // first opened, so that they can be written back with the netlist.
    void recordImportedFile(const std::string& path, const std::string& name);
    struct ImportedFile {
        std::string path;
        std::string name;
    };
    const std::vector<ImportedFile>& importedFiles() const { return importedFiles_; }
    // Each imported file as an embedded-file block (".FILE name", its
    // lines, ".ENDF"); false when one of them cannot be read or written.
    bool writeImportedFiles(FILE* stream) const;

    // .MERIT definitions: one "name=expression" text each, appended.
    std::vector<std::string> merits;
    void getMerits(std::vector<std::string>& out) const { out.insert(out.end(), merits.begin(), merits.end()); }

    // Lines that a later subsystem handles: kept, reported as not applied.
    std::vector<std::string> notApplied;

private:
    struct Sink : SubcktDeckSink {
        explicit Sink(NetlistDeck& d) : deck(d) {}
        void addWarning(const char* text) override { deck.addWarning("%s", text); }
        void addPinAlias(const JString& pinRecord, const JString& member) override {
            deck.signals.addMember(pinRecord.str(), member.str());
        }
        NetlistDeck& deck;
    };
    Sink sink_{*this};
    bool addUnique(std::vector<std::string>& list, std::vector<std::string>& places,
                   std::unordered_set<std::string>& seen, const char* format, va_list args);
    CktCircuit* circuit_ = nullptr;
    const RiLine* line_ = nullptr;
    std::vector<std::string> errors_, warnings_;
    // "file(line): text" of the line each message belongs to; empty for none.
    std::vector<std::string> errorPlaces_, warningPlaces_;
    std::unordered_set<std::string> errorSeen_, warningSeen_;
    std::unordered_map<std::string, GENmodel*> modelCache_;
    struct DefaultModel {
        const char* typeName = nullptr;
        GENmodel* model = nullptr;
    };
    std::vector<DefaultModel> defaultModels_;  // by device type
    int policy_ = -1;
    std::vector<EmbeddedFileRef> embeddedFiles_;
    std::vector<ImportedFile> importedFiles_;
};

// Decks alive now: the run-file opener finds a circuit's deck among them.
void ri_RegisterDeck(NetlistDeck* deck);
void ri_UnregisterDeck(NetlistDeck* deck);

bool ri_FilterMatch(const char* pattern, const char* text);
