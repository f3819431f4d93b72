// The read lines stay for every rebuild of pass two: their texts, first-read
// forms and messages must come through each rebuild as they were read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ri/RiLazyText.h"
#include "Ri/tests/RiTestSupport.h"

namespace {

const std::vector<std::string> kDeck = {
    "line storage",
    ".param rv=2k",
    ".width out=80",  // a foreign control: one warning, kept on its line
    ".subckt half a b params: r=1",
    "Ra a b {r}",
    ".ends",
    "V1 in 0 dc 1",
    "R1 in out {rv}",
    "R2 out 0 {rv*3}",
    "X1 out 0 half r=5k",  // read as "X1 out 0 half params: r=5k"
    "C1 out 0 1p",
    ".op",
    ".tran 1n 10n",
};

RiLine* lineStarting(const NetlistReader& reader, const std::string& start) {
    for (RiLine* l : reader.lines())
        if (l->text.rfind(start, 0) == 0) return l;
    return nullptr;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each pass two builds a new circuit from the kept lines: names, nodes and
// values are those of the netlist every time, and a .param changed between
// passes reaches every value that names it.
TEST(LineStorage, RebuildsFromTheKeptLinesFindEveryNameNodeAndValue) {
    RiBuild b = build(kDeck);
    ASSERT_NE(b.deck, nullptr) << b.messages();
    ASSERT_TRUE(b.ok) << b.messages();
    const std::vector<const RiLine*> cards = b.reader->analysisLines();
    ASSERT_EQ(cards.size(), 2u);

    struct Want {
        double rv;
    };
    for (const Want w : {Want{2000.0}, Want{2000.0}, Want{4700.0}}) {
        if (w.rv != 2000.0) {
            RiLine* param = lineStarting(*b.reader, ".param");
            ASSERT_NE(param, nullptr);
            param->text = ".param rv=4.7k";
        }
        ASSERT_TRUE(ri_BuildDeck(b, cards[1])) << b.messages();
        EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), w.rv);
        EXPECT_DOUBLE_EQ(askInstance(b, "r2", "resistance"), 3 * w.rv);
        EXPECT_DOUBLE_EQ(askInstance(b, "X1.RA", "resistance"), 5000.0);
        EXPECT_DOUBLE_EQ(askInstance(b, "C1", "capacitance"), 1e-12);
        EXPECT_EQ(nodesOf(b, "R1"), (std::vector<std::string>{"in", "out"}));
        EXPECT_EQ(nodesOf(b, "x1.ra"), (std::vector<std::string>{"out", "0"}));
        CktNode* node = nullptr;
        for (const char* n : {"in", "OUT", "0"}) EXPECT_EQ(ckt_FindNode(b.deck->circuit(), &node, n), 0) << n;
        EXPECT_NE(ckt_FindNode(b.deck->circuit(), &node, "x1.a"), 0);  // a pin is its net's node
        GENinstance* none = nullptr;
        EXPECT_NE(ckt_FindInstance(b.deck->circuit(), nullptr, &none, "R3"), 0);
    }
    // Values the reader works out make no extras.
    for (const char* name : {"R1", "C1", "X1.RA"}) EXPECT_EQ(instanceOf(b, name)->hostData->extras, nullptr) << name;
    // The warning stays on its line once, however often the lines were built.
    EXPECT_EQ(count(b.reader->messageText(), "'.width'"), 1u) << b.reader->messageText();
}

// The X line's working text has "params:" put in; its listing and its
// messages show it as first read, and lines without such a change have no
// first-read text of their own.
TEST(LineStorage, FirstReadTextsAndMessagesComeThroughTheRebuild) {
    RiBuild b = build(kDeck);
    ASSERT_TRUE(b.ok) << b.messages();
    RiLine* x = lineStarting(*b.reader, "X1");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->text, "X1 out 0 half params: r=5k");
    EXPECT_EQ(x->asFirstRead(), "X1 out 0 half r=5k");
    RiLine* r1 = lineStarting(*b.reader, "R1");
    ASSERT_NE(r1, nullptr);
    EXPECT_TRUE(r1->firstRead.empty());
    EXPECT_EQ(r1->asFirstRead().data(), r1->text.data());
    EXPECT_TRUE(r1->message.empty());

    ASSERT_TRUE(ri_BuildDeck(b, b.reader->analysisLines()[0])) << b.messages();
    EXPECT_EQ(x->asFirstRead(), "X1 out 0 half r=5k");
    const std::string messages = b.reader->messageText();
    EXPECT_NE(messages.find("test.cir(3): .width out=80\n*** Warning *** "), std::string::npos) << messages;

    // A line error reaches the messages with the line as it was read.
    RiBuild bad = build({"t", "X2 a 0 missing r=1", "R1 a 0 1", ".op"});
    EXPECT_FALSE(bad.ok);
    const std::string text = bad.messages();
    EXPECT_NE(text.find("test.cir(2): X2 a 0 missing r=1\n*** ERROR *** "), std::string::npos) << text;
}

// The node tables get one bucket for every two lines and never grow; a
// deck of lines that each bring two new nodes puts four nodes on a bucket:
// every node, device and number is still found, in any letter case.
TEST(LineStorage, NodesMoreThanTheTablesHaveBucketsAreFoundInAnyCase) {
    std::vector<std::string> deck = {"many nodes"};
    const int devices = 400;
    for (int i = 0; i < devices; ++i)
        deck.push_back("Rd" + std::to_string(i) + " a" + std::to_string(i) + " B" + std::to_string(i) + " " +
                       std::to_string(i + 1));
    deck.push_back("Rg a0 0 1");
    deck.push_back(".op");
    RiBuild b = build(deck);
    ASSERT_TRUE(b.ok) << b.messages();
    CktCircuit* c = b.deck->circuit();
    const NodeTable* table = ckt_FindLocalData<NodeTable>(c);
    ASSERT_NE(table, nullptr);
    ASSERT_LT(table->nameHash.bucketCount, 2 * devices);
    for (int i = 0; i < devices; ++i) {
        const std::string n = std::to_string(i);
        CktNode* a = nullptr;
        CktNode* bNode = nullptr;
        ASSERT_EQ(ckt_FindNode(c, &a, ("A" + n).c_str()), 0) << i;
        ASSERT_EQ(ckt_FindNode(c, &bNode, ("b" + n).c_str()), 0) << i;
        EXPECT_STREQ(a->name, ("a" + n).c_str());
        CktNode* byNumber = nullptr;
        ASSERT_EQ(ckt_FindNodeByNumber(c, &byNumber, bNode->number), 0);
        EXPECT_EQ(byNumber, bNode);
        ASSERT_EQ(nodesOf(b, ("rD" + n).c_str()), (std::vector<std::string>{"a" + n, "B" + n})) << i;
        EXPECT_DOUBLE_EQ(askInstance(b, ("RD" + n).c_str(), "resistance"), i + 1.0);
    }
    EXPECT_EQ(ckt_GetNodeCount(c), 2 * devices + 1);
}

TEST(LineStorage, LazyTextReadsAsAStringAndHoldsNothingWhenEmpty) {
    RiLazyText t;
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.str(), "");
    EXPECT_EQ(t.find("x"), std::string::npos);
    t += "";  // adds nothing, allocates nothing
    t.assign("", 0);
    EXPECT_TRUE(t.empty());
    t += "*** ERROR *** one";
    t += '\n';
    t += std::string("two");
    EXPECT_EQ(t.str(), "*** ERROR *** one\ntwo");
    EXPECT_EQ(t.size(), 21u);
    EXPECT_EQ(t.find('\n'), 17u);
    EXPECT_EQ(t.substr(18), "two");
    RiLazyText copy = t;
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(copy.str(), "*** ERROR *** one\ntwo");
    t = copy;
    copy = std::string("other");
    EXPECT_EQ(t.str(), "*** ERROR *** one\ntwo");
    EXPECT_EQ(static_cast<const std::string&>(copy), "other");
    RiLazyText moved = std::move(copy);
    EXPECT_EQ(moved.str(), "other");
}

}  // namespace
