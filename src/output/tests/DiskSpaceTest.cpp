// The disk-space watch of a data file, with the free space scripted, and the
// data-file name made in a folder.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "output/DiskSpace.h"

namespace fs = std::filesystem;

namespace {

std::deque<int64_t> answers;
int measured = 0;
int64_t scripted(const std::string&) {
    ++measured;
    const int64_t v = answers.empty() ? -1 : answers.front();
    if (!answers.empty()) answers.pop_front();
    return v;
}

// T = 100000 bytes: start need 160000, low-space limit 250000, reserve 110000.
constexpr int64_t T = 100000;

TEST(DiskSpace, StartNeedsOnePointOneTPlusMarginAndGoesLowBelowTwoT) {
    struct Case {
        int64_t free;
        bool starts, low;
    };
    const Case cases[] = {
        {159999, false, false}, {160000, true, true}, {249999, true, true},
        {250000, true, false},  {-1, true, true},  // unknown: started, measured at every point
    };
    for (const Case& c : cases) {
        answers = {c.free};
        DiskSpaceMonitor m("/data/x.raw", T, scripted);
        EXPECT_EQ(m.start(), c.starts) << c.free;
        if (c.starts) {
            EXPECT_EQ(m.lowSpace(), c.low) << c.free;
        }
    }
    // Sizes beyond 32 bits: a buffer of 3 GB needs 3.3 GB + margin.
    const int64_t big = int64_t(3) << 30;
    answers = {11 * big / 10 + 50000 - 1};
    EXPECT_FALSE(DiskSpaceMonitor("/data/x.raw", big, scripted).start());
    answers = {11 * big / 10 + 50000};
    EXPECT_TRUE(DiskSpaceMonitor("/data/x.raw", big, scripted).start());
}

TEST(DiskSpace, PointsLowerTheEstimateAndMeasureOnlyBelowTheReserve) {
    answers = {300000};
    DiskSpaceMonitor m("/data/x.raw", T, scripted);
    ASSERT_TRUE(m.start());
    ASSERT_FALSE(m.lowSpace());
    measured = 0;
    // 300000 - 1.1 x 100000 = 190000, still above the reserve: no measurement.
    EXPECT_TRUE(m.check(100000));
    EXPECT_EQ(m.freeSpace(), 190000);
    EXPECT_EQ(measured, 0);
    // Below the reserve: measured 150000, at least the reserve but under twice it.
    answers = {150000};
    EXPECT_TRUE(m.check(100000));
    EXPECT_EQ(measured, 1);
    EXPECT_TRUE(m.lowSpace());
    // From now on every point measures; unknown counts as enough.
    answers = {-1, 109999};
    EXPECT_TRUE(m.check(8));
    EXPECT_FALSE(m.check(8));
    EXPECT_EQ(measured, 3);

    // In normal mode a measurement under the reserve stops at once, and an
    // unknown one goes on.
    for (const int64_t now : {int64_t(109999), int64_t(-1)}) {
        answers = {300000, now};
        DiskSpaceMonitor n("/data/x.raw", T, scripted);
        ASSERT_TRUE(n.start());
        EXPECT_EQ(n.check(200000), now < 0) << now;
    }
    // No data file name: nothing to watch.
    DiskSpaceMonitor none("", T, scripted);
    measured = 0;
    EXPECT_TRUE(none.start());
    EXPECT_TRUE(none.check(int64_t(1) << 40));
    EXPECT_EQ(measured, 0);
}

TEST(DiskSpace, DataFileNamesSkipWhatCannotBeWrittenAndCreateNothing) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-names-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EQ(simdata_MakeDataFileName("tran1", dir.string()), (dir / "tran1.raw").string());
    EXPECT_TRUE(fs::is_empty(dir)) << "the name check created a file";
    // An existing writeable file is a usable name, and stays as it was.
    std::ofstream(dir / "tran1.raw") << "old results";
    EXPECT_EQ(simdata_MakeDataFileName("tran1", dir.string()), (dir / "tran1.raw").string());
    EXPECT_EQ(fs::file_size(dir / "tran1.raw"), 11u);
    EXPECT_EQ(simdata_MakeDataFileName("op", ""), "./op.raw");
    // What cannot be written as a file is skipped for the next numbered name.
    fs::create_directories(dir / "ac1.raw");
    fs::create_directories(dir / "ac1_1.raw");
    EXPECT_EQ(simdata_MakeDataFileName("ac1", dir.string()), (dir / "ac1_2.raw").string());
    if (::geteuid() != 0) {
        ::chmod((dir / "tran1.raw").c_str(), 0444);
        EXPECT_EQ(simdata_MakeDataFileName("tran1", dir.string()), (dir / "tran1_1.raw").string());
        // A folder that cannot be written gives the plain name untried.
        ::chmod(dir.c_str(), 0555);
        EXPECT_EQ(simdata_MakeDataFileName("tran1", dir.string()), (dir / "tran1.raw").string());
        ::chmod(dir.c_str(), 0755);
    }
    fs::remove_all(dir);
}

}  // namespace
