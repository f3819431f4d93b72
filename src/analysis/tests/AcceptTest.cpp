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
