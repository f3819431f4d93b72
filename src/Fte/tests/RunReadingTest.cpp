// How a run reads its netlist: the run's own lines against the netlist's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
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

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-runread-" + std::to_string(::getpid())) / name;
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
    EXPECT_EQ(Simulation::current()->title, "No options");
    Simulation::reset(false);
}

}  // namespace
