// A netlist file with preprocessor directives is preprocessed before pass
// one; its messages keep the file's line numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Ri/RiPreprocess.h"
#include "netlist/Preprocessor.h"
#include "RiTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Netlists, include files and libraries are written to a temporary folder, built from there, and
// judged by the devices that exist and the messages that appear. The fixture creates that folder
// before each test and deletes it afterwards. Selecting a branch shows in a resistance, and an
// error shows in the file name and line number of its message. Because those numbers are checked,
// adding or removing a line in a test netlist means recounting them.
class Preprocess : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() / ("halvern-ri-preprocess-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    // TearDown also runs after a failed ASSERT, so the files go in that case as well.
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is returned.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

// The whole word must match: ".ifx" and ".variable" only start like directives. A bracket ends the
// word as a blank does, so ".VAR(r=1)" counts. Lines such as .include and .param are left to the
// netlist reader.
TEST(PreprocessDirective, RecognisedAtALineStartInAnyCase) {
    struct Case {
        const char* line;
        bool directive;
    } cases[] = {{".IF (a==1)", true},  {"  .else", true},    {".EndIf", true},          {".while i<3", true},
                 {".var r=1", true},    {".VAR(r=1)", true},  {".globalvar x=1", true},  {".msg hi", true},
                 {".error stop", true}, {".SIMULATOR", true}, {".include x.cir", false}, {".ifx", false},
                 {".variable", false},  {"R1 a 0 1", false},  {"* .if 1", false},        {".param a=1", false}};
    for (const Case& c : cases) EXPECT_EQ(ri_IsPreprocessorDirective(c.line), c.directive) << c.line;
}

TEST_F(Preprocess, BranchAndVariablesChooseTheDevices) {
    const std::string path = write("deck.cir",
                                   "choose a branch\n"
                                   ".var big=1 r=4k\n"
                                   ".if big\n"
                                   "R1 a 0 {r}\n"
                                   ".else\n"
                                   "R2 a 0 1k\n"
                                   ".endif\n"
                                   "V1 a 0 1\n"
                                   "R3 a\n"
                                   ".op\n"
                                   ".end\n");
    RiBuild b = ri_BuildNetlistFile(path);
    const std::string m = b.messages();
    // The netlist holds a bad line on purpose, so the test asks for a reader here instead of a
    // successful build.
    ASSERT_NE(b.reader, nullptr);
    EXPECT_EQ(b.reader->title(), "choose a branch");
    ASSERT_NE(instanceOf(b, "R1"), nullptr) << m;
    // The variable r=4k is put in place of {r}, and the first branch is taken because big is 1.
    EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), 4000.0);
    EXPECT_EQ(instanceOf(b, "R2"), nullptr);
    EXPECT_EQ(m.find("Preprocessor directive"), std::string::npos) << m;
    // The bad line is line 9 of the file, directives counted.
    EXPECT_NE(m.find("deck.cir(9): R3 a\n*** ERROR *** Missing nodes"), std::string::npos) << m;
}

TEST_F(Preprocess, DirectiveErrorsStopTheBuildWithFileAndLine) {
    const std::string path = write("bad.cir", "bad\nR1 a 0 1k\n.if nosuch > 1\nR2 a 0 1k\n.endif\n.end\n");
    RiBuild b = ri_BuildNetlistFile(path);
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.messages().find("*** ERROR *** bad.cir(3): Unknown variable 'nosuch'"), std::string::npos)
        << b.messages();
}

TEST_F(Preprocess, IncludesOfAPreprocessedFileAreTakenBesideIt) {
    write("part.inc", "R5 a 0 5k\n");
    const std::string path = write("top.cir", "top\n.var n=1\n.if n\n.include part.inc\n.endif\nV1 a 0 1\n.end\n");
    const std::string here = fs::current_path().string();
    // Working from another folder ensures that part.inc is found through the folder of top.cir and
    // not through the current one.
    fs::current_path(fs::temp_directory_path());
    RiBuild b = ri_BuildNetlistFile(path);
    // The folder is restored before the first ASSERT, which would otherwise leave the test early
    // and keep the whole process in the wrong folder.
    fs::current_path(here);
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "R5", "resistance"), 5000.0);
}

TEST_F(Preprocess, AnIncludedFilesDirectivesSelectItsLines) {
    // The included file is preprocessed on its own: its .VAR picks the 3k
    // branch, a bad line keeps the included file's name and line number
    // (line 7, directives counted), and a global of the top file reaches it.
    write("part.inc",
          ".var big=1\n"
          ".if big\n"
          "R2 out 0 3k\n"
          ".else\n"
          "R2 out 0 1k\n"
          ".endif\n"
          "R9 out\n"
          "R3 out 0 {rg}\n");
    const std::string path =
        write("top.cir", "top\n.globalvar rg=7k\nV1 in 0 4\nR1 in out 1k\n.include part.inc\n.end\n");
    RiBuild b = ri_BuildNetlistFile(path);
    const std::string m = b.messages();
    EXPECT_EQ(m.find("Preprocessor directive"), std::string::npos) << m;
    ASSERT_NE(instanceOf(b, "R2"), nullptr) << m;
    EXPECT_DOUBLE_EQ(askInstance(b, "R2", "resistance"), 3000.0);
    // The 7k comes from .globalvar in top.cir, so a global crosses into an included file that is
    // preprocessed on its own.
    EXPECT_DOUBLE_EQ(askInstance(b, "R3", "resistance"), 7000.0);
    EXPECT_NE(m.find("part.inc(7): R9 out\n*** ERROR *** Missing nodes"), std::string::npos) << m;
    // Global variables outlive the build, so they are cleared here to keep rg away from later
    // tests.
    pre_ClearGlobalVariables();
}

TEST_F(Preprocess, ADirectiveErrorInAnIncludedFileIsAnErrorOfTheIncludeLine) {
    write("bad.inc", "R2 a 0 1k\n.if nosuch > 1\nR3 a 0 1k\n.endif\n");
    const std::string path = write("top.cir", "top\nV1 a 0 1\n.include bad.inc\n.end\n");
    RiBuild b = ri_BuildNetlistFile(path);
    EXPECT_FALSE(b.ok);
    // Two positions are reported: first the .include line of the outer file, then the place in the
    // included file where the directive failed.
    EXPECT_NE(b.messages().find("top.cir(3): .include bad.inc\n*** ERROR *** bad.inc(2): Unknown variable 'nosuch'"),
              std::string::npos)
        << b.messages();
    // R2 stands before the failing .if, yet it must not exist: after a directive error the
    // included file adds no devices.
    EXPECT_EQ(instanceOf(b, "R2"), nullptr);
}

TEST_F(Preprocess, ALibrarySectionsDirectivesSelectItsLines) {
    // Only the section asked for is preprocessed: the .VAR of "slow" picks
    // its 9k branch, the sections around it are not read, and a bad line
    // keeps the library's own line number (line 12, directives and the
    // sections before it counted).
    write("corners.lib",
          ".lib fast\n"
          ".error fast is not asked for\n"
          ".endl\n"
          "\n"
          ".lib slow\n"
          "* after the header\n"
          ".var big=1\n"
          ".if big\n"
          "R2 out 0 9k\n"
          ".else\n"
          "R2 out 0 1k\n"
          "R9 out\n"
          ".endif\n"
          "R9 out\n"
          ".endl\n"
          ".lib other\n"
          "R5 out 0 5k\n"
          ".endl\n");
    const std::string path =
        write("top.cir", "top\nV1 in 0 4\nR1 in out 1k\n.lib corners.lib slow\nR3 out 0 3k\n.end\n");
    RiBuild b = ri_BuildNetlistFile(path);
    const std::string m = b.messages();
    EXPECT_EQ(m.find("Preprocessor directive"), std::string::npos) << m;
    // The section "fast" holds an .error line, so its text in the messages would prove that the
    // wrong section was processed.
    EXPECT_EQ(m.find("not asked for"), std::string::npos) << m;
    ASSERT_NE(instanceOf(b, "R2"), nullptr) << m;
    EXPECT_DOUBLE_EQ(askInstance(b, "R2", "resistance"), 9000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "R3", "resistance"), 3000.0);  // the netlist goes on after the section
    EXPECT_EQ(instanceOf(b, "R5"), nullptr);
    EXPECT_NE(m.find("corners.lib(14): R9 out\n*** ERROR *** Missing nodes"), std::string::npos) << m;
    EXPECT_EQ(m.find("corners.lib(12)"), std::string::npos) << m;
}

TEST_F(Preprocess, ADirectiveErrorInALibrarySectionIsAnErrorOfTheLibLine) {
    write("m.lib", ".lib tt\n.param a=1\n.endl\n.lib bad\nR2 a 0 1k\n.error \"no such corner\"\n.endl\n");
    const std::string path = write("top.cir", "top\nV1 a 0 1\n.lib m.lib bad\n.end\n");
    RiBuild b = ri_BuildNetlistFile(path);
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.messages().find("top.cir(3): .lib m.lib bad\n*** ERROR *** m.lib(6): \"no such corner\""),
              std::string::npos)
        << b.messages();
    // As with an include, the device ahead of the error in the section is not built.
    EXPECT_EQ(instanceOf(b, "R2"), nullptr);
}

TEST_F(Preprocess, ANetlistWithoutDirectivesReadsAsItIs) {
    const std::string path = write("plain.cir", ".if as a title is text\nR1 a 0 1k\nV1 a 0 1\n.end\n");
    std::vector<JString> out;
    std::vector<std::string> errors;
    // The first line is the title, so a directive word there does not count and the file needs no
    // preprocessing.
    EXPECT_EQ(ri_PreprocessNetlistFile(path, out, errors), RiPreprocessResult::NotNeeded);
    RiBuild b = ri_BuildNetlistFile(path);
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_EQ(b.reader->title(), ".if as a title is text");
}

}  // namespace
