// Mixed-mode bridges: nothing is added to a circuit whose co-simulators ask
// for none; each bridge asked for becomes a device of the code-model letter
// with the nodes, model and parameters the co-simulator gave; requests that
// cannot be built are refused with a message, never left out silently.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Ckt/ExtSim.h"
#include "RiTestSupport.h"

namespace {

// What the fake co-simulator answers: the bridges it describes, the count
// it adds, and its truth value.
struct Answer {
    std::vector<std::pair<std::string, std::string>> bridges;
    int32_t count = 0;
    bool ok = true;
} g_answer;

int bridgeRequests(ExtVudHandle, CktCircuit*, void* callerData, int32_t* out) {
    auto* sink = static_cast<ExtVudBridgeSink*>(callerData);
    for (const auto& [name, line] : g_answer.bridges) sink->add(sink, name.c_str(), line.c_str());
    *out += g_answer.count;
    return g_answer.ok ? 1 : 0;
}
int created(ExtVudHandle* slot, CktCircuit*) {
    *slot = 1;
    return 1;
}

const std::vector<std::string> kNetlist = {"t", "V1 in 0 6", "R1 in evt 1k", ".model br r", ".model brd d is=1e-14"};

class Bridges : public ::testing::Test {
protected:
    void SetUp() override {
        ckt_ResetExtSimsForTest();
        g_answer = Answer{};
    }
    void TearDown() override { ckt_ResetExtSimsForTest(); }
    static void registerFake() {
        static ExtVudInterface iface{};
        iface.circuitCreated = created;
        iface.getBridgeRequests = bridgeRequests;
        ASSERT_TRUE(ckt_RegisterExtVud(&iface));
    }
    // The netlist built, then its bridges added, the list file caught.
    static RiBuild buildWithBridges(std::string* listed = nullptr) {
        RiBuild b = build(kNetlist);
        EXPECT_TRUE(b.ok) << b.messages();
        char* text = nullptr;
        size_t size = 0;
        FILE* list = open_memstream(&text, &size);
        b.deck->keepListing = true;
        b.reader->addBridgeDevices(*b.deck, list);
        std::fclose(list);
        if (listed) *listed = text;
        std::free(text);
        return b;
    }
};

TEST_F(Bridges, NoCoSimulatorOrNoneAskedAddsNothing) {
    for (bool withFake : {false, true}) {
        if (withFake) registerFake();
        std::string listed;
        RiBuild b = build(kNetlist);
        const long before = b.deck->instanceCount;
        b.reader->addBridgeDevices(*b.deck);
        EXPECT_EQ(b.deck->errorCount(), 0) << withFake;
        EXPECT_EQ(b.deck->instanceCount, before);
        RiBuild listedBuild = buildWithBridges(&listed);
        EXPECT_EQ(listed, "") << "nothing inserted, nothing listed";
    }
}

TEST_F(Bridges, EachRequestBecomesACodeModelLetterDevice) {
    registerFake();
    g_answer.bridges = {{"b1", "evt 0 br params: r=2k"}, {"b2", "in evt brd"}};
    g_answer.count = 2;
    std::string listed;
    RiBuild b = buildWithBridges(&listed);
    ASSERT_EQ(b.deck->errorCount(), 0) << b.messages();
    EXPECT_EQ(nodesOf(b, "ab1"), (std::vector<std::string>{"evt", "0"}));
    EXPECT_EQ(modelNameOf(b, "ab1"), "br");
    EXPECT_DOUBLE_EQ(askInstance(b, "ab1", "r"), 2000.0);
    EXPECT_EQ(nodesOf(b, "ab2"), (std::vector<std::string>{"in", "evt"}));
    EXPECT_EQ(modelNameOf(b, "ab2"), "brd");
    // Listed in the order asked, as written into the circuit.
    EXPECT_EQ(listed, "\nMixed-mode bridge devices\n\nab1 evt 0 br params: r=2k\nab2 in evt brd\n");
    bool found = false;
    for (const std::string& l : b.deck->expandedListing) found = found || l.rfind("ab1 evt 0", 0) == 0;
    EXPECT_TRUE(found) << "the expanded listing holds the bridge";
}

TEST_F(Bridges, RequestsThatCannotBeBuiltAreRefused) {
    registerFake();
    struct Case {
        Answer answer;
        std::string error;  // the first error of the deck
    };
    const std::vector<Case> cases = {
        {{{}, 1, true}, "The co-simulators ask for 1 mixed-mode bridge device but describe 0"},
        {{{{"b1", "evt 0 br"}}, 3, true}, "The co-simulators ask for 3 mixed-mode bridge devices but describe 1"},
        {{{}, 0, false}, "A co-simulator failed to give the mixed-mode bridges the circuit needs"},
        {{{{"b1", "br"}}, 1, true}, "Missing nodes. This device must have a minimum of 1 terminals"},
        {{{{"b1", "params: r=1k"}}, 1, true}, "Missing model"},
        {{{{"", "evt 0 br"}}, 1, true}, "Missing name of a mixed-mode bridge device"},
        {{{{"b1", "evt 0 nosuch"}}, 1, true}, "Cannot find definition for model 'nosuch'"},
        {{{{"b1", "evt 0 br params: r=1k"}, {"b1", "in 0 br params: r=1k"}}, 2, true},
         "An instance of that name already exists"},
    };
    for (const Case& c : cases) {
        g_answer = c.answer;
        RiBuild b = buildWithBridges();
        ASSERT_GE(b.deck->errorCount(), 1) << c.error;
        EXPECT_EQ(b.deck->errors()[0], c.error);
        if (!c.answer.bridges.empty() && c.answer.count == static_cast<int32_t>(c.answer.bridges.size())) {
            // Listed under the bridge's place and its line as asked for.
            const auto& last = c.answer.bridges.back();
            EXPECT_NE(b.messages().find("<mixed-mode bridges>(" + std::to_string(c.answer.bridges.size()) +
                                        "): a" + last.first + " " + last.second + "\n"),
                      std::string::npos)
                << b.messages();
        }
    }
}

}  // namespace
