// The read lines stay for every rebuild of pass two: their texts, first-read
// forms and messages must come through each rebuild as they were read.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Ri/RiLazyText.h"
#include "Ri/RiLineText.h"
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
    EXPECT_TRUE(r1->firstRead().empty());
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

// A line's messages and its first-read text share one block: whatever is
// done to the one leaves the other as it was, and copies take both.
TEST(LineStorage, LazyTextKeepsItsSecondTextThroughEditsOfTheFirst) {
    RiLazyText t;
    t.setSecond("X1 out 0 half r=5k");
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.str(), "");
    t += "*** ERROR *** one";
    t.assign("", 0);  // a line read again with no message
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.second(), "X1 out 0 half r=5k");
    t = std::string("*** Warning *** two");
    t.clear();
    EXPECT_EQ(t.second(), "X1 out 0 half r=5k");
    t += "three";
    RiLazyText copy = t;
    t.setSecond("");
    EXPECT_EQ(t.str(), "three");
    EXPECT_EQ(t.second(), "");
    EXPECT_EQ(copy.str(), "three");
    EXPECT_EQ(copy.second(), "X1 out 0 half r=5k");
    t = copy;
    EXPECT_EQ(t.second(), "X1 out 0 half r=5k");
    copy.clear();
    copy.setSecond("");
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.second(), "");
    EXPECT_EQ(t.str(), "three");
}

// A line's text as read points into the arena; every edit, copy and
// assignment makes a text of its own and leaves the arena's copy as it was,
// also where the new text is made from the old one.
TEST(LineStorage, LineTextsEditFromTheirOwnTextAndLeaveTheArenaAlone) {
    RiTextArena arena;
    std::vector<std::pair<const char*, std::string>> kept;
    for (size_t n = 0; n < 3000; n += 7) {
        std::string want(n % 97, static_cast<char>('a' + n % 26));
        want += std::to_string(n);
        kept.emplace_back(arena.copy(want), want);
    }
    const std::string big(100000, 'q');  // past a block: a block of its own
    kept.emplace_back(arena.copy(big), big);
    for (const auto& [at, want] : kept) ASSERT_EQ(std::string(at), want);

    const std::string read = std::string("R1 a b 1k\0tail", 14);  // a NUL inside is kept
    const char* shared = arena.copy(read);
    RiLineText t;
    t.setShared(shared, read.size());
    EXPECT_EQ(t.data(), shared);
    EXPECT_EQ(t.size(), 14u);
    EXPECT_EQ(t.view(), read);
    RiLineText copy = t;  // owns its copy: it may outlive the arena
    EXPECT_NE(copy.data(), shared);
    EXPECT_EQ(copy.view(), read);
    t = t.view().substr(3, 3);  // from its own text
    EXPECT_EQ(t, "a b");
    EXPECT_EQ(std::string(t.c_str()), "a b");
    t.insert(0, "R2 ");
    t += " 2k";
    t.replace(3, 1, "n1");
    t.erase(4, 0);
    EXPECT_EQ(t, "R2 n1 b 2k");
    t.pop_back();
    EXPECT_EQ(t.back(), '2');
    t.edit([](std::string& s) { s[0] = 'C'; });
    EXPECT_EQ(t.str(), "C2 n1 b 2");
    EXPECT_EQ(t.find("b"), 6u);
    EXPECT_EQ(t.substr(3, 2), "n1");
    EXPECT_EQ(std::string(shared, read.size()), read);  // the arena's text is untouched
    RiLineText moved = std::move(t);
    EXPECT_EQ(moved, "C2 n1 b 2");
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(std::string(t.c_str()), "");
    moved.clear();
    EXPECT_TRUE(moved.empty());
    for (const auto& [at, want] : kept) ASSERT_EQ(std::string(at), want);
}

// The reader keeps its lines in reading order in blocks of lines. Its top
// level is its own lines outside definitions: not a definition's body, not
// a library's lines (which it keeps for the listing and messages), not the
// comments it drops.
TEST(LineStorage, TopLevelLinesAreTheNetlistsOwnInReadingOrder) {
    char folder[] = "/tmp/ri-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string lib = std::string(folder) + "/parts.lib";
    std::ofstream(lib) << "* parts\n.param inlib=1\nRlib x 0 1\n.subckt cell a\nRc a 0 1\n.ends\n";
    std::vector<std::string> deck = {"t", ".lib " + lib};
    std::vector<std::string> top;
    for (int i = 0; i < 700; ++i) {  // across several blocks
        deck.push_back("* comment " + std::to_string(i));
        const std::string line = "R" + std::to_string(i) + " n" + std::to_string(i) + " 0 1k";
        deck.push_back(line);
        top.push_back(line);
        if (i == 300) {
            for (const char* l : {".subckt half a b", "Ra a b 1", ".ends"}) deck.push_back(l);
            top.push_back(".subckt half a b");
            top.push_back(".ends");
        }
    }
    deck.push_back("X1 n1 cell");
    top.push_back("X1 n1 cell");
    NetlistReader reader;
    ASSERT_TRUE(reader.readStringList(deck, "n.cir", true));
    ASSERT_TRUE(reader.endPass1(nullptr));
    std::vector<std::string> got;
    for (RiLine* l : reader.lines()) got.push_back(l->text.str());
    EXPECT_EQ(got, top);
    EXPECT_FALSE(reader.lines().empty());
    EXPECT_EQ(reader.lines().front()->text, "R0 n0 0 1k");
    EXPECT_NE(reader.findSubckt(nullptr, "cell"), nullptr);
    // The title, the .lib line, the 703 lines above and the library's five.
    EXPECT_EQ(reader.readLineCount(), 2 + 703 + 5 + 1);
    std::remove(lib.c_str());
    ::rmdir(folder);
}

}  // namespace

// A line's words as the reader splits them, and their count, which the
// first pass takes alone to check a device line's nodes: blanks and
// "=(),"" part the words, quoted and braced parts (nested braces too) stay
// whole with the breaks inside them, an unclosed one runs to the end.
TEST(LineWords, SplitAndCountAgreeOnBreaksQuotesAndBraces) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"R1 a b 1k", {"R1", "a", "b", "1k"}},
        {"  R2\ta=b,(c) ", {"R2", "a", "b", "c"}},
        {"B1 x 0 v={a + {b}} 'q r'", {"B1", "x", "0", "v", "{a + {b}}", "'q r'"}},
        {"E1 o 0 x\"y z\"w 2", {"E1", "o", "0", "x\"y z\"w", "2"}},
        {"X1 a {unclosed (b)", {"X1", "a", "{unclosed (b)"}},
        {"=(),,", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ri_SplitWords(c.text), c.words) << c.text;
        EXPECT_EQ(ri_CountWords(c.text), c.words.size()) << c.text;
    }
}
