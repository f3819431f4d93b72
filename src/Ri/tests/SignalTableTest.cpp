// The deck's signal table (subcircuit pin currents and their members, as pass
// two records them), its handles, the trace requests and the explicit keeps.
#include <gtest/gtest.h>

#include "RiTestSupport.h"
#include "Ri/SignalTable.h"

namespace {

std::vector<std::string> membersOf(const RiBuild& b, const char* name) {
    const SignalRef* r = b.deck->signals.find(name);
    return r ? (*r)->members : std::vector<std::string>{"<none>"};
}

TEST(SignalTable, PassTwoRecordsEveryPinCurrentWithTheDevicePinsInside) {
    // X1's pin a reaches R1's first terminal and, through the inner instance
    // X2, R3's second; pin b reaches R2 and both terminals of R4.
    RiBuild b = build({"t", ".subckt inner c", "R3 0 c 1k", ".ends", ".subckt div a b", "R1 a m 1k", "R2 m b 1k",
                       "R4 b b 1k", "X2 a inner", ".ends", "V1 in 0 1", "X1 in 0 div", ".op"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_EQ(membersOf(b, "X1#a"), (std::vector<std::string>{"X1.R1#p", "X1.X2#c"}));
    EXPECT_EQ(membersOf(b, "x1#B"), (std::vector<std::string>{"X1.R2#n", "X1.R4#p", "X1.R4#n"}));
    EXPECT_EQ(membersOf(b, "x1.x2#C"), (std::vector<std::string>{"X1.X2.R3#n"}));
    EXPECT_EQ(b.deck->signals.find("X1#a")->get()->kind, 3);
    // Top-level devices and internal nets have no records.
    EXPECT_EQ(b.deck->signals.size(), 3);
    EXPECT_FALSE(b.deck->signals.find("X1#m"));
}

TEST(SignalTable, LookupIgnoresCaseAndTheWalkOrderIsFixed) {
    SignalTable t;
    for (int i = 0; i < 500; ++i) t.addMember("x" + std::to_string(i) + "#a", "m" + std::to_string(i));
    t.addMember("X7#A", "second");
    ASSERT_EQ(t.size(), 500);
    EXPECT_EQ(t.find("x7#a")->get()->members, (std::vector<std::string>{"m7", "second"}));
    std::vector<std::string> walk, again;
    t.forEach([&](SignalRef& r) { walk.push_back(r->name); });
    t.forEach([&](SignalRef& r) { again.push_back(r->name); });
    EXPECT_EQ(walk.size(), 500u);
    EXPECT_EQ(walk, again);
}

TEST(SignalTable, MarksOfASharedRecordChangeOnlyTheHandleMarked) {
    SignalTable t;
    t.addMember("x1#a", "x1.r1#p");
    SignalRef held = *t.find("x1#a");  // another holder of the same record
    EXPECT_EQ(held->refs, 2);
    t.find("x1#a")->markMatched();
    EXPECT_EQ(t.find("x1#a")->get()->matched, 1);
    EXPECT_EQ(held->matched, 0);
    EXPECT_EQ(held->refs, 1);
    EXPECT_EQ(t.find("x1#a")->get()->members, held->members);
    // A private record is marked in place.
    SignalRecord* own = t.find("x1#a")->get();
    t.find("x1#a")->resetMarks();
    EXPECT_EQ(t.find("x1#a")->get(), own);
    EXPECT_EQ(own->matched, 0);
}

TEST(SignalTable, TraceLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* signal;
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    const Case cases[] = {
        {".TRACE out", true, "out", {}},
        {".trace R1#p Graphname=Main colour = red", true, "R1#p", {{"Graphname", "Main"}, {"colour", "red"}}},
        {".trace out axis", true, "out", {{"axis", ""}}},
        {".trace", false, "", {}},
        {".trace out =Main", false, "", {}},
        {".trace out Graphname=", false, "", {}},
    };
    for (const Case& c : cases) {
        TraceRequest t;
        std::string error;
        EXPECT_EQ(ri_ParseTraceLine(c.text, t, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(t.signal, c.signal);
        EXPECT_EQ(t.attributes, c.attributes) << c.text;
        EXPECT_EQ(t.pairCount, int(c.attributes.size()));
    }
}

TEST(SignalTable, TraceRequestsAndExplicitKeepsOfADeck) {
    RiBuild b = build({"t", ".subckt s a", "R1 a 0 1k", ".ends", "V1 in 0 1", "X1 in s", ".keep out* x1#a q1#ib r9",
                       ".trace v(out) Graphname=Main", ".trace", ".op"});
    EXPECT_NE(b.messages().find("Missing signal name in .TRACE control"), std::string::npos) << b.messages();
    ASSERT_EQ(b.deck->traces.size(), 1u);
    EXPECT_EQ(b.deck->traces[0].signal, "v(out)");
    StringList kept;
    b.deck->collectKeptSignals(kept);
    // Wildcards and the pin-current record are left out; newest first.
    std::vector<std::string> names;
    for (const JString& s : kept) names.emplace_back(s.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"r9", "q1#ib"}));
    EXPECT_TRUE(b.deck->isKept("X1#A"));
}

}  // namespace
