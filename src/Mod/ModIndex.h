// Model library indexes: one ModelIndex per library path (a file or a
// wildcard pattern of one folder) that finds .model, .subckt, .alias and
// .param definitions without reading the libraries again. Indexes live in
// one process-wide list, are cached in "*.kzidx" files under
// "%KZAPPDATAPATH%/indexes" and rescan only files whose time changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/brismol/JString.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/StringList.h"

class kzstream;

// Kinds of definitions besides the device letters' token ids.
inline constexpr int kModKindSubckt = 7;
inline constexpr int kModKindCodeModel = 26;
inline constexpr int kModKindParam = 32;
inline constexpr int kModKindNone = 53;

// Simulator types of library sections.
inline constexpr int kSimulatorOrvane = 1;
inline constexpr int kSimulatorPelkor = 2;
inline constexpr int kSimulatorBoth = 3;
// 0 for a name it does not know; "Orvane" 1, "Pelkor" 2, "both" or "all" 3.
int support_CrackSimulatorType(const char* name);

// What the model library manager needs of model binding, which sits above
// it: installed at start-up by the binding layer.
struct ModBindingServices {
    // (type name, kind out, letter out, type suffix out) -> known.
    bool (*lookupModelType)(const char* type, int* kind, char* letter, int* suffix) = nullptr;
    int (*letterToTokenId)(int letter) = nullptr;
    // -1 for any number or an unknown token.
    int (*maxTerminals)(int token) = nullptr;
    // Lower-case letter of a token, or 0.
    char (*letterForToken)(int token) = nullptr;
    // The model type names of a letter's token and its terminal counts
    // (-1 for any number); false when no row carries the token.
    bool (*deviceLetterInfo)(int token, std::vector<std::string>& typeNames, int* minTerminals,
                             int* maxTerminals) = nullptr;
};
void mod_SetBindingServices(const ModBindingServices& services);
const ModBindingServices& mod_BindingServices();
// The binding's model-type lookup; kind 26 and false without services.
bool mod_LookupModelType(const char* type, int* kind, char* letter, int* suffix);

struct IndexFileRecord {
    JString path;  // relative to ModelIndex::directory
    int32_t modifiedTime = 0;
    int32_t index = 65535;
    int32_t flags = 0;  // bit 0: a "systemlib" line was seen
    int32_t state = 0;  // memory only: 0 not seen, 1 unchanged, 2 changed, 3 new
};
inline constexpr int32_t kFileSystemLib = 1;

struct IndexLocation {
    JString path;
    JString libraryPath;
    int32_t startOffset = 0;
    int32_t endOffset = 0;
    int32_t firstLine = 1;
    bool isAliased = false;
    bool isAlias = false;
};

struct IndexEntry {
    IndexFileRecord* fileRecord = nullptr;
    JString probeFile;  // a lookup probe's file name, in place of fileRecord
    int32_t firstLine = 0;
    int32_t startOffset = 0;
    int32_t endOffset = 0;
    JString headerText;
    int32_t firstSeen = 0;
    JString name;
    JString category;
    JString symbol;
    JString mapping;
    int32_t pinCount = 0;
    int32_t typeSuffix = 0;
    bool isAlias = false;
    bool isAliased = false;
    int32_t simulator = 1;
    int32_t simulatorMask = -1;
    int32_t kind = 0;
    JString aliasName;  // alias entries waiting for their target

    virtual ~IndexEntry() = default;
    void location(IndexLocation& out) const;
    // `this` is the stored entry, `probe` what is looked for.
    bool matches(const IndexEntry& probe) const;
    int fileState() const { return fileRecord ? fileRecord->state : 0; }
    // The packed attribute word of index files.
    uint16_t attributes() const;
    void setAttributes(uint16_t word);
};

// A hash table of entries that never grows: 1001 chains, newest first.
class EntryTable {
public:
    static constexpr int kBuckets = 1001;
    EntryTable() : buckets_(kBuckets) {}
    void insert(std::unique_ptr<IndexEntry> entry);
    int bucketOf(const char* name) const;
    const std::vector<std::unique_ptr<IndexEntry>>& chain(int bucket) const { return buckets_[size_t(bucket)]; }
    std::vector<std::unique_ptr<IndexEntry>>& chain(int bucket) { return buckets_[size_t(bucket)]; }
    int count() const { return count_; }
    void recount();
    void clear();
    // First match of the probe in its name's chain, head first.
    const IndexEntry* find(const IndexEntry& probe) const;

private:
    // Each chain is held with its head last, so that insertion is cheap.
    std::vector<std::vector<std::unique_ptr<IndexEntry>>> buckets_;
    int count_ = 0;
};

class ModelIndex {
public:
    int32_t verbose = 0;
    int32_t status = 0;  // 0 sound, 1 unwritable, 2 corrupted, 3 truncated
    JString recordedPath;
    JString libraryPath;
    JString directory;
    JString indexFile;
    std::vector<std::unique_ptr<IndexFileRecord>> files;
    EntryTable entries;
    bool hasParameters = true;

    // Loads the index file or builds the index, and writes the file when
    // anything was rebuilt.
    ModelIndex(const char* path, bool verbose, MessageHandler& handler);
    // An empty index of a path, neither loaded nor built (reading an image).
    explicit ModelIndex(const char* path);

    bool find(const char* name, int kind, int typeSuffix, int simulatorType, IndexLocation& location,
              const char* fileName, int* pinCount, MessageHandler& handler);
    bool build(MessageHandler& handler);
    // The listing: kind, then name without regard to case.
    void list(kzstream& stream) const;
    // Every entry, or with `userModelsOnly` those of files that are no
    // system library.
    void collectEntries(std::vector<const IndexEntry*>& out, bool userModelsOnly) const;

    // The index file (ModIndexFile.cpp).
    const JString& indexFilePath();
    // Reads the chosen file whole; true when it opened, with the header
    // judged and, when current, `pos` past the recorded library path.
    bool openIndexFile(std::string& image, size_t& pos, bool& stale);
    // Reads the body; status 2 (corrupted) or 3 (truncated) on failure.
    void restore(const std::string& image, size_t& pos);
    // Writes the file through a temporary one; false when not written.
    bool save();

private:
    const IndexEntry* lookup(const char* name, int kind, int typeSuffix, int simulatorType, const char* fileName) const;
    void resolveAliases(std::vector<std::unique_ptr<IndexEntry>>& pending, MessageHandler& handler);
    void noteParameters();
    void writeIndex(MessageHandler& handler);
    friend std::string mod_IndexImage(const ModelIndex& index);
};

// The index of a library path, created on first use; never null.
ModelIndex* mod_GetLibraryIndex(const char* path, bool verbose, MessageHandler& handler);
void mod_FreeLibraryIndexes();
// The indexes held, newest first.
const std::vector<std::unique_ptr<ModelIndex>>& mod_IndexList();
// `seconds` of the last build that handled a changed, new or vanished file.
extern double mod_LastIndexBuildTime;

// "<path>name": true with the path ("|" read as a blank) and bare name.
bool mod_SplitPreferredPath(const char* name, JString& path, JString& bareName);

// The scanner (ModScanner.cpp).
void mod_ScanLibraryFolders(std::vector<std::unique_ptr<IndexFileRecord>>& files, const char* libraryPath,
                            const char* directory);
bool mod_ScanLibraryFile(IndexFileRecord& record, std::vector<std::unique_ptr<IndexEntry>>& pending,
                         EntryTable& entries, const char* directory);
// Scans a text held in memory into entries of `record` (fuzzing, tests).
void mod_ScanLibraryText(const std::string& text, IndexFileRecord& record,
                         std::vector<std::unique_ptr<IndexEntry>>& out, bool stampUserTable);

// The table of first-seen names, "%kzappdatapath%/UserModels.cat".
class UserModelTable {
public:
    void sync();
    void add(const char* name, int32_t stamp);
    // The stamp of a name; false when absent.
    bool lookup(const char* name, int32_t& stamp) const;
    void reset();  // empty and not loaded (tests, exit)
    int count() const { return count_; }
    bool saved() const { return saved_; }

private:
    struct Node {
        JString name;
        int32_t stamp;
    };
    std::vector<std::vector<Node>> buckets_ = std::vector<std::vector<Node>>(1001);
    int count_ = 0;
    bool loaded_ = false;
    bool saved_ = true;
};
UserModelTable& mod_UserModelTable();

// Product and version recorded in index file headers; the shell installs
// its own at start-up.
void mod_SetProductAndVersion(const char* product, const char* version);
void mod_GetProductAndVersion(JString& product, JString& version);
// Reads an index file image into a bare index as a load would: false when
// the header is not current; `index.status` tells how the body read.
bool mod_ReadIndexImage(ModelIndex& index, const std::string& image);
// The image a save would write.
std::string mod_IndexImage(const ModelIndex& index);
// Most records a written index file can hold.
inline constexpr size_t kModMaxIndexRecords = 65535;
