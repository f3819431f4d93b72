// Pass one: line sources (files and string lists, include stacks, library
// sections, "+" continuations, comments), classification by the letter
// table and the dot-command table, subcircuit definitions and .MODEL lines.
#include "Ri/NetlistReader.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "Mod/ModLookup.h"
#include "Ri/DeviceLibraries.h"
#include "Ri/NetlistDeck.h"
#include "Ri/RiAnalysis.h"
#include "netlist/LineClassifier.h"
#include "netlist/NetlistLine.h"
#include "netlist/Source.h"
#include "Ri/RiPreprocess.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/Paths.h"

namespace {

const RiDotCommand kDotCommands[] = {
    {".op", DotKind::Analysis, 30},
    {".dc", DotKind::Analysis, 31},
    {".ac", DotKind::Analysis, 32},
    {".tran", DotKind::Analysis, 33},
    {".noise", DotKind::Analysis, 34},
    {".tf", DotKind::Analysis, 35},
    {".sens", DotKind::Analysis, 36},
    {".pz", DotKind::Analysis, 37},
    {".model", DotKind::Model, 20},
    {".subckt", DotKind::Subckt, 19},
    {".ends", DotKind::Ends, 38},
    {".param", DotKind::Param, 39},
    {".params", DotKind::Param, 39},
    {".func", DotKind::Func, 40},
    {".options", DotKind::Options, 41},
    {".option", DotKind::Options, 41},
    {".opt", DotKind::Options, 41},
    {".include", DotKind::Include, 42},
    {".inc", DotKind::Include, 42},
    {".lib", DotKind::Lib, 43},
    {".endl", DotKind::Endl, 44},
    {".global", DotKind::Global, 45},
    {".temp", DotKind::Temp, 46},
    {".ic", DotKind::Ic, 47},
    {".nodeset", DotKind::Nodeset, 48},
    {".noconv", DotKind::Noconv, 49},
    {".print", DotKind::Print, 50},
    {".keep", DotKind::Keep, 51},
    {".end", DotKind::End, 52},
    {".file", DotKind::File, 54},
    {".simulator", DotKind::Simulator, 55},
    {".load", DotKind::Load, 56},
    {".var", DotKind::Preprocessor, 57},
    // A front-end trace, as .trace reads one.
    {".graph", DotKind::Trace, 58},
    {".setsoa", DotKind::SetSoa, 59},
    {".revise", DotKind::Revise, 60},
    {".merit", DotKind::Merit, 61},
    {".trace", DotKind::Trace, 62},
    {".link", DotKind::Link, 63},
    {".eva", DotKind::Script, 64},
    {".user_analysis", DotKind::Script, 65},
    {".post_process", DotKind::Script, 66},
    {".endf", DotKind::File, 67},
    {".if", DotKind::Preprocessor, 68},
    {".else", DotKind::Preprocessor, 69},
    {".endif", DotKind::Preprocessor, 70},
    {".while", DotKind::Preprocessor, 71},
    {".endwhile", DotKind::Preprocessor, 72},
    {".globalvar", DotKind::Preprocessor, 73},
    {".error", DotKind::Preprocessor, 74},
    {".msg", DotKind::Preprocessor, 75},
    {".width", DotKind::Foreign, 76},
    {".plot", DotKind::Foreign, 77},
    {".four", DotKind::Foreign, 78},
    {".save", DotKind::Foreign, 79},
    {".probe", DotKind::Foreign, 80},
    {".measure", DotKind::Foreign, 81},
    {".meas", DotKind::Foreign, 81},
    {".step", DotKind::Foreign, 82},
    {".disto", DotKind::Foreign, 83},
    {".control", DotKind::Foreign, 84},
    {".endc", DotKind::Foreign, 85},
    {".alter", DotKind::Foreign, 86},
    {".csparam", DotKind::Foreign, 87},
    {".protect", DotKind::Foreign, 88},
    {".unprotect", DotKind::Foreign, 89},
};

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

// A line inside a subcircuit is bound once per instance and may gather a
// message for each; past this size the rest are left out, once said.
constexpr size_t kMaxLineMessage = 4096;
constexpr const char* kMoreMessages = "*** Warning *** Further messages of this line left out";

void report(RiLine& line, const char* prefix, const char* format, va_list args) {
    if (line.message.size() > kMaxLineMessage) {
        if (line.message.find(kMoreMessages) == std::string::npos) line.message += std::string("\n") + kMoreMessages;
        return;
    }
    const std::string text = prefix + vformat(format, args);
    // A line read again for a second analysis keeps each message once.
    if (line.message.find(text) != std::string::npos) return;
    if (!line.message.empty()) line.message += '\n';
    line.message += text;
}

std::string firstWord(std::string_view text) {
    size_t a = 0;
    while (a < text.size() && (text[a] == ' ' || text[a] == '\t')) ++a;
    size_t b = a;
    while (b < text.size() && !std::strchr(" \t\n(),=", text[b])) ++b;
    return std::string(text.substr(a, b - a));
}

// A printable form of a word for messages: control bytes as \xNN.
std::string printable(const std::string& w) {
    std::string out;
    char buf[8];
    for (unsigned char c : w.substr(0, 40)) {
        if (c < 0x20 || c >= 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool sameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

std::string ri_Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

namespace {
// The characters that part the words of a line, and those that open a
// quoted or braced part of a word, in one table: lines are split by the
// character many times over.
constexpr unsigned char kBreak = 1, kOpens = 2;
constexpr auto kWordChars = [] {
    std::array<unsigned char, 256> t{};
    for (const char c : {' ', '\t', '=', '(', ')', ','}) t[static_cast<unsigned char>(c)] = kBreak;
    for (const char c : {'"', '\'', '{'}) t[static_cast<unsigned char>(c)] = kOpens;
    return t;
}();
inline unsigned char wordClass(char c) { return kWordChars[static_cast<unsigned char>(c)]; }
bool isWordBreak(char c) { return wordClass(c) == kBreak; }
}  // namespace

namespace {
// Calls f with each word of a line: the words are parted by the breaks, and
// a quoted or braced part of a word is taken whole, breaks and all.
template <class F>
void forEachWord(std::string_view text, F&& f) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && isWordBreak(text[i])) ++i;
        if (i >= n) break;
        const size_t start = i;
        while (i < n && !isWordBreak(text[i])) {
            const char c = text[i];
            const char close = c == '"' ? '"' : c == '\'' ? '\'' : c == '{' ? '}' : 0;
            if (close) {
                size_t end = i + 1;
                int depth = 1;
                for (; end < n; ++end) {
                    if (close == '}' && text[end] == '{') ++depth;
                    if (text[end] == close && --depth == 0) break;
                }
                i = end >= n ? n : end + 1;
            } else {
                // The plain run up to the next break or quote at once.
                ++i;
                while (i < n && wordClass(text[i]) == 0) ++i;
            }
        }
        f(text.substr(start, i - start));
    }
}
}  // namespace

std::vector<std::string> ri_SplitWords(std::string_view text) {
    std::vector<std::string> out;
    out.reserve(8);  // a device line's words, without regrowth
    forEachWord(text, [&](std::string_view word) { out.emplace_back(word); });
    return out;
}

size_t ri_SplitWordsInto(std::string_view text, std::string_view* out, size_t capacity) {
    size_t count = 0;
    forEachWord(text, [&](std::string_view word) {
        if (count < capacity) out[count] = word;
        ++count;
    });
    return count;
}

size_t ri_CountWords(std::string_view text) {
    size_t count = 0;
    forEachWord(text, [&](std::string_view) { ++count; });
    return count;
}

int ri_FindParamsSeparator(const std::vector<std::string>& words) {
    if (words.size() < 2) return 0;
    for (size_t i = 1; i < words.size(); ++i)
        if (!words[i].empty() && words[i].back() == ':') return static_cast<int>(i) - 1;
    return static_cast<int>(words.size()) - 1;
}

const RiDotCommand* ri_FindDotCommand(const std::string& word) {
    // Asked for every control line of every subcircuit instance built: the
    // keywords are compared in place, not copied into strings first.
    for (const RiDotCommand& d : kDotCommands)
        if (strcasecmp(word.c_str(), d.keyword) == 0) return &d;
    return nullptr;
}

int ri_ClassifyLine(std::string_view text) {
    size_t a = 0;
    while (a < text.size() && (text[a] == ' ' || text[a] == '\t')) ++a;
    if (a >= text.size() || text[a] == '*') return kTokenComment;
    if (text[a] == '.') {
        const RiDotCommand* d = ri_FindDotCommand(firstWord(text));
        return d ? d->token : kTokenFirstDot;
    }
    return ri_LetterToTokenId(static_cast<unsigned char>(text[a]) == 0 ? 1 : static_cast<unsigned char>(text[a]));
}

// Messages of text from an encrypted block name nothing of that text.
void reportHidden(RiLine& line, const char* text) {
    const std::string t = text;
    if (line.message.find(t) != std::string::npos) return;
    if (!line.message.empty()) line.message += '\n';
    line.message += t;
}

void ri_ReportLineError(RiLine& line, const char* format, ...) {
    line.hasError = true;
    if (line.hidden) {
        reportHidden(line, "*** ERROR *** Error in protected text");
        return;
    }
    va_list args;
    va_start(args, format);
    report(line, "*** ERROR *** ", format, args);
    va_end(args);
}

void ri_ReportLineWarning(RiLine& line, const char* format, ...) {
    if (line.hidden) {
        reportHidden(line, "*** Warning *** Warning in protected text");
        return;
    }
    va_list args;
    va_start(args, format);
    report(line, "*** Warning *** ", format, args);
    va_end(args);
}

const std::string& RiLine::fileName() const {
    static const std::string none;
    return file ? *file : none;
}

std::string RiLine::locationText() const {
    return std::string(sp_GetFileName(fileName().c_str()).c_str()) + "," + std::to_string(lineNumber);
}

std::string RiLine::placeText() const {
    std::string out = std::string(sp_GetFileName(fileName().c_str()).c_str()) + "(" + std::to_string(lineNumber) + "): ";
    out += hidden ? std::string_view("<hidden>") : asFirstRead();
    return out;
}

std::string ModelScope::keyOf(const std::string& name, int kind) {
    // Made for every model word of every device line built: in place, not
    // from a lowered copy and two more strings.
    char number[16];
    const auto end = std::to_chars(number, number + sizeof number, kind).ptr;
    std::string key;
    key.reserve(name.size() + 1 + size_t(end - number));
    for (const char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += '#';
    key.append(number, end);
    return key;
}

ModelDefRef ModelScope::findKey(const std::string& key) const {
    auto it = models.find(key);
    return it == models.end() ? nullptr : it->second;
}

NetlistReader::NetlistReader() = default;
NetlistReader::~NetlistReader() {
    for (int key : loadedModules_) ri_ReleaseLoadedModule(key);
}

ModelScope& NetlistReader::currentModels() { return openDefs_.empty() ? topModels_ : openDefs_.back()->models; }

ModelDefRef NetlistReader::findModel(const SubcktDef* scope, const std::string& name, int kind) const {
    const std::string key = ModelScope::keyOf(name, kind);
    for (const SubcktDef* s = scope; s; s = s->enclosing())
        if (ModelDefRef m = s->models.findKey(key)) return m;
    // Then the top level of this reader and of each reader it reads for.
    for (const NetlistReader* r = this; r; r = r->outer_)
        if (ModelDefRef m = r->topModels_.findKey(key)) return m;
    return nullptr;
}

bool NetlistReader::holdsModelsOfKind(int kind) const {
    if (kind < 0 || kind >= static_cast<int>(std::size(modelsOfKind_))) return true;
    // The readers findModel searches: their definitions' scopes are counted
    // where they were read.
    for (const NetlistReader* r = this; r; r = r->outer_)
        if (r->modelsOfKind_[kind] > 0) return true;
    return false;
}

SubcktDefPtr NetlistReader::findSubckt(const SubcktDef* scope, const std::string& name) const {
    const std::string key = ri_Lower(name);
    for (const SubcktDef* s = scope; s; s = s->enclosing()) {
        auto it = s->children.find(key);
        if (it != s->children.end()) return it->second;
    }
    auto it = topSubckts_.find(key);
    if (it != topSubckts_.end()) return it->second;
    return outer_ ? outer_->findSubckt(nullptr, name) : nullptr;
}

bool NetlistReader::readFile(const std::string& path) {
    if (netlistFolder_.empty()) netlistFolder_ = sp_GetDirFromPath(sp_GetFullPath(path.c_str()).c_str()).c_str();
    libraryChain_.push_back(sp_CleanPath(sp_GetFullPath(path.c_str()).c_str()).c_str());
    SourceOptions options = FileSource::titleOptions();
    std::vector<JString> preprocessed;
    std::vector<std::string> errors;
    switch (ri_PreprocessNetlistFile(path, preprocessed, errors)) {
    case RiPreprocessResult::Failed:
        for (const std::string& e : errors) addMessage("*** ERROR *** " + e);
        return true;
    case RiPreprocessResult::Done: {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        options.maxBytes = bytesLeft();
        StringListSource source(preprocessed, path.c_str(), folder.c_str(), options);
        consume(source);
        return true;
    }
    case RiPreprocessResult::NotNeeded: break;
    }
    options.maxBytes = bytesLeft();
    FileSource source(path.c_str(), options);
    if (!source.isOpen()) {
        if (source.openFailure() == NewSpiceStream::OpenFailure::System)
            addMessage("*** ERROR *** Cannot open netlist file '" + path + "'");
        else
            addMessage("*** ERROR *** " + source.openError().str());
        return false;
    }
    consume(source);
    return true;
}

bool NetlistReader::readStringList(const std::vector<std::string>& lines, const std::string& name, bool firstIsTitle,
                                   bool includes) {
    std::vector<JString> texts;
    texts.reserve(lines.size());
    for (const std::string& l : lines) texts.emplace_back(l.c_str(), l.size());
    SourceOptions options;
    options.firstLineIsTitle = firstIsTitle;
    if (!includes) options.maxIncludeDepth = 0;
    includes_ = includes;
    StringListSource source(texts, name.c_str(), includes ? "" : "/nonexistent", options);
    consume(source);
    return true;
}

bool NetlistReader::inLibraryChain(const std::string& path) const {
    const std::string full = sp_CleanPath(sp_GetFullPath(path.c_str()).c_str()).c_str();
    for (const std::string& p : libraryChain_)
        if (sp_ComparePaths(p.c_str(), full.c_str()) == 0) return true;
    return false;
}

bool NetlistReader::readLibrary(const std::string& path) {
    SourceOptions options;
    options.maxBytes = bytesLeft();
    FileSource source(path.c_str(), options);
    if (!source.isOpen()) {
        if (source.openFailure() == NewSpiceStream::OpenFailure::System)
            addMessage("*** ERROR *** Cannot open library file '" + path + "'");
        else
            addMessage("*** ERROR *** " + source.openError().str());
        return false;
    }
    consume(source);
    return true;
}

size_t NetlistReader::bytesLeft() const {
    return sourceBytes_ < kSpiceMaxSourceBytes ? kSpiceMaxSourceBytes - sourceBytes_ : 0;
}

const std::string* NetlistReader::internFileName(const JString& name) {
    // Lines come in runs from one file: the newest name is the likely one.
    if (!fileNames_.empty() && *fileNames_.back() == name.view()) return fileNames_.back().get();
    const std::string key = name.c_str();
    auto it = fileIndex_.find(key);
    if (it != fileIndex_.end()) return it->second;
    fileNames_.push_back(std::make_unique<std::string>(key));
    fileIndex_[key] = fileNames_.back().get();
    return fileNames_.back().get();
}

void NetlistReader::consume(Source& source) {
    otherSimulator_ = false;
    NetlistLine in;
    while (source.next(in)) {
        RiLine* line = &all_.emplace();
        // The text is read where the source holds it until the line is
        // known to stay; only then is it copied into the arena.
        line->text.setShared(in.workingText.c_str(), in.workingText.length());
        auto keep = [&] {
            if (line->text.data() == in.workingText.c_str())
                line->text.setShared(texts_.copy(line->text.view()), line->text.size());
        };
        auto drop = [&] { all_.dropLast(); };
        if (!(in.firstReadText == in.workingText))
            line->setFirstRead(std::string_view(in.firstReadText.c_str(), in.firstReadText.length()));
        line->file = internFileName(in.fileName);
        line->lineNumber = in.lineNumber;
        line->dialect = static_cast<int8_t>(in.dialect);
        line->hidden = in.hidden();
        line->hasError = in.hasError();
        // E, F, G and H lines the source rewrote into behavioural form keep
        // their names but are B lines now.
        if ((in.flags & NetlistLine::Translated) && in.tokenId == TokB) line->token = TokB;
        line->message.assign(in.message.c_str(), in.message.length());
        if (!(in.flags & NetlistLine::Title) &&
            (takeEmbeddedLine(*line, in.tokenId) || takeSimulatorSection(*line, in.tokenId))) {
            keep();
            continue;
        }
        if (in.flags & NetlistLine::Title) {
            keep();
            if (!titleRead_) {
                title_ = line->text;
                titleRead_ = true;
                titleLine_ = line;
            }
            line->token = kTokenComment;
            continue;
        }
        switch (in.tokenId) {
        case TokComment:
            // Comments carry nothing for the build; keep only those
            // with a message (an over-long line, for one).
            if (!line->message.empty())
                keep();
            else
                drop();
            continue;
        case TokInclude:
        case TokLib:
        case TokEndl:
        case TokEnd:
        case TokEncryptStart:
        case TokEncryptEnd:
            // Followed by the source; kept for the listing and messages.
            keep();
            line->token = kTokenComment;
            continue;
        default: break;
        }
        if (line->text.empty()) {
            drop();
            continue;
        }
        keep();
        dispatch(*line);
    }
    if (includes_)
        for (const JString& lib : source.libraryFiles()) libraries_.push_back({lib.c_str(), nullptr});
    if (source.endSeen()) ended_ = true;
    sourceBytes_ += source.bytesRead();
}

void NetlistReader::dispatch(RiLine& line) {
    if (line.token != TokB) line.token = ri_ClassifyLine(line.text);
    // The first word names a control; a device line's is read only for a
    // message.
    const bool control = line.text[0] == '.';
    const std::string word = control ? firstWord(line.text) : std::string();
    const RiDotCommand* dot = control ? ri_FindDotCommand(word) : nullptr;

    if (dot && dot->kind == DotKind::Subckt) {
        handleSubckt(line);
        return;
    }
    if (dot && dot->kind == DotKind::Ends) {
        readEndsControl(line);
        return;
    }
    if (dot && dot->kind == DotKind::Model) {
        readModelControl(line);
        return;
    }
    if (!openDefs_.empty()) {
        openDefs_.back()->lines.push_back(&line);
    } else {
        line.top = true;
    }
    if (line.text[0] == '.') {
        if (!dot) {
            // The line source has warned about a control it does not know.
            if (line.message.empty())
                ri_ReportLineWarning(line, "Unrecognised control '%s' ignored", printable(word).c_str());
            return;
        }
        switch (dot->kind) {
        case DotKind::Analysis:
            if (openDefs_.empty())
                analysisLines_.push_back(&line);
            else
                ri_ReportLineError(line, "Analysis statement inside subcircuit definition");
            break;
        case DotKind::Global: {
            const std::vector<std::string> w = ri_SplitWords(line.text);
            for (size_t i = 1; i < w.size(); ++i) globals_.push_back(ri_Lower(w[i]));
            break;
        }
        case DotKind::Endl: ri_ReportLineWarning(line, ".ENDL without a library section ignored"); break;
        case DotKind::Merit:
        case DotKind::Script: readHeldControl(line, dot->kind); break;
        case DotKind::Revise: break;  // applied to the circuit when it is built
        case DotKind::SetSoa: break;  // read into the circuit's checks when it is built
        case DotKind::Load: readLoadControl(line); break;
        case DotKind::Later:
            laterLines_.push_back(&line);
            ri_ReportLineWarning(line, "'%s' is kept but not applied yet in this version", ri_Lower(word).c_str());
            break;
        case DotKind::Preprocessor:
            ri_ReportLineError(line, "Preprocessor directive '%s' is not handled by the netlist reader",
                               ri_Lower(word).c_str());
            break;
        case DotKind::Foreign:
            if (line.message.empty())
                ri_ReportLineWarning(line, "Control '%s' is not supported by this simulator and is ignored",
                                     ri_Lower(word).c_str());
            break;
        default: break;
        }
        return;
    }
    if (line.token == kTokenNotALetter) {
        if (!line.hasError)
            ri_ReportLineError(line, "Unknown device letter in '%s'", printable(firstWord(line.text)).c_str());
        return;
    }
    checkDeviceLine(line);
}

namespace {

// An X line with bare name=value words gets "params:" before the first.
void insertParamsSeparator(RiLine& line) {
    const std::string& t = line.text;
    if (ri_Lower(t).find("params:") != std::string::npos) return;
    // Word starts: a word holding "=" or followed by one names a parameter.
    size_t i = 0;
    bool first = true;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (i >= t.size()) return;
        const size_t start = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '\t' && t[i] != '=') ++i;
        size_t k = i;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (k < t.size() && t[k] == '=') {
            if (first) return;
            if (line.firstRead().empty()) line.setFirstRead(line.text.view());
            line.text.insert(start, "params: ");
            return;
        }
        first = false;
    }
}

}  // namespace

void NetlistReader::checkDeviceLine(RiLine& line) {
    const DeviceLetterRecord* letter = ri_FindLetterRecord(line.token);
    if (!letter) return;
    if (letter->maxTerminals == -1) {
        // Any number of terminals: the model or subcircuit word ends the nodes.
        if (line.token == TokX) insertParamsSeparator(line);
        const std::vector<std::string> w = ri_SplitWords(line.text);
        if (w.size() < 2) {
            ri_ReportLineError(line, "Missing nodes. This device must have a minimum of %d terminals", 1);
            return;
        }
        const int last = ri_FindParamsSeparator(w);
        line.nodeCount = last - 1;
        if (last < 1) ri_ReportLineError(line, "Missing %s", line.token == TokX ? "subcircuit name" : "model");
        return;
    }
    const int minT = letter->minTerminals;
    const int maxT = letter->maxTerminals;
    const int words = static_cast<int>(ri_CountWords(line.text));
    if (words < minT + 1) {
        if (minT == maxT)
            ri_ReportLineError(line, "Missing nodes. This device has %d terminals", minT);
        else
            ri_ReportLineError(line, "Missing nodes. This device must have a minimum of %d terminals", minT);
        return;
    }
    if (words == minT + 1) {
        if (letter->valueDefaultsToZero) {
            line.text += " 0";
            return;
        }
        ri_ReportLineError(line, "Missing %s",
                           letter->modelRequired   ? "model"
                           : letter->modelAccepted ? "value or model"
                                                   : "value");
        return;
    }
    (void)maxT;
}

void NetlistReader::readModelControl(RiLine& line) {
    if (!openDefs_.empty())
        openDefs_.back()->lines.push_back(&line);
    else
        line.top = true;
    std::vector<std::string> w = ri_SplitWords(line.text);
    if (w.size() < 3) {
        ri_ReportLineError(line, "No model type name given");
        return;
    }
    const std::string full = w[1];
    const size_t dot = full.find('.');
    const std::string name = full.substr(0, dot);
    const std::string key = dot == std::string::npos ? std::string() : full.substr(dot + 1);
    size_t typeIndex = 2;
    std::string base;
    if (w[2].size() > 4 && sameNoCase(w[2].substr(0, 4), "ako:")) {
        base = w[2].substr(4);
        typeIndex = 3;
    }
    if (typeIndex >= w.size()) {
        ri_ReportLineError(line, "No model type name given");
        return;
    }
    const std::string typeWord = w[typeIndex];
    int token = 0, kind = 0;
    bool anyLetter = false;
    const bool inherit = sameNoCase(typeWord, "$inherit");
    if (inherit) {
        if (base.empty() && typeIndex + 1 < w.size()) base = w[typeIndex + 1];
        anyLetter = true;
    } else if (!ri_LookupModelType(typeWord, &token, &anyLetter, &kind)) {
        ri_ReportLineError(line, "Unknown model type '%s'", typeWord.c_str());
        return;
    }
    if (!inherit && !name.empty() &&
        (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '+' || name[0] == '-' || name[0] == '.')) {
        const DeviceLetterRecord* l = ri_FindLetterRecord(token);
        if (!l || !l->modelRequired || l->minTerminals != l->maxTerminals) {
            ri_ReportLineError(line, "Cannot use model name starting with a digit for this type of device");
            return;
        }
    }
    ModelScope& scope = currentModels();
    const std::string mapKey = ModelScope::keyOf(name, kind);
    ModelDefRef& def = scope.models[mapKey];
    if (!def) {
        def = std::make_shared<ModelDef>();
        def->name = name;
        def->letterToken = inherit ? 0 : token;
        def->kind = kind;
        if (kind >= 0 && kind < static_cast<int>(std::size(modelsOfKind_))) ++modelsOfKind_[kind];
        def->anyLetter = anyLetter;
        def->sourceFile = line.fileName();
    } else if (def->hasHeaderNamed(key)) {
        ri_ReportLineError(line, "Model '%s' has already been defined", full.c_str());
        return;
    }
    // The header text runs from the type word on.
    size_t at = 0;
    for (size_t i = 0; i < typeIndex; ++i) {
        at = line.text.find(w[i], at);
        if (at != std::string::npos) at += w[i].size();
    }
    at = line.text.find(typeWord, at == std::string::npos ? 0 : at);
    const std::string headerText = at == std::string::npos ? typeWord : line.text.substr(at);
    // The base first: a header with a base resolves its type only once merged.
    if (!base.empty()) def->setBaseName(base);
    ri_AddModelHeader(*def, headerText, line.fileName(), line.lineNumber, key, line.hidden);
}

void NetlistReader::handleSubckt(RiLine& line) {
    if (!openDefs_.empty())
        openDefs_.back()->lines.push_back(&line);
    else
        line.top = true;
    // The header's own parser: pins, then the defaults after "params:" (or
    // from the first "name=value"), values with their parentheses, braces
    // and quotes whole ("r=max(1k,2k)").
    NetlistLine scratch(line.text.c_str(), line.fileName().c_str(), line.lineNumber);
    const SubcktHeaderPtr header = SubcktHeader::parse(scratch);
    for (size_t at = 0; at < scratch.message.length();) {
        long end = scratch.message.find('\n', at);
        if (end < 0) end = static_cast<long>(scratch.message.length());
        static const std::string kError = "*** ERROR *** ";
        const std::string text = scratch.message.substr(at, static_cast<size_t>(end) - at).str();
        if (text.rfind(kError, 0) == 0) ri_ReportLineError(line, "%s", text.c_str() + kError.size());
        at = static_cast<size_t>(end) + 1;
    }
    auto def = std::make_shared<SubcktDef>();
    if (header) {
        def->name = header->name;
        def->pins = header->pins;
        def->defaults = header->defaults;
    } else {
        // Still opened, so that its .ENDS balances.
        std::vector<std::string> w = ri_SplitWords(line.text);
        if (w.size() > 1) def->name = w[1];
    }
    def->line = &line;
    def->fileName = line.fileName();
    def->lineNumber = line.lineNumber;
    def->hidden = line.hidden;
    def->parent = openDefs_.empty() ? nullptr : openDefs_.back();
    SubcktDef* raw = def.get();
    auto& table = openDefs_.empty() ? topSubckts_ : openDefs_.back()->children;
    const std::string key = ri_Lower(def->name.str());
    if (table.count(key)) {
        ri_ReportLineError(line, "Subcircuit '%s' has already been defined", def->name.c_str());
        // Read into a throw-away definition so its body is not misplaced.
        orphanDefs_.push_back(std::move(def));
    } else {
        table[key] = std::move(def);
    }
    openDefs_.push_back(raw);
}

// Closing a definition makes the models defined inside it local: each
// instance gets its own copy, named by the instance path.
void NetlistReader::closeDefinition() {
    SubcktDef* def = openDefs_.back();
    for (auto& [k, m] : def->models.models) {
        m->local = true;
        if (!def->hasLocalModel(m->name.c_str())) def->localModels.push_back(m->name);
    }
    openDefs_.pop_back();
}

void NetlistReader::readEndsControl(RiLine& line) {
    if (openDefs_.empty()) {
        line.top = true;
        ri_ReportLineError(line, ".ENDS without .SUBCKT");
        return;
    }
    const std::vector<std::string> w = ri_SplitWords(line.text);
    SubcktDef* def = openDefs_.back();
    if (w.size() > 1 && !sameNoCase(w[1], def->name.str()))
        ri_ReportLineWarning(line, ".ENDS '%s' closes subcircuit '%s'", w[1].c_str(), def->name.c_str());
    closeDefinition();
    if (!openDefs_.empty())
        openDefs_.back()->lines.push_back(&line);
    else
        line.top = true;
}

void NetlistReader::adoptLibrary(NetlistReader& lib, FILE* importStream) {
    if (importStream) noteImports(lib);
    for (auto& [k, m] : lib.topModels_.models)
        if (!topModels_.models.count(k)) topModels_.models[k] = m;
    // Its subcircuits come with the models inside them.
    for (size_t k = 0; k < std::size(modelsOfKind_); ++k) modelsOfKind_[k] += lib.modelsOfKind_[k];
    for (auto& [k, s] : lib.topSubckts_)
        if (!topSubckts_.count(k)) topSubckts_[k] = std::move(s);
    for (auto& f : lib.fileNames_) fileNames_.push_back(std::move(f));
    // The library's own top level is not the netlist's.
    for (RiLine* l : lib.all_) l->top = false;
    all_.adopt(std::move(lib.all_));
    texts_.adopt(std::move(lib.texts_));
}

void NetlistReader::searchModelLibraries(const std::vector<std::string>& ownLibraries, FILE* importStream) {
    // A definition read for a search may use others; a chain of them that
    // goes round stops here.
    if (libraryDepth_ > 16) return;
    // Without a library to look in, the lines need not be scanned for names.
    NullMessageHandler quiet;
    LibrarySearch search(ownLibraries, quiet);
    search.addModelLibraryFiles();
    if (search.files().empty()) return;
    std::unordered_set<std::string> models, subckts;
    auto collect = [&](auto&& self, const ModelScope& scope,
                       const std::unordered_map<std::string, std::shared_ptr<SubcktDef>>& children) -> void {
        for (auto& [k, m] : scope.models) models.insert(k.substr(0, k.find('#')));
        for (auto& [k, d] : children) {
            subckts.insert(k);
            self(self, d->models, d->children);
        }
    };
    collect(collect, topModels_, topSubckts_);
    struct Missing {
        std::string name;
        int kind;
        std::string file;
    };
    std::vector<Missing> missing;
    std::unordered_set<std::string> asked;
    auto want = [&](const std::string& name, int kind, const RiLine& l) {
        if (asked.insert(std::to_string(kind) + ":" + ri_Lower(name)).second)
            missing.push_back({name, kind, sp_GetFileName(l.fileName().c_str()).c_str()});
    };
    auto nameLike = [](const std::string& w) {
        return !w.empty() && (std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_' || w[0] == '<') &&
               w.find_first_of("={}\"'") == std::string::npos;
    };
    for (RiLine* l : all_) {
        if (l->text.empty() || l->text[0] == '.' || l->text[0] == '*') continue;
        if (l->token == TokX) {
            const std::vector<std::string> w = ri_SplitWords(l->text);
            const int sep = ri_FindParamsSeparator(w);
            if (sep >= 1 && !subckts.count(ri_Lower(w[static_cast<size_t>(sep)])))
                want(w[static_cast<size_t>(sep)], kModKindSubckt, *l);
            continue;
        }
        const DeviceLetterRecord* letter = ri_FindLetterRecord(l->token);
        if (!letter || !letter->modelAccepted || letter->maxTerminals < 0) continue;
        // The model word stands after the nodes; which position it takes
        // depends on the models known, so each word that may be one is asked.
        // A line whose model is known asks nothing: a node named like a
        // library model would otherwise make the line ambiguous.
        const std::vector<std::string> w = ri_SplitWords(l->text);
        const int last = std::min(letter->maxTerminals + 1, static_cast<int>(w.size()) - 1);
        bool known = false;
        for (int k = letter->minTerminals + 1; k <= last && !known; ++k)
            known = models.count(ri_Lower(w[static_cast<size_t>(k)])) > 0;
        for (int k = letter->minTerminals + 1; k <= last && !known; ++k) {
            const std::string& word = w[static_cast<size_t>(k)];
            if (nameLike(word)) want(word, l->token, *l);
        }
    }
    std::vector<std::string> params = missingParamNames();
    if (missing.empty() && params.empty()) return;
    search.rewind();
    while (!missing.empty() && search.nextLibrary()) {
        for (auto it = missing.begin(); it != missing.end();) {
            IndexLocation location;
            if (!search.find(location, it->name.c_str(), it->kind, 0, it->file.c_str())) {
                ++it;
                continue;
            }
            readFoundDefinition(location, it->name.c_str(), false, importStream);
            it = missing.erase(it);
        }
    }
    // Parameters last: a definition read above may name some. One pass over
    // the libraries, names as written.
    if (!params.empty()) {
        std::unordered_set<std::string> before(params.begin(), params.end());
        for (std::string& n : missingParamNames())
            if (!before.count(n)) params.push_back(std::move(n));
    }
    search.rewind();
    search.secondPass = true;
    while (!params.empty() && search.nextLibrary()) {
        for (auto it = params.begin(); it != params.end();) {
            IndexLocation location;
            if (!search.find(location, it->c_str(), kModKindParam, 0, "")) {
                ++it;
                continue;
            }
            readFoundDefinition(location, it->c_str(), true, importStream);
            it = params.erase(it);
        }
    }
}

void NetlistReader::readFoundDefinition(const IndexLocation& location, const char* name, bool param,
                                        FILE* importStream) {
    JString path, bare;
    mod_SplitPreferredPath(name, path, bare);
    NetlistReader lib;
    lib.libraryDepth_ = libraryDepth_ + 1;
    lib.libraryChain_ = libraryChain_;
    lib.sourceBytes_ = sourceBytes_;
    SourceOptions options;
    options.maxBytes = bytesLeft();
    DefinitionStream source(location.path.c_str(), location.startOffset, location.endOffset, location.firstLine + 1,
                            param ? "" : bare.c_str(), options);
    if (!source.isOpen()) return;
    lib.consume(source);
    sourceBytes_ = lib.sourceBytes_;
    // A .param line may define several names: only the one asked for is
    // taken, so that the netlist's own definitions of the others stay.
    std::vector<RiLine*> taken;
    if (param) {
        for (RiLine* l : lib.all_) {
            if (ri_Lower(firstWord(l->text)).rfind(".param", 0) != 0) continue;
            const std::string kept = ri_ParamAssignment(l->text.view(), bare.c_str());
            if (kept.empty()) continue;
            if (l->firstRead().empty()) l->setFirstRead(l->text.view());
            l->text = ".param " + kept;
            taken.push_back(l);
        }
    }
    lib.endPass1();
    // The parameters the definition's own search found come along.
    taken.insert(taken.end(), lib.foundParams_.begin(), lib.foundParams_.end());
    adoptLibrary(lib, importStream);
    for (RiLine* l : taken) l->top = true;
    foundParams_.insert(foundParams_.end(), taken.begin(), taken.end());
}

bool NetlistReader::endPass1(FILE* importStream) {
    closeEmbeddedBlock(false);
    while (!openDefs_.empty()) {
        SubcktDef* def = openDefs_.back();
        if (def->line) ri_ReportLineError(*def->line, "Missing .ENDS for subcircuit '%s'", def->name.c_str());
        closeDefinition();
    }
    // Libraries: definitions the netlist lacks come from them, read as a
    // whole; names the netlist defines already keep the netlist's definition.
    std::vector<std::string> ownLibraries;
    for (size_t i = 0; i < libraries_.size(); ++i) {
        const std::string path = libraries_[i].path;
        ownLibraries.push_back(path);
        // A library that names itself, the netlist or a library that names
        // it holds nothing that is not being read already; reading it again
        // would never end.
        if (inLibraryChain(path)) continue;
        NetlistReader lib;
        lib.libraryChain_ = libraryChain_;
        lib.libraryChain_.push_back(sp_CleanPath(sp_GetFullPath(path.c_str()).c_str()).c_str());
        lib.sourceBytes_ = sourceBytes_;
        const bool read = lib.readLibrary(path);
        sourceBytes_ = lib.sourceBytes_;
        if (!read) {
            for (auto& m : lib.messages_) addMessage(m);
            continue;
        }
        lib.endPass1();
        adoptLibrary(lib, importStream);
    }
    searchModelLibraries(ownLibraries, importStream);
    libraries_.clear();
    if (importStream) writeImports(importStream);
    // Merge inherited models until no more progress (chains of bases).
    std::vector<std::pair<const SubcktDef*, ModelDefRef>> pending;
    auto collect = [&](auto&& self, const SubcktDef* scope, const ModelScope& models) -> void {
        for (auto& [k, m] : models.models)
            if (!m->baseResolved) pending.emplace_back(scope, m);
        const auto& children = scope ? scope->children : topSubckts_;
        for (auto& [k, s] : children) self(self, s.get(), s->models);
    };
    collect(collect, nullptr, topModels_);
    for (bool progress = true; progress;) {
        progress = false;
        for (auto& [scope, m] : pending) {
            if (m->baseResolved) continue;
            ModelDefRef base = findModel(scope, m->baseName, 0);
            if (!base || base.get() == m.get() || !base->baseResolved) continue;
            std::vector<std::string> msgs;
            if (ri_InheritModel(*m, *base, msgs)) progress = true;
            for (auto& t : msgs) addMessage("*** Warning *** " + t);
        }
    }
    // Every analysis line must read, not only the one built first.
    for (RiLine* l : analysisLines_) {
        AnalysisStatement statement;
        std::string err;
        if (!ri_ParseAnalysisStatement(l->text, statement, err)) ri_ReportLineError(*l, "%s", err.c_str());
    }
    // The line lists stay for every rebuild: without the room they grew by.
    return !hasErrors();
}

std::vector<const RiLine*> NetlistReader::analysisLines() const {
    return std::vector<const RiLine*>(analysisLines_.begin(), analysisLines_.end());
}

std::vector<std::vector<RiLine*>> NetlistReader::linesOfKinds(std::initializer_list<DotKind> kinds) const {
    std::vector<std::vector<RiLine*>> out(kinds.size());
    for (RiLine* l : lines()) {
        if (l->text.empty() || l->text[0] != '.') continue;
        const RiDotCommand* d = ri_FindDotCommand(firstWord(l->text));
        if (!d) continue;
        size_t k = 0;
        for (const DotKind kind : kinds) {
            if (d->kind == kind) out[k].push_back(l);
            ++k;
        }
    }
    return out;
}

bool NetlistReader::hasErrors() const {
    for (const auto& l : all_)
        if (l->hasError) return true;
    for (const std::string& m : messages_)
        if (m.rfind("*** ERROR", 0) == 0) return true;
    return false;
}

bool NetlistReader::releaseLines() {
    if (released_) return true;
    for (const RiLine* l : all_)
        if (!l->message.empty()) return false;
    keptLines_.reserve(analysisLines_.size());
    for (RiLine*& l : analysisLines_) {
        keptLines_.push_back(std::make_unique<RiLine>(*l));
        l = keptLines_.back().get();
    }
    releasedLineCount_ = static_cast<int>(all_.size());
    // Every other pointer at a line goes with the lines.
    titleLine_ = nullptr;
    foundParams_.clear();
    laterLines_.clear();
    meritLines_.clear();
    libraries_.clear();
    imported_.clear();
    openBlock_.reset();
    all_ = RiLineStore<RiLine>();
    texts_ = RiTextArena();
    released_ = true;
    return true;
}

bool NetlistReader::hasWarnings() const {
    for (const auto& l : all_)
        if (!l->message.empty() && !l->hasError) return true;
    return !messages_.empty();
}

std::string NetlistReader::messageText() const {
    std::string out;
    for (const auto& l : all_) {
        if (l->message.empty()) continue;
        out += l->placeText() + "\n";
        out += l->message.str() + "\n";
    }
    for (const std::string& m : messages_) out += m + "\n";
    return out;
}

std::string NetlistReader::newMessageText(MessageMarks& marks) const {
    std::string out;
    for (const auto& l : all_) {
        if (l->message.empty()) continue;
        size_t& given = marks.lineLength[l];
        if (given >= l->message.size()) continue;
        out += l->placeText() + "\n";
        // Messages are appended on new lines: what follows the mark is new.
        const size_t from = given == 0 ? 0 : given + 1;
        out += l->message.substr(std::min(from, l->message.size())) + "\n";
        given = l->message.size();
    }
    for (; marks.ownCount < messages_.size(); ++marks.ownCount) out += messages_[marks.ownCount] + "\n";
    return out;
}

bool NetlistReader::printMessages(FILE* file) const {
    const std::string text = messageText();
    if (text.empty()) return false;
    std::fputs(text.c_str(), file);
    return true;
}

void NetlistReader::printInputDeck(FILE* file, const ListingOptions& o) const {
    if (released_) {
        std::fprintf(file, "%s\n", kLinesReleased);
        return;
    }
    if (!o.dialect) {
        std::fputs("\f", file);
        sp_PrintBoxedText(file, "Input Deck", 80);
        std::fputs("\n", file);
    } else if (!o.noTitle) {
        std::fprintf(file, "%s\n", title_.c_str());
    }
    // The title is the heading's business; lines read before the netlist
    // (a run's own .OPTIONS) come first like the rest.
    for (const auto& l : all_) {
        if (l == titleLine_) continue;
        if (l->hidden) continue;
        if (o.omitAnalysisLines) {
            const RiDotCommand* d = l->text[0] == '.' ? ri_FindDotCommand(firstWord(l->text)) : nullptr;
            if (d && d->kind == DotKind::Analysis) continue;
        }
        // Both forms end in a NUL.
        const char* text = o.asFirstRead ? l->asFirstRead().data() : l->text.c_str();
        if (o.annotate)
            std::fprintf(file, "%s ;%s(%d)\n", text, sp_GetFileName(l->fileName().c_str()).c_str(),
                         l->lineNumber);
        else {
            // As "%s\n" prints it, without the format's parse for each line.
            std::fwrite(text, 1, std::strlen(text), file);
            std::fputc('\n', file);
        }
    }
}

namespace {

// Devices a list of lines makes once its X lines are expanded (each
// definition counted once, recursion cut off); the circuit's node table is
// sized by it and does not grow.
template <class Lines>
long expandedDevices(const NetlistReader& reader, const SubcktDef* scope, const Lines& lines,
                     std::unordered_map<const SubcktDef*, long>& memo, int depth) {
    long n = 0;
    for (const RiLine* l : lines) {
        if (l->token == TokX && depth < 100) {
            const std::vector<std::string> w = ri_SplitWords(l->text);
            const int sep = ri_FindParamsSeparator(w);
            const SubcktDef* def = sep >= 1 ? reader.findSubckt(scope, w[static_cast<size_t>(sep)]).get() : nullptr;
            if (!def) continue;
            auto it = memo.find(def);
            if (it == memo.end()) {
                memo[def] = 0;  // a recursive definition counts as empty
                const long inner = expandedDevices(reader, def, def->lines, memo, depth + 1);
                it = memo.insert_or_assign(def, inner).first;
            }
            n += it->second;
        } else if (ri_IsDeviceToken(l->token)) {
            ++n;
        }
        if (n > (1L << 26)) return n;
    }
    return n;
}

}  // namespace

int NetlistReader::estimateSize() const {
    std::unordered_map<const SubcktDef*, long> memo;
    // The hint sizes the circuit's two node tables, one bucket each, before
    // any node exists. A netlist of two-terminal devices has about one node
    // for every two of them (a ladder, a mesh), so one bucket per two lines
    // or expanded devices keeps chains near one entry; devices with internal
    // nodes lengthen them, which the number hash and the interned-name
    // compare of the name hash bear cheaply.
    // A deck counted past the instance limit fails while it is built, so
    // tables beyond the limit's would only be allocated to be dropped
    // (nested instances count into the billions in a few lines).
    const long devices =
        std::min(std::max(static_cast<long>(all_.size()), expandedDevices(*this, nullptr, lines(), memo, 0)),
                 NetlistDeck::defaultInstanceLimit);
    long n = devices / 2 + 10;
    if (n > (1L << 26)) n = 1L << 26;
    return n < 100 ? 100 : static_cast<int>(n);
}
