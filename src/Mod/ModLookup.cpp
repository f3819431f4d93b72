// The library category "Models", the lookup of one definition, the stream
// over its text and the netlist reader's library search.
#include "Mod/ModLookup.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "netlist/Preprocessor.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/Tokens.h"

namespace {

// LibrarySearch's constructor reads this option by name; "full" or "partial", in any letter case,
// turns its messages on.
MakeOption diagnosticsOption("LibraryDiagnostics", "Full", true);

// The preprocessor's lookup of subcircuits it lacks.
bool preprocessorLookup(const char* name, const char* type, const char* simulator, JString& path, long& start,
                        long& end, int& linesBefore) {
    // The search needs a handler, but the preprocessor is given only the result, so messages sent
    // to this one stay out of its output. The terminal count is dropped too.
    NullMessageHandler quiet;
    IndexLocation location;
    int terminals = -1;
    // On failure the output arguments keep the caller's values; they are assigned only after a
    // match.
    if (!mod_FindLibraryModel(name, type, simulator, location, terminals, quiet)) return false;
    path = location.path;
    start = location.startOffset;
    end = location.endOffset;
    linesBefore = location.firstLine;
    return true;
}

// The constructor of the one static object registers the callback during start-up, so
// pre_SetLibraryServices has to work before main runs.
struct InstallPreprocessorLookup {
    InstallPreprocessorLookup() {
        PreprocessLibraryServices s;
        s.findLibraryModel = preprocessorLookup;
        pre_SetLibraryServices(s);
    }
} installPreprocessorLookup;

// A category is kept in the configuration store as section
// "Libraries:<category>" with "Count" and "Path1" ... "PathN", so that its
// order is the order in which paths were added.
std::vector<std::string> readCategory(const char* category) {
    std::vector<std::string> out;
    const std::string section = std::string("Libraries:") + category;
    JString value;
    cfgman_GetConfigSetting(section.c_str(), "Count", value);
    const int n = std::max(0, std::atoi(value.c_str()));
    // A missing or empty PathN is skipped, so the result can be shorter than Count. A negative
    // Count reads as 0, and nothing past Path100000 is looked at.
    for (int i = 1; i <= n && i <= 100000; ++i) {
        JString path;
        if (cfgman_GetConfigSetting(section.c_str(), ("Path" + std::to_string(i)).c_str(), path) && !path.empty())
            out.push_back(path.c_str());
    }
    return out;
}

// Rewrites the whole category numbered from 1, then passes null for the keys a shorter list no
// longer uses: going from 3 paths to 2 writes Path1 and Path2, nulls Path3 and sets Count to 2.
// Each write stands before "&& ok", so one failure does not stop the later ones.
bool writeCategory(const char* category, const std::vector<std::string>& paths, size_t oldCount) {
    const std::string section = std::string("Libraries:") + category;
    bool ok = true;
    for (size_t i = 0; i < paths.size(); ++i)
        ok = cfgman_WriteConfigSetting(section.c_str(), ("Path" + std::to_string(i + 1)).c_str(), paths[i].c_str()) &&
             ok;
    for (size_t i = paths.size(); i < oldCount; ++i)
        cfgman_WriteConfigSetting(section.c_str(), ("Path" + std::to_string(i + 1)).c_str(), nullptr);
    return cfgman_WriteConfigSetting(section.c_str(), "Count", std::to_string(paths.size()).c_str()) && ok;
}

bool samePath(const std::string& a, const std::string& b) {
    return a == b || JString(a.c_str()).comparePath(b.c_str()) == 0;
}

// The lists are built by prepending, so their head is the newest path: A then B is held as B, A,
// and comes out here as A, B.
std::vector<std::string> inOrder(const StringList& list) {
    std::vector<std::string> v;
    for (const JString& s : list) v.push_back(s.c_str());
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

bool mod_IndexesLoading = false;
bool mod_IndexesReloaded = false;

void libman_GetFiles(StringList& list, const char* category, bool) {
    for (const std::string& p : readCategory(category)) list.prepend(p.c_str());
}

int libman_AddFiles(const StringList& list, const char* category, bool) {
    std::vector<std::string> paths = readCategory(category);
    const size_t old = paths.size();
    int added = 0;
    for (const std::string& p : inOrder(list)) {
        // The test runs against the growing list, so a path given twice in one call is added once.
        if (p.empty() || std::any_of(paths.begin(), paths.end(), [&](auto& q) { return samePath(p, q); })) continue;
        paths.push_back(p);
        ++added;
    }
    // A result of 0 means either that nothing was new or that the store refused a write.
    if (added && !writeCategory(category, paths, old)) return 0;
    return added;
}

int libman_RemoveFiles(const StringList& list, const char* category, bool) {
    std::vector<std::string> paths = readCategory(category);
    const size_t old = paths.size();
    int removed = 0;
    for (const std::string& p : inOrder(list)) {
        const auto it = std::find_if(paths.begin(), paths.end(), [&](auto& q) { return samePath(p, q); });
        if (it == paths.end()) continue;
        // Later paths move up one place, which keeps their order; writeCategory then renumbers
        // them.
        paths.erase(it);
        ++removed;
    }
    if (removed && !writeCategory(category, paths, old)) return 0;
    return removed;
}

void mod_GetModelFiles(std::vector<std::string>& out) {
    StringList list;
    libman_GetFiles(list, "Models", true);
    // Appends without clearing, which lets LibrarySearch put the installed libraries behind its
    // own.
    for (const std::string& p : inOrder(list)) out.push_back(p);
}

int mod_AddModelFiles(const std::vector<std::string>& paths) {
    StringList list;
    for (const std::string& p : paths) list.prepend(p.c_str());
    return libman_AddFiles(list, "Models", true);
}

int mod_RemoveModelFiles(const std::vector<std::string>& paths) {
    StringList list;
    for (const std::string& p : paths) list.prepend(p.c_str());
    return libman_RemoveFiles(list, "Models", true);
}

// Turns the type text into a kind and suffix, then asks each installed library in category order;
// the first match wins, so the order of the paths decides between equal names.
bool mod_FindLibraryModel(const char* name, const char* typeOrLetter, const char* simulatorName,
                          IndexLocation& location, int& terminalCount, MessageHandler& handler) {
    terminalCount = -1;
    std::vector<std::string> files;
    mod_GetModelFiles(files);
    const std::string type = std::string(typeOrLetter ? typeOrLetter : "").substr(0, 39);
    int kind = kModKindNone, suffix = 0;
    // A model type name is tried first. Only text that is no type name and is exactly one
    // character long is treated as a device letter, and only if that service is installed.
    if (!mod_LookupModelType(type.c_str(), &kind, nullptr, &suffix)) {
        kind = kModKindNone;
        suffix = 0;
        if (type.size() == 1 && mod_BindingServices().letterToTokenId)
            kind = mod_BindingServices().letterToTokenId(static_cast<unsigned char>(type[0]));
    }
    // An unknown type ends the search before any index is fetched.
    if (kind == kModKindNone) return false;
    const int simulator = support_CrackSimulatorType(simulatorName);
    for (const std::string& path : files) {
        ModelIndex* index = mod_GetLibraryIndex(path.c_str(), false, handler);
        int pins = -1;
        if (!index->find(name, kind, suffix, simulator, location, nullptr, &pins, handler)) continue;
        location.libraryPath = index->libraryPath;
        terminalCount = pins;
        // When the index gives no pin count, the most terminals the kind allows stands in. Without
        // that service the count stays -1 even though the definition was found.
        if (pins == -1 && mod_BindingServices().maxTerminals) terminalCount = mod_BindingServices().maxTerminals(kind);
        return true;
    }
    return false;
}

// An empty wanted name counts as a header already seen, so lines pass through unchanged.
// headerSeen_ is computed from wantedName_, which must therefore stay declared before it.
LibraryStream::LibraryStream(const IndexLocation& location, const char* wantedName)
    : NewSpiceStream(location.path.c_str(), location.startOffset, location.endOffset),
      wantedName_(wantedName ? wantedName : ""),
      headerSeen_(wantedName_.empty()) {
    // Line numbers of the whole file: the location counts the lines before.
    setFirstLine(location.firstLine + 1);
}

bool LibraryStream::gets(JString& line, int& lineNumber) {
    if (!NewSpiceStream::gets(line, lineNumber)) return false;
    if (!headerSeen_) {
        const char* cursor = line.c_str();
        // Lines before the header pass unchanged. With wanted name QA, ".model QX NPN(Bf=100)" is
        // returned as ".model QA NPN(Bf=100)".
        const JString first = sp_GetToken(cursor, " =(),\t");
        if (strcasecmp(first.c_str(), ".model") == 0 || strcasecmp(first.c_str(), ".subckt") == 0) {
            const JString second = sp_GetToken(cursor, " =(),\t");
            while (*cursor == ' ' || *cursor == '\t') ++cursor;
            // The cursor points into the text of the line itself, so the new text is built in full
            // before the line is replaced.
            if (strcasecmp(second.c_str(), wantedName_.c_str()) != 0)
                line = JString((std::string(first.c_str()) + " " + wantedName_.c_str() + " " + cursor).c_str());
            // Only the first header is renamed; .model lines inside a .subckt keep their names.
            headerSeen_ = true;
        }
    }
    return true;
}

// The paths are copied, but the handler is held by reference and must outlive the search.
LibrarySearch::LibrarySearch(const std::vector<std::string>& files, MessageHandler& handler)
    : files_(files), handler_(handler) {
    const JString d = sp_GetStringOption("LibraryDiagnostics");
    diagnostics = strcasecmp(d.c_str(), "full") == 0 || strcasecmp(d.c_str(), "partial") == 0;
}

void LibrarySearch::addModelLibraryFiles() { mod_GetModelFiles(files_); }

// Must run before the first nextLibrary, which returns false while the position is -1.
void LibrarySearch::rewind() {
    secondPass = false;
    if (mod_IndexesLoading) kz_printf("Loading model library indexes. Please wait...\n\f");
    position_ = 0;
}

// With two files the calls visit 0, 1, 0, 1 and the fifth returns false. The walk then stays
// finished, and find fails, until rewind is called again.
bool LibrarySearch::nextLibrary() {
    if (position_ < 0) return false;
    if (size_t(position_) >= files_.size()) {
        if (secondPass || files_.empty()) {
            position_ = -1;
            current_ = nullptr;
            return false;
        }
        secondPass = true;
        position_ = 0;
    }
    current_ = mod_GetLibraryIndex(files_[size_t(position_++)].c_str(), false, handler_);
    return true;
}

bool LibrarySearch::find(IndexLocation& location, const char* name, int kind, int typeSuffix, const char* fileName) {
    if (!current_) return false;
    JString path, bare;
    // The first pass looks up the name exactly as given; only the second tries it without its
    // preferred path. The bare text must live as long as the pointer taken from it.
    const bool preferred = secondPass && mod_SplitPreferredPath(name, path, bare);
    const char* used = preferred ? bare.c_str() : name;
    int pins = -1;
    if (!current_->find(used, kind, typeSuffix, kSimulatorOrvane, location, fileName, &pins, handler_)) return false;
    if (diagnostics) {
        kz_printf("%s %s%s found in %s\n\f", kind == kModKindParam ? "Parameter" : "Device", used,
                  typeSuffix == 1   ? "(tol)"
                  : typeSuffix == 2 ? "(match)"
                                    : "",
                  location.path.c_str());
        if (preferred) kz_printf("Note: device not found at preferred path\n\f");
    }
    return true;
}
