// Solution values as they are written, and the node-value writer.
#include <cfloat>
#include <cstdio>
#include <string>

#include "TestCircuit.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktModels.h"
#include "analysis/Accept.h"

namespace {
std::string capture(CktCircuit* ckt, bool nodesetForm) {
    return writtenBy([&](FILE* f) { ana_WriteNodeValues(ckt, f, nodesetForm); });
}
}  // namespace

using SolutionOutput = CircuitFixture;

TEST_F(SolutionOutput, BranchCurrentsScaleByMultiplierAndOverflowKeepsSign) {
    TestTwoTerminal* v1 = vsource("V1", "in", "0", 2.0);
    resistor("R1", "in", "0", 1000.0);
    v1->gen.multiplier = 4;
    ASSERT_EQ(operatingPoint(), 0);
    const std::vector<double>& values = ana_SolutionPointValues(ckt);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(values[static_cast<size_t>(eq("in") - 1)], 2.0, 1e-12);          // voltages never scale
    EXPECT_NEAR(values[static_cast<size_t>(eq("V1#p") - 1)], 4 * -2e-3, 1e-15);  // four times the solved value
    ckt->rhsOld[eq("in")] = -1e309L;
    EXPECT_EQ(ana_SolutionPointValues(ckt)[static_cast<size_t>(eq("in") - 1)], -DBL_MAX);
}

// Three sources of 2, 3 and 4 V, each across its own 1k: their branches
// solve to -2, -3 and -4 mA whatever the multipliers; written, each is its
// own multiplier (4, 1, 0.5) times that: -8, -3 and -2 mA. The voltages
// never scale, and an overflowed scaled branch is limited, not scaled.
TEST_F(SolutionOutput, EachBranchScaledByItsOwnMultiplierOnly) {
    TestTwoTerminal* v1 = vsource("V1", "a", "0", 2.0);
    vsource("V2", "b", "0", 3.0);
    TestTwoTerminal* v3 = vsource("V3", "c", "0", 4.0);
    resistor("R1", "a", "0", 1000.0);
    resistor("R2", "b", "0", 1000.0);
    resistor("R3", "c", "0", 1000.0);
    v1->gen.multiplier = 4;
    v3->gen.multiplier = 0.5;
    ASSERT_EQ(operatingPoint(), 0);
    auto written = [&](const char* name) { return ana_SolutionPointValues(ckt)[static_cast<size_t>(eq(name) - 1)]; };
    struct Case {
        const char* equation;
        double want;
    };
    for (const Case& c : {Case{"a", 2.0}, Case{"b", 3.0}, Case{"c", 4.0}, Case{"V1#p", -8e-3}, Case{"V2#p", -3e-3},
                          Case{"V3#p", -2e-3}})
        EXPECT_NEAR(written(c.equation), c.want, 1e-15) << c.equation;
    ckt->rhsOld[eq("V1#p")] = 1e309L;
    ckt->rhsOld[eq("V3#p")] = -1e309L;
    EXPECT_EQ(written("V1#p"), DBL_MAX);
    EXPECT_EQ(written("V3#p"), -DBL_MAX);
    EXPECT_NEAR(written("V2#p"), -3e-3, 1e-15);
}

TEST_F(SolutionOutput, NodesetFormSkipsBranchesListingPadsNames) {
    vsource("V1", "in", "0", 2.0);
    resistor("R1", "in", "a_node_name_of_35_characters_long_", 1000.0);
    resistor("R2", "a_node_name_of_35_characters_long_", "0", 1000.0);
    ASSERT_EQ(operatingPoint(), 0);
    EXPECT_EQ(capture(ckt, true), ".nodeset\n+v(in)=2\n+v(a_node_name_of_35_characters_long_)=1\n");
    const std::string listing = capture(ckt, false);
    EXPECT_NE(listing.find("in" + std::string(28, ' ') + "2\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("a_node_name_of_35_characters_long_ 1\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("V1#p" + std::string(26, ' ') + "-1m\n"), std::string::npos) << listing;
}

// The owners of the branches are found by name once an analysis. A table of
// every instance name made for that is given back (a large circuit has a few
// branches and many instances); one the circuit already kept stays. Either
// way every instance is still found by name afterwards.
TEST_F(SolutionOutput, BranchOwnersFoundByNameLeaveNoTableButOneAlreadyKept) {
    TestTwoTerminal* v1 = vsource("V1", "in", "0", 2.0);
    resistor("R1", "in", "0", 1000.0);
    v1->gen.multiplier = 4;
    ASSERT_EQ(operatingPoint(), 0);
    const InstanceLookupTable* before = ckt_FindLocalData<InstanceLookupTable>(ckt);
    ASSERT_TRUE(!before || before->dirty);
    EXPECT_NEAR(ana_SolutionPointValues(ckt)[static_cast<size_t>(eq("V1#p") - 1)], 4 * -2e-3, 1e-15);
    const InstanceLookupTable* after = ckt_FindLocalData<InstanceLookupTable>(ckt);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->dirty);
    GENinstance* found = nullptr;
    ASSERT_EQ(ckt_FindInstance(ckt, nullptr, &found, "r1"), 0);
    EXPECT_STREQ(found->name, "R1");
    EXPECT_FALSE(after->dirty);
}

TEST_F(SolutionOutput, ATableTheCircuitKeptStaysThroughTheBranchScales) {
    TestTwoTerminal* v1 = vsource("V1", "in", "0", 2.0);
    resistor("R1", "in", "0", 1000.0);
    v1->gen.multiplier = 3;
    ASSERT_EQ(operatingPoint(), 0);
    GENinstance* found = nullptr;
    ASSERT_EQ(ckt_FindInstance(ckt, nullptr, &found, "R1"), 0);
    EXPECT_NEAR(ana_SolutionPointValues(ckt)[static_cast<size_t>(eq("V1#p") - 1)], 3 * -2e-3, 1e-15);
    const InstanceLookupTable* table = ckt_FindLocalData<InstanceLookupTable>(ckt);
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->dirty);
    ASSERT_EQ(ckt_FindInstance(ckt, nullptr, &found, "v1"), 0);
    EXPECT_STREQ(found->name, "V1");
}
