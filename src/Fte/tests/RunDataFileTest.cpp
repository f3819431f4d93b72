// Where a run's results go: the data file it names, or, for `Run /nofile`,
// one file per result group named after the group in the temporary data
// folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "../../../tests/support/RawReader.h"
#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "Fte/tests/FteTestShell.h"
#include "output/AnalysisOutput.h"
#include "output/GroupLifetime.h"
#include "output/tests/TempDataFolder.h"
#include "platform/brismol/Options.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

fte_test::Capture& capture = fte_test::capture();
const FteShellServices& shell = fte_test::consoleShell();

class RunDataFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-rundata-" + std::to_string(::getpid()));
        fs::create_directories(dir / "temp");
        fte_SetShellServices(&shell);
        capture.said.clear();
        vec_ClearCollection();
        TempDataFolder::use((dir / "temp").string());
        netlist = (dir / "divider.cir").string();
        // V1 swept over 0, 1, 2 V across R1 over R2: v(out) = V1 / 2.
        std::ofstream(netlist) << "Divider\nV1 in 0 DC 0\nR1 in out 1k\nR2 out 0 1k\n.dc V1 0 2 1\n.op\n.end\n";
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        tempFolder.restore();
        fs::remove_all(dir);
    }
    bool run(const std::string& line) { return fte_test::runLine(line); }
    static std::vector<rawtest::Plot> readBack(const fs::path& path) {
        std::vector<rawtest::Plot> plots;
        std::string error;
        EXPECT_TRUE(rawtest::readRawFile(path.string(), plots, error)) << error;
        return plots;
    }
    fs::path dir;
    std::string netlist;
    TempDataFolder tempFolder;
};

TEST_F(RunDataFile, NoFileWritesEachGroupToItsOwnFileInTheTemporaryFolder) {
    ASSERT_TRUE(run("Run /nofile /nolist " + netlist)) << capture.said;
    EXPECT_FALSE(fs::exists(dir / "divider.raw"));
    const auto sweep = readBack(dir / "temp" / "dc1.raw");
    ASSERT_EQ(sweep.size(), 1u);
    EXPECT_EQ(sweep[0].real("v(out)"), (std::vector<double>{0.0, 0.5, 1.0}));
    const auto op = readBack(dir / "temp" / "op1.raw");
    ASSERT_EQ(op.size(), 1u);
    EXPECT_EQ(op[0].fields.at("plotname"), "Operating Point");
    ASSERT_EQ(op[0].points, 1u);
    EXPECT_EQ(op[0].real("v(out)"), (std::vector<double>{0.0}));
}

TEST_F(RunDataFile, ANamedDataFileHoldsEveryGroupAndNoneIsMadeInTheTemporaryFolder) {
    ASSERT_TRUE(run("Run /nolist " + netlist)) << capture.said;
    const auto plots = readBack(dir / "divider.raw");
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].fields.at("plotname"), "DC transfer characteristic");
    EXPECT_EQ(plots[1].fields.at("plotname"), "Operating Point");
    EXPECT_TRUE(fs::is_empty(dir / "temp"));
}

// The live display's last notice of each output of a run.
class FinalNotice : public LocalVudData {
public:
    using LocalVudData::LocalVudData;
    int endAnalysis(const ProbeUpdateInfo& info) override {
        notices.push_back(info);
        return 0;
    }
    static std::vector<ProbeUpdateInfo> notices;
};
std::vector<ProbeUpdateInfo> FinalNotice::notices;

TEST_F(RunDataFile, EachOutputOfARunKnowsItsSweptRange) {
    FinalNotice::notices.clear();
    simdata_SetVudDataMaker(
        [](std::shared_ptr<VecGroup> group) { return std::make_shared<FinalNotice>(std::move(group)); });
    std::ofstream(netlist) << "Ranges\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nC1 out 0 1u\n"
                              ".ac dec 5 10 100k\n.dc V1 -1 2 0.5\n.tran 10u 1m 0.2m\n.end\n";
    const bool ran = run("Run /nolist " + netlist);
    simdata_SetVudDataMaker(nullptr);
    ASSERT_TRUE(ran) << capture.said;
    // The transient's output stays open for a later restart until the run goes.
    Simulation::reset(false);
    std::vector<std::tuple<std::string, double, double, bool>> seen;
    for (const ProbeUpdateInfo& i : FinalNotice::notices) seen.emplace_back(i.baseName, i.start, i.stop, i.logarithmic);
    const std::vector<std::tuple<std::string, double, double, bool>> expected = {
        {"ac", 10.0, 1e5, true}, {"dc", -1.0, 2.0, false}, {"tran", 0.2e-3, 1e-3, false}};
    EXPECT_EQ(seen, expected);
}

}  // namespace

TEST_F(RunDataFile, ResultBuffersThatCannotBeMadeFailTheAnalysisWithTheReason) {
    // Blocks of 1 GiB, two per saved vector: some 10 GiB for the divider's
    // ring, under an address-space limit 1 GiB above what the process has.
    // The ring is refused, and the run says why instead of failing mute.
    ASSERT_TRUE(sp_SetOption("MaxVectorBufferSize", "1073741824"));
    ASSERT_TRUE(sp_SetOption("TotalVectorBufferSize", "1e15"));
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &low), 0);
    const bool ok = run("Run /nolist " + netlist);
    ::setrlimit(RLIMIT_AS, &saved);
    sp_ResetOption("MaxVectorBufferSize");
    sp_ResetOption("TotalVectorBufferSize");
    EXPECT_FALSE(ok);
    EXPECT_NE(capture.said.find("The result buffers could not be made: Cannot allocate memory"), std::string::npos)
        << capture.said;
}
