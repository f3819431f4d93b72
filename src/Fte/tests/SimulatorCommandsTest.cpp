#include "Fte/Fte.h"

#include "Ckt/ExtSim.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects what a command reports through its message handler.
class RecordingHandler : public MessageHandler {
public:
    void emitText(int, const char* text) override { text_ += text ? text : ""; }
    std::string text_;
};

// The co-simulator library the circuit layer's tests use: it offers
// "TestSimEcho" (accepted, replies "echo:" + the rest of the line +
// " handle=<h>") and "TestSimStatus" (never accepted, no reply).
class SimulatorCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ckt_ResetExtSimsForTest();
        ckt_LoadExtSimLibrary("halvern_extsim_test");
    }
    static void TearDownTestSuite() { ckt_ResetExtSimsForTest(); }
    void SetUp() override { ASSERT_EQ(ckt_ExtVudCount(), 1) << "halvern_extsim_test.so missing from bin/devices"; }
    int run(const std::string& line, std::string& out) {
        ::testing::internal::CaptureStdout();
        kzstrstream in(line.c_str());
        int result = qrl_Parse(in, handler);
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }
    RecordingHandler handler;
};

TEST_F(SimulatorCommands, OfferedCommandsAreRegisteredOnceAndListed) {
    // Loading again (a second co-simulator would) registers no duplicates.
    ckt_LoadExtSimLibrary(nullptr);
    for (const char* name : {"TestSimEcho", "testsimstatus"}) {
        const QrlCommand* command = qrl_FindCommand(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->flags, 8) << name;
    }
    std::vector<const QrlCommand*> all;
    qrl_GetCommandList(all);
    int echoes = 0;
    for (const QrlCommand* c : all) echoes += c->name == "TestSimEcho";
    EXPECT_EQ(echoes, 1);
    std::vector<FteCommandListEntry> listed;
    fte_GetCommandList(listed);
    bool onList = false;
    for (const auto& e : listed) onList |= e.name == "TestSimStatus";
    EXPECT_TRUE(onList);
}

TEST_F(SimulatorCommands, ArgumentsReachTheCoSimulatorAsOneLine) {
    struct Case {
        const char* typed;
        const char* received;  // the line after the command name
    };
    const Case cases[] = {
        {"TestSimEcho", ""},
        {"TestSimEcho a b", " a b"},
        // Only the word holding a blank is quoted.
        {"TestSimEcho one two \"three four\"", " one two \"three four\""},
        {"TestSimEcho \"tab\there\"", " \"tab\there\""},
        // A word holding a double quote cannot end the quotes and add words.
        {"TestSimEcho \"x\\\" /inject \\\"y\"", " \"x\\\" /inject \\\"y\""},
        {"TestSimEcho \"\"", " \"\""},
    };
    for (const Case& c : cases) {
        std::string out;
        handler.text_.clear();
        EXPECT_EQ(run(c.typed, out), 0) << c.typed;
        // No run exists, so the co-simulator sees no circuit (handle 0).
        EXPECT_EQ(out, std::string("echo:") + c.received + " handle=0") << c.typed;
        EXPECT_EQ(handler.text_, "") << c.typed;
    }
    // The quoted line splits back into exactly the words typed.
    const std::vector<std::string> words = qrl_SplitWords("TestSimEcho \"x\\\" /inject \\\"y\"");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1], "x\" /inject \"y");
}

TEST_F(SimulatorCommands, CommandNoCoSimulatorAcceptsFailsQuietly) {
    std::string out;
    EXPECT_EQ(run("TestSimStatus now", out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(handler.text_, "");  // an empty reply is not reported
}

// Listing the commands for the front end loads the co-simulators first: a
// co-simulator that has not been loaded yet gets its commands registered
// and listed by the first listing, and by no later one a second time.
int offerListedCommand(ExtVudTextSink* sink) {
    sink->add(sink, "TestSimListedOnLoad");
    return 1;
}

TEST(CommandListWithCoSimulators, ListingLoadsThemAndListsTheirCommands) {
    ckt_ResetExtSimsForTest();
    static ExtVudInterface offering{};
    offering.getCommandNames = offerListedCommand;
    ASSERT_TRUE(ckt_RegisterExtVud(&offering));  // present, but not loaded yet
    ASSERT_EQ(qrl_FindCommand("TestSimListedOnLoad"), nullptr);

    for (int pass = 0; pass < 2; ++pass) {
        std::vector<FteCommandListEntry> listed;
        fte_GetCommandList(listed);
        int found = 0;
        for (const auto& e : listed) found += e.name == "TestSimListedOnLoad";
        EXPECT_EQ(found, 1) << "pass " << pass;
    }
    const QrlCommand* command = qrl_FindCommand("TestSimListedOnLoad");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->flags, 8);
    ckt_ResetExtSimsForTest();
}

}  // namespace
