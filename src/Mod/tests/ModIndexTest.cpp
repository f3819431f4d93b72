// Model indexes over a scratch folder of libraries: the scanner's entries
// and byte ranges, aliases, the user model table, index files and their
// damage, and the lookups of the library manager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Mod/ModIndex.h"
#include "Mod/ModLookup.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Streams.h"
#include "netlist/Preprocessor.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/FuncDef.h"

namespace fs = std::filesystem;

namespace {

// Stand-in for the binding's model-type table.
bool fakeLookup(const char* type, int* kind, char* letter, int* suffix) {
    std::string t = type;
    for (char& c : t) c = char(std::tolower((unsigned char)c));
    *suffix = 0;
    // The suffix is cut off before the type is compared, so npn.tol answers kind 2 with suffix 1
    // and npn.match kind 2 with suffix 2, while plain npn has suffix 0.
    if (auto at = t.find(".tol"); at != std::string::npos)
        *suffix = 1, t.resize(at);
    else if (auto m = t.find(".match"); m != std::string::npos)
        *suffix = 2, t.resize(m);
    if (letter) *letter = 0;
    if (t == "subckt") return *kind = 7, true;
    if (t == "npn" || t == "pnp") return *kind = 2, true;
    if (t == "d") return *kind = 4, true;
    if (t == "r") return *kind = 1, true;
    *kind = 26;
    return false;
}
int fakeLetter(int c) {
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

std::string printed;
void capture(JString text) { printed += text.c_str(); }

class RecordingHandler : public MessageHandler {
public:
    void emitText(int, const char* text) override { texts.push_back(text); }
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

void setTime(const fs::path& p, time_t t) {
    utimbuf u{t, t};
    ::utime(p.c_str(), &u);
}

const char* kA =
    "* transistors\n"
    ".model Q1 npn(is=1e-15\n"
    "* a comment between\n"
    "+ bf=100\n"
    "+ vaf=50)\n"
    ".alias QA Q1 npn\n"
    ".param x=1 y={a b} z='c d'\n"
    ".model QT npn.tol(is=1e-15)\n";
const char* kB =
    ".subckt S1 a b c params: w=1\n"
    "*#ASSOC category=Amps symbol=opamp simulator=both\n"
    "R1 a b 1k\n"
    ".subckt inner x y\n"
    "R2 x y 1\n"
    ".ends\n"
    ".ends S1\n"
    "* \xc3\xa9t\xc3\xa9 comment in UTF-8 \xe2\x80\x94 no reason to stop\n"
    ".model D1 d(is=1e-14)\n";
// .systemlib divides the file: C1 before it counts as a user's model, C2 after it does not.
const char* kC =
    ".model C1 npn\n"
    ".systemlib\n"
    ".model C2 npn\n"
    " .model C3 npn\n";

class ModIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("modidx-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "lib");
        fs::create_directories(root / "data");
        // Points the data folder into the scratch tree before the configuration is initialised, so
        // the index files and UserModels.cat are made there; indexFile relies on it.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ConfigLocation::initialiseConfig(false);
        mod_SetBindingServices({fakeLookup, fakeLetter, fakeMax, fakeLetterFor});
        mod_FreeLibraryIndexes();
        mod_UserModelTable().reset();
        write(root / "lib/a.lib", kA);
        write(root / "lib/b.lib", kB);
        write(root / "lib/c.lib", kC);
        for (auto n : {"a.lib", "b.lib", "c.lib"}) setTime(root / "lib" / n, 1000000);
        pattern = (root / "lib/*.lib").string();
    }
    void TearDown() override {
        mod_FreeLibraryIndexes();
        mod_UserModelTable().reset();
        fs::remove_all(root);
    }
    // The returned pointer is good until mod_FreeLibraryIndexes, after which index() has to be
    // called again. A test that frees the indexes makes the next call read the index file or scan
    // anew.
    ModelIndex* index() { return mod_GetLibraryIndex(pattern.c_str(), false, handler); }
    const IndexEntry* entry(ModelIndex* ix, const char* name, int kind = -1) {
        // Walks the buckets directly instead of calling find, which may drop entries when their
        // library file is gone. The first match in chain order is returned, so for S1, stored once
        // for each simulator, it may be either of the two.
        for (int b = 0; b < EntryTable::kBuckets; ++b)
            for (auto& e : ix->entries.chain(b))
                if (strcasecmp(e->name.c_str(), name) == 0 && (kind < 0 || e->kind == kind)) return e.get();
        return nullptr;
    }
    std::string slice(const IndexLocation& l) {
        return readAll(l.path.c_str()).substr(size_t(l.startOffset), size_t(l.endOffset - l.startOffset));
    }
    fs::path indexFile() { return root / "data/halvern/indexes/KZ0.kzidx"; }

    fs::path root;
    std::string pattern;
    RecordingHandler handler;
};

TEST_F(ModIndexTest, ScansDefinitionsWithTheirByteRanges) {
    ModelIndex* ix = index();
    EXPECT_EQ(ix->files.size(), 3u);
    IndexLocation loc;
    int pins = 0;
    // The name is asked in lower case and found all the same. The arguments after it are kind,
    // type suffix and simulator: 2 for npn, 0 for no suffix, and simulator 1.
    ASSERT_TRUE(ix->find("q1", 2, 0, 1, loc, nullptr, &pins, handler));
    // The slice covers the continuation lines and the comment among them.
    EXPECT_EQ(slice(loc), ".model Q1 npn(is=1e-15\n* a comment between\n+ bf=100\n+ vaf=50)\n");
    EXPECT_EQ(loc.firstLine, 1);
    EXPECT_EQ(pins, -1);

    IndexLocation alias;
    ASSERT_TRUE(ix->find("QA", 2, 0, 1, alias, nullptr, &pins, handler));
    EXPECT_EQ(alias.startOffset, loc.startOffset);
    EXPECT_EQ(alias.endOffset, loc.endOffset);
    // The target is marked as aliased; the alias took its flags before.
    ASSERT_TRUE(ix->find("Q1", 2, 0, 1, loc, nullptr, &pins, handler));
    EXPECT_TRUE(loc.isAliased);
    EXPECT_FALSE(alias.isAlias);

    const IndexEntry* s1 = entry(ix, "S1");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->pinCount, 3);
    EXPECT_EQ(s1->category, "Amps");
    EXPECT_EQ(s1->symbol, "opamp");
    int sims = 0;
    for (int b = 0; b < EntryTable::kBuckets; ++b)
        for (auto& e : ix->entries.chain(b))
            if (e->name == "S1") sims |= 1 << e->simulator;
    // Each entry sets the bit of its simulator, so 1 and 2 together give 2 + 4 = 6; a missing or a
    // third simulator would change the value.
    EXPECT_EQ(sims, (1 << 1) | (1 << 2));
    IndexLocation sl;
    ASSERT_TRUE(ix->find("S1", 7, 0, 2, sl, nullptr, &pins, handler));
    EXPECT_EQ(pins, 3);
    // Past the outer .ends, whatever is nested inside.
    EXPECT_EQ(slice(sl).substr(slice(sl).size() - 9), ".ends S1\n");

    // Parameters in the order written; a tolerance model has suffix 1.
    const IndexEntry* x = entry(ix, "x");
    const IndexEntry* y = entry(ix, "y");
    const IndexEntry* z = entry(ix, "z");
    ASSERT_TRUE(x && y && z);
    EXPECT_EQ(x->kind, 32);
    EXPECT_EQ(y->startOffset, x->startOffset);
    EXPECT_EQ(entry(ix, "QT")->typeSuffix, 1);
    // A UTF-8 comment does not end the file; an indented model is no definition.
    EXPECT_NE(entry(ix, "D1"), nullptr);
    EXPECT_NE(entry(ix, "C2"), nullptr);
    EXPECT_EQ(entry(ix, "C3"), nullptr);
}

TEST_F(ModIndexTest, LookupsHonourKindSuffixSimulatorAndPreferredPaths) {
    ModelIndex* ix = index();
    IndexLocation loc;
    int pins = 0;
    // The suffix has to match exactly, so QT fails as plain npn and is found with suffix 1, and a
    // right name with the wrong kind is not found. Simulator 0 also finds an entry that belongs to
    // a given simulator.
    struct Case {
        const char* name;
        int kind, suffix, sim;
        bool found;
    } cases[] = {
        {"Q1", 2, 0, 1, true}, {"Q1", 4, 0, 1, false}, {"QT", 2, 0, 1, false}, {"QT", 2, 1, 1, true},
        {"S1", 7, 0, 1, true}, {"S1", 7, 0, 0, true},  {"x", 32, 0, 1, true},  {"nothing", 2, 0, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ix->find(c.name, c.kind, c.suffix, c.sim, loc, nullptr, &pins, handler), c.found) << c.name;
    const std::string good = "<" + (root / "lib").string() + "/b.lib>S1";
    EXPECT_TRUE(ix->find(good.c_str(), 7, 0, 1, loc, nullptr, &pins, handler));
    // The path in angle brackets is binding for this find: the same name in another folder is not
    // taken as a substitute.
    EXPECT_FALSE(ix->find("</elsewhere/b.lib>S1", 7, 0, 1, loc, nullptr, &pins, handler));
    JString path, bare;
    // Inside the brackets a | stands for a blank, which lets a path with blanks be written as one
    // word.
    EXPECT_TRUE(mod_SplitPreferredPath("<my|dir/x.lib>S1", path, bare));
    EXPECT_EQ(path, "my dir/x.lib");
    EXPECT_EQ(bare, "S1");
}

TEST_F(ModIndexTest, ListingSortsByKindThenName) {
    kzstrstream out;
    index()->list(out);
    // Rows are name, type, file and line, split by tabs, with lines counted from 0. Q1 comes
    // before S1 and S1 before x because their kinds are 2, 7 and 32.
    const std::string text = out.c_str();
    const size_t q = text.find("\nQ1\tnpn\ta.lib\t1\n"), s = text.find("\nS1\tsubckt\tb.lib\t0\n"),
                 x = text.find("\nx\tparam\ta.lib\t6\n");
    ASSERT_NE(q, std::string::npos) << text;
    ASSERT_NE(s, std::string::npos) << text;
    ASSERT_NE(x, std::string::npos) << text;
    EXPECT_LT(q, s);
    EXPECT_LT(s, x);
    EXPECT_NE(text.find("Model name          Type       File         \n"), std::string::npos);
}

TEST_F(ModIndexTest, UserModelTableSkipsNamesAfterSystemlib) {
    index();
    const std::string cat = readAll(root / "data/halvern/UserModels.cat");
    for (auto n : {"Q1;", "S1;", "x;", "C1;"})
        EXPECT_TRUE(cat.rfind(n, 0) == 0 || cat.find(std::string("\n") + n) != std::string::npos) << n;
    EXPECT_EQ(cat.find("C2;"), std::string::npos);
    EXPECT_EQ(entry(index(), "C2")->firstSeen, 0);
    EXPECT_NE(entry(index(), "Q1")->firstSeen, 0);
}

TEST_F(ModIndexTest, TouchedFileIsRescannedAlone) {
    ModelIndex* ix = index();
    // Kept as an address: if the record of a.lib is still the same object after the build, that
    // file was not scanned again.
    const IndexFileRecord* a = ix->files[0].get();
    write(root / "lib/b.lib", std::string(kB) + ".alias QB Q1 npn\n.model B2 npn\n");
    setTime(root / "lib/b.lib", 2000000);
    ASSERT_TRUE(ix->build(handler));
    EXPECT_EQ(ix->files[0].get(), a);
    EXPECT_NE(entry(ix, "B2"), nullptr);
    EXPECT_NE(entry(ix, "Q1"), nullptr);
    ASSERT_EQ(handler.texts.size(), 1u);
    EXPECT_NE(handler.texts[0].find("Alias 'QB' unresolved in library 'b.lib', line 9"), std::string::npos)
        << handler.texts[0];
    EXPECT_FALSE(ix->build(handler));
}

TEST_F(ModIndexTest, ADeletedLibraryFileIsDroppedByTheLookupThatHitsIt) {
    ModelIndex* ix = index();
    IndexLocation loc;
    int pins = 0;
    ASSERT_TRUE(ix->find("S1", 7, 0, 1, loc, nullptr, &pins, handler));
    fs::remove(root / "lib/b.lib");
    // The index in memory still lists S1, so it is the lookup that has to notice the missing file,
    // drop its record, leaving two of three, and answer not found.
    EXPECT_FALSE(ix->find("S1", 7, 0, 1, loc, nullptr, &pins, handler));
    EXPECT_EQ(ix->files.size(), 2u);
    // The rewritten index file no longer holds it either.
    mod_FreeLibraryIndexes();
    EXPECT_EQ(entry(index(), "S1"), nullptr);
    EXPECT_NE(entry(index(), "Q1"), nullptr);
}

TEST_F(ModIndexTest, IndexFileLayoutAndReload) {
    index();
    const std::string img = readAll(indexFile());
    ASSERT_GE(img.size(), 10u);
    EXPECT_EQ(uint8_t(img[0]), 0xff);
    EXPECT_EQ(uint8_t(img[1]), 0xff);
    // The length 8 is passed because the text contains zero bytes, at which a plain literal would
    // end. It reads as a 32-bit count of 4, low byte first, followed by that many characters.
    EXPECT_EQ(img.substr(2, 8), std::string("\x04\0\0\0"
                                            "5.31",
                                            8));
    // D1 (kind 4, simulator 1): 04 08 after its name; QT with ".tol": 82 08;
    // Q1, to which QA was resolved: 02 28.
    EXPECT_NE(img.find(std::string("\x02\0\0\0D1\x04\x08", 8)), std::string::npos);
    // In hexadecimal, the second byte is 28 where D1 has 08, so the extra 20 is the mark of an
    // aliased entry. In the QT pattern the first byte is 82, kind 2 plus 80 for its suffix.
    EXPECT_NE(img.find(std::string("\x02\0\0\0Q1\x02\x28", 8)), std::string::npos);
    EXPECT_NE(img.find(std::string("\x02\0\0\0QT\x82\x08", 8)), std::string::npos);

    // Another index of the same path reads the file without scanning: a
    // library changed behind its back (same time) is not read again.
    mod_FreeLibraryIndexes();
    write(root / "lib/a.lib", ".model NEW npn\n");
    // The old time is put back after the write, so the index has no sign of a change; Q1 still
    // found and NEW missing prove that the entries came from the index file.
    setTime(root / "lib/a.lib", 1000000);
    ModelIndex* again = index();
    EXPECT_EQ(again->status, 0);
    EXPECT_NE(entry(again, "Q1"), nullptr);
    EXPECT_EQ(entry(again, "NEW"), nullptr);
    EXPECT_TRUE(entry(again, "S1")->mapping.empty());
    EXPECT_EQ(entry(again, "S1")->category, "Amps");
}

TEST_F(ModIndexTest, ANameDefinedTwiceResolvesAlikeAfterAReload) {
    // The later file's definition is found first; an index read back from
    // its file must keep that, or a reload changes which model a netlist gets.
    write(root / "lib/dup1.lib", ".model DUP npn(bf=1)\n");
    write(root / "lib/dup2.lib", ".model DUP npn(bf=2)\n");
    IndexLocation fresh, reloaded;
    int pins = 0;
    ASSERT_TRUE(index()->find("DUP", 2, 0, 1, fresh, nullptr, &pins, handler));
    // Throws the index away, so the second lookup works on entries read from the index file; fresh
    // keeps its own path and can be compared afterwards.
    mod_FreeLibraryIndexes();
    ASSERT_TRUE(index()->find("DUP", 2, 0, 1, reloaded, nullptr, &pins, handler));
    EXPECT_EQ(sp_GetFileName(fresh.path.c_str()), "dup2.lib");
    EXPECT_EQ(reloaded.path, fresh.path);
}

TEST_F(ModIndexTest, BinaryLinesEndTheScanButUtf8CommentsDoNot) {
    std::string text =
        "* caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xc3\xa0 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9\n"
        ".model BEFORE npn\n";
    // Twelve invalid bytes on one line end the scan and eleven do not, so the two halves of this
    // test stand on either side of the limit. The zeros are built by count, as a literal would
    // stop at the first.
    text += std::string("* ") + std::string(12, '\0') + "\n.model AFTER npn\n";
    write(root / "lib/mixed.lib", text);
    ModelIndex* ix = index();
    EXPECT_NE(entry(ix, "BEFORE"), nullptr);
    EXPECT_EQ(entry(ix, "AFTER"), nullptr);
    // Eleven invalid bytes on a line are passed over.
    write(root / "lib/mixed.lib", std::string("* ") + std::string(11, '\xff') + "\n.model AFTER npn\n");
    setTime(root / "lib/mixed.lib", 3000000);
    ix->build(handler);
    EXPECT_NE(entry(ix, "AFTER"), nullptr);
}

TEST_F(ModIndexTest, AFailedUserTableWriteIsRetried) {
    const fs::path cat = root / "data/halvern/UserModels.cat";
    fs::create_directories(cat);  // a folder where the file should be: no write
    index();
    EXPECT_FALSE(mod_UserModelTable().saved());
    fs::remove(cat);
    write(root / "lib/more.lib", ".model M2 npn\n");
    index()->build(handler);
    EXPECT_TRUE(mod_UserModelTable().saved());
    const std::string text = readAll(cat);
    EXPECT_NE(text.find("Q1;"), std::string::npos);  // the names of the first build too
    EXPECT_NE(text.find("M2;"), std::string::npos);
}

TEST_F(ModIndexTest, IndexFilesFallBackToAPrivateFolder) {
    // The data folder cannot be made: a file stands where its parent should be.
    write(root / "data/halvern", "not a folder");
    // Set for this one build and removed again, since the environment is shared with the tests
    // that follow. The fallback folder is made below it, with the user id in its name.
    setenv("TMPDIR", root.c_str(), 1);
    ModelIndex* ix = index();
    unsetenv("TMPDIR");
    const fs::path own = root / ("halvern-indexes-" + std::to_string(::getuid()));
    EXPECT_EQ(fs::path(ix->indexFile.c_str()).parent_path(), own);
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(own / "KZ0.kzidx"));
}

TEST_F(ModIndexTest, MoreRecordsThanTheFileCanCountServeFromMemory) {
    // The record count of an index file has 16 bits: 65536 files would be
    // written as none and read back as a corrupted file.
    fs::create_directories(root / "many");
    // 65536 is the first count that does not fit, as 16 bits hold up to 65535 and this would be
    // stored as 0. Each temporary stream creates an empty file and closes it at once.
    for (int i = 0; i < 65536; ++i) std::ofstream(root / "many" / ("f" + std::to_string(i) + ".lib"));
    write(root / "many/f65535.lib", ".model LAST npn\n");
    const std::string many = (root / "many/*.lib").string();
    ModelIndex* ix = mod_GetLibraryIndex(many.c_str(), false, handler);
    EXPECT_EQ(ix->files.size(), 65536u);
    IndexLocation loc;
    int pins = 0;
    EXPECT_TRUE(ix->find("LAST", 2, 0, 1, loc, nullptr, &pins, handler));
    EXPECT_FALSE(fs::exists(ix->indexFile.c_str()));
    EXPECT_TRUE(handler.texts.empty());
}

TEST_F(ModIndexTest, DamagedIndexFilesAreRebuilt) {
    index();
    const std::string good = readAll(indexFile());
    // Each case is a good image with one defect and says whether a message is due. Overwriting the
    // last four bytes spoils the end mark; dropping 30 bytes removes it together with part of the
    // body.
    struct Case {
        const char* what;
        std::string image;
        bool warns;
    } cases[] = {
        {"end mark", good.substr(0, good.size() - 4) + std::string("\x01\0\0\0", 4), true},
        {"truncated", good.substr(0, good.size() - 30), true},
        {"other version",
         [&] {
             std::string s = good;
             s.replace(s.find("3.5"), 3, "9.9");
             return s;
         }(),
         false},
    };
    for (const Case& c : cases) {
        mod_FreeLibraryIndexes();
        handler.texts.clear();
        write(indexFile(), c.image);
        ModelIndex* ix = index();
        EXPECT_NE(entry(ix, "Q1"), nullptr) << c.what;
        EXPECT_EQ(handler.texts.size(), c.warns ? 1u : 0u) << c.what;
        if (c.warns) {
            EXPECT_EQ(handler.texts[0], "Index file " + indexFile().string() + " is corrupted. Rebuilding") << c.what;
        }
        EXPECT_EQ(readAll(indexFile()), good) << c.what;
    }
}

TEST_F(ModIndexTest, HugeLengthInAnUnmarkedFileIsRejectedCheaply) {
    fs::create_directories(indexFile().parent_path());
    // No FF FF: read as if it began with its library path, whose length is 2 GiB.
    write(indexFile(), std::string("\xff\xff\xff\x7f", 4) + "junk");
    ModelIndex* ix = index();
    EXPECT_NE(entry(ix, "Q1"), nullptr);
    // Not this library's file: its name is kept, the index gets the next.
    EXPECT_EQ(ix->indexFile, (indexFile().parent_path() / "KZ1.kzidx").string());
}

TEST_F(ModIndexTest, RestoreRejectsBadEntries) {
    ModelIndex* ix = index();
    struct Case {
        const char* what;
        int kind, start, end, status;
    } cases[] = {{"kind 70", 70, 0, 10, 2}, {"end before start", 2, 10, 5, 2}};
    for (const Case& c : cases) {
        // The entry of the index loaded now: each reload makes new ones.
        IndexEntry* q = const_cast<IndexEntry*>(entry(ix, "Q1"));
        ASSERT_NE(q, nullptr) << c.what;
        // The fault is put into the loaded entry, saved to the index file and then taken back, so
        // the bad values exist on disk alone and have to be caught when the file is read.
        const IndexEntry saved = *q;
        q->kind = c.kind;
        q->startOffset = c.start;
        q->endOffset = c.end;
        ASSERT_TRUE(ix->save());
        *q = saved;
        mod_FreeLibraryIndexes();
        handler.texts.clear();
        ix = index();
        EXPECT_EQ(handler.texts.size(), 1u) << c.what;
    }
}

TEST_F(ModIndexTest, FindLibraryModelOverTheModelsCategory) {
    write(root / "lib/first.sub", ".subckt S1 p q\n.ends\n");
    // The pattern ends in .lib and does not cover first.sub, so S1 exists in both libraries, with
    // two pins here and three in b.lib; the pin count tells which one answered.
    EXPECT_EQ(mod_AddModelFiles({(root / "lib/first.sub").string(), pattern}), 2);
    IndexLocation loc;
    int terminals = 0;
    ASSERT_TRUE(mod_FindLibraryModel("S1", "X", "Orvane", loc, terminals, handler));
    EXPECT_EQ(terminals, 2);  // the first library of the category wins
    EXPECT_EQ(loc.libraryPath, (root / "lib/first.sub").string());
    // The type may be given as a letter or as a type name, and an unknown simulator name does not
    // stop the search. For a model the terminals come from the binding's table, 4 for kind 2.
    ASSERT_TRUE(mod_FindLibraryModel("Q1", "q", "Orvane", loc, terminals, handler));
    EXPECT_EQ(terminals, 4);
    ASSERT_TRUE(mod_FindLibraryModel("Q1", "npn", "unknown simulator", loc, terminals, handler));
    EXPECT_FALSE(mod_FindLibraryModel("Q1", "1", "Orvane", loc, terminals, handler));
    EXPECT_EQ(terminals, -1);
    EXPECT_FALSE(mod_FindLibraryModel("QT", "npn", "Orvane", loc, terminals, handler));
    EXPECT_TRUE(mod_FindLibraryModel("QT", "npn.tol", "Orvane", loc, terminals, handler));
    EXPECT_EQ(mod_RemoveModelFiles({(root / "lib/first.sub").string()}), 1);
    ASSERT_TRUE(mod_FindLibraryModel("S1", "x", "Orvane", loc, terminals, handler));
    EXPECT_EQ(terminals, 3);

    LibraryStream plain(loc, "");
    // The second argument puts a new name in the definition line alone; .ends S1 at the end keeps
    // the old one, as the last line read shows.
    LibraryStream renamed(loc, "S1NEW");
    JString a, b;
    int na = 0, nb = 0;
    ASSERT_TRUE(plain.gets(a, na));
    ASSERT_TRUE(renamed.gets(b, nb));
    EXPECT_EQ(a, ".subckt S1 a b c params: w=1");
    EXPECT_EQ(b, ".subckt S1NEW a b c params: w=1");
    EXPECT_EQ(na, 1);
    // Starts at 1 for the line already read. a takes each line after a successful read, so it
    // still holds the last one when gets fails. The seven lines are exactly S1's range, without
    // the comment and D1 that follow.
    int lines = 1;
    while (renamed.gets(b, nb)) ++lines, a = b;
    EXPECT_EQ(a, ".ends S1");
    EXPECT_EQ(lines, 7);
}

TEST_F(ModIndexTest, LibrarySearchVisitsEachLibraryTwice) {
    // The extension .cir keeps these files out of the fixture's *.lib pattern. The models are of
    // type npn.tol, from which the (tol) in the messages comes.
    for (auto n : {"A", "B", "C", "D"}) write(root / "lib" / (std::string(n) + ".cir"), ".model Q1 npn.tol\n");
    mod_AddModelFiles({(root / "lib/C.cir").string(), (root / "lib/D.cir").string()});
    // A and B are given to the search itself, C and D come from the installed libraries, and
    // rewind starts the round after both are in place. One pass gives ABCD, and the search runs
    // through twice before nextLibrary ends.
    LibrarySearch search({(root / "lib/A.cir").string(), (root / "lib/B.cir").string()}, handler);
    search.addModelLibraryFiles();
    search.rewind();
    std::string order;
    while (search.nextLibrary()) order += sp_GetFileName(search.current()->libraryPath.c_str()).c_str()[0];
    EXPECT_EQ(order, "ABCDABCD");

    printed.clear();
    MakeDynamicFunction route(capture, "outputToStdout");
    sp_SetOption("LibraryDiagnostics", "PARTIAL");
    LibrarySearch diag({(root / "lib/A.cir").string()}, handler);
    diag.rewind();
    ASSERT_TRUE(diag.nextLibrary());
    IndexLocation loc;
    EXPECT_TRUE(diag.find(loc, "Q1", 2, 1, ""));
    // On the second pass a preferred path that does not match no longer prevents a find: the model
    // is taken from A.cir, and the note about the path is printed after it.
    diag.secondPass = true;
    EXPECT_TRUE(diag.find(loc, "</nowhere>Q1", 2, 1, ""));
    sp_SetOption("LibraryDiagnostics", "off");
    LibrarySearch quiet({(root / "lib/A.cir").string()}, handler);
    quiet.rewind();
    quiet.nextLibrary();
    EXPECT_TRUE(quiet.find(loc, "Q1", 2, 1, ""));
    // Options last beyond the test, so this one is not left at off for the tests that follow. The
    // quiet search before it adds nothing to the printed text.
    sp_SetOption("LibraryDiagnostics", "Full");
    const std::string where = (root / "lib/A.cir").string();
    EXPECT_EQ(printed, "Device Q1(tol) found in " + where + "\n\fDevice Q1(tol) found in " + where +
                           "\n\fNote: device not found at preferred path\n\f");
}

std::vector<std::string> call(const char* name, std::vector<std::vector<std::string>> args, MessageHandler& mh) {
    FuncArgs a(name);
    for (auto& v : args) a.addStrings(v);
    FuncResult r;
    EXPECT_EQ(vec_CallFunction(name, a, r, mh), 0) << name;
    std::vector<std::string> out;
    for (int i = 0; i < r.size(); ++i)
        out.push_back(r.kind() == FuncResult::Reals ? std::to_string(int(r.realAt(i))) : r.stringAt(i));
    return out;
}

TEST_F(ModIndexTest, ScriptFunctionsOverTheInstalledLibraries) {
    write(root / "lib/h.lib",
          "* unrelated\n.model OTHER d\n* Q1 comes from\n* the data book\n\n.model HQ npn(bf=10)\n+ is=1f\n"
          ".alias HA HQ npn\n");
    const std::string a = (root / "lib/a.lib").string(), h = (root / "lib/h.lib").string();
    EXPECT_EQ(call("AddModelFiles", {{a, h}}, handler), (std::vector<std::string>{"2"}));
    EXPECT_EQ(call("GetModelFiles", {}, handler), (std::vector<std::string>{a, h}));

    ASSERT_EQ(qrl_ParseLine("LoadModelIndex ignored words", handler), 0);
    EXPECT_EQ(call("ModelLibsChanged", {}, handler), (std::vector<std::string>{"1"}));
    EXPECT_EQ(call("ModelLibsChanged", {}, handler), (std::vector<std::string>{"0"}));

    EXPECT_EQ(call("FindModel", {{"Q1"}, {"npn"}}, handler), (std::vector<std::string>{a, "1"}));
    EXPECT_TRUE(call("FindModel", {{"Q1"}, {"d"}}, handler).empty());

    // Continuation lines are joined, their "+" read as a blank.
    const std::vector<std::string> plain = {".model HQ npn(bf=10)  is=1f"};
    const std::vector<std::string> withComments = {"* Q1 comes from", "* the data book", "",
                                                   ".model HQ npn(bf=10)  is=1f"};
    EXPECT_EQ(call("GetDeviceDefinition", {{"HQ"}, {"npn"}}, handler), plain);
    // With header, in upper or lower case, the comment and blank lines directly above the
    // definition are included, back to the definition of OTHER but without it. An unknown word in
    // that place is ignored.
    EXPECT_EQ(call("GetDeviceDefinition", {{"HQ"}, {"npn"}, {"Orvane"}, {"HEADER"}}, handler), withComments);
    EXPECT_EQ(call("GetDeviceDefinition", {{"HQ"}, {"npn"}, {"Orvane"}, {"other"}}, handler), plain);
    // Asked under its alias, the definition comes back with its comments.
    EXPECT_EQ(call("GetDeviceDefinition", {{"HA"}, {"npn"}, {"Orvane"}, {"header"}}, handler), withComments);
    // Read from the start of the file: its first line is not dropped.
    EXPECT_EQ(call("GetDeviceDefinition", {{"Q1"}, {"npn"}, {"Orvane"}, {"header"}}, handler),
              (std::vector<std::string>{"* transistors", ".model Q1 npn(is=1e-15  bf=100  vaf=50)"}));
    EXPECT_EQ(call("GetDeviceDefinition", {{"OTHER"}, {"d"}, {"Orvane"}, {"header"}}, handler),
              (std::vector<std::string>{"* unrelated", ".model OTHER d"}));

    std::vector<std::string> models = call("GetLibraryModels", {{a}, {"usermodelsonly"}}, handler);
    int32_t stamp = 0;
    // The stamp depends on when the test runs, so it is read from the table and not written out;
    // it is the last field of a row, after name, file, line, letter and a flag.
    ASSERT_TRUE(mod_UserModelTable().lookup("Q1", stamp));
    EXPECT_NE(std::find(models.begin(), models.end(), "Q1;a.lib;1;q;false;" + std::to_string(stamp)), models.end());
    ASSERT_TRUE(mod_UserModelTable().lookup("x", stamp));
    EXPECT_NE(std::find(models.begin(), models.end(), "x;a.lib;6;;false;" + std::to_string(stamp)), models.end());
    // A library that is a system library from its first line lists nothing.
    write(root / "lib/sys.lib", ".systemlib\n.model S npn\n");
    EXPECT_TRUE(call("GetLibraryModels", {{(root / "lib/sys.lib").string()}, {"usermodelsonly"}}, handler).empty());
    EXPECT_EQ(call("GetLibraryModels", {{(root / "lib/sys.lib").string()}}, handler).size(), 1u);
    EXPECT_EQ(call("RemoveModelFile", {{h, "/not/there"}}, handler), (std::vector<std::string>{"1"}));
}

TEST_F(ModIndexTest, PreprocessorAddsTheSubcircuitsItsInputLacks) {
    // OUTER calls INNER, which the deck never names, so the expected result needs a further search
    // after OUTER has been added. OWN is defined in the deck and is left alone.
    write(root / "lib/sub.sub", ".subckt OUTER a b\nXI a b INNER\n.ends OUTER\n.subckt INNER p q\nR1 p q 1k\n.ends\n");
    mod_AddModelFiles({(root / "lib/sub.sub").string()});
    const std::vector<JString> in = {"title", "X1 1 0 OUTER", "X2 1 0 OWN", ".subckt OWN a b", ".ends", ".end"};
    std::vector<JString> out;
    StringList errors;
    ASSERT_TRUE(pre_PreprocessLines(in, "deck.cir", PreprocessOptions(), out, errors));
    std::vector<std::string> text;
    for (const JString& l : out) text.push_back(l.c_str());
    const std::vector<std::string> expected = {
        "title",        "X1 1 0 OUTER", "X2 1 0 OWN",        ".subckt OWN a b", ".ends", ".subckt OUTER a b",
        "XI a b INNER", ".ends OUTER",  ".subckt INNER p q", "R1 p q 1k",       ".ends", ".end"};
    EXPECT_EQ(text, expected);
}

}  // namespace
