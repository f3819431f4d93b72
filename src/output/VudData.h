// Result sinks: what an analysis output hands its group's divisions, data
// blocks and live-display notices to. The in-process sink stores them in this
// process's vector library; a sink for a front end in another process would
// forward them. Every operation answers a result code (below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ri/SignalTable.h"
#include "platform/gorlith/SharedBlock.h"
#include "platform/gorlith/VecStore.h"

// Result codes of the sink operations.
enum SinkResultCode : int {
    SinkOk = 0,
    SinkNoRing = 10,       // the shared-block id names no ring
    SinkWriteFailed = 11,  // writing the data file failed, or a vector refused a block
    SinkNoRingSet = 12,    // the sink has no shared-block ring
    SinkBadIndex = 13,     // vector index out of range, or the sink has no vectors
    SinkNoResponse = 18,   // no response from the front end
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
    // Starts a division of the group in the data file with its vectors, the
    // scale first; their positions are the vector indices of the other
    // operations. Null when the file refused it.
    virtual VecDivision* addDivision(std::shared_ptr<VecDataFile> file, const std::string& name,
                                     std::vector<VecVariable> variables, bool complex, const std::string& title,
                                     const std::string& date, const std::string& plotName) = 0;
    // An alias vector of the group (an expression of its vectors).
    virtual int makeStringOrAlias(const std::string& name, const std::string& expression, int physType) = 0;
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
};

// The in-process sink: divisions of a group of this process's vector library.
// Each vector collects the values of the blocks handed to it; as soon as every
// vector has values for a point, the point goes to the data file as a row.
class LocalVudData : public NewVudData {
public:
    explicit LocalVudData(std::shared_ptr<VecGroup> group) : group_(std::move(group)) {}
    VecGroup& group() { return *group_; }
    const std::shared_ptr<VecGroup>& shared() const { return group_; }

    int dataWritten(int index, int64_t bytes) override;
    VecDivision* addDivision(std::shared_ptr<VecDataFile> file, const std::string& name,
                             std::vector<VecVariable> variables, bool complex, const std::string& title,
                             const std::string& date, const std::string& plotName) override;
    // An alias vector of the group; 0.
    int makeStringOrAlias(const std::string& name, const std::string& expression, int physType) override;
    int setSharedBlock(int tokenId) override;
    int addSharedBlock(int index, int64_t blockId, int64_t bytes) override;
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
    struct Vector {
        std::unique_ptr<double[]> values;  // received values; [head, size) not yet written
        size_t capacity = 0, head = 0, size = 0;
        int64_t points = 0;  // points received in all
    };
    // Writes every point that all vectors have received.
    bool writeRows();
    template <size_t Width>
    bool writeRowsOf(int64_t count);

    std::shared_ptr<VecGroup> group_;
    VecDivision* division_ = nullptr;
    std::vector<Vector> vectors_;
    std::vector<double> row_;             // one row of the data file, reused
    std::vector<const double*> sources_;  // per vector, its first value not yet written
    size_t width_ = 1;                    // doubles per value: 2 for a complex division
    int64_t written_ = 0;                 // points written to the file
    size_t ahead_ = 0;                    // vectors holding a point not yet written
    SharedBlockToken token_;
};

// Makes the sink of an output: in-process (no front end is linked), unless
// a maker was set (tests stand a sink of their own in).
std::shared_ptr<NewVudData> simdata_NewVudData(std::shared_ptr<VecGroup> group);
using VudDataMaker = std::function<std::shared_ptr<NewVudData>(std::shared_ptr<VecGroup>)>;
void simdata_SetVudDataMaker(VudDataMaker maker);
