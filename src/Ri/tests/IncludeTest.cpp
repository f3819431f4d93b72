// Files read through includes and libraries: messages name the file and
// line where the text is, relative paths are taken from the including
// file, a library section gives only its lines, and a library file gives
// the definitions the netlist lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "RiTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Writes small netlists and libraries into a scratch folder, builds them through
// ri_BuildNetlistFile and checks the messages, instances and values that come out. The build reads
// from disk, so a test writes its files first. The folder name carries the process id, which keeps
// test processes running side by side apart; SetUp makes the folder and TearDown removes it again
// around each test.
class Includes : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("halvern-ri-include-" + std::to_string(getpid()));
        fs::create_directories(dir / "sub");
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    fs::path dir;
};

TEST_F(Includes, MessagesCarryTheIncludedFileAndLine) {
    // R9 stands after the include, so finding it at the end shows that the top file is read on
    // although the included files have errors.
    write("top.cir", "top\n.include sub/part.inc\nR9 a 0 1k\n.op\n.end\n");
    // deeper.inc is named without a folder and exists only beside part.inc, so it is found only if
    // the path is taken from part.inc, not from top.cir.
    write("sub/part.inc", "* part\nR1 a\n.include deeper.inc\n");
    write("sub/deeper.inc", "\n\nR2 a 0 nomodel_needed_here 1k\n");
    RiBuild b = ri_BuildNetlistFile((dir / "top.cir").string());
    EXPECT_FALSE(b.ok);
    const std::string m = b.messages();
    EXPECT_NE(m.find("part.inc(2): R1 a\n*** ERROR *** Missing nodes. This device has 2 terminals"), std::string::npos)
        << m;
    EXPECT_NE(m.find("deeper.inc(3): R2 a 0 nomodel_needed_here 1k\n"), std::string::npos) << m;
    EXPECT_NE(instanceOf(b, "R9"), nullptr);
}

TEST_F(Includes, LibrarySectionAndLibrarySearch) {
    write("models.lib", ".lib fast\n.param rval=1k\n.endl fast\n.lib slow\n.param rval=9k\n.endl slow\n");
    // cell takes rval from the other library, so its resistance tells which section of models.lib
    // was read: 1000 for fast, 9000 for slow.
    write("cells.lib", ".subckt cell a b\nR1 a b {rval}\n.ends\n.subckt unused a\nR1 a 0 1\n.ends\n");
    write("top.cir", "top\n.lib models.lib slow\n.lib cells.lib\nV1 in 0 1\nX1 in 0 cell\n.op\n");
    RiBuild b = ri_BuildNetlistFile((dir / "top.cir").string());
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "X1.R1", "resistance"), 9000.0);  // the slow section only
    EXPECT_EQ(instanceOf(b, "unused.R1"), nullptr);
}

// Tolerance models a library file holds, at its top and inside its
// subcircuits, bind as the netlist's own would.
TEST_F(Includes, ToleranceModelsOfALibraryBind) {
    write("tols.lib",
          ".model rm r tc1=1\n.model rm r.tol tc1=0.1\n.subckt cell a b\n.model rc r tc1=2\n"
          ".model rc r.match tc1=0.2\nR1 a b rc 1k\n.ends\n");
    write("top.cir", "top\n.lib tols.lib\nV1 in 0 1\nR1 in 0 rm 1k\nX1 in 0 cell\n.op\n");
    RiBuild b = ri_BuildNetlistFile((dir / "top.cir").string());
    ASSERT_TRUE(b.ok) << b.messages();
    // The pair is tolerance, then match, and -1.0 stands for no value. R1 has only a .tol model at
    // the library's top, X1.R1 only a .match model inside cell.
    EXPECT_EQ(modelTolerances(b, "R1", "tc1"), (std::pair<double, double>{0.1, -1.0}));
    EXPECT_EQ(modelTolerances(b, "X1.R1", "tc1"), (std::pair<double, double>{-1.0, 0.2}));
}

TEST_F(Includes, MissingAndRecursiveIncludesAreLineErrors) {
    write("self.cir", "self\n.include self.cir\nR1 a 0 1k\n");
    RiBuild b = ri_BuildNetlistFile((dir / "self.cir").string());
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.messages().find("self.cir(2): .include self.cir\n*** ERROR ***"), std::string::npos) << b.messages();

    // A top file that cannot be opened has no line to carry the error, so the message alone is
    // looked for.
    RiBuild missing = ri_BuildNetlistFile((dir / "nosuch.cir").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.messages().find("Cannot open netlist file"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Includes, ExpandedDeckIsWrittenWhenAskedFor) {
    write("top.cir",
          "top\n.options expandFile=expanded.cir\n.subckt s a b\nR1 a b 2k\n.ends\nV1 in 0 1\n"
          "X1 in 0 s\n.op\n");
    RiBuild b = ri_BuildNetlistFile((dir / "top.cir").string());
    ASSERT_TRUE(b.ok) << b.messages();
    std::ifstream in(dir / "expanded.cir");
    std::stringstream text;
    text << in.rdbuf();
    // The call of s is replaced by its device: R1 becomes X1.R1, and pins a and b become the nets
    // in and 0. The definition, the .options line and .op are left out.
    EXPECT_EQ(text.str(), "top\nV1 in 0 1\nX1.R1 in 0 2k\n.end\n");
}

}  // namespace
