/*
 * Drives the command queue through small commands that log their runs, append lines or drain the
 * queue from within, and then checks the order of execution, the failure flag and the read and
 * write indices. A line given to fte_ExecuteCommandLine joins the queue behind those already
 * waiting, and the call returns once the queue is drained. The commands report through variables
 * at namespace scope, which have to be reset before each scenario. The remaining tests cover the
 * command list and its flag bits, a run whose netlist is missing, and the front-end calls when
 * nothing is connected.
 */
#include "Fte/Fte.h"

#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ran;

// "QLog <word> [fail]" records its word; with "fail" it fails; with
// "queue <line>" it appends a line while it runs; with "nested <line>" it
// drains the queue itself.
int logCommand(int argc, char** argv, MessageHandler&, bool gui) {
    // The word is recorded before any queueing or nested drain, so ran shows the order in which
    // commands started, not the order in which they finished.
    std::string word = argc > 1 ? argv[1] : "";
    ran.push_back(word + (gui ? "+gui" : ""));
    if (argc > 3 && std::strcmp(argv[2], "queue") == 0) fte_EnqueueCommand(argv[3]);
    if (argc > 3 && std::strcmp(argv[2], "nested") == 0) {
        int failed = 0;
        // The nested drain reports into a local flag that is dropped, so a failure inside it does
        // not make the outer command fail.
        fte_ExecuteCommandLine(argv[3], &failed, false);
    }
    return argc > 2 && std::strcmp(argv[2], "fail") == 0 ? 1 : 0;
}

// Constructing the definition makes the name known to the command parser; at namespace scope that
// happens before the tests use it.
QrlCommandDef logDef("QLog", logCommand, 0, __FILE__, __LINE__);

class Queue : public ::testing::Test {
protected:
    void SetUp() override { ran.clear(); }
    // The write index is that of the last line, not one past it, so an empty queue has -1 there
    // with the read index at 0.
    void expectEmpty() {
        int r, w;
        fte_GetQueueIndices(r, w);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(w, -1);
    }
};

TEST_F(Queue, OneLineRunsAndLeavesTheQueueEmpty) {
    std::setlocale(LC_ALL, "");
    // Starts at a value that is neither outcome, so the 0 below shows that the flag is written on
    // success too.
    int failed = 7;
    fte_ExecuteCommandLine("QLog one", &failed, true);
    EXPECT_EQ(ran, (std::vector<std::string>{"one+gui"}));
    EXPECT_EQ(failed, 0);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    expectEmpty();
}

TEST_F(Queue, LinesQueuedWhileRunningRunAfterAndTheFlagReportsTheLast) {
    int failed = 0;
    fte_EnqueueCommand("QLog first");
    // The quotes make the queued line a single argument. It is appended while "second" runs and
    // picked up by the same drain, so its failure is the one reported.
    fte_ExecuteCommandLine("QLog second queue \"QLog third fail\"", &failed, false);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(failed, 1);
    expectEmpty();

    fte_ExecuteCommandLine("QLog a fail", &failed, false);
    EXPECT_EQ(failed, 1);
    fte_EnqueueCommand("QLog b fail");
    fte_ExecuteCommandLine("QLog c", &failed, false);
    EXPECT_EQ(failed, 0);  // the last line decides
}

TEST_F(Queue, NestedDrainRunsLaterLinesInsideTheOuterLine) {
    int failed = 0;
    // While "outer" runs, its nested call appends "inner" behind the two lines already waiting and
    // drains all three. The outer drain then finds nothing left.
    fte_EnqueueCommand("QLog outer nested \"QLog inner\"");
    fte_EnqueueCommand("QLog queued-before");
    fte_ExecuteCommandLine("QLog last", &failed, false);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "queued-before", "last", "inner"}));
    expectEmpty();
}

TEST_F(Queue, EmptyAndUnknownLinesGoThroughTheParser) {
    int failed = 0;
    fte_ExecuteCommandLine("", &failed, false);
    EXPECT_EQ(failed, 0);
    ::testing::internal::CaptureStdout();
    fte_ExecuteCommandLine("NoSuchCommand x", &failed, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown command 'NoSuchCommand'\n");
    EXPECT_EQ(failed, 1);
    expectEmpty();
}

// Takes lines until `taken` have run while `pending` more wait, then
// appends one and reports the indices.
int compactTaken = 0, compactRead = 0, compactWrite = 0, compactAt = 0;
int compactCommand(int, char**, MessageHandler&, bool) {
    if (++compactTaken == compactAt) {
        fte_EnqueueCommand("QCompact");
        fte_GetQueueIndices(compactRead, compactWrite);
    }
    return 0;
}
QrlCommandDef compactDef("QCompact", compactCommand, 0, __FILE__, __LINE__);

TEST_F(Queue, CompactionMovesPendingLinesWhenFewRemain) {
    struct Case {
        int total;
        int readAfter, writeAfter;
    };
    // 33 taken with 11 pending: moved to the front (11 pending + the new one).
    // 33 taken with 12 pending: left where they are.
    for (const Case& c : {Case{44, 0, 11}, Case{45, 33, 45}}) {
        compactTaken = 0;
        compactAt = 33;
        // One line fewer than the total, because the call to fte_ExecuteCommandLine below adds the
        // last one.
        for (int i = 0; i < c.total - 1; ++i) fte_EnqueueCommand("QCompact");
        int failed = 0;
        fte_ExecuteCommandLine("QCompact", &failed, false);
        EXPECT_EQ(compactRead, c.readAfter) << c.total;
        EXPECT_EQ(compactWrite, c.writeAfter) << c.total;
        EXPECT_EQ(compactTaken, c.total + 1);  // every line ran, the added one too
        expectEmpty();
    }
}

int quietCommand(int, char**, MessageHandler&, bool) { return 0; }

TEST(CommandList, ListedCommandsInReverseOrderWithTheirFlagBits) {
    // Bit 8 puts a command on the list, and bits 1, 2 and 4 come back as flag1, flag2 and flag4.
    // The second definition has 4 without 8 and must therefore not appear.
    QrlCommandDef a("ListTestA", quietCommand, 8 | 1, __FILE__, __LINE__);
    QrlCommandDef hidden("ListTestHidden", quietCommand, 4, __FILE__, __LINE__);
    QrlCommandDef b("ListTestB", quietCommand, 8 | 4 | 2, __FILE__, __LINE__);
    std::vector<FteCommandListEntry> list;
    fte_GetCommandList(list);
    ASSERT_GE(list.size(), 2u);
    EXPECT_STREQ(list[0].name.c_str(), "ListTestB");
    EXPECT_FALSE(list[0].flag1);
    EXPECT_TRUE(list[0].flag2);
    EXPECT_TRUE(list[0].flag4);
    EXPECT_STREQ(list[1].name.c_str(), "ListTestA");
    EXPECT_TRUE(list[1].flag1);
    EXPECT_FALSE(list[1].flag4);
    bool sawRun = false;
    for (const auto& e : list) {
        EXPECT_STRNE(e.name.c_str(), "ListTestHidden");
        if (e.name == "Run") {
            sawRun = true;
            EXPECT_TRUE(e.flag4);
        }
    }
    EXPECT_TRUE(sawRun);
}

TEST(RunCommand, AMissingNetlistFails) {
    int failed = 0;
    ::testing::internal::CaptureStdout();
    fte_ExecuteCommandLine("run /force x.cir", &failed, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "*** ERROR *** Cannot open netlist file 'x.cir'\n");
    EXPECT_EQ(failed, 1);
    // 12 is 8 and 4 together, which agrees with Run being listed with flag4 set. The line above
    // found the command as "run", so case does not matter in a command line.
    EXPECT_EQ(qrl_FindCommand("Run")->flags, 12);
}

TEST(FrontEndLink, IsNeverConnectedAndDropsTexts) {
    EXPECT_FALSE(fte_IsFrontEndConnected());
    fte_SendTextToFrontEnd(JString("dropped"));
    EXPECT_FALSE(fte_IsRunInProgress());
    EXPECT_FALSE(fte_IsRunPaused());
}

}  // namespace
