// The result store's collection and its temporary-data clean-up.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/gorlith/VecReports.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

TEST(VecStore, GroupNamesCountPerKindAndIgnoreCase) {
    vec_ClearCollection();
    EXPECT_EQ(vec_MakeGroup("tran", "t")->name(), "tran1");
    EXPECT_EQ(vec_MakeGroup("tran", "t")->name(), "tran2");
    EXPECT_EQ(vec_MakeGroup("op", "t")->name(), "op1");
    EXPECT_TRUE(vec_FindGroup("TRAN2"));
    vec_SetCurrentGroup("tran2");
    EXPECT_TRUE(vec_DestroyGroup("Tran2"));
    EXPECT_EQ(vec_GetCurrentGroup(), "");
    EXPECT_EQ(vec_GroupNames(), (std::vector<std::string>{"tran1", "op1"}));
    vec_ClearCollection();
}

TEST(VecStore, AliasesAreFoundWithoutRegardToCaseAndASecondOneReplacesTheFirst) {
    VecGroup g("tran1", "t");
    EXPECT_EQ(g.aliasExpression("R1#n"), "");
    // Enough names to outgrow the first index several times over, some
    // added after a reserve and some without one.
    g.reserveAliases(100);
    for (int k = 0; k < 3000; ++k) g.setAlias("R" + std::to_string(k) + "#n", "-:R" + std::to_string(k) + "#p");
    ASSERT_EQ(g.aliases().size(), 3000u);
    for (int k : {0, 1, 99, 100, 2047, 2999}) {
        EXPECT_EQ(g.aliasExpression("r" + std::to_string(k) + "#N"), "-:R" + std::to_string(k) + "#p") << k;
        EXPECT_EQ(g.aliases()[size_t(k)].first, "R" + std::to_string(k) + "#n") << k;
    }
    struct Case {
        const char* set;
        const char* expression;
        const char* asked;
    } cases[] = {
        {"r7#N", "-Vec(':R7#p')", "R7#n"},  // equal but for case: replaces, keeps the first spelling
        {"X1#a", ":X1.R1#p+:X1.R2#p", "x1#A"},
        {"X1#a", ":X1.R1#p", "X1#a"},  // a second alias of a name replaces the first
        {"r7", ":R7#p", "R7"},         // the start of another alias's name is a name of its own
    };
    for (const Case& c : cases) {
        g.setAlias(c.set, c.expression);
        EXPECT_EQ(g.aliasExpression(c.asked), c.expression) << c.set;
    }
    EXPECT_EQ(g.aliases().size(), 3002u);
    EXPECT_EQ(g.aliasExpression("R7#n"), "-Vec(':R7#p')");
    EXPECT_EQ(g.aliases()[7].first, "R7#n");
    EXPECT_EQ(g.aliases()[3000].first, "X1#a");
    EXPECT_EQ(g.aliasExpression("R3000#n"), "");
    EXPECT_EQ(g.aliasExpression(""), "");
    // A sum of many pin currents outgrows any block of alias text; the
    // aliases before and after it keep theirs.
    std::string sum;
    for (int k = 0; k < 4000; ++k) sum += (k ? "+:X9.R" : ":X9.R") + std::to_string(k) + "#p";
    g.setAlias("X9#a", sum);
    g.setAlias("X9#b", "-:X9#a");
    EXPECT_EQ(g.aliasExpression("x9#A"), sum);
    EXPECT_EQ(g.aliasExpression("X9#b"), "-:X9#a");
    EXPECT_EQ(g.aliasExpression("R2999#n"), "-:R2999#p");
    EXPECT_EQ(g.aliases().back(), (std::pair<std::string, std::string>{"X9#b", "-:X9#a"}));
}

TEST(VecStore, AliasExpressionsNearATwinsNegationReadBackAsGiven) {
    // A pin current's twin negated is kept as its last character alone;
    // every expression that only looks like one must come back whole.
    VecGroup g("tran1", "t");
    const std::pair<const char*, const char*> cases[] = {
        {"R1#n", "-:R1#p"},   // the twin
        {"R2#n", "-:R2#n"},   // itself
        {"a", "-:b"},         // a one-character name
        {"R3#n", "-:S3#p"},   // differs before the last character
        {"R4#n", "-:R4#pp"},  // one longer
        {"R5#n", "-:R5#"},    // one shorter
        {"R6#n", "+:R6#p"},   // not negated
        {"R7#n", "--R7#p"},   // no term mark
        {"R8#N", "-:r8#p"},   // equal but for case is another name
        {"R9#n", "-Vec(':R9#p')"},
        {"X1#a", ":X1.R1#p+:X1.R2#p"},
        {"e", ""},
    };
    for (const auto& [name, expression] : cases) g.setAlias(name, expression);
    ASSERT_EQ(g.aliases().size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(g.aliasExpression(cases[k].first), cases[k].second) << cases[k].first;
        EXPECT_EQ(g.aliases()[k], (std::pair<std::string, std::string>{cases[k].first, cases[k].second}));
    }
    // A replacement changes the form either way, in the alias's place and
    // with its first spelling.
    g.setAlias("r1#N", ":R1#p+:R1#q");
    g.setAlias("R6#n", "-:R6#p");
    EXPECT_EQ(g.aliasExpression("R1#n"), ":R1#p+:R1#q");
    EXPECT_EQ(g.aliases()[0], (std::pair<std::string, std::string>{"R1#n", ":R1#p+:R1#q"}));
    EXPECT_EQ(g.aliasExpression("r6#n"), "-:R6#p");
    EXPECT_EQ(g.aliases()[6], (std::pair<std::string, std::string>{"R6#n", "-:R6#p"}));
    EXPECT_EQ(g.aliasExpression("R2#n"), "-:R2#n");
}

TEST(VecStore, TempDataDeletionTouchesOnlyItsOwnFilesInANamedFolder) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-vec-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "halvern-1.tmp") << "x";
    std::ofstream(dir / "results.raw") << "keep";
    std::ofstream(dir / "halvern-notes.txt") << "keep";
    // An empty folder text is not the working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(vec_DeleteTempData(""), 0);
    EXPECT_TRUE(fs::exists(dir / "halvern-1.tmp"));
    fs::current_path(cwd);
    EXPECT_EQ(vec_DeleteTempData("/"), 0);
    EXPECT_EQ(vec_DeleteTempData((dir / "missing").string()), 0);
    EXPECT_EQ(vec_DeleteTempData(dir.string()), 1);
    EXPECT_FALSE(fs::exists(dir / "halvern-1.tmp"));
    EXPECT_TRUE(fs::exists(dir / "results.raw"));
    EXPECT_TRUE(fs::exists(dir / "halvern-notes.txt"));
    fs::remove_all(dir);
}

TEST(VecStore, TempDataDeletionTakesTheDataFilesMadeForGroupsThere) {
    vec_ClearCollection();
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-vecmade-" + std::to_string(::getpid()));
    fs::create_directories(dir / "elsewhere");
    const std::string named = (dir / "deck.raw").string();
    {
        // A file the run names and opens itself, and files made for groups.
        std::shared_ptr<VecDataFile> run = VecDataFile::create(named);
        ASSERT_TRUE(run);
        vec_MakeGroup("op", "t");
        vec_MakeGroup("tran", "t");
        vec_MakeGroup("dc", "t");
        ASSERT_EQ(vec_InitialiseSimulationGroup(named, "op1", false), VecOk);
        ASSERT_EQ(vec_InitialiseSimulationGroup((dir / "tran1.raw").string(), "tran1", false), VecOk);
        ASSERT_EQ(vec_InitialiseSimulationGroup((dir / "elsewhere" / "dc1.raw").string(), "dc1", false), VecOk);
        EXPECT_EQ(vec_FindGroup("op1")->dataFile(), run);
        vec_DestroyAllGroups();
    }
    EXPECT_EQ(vec_DeleteTempData(dir.string()), 1);
    EXPECT_FALSE(fs::exists(dir / "tran1.raw"));
    EXPECT_TRUE(fs::exists(named));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "dc1.raw"));
    EXPECT_EQ(vec_DeleteTempData((dir / "elsewhere").string()), 1);
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "dc1.raw"));
    fs::remove_all(dir);
    vec_ClearCollection();
}

TEST(VecStore, ADataFileReplacesWhatStandsAtItsNameAndNeverFollowsALink) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-veclink-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "victim.txt") << "keep";
    fs::create_symlink(dir / "victim.txt", dir / "tran1.raw");
    {
        std::shared_ptr<VecDataFile> file = VecDataFile::create((dir / "tran1.raw").string());
        ASSERT_TRUE(file);
        std::fputs("data", file->handle());
        ASSERT_TRUE(file->flush());
    }
    EXPECT_FALSE(fs::is_symlink(dir / "tran1.raw"));
    EXPECT_EQ(fs::file_size(dir / "tran1.raw"), 4u);
    EXPECT_EQ(fs::file_size(dir / "victim.txt"), 4u);
    std::ifstream victim(dir / "victim.txt");
    std::string text;
    victim >> text;
    EXPECT_EQ(text, "keep");
    // A folder that does not exist takes no file.
    EXPECT_FALSE(VecDataFile::create((dir / "missing" / "x.raw").string()));
    fs::remove_all(dir);
}

TEST(VecStore, ADataFileWithoutAPlotIsRemovedAndOneWithAPlotStays) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-vecempty-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string empty = (dir / "empty.raw").string(), full = (dir / "full.raw").string(),
                      replaced = (dir / "replaced.raw").string();
    std::shared_ptr<VecDataFile> a = VecDataFile::create(empty);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->removeIfEmpty());
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(a->failed());  // it takes no plot into the unlinked file
    EXPECT_FALSE(vec_FindDataFile(empty));

    std::shared_ptr<VecDataFile> b = VecDataFile::create(full);
    {
        VecDivision plot(b, "op", {{"v(a)", VecType::Voltage}}, false);
        ASSERT_TRUE(plot.begin("t", "d", "Operating Point", "", false));
        const double row[] = {1.5};
        ASSERT_TRUE(plot.append(row));
        ASSERT_TRUE(plot.finish());
    }
    EXPECT_FALSE(b->removeIfEmpty());
    EXPECT_TRUE(fs::exists(full));
    EXPECT_EQ(vec_FindDataFile(full), b);

    // The name now stands for another file: that one is not touched.
    std::shared_ptr<VecDataFile> c = VecDataFile::create(replaced);
    fs::remove(replaced);
    std::ofstream(replaced) << "other";
    EXPECT_TRUE(c->removeIfEmpty());
    EXPECT_EQ(fs::file_size(replaced), 5u);
    fs::remove_all(dir);
}

// Rows that overrun the stream's buffer several times over, read back in
// the middle of the plot and at its end, reach the file whole and in order
// behind the header, with the point count patched.
TEST(VecStore, APlotLongerThanTheWriteBufferReadsBackWholeInTheMiddleAndAtTheEnd) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-veclong-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "long.raw").string();
    constexpr int kRows = 3000, kMiddle = 2000;  // 72,000 bytes of rows
    auto rowOf = [](int r) { return std::array<double, 3>{r * 1e-9, r + 0.25, -double(r)}; };
    std::shared_ptr<VecDataFile> file = VecDataFile::create(path);
    ASSERT_TRUE(file);
    {
        VecDivision plot(file, "tran",
                         {{"time", VecType::Time}, {"v(a)", VecType::Voltage}, {"v(b)", VecType::Voltage}}, false);
        ASSERT_TRUE(plot.begin("t", "d", "Transient Analysis", "", false));
        std::vector<double> out;
        for (int r = 0; r < kRows; ++r) {
            if (r == kMiddle) {
                ASSERT_TRUE(plot.read(2, out));
                ASSERT_EQ(out.size(), size_t(kMiddle));
                for (int k = 0; k < kMiddle; ++k) ASSERT_EQ(out[k], -double(k)) << k;
            }
            ASSERT_TRUE(plot.append(rowOf(r).data()));
        }
        ASSERT_TRUE(plot.finish());
        ASSERT_TRUE(plot.read(1, out));
        ASSERT_EQ(out.size(), size_t(kRows));
        for (int k = 0; k < kRows; ++k) ASSERT_EQ(out[k], k + 0.25) << k;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = text.find("Binary:\n");
    ASSERT_NE(data, std::string::npos);
    ASSERT_EQ(text.size() - (data + 8), size_t(kRows) * 3 * sizeof(double));
    for (int r : {0, kMiddle - 1, kMiddle, kRows - 1}) {
        std::array<double, 3> row;
        std::memcpy(row.data(), text.data() + data + 8 + size_t(r) * sizeof row, sizeof row);
        EXPECT_EQ(row, rowOf(r)) << r;
    }
    EXPECT_NE(text.find("No. Points: " + std::string(20 - 4, ' ') + "3000\n"), std::string::npos);
    file.reset();
    fs::remove_all(dir);
}

TEST(VecStore, AVariableListKeepsEveryNameTypeAndPlace) {
    // An empty name and a long one among short ones: each name ends where
    // the next begins, whatever their lengths.
    const std::string longName = "i(" + std::string(300, 'x') + ")";
    const std::vector<VecVariable> given = {
        {"time", VecType::Time},
        {"", VecType::NoType},
        {longName, VecType::Current},
        {"frequency", VecType::Frequency},
        {"v(Out)", VecType::Voltage}};
    const VecVariableList list = vec_VariableList(given);
    // The same list built a variable at a time, its text let grow past
    // what was reserved for it.
    VecVariables built;
    built.reserve(given.size(), 3);
    for (const VecVariable& v : given) built.add(v.name, v.type);
    const VecVariableList shared = vec_ShareVariables(std::move(built));
    for (const VecVariableList& l : {list, shared}) {
        ASSERT_EQ(l->size(), given.size());
        for (size_t i = 0; i < given.size(); ++i) {
            EXPECT_EQ(l->nameView(i), given[i].name) << i;
            EXPECT_STREQ(l->name(i), given[i].name.c_str()) << i;
            EXPECT_EQ(l->type(i), given[i].type) << i;
            EXPECT_EQ((*l)[i].name, given[i].name) << i;
        }
    }
    EXPECT_TRUE(vec_VariableList({})->empty());
    VecDivision d(nullptr, "", list, false);
    EXPECT_EQ(d.find("V(OUT)"), 4);
    // A group's check for an existing vector, before and after its index goes.
    VecGroup g("tran1", "t");
    EXPECT_FALSE(g.hasVector("time"));
    g.divisions().push_back(std::make_unique<VecDivision>(nullptr, "", list, false));
    EXPECT_TRUE(g.hasVector("V(out)"));
    g.releaseVectorIndex();
    EXPECT_TRUE(g.hasVector("TIME"));
    EXPECT_FALSE(g.hasVector("v(in)"));
    // The last division replaced by one of other vectors, whose list the C
    // library may well place where the freed one stood: the check follows
    // the new list, never the index of the old one.
    for (int round = 0; round < 4; ++round) {
        const std::string name = "v(n" + std::to_string(round) + ")";
        g.divisions().pop_back();
        g.divisions().push_back(std::make_unique<VecDivision>(
            nullptr, "", vec_VariableList({{"time", VecType::Time}, {name, VecType::Voltage}}), false));
        EXPECT_TRUE(g.hasVector(name)) << round;
        EXPECT_FALSE(g.hasVector("V(out)")) << round;
        if (round) {
            EXPECT_FALSE(g.hasVector("v(n" + std::to_string(round - 1) + ")")) << round;
        }
    }
    EXPECT_EQ(d.find(longName), 2);
    EXPECT_EQ(d.find("v(out"), -1);
}

TEST(VecStore, AHeaderListsEveryVariableWhateverTheLengthOfItsName) {
    // Lines gather into blocks: lines across a block's end, a name longer
    // than a whole block and an empty one must come out as they would one
    // at a time.
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-vechead-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "head.raw").string();
    std::vector<VecVariable> given = {{"time", VecType::Time}};
    for (int i = 0; i < 1500; ++i)
        given.push_back({"v(n" + std::to_string(i) + ")", i % 2 ? VecType::Voltage : VecType::Current});
    given.insert(given.begin() + 700, {"i(" + std::string(20000, 'x') + ")", VecType::Current});
    given.insert(given.begin() + 900, {"", VecType::NoType});
    given.push_back({"frequency", VecType::Frequency});
    std::string expected = "Variables:\n";
    for (size_t i = 0; i < given.size(); ++i)
        expected += "\t" + std::to_string(i) + "\t" + given[i].name + "\t" + vec_TypeName(given[i].type) + "\n";
    expected += "Binary:\n";
    {
        std::shared_ptr<VecDataFile> file = VecDataFile::create(path);
        ASSERT_TRUE(file);
        VecDivision plot(file, "tran", given, false);
        ASSERT_TRUE(plot.begin("t", "d", "Transient Analysis", "", false));
        ASSERT_TRUE(plot.finish());
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("Variables:\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, expected.size()), expected);
    fs::remove_all(dir);
}
