// The remote result sink: sink operations as requests on a result channel
// to the front end (see the header for the checks on its replies).
#include "output/RemoteVudData.h"

#include "output/FrontEndServices.h"

#include <unistd.h>

namespace {

int channelCounter = 0;  // process-wide: the first channel is number 1

constexpr int kCreateRemoteVudDataId = 30;

// These numbers travel in the message header, so changing one breaks the exchange with a front end
// that uses the old value. None is negative, which leaves -1 free to mean that no reply is
// expected.
enum : int16_t {
    ReqMakeGroup = 1,
    ReqSetGroup = 2,
    RepGroup = 3,
    ReqSharedBlock = 4,
    ReqNoSharedBlock = 5,
    ReqCreateVectors = 6,
    RepCodes = 7,
    ReqStringOrAlias = 8,
    ReqInitialiseGroup = 9,
    ReqAddSharedBlock = 10,
    ReqFinishVector = 11,
    ReqGroupAttributes = 12,
    ReqEndAnalysis = 13,
    ReqUpdateProbes = 14,
    ReqBeginProbing = 15,
    ReqProbedVectors = 16,
    RepProbed = 17,
    ReqDataWritten = 18,
    ReqGroupDivision = 19,
    ReqNotices = 20,
    ReqBufferSizes = 21,
    RepBufferSizes = 22,
    ReqEndOfRun = 23,
    RepResult = 24,
};

// The order of the writes is the record's wire layout, shared by createVectors and
// makeStringOrAlias. Null texts go out as empty ones, and a zero byte brings the three flags to
// four bytes.
void vectorRecord(ByteWriter& out, const VudVectorSpec& spec) {
    out.str(spec.name ? spec.name : "");
    out.str(spec.text ? spec.text : "");
    out.i32(spec.physType);
    out.i32(spec.kind);
    out.i32(spec.referenceIndex);
    out.byte(spec.ownReference);
    out.byte(spec.acceptExisting);
    out.byte(spec.vectorOption);
    out.byte(0);
    out.i32(spec.bufferSize);
}

void probeBlock(ByteWriter& out, const ProbeUpdateInfo& info) {
    out.real(info.start);
    out.real(info.stop);
    out.byte(info.logarithmic);
    out.byte(info.appending);
    out.byte(info.complex);
    out.str(info.baseName);
    out.str(info.referenceName);
}

}  // namespace

void RemoteVudDataTransceiver::onMessage(const uint8_t* message, size_t size) { sink_.onReply(message, size); }

// The peer name is empty until connect() has run, so a sink that never tried to connect sends
// nothing here.
RemoteVudData::~RemoteVudData() {
    if (!peerName_.empty()) {
        CreateRemoteVudData drop;
        drop.peerName = peerName_;
        drop.operation = 1;
        simdata_SendCopyData(drop, kCreateRemoteVudDataId);
    }
    // Notices still held are lost: the output flushes before it lets go.
}

// Process id and counter together keep the names of several sinks apart: the first channel of
// process 4321 gets the tail "4321_1", the second "4321_2". An already connected sink returns
// early and uses up no number.
bool RemoteVudData::connect() {
    if (isConnected()) return true;
    const int n = ++channelCounter;
    const std::string tail = std::to_string(::getpid()) + "_" + std::to_string(n);
    ownName_ = "RemoteVudDataVud" + tail;
    peerName_ = "RemoteVudDataFe" + tail;
    if (!channel_) channel_ = std::make_unique<RemoteVudDataTransceiver>(ownName_, peerName_, *this);
    CreateRemoteVudData create;
    create.ownName = ownName_;
    create.peerName = peerName_;
    simdata_SendCopyData(create, kCreateRemoteVudDataId);
    // Without a front end nothing listens there, and the sink stays unconnected.
    if (simdata_IsFrontEndConnected()) channel_->connect();
    return isConnected();
}

// Sends one message and, if a reply code is given, waits until onReply() has stored the answer in
// the members. The header is the code, a zero and the total size including its own 8 bytes, so a
// 12-byte payload is announced as 20. The preset result is what the caller gets when no valid
// reply arrives.
int RemoteVudData::request(int16_t code, const std::vector<uint8_t>& payload, int16_t expected) {
    std::vector<uint8_t> message;
    message.reserve(8 + payload.size());
    ByteWriter out(message);
    out.i16(code);
    out.u16(0);
    out.u32(uint32_t(8 + payload.size()));
    out.raw(payload.data(), payload.size());
    // After the end of the run nothing is waited for any more.
    result_ = endOfRunSent_ ? SinkOk : SinkNoResponse;
    if (!isConnected()) return result_;
    // onReply() tests both members, so they must be set before the message leaves.
    expected_ = expected;
    replied_ = false;
    // After the end of the run no reply is waited for.
    if (channel_->sendMessage(message.data(), message.size()) && expected >= 0 && !endOfRunSent_) {
        const bool answered = channel_->waitFor([this] { return replied_; }, DataMessageTranceiver::replyTimeout());
        // A reply that comes later must not be taken for another request's.
        if (!answered && channel_) channel_->close();
    }
    // From here on onReply() drops whatever arrives until the next request.
    expected_ = -1;
    return result_;
}

// Each case reads the whole reply into locals and stores it only after done() holds. A malformed
// reply thus changes no member and leaves replied_ false, so the request goes on waiting.
void RemoteVudData::onReply(const uint8_t* message, size_t size) {
    ByteReader in(message, size);
    const int16_t code = in.i16();
    in.u16();
    in.u32();
    // Drops a reply of another kind than the one awaited, and a second reply to the same request.
    if (code != expected_ || replied_) return;
    switch (code) {
    case RepGroup: {
        std::string group = in.str();
        const int32_t r = in.i32();
        if (!in.done()) return;
        group_ = std::move(group);
        result_ = r;
        break;
    }
    case RepCodes: {
        const int32_t r = in.i32();
        const int32_t n = in.count(4);
        std::vector<int32_t> codes(size_t(n > 0 ? n : 0));
        for (int32_t& c : codes) c = in.i32();
        if (!in.done()) return;
        result_ = r;
        // The array grows to n + half the count it had, as the front end
        // may answer batches of about this size again.
        if (size_t(n) > codes_.capacity()) codes_.reserve(size_t(n) + codes_.size() / 2);
        codes_.assign(codes.begin(), codes.end());
        break;
    }
    case RepProbed: {
        const int32_t r = in.i32();
        // The probe count is sent apart from the number of names that follow, and the two are
        // stored independently.
        const int32_t count = in.i32();
        const int32_t n = in.count(4);
        std::vector<std::string> names;
        for (int32_t i = 0; i < n && in.ok(); ++i) names.push_back(in.str());
        if (!in.done()) return;
        result_ = r;
        probeCount_ = count;
        // Each name goes to the head of the list.
        for (std::string& name : names) probed_.insert(probed_.begin(), std::move(name));
        break;
    }
    case RepBufferSizes: {
        BufferSizes s;
        s.maximum = in.i64();
        s.total = in.i64();
        if (!in.done()) return;
        sizes_ = s;
        // This reply carries no result code of its own, so a complete one counts as success.
        result_ = SinkOk;
        break;
    }
    case RepResult: {
        const int32_t r = in.i32();
        if (!in.done()) return;
        result_ = r;
        break;
    }
    default: return;
    }
    // Set last, because this flag ends the wait in request() and the values must be in place by
    // then.
    replied_ = true;
}

// Packs the held notices into one request, in the order they were made: group name, count, then
// kind, vector, block id and bytes for each. The list is emptied before the request whatever its
// outcome, so a batch is not sent twice.
void RemoteVudData::sendHeld() {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    out.i32(int32_t(held_.size()));
    for (const SinkNotice& n : held_) {
        out.i32(n.kind);
        out.i32(n.vector);
        out.i64(n.blockId);
        out.i64(n.bytes);
    }
    held_.clear();
    request(ReqNotices, payload, RepResult);
}

// Passing true starts holding notices back; passing false sends what has gathered and ends the
// batch. Three addSharedBlock() calls between the two therefore cost one message instead of three.
void RemoteVudData::flush(bool hold) {
    if (!hold && batching_ && !held_.empty()) sendHeld();
    batching_ = hold;
}

// Sends the held notices but leaves batching on, so later ones are held again.
void RemoteVudData::deliverHeldNotices() {
    if (!held_.empty()) sendHeld();
}

// While batching, the notice is stored as kind 1 with block id 0, and the return value is the
// result of the last request, not of this notice.
int RemoteVudData::dataWritten(int index, int64_t bytes) {
    if (batching_) {
        held_.push_back({1, index, 0, bytes});
        return result_;
    }
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    out.i32(index);
    out.i64(bytes);
    return request(ReqDataWritten, payload, RepResult);
}

int RemoteVudData::addGroupDivision(const std::string& name) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    out.str(name);
    return request(ReqGroupDivision, payload, RepResult);
}

// The accepted reply replaces group_, the name later requests send. On failure the caller receives
// the name that was held before.
int RemoteVudData::makeGroup(const std::string& title, const std::string& baseName, uint32_t runId,
                             std::string& created) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(title);
    out.str(baseName);
    out.i32(int32_t(runId));
    const int r = request(ReqMakeGroup, payload, RepGroup);
    created = group_;
    return r;
}

// The name is stored before the front end answers, so it stays in use even if the request fails.
int RemoteVudData::setGroup(const std::string& name) {
    group_ = name;
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    return request(ReqSetGroup, payload, RepResult);
}

int RemoteVudData::initialiseGroup(const std::string& dataFile, int mode) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(dataFile);
    out.i32(mode);
    return request(ReqInitialiseGroup, payload, RepResult);
}

int RemoteVudData::createVectors(VudVectorSpec* specs, int n, int* codes) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.i32(n);
    for (int i = 0; i < n; ++i) vectorRecord(out, specs[i]);
    // Emptied first so that a failed request cannot hand out codes of an earlier batch. Asking for
    // three and getting two codes likewise gives 0, 0, 0.
    codes_.clear();
    const int r = request(ReqCreateVectors, payload, RepCodes);
    // A reply with another number of codes than asked for gives none.
    for (int i = 0; i < n; ++i) codes[i] = codes_.size() == size_t(n) ? codes_[size_t(i)] : 0;
    return r;
}

int RemoteVudData::makeStringOrAlias(const VudVectorSpec* spec) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    vectorRecord(out, *spec);
    return request(ReqStringOrAlias, payload, RepResult);
}

int RemoteVudData::makeStringOrAlias(std::string_view name, std::string_view expression, int physType) {
    // A vector record's texts end in a NUL.
    const std::string nameText(name), expressionText(expression);
    // The record only points at the two local strings; they live until the call below has written
    // them into its payload.
    VudVectorSpec spec;
    spec.name = nameText.c_str();
    spec.text = expressionText.c_str();
    spec.physType = physType;
    spec.kind = VudAlias;
    return makeStringOrAlias(&spec);
}

int RemoteVudData::getBufferSizes(BufferSizes& sizes) {
    const int r = request(ReqBufferSizes, {}, RepBufferSizes);
    // On failure the caller's sizes stay as they were.
    if (r == SinkOk) sizes = sizes_;
    return r;
}

// A ring with a name is announced by that name, and the id -1 without a ring tells the front end
// there is none. Other cases, such as a ring with an empty name, return SinkNoRing without sending
// anything.
int RemoteVudData::setSharedBlock(int tokenId) {
    SharedBlockToken token = SharedBlockToken::copy(tokenId);
    SharedBlockManager* ring = token.get();
    if (ring && !ring->name().empty()) {
        std::vector<uint8_t> payload;
        ByteWriter out(payload);
        out.str(ring->name());
        return request(ReqSharedBlock, payload, RepResult);
    }
    if (!ring && tokenId == -1) return request(ReqNoSharedBlock, {}, RepResult);
    return SinkNoRing;
}

// While batching, SinkOk only means the notice was stored, as kind 0 in the same list as those of
// dataWritten(), which keeps their relative order.
int RemoteVudData::addSharedBlock(int index, int64_t blockId, int64_t bytes) {
    if (batching_) {
        held_.push_back({0, index, blockId, bytes});
        return SinkOk;
    }
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.i32(index);
    out.i64(blockId);
    out.i64(bytes);
    return request(ReqAddSharedBlock, payload, RepResult);
}

// This request is not held back even while batching, so it overtakes held notices unless
// deliverHeldNotices() or flush(false) runs first.
int RemoteVudData::finishVector(int index) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.i32(index);
    return request(ReqFinishVector, payload, RepResult);
}

int RemoteVudData::setGroupAttributes(const TraceRequest& trace) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    out.str(trace.signal);
    // The number of pairs goes ahead of them so the reader knows where they end and the flag
    // begins.
    out.i32(int32_t(trace.attributes.size()));
    for (const auto& [key, value] : trace.attributes) {
        out.str(key);
        out.str(value);
    }
    out.byte(trace.flag);
    out.str("");
    return request(ReqGroupAttributes, payload, RepResult);
}

int RemoteVudData::endAnalysis(const ProbeUpdateInfo& info) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    probeBlock(out, info);
    return request(ReqEndAnalysis, payload, RepResult);
}

int RemoteVudData::beginProbing() {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    return request(ReqBeginProbing, payload, RepResult);
}

// The payload has the same layout as in endAnalysis(); only the request code tells the two apart.
int RemoteVudData::updateProbes(const ProbeUpdateInfo& info) {
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    probeBlock(out, info);
    return request(ReqUpdateProbes, payload, RepResult);
}

int RemoteVudData::getProbedVectors(std::vector<std::string>& names, int& probeCount) {
    probed_.clear();
    std::vector<uint8_t> payload;
    ByteWriter out(payload);
    out.str(group_);
    const int r = request(ReqProbedVectors, payload, RepProbed);
    // On failure the count becomes 0 but the caller's names are left untouched.
    if (r != SinkOk) {
        probeCount = 0;
        return r;
    }
    names = probed_;
    probeCount = probeCount_;
    return r;
}

void RemoteVudData::endOfRun() {
    if (isConnected()) {
        // A bare header written by hand, low byte first: the code, a zero and the total size of 8.
        // It bypasses request() because no reply is awaited.
        const uint8_t message[8] = {ReqEndOfRun, 0, 0, 0, 8, 0, 0, 0};
        channel_->sendMessage(message, sizeof message);
    }
    // Set even when unconnected. Later requests then return SinkOk at once, though they are still
    // sent while the channel is connected.
    endOfRunSent_ = true;
}

// The sink is returned even when connecting fails; until the end of the run its requests then give
// SinkNoResponse, so callers learn of it there and not from a null pointer.
std::shared_ptr<NewVudData> simdata_OpenRemoteVudData() {
    auto sink = std::make_shared<RemoteVudData>();
    sink->connect();
    return sink;
}
