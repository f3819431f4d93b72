// Signal selection: which signals an analysis output saves and how each one
// is obtained at every point. The candidates (ground, node records, the
// reference vector, device pin currents, subcircuit pin currents, device-
// written outputs, instance quantities named in keep statements) gather in a
// hash set; the deck's keep patterns mark what is saved; one of each pair of
// opposite pin currents becomes the negated alias of its twin; the set then
// becomes one `OutputVector` per stored or needed signal plus the group's
// alias vectors.
//
// The set walks buckets in index order, each from its newest entry: that
// order decides which member of a pair is stored, so it must not change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/OutputServices.h"
#include "platform/gorlith/TextStore.h"

struct GENinstance;
class NetlistDeck;
class NewVudData;
struct OutputRunContext;

// Where a saved vector's value at each point comes from.
enum OutputVectorKind : int32_t {
    OvDisabled = 0,
    OvSolution = 1,
    OvComplexSolution = 2,
    OvReference = 3,
    OvComplexReference = 4,
    OvSum = 5,
    OvComplexSum = 6,
    OvZero = 7,
    OvEvent = 8,
    OvInstance = 9,
    OvComplexInstance = 10,
    OvDeviceWritten = 11,
};

// The point an output is computing, as its vectors are stamped with it. It
// comes round every 65,535 points, when every vector's stamp is cleared: a
// pass over the vectors that often costs nothing beside the points.
using OutputStamp = uint16_t;

// One saved (or only computed) signal of an output. A large circuit's
// output holds one per device current: the record is kept to 32 bytes, its
// name in the output's name store, a sum's members in the output's member
// list, its flags in bits, and its value at the point beside the output's
// vectors (see AnalysisOutput::valueOf): most vectors go to their column
// straight from the solution or their device and never hold one.
struct OutputVector {
    const char* name = "";  // the signal's own name ("out", "R1#p", "X1#a")
    uint8_t valueType = 4;  // 4 real, 8 complex
    uint8_t ask = 0;        // an instance's device's ask entry in the output's table; 0 none
    int16_t physType = 2;
    // A node's solution index (the solution kinds), or an instance
    // quantity's parameter (the instance kinds): a vector is one or the
    // other, never both.
    union {
        int32_t solutionIndex = -1;
        int32_t paramId;
    };
    // An instance quantity's device instance, or where a sum's members lie
    // in the output's member list and how many they are; never both.
    union {
        GENinstance* instance = nullptr;
        struct {
            uint32_t members;
            uint32_t memberCount;
        };
    };
    int32_t dataIndex = -1;     // column of the data file; -1 none
    uint8_t kind = OvSolution;  // an OutputVectorKind
    bool negate : 1 = false;
    bool maximumBuffer : 1 = false;
    bool notStored : 1 = false;
    OutputStamp writtenAt = 0;  // the output's point stamp when last computed; 0 never
};
// No vector has a reference vector of its own in the sink: the output's
// vectors share the scale, so the record keeps no index of one.
static_assert(sizeof(OutputVector) <= 32, "an output holds one per saved signal");

// What the vectors of an output refer to, held by the output beside them.
struct OutputVectorData {
    TextStore names;
    std::vector<int32_t> members;  // vector indices of the sums' members, sum after sum
};

// Selection entry flags.
enum : uint8_t {
    SelReference = 0x01,
    SelComplex = 0x02,
    SelSaved = 0x04,
    SelPaired = 0x08,
    SelNegated = 0x20,
    SelExplicit = 0x40,
    SelInternal = 0x80,
};
enum : uint8_t {
    SelAcOnly = 0x01,
    SelGround = 0x02,
    SelZeroCurrent = 0x04,
    SelNeeded = 0x08,
};
enum SelectionSource : int32_t {
    SourceAlias = 0,
    SourceNode = 1,
    SourceInstance = 2,
    SourceEvent = 3,
    SourceSubcktSum = 4,
    SourceDeviceWritten = 6,
};

// One candidate signal. A large circuit's selection holds one per node and
// two per device current, so the entry is kept small: its name is the node
// record's own text or a copy in the selection's name store, a pin current
// of a pair names its twin by the twin's place in the selection's storage,
// and the source and the further flags share a byte. An alias entry's
// expression follows from it: the ground for a zero current, else its twin
// negated.
struct SelectionEntry {
    static constexpr uint32_t kNoTwin = UINT32_MAX;
    const char* name = "";
    GENinstance* instance = nullptr;
    // A node record's solution index, or an instance quantity's parameter:
    // an entry is one or the other (or neither), never both.
    union {
        int32_t solutionIndex = -1;
        int32_t paramId;
    };
    int32_t vectorIndex = -1;
    uint32_t twin = kNoTwin;  // the other current of a pair
    int16_t physType = 2;
    uint8_t flags = 0;
    uint8_t source : 4 = SourceNode;  // a SelectionSource
    uint8_t more : 4 = 0;
};
static_assert(sizeof(SelectionEntry) <= 32, "a selection holds one per node and two per device current");

// A set member's link in its bucket, kept by the member's place in the
// selection's storage: its hash, so that a lookup passes over the other
// names of a bucket without reading them, and the place of the member
// inserted before it in the bucket. A large circuit's set holds one per
// node and two per device current: 8 bytes, and no list of its own for
// each bucket.
struct SelectionSlot {
    uint32_t hash;
    uint32_t entry;  // the bucket's previous member; kNoEntry for none
};

// What a device library's output-list callback fills: {name, unit} pairs of
// the vectors its devices write themselves. The texts stay the device's; the
// array is the engine's (malloc'd, freed after the callback), grown with
// simdata_AddDeviceOutput.
struct DeviceOutputName {
    const char* name;
    const char* unit;
};
struct DeviceOutputList {
    DeviceOutputName* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    uint8_t zeroFill = 1;
};
// Appends one pair; a full array grows to half its count plus the room needed.
bool simdata_AddDeviceOutput(DeviceOutputList& list, const char* name, const char* unit);

struct IFcurrentInfo;

class SignalSelection {
public:
    // `context` supplies the keep rule of a request without a deck.
    SignalSelection(const OutputRequest& request, const OutputRunContext* context);
    ~SignalSelection();
    SignalSelection(const SignalSelection&) = delete;
    SignalSelection& operator=(const SignalSelection&) = delete;

    // Fills the set; `complex` receives whether the node values are complex.
    void build(NewVudData* sink, bool& complex, bool appending);
    // Entries that get an `OutputVector`: saved or needed, not aliases.
    // Both counts are taken once, as build completes the set: a large
    // circuit's set is megabytes of entries, and each count a walk of them.
    int vectorCount() const { return vectorCount_; }
    // Saved entries that become alias vectors of the group.
    int aliasCount() const { return aliasCount_; }
    // Gives the entries their vectors (the reference vector is record 0)
    // and, unless appending, notes the alias vectors of the group for
    // makeAliases.
    void fillOutputVectors(NewVudData* sink, std::vector<OutputVector>& vectors, OutputVectorData& data,
                           bool appending);
    // Frees the entries and the set once the vectors are filled: on a large
    // circuit they are the largest part of the set-up, and the group's
    // aliases need only the names. find() answers nothing after it.
    void releaseEntries();
    // Makes the alias vectors noted by fillOutputVectors, in selection
    // order, then those of subcircuit pin currents whose members are all
    // saved.
    void makeAliases(NewVudData* sink);
    // The alias vectors of subcircuit pin currents whose members are all saved.
    void makeSubcktCurrentAliases(NewVudData* sink);

    const SelectionEntry* find(std::string_view name) const;
    int bucketCount() const { return int(heads_.size()); }
    // Every entry in iteration order.
    std::vector<const SelectionEntry*> entries() const;

private:
    SelectionEntry* lookup(std::string_view name) const;
    // A new entry (a copy of `from`) in the set's own storage; it stays
    // where it is until the set goes.
    SelectionEntry* newEntry(const SelectionEntry& from = SelectionEntry());
    SelectionEntry* insert(SelectionEntry* entry);
    // The place of the member of that name and set hash; kNoEntry for none.
    uint32_t lookupPlace(std::string_view name, uint32_t hash) const;
    // Links the entry at `place` into the set under its name's set hash.
    void insertAt(uint32_t place, uint32_t hash);
    // Every entry in the set's order: bucket by bucket, each bucket's
    // newest first.
    template <class F>
    void forEach(F&& f) const;
    template <class F>
    void forEachByBuckets(F&& f) const;
    template <class F>
    void forEachByChains(F&& f) const;
    // Every entry in the order it was made, which is the order it lies in:
    // for the passes whose outcome does not depend on the order.
    template <class F>
    void forEachStored(F&& f) const;
    // The same, from the newest entry back.
    template <class F>
    void forEachStoredBackwards(F&& f) const;
    bool keepMatch(const SelectionEntry& e) const;

    void addBaseSignals(bool& complex);
    void addPinCurrents(bool complex);
    void addInstancePinCurrents(GENinstance* instance, const char* name, bool complex);
    void markSubcktCurrentRecords();
    void addSubcktCurrents(bool complex);
    void addDeviceOutputs();
    void markSaved();
    void sendTraceAttributes(NewVudData* sink);
    void addExplicitKeeps();
    void makeNegatedTwins();
    void countEntries();
    void fillSubcktMembers(const std::vector<SelectionEntry*>& sums, std::vector<OutputVector>& vectors,
                           OutputVectorData& data);

    const OutputRequest& request_;
    const OutputRunContext* context_;
    NetlistDeck* deck_;
    int pinMode_ = 2;                                  // 0 every pin current, 1 those available in AC, 2 none
    bool ownOutputs_ = false;                          // an output that takes event and device-written outputs
    bool marked_ = false;                              // the subcircuit marking ran for this output
    // Each bucket is a chain through its members, newest first: its head
    // is the place of the member inserted last, its links lie by place.
    static constexpr uint32_t kNoEntry = UINT32_MAX;
    std::vector<uint32_t> heads_;
    std::vector<SelectionSlot> links_;
    // Each member was linked as the next place: its chain is its bucket's
    // places from the highest down.
    bool linkedInOrder_ = true;
    // A bit per hash class, set for every member: most names looked up are
    // new (each pin current is asked before it is made), and the filter
    // answers them from a small table instead of a miss per member of
    // their bucket's chain.
    std::vector<uint64_t> filter_;
    unsigned filterShift_ = 6;
    size_t filterBit(uint32_t hash) const { return size_t(uint32_t(hash * 0x9E3779B1u) >> (32 - filterShift_)); }
    bool inFilter(uint32_t hash) const {
        const size_t bit = filterBit(hash);
        return (filter_[bit >> 6] >> (bit & 63)) & 1;
    }
    // Entries live in chunks of one size: one allocation per chunk instead
    // of one per entry, none of them moves, and a slot's place names its
    // entry with a shift and a mask.
    static constexpr unsigned kChunkBits = 10;
    static constexpr size_t kChunk = size_t(1) << kChunkBits;
    SelectionEntry* entryAt(uint32_t place) const { return chunks_[place >> kChunkBits] + (place & (kChunk - 1)); }
    uint32_t placeOf(const SelectionEntry* e) const;
    std::vector<SelectionEntry*> chunks_;
    size_t entryCount_ = 0;
    int vectorCount_ = 0;
    int aliasCount_ = 0;
    TextStore names_;  // names the selection made (pin currents, keeps, device outputs)
    // A saved alias entry by its name and its twin's (the names outlive the
    // entries); the twin is kZeroCurrent for a zero current, null for none.
    struct PendingAlias {
        const char* name;
        const char* twin;
    };
    std::vector<PendingAlias> aliases_;
    // An instance's currents and the name of each, kept for the next
    // instance: most have two or three.
    std::vector<IFcurrentInfo> currents_;
    std::string pinName_;
};

// The bucket count of a set for n node records.
int simdata_SelectionBucketCount(int n);
// A term of an alias expression: ":name", or "Vec(':name')" when the name
// holds a character that the expression syntax would read.
std::string simdata_AliasTerm(const std::string& name);
// Splits "instance#quantity" at its first "#"; false without one, or when a
// part is longer than 250 characters.
bool simdata_SplitInstanceQuantity(const std::string& name, std::string& instance, std::string& quantity);
// Pin-current mode of an analysis by its name: 0 DC and transient, 1 AC, 2 none.
int simdata_PinCurrentMode(const char* analysisName, bool operatingPoint);
