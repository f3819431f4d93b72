// The vector library's result store: groups of results, one division per
// analysis step, each division one plot of a data file in the raw-file form
// (a text header, then every point as little-endian doubles, variables in
// index order). Points go straight to the file through the stdio buffer, so
// the store holds one row per division in memory, never the whole run;
// vectors are read back from the file when asked.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gorlith/TextStore.h"

// Physical type of a variable, as raw-file readers name it.
enum class VecType { NoType, Time, Frequency, Voltage, Current };
const char* vec_TypeName(VecType type);
// Physical type codes of vectors (2 voltage, 3 current) and their variable types.
enum VecPhysType : int { PhysNone = 0, PhysTime = 1, PhysVoltage = 2, PhysCurrent = 3, PhysFrequency = 4 };
int vec_PhysTypeOf(VecType type);
VecType vec_TypeOfPhys(int physType);

class VecDivision;

struct VecVariable {
    std::string name;
    VecType type = VecType::NoType;
};
// The variables of a plot, as the data file lists them. A large circuit's
// plot has tens of thousands, so the list keeps every name, NUL-terminated,
// in one text and eight bytes per variable beside it; it does not change
// once made.
class VecVariables {
public:
    VecVariables() = default;
    explicit VecVariables(const std::vector<VecVariable>& variables);
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const char* name(size_t i) const { return text_.data() + entries_[i].at(); }
    std::string_view nameView(size_t i) const {
        const size_t end = i + 1 < entries_.size() ? entries_[i + 1].at() : text_.size();
        return {name(i), end - entries_[i].at() - 1};
    }
    VecType type(size_t i) const { return entries_[i].type(); }
    // A copy of variable i.
    VecVariable operator[](size_t i) const { return {name(i), type(i)}; }
    // Builds a list one variable at a time, before it is shared: room for
    // `count` variables whose names take `textBytes` bytes in all.
    void reserve(size_t count, size_t textBytes) {
        entries_.reserve(count);
        text_.reserve(textBytes + count);
    }
    void add(std::string_view name, VecType type) {
        entries_.push_back(Entry::of(text_.size(), type));
        text_.append(name).push_back('\0');
    }

private:
    // A large circuit's list has a variable per saved signal: 4 bytes
    // each beside the names, the name's place in text_ in the low 29 bits
    // and the type above them.
    struct Entry {
        uint32_t word;
        static constexpr uint32_t kAtMask = (1u << 29) - 1;
        static Entry of(size_t at, VecType type) {
            if (at > kAtMask) throw std::length_error("variable names of more than 512 MiB");
            return {uint32_t(at) | uint32_t(type) << 29};
        }
        size_t at() const { return word & kAtMask; }
        VecType type() const { return VecType(word >> 29); }
    };
    static_assert(int(VecType::Current) < 8, "a type fits the entry's three high bits");
    std::string text_;
    std::vector<Entry> entries_;
};
// The list is shared by every division that lists the same vectors (each
// step of a stepped run) and by the sink that begins them: held once, not
// once per holder.
using VecVariableList = std::shared_ptr<const VecVariables>;
VecVariableList vec_VariableList(std::vector<VecVariable> variables);
// The list built, shared as it is.
VecVariableList vec_ShareVariables(VecVariables&& variables);

// One data file: plots written one after another. Each plot's point count is
// patched into its header as points arrive, so a file cut short by a stopped
// run still reads up to the last whole point.
class VecDataFile {
public:
    // Creates the file afresh (an existing one is unlinked first, so that
    // whoever still reads it keeps its old contents); null with errno set
    // when it cannot be created. An empty path gives an anonymous temporary
    // file that is gone when closed. The file is the open data file of its
    // path (vec_FindDataFile) while it lives.
    static std::shared_ptr<VecDataFile> create(const std::string& path);
    ~VecDataFile();
    VecDataFile(const VecDataFile&) = delete;
    VecDataFile& operator=(const VecDataFile&) = delete;

    const std::string& path() const { return path_; }
    FILE* handle() const { return file_; }
    bool failed() const { return failed_; }
    // errno of the write that failed (0 while none did).
    int writeError() const { return error_; }
    // The disk (or the user's quota on it) is full.
    bool diskFull() const { return error_ == ENOSPC || error_ == EDQUOT; }
    // Flushes the stdio buffer; false when the disk refused it.
    bool flush();
    // A file that no plot was ever written to is no data file a reader can
    // open: when this one is empty, its name is unlinked (if it still names
    // this file) and it takes no more plots. True when it was removed.
    bool removeIfEmpty();

private:
    VecDataFile() = default;
    // A write was refused: the file keeps what reached the disk (see
    // VecDivision::keepWhatIsOnDisk) and takes nothing more.
    void fail(int error);
    static constexpr size_t kBufferSize = size_t(1) << 16;
    std::string path_;
    std::unique_ptr<char[]> buffer_;  // the stream's, freed after it is closed
    FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;
    VecDivision* last_ = nullptr;  // the plot at the end of the file
    friend class VecDivision;
};

// One plot: a scale (variable 0) and the vectors of one analysis step.
class VecDivision {
public:
    VecDivision(std::shared_ptr<VecDataFile> file, std::string name, std::vector<VecVariable> variables, bool complex);
    VecDivision(std::shared_ptr<VecDataFile> file, std::string name, VecVariableList variables, bool complex);
    ~VecDivision();

    // Writes the plot header; false when the file refused it.
    bool begin(const std::string& title, const std::string& date, const std::string& plotName,
               const std::string& command, bool logScale);
    // Appends one point: `row` holds every variable in order (re, im pairs
    // for a complex plot). No allocation.
    bool append(const double* row);
    // Patches the point count into the header and flushes.
    bool finish();
    // Whether further points can still be appended: this plot ends the file.
    bool endsFile() const;
    const std::shared_ptr<VecDataFile>& fileShared() const { return file_; }

    const std::string& name() const { return name_; }
    const VecVariables& variables() const { return *variables_; }
    const VecVariableList& sharedVariables() const { return variables_; }
    bool complex() const { return complex_; }
    int64_t points() const { return points_; }
    // Index of a variable by name (case ignored), or -1.
    int find(const std::string& name) const;
    // Reads one variable back from the data file (re, im interleaved for a
    // complex plot); false on a read error.
    bool read(int index, std::vector<double>& out) const;

private:
    bool patchCount();
    // After a refused write: the stdio buffer is dropped (written later it
    // would land past the cut), the file is cut after the last whole point
    // on the disk and the header's count is set to it in place, which takes
    // no new space. A plot whose header did not reach the disk is cut away.
    void keepWhatIsOnDisk();
    friend class VecDataFile;
    std::shared_ptr<VecDataFile> file_;
    std::string name_;
    VecVariableList variables_;  // never null
    bool complex_;
    long headerOffset_ = -1;  // where the plot's header begins
    long countOffset_ = -1;   // where the point count stands in the header
    long dataOffset_ = -1;
    int64_t points_ = 0;
    int64_t patchedPoints_ = 0;
};

// A result group: named, with its title and divisions, shared by whoever
// holds it (run control, the user's current group, a printout).
class VecGroup {
public:
    VecGroup(std::string name, std::string title) : name_(std::move(name)), title_(std::move(title)) {}
    ~VecGroup();
    VecGroup(const VecGroup&) = delete;
    VecGroup& operator=(const VecGroup&) = delete;
    // The data file its divisions are written to (vec_InitialiseSimulationGroup); null before.
    const std::shared_ptr<VecDataFile>& dataFile() const { return dataFile_; }
    // The data file goes with the group: unlinked when the group is destroyed.
    bool deletesDataFile() const { return deleteWithGroup_; }
    // Whether its last division has a vector of that name (case ignored);
    // a hash lookup, so that a batch of many vectors costs no square time.
    bool hasVector(std::string_view name) const;
    // Lets the index hasVector builds go: it serves one batch of checks, and
    // a large group's would hold megabytes for the rest of its life. The
    // next check builds it again.
    void releaseVectorIndex() const;
    const std::string& name() const { return name_; }
    const std::string& title() const { return title_; }
    std::vector<std::unique_ptr<VecDivision>>& divisions() { return divisions_; }
    const std::vector<std::unique_ptr<VecDivision>>& divisions() const { return divisions_; }
    // String vectors ("Analysis", "DCopGroup", "UserRunName").
    void setString(const std::string& name, const std::string& value);
    std::string stringValue(const std::string& name) const;
    // Alias vectors: expressions over the group's vectors (":name" terms
    // joined by "+", a leading "-" negating one). They hold no data of their
    // own and are not written to the data file. A second alias of a name
    // replaces the first.
    void setAlias(std::string_view name, std::string_view expression);
    // Room for `more` further aliases, so that adding them never rehashes.
    void reserveAliases(size_t more);
    std::string aliasExpression(const std::string& name) const;
    size_t aliasCount() const { return aliases_.size(); }
    // Every alias as (name, expression), in the order first made.
    std::vector<std::pair<std::string, std::string>> aliases() const;

private:
    std::shared_ptr<VecDataFile> dataFile_;
    bool deleteWithGroup_ = false;
    // Lower-case names of the variable list `indexed_` (the last division's
    // when built). Held weakly: a list freed and another made at its address
    // is never taken for the one indexed.
    mutable std::unordered_set<std::string> vectorIndex_;
    mutable std::weak_ptr<const VecVariables> indexed_;
    // Told when the group is destroyed (one procedure; installing again replaces it).
    void (*notify_)(void* data, const std::string& group) = nullptr;
    void* notifyData_ = nullptr;
    friend int vec_InitialiseSimulationGroup(const std::string&, const std::string&, bool);
    friend int vec_InstallDeleteNotifyProc(const std::string&, void (*)(void*, const std::string&), void*);
    friend void* vec_DeleteNotifyData(const std::string&);
    friend bool vec_DestroyGroup(const std::string&);

    std::string name_, title_;
    std::vector<std::unique_ptr<VecDivision>> divisions_;
    std::vector<std::pair<std::string, std::string>> strings_;
    // A large circuit's group has an alias per device current: each is its
    // name and expression, one after the other with their NULs, in the
    // alias text store, and an entry of 8 bytes that finds them there (the
    // NULs give the lengths).
    struct Alias {
        const char* text;  // the name; the expression follows its NUL
        std::string_view name() const { return text; }
        std::string_view storedExpression() const { return text + std::strlen(text) + 1; }
    };
    std::vector<Alias> aliases_;
    // Most of a large circuit's aliases are a pin current's twin negated,
    // "-:" and a name that differs from the alias's own in its last
    // character only ("R1#n" is "-:R1#p"): such an alias keeps that
    // character alone as its stored expression, and its bit here is set.
    std::vector<bool> twinOfLast_;
    TextStore aliasText_;
    // Where each alias stands in aliases_, found by its name without regard
    // to case: open addressing over a power of two of slots, at most seven
    // in eight of them used; 0 is a free slot, else the position + 1 with
    // bits of the name's hash above it.
    std::vector<uint32_t> aliasSlots_;
    // Stores the alias at `position` (a new one at the end).
    void storeAlias(size_t position, std::string_view name, std::string_view expression);
    std::string expressionOf(size_t position) const;
    size_t aliasSlot(std::string_view name, uint32_t& tag) const;
    size_t aliasPosition(uint32_t slot) const;
    void growAliasSlots(size_t aliases);
};

// The process's collection of groups and its current group.
// Makes a group named base + the next free number ("tran1", "tran2", ...).
std::shared_ptr<VecGroup> vec_MakeGroup(const std::string& base, const std::string& title);
std::shared_ptr<VecGroup> vec_FindGroup(const std::string& name);
// Takes the group out of the collection; holders keep theirs. Its delete
// notification runs first; a data file that goes with the group is unlinked
// (whoever still holds it keeps reading and writing its open file).
bool vec_DestroyGroup(const std::string& name);

// Result codes of the group and vector operations below.
enum VecError : int {
    VecOk = 0,
    VecNoGroup = 1,        // no such group
    VecWriteFailed = 6,    // writing the data file failed
    VecRefused = 9,        // a vector the library cannot make
    VecNotWriteable = 10,  // the data file could not be made
    VecExists = 11,        // a vector of that name is in the group already
    VecBadName = 12,       // a vector needs a name
    VecBadBuffer = 13,     // a vector needs a buffer of some bytes
    VecAttached = 15,      // the group has its data file already
};
// The open data file of a path: the file a run writes its plots into, one
// group after another. Null when none is open.
std::shared_ptr<VecDataFile> vec_FindDataFile(const std::string& path);
// Attaches the group to its data file: the open data file of that path, else
// one made afresh there. `deleteWithGroup`: the file is unlinked when the
// group is destroyed.
int vec_InitialiseSimulationGroup(const std::string& dataFile, const std::string& group, bool deleteWithGroup);
// `proc` (data, group name) runs when the group is destroyed; installing
// again replaces procedure and data. VecNoGroup when there is no such group.
int vec_InstallDeleteNotifyProc(const std::string& group, void (*proc)(void* data, const std::string& group),
                                void* data);
// The data the group's delete notification was installed with (null for none).
void* vec_DeleteNotifyData(const std::string& group);
// A vector as a data vector of a group would be made: its name (the
// caller's text, read during the call), physical type and whether it is
// complex.
struct VecSpec {
    std::string_view name;
    int physType = 0;
    bool complex = false;
};
struct MakeVectorOptions {
    bool makeReference = false;  // the reference vector is made with it
    bool acceptExisting = false;
    uint8_t vectorOption = 0;
    int32_t bufferBytes = 0;
};
// Checks a vector (and its reference, when made with it) for the group:
// VecNoGroup, VecBadName for an empty name, VecBadBuffer for a buffer of
// no bytes, VecExists when the group's last division has a vector of that
// name (the caller decides whether that is acceptable). A null `own` stands
// for a vector made only as a reference; a null `reference` for none.
int vec_MakeVector(const std::string& group, const VecSpec* reference, const VecSpec* own,
                   const MakeVectorOptions& options);
// The same for a group found already (null: VecNoGroup), as a batch of
// vectors checks them all in one group.
int vec_MakeVector(const VecGroup* group, const VecSpec* reference, const VecSpec* own,
                   const MakeVectorOptions& options);
void vec_SetCurrentGroup(const std::string& name);
std::string vec_GetCurrentGroup();
std::vector<std::string> vec_GroupNames();
// Empties the collection (tests, a new process state).
void vec_ClearCollection();
// "label=value" text of a division.
std::string vec_ComposeDivisionString(const std::string& label, const std::string& value);

// Deletes the engine's temporary data files ("halvern-*.tmp") in `directory`,
// and the data files this process made there for groups (not those a run
// named); the number deleted. An empty text, the root or a folder that does
// not exist deletes nothing.
int vec_DeleteTempData(const std::string& directory);
