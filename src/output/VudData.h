// Result sinks: what an analysis output hands its group's divisions, data
// blocks and live-display notices to. The in-process sink stores them in this
// process's vector library; a sink for a front end in another process would
// forward them. Every operation answers a result code (below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ri/SignalTable.h"
#include "platform/gorlith/SharedBlock.h"
#include "platform/gorlith/VecStore.h"

// Result codes of the sink operations.
enum SinkResultCode : int {
    SinkOk = 0,
    SinkNoGroup = 1,         // the sink has no current group
    SinkGroupMissing = 2,    // the group does not exist
    SinkVectorsMade = 3,     // the sink's vectors were already created
    SinkWrongKind = 4,       // a string or alias spec to createVectors, a data spec to makeStringOrAlias
    SinkVectorExists = 5,    // the vector is in the group already
    SinkVectorUnnamed = 6,   // a vector without a name
    SinkVectorNoBuffer = 7,  // a vector with a buffer of no bytes
    SinkVectorRefused = 8,   // any other refusal of a vector
    SinkNotAllCreated = 9,   // at least one vector of the batch was not created
    SinkNoRing = 10,         // the shared-block id names no ring
    SinkWriteFailed = 11,    // writing the data file failed, or a vector refused a block
    SinkNoRingSet = 12,      // the sink has no shared-block ring
    SinkBadIndex = 13,       // vector index out of range, or the sink has no vectors
    SinkAttached = 14,       // the data file is already attached
    SinkCannotOpen = 15,     // the data file could not be opened for write
    SinkNoResponse = 18,     // no response from the front end
    SinkOtherError = 19,     // any other vector library code
};

// How a group's data file came to be named (initialiseGroup).
enum DataFileMode : int {
    DataFileAlwaysDeleted = 0,  // deleted with the group whatever the options say
    DataFileMade = 1,           // named by the engine: deleted with the group when VudDataGroupDelete is "OnDelete"
    DataFileOfRun = 2,          // named by the run: never deleted with the group
};

enum VudVectorKind : int32_t { VudReal = 0, VudComplex = 1, VudString = 2, VudAlias = 3 };

// One vector to create. The texts are borrowed.
struct VudVectorSpec {
    const char* name = nullptr;
    const char* text = nullptr;  // a string vector's value, an alias's expression; null for data
    int32_t physType = 0;
    int32_t kind = VudReal;
    int32_t referenceIndex = -1;  // spec of its reference (x-axis) vector in the batch; -1 none
    uint8_t ownReference = 0;     // a reference made only together with a vector that refers to it
    uint8_t acceptExisting = 0;   // the vector may exist already (writing into an existing group)
    uint8_t vectorOption = 0;     // passed through to the vector library
    uint8_t spare = 0;
    int32_t bufferSize = 0;          // bytes
    int32_t outputVectorIndex = -1;  // the output's own bookkeeping; no sink reads it
};

// Buffer limits of a sink.
struct BufferSizes {
    int64_t maximum = 0;
    int64_t total = 0;
};

// The state of an output as a live display needs it.
struct ProbeUpdateInfo {
    double start = 0.0;  // range of the swept variable (0 when unknown)
    double stop = 0.0;
    bool logarithmic = false;
    bool appending = false;  // the output writes into an existing group
    bool complex = false;
    std::string baseName;       // "tran", "op", "ac", ...
    std::string referenceName;  // the reference (x-axis) vector; empty when none
};

class NewVudData {
public:
    // hold true: hold back data notices; false: deliver them and stop holding.
    virtual void flush(bool hold) { (void)hold; }
    virtual ~NewVudData() = default;
    // The vector's current block now holds `bytes` bytes.
    virtual int dataWritten(int index, int64_t bytes) = 0;
    // A new division (step) of the group begins.
    virtual int addGroupDivision(const std::string& name) = 0;
    // Creates a new result group and makes it current; its name comes back in `created`.
    virtual int makeGroup(const std::string& title, const std::string& baseName, uint32_t runId,
                          std::string& created) = 0;
    // Makes an existing group current.
    virtual int setGroup(const std::string& name) = 0;
    // Attaches the current group to its data file (`mode`: a DataFileMode).
    virtual int initialiseGroup(const std::string& dataFile, int mode) = 0;
    // Creates the group's data vectors, once; a code per spec in `codes`
    // (left as it was for a spec that creates nothing).
    virtual int createVectors(VudVectorSpec* specs, int n, int* codes) = 0;
    // The list that the names of the next createVectors batch come from, a
    // name per spec in batch order: a sink that keeps the list of its
    // created vectors may keep this one, when it creates every spec as
    // listed, instead of a copy. Other sinks need not look at it.
    virtual void offerVariables(VecVariableList variables) { (void)variables; }
    // A string vector (kind 2) or an alias vector (kind 3) of the group.
    virtual int makeStringOrAlias(const VudVectorSpec* spec) = 0;
    virtual int getBufferSizes(BufferSizes& sizes) = 0;
    // The header lines an in-process sink writes at the head of each plot
    // of the data file; other sinks have no file to write.
    virtual void setPlotHeader(const std::string& title, const std::string& date, const std::string& plotName) {
        (void)title, (void)date, (void)plotName;
    }
    // The division now being written to the data file; null for a sink
    // that writes none.
    virtual VecDivision* division() { return nullptr; }
    // Starts a division of the group in a data file with the vectors given,
    // the scale first (their positions are the vector indices of the other
    // operations): a plot continued after another one was written.
    // addGroupDivision begins one with the vectors created. Null when the
    // file refused it.
    virtual VecDivision* addDivision(std::shared_ptr<VecDataFile> file, const std::string& name,
                                     VecVariableList variables, bool complex, const std::string& title,
                                     const std::string& date, const std::string& plotName) = 0;
    // An alias vector of the group (an expression of its vectors). The
    // texts are read during the call: a group of a large circuit makes an
    // alias per device current, each from texts the caller has at hand.
    virtual int makeStringOrAlias(std::string_view name, std::string_view expression, int physType) = 0;
    // Names the ring later blocks come from (-1 none).
    virtual int setSharedBlock(int tokenId) = 0;
    // Hands a filled block of the ring to a vector.
    virtual int addSharedBlock(int index, int64_t blockId, int64_t bytes) = 0;
    // The vector is complete.
    virtual int finishVector(int index) = 0;
    // The attribute pairs of a traced signal.
    virtual int setGroupAttributes(const TraceRequest& trace) = 0;
    // Final live-display state of a finished output.
    virtual int endAnalysis(const ProbeUpdateInfo& info) = 0;
    virtual int beginProbing() = 0;
    virtual int updateProbes(const ProbeUpdateInfo& info) = 0;
    // Which vectors the live display shows; probing happens only when the
    // probe count is 1 or more.
    virtual int getProbedVectors(std::vector<std::string>& names, int& probeCount) = 0;
    virtual void endOfRun() {}
    // Whether blocks handed over can still come back to the ring (a reader
    // in another process that is gone gives none back).
    virtual bool blocksCanReturn() const { return true; }
    // Sends the notices held back by flush(true) at once, batching going on:
    // a writer waiting for blocks needs the reader to know of those it has.
    virtual void deliverHeldNotices() {}
};

// The in-process sink: divisions of a group of this process's vector library.
// Each vector collects the values of the blocks handed to it; as soon as every
// vector has values for a point, the point goes to the data file as a row.
// A division begun before the group has its data file is written when the
// file is attached.
class LocalVudData : public NewVudData {
public:
    // A sink with no group until makeGroup or setGroup (or the group given).
    explicit LocalVudData(std::shared_ptr<VecGroup> group = nullptr);
    ~LocalVudData() override;
    VecGroup& group() { return *group_; }
    const std::shared_ptr<VecGroup>& shared() const { return group_; }
    const std::string& groupName() const { return groupName_; }
    // Vectors created and not dropped by the group's deletion.
    bool hasVectors() const { return vectorsMade_; }
    int vectorCount() const { return count_; }

    int dataWritten(int index, int64_t bytes) override;
    int addGroupDivision(const std::string& name) override;
    int makeGroup(const std::string& title, const std::string& baseName, uint32_t runId, std::string& created) override;
    int setGroup(const std::string& name) override;
    int initialiseGroup(const std::string& dataFile, int mode) override;
    int createVectors(VudVectorSpec* specs, int n, int* codes) override;
    void offerVariables(VecVariableList variables) override { offered_ = std::move(variables); }
    int makeStringOrAlias(const VudVectorSpec* spec) override;
    // The integer option MaxVectorBufferSize and the real option
    // TotalVectorBufferSize (truncated); 0.
    int getBufferSizes(BufferSizes& sizes) override;
    void setPlotHeader(const std::string& title, const std::string& date, const std::string& plotName) override;
    VecDivision* division() override { return division_; }
    // Told by the vector library when the group is destroyed: the sink's
    // vectors go (operations on an index answer 13 from then on) and a
    // further createVectors may run for another group.
    static void onGroupDeleted(void* data, const std::string& group);
    VecDivision* addDivision(std::shared_ptr<VecDataFile> file, const std::string& name, VecVariableList variables,
                             bool complex, const std::string& title, const std::string& date,
                             const std::string& plotName) override;
    // An alias vector of the group; 0.
    int makeStringOrAlias(std::string_view name, std::string_view expression, int physType) override;
    int setSharedBlock(int tokenId) override;
    int addSharedBlock(int index, int64_t blockId, int64_t bytes) override;
    // A writer in this process may hand over whole rows instead of blocks
    // while this holds: the vectors are made, a division of `columns`
    // columns (`complex`: two doubles each) is being written, and no values
    // wait in the stage (holdsValues) for a row to overtake them. Rows then
    // go straight to the file, with no stage and no blocks between.
    bool takesRows(size_t columns, bool complex) const {
        return vectorsMade_ && division_ && received_.size() == columns && width_ == (complex ? 2u : 1u);
    }
    bool holdsValues() const;
    // Writes one row, the scale first; SinkWriteFailed when the file refused it.
    int appendRow(const double* row);
    int finishVector(int index) override;
    // The attribute pairs of a traced signal, as string vectors of the
    // group named signal + ":" + key; 0.
    int setGroupAttributes(const TraceRequest& trace) override;
    int endAnalysis(const ProbeUpdateInfo&) override { return SinkOk; }
    int beginProbing() override { return SinkOk; }
    int updateProbes(const ProbeUpdateInfo&) override { return SinkOk; }
    // The in-process sink never probes: a probe count of 0 and no names.
    int getProbedVectors(std::vector<std::string>& names, int& probeCount) override;

private:
    // Stores `count` doubles of a block as vector `index`'s next values.
    void stage(size_t index, const uint8_t* data, size_t count);
    // Writes every point that all vectors have received.
    bool writeRows();

    // Begins the divisions asked for before the data file was attached.
    int beginPendingDivisions();

    std::shared_ptr<VecGroup> group_;
    std::string groupName_;
    VecDivision* division_ = nullptr;
    // Per vector, the doubles received beyond the points written (two per
    // complex point): they lie in the stage. Empty before createVectors and
    // after the group's deletion dropped them.
    std::vector<uint32_t> received_;
    int count_ = 0;  // vectors of the last batch (kept when the group's deletion drops them)
    bool vectorsMade_ = false;
    bool dropped_ = false;       // the group's deletion dropped the vectors
    VecVariableList variables_;  // the created vectors, as each division lists them (held once)
    VecVariableList offered_;    // the list the next batch's names come from, when offered
    bool complex_ = false;
    std::vector<std::string> pendingDivisions_;
    std::string title_, date_, plotName_;
    // The points not yet written, laid out as the data file's rows: row r
    // is point written_ + r, vector i's value at r * stride + i * width_.
    // A block's values go straight to their rows, and whole rows go to the
    // file from here; it grows only while some vector runs ahead of the
    // others by more rows than it has (a vector with a larger buffer).
    std::vector<double> stage_;
    size_t stageRows_ = 0;
    size_t width_ = 1;     // doubles per value: 2 for a complex division
    int64_t written_ = 0;  // points written to the file
    size_t ahead_ = 0;     // vectors holding a point not yet written
    SharedBlockToken token_;
    SharedBlockManager* blocks_ = nullptr;  // the token's ring, looked up once
};

// Makes the sink of an output: in-process (no front end is linked), unless
// a maker was set (tests stand a sink of their own in). The sink has no
// group until the output makes or chooses one.
std::shared_ptr<NewVudData> simdata_NewVudData(std::shared_ptr<VecGroup> group = nullptr);
// A new in-process sink with no group.
std::shared_ptr<NewVudData> simdata_OpenLocalVudData();
using VudDataMaker = std::function<std::shared_ptr<NewVudData>(std::shared_ptr<VecGroup>)>;
void simdata_SetVudDataMaker(VudDataMaker maker);
