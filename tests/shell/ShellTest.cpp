// Runs the engine executable (and the probe copy of it) as a user would,
// checking what reaches standard output, standard error and the exit code.
#include "support/RawReader.h"

#include <gtest/gtest.h>

#include "../support/RawReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

const std::string kEngine = std::string(HALVERN_BIN_DIR) + "/halvern";
const std::string kProbe = HALVERN_FAULT_PROBE;
const std::string kUsage = "Usage: ZOR [/check] [/list listfile] [/options options] [/nolist] [/k]\n";
const std::string kRunNotAvailable = "*** ERROR *** Cannot open netlist file 'x.cir'\n";
// The status dialog of the dialog run mode with "Close on completion" checked.
const std::string kCloseOnCompletion = "[AsyncVudStatus]\nClose=\n";
const std::string kPeer = HALVERN_LINK_PEER;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string shellQuote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs in `dir` with standard input from `input` (a file's text), stopping
// a hung process after 30 seconds (status 124). The configuration store is
// the folder's own (the status dialog saves its place there), holding
// `config` when that is given.
Outcome runIn(const std::filesystem::path& dir, const std::string& exe, const std::vector<std::string>& args,
              const std::string& input = "", const std::string& environment = "QT_QPA_PLATFORM=offscreen",
              const std::string& config = "") {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "data" / "halvern");
    // A runtime folder of its own: the front-end link's sockets live there.
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "stdin") << input;
    if (!config.empty()) std::ofstream(dir / "data" / "halvern" / "config.ini") << config;
    std::string command = "cd " + shellQuote(dir.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" +
                          shellQuote((dir / "run").string()) + " XDG_DATA_HOME=" + shellQuote((dir / "data").string()) +
                          " " + environment + " timeout 30 " + shellQuote(exe);
    for (const std::string& a : args) command += " " + shellQuote(a);
    command += " < stdin > stdout 2> stderr";
    int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = readFile(dir / "stdout");
    o.err = readFile(dir / "stderr");
    return o;
}

std::filesystem::path scratchFolder() {
    static int counter = 0;
    return std::filesystem::path(::testing::TempDir()) /
           ("halvern-shell-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
}

// The same in a scratch folder of its own, removed afterwards.
Outcome run(const std::string& exe, const std::vector<std::string>& args, const std::string& input = "",
            const std::string& environment = "QT_QPA_PLATFORM=offscreen", const std::string& config = "") {
    const std::filesystem::path dir = scratchFolder();
    Outcome o = runIn(dir, exe, args, input, environment, config);
    std::filesystem::remove_all(dir);
    return o;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Engine, NoArgumentsPrintsTheUsageLineOnStandardError) {
    Outcome o = run(kEngine, {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, kUsage);
    EXPECT_EQ(o.out, "");
}

TEST(Engine, ConsoleRunFindsLibraryCommandsAndWaitsWithK) {
    // "_OptionsInitialised" (shell library) and "Run" (run control) are
    // found through the parser: neither gives "Unknown command".
    Outcome o = run(kEngine, {"/k", "x.cir"});
    EXPECT_EQ(o.status, 1);  // x.cir does not exist: the run fails
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(contains(o.out, "Unknown command")) << o.out;
    EXPECT_TRUE(contains(o.out, kRunNotAvailable)) << o.out;
    // End of input ends the wait; the console display's run-end line
    // follows "Complete" at shut-down.
    EXPECT_TRUE(endsWith(o.out, "\n\n*** Press enter to continue... ***\nComplete\n\n")) << o.out;

    Outcome noWait = run(kEngine, {"x.cir"});
    EXPECT_FALSE(contains(noWait.out, "Press enter")) << noWait.out;
    EXPECT_TRUE(endsWith(noWait.out, kRunNotAvailable + "Complete\n\n")) << noWait.out;
}

TEST(Engine, ConfigurationLocationIsReportedWithTest) {
    struct Case {
        std::vector<std::string> args;
        bool reported;
    };
    const Case cases[] = {
        {{"/config", "\"dir\"", "/test", "1", "x.cir"}, true},
        {{"/config", "dir", "/test", "1", "x.cir"}, true},
        {{"/config", "\"\"", "/test", "1", "x.cir"}, false},
        {{"/config", "dir", "x.cir"}, false},
    };
    for (const Case& c : cases) {
        Outcome o = run(kEngine, c.args);
        EXPECT_EQ(o.status, 1);  // x.cir does not exist
        EXPECT_EQ(contains(o.out, "Configuration loaded from: dir\n"), c.reported) << o.out;
        EXPECT_FALSE(contains(o.out, "Configuration loaded from: \"")) << o.out;
        // The switches and their values do not reach the Run line.
        EXPECT_TRUE(contains(o.out, kRunNotAvailable + "Complete\n")) << o.out;
    }
}

TEST(Engine, EventLoopModesStartAndShutDownCleanly) {
    // Dialog mode: the status dialog runs the line, takes its messages and,
    // closing on completion, ends the loop.
    Outcome dialog = run(kEngine, {"/gui", "1", "x.cir"}, "", "QT_QPA_PLATFORM=offscreen", kCloseOnCompletion);
    EXPECT_EQ(dialog.status, 0);
    EXPECT_EQ(dialog.out, "");
    EXPECT_EQ(dialog.err, "");

    // Front-end and remote modes (7 reads as 2) serve the front end until
    // it ends the link; with a front end that connects and leaves at once
    // nothing is run.
    for (const char* mode : {"0", "2", "7"}) {
        Outcome o = run(kPeer, {kEngine, mode});
        EXPECT_EQ(o.out, "engine exit 0\n") << mode;
        EXPECT_EQ(o.err, "") << mode;
    }

    Outcome console = run(kEngine, {"/gui", "-5", "x.cir"});
    EXPECT_TRUE(endsWith(console.out, "Complete\n\n")) << console.out;
}

TEST(Engine, ArgumentsReachRunAsSingleWordsWhateverTheirQuotes) {
    Outcome o =
        run(kProbe, {"echo", "my netlist.cir", "x.cir\" /extra \"y", "back\\slash", "tab\tbed", "line\n/extra"});
    EXPECT_EQ(o.out, "[my netlist.cir]\n[x.cir\" /extra \"y]\n[back\\slash]\n[tab\tbed]\n[line\n/extra]\nComplete\n\n");
}

TEST(Engine, CommandsFromTheLibrariesAnswerThroughTheParser) {
    Outcome usage = run(kProbe, {"exec", "_SetConfigLocation ?"});
    EXPECT_EQ(usage.out, "Usage:\n_SetConfigLocation <location>\nexec result 1\nComplete\n\n");

    Outcome unknown = run(kProbe, {"exec", "Frobnicate the widgets"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, "Unknown command 'Frobnicate'\nexec result 1\nComplete\n\n");

    Outcome timers = run(kProbe, {"exec", "DisplayVudTimers"});
    EXPECT_TRUE(contains(timers.out, "OptionsInitialised")) << timers.out;
    EXPECT_TRUE(contains(timers.out, "exec result 0\n")) << timers.out;
}

TEST(Engine, FaultsBecomeOneLine) {
    struct Case {
        const char* order;
        const char* description;
        int status;
    };
    const Case cases[] = {
        // State may be corrupt after an access violation: failure status.
        {"segv", "An access violation", 1},
        {"intdiv", "An integer divide by zero exception", 0},
        {"fpe", "A floating point exception \\(overflow\\)", 0},
        // Reported from the alternate signal stack, not a silent death.
        {"stack", "An access violation", 1},
    };
    for (const Case& c : cases) {
        Outcome o = run(kProbe, {c.order});
        EXPECT_EQ(o.status, c.status) << c.order;
        std::regex line(std::string(c.description) + " occurred at [0-9a-f]+ in halvern_fault_probe base [0-9a-f]+\n");
        EXPECT_TRUE(std::regex_match(o.out, line)) << o.out;
        EXPECT_EQ(o.err, "") << c.order;
    }
}

// "/gui" takes a whole mode number: anything else is refused with a reason
// and a failure status before the engine starts.
TEST(Engine, BadGuiModesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"x.cir", "/gui"}, "/gui needs a mode number (0, 1 or 2)\n"},
        {{"/gui", "abc", "x.cir"}, "Bad value for /gui: 'abc' is not a mode number (0, 1 or 2)\n"},
        {{"/gui", "99999999999999999999", "x.cir"},
         "Bad value for /gui: '99999999999999999999' is not a mode number (0, 1 or 2)\n"},
        {{"/gui", "1x", "x.cir"}, "Bad value for /gui: '1x' is not a mode number (0, 1 or 2)\n"},
        {{"/gui", "", "x.cir"}, "/gui needs a mode number (0, 1 or 2)\n"},
    };
    for (const Case& c : cases) {
        Outcome o = run(kEngine, c.args);
        EXPECT_EQ(o.status, 2) << c.args[1];
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(o.out, "");
    }
    // Still accepted: console below 0, the highest mode above 2 (the run
    // then fails on the missing netlist: status 1, not 2).
    EXPECT_EQ(run(kEngine, {"/gui", "-3", "x.cir"}).status, 1);
}

TEST(Engine, GuiModeWithoutADisplayIsAClearError) {
    for (const char* mode : {"0", "1"}) {
        Outcome o = run(kEngine, {"/gui", mode, "x.cir"}, "", "QT_QPA_PLATFORM=xcb");
        EXPECT_EQ(o.status, 2) << mode;
        EXPECT_EQ(o.err, std::string("No display is available for /gui mode ") + mode +
                             ": set DISPLAY or QT_QPA_PLATFORM, or run in console mode\n");
    }
    // The console modes need no display (the run itself fails: x.cir is missing).
    Outcome console = run(kEngine, {"x.cir"}, "", "QT_QPA_PLATFORM=xcb");
    EXPECT_EQ(console.status, 1);
    EXPECT_TRUE(contains(console.out, kRunNotAvailable)) << console.out;
}

// The loader's own record of every library it maps (LD_DEBUG=files): the
// console run maps no Qt library; the modes with an event loop get Qt
// through the shell's Qt module.
TEST(Engine, OnlyTheEventLoopModesMapQt) {
    struct Case {
        std::vector<std::string> args;
        bool qt;
    };
    const Case cases[] = {
        {{"x.cir"}, false},
        {{"/gui", "-1", "/k", "x.cir"}, false},
        {{"/gui", "0", "x.cir"}, true},
        {{"/gui", "1", "x.cir"}, true},
        {{"/gui", "2", "x.cir"}, true},
    };
    for (const Case& c : cases) {
        // A runtime folder the link cannot use ends the remote mode at once.
        Outcome o = run(kEngine, c.args, "", "QT_QPA_PLATFORM=offscreen LD_DEBUG=files XDG_RUNTIME_DIR=/proc",
                        kCloseOnCompletion);
        const std::string what = c.args[0] + " " + c.args.back();
        EXPECT_TRUE(contains(o.err, "file=libstdc++")) << what << ": no loader record";
        EXPECT_EQ(contains(o.err, "libQt6Core"), c.qt) << what;
        EXPECT_EQ(contains(o.err, "libQt6Widgets"), c.qt) << what;
        EXPECT_EQ(contains(o.err, "qtshell.so"), c.qt) << what;
    }
}

// No terminal at all: a session of its own, input from /dev/null, output
// to files. The run, its messages and the end line still come.
TEST(Engine, ConsoleRunWithoutATerminal) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / ("halvern-noterm-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "divider.cir") << "Divider\nV1 in 0 DC 10\nR1 in mid 1k\nR2 mid 0 3k\n.op\n.end\n";
    const std::string command = "cd " + shellQuote(dir.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY setsid -w " +
                                shellQuote(kEngine) + " divider.cir < /dev/null > stdout 2> stderr";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    const std::string out = readFile(dir / "stdout");
    EXPECT_EQ(readFile(dir / "stderr"), "");
    EXPECT_EQ(out, "Running DC Operating Point analysis                     \n\nComplete\n\n");
    EXPECT_TRUE(fs::exists(dir / "divider.raw"));
    fs::remove_all(dir);
}

// The dialog run mode as a user starts it: the dialog shows the run and,
// with "Close on completion" checked, ends the process when it is done; the
// run's files are whole, and the dialog's place is saved beside the box.
// RC = 1k * 1.591549u = 1.591549 ms: v(out) = 1 - exp(-t/RC), 0.63212 at
// t = RC and 0.99813 at 10 ms.
TEST(Engine, DialogModeRunsTheNetlistAndClosesOnCompletion) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / ("halvern-dialog-" + std::to_string(getpid()));
    fs::create_directories(dir / "data" / "halvern");
    std::ofstream(dir / "data" / "halvern" / "config.ini") << kCloseOnCompletion;
    std::ofstream(dir / "rc.cir") << "RC step\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 1k\nC1 out 0 1.591549u\n"
                                     ".tran 0.1m 10m\n.end\n";
    const std::string command = "cd " + shellQuote(dir.string()) +
                                " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=" +
                                shellQuote((dir / "data").string()) + " timeout 30 " + shellQuote(kEngine) +
                                " /gui 1 rc.cir < /dev/null > stdout 2> stderr";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    // Every message went to the dialog.
    EXPECT_EQ(readFile(dir / "stdout"), "");
    EXPECT_EQ(readFile(dir / "stderr"), "");

    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile((dir / "rc.raw").string(), plots, error)) << error;
    ASSERT_EQ(plots.size(), 1u);
    const std::vector<double>& time = plots[0].real("time");
    const std::vector<double>& out = plots[0].real("v(out)");
    ASSERT_GT(out.size(), 10u);
    ASSERT_EQ(time.size(), out.size());
    EXPECT_NEAR(time.back(), 10e-3, 1e-9);
    EXPECT_NEAR(out.back(), 1 - std::exp(-10e-3 / 1.591549e-3), 2e-3);
    for (size_t i = 0; i < time.size(); ++i)
        EXPECT_NEAR(out[i], time[i] < 1e-9 ? 0.0 : 1 - std::exp(-(time[i] - 1e-9) / 1.591549e-3), 5e-3) << time[i];
    EXPECT_FALSE(contains(readFile(dir / "rc.out"), "*** ERROR ***"));

    // Saved with the size it was shown at (a dialog never shown saves -1 -1).
    const std::string config = readFile(dir / "data" / "halvern" / "config.ini");
    EXPECT_TRUE(std::regex_search(config, std::regex("\\[AsyncVudStatus\\]\nClose=\nScreenPos=-?[0-9]+ -?[0-9]+ "
                                                     "[0-9]+ [0-9]+\n")))
        << config;
    fs::remove_all(dir);
}

// The probe copy of the engine has no Qt module beside it: the modes that
// need Qt refuse to start with the reason; the console mode does not care.
TEST(Engine, MissingQtModuleIsAClearError) {
    for (const char* mode : {"1", "2"}) {
        Outcome o = run(kProbe, {"/gui", mode, "echo", "a"});
        EXPECT_EQ(o.status, 2) << mode;
        EXPECT_EQ(o.err.rfind("The Qt shell module qtshell.so cannot be used: ", 0), 0u) << o.err;
        EXPECT_EQ(o.out, "") << mode;
    }
    Outcome console = run(kProbe, {"echo", "a"});
    EXPECT_EQ(console.status, 0);
    EXPECT_TRUE(contains(console.out, "[a]\n")) << console.out;
}

TEST(Engine, EmptyProgramArgumentsReachTheRunLine) {
    Outcome o = run(kProbe, {"echo", "a", "", "b c", ""});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.out, "[a]\n[]\n[b c]\n[]\n")) << o.out;
}

}  // namespace

// ---- The front-end link, with the stand-in front end ----------------------

namespace frontend {

namespace fs = std::filesystem;

// RC low-pass, 1k and 1u (tau 1 ms), driven by a 1 V step: a short
// transient the front end starts.
const char* kRcDeck = "RC step\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 1k\nC1 out 0 1u\n.tran 10u 5m\n.end\n";

struct Session {
    fs::path dir = scratchFolder();
    Outcome outcome;
    Session(const std::vector<std::string>& steps, const char* mode = "2",
            const std::vector<std::pair<std::string, std::string>>& files = {},
            const std::string& environment = "QT_QPA_PLATFORM=offscreen") {
        fs::create_directories(dir);
        std::ofstream(dir / "rc.cir") << kRcDeck;
        for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
        std::vector<std::string> args = {kEngine, mode};
        args.insert(args.end(), steps.begin(), steps.end());
        outcome = runIn(dir, kPeer, args, "", environment);
    }
    ~Session() { fs::remove_all(dir); }
    std::vector<std::string> lines(const std::string& prefix = "") const {
        std::vector<std::string> out;
        std::istringstream in(outcome.out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

// Status code of a "status" line.
int statusCode(const std::string& line) { return std::atoi(line.c_str() + 7); }

TEST(FrontEndLink, RemoteModeReportsTheRunInCallOrderAndReplies) {
    Session s({"run::Run /force rc.cir", "run::Run /force missing.cir"});
    const std::vector<std::string> all = s.lines();
    ASSERT_GE(all.size(), 6u) << s.outcome.out;
    // Start of the run first, with the display's own period; the netlist,
    // the analyses, then the end, then the reply of the command.
    EXPECT_EQ(all[0], "status 20 0.2 0 0 \"\" \"\" size 36");
    EXPECT_EQ(all[1], "status 2 0 0 0 \"rc.cir\" \"\" size 42");
    const auto reply = std::find(all.begin(), all.end(), "reply 1 size 16");
    ASSERT_NE(reply, all.end()) << s.outcome.out;
    EXPECT_EQ(statusCode(*(reply - 1)), 5) << s.outcome.out;
    EXPECT_NE(std::find(all.begin(), reply, "status 4 0 0 0.005 \"Transient\" \"Time\" size 49"), reply);
    // The failing run: its error reaches the front end as text, and the reply is 2.
    EXPECT_NE(std::find(reply, all.end(), "text \"*** ERROR *** Cannot open netlist file 'missing.cir'\\n\" size 70"),
              all.end());
    EXPECT_EQ(all[all.size() - 2], "reply 2 size 16");
    EXPECT_EQ(all.back(), "engine exit 0");
    // The results are the front end's: it got them (and wrote them where
    // its folder said); the engine wrote no data file of its own.
    EXPECT_TRUE(fs::exists(s.dir / "tran1.peer"));
    EXPECT_FALSE(fs::exists(s.dir / "rc.raw"));
}

// The values of a run the front end started reach it through the shared
// ring exactly as the engine's own run writes them into its data file.
TEST(FrontEndLink, TheFrontEndReadsTheValuesOfTheEnginesOwnRun) {
    Session s({"run::Run /force rc.cir", "run::Reset"});
    EXPECT_EQ(s.lines("reply"), (std::vector<std::string>{"reply 1 size 16", "reply 1 size 16"})) << s.outcome.out;
    std::map<std::string, std::vector<double>> peer;
    std::istringstream in(readFile(s.dir / "tran1.peer"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        for (double v; words >> v;) peer[name].push_back(v);
    }
    const Outcome own = runIn(s.dir, kEngine, {"rc.cir"});
    ASSERT_EQ(own.status, 0) << own.out;
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile((s.dir / "rc.raw").string(), plots, error)) << error;
    const rawtest::Plot* tran = nullptr;
    for (const rawtest::Plot& p : plots)
        if (p.fields.at("plotname") == "Transient Analysis") tran = &p;
    ASSERT_NE(tran, nullptr);
    ASSERT_GT(tran->points, 10u);
    EXPECT_EQ(peer.size(), tran->names.size());
    for (size_t i = 0; i < tran->names.size(); ++i) EXPECT_EQ(peer[tran->names[i]], tran->re[i]) << tran->names[i];
}

TEST(FrontEndLink, AFrontEndThatTakesNoResultsFailsTheRunNotTheEngine) {
    Session s({"no-results", "run::Run /force rc.cir", "run::ShowSimulatorWindow"});
    EXPECT_FALSE(
        s.lines("text \"\\n*** ERROR *** Error initialising simulator output: No response from front end.").empty())
        << s.outcome.out;
    EXPECT_EQ(s.lines("reply"), (std::vector<std::string>{"reply 2 size 16", "reply 1 size 16"})) << s.outcome.out;
    EXPECT_EQ(s.lines().back(), "engine exit 0");
}

TEST(FrontEndLink, AsyncCommandsAreNotReplied) {
    // Mode compared without case; any other mode (the empty one too) replies.
    Session s({"run:ASYNC:ShowSimulatorWindow", "wait:300", "run:guiAction:ShowSimulatorWindow"});
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
    EXPECT_EQ(s.lines("status 15").size(), 2u) << s.outcome.out;
}

TEST(FrontEndLink, MalformedMessagesAreDroppedAndTheLinkGoesOn) {
    // A command whose first text claims 100 bytes of a 20-byte message; one
    // with bytes after its three texts; one past the 64 MiB limit, skipped
    // as it arrives. Each is dropped, and a good command still runs.
    Session s({"raw:0100000014000000640000000000000000000000", "raw:0100000015000000000000000000000000000000ff",
               "big:67108872", "run::ShowSimulatorWindow"});
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
    EXPECT_EQ(s.lines("status 15").size(), 1u) << s.outcome.out;
    EXPECT_EQ(s.lines().back(), "engine exit 0");
}

TEST(FrontEndLink, AMessageWithoutASizeEndsTheLink) {
    // Size 4 is less than its own header: nothing tells where the next
    // message starts, so the engine ends the link, and with it the mode.
    Session s({"raw:0100000004000000", "wait:5000", "run::ShowSimulatorWindow"});
    EXPECT_EQ(s.lines(), (std::vector<std::string>{"link closed", "engine exit 0"})) << s.outcome.out;
}

TEST(FrontEndLink, FrontEndModeServesCommandsWithItsOwnDisplay) {
    // Mode 0: commands run, the status goes to the engine's own dialog, not
    // to the front end.
    Session s({"run::Run /force rc.cir"}, "0");
    EXPECT_TRUE(s.lines("status").empty()) << s.outcome.out;
    EXPECT_EQ(s.lines("block 30").size(), 1u) << s.outcome.out;  // its results went to the front end
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
    EXPECT_EQ(s.lines().back(), "engine exit 0");
}

// The front-end mode's status dialog is made hidden and saves its place
// when the engine ends (section VudStatus): the size of a dialog that was
// never shown is still -1 -1, that of a shown one is its laid-out size.
TEST(FrontEndLink, FrontEndModeShowsItsHiddenDialogForRunsAndOnRequest) {
    struct Case {
        std::vector<std::string> steps;
        const char* mode;
        bool dialog, shown;
    };
    const Case cases[] = {
        {{"wait:100"}, "0", true, false},
        {{"run::Run /force rc.cir"}, "0", true, true},
        {{"run::ShowSimulatorWindow"}, "0", true, true},
        {{"run::Run /force /noStatus rc.cir"}, "0", true, false},  // the display is off for the run
        {{"run::Run /force rc.cir"}, "2", false, false},           // remote: no widgets at all
    };
    const std::regex screenPos("ScreenPos=(-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+)");
    for (const Case& c : cases) {
        Session s(c.steps, c.mode);
        const std::string what = std::string(c.mode) + " " + c.steps[0];
        EXPECT_EQ(s.lines().back(), "engine exit 0") << what;
        const std::string config = readFile(s.dir / "data" / "halvern" / "config.ini");
        EXPECT_EQ(contains(config, "[VudStatus]"), c.dialog) << what << ": " << config;
        EXPECT_FALSE(contains(config, "[AsyncVudStatus]")) << what;
        std::smatch m;
        if (!c.dialog || !std::regex_search(config, m, screenPos)) {
            EXPECT_FALSE(c.dialog) << what << ": " << config;
            continue;
        }
        const int width = std::stoi(m[3]), height = std::stoi(m[4]);
        if (c.shown) {
            EXPECT_GT(width, 0) << what << ": " << config;
            EXPECT_GT(height, 0) << what << ": " << config;
        } else {
            EXPECT_EQ(width, -1) << what << ": " << config;
            EXPECT_EQ(height, -1) << what << ": " << config;
        }
    }
}

// Divider 1k over 3k from the front end's fevar = 8 V: v(out) = 6 V. The
// front end's variables are parameters of the netlist, listed nowhere;
// "other" is defined too but unused; of fevar listed twice the last entry
// counts.
const char* kFrontEndVarDeck =
    "Front-end variable\n.param own=3k\n.options paramlog=full\nV1 in 0 {fevar}\n"
    "R1 in out 1k\nR2 out 0 {own}\n.op\n.end\n";

TEST(FrontEndLink, TheFrontEndsVariablesAreParametersOfTheNetlist) {
    Session s({"vars:other=2,fevar=1,fevar=8", "run::Run /force fv.cir"}, "0", {{"fv.cir", kFrontEndVarDeck}});
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
    // Asked once, with the empty question, for the one circuit built.
    EXPECT_EQ(s.lines("block 24"), std::vector<std::string>{"block 24 size 4"}) << s.outcome.out;
    std::map<std::string, double> peer;
    std::istringstream in(readFile(s.dir / "op1.peer"));
    for (std::string name; in >> name;) in >> peer[name];
    EXPECT_NEAR(peer["v(in)"], 8.0, 1e-12);
    EXPECT_NEAR(peer["v(out)"], 6.0, 1e-9);
    const std::string list = readFile(s.dir / "fv.out");
    const size_t values = list.find("Parameter Values");
    ASSERT_NE(values, std::string::npos) << list;
    const std::string listed = list.substr(values);
    EXPECT_TRUE(contains(listed, "\nown = 3k\n")) << listed;
    EXPECT_FALSE(contains(listed, "fevar")) << listed;
    EXPECT_FALSE(contains(listed, "other")) << listed;
}

TEST(FrontEndLink, WithoutAFrontEndNothingDefinesItsVariables) {
    const fs::path dir = scratchFolder();
    fs::create_directories(dir);
    std::ofstream(dir / "fv.cir") << kFrontEndVarDeck;
    const Outcome o = runIn(dir, kEngine, {"fv.cir"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.out, "*** ERROR *** Unknown parameter 'fevar' in expression 'fevar'")) << o.out;
    fs::remove_all(dir);
}

// A run with a collection opens it in the front end (block 20: name
// "sweep", 4 + 5 + 4 + 0 + 1 + 4 + 1 + 8 = 27 bytes) before its results
// are asked for and closes it (22 bytes, both texts empty) after the last
// analysis, before the reply; a run that keeps its results opens the
// collection in the engine and sends nothing.
TEST(FrontEndLink, ARunOpensItsCollectionInTheFrontEndAroundItsAnalyses) {
    Session s({"run::Run /force /collection sweep rc.cir", "run::Run /force /local /collection sweep rc.cir"});
    std::vector<std::string> order;
    // The sizes of block 30 hold the process id: left out.
    for (const std::string& l : s.lines())
        if (l.rfind("block 20 ", 0) == 0 || l.rfind("reply", 0) == 0)
            order.push_back(l);
        else if (l.rfind("block 30 ", 0) == 0)
            order.push_back("block 30");
    // (The second run replaces the first, whose result channel is dropped.)
    EXPECT_EQ(order, (std::vector<std::string>{"block 20 size 27", "block 30", "block 20 size 22", "reply 1 size 16",
                                               "block 30", "reply 1 size 16"}))
        << s.outcome.out;
    // The last status block of the first run (its end) comes before the close.
    const std::vector<std::string> all = s.lines();
    const auto close = std::find(all.begin(), all.end(), "block 20 size 22");
    ASSERT_NE(close, all.end());
    EXPECT_EQ(statusCode(*(close - 1)), 5) << s.outcome.out;
}

TEST(FrontEndLink, ASecondEngineFindsTheChannelNameTaken) {
    fs::path dir = scratchFolder();
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "rc.cir") << kRcDeck;
    // The first engine serves its front end for two seconds; the second
    // starts meanwhile with the same runtime folder.
    Outcome first;
    std::thread peer([&] { first = runIn(dir, kPeer, {kEngine, "2", "wait:2000"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const fs::path second = dir / "second";
    fs::create_directories(second);
    const std::string command =
        "cd " + shellQuote(second.string()) + " && XDG_RUNTIME_DIR=" + shellQuote((dir / "run").string()) +
        " QT_QPA_PLATFORM=offscreen timeout 30 " + shellQuote(kEngine) + " /gui 2 x > stdout 2> stderr";
    const int raw = std::system(command.c_str());
    peer.join();
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << raw;
    EXPECT_EQ(readFile(second / "stderr"),
              "The front-end link cannot be opened: the channel name 'Orvane' is taken by another process (" +
                  (dir / "run" / "halvern" / "Orvane").string() + ")\n");
    EXPECT_EQ(first.out, "engine exit 0\n");
    fs::remove_all(dir);
}

TEST(FrontEndLink, AbortFromTheFrontEndStopsALongTransientKeepingItsPoints) {
    // 20 s of a 1 kHz sine at the default step: 240017 points when it runs
    // to its end. The front end sends Abort (async) as the first progress
    // block arrives; the run stops soon after, its points so far written.
    Session s({"abort-on:1", "run::Run /force long.cir", "run::Reset"}, "2",
              {{"long.cir", "Long transient\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nC1 out 0 1u\n.tran 1u 20\n.end\n"}});
    EXPECT_EQ(s.lines("reply"), (std::vector<std::string>{"reply 2 size 16", "reply 1 size 16"})) << s.outcome.out;
    EXPECT_FALSE(s.lines("text \"\\n*** ERROR *** Run aborted by user").empty()) << s.outcome.out;
    // The points so far reached the front end.
    std::istringstream in(readFile(s.dir / "tran1.peer"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream words(line);
    std::string name;
    words >> name;
    EXPECT_EQ(name, "time");
    long points = 0;
    for (double v; words >> v;) ++points;
    EXPECT_GT(points, 0);
    EXPECT_LT(points, 240017);
}

TEST(FrontEndLink, BlocksOfTheFrontEndAreAnswered) {
    // The command list (8, answered with 9), a model question with every
    // text empty (answered not found, 33 bytes), and one whose first text
    // runs past its block, which is dropped (acknowledged, not answered).
    const std::string emptyModelQuestion = std::string(24, '0') + "ffffffff" + "00000000" + std::string(24, '0') + "00";
    Session s({"send:8:", "send:23:" + emptyModelQuestion, "send:23:ff000000"});
    const std::vector<std::string> blocks = s.lines("block");
    ASSERT_EQ(blocks.size(), 2u) << s.outcome.out;
    EXPECT_EQ(blocks[0].rfind("block 9 size ", 0), 0u);
    EXPECT_GT(std::atoi(blocks[0].c_str() + 13), 100);  // the engine's listed commands
    EXPECT_EQ(blocks[1], "block 23 size 33");
    EXPECT_EQ(s.lines("done").size(), 3u) << s.outcome.out;
}

TEST(FrontEndLink, UserAnalysesOfARemoteRunGoToTheFrontEnd) {
    // The front end runs a netlist's user analysis (block 29: 4 + 10 and 4 + 0
    // bytes); the engine then runs none of the netlist's own analyses.
    Session s({"run::Run /force ua.cir"}, "2",
              {{"ua.cir", "User analysis\nV1 a 0 1\nR1 a 0 1k\n.user_analysis MyAnalysis\n.op\n.end\n"}});
    EXPECT_EQ(s.lines("block"), std::vector<std::string>{"block 29 size 18"}) << s.outcome.out;
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
}

TEST(FrontEndLink, GraphTracesOfARemoteRunGoToTheFrontEnd) {
    // The trace's attributes as request 12: group "op1", signal "v(out)", one
    // pair, the flag and an empty text: 8 + 7 + 10 + 4 + 13 + 11 + 1 + 4 bytes.
    Session s(
        {"run::Run /force graph.cir"}, "2",
        {{"graph.cir", "Graph\nV1 in 0 10\nR1 in out 1k\nR2 out 0 3k\n.graph v(out) graphname=Outputs\n.op\n.end\n"}},
        "QT_QPA_PLATFORM=offscreen LINKPEER_TRACE=1");
    EXPECT_EQ(s.lines("request 12"), std::vector<std::string>{"request 12 size 58"}) << s.outcome.out;
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
}

TEST(FrontEndLink, StepScriptsOfARemoteRunAreRunByTheFrontEnd) {
    // Two steps, each script sent (block 29: 4 + 7 and 4 + 0 bytes) and
    // waited for before its step runs.
    Session s({"run::Run /force steps.cir"}, "2",
              {{"steps.cir", "Steps\nV1 a 0 1\nR1 a 0 1k\n.op sweep script=\"SetStep\" scriptcount=2\n.end\n"}});
    EXPECT_EQ(s.lines("block 29"), (std::vector<std::string>{"block 29 size 15", "block 29 size 15"})) << s.outcome.out;
    EXPECT_EQ(s.lines("reply"), std::vector<std::string>{"reply 1 size 16"}) << s.outcome.out;
}

}  // namespace frontend
