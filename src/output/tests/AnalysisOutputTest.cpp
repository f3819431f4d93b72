// Analysis outputs written the way an analysis writes them (a request, points,
// a close), read back from the data file by the tests' own raw-file reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "../../../tests/support/RawReader.h"
#include "output/AnalysisOutput.h"

namespace fs = std::filesystem;

namespace {

// Every test starts from an emptied collection and a newly created data file, and the group names
// the tests expect, such as "tran1" and "dc1", count on that. One context serves all the opens of
// a test, so several outputs write their plots to the same file.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        vec_ClearCollection();
        // The process id keeps test programs that run at the same time apart. Tests of one process
        // share the folder name, so TearDown has to remove the folder before the next test.
        dir = fs::path(::testing::TempDir()) / ("halvern-output-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "run.raw").string();
        context.dataFile = VecDataFile::create(path);
        // A fatal failure here makes gtest skip the test body, so no test runs without a data
        // file.
        ASSERT_TRUE(context.dataFile);
        context.title = "divider";
        context.date = "today";
    }
    void TearDown() override {
        // A test that stops at an ASSERT never reaches its own delete. Outputs go first, then the
        // data file they write to, and the folder last.
        simdata_DeleteAllOutputs();
        simdata_EndRunGroups();
        context.dataFile.reset();
        fs::remove_all(dir);
    }

    // A circuit of two nodes, one internal node and one source branch.
    OutputRequest request(const char* analysis, int valueType) {
        // Value type 4 reads back as a real plot and 8 as a complex one. The count of 4 matches
        // both the records and the value arrays the tests pass to writePoint.
        OutputRequest r;
        r.analysisName = analysis;
        r.records = records;
        r.outputCount = 4;
        r.valueType = valueType;
        r.referenceName = "v1";
        return r;
    }

    std::vector<rawtest::Plot> readBack() {
        // The flush lets a test read the file while an output is still open. A failed read is
        // reported but not fatal, since gtest's ASSERT macros cannot be used in a function that
        // returns a value; callers check the number of plots themselves.
        context.dataFile->flush();
        std::vector<rawtest::Plot> plots;
        std::string error;
        EXPECT_TRUE(rawtest::readRawFile(path, plots, error)) << error;
        return plots;
    }

    // The order is that of the values in each point. The second number is 1 just for q1#base,
    // which the plots leave out; the third is 2 for the nodes that read back as voltages and 3 for
    // the branch that reads back as the current i(v1).
    OutputRecord records[4] = {{"in", 0, 2}, {"out", 0, 2}, {"q1#base", 1, 2}, {"v1#branch", 0, 3}};
    fs::path dir;
    std::string path;
    OutputRunContext context;
};

TEST_F(OutputTest, RealPointsReadBackWithScaleNamesAndTypes) {
    OutputRequest r = request("TRAN", 4);
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(r, context, error);
    ASSERT_TRUE(out) << error;
    // Opening also fills in the request: it gets the output's pointer and the name of the group
    // made for it.
    EXPECT_EQ(r.output, out);
    EXPECT_EQ(std::string(r.groupName.c_str()), "tran1");
    for (int p = 0; p < 5; ++p) {
        // The 99.0 belongs to the internal node. If values were matched to columns by position
        // without skipping it, i(v1) would read 99 instead of -1e-3 * p.
        const double v[4] = {1.0, 0.5 * p, 99.0, -1e-3 * p};
        ASSERT_TRUE(out->writePoint(1e-6 * p, v, nullptr, 4));
    }
    ASSERT_TRUE(out->close());
    delete out;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    const rawtest::Plot& plot = plots[0];
    EXPECT_EQ(plot.fields.at("title"), "divider");
    EXPECT_EQ(plot.fields.at("plotname"), "Transient Analysis");
    EXPECT_EQ(plot.fields.at("flags"), "real");
    // The internal node is not saved.
    EXPECT_EQ(plot.names, (std::vector<std::string>{"time", "v(in)", "v(out)", "i(v1)"}));
    EXPECT_EQ(plot.types, (std::vector<std::string>{"time", "voltage", "voltage", "current"}));
    ASSERT_EQ(plot.points, 5u);
    EXPECT_DOUBLE_EQ(plot.real("time")[4], 4e-6);
    EXPECT_DOUBLE_EQ(plot.real("v(out)")[3], 1.5);
    EXPECT_DOUBLE_EQ(plot.real("i(v1)")[2], -2e-3);
}

}  // namespace

// It stands at global scope, between the unnamed namespaces, so that a friend declaration in the
// output's class can name it; inside an unnamed namespace it would be a different type.
struct OutputStampAccess {
    static void set(AnalysisOutput& out, OutputStamp stamp) { out.stamp_ = stamp; }
};

namespace {

TEST_F(OutputTest, ValuesStayFreshWhenThePointStampComesRound) {
    // The stamp that marks a vector computed for this point comes round
    // every 65,535 points: the points across the wrap still carry their own
    // values, not those of the point before.
    OutputRequest r = request("TRAN", 4);
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(r, context, error);
    ASSERT_TRUE(out) << error;
    // Starting two short of the largest stamp lets six points cross the wrap, with no need to
    // write 65,535 of them first.
    OutputStampAccess::set(*out, std::numeric_limits<OutputStamp>::max() - 2);
    for (int p = 0; p < 6; ++p) {
        // All three saved values change at every point, so one left over from the point before
        // shows up as a mismatch.
        const double v[4] = {1.0 + p, 0.5 * p, 99.0, -1e-3 * p};
        ASSERT_TRUE(out->writePoint(1e-6 * p, v, nullptr, 4));
    }
    ASSERT_TRUE(out->close());
    delete out;
    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points, 6u);
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(plots[0].real("v(in)")[size_t(p)], 1.0 + p) << p;
        EXPECT_EQ(plots[0].real("v(out)")[size_t(p)], 0.5 * p) << p;
        EXPECT_EQ(plots[0].real("i(v1)")[size_t(p)], -1e-3 * p) << p;
    }
}

TEST_F(OutputTest, ComplexPointsAndAnOperatingPointShareOneFile) {
    std::string error;
    OutputRequest op = request("DCOP", 4);
    // This flag goes with a group named "op1" and a plot without a scale; the 0.0 passed to
    // writePoint below appears in no column.
    op.operatingPoint = 1;
    AnalysisOutput* opOut = AnalysisOutput::open(op, context, error);
    ASSERT_TRUE(opOut) << error;
    const double bias[4] = {1.0, 0.5, 0.0, -5e-4};
    ASSERT_TRUE(opOut->writePoint(0.0, bias, nullptr, 4));
    opOut->close();
    delete opOut;

    OutputRequest ac = request("AC", 8);
    AnalysisOutput* acOut = AnalysisOutput::open(ac, context, error);
    ASSERT_TRUE(acOut) << error;
    // A complex point takes its real and imaginary parts as two arrays in record order: v(out) is
    // 0.5 - 0.5i and i(v1) is 0 + 1e-4i.
    const double re[4] = {1.0, 0.5, 0.0, 0.0}, im[4] = {0.0, -0.5, 0.0, 1e-4};
    ASSERT_TRUE(acOut->writePoint(159.15, re, im, 4));
    acOut->close();
    delete acOut;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].fields.at("plotname"), "Operating Point");
    EXPECT_EQ(plots[0].names.front(), "v(in)");  // an operating point has no scale
    EXPECT_DOUBLE_EQ(plots[0].real("i(v1)")[0], -5e-4);
    EXPECT_EQ(std::string(op.groupName.c_str()), "op1");
    EXPECT_TRUE(plots[1].complex);
    EXPECT_EQ(plots[1].names.front(), "frequency");
    EXPECT_DOUBLE_EQ(plots[1].real("frequency")[0], 159.15);
    // The scale is passed as one real number, but in a complex plot it is stored as a complex
    // value with a zero imaginary part.
    EXPECT_DOUBLE_EQ(plots[1].imag("frequency")[0], 0.0);
    EXPECT_DOUBLE_EQ(plots[1].imag("v(out)")[0], -0.5);
    EXPECT_DOUBLE_EQ(plots[1].imag("i(v1)")[0], 1e-4);
}

TEST_F(OutputTest, StepsOfOneJobAreDivisionsOfOneGroup) {
    JOB* job = reinterpret_cast<JOB*>(this);  // only its identity is used
    std::string error;
    for (int step = 0; step < 2; ++step) {
        OutputRequest r = request("DC", 4);
        r.job = job;
        r.divisionName = step == 0 ? "r1=1k" : "r1=2k";
        AnalysisOutput* out = AnalysisOutput::open(r, context, error);
        ASSERT_TRUE(out) << error;
        // The shared job is what joins the steps: the second open gets "dc1" again although the
        // first output is already closed and deleted.
        EXPECT_EQ(std::string(r.groupName.c_str()), "dc1");
        for (int p = 0; p < 3; ++p) {
            const double v[4] = {double(p), (step + 1) * 0.1 * p, 0, 0};
            out->writePoint(p, v, nullptr, 4);
        }
        out->close();
        delete out;
    }
    auto group = vec_FindGroup("dc1");
    ASSERT_TRUE(group);
    ASSERT_EQ(group->divisions().size(), 2u);
    std::vector<double> second;
    VecDivision& d = *group->divisions()[1];
    // Both outputs are gone by now, so this read shows that a division's values outlive the output
    // that wrote them.
    ASSERT_TRUE(d.read(d.find("v(out)"), second));
    // The second step writes 2 * 0.1 * p, which gives 0, 0.2 and 0.4. Doubling is exact in binary
    // floating point, so the vectors can be compared without a tolerance.
    EXPECT_EQ(second, (std::vector<double>{0.0, 0.2, 0.4}));

    const auto plots = readBack();
    // In the file each division is a plot of its own. Its scale takes the request's reference
    // name, and the division name appears in the command field.
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].names.front(), "v1");
    EXPECT_EQ(plots[1].fields.at("command"), "step r1=2k");
}

TEST_F(OutputTest, AKeptOutputAppendsOrContinuesInADivisionOfItsOwn) {
    std::string error;
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* tran = AnalysisOutput::open(r, context, error);
    ASSERT_TRUE(tran) << error;
    const double v[4] = {1, 2, 3, 4};
    tran->writePoint(0.0, v, nullptr, 4);
    // Unlike close, finishKeep leaves the output ready to take more points.
    ASSERT_TRUE(tran->finishKeep());
    // Nothing came after it: the extension appends to the same plot.
    tran->writePoint(1.0, v, nullptr, 4);
    ASSERT_TRUE(tran->finishKeep());
    auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].points, 2u);

    OutputRequest op = request("DCOP", 4);
    op.operatingPoint = 1;
    AnalysisOutput* opOut = AnalysisOutput::open(op, context, error);
    ASSERT_TRUE(opOut);
    opOut->writePoint(0.0, v, nullptr, 4);
    opOut->close();
    delete opOut;
    // Another plot follows now: the next points are a division of their own.
    tran->writePoint(2.0, v, nullptr, 4);
    tran->close();
    delete tran;
    plots = readBack();
    // In file order these are the first two transient points, the operating point and the
    // continued transient. The first plot must keep its count of 2, as it can no longer grow once
    // another plot follows it.
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(plots[0].points, 2u);
    EXPECT_EQ(plots[2].fields.at("plotname"), "Transient Analysis");
    EXPECT_EQ(plots[2].fields.at("command"), "step continued");
    EXPECT_DOUBLE_EQ(plots[2].real("time")[0], 2.0);
    EXPECT_EQ(vec_FindGroup("tran1")->divisions().size(), 2u);
}

TEST_F(OutputTest, AFileCutShortStillReadsItsCountedPoints) {
    OutputRequest r = request("TRAN", 4);
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(r, context, error);
    ASSERT_TRUE(out) << error;
    for (int p = 0; p < 2500; ++p) {
        const double v[4] = {1, 1, 0, double(p)};
        out->writePoint(p, v, nullptr, 4);
    }
    // The run has not finished: the header counts what was patched so far.
    auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    // The 452 points after the last patched count are left out until close brings the header up to
    // 2500.
    EXPECT_EQ(plots[0].points, 2048u);
    // Each point stores its own index in i(v1), so the last counted point, at index 2047, must
    // hold 2047.
    EXPECT_DOUBLE_EQ(plots[0].real("i(v1)")[2047], 2047.0);
    out->close();
    delete out;
    plots = readBack();
    EXPECT_EQ(plots[0].points, 2500u);
}

TEST_F(OutputTest, DataFileNameCheckNeverTruncatesAndNamesWhatIsWrong) {
    const std::string existing = (dir / "keep.raw").string();
    std::ofstream(existing) << "old results";
    std::string message;
    EXPECT_TRUE(simdata_CheckDataFileName(existing, message)) << message;
    // "old results" is 11 bytes long; a check that opened the file for truncation would leave 0.
    EXPECT_EQ(fs::file_size(existing), 11u);

    EXPECT_TRUE(simdata_CheckDataFileName((dir / "new.raw").string(), message)) << message;
    // A name that passes the check must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "new.raw"));

    EXPECT_FALSE(simdata_CheckDataFileName((dir / "missing" / "x.raw").string(), message));
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_FALSE(simdata_CheckDataFileName(dir.string(), message));
    EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
}

TEST_F(OutputTest, UnknownFreeSpaceIsNotAFullDisk) {
    EXPECT_EQ(simdata_FreeDiskSpace("/no/such/folder/x.raw"), -1);
    // The -1 for unknown space counts as enough, even for a request of 2^40 bytes, so a failed
    // query does not stop a run.
    EXPECT_TRUE(simdata_EnoughDiskSpace("/no/such/folder/x.raw", int64_t(1) << 40));
    // Sizes beyond 32 bits: no real disk here holds an exabyte.
    EXPECT_FALSE(simdata_EnoughDiskSpace(path, int64_t(1) << 60));
    EXPECT_GT(simdata_FreeDiskSpace(path), 0);
}

TEST_F(OutputTest, GroupsLiveWhileHeld) {
    std::string error;
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = AnalysisOutput::open(r, context, error);
    ASSERT_TRUE(out);
    // This reference is taken while the group is still in the collection. Destroying the group by
    // name ends the lookup, but the attributes and divisions stay readable through the pointer
    // held here.
    std::shared_ptr<VecGroup> held = vec_FindGroup("tran1");
    out->close();
    delete out;
    EXPECT_TRUE(vec_DestroyGroup("tran1"));
    EXPECT_FALSE(vec_FindGroup("tran1"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->stringValue("Analysis"), "TRAN");
    EXPECT_EQ(held->divisions().size(), 1u);
    // The next group of the kind takes the next number, never the destroyed one's.
    OutputRequest again = request("TRAN", 4);
    AnalysisOutput* next = AnalysisOutput::open(again, context, error);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::string(again.groupName.c_str()), "tran2");
    next->close();
    delete next;
}

}  // namespace

#include "output/GroupLifetime.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Options.h"

namespace {

TEST(GroupLifetime, StartAndExitHooksDeleteOnlyWhenTheOptionSaysAndTheFolderIsKnown) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-life-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "halvern-7.tmp";
    std::ofstream(file) << "x";
    // Before InitCli the folder is unknown: nothing goes, whatever the option.
    ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", "onstart"));
    executeAutoFunction("PostInit");
    EXPECT_TRUE(fs::exists(file));

    ::setenv("TMPDIR", dir.c_str(), 1);
    // The folder is taken from TMPDIR when this hook runs, so the variable has to be set before
    // it.
    executeAutoFunction("InitCli");
    EXPECT_EQ(simdata_GetTempDataDir(), dir.string());
    // With the folder now known, the option alone decides: Never keeps the file, and OnStart below
    // removes it on the same hook.
    ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", "Never"));
    executeAutoFunction("PostInit");
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", "OnStart"));
    executeAutoFunction("PostInit");
    EXPECT_FALSE(fs::exists(file));

    std::ofstream(file) << "x";
    // The group gives the exit hook something to clear besides the file, which had to be written
    // again after the OnStart pass removed it.
    vec_MakeGroup("tran", "t");
    ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", "OnClose"));
    executeAutoFunction("ExitCli");
    EXPECT_TRUE(vec_GroupNames().empty());
    EXPECT_FALSE(fs::exists(file));
    // Options and environment variables belong to the whole process, so they are reset for the
    // tests that run after this one.
    sp_SetOption("VudDataGroupDelete", "Never");
    ::unsetenv("TMPDIR");
    fs::remove_all(dir);
}

}  // namespace

namespace {

TEST_F(OutputTest, GroupAttributesNameTheAnalysisAndTheOperatingPointGroup) {
    struct Case {
        const char* opGroup;
        const char* userRunName;
        const char* dcop;  // expected; null: the output's own group
        bool hasUserRunName;
    };
    // With an empty text, DCopGroup falls back to the output's own group, and a null run name
    // reads as an empty string. In the second case "op3" is recorded as given, though this test
    // makes no such group.
    for (const Case& c : {Case{"", nullptr, nullptr, false}, Case{"op3", "corner", "op3", true}}) {
        OutputRequest r = request("AC", 8);
        r.dcopGroupText = c.opGroup;
        r.userRunName = c.userRunName;
        std::string error;
        // The group reference below is used only while this pointer keeps the output alive; each
        // pass closes its output before the pointer deletes it.
        std::unique_ptr<AnalysisOutput> out(AnalysisOutput::open(r, context, error));
        ASSERT_TRUE(out) << error;
        const VecGroup& g = out->group();
        EXPECT_EQ(g.stringValue("Analysis"), "AC");
        EXPECT_EQ(g.stringValue("DCopGroup"), c.dcop ? c.dcop : g.name());
        EXPECT_EQ(g.stringValue("UserRunName"), c.hasUserRunName ? c.userRunName : "");
        out->close();
    }
}

}  // namespace
