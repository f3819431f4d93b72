// The two-process channel and its typed blocks, against a plain-socket peer
// in a thread of the test.
#include "platform/brismol/CopyData.h"
#include "platform/brismol/DataMessage.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Timer.h"
#include "platform/brismol/tests/SocketPeer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

namespace {

struct Received {
    std::vector<std::vector<uint8_t>> messages;
    bool quit = false;
};

class TestChannel : public DataMessageTranceiver {
public:
    explicit TestChannel(Received& r) : DataMessageTranceiver("Chan", "Peer"), r_(r) {}
    void onMessage(const uint8_t* m, size_t n) override {
        if (m[0] >= CopyDataSent && m[0] <= CopyDataDone)
            sp_ReceiveCopyDataMessage(m, n, this);
        else
            r_.messages.emplace_back(m, m + n);
    }
    void onQuit() override { r_.quit = true; }

private:
    Received& r_;
};

// Serves the channel (listening or connected) until `done` or `seconds` pass.
template <class Done>
void serve(DataMessageTranceiver& channel, Done done, double seconds) {
    const double end = sp_GetPerfTime() + seconds;
    while (!done() && sp_GetPerfTime() < end) channel.processEvents(20);
}

std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m;
    ByteWriter out(m);
    out.u16(type);
    out.u16(0);
    out.u32(uint32_t(8 + payload.size()));
    out.raw(payload.data(), payload.size());
    return m;
}

// A block that keeps the one int32 it carries, unless the block is not
// exactly that.
struct IntBlock : CopyDataObject {
    int32_t value = 0;
    bool readBlock(ByteReader& in, DataMessageTranceiver*) override {
        const int32_t v = in.i32();
        if (!in.done()) return false;
        value = v;
        return true;
    }
    void writeBlock(ByteWriter& out) const override { out.i32(value); }
    int64_t getBlockBytes() const override { return 4; }
};

TEST(ByteReader, ReadsNothingPastWhatItWasGiven) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        const char* what;
    };
    const Case cases[] = {
        {{2, 0, 0, 0, 'a', 'b'}, true, "a text that fits"},
        {{3, 0, 0, 0, 'a', 'b'}, false, "a text one byte past the end"},
        {{0xff, 0xff, 0xff, 0x7f, 'a'}, false, "a huge length"},
        {{1, 0, 0}, false, "a length cut short"},
    };
    for (const Case& c : cases) {
        ByteReader in(c.bytes.data(), c.bytes.size());
        const std::string s = in.str();
        EXPECT_EQ(in.ok(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(s, "") << c.what;
            // Once failed, everything after reads as zero.
            EXPECT_EQ(in.i32(), 0) << c.what;
        }
    }
    // A count of 8-byte items must fit in what is left.
    const uint8_t two[] = {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    ByteReader in(two, sizeof two);
    EXPECT_EQ(in.count(8), 0);
    EXPECT_FALSE(in.ok());
    const uint8_t negative[] = {0xff, 0xff, 0xff, 0xff};
    ByteReader neg(negative, sizeof negative);
    EXPECT_EQ(neg.count(0), 0);
    EXPECT_FALSE(neg.ok());
}

TEST(DataMessageChannel, DeliversFramesWholeAndSeesThePeerGo) {
    PrivateRuntimeFolder folder;
    Received r;
    TestChannel channel(r);
    ASSERT_TRUE(channel.listen()) << channel.error();
    struct stat st;
    ASSERT_EQ(::stat((folder.path + "/halvern").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::thread peer([&] {
        SocketPeer p;
        ASSERT_TRUE(p.connect(folder.socket("Chan")));
        // One message split over two writes, then two in one write.
        const std::vector<uint8_t> a = frame(7, {1, 2, 3, 4, 5});
        p.send(std::vector<uint8_t>(a.begin(), a.begin() + 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.send(std::vector<uint8_t>(a.begin() + 6, a.end()));
        std::vector<uint8_t> two = frame(8, {});
        const std::vector<uint8_t> b = frame(9, {9});
        two.insert(two.end(), b.begin(), b.end());
        p.send(two);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    serve(
        channel, [&] { return r.messages.size() == 3; }, 5.0);
    peer.join();
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0], frame(7, {1, 2, 3, 4, 5}));
    EXPECT_EQ(r.messages[1], frame(8, {}));
    EXPECT_EQ(r.messages[2], frame(9, {9}));
    // The peer has gone: disconnected as soon as that is read.
    serve(
        channel, [&] { return r.quit; }, 5.0);
    EXPECT_TRUE(r.quit);
    EXPECT_FALSE(channel.isConnected());
}

TEST(DataMessageChannel, ANameIsTakenOnlyWhileItsProcessListens) {
    PrivateRuntimeFolder folder;
    Received r1, r2;
    {
        TestChannel first(r1);
        ASSERT_TRUE(first.listen());
        TestChannel second(r2);
        EXPECT_FALSE(second.listen());
        EXPECT_TRUE(second.nameTaken());
        EXPECT_NE(second.error().find("the channel name 'Chan' is taken"), std::string::npos) << second.error();
    }
    // A socket file left behind by a process that is gone is replaced.
    {
        SocketPeer stale;
        ASSERT_TRUE(stale.listen(folder.socket("Chan")));
    }
    TestChannel third(r2);
    EXPECT_TRUE(third.listen()) << third.error();
}

TEST(DataMessageChannel, ARuntimeFolderOthersCanEnterIsRefused) {
    PrivateRuntimeFolder folder;
    ASSERT_EQ(::mkdir((folder.path + "/halvern").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder.path + "/halvern").c_str(), 0755), 0);
    Received r;
    TestChannel channel(r);
    EXPECT_FALSE(channel.listen());
    EXPECT_NE(channel.error().find("is not a private folder of this user"), std::string::npos) << channel.error();
}

TEST(DataMessageChannel, APeerOfAnotherUserIsTurnedAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run a peer as another user";
    PrivateRuntimeFolder folder;
    Received r;
    TestChannel channel(r);
    ASSERT_TRUE(channel.listen());
    // Let the other user reach the socket at all, so that only the
    // credential check stands in its way.
    ::chmod(folder.path.c_str(), 0755);
    ::chmod((folder.path + "/halvern").c_str(), 0755);
    ::chmod(folder.socket("Chan").c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) std::_Exit(3);
        SocketPeer p;
        if (!p.connect(folder.socket("Chan"))) std::_Exit(4);
        p.send(frame(7, {1}));
        // Turned away: the engine closes the connection unread.
        p.next(3000);
        std::_Exit(p.closed ? 0 : 5);
    }
    serve(
        channel, [] { return false; }, 1.0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(r.messages.empty());
    EXPECT_FALSE(channel.isConnected());
}

TEST(CopyDataBlocks, ASentBlockWaitsForItsAcknowledgementAtMostTheTimeout) {
    PrivateRuntimeFolder folder;
    sp_SetOption("FrontEndReplyTimeout", "0.3");
    Received r;
    TestChannel channel(r);
    SocketPeer peer;
    ASSERT_EQ(::mkdir((folder.path + "/halvern").c_str(), 0700), 0);
    ASSERT_TRUE(peer.listen(folder.socket("Peer")));
    ASSERT_TRUE(channel.connect()) << channel.error();
    ASSERT_TRUE(peer.accept(1000));

    IntBlock block;
    block.value = 42;
    // A peer that acknowledges: the send answers true once it has.
    std::thread acking([&] {
        std::vector<uint8_t> m = peer.next();
        ASSERT_EQ(m.size(), 20u);
        EXPECT_EQ(m[0], CopyDataSent);
        EXPECT_EQ(SocketPeer::get32(m.data() + 8), 77u);
        EXPECT_EQ(SocketPeer::get32(m.data() + 16), 42u);
        peer.acknowledge(m);
    });
    EXPECT_TRUE(sp_SendCopyDataMessage(block, 77, &channel));
    acking.join();

    // A peer that never answers: no reply after the timeout, and its late
    // acknowledgement does not count for the next send.
    const double start = sp_GetPerfTime();
    EXPECT_FALSE(sp_SendCopyDataMessage(block, 77, &channel));
    const double waited = sp_GetPerfTime() - start;
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 2.0);
    peer.acknowledge(peer.next());
    std::thread late([&] { peer.next(); });
    EXPECT_FALSE(sp_SendCopyDataMessage(block, 77, &channel));
    late.join();
    sp_ResetOption("FrontEndReplyTimeout");
}

TEST(CopyDataBlocks, AMalformedBlockIsDroppedWholeAndStillAcknowledged) {
    IntBlock receiver;
    receiver.value = 5;
    sp_SetCopyDataReceiveObject(91, &receiver);
    struct Case {
        std::vector<uint8_t> block;
        int32_t expected;
        CopyDataReceipt receipt;
    };
    const Case cases[] = {
        {{7, 0, 0, 0}, 7, CopyDataReceipt::Handled},
        {{8, 0, 0}, 7, CopyDataReceipt::Malformed},        // cut short
        {{9, 0, 0, 0, 1}, 7, CopyDataReceipt::Malformed},  // a byte too many
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload = {91, 0, 0, 0, 3, 0, 0, 0};
        payload.insert(payload.end(), c.block.begin(), c.block.end());
        const std::vector<uint8_t> m = frame(CopyDataSent, payload);
        uint32_t sequence = 0;
        EXPECT_EQ(sp_DecodeCopyDataMessage(m.data(), m.size(), nullptr, &sequence), c.receipt);
        EXPECT_EQ(sequence, 3u);
        EXPECT_EQ(receiver.value, c.expected);
    }
    // A size field that is not the bytes given.
    std::vector<uint8_t> m = frame(CopyDataPosted, {91, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    m[4] = 99;
    EXPECT_EQ(sp_DecodeCopyDataMessage(m.data(), m.size(), nullptr, nullptr), CopyDataReceipt::Malformed);
    sp_SetCopyDataReceiveObject(91, nullptr);
}

}  // namespace
