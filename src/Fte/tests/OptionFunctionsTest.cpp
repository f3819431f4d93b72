// Script functions over the circuit options and the run statistics, called
// by name: before any run and after a run of a divider with options set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "Fte/tests/FteTestShell.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// Set by each use of call(), so it describes the latest one. A list of texts alone cannot tell an
// Empty result from a text result of size zero.
FuncResult::Kind lastKind = FuncResult::Empty;

// Each inner list becomes one argument of the script function, so {{"TYPE", "default"}} is one
// argument of two words and the default is a call with no argument. The texts are copied into
// strings because result ends with this function.
Texts call(const char* name, std::vector<Texts> strings = {}) {
    FuncArgs args;
    for (auto& s : strings) args.addStrings(s);
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction(name, args, result, mh), 0) << name;
    lastKind = result.kind();
    Texts out;
    for (int i = 0; i < result.size(); ++i) out.emplace_back(result.stringAt(i));
    return out;
}

std::vector<double> stats() {
    FuncArgs args;
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction("GetSimulatorStats", args, result, mh), 0);
    EXPECT_EQ(result.kind(), FuncResult::Reals);
    std::vector<double> out;
    for (int i = 0; i < result.size(); ++i) out.push_back(result.realAt(i));
    return out;
}

class OptionFunctions : public ::testing::Test {
protected:
    // Resets the simulation before anything else, because one test relies on no run having taken
    // place and an earlier test in the same process may have left one.
    void SetUp() override {
        Simulation::reset(false);
        dir = fs::path(::testing::TempDir()) / ("halvern-optfn-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&fte_test::consoleShell());
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    // 4 V over 1k and 3k at 50 degrees, with options of every kind set.
    void runDivider() {
        // The options cover a real, an integer, a boolean and a string, and also the temperature.
        // The tests below compare these with options left alone, such as abstol and itl2.
        const std::string netlist =
            fte_test::writeFile(dir, "divider.cir",
                                "Divider\nV1 in 0 4\nR1 in out 1k\nR2 out 0 3k\n"
                                ".options reltol=1e-4 itl1=77 noraw ptaIntegMethod=gear temp=50\n.op\n.end\n");
        ASSERT_TRUE(fte_test::runLine("Run " + netlist)) << fte_test::capture().said;
    }
    fs::path dir;
};

TEST_F(OptionFunctions, TheThreeListingsHaveOneEntryPerOptionInTheSameOrder) {
    const Texts keywords = call("GetSimulatorOptions");
    const Texts defaults = call("GetSimulatorOptions", {{"Default"}});
    const Texts types = call("GetSimulatorOptions", {{"TYPE", "default"}});  // only the first word counts
    ASSERT_GT(keywords.size(), 200u);
    ASSERT_EQ(defaults.size(), keywords.size());
    ASSERT_EQ(types.size(), keywords.size());
    // A word that is neither of the known ones is no error: it gives the same list as a call
    // without an argument.
    EXPECT_EQ(call("GetSimulatorOptions", {{"nosuchword"}}), keywords);
    struct Row {
        const char* keyword;
        std::string value;
        const char* type;
    };
    // The expected texts of the real options come from the converter itself, so this table fixes
    // the default values (1e-12 and 1e-3) without fixing how a number is spelled.
    for (const Row& r :
         {Row{"gmin", sp_ConvertRealToJSEng(1e-12, 6, false).c_str(), "real"},
          Row{"reltol", sp_ConvertRealToJSEng(1e-3, 6, false).c_str(), "real"}, Row{"itl1", "100", "integer"},
          Row{"noraw", "false", "boolean"}, Row{"ptaNodeDev", "capacitor", "string"}}) {
        const auto at = std::find(keywords.begin(), keywords.end(), r.keyword);
        ASSERT_NE(at, keywords.end()) << r.keyword;
        // The position found among the keywords is used to index the other two lists, which works
        // because the three share one order and were checked above to have equal length.
        const size_t i = size_t(at - keywords.begin());
        EXPECT_EQ(defaults[i], r.value) << r.keyword;
        EXPECT_EQ(types[i], r.type) << r.keyword;
    }
}

TEST_F(OptionFunctions, BeforeAnyRunThereIsNoValueAndNoStatistic) {
    // A known option without a run and an unknown option give the same answer, one empty text, so
    // a script cannot tell them apart here.
    EXPECT_EQ(call("GetSimulatorOption", {{"gmin"}}), Texts{""});
    EXPECT_EQ(call("GetSimulatorOption", {{"nosuchoption"}}), Texts{""});
    EXPECT_EQ(call("GetNonDefaultOptions"), Texts{});
    EXPECT_EQ(lastKind, FuncResult::Empty);
    // Without a run the statistics still have their full length of 32, filled with zeros, so a
    // script can index them without checking the size.
    EXPECT_EQ(stats(), std::vector<double>(32, 0.0));
}

TEST_F(OptionFunctions, ValuesOfTheCircuitByTheKindOfTheirOption) {
    runDivider();
    struct Case {
        const char* keyword;
        const char* text;
    };
    // Keywords match in either case, as ReLtOl shows. Values come out in the form for their kind:
    // 1e-4 as 0.0001 but 1e-12 with its exponent, and booleans as True and False, where the
    // listing of defaults writes false in lower case.
    for (const Case& c :
         {Case{"gmin", "1e-12"}, Case{"ReLtOl", "0.0001"}, Case{"abstol", "1e-12"}, Case{"itl1", "77"},
          Case{"itl2", "50"}, Case{"noraw", "True"}, Case{"oldlimit", "False"}, Case{"ptaIntegMethod", "gear"},
          Case{"ptaNodeDev", "capacitor"}, Case{"temp", "50"}, Case{"nosuchoption", ""}}) {
        EXPECT_EQ(call("GetSimulatorOption", {{c.keyword}}), Texts{c.text}) << c.keyword;
    }
    // The list is searched for names that must be present and names that must be absent, not
    // compared as a whole, so its order is left open.
    const Texts changed = call("GetNonDefaultOptions");
    for (const char* k : {"reltol", "itl1", "noraw", "ptaIntegMethod", "temp"})
        EXPECT_NE(std::find(changed.begin(), changed.end(), k), changed.end()) << k;
    for (const char* k : {"abstol", "itl2", "gmin", "ptaNodeDev"})
        EXPECT_EQ(std::find(changed.begin(), changed.end(), k), changed.end()) << k;
}

TEST_F(OptionFunctions, StatisticsOfTheOperatingPoint) {
    runDivider();
    const std::vector<double> s = stats();
    ASSERT_EQ(s.size(), 32u);
    // Equations: ground, in, out and the source's branch. Initial matrix
    // elements: R1's four, V1's two between in and its branch; R2's one
    // on the diagonal of out is among R1's.
    EXPECT_EQ(s[4], 4.0);
    EXPECT_EQ(s[30], 6.0);
    // A linear circuit: a few Newton iterations, all of them JI2's, no
    // stepping and no time points.
    EXPECT_GE(s[5], 2.0);
    EXPECT_EQ(s[7], s[5]);
    EXPECT_EQ(s[8] + s[9] + s[10] + s[11] + s[12], 0.0);
    // Temperatures in kelvin: the operating 50 and the nominal 27 degrees.
    EXPECT_DOUBLE_EQ(s[23], 323.15);
    EXPECT_DOUBLE_EQ(s[24], 300.15);
    EXPECT_GT(s[13], 0.0);  // the analysis took some time
}

TEST_F(OptionFunctions, DeviceStatisticsListOnlyTypesWithInstancesLowestFirst) {
    runDivider();
    const Texts entries = call("GetDeviceStats");
    ASSERT_EQ(entries.size(), 2u);
    // Load time and byte count depend on the machine, so their form is checked and not their
    // value. The two groups pick out the type name and the instance count.
    const std::regex form("(\\w+) Tload=[0-9.e+-]+ Count=([0-9]+) ByteCount=[0-9]+");
    std::smatch m;
    // The whole entry has to match, not a part of it. The groups in m point into the entry's own
    // text and are overwritten by the next match, so they are read before the second entry is
    // tried.
    ASSERT_TRUE(std::regex_match(entries[0], m, form)) << entries[0];
    EXPECT_EQ(m[1], "Resistor");
    EXPECT_EQ(m[2], "2");
    ASSERT_TRUE(std::regex_match(entries[1], m, form)) << entries[1];
    EXPECT_EQ(m[1], "Vsource");
    EXPECT_EQ(m[2], "1");
}

}  // namespace
