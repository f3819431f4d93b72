// The text-to-text preprocessor and its commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "netlist/Preprocessor.h"
#include "netlist/tests/TestSupport.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

namespace {

// Runs netlist lines through the preprocessor and compares the text and the errors that come out.
// Most tests call preprocess(), which flattens both lists into strings joined with "|", so that a
// whole run fits in one comparison. The later tests go through real files in a temporary folder,
// first by the file function and then by the registered commands. Global variables and the random
// services outlive a call, so the tests that set them also put them back; otherwise later tests
// would see them.
struct Result {
    bool ok;
    std::string out;     // output lines joined with "|"
    std::string errors;  // file order, joined with "|"
};

Result preprocess(const std::vector<const char*>& lines, const PreprocessOptions& options = PreprocessOptions()) {
    std::vector<JString> in(lines.begin(), lines.end()), out;
    StringList errors;
    Result r;
    r.ok = pre_PreprocessLines(in, "deck.cir", options, out, errors);
    // The separator depends on the text gathered so far being non-empty, so empty lines at the
    // very start leave no trace, while those after a first non-empty line each add a "|".
    for (const JString& l : out) r.out += (r.out.empty() ? "" : "|") + l.str();
    std::vector<std::string> ordered;
    // Inserting at the front turns the iteration order of the list round, and that is what gives
    // file order.
    for (const JString& e : errors) ordered.insert(ordered.begin(), e.str());
    for (const std::string& e : ordered) r.errors += (r.errors.empty() ? "" : "|") + e;
    return r;
}

struct PreCase {
    // Serves as the test name too, so it may hold only letters, digits and underscores and must be
    // unique in the table.
    const char* name;
    std::vector<const char*> in;
    bool ok;
    const char* out;
    const char* errors;
};

class Directives : public testing::TestWithParam<PreCase> {};

TEST_P(Directives, Expand) {
    const PreCase& c = GetParam();
    const Result r = preprocess(c.in);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.out, c.out);
    // Errors are compared in full, so a second, follow-up error fails a case just as a wrong text
    // does.
    EXPECT_EQ(r.errors, c.errors);
}

// A brace group that can be worked out becomes its value: {1p*2} gives 2e-12. If a name in it is
// unknown the braces stay, and a known variable goes in with parentheses, so k=3 turns {k*rload}
// into {(3)*rload} and keeps its precedence. In "while" i runs through 0, 1 and 2, which gives
// three copies of the body line. In "nested_while" j is set to 0 again on each outer pass. An
// .ERROR stops the run but keeps the output made before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Directives,
    testing::Values(
        PreCase{"plain", {"t", "R1 a b 1k"}, true, "t|R1 a b 1k", ""},
        PreCase{"var_substitution",
                {".VAR r=2k c = {1p*2}", "R1 a b {r}", "C1 a 0 {c}"},
                true,
                "R1 a b 2000|C1 a 0 2e-12",
                ""},
        PreCase{"var_in_expression", {".var k=3", "R1 a b {k*rload}"}, true, "R1 a b {(3)*rload}", ""},
        PreCase{"netlist_braces_stay", {"R1 a b {rload}"}, true, "R1 a b {rload}", ""},
        PreCase{"if_true", {".var a=1", ".IF (a==1)", "R1 1 0 1", ".ELSE", "R2 1 0 2", ".ENDIF"}, true, "R1 1 0 1", ""},
        PreCase{"if_false", {".var a=0", ".if a", "R1 1 0 1", ".else", "R2 1 0 2", ".endif"}, true, "R2 1 0 2", ""},
        PreCase{"nested_if_in_dead_branch",
                {".var a=0", ".if a", ".if 1", "R1 1 0 1", ".else", "R2 1 0 2", ".endif", ".endif", "R3 1 0 3"},
                true,
                "R3 1 0 3",
                ""},
        PreCase{"while",
                {".var i=0", ".while i<3", "R{i} n{i} 0 1k", ".var i=i+1", ".endwhile", ".end"},
                true,
                "R0 n0 0 1k|R1 n1 0 1k|R2 n2 0 1k|.end",
                ""},
        PreCase{"while_false_skips", {".var i=5", ".while i<3", "Rx 1 0 1", ".endwhile"}, true, "", ""},
        PreCase{"nested_while",
                {".var i=0", ".while i<2", ".var j=0", ".while j<2", "R{i}{j} a 0 1", ".var j=j+1", ".endwhile",
                 ".var i=i+1", ".endwhile"},
                true,
                "R00 a 0 1|R01 a 0 1|R10 a 0 1|R11 a 0 1",
                ""},
        PreCase{"error",
                {"R1 a b 1", ".var v=5", ".ERROR supply {v} too high", "R2 a b 1"},
                false,
                "R1 a b 1",
                "deck.cir(3): supply 5 too high"},
        PreCase{"error_in_dead_branch", {".if 0", ".error never", ".endif", "R1 a b 1"}, true, "R1 a b 1", ""},
        PreCase{
            "simulator_sections",
            {"R1 a b 1", ".SIMULATOR pspice", "R2 a b 2", ".simulator halvern", "R3 a b 3", ".simulator", "R4 a b 4"},
            true,
            "R1 a b 1|R3 a b 3|R4 a b 4",
            ""},
        PreCase{"unknown_variable", {".if x>1", ".endif"}, false, "", "deck.cir(1): Unknown variable 'x'"},
        PreCase{"missing_endif", {".if 1", "R1 a b 1"}, false, "R1 a b 1", "deck.cir(1): .IF without .ENDIF"},
        PreCase{"stray_endif", {".endif"}, false, "", "deck.cir(1): .ENDIF without .IF"},
        PreCase{"stray_else", {".else"}, false, "", "deck.cir(1): .ELSE without .IF"},
        PreCase{"stray_endwhile", {".endwhile"}, false, "", "deck.cir(1): .ENDWHILE without .WHILE"},
        PreCase{"bad_assignment", {".var =3"}, false, "", "deck.cir(1): Bad variable assignment at '='"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Preprocessor, BadExpressionNamesTheLine) {
    const Result r = preprocess({"R0", ".var a=(1+"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors.rfind("deck.cir(2): Bad expression '(1+'", 0), 0u) << r.errors;
}

TEST(Preprocessor, EndlessLoopIsStopped) {
    PreprocessOptions options;
    // The condition ".while 1" never turns false, so this limit alone ends the run. The error
    // names the line of the .WHILE, not that of the .ENDWHILE.
    options.maxLoopIterations = 1000;
    const Result r = preprocess({".while 1", "R1 a b 1", ".endwhile"}, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "deck.cir(1): .WHILE loop runs more than 1000 times");
}

TEST(Preprocessor, KeptLineCountLeavesEmptyLinesForWhatIsDropped) {
    PreprocessOptions options;
    options.keepLineCount = true;
    const Result r =
        preprocess({"t", ".var r=2k", ".if 0", "R1 a 0 1", ".else", "R2 a 0 {r}", ".endif", "R3 a 0 3"}, options);
    ASSERT_TRUE(r.ok) << r.errors;
    // Line n of the output is line n of the input.
    EXPECT_EQ(r.out, "t|||||R2 a 0 2000||R3 a 0 3");
    EXPECT_EQ(preprocess({"t", ".var r=2k", "R3 a 0 3"}).out, "t|R3 a 0 3");  // not asked for: no empty lines
}

TEST(Preprocessor, GlobalVariablesOutliveTheFile) {
    ASSERT_TRUE(preprocess({".GLOBALVAR corner_shift=0.25"}).ok);
    const Result r = preprocess({"V1 a 0 {corner_shift}"});
    EXPECT_EQ(r.out, "V1 a 0 0.25");
    // Without this call the variable would still be known to the next run. Afterwards the name is
    // unknown again, so the braces pass through unchanged and no error is raised.
    pre_ClearGlobalVariables();
    EXPECT_EQ(preprocess({"V1 a 0 {corner_shift}"}).out, "V1 a 0 {corner_shift}");
}

TEST(Preprocessor, SimulatorOptionSelectsItsSection) {
    PreprocessOptions options;
    // The spelling differs from the "pspice" in the deck on purpose of the check: the names must
    // match without regard to case. The halvern section, kept by default in the table above, is
    // now dropped.
    options.simulator = "PSpice";
    const Result r = preprocess({".simulator pspice", "R2 a b 2", ".simulator halvern", "R3 a b 3"}, options);
    EXPECT_EQ(r.out, "R2 a b 2");
}

// Records the Monte Carlo flag changes and seeds the preprocessor makes.
std::vector<std::string> gCalls;
void recordFlag(bool on) { gCalls.push_back(on ? "flag on" : "flag off"); }
void recordSeed(int32_t seed) { gCalls.push_back("seed " + std::to_string(seed)); }
// Stands in for drawing a seed. The call is recorded and a fixed number returned, so the test does
// not depend on chance.
int32_t recordNewSeed() {
    gCalls.push_back("new seed");
    return 7;
}

TEST(PreprocessFile, SetsAndClearsTheMonteCarloFlag) {
    // The services are process-wide, and the recorders stay installed until the empty set at the
    // end of the test replaces them.
    pre_SetRandomServices({recordFlag, recordSeed, recordNewSeed});
    TempFolder dir;
    const std::string in = dir.write("in.cir", "t\n.var a=2\nR1 a b {a}\n");
    const std::string out = dir.path() + "/out.cir";
    StringList errors;
    PreprocessOptions options;
    options.monteCarlo = true;
    options.seedGiven = true;
    options.seed = 42;
    gCalls.clear();
    EXPECT_TRUE(pre_PreprocessFile(in.c_str(), out.c_str(), options, errors));
    // The order matters: the flag is on before the seed is set, and it goes off as the last step
    // of the run.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"flag on", "seed 42", "flag off"}));
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "t\nR1 a b 2\n");

    gCalls.clear();
    // With no seed given a new one is drawn. The 42 still held in options.seed must not be used.
    options.seedGiven = false;
    EXPECT_TRUE(pre_PreprocessFile(in.c_str(), out.c_str(), options, errors));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"flag on", "new seed", "flag off"}));

    // Without Monte Carlo mode the flag is set off and no seed is drawn;
    // an error run still clears the flag.
    gCalls.clear();
    options.monteCarlo = false;
    const std::string bad = dir.write("bad.cir", ".error stop\n");
    EXPECT_FALSE(pre_PreprocessFile(bad.c_str(), out.c_str(), options, errors));
    // The first entry comes from the start of the run and the second from its end, which is
    // reached although .error made the run fail.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"flag off", "flag off"}));
    pre_SetRandomServices({});
}

class Collect : public MessageHandler {
public:
    // The conditional picks one of the two strings and += appends to it. Whatever is not an Error
    // lands in infos.
    void emitText(int kind, const char* text) override { (kind == Error ? errors : infos) += text; }
    std::string errors, infos;
};

TEST(PreprocessCommands, AreRegisteredAndWriteTheirFiles) {
    ASSERT_NE(qrl_FindCommand("PreProcessNetlist"), nullptr);
    ASSERT_NE(qrl_FindCommand("PelkorPreProcess"), nullptr);
    TempFolder dir;
    const std::string in = dir.write("in.cir", "t\n.if 1\nR1 a b 1\n.endif\n");
    const std::string out = dir.path() + "/o.cir";
    Collect mh;
    // Quoting keeps a path with blanks together as one argument. The result is 0 on success and 1
    // on failure.
    EXPECT_EQ(qrl_ParseLine("PreProcessNetlist " + qrl_QuoteWord(in) + " " + qrl_QuoteWord(out), mh), 0) << mh.errors;
    // On success the command reports the path of the output file as its sole information text.
    EXPECT_EQ(mh.infos, out + "\n");
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "t\nR1 a b 1\n");

    // Every run gets a new collector, because the texts are appended and an earlier message would
    // otherwise satisfy a later search.
    Collect bad;
    EXPECT_EQ(qrl_ParseLine("PreProcessNetlist", bad), 1);
    EXPECT_NE(bad.errors.find("Correct usage"), std::string::npos);
    Collect missing;
    EXPECT_EQ(qrl_ParseLine("PreProcessNetlist /nonexistent/x.cir " + qrl_QuoteWord(out), missing), 1);
    EXPECT_NE(missing.errors.find("Cannot open file '/nonexistent/x.cir'"), std::string::npos);
}

}  // namespace
