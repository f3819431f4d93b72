// The engine with no run: before the first Run and after a Reset the current
// run is an empty one, which answers every script function, query and
// command as the idle engine does, keeps the requests a hook makes, and is
// replaced by the next Run without a question.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../../tests/support/RawReader.h"
#include "Ckt/CktCircuit.h"
#include "Fte/Fte.h"
#include "Fte/RunFiles.h"
#include "Fte/Simulation.h"
#include "Fte/tests/FteTestShell.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/VecStore.h"
#include "status/Status.h"

namespace fs = std::filesystem;

namespace {

fte_test::Capture& capture = fte_test::capture();
using Texts = std::vector<std::string>;

struct StatusEvents : SimulatorStatusInterface {
    std::vector<std::string> events;
    void startRun(double) override { events.push_back("start"); }
    void endRun() override { events.push_back("end"); }
    void setStatus(const char* s) override { events.push_back(std::string("status ") + s); }
};

int questions = 0;
bool countQuestion(const char*, const char*) {
    ++questions;
    return true;  // yes: a run asked about would be resumed, not replaced
}

// A netlist with everything the script functions can be asked about: a
// model, an instance, an embedded file, an option and a data file.
const char* const kDivider =
    "Divider\n.file idle_table.txt\n0 1\n.endf\nV1 in 0 DC 2\nR1 in out 1k tc1=0.5\nR2 out 0 rm 1k\n"
    ".model rm r rsh=3\n.options reltol=1e-4\n.op\n.end\n";
// RC = 1 ms charged by a 1 V step: out = 1 - exp(-t / 1 ms).
const char* const kStep = "Step\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 1k\nC1 out 0 1u\n.tran 10u 5m 0 10u\n.end\n";

class IdleRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-idle-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&fte_test::consoleShell());
        fte_SetUserAsker(countQuestion);
        status = new StatusEvents;
        main_SetStatusObject(status);
        capture.said.clear();
        questions = 0;
        Simulation::reset(false);
    }
    void TearDown() override {
        Simulation::reset(false);
        main_SetStatusObject(nullptr);
        fte_SetUserAsker(nullptr);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    std::string deck(const char* name, const char* text) { return fte_test::writeFile(dir, name, text); }
    bool run(const std::string& line) { return fte_test::runLine(line); }
    Texts call(const char* name, const std::vector<Texts>& strings, int& status) {
        FuncArgs args;
        for (const Texts& s : strings) args.addStrings(s);
        FuncResult result;
        status = vec_CallFunction(name, args, result, capture);
        Texts out;
        for (int i = 0; i < result.size(); ++i) out.emplace_back(result.stringAt(i));
        return out;
    }
    // Every answer the idle engine gives, checked in one state.
    void expectIdleAnswers(const std::string& state);

    fs::path dir;
    StatusEvents* status = nullptr;
};

void IdleRun::expectIdleAnswers(const std::string& state) {
    // Script functions: no circuit is status 0 and an empty result, not an
    // error; those that read the device tables answer as with a circuit.
    struct Function {
        const char* name;
        std::vector<Texts> args;
        Texts expected;
    };
    const Function functions[] = {
        {"GetInstanceParamValues", {{"R1"}}, {}},
        {"GetInstanceParamValues", {{"R1"}, {"tc1"}}, {}},
        {"GetInstanceParamValues", {{"R1"}, {""}, {"readback"}}, {}},
        {"GetModelParameterValues", {{"rm"}}, {}},
        {"GetModelParameterValues", {{"rm"}, {"rsh"}}, {}},
        {"GetEmbeddedFileName", {{"idle_table.txt"}}, {""}},
        {"GetMerits", {}, {}},
        {"GetDeviceInfo", {{"Resistor"}}, {"r", "res", "r", "2", "2", "0", "r;res"}},
        {"GetInternalDeviceName", {{"R"}}, {"Resistor"}},
    };
    for (const Function& f : functions) {
        int code = -1;
        EXPECT_EQ(call(f.name, f.args, code), f.expected) << state << ": " << f.name;
        EXPECT_EQ(code, 0) << state << ": " << f.name;
    }

    // What run control answers of the current run.
    EXPECT_EQ(fte_GetRunStatusCode(), RunStatusNone) << state;
    EXPECT_FALSE(fte_IsRunInProgress()) << state;
    EXPECT_FALSE(fte_IsRunPaused()) << state;
    EXPECT_FALSE(fte_IsRunStarting()) << state;
    EXPECT_EQ(fte_GetRunCircuit(), nullptr) << state;
    std::string path = "untouched";
    int drive = -1;
    EXPECT_FALSE(fte_GetRunDataFile(path, drive)) << state;
    EXPECT_EQ(path, "untouched") << state;
    std::string label = "x", append = "x";
    bool sweep = true;
    fte_GetCurrentRunNames(label, append, sweep);
    EXPECT_EQ(label + "|" + append, "|") << state;
    EXPECT_FALSE(sweep) << state;
    EXPECT_EQ(fte_GetCurrentJobOutputName(), "") << state;
    Texts lines;
    fte_GetAnalysisLineTexts(lines);
    EXPECT_TRUE(lines.empty()) << state;
    EXPECT_FALSE(fte_GetRunBoolOption("noraw")) << state;
    double reltol = 42;
    EXPECT_FALSE(fte_GetRunNumericOption("reltol", reltol)) << state;
    EXPECT_EQ(reltol, 42) << state;
    EXPECT_EQ(fte_GetEmbeddedFileName("idle_table.txt"), "") << state;

    // Commands: those that need a circuit or a read netlist refuse, the
    // others do nothing and succeed.
    const std::string listing = (dir / "listing.txt").string();
    struct Command {
        std::string line;
        bool ok;
        const char* said;     // the start of what is said; "" nothing
        const char* written;  // what the listing file holds; null: not written
    };
    const Command commands[] = {
        {"SaveRhs " + (dir / "x.rhs").string(), false, "No circuit has been loaded.", nullptr},
        {"SaveRhs /nodeset " + (dir / "x.rhs").string(), false, "No circuit has been loaded.", nullptr},
        {"Resume", false, "There is no run in progress to resume", nullptr},
        {"RestartTran 2m", false, "No circuit has been loaded.", nullptr},
        {"RunPass2", false, "", nullptr},
        {"RunPass2 /an .op", false, "", nullptr},
        {"SaveSnapShot", true, "", nullptr},
        {"Listing /fileName " + listing, true, "", ""},
        {"Listing /spice /fileName " + listing, true, "", ".end\n"},
        {"Listing /errors /fileName " + listing, true, "", "There are no current simulation errors\n"},
        {"Reset", true, "", nullptr},
    };
    for (const Command& c : commands) {
        capture.said.clear();
        status->events.clear();
        fs::remove(listing);
        EXPECT_EQ(run(c.line), c.ok) << state << ": " << c.line << "\n" << capture.said;
        EXPECT_EQ(capture.said.rfind(c.said, 0), 0u) << state << ": " << c.line << "\n" << capture.said;
        if (!*c.said) {
            EXPECT_EQ(capture.said, "") << state << ": " << c.line;
        }
        if (c.written) {
            EXPECT_EQ(fte_test::readFile(listing), c.written) << state << ": " << c.line;
        }
        // An empty run has no status display to end.
        EXPECT_EQ(status->events, Texts{}) << state << ": " << c.line;
    }
    EXPECT_FALSE(fs::exists(dir / "x.rhs")) << state;
    // None of them made a run of its own.
    EXPECT_EQ(Simulation::instance().deck(), nullptr) << state;
    EXPECT_TRUE(Simulation::instance().request().netlistPath.empty()) << state;
}

TEST_F(IdleRun, BeforeAnyRunAndAfterAResetTheEngineAnswersAsIdle) {
    expectIdleAnswers("before any run");

    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run /label corner " + netlist)) << capture.said;
    // The run answers while it lives: the idle answers below are the reset's.
    int code = -1;
    EXPECT_EQ(call("GetModelParameterValues", {{"rm"}, {"rsh"}}, code),
              Texts{sp_ConvertRealToJSEng(3, 6, false).c_str()});
    EXPECT_NE(fte_GetEmbeddedFileName("idle_table.txt"), "");
    EXPECT_EQ(fte_GetRunStatusCode(), RunStatusComplete);
    const uint32_t ranId = Simulation::instance().runId;

    status->events.clear();
    ASSERT_TRUE(run("Reset"));
    // Deleting a run that was read ends its status display.
    EXPECT_EQ(status->events, Texts{"end"});
    // The next access makes a new empty run, and keeps it.
    const uint32_t emptyId = Simulation::instance().runId;
    EXPECT_GT(emptyId, ranId);
    EXPECT_EQ(Simulation::instance().runId, emptyId);
    expectIdleAnswers("after Reset");
}

// A device asks for a pause or an abort of its own circuit's run: a
// circuit of no run (a check's scratch circuit) changes nothing, shows nothing.
TEST_F(IdleRun, DeviceRequestsActOnlyForTheRunsOwnCircuit) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(run("Run " + netlist)) << capture.said;
    CktCircuit* own = Simulation::instance().circuit();
    ASSERT_NE(own, nullptr);
    CktCircuit* other = reinterpret_cast<CktCircuit*>(reinterpret_cast<char*>(own) + 1);
    for (CktCircuit* c : {other, static_cast<CktCircuit*>(nullptr)}) {
        status->events.clear();
        fte_RequestPauseForCircuit(c);
        fte_RequestAbortForCircuit(c);
        EXPECT_FALSE(Simulation::instance().pauseRequested);
        EXPECT_FALSE(Simulation::instance().abortRequested);
        EXPECT_EQ(status->events, Texts{});
    }
    fte_RequestPauseForCircuit(own);
    EXPECT_TRUE(Simulation::instance().pauseRequested);
    EXPECT_FALSE(Simulation::instance().abortRequested);
    Simulation::instance().pauseRequested = false;
    status->events.clear();
    fte_RequestAbortForCircuit(own);
    // An abort is a pause request too.
    EXPECT_TRUE(Simulation::instance().pauseRequested);
    EXPECT_TRUE(Simulation::instance().abortRequested);
    EXPECT_EQ(status->events, Texts{"status Abort requested"});
}

TEST_F(IdleRun, ARequestWithNoRunIsKeptByAnEmptyRunThatTheNextRunReplaces) {
    const std::string netlist = deck("step.cir", kStep);
    struct Hook {
        const char* name;
        std::function<void()> call;
        bool pause, abort;
        const char* shown;  // the status shown; null: none
    };
    const Hook hooks[] = {
        {"fte_RequestPause", fte_RequestPause, true, false, "status Pause requested"},
        {"fte_RequestAbort", fte_RequestAbort, true, true, "status Abort requested"},
        {"Pause", [this] { EXPECT_TRUE(run("Pause")); }, true, false, "status Pause requested"},
        {"Abort", [this] { EXPECT_TRUE(run("Abort")); }, true, true, "status Abort requested"},
        // A query alone makes the empty run too.
        {"fte_IsRunPaused", [] { EXPECT_FALSE(fte_IsRunPaused()); }, false, false, nullptr},
    };
    for (const Hook& h : hooks) {
        Simulation::reset(false);
        status->events.clear();
        capture.said.clear();
        questions = 0;
        h.call();
        const Simulation& empty = Simulation::instance();
        EXPECT_EQ(empty.pauseRequested, h.pause) << h.name;
        EXPECT_EQ(empty.abortRequested, h.abort) << h.name;
        EXPECT_EQ(status->events, h.shown ? Texts{h.shown} : Texts{}) << h.name;
        // Still idle: a request is not a run.
        EXPECT_FALSE(fte_IsRunInProgress()) << h.name;
        EXPECT_EQ(fte_GetRunStatusCode(), RunStatusNone) << h.name;

        // The next Run replaces the empty run unasked, with fresh flags: the
        // transient neither pauses nor aborts at its first point.
        status->events.clear();
        ASSERT_TRUE(run("Run " + netlist)) << h.name << "\n" << capture.said;
        EXPECT_EQ(questions, 0) << h.name;
        ASSERT_FALSE(status->events.empty()) << h.name;
        EXPECT_EQ(status->events.front(), "start") << h.name;  // nothing ended first
        EXPECT_EQ(fte_GetRunStatusCode(), RunStatusComplete) << h.name << "\n" << capture.said;
        std::vector<rawtest::Plot> plots;
        std::string error;
        ASSERT_TRUE(rawtest::readRawFile((dir / "step.raw").string(), plots, error)) << error;
        ASSERT_EQ(plots.size(), 1u) << h.name;
        const std::vector<double>& t = plots[0].real("time");
        const std::vector<double>& out = plots[0].real("v(out)");
        ASSERT_FALSE(t.empty()) << h.name;
        ASSERT_EQ(out.size(), t.size()) << h.name;
        EXPECT_NEAR(t.back(), 5e-3, 1e-12) << h.name;
        EXPECT_NEAR(out.back(), 1 - std::exp(-5.0), 1e-3) << h.name;
    }
}

}  // namespace

namespace {

TEST_F(IdleRun, APauseWhileNoAnalysisRunsIsForgottenWhenTheNextAnalysisStarts) {
    const std::string netlist = deck("step.cir", kStep);
    struct Case {
        const char* request;  // made while the run has ended
        const char* next;     // what runs the ended run's circuit again
        bool ok;
        double stop;  // the time its transient reaches; 0: stopped at its first poll
        int status;
    };
    const Case cases[] = {
        {"Pause", "RunPass2", true, 5e-3, RunStatusComplete},
        {"Pause", "RestartTran 8m", true, 8e-3, RunStatusComplete},
        // An abort stands until the run is deleted.
        {"Abort", "RunPass2", false, 0, RunStatusRunErrors},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.request) + ", " + c.next;
        ASSERT_TRUE(run("Run " + netlist)) << capture.said;
        ASSERT_EQ(fte_GetRunStatusCode(), RunStatusComplete) << capture.said;
        // The run has ended: nothing is in progress to pause.
        ASSERT_TRUE(run(c.request));
        // The transient polls ten times a second at most: its first point
        // polls after this wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        capture.said.clear();
        EXPECT_EQ(run(c.next), c.ok) << what << "\n" << capture.said;
        EXPECT_FALSE(fte_IsRunPaused()) << what;
        EXPECT_EQ(fte_GetRunStatusCode(), c.status) << what << "\n" << capture.said;
        ASSERT_NE(fte_GetRunCircuit(), nullptr) << what;
        if (c.stop > 0) {
            EXPECT_NEAR(fte_GetRunCircuit()->time, c.stop, 1e-12) << what;
        } else {
            EXPECT_LT(fte_GetRunCircuit()->time, 1e-4) << what;
        }
    }
}

}  // namespace
