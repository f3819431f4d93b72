// Safe-operating-area checks: limits that .SETSOA lines and model `limit`
// parameters put on circuit quantities, turned into checks before the first
// run, tested at every output point, and reported in the list file and to
// scripts.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ckt/CktLocalData.h"

struct CktCircuit;
struct GENinstance;
class INPparseTree;

// An absent limit.
constexpr double kSoaNoMinimum = -1e100;
constexpr double kSoaNoMaximum = 1e100;

// Pin-to-node pairs of the subcircuit expansion that holds a .SETSOA line
// ("0" for ground); keys compared without regard to case. Shared, never
// changed once handed to a definition.
class SoaNameSet {
public:
    // Adds or replaces the value of a key.
    void set(const std::string& key, const std::string& value);
    // The value of a key, or null.
    const std::string* find(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
    bool empty() const { return pairs_.empty(); }

private:
    std::unordered_map<std::string, size_t> index_;  // lower-case key -> position in pairs_
    std::vector<std::pair<std::string, std::string>> pairs_;
};
using SoaNameSetRef = std::shared_ptr<const SoaNameSet>;

// One limit of a definition. The three texts are expressions evaluated
// before the run, which then empties them; an empty text takes the number.
struct SoaLimit {
    std::string expression;  // the limited quantity as written
    double minimum = kSoaNoMinimum;
    double maximum = kSoaNoMaximum;
    double xWindow = 0.0;  // least stay out of range that fails a peak check
    double derate = 1.0;
    std::string minimumText;
    std::string maximumText;
    std::string xWindowText;
};

enum SoaDefinitionKind : int { SoaGeneral = 1, SoaModel = 2, SoaInstance = 3 };
enum SoaWindowMode : int { SoaPeak = 0, SoaMean = 1, SoaRms = 2 };

// One .SETSOA line or one model limit.
struct SoaDefinition {
    std::string label;  // template with %INST%, %MODEL%, %EXPR%, %SUBCKT%; empty = default
    std::string modelName;
    std::string qualifiedModelName;  // "definition.model" inside a subcircuit, for messages
    std::string instanceName;        // name or pattern
    std::string subcktPath;          // instance path of the enclosing expansion; empty at top level
    std::string location;            // "file,line", the head of every message about it
    std::string deviceName;          // restricts wildcard matches to one device type
    std::string derating;            // expression; empty = none
    int kind = SoaGeneral;
    int windowMode = SoaPeak;
    bool allowWild = false;
    bool allowNoMatch = false;
    std::vector<SoaLimit> limits;  // in the order of the line
    SoaNameSetRef nameSet;         // null at the top level
};

// One recorded failure.
struct SoaResult {
    std::string label;
    std::string stepLabel;  // empty in a single run and the first step of a stepped one
    double fromX = 0.0;
    double toX = 0.0;
    double limit = 0.0;  // the (derated) limit crossed
    int which = 0;       // 1 the minimum, 2 the maximum
    int kind = 0;        // 0 peak, 1 mean

    // The list-file and message line.
    std::string text(bool brief) const;
    // The GetSoaResults record: label;from;to;over|under;limit.
    std::string listText() const;
};

class SoaContext;

// One concrete check, bound to one quantity.
class SoaCheck {
public:
    enum QuantityKind : int {
        Node = 0,
        NodeDifference = 1,
        InstanceQuantity = 2,
        NegatedQuantity = 3,
        Expression = 4,
        Unbound = 5
    };

    SoaCheck();
    ~SoaCheck();
    SoaCheck(const SoaCheck&) = delete;
    SoaCheck& operator=(const SoaCheck&) = delete;

    // Binds the text by the first of node, instance quantity, node
    // difference and expression that accepts it; on success takes the
    // limit's numbers (a derating factor of 0 or less as 1).
    bool init(CktCircuit* circuit, const std::string& label, const std::string& text, const SoaLimit& limit,
              int windowMode);
    void resetStatistics();
    // Tests one point; false (nothing changed) when the quantity cannot be read.
    bool checkPoint(CktCircuit* circuit, bool final, const std::string& stepLabel, double x, bool brief,
                    SoaContext& context);
    // The analysis ended at a point outside soaStart..soaEnd: ends the run
    // at the last point tested, as if that point had been the final one.
    void endRun(const std::string& stepLabel, bool brief, SoaContext& context);

    std::string describe() const;        // the "SOA Definitions" line
    std::string maxMinText() const;      // the GetSoaMaxMinResults record
    std::string definitionText() const;  // the GetSoaDefinitions record

    std::string label;
    int quantityKind = Unbound;
    std::unique_ptr<INPparseTree> tree;
    int node1 = -1;
    int node2 = -1;
    GENinstance* instance = nullptr;
    int parameterId = -1;
    double minimum = kSoaNoMinimum;
    double maximum = kSoaNoMaximum;
    double xWindow = 0.0;
    double derate = 1.0;
    int windowMode = SoaPeak;

    // The running test.
    double stateStart = 0.0;
    double minSeen = kSoaNoMaximum;
    double maxSeen = kSoaNoMinimum;
    double xAtMin = 0.0;
    double xAtMax = 0.0;
    double largestMean = 0.0;
    double integral = 0.0;
    double previousX = 0.0;
    int state = 0;  // 0 within, 1 below the minimum, 2 above the maximum
    int previousState = 0;
    int resultCount = 0;  // failures recorded in the present run
    bool violated = false;
    bool testedInRun = false;  // a point of the present run was tested, the last one with lastValue
    double lastValue = 0.0;

private:
    bool bindNode(CktCircuit* circuit, const std::string& text);
    bool bindInstanceQuantity(CktCircuit* circuit, const std::string& text);
    bool bindNodeDifference(CktCircuit* circuit, const std::string& text);
    bool bindExpression(CktCircuit* circuit, const std::string& text);
    bool readValue(CktCircuit* circuit, double& value);
    void testValue(double v, bool final, const std::string& stepLabel, double x, bool brief, SoaContext& context);
    void record(SoaContext& context, const std::string& stepLabel, double from, double to, double limit, int which,
                int kind);
};

// The per-circuit state.
class SoaContext : public CktLocalData {
public:
    static constexpr const char* kClassName = "SoaContext";
    static int typeIndex;

    SoaContext();
    ~SoaContext() override;

    bool checkBeforeRun(CktCircuit* circuit, int repeat) override;
    void checkPoint(CktCircuit* circuit, bool final, double x);
    void endRun();
    void addResult(const SoaResult& result);

    void writeDefinitions(std::vector<std::string>& lines) const;
    void writeResults(std::vector<std::string>& lines, bool onlyNew);
    void resultStrings(std::vector<std::string>& lines) const;
    void maxMinStrings(std::vector<std::string>& lines) const;
    void definitionStrings(std::vector<std::string>& lines) const;
    void overloadValues(std::vector<double>& values, bool ignoreWindow, bool derated) const;

    std::deque<std::unique_ptr<SoaCheck>> checks;  // newest first
    std::vector<SoaResult> results;                // in the order of recording
    std::deque<SoaDefinition> definitions;         // newest first
    std::string stepLabel;
    int brief = 1;
    bool listOutput = true;
    bool messageOutput = false;
    size_t writtenCount = 0;
    bool checksBuilt = false;  // the definitions were made into checks
};

// The circuit's context, made on first use.
SoaContext* soa_GetContext(CktCircuit* circuit);
// Copies the definition to the head of the circuit's definitions; 0.
int soa_AddDefinition(CktCircuit* circuit, const SoaDefinition& definition);
// Reads "(" minimum, maximum [, x-window] ")" at the cursor into the limit's
// texts ("*" keeps the absent value); true when the closing bracket was
// read. The cursor is left after it, or at the end of the text.
bool soa_ReadToken(SoaLimit& limit, const char*& cursor);

// Builds one check and puts it at the head of the circuit's checks.
bool soa_AddCheck(CktCircuit* circuit, const std::string& label, const std::string& text, const SoaLimit& limit,
                  int windowMode);

// Expression text of a general definition, names resolved against the
// subcircuit path and the pin names of the enclosing expansion. `error`
// gets the reason when the text cannot be used.
std::string soa_RewriteExpression(CktCircuit* circuit, const std::string& text, const std::string& path,
                                  const SoaNameSet* names, std::string& error);
// The same for a limit of one instance: a terminal name in "n(...)" is the
// node on it, a quantity of the instance or "i" + terminal becomes
// "instance#quantity".
std::string soa_RewriteInstanceExpression(CktCircuit* circuit, const std::string& text, const std::string& path,
                                          const SoaNameSet* names, const std::string& instanceName, std::string& error);

// The point check of the analysis output: nothing unless soaMode is on and
// x lies within soaStart..soaEnd.
int soa_CheckPoint(CktCircuit* circuit, int final, double x);

// Reports.
bool soa_WriteDefinitions(CktCircuit* circuit, std::vector<std::string>& lines);
int soa_WriteResults(CktCircuit* circuit, std::vector<std::string>& lines, bool onlyNew);
int soa_GetResults(CktCircuit* circuit, std::vector<std::string>& lines);
int soa_GetMaxMinResults(CktCircuit* circuit, std::vector<std::string>& lines);
int soa_GetOverloadResults(CktCircuit* circuit, std::vector<double>& values, bool ignoreWindow, bool derated);
int soa_GetDefinitions(CktCircuit* circuit, std::vector<std::string>& lines);

// Where results go as messages (soaOutput "msg"); run control installs it.
using SoaMessageRoute = void (*)(const char* text);
void soa_SetMessageRoute(SoaMessageRoute route);

// The support library's number-to-text conversion, as every SOA text uses it.
std::string soa_Number(double value);
