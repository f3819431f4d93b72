// The blocks of the main link: their sizes, and what the engine does with
// those it receives, through a stand-in link that hands each block sent
// to a scripted front end.
#include "output/FrontEndBlocks.h"
#include "output/FrontEndServices.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::vector<std::pair<int, std::vector<uint8_t>>> sent;
// What the front end does with a block it is sent (while the sender waits).
std::function<void(int id)> frontEnd;
bool connected = true;

bool isConnected() { return connected; }
int send(const CopyDataObject& block, int id) {
    sent.emplace_back(id, sp_BlockBytes(block));
    if (frontEnd) frontEnd(id);
    return 0;
}
void post(const CopyDataObject& block, int id) { sent.emplace_back(-id, sp_BlockBytes(block)); }
const FrontEndServices services = {isConnected, send, post};

// A block as the front end sends it (posted).
CopyDataReceipt receive(int id, const std::function<void(ByteWriter&)>& body) {
    std::vector<uint8_t> m;
    ByteWriter out(m);
    out.u16(CopyDataPosted);
    out.u16(0);
    out.u32(0);
    out.i32(id);
    out.u32(0);
    body(out);
    out.patch32(4, uint32_t(m.size()));
    return sp_DecodeCopyDataMessage(m.data(), m.size(), nullptr, nullptr);
}

class BlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        sent.clear();
        frontEnd = nullptr;
        connected = true;
        simdata_SetFrontEndServices(&services);
    }
    void TearDown() override { simdata_SetFrontEndServices(nullptr); }
};

TEST_F(BlocksTest, BlockSizesFollowTheirTexts) {
    CollectionFuncs open;
    open.name = "abcd";
    open.operation = 0;
    FindModelFunc emptyQuestion;
    RunScript script;
    script.script = "s";
    CommandsArray noCommands;
    CommandsArray two;
    two.entries = {{"Run", true, false, false}, {"Abort", false, false, true}};
    GetVars vars;
    vars.vars = {{"a", 1.0}};
    struct Case {
        const CopyDataObject& block;
        size_t bytes;
        const char* what;
    };
    const Case cases[] = {
        {open, 26, "collection with a four-character name: 4+4, 4+0, 1, 4, 1, 8"},
        {emptyQuestion, 33, "model question with every text empty"},
        {script, 9, "script \"s\" with no arguments"},
        {noCommands, 4, "command list with no listed command"},
        {two, 4 + 10 + 12, "two commands"},
        {vars, 4 + 13, "one variable"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = sp_BlockBytes(c.block);
        EXPECT_EQ(bytes.size(), c.bytes) << c.what;
        EXPECT_EQ(c.block.getBlockBytes(), int64_t(c.bytes)) << c.what;
    }
    EXPECT_EQ(sp_BlockBytes(noCommands), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(sp_BlockBytes(two)[8], 'R');
    EXPECT_EQ(sp_BlockBytes(two)[11], 1);  // Run's bit 0
}

TEST_F(BlocksTest, AnEmptyModelQuestionIsAnsweredNotFound) {
    const CopyDataReceipt r = receive(BlockFindModel, [](ByteWriter& o) {
        for (int i = 0; i < 3; ++i) o.str("");
        o.i32(5);
        o.str("");
        o.i32(7);
        o.i32(8);
        o.i32(9);
        o.byte(1);
    });
    EXPECT_EQ(r, CopyDataReceipt::Handled);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, BlockFindModel);
    const std::vector<uint8_t>& a = sent[0].second;
    ASSERT_EQ(a.size(), 33u);
    ByteReader in(a.data(), a.size());
    for (int i = 0; i < 3; ++i) in.str();
    EXPECT_EQ(in.i32(), -1);  // device type
    in.str();
    // The location goes back as the question carried it.
    EXPECT_EQ(in.i32(), 7);
    EXPECT_EQ(in.i32(), 8);
    EXPECT_EQ(in.i32(), 9);
    EXPECT_EQ(in.byte(), 0);  // not found
    EXPECT_TRUE(in.done());
    // A question whose texts run past its bytes is not answered.
    sent.clear();
    EXPECT_EQ(receive(BlockFindModel, [](ByteWriter& o) { o.u32(50); }), CopyDataReceipt::Malformed);
    EXPECT_TRUE(sent.empty());
}

TEST_F(BlocksTest, FrontEndVariablesComeBackHeadFirst) {
    // The front end answers a = 1, b = 2 while the question waits.
    frontEnd = [](int id) {
        ASSERT_EQ(id, BlockGetVars);
        receive(BlockGetVars, [](ByteWriter& o) {
            o.i32(2);
            o.str("a");
            o.real(1);
            o.str("b");
            o.real(2);
        });
    };
    std::vector<std::pair<std::string, double>> vars = {{"old", 0}};
    fe_GetFrontEndVars(vars);
    EXPECT_EQ(vars, (std::vector<std::pair<std::string, double>>{{"b", 2}, {"a", 1}}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, (std::vector<uint8_t>{0, 0, 0, 0}));  // the question is the empty list

    // A count the bytes cannot hold: the answer is dropped, the list emptied.
    frontEnd = [](int) { receive(BlockGetVars, [](ByteWriter& o) { o.i32(1000); }); };
    fe_GetFrontEndVars(vars);
    EXPECT_TRUE(vars.empty());
    // No front end: the list stays as it is.
    vars = {{"kept", 1}};
    connected = false;
    fe_GetFrontEndVars(vars);
    EXPECT_EQ(vars.size(), 1u);
}

TEST_F(BlocksTest, CollectionRequestsAnswerTheFrontEndsLatestResult) {
    EXPECT_EQ(fe_OpenCollectionMessage("sweep", 0), 0);
    frontEnd = [](int) {
        receive(BlockCollection, [](ByteWriter& o) {
            o.str("sweep");
            o.str("");
            o.byte(0);
            o.i32(0);
            o.byte(1);
            o.real(0);
        });
    };
    EXPECT_EQ(fe_OpenCollectionMessage("sweep", 0), 1);
    frontEnd = nullptr;
    EXPECT_EQ(fe_CloseCollectionMessage(), 1);  // nobody answered: the last answer
    ASSERT_EQ(sent.size(), 3u);
    ByteReader close(sent[2].second.data(), sent[2].second.size());
    EXPECT_EQ(close.str(), "");
    close.str();
    close.byte();
    EXPECT_EQ(close.i32(), 1);
}

TEST_F(BlocksTest, ScriptsArePostedOrWaitedFor) {
    fe_RunScript("MyAnalysis", "", true);
    fe_RunScript("Post /ne", "", false);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, -BlockRunScript);
    EXPECT_EQ(sent[1].first, BlockRunScript);
}

}  // namespace
