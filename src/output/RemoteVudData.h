// The result sink of a front end in another process: every sink operation
// becomes one request on a result channel of its own and the front end's
// reply gives its result; the values travel in the shared-memory ring, the
// requests only say which block holds how many bytes of which vector.
//
// Request (engine to front end) and reply (front end to engine) messages
// are {int16 code, int16 0, uint32 total size, payload}; the codes and
// payloads are listed in README.md ("The front-end link"). A reply counts
// only for the request in progress and only when its code is the one that
// request expects and its bytes hold exactly what its code says; anything
// else is dropped. A request that gets no reply within the reply timeout
// answers 18 ("no response"), and the channel is then closed, so that a
// reply arriving late can never be taken for a later request's.
#pragma once

#include "output/VudData.h"
#include "platform/brismol/CopyData.h"
#include "platform/brismol/DataMessage.h"

#include <memory>
#include <string>
#include <vector>

// Block 30 on the main link: the front end makes (operation 0) or drops
// (1) the receiving end of a result channel.
struct CreateRemoteVudData : CopyDataObject {
    std::string ownName, peerName;
    int32_t operation = 0;
    void writeBlock(ByteWriter& out) const override {
        out.str(ownName);
        out.str(peerName);
        out.i32(operation);
    }
    int64_t getBlockBytes() const override { return 12 + int64_t(ownName.size() + peerName.size()); }
};

// One held notice, sent as is in message 20 (24 bytes).
struct SinkNotice {
    int32_t kind = 0;  // 0 a block handed over, 1 data written
    int32_t vector = 0;
    int64_t blockId = 0;
    int64_t bytes = 0;
};

class RemoteVudData;

class RemoteVudDataTransceiver : public DataMessageTranceiver {
public:
    RemoteVudDataTransceiver(std::string own, std::string peer, RemoteVudData& sink)
        : DataMessageTranceiver(std::move(own), std::move(peer)), sink_(sink) {}
    void onMessage(const uint8_t* message, size_t size) override;

private:
    RemoteVudData& sink_;
};

class RemoteVudData : public NewVudData {
public:
    RemoteVudData() = default;
    ~RemoteVudData() override;

    // Opens the result channel: asks the front end (block 30 on the main
    // link) to make its end, then connects to it. True when connected.
    bool connect();
    const std::string& peerName() const { return peerName_; }
    const std::string& ownName() const { return ownName_; }
    bool isConnected() const { return channel_ && channel_->isConnected(); }

    void flush(bool hold) override;
    int dataWritten(int index, int64_t bytes) override;
    int addGroupDivision(const std::string& name) override;
    int makeGroup(const std::string& title, const std::string& baseName, uint32_t runId, std::string& created) override;
    int setGroup(const std::string& name) override;
    int initialiseGroup(const std::string& dataFile, int mode) override;
    int createVectors(VudVectorSpec* specs, int n, int* codes) override;
    int makeStringOrAlias(const VudVectorSpec* spec) override;
    int getBufferSizes(BufferSizes& sizes) override;
    // The front end writes the data file: there is no division here.
    VecDivision* addDivision(std::shared_ptr<VecDataFile>, const std::string&, VecVariableList, bool,
                             const std::string&, const std::string&, const std::string&) override {
        return nullptr;
    }
    int makeStringOrAlias(std::string_view name, std::string_view expression, int physType) override;
    // Only a ring in shared memory can be read by the front end: one in
    // process memory answers 10, as a token naming no ring does.
    int setSharedBlock(int tokenId) override;
    int addSharedBlock(int index, int64_t blockId, int64_t bytes) override;
    int finishVector(int index) override;
    int setGroupAttributes(const TraceRequest& trace) override;
    int endAnalysis(const ProbeUpdateInfo& info) override;
    int beginProbing() override;
    int updateProbes(const ProbeUpdateInfo& info) override;
    int getProbedVectors(std::vector<std::string>& names, int& probeCount) override;
    void endOfRun() override;
    bool blocksCanReturn() const override { return isConnected(); }
    void deliverHeldNotices() override;

    // For RemoteVudDataTransceiver: a reply of the front end.
    void onReply(const uint8_t* message, size_t size);
    // For tests and the fuzz target: replies are taken as for a request
    // waiting for `code`; the result they left.
    void expectReply(int16_t code) {
        expected_ = code;
        replied_ = false;
    }
    bool replied() const { return replied_; }
    int result() const { return result_; }

private:
    // Sends one request and waits for the reply `expected` (-1: none);
    // answers the result.
    int request(int16_t code, const std::vector<uint8_t>& payload, int16_t expected);
    void sendHeld();

    std::string peerName_, ownName_;
    std::unique_ptr<RemoteVudDataTransceiver> channel_;
    std::string group_;
    int result_ = SinkNoResponse;
    std::vector<std::string> probed_;
    int probeCount_ = 0;
    BufferSizes sizes_;
    std::vector<int32_t> codes_;
    std::vector<SinkNotice> held_;
    bool batching_ = false;
    bool endOfRunSent_ = false;
    int16_t expected_ = -1;  // reply code of the request in progress; -1 none
    bool replied_ = false;
};

// A new remote sink, its channel opened; one whose channel did not connect
// answers 18 to every request.
std::shared_ptr<NewVudData> simdata_OpenRemoteVudData();
