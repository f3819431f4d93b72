// Model catalogs: the catalog line and its record, the tables that hold
// entries, reading and applying catalog files, the catalog built from the
// installed libraries (cached between runs) and the renaming of definitions
// that other libraries hide.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Mod/ModIndex.h"

// Where an entry's symbol, category and mapping came from.
enum CatalogPrecedence : int32_t {
    kCatalogProbe = 0,
    kCatalogIndex = 1,
    kCatalogAllModels = 2,
    kCatalogAssociation = 3,
    kCatalogUser = 4,
};

struct CatalogEntry {
    JString name;
    JString symbol;
    JString deviceLetter;
    JString category;
    JString catalogText;
    JString mapping;
    JString libraryFolder;
    JString definitionFile;
    JString qualifier;
    JString spareText;
    JString simulator;
    bool duplicate = false;
    int32_t pins = -1;
    int32_t precedence = 0;

    // One catalog line; fields of any length.
    static CatalogEntry parse(const char* line, int32_t precedence);
    // Nothing when the symbol is empty; false when the write failed.
    bool write(FILE* file, bool withPins) const;
    void merge(const CatalogEntry& line);
    bool sameItem(const CatalogEntry& other) const;
};

// The next ";"-separated field from `cursor`, trimmed; `commaSeen` tells
// whether it held a comma.
JString mod_ReadCatalogField(const char*& cursor, bool& commaSeen);
// Categories not beginning with "*" ascending, then "*" ones descending,
// then names ascending; case ignored throughout.
int mod_CompareCatalogEntries(const CatalogEntry& a, const CatalogEntry& b);

// Entries hashed by name without regard to case, found by name and
// simulator; new entries at the head of their bucket.
class CatalogTable {
public:
    static constexpr int kBuckets = 5003;
    CatalogTable() : buckets_(kBuckets) {}
    CatalogEntry* find(const CatalogEntry& probe);
    void insert(const CatalogEntry& entry);
    void clear();
    // Every entry in bucket order, each bucket from its head.
    template <class F>
    void forEach(F f) const {
        for (const auto& b : buckets_)
            for (auto it = b.rbegin(); it != b.rend(); ++it) f(**it);
    }
    int count() const { return count_; }
    static void insertAll(CatalogTable& target, const CatalogTable& source);

private:
    // Held with the head last, so that insertion is cheap.
    std::vector<std::vector<std::unique_ptr<CatalogEntry>>> buckets_;
    int count_ = 0;
};

// The lines of a catalog file, last line first; false when it cannot be read.
bool mod_ReadCatalogLines(const char* path, std::vector<std::string>& lines);
// The same for a text in memory.
void mod_SplitCatalogText(const std::string& text, std::vector<std::string>& lines);
void mod_ApplyCatalogLines(CatalogTable& catalog, const std::vector<std::string>& lines, bool userCatalog);

// "Orvane" for 1, "Pelkor" for 2.
const char* support_BuildSimulatorTypeString(int simulator);

// The catalog entry of an index entry through the category table; false
// when no row knows its type.
bool mod_ToCatalogEntry(const IndexEntry& entry, CatalogEntry& out);
// Drops the category table so that the next use builds it anew (tests).
void mod_ResetCategoryTable();

// Counts of the last catalog build (tests): how often the all-models
// catalog was read.
extern int mod_AllModelsCatalogReads;
// Builds the output catalog; false when the output could not be written.
bool mod_MakeCatalog(const char* outPath, const char* allPath, const char* userPath, const char* dupsPath, bool force,
                     MessageHandler& handler);
// Empties the catalog cache (tests, exit).
void mod_ResetCatalogCache();

struct RenameOptions {
    FILE* catalogFile = nullptr;
    FILE* userCatalogFile = nullptr;
    FILE* logFile = nullptr;
    bool report = false;
    bool check = false;
};

// Gives the clashing top-level definitions of each file the suffix; false
// when a changed file could not be put in place.
bool mod_RenameLibraryDuplicates(const std::vector<std::string>& files, const char* suffix,
                                 const RenameOptions& options, MessageHandler& handler);
// The model or subcircuit name a device line refers to, or empty.
JString mod_DeviceLineModelName(const char* firstWord, const char* rest);
bool mod_PathMatches(const char* pattern, const char* path);
// Test hook: fails the move of the temporary file into the library's place.
extern bool mod_FailRenameReplace;
