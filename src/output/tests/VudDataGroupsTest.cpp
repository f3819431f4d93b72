// The in-process sink's group operations: making and choosing a group,
// attaching its data file, creating its vectors with their codes, string
// and alias vectors, and what the sink does when the group is deleted
// under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "output/VudData.h"
#include "platform/brismol/Options.h"

namespace fs = std::filesystem;

namespace {

// Fixture for tests that make groups through sinks. The groups sit in a collection outside the
// sinks, reached by name through the vec_ functions, so they outlast a sink and have to be cleared
// around each test. The folder name carries the process id, which keeps test processes running
// side by side out of each other's files.
class SinkGroups : public ::testing::Test {
protected:
    void SetUp() override {
        // CreateVectorsNeedsAGroupAndRunsOnce expects the name "tran1", so no group of an earlier
        // test may be left over.
        vec_ClearCollection();
        dir = fs::path(::testing::TempDir()) / ("halvern-sinkgroups-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Groups go before the folder, since they may still hold data files in it. The options are
        // reset because tests set them outside any sink, where the next test would see them.
        vec_ClearCollection();
        sp_ResetOption("VudDataGroupDelete");
        sp_ResetOption("TotalVectorBufferSize");
        fs::remove_all(dir);
    }
    // A data spec of the batch, referring to spec 0 (the scale) unless it is that.
    static VudVectorSpec data(const char* name, int reference = 0) {
        VudVectorSpec s;
        s.name = name;
        s.physType = PhysVoltage;
        s.referenceIndex = reference;
        // Must not be 0: a spec without a buffer is refused, as PerVectorCodesOfABatch shows.
        s.bufferSize = 64;
        return s;
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(SinkGroups, CreateVectorsNeedsAGroupAndRunsOnce) {
    LocalVudData sink;
    VudVectorSpec specs[] = {data("time", -1), data("v(a)")};
    int codes[2] = {0, 0};
    // A call refused for want of a group does not use up the single creation: the same specs
    // succeed once the group is made.
    EXPECT_EQ(sink.createVectors(specs, 2, codes), SinkNoGroup);
    EXPECT_FALSE(sink.hasVectors());
    EXPECT_EQ(sink.dataWritten(0, 8), SinkBadIndex);

    std::string created;
    ASSERT_EQ(sink.makeGroup("title", "tran", 7, created), SinkOk);
    EXPECT_EQ(created, "tran1");
    EXPECT_EQ(sink.groupName(), "tran1");
    EXPECT_EQ(sink.createVectors(specs, 2, codes), SinkOk);
    EXPECT_TRUE(sink.hasVectors());
    EXPECT_EQ(sink.dataWritten(1, 8), SinkOk);
    // Two specs give the indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(sink.dataWritten(2, 8), SinkBadIndex);
    // The same sink asking twice is refused as a whole. Another sink asking for the same names
    // gets a code per vector instead, SinkVectorExists.
    EXPECT_EQ(sink.createVectors(specs, 2, codes), SinkVectorsMade);

    // A string or alias spec is not a data vector: nothing is created.
    LocalVudData other;
    ASSERT_EQ(other.makeGroup("title", "dc", 7, created), SinkOk);
    VudVectorSpec mixed[] = {data("v(b)", -1), data("note", -1)};
    mixed[1].kind = VudString;
    // One spec of the wrong kind refuses the whole batch, the valid v(b) included, whereas an
    // unnamed spec costs only itself.
    EXPECT_EQ(other.createVectors(mixed, 2, codes), SinkWrongKind);
    EXPECT_FALSE(other.hasVectors());
}

// Compares the answer for the batch with the codes for its specs. A refused spec does not stop
// those after it: {0, 6, 0} means that the first and third were made. The table writes 6 and 7 as
// plain numbers, so renumbering the sink's codes breaks this test.
TEST_F(SinkGroups, PerVectorCodesOfABatch) {
    // Codes start at 77, so that a spec that creates nothing shows as untouched.
    struct Case {
        const char* what;
        std::vector<VudVectorSpec> specs;
        int answer;
        std::vector<int> codes;
    };
    VudVectorSpec unnamed = data("");
    VudVectorSpec noBuffer = data("v(b)");
    noBuffer.bufferSize = 0;
    VudVectorSpec loneReference = data("x", -1);
    // Creates no vector and leaves its code alone, yet does not count as a failure: the batch
    // still answers SinkOk.
    loneReference.ownReference = 1;
    const Case cases[] = {
        {"all made", {data("time", -1), data("v(a)"), data("v(b)")}, SinkOk, {0, 0, 0}},
        {"second unnamed", {data("time", -1), unnamed, data("v(b)")}, SinkNotAllCreated, {0, 6, 0}},
        {"second without buffer", {data("time", -1), noBuffer, data("v(c)")}, SinkNotAllCreated, {0, 7, 0}},
        {"a lone own reference", {data("time", -1), loneReference, data("v(a)")}, SinkOk, {0, 77, 0}},
    };
    for (const Case& c : cases) {
        LocalVudData sink;
        std::string created;
        sink.makeGroup("t", "tran", 1, created);
        std::vector<VudVectorSpec> specs = c.specs;
        std::vector<int> codes(specs.size(), 77);
        EXPECT_EQ(sink.createVectors(specs.data(), int(specs.size()), codes.data()), c.answer) << c.what;
        EXPECT_EQ(codes, c.codes) << c.what;
    }
}

TEST_F(SinkGroups, ExistingVectorsOfAGroupAndAGroupThatIsGone) {
    // A first sink writes a division with v(a) into the group.
    LocalVudData first;
    std::string group;
    first.makeGroup("t", "dc", 1, group);
    ASSERT_EQ(first.initialiseGroup(file("dc.raw"), DataFileOfRun), SinkOk);
    VudVectorSpec specs[] = {data("sweep", -1), data("v(a)")};
    int codes[2] = {0, 0};
    ASSERT_EQ(first.createVectors(specs, 2, codes), SinkOk);
    ASSERT_EQ(first.addGroupDivision(""), SinkOk);
    ASSERT_TRUE(first.division());

    // Writing into it again: the existing vector is refused unless accepted.
    LocalVudData refusing, accepting;
    // Joins the existing group by name instead of making one, which is how a second sink comes to
    // meet vectors already there.
    refusing.setGroup(group);
    int refused[2] = {0, 0};
    EXPECT_EQ(refusing.createVectors(specs, 2, refused), SinkNotAllCreated);
    EXPECT_EQ(refused[0], SinkVectorExists);
    EXPECT_EQ(refused[1], SinkVectorExists);
    accepting.setGroup(group);
    VudVectorSpec accepted[] = {specs[0], specs[1]};
    // Acceptance is asked for spec by spec, so both need the flag for the batch to answer SinkOk.
    accepted[0].acceptExisting = accepted[1].acceptExisting = 1;
    int codesAccepted[2] = {77, 77};
    EXPECT_EQ(accepting.createVectors(accepted, 2, codesAccepted), SinkOk);
    EXPECT_EQ(codesAccepted[0], SinkOk);
    EXPECT_EQ(codesAccepted[1], SinkOk);

    // A group that does not exist stops the batch at its first spec.
    LocalVudData missing;
    // Choosing a group does not check that it exists. The error comes from the first call that
    // uses the group.
    EXPECT_EQ(missing.setGroup("nosuch"), SinkOk);
    int stopped[2] = {77, 77};
    EXPECT_EQ(missing.createVectors(specs, 2, stopped), SinkGroupMissing);
    // The first code changes from 77 to SinkOk although the group is missing, so a code alone does
    // not prove that a vector was made; the batch's answer has to be read too. The second code
    // stays 77 because that spec is never reached.
    EXPECT_EQ(stopped[0], SinkOk);
    EXPECT_EQ(stopped[1], 77);
    EXPECT_EQ(missing.initialiseGroup(file("x.raw"), DataFileMade), SinkGroupMissing);
    // The group is looked up before the file is opened, so a failed call leaves no stray file.
    EXPECT_FALSE(fs::exists(file("x.raw")));
}

TEST_F(SinkGroups, InitialiseGroupCodes) {
    LocalVudData none;
    EXPECT_EQ(none.initialiseGroup(file("a.raw"), DataFileMade), SinkNoGroup);

    LocalVudData sink;
    std::string group;
    sink.makeGroup("t", "op", 1, group);
    // A folder that does not exist: the file cannot be opened for write.
    EXPECT_EQ(sink.initialiseGroup(file("missing/op1.raw"), DataFileMade), SinkCannotOpen);
    // The failed open above attached nothing, so the same sink may try again with another path.
    ASSERT_EQ(sink.initialiseGroup(file("op1.raw"), DataFileMade), SinkOk);
    EXPECT_TRUE(fs::exists(file("op1.raw")));
    // A group takes one data file. Even the path it already has is refused, and a different path
    // is refused before that file is created.
    EXPECT_EQ(sink.initialiseGroup(file("op1.raw"), DataFileMade), SinkAttached);
    EXPECT_EQ(sink.initialiseGroup(file("other.raw"), DataFileOfRun), SinkAttached);
    EXPECT_FALSE(fs::exists(file("other.raw")));

    // Two groups of one run share the run's open data file: one plot after another.
    LocalVudData second;
    second.makeGroup("t", "tran", 1, group);
    ASSERT_EQ(second.initialiseGroup(file("op1.raw"), DataFileOfRun), SinkOk);
    // Compares the file objects, not the paths: both groups must write through one open file. The
    // first group is asked for through its sink because `group` now holds the second name.
    EXPECT_EQ(vec_FindGroup(group)->dataFile(), vec_FindGroup(sink.groupName())->dataFile());
}

// The file is deleted in two cases: DataFileMade with the option "OnDelete" in any letter case, or
// DataFileAlwaysDeleted, even under "Never". A DataFileOfRun file stays even under "OnDelete", as
// other groups may be writing to it.
TEST_F(SinkGroups, TheDataFileGoesWithTheGroupOnlyWhenMadeAndAskedTo) {
    struct Case {
        const char* option;
        int mode;
        bool deleted;
    };
    const Case cases[] = {
        {"OnDelete", DataFileMade, true},   {"ondelete", DataFileMade, true}, {"ONDELETE", DataFileMade, true},
        {"OnClose", DataFileMade, false},   {"Never", DataFileMade, false},   {"", DataFileMade, false},
        {"OnDelete", DataFileOfRun, false}, {"Never", DataFileOfRun, false},  {"Never", DataFileAlwaysDeleted, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(sp_SetOption("VudDataGroupDelete", c.option));
        LocalVudData sink;
        std::string group;
        sink.makeGroup("t", "ac", 1, group);
        // Each case has its own file (data1.raw, data2.raw and so on), so one kept by an earlier
        // case cannot sway the existence checks.
        const std::string path = file(("data" + std::to_string(++n) + ".raw").c_str());
        ASSERT_EQ(sink.initialiseGroup(path, c.mode), SinkOk);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(vec_FindGroup(group)->deletesDataFile(), c.deleted) << c.option << " " << c.mode;
        ASSERT_TRUE(vec_DestroyGroup(group));
        EXPECT_EQ(fs::exists(path), !c.deleted) << c.option << " " << c.mode;
    }
}

TEST_F(SinkGroups, AGroupDeletedUnderASinkDropsItsVectors) {
    // Held by pointer so that the test can end the sink before the group, further down.
    auto sink = std::make_unique<LocalVudData>();
    std::string group;
    sink->makeGroup("t", "tran", 1, group);
    ASSERT_EQ(sink->initialiseGroup(file("tran1.raw"), DataFileOfRun), SinkOk);
    VudVectorSpec specs[] = {data("time", -1), data("v(a)")};
    int codes[2] = {0, 0};
    ASSERT_EQ(sink->createVectors(specs, 2, codes), SinkOk);
    // The group's delete notice carries the sink's address, which is how the deletion reaches the
    // sink.
    EXPECT_EQ(vec_DeleteNotifyData(group), sink.get());
    SharedBlockToken ring(64, 4);
    ASSERT_EQ(sink->setSharedBlock(ring.id()), SinkOk);
    // Succeeds while the group lives, so the SinkBadIndex for the same call below is due to the
    // deletion.
    EXPECT_EQ(sink->finishVector(1), SinkOk);

    ASSERT_TRUE(vec_DestroyGroup(group));
    EXPECT_FALSE(sink->hasVectors());
    EXPECT_EQ(sink->vectorCount(), 2);  // the count is kept
    EXPECT_EQ(sink->dataWritten(0, 8), SinkBadIndex);
    EXPECT_EQ(sink->finishVector(1), SinkBadIndex);
    uint8_t* block = nullptr;
    int64_t id = -1;
    // Gets an id that the ring really handed out, so that the refusal below concerns the vector
    // index and not an invented block.
    ASSERT_EQ(ring.get()->alloc(&block, &id), 0);
    ring.get()->release(id);
    EXPECT_EQ(sink->addSharedBlock(0, id, 8), SinkBadIndex);

    // Vectors may be created again, for a new group.
    sink->makeGroup("t", "tran", 2, group);
    // The rule of one creation lasts only as long as the vectors do: after the deletion this does
    // not answer SinkVectorsMade.
    EXPECT_EQ(sink->createVectors(specs, 2, codes), SinkOk);
    EXPECT_EQ(sink->dataWritten(0, 8), SinkOk);

    // A sink gone first leaves no notice behind: the group's deletion reaches nobody.
    sink.reset();
    // An address left here would make the deletion on the next line call into a destroyed sink.
    EXPECT_EQ(vec_DeleteNotifyData(group), nullptr);
    EXPECT_TRUE(vec_DestroyGroup(group));
}

// A group holds one notice at a time, and creating vectors takes it over: it names `earlier`
// first, then `later`. A sink that goes may therefore withdraw only a notice that is still its
// own; otherwise `later` would not hear of the deletion and would go on reporting vectors.
TEST_F(SinkGroups, ALaterSinkOfTheGroupKeepsItsNoticeWhenAnEarlierOneGoes) {
    auto earlier = std::make_unique<LocalVudData>();
    std::string group;
    earlier->makeGroup("t", "dc", 1, group);
    VudVectorSpec specs[] = {data("sweep", -1), data("v(a)")};
    int codes[2] = {0, 0};
    ASSERT_EQ(earlier->createVectors(specs, 2, codes), SinkOk);
    LocalVudData later;
    later.setGroup(group);
    specs[0].acceptExisting = specs[1].acceptExisting = 1;
    ASSERT_EQ(later.createVectors(specs, 2, codes), SinkOk);
    earlier.reset();
    EXPECT_EQ(vec_DeleteNotifyData(group), &later);
    vec_DestroyGroup(group);
    EXPECT_FALSE(later.hasVectors());
}

TEST_F(SinkGroups, StringAndAliasVectorsAndBufferSizes) {
    LocalVudData sink;
    VudVectorSpec text;
    text.name = "Analysis";
    text.text = "TRAN";
    text.kind = VudString;
    EXPECT_EQ(sink.makeStringOrAlias(&text), SinkNoGroup);
    std::string group;
    sink.makeGroup("t", "tran", 1, group);
    EXPECT_EQ(sink.makeStringOrAlias(&text), SinkOk);
    // Names are found whatever their case: stored as "Analysis", looked up as "analysis".
    EXPECT_EQ(vec_FindGroup(group)->stringValue("analysis"), "TRAN");
    VudVectorSpec alias = text;
    alias.name = "R1#n";
    alias.text = "-:R1#p";
    alias.kind = VudAlias;
    EXPECT_EQ(sink.makeStringOrAlias(&alias), SinkOk);
    EXPECT_EQ(vec_FindGroup(group)->aliasExpression("r1#n"), "-:R1#p");
    VudVectorSpec real = text;
    real.kind = VudReal;
    // The converse of createVectors, which refuses string and alias specs.
    EXPECT_EQ(sink.makeStringOrAlias(&real), SinkWrongKind);

    ASSERT_TRUE(sp_SetOption("TotalVectorBufferSize", "1000.9"));
    BufferSizes sizes;
    EXPECT_EQ(sink.getBufferSizes(sizes), SinkOk);
    EXPECT_EQ(sizes.maximum, sp_GetIntOption("MaxVectorBufferSize"));
    // The fraction is cut off, not rounded: "1000.9" gives 1000.
    EXPECT_EQ(sizes.total, 1000);
}

}  // namespace

TEST_F(SinkGroups, EveryStepListsTheVectorsCreatedFromOneHeldList) {
    // A stepped run of a large circuit begins a division per step: each
    // lists the created vectors (a refused one left out), and the list is
    // held once for all of them, not copied per step.
    LocalVudData sink;
    std::string group;
    sink.makeGroup("t", "dc", 1, group);
    ASSERT_EQ(sink.initialiseGroup(file("steps.raw"), DataFileOfRun), SinkOk);
    // The unnamed spec sits in the middle so that the list has to close up: v(b) is spec 2 but
    // variable 1.
    VudVectorSpec specs[] = {data("sweep", -1), data(""), data("v(b)")};
    specs[0].physType = PhysNone;
    int codes[3] = {0, 0, 0};
    ASSERT_EQ(sink.createVectors(specs, 3, codes), SinkNotAllCreated);
    EXPECT_EQ(codes[1], SinkVectorUnnamed);
    for (const char* step : {"r=1", "r=2", "r=3"}) ASSERT_EQ(sink.addGroupDivision(step), SinkOk);
    const auto& divisions = sink.group().divisions();
    ASSERT_EQ(divisions.size(), 3u);
    for (const auto& d : divisions) {
        ASSERT_EQ(d->variables().size(), 2u) << d->name();
        EXPECT_EQ(d->variables()[0].name, "sweep");
        EXPECT_EQ(d->variables()[0].type, VecType::NoType);
        EXPECT_EQ(d->variables()[1].name, "v(b)");
        EXPECT_EQ(d->variables()[1].type, VecType::Voltage);
        EXPECT_EQ(d->sharedVariables().get(), divisions[0]->sharedVariables().get()) << d->name();
    }
    // Each step's plot names them in its header.
    sink.group().dataFile()->flush();
    std::ifstream in(file("steps.raw"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t headers = 0;
    // Each search resumes one character past the last match, so the count reaches 3 only if every
    // step wrote its own header.
    for (size_t at = 0;
         (at = text.find("Variables:\n\t0\tsweep\tnotype\n\t1\tv(b)\tvoltage\n", at)) != std::string::npos; ++at)
        ++headers;
    EXPECT_EQ(headers, 3u);
}

TEST_F(SinkGroups, TheListOfferedForABatchIsKeptOnlyWhenEverySpecBecomesItsColumn) {
    // The output offers the list its specs' names come from; the sink keeps
    // it as the divisions' list when every spec is created as listed, and
    // otherwise lists the vectors it made, the offer going with the batch.
    struct Case {
        const char* what;
        std::vector<VecVariable> offered;
        const char* second;  // the second spec's name
        bool kept;
        std::vector<std::string> listed;
    } cases[] = {
        {"every spec as listed", {{"time", VecType::Time}, {"v(a)", VecType::Voltage}}, "v(a)", true, {"time", "v(a)"}},
        {"a spec refused", {{"time", VecType::Time}, {"", VecType::Voltage}}, "", false, {"time"}},
        {"a name not the list's", {{"time", VecType::Time}, {"v(a)", VecType::Voltage}}, "v(z)", false, {"time", "v(z)"}},
        {"a type not the list's", {{"time", VecType::Time}, {"v(a)", VecType::Current}}, "v(a)", false, {"time", "v(a)"}},
        {"a list of another length", {{"time", VecType::Time}}, "v(a)", false, {"time", "v(a)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the last case's group, and with it its hold on offer.raw, which the next case
        // opens again.
        vec_ClearCollection();
        LocalVudData sink;
        std::string group;
        sink.makeGroup("t", "tran", 1, group);
        ASSERT_EQ(sink.initialiseGroup(file("offer.raw"), DataFileOfRun), SinkOk);
        // The test keeps this handle to the end of the case, so the address compared below still
        // belongs to the offered list.
        VecVariableList offered = vec_VariableList(c.offered);
        VudVectorSpec specs[] = {data("time", -1), data(c.second)};
        specs[0].physType = PhysTime;
        int codes[2] = {0, 0};
        // The offer has to come before the batch it describes.
        sink.offerVariables(offered);
        // The answer is not checked, as it differs by case: the refused spec makes it
        // SinkNotAllCreated.
        sink.createVectors(specs, 2, codes);
        ASSERT_EQ(sink.addGroupDivision(""), SinkOk);
        const VecDivision& d = *sink.group().divisions().back();
        EXPECT_EQ(d.sharedVariables().get() == offered.get(), c.kept);
        ASSERT_EQ(d.variables().size(), c.listed.size());
        for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_EQ(d.variables()[i].name, c.listed[i]) << i;
        EXPECT_EQ(d.variables()[0].type, VecType::Time);
    }
}
