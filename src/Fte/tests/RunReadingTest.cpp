// How a run reads its netlist: the run's own lines against the netlist's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/VecStore.h"
#include "platform/brismol/MessageHandler.h"

namespace {

namespace fs = std::filesystem;

NullMessageHandler quiet;
const FteShellServices shell = {
    []() -> MessageHandler& { return quiet; },
    [] { return false; },
    [] { return 0; },
    [] { return false; },
};

// This process's scratch folders: removed after the last test when every
// test passed, kept for a look when one failed.
const fs::path& processScratch() {
    static const fs::path root = fs::path(::testing::TempDir()) / ("halvern-runread-" + std::to_string(::getpid()));
    struct Cleanup : ::testing::Environment {
        void TearDown() override {
            std::error_code ec;
            if (::testing::UnitTest::GetInstance()->failed_test_count() == 0) fs::remove_all(root, ec);
        }
    };
    static const bool registered = (::testing::AddGlobalTestEnvironment(new Cleanup), true);
    (void)registered;
    return root;
}

fs::path scratch(const std::string& name) {
    const fs::path dir = processScratch() / name;
    fs::create_directories(dir);
    return dir;
}

double runOption(const fs::path& netlist, const std::string& switches, const char* option) {
    fte_SetShellServices(&shell);
    int failed = 0;
    fte_ExecuteCommandLine(("Run /nofile /nolist " + switches + " " + netlist.string()).c_str(), &failed, false);
    EXPECT_EQ(failed, 0) << switches;
    double value = -1;
    EXPECT_TRUE(fte_GetRunNumericOption(option, value)) << option;
    return value;
}

TEST(RunReading, TheRunsOptionsComeBeforeTheNetlistsOwn) {
    const fs::path dir = scratch("options");
    const fs::path own = dir / "own.cir";
    std::ofstream(own) << "Own options\nV1 1 0 1\nR1 1 0 1k\n.options reltol=1e-4\n.op\n.end\n";
    const fs::path none = dir / "none.cir";
    std::ofstream(none) << "No options\nV1 1 0 1\nR1 1 0 1k\n.op\n.end\n";

    // The netlist's .OPTIONS is read after the run's, so its value stands.
    EXPECT_DOUBLE_EQ(runOption(own, "/options reltol=0.01", "reltol"), 1e-4);
    // Without one of its own the run's option applies, and the title is
    // still the netlist's first line.
    EXPECT_DOUBLE_EQ(runOption(none, "/options reltol=0.01", "reltol"), 0.01);
    EXPECT_EQ(Simulation::instance().title, "No options");
    Simulation::reset(false);
}

// The read-only values of an instance of the current run (PWR, IN, IP).
std::vector<double> readbacks(const char* instance) {
    FuncArgs args;
    args.addStrings({instance});
    args.addStrings({""});
    args.addStrings({"readback"});
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction("GetInstanceParamValues", args, result, mh), 0);
    std::vector<double> out;
    for (int i = 0; i < result.size(); ++i) out.push_back(sp_ConvertEngToReal(result.stringAt(i)));
    return out;
}

TEST(RunReading, ARelativeDataFileIsFoundBesideTheNetlist) {
    // The run works in another folder (/cd) that holds a file of the same
    // name: the netlist's own ramp (4 V at t = 0) must be read, halved by
    // two equal resistors to 2 V, not the other folder's 8 V.
    const fs::path netlistDir = scratch("data/netlist");
    const fs::path workDir = scratch("data/work");
    std::ofstream(netlistDir / "ramp.txt") << "0 4\n1m 6\n";
    std::ofstream(workDir / "ramp.txt") << "0 8\n1m 6\n";
    const fs::path netlist = netlistDir / "pwl.cir";
    std::ofstream(netlist) << "PWL from a file\nV1 in 0 pwlfile=ramp.txt\nR1 in out 1k\nR2 out 0 1k\n.op\n.end\n";
    fte_SetShellServices(&shell);
    int failed = 0;
    fte_ExecuteCommandLine(("Run /nofile /nolist /cd " + workDir.string() + " " + netlist.string()).c_str(), &failed,
                           false);
    ASSERT_EQ(failed, 0);
    // 2 V across R2 (1k): 4 mW, 2 mA; the other folder's ramp gives 16 mW.
    const std::vector<double> r2 = readbacks("R2");
    ASSERT_EQ(r2.size(), 3u);
    EXPECT_NEAR(r2[0], 4e-3, 1e-9);
    EXPECT_NEAR(r2[2], 2e-3, 1e-9);
    Simulation::reset(false);
}

TEST(RunReading, ABadLaterAnalysisLineStopsTheRunBeforeTheFirstAnalysis) {
    const fs::path dir = scratch("check");
    const fs::path netlist = dir / "two.cir";
    std::ofstream(netlist) << "Two analyses\nV1 1 0 1\nR1 1 0 1k\n.op\n.tran 1n 10n bogus=1\n.end\n";
    const fs::path list = dir / "two.out";
    fte_SetShellServices(&shell);
    int failed = 0;
    fte_ExecuteCommandLine(("Run /nofile /list " + list.string() + " " + netlist.string()).c_str(), &failed, false);
    EXPECT_NE(failed, 0);
    std::ifstream in(list);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Unknown parameter 'bogus' in analysis statement"), std::string::npos) << text;
    // The operating point was not run first.
    EXPECT_EQ(text.find("Analysis statistics"), std::string::npos) << text;
    Simulation::reset(false);
}

}  // namespace
