// The netlist's script lines in a run: user analyses are queued as engine
// commands in place of the analyses, post-process lines run with " /ne" and
// report into the circuit, and GetMerits gives the deck's merits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Fte/Fte.h"
#include "Fte/tests/FteTestShell.h"
#include "Fte/RunScripts.h"
#include "Fte/Simulation.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/StringList.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

fte_test::Capture& capture = fte_test::capture();

const FteShellServices& shell = fte_test::consoleShell();

// A command that notes its words; "fail" makes it report an error.
std::vector<std::string> recorded;
// Joins the words after the command name with single blanks, so "RecordScript second 2" is noted
// as "second 2". Noting comes before the failure check, so a failing script still shows up in
// recorded.
int recordCommand(int argc, char** argv, MessageHandler& mh, bool) {
    std::string words;
    for (int i = 1; i < argc; ++i) words += (i > 1 ? " " : "") + std::string(argv[i]);
    recorded.push_back(words);
    // rfind from position 0 is a prefix test: "fail now /ne" matches although /ne comes last, and
    // a "fail" further along would not.
    if (words.rfind("fail", 0) == 0) {
        mh.error("script failed: %s", words.c_str());
        return 1;
    }
    return 0;
}
QrlCommandDef recordDef("RecordScript", recordCommand, 8, __FILE__, __LINE__);

class RunScripts : public ::testing::Test {
protected:
    // recorded and the capture outlive the fixture object, which gtest builds anew for each test,
    // so without the clearing a test would see the words of the one before.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-scripts-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&shell);
        capture.said.clear();
        recorded.clear();
    }
    // The current run, the shell services and the vector collection also outlive the fixture; each
    // is put back so that the next test starts without them.
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    std::string deck(const char* name, const std::string& text) { return fte_test::writeFile(dir, name, text); }
    bool run(const std::string& line) { return fte_test::runLine(line); }
    fs::path dir;
};

TEST_F(RunScripts, UserAnalysesRunInNetlistOrderInPlaceOfTheAnalyses) {
    const std::string netlist =
        deck("ua.cir",
             "User analyses\nV1 in 0 1\nR1 in 0 1k\n.eva RecordScript first\n.op\n"
             ".post_process RecordScript not-now\n.user_analysis RecordScript second 2\n.end\n");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    // Queued by the run, run by the same drain after it, post-process lines left out.
    EXPECT_EQ(recorded, (std::vector<std::string>{"first", "second 2"}));
    // The .op did not run: no operating point in a data file.
    std::ifstream raw(dir / "ua.raw");
    // The extra parentheses keep this from being parsed as a function declaration. If no ua.raw
    // was written, the text is empty and satisfies the check too.
    std::string text((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Operating Point"), std::string::npos);
}

TEST_F(RunScripts, PostProcessLinesRunWithNoEchoAndReportIntoTheCircuit) {
    const std::string netlist = deck("pp.cir",
                                     "Post process\nV1 in 0 1\nR1 in 0 1k\n.post_process RecordScript show v(in)\n"
                                     ".post_process RecordScript fail now\n.eva RecordScript ignored\n.end\n");
    RiBuild b = ri_BuildNetlistFile(netlist);
    ASSERT_TRUE(b.ok) << b.messages();
    fte_RunPostProcessScripts(*b.reader, b.deck->circuit(), false);
    EXPECT_TRUE(recorded.empty());  // a run for the front end runs none here
    // Must come after the call with false: recorded is not cleared in between, so scripts run by
    // the first call would show up here as extra entries.
    fte_RunPostProcessScripts(*b.reader, b.deck->circuit(), true);
    EXPECT_EQ(recorded, (std::vector<std::string>{"show v(in) /ne", "fail now /ne"}));
    StringList errors;
    ckt_GetErrors(b.deck->circuit(), errors);
    // One error for two scripts: the "show" script reports nothing, and the failing one's return
    // value of 1 adds no second entry to its message.
    ASSERT_EQ(errors.count, 1);
    EXPECT_NE(std::string(errors.head->text.c_str()).find("script failed: fail now /ne"), std::string::npos);
}

TEST_F(RunScripts, PostProcessLinesRunAfterEachAnalysisOutput) {
    // Two analyses give two entries. The sweep from 0 to 1 in steps of 0.5 has three points yet
    // counts once, so the scripts follow an analysis and not a point.
    const std::string netlist =
        deck("each.cir", "Each\nV1 in 0 1\nR1 in 0 1k\n.post_process RecordScript after\n.op\n.dc V1 0 1 0.5\n.end\n");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    EXPECT_EQ(recorded, (std::vector<std::string>{"after /ne", "after /ne"}));
}

TEST_F(RunScripts, GetMeritsGivesTheDeckMeritsOrNothingWithoutOne) {
    FuncArgs none;
    FuncResult empty;
    // SetUp does not reset the simulation, so the state without a run is made here. The call still
    // answers 0, with an empty result rather than an error.
    Simulation::reset(false);
    EXPECT_EQ(vec_CallFunction("GetMerits", none, empty, capture), 0);
    EXPECT_EQ(empty.size(), 0);
    const std::string netlist =
        deck("m.cir", "Merits\nV1 in 0 1\nR1 in 0 1k\n.merit gain v(in)/2\n.merit peak=max(v(in))\n.op\n.end\n");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    FuncArgs args;
    FuncResult result;
    ASSERT_EQ(vec_CallFunction("GetMerits", args, result, capture), 0);
    ASSERT_EQ(result.size(), 2);
    // A merit written with a blank after its name comes back in the same name=expression form as
    // one written with an equals sign, and the netlist order is kept.
    EXPECT_STREQ(result.stringAt(0), "gain=v(in)/2");
    EXPECT_STREQ(result.stringAt(1), "peak=max(v(in))");
}

TEST_F(RunScripts, EmbeddedFilesOfTheCurrentRunServeScriptsAndModelFiles) {
    FuncArgs noRun;
    noRun.addStrings({"table.txt"});
    FuncResult before;
    ASSERT_EQ(vec_CallFunction("GetEmbeddedFileName", noRun, before, capture), 0);
    ASSERT_EQ(before.size(), 1);
    EXPECT_STREQ(before.stringAt(0), "");  // no run: an empty text

    const std::string netlist = deck("emb.cir",
                                     "Embedded\n.file table.txt\n1 2\n.endf\nV1 in 0 1\nR1 in 0 1k\n"
                                     ".model sm sw load=table.txt\n.model sd sw load=table2.txt\n.op\n.end\n");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    Simulation* sim = &Simulation::instance();
    ASSERT_NE(sim->deck(), nullptr);
    FuncArgs args;
    // Asked for in capitals while the .file line has small letters: the name is matched without
    // regard to case.
    args.addStrings({"TABLE.TXT"});
    FuncResult result;
    ASSERT_EQ(vec_CallFunction("GetEmbeddedFileName", args, result, capture), 0);
    ASSERT_EQ(result.size(), 1);
    const std::string file = result.stringAt(0);
    EXPECT_EQ(file, sim->deck()->getEmbeddedFileName("table.txt"));
    ASSERT_FALSE(file.empty());
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "1 2");
    // A model's load file of that name, read in pass one, is the embedded
    // file; another name is taken beside the netlist.
    EXPECT_EQ(sim->reader()->topModels().find("sm", 0)->headers.front().paramFile, file);
    // This test never writes table2.txt; only the path is compared, which is the netlist's folder
    // plus the name.
    EXPECT_EQ(sim->reader()->topModels().find("sd", 0)->headers.front().paramFile, (dir / "table2.txt").string());
}

}  // namespace
