// Dot controls applied in pass two: .TEMP, .FUNC, .IC / .NODESET / .NOCONV
// (mapped through subcircuit contexts), .PRINT items and .KEEP patterns.
#include <gtest/gtest.h>

#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "RiTestSupport.h"

namespace {

// The stored node parameters of a circuit as "node:keyword=value".
std::vector<std::string> nodeParams(const RiBuild& b) {
    std::vector<std::string> out;
    NodeTable* t = ckt_GetNodeTable(b.deck->circuit());
    for (NodeTable::ParamRecord* r = t->params.head; r; r = r->next) {
        const char* kw = r->id == NODEPARAM_IC ? "ic" : r->id == NODEPARAM_NODESET ? "nodeset" : "noconv";
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s:%s=%g", r->nodeName.c_str(), kw, r->value.scalar.real);
        out.insert(out.begin(), buf);
    }
    return out;
}

TEST(Controls, TemperatureFunctionsAndNodeSettings) {
    RiBuild b =
        build({"t", ".temp 85", ".func sq(x) {x*x}", ".subckt s a", "R1 a n 1k", "R2 n 0 1k", ".ic v(n)=0.25", ".ends",
               "V1 in 0 1", "X1 in s", "R3 in 0 {sq(3)*1k}", ".ic v(in)=1", ".nodeset in=0.9", ".noconv v(in)"});
    ASSERT_TRUE(b.ok) << b.messages();
    double temp = 0.0;
    ASSERT_TRUE(b.deck->getNumericOption("temp", &temp));
    EXPECT_DOUBLE_EQ(temp, 85.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "R3", "resistance"), 9000.0);
    EXPECT_EQ(nodeParams(b), (std::vector<std::string>{"X1.n:ic=0.25", "in:ic=1", "in:nodeset=0.9", "in:noconv=1"}));
}

// Their values read as every netlist number does: a unit after the scale
// factor is ignored, anything else after the number is refused.
TEST(Controls, TemperatureAndNodeSettingsTakeUnits) {
    RiBuild b =
        build({"t", ".temp 85C", "V1 in 0 1", "R1 in out 1k", "R2 out 0 1k", ".ic v(out)=500mV", ".nodeset v(in)=1V"});
    ASSERT_TRUE(b.ok) << b.messages();
    double temp = 0.0;
    ASSERT_TRUE(b.deck->getNumericOption("temp", &temp));
    EXPECT_DOUBLE_EQ(temp, 85.0);
    EXPECT_EQ(nodeParams(b), (std::vector<std::string>{"out:ic=0.5", "in:nodeset=1"}));

    RiBuild bad = build({"t", ".temp 85*2", "V1 in 0 1", "R1 in 0 1k", ".ic v(in)=1*2"});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.messages().find("Cannot evaluate '85*2'"), std::string::npos) << bad.messages();
    EXPECT_NE(bad.messages().find("Cannot evaluate '1*2'"), std::string::npos) << bad.messages();
}

TEST(Controls, PrintItemsAndKeepPatterns) {
    RiBuild b = build({"t", "V1 in 0 1", "R1 in out 1k", "R2 out 0 1k", ".print ac vm(out) vp(out,in) vdb(out)",
                       ".print op v(in)", ".keep /top /internal out* i(V1)"});
    ASSERT_TRUE(b.ok) << b.messages();
    std::vector<PrintValueItem> ac;
    b.deck->getPrintEntries("AC", ac);
    ASSERT_EQ(ac.size(), 3u);
    // Deck order, each added at the head.
    EXPECT_EQ(ac[2].expression, "mag(:out)");
    EXPECT_EQ(ac[1].expression, "ph(:out-:in)");
    EXPECT_EQ(ac[0].expression, "db(:out)");
    EXPECT_EQ(ac[1].label, "vp(out,in)");
    std::vector<PrintValueItem> op;
    b.deck->getPrintEntries("dcop", op);
    ASSERT_EQ(op.size(), 1u);
    EXPECT_EQ(op[0].expression, ":in");
    EXPECT_TRUE(b.deck->isKept("out*"));
    EXPECT_TRUE(b.deck->matchKeepPattern("OUTPUT", 2, true, false));
    EXPECT_FALSE(b.deck->matchKeepPattern("x1.out", 2, false, false));  // /top: no hierarchical names
    EXPECT_FALSE(b.deck->isKept("out"));
}

}  // namespace
