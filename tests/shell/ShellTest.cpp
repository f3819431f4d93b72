// Runs the engine executable (and the probe copy of it) as a user would,
// checking what reaches standard output, standard error and the exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string kEngine = std::string(HALVERN_BIN_DIR) + "/halvern";
const std::string kProbe = HALVERN_FAULT_PROBE;
const std::string kUsage = "Usage: ZOR [/check] [/list listfile] [/options options] [/nolist] [/k]\n";
const std::string kRunNotAvailable = "*** ERROR *** Cannot open netlist file 'x.cir'\n";
const std::string kNoLink = "No front-end link is available; shutting down\n";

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

// Runs in a scratch folder with standard input from `input` (a file's
// text), stopping a hung process after 30 seconds (status 124).
Outcome run(const std::string& exe, const std::vector<std::string>& args, const std::string& input = "") {
    namespace fs = std::filesystem;
    static int counter = 0;
    fs::path dir = fs::path(::testing::TempDir()) / ("halvern-shell-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir);
    std::ofstream(dir / "stdin") << input;
    std::string command = "cd " + shellQuote(dir.string()) + " && QT_QPA_PLATFORM=offscreen timeout 30 " + shellQuote(exe);
    for (const std::string& a : args) command += " " + shellQuote(a);
    command += " < stdin > stdout 2> stderr";
    int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = readFile(dir / "stdout");
    o.err = readFile(dir / "stderr");
    fs::remove_all(dir);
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
    // Dialog mode without its dialog runs the line from the event loop.
    Outcome dialog = run(kEngine, {"/gui", "1", "x.cir"});
    EXPECT_EQ(dialog.status, 0);
    EXPECT_EQ(dialog.out, kRunNotAvailable);
    EXPECT_EQ(dialog.err, "");

    // Front-end and remote modes (7 reads as 2, a word as 0): nothing can
    // connect yet, so the loop ends at once; nothing is run.
    for (const char* mode : {"0", "2", "7", "abc"}) {
        Outcome o = run(kEngine, {"/gui", mode, "/k", "x.cir"});
        EXPECT_EQ(o.status, 0) << mode;
        EXPECT_EQ(o.err, kNoLink) << mode;
        EXPECT_EQ(o.out, "") << mode;
    }

    Outcome console = run(kEngine, {"/gui", "-5", "x.cir"});
    EXPECT_TRUE(endsWith(console.out, "Complete\n\n")) << console.out;
}

TEST(Engine, ArgumentsReachRunAsSingleWordsWhateverTheirQuotes) {
    Outcome o = run(kProbe, {"echo", "my netlist.cir", "x.cir\" /extra \"y", "back\\slash", "tab\tbed",
                             "line\n/extra"});
    EXPECT_EQ(o.out,
              "[my netlist.cir]\n[x.cir\" /extra \"y]\n[back\\slash]\n[tab\tbed]\n[line\n/extra]\nComplete\n\n");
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
    };
    for (const Case& c : cases) {
        Outcome o = run(kProbe, {c.order});
        EXPECT_EQ(o.status, c.status) << c.order;
        std::regex line(std::string(c.description) + " occurred at [0-9a-f]+ in halvern_fault_probe base [0-9a-f]+\n");
        EXPECT_TRUE(std::regex_match(o.out, line)) << o.out;
        EXPECT_EQ(o.err, "") << c.order;
    }
}

} // namespace
