// The revision a Run command line carries reaches the random variables of
// the run like a .REVISE line of the netlist.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "Fte/tests/FteTestShell.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

class ReviseRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-revise-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&fte_test::consoleShell());
        fte_test::capture().said.clear();
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(ReviseRun, TheRunLinesRevisionCoversTheVariablesItNames) {
    // R2's variable revised to 2 (1k * (1 + 0.2 * 2) = 1.4k), so the case
    // run has one step, R1's: 1.1k over 1.4k gives 1400/2500 = 0.56 V.
    const std::string netlist = fte_test::writeFile(
        dir, "case.cir",
        "case\nV1 in 0 1\nR1 in out {1k*gauss(0.1)}\nR2 out 0 {1k*gauss(0.2)}\n.op sweep case=1\n.end\n");
    ASSERT_TRUE(fte_test::runLine("Run /rev \"*Refdes:R2* 2\" " + netlist)) << fte_test::capture().said;
    const std::string list = fte_test::readFile(dir / "case.out");
    EXPECT_NE(list.find(" 2 | Y | PDF:gauss/Refdes:R2/Inst:Resistor/DevParam:resistance"), std::string::npos) << list;
    EXPECT_NE(list.find("out                           560m"), std::string::npos) << list;
    EXPECT_EQ(list.find("Step: PDF:gauss/Refdes:R2"), std::string::npos) << list;
}

}  // namespace
