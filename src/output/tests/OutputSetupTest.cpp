// Setting an analysis output up: the data file a group is attached to (the
// run's, or one named after the group in the temporary data folder), the
// texts of a failed attachment, the swept range the live display gets, a
// vector the sink refuses, further divisions with their commits, and a
// group deleted while its output still writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../tests/support/RawReader.h"
#include "output/AnalysisOutput.h"
#include "output/GroupLifetime.h"
#include "output/tests/TempDataFolder.h"
#include "platform/brismol/Options.h"

namespace fs = std::filesystem;

namespace {

// A sink that remembers the probe notices, the commit bracket and the
// vector specs, and can refuse a vector by name.
class WatchingSink : public LocalVudData {
public:
    using LocalVudData::LocalVudData;
    // Each name is recorded before the refusal can blank it, so the names list still shows what
    // the output asked for. The spec is changed in place, and the base class then receives the
    // blank name in that same slot, with the other specs keeping their indices.
    int createVectors(VudVectorSpec* specs, int n, int* codes) override {
        for (int i = 0; i < n; ++i) {
            names.push_back(specs[i].name);
            references.push_back(specs[i].referenceIndex);
            accepting.push_back(specs[i].acceptExisting);
            if (refuse == specs[i].name) specs[i].name = "";  // the vector library refuses an empty name
        }
        return LocalVudData::createVectors(specs, n, codes);
    }
    // Only logs the bracket and does not call the base class. dataWritten below logs as well, but
    // passes the notice on, so the order in events is the order in which the output made its
    // calls.
    void flush(bool hold) override { events.push_back(hold ? "hold" : "release"); }
    int dataWritten(int index, int64_t bytes) override {
        events.push_back("written " + std::to_string(index) + " " + std::to_string(bytes));
        return LocalVudData::dataWritten(index, bytes);
    }
    int getProbedVectors(std::vector<std::string>&, int& count) override {
        count = 1;
        return 0;
    }
    // Keeps a copy of the info, since the reference need not outlive the call. The tests read last
    // only after checking that ended has gone up.
    int endAnalysis(const ProbeUpdateInfo& info) override {
        last = info;
        ++ended;
        return 0;
    }
    std::string refuse;
    std::vector<std::string> names, events;
    std::vector<int> references, accepting;
    ProbeUpdateInfo last;
    int ended = 0;
};

// The sink of the output opened last: the maker replaces it at each open. Holding a share here
// lets a test read what was recorded even after the output has closed.
std::shared_ptr<WatchingSink> g_sink;

int rangeOf(CktCircuit*, double* start, double* stop, int* logarithmic) {
    *start = 10.0;
    *stop = 1e5;
    *logarithmic = 1;
    return 0;
}
// Fills in all three results before returning non-zero, so a caller that used them without looking
// at the return value would show 3, 4 and logarithmic.
int noRange(CktCircuit*, double* start, double* stop, int* logarithmic) {
    *start = 3.0;
    *stop = 4.0;
    *logarithmic = 1;
    return 5;
}

class OutputSetup : public ::testing::Test {
protected:
    // The folder has to exist before an output opens, since the data file is created in it, and
    // the maker has to be in place by then too, or g_sink would not be the sink in use. The
    // process id in the folder name keeps test processes running side by side apart.
    void SetUp() override {
        vec_ClearCollection();
        dir = fs::path(::testing::TempDir()) / ("halvern-setup-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        useTempFolder(dir.string());
        context.title = "setup";
        context.date = "today";
        simdata_SetVudDataMaker([](std::shared_ptr<VecGroup> group) {
            g_sink = std::make_shared<WatchingSink>(std::move(group));
            return g_sink;
        });
    }
    // A test that stops at a failed ASSERT never reaches its own delete, so outputs are dealt with
    // first, then the groups. The test's share in the sink, and through it in the group, is
    // dropped before the collection is cleared, and the folder goes last.
    void TearDown() override {
        simdata_DeleteAllOutputs();
        simdata_EndRunGroups();
        simdata_SetVudDataMaker(nullptr);
        simdata_SetAnalysisRangeReader(nullptr);
        g_sink.reset();
        vec_ClearCollection();
        // The option is global to the process; without this, a value set by one test would decide
        // what happens to the files of the next.
        sp_ResetOption("VudDataGroupDelete");
        tempFolder.restore();
        fs::remove_all(dir);
    }
    static void useTempFolder(const std::string& folder) { TempDataFolder::use(folder); }
    // The request points at the fixture's records and does not copy them. The count of 4 must
    // match both that array and the value arrays passed to writePoint.
    OutputRequest request(const char* analysis) {
        OutputRequest r;
        r.analysisName = analysis;
        r.records = records;
        r.outputCount = 4;
        r.valueType = 4;
        r.referenceName = "v1";
        return r;
    }
    // An ASSERT cannot be used in a function that returns a value, so a failure is only reported
    // here and null goes back; each caller therefore checks the pointer again. The caller deletes
    // the output.
    AnalysisOutput* open(OutputRequest& r) {
        std::string error;
        AnalysisOutput* out = AnalysisOutput::open(r, context, error);
        EXPECT_TRUE(out) << error;
        return out;
    }
    // Returns whatever was read even when reading failed, which is why the tests check the number
    // of plots before they index into them.
    static std::vector<rawtest::Plot> readBack(const std::string& path) {
        std::vector<rawtest::Plot> plots;
        std::string error;
        EXPECT_TRUE(rawtest::readRawFile(path, plots, error)) << error;
        return plots;
    }
    // v(in) = 1, v(out) = p / 2, i(v1) = -p / 1000 at time p us.
    static void writePoints(AnalysisOutput* out, int from, int to) {
        // The range leaves out its end, so 0 to 3 followed by 3 to 5 gives five points without a
        // gap or a repeat. An ASSERT in here ends only this helper, not the test that called it.
        for (int p = from; p < to; ++p) {
            // The 99 belongs to the record q1#base, which gets no vector in these tests. It would
            // turn up in the file if the values were matched to the wrong columns.
            const double v[4] = {1.0, 0.5 * p, 99.0, -1e-3 * p};
            ASSERT_TRUE(out->writePoint(1e-6 * p, v, nullptr, 4)) << p;
        }
    }

    // Each entry lines up with the value at the same index in writePoint, including the third, for
    // which no vector is created.
    OutputRecord records[4] = {{"in", 0, 2}, {"out", 0, 2}, {"q1#base", 1, 2}, {"v1#branch", 0, 3}};
    fs::path dir;
    TempDataFolder tempFolder;
    OutputRunContext context;
};

TEST_F(OutputSetup, ARunWithoutADataFileWritesEachGroupToAFileNamedAfterIt) {
    OutputRequest tran = request("TRAN");
    AnalysisOutput* out = open(tran);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dataFile(), (dir / "tran1.raw").string());
    writePoints(out, 0, 4);
    ASSERT_TRUE(out->close());
    delete out;
    // A name that cannot be written (here a folder) moves the next group on to "_1".
    fs::create_directories(dir / "dc1.raw");
    OutputRequest dc = request("DC");
    out = open(dc);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dataFile(), (dir / "dc1_1.raw").string());
    writePoints(out, 0, 2);
    ASSERT_TRUE(out->close());
    delete out;

    const auto plots = readBack((dir / "tran1.raw").string());
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points, 4u);
    EXPECT_EQ(plots[0].real("v(out)"), (std::vector<double>{0.0, 0.5, 1.0, 1.5}));
    // Point 0 gives -1e-3 * 0, which is negative zero. It compares equal to plain zero, so the
    // sign is not what is tested.
    EXPECT_EQ(plots[0].real("i(v1)"), (std::vector<double>{-0.0, -1e-3, -2e-3, -3e-3}));
    const auto sweep = readBack((dir / "dc1_1.raw").string());
    ASSERT_EQ(sweep.size(), 1u);
    EXPECT_EQ(sweep[0].fields.at("plotname"), "DC transfer characteristic");
    EXPECT_EQ(sweep[0].points, 2u);
}

TEST_F(OutputSetup, AMadeDataFileGoesWithItsGroupOnlyWhenOnDelete) {
    for (const char* option : {"OnDelete", "Never"}) {
        ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", option));
        OutputRequest r = request("AC");
        AnalysisOutput* out = open(r);
        ASSERT_TRUE(out);
        // File and group name are copied now because both are needed after the output has been
        // deleted.
        const std::string file = out->dataFile();
        const std::string group = out->group().name();
        writePoints(out, 0, 2);
        out->close();
        delete out;
        ASSERT_TRUE(fs::exists(file));
        vec_DestroyGroup(group);
        // The two sides agree in both rounds: with OnDelete the file must be gone, with Never it
        // must still be there. The check before the group was destroyed shows that deleting the
        // output alone leaves the file.
        EXPECT_EQ(fs::exists(file), std::string(option) == "Never") << option;
    }
    // The run's own data file stays, whatever the option says.
    ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", "OnDelete"));
    const std::string path = (dir / "run.raw").string();
    context.dataFile = VecDataFile::create(path);
    OutputRequest r = request("TRAN");
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dataFile(), path);
    out->close();
    const std::string group = out->group().name();
    delete out;
    vec_DestroyGroup(group);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(OutputSetup, AFolderThatCannotTakeTheFileFailsTheOutputWithItsName) {
    // This folder is never created, so opening the file in it has to fail.
    useTempFolder((dir / "missing").string());
    OutputRequest r = request("TRAN");
    std::string error;
    EXPECT_EQ(AnalysisOutput::open(r, context, error), nullptr);
    EXPECT_EQ(error, "The file '" + (dir / "missing" / "tran1.raw").string() + "' could not be opened for write.");
    EXPECT_EQ(r.output, nullptr);
}

TEST_F(OutputSetup, AttachmentCodesGiveTheirTexts) {
    // Codes 2 and 15 work the group name or the file path into their text, while 0 gives no text.
    // 7 and -1 stand for codes without a text of their own, which are reported by number.
    const std::pair<int, std::string> cases[] = {
        {0, ""},
        {1, "Unexpected error initialising simulator output: No group specified."},
        {2, "The group 'tran3' doesn't exist."},
        {11, "Error initialising simulator output: data file write failed, probably due to a full disk."},
        {14, "Unexpected error initialising simulator output: Data file already attached."},
        {15, "The file '/x/tran3.raw' could not be opened for write."},
        {18, "Error initialising simulator output: No response from front end."},
        {19, "Error initialising simulator output: unknown error code."},
        {7, "Unexpected error initialising simulator output: bad error code 7."},
        {-1, "Unexpected error initialising simulator output: bad error code -1."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(simdata_InitialiseErrorText(code, "tran3", "/x/tran3.raw"), text);
}

TEST_F(OutputSetup, TheLiveDisplayGetsTheSweptRange) {
    simdata_SetAnalysisRangeReader(rangeOf);
    OutputRequest r = request("AC");
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rangeStart(), 10.0);
    EXPECT_EQ(out->rangeStop(), 1e5);
    EXPECT_EQ(out->logarithmic(), 1);
    out->close();
    EXPECT_EQ(g_sink->ended, 1);
    EXPECT_EQ(g_sink->last.start, 10.0);
    EXPECT_EQ(g_sink->last.stop, 1e5);
    EXPECT_TRUE(g_sink->last.logarithmic);
    EXPECT_EQ(g_sink->last.baseName, "ac");
    delete out;

    // A range that cannot be read is 0 to 0, linear, whatever the reader left.
    simdata_SetAnalysisRangeReader(noRange);
    OutputRequest again = request("AC");
    out = open(again);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rangeStart(), 0.0);
    EXPECT_EQ(out->rangeStop(), 0.0);
    EXPECT_EQ(out->logarithmic(), 0);
    delete out;
}

TEST_F(OutputSetup, VectorSpecsReferToTheScaleAndARefusedOneIsNotStored) {
    // Replaces the maker from SetUp before the output opens, because the vectors are created
    // during open and the refusal must be set by then.
    simdata_SetVudDataMaker([](std::shared_ptr<VecGroup> group) {
        g_sink = std::make_shared<WatchingSink>(std::move(group));
        g_sink->refuse = "v(out)";
        return g_sink;
    });
    OutputRequest r = request("TRAN");
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(g_sink->names, (std::vector<std::string>{"time", "v(in)", "v(out)", "i(v1)"}));
    // The scale is at index 0 and refers to nothing, hence -1; the others refer to index 0.
    EXPECT_EQ(g_sink->references, (std::vector<int>{-1, 0, 0, 0}));
    // Four buffers (the scale and three vectors) of the common size.
    EXPECT_EQ(out->totalBufferBytes(), 4 * sp_ChooseVecBufferSize(int(out->vectors().size())));
    writePoints(out, 0, 3);
    ASSERT_TRUE(out->close());
    delete out;
    const auto plots = readBack((dir / "tran1.raw").string());
    ASSERT_EQ(plots.size(), 1u);
    // Only the refused vector is missing, and i(v1) after it still has its own values: a refusal
    // must not shift the later columns.
    EXPECT_EQ(plots[0].names, (std::vector<std::string>{"time", "v(in)", "i(v1)"}));
    EXPECT_EQ(plots[0].real("time"), (std::vector<double>{0.0, 1e-6, 2e-6}));
    EXPECT_EQ(plots[0].real("v(in)"), (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(plots[0].real("i(v1)"), (std::vector<double>{-0.0, -1e-3, -2e-3}));
}

TEST_F(OutputSetup, ANewDivisionKeepsEarlierPointsAndCommitsEveryBuffer) {
    OutputRequest r = request("DC");
    r.referenceName = "V1";
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    writePoints(out, 0, 3);
    // Drops what was logged while opening and writing, so that the comparison below sees the new
    // division alone.
    g_sink->events.clear();
    simdata_BeginOutputDivision(out, "V2=1");
    // One notice per buffer (the scale and three vectors) between hold and release.
    const std::vector<std::string> bracket = {"hold",        "written 0 0", "written 1 0",
                                              "written 2 0", "written 3 0", "release"};
    EXPECT_EQ(g_sink->events, bracket);
    writePoints(out, 3, 5);
    ASSERT_TRUE(out->close());
    delete out;
    const auto plots = readBack((dir / "dc1.raw").string());
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].real("v(out)"), (std::vector<double>{0.0, 0.5, 1.0}));
    // Points 3 and 4 give 0.5 * 3 = 1.5 and 0.5 * 4 = 2, so the second plot starts where the first
    // ended.
    EXPECT_EQ(plots[1].real("v(out)"), (std::vector<double>{1.5, 2.0}));
    EXPECT_EQ(plots[1].fields.at("command"), "step V2=1");
}

TEST_F(OutputSetup, AnOutputThatAppendsChoosesTheGroupAndAcceptsItsVectors) {
    OutputRequest r = request("DC");
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(g_sink->accepting, (std::vector<int>{0, 0, 0, 0}));
    writePoints(out, 0, 2);
    out->close();
    const std::string group = out->group().name();
    delete out;

    context.appendGroup = group;
    OutputRequest again = request("DC");
    again.divisionName = "R2=2000";
    out = open(again);
    ASSERT_TRUE(out);
    EXPECT_EQ(vec_GroupNames(), std::vector<std::string>{group});
    EXPECT_EQ(g_sink->groupName(), group);
    EXPECT_EQ(g_sink->accepting, (std::vector<int>{1, 1, 1, 1}));
    // Its first division begins as any later one does: the buffers committed.
    EXPECT_EQ(g_sink->events.front(), "hold");
    EXPECT_EQ(g_sink->events.back(), "release");
    // No data file of its own: it writes on in the group's.
    EXPECT_EQ(out->dataFile(), "");
    writePoints(out, 2, 4);
    out->close();
    delete out;
    const auto plots = readBack((dir / "dc1.raw").string());
    ASSERT_EQ(plots.size(), 2u);
    // Points 2 and 3 of the second output, 0.5 * 2 and 0.5 * 3, as a second plot in the file the
    // first output made.
    EXPECT_EQ(plots[1].real("v(out)"), (std::vector<double>{1.0, 1.5}));
    EXPECT_EQ(plots[1].fields.at("command"), "step R2=2000");
}

TEST_F(OutputSetup, AGroupDeletedUnderAnOutputStopsItsWritingCleanly) {
    OutputRequest r = request("TRAN");
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    writePoints(out, 0, 10);
    ASSERT_TRUE(vec_DestroyGroup(out->group().name()));
    // The sink has no vectors now: the first full block is refused, and the
    // point that needed a new one is not written.
    bool refused = false;
    // The upper bound only ends the loop if no point is ever refused; the check after it then
    // fails.
    for (int p = 10; p < 20000 && !refused; ++p) {
        const double v[4] = {1.0, 0.5 * p, 99.0, -1e-3 * p};
        refused = !out->writePoint(1e-6 * p, v, nullptr, 4);
    }
    EXPECT_TRUE(refused);
    // The result of close is not checked, since writing has already been refused; the test needs
    // only that close and delete still run through without the group.
    out->close();
    delete out;
}

}  // namespace
