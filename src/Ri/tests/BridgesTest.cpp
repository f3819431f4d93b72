// Mixed-mode bridges: nothing is added to a circuit whose co-simulators ask
// for none; a circuit that needs bridges is refused with a message, never
// built with its analogue and event nodes left unconnected.
#include <gtest/gtest.h>

#include "Ckt/ExtSim.h"
#include "RiTestSupport.h"

namespace {

int32_t g_requested = 0;
int bridgeRequests(ExtVudHandle, CktCircuit*, void*, int32_t* out) {
    *out += g_requested;
    return 1;
}
int created(ExtVudHandle* slot, CktCircuit*) {
    *slot = 1;
    return 1;
}

class Bridges : public ::testing::Test {
protected:
    void SetUp() override { ckt_ResetExtSimsForTest(); }
    void TearDown() override { ckt_ResetExtSimsForTest(); }
};

TEST_F(Bridges, NoneAskedNothingAddedAndAskedOnesAreRefused) {
    const std::vector<std::string> netlist = {"t", "V1 1 0 1", "R1 1 0 1k"};
    {
        // No co-simulator at all.
        RiBuild b = build(netlist);
        ASSERT_TRUE(b.ok) << b.messages();
        const long before = b.deck->instanceCount;
        b.reader->addBridgeDevices(*b.deck);
        EXPECT_EQ(b.deck->errorCount(), 0);
        EXPECT_EQ(b.deck->instanceCount, before);
    }
    static ExtVudInterface iface{};
    iface.circuitCreated = created;
    iface.getBridgeRequests = bridgeRequests;
    ASSERT_TRUE(ckt_RegisterExtVud(&iface));
    for (int32_t asked : {0, 1, 3}) {
        g_requested = asked;
        RiBuild b = build(netlist);
        ASSERT_TRUE(b.ok) << b.messages();
        b.reader->addBridgeDevices(*b.deck);
        if (asked == 0) {
            EXPECT_EQ(b.deck->errorCount(), 0);
        } else {
            ASSERT_EQ(b.deck->errorCount(), 1) << asked;
            EXPECT_EQ(b.deck->errors()[0], "The circuit needs " + std::to_string(asked) + " mixed-mode bridge device" +
                                               (asked == 1 ? "" : "s") + ", which this version cannot insert");
        }
    }
}

}  // namespace
