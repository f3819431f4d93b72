// The engine's end of the front-end link and the remote status display,
// byte for byte, against a plain-socket front end in a thread of the test.
#include "Fte/Fte.h"
#include "Fte/FrontEndLink.h"
#include "Main/StatusRemote.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/tests/SocketPeer.h"
#include "status/Status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// The front end: acknowledges every block it is sent and keeps every
// message, until the test lets it go.
class FrontEnd {
public:
    explicit FrontEnd(const std::string& path) {
        thread_ = std::thread([this, path] {
            SocketPeer peer;
            if (!peer.connect(path)) return;
            while (!stop_) {
                std::vector<uint8_t> m = peer.next(20);
                if (m.empty()) {
                    if (peer.closed) return;
                    continue;
                }
                if (m[0] == 4) peer.acknowledge(m);
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back(std::move(m));
            }
        });
    }
    ~FrontEnd() { leave(); }
    void leave() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::vector<uint8_t>> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> messages_;
};

class FrontEndLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        executeAutoFunction("GuiStart");
        ASSERT_TRUE(fte_HasFrontEndLink()) << fte_GetFrontEndLinkError();
        frontEnd = std::make_unique<FrontEnd>(folder.socket("Orvane"));
        for (int i = 0; i < 200 && !fte_IsFrontEndConnected(); ++i) fte_GetFrontEndLink()->processEvents(20);
        ASSERT_TRUE(fte_IsFrontEndConnected());
    }
    void TearDown() override {
        frontEnd.reset();
        executeAutoFunction("GuiStop");
        main_SetStatusClock(nullptr);
    }
    PrivateRuntimeFolder folder;
    std::unique_ptr<FrontEnd> frontEnd;
};

// The block of a typed message (after its 16 header bytes).
std::vector<uint8_t> blockOf(const std::vector<uint8_t>& m) { return {m.begin() + 16, m.end()}; }

double now = 0;
double testClock() { return now; }

TEST_F(FrontEndLinkTest, AnEmptyTextIsATypeTwoMessageOfSeventeenBytes) {
    fte_SendTextToFrontEnd(JString(""));
    fte_SendTextToFrontEnd(JString("ab"));
    // Texts are not waited for: a block after them is, so both are out.
    fte_SendCopyData(CopyDataText("x"), 40);
    frontEnd->leave();
    const auto messages = frontEnd->take();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], (std::vector<uint8_t>{2, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(messages[1], (std::vector<uint8_t>{2, 0, 0, 0, 19, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(messages[2][0], 4);
    EXPECT_EQ(SocketPeer::get32(messages[2].data() + 8), 40u);
}

TEST_F(FrontEndLinkTest, RemoteStatusBlocksByteForByte) {
    std::unique_ptr<SimulatorStatusInterface> status(main_NewStatusRemote());
    status->runningAnalysis("Pole-Zero", "");
    status->startRun(0.5);
    // Progress: the first point of a run always, then one each 0.2 s.
    main_SetStatusClock(testClock);
    now = 100.0;
    status->progress(1, 2, 3);
    now = 100.1;
    status->progress(4, 5, 6);
    now = 100.2;
    status->progress(7, 8, 9);
    status->fatalError("not sent");
    status->setTargetKind("StepTitle");
    frontEnd->leave();
    const auto messages = frontEnd->take();
    ASSERT_EQ(messages.size(), 5u);
    for (const auto& m : messages) EXPECT_EQ(SocketPeer::get32(m.data() + 8), 28u);

    std::vector<uint8_t> poleZero(24, 0);
    for (uint8_t b : {9, 0, 0, 0}) poleZero.push_back(b);
    for (char c : std::string("Pole-Zero")) poleZero.push_back(uint8_t(c));
    for (uint8_t b : {0, 0, 0, 0, 3, 0, 0, 0}) poleZero.push_back(b);
    ASSERT_EQ(poleZero.size(), 45u);
    EXPECT_EQ(blockOf(messages[0]), poleZero);

    auto reals = [](const std::vector<uint8_t>& m) {
        std::vector<double> r(3);
        std::memcpy(r.data(), m.data() + 16, 24);
        return r;
    };
    auto code = [](const std::vector<uint8_t>& m) { return int(SocketPeer::get32(m.data() + m.size() - 4)); };
    EXPECT_EQ(code(messages[1]), 20);
    EXPECT_EQ(reals(messages[1]), (std::vector<double>{0.2, 0, 0}));
    EXPECT_EQ(code(messages[2]), 1);
    EXPECT_EQ(reals(messages[2]), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(reals(messages[3]), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(code(messages[4]), 16);
    EXPECT_EQ(blockOf(messages[4]).size(), 36u + 9u);
}

TEST_F(FrontEndLinkTest, AFrontEndThatLeavesIsDisconnectedAtOnce) {
    // GuiStart again keeps the link it has.
    DataMessageTranceiver* link = fte_GetFrontEndLink();
    executeAutoFunction("GuiStart");
    EXPECT_EQ(fte_GetFrontEndLink(), link);
    frontEnd->leave();
    frontEnd.reset();
    fte_ServeFrontEndLink();
    for (int i = 0; i < 100 && fte_IsFrontEndConnected(); ++i) link->processEvents(20);
    EXPECT_FALSE(fte_IsFrontEndConnected());
    EXPECT_TRUE(fte_FrontEndQuit());
    // Sends do nothing now, and wait for nothing.
    fte_SendCopyData(CopyDataText("x"), 40);
    fte_SendTextToFrontEnd(JString("gone"));
}

}  // namespace
