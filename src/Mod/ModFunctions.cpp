// Loading every installed library index, the LoadModelIndex command and
// the library script functions of the front end: GetDeviceDefinition,
// GetLibraryModels, FindModel, ModelLibsChanged, GetModelFiles,
// RemoveModelFile and AddModelFiles.
#include <cstring>

#include "Mod/ModLookup.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/FuncDef.h"

namespace {

// Offers the model library to scripts and reloads its indexes. Each script function reads its
// arguments through firstText or allTexts, asks the mod_ functions, and answers through setStrings
// or a single real. The handlers return 0 even when nothing was found, so a miss shows as a result
// left unset. Reloading drops the held indexes, fetches one for each model file and raises
// mod_IndexesReloaded, which ModelLibsChanged reports once and then clears.
constexpr const char* kDefaultSimulator = "Orvane";
// How far before a definition's start offset the search for its comment block begins; comment
// lines further up are not returned.
constexpr int kHeaderReach = 1600;

// Null counts as empty text, so an optional argument that was not given can be compared directly.
bool sameNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

// First text of argument i, or null when it was not given.
const char* firstText(const FuncArgs& args, int i) {
    const char* const* texts = args.stringData(i);
    return texts && args.length(i) > 0 ? texts[0] : nullptr;
}

// Null elements become empty strings, which keeps the count and positions of the script's array.
std::vector<std::string> allTexts(const FuncArgs& args, int i) {
    std::vector<std::string> out;
    const char* const* texts = args.stringData(i);
    for (int k = 0; texts && k < args.length(i); ++k) out.push_back(texts[k] ? texts[k] : "");
    return out;
}

void setStrings(FuncResult& result, const std::vector<std::string>& texts) {
    char** slots = result.makeString(int(texts.size()));
    // Each slot gets its own heap copy, since the vector's strings end with the caller.
    for (size_t i = 0; i < texts.size(); ++i) slots[i] = strdup(texts[i].c_str());
}

// Runs of blanks and tabs separate words and never yield empty ones: ".model  Q1 NPN" gives three
// words, with the name at index 1.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// The index supplies only the position; the text is read again from the library and returned one
// string per line. The simulator defaults to kDefaultSimulator when the third argument is absent.
int getDeviceDefinition(const FuncArgs& args, FuncResult& result, void*, MessageHandler& mh) {
    const char* name = firstText(args, 0);
    const char* type = firstText(args, 1);
    const char* simulator = firstText(args, 2);
    const bool header = sameNoCase(firstText(args, 3), "header");
    IndexLocation location;
    int terminals = -1;
    if (!name || !type ||
        !mod_FindLibraryModel(name, type, simulator ? simulator : kDefaultSimulator, location, terminals, mh))
        return 0;
    // The header names the definition by its own name, which differs from
    // the name asked for when that is an alias.
    std::string ownName = name;
    {
        // Relies on the first line read being the definition's own, so it must run before
        // startOffset is moved back below. If the line cannot be read or has fewer than two words,
        // the requested name stays in use.
        LibraryStream first(location, "");
        JString text;
        int n = 0;
        if (first.isOpen() && first.gets(text, n)) {
            const std::vector<std::string> w = splitWords(text.c_str());
            if (w.size() >= 2) ownName = w[1];
        }
    }
    const int32_t start = location.startOffset;
    // Only the start moves, clamped at 0: a start of 5000 becomes 3400, while 1000 becomes 0.
    if (header) location.startOffset = start - kHeaderReach > 0 ? start - kHeaderReach : 0;
    LibraryStream stream(location, "");
    if (!stream.isOpen()) return 0;
    std::vector<std::string> lines;
    JString line;
    int number = 0;
    if (!header) {
        while (stream.gets(line, number)) lines.push_back(line.c_str());
    } else {
        // The comment block directly above the definition, then the
        // definition; a first line that may have been cut is dropped.
        bool dropFirst = location.startOffset != 0, seen = false;
        // Until the definition is seen, lines holds just the current unbroken run of empty and '*'
        // lines, because any other line clears it. For D1, the lines "R1 a b 1", "* fast diode"
        // and ".model D1 D" leave the last two.
        while (stream.gets(line, number)) {
            const std::string text = line.c_str();
            if (!seen) {
                const std::vector<std::string> w = splitWords(text);
                if (w.size() >= 2 && sameNoCase(w[1].c_str(), ownName.c_str())) seen = true;
                const bool keep = text.empty() || text[0] == '*' || seen;
                if (!keep || dropFirst) {
                    lines.clear();
                } else {
                    lines.push_back(text);
                }
                dropFirst = false;
                continue;
            }
            // Once the definition has begun, lines are kept unfiltered up to the end of the
            // stream.
            lines.push_back(text);
        }
    }
    setStrings(result, lines);
    return 0;
}

int getLibraryModels(const FuncArgs& args, FuncResult& result, void*, MessageHandler& mh) {
    const char* path = firstText(args, 0);
    if (!path) return 0;
    const bool userOnly = sameNoCase(firstText(args, 1), "usermodelsonly");
    // Creates the index when the path has none yet, so the library need not be among the model
    // files.
    ModelIndex* index = mod_GetLibraryIndex(path, false, mh);
    std::vector<const IndexEntry*> entries;
    index->collectEntries(entries, userOnly);
    std::vector<std::string> lines;
    for (const IndexEntry* e : entries) {
        IndexLocation loc;
        e->location(loc);
        // Without installed binding services the letter is 0 and its field stays empty, so the
        // positions of the later fields do not shift.
        const char letter = mod_BindingServices().letterForToken ? mod_BindingServices().letterForToken(e->kind) : 0;
        // Six fields joined by semicolons, for example "Q1;npn.lib;12;q;false;0". The path is the
        // recorded one, relative to the library's folder, since location() adds no directory.
        std::string text = std::string(e->name.c_str()) + ";" + loc.path.c_str() + ";" + std::to_string(loc.firstLine) +
                           ";" + (letter ? std::string(1, letter) : std::string()) + ";" +
                           (loc.isAlias ? "true" : "false") + ";" + std::to_string(e->firstSeen);
        lines.push_back(std::move(text));
    }
    if (!lines.empty()) setStrings(result, lines);
    return 0;
}

int findModel(const FuncArgs& args, FuncResult& result, void*, MessageHandler& mh) {
    const char* name = firstText(args, 0);
    const char* type = firstText(args, 1);
    const char* simulator = firstText(args, 2);
    IndexLocation location;
    int terminals = -1;
    if (!name || !type ||
        !mod_FindLibraryModel(name, type, simulator ? simulator : kDefaultSimulator, location, terminals, mh))
        return 0;
    // The line number travels as text because both values share one string array.
    setStrings(result, {location.path.c_str(), std::to_string(location.firstLine)});
    return 0;
}

int modelLibsChanged(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    result.makeReal(1, 0, -1)[0] = mod_IndexesReloaded ? 1.0 : 0.0;
    // Reading the flag consumes it: a second call answers 0 until another load has run.
    mod_IndexesReloaded = false;
    return 0;
}

int getModelFiles(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    std::vector<std::string> files;
    mod_GetModelFiles(files);
    setStrings(result, files);
    return 0;
}

int removeModelFile(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    result.makeReal(1, 0, -1)[0] = mod_RemoveModelFiles(allTexts(args, 0));
    return 0;
}

int addModelFiles(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    result.makeReal(1, 0, -1)[0] = mod_AddModelFiles(allTexts(args, 0));
    return 0;
}

constexpr int32_t S = FUNC_ARG_STRING;
// Each row gives the script name, the argument types, the lowest and highest argument count, and
// the handler. A handler may rely on its minimum only for presence, which is why firstText is
// still checked for null.
FuncInfo infos[] = {
    {"GetDeviceDefinition", {S, S, S, S}, funcArgCounts(2, 4), getDeviceDefinition, 256, {}},
    {"GetLibraryModels", {S, S}, funcArgCounts(1, 2), getLibraryModels, 256, {}},
    {"FindModel", {S, S, S}, funcArgCounts(2, 3), findModel, 256, {}},
    {"ModelLibsChanged", {3}, funcArgCounts(0, 0), modelLibsChanged, 256, {}},
    {"GetModelFiles", {0}, funcArgCounts(0, 0), getModelFiles, 256, {}},
    {"RemoveModelFile", {S}, funcArgCounts(1, 1), removeModelFile, 256, {}},
    {"AddModelFiles", {S}, funcArgCounts(1, 1), addModelFiles, 256, {}},
};
// Rows are picked by index, so a new row in infos needs its own entry here. The array must follow
// infos, because objects in one file are initialised in order of definition.
FuncDef defs[] = {FuncDef(infos[0]), FuncDef(infos[1]), FuncDef(infos[2]), FuncDef(infos[3]),
                  FuncDef(infos[4]), FuncDef(infos[5]), FuncDef(infos[6])};

int loadModelIndexCommand(int, char**, MessageHandler& mh, bool) {
    mod_FreeLibraryIndexes();
    mod_LoadModelIndexes(mh, false);
    return 0;
}

QrlCommandDef loadDef("LoadModelIndex", loadModelIndexCommand, QRL_LISTED, __FILE__, __LINE__);

}  // namespace

bool mod_LoadModelIndexes(MessageHandler& handler, bool onlyIfChanged) {
    if (onlyIfChanged) return false;
    // Destroys the held ModelIndex objects, so pointers to them or to their entries must not be
    // kept across a load.
    mod_FreeLibraryIndexes();
    std::vector<std::string> files;
    mod_GetModelFiles(files);
    mod_IndexesLoading = true;
    // The load runs at the caller's priority: an unprivileged process that
    // lowered it could not raise it back afterwards.
    for (const std::string& path : files) mod_GetLibraryIndex(path.c_str(), false, handler);
    // Stays raised until a script calls ModelLibsChanged.
    mod_IndexesReloaded = true;
    mod_IndexesLoading = false;
    return false;
}
