// Files embedded in a netlist (.FILE ... .ENDF), the data files a circuit
// opens by name, .MERIT definitions and the script lines for run control.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Ckt/CktRunFiles.h"
#include "Ri/RiParamFiles.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Paths.h"
#include "RiTestSupport.h"

namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(EmbeddedFiles, BlockIsAPrivateTemporaryFileGoneWithTheLastHolder) {
    std::string path;
    {
        RiBuild b = build({"t", "R1 1 0 1k", ".FILE \"Wave Data.txt\"", "* comment kept", "0 1", "+1m 2 ; as written",
                           "R9 a b 5", ".ENDF", ".file other", "x", ".endf"});
        ASSERT_TRUE(b.ok) << b.messages();
        path = b.deck->getEmbeddedFileName("wave data.TXT");  // any case
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(b.reader->getEmbeddedFileName("Wave Data.txt"), path);
        EXPECT_TRUE(b.deck->getEmbeddedFileName("missing").empty());
        // The lines as first read: a netlist line inside is only data, and
        // the "+" line is joined to the one before it by the line source.
        EXPECT_EQ(contentsOf(path), "* comment kept\n0 1 1m 2 ; as written\nR9 a b 5\n");
        EXPECT_EQ(contentsOf(b.deck->getEmbeddedFileName("other")), "x\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(path.find("Wave"), std::string::npos);  // the name is not the netlist's
        // The block's lines make nothing of the circuit.
        EXPECT_EQ(instanceOf(b, "R9"), nullptr);
        // The deck shares the file: it outlives the reader.
        b.reader.reset();
        EXPECT_TRUE(exists(path));
        FILE* f = b.deck->openEmbeddedFile("WAVE DATA.TXT", "r");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_FALSE(exists(path));
}

TEST(EmbeddedFiles, MalformedBlocksAreLineMessages) {
    struct Case {
        std::vector<std::string> lines;
        const char* message;
        bool ok;
    } cases[] = {
        {{"t", "R1 1 0 1k", ".file data.txt", "0 1"},
         "test.cir(3): .file data.txt\n*** ERROR *** Missing .ENDF for "
         "embedded file 'data.txt'",
         false},
        {{"t", "R1 1 0 1k", ".file a", "1", ".endf", ".file A", "2", ".endf"},
         "test.cir(6): .file A\n*** ERROR *** Embedded file 'A' has already been defined",
         false},
        {{"t", "R1 1 0 1k", ".file", "1", ".endf"}, "*** ERROR *** Missing name of embedded file", false},
        {{"t", "R1 1 0 1k", ".endf"}, "*** Warning *** .ENDF without .FILE ignored", true},
        // A second .FILE before the first is closed: the first is left open.
        {{"t", "R1 1 0 1k", ".file a", "1", ".file b", "2", ".endf"},
         "test.cir(3): .file a\n*** ERROR *** Missing .ENDF for embedded file 'a'",
         false},
    };
    for (const Case& c : cases) {
        RiBuild b = build(c.lines);
        EXPECT_EQ(b.ok, c.ok) << c.message;
        EXPECT_NE(b.messages().find(c.message), std::string::npos) << c.message << "\n" << b.messages();
    }
}

TEST(EmbeddedFiles, PwlSourceReadsTheEmbeddedFileAndRecordsOthers) {
    // A file on disk under the same name must not be read: the embedded one
    // wins. Values: 0 -> 2 V, 1 ms -> 4 V; the source reads both pairs.
    char folder[] = "/tmp/ri-embedded-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string onDisk = std::string(folder) + "/disk.txt";
    { std::ofstream(onDisk) << "0 7\n2m 9\n"; }
    RiBuild b = build({"t", "V1 in 0 pwlfile=ramp.txt", "V2 b 0 pwlfile=" + onDisk, "R1 in 0 1k", "R2 b 0 1k",
                       ".file ramp.txt", "0 2", "1m 4", ".endf"});
    ASSERT_TRUE(b.ok) << b.messages();
    // Only the file read from disk is an imported file.
    ASSERT_EQ(b.deck->importedFiles().size(), 1u);
    EXPECT_EQ(b.deck->importedFiles()[0].path, onDisk);
    // Written back as a block that reads again as an embedded file.
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = ::open_memstream(&text, &size);
    ASSERT_TRUE(b.deck->writeImportedFiles(mem));
    std::fclose(mem);
    EXPECT_EQ(std::string(text, size), ".FILE " + onDisk + "\n0 7\n2m 9\n.ENDF\n");
    std::free(text);
    // A circuit that is no deck's opens plain files and records nothing.
    FILE* f = ckt_OpenRunFile(nullptr, onDisk.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(ckt_OpenRunFile(nullptr, "ramp.txt", "r"), nullptr);
    std::remove(onDisk.c_str());
    ::rmdir(folder);
}

TEST(HeldControls, MeritsAndScriptLinesInNetlistOrder) {
    RiBuild b = build({"t", "R1 1 0 1k", ".merit gain {v(out)/v(in)}", ".eva Probe /x", ".post_process Show v(1)",
                       ".MERIT bw = bandwidth(v(out), 3)", ".user_analysis  RunMc 10  "});
    ASSERT_TRUE(b.ok) << b.messages();
    std::vector<std::string> merits{"earlier"};
    b.deck->getMerits(merits);
    EXPECT_EQ(merits, (std::vector<std::string>{"earlier", "gain={v(out)/v(in)}", "bw=bandwidth(v(out), 3)"}));
    const auto& s = b.reader->scriptLines();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].command, "Probe /x");
    EXPECT_EQ(s[0].kind, NetlistReader::UserAnalysis);
    EXPECT_EQ(s[1].command, "Show v(1)");
    EXPECT_EQ(s[1].kind, NetlistReader::PostProcess);
    EXPECT_EQ(s[2].command, "RunMc 10");
    EXPECT_EQ(s[2].kind, NetlistReader::UserAnalysis);
    EXPECT_TRUE(b.deck->notApplied.empty());
    // A deck without devices gets the dummy resistor from lines of its own:
    // the netlist's merits and embedded files stay with it.
    RiBuild empty = build({"t", ".merit m 1", ".file f", "1 2", ".endf"});
    ASSERT_TRUE(empty.ok) << empty.messages();
    std::vector<std::string> kept;
    empty.deck->getMerits(kept);
    EXPECT_EQ(kept, std::vector<std::string>{"m=1"});
    EXPECT_FALSE(empty.deck->getEmbeddedFileName("f").empty());
    EXPECT_NE(instanceOf(empty, "R1"), nullptr);  // the dummy

    struct Case {
        std::vector<std::string> lines;
        const char* message;
    } bad[] = {
        {{"t", "R1 1 0 1k", ".merit"}, "Missing name of merit"},
        {{"t", "R1 1 0 1k", ".merit m"}, "Missing expression for merit 'm'"},
        {{"t", "R1 1 0 1k", ".post_process"}, "Missing script command after '.post_process'"},
        {{"t", ".subckt s a", ".eva x", ".ends", "R1 1 0 1k"}, "'.eva' inside subcircuit definition"},
    };
    for (const Case& c : bad) {
        RiBuild e = build(c.lines);
        EXPECT_FALSE(e.ok) << c.message;
        EXPECT_NE(e.messages().find(c.message), std::string::npos) << c.message << "\n" << e.messages();
    }
}

}  // namespace

namespace {

TEST(HeldControls, SimulatorSectionsOfOtherSimulatorsAreNotRead) {
    RiBuild b = build({"t", ".simulator PSpice", "R1 1 0 {garbage!", "Q9 x", ".simulator Halvern", "R2 1 0 1k",
                       ".SIMULATOR other", "R3 1 0 1k", ".simulator", "R4 1 0 2k", ".simulator native", "R5 1 0 3k",
                       ".simulator something", "R6 1 0 1", ".simulator default", "R7 1 0 4k"});
    ASSERT_TRUE(b.ok) << b.messages();
    for (const char* kept : {"R2", "R4", "R5", "R7"}) EXPECT_NE(instanceOf(b, kept), nullptr) << kept;
    for (const char* skipped : {"R1", "Q9", "R3", "R6"}) EXPECT_EQ(instanceOf(b, skipped), nullptr) << skipped;
    EXPECT_TRUE(b.deck->notApplied.empty());

    // .VAR belongs to the preprocessor, as .GLOBALVAR does.
    RiBuild v = build({"t", "R1 1 0 1k", ".var x=1"});
    EXPECT_FALSE(v.ok);
    EXPECT_NE(v.messages().find("Preprocessor directive '.var' is not handled by the netlist reader"),
              std::string::npos)
        << v.messages();
}

std::string g_embedded;
std::string lookupForTest(const std::string& name) { return name == "inline.txt" ? g_embedded : std::string(); }

TEST(ParamFiles, LoadPathsResolveBesideTheNetlistNeverTheWorkingFolder) {
    const std::string config = sp_GetDirFromPath(cfgman_GetConfigLocation().settingsFile().c_str()).c_str();
    const std::string temp = sp_GetTempPath().c_str();
    struct Case {
        const char* path;
        const char* base;
        const char* extension;
        std::string expected;
    } cases[] = {
        {"params/dio.txt", "/work/n/top.cir", "", "/work/n/params/dio.txt"},
        {"../p.txt", "/work/n/top.cir", "", "/work/p.txt"},
        {"/abs/dio.txt", "/work/n/top.cir", "", "/abs/dio.txt"},
        {"%TEMPPATH%/dio.txt", "/work/n/top.cir", "", temp + "/dio.txt"},
        {"dio", "/work/n/top.cir", "lib", "/work/n/dio.lib"},
        {"dio.txt", "/work/n/top.cir", "lib", "/work/n/dio.txt"},
        // Lines read from memory have no folder of their own.
        {"dio.txt", "lines", "", config + "/dio.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(ri_ResolveParamFilePath(c.path, c.base, c.extension), c.expected) << c.path;

    // An embedded file of the current run wins, unchanged.
    g_embedded = "/tmp/halvern-embedded-abc";
    ri_SetEmbeddedFileLookup(lookupForTest);
    EXPECT_EQ(ri_ResolveParamFilePath("inline.txt", "/work/n/top.cir", "lib"), g_embedded);
    EXPECT_EQ(ri_ResolveParamFilePath("other.txt", "/work/n/top.cir", ""), "/work/n/other.txt");
    ri_SetEmbeddedFileLookup(nullptr);

    // The .MODEL header scan takes its "load" file this way.
    RiBuild b = build({"t", "R1 1 0 1k", ".model sm sw load=params/sw.txt"});
    ModelDefRef m = b.reader->topModels().find("sm", 0);
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(m->headers.empty());
    EXPECT_EQ(m->headers.front().paramFile, config + "/params/sw.txt");
}

}  // namespace
