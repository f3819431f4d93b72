// The remote result sink against a plain-socket front end in a thread: the
// requests byte for byte, the replies it takes and those it drops, held
// notices, and the values that reach the front end through shared memory.
#include "output/FrontEndServices.h"
#include "output/RemoteVudData.h"
#include "output/VudDataBuffer.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Timer.h"
#include "platform/brismol/tests/SocketPeer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

// The main link as the sink sees it: block 30 makes the test's listener.
struct MainLink {
    bool connected = true;
    std::vector<std::vector<uint8_t>> blocks;  // block 30s, as sent
    SocketPeer* listener = nullptr;
    std::string folder;
};
MainLink mainLink;

bool linkConnected() { return mainLink.connected; }
int linkSend(const CopyDataObject& block, int id) {
    if (!mainLink.connected) return 0;
    EXPECT_EQ(id, 30);
    std::vector<uint8_t> bytes = sp_BlockBytes(block);
    EXPECT_EQ(int64_t(bytes.size()), block.getBlockBytes());
    ByteReader in(bytes.data(), bytes.size());
    in.str();
    const std::string peer = in.str();
    if (in.i32() == 0 && mainLink.listener) mainLink.listener->listen(mainLink.folder + "/halvern/" + peer);
    mainLink.blocks.push_back(std::move(bytes));
    return 0;
}
void linkPost(const CopyDataObject&, int) {}
const FrontEndServices services = {linkConnected, linkSend, linkPost};

std::vector<uint8_t> message(int16_t code, const std::function<void(ByteWriter&)>& payload) {
    std::vector<uint8_t> m;
    ByteWriter out(m);
    out.i16(code);
    out.u16(0);
    out.u32(0);
    if (payload) payload(out);
    out.patch32(4, uint32_t(m.size()));
    return m;
}

// A front end that answers each request through `answer` (no message: no
// answer), keeping every request it got.
class FrontEnd {
public:
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;
    FrontEnd(SocketPeer& peer, Answer answer) : peer_(peer), answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            // The sink's block 30 makes the listener.
            for (int i = 0; i < 300 && peer_.listenFd.load() < 0 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!peer_.accept(3000)) return;
            for (;;) {
                // Once stopped, what is still on its way is read first.
                std::vector<uint8_t> m = peer_.next(stop_ ? 100 : 20);
                if (m.empty()) {
                    if (peer_.closed || stop_) return;
                    continue;
                }
                for (const auto& reply : answer_(m)) peer_.send(reply);
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(std::move(m));
            }
        });
    }
    ~FrontEnd() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::vector<uint8_t>> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    SocketPeer& peer_;
    Answer answer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> requests_;
};

int16_t codeOf(const std::vector<uint8_t>& m) { return int16_t(m[0] | m[1] << 8); }

std::vector<std::vector<uint8_t>> result24(int32_t r) {
    return {message(24, [r](ByteWriter& o) { o.i32(r); })};
}

class RemoteSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((folder.path + "/halvern").c_str(), 0700);
        mainLink = MainLink{};
        mainLink.listener = &listener;
        mainLink.folder = folder.path;
        simdata_SetFrontEndServices(&services);
        sp_SetOption("FrontEndReplyTimeout", "0.3");
    }
    void TearDown() override {
        simdata_SetFrontEndServices(nullptr);
        sp_ResetOption("FrontEndReplyTimeout");
    }
    PrivateRuntimeFolder folder;
    SocketPeer listener;
};

TEST_F(RemoteSinkTest, ChannelNamesCarryTheProcessIdAndACountOfTheProcess) {
    FrontEnd fe(listener, [](const std::vector<uint8_t>&) { return result24(0); });
    auto first = std::make_unique<RemoteVudData>();
    EXPECT_TRUE(first->connect());
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(first->ownName(), "RemoteVudDataVud" + pid + "_1");
    EXPECT_EQ(first->peerName(), "RemoteVudDataFe" + pid + "_1");
    RemoteVudData second;
    mainLink.connected = false;  // no front end: not connected, every request 18
    EXPECT_FALSE(second.connect());
    EXPECT_EQ(second.peerName(), "RemoteVudDataFe" + pid + "_2");
    EXPECT_EQ(second.initialiseGroup("x.raw", DataFileMade), SinkNoResponse);
    mainLink.connected = true;
    EXPECT_EQ(first->initialiseGroup("x.raw", DataFileMade), SinkOk);
    fe.stop();
    first.reset();
    // Creation {own, peer, 0}; deletion {"", peer, 1}.
    ASSERT_EQ(mainLink.blocks.size(), 2u);
    ByteReader drop(mainLink.blocks[1].data(), mainLink.blocks[1].size());
    EXPECT_EQ(drop.str(), "");
    EXPECT_EQ(drop.str(), "RemoteVudDataFe" + pid + "_1");
    EXPECT_EQ(drop.i32(), 1);
    EXPECT_TRUE(drop.done());
}

TEST_F(RemoteSinkTest, HeldNoticesGoAsOneMessageInCallOrder) {
    FrontEnd fe(listener, [](const std::vector<uint8_t>&) { return result24(0); });
    RemoteVudData sink;
    ASSERT_TRUE(sink.connect());
    sink.flush(false);  // nothing held: nothing sent, holding stays off
    sink.flush(true);
    sink.flush(true);
    EXPECT_EQ(sink.addSharedBlock(0, 5, 64), SinkOk);
    sink.addSharedBlock(1, 6, 64);
    sink.addSharedBlock(2, 7, 32);
    sink.dataWritten(3, 16);
    sink.flush(false);
    sink.finishVector(2);
    fe.stop();
    const auto requests = fe.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<uint8_t>& m = requests[0];
    ASSERT_EQ(codeOf(m), 20);
    EXPECT_EQ(m.size(), 8u + 4u + 4u + 4u * 24u);
    ByteReader in(m.data() + 8, m.size() - 8);
    EXPECT_EQ(in.str(), "");
    EXPECT_EQ(in.i32(), 4);
    const int32_t kinds[] = {0, 0, 0, 1}, vectors[] = {0, 1, 2, 3};
    const int64_t ids[] = {5, 6, 7, 0}, bytes[] = {64, 64, 32, 16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(in.i32(), kinds[i]);
        EXPECT_EQ(in.i32(), vectors[i]);
        EXPECT_EQ(in.i64(), ids[i]);
        EXPECT_EQ(in.i64(), bytes[i]);
    }
    EXPECT_TRUE(in.done());
    // finishVector: the vector alone, 12 bytes.
    EXPECT_EQ(requests[1], (std::vector<uint8_t>{11, 0, 0, 0, 12, 0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(RemoteSinkTest, RepliesCountOnlyForTheRequestInProgress) {
    FrontEnd fe(listener, [](const std::vector<uint8_t>& m) -> std::vector<std::vector<uint8_t>> {
        switch (codeOf(m)) {
        case 1:  // makeGroup: a stray 24 first, then the group
            return {result24(77)[0], message(3, [](ByteWriter& o) {
                        o.str("tran1");
                        o.i32(0);
                    })};
        case 6:  // createVectors of 5: codes for 4, then a count past its bytes
            return {message(7,
                            [](ByteWriter& o) {
                                o.i32(9);
                                o.i32(1000);
                                o.i32(1);
                            }),
                    message(7, [](ByteWriter& o) {
                        o.i32(9);
                        o.i32(4);
                        for (int i = 0; i < 4; ++i) o.i32(8);
                    })};
        case 21:  // getBufferSizes: only a reply of another code
            return result24(0);
        case 16:
            return {message(17, [](ByteWriter& o) {
                o.i32(0);
                o.i32(2);
                o.i32(2);
                o.str("v(a)");
                o.str("v(b)");
            })};
        default: return {};  // nobody answers
        }
    });
    RemoteVudData sink;
    ASSERT_TRUE(sink.connect());
    std::string created = "old";
    EXPECT_EQ(sink.makeGroup("title", "tran", 1, created), SinkOk);
    EXPECT_EQ(created, "tran1");
    VudVectorSpec specs[5];
    int codes[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(sink.createVectors(specs, 5, codes), 9);
    for (int c : codes) EXPECT_EQ(c, 0);
    std::vector<std::string> names = {"kept"};
    int count = -1;
    EXPECT_EQ(sink.getProbedVectors(names, count), SinkOk);
    EXPECT_EQ(names, (std::vector<std::string>{"v(b)", "v(a)"}));
    EXPECT_EQ(count, 2);
    BufferSizes sizes{11, 12};
    EXPECT_EQ(sink.getBufferSizes(sizes), SinkNoResponse);
    EXPECT_EQ(sizes.maximum, 11);
    // The channel closed on the missed reply: no later reply is mistaken.
    EXPECT_FALSE(sink.isConnected());
    EXPECT_EQ(sink.setGroup("tran1"), SinkNoResponse);
    // After the end of the run nothing is waited for, and all is well.
    sink.endOfRun();
    EXPECT_EQ(sink.finishVector(0), SinkOk);
}

TEST_F(RemoteSinkTest, RequestsAreLaidOutByteForByte) {
    FrontEnd fe(listener, [](const std::vector<uint8_t>& m) -> std::vector<std::vector<uint8_t>> {
        if (codeOf(m) == 23) return {};
        return result24(0);
    });
    RemoteVudData sink;
    ASSERT_TRUE(sink.connect());
    sink.setGroup("g");
    VudVectorSpec spec;
    spec.name = "v(out)";
    spec.physType = 2;
    spec.referenceIndex = 0;
    spec.acceptExisting = 1;
    spec.bufferSize = 128;
    sink.makeStringOrAlias(&spec);
    ProbeUpdateInfo info;
    info.start = 0;
    info.stop = 1e-3;
    info.baseName = "tran";
    info.referenceName = "time";
    sink.updateProbes(info);
    sink.addSharedBlock(1, 3, 48);
    BufferSizes s;
    sink.endOfRun();
    // Answered by a reply of another code: not waited for after the end.
    const double start = sp_GetPerfTime();
    EXPECT_EQ(sink.getBufferSizes(s), SinkOk);
    EXPECT_LT(sp_GetPerfTime() - start, 0.2);
    fe.stop();
    const auto r = fe.requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0], (std::vector<uint8_t>{2, 0, 0, 0, 13, 0, 0, 0, 1, 0, 0, 0, 'g'}));
    // VectorRecord: 28 bytes and the name.
    EXPECT_EQ(r[1].size(), 8u + 28u + 6u);
    EXPECT_EQ(r[1][8 + 4 + 6 + 4 + 4 + 4 + 4 + 1], 1);  // accept existing
    // ProbeBlock after the group: 27 bytes and the texts.
    EXPECT_EQ(r[2].size(), 8u + 5u + 27u + 4u + 4u);
    EXPECT_EQ(r[3].size(), 28u);
    EXPECT_EQ(r[4], (std::vector<uint8_t>{23, 0, 0, 0, 8, 0, 0, 0}));
}

// Values written through the sink's ring reach a reader in another address
// space as they were written: the front end maps the ring by the name the
// sink sent, copies each handed block and gives it back.
TEST_F(RemoteSinkTest, ValuesReachTheFrontEndThroughSharedMemory) {
    std::vector<double> seen[2];
    std::unique_ptr<SharedBlockManager> mapped;
    FrontEnd fe(listener, [&](const std::vector<uint8_t>& m) -> std::vector<std::vector<uint8_t>> {
        ByteReader in(m.data() + 8, m.size() - 8);
        auto take = [&](int32_t vector, int64_t id, int64_t bytes) {
            const uint8_t* data = mapped ? mapped->blockData(id) : nullptr;
            if (!data || vector < 0 || vector > 1) return;
            for (int64_t b = 0; b + 8 <= bytes; b += 8) {
                double d;
                std::memcpy(&d, data + b, 8);
                seen[vector].push_back(d);
            }
            mapped->recycle(id);
        };
        if (codeOf(m) == 4) mapped = SharedBlockManager::open(in.str());
        if (codeOf(m) == 10) {
            const int32_t v = in.i32();
            const int64_t id = in.i64();
            take(v, id, in.i64());
        }
        if (codeOf(m) == 20) {
            in.str();
            const int32_t n = in.i32();
            for (int32_t i = 0; i < n; ++i) {
                const int32_t kind = in.i32(), v = in.i32();
                const int64_t id = in.i64(), bytes = in.i64();
                if (kind == 0) take(v, id, bytes);
            }
        }
        return result24(0);
    });
    auto sink = std::make_shared<RemoteVudData>();
    ASSERT_TRUE(sink->connect());
    // A ring of 4 blocks of 8 values for 2 vectors: blocks must come back
    // from the front end for the run to go on.
    SharedBlockToken ring(64, 4, RingMemory::Shared);
    ASSERT_NE(ring.get(), nullptr);
    ASSERT_EQ(sink->setSharedBlock(ring.id()), SinkOk);
    {
        SharedBlockWriteDataHandler h0(sink, ring, 0), h1(sink, ring, 1);
        VudDataBuffer b0(h0), b1(h1);
        for (int i = 0; i < 100; ++i) {
            sink->flush(true);
            b0.appendReal(i * 0.5);
            b1.appendReal(-i * 1e-3);
            b0.commit();
            b1.commit();
            sink->flush(false);
        }
        b0.close();
        b1.close();
    }
    fe.stop();
    ASSERT_EQ(seen[0].size(), 100u);
    ASSERT_EQ(seen[1].size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[0][size_t(i)], i * 0.5);
        EXPECT_EQ(seen[1][size_t(i)], -i * 1e-3);
    }
}

// A front end that takes blocks and never gives them back: the writer
// waits no longer than the reply timeout, and the point fails.
TEST_F(RemoteSinkTest, AWriterWaitsForBlocksOnlyAsLongAsAReply) {
    FrontEnd fe(listener, [](const std::vector<uint8_t>&) { return result24(0); });
    auto sink = std::make_shared<RemoteVudData>();
    ASSERT_TRUE(sink->connect());
    SharedBlockToken ring(64, 2, RingMemory::Shared);
    ASSERT_EQ(sink->setSharedBlock(ring.id()), SinkOk);
    SharedBlockWriteDataHandler handler(sink, ring, 0);
    VudDataBuffer buffer(handler);
    bool failed = false;
    try {
        for (int i = 0; i < 40; ++i) buffer.appendReal(i);
    } catch (const VudDataBufferException&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_GT(handler.faultCount(), 0);
    fe.stop();
}

}  // namespace
