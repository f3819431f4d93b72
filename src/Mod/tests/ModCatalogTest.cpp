// Catalog lines, the catalog built from the installed libraries by
// MakeCatalog, and the duplicate renaming of RenameLibs, over scratch
// libraries in the category "Models".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Mod/ModCatalog.h"
#include "Mod/ModLookup.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

namespace fs = std::filesystem;

namespace {

// Stand-ins for the binding's model-type and letter tables.
bool fakeLookup(const char* type, int* kind, char* letter, int* suffix) {
    // Each matched line sets the kind and returns through the comma operator. The types known here
    // get the id that fakeLetter gives their usual letter, such as npn 2 for q and vdmos 10 for m;
    // an unknown type still leaves kind 26 and suffix 0 behind with the false answer.
    std::string t = type;
    for (char& c : t) c = char(std::tolower((unsigned char)c));
    *suffix = 0;
    if (letter) *letter = 0;
    if (t == "subckt") return *kind = 7, true;
    if (t == "npn" || t == "pnp") return *kind = 2, true;
    if (t == "vdmos") return *kind = 10, true;
    if (t == "d") return *kind = 4, true;
    if (t == "r") return *kind = 1, true;
    *kind = 26;
    return false;
}
int fakeLetter(int c) {
    // Indexed by letter from a to z: c - 'A' turns Q into 16, which holds 2, and X into 23, which
    // holds 7. Anything but a letter answers 53, a value the table itself does not contain.
    static const int ids[26] = {26, 21, 3,  4, 9, 12, 13, 14, 6, 15, 11, 8,  10,
                                27, 23, 28, 2, 1, 16, 17, 22, 5, 18, 7,  25, 24};
    c = std::toupper(c);
    return c >= 'A' && c <= 'Z' ? ids[c - 'A'] : 53;
}
int fakeMax(int token) { return token == 2 ? 4 : token == 4 ? 2 : token == 1 ? 2 : -1; }
char fakeLetterFor(int token) {
    for (int c = 'a'; c <= 'z'; ++c)
        if (fakeLetter(c) == token) return char(c);
    return 0;
}
// Gives the model types that a letter's devices may use, with their lowest and highest node count.
// vdmos stands under both 10 and 26, which makes the ambiguity that the catalog test needs. A
// token without a case leaves the outputs untouched.
bool fakeLetterInfo(int token, std::vector<std::string>& names, int* lo, int* hi) {
    switch (token) {
    case 2: names = {"npn", "pnp", "lpnp"}, *lo = 3, *hi = 4; return true;
    case 7: names = {}, *lo = -1, *hi = -1; return true;
    case 4: names = {"d", "$$hidden"}, *lo = 2, *hi = 2; return true;
    case 15: names = {"njf", "pjf"}, *lo = 3, *hi = 3; return true;
    case 10: names = {"nmos", "pmos", "vdmos"}, *lo = 4, *hi = 4; return true;
    case 26: names = {"vdmos", "xspecial"}, *lo = 2, *hi = 2; return true;  // letter a
    case 1: names = {"r", "res"}, *lo = 2, *hi = 2; return true;
    default: return false;
    }
}

std::string printed;
void capture(JString text) { printed += text.c_str(); }

class RecordingHandler : public MessageHandler {
public:
    void emitText(int kind, const char* text) override { texts.push_back(std::to_string(kind) + ":" + text); }
    std::string all() const {
        std::string s;
        for (const auto& t : texts) s += t + "\n";
        return s;
    }
    std::vector<std::string> texts;
};

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void write(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

class ModCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time in separate folders;
        // remove_all then clears what an earlier run with the same name may have left.
        root = fs::temp_directory_path() / ("modcat-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "one");
        fs::create_directories(root / "two");
        fs::create_directories(root / "data");
        // Set ahead of initialiseConfig so that the program's data folder falls inside the scratch
        // tree and not among the user's own files.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ConfigLocation::initialiseConfig(false);
        mod_SetBindingServices({fakeLookup, fakeLetter, fakeMax, fakeLetterFor, fakeLetterInfo});
        // Indexes, the user model table, the category and the catalog cache live for the whole
        // process, so whatever the previous test left must go before this one installs its
        // libraries.
        mod_FreeLibraryIndexes();
        mod_UserModelTable().reset();
        mod_ResetCategoryTable();
        mod_ResetCatalogCache();
        mod_FailRenameReplace = false;
        printed.clear();
    }
    void TearDown() override {
        // The list of installed files belongs to the category and outlives the fixture, so the
        // entries are taken out by name before the folder they point into is deleted.
        std::vector<std::string> files;
        mod_GetModelFiles(files);
        mod_RemoveModelFiles(files);
        mod_FreeLibraryIndexes();
        mod_UserModelTable().reset();
        mod_ResetCatalogCache();
        mod_FailRenameReplace = false;
        fs::remove_all(root);
    }
    int run(const std::string& line) { return qrl_ParseLine(line, handler); }
    std::string p(const char* rel) const { return (root / rel).string(); }
    fs::path root;
    RecordingHandler handler;
};

// Covers the field order name[,pins];symbol;letter;category;text;mapping;spare;simulator and what
// stands in for a missing part. No comma in the name gives pins -1, a comma with nothing after it
// gives 0, and ",4" gives 4. An absent or empty simulator becomes Orvane, and blanks around the
// name are dropped.
TEST(CatalogLine, ParseTable) {
    struct Case {
        const char* line;
        const char* name;
        int pins;
        const char* symbol;
        const char* category;
        const char* mapping;
        const char* simulator;
    } cases[] = {
        {"Q1;npn;Q;NPN;;;;Orvane", "Q1", -1, "npn", "NPN", "", "Orvane"},
        {"abc,4;opamp;X;Amps;text;map;spare;Pelkor", "abc", 4, "opamp", "Amps", "map", "Pelkor"},
        {"abc,", "abc", 0, "", "", "", "Orvane"},
        {"  only  ", "only", -1, "", "", "", "Orvane"},
        {"n[q];s;X;C;;;;\r", "n[q]", -1, "s", "C", "", "Orvane"},  // a qualifier stays part of the name
    };
    for (const Case& c : cases) {
        const CatalogEntry e = CatalogEntry::parse(c.line, 4);
        EXPECT_EQ(e.name, c.name) << c.line;
        EXPECT_EQ(e.pins, c.pins) << c.line;
        EXPECT_EQ(e.symbol, c.symbol) << c.line;
        EXPECT_EQ(e.category, c.category) << c.line;
        EXPECT_EQ(e.mapping, c.mapping) << c.line;
        EXPECT_EQ(e.simulator, c.simulator) << c.line;
        EXPECT_EQ(e.precedence, 4);
    }
}

TEST(CatalogLine, LongFieldsStayWhole) {
    // A category of 3000 characters must not spill into the fields after it.
    const std::string longCategory(3000, 'c');
    const CatalogEntry e = CatalogEntry::parse(("N;sym;X;" + longCategory + ";txt;map;;Pelkor").c_str(), 2);
    EXPECT_EQ(std::string(e.category.c_str()), longCategory);
    EXPECT_EQ(e.catalogText, "txt");
    EXPECT_EQ(e.mapping, "map");
    EXPECT_EQ(e.simulator, "Pelkor");
}

TEST(CatalogLine, WriteAndOrder) {
    char buffer[512] = {};
    // The zeroed buffer is the stream's memory. Its text is complete once fclose has flushed it,
    // which is why the comparison follows the close; both lines together stay far below 512 bytes.
    FILE* f = fmemopen(buffer, sizeof buffer, "w");
    CatalogEntry e = CatalogEntry::parse("S1,3;opamp;X;Amps;;m;;Orvane", 4);
    // parse would leave a bracketed qualifier inside the name, so it is set by hand. write puts it
    // between name and pin count: S1, then [v], then ,3 when the second argument is true and
    // nothing when it is false.
    e.qualifier = "v";
    e.write(f, true);
    e.write(f, false);
    CatalogEntry none = e;
    // An entry without a symbol writes nothing at all, so the buffer must still end after the
    // second line.
    none.symbol = "";
    none.write(f, true);
    fclose(f);
    EXPECT_STREQ(buffer, "S1[v],3;opamp;X;Amps;;m;;Orvane\nS1[v];opamp;X;Amps;;m;;Orvane\n");

    auto entry = [](const char* category, const char* name) {
        CatalogEntry x;
        x.category = category;
        x.name = name;
        return x;
    };
    // Plain categories ascending, then "*" categories descending, names ascending.
    EXPECT_LT(mod_CompareCatalogEntries(entry("Amps", "z"), entry("diode", "a")), 0);
    EXPECT_LT(mod_CompareCatalogEntries(entry("NPN", "z"), entry("*** Unknown ***", "a")), 0);
    EXPECT_LT(mod_CompareCatalogEntries(entry("*b", "a"), entry("*a", "a")), 0);
    // The categories are equal but for case, so the names decide, again without case: a1 comes
    // before B1, whereas plain byte order would put B first.
    EXPECT_LT(mod_CompareCatalogEntries(entry("npn", "a1"), entry("NPN", "B1")), 0);
    EXPECT_EQ(mod_CompareCatalogEntries(entry("npn", "q"), entry("NPN", "Q")), 0);
}

TEST(CatalogLine, ApplyLines) {
    CatalogTable t;
    // Makes a row as it looks before a catalog has described it, with symbol * and the unknown
    // category. The precedences used here, 1 and 3, are both low enough for a user line to replace
    // the symbol.
    auto add = [&](const char* name, const char* letter, int pins, const char* sim, int precedence) {
        CatalogEntry e;
        e.name = name, e.deviceLetter = letter, e.pins = pins, e.simulator = sim, e.symbol = "*";
        e.category = "*** Unknown ***", e.precedence = precedence;
        t.insert(e);
    };
    add("abc", "X", 3, "Orvane", 1);
    add("abc", "X", 3, "Pelkor", 1);
    add("dev", "Q", -1, "Orvane", 3);
    CatalogEntry probe;
    probe.name = "ABC";
    probe.simulator = "orvane";
    // A pin count that differs leaves the subcircuit alone; the letter of a
    // model does not filter.
    mod_ApplyCatalogLines(t, {"abc,4;four;X;C4"}, true);
    EXPECT_EQ(t.find(probe)->symbol, "*");
    // Three pins match the row, so the symbol is taken. dev has no pin count (-1), yet the 9 in
    // its line does not stop it, as pins filter subcircuits and not models.
    mod_ApplyCatalogLines(t, {"abc,3;three;X;C3", "dev,9;dsym;Q;D"}, true);
    EXPECT_EQ(t.find(probe)->symbol, "three");
    probe.simulator = "Pelkor";
    EXPECT_EQ(t.find(probe)->symbol, "*");  // a user line is for its own simulator only
    // An all-models line reaches both simulators, but not past a higher precedence.
    mod_ApplyCatalogLines(t, {"ABC;all;X;All;text;;;Orvane"}, false);
    EXPECT_EQ(t.find(probe)->symbol, "all");
    EXPECT_EQ(t.find(probe)->name, "ABC");
    probe.simulator = "Orvane";
    EXPECT_EQ(t.find(probe)->symbol, "three");
    // The symbol of the stronger user line stays three, but the catalog text that line left empty
    // is still filled from the all-models line.
    EXPECT_EQ(t.find(probe)->catalogText, "text");
    probe.name = "dev";
    EXPECT_EQ(t.find(probe)->symbol, "dsym");
    mod_ApplyCatalogLines(t, {"nothere;x;X;Y"}, true);
    EXPECT_EQ(t.count(), 3);
}

TEST(RenameHelpers, DeviceLineModelName) {
    const char* cases[][3] = {
        {"Q1", "c b e QN", "QN"},
        {"q2", "c b e 4 QN", "QN"},
        {"Q3", "c b e [s] QN", "QN"},
        {"X1", "a b SUB params: w=1", "SUB"},
        {"X2", "a b SUB", "SUB"},
        {"D1", "a k DM ; DX", "DM"},
        {"D2", "a", ""},
        {"M1", "d g s b NM w=1u", "NM"},
        {"R1", "a b 1k", ""},
        {"J1", "d g s JM(area=2)", "JM"},
    };
    // Nodes are counted before the name is taken: Q accepts three or four, so the 4 in the second
    // row is a node and QN the model. X has no fixed count and gives the last word before params:.
    // A value such as 1k, or too few nodes, yields an empty name. The name ends at an opening
    // bracket, and text after a semicolon is ignored.
    for (auto& c : cases) EXPECT_EQ(mod_DeviceLineModelName(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    EXPECT_TRUE(mod_PathMatches("/lib/*.lib", "/lib/f.lib"));
    EXPECT_TRUE(mod_PathMatches("/lib/f.*", "/lib/f.sub"));
    EXPECT_FALSE(mod_PathMatches("/lib/*.lib", "/other/f.lib"));
    EXPECT_FALSE(mod_PathMatches("/lib/g.lib", "/lib/f.lib"));
}

TEST_F(ModCatalogTest, MakeCatalogOverTwoLibraries) {
    write(root / "one/a.lib",
          ".model Q1 npn(is=1e-15)\n"
          ".model DX d\n"
          ".model V1 vdmos\n"
          ".model W1 weird\n"
          ".subckt PLAIN a b\n.ends\n");
    write(root / "two/b.lib",
          ".model Q1 npn(is=2e-15)\n"
          ".subckt AMP in out vcc\n"
          "*#ASSOC category=Amps symbol=opamp mapping=123\n"
          ".ends\n");
    // The order of this list is the order of search, so a.lib is asked first and its Q1 hides the
    // one in b.lib.
    ASSERT_EQ(mod_AddModelFiles({p("one/a.lib"), p("two/b.lib")}), 2);
    write(root / "all.cat", "DX;diode2;D;Diodes;from all;;;\nAMP;ignored;X;Ignored;;;;\n");
    // The ,2 agrees with PLAIN's two nodes, without which the line would be passed over; the
    // output itself is written without pin counts.
    write(root / "user.cat", "PLAIN,2;mysym;X;Mine;;;;Orvane\n");

    ASSERT_EQ(
        run("MakeCatalog " + p("out.cat") + " " + p("all.cat") + " " + p("user.cat") + " /listDups=" + p("d.txt")), 0)
        << handler.all();
    // Q1 from the first library; the association wins over the all-models
    // line; vdmos is known to letters a and m and takes a; weird has no row.
    EXPECT_EQ(readAll(root / "out.cat"),
              "AMP;opamp;X;Amps;;123;;Orvane\n"
              "DX;diode2;D;Diodes;from all;;;Orvane\n"
              "PLAIN;mysym;X;Mine;;;;Orvane\n"
              "Q1;npn;Q;NPN;;;;Orvane\n"
              "V1;*;A;*** Unknown ***;;;;Orvane\n");
    EXPECT_EQ(readAll(root / "d.txt"), "Q1\n");
    // The file is changed on purpose below: if the count of reads stands still and Q1 keeps npn,
    // the second catalog was made from the cached lines and not from the new text.
    const int reads = mod_AllModelsCatalogReads;
    write(root / "all.cat", "Q1;changed;Q;NPN;;;;\n");
    ASSERT_EQ(run("MakeCatalog " + p("out2.cat") + " " + p("all.cat")), 0);
    EXPECT_EQ(mod_AllModelsCatalogReads, reads);  // the cache served it
    EXPECT_NE(readAll(root / "out2.cat").find("Q1;npn;Q;NPN;;;;Orvane\n"), std::string::npos);
    EXPECT_NE(readAll(root / "out2.cat").find("PLAIN;*;X;*** Unknown ***;;;;Orvane\n"), std::string::npos);
    ASSERT_EQ(run("MakeCatalog " + p("out3.cat") + " " + p("all.cat") + " /force"), 0);
    EXPECT_EQ(mod_AllModelsCatalogReads, reads + 1);
    EXPECT_NE(readAll(root / "out3.cat").find("Q1;changed;Q;NPN;;;;Orvane\n"), std::string::npos);
}

TEST_F(ModCatalogTest, SymbolMapAndRepeatedDuplicates) {
    // npn becomes npn2 (the file's last pair for npn wins); "*" rows get a
    // symbol, after which association data no longer applies.
    const std::string data = sp_TranslateLogicalPath("%kzappdatapath%").c_str();
    fs::create_directories(data);
    write(fs::path(data) / "map_symbols.txt", "npn;first\nnpn;npn2;ignored\n*;box\nshort\n");
    write(root / "one/a.lib", ".model Q1 npn\n.subckt AMP a b\n*#ASSOC category=Amps symbol=opamp\n.ends\n");
    write(root / "two/b.lib", ".model Q1 npn\n");
    write(root / "two/c.lib", ".model q1 npn\n");
    mod_AddModelFiles({p("one/a.lib"), p("two/b.lib"), p("two/c.lib")});
    // none.cat does not exist, which does not fail the command. /listDups takes its file after a
    // blank here, and after an equals sign in the test before.
    ASSERT_EQ(run("MakeCatalog " + p("out.cat") + " " + p("none.cat") + " /listDups " + p("d.txt")), 0);
    EXPECT_EQ(readAll(root / "out.cat"),
              "Q1;npn2;Q;NPN;;;;Orvane\n"
              "AMP;box;X;*** Unknown ***;;;;Orvane\n");
    // Three files define the name, one of them as q1, and it is still listed once.
    EXPECT_EQ(readAll(root / "d.txt"), "Q1\n");
}

TEST_F(ModCatalogTest, MakeCatalogFailures) {
    write(root / "one/a.lib", ".model Q1 npn\n");
    mod_AddModelFiles({p("one/a.lib")});
    // A missing all-models catalog is reported and the catalog still written.
    EXPECT_EQ(run("MakeCatalog " + p("out.cat") + " " + p("missing.cat")), 0);
    EXPECT_EQ(readAll(root / "out.cat"), "Q1;npn;Q;NPN;;;;Orvane\n");
    EXPECT_NE(handler.all().find("2:"), std::string::npos);
    handler.texts.clear();
    // An output that cannot be written fails the command.
    EXPECT_EQ(run("MakeCatalog " + p("nofolder/out.cat") + " " + p("missing.cat")), 1);
    EXPECT_NE(handler.all().find("nofolder/out.cat"), std::string::npos);
}

TEST_F(ModCatalogTest, UsageAndBadArguments) {
    struct Case {
        const char* line;
        int status;
        const char* text;
    } cases[] = {
        {"MakeCatalog ?", 1, "0:Usage:\nMakeCatalog <out-catalog> <all-catalog> [<user-catalog>]"},
        {"MakeCatalog one", 1,
         "2:Bad arguments to command. Correct usage:\nMakeCatalog <out-catalog> <all-catalog> [<user-catalog>]"},
        {"RenameLibs ?", 1, "0:Usage:\nRenameLibs <filename> <suffix> [catalog-file] [user-catalog-file]"},
        {"RenameLibs f.lib", 1,
         "2:Bad arguments to command. Correct usage:\nRenameLibs <filename> <suffix> [catalog-file] "
         "[user-catalog-file]"},
        {"ListModels ?", 1, "0:Usage:\nListModels <filename>"},
        {"ListModels", 1, "2:Bad arguments to command. Correct usage:\nListModels <filename>"},
    };
    for (const Case& c : cases) {
        handler.texts.clear();
        EXPECT_EQ(run(c.line), c.status) << c.line;
        ASSERT_EQ(handler.texts.size(), 1u) << c.line;
        EXPECT_EQ(handler.texts[0], c.text);
    }
    // Every file is tried, each failure reported, and nothing renamed.
    handler.texts.clear();
    // The messages come in the order catalog, user catalog, log, and none about f.lib follows,
    // although that library does not exist: the command gives up before it gets there.
    EXPECT_EQ(
        run("RenameLibs f.lib _v2 " + p("no.cat") + " " + p("nofolder/user.cat") + " /log=" + p("nofolder/log.txt")),
        1);
    EXPECT_EQ(handler.all(), "2:Cannot open catalog file '" + p("no.cat") + "'\n2:Cannot open user catalog file '" +
                                 p("nofolder/user.cat") + "'\n2:Cannot open log file '" + p("nofolder/log.txt") +
                                 "'\n");
}

TEST_F(ModCatalogTest, ListModels) {
    write(root / "one/a.lib", ".subckt S1 a b\n.ends\n.model Q1 npn\n");
    mod_AddModelFiles({p("one/a.lib")});
    ASSERT_EQ(run("ListModels " + p("list.txt")), 0);
    const std::string list = readAll(root / "list.txt");
    EXPECT_NE(list.find("\nLibrary : " + p("one/a.lib")), std::string::npos);
    // The library defines S1 first, yet Q1 is listed first: rows go by kind, 2 for npn before 7
    // for subckt.
    EXPECT_LT(list.find("Q1\tnpn"), list.find("S1\tsubckt"));
    ASSERT_EQ(run("ListModels " + p("list.txt") + " /name"), 0);
    EXPECT_EQ(readAll(root / "list.txt"), "");
    EXPECT_EQ(run("ListModels " + p("nofolder/list.txt")), 1);
}

class RenameTest : public ModCatalogTest {
protected:
    void SetUp() override {
        ModCatalogTest::SetUp();
        write(root / "one/first.lib",
              ".subckt A p q\n.ends\n"
              ".model QN npn\n"
              ".model QM npn\n");
        write(root / "two/F.lib", kF);
        // Library times a second in the past, so that a rewrite shows as a change.
        for (const char* f : {"one/first.lib", "two/F.lib"}) {
            utimbuf u{1000000, 1000000};
            ::utime(p(f).c_str(), &u);
        }
        // first.lib comes first and so owns A, QN and QM; the same names in F.lib are the clashes,
        // while OWN has no rival.
        ASSERT_EQ(mod_AddModelFiles({p("one/first.lib"), p("two/F.lib")}), 2);
        mod_LoadModelIndexes(handler, false);
    }
    // One case for each name: QN clashes, but Q1 inside A uses it, so renaming its definition
    // alone would break A's body; A and QM clash and are free to change; inner is nested and OWN
    // is unique.
    static constexpr const char* kF =
        "* F library\n"
        ".model QN npn(is=1)\n"  // used by B below: stays local
        ".subckt A in out\n"
        "Q1 in out 0 QN\n"
        ".subckt inner x\n.ends\n"
        ".ends\n"
        ".model QM npn\n"
        ".model OWN npn\n";
};

TEST_F(RenameTest, RenamesClashesAndKeepsBackup) {
    ASSERT_EQ(run("RenameLibs " + p("two/F.lib") + " _v2 /log=" + p("log.txt")), 0) << handler.all();
    EXPECT_EQ(readAll(root / "two/F.lib"),
              "* F library\n"
              ".model QN npn(is=1)\n"
              "** **RENAMED by Orvane** Old name: 'A' New name: 'A_v2'\n"
              ".subckt A_v2 in out\n"
              "Q1 in out 0 QN\n"
              ".subckt inner x\n.ends\n"
              ".ends\n"
              "** **RENAMED by Orvane** Old name: 'QM' New name: 'QM_v2'\n"
              ".model QM_v2 npn\n"
              ".model OWN npn\n");
    // The backup keeps the original bytes under the extension with a tilde in front, lib becoming
    // ~lib, a name that a *.lib pattern does not match.
    EXPECT_EQ(readAll(root / "two/F.~lib"), kF);
    const std::string log = readAll(root / "log.txt");
    EXPECT_NE(log.find("\nProcessing '" + p("two/F.lib") + "'\n"), std::string::npos);
    EXPECT_NE(log.find("Local device 'QN' not processed\n"), std::string::npos);
    EXPECT_NE(log.find("Device 'A' renamed to 'A_v2'\n"), std::string::npos);
    EXPECT_NE(log.find("Device 'QM' renamed to 'QM_v2'\n"), std::string::npos);
    // The indexes were reloaded: the new name is found in F.lib.
    IndexLocation loc;
    int terminals = 0;
    ASSERT_TRUE(mod_FindLibraryModel("A_v2", "X", "Orvane", loc, terminals, handler));
    EXPECT_EQ(loc.path, p("two/F.lib"));
    // Nothing is left beside the library but the library and its backup.
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(root / "two")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"F.lib", "F.~lib"}));
    // A second run finds no more clashes.
    const std::string once = readAll(root / "two/F.lib");
    // A_v2 and QM_v2 have no rival now and QN is still local, so the file must stay the same to
    // the byte, without a second suffix such as A_v2_v2.
    ASSERT_EQ(run("RenameLibs " + p("two/F.lib") + " _v2"), 0);
    EXPECT_EQ(readAll(root / "two/F.lib"), once);
}

TEST_F(RenameTest, CheckChangesNoFile) {
    ASSERT_EQ(run("RenameLibs " + p("two/F.lib") + " _v2 /check /report /log=" + p("log.txt")), 0);
    EXPECT_EQ(readAll(root / "two/F.lib"), kF);
    EXPECT_FALSE(fs::exists(root / "two/F.~lib"));
    EXPECT_NE(readAll(root / "log.txt").find("Device 'A' renamed to 'A_v2'\n"), std::string::npos);
}

TEST_F(RenameTest, FailedReplaceRestoresTheLibrary) {
    MakeDynamicFunction route(capture, "outputToStdout");
    // Makes the step that puts the rewritten file in place fail. The flag is global, so TearDown
    // clears it even when an assertion ends the test early.
    mod_FailRenameReplace = true;
    EXPECT_EQ(run("RenameLibs " + p("two/F.lib") + " _v2"), 1);
    EXPECT_EQ(readAll(root / "two/F.lib"), kF);
    EXPECT_FALSE(fs::exists(root / "two/F.~lib"));
    // F.lib has to be the one file left: neither the backup nor a half-finished copy may remain
    // beside it.
    for (auto& e : fs::directory_iterator(root / "two")) EXPECT_EQ(e.path().filename(), "F.lib");
    EXPECT_NE(printed.find("Duplicate models found in '" + p("two/F.lib") + "' but rename failed\n"),
              std::string::npos);
}

TEST_F(RenameTest, LongLinesAndSameGroup) {
    // A comment longer than a read buffer of 2000 whose text from its
    // 2000th character reads ".subckt A" is one line, not a candidate.
    const std::string lng = "* " + std::string(1997, 'x') + ".subckt A a b\n";
    // Two characters and 1997 x put the dot of .subckt at the 2000th character. A reader that cut
    // the line after 1999 would see a new line starting with .subckt A, a name first.lib also has,
    // and would rename inside the comment.
    write(root / "two/F.lib", lng + ".model OWN npn\n");
    // The clash lies in a file that the pattern of its own library covers.
    write(root / "one/g.lib", ".model QG npn\n");
    write(root / "one/h.lib", ".model QG npn\n");
    mod_AddModelFiles({p("one/*.lib")});
    mod_LoadModelIndexes(handler, false);
    ASSERT_EQ(run("RenameLibs " + p("two/F.lib") + " _v2"), 0);
    EXPECT_EQ(readAll(root / "two/F.lib"), lng + ".model OWN npn\n");
    // The lookup answers h.lib, the newer of the two in the pattern's index.
    ASSERT_EQ(run("RenameLibs " + p("one/g.lib") + " _v2 /log=" + p("log.txt")), 0);
    EXPECT_EQ(readAll(root / "one/g.lib"), ".model QG npn\n");
    EXPECT_NE(readAll(root / "log.txt").find("Duplicates found for 'QG' in same library group. Device not renamed\n"),
              std::string::npos);
}

TEST_F(RenameTest, CopiesTheCatalogAssociation) {
    write(root / "all.cat", "A,2;opamp;X;Amps;;m1;;Orvane\nQM;npn;Q;NPN;;;;Orvane\n");
    write(root / "user.cat", "");
    ASSERT_EQ(
        run("RenameLibs " + p("two/F.lib") + " _v2 " + p("all.cat") + " " + p("user.cat") + " /log=" + p("log.txt")), 0)
        << handler.all();
    // A's line is copied under the new name with pins, symbol and mapping intact. QM is renamed as
    // well, but its line is not copied, and comparing the whole file shows that.
    EXPECT_EQ(readAll(root / "user.cat"), "A_v2,2;opamp;X;Amps;;m1;;Orvane\n");
    EXPECT_NE(readAll(root / "log.txt").find("Device 'A' association copied to'A_v2'\n"), std::string::npos);
}

}  // namespace
