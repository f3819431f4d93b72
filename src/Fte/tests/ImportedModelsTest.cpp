// WriteImportedModels: a check-only run of a netlist writes the library
// definitions it uses and the data files it opened, after a copy of the
// netlist when asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/tests/FteTestShell.h"
#include "Fte/Simulation.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

// The capture is one object shared by the whole test program, and its text accumulates until
// cleared, so SetUp empties it and a test clears it again before looking for the message of a
// later command.
fte_test::Capture& capture = fte_test::capture();

const FteShellServices& shell = fte_test::consoleShell();

using fte_test::readFile;

class ImportedModels : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files. The shell services have to be installed before a command line is run.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-imports-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&shell);
        capture.said.clear();
    }
    // Undoes the process-wide state as well as the files: a check-only run stays behind as the
    // current run, so it is reset here, and the shell pointer and the vector collection are
    // emptied for the next test.
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    std::string write(const char* name, const std::string& text) { return fte_test::writeFile(dir, name, text); }
    bool run(const std::string& line) { return fte_test::runLine(line); }
    fs::path dir;
};

TEST_F(ImportedModels, WritesTheNetlistThenTheDefinitionsItUsesAndItsFiles) {
    // The library mixes definitions that are reached with ones that are not. The netlist names
    // sfast and div itself, while sinner is reached through S2 inside div.
    write("parts.lib",
          "* parts\n"
          ".model sfast sw ron=1\n"
          ".model sslow sw ron=10\n"
          ".model sinner sw ron=2\n"
          ".subckt div a b\n"
          "R1 a b 1k\n"
          "S2 b 0 a 0 sinner\n"
          ".ends div\n"
          ".subckt unused a\n"
          "R1 a 0 1\n"
          ".ends\n");
    const std::string wave = write("wave.txt", "0 1\n1m 2\n");
    // The library is named relative to the netlist's folder, but the data file by the full path
    // that write returned. That same path must come back in the .FILE line of the output.
    const std::string netlistText =
        "Imports\n.lib parts.lib\nV1 in 0 1\nX1 in out div\nS1 out 0 in 0 sfast\n"
        "V2 p 0 pwlfile=" +
        wave + "\nR9 p 0 1k\n.model slocal sw\n.op\n.end\n";
    const std::string netlist = write("imports.cir", netlistText);
    const std::string out = (dir / "imported.txt").string();
    ASSERT_TRUE(run("WriteImportedModels /include " + netlist + " " + out)) << capture.said;
    // The netlist's own definitions are not imports; sslow and unused are
    // not used; sinner is used by the imported subcircuit.
    EXPECT_EQ(readFile(out), netlistText +
                                 ".model sfast sw ron=1\n"
                                 ".model sinner sw ron=2\n"
                                 ".subckt div a b\n"
                                 "R1 a b 1k\n"
                                 "S2 b 0 a 0 sinner\n"
                                 ".ends div\n"
                                 ".FILE " +
                                 wave + "\n0 1\n1m 2\n.ENDF\n");
    // The check-only run is left as the current run.
    ASSERT_FALSE(Simulation::instance().request().netlistPath.empty());
    EXPECT_NE(Simulation::instance().deck(), nullptr);

    // Without /include only the imports.
    ASSERT_TRUE(run("WriteImportedModels " + netlist + " " + out)) << capture.said;
    // Searching backwards from position 0 can match at the very start and nowhere else, so a
    // result of 0 means the file begins with this line. The output path is the one used above, so
    // the earlier netlist copy must have been replaced.
    EXPECT_EQ(readFile(out).rfind(".model sfast sw ron=1\n", 0), 0u) << readFile(out);
}

TEST_F(ImportedModels, UsageBadArgumentsAndFilesThatCannotBeOpened) {
    // Asking for the usage text counts as a command that did not succeed, although nothing was
    // wrong with the request.
    EXPECT_FALSE(run("WriteImportedModels ?"));
    EXPECT_NE(capture.said.find("Usage:\nWriteImportedModels [/include] <netlist> <filename>"), std::string::npos)
        << capture.said;
    capture.said.clear();
    EXPECT_FALSE(run("WriteImportedModels only-one"));
    EXPECT_NE(capture.said.find("Bad arguments to command. Correct usage:"), std::string::npos) << capture.said;
    const std::string out = (dir / "o.txt").string();
    capture.said.clear();
    EXPECT_FALSE(run("WriteImportedModels /include " + (dir / "missing.cir").string() + " " + out));
    EXPECT_FALSE(capture.said.empty());
    // A netlist that cannot be read builds nothing: failure.
    EXPECT_FALSE(run("WriteImportedModels " + (dir / "missing.cir").string() + " " + out));
    // Here the netlist is good and the folder of the output file does not exist, so the failure
    // comes from the output side.
    EXPECT_FALSE(run("WriteImportedModels " + write("ok.cir", "t\nR1 1 0 1k\n.end\n") + " " +
                     (dir / "no-folder" / "o.txt").string()));
}

}  // namespace
