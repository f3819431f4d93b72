// Runs of small netlists through the Run command and the run-control
// commands, as the shell runs them: what ends in the files, what is said,
// and that no command deletes a run under its own running analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/tests/FteTestShell.h"
#include "../../../tests/support/RawReader.h"
#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "Fte/JobParams.h"
#include "Fte/Simulation.h"
#include "Ri/NetlistReader.h"
#include "output/ResultsPrintout.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Options.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/VecReports.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

// This is a reference to the one capture object that fte_test keeps, not a handler of its own.
// What the commands report gathers in capture.said, so a test that checks one command's words
// clears said first, or it may match text left by an earlier command.
fte_test::Capture& capture = fte_test::capture();

// Commands the fake status dialog's event pass runs in the middle of an analysis.
std::vector<std::string> duringAnalysis;
// The shell's second service answers with this flag. The tests that act in the middle of an
// analysis set it before the run, and those that want the next command to run undisturbed set it
// back to false.
bool dialog = false;
std::string collectionSeen;
// This runs inside an analysis, on the engine's own call stack, so a queued command meets a run
// that is still going. It notes the collection open at that moment. The result of each command is
// dropped here, so the tests judge a refusal by the text in capture.said and by what state is
// left.
int eventPass() {
    collectionSeen = vec_GetCollection();
    std::vector<std::string> lines;
    // The swap empties the shared list before the first command runs. A later event pass, or one
    // reached from within a queued command, then finds nothing to do, so a queued Pause acts once
    // and does not pause the run again after Resume.
    lines.swap(duringAnalysis);
    for (const std::string& l : lines) {
        int failed = 0;
        fte_ExecuteCommandLine(l.c_str(), &failed, false);
    }
    return 0;
}
// The entries are matched to FteShellServices by position, so their order must follow that type.
// The functions capture nothing and read the variables above, which is how a test changes their
// answers while the same table stays installed. The table is static because SetUp hands out its
// address.
const FteShellServices shell = {
    []() -> MessageHandler& { return capture; },
    [] { return dialog; },
    eventPass,
    [] { return false; },
};

using fte_test::readFile;
// An empty part is found in any string, so a case with an empty expected text would pass without
// checking anything.
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Two equal resistors halve the source: 2 V * 1k / (1k + 1k) gives v(out) = 1 V. Several tests
// below count on that value.
const char* const kDivider = "Divider\nV1 in 0 DC 2\nR1 in out 1k\nR2 out 0 1k\n.op\n.end\n";
// With a largest step of 1 us and a stop time of 1 s, this needs at least about a million steps.
// That leaves ample time for an event pass to come while the analysis is still running.
const char* const kLongTran =
    "RC\nV1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)\nR1 in out 1k\nC1 out 0 1u\n.tran 1u 1 0 1u\n.end\n";

// The current simulation, the shell services and the open collection belong to the process and not
// to a test. The fixture therefore sets them up before a test body and takes them back after it,
// so that one test's run is not the current run of the next.
class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's files.
        // Tests within one process use the same folder one after another, which works because
        // TearDown removes it.
        dir = fs::path(::testing::TempDir()) / ("halvern-runctl-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&shell);
        capture.said.clear();
        duringAnalysis.clear();
        dialog = false;
    }
    // The order matters: the simulation is reset while the shell services are still installed and
    // its folder still exists. Only then are the services withdrawn, the collection cleared and
    // the files deleted. Clearing dialog first keeps the reset from seeing a status dialog.
    void TearDown() override {
        dialog = false;
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    // Writing a name again replaces the earlier deck, which the tests that rerun a changed netlist
    // rely on. The result is put straight into a command line.
    std::string deck(const char* name, const char* text) { return fte_test::writeFile(dir, name, text); }
    bool run(const std::string& line) { return fte_test::runLine(line); }
    fs::path dir;
};

// The command names no output files, so their names come from the netlist: divider.cir gives
// divider.out and divider.raw in the same folder.
TEST_F(RunControl, OperatingPointGoesToTheListAndDataFiles) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    const std::string list = readFile(dir / "divider.out");
    EXPECT_TRUE(contains(list, "TITLE:   Divider")) << list;
    EXPECT_TRUE(contains(list, "R2 out 0 1k")) << list;
    EXPECT_TRUE(contains(list, "Run statistics")) << list;
    const std::string raw = readFile(dir / "divider.raw");
    EXPECT_TRUE(contains(raw, "Plotname: Operating Point")) << raw.substr(0, 300);
    // The tabs and the line end tie the match to an entry in the raw file's list of variables, so
    // v(out) mentioned elsewhere in the file would not satisfy it.
    EXPECT_TRUE(contains(raw, "\tv(out)\tvoltage\n"));
}

// The switch takes away the list file alone. The data file must still appear, which shows that the
// run did take place.
TEST_F(RunControl, NoListFileStillRunsAndWritesNoStatistics) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run /nolist " + netlist)) << capture.said;
    EXPECT_FALSE(fs::exists(dir / "divider.out"));
    EXPECT_TRUE(fs::exists(dir / "divider.raw"));
}

TEST_F(RunControl, AListFileThatCannotBeOpenedIsReportedAndTheRunGoesOnWithoutIt) {
    // A folder passes for a list-file name but cannot be opened for writing.
    fs::create_directories(dir / "taken.out");
    // The request is built by hand because the Run command checks its files beforehand and refuses
    // a list file it cannot open, as the next test shows. Going through Simulation directly
    // reaches the later point, where opening the list fails once the run is being started.
    RunRequest request;
    request.netlistPath = deck("divider.cir", kDivider);
    request.listFilePath = (dir / "taken.out").string();
    request.dataFilePath = (dir / "divider.raw").string();
    // From here on the local pointer hides the fixture's run(), so command lines cannot be run by
    // that name in the rest of this test. The pointer is not deleted here; TearDown resets the
    // simulation.
    Simulation* run = Simulation::create(request);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->start(capture), RunOk) << capture.said;
    EXPECT_TRUE(contains(capture.said, "taken.out")) << capture.said;
    EXPECT_EQ(run->statusCode(), RunStatusComplete) << capture.said;
    // The folder must still be a folder: the failed opening may not remove it or put a file in its
    // place.
    EXPECT_TRUE(fs::is_directory(dir / "taken.out"));
    const std::string raw = readFile(dir / "divider.raw");
    EXPECT_TRUE(contains(raw, "Plotname: Operating Point")) << raw.substr(0, 300);
}

// One case names a data file and the other a list file in a folder that does not exist. Neither
// may leave a divider.raw: in the first case that would mean falling back to the default name, in
// the second that the run had started before the check.
TEST_F(RunControl, FailedFileChecksStartNoRunAndFailTheCommand) {
    const std::string netlist = deck("divider.cir", kDivider);
    struct Case {
        std::string line, message;
    };
    for (const Case& c :
         {Case{"Run " + netlist + " " + (dir / "missing" / "x.raw").string(), "does not exist"},
          Case{"Run /list " + (dir / "missing" / "x.out").string() + " " + netlist, "Cannot open list file"}}) {
        capture.said.clear();
        EXPECT_FALSE(run(c.line)) << c.line;
        EXPECT_TRUE(contains(capture.said, c.message)) << capture.said;
        EXPECT_FALSE(fs::exists(dir / "divider.raw")) << c.line;
    }
}

TEST_F(RunControl, TheUsersCurrentGroupOutlivesTheNextRun) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run " + netlist));
    const std::vector<std::string> before = vec_GroupNames();
    ASSERT_FALSE(before.empty());
    vec_SetCurrentGroup(before.front());
    // The shared pointer keeps the group object alive whatever the store does with it. That is why
    // the store is asked for the name once more after the second run: holding the pointer alone
    // would not show that the group is still listed.
    std::shared_ptr<VecGroup> held = vec_FindGroup(before.front());
    ASSERT_TRUE(held);
    // The next run of the deck, with another source value, writes its data
    // file afresh; the held group still reads its own values.
    deck("divider.cir", "Divider\nV1 in 0 DC 4\nR1 in out 1k\nR2 out 0 1k\n.op\n.end\n");
    ASSERT_TRUE(run("Run " + netlist));
    EXPECT_TRUE(vec_FindGroup(before.front())) << before.front();
    std::vector<double> out;
    // The division is reached through the held pointer and not by a new search, so the values read
    // are those of the first run: 1 V from the 2 V source. The second run, with 4 V, has 2 V at
    // the same node, and that is what the list file must show.
    VecDivision& d = *held->divisions().front();
    ASSERT_TRUE(d.read(d.find("v(out)"), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_TRUE(contains(readFile(dir / "divider.out"), "out                           2"))
        << readFile(dir / "divider.out");
}

// Both queued commands run in one event pass, in order. The Run is refused because an analysis is
// active. The Reset cannot delete the simulation whose code is still on the stack, so it stops the
// analysis, and the outer Run command then returns as failed.
TEST_F(RunControl, ResetAndRunDuringAnAnalysisLeaveTheRunUnderItAlone) {
    const std::string netlist = deck("rc.cir", kLongTran);
    const std::string other = deck("divider.cir", kDivider);
    dialog = true;
    duringAnalysis = {"Run " + other, "Reset"};
    EXPECT_FALSE(run("Run " + netlist));
    EXPECT_TRUE(contains(capture.said, "There is a run in progress")) << capture.said;
    EXPECT_TRUE(contains(capture.said, "aborted")) << capture.said;
    // The reset took effect once the analysis had returned; the other deck never ran.
    const Simulation& idle = Simulation::instance();
    // Simulation::instance() can be called even after the reset: it gives an idle simulation with
    // no deck, an empty request and no status.
    EXPECT_EQ(idle.deck(), nullptr);
    EXPECT_TRUE(idle.request().netlistPath.empty());
    EXPECT_EQ(idle.statusCode(), RunStatusNone);
    EXPECT_FALSE(fs::exists(dir / "divider.raw"));
    // The points written before the stop are kept, so the data file still holds the transient's
    // plot.
    EXPECT_TRUE(contains(readFile(dir / "rc.raw"), "Plotname: Transient Analysis"));
}

TEST_F(RunControl, PauseThenResumeFinishesTheTransient) {
    // At 1 us a step, 0.2 s takes at least 200,000 steps: long enough for the pause to arrive in
    // the middle, yet a fifth of the long deck's work, as the test must also wait for the resumed
    // run to finish, twice.
    const std::string netlist = deck("rc.cir",
                                     "RC\nV1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)\nR1 in out 1k\nC1 out 0 1u\n"
                                     ".tran 1u 0.2 0 1u\n.end\n");
    // The resume and closing lines are said only when the run asked for
    // progress messages.
    for (const bool progress : {true, false}) {
        sp_SetOption("DisplayVudProgressMessage", progress ? "true" : "false");
        dialog = true;
        duringAnalysis = {"Pause"};
        // A pause counts as success: Run returns true with the simulation marked paused. Abort and
        // Reset, by contrast, make the same command fail.
        ASSERT_TRUE(run("Run " + netlist)) << capture.said;
        Simulation* sim = &Simulation::instance();
        EXPECT_TRUE(sim->paused);
        EXPECT_EQ(contains(capture.said, "*** Run paused at"), progress) << capture.said;
        // The text is cleared between the halves, so the lines expected from Resume cannot be
        // matched by anything said before the pause.
        capture.said.clear();
        // The dialog is still on during the resume and event passes may still come, but the
        // command list was emptied by the first pass, so nothing pauses the run a second time.
        ASSERT_TRUE(run("Resume")) << capture.said;
        EXPECT_EQ(contains(capture.said, "*** Resuming run at"), progress) << capture.said;
        EXPECT_EQ(contains(capture.said, "*** Run completed at"), progress) << capture.said;
        EXPECT_TRUE(Simulation::instance().complete);
    }
}

TEST_F(RunControl, APausedRunHoldsItsListFileAndARunThatEndedFreesIt) {
    const std::string netlist = deck("rc.cir",
                                     "RC\nV1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)\nR1 in out 1k\nC1 out 0 1u\n"
                                     ".tran 1u 0.2 0 1u\n.end\n");
    // Whether another run could take the list file now.
    const auto free = [this] {
        // A flock lock belongs to one opening of the file, so this fresh descriptor conflicts with
        // a lock that the same process holds through another one. LOCK_NB makes the call fail at
        // once where it would otherwise wait for ever on our own run. A missing file gives fd -1
        // and counts as not free.
        const int fd = ::open((dir / "rc.out").c_str(), O_RDONLY);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Closing the descriptor also gives up the lock just taken, so the probe itself does not
        // keep the file from the run that is resumed next.
        if (fd >= 0) ::close(fd);
        return taken;
    };
    dialog = true;
    duringAnalysis = {"Pause"};
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    ASSERT_TRUE(Simulation::instance().paused);
    EXPECT_FALSE(free());
    ASSERT_TRUE(run("Resume")) << capture.said;
    ASSERT_TRUE(Simulation::instance().complete);
    // The ended run is still the current one, but its files are no longer its own.
    EXPECT_TRUE(free());
}

TEST_F(RunControl, CommandsThatCannotDoTheirWorkSaySoAndFail) {
    const std::string netlist = deck("divider.cir", kDivider);
    // This must come before any Run, since it needs the state in which no circuit exists. The
    // later checks need the divider's circuit, so the order of the steps in this test cannot be
    // changed freely.
    EXPECT_FALSE(run("SaveRhs " + (dir / "x.rhs").string()));  // no circuit yet
    EXPECT_TRUE(contains(capture.said, "No circuit has been loaded.")) << capture.said;
    ASSERT_TRUE(run("Run " + netlist));
    capture.said.clear();
    // The circuit is there now and the folder is not. The test asks that something is said,
    // without fixing the words.
    EXPECT_FALSE(run("SaveRhs " + (dir / "missing" / "x.rhs").string()));
    EXPECT_FALSE(capture.said.empty());
    // With /nodeset the solution is written as .nodeset statements, text that can go back into a
    // netlist, so the node voltage can be checked as v(out)=1.
    ASSERT_TRUE(run("SaveRhs /nodeset " + (dir / "x.rhs").string()));
    const std::string rhs = readFile(dir / "x.rhs");
    EXPECT_TRUE(contains(rhs, ".nodeset")) << rhs;
    EXPECT_TRUE(contains(rhs, "v(out)=1")) << rhs;  // 2 V halved

    capture.said.clear();
    EXPECT_FALSE(run("VudCD " + (dir / "missing").string()));
    EXPECT_TRUE(contains(capture.said, "Cannot change to the folder")) << capture.said;

    // The run has no transient to restart.
    capture.said.clear();
    EXPECT_FALSE(run("RestartTran 1m"));
    EXPECT_TRUE(contains(capture.said, "RestartTran")) << capture.said;
    // The run is complete and not paused, so there is nothing to go on with. Resume has to tell
    // such a run apart from one that was stopped in the middle.
    EXPECT_FALSE(run("Resume"));
    EXPECT_TRUE(contains(capture.said, "There is no run in progress to resume")) << capture.said;

    // "?" asks for the usage, which is not a success.
    for (const char* usage : {"VudCD ?", "RestartTran ?"}) {
        capture.said.clear();
        EXPECT_FALSE(run(usage)) << usage;
        EXPECT_TRUE(contains(capture.said, "Usage:\n")) << capture.said;
    }
    // The current folder belongs to the whole process. It is read just before the bare VudCD, so
    // the comparison covers that one command and not the failed change further up.
    const fs::path cwd = fs::current_path();
    EXPECT_TRUE(run("VudCD"));  // no folder: nothing changes
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST_F(RunControl, ListingWritesTheDeckAndItsClosingLine) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run " + netlist));
    const std::string out = (dir / "listing.txt").string(), other = (dir / "other.txt").string();
    // The two lists stand next to each other in the table: texts that must appear come first, then
    // texts that must not. A null start or end leaves that check out.
    struct Case {
        std::string line;
        const char* starts;  // null: any start
        std::vector<const char*> has, lacks;
        const char* ends;
    };
    const Case cases[] = {
        {"/spice /fileName " + out, nullptr, {"R1 in out 1k"}, {"There are no", "Input Deck"}, ".end\n"},
        {"/pspice /fileName " + out, nullptr, {"R2 out 0 1k"}, {}, ".probe\n"},
        {"/errors /fileName " + out, nullptr, {"There are no current simulation errors\n"}, {"R1 in out"}, nullptr},
        {"/fileName " + out, "\f+", {"Input Deck", "R1 in out 1k"}, {}, nullptr},
        // The control block names the data file after the listing; the title
        // and analysis lines are not repeated below it.
        {"/icap /fileName " + out,
         "Divider\n.CONTROL\nop\nWRITE listing.raw\n.ENDC\n",
         {"R1 in out 1k"},
         {"\nDivider", "\n.op"},
         ".end\n"},
    };
    for (const Case& c : cases) {
        // The file of the previous case is removed first, so its text cannot satisfy the checks of
        // this one, and a listing that wrote nothing would show as empty.
        fs::remove(out);
        ASSERT_TRUE(run("Listing " + c.line)) << c.line << capture.said;
        const std::string text = readFile(out);
        if (c.starts) {
            // Searching backwards from position 0 can match at position 0 alone, so this is a test
            // for how the text begins and does not scan the rest.
            EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.line << "\n" << text;
        }
        for (const char* h : c.has) EXPECT_TRUE(contains(text, h)) << c.line << ": " << h << "\n" << text;
        for (const char* l : c.lacks) EXPECT_FALSE(contains(text, l)) << c.line << ": " << l << "\n" << text;
        if (c.ends) {
            EXPECT_EQ(text.substr(text.size() - std::strlen(c.ends)), c.ends) << c.line;
        }
    }
    // append wins over fileName, and adds to what is there.
    std::ofstream(other) << "kept\n";
    // The file must be gone before the command, since its absence afterwards is the proof that
    // /fileName was passed over when /append was also given.
    fs::remove(out);
    ASSERT_TRUE(run("Listing /spice /fileName " + out + " /append " + other));
    EXPECT_FALSE(fs::exists(out));
    const std::string appended = readFile(other);
    // The earlier line must still open the file: the listing goes behind it and does not replace
    // it.
    EXPECT_EQ(appended.rfind("kept\n", 0), 0u);
    EXPECT_TRUE(contains(appended, "R1 in out 1k"));
    capture.said.clear();
    EXPECT_FALSE(run("Listing ?"));
    EXPECT_TRUE(contains(capture.said, "Usage:\nListing [/error] [/filename <filename>]")) << capture.said;
}

}  // namespace

namespace {

TEST_F(RunControl, TransientJobParametersByKeywordAndARestartToALaterStop) {
    const std::string netlist =
        deck("rc.cir", "RC\nV1 in 0 DC 1\nR1 in out 1k\nC1 out 0 1u\n.tran 0.1m 1m 0 0.05m\n.end\n");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    CktCircuit* ckt = Simulation::instance().circuit();
    ASSERT_TRUE(ckt);
    JOB* job = nullptr;
    // A job is found by its keyword in either case of letters and gives 0. The code 5 covers two
    // situations: OP is not a name in the table, and AC is asked for although this netlist has no
    // AC analysis.
    EXPECT_EQ(fte_FindAnalysisJob("tran", ckt, &job), 0);
    EXPECT_TRUE(job);
    EXPECT_EQ(fte_FindAnalysisJob("OP", ckt, &job), 5);  // the table knows DCOP, not OP
    EXPECT_EQ(fte_FindAnalysisJob("AC", ckt, &job), 5);
    TranRange range;
    // The four numbers of the .tran line are step, stop, start and largest step, so 0.1m 1m 0
    // 0.05m must come back as tstep 0.1 ms, tstop 1 ms and tmax 0.05 ms.
    ASSERT_EQ(fte_ReadTranRange(&range, ckt), 0);
    EXPECT_DOUBLE_EQ(range.tstep, 0.1e-3);
    EXPECT_DOUBLE_EQ(range.tstop, 1e-3);
    EXPECT_DOUBLE_EQ(range.tmax, 0.05e-3);
    // An unknown parameter keyword gives 6, a different code from the missing job's 5, and must
    // leave the job untouched. The range is read again to show that tstop is still 1 ms.
    EXPECT_EQ(fte_SetTransientStopTime(ckt, "nosuchkeyword", 2e-3), 6);
    ASSERT_EQ(fte_ReadTranRange(&range, ckt), 0);
    EXPECT_DOUBLE_EQ(range.tstop, 1e-3);

    // A stop time before the time reached is refused, and the command fails.
    capture.said.clear();
    // The transient has already reached 1 ms, so a stop at 0.5 ms lies in the past. The refusal
    // must leave the run able to restart, which the next command, with 2 ms, depends on.
    EXPECT_FALSE(run("RestartTran 0.5m"));
    EXPECT_TRUE(contains(capture.said, "could not be set")) << capture.said;
    capture.said.clear();
    EXPECT_TRUE(run("RestartTran 2m")) << capture.said;
    // The circuit is asked for again and the earlier pointer is not used, so the test makes no
    // claim that the restart keeps the same circuit object.
    ASSERT_EQ(fte_ReadTranRange(&range, Simulation::instance().circuit()), 0);
    EXPECT_DOUBLE_EQ(range.tstop, 2e-3);
    EXPECT_TRUE(contains(readFile(dir / "rc.out"), "Re-starting Transient analysis")) << readFile(dir / "rc.out");
    EXPECT_NEAR(Simulation::instance().circuit()->time, 2e-3, 1e-12);
    // The points after the restart continue the transient's plot.
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile((dir / "rc.raw").string(), plots, error)) << error;
    // One plot means that the restart went on writing where the first part ended. A second plot
    // would mean that the transient had been begun anew.
    ASSERT_EQ(plots.size(), 1u);
    const auto& t = plots[0].real("time");
    ASSERT_FALSE(t.empty());
    EXPECT_NEAR(t.back(), 2e-3, 1e-12);
    // The times must rise strictly, so the point at 1 ms, where the two parts meet, may not be
    // written twice, and the restart may not go back in time.
    for (size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]) << i;
    // A DC source: the capacitor sits at its bias point, 1 V, throughout.
    EXPECT_NEAR(plots[0].real("v(out)").back(), 1.0, 1e-9);
}

}  // namespace

namespace {

// The sweep from 0 to 1 V in steps of 1 uV would have 1 / 1e-6 + 1 = 1,000,001 points. A count
// above zero and below that shows both that the abort came in the middle and that the finished
// points were kept.
TEST_F(RunControl, AbortStopsADcSweepBetweenPointsAndKeepsItsPoints) {
    const std::string netlist =
        deck("sweep.cir", "Sweep\nV1 in 0 DC 1\nR1 in out 1k\nR2 out 0 1k\n.dc V1 0 1 1u\n.end\n");
    dialog = true;
    duringAnalysis = {"Abort"};
    EXPECT_FALSE(run("Run " + netlist));
    // Said once, after the finish report's headline.
    const size_t headline = capture.said.find("\nErrors found during the run. Simulation aborted\n"),
                 said = capture.said.find("*** ERROR *** Run aborted by user\n");
    ASSERT_NE(said, std::string::npos) << capture.said;
    // A headline that is missing fails here too: find then gives npos, the largest value, which is
    // not less than any position.
    EXPECT_LT(headline, said) << capture.said;
    // The prefix "*** ERROR *** " is 14 characters long, so the first mention of the abort must be
    // the one inside the error line. The next search starts one character after that mention and
    // must find no other.
    EXPECT_EQ(capture.said.find("Run aborted by user"), said + 14) << capture.said;
    EXPECT_EQ(capture.said.find("Run aborted by user", said + 15), std::string::npos) << capture.said;
    const std::string raw = readFile(dir / "sweep.raw");
    const size_t at = raw.find("No. Points:");
    ASSERT_NE(at, std::string::npos);
    // The label "No. Points:" has 11 characters, and the number stands in the field behind it.
    // stol skips the leading blanks and stops at the first character that is not a digit.
    const long points = std::stol(raw.substr(at + 11, 21));
    EXPECT_GT(points, 0);
    EXPECT_LT(points, 1000001);
}

}  // namespace

namespace {

TEST_F(RunControl, KeepRulesSelectTheSavedSignals) {
    // /noi drops the branch currents; with /noData only the named node stays.
    struct Case {
        const char* keep;
        const char* runSwitch;
        bool in, out, current;
    };
    for (const Case& c : {Case{".keep /noi", "", true, true, false}, Case{".keep out", "/noData ", false, true, false},
                          Case{"", "", true, true, true}}) {
        const std::string netlist =
            deck("keep.cir",
                 (std::string("Keep\nV1 in 0 DC 2\nR1 in out 1k\nR2 out 0 1k\n") + c.keep + "\n.op\n.end\n").c_str());
        // The switch is joined directly to the path, so a switch in the table needs its own
        // trailing blank, and an empty one leaves the command line as it was.
        ASSERT_TRUE(run(std::string("Run ") + c.runSwitch + netlist)) << capture.said;
        const std::string raw = readFile(dir / "keep.raw");
        EXPECT_EQ(contains(raw, "\tv(in)\t"), c.in) << c.keep;
        EXPECT_EQ(contains(raw, "\tv(out)\t"), c.out) << c.keep;
        EXPECT_EQ(contains(raw, "\ti(V1)\t"), c.current) << c.keep << "\n" << raw.substr(0, 300);
    }
}

}  // namespace

namespace {

TEST_F(RunControl, FlagOptionsReadAsSetBareOrWithATrueValueFromTheNetlistOrTheRunLine) {
    struct Case {
        const char* runOptions;  // the Run command's /options, or empty
        const char* netlistOptions;
        bool set;
    };
    const Case cases[] = {
        {"", "", false},
        {"", ".options %s\n", true},
        {"", ".options %s=1\n", true},
        {"", ".options %s=0\n", false},
        {"%s", "", true},
        {"%s=0", "", false},
        // The netlist's line is read after the run's and has the last word.
        {"%s", ".options %s=0\n", false},
    };
    // All seven cases run for each of the three names, which makes 21 runs over the same flag.cir.
    // Each run writes its deck anew, so no setting passes from one case to the next through the
    // file.
    for (const char* name : {"Noecho", "Noraw", "AnyVersion"}) {
        for (const Case& c : cases) {
            char netlistOptions[64], runOptions[64];
            // The table entries serve as formats and the name fills the %s. An entry without %s
            // ignores the extra argument and comes out unchanged. The longest result, ".options
            // AnyVersion=0" with its line end, has 22 characters and fits well within 64.
            std::snprintf(netlistOptions, sizeof netlistOptions, c.netlistOptions, name);
            std::snprintf(runOptions, sizeof runOptions, c.runOptions, name);
            const std::string netlist = deck(
                "flag.cir", (std::string("Flags\nV1 in 0 1\nR1 in 0 1k\n") + netlistOptions + ".op\n.end\n").c_str());
            const std::string line =
                *runOptions ? "Run /options " + std::string(runOptions) + " " + netlist : "Run " + netlist;
            ASSERT_TRUE(run(line)) << line << capture.said;
            // The question is put with the name spelled as in the list, for all three options. The
            // checks below go further for Noecho and Noraw and look at the circuit's own option
            // fields. AnyVersion is checked here alone.
            EXPECT_EQ(fte_GetRunBoolOption(name), c.set) << line << " / " << netlistOptions;
            const CktCircuit* ckt = Simulation::instance().circuit();
            ASSERT_TRUE(ckt && ckt->options);
            // What the run itself reads: the listing and the print grid.
            const std::string list = readFile(dir / "flag.out");
            if (std::strcmp(name, "Noecho") == 0) {
                EXPECT_EQ(ckt->options->noEcho, c.set) << line;
                EXPECT_EQ(contains(list, "Input Deck"), !c.set) << line << " / " << netlistOptions;
            }
            if (std::strcmp(name, "Noraw") == 0) {
                EXPECT_EQ(ckt->options->noraw, c.set) << line;
            }
            // The closing statistics do not depend on Noecho: the option leaves out the listing of
            // the deck and not the rest of the list file.
            EXPECT_TRUE(contains(list, "Run statistics")) << list;
        }
    }
}

TEST_F(RunControl, PrintGridOfATransientFollowsItsPrintStepAndNoraw) {
    struct Case {
        const char* tran;
        const char* options;
        int kind;
        bool interpolate;
        int points;
        double step;
    };
    // tstop / tstep truncated: 1 ms / 30 us = 33.3 gives 33; a step of 0 prints 50 at 20 us.
    const Case cases[] = {
        {".tran 30u 1m", "", PrintTabulated, true, 33, 30e-6},
        {".tran 0 1m", "", PrintTabulated, true, 50, 20e-6},
        {".tran 30u 1m", ".options noraw=1\n", PrintTabulated, false, 33, 30e-6},
    };
    for (const Case& c : cases) {
        const std::string netlist = deck("rc.cir", (std::string("RC\nV1 in 0 DC 1\nR1 in out 1k\nC1 out 0 1u\n") +
                                                    c.options + c.tran + "\n.print tran v(out)\n.end\n")
                                                       .c_str());
        ASSERT_TRUE(run("Run " + netlist)) << c.tran << capture.said;
        // The header is filled in by hand, as if for the transient's first output group, so the
        // print settings can be checked as values without reading them back from a formatted
        // table.
        PrintHeader header;
        header.analysisName = "TRAN";
        header.groupName = "tran1";
        header.outputCode = OutputCodeTran;
        const PrintSimulationResults r = fte_FillPrintResults(header, "rc.out", c.tran);
        EXPECT_EQ(r.kind, c.kind) << c.tran;
        // With noraw set the grid is the same, 33 points of 30 us. What changes is that values are
        // no longer interpolated onto it.
        EXPECT_EQ(r.interpolate, c.interpolate) << c.tran << c.options;
        EXPECT_EQ(r.points, c.points) << c.tran;
        EXPECT_NEAR(r.step, c.step, 1e-18) << c.tran;
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].label, "v(out)");
        EXPECT_EQ(r.width, 80);
        EXPECT_EQ(r.digits, 13);
        // An AC output tabulates without a grid; a pole-zero output reports
        // its roots; a sensitivity one, or one without entries, prints nothing.
        header.outputCode = OutputCodeAc;
        header.analysisName = "AC";
        // The netlist's one .print line is for the transient, so an AC output has no entries of
        // its own and nothing to tabulate. The pole-zero output below has none either, but it
        // still reports its roots.
        EXPECT_EQ(fte_FillPrintResults(header, "rc.out", ".ac").kind, PrintNothing);
        header.outputCode = OutputCodePz;
        EXPECT_EQ(fte_FillPrintResults(header, "rc.out", ".pz").kind, PrintPoleZero);
        header.outputCode = OutputCodeSens;
        EXPECT_EQ(fte_FillPrintResults(header, "rc.out", ".sens").kind, PrintNothing);
    }
    EXPECT_TRUE(contains(readFile(dir / "rc.out"), "Tabulated Vectors"));
}

}  // namespace

namespace {

TEST_F(RunControl, RunPass2AppendsASectionAndRunsItsOwnAnalysisLine) {
    // The first RunPass2 needs a state with no netlist read, so the test resets the simulation
    // itself and does not rely on what the fixture left.
    Simulation::reset(false);
    capture.said.clear();
    EXPECT_FALSE(run("RunPass2 /an .op"));  // no netlist read: fails silently
    EXPECT_EQ(capture.said, "");
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    const std::string first = readFile(dir / "divider.out");
    // Both values contain blanks, so they are quoted within the command line. Without the quotes
    // each would end at its first blank.
    ASSERT_TRUE(run("RunPass2 /section \"Second pass\" /an \".dc V1 0 4 2\"")) << capture.said;
    const std::string list = readFile(dir / "divider.out");
    ASSERT_EQ(list.rfind(first, 0), 0u) << "the section is appended";
    const std::string added = list.substr(first.size());
    // A new page, the boxed title, then the second pass's own banner.
    EXPECT_EQ(added.rfind("\f+", 0), 0u) << added.substr(0, 200);
    EXPECT_LT(added.find("Second pass"), added.find("Analysis card: .dc V1 0 4 2")) << added;
    // The divider halves: v(out) = 0, 1, 2 at V1 = 0, 2, 4.
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile((dir / "divider.raw").string(), plots, error)) << error;
    // The second pass adds its plot to the same data file: first the operating point from Run,
    // then the sweep.
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[1].real("v(out)"), (std::vector<double>{0, 1, 2}));
}

}  // namespace

namespace {

// These stand outside the test because the asker is a plain function and can reach no local
// variables. The test sets the answer and clears the count before the command that should ask.
bool answerContinue = false;
int questionsAsked = 0;
bool askContinue(const char*, const char*) {
    ++questionsAsked;
    return answerContinue;
}

TEST_F(RunControl, ANewRunOverAPausedOneAsksWhetherToContinueIt) {
    const std::string netlist = deck("rc.cir", kLongTran);
    const std::string other = deck("divider.cir", kDivider);
    fte_SetUserAsker(askContinue);
    for (const bool yes : {true, false}) {
        dialog = true;
        duringAnalysis = {"Pause"};
        ASSERT_TRUE(run("Run " + netlist)) << capture.said;
        ASSERT_TRUE(Simulation::instance().paused);
        // With the dialog off and the command list empty, nothing interrupts the second command,
        // so a paused transient that is continued can run through to its end.
        dialog = false;
        answerContinue = yes;
        questionsAsked = 0;
        // The existence of this file is how the test tells whether the divider ran, so it must not
        // be left from an earlier pass. Removing a file that is not there is no error.
        fs::remove(dir / "divider.raw");
        // Yes: the paused transient runs to its end and the command fails, the
        // divider never read. No: the paused run is given up for the divider.
        EXPECT_EQ(run("Run " + other), !yes) << capture.said;
        EXPECT_EQ(questionsAsked, 1);
        EXPECT_EQ(fs::exists(dir / "divider.raw"), !yes);
        EXPECT_FALSE(Simulation::instance().inProgress);
        // After "yes" the old run is still the current one, now finished. After "no" the divider's
        // run has taken its place. The netlist path in the request is the bare file name.
        EXPECT_EQ(Simulation::instance().request().netlistPath, yes ? "rc.cir" : "divider.cir");
    }
    // The asker belongs to the process and TearDown does not take it away, so the test withdraws
    // it here. Otherwise a later test over a paused run would get this one's answer.
    fte_SetUserAsker(nullptr);
}

TEST_F(RunControl, StatusCodesRunIdsAndTheFinishHeadline) {
    const uint32_t a = fte_NextRunId(), b = fte_NextRunId();
    EXPECT_EQ(b, a + 1);  // same second: one more
    // A case with a message needs a headline as well, because the order check below searches for
    // the headline without asking whether it is null.
    struct Case {
        const char* text;
        int status;
        const char* headline;  // null: none
        const char* message;   // shown once, after the headline; null: none
    };
    const Case cases[] = {
        {kDivider, RunStatusComplete, nullptr, nullptr},
        {"No analysis\nR1 a 0 1k\nV1 a 0 1\n.end\n", RunStatusRunErrors,
         "Errors found during the run. Simulation aborted", "*** ERROR *** No analysis has been specified\n"},
        {"Bad\nR1 a 0\nV1 a 0 1\n.op\n.end\n", RunStatusCircuitErrors,
         "There are errors in the circuit. Simulation aborted", "*** ERROR *** Missing value or model\n"},
    };
    for (const Case& c : cases) {
        capture.said.clear();
        // The result is not checked here because one case succeeds and two fail. The status code
        // says more: a circuit that cannot be built and a run without an analysis both fail, but
        // with different codes.
        run("Run " + deck("status.cir", c.text));
        EXPECT_EQ(Simulation::instance().statusCode(), c.status) << c.text << capture.said;
        if (c.headline)
            EXPECT_TRUE(contains(capture.said, std::string("\n") + c.headline + "\n")) << capture.said;
        else
            EXPECT_FALSE(contains(capture.said, "Simulation aborted")) << capture.said;
        if (c.message) {
            const size_t at = capture.said.find(c.message);
            ASSERT_NE(at, std::string::npos) << capture.said;
            EXPECT_GT(at, capture.said.find(c.headline)) << capture.said;
            EXPECT_EQ(capture.said.find(c.message, at + 1), std::string::npos) << capture.said;
        }
    }
    const uint32_t last = Simulation::instance().runId;
    run("Run " + deck("status.cir", kDivider));
    // The new id has to be greater and not exactly one more, since the step of one is promised
    // above just for ids taken within the same second.
    EXPECT_GT(Simulation::instance().runId, last);
}

TEST_F(RunControl, CollectionIsOpenWhileTheRunIsAndPriorityChangesOnlyForLowOrNormal) {
    const std::string netlist = deck("rc.cir", "RC\nV1 in 0 DC 1\nR1 in out 1k\nC1 out 0 1u\n.tran 1u 1m\n.end\n");
    dialog = true;
    // The starting text is neither a collection name nor empty, so a run in which no event pass
    // came would show up as "unseen" and not be taken for a run without a collection.
    collectionSeen = "unseen";
    duringAnalysis = {"Abort"};
    EXPECT_FALSE(run("Run /collection bench " + deck("long.cir", kLongTran))) << capture.said;
    EXPECT_EQ(collectionSeen, "bench");
    // The collection named on the command line ends with the run, even when the run was aborted.
    EXPECT_EQ(vec_GetCollection(), "");
    dialog = false;

    // On Linux the nice value belongs to a thread, so the priority is read by thread id. The
    // command with "high" must run the netlist as usual and leave that value unchanged.
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_TRUE(run("Run /priority high " + netlist));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
    // Low priority cannot be undone without privileges: tried in a child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child lowers its own priority and reports through its exit code whether the nice
        // value became 10. It leaves with _exit so that it does not run the test program's exit
        // handlers or go on with the parent's tests.
        fte_SetRunPriority(false);
        ::_exit(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) == 10 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

#include "status/Status.h"

namespace {

// The calls are written down as text in the order they come, so one comparison can check both
// their content and their sequence. The group name is not recorded. to_string writes six decimals,
// which is why a period of 0.25 is expected as "0.250000".
struct StatusLog : SimulatorStatusInterface {
    std::vector<std::string> events;
    void startRun(double period) override { events.push_back("start " + std::to_string(period)); }
    void endRun() override { events.push_back("end"); }
    void setStatus(const char* s) override { events.push_back(std::string("status ") + s); }
    void setActivity(const char* a) override { events.push_back(std::string("activity ") + a); }
    void setGroupName(const char*) override {}
};

TEST_F(RunControl, TheStatusDisplayFollowsTheRunFromReadingToItsEnd) {
    const std::string netlist = deck("divider.cir", kDivider);
    // The test goes on reading log after handing it over, so the object has to stay alive until
    // the status object is replaced at the end of the test.
    auto* log = new StatusLog;
    main_SetStatusObject(log);
    sp_SetOption("StatusUpdatePeriod", "0.25");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    const std::vector<std::string> expected = {"start 0.250000",      "activity Reading in netlist",
                                               "status Running",      "activity Building circuit",
                                               "activity Simulating", "end"};
    std::vector<std::string> seen;
    // Status texts other than "Running" are left out, so further progress messages may come
    // between the steps without breaking the comparison. The order of the steps that remain is
    // still checked exactly.
    for (const std::string& e : log->events)
        if (e.rfind("start", 0) == 0 || e.rfind("activity", 0) == 0 || e == "status Running" || e == "end")
            seen.push_back(e);
    EXPECT_EQ(seen, expected);
    // A check reads and builds without the status display.
    log->events.clear();
    ASSERT_TRUE(run("Run /check " + netlist)) << capture.said;
    EXPECT_TRUE(contains(capture.said, "has no errors")) << capture.said;
    for (const std::string& e : log->events) EXPECT_NE(e.rfind("start", 0), 0u) << e;
    // The option lasts beyond this run, so the period is set again for later tests, and then the
    // status object is withdrawn.
    sp_SetOption("StatusUpdatePeriod", "0.2");
    main_SetStatusObject(nullptr);
}

}  // namespace

namespace {

TEST_F(RunControl, TheCurrentRunAnswersForItsFilesNamesOptionsAndLines) {
    EXPECT_EQ(fte_GetRunStatusCode(), RunStatusNone);
    const std::string netlist =
        deck("q.cir", "Q\nV1 in 0 1\nR1 in 0 1k\n.options noraw=1 reltol=1e-4\n.op\n.dc V1 0 1 1\n.end\n");
    ASSERT_TRUE(run("Run /label corner " + netlist + " " + (dir / "q.raw").string())) << capture.said;
    // The drive and sweep variables start with values other than those expected, -1 and true, so a
    // call that failed to fill them in would be noticed.
    std::string path, label, append;
    int drive = -1;
    bool sweep = true;
    ASSERT_TRUE(fte_GetRunDataFile(path, drive));
    EXPECT_EQ(path, (dir / "q.raw").string());
    EXPECT_EQ(drive, 0);
    fte_GetCurrentRunNames(label, append, sweep);
    EXPECT_EQ(label, "corner");
    EXPECT_EQ(append, "");
    EXPECT_FALSE(sweep);
    std::vector<std::string> lines;
    fte_GetAnalysisLineTexts(lines);
    // The statements come back in the order of the netlist, and the .options line, which is no
    // analysis, is not among them.
    EXPECT_EQ(lines, (std::vector<std::string>{".op", ".dc V1 0 1 1"}));
    EXPECT_TRUE(fte_GetRunBoolOption("noraw"));
    double reltol = 0;
    ASSERT_TRUE(fte_GetRunNumericOption("reltol", reltol));
    EXPECT_DOUBLE_EQ(reltol, 1e-4);
    EXPECT_EQ(fte_GetRunStatusCode(), RunStatusComplete);
    // The variables still hold the first run's path, so the answer for a run without a data file
    // lies in the return value alone.
    ASSERT_TRUE(run("Run /nofile " + netlist));
    EXPECT_FALSE(fte_GetRunDataFile(path, drive));
}

}  // namespace

namespace {

// A post-process script that writes into the list file by name.
int appendMarker(int argc, char** argv, MessageHandler&, bool) {
    if (argc < 2) return 1;
    // The script opens the list file for itself while the run has its own handle on it. Append
    // mode puts the text at the file's end at that moment, and closing writes it out before the
    // run goes on. A failed opening is not returned as an error, but the test would then miss the
    // marker.
    if (FILE* f = std::fopen(argv[1], "a")) {
        std::fputs("post-process marker\n", f);
        std::fclose(f);
    }
    return 0;
}
// This is built when the program starts, before any test runs, and makes the script known under
// the name that the .post_process line below uses.
QrlCommandDef markerDef("TestListMarker", appendMarker, 8, __FILE__, __LINE__);

TEST_F(RunControl, ScriptsAndThePrintoutWriteIntoTheListFileInTheirPlace) {
    const std::string list = (dir / "marked.out").string();
    const std::string netlist = deck("marked.cir", ("Marked\nV1 in 0 1\nR1 in out 1k\nR2 out 0 1k\n.dc V1 0 2 1\n"
                                                    ".print dc v(out)\n.post_process TestListMarker " +
                                                    list + "\n.end\n")
                                                       .c_str());
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    const std::string text = readFile(list);
    const size_t banner = text.find("Starting DC Sweep"), marker = text.find("post-process marker"),
                 table = text.find("Tabulated Vectors"), stats = text.find("Analysis statistics");
    ASSERT_NE(marker, std::string::npos) << text;
    ASSERT_NE(table, std::string::npos) << text;
    // The four positions fix the order in the list file: the analysis banner, the script's text,
    // the printed table, then the statistics. A write from a stale file position would put one of
    // them in the wrong place or over another.
    EXPECT_LT(banner, marker);
    EXPECT_LT(marker, table);
    EXPECT_LT(table, stats) << text;
    // Nothing written through the run's own handle was overwritten.
    EXPECT_NE(text.find("Run statistics"), std::string::npos);
    EXPECT_NE(text.find("V1                    v(out)"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(RunControl, TheRunsOptionsLineComesBeforeTheNetlistsOwn) {
    struct Case {
        const char* netlistOptions;
        double reltol;
    };
    for (const Case& c : {Case{"", 1e-4}, Case{".options reltol=1e-2\n", 1e-2}}) {
        const std::string netlist =
            deck("opt.cir",
                 (std::string("Options first\nV1 in 0 1\nR1 in 0 1k\n") + c.netlistOptions + ".op\n.end\n").c_str());
        ASSERT_TRUE(run("Run /options reltol=1e-4 " + netlist)) << capture.said;
        double reltol = 0;
        // Both lines set the same option and the later one decides. With none in the netlist, the
        // run's 1e-4 holds; with .options reltol=1e-2 read after it, the result is 1e-2.
        ASSERT_TRUE(fte_GetRunNumericOption("reltol", reltol));
        EXPECT_DOUBLE_EQ(reltol, c.reltol) << c.netlistOptions;
        // The title is still the netlist's first line.
        EXPECT_EQ(Simulation::instance().title, "Options first");
        const std::string list = readFile(dir / "opt.out");
        EXPECT_TRUE(contains(list, "TITLE:   Options first"));
        // The listing shows the run's line where it was read, before the
        // netlist's first line; the title is the header's, not a deck line.
        const size_t deck = list.find("Input Deck");
        // From here to the end of the loop body, deck is the position of the listing's heading and
        // hides the fixture's function. The searches start there so that the title in the page
        // header is not taken for a line of the listing.
        ASSERT_NE(deck, std::string::npos) << list;
        EXPECT_NE(list.find("\n\n.OPTIONS reltol=1e-4\nV1 in 0 1\n", deck), std::string::npos) << list;
        EXPECT_EQ(list.find("\nOptions first\n", deck), std::string::npos) << list;
    }
}

}  // namespace

namespace {

TEST_F(RunControl, APauseInTheSecondOfThreeAnalysesResumesItThenRunsTheThird) {
    const std::string netlist = deck("three.cir",
                                     "Three\nV1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)\nR1 in out 1k\nC1 out 0 1u\n"
                                     ".op\n.tran 1u 0.2 0 1u\n.dc V1 0 1 0.5\n.end\n");
    dialog = true;
    duringAnalysis = {"Pause"};
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    ASSERT_TRUE(Simulation::instance().paused);
    const std::string paused = readFile(dir / "three.out");
    // The statistics close the run and not the analysis, so they must wait. The transient's banner
    // is already there and the sweep's is not, which shows that the pause fell in the second
    // analysis.
    EXPECT_FALSE(contains(paused, "Run statistics")) << "a paused run has not ended";
    EXPECT_TRUE(contains(paused, "Starting Transient analysis"));
    EXPECT_FALSE(contains(paused, "Starting DC Sweep analysis"));
    dialog = false;
    ASSERT_TRUE(run("Resume")) << capture.said;
    EXPECT_TRUE(Simulation::instance().complete);
    const std::string list = readFile(dir / "three.out");
    EXPECT_EQ(list.rfind(paused, 0), 0u) << "the resumed run appends";
    // The search moves on by one character after a match, so overlapping matches would count too.
    // The phrases asked for cannot overlap themselves, so the result is the number of times they
    // were written.
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = list.find(what); at != std::string::npos; at = list.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Input Deck"), 1u);
    EXPECT_EQ(count("Starting Transient analysis"), 1u);  // continued, not rebuilt
    EXPECT_EQ(count("Starting DC Sweep analysis"), 1u);
    EXPECT_EQ(count("Run statistics"), 1u);
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile((dir / "three.raw").string(), plots, error)) << error;
    // The plots follow the order of the statements: operating point, transient, sweep. One plot
    // more would mean that the resumed transient had been written as a second one.
    ASSERT_EQ(plots.size(), 3u);
    const auto& t = plots[1].real("time");
    ASSERT_FALSE(t.empty());
    EXPECT_NEAR(t.back(), 0.2, 1e-9);  // the transient reached its stop time
    for (size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]) << i;
    // The DC sweep with no load: v(out) = v(in).
    EXPECT_EQ(plots[2].real("v(out)"), (std::vector<double>{0, 0.5, 1}));
}

}  // namespace

namespace {

TEST_F(RunControl, RunPass2WithSweepContinueAppendsToTheGroupJustWritten) {
    const std::string netlist = deck("sweep.cir", "Sweep\nV1 in 0 1\nR1 in out 1k\nR2 out 0 1k\n.dc V1 0 2 2\n.end\n");
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    const std::vector<std::string> before = vec_GroupNames();
    // The exact count needs a store without groups from earlier tests. It also makes sure that
    // before[0] is the group this run has just written.
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(fte_GetCurrentJobOutputName(), before[0]);
    ASSERT_TRUE(run("RunPass2 /sweep continue /an \".dc V1 4 6 2\"")) << capture.said;
    EXPECT_EQ(vec_GroupNames(), before) << "no group of its own";
    std::shared_ptr<VecGroup> group = vec_FindGroup(before[0]);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->divisions().size(), 2u);
    std::vector<double> out;
    // The group now has two divisions: the first run's sweep at index 0 and the second pass at
    // index 1.
    VecDivision& second = *group->divisions()[1];
    ASSERT_TRUE(second.read(second.find("v(out)"), out));
    EXPECT_EQ(out, (std::vector<double>{2, 3}));  // halved 4 and 6
    // Without the switch a pass makes a group of its own.
    ASSERT_TRUE(run("RunPass2 /an \".dc V1 0 2 2\"")) << capture.said;
    // The count is now two: the group shared by the first two sweeps, and the new one.
    EXPECT_EQ(vec_GroupNames().size(), 2u);
}

// A run the engine ends with (a console run from the command line) lets go
// of the netlist's lines once the last analysis statement is built, unless
// a line holds a message the run still lists; its results are those of a
// run that keeps them. Analysis statements after the first, a case run's
// steps and an AC after a transient all run from lines still held or from
// the built circuit.
TEST_F(RunControl, ARunTheEngineEndsWithLetsGoOfItsLinesAfterItsLastBuild) {
    struct Expect {
        size_t plot;
        const char* vector;
        std::vector<double> values;  // every point; one value: the last point only
        double tolerance;
        bool magnitude = false;  // of the complex value
    };
    struct Case {
        // The name serves as deck name, data file name and trace text. It must be unique, since
        // the list files of two cases are read after the loop. endsWithRun is what the test sets,
        // while released is what it expects to find.
        const char* name;
        const char* text;
        bool endsWithRun, released;
        std::vector<Expect> expect;
    };
    // RC = 1 ms: the step response reaches 1 - 1/e at 1 ms, and the AC gain
    // at 1/(2 pi RC) = 159.155 Hz is 1/sqrt(2) (in the plot after the AC's
    // operating point).
    const char* const rcThenAc =
        "RC\nV1 in 0 DC 0 AC 1 PULSE(0 1 0 1n 1n 10m 20m)\nR1 in out 1k\nC1 out 0 1u\n"
        ".tran 10u 1m\n.ac lin 1 159.154943 159.154943\n.end\n";
    // The case run's steps: R1 = 1.1k over 1k, then 1k over R2 = 1.2k, from 1 V.
    const char* const caseRun =
        "Case run\nV1 in 0 1\nR1 in out {1k*gauss(0.1)}\nR2 out 0 {1k*gauss(0.2)}\n.op sweep case=1\n.end\n";
    const char* const warned =
        "Warned\nV1 in 0 DC 2\nR1 in out 1k\nR2 out 0 1k\n.model dm d(is=1e-14 foo=3)\n"
        "V2 a 0 DC 0\nD1 a 0 dm\n.op\n.end\n";
    const Case cases[] = {
        // 2 V halved.
        {"ends", kDivider, true, true, {{0, "v(out)", {1.0}, 1e-12}}},
        {"goes_on", kDivider, false, false, {{0, "v(out)", {1.0}, 1e-12}}},
        {"two",
         "Two\nV1 in 0 DC 2\nR1 in out 1k\nR2 out 0 1k\n.op\n.dc V1 0 4 2\n.end\n",
         true,
         true,
         {{0, "v(out)", {1.0}, 1e-12}, {1, "v(out)", {0.0, 1.0, 2.0}, 1e-12}}},
        {"rc",
         rcThenAc,
         true,
         true,
         {{0, "v(out)", {1.0 - std::exp(-1.0)}, 2e-3}, {2, "v(out)", {1.0 / std::sqrt(2.0)}, 1e-5, true}}},
        {"case", caseRun, true, true, {{0, "v(out)", {1000.0 / 2100.0}, 1e-9}, {1, "v(out)", {1200.0 / 2200.0}, 1e-9}}},
        // A build's warning is listed with its place when made: the lines go.
        {"warned", warned, true, true, {{0, "v(out)", {1.0}, 1e-12}}},
        // A warning of the reading stays on its line, which the finish still lists.
        {"read_warning",
         "Read warning\nV1 in 0 DC 2\nR1 in out 1k\nR2 out 0 1k\n.temp 27 127\n.op\n.end\n",
         true,
         false,
         {{0, "v(out)", {1.0}, 1e-12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string netlist = deck((std::string(c.name) + ".cir").c_str(), c.text);
        fte_SetEngineEndsWithRun(c.endsWithRun);
        const bool ran = run("Run " + netlist);
        // The switch belongs to the process, so it is turned off before the result is checked. A
        // failed ASSERT leaves the test at once and would otherwise leave it on for the tests that
        // follow.
        fte_SetEngineEndsWithRun(false);
        ASSERT_TRUE(ran) << capture.said;
        const NetlistReader* reader = Simulation::instance().reader();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->linesReleased(), c.released);
        std::vector<rawtest::Plot> plots;
        std::string error;
        ASSERT_TRUE(rawtest::readRawFile((dir / (std::string(c.name) + ".raw")).string(), plots, error)) << error;
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(e.plot);
            ASSERT_LT(e.plot, plots.size());
            const rawtest::Plot& p = plots[e.plot];
            const std::vector<double>& re = p.real(e.vector);
            ASSERT_FALSE(re.empty()) << e.vector;
            // An AC value is complex, and the filter's gain is its length: hypot(re, im) at the
            // last point, expected to be 1 / sqrt(2) = 0.7071 at the corner frequency.
            if (e.magnitude) {
                const std::vector<double>& im = p.imag(e.vector);
                ASSERT_EQ(im.size(), re.size());
                EXPECT_NEAR(std::hypot(re.back(), im.back()), e.values[0], e.tolerance);
            } else if (e.values.size() == 1) {
                EXPECT_NEAR(re.back(), e.values[0], e.tolerance);
            } else {
                ASSERT_EQ(re.size(), e.values.size());
                for (size_t k = 0; k < re.size(); ++k) EXPECT_NEAR(re[k], e.values[k], e.tolerance) << k;
            }
        }
        // The rest concerns runs that have let go of their lines: they must still answer questions
        // about them.
        if (!c.released) continue;
        // The analysis lines are still listed; the line count still counts what was read.
        std::vector<std::string> texts;
        fte_GetAnalysisLineTexts(texts);
        EXPECT_FALSE(texts.empty());
        EXPECT_GT(Simulation::instance().readLineCount(), 4);
        Simulation::reset(false);
    }
    const std::string warnedList = readFile(dir / "warned.out");
    EXPECT_TRUE(contains(warnedList, "warned.cir(7): D1 a 0 dm\n*** WARNING *** Model 'dm': Unknown parameter 'foo'"))
        << warnedList;
    const std::string readList = readFile(dir / "read_warning.out");
    EXPECT_TRUE(contains(readList, "read_warning.cir(5): .temp 27 127")) << readList;
}

// What would read the lines let go is refused: pass two and the listing say
// why and read nothing. A circuit that fails to build keeps its lines, and
// its errors are listed under their file and line.
TEST_F(RunControl, LinesLetGoAreNeverReadAgain) {
    // The first run keeps its lines and supplies the line count and analysis texts against which
    // the second run is compared. Both read the same deck, so any difference would come from
    // letting go of the lines.
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    const int count = Simulation::instance().readLineCount();
    std::vector<std::string> before;
    fte_GetAnalysisLineTexts(before);
    Simulation::reset(false);

    fte_SetEngineEndsWithRun(true);
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    fte_SetEngineEndsWithRun(false);
    ASSERT_TRUE(Simulation::instance().reader()->linesReleased());
    EXPECT_EQ(Simulation::instance().readLineCount(), count);
    std::vector<std::string> after;
    fte_GetAnalysisLineTexts(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after, std::vector<std::string>{".op"});

    capture.said.clear();
    EXPECT_FALSE(run("RunPass2 /an \".dc V1 0 4 2\""));
    EXPECT_TRUE(contains(capture.said, NetlistReader::kLinesReleased)) << capture.said;
    // Unlike RunPass2, the Listing command succeeds here: it writes its file, with the reason in
    // place of the deck.
    ASSERT_TRUE(run("Listing /filename " + (dir / "listing.txt").string())) << capture.said;
    const std::string listing = readFile(dir / "listing.txt");
    EXPECT_TRUE(contains(listing, NetlistReader::kLinesReleased)) << listing;
    EXPECT_FALSE(contains(listing, "R2 out 0 1k")) << listing;
    Simulation::reset(false);

    const std::string bad = deck("bad.cir", "Bad\nV1 in 0 DC 2\nd1 in 0 nosuchmodel\n.op\n.dc V1 0 4 2\n.end\n");
    fte_SetEngineEndsWithRun(true);
    EXPECT_FALSE(run("Run " + bad));
    fte_SetEngineEndsWithRun(false);
    // The missing model stops the build at the first analysis statement, so the last build, after
    // which the lines would go, is never reached. The error report can then still quote the third
    // line of the file.
    EXPECT_FALSE(Simulation::instance().reader()->linesReleased());
    const std::string list = readFile(dir / "bad.out");
    EXPECT_TRUE(contains(list,
                         "bad.cir(3): d1 in 0 nosuchmodel\n*** ERROR *** Cannot find definition for model "
                         "'nosuchmodel'"))
        << list;
}

}  // namespace
