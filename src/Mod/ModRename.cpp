// Renaming of library definitions that the library search would always
// find in another library first: each clashing top-level .subckt, .model or
// .alias of a file gets a suffix, the file is rewritten through a temporary
// file beside it, the old text stays as a backup, and subcircuit catalog
// associations are copied under the new names.
//
// A file is read twice: the first pass collects every name that a device
// line inside a subcircuit refers to, so that a top-level .model placed
// before the subcircuit using it is seen as local too; the second pass
// decides and writes.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "Mod/ModCatalog.h"
#include "Mod/ModLookup.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"

bool mod_FailRenameReplace = false;

namespace {

bool sameNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

struct LetterRow {
    char letter;
    int token;
    int minTerminals;
    int maxTerminals;
    std::vector<std::string> types;
};

// The letters whose lines name a model or subcircuit: q, x, d, j, m.
const std::vector<LetterRow>& letterTable() {
    // Built once, on the first call, and kept for the life of the process: binding services that
    // change later are not seen here.
    static const std::vector<LetterRow> rows = [] {
        std::vector<LetterRow> r = {
            {'q', 2, 3, 4, {}}, {'x', 7, -1, -1, {}}, {'d', 4, 2, 2, {}}, {'j', 15, 3, 3, {}}, {'m', 10, 4, 4, {}}};
        const ModBindingServices& s = mod_BindingServices();
        for (LetterRow& row : r) {
            std::vector<std::string> names;
            int lo = -1, hi = -1;
            // The comma operators put all three assignments under this one condition. A letter the
            // service does not answer for keeps its built-in terminal counts and an empty type
            // list, so it makes no .model renamable.
            if (s.deviceLetterInfo && s.deviceLetterInfo(row.token, names, &lo, &hi))
                row.types = names, row.minTerminals = lo, row.maxTerminals = hi;
        }
        return r;
    }();
    return rows;
}

bool isRenamableModelType(const char* type) {
    for (const LetterRow& row : letterTable())
        for (const std::string& t : row.types)
            if (sameNoCase(t.c_str(), type)) return true;
    return false;
}

// The test of c comes first because strchr also finds the terminating NUL of the set, which would
// make a zero character count as a separator.
bool isOneOf(char c, const char* set) { return c && strchr(set, c); }

// The next word of `text` from `pos`, ending at a separator; `pos` moves
// past the separators after it.
std::string nextWord(const std::string& text, size_t& pos, const char* separators) {
    while (pos < text.size() && isOneOf(text[pos], separators)) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !isOneOf(text[pos], separators)) ++pos;
    // Empty when only separators were left. At this point pos stands on the separator that ended
    // the word, or at the end of the text, so a line end after the word is still unread.
    std::string word = text.substr(start, pos - start);
    return word;
}

// Stops at a line end, unlike nextWord with the usual separators, so the rest of a line taken from
// here keeps its "\n" or "\r\n".
size_t skipBlanks(const std::string& text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    return pos;
}

// Words of a device line up to a ";" comment.
std::vector<std::string> splitDeviceLineWords(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text;; ++p) {
        const char c = *p;
        // The end of the text and ";" count as separators too, so that the last word is stored
        // before the loop stops. "c b e qmod area=2 ; note" gives c, b, e, qmod, area, 2.
        if (c == 0 || c == ';' || isOneOf(c, " \t\r\n,()=")) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c == 0 || c == ';') break;
        } else {
            word += c;
        }
    }
    return words;
}

void logLine(FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logLine(FILE* log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
}

// The set needs names that CaseFoldEqual calls equal to get the same hash, so a change to the case
// rule must be made in both.
struct CaseFoldHash {
    size_t operator()(const std::string& s) const { return sp_HashValue(s.c_str()); }
};
struct CaseFoldEqual {
    bool operator()(const std::string& a, const std::string& b) const { return sameNoCase(a.c_str(), b.c_str()); }
};
using NameSet = std::unordered_set<std::string, CaseFoldHash, CaseFoldEqual>;

// Each line keeps its own line end, and the last may have none, so joining the lines again gives
// the file byte for byte. An empty file gives no lines with ok true; ok is false when the file
// cannot be opened.
std::vector<std::string> readLines(const std::string& path, bool& ok) {
    std::ifstream f(path, std::ios::binary);
    ok = bool(f);
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// One instance serves all files of a call. The catalog is therefore read once, and names in
// localReferences stay there for the files that follow.
struct RenameCall {
    const char* suffix;
    const RenameOptions& options;
    MessageHandler& handler;
    NameSet localReferences;
    std::vector<CatalogEntry> catalog;  // newest (the file's last line) first
    bool catalogLoaded = false;

    bool processFile(const std::string& listed);
    bool decide(const std::string& name, const std::string& type, const std::string& simulator,
                const std::string& fullPath);
    void copyAssociation(const std::string& name, const std::string& newName);
    // With the newest entry first, the first match is the one nearest the end of the catalog file.
    // The pointer goes into the vector, so the catalog must not change while it is in use.
    const CatalogEntry* findCatalog(const CatalogEntry& probe) const {
        for (const CatalogEntry& e : catalog)
            if (e.sameItem(probe)) return &e;
        return nullptr;
    }
};

bool RenameCall::decide(const std::string& name, const std::string& type, const std::string& simulator,
                        const std::string& fullPath) {
    IndexLocation location;
    int terminals = -1;
    bool found = mod_FindLibraryModel(name.c_str(), type.c_str(), simulator.c_str(), location, terminals, handler);
    bool sameFile = found && sp_ComparePaths(location.path.c_str(), fullPath.c_str()) == 0;
    // A model or alias may also clash with a subcircuit of the same name. The second lookup runs
    // when the first gave nothing or only this file, and its result replaces the first; location
    // is reset so that no old path remains in it.
    if (!sameNoCase(type.c_str(), "X") && (!found || sameFile)) {
        location = IndexLocation();
        found = mod_FindLibraryModel(name.c_str(), "X", simulator.c_str(), location, terminals, handler);
        sameFile = found && sp_ComparePaths(location.path.c_str(), fullPath.c_str()) == 0;
    }
    const bool sameGroup = found && mod_PathMatches(location.libraryPath.c_str(), fullPath.c_str());
    if (!found || sameFile || sameGroup) {
        if (found && !sameFile)
            logLine(options.logFile, "Duplicates found for '%s' in same library group. Device not renamed\n",
                    name.c_str());
        return false;
    }
    return true;
}

// Needs both catalog files. An entry counts only if it has a symbol, that is, one neither empty
// nor starting with "*".
void RenameCall::copyAssociation(const std::string& name, const std::string& newName) {
    if (!options.catalogFile || !options.userCatalogFile) return;
    if (!catalogLoaded) {
        // Set before reading because the loop uses up the stream: a second read would find
        // nothing, even if the first gave no entries.
        catalogLoaded = true;
        std::string line;
        int c;
        std::vector<CatalogEntry> inOrder;
        while ((c = fgetc(options.catalogFile)) != EOF) {
            if (c != '\n') {
                line += char(c);
                continue;
            }
            inOrder.push_back(CatalogEntry::parse(line.c_str(), kCatalogUser));
            line.clear();
        }
        if (!line.empty()) inOrder.push_back(CatalogEntry::parse(line.c_str(), kCatalogUser));
        catalog.assign(inOrder.rbegin(), inOrder.rend());
    }
    const CatalogEntry probe = CatalogEntry::parse(name.c_str(), kCatalogProbe);
    const CatalogEntry* e = findCatalog(probe);
    auto noSymbol = [](const CatalogEntry* x) { return x->symbol.empty() || x->symbol.c_str()[0] == '*'; };
    if (!e || noSymbol(e)) return;
    CatalogEntry copy = *e;
    // The new name is built from the catalog's spelling, not the library's: for an entry "OpAmp",
    // a library name "OPAMP" and the suffix "_1", the copy is "OpAmp_1".
    copy.name = (std::string(e->name.c_str()) + suffix).c_str();
    const CatalogEntry* existing = findCatalog(copy);
    // A usable association already under the new name is left alone.
    if (existing && !noSymbol(existing)) return;
    logLine(options.logFile, "Device '%s' association copied to'%s'\n", name.c_str(), newName.c_str());
    // In check mode the copy is logged but not written.
    if (!options.check) copy.write(options.userCatalogFile, true);
}

// Returns false only when the replacement on disk fails. A file that is absent or cannot be opened
// counts as passed over, so it does not make the whole call fail.
bool RenameCall::processFile(const std::string& listed) {
    const std::string fullPath = sp_GetFullPath(listed.c_str()).c_str();
    if (!sp_ExistFile(fullPath.c_str())) {
        if (options.report) kz_printf("Could not process file '%s'\n", listed.c_str());
        return true;
    }
    logLine(options.logFile, "\nProcessing '%s'\n", fullPath.c_str());
    bool readOk = false;
    const std::vector<std::string> lines = readLines(fullPath, readOk);
    if (!readOk) return true;

    // Pass one: the names device lines inside subcircuits refer to.
    int depth = 0;
    for (const std::string& line : lines) {
        size_t pos = 0;
        const std::string first = nextWord(line, pos, " \t\r\n");
        if (sameNoCase(first.c_str(), ".SUBCKT"))
            ++depth;
        else if (sameNoCase(first.c_str(), ".ENDS"))
            depth = depth > 0 ? depth - 1 : 0;
        else if (depth > 0 && !first.empty() && first[0] != '.') {
            // Comment and continuation lines need no test of their own: "*" and "+" have no row in
            // the letter table, so they give an empty name.
            const JString ref = mod_DeviceLineModelName(first.c_str(), line.c_str() + pos);
            if (!ref.empty()) localReferences.insert(ref.c_str());
        }
    }

    // Pass two: decide the candidates and write the new text.
    std::string out;
    // Holds from the top of each file until a .SIMULATOR line changes it for the definitions
    // below.
    std::string simulator = "Orvane";
    bool changed = false;
    depth = 0;
    int lineNumber = 0;
    for (const std::string& line : lines) {
        ++lineNumber;
        size_t pos = 0;
        const std::string first = nextWord(line, pos, " \t\r\n");
        std::string name, type;
        size_t restAt = 0;
        bool candidate = false;
        if (sameNoCase(first.c_str(), ".SUBCKT")) {
            if (depth == 0) {
                name = nextWord(line, pos, " \t\r\n");
                restAt = skipBlanks(line, pos);
                candidate = !name.empty();
                type = "X";
            }
            ++depth;
        } else if (sameNoCase(first.c_str(), ".MODEL")) {
            if (depth == 0) {
                name = nextWord(line, pos, " \t\r\n");
                restAt = skipBlanks(line, pos);
                // The type is read through a copy of the position and ends at "(" or "=" as well,
                // so "NPN(BF=100)" gives NPN while restAt still points at the whole text after the
                // name.
                size_t typePos = pos;
                type = nextWord(line, typePos, " \t()=,\r\n");
                candidate = !name.empty() && !type.empty() && isRenamableModelType(type.c_str());
            }
        } else if (sameNoCase(first.c_str(), ".ALIAS")) {
            if (depth == 0) {
                name = nextWord(line, pos, " \t\r\n");
                restAt = skipBlanks(line, pos);
                const std::string second = name.empty() ? "" : nextWord(line, pos, " \t\r\n");
                type = second.empty() ? "" : nextWord(line, pos, " \t\r\n");
                // An alias needs all three words, and its type is not checked against the letter
                // table as a .model type is.
                candidate = !type.empty();
            }
        } else if (sameNoCase(first.c_str(), ".ENDS")) {
            if (depth > 0)
                --depth;
            else if (options.report)
                kz_printf("Misplaced .ENDS found in '%s' line number %d\n", fullPath.c_str(), lineNumber);
        } else if (sameNoCase(first.c_str(), ".SIMULATOR")) {
            const std::string s = nextWord(line, pos, " \t\r\n");
            simulator = s;
        }
        if (candidate && localReferences.count(name)) {
            logLine(options.logFile, "Local device '%s' not processed\n", name.c_str());
            candidate = false;
        }
        if (candidate && decide(name, type, simulator, fullPath)) {
            const std::string newName = name + suffix;
            logLine(options.logFile, "Device '%s' renamed to '%s'\n", name.c_str(), newName.c_str());
            out += "** **RENAMED by Orvane** Old name: '" + name + "' New name: '" + newName + "'\n";
            // Blanks before the keyword and around the name are not kept; everything from restAt
            // on is. With the suffix "_x", ".MODEL  Q1   NPN(BF=100)" becomes ".MODEL Q1_x
            // NPN(BF=100)".
            out += first + " " + newName + " " + line.substr(restAt);
            changed = true;
            if (sameNoCase(type.c_str(), "X")) copyAssociation(name, newName);
            continue;
        }
        out += line;
    }
    if (!changed) return true;
    // Check mode leaves here, before a temporary file or backup is made.
    if (options.check) {
        if (options.report) kz_printf("Renamed duplicate models in '%s'\n", fullPath.c_str());
        return true;
    }

    // The new text goes to a file of its own in the library's folder, so
    // that the final move stays on one file system.
    JString drive, folder, base, extension;
    sp_SplitPath(fullPath.c_str(), &drive, &folder, &base, &extension);
    std::string temporary = std::string(folder.c_str()) + ".renamelib-XXXXXX";
    // mkstemp writes the real name over the X characters in place, so temporary must be a writable
    // string and names the created file from here on.
    const int fd = mkstemp(temporary.data());
    bool written = false;
    if (fd >= 0) {
        // The new file keeps the library's permissions, not mkstemp's 0600.
        struct stat st;
        if (::stat(fullPath.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
        // A short write counts as a failure, so a cut-off text never replaces the library.
        written = ::write(fd, out.data(), out.size()) == ssize_t(out.size());
        // The close stands left of && so that the descriptor is closed even after a failed write;
        // an error reported by the close also stops the replacement.
        written = ::close(fd) == 0 && written;
    }
    std::string ext = extension.c_str();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // For /lib/bip.lib the backup is /lib/bip.~lib. A backup of that name from an earlier run is
    // replaced by the move.
    const std::string backup = std::string(drive.c_str()) + folder.c_str() + base.c_str() + ".~" + ext;
    bool ok = false;
    if (written && std::rename(fullPath.c_str(), backup.c_str()) == 0) {
        // The old file has to be moved away first to become the backup, so for a moment the
        // library's path holds no file. Setting mod_FailRenameReplace skips the second move and
        // takes the path that restores the library.
        if (!mod_FailRenameReplace && std::rename(temporary.c_str(), fullPath.c_str()) == 0)
            ok = true;
        else
            std::rename(backup.c_str(), fullPath.c_str());  // the library back in its place
    }
    if (!ok) {
        if (fd >= 0) std::remove(temporary.c_str());
        kz_printf("Duplicate models found in '%s' but rename failed\n", fullPath.c_str());
        return false;
    }
    // Must follow the replacement and come before the next file, whose decisions depend on library
    // lookups.
    mod_LoadModelIndexes(handler, false);
    if (options.report) kz_printf("Renamed duplicate models in '%s'\n", fullPath.c_str());
    return true;
}

}  // namespace

// Works on the words after the device name and returns an empty string when the letter is not in
// the table or no word qualifies. The letter's case does not matter.
JString mod_DeviceLineModelName(const char* firstWord, const char* rest) {
    const char letter = char(std::tolower((unsigned char)(firstWord ? firstWord[0] : 0)));
    const LetterRow* row = nullptr;
    for (const LetterRow& r : letterTable())
        if (r.letter == letter) row = &r;
    if (!row) return JString();
    const std::vector<std::string> w = splitDeviceLineWords(rest ? rest : "");
    if (w.empty()) return JString();
    const long n = long(w.size());
    if (row->minTerminals == -1) {
        // A subcircuit call has no fixed number of nodes, so its name is found from the end: the
        // word before the last "params:", or else the last word. "1 2 amp params: gain=5" gives
        // amp.
        for (long i = n - 1; i >= 0; --i)
            if (sameNoCase(w[size_t(i)].c_str(), "params:")) {
                if (i > 0) return w[size_t(i - 1)].c_str();
                break;
            }
        return w.back().c_str();
    }
    const long lo = row->minTerminals, hi = row->maxTerminals;
    // With a fixed count the model follows the terminals directly: for m with 4, "d g s b nmos
    // L=1u" gives word 4, nmos.
    if (lo == hi) return lo < n ? JString(w[size_t(lo)].c_str()) : JString();
    if (n == lo + 1) return w[size_t(lo)].c_str();
    if (n > lo + 1) {
        // An optional terminal is told from a model by its first character: a digit or "[" means a
        // node. For q with 3 to 4 terminals, "c b e 0 qmod" passes over 0 and gives qmod, while "c
        // b e qmod 2" gives qmod at once.
        for (long i = lo; i <= hi && i < n; ++i) {
            const char c = w[size_t(i)][0];
            if (!(c >= '0' && c <= '9') && c != '[') return w[size_t(i)].c_str();
        }
    }
    return JString();
}

bool mod_PathMatches(const char* pattern, const char* path) {
    JString pd, pf, pb, pe, d, f, b, e;
    sp_SplitPath(pattern, &pd, &pf, &pb, &pe);
    sp_SplitPath(path, &d, &f, &b, &e);
    const bool anyExt = pe.equalsNoCase("*") || pe.equalsNoCase(".*");
    return pd.equalsNoCase(d.c_str()) && pf.equalsNoCase(f.c_str()) && (anyExt || pe.equalsNoCase(e.c_str())) &&
           (pb.equalsNoCase("*") || pb.equalsNoCase(b.c_str()));
}

bool mod_RenameLibraryDuplicates(const std::vector<std::string>& files, const char* suffix,
                                 const RenameOptions& options, MessageHandler& handler) {
    // The values follow the order of the members in RenameCall, so a new or moved field there must
    // be matched here.
    RenameCall call{suffix ? suffix : "", options, handler, {}, {}, false};
    bool ok = true;
    // processFile stands before ok in the && so that the remaining files are still handled after
    // one has failed.
    for (const std::string& f : files) ok = call.processFile(f) && ok;
    return ok;
}
