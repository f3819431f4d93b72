// Runs that append to an earlier result group: `Run /append <group>` and the
// steps of `Run /sweep start|continue|finish`. Each run's outputs become
// further divisions of the group, written on in the group's own data file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../../tests/support/RawReader.h"
#include "Fte/Fte.h"
#include "Fte/tests/FteTestShell.h"
#include "Fte/Simulation.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

fte_test::Capture& capture = fte_test::capture();
const FteShellServices& shell = fte_test::consoleShell();

// V1 swept over 0, 1, 2 V across R1 over R2: v(out) = V1 * R2 / (R1 + R2).
std::string divider(double r2) {
    // The sweep has three points, at 0, 1 and 2 V. The first line is the netlist's title and is
    // not read as an element.
    return "Divider\nV1 in 0 DC 0\nR1 in out 1k\nR2 out 0 " + std::to_string(r2) + "\n.dc V1 0 2 1\n.end\n";
}

class AppendRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::path(::testing::TempDir()) / ("halvern-append-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&shell);
        capture.said.clear();
        vec_ClearCollection();
        netlist = (dir / "divider.cir").string();
        raw = (dir / "divider.raw").string();
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        // Removed last, after the collection whose groups keep their data in this directory.
        fs::remove_all(dir);
    }
    bool run(const std::string& switches, double r2) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the command reads it. Each run overwrites the netlist, while the raw
        // path stays the same.
        std::ofstream(netlist) << divider(r2);
        int failed = 0;
        fte_ExecuteCommandLine(("Run " + switches + " " + netlist + " " + raw).c_str(), &failed, false);
        return failed == 0;
    }
    // The result points into plots, so the caller must keep that vector alive and unchanged while
    // using it.
    std::vector<const rawtest::Plot*> sweeps(const std::vector<rawtest::Plot>& plots) {
        std::vector<const rawtest::Plot*> out;
        for (const auto& p : plots)
            if (p.fields.at("plotname") == "DC transfer characteristic") out.push_back(&p);
        return out;
    }
    std::vector<rawtest::Plot> readBack() {
        std::vector<rawtest::Plot> plots;
        std::string error;
        EXPECT_TRUE(rawtest::readRawFile(raw, plots, error)) << error;
        return plots;
    }
    fs::path dir;
    std::string netlist, raw;
};

void expectDivider(const rawtest::Plot& p, double r2) {
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(p.real("v(out)").size(), 3u);
    // The index is also the source voltage: for r2 = 3000 the last point is 2 * 3000 / 4000 = 1.5
    // V.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(p.real("v(out)")[i], double(i) * r2 / (1000 + r2), 1e-9) << r2;
}

TEST_F(AppendRun, AppendAddsADivisionToTheGroupAndKeepsItsDataFile) {
    ASSERT_TRUE(run("", 1000)) << capture.said;
    // The name is asked for instead of assumed; only its dc prefix is checked.
    const std::string group = vec_GetCurrentGroup();
    ASSERT_EQ(group.rfind("dc", 0), 0u) << group;
    ASSERT_TRUE(run("/append " + group + " /label R2=3k", 3000)) << capture.said;
    // No new group: the second run is a division of the first one's.
    EXPECT_EQ(vec_GetCurrentGroup(), group);
    std::shared_ptr<VecGroup> g = vec_FindGroup(group);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->divisions().size(), 2u);
    // The label was given as 3k, but the division is named by the plain number.
    EXPECT_EQ(g->divisions()[1]->name(), "R2=3000");
    std::vector<double> out;
    ASSERT_TRUE(g->divisions()[0]->read(g->divisions()[0]->find("v(out)"), out));
    // The first run's data must still be readable after the append: 2 V * 1000 / 2000 = 1 V.
    EXPECT_NEAR(out[2], 1.0, 1e-9);

    // Both runs' sweeps stand in the one data file.
    const auto plots = readBack();
    const auto dc = sweeps(plots);
    ASSERT_EQ(dc.size(), 2u);
    expectDivider(*dc[0], 1000);
    expectDivider(*dc[1], 3000);
    EXPECT_EQ(dc[1]->fields.at("command"), "step R2=3000");
}

TEST_F(AppendRun, SweepStepsContinueTheCurrentGroup) {
    ASSERT_TRUE(run("/sweep start /label R2=1k", 1000)) << capture.said;
    const std::string group = vec_GetCurrentGroup();
    // No group is named here or in the finish step; both go on with the current one, so no other
    // run may come between them.
    ASSERT_TRUE(run("/sweep continue /label R2=2k", 2000)) << capture.said;
    ASSERT_TRUE(run("/sweep finish /label R2=4k", 4000)) << capture.said;
    std::shared_ptr<VecGroup> g = vec_FindGroup(group);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->divisions().size(), 3u);
    const auto plots = readBack();
    const auto dc = sweeps(plots);
    ASSERT_EQ(dc.size(), 3u);
    expectDivider(*dc[0], 1000);
    expectDivider(*dc[1], 2000);
    expectDivider(*dc[2], 4000);
}

TEST_F(AppendRun, AppendingToAGroupThatDoesNotExistFailsTheRun) {
    // SetUp has emptied the collection, so no group of this name can be left from an earlier test.
    EXPECT_FALSE(run("/append nosuch", 1000));
    EXPECT_NE(capture.said.find("The group 'nosuch' doesn't exist."), std::string::npos) << capture.said;
}

}  // namespace
