// The deck of one build: its circuit, build messages, model cache, option
// values and keep patterns.
#include "Ri/NetlistDeck.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"
#include "expr/NameSpace.h"
#include "expr/Variables.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Options.h"

namespace {
MakeOption g_unknownParamOption("NoStopOnUnknownParam", "WARN", true);

std::string lowerText(const std::string& s) { return ri_Lower(s); }

// Null until ri_SetFrontEndVarsService is called; circuits built before then get no such
// parameters.
DeckFrontEndVars frontEndVars = nullptr;

// The front end's variables become parameters of every circuit built, as
// built-ins, so that no parameter listing shows them; a name the circuit
// already has keeps its own value.
void defineFrontEndVars(CktCircuit* circuit) {
    if (!circuit || !frontEndVars) return;
    std::vector<std::pair<std::string, double>> vars;
    frontEndVars(vars);
    for (const auto& [name, value] : vars) expr_DefineNumericParam(circuit, name, value, true);
}
}  // namespace

void ri_SetFrontEndVarsService(DeckFrontEndVars service) { frontEndVars = service; }

// The circuit may fail to be made; the steps that need it test for that, and the deck is
// registered either way.
NetlistDeck::NetlistDeck(const std::string& title, int sizeHint, bool noKeep) : noDefaultKeep(noKeep) {
    ckt_NewCircuit(&circuit_, title.c_str(), this, sizeHint);
    if (circuit_) {
        // The hint is about one for every two devices: every device and
        // node name is interned and registered once, some three names a
        // hint, so the two name tables are sized for them now instead of
        // relinking every name at each growth.
        const int64_t names = 3 * static_cast<int64_t>(sizeHint);
        // The product is taken in 64 bits, so a hint of 1000000000 gives 3000000000 without
        // overflow, and this test then skips the reservation. A hint of zero or less skips it too.
        if (names > 0 && names < INT32_MAX) {
            if (CktSymbolTable* symbols = ckt_GetSymbolTable(circuit_)) symbols->reserve(static_cast<int32_t>(names));
            expr_GetNameSpace(circuit_).reserve(static_cast<int32_t>(names));
        }
        CktNode* ground = nullptr;  // the first node of a circuit is ground
        ckt_FindOrCreateNode(circuit_, "0", nullptr, &ground);
    }
    defineFrontEndVars(circuit_);
    ri_RegisterDeck(this);
}

NetlistDeck::~NetlistDeck() {
    // Comes first, so that a registered deck is never one whose circuit is already deleted.
    ri_UnregisterDeck(this);
    if (circuit_) ckt_DeleteCircuit(circuit_);
}

// Messages count as equal when place and text agree without regard to case, so one text at two
// lines is kept twice. The list and its places grow together, and index i must keep meaning the
// same message in both. Text beyond 2047 characters is cut, and the comparison sees only what is
// left.
bool NetlistDeck::addUnique(std::vector<std::string>& list, std::vector<std::string>& places,
                            std::unordered_set<std::string>& seen, const char* format, va_list args) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, format, args);
    // A line given with the run (an analysis line) is in no file: it has no place.
    std::string place = line_ && line_->file ? line_->placeText() : std::string();
    if (!seen.insert(lowerText(place + "\n" + buf)).second) return false;
    list.emplace_back(buf);
    places.push_back(std::move(place));
    return true;
}

// The format is read as by printf: finished text that may hold a percent sign has to be passed
// through "%s", as moveErrorsToLine does.
void NetlistDeck::addError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    addUnique(errors_, errorPlaces_, errorSeen_, format, args);
    va_end(args);
}

void NetlistDeck::addWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    addUnique(warnings_, warningPlaces_, warningSeen_, format, args);
    va_end(args);
}

namespace {
// The place, when there is one, gets a line of its own above the message.
std::string listing(const std::string& place, const char* prefix, const std::string& text) {
    return place.empty() ? prefix + text : place + "\n" + prefix + text;
}
}  // namespace

// The index is not checked and must be below the number of errors.
std::string NetlistDeck::errorListing(size_t index) const {
    return listing(errorPlaces_[index], "*** ERROR *** ", errors_[index]);
}

std::string NetlistDeck::warningListing(size_t index) const {
    return listing(warningPlaces_[index], "*** WARNING *** ", warnings_[index]);
}

// Errors from index from onward whose place is that of the line are handed to the line's own
// report; those before from are not looked at. A line without a file has no place to compare, so
// nothing is moved.
void NetlistDeck::moveErrorsToLine(RiLine& line, size_t from) {
    if (!line.file) return;
    const std::string place = line.placeText();
    size_t kept = from;
    for (size_t i = from; i < errors_.size(); ++i) {
        if (errorPlaces_[i] == place) {
            ri_ReportLineError(line, "%s", errors_[i].c_str());
            // Forgotten here as well, or the same error at this place would be dropped as a
            // duplicate when it is added again.
            errorSeen_.erase(lowerText(place + "\n" + errors_[i]));
            continue;
        }
        errors_[kept] = std::move(errors_[i]);
        errorPlaces_[kept] = std::move(errorPlaces_[i]);
        ++kept;
    }
    errors_.resize(kept);
    errorPlaces_.resize(kept);
}

// The answer tells whether anything was written; an empty list does not even produce the blank
// line.
bool NetlistDeck::printErrors(FILE* file) const {
    if (errors_.empty()) return false;
    std::fputs("\n", file);
    for (size_t i = 0; i < errors_.size(); ++i) std::fprintf(file, "%s\n", errorListing(i).c_str());
    return true;
}

bool NetlistDeck::printWarnings(FILE* file) const {
    if (warnings_.empty()) return false;
    std::fputs("\n", file);
    for (size_t i = 0; i < warnings_.size(); ++i) std::fprintf(file, "%s\n", warningListing(i).c_str());
    return true;
}

// Models are cached by lower-case name, key and device type: name "NM", key "1" and type 5 give
// "nm.1#5". The type keeps models of one name apart when their devices differ. On a hit paramFile
// plays no part.
bool NetlistDeck::findOrCreateModel(int deviceType, const std::string& name, const std::string& key,
                                    const std::string& paramFile, GENmodel** model, bool* found, bool hidden) {
    const std::string full = key.empty() ? name : name + "." + key;
    const std::string cacheKey = lowerText(full) + "#" + std::to_string(deviceType);
    auto it = modelCache_.find(cacheKey);
    if (it != modelCache_.end()) {
        *model = it->second;
        if (found) *found = true;
        return true;
    }
    GENmodel* m = nullptr;
    // The header's load file is the model's second text: a device that reads
    // its model from a file is handed the path when the model is made.
    const int rc = ckt_FindOrCreateModel(circuit_, deviceType, &m, full.c_str(), nullptr, paramFile.c_str(), 0);
    (void)hidden;
    // Answer 3 is accepted like 0 as long as a model came back. A failure is not cached, so the
    // next call asks the circuit again, and *model is left as it was.
    if (!m || (rc != 0 && rc != 3)) return false;
    modelCache_[cacheKey] = m;
    *model = m;
    // Speaks of this cache only; the circuit's own answer is not passed on.
    if (found) *found = false;
    return true;
}

// False also covers an unknown option, one without a value and one of another kind, so a caller
// cannot tell these from an option switched off.
bool NetlistDeck::getBoolOption(const char* name) const {
    OptionDef row;
    if (!ckt_FindOptionDef(name, row)) return false;
    OptionScalar v{};
    if (!ckt_AskOptionScalar(circuit_, row, v)) return false;
    return row.kind() == 1 ? v.iValue != 0 : false;
}

bool NetlistDeck::getNumericOption(const char* name, double* out) const {
    OptionDef row;
    if (!ckt_FindOptionDef(name, row)) return false;
    OptionScalar v{};
    if (!ckt_AskOptionScalar(circuit_, row, v)) return false;
    // Kind 2 keeps its value in the integer field, kinds 4 and 0x84 in the real one. For other
    // kinds out is not written.
    if (row.kind() == 2) {
        *out = v.iValue;
        return true;
    }
    if (row.kind() == 4 || row.kind() == 0x84) {
        *out = v.rValue;
        return true;
    }
    return false;
}

const char* NetlistDeck::internString(const std::string& text) { return ckt_InternName(circuit_, text.c_str()); }

const char* NetlistDeck::internView(std::string_view text) {
    CktSymbolTable* table = ckt_GetSymbolTable(circuit_);
    // The view is cut at its first zero byte, where a C string would end; without one, find gives
    // npos and the whole view is taken.
    return table ? table->intern(text.substr(0, text.find('\0'))) : nullptr;
}

// Worked out once and then remembered, so a later change of the option has no effect on this deck.
// FALSE gives 1, TRUE gives 3, and any other text, such as WARN, gives 2.
int NetlistDeck::unknownParamPolicy() {
    if (policy_ >= 0) return policy_;
    const char* text = nullptr;
    std::string value;
    // The circuit's option goes first; if it is missing or empty, the program-wide one decides.
    if (ckt_GetOptionString(circuit_, "NoStopOnUnknownParam", &text) && text && *text)
        value = text;
    else
        value = sp_GetStringOption("NoStopOnUnknownParam").c_str();
    if (strcasecmp(value.c_str(), "FALSE") == 0)
        policy_ = 1;
    else if (strcasecmp(value.c_str(), "TRUE") == 0)
        policy_ = 3;
    else
        policy_ = 2;
    return policy_;
}

void NetlistDeck::getPrintEntries(const std::string& analysis, std::vector<PrintValueItem>& out) const {
    // Each match is put at the front, so entries p1, p2 come out as p2, p1, ahead of what out
    // already held.
    for (const PrintValueItem& p : printEntries)
        if (strcasecmp(p.analysis.c_str(), analysis.c_str()) == 0) out.insert(out.begin(), p);
}

bool ri_FilterMatch(const char* pattern, const char* text) {
    // "*" any run, "?" one character, without regard to case.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text) {
        if (*pattern == '?' ||
            std::tolower(static_cast<unsigned char>(*pattern)) == std::tolower(static_cast<unsigned char>(*text))) {
            ++pattern;
            ++text;
        } else if (*pattern == '*') {
            star = pattern++;
            // The star starts out covering nothing, which lets "a*c" match "ac".
            resume = text;
        } else if (star) {
            // On a mismatch the last star takes one more character and matching starts again
            // behind it. With "a*c" and "abcc" the star first takes "b"; the pattern then ends at
            // the first c with text left over, so the star takes "bc" and the last c matches.
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // The text is used up here, so the match holds only if nothing but stars was left: "ab*"
    // matches "ab", "abc" does not.
    return !*pattern;
}

bool NetlistDeck::matchKeepPattern(const char* name, int physType, bool internal, bool acOnly) const {
    // Tested before the patterns, so a name with a dot is refused even when a keep pattern fits
    // it.
    if (keepTopOnly && std::strchr(name, '.')) return false;
    for (const std::string& p : keepNames)
        if (ri_FilterMatch(p.c_str(), name)) {
            // A match held back here or on the next line is not a refusal: the search goes on, and
            // the default rules below may still decide.
            if (internal && !keepInternal) continue;
            if (physType == 3 && acOnly && !keepAllAcCurrents) continue;
            return true;
        }
    if (noDefaultKeep) return false;
    // Type 3 follows the current switches and 23 the digital one; any other type is treated as a
    // voltage.
    if (physType == 3) return keepCurrents && (!acOnly || keepAllAcCurrents);
    if (physType == 23) return keepDigital;
    return keepVoltages && (!internal || keepInternal);
}

void NetlistDeck::collectKeptSignals(StringList& list) const {
    // Entries with a star are patterns rather than names and are left out, as are names that
    // signals already holds.
    for (const std::string& p : keepNames)
        if (p.find('*') == std::string::npos && !signals.find(p)) list.prepend(p.c_str());
}

// Compares whole names without regard to case and expands no wildcards: a keep entry "v*" does not
// make "v1" kept here, though matchKeepPattern would match it.
bool NetlistDeck::isKept(const char* name) const {
    for (const std::string& p : keepNames)
        if (strcasecmp(p.c_str(), name) == 0) return true;
    return false;
}
