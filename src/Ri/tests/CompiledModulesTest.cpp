// Compiled device modules: loading through the module loader, the build
// driver with the real make, a stand-in compiler "va" and a make-file
// template that compiles the test library with g++, and the reader's .LOAD.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Ri/DeviceLibraries.h"
#include "Ri/RiModelTypes.h"
#include "RiTestSupport.h"
#include "platform/brismol/Library.h"
#include "platform/brismol/Options.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing make file fails the searches
// for its text.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Compiled both by compileModule and by the make-file template. The device name and model type
// come from macros, so each test can have a module with names of its own.
const std::string kLibrarySource = std::string(HALVERN_SOURCE_DIR) + "/src/Ri/tests/devlib/TestDeviceLibrary.cpp";

// The module of a device `device` with model type `type`, compiled here.
bool compileModule(const fs::path& out, const char* device, const char* type) {
    // The single quotes keep the shell from removing the double quotes around the names, so that
    // LIB_DEVICE and LIB_TYPE reach the source as string literals.
    const std::string command = std::string("g++ -std=c++20 -shared -fPIC -fvisibility=hidden -I'") +
                                HALVERN_SOURCE_DIR + "/src' '-DLIB_DEVICE=\"" + device + "\"' '-DLIB_TYPE=\"" + type +
                                "\"' -o '" + out.string() + "' '" + kLibrarySource + "'";
    return std::system(command.c_str()) == 0;
}

// Works on state shared by the whole process: the options, the loader binding and PATH. The
// teardown resets the first two, but a test that builds a module must save PATH beforehand and
// restore it itself.
class CompiledModules : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, so the folder is emptied before use.
        dir = fs::path(::testing::TempDir()) / ("halvern-modules-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "vabin");
        // Binds the real loader afresh, since a test may have pointed the binding elsewhere.
        dev_ResetOmrikBinding(HALVERN_OMRIK);
    }
    void TearDown() override {
        // Lists the options the helpers and tests set. An option newly set by a test has to be
        // added here, or it stays in force for the tests that follow.
        for (const char* o : {"VaPath", "Va_C_CompilerPath_64", "VaTempPath", "VaMakeFileText", "VaMakeCallString"})
            sp_ResetOption(o);
        dev_ResetOmrikBinding(nullptr);
        fs::remove_all(dir);
    }

    // A stand-in compiler: "-syntax file" answers the checksum, or errors
    // for a source that says "error", or nothing for one that says
    // "silent"; "-define ..." says what it was given.
    void installCompiler() {
        const fs::path va = dir / "vabin" / "va";
        // The stream is a temporary, so the script is written and closed at the end of this
        // statement. That matters because a file still open for writing may not be executable.
        std::ofstream(va) << "#!/bin/sh\n"
                             "if [ \"$1\" = -syntax ]; then\n"
                             "  if grep -q error \"$2\"; then echo \"bad.va:3: syntax error\"; echo \"near 'endmodule'\"; "
                             "exit 1; fi\n"
                             "  if grep -q silent \"$2\"; then exit 1; fi\n"
                             "  echo \"MD5=0123456789abcdef\"; exit 0\n"
                             "fi\n"
                             "echo \"va $*\"\n";
        // A file made by ofstream has no execute permission, and the script could not be started
        // without it.
        fs::permissions(va, fs::perms::owner_all);
        ASSERT_TRUE(sp_SetOption("VaPath", (dir / "vabin").c_str()));
        ASSERT_TRUE(sp_SetOption("Va_C_CompilerPath_64", (dir / "vabin").c_str()));
        // The setup creates "vabin" but not this folder, so a build has to make it.
        ASSERT_TRUE(sp_SetOption("VaTempPath", (dir / "cache").c_str()));
    }
    // A template that runs the compiler and builds the test library as the
    // module; the second "%compiler%" stays as written.
    void installTemplate(const std::string& device) {
        // The text passes through several readers. "\\n" and "\\t" stay two characters in the
        // option and become a newline and a tab in the make file. The quotes around the names
        // carry enough backslashes that one is left for the shell, which hands g++ a plain quote.
        // The two output files, vaout.txt and makeout.txt, are where the build output is collected
        // from.
        const std::string text =
            "%source%.kzdev : %sourcepath%\\n\\tva -define %compiler% %switches% %sourcepath% > vaout.txt\\n"
            "\\tg++ -std=c++20 -shared -fPIC -fvisibility=hidden -I" +
            std::string(HALVERN_SOURCE_DIR) + "/src -DLIB_DEVICE=\\\\\"" + device +
            "\\\\\" -DLIB_TYPE=\\\\\"vares\\\\\" -o %source%.kzdev " + kLibrarySource +
            " > makeout.txt 2>&1\\n# %compiler% for %source%\\n";
        ASSERT_TRUE(sp_SetOption("VaMakeFileText", text.c_str()));
    }
    fs::path dir;
};

TEST_F(CompiledModules, ModuleLoadsThroughTheLoaderAndUnloads) {
    const fs::path module = dir / "x.kzdev";
    ASSERT_TRUE(compileModule(module, "VaRes", "vares"));
    int key = -1;
    JString text;
    // The suffix is appended to the model type, so "vares" from the module is registered as
    // "vares_s".
    ASSERT_TRUE(dev_LoadCompiledModule(module.c_str(), &key, text, "_s")) << text.c_str();
    EXPECT_GE(key, 1);
    const int type = dev_FindDeviceType("VaRes");
    ASSERT_GE(type, 0);
    int found = -1;
    // The lookup answers 0 when it finds the row and 3 once the module is unloaded, as the end of
    // this test checks.
    EXPECT_EQ(ri_FindModelTypeRow("vares_s", 0, "", &found), 0);
    EXPECT_EQ(found, type);
    JString again;
    int otherKey = -1;
    // A second load of the same file is refused. It gets its own key variable so that the first
    // key is kept for the unload.
    EXPECT_FALSE(dev_LoadCompiledModule(module.c_str(), &otherKey, again, ""));
    EXPECT_EQ(again, "Library already loaded");
    EXPECT_EQ(dev_UnloadDeviceLibrary(key), 1);
    EXPECT_EQ(dev_FindDeviceType("VaRes"), -1);
    EXPECT_EQ(ri_FindModelTypeRow("vares_s", 0, "", &found), 3);
}

TEST_F(CompiledModules, WithoutTheLoaderEveryModuleIsABadInterface) {
    const fs::path module = dir / "x.kzdev";
    ASSERT_TRUE(compileModule(module, "VaRes", "vares"));
    // The module is the same as in the test before, so the missing loader is the cause of the
    // failure.
    dev_ResetOmrikBinding((dir / "nothing-here" / "Omrik").c_str());
    EXPECT_FALSE(dev_BindOmrikHelper());
    int key = -1;
    JString text;
    EXPECT_FALSE(dev_LoadCompiledModule(module.c_str(), &key, text, ""));
    EXPECT_EQ(text, "Bad device interface");
    EXPECT_EQ(dev_FindDeviceType("VaRes"), -1);
    // A plain device library is no loader either.
    dev_ResetOmrikBinding((std::string(HALVERN_TEST_LIBS_DIR) + "/devlib_good.so").c_str());
    EXPECT_FALSE(dev_LoadCompiledModule(module.c_str(), &key, text, ""));
    EXPECT_EQ(text, "Bad device interface");
}

TEST_F(CompiledModules, SyntaxCheckAnswersAndFramesTheErrors) {
    installCompiler();
    const fs::path good = dir / "good.va", bad = dir / "bad.va", silent = dir / "quiet one.va";
    std::ofstream(good) << "module good; endmodule\n";
    std::ofstream(bad) << "module bad; error endmodule\n";
    std::ofstream(silent) << "silent\n";
    JString sum;
    std::string out;
    EXPECT_EQ(dev_CheckVaSyntax(good.c_str(), sum, out), 0);
    EXPECT_EQ(sum, "0123456789abcdef");
    EXPECT_EQ(out, "");
    EXPECT_EQ(dev_CheckVaSyntax(bad.c_str(), sum, out), 3);
    const std::string heading = "******  Syntax errors found in bad ******";
    // The frame is as wide as its heading, which grows with the source's name. For "bad" that is
    // 41 stars.
    const std::string stars(heading.size(), '*');
    EXPECT_EQ(out, "\n" + stars + "\n" + heading + "\n" + stars + "\nbad.va:3: syntax error\nnear 'endmodule'\n\n\n\n");
    // A blank in the path reaches the compiler as one argument.
    out.clear();
    // If the path were split at the blank, the script would look for a file ending in "quiet",
    // match neither word and answer the checksum with status 0. Status 6, a failure without any
    // text, shows that the whole path arrived.
    EXPECT_EQ(dev_CheckVaSyntax(silent.c_str(), sum, out), 6);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(sp_SetOption("VaPath", (dir / "no-compiler").c_str()));
    // Status 4 is for a compiler that is not there, as opposed to 3 for reported errors.
    EXPECT_EQ(dev_CheckVaSyntax(good.c_str(), sum, out), 4);
}

TEST_F(CompiledModules, BuildWritesTheMakeFileRunsMakeAndFramesItsOutput) {
    installCompiler();
    installTemplate("VaBuilt");
    const fs::path source = dir / "amp.va";
    std::ofstream(source) << "module amp; endmodule\n";
    std::string out;
    int status = -1;
    // A build changes PATH for the whole process, so the old value is put back at the end.
    const JString pathBefore = sp_GetEnv("PATH");
    ASSERT_TRUE(dev_BuildVaModule(source.c_str(), "-O2 -DX=1", &status, out)) << out;
    EXPECT_EQ(status, 0);
    const std::string makefile = readFile(dir / "cache" / "Makefile");
    EXPECT_EQ(makefile.find("%source%"), std::string::npos) << makefile;
    EXPECT_EQ(makefile.find("%sourcepath%"), std::string::npos) << makefile;
    // "%source%" became the name without folder and extension, "%sourcepath%" the full path and
    // the first "%compiler%" the text gccdefault, with the switches after it.
    EXPECT_NE(makefile.find("amp.kzdev : " + source.string() + "\n\tva -define gccdefault -O2 -DX=1 " +
                            source.string() + " > vaout.txt\n"),
              std::string::npos)
        << makefile;
    // The second "%compiler%" is kept while "%source%" beside it is replaced.
    EXPECT_NE(makefile.find("\n# %compiler% for amp\n"), std::string::npos) << makefile;
    const std::string heading = "---     Compiling amp     ---";
    const std::string dashes(heading.size(), '-');
    // rfind with position 0 can match at the start alone, so the next check says that the output
    // begins with the frame.
    EXPECT_EQ(out.rfind("\n" + dashes + "\n" + heading + "\n" + dashes + "\n", 0), 0u) << out;
    // The recipe sends this line to vaout.txt, so it can be in the output because the driver reads
    // that file back.
    EXPECT_NE(out.find("va -define gccdefault -O2 -DX=1 " + source.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-------------------------------\n-------   MAKE COMPLETE  ------\n"
                       "-------------------------------\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(dev_GetVaOutputPath(source.c_str()), (dir / "cache" / "amp.kzdev").c_str());
    EXPECT_TRUE(fs::exists(dir / "cache" / "amp.kzdev"));
    // The compiler's folder is in front of PATH once, however often we build.
    const std::string vabin = (dir / "vabin").string();
    EXPECT_EQ(sp_GetEnv("PATH").str().rfind(vabin + ":", 0), 0u);
    out.clear();
    ASSERT_TRUE(dev_BuildVaModule(source.c_str(), "", &status, out)) << out;
    EXPECT_EQ(count(sp_GetEnv("PATH").str(), vabin), 1);
    sp_SetEnv("PATH", pathBefore.c_str());
}

TEST_F(CompiledModules, FailingMakeIsFramedWithItsExitCode) {
    installCompiler();
    // The last command sets the status of the recipe: "false" fails it, and make then exits with
    // 2. The text "broken" reaches the output through makeout.txt.
    ASSERT_TRUE(sp_SetOption("VaMakeFileText", "%source%.kzdev : %sourcepath%\\n\\techo broken > makeout.txt; false\\n"));
    const fs::path source = dir / "amp.va";
    std::ofstream(source) << "module amp; endmodule\n";
    std::string out;
    int status = -1;
    const JString pathBefore = sp_GetEnv("PATH");
    EXPECT_FALSE(dev_BuildVaModule(source.c_str(), "", &status, out));
    sp_SetEnv("PATH", pathBefore.c_str());
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("broken\n\n*******************************\n******    MAKE FAILED    ******\n"
                       "*******************************\n\n\nSpawn error=0, exit code=2"),
              std::string::npos)
        << out;
    // A make that cannot be started.
    ASSERT_TRUE(sp_SetOption("VaMakeCallString", "no-such-make-program -f %makefile%"));
    out.clear();
    EXPECT_FALSE(dev_BuildVaModule(source.c_str(), "", &status, out));
    sp_SetEnv("PATH", pathBefore.c_str());
    EXPECT_EQ(status, 2);
    // Spawn error 2 is the system's "no such file", and the exit code is -1 because nothing ran.
    // The status is 2 as before, so the text is what tells the two failures apart.
    EXPECT_NE(out.find("Spawn error=2, exit code=-1"), std::string::npos) << out;
}

TEST_F(CompiledModules, TextsThatMakeOrAShellWouldInterpretAreRefused) {
    installCompiler();
    struct Case {
        std::string source;
        std::string switches;
        std::string named;
    };
    // Each text holds a character with a meaning to make or the shell, such as a colon, blank,
    // semicolon, dollar, backquote or quote. In "a\\nb" it is a backslash followed by an n, which
    // the template expansion would turn into a new line.
    const Case cases[] = {
        {"a;b.va", "", "source path"},      {"a$(x).va", "", "source path"}, {"with blank.va", "", "source path"},
        {"a:b.va", "", "source path"},      {"ok.va", "-O2; rm x", "switches"}, {"ok.va", "`id`", "switches"},
        {"ok.va", "$(shell id)", "switches"}, {"ok.va", "-DX='1'", "switches"}, {"ok.va", "a\\nb", "switches"},
    };
    for (const Case& c : cases) {
        // The source is never created, so the refusal must rest on the text of the path or
        // switches.
        const fs::path source = dir / c.source;
        std::string out;
        int status = -1;
        EXPECT_FALSE(dev_BuildVaModule(source.c_str(), c.switches.c_str(), &status, out)) << c.source;
        EXPECT_EQ(status, 3) << c.source << " " << c.switches;
        EXPECT_NE(out.find("The Verilog-A " + c.named), std::string::npos) << out;
        EXPECT_NE(out.find("the module is not built"), std::string::npos) << out;
        // The folder is fresh for this test, so a make file here would mean that it was written
        // before the texts were checked.
        EXPECT_FALSE(fs::exists(dir / "cache" / "Makefile")) << c.source << " " << c.switches;
    }
}

TEST_F(CompiledModules, LoadControlBuildsWhenMissingLoadsForTheReaderAndUnloadsWithIt) {
    installCompiler();
    installTemplate("VaLoaded");
    const fs::path source = dir / "amp.va";
    std::ofstream(source) << "module amp; endmodule\n";
    const fs::path deck = dir / "deck.cir";
    // The module path is relative to the deck. With the suffix "_x" the device's type "vares" has
    // to be written "vares_x" in the .model line.
    std::ofstream(deck) << "* load\n.load amp.va suffix=_x\nV1 in 0 10\nR1 in out 1k\nR2 out 0 vm r=3k\n"
                           ".model vm vares_x\n.op\n.end\n";
    const JString pathBefore = sp_GetEnv("PATH");
    {
        // The inner block ends the life of the reader, and with it the use of the module; the
        // check after the block finds the device gone.
        RiBuild b = ri_BuildNetlistFile(deck.string());
        ASSERT_TRUE(b.ok) << b.messages();
        EXPECT_GE(dev_FindDeviceType("VaLoaded"), 0);
        EXPECT_EQ(modelNameOf(b, "R2"), "vm");
        EXPECT_DOUBLE_EQ(askInstance(b, "R2", "r"), 3000.0);
        EXPECT_TRUE(fs::exists(dir / "cache" / "amp.kzdev"));
    }
    sp_SetEnv("PATH", pathBefore.c_str());
    EXPECT_EQ(dev_FindDeviceType("VaLoaded"), -1);

    // Not built again while the module is newer than its source: a
    // template that would fail is never run.
    ASSERT_TRUE(sp_SetOption("VaMakeFileText", "all :\\n\\tfalse\\n"));
    {
        // The module left in the cache by the first read is used. Had make run, the recipe's
        // "false" would have failed the build.
        RiBuild b = ri_BuildNetlistFile(deck.string());
        EXPECT_TRUE(b.ok) << b.messages();
    }
    // A source with errors is a line error, and so is a module that cannot be loaded.
    std::ofstream(dir / "bad.va") << "error\n";
    std::ofstream(dir / "deck2.cir") << "* load\n.load bad.va\n.load bad.kzdev\nR1 in 0 1k\n.op\n.end\n";
    std::ofstream(dir / "bad.kzdev") << "not a module\n";
    RiBuild b = ri_BuildNetlistFile((dir / "deck2.cir").string());
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.messages().find("deck2.cir(2): .load bad.va\n*** ERROR *** Syntax errors found in '" +
                                (dir / "bad.va").string() + "'"),
              std::string::npos)
        << b.messages();
    // A .kzdev file is loaded as it is, without a build, and the loader's own text follows the
    // colon.
    EXPECT_NE(b.messages().find("deck2.cir(3): .load bad.kzdev\n*** ERROR *** Cannot load compiled module '" +
                                (dir / "bad.kzdev").string() + "': No devices found in the library"),
              std::string::npos)
        << b.messages();
}

TEST_F(CompiledModules, ModuleOfTwoReadersStaysUntilTheLastGoes) {
    ASSERT_TRUE(compileModule(dir / "shared.kzdev", "VaShared", "vashared"));
    const fs::path deck = dir / "deck.cir";
    std::ofstream(deck) << "* shared\n.load shared.kzdev\nR1 a 0 lm r=2k\n.model lm vashared\n.op\n.end\n";
    // Held by pointers so that the test can choose when each reader goes.
    auto first = std::make_unique<RiBuild>(ri_BuildNetlistFile(deck.string()));
    ASSERT_TRUE(first->ok) << first->messages();
    // A direct second load of the same file is refused, but a second reader asking for it must
    // succeed by sharing the loaded module.
    auto second = std::make_unique<RiBuild>(ri_BuildNetlistFile(deck.string()));
    ASSERT_TRUE(second->ok) << second->messages();
    const int type = dev_FindDeviceType("VaShared");
    ASSERT_GE(type, 0);
    first.reset();
    // The second reader's circuit still has its device.
    EXPECT_EQ(dev_FindDeviceType("VaShared"), type);
    EXPECT_DOUBLE_EQ(askInstance(*second, "R1", "r"), 2000.0);
    second.reset();
    EXPECT_EQ(dev_FindDeviceType("VaShared"), -1);
}

}  // namespace
