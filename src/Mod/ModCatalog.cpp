// Catalog lines and tables, the category table that maps model types to
// symbols, letters and categories, and the catalog of all installed
// libraries, kept between runs of MakeCatalog and rebuilt only when an
// index was rebuilt or the library list changed.
#include "Mod/ModCatalog.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Mod/ModLookup.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"

namespace {

// A null pointer counts as empty text here, so null and "" compare equal.
bool sameNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

// The leading "*" sorts these entries behind the named categories, and mod_ToCatalogEntry compares
// with this text to see whether an index entry's own symbol and category may step in.
const char* kUnknownCategory = "*** Unknown ***";

}  // namespace

// A value that is neither kSimulatorPelkor nor kSimulatorBoth falls through to "Orvane". The text
// matters beyond display, because CatalogEntry::sameItem compares it.
const char* support_BuildSimulatorTypeString(int simulator) {
    return simulator == kSimulatorPelkor ? "Pelkor" : simulator == kSimulatorBoth ? "both" : "Orvane";
}

// A field ends at ";" or the end of the text, whatever its length.
JString mod_ReadCatalogField(const char*& cursor, bool& commaSeen) {
    // The flag is reset on entry, so it speaks for the field just read and must be tested before
    // the next call with the same variable.
    commaSeen = false;
    std::string field;
    while (*cursor && *cursor != ';') {
        if (*cursor == ',') commaSeen = true;
        field += *cursor++;
    }
    // Stepping over the separator puts the cursor on the next field. At the end of the text it
    // stays on the terminator, so further calls are harmless and give empty fields.
    if (*cursor == ';') ++cursor;
    JString text(field.c_str());
    text.trim(" \t\r\n");
    return text;
}

// Reads name[,pins];symbol;letter;category;text;mapping;spare;simulator, where the line may stop
// early. "amp,5;op;X;Amps" gives name "amp", 5 pins, symbol "op", letter "X" and category "Amps",
// with text and mapping empty and the simulator set by the default below. Without a comma pins
// stays -1, meaning no count given.
CatalogEntry CatalogEntry::parse(const char* line, int32_t precedence) {
    CatalogEntry e;
    const char* cursor = line ? line : "";
    bool comma = false;
    e.name = mod_ReadCatalogField(cursor, comma);
    if (comma) {
        // The copy is needed because e.name is cut down to the part before the comma while the
        // count is still to be read from the full text.
        const std::string whole = e.name.c_str();
        const size_t at = whole.find(',');
        e.name = JString(whole.substr(0, at).c_str()).trim(" \t");
        // A count out of range is no count a subcircuit can have.
        const long long pins = strtoll(whole.c_str() + at + 1, nullptr, 10);
        // strtoll stops at the limits of long long instead of wrapping, so a count of too many
        // digits also lands out of range and becomes 0. Text that is no number gives 0 as well,
        // not -1.
        e.pins = pins < INT32_MIN || pins > INT32_MAX ? 0 : int32_t(pins);
    }
    if (*cursor) {
        e.symbol = mod_ReadCatalogField(cursor, comma);
        e.deviceLetter = mod_ReadCatalogField(cursor, comma);
        e.category = mod_ReadCatalogField(cursor, comma);
        if (*cursor) {
            e.catalogText = mod_ReadCatalogField(cursor, comma);
            e.mapping = mod_ReadCatalogField(cursor, comma);
            // The seventh field is read just to move the cursor on to the simulator; its text is
            // dropped and spareText stays empty.
            mod_ReadCatalogField(cursor, comma);
            e.simulator = mod_ReadCatalogField(cursor, comma);
        }
    }
    // The default has to be filled in before lookups, since sameItem compares simulators: a user
    // line that names none matches Orvane entries.
    if (e.simulator.empty()) e.simulator = "Orvane";
    e.precedence = precedence;
    return e;
}

bool CatalogEntry::write(FILE* file, bool withPins) const {
    // Skipping an entry counts as success, because mod_MakeCatalog takes false as a failed write
    // of the whole catalog.
    if (symbol.empty()) return true;
    std::string nameText = name.c_str();
    if (!qualifier.empty()) nameText += std::string("[") + qualifier.c_str() + "]";
    int n;
    // A count of -1 means none is known and gives the plain form; 0 is a real value and is
    // written, as in "amp,0;".
    if (withPins && pins != -1)
        n = fprintf(file, "%s,%d;%s;%s;%s;%s;%s;%s;%s\n", nameText.c_str(), pins, symbol.c_str(), deviceLetter.c_str(),
                    category.c_str(), catalogText.c_str(), mapping.c_str(), spareText.c_str(), simulator.c_str());
    else
        n = fprintf(file, "%s;%s;%s;%s;%s;%s;%s;%s\n", nameText.c_str(), symbol.c_str(), deviceLetter.c_str(),
                    category.c_str(), catalogText.c_str(), mapping.c_str(), spareText.c_str(), simulator.c_str());
    return n >= 0;
}

// Name, text and simulator come from the line whatever its rank, while the other four fields need
// a strictly higher one. An entry at kCatalogAssociation (3) meeting an all-models line (2) thus
// takes the line's text but keeps its symbol, category and mapping; a user line (4) replaces those
// too. Pins and device letter stay as stored.
void CatalogEntry::merge(const CatalogEntry& line) {
    name = line.name;
    catalogText = line.catalogText;
    simulator = line.simulator;
    if (line.precedence > precedence) {
        category = line.category;
        symbol = line.symbol;
        precedence = line.precedence;
        mapping = line.mapping;
    }
}

// Simulator is part of the identity, so one name may stand in a table once for Pelkor and once for
// Orvane without being a duplicate.
bool CatalogEntry::sameItem(const CatalogEntry& other) const {
    return name.equalsNoCase(other.name.c_str()) && simulator.equalsNoCase(other.simulator.c_str());
}

// "Diode" comes before "NMOS", and both come before "*** Unknown ***"; of "*a" and "*b", "*b"
// comes first. Entries that differ in simulator alone compare equal, and their order is left to
// the caller's stable sort.
int mod_CompareCatalogEntries(const CatalogEntry& a, const CatalogEntry& b) {
    const bool aStar = a.category.c_str()[0] == '*';
    const bool bStar = b.category.c_str()[0] == '*';
    if (aStar != bStar) return aStar ? 1 : -1;
    int c = strcasecmp(a.category.c_str(), b.category.c_str());
    if (c != 0) return aStar ? -c : c;
    return strcasecmp(a.name.c_str(), b.name.c_str());
}

// The search runs from the tail, which is the bucket's head, so the newest match wins. The entry
// returned may be changed in place, but its name must keep the same hash or later lookups will
// miss it. The pointer survives further inserts, since the buckets hold owning pointers, but not
// clear().
CatalogEntry* CatalogTable::find(const CatalogEntry& probe) {
    auto& b = buckets_[probe.name.hashValue() % kBuckets];
    for (auto it = b.rbegin(); it != b.rend(); ++it)
        if ((*it)->sameItem(probe)) return it->get();
    return nullptr;
}

// No check for an equal entry is made here; callers that need unique items call find first, as
// addToCatalog does.
void CatalogTable::insert(const CatalogEntry& entry) {
    buckets_[entry.name.hashValue() % kBuckets].push_back(std::make_unique<CatalogEntry>(entry));
    ++count_;
}

void CatalogTable::clear() {
    for (auto& b : buckets_) b.clear();
    count_ = 0;
}

void CatalogTable::insertAll(CatalogTable& target, const CatalogTable& source) {
    // Bucket by bucket from the tail, so that each bucket keeps its order.
    for (size_t i = 0; i < source.buckets_.size(); ++i)
        for (const auto& e : source.buckets_[i]) {
            // Entries are copied, not shared, so that merging user lines into the target leaves
            // the source as it was. The bucket number carries over without rehashing because all
            // tables have kBuckets buckets.
            target.buckets_[i].push_back(std::make_unique<CatalogEntry>(*e));
            ++target.count_;
        }
}

bool mod_ReadCatalogLines(const char* path, std::vector<std::string>& lines) {
    std::ifstream f(path, std::ios::binary);
    // On failure `lines` is left untouched. An empty file is no failure: it gives true and no
    // lines.
    if (!f) return false;
    std::stringstream s;
    s << f.rdbuf();
    mod_SplitCatalogText(s.str(), lines);
    return true;
}

// "a\r\nb" gives "b", "a". Carriage returns are dropped wherever they stand, and blank lines
// inside the text are kept as empty strings.
void mod_SplitCatalogText(const std::string& text, std::vector<std::string>& lines) {
    std::vector<std::string> inOrder;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            inOrder.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // A last line without a newline still counts, while a text ending in a newline adds no empty
    // line.
    if (!line.empty()) inOrder.push_back(line);
    lines.assign(inOrder.rbegin(), inOrder.rend());
}

// Lines refine entries already in the catalog and add none; a name without a match is passed over.
// As lines arrive last first, the last line of a file for an item sets its symbol and category,
// and earlier ones of equal precedence can no longer change them.
void mod_ApplyCatalogLines(CatalogTable& catalog, const std::vector<std::string>& lines, bool userCatalog) {
    auto apply = [&](const CatalogEntry& line) {
        CatalogEntry* stored = catalog.find(line);
        if (!stored) return;
        // For subcircuits a pin count given in the line must agree: "amp,5" leaves a three-pin
        // "amp" alone, while plain "amp" applies to it.
        if (stored->deviceLetter.equalsNoCase("X") && line.pins != -1 && stored->pins != line.pins) return;
        stored->merge(line);
    };
    for (const std::string& text : lines) {
        CatalogEntry line = CatalogEntry::parse(text.c_str(), userCatalog ? kCatalogUser : kCatalogAllModels);
        if (line.name.empty()) continue;
        if (userCatalog) {
            apply(line);
        } else {
            // All-models lines are tried under both simulators, whatever the line itself names,
            // because find matches one simulator at a time.
            line.simulator = "Pelkor";
            apply(line);
            line.simulator = "Orvane";
            apply(line);
        }
    }
}

// ---- The category table.

namespace {

struct ModelCategoryRow {
    JString type, symbol, letter, category;
};

// Rows are hashed by type into 101 buckets, and find and insert must use the same number. The
// first row inserted for a type wins. Pointers from find do not outlast an insert or a clear.
struct CategoryTable {
    std::vector<std::vector<ModelCategoryRow>> buckets = std::vector<std::vector<ModelCategoryRow>>(101);
    bool built = false;
    const ModelCategoryRow* find(const char* type) const {
        for (const auto& r : buckets[sp_HashValue(type) % 101])
            if (r.type.equalsNoCase(type)) return &r;
        return nullptr;
    }
    void insert(const char* type, const char* symbol, const char* letter, const char* category) {
        buckets[sp_HashValue(type) % 101].push_back({type, symbol, letter, category});
    }
};

CategoryTable& categoryTable() {
    static CategoryTable table;
    return table;
}

// "symbol;replacement" lines; for one symbol the file's last line wins.
void loadSymbolMap(CategoryTable& table) {
    // The map file is optional; without it the rows keep their built-in symbols.
    const JString path = sp_TranslateLogicalPath("%kzappdatapath%/map_symbols.txt");
    std::ifstream f(path.c_str());
    if (!f) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(';');
        if (at == std::string::npos) continue;
        std::string to = line.substr(at + 1);
        // Text after a second ";" is cut off, so "a;b;c" maps a to b.
        to = to.substr(0, to.find(';'));
        // Inserting at the front puts the file's last line first, which is what lets it win in the
        // search below.
        pairs.insert(pairs.begin(), {line.substr(0, at), to});
    }
    for (auto& bucket : table.buckets)
        for (auto& row : bucket)
            for (const auto& [from, to] : pairs)
                if (row.symbol.equalsNoCase(from.c_str())) {
                    row.symbol = to.c_str();
                    // One replacement per row: with "a;b" and "b;c" a row with symbol a ends as b,
                    // not c.
                    break;
                }
}

void buildCategoryTable(CategoryTable& table) {
    static const char* const kRows[][4] = {
        {"c", "cap", "C", "Capacitors"},
        {"cap", "cap", "C", "Capacitors"},
        {"d", "dio", "D", "Diode"},
        {"njf", "njfet", "J", "N-channel JFET"},
        {"pjf", "pjfet", "J", "P-channel JFET"},
        {"nmos", "nmos", "M", "NMOS"},
        {"pmos", "pmos", "M", "PMOS"},
        {"ltra", "ltl", "O", "Lossy Lines"},
        {"npn", "npn", "Q", "NPN"},
        {"pnp", "pnp", "Q", "PNP"},
        {"lpnp", "pnps", "Q", "PNP"},
        {"r", "res", "R", "Resistors"},
        {"res", "res", "R", "Resistors"},
        {"sw", "switch", "S", "Switches"},
        {"vswitch", "switch", "S", "Switches"},
        {"$subckt", "*", "X", kUnknownCategory},
        {"nmf", "nmf", "Z", "N-channel GaaSFET"},
        {"pmf", "pmf", "Z", "P-channel GaaSFET"},
        {"nigbt", "igbt_2", "Z", "IGBTs"},
        {"srdio", "dio", "D", "Diode"},
    };
    // The fixed rows go in first, so the device names added below cannot displace them: a name
    // already found is skipped, as is one beginning with "$$".
    for (const auto& r : kRows) table.insert(r[0], r[1], r[2], r[3]);
    const ModBindingServices& s = mod_BindingServices();
    // Without both services the table holds just the fixed rows. It is still marked built, so
    // services installed later take effect after mod_ResetCategoryTable.
    if (s.letterToTokenId && s.deviceLetterInfo)
        for (char c = 'a'; c <= 'z'; ++c) {
            std::vector<std::string> names;
            int lo = -1, hi = -1;
            if (!s.deviceLetterInfo(s.letterToTokenId(c), names, &lo, &hi)) continue;
            const char letter[2] = {char(c - 'a' + 'A'), 0};
            for (const std::string& n : names)
                if (n.rfind("$$", 0) != 0 && !table.find(n.c_str()))
                    table.insert(n.c_str(), "*", letter, kUnknownCategory);
        }
    // The symbol map runs last so that it reaches the rows from the device services too.
    loadSymbolMap(table);
    table.built = true;
}

}  // namespace

void mod_ResetCategoryTable() {
    // The rows go but the 101 buckets stay, since find and insert index them without a check.
    for (auto& b : categoryTable().buckets) b.clear();
    categoryTable().built = false;
}

bool mod_ToCatalogEntry(const IndexEntry& entry, CatalogEntry& out) {
    CategoryTable& table = categoryTable();
    if (!table.built) buildCategoryTable(table);
    const ModelCategoryRow* row = table.find(entry.headerText.c_str());
    if (!row) return false;
    // Clears whatever the caller's entry held before. When no row matches, the function has
    // already returned and `out` is untouched.
    out = CatalogEntry();
    out.category = row->category;
    out.name = entry.name;
    if (entry.fileRecord) out.definitionFile = entry.fileRecord->path;
    out.deviceLetter = row->letter;
    out.simulator = support_BuildSimulatorTypeString(entry.simulator);
    out.symbol = row->symbol;
    out.precedence = kCatalogIndex;
    // Models carry -1, which switches off the pin comparison in mod_ApplyCatalogLines and the
    // count in write.
    out.pins = entry.kind == kModKindSubckt ? entry.pinCount : -1;
    // The index entry's own association is used when the table knows neither symbol nor category
    // and the entry supplies both. Its precedence of 3 then holds against all-models lines (2) but
    // yields to user lines (4).
    if (out.symbol.equalsNoCase("*") && out.category.equalsNoCase(kUnknownCategory) && !entry.symbol.empty() &&
        !entry.category.empty()) {
        out.precedence = kCatalogAssociation;
        out.symbol = entry.symbol;
        out.category = entry.category;
        out.mapping = entry.mapping;
    }
    return true;
}

// ---- The catalog of all libraries.

int mod_AllModelsCatalogReads = 0;

namespace {

// Names kept once each, case ignored, in the order first met.
struct DuplicateNameSet {
    std::vector<std::vector<std::string>> buckets = std::vector<std::vector<std::string>>(101);
    void add(const char* name) {
        auto& b = buckets[sp_HashValue(name) % 101];
        for (const std::string& n : b)
            if (sameNoCase(n.c_str(), name)) return;
        b.push_back(name);
    }
    void clear() {
        for (auto& b : buckets) b.clear();
    }
};

// Holds the catalog with all-models lines applied but without user lines, plus the library list
// and index build time it was made from, which decide whether it can be reused.
struct CatalogCache {
    CatalogTable catalog;
    std::vector<std::string> libraries;
    double indexBuildTimeSeen = 0;
    DuplicateNameSet duplicates;
};

CatalogCache& cache() {
    static CatalogCache c;
    return c;
}

void addToCatalog(const ModelIndex& index, CatalogTable& catalog, DuplicateNameSet& duplicates) {
    for (int b = 0; b < EntryTable::kBuckets; ++b) {
        const auto& chain = index.entries.chain(b);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            CatalogEntry e;
            if (!mod_ToCatalogEntry(**it, e)) continue;
            e.libraryFolder = index.directory;
            // The first definition met stays and later ones leave just their name in the
            // duplicates, so the order of the library list decides which library supplies an item.
            if (catalog.find(e))
                duplicates.add(e.name.c_str());
            else
                catalog.insert(e);
        }
    }
}

bool librariesChangedSinceCatalog(CatalogCache& c) {
    std::vector<std::string> now;
    mod_GetModelFiles(now);
    // The size test must come first: it keeps the loop below from indexing past the end of
    // c.libraries. The comparison goes position by position, so a reordered list counts as
    // changed.
    bool changed = now.size() != c.libraries.size() || mod_LastIndexBuildTime != c.indexBuildTimeSeen;
    for (size_t i = 0; !changed && i < now.size(); ++i) changed = !sameNoCase(now[i].c_str(), c.libraries[i].c_str());
    if (changed) c.indexBuildTimeSeen = mod_LastIndexBuildTime;
    return changed;
}

void reportOpenFailure(const char* path, const char* mode, MessageHandler& handler) {
    JString text;
    sp_FileOpenForensicMsg(path, mode, text);
    // The text goes in as an argument, so a percent sign in a path is not read as a format.
    handler.error("%s", text.c_str());
}

}  // namespace

void mod_ResetCatalogCache() {
    CatalogCache& c = cache();
    c.catalog.clear();
    c.libraries.clear();
    c.indexBuildTimeSeen = 0;
    c.duplicates.clear();
}

// Works in three layers: the cached catalog is rebuilt if needed, a private copy takes the user
// lines, and the sorted copy is written out. An unreadable all-models or user file is reported but
// does not make the result false.
bool mod_MakeCatalog(const char* outPath, const char* allPath, const char* userPath, const char* dupsPath, bool force,
                     MessageHandler& handler) {
    CatalogCache& c = cache();
    if (force || librariesChangedSinceCatalog(c)) {
        c.catalog.clear();
        c.libraries.clear();
        mod_GetModelFiles(c.libraries);
        c.duplicates.clear();
        for (const std::string& path : c.libraries)
            addToCatalog(*mod_GetLibraryIndex(path.c_str(), true, handler), c.catalog, c.duplicates);
        std::vector<std::string> lines;
        ++mod_AllModelsCatalogReads;
        if (mod_ReadCatalogLines(allPath, lines))
            mod_ApplyCatalogLines(c.catalog, lines, false);
        else
            reportOpenFailure(allPath, "r", handler);
        // The rebuild itself may have built indexes: the cache holds what
        // they hold now, so the next run must not count that build as a change.
        c.indexBuildTimeSeen = mod_LastIndexBuildTime;
    }
    CatalogTable local;
    // User lines go into this copy, so the next run can reuse the cache with another user file or
    // none.
    CatalogTable::insertAll(local, c.catalog);
    if (userPath && *userPath) {
        std::vector<std::string> lines;
        if (mod_ReadCatalogLines(userPath, lines))
            mod_ApplyCatalogLines(local, lines, true);
        else
            reportOpenFailure(userPath, "r", handler);
    }
    if (dupsPath)
        if (FILE* f = fopen(dupsPath, "w")) {
            for (const auto& b : c.duplicates.buckets)
                for (auto n = b.rbegin(); n != b.rend(); ++n) fprintf(f, "%s\n", n->c_str());
            fclose(f);
        }
    // The pointers refer to entries inside `local`, which must stay unchanged until the writing is
    // done.
    std::vector<const CatalogEntry*> sorted;
    local.forEach([&](const CatalogEntry& e) {
        if (!e.duplicate) sorted.push_back(&e);
    });
    // A stable sort keeps entries that compare equal, such as one name for two simulators, in
    // table order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CatalogEntry* a, const CatalogEntry* b) {
        return mod_CompareCatalogEntries(*a, *b) < 0;
    });
    FILE* out = fopen(outPath, "w");
    if (!out) {
        reportOpenFailure(outPath, "w", handler);
        return false;
    }
    bool written = true;
    // The call stands before "&& written" so that the remaining entries are still written after
    // one fails.
    for (const CatalogEntry* e : sorted) written = e->write(out, false) && written;
    // A full disk shows only when the buffered lines are flushed.
    if (fclose(out) != 0) written = false;
    if (!written) handler.error("Could not write the catalog '%s'", outPath);
    return written;
}
