// The engine commands: Connect's once-only start-up lines, the FPU
// diagnostics' printouts, and the flags every run-control command is listed with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "Fte/Fte.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

namespace {

// What the shell registers in the real engine; here they count their calls.
std::vector<std::string> started;
// The comma operator records the call first and then answers 0, which run() below expects as "did
// not fail".
int optionsInitialised(int, char**, MessageHandler&, bool) { return started.push_back("_OptionsInitialised"), 0; }
int loadModelIndex(int, char**, MessageHandler&, bool) { return started.push_back("LoadModelIndex"), 0; }
// Built during static initialisation, so both commands exist before a test can issue Connect.
QrlCommandDef optionsDef("_OptionsInitialised", optionsInitialised, 8, __FILE__, __LINE__);
QrlCommandDef indexDef("LoadModelIndex", loadModelIndex, 8, __FILE__, __LINE__);

// Runs one command line and returns what it printed to stdout. The capture ends before the check,
// so a failure message can show the output; the check isn't fatal, so the text is still returned.
std::string run(const char* line) {
    ::testing::internal::CaptureStdout();
    int failed = 0;
    fte_ExecuteCommandLine(line, &failed, false);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, 0) << line << out;
    return out;
}

TEST(EngineCommands, ConnectWithInitRunsTheStartUpLinesOnce) {
    // The list is shared by the whole file, so calls recorded earlier must not count here.
    started.clear();
    run("Connect");
    EXPECT_TRUE(started.empty());
    run("Connect /init");
    run("Connect /init");
    // Two /init lines leave one entry per command, and the comparison fixes their order too.
    EXPECT_EQ(started, (std::vector<std::string>{"_OptionsInitialised", "LoadModelIndex"}));
}

TEST(EngineCommands, TestFpShowsTheExtendedMantissaAndTestFpeInfinity) {
    std::istringstream lines(run("_TestFP"));
    std::vector<std::pair<double, double>> rows;
    for (std::string l; std::getline(lines, l);) {
        double delta = 0, result = 0;
        // Every printed line must match this pattern; a blank or extra line ends the test.
        ASSERT_EQ(std::sscanf(l.c_str(), "delta=%lg, result=%lg", &delta, &result), 2) << l;
        rows.emplace_back(delta, result);
    }
    // Delta halves from row to row, so row k holds 2^-k and rows 0 to 66 make 67. Fatal, because
    // rows 63 and 64 are indexed below.
    ASSERT_EQ(rows.size(), 67u);  // delta = 1 down to 2^-66
    EXPECT_EQ(rows.front().first, 1.0);
    // Six printed digits.
    EXPECT_NEAR(rows.back().first, std::ldexp(1.0, -66), 1e-5 * std::ldexp(1.0, -66));
    // An 80-bit long double keeps 2^-63 and loses 2^-64.
    EXPECT_NEAR(rows[63].second, std::ldexp(1.0, -63), 1e-5 * std::ldexp(1.0, -63));
    // Zero prints exactly, so no tolerance is needed here.
    EXPECT_EQ(rows[64].second, 0.0);
    EXPECT_EQ(run("_TestFPE"), "result = inf\n");
}

TEST(EngineCommands, RunControlCommandsAreListedWithTheirFlags) {
    std::vector<FteCommandListEntry> list;
    fte_GetCommandList(list);
    struct Case {
        const char* name;
        bool flag1, flag4;
    };
    const Case cases[] = {
        {"Run", false, true},           {"Resume", false, true},
        {"RestartTran", false, true},   {"Pause", true, false},
        {"Abort", true, false},         {"RunPass2", false, false},
        {"Reset", false, false},        {"VudCD", false, false},
        {"SaveSnapShot", false, false}, {"Listing", false, false},
        {"SaveRhs", false, false},      {"WriteImportedModels", false, false},
        {"Connect", false, false},      {"ShowSimulatorWindow", false, false},
        {"_TestFP", false, false},      {"_TestFPE", false, false},
        {"SimulatorFpe", false, false}, {"CheckDevices", false, false},
    };
    // Only the commands in the table are looked up; others in the list are ignored.
    for (const Case& c : cases) {
        const FteCommandListEntry* found = nullptr;
        // Names match without regard to case, and with duplicates the last entry wins.
        for (const FteCommandListEntry& e : list)
            if (strcasecmp(e.name.c_str(), c.name) == 0) found = &e;
        // Fatal, since the entry is dereferenced next.
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->flag1, c.flag1) << c.name;
        // No column in the table: flag2 must be clear for every command in it.
        EXPECT_FALSE(found->flag2) << c.name;
        EXPECT_EQ(found->flag4, c.flag4) << c.name;
    }
}

}  // namespace
