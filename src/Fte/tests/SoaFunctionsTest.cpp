// The safe-operating-area script functions over the circuit of a run: a
// divider swept past the limit put on its output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/VecStore.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Fills the caller's result and hands back its address. Without words no argument is added at all,
// rather than an empty one. The check is an EXPECT because gtest's ASSERT macros need a function
// returning void.
FuncResult* call(const char* name, FuncResult& result, const Texts& words = {}) {
    FuncArgs args;
    if (!words.empty()) args.addStrings(words);
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction(name, args, result, mh), 0) << name;
    return &result;
}

// The texts are copied into strings because result, and what it holds, ends with this function.
Texts texts(const char* name) {
    FuncResult result;
    call(name, result);
    Texts out;
    for (int i = 0; i < result.size(); ++i) out.emplace_back(result.stringAt(i));
    return out;
}

std::vector<double> reals(const char* name, const Texts& words = {}) {
    FuncResult result;
    call(name, result, words);
    std::vector<double> out;
    for (int i = 0; i < result.size(); ++i) out.push_back(result.realAt(i));
    return out;
}

NullMessageHandler quiet;
const FteShellServices shell = {
    []() -> MessageHandler& { return quiet; },
    [] { return false; },
    [] { return 0; },
    [] { return false; },
};

class SoaFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-soafn-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&shell);
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    // V1 = 0 .. 10 V into 1k over 3k: out = 0.75 V1, at most 7.5 V.
    void run(const std::string& options) {
        const fs::path netlist = dir / "soa.cir";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the run reads it. The limit (*,5) has no lower end, which the definitions report as
        // -1e+100.
        std::ofstream(netlist) << "Divider\nV1 in 0 0\nR1 in out 1k\nR2 out 0 3k\n.options " << options
                               << "\n.setsoa LABEL=outlim out=(*,5)\n.dc V1 0 10 1\n.end\n";
        int failed = 0;
        fte_ExecuteCommandLine(("Run " + netlist.string()).c_str(), &failed, false);
        ASSERT_EQ(failed, 0);
    }
    fs::path dir;
};

TEST_F(SoaFunctions, ResultsExtremesAndOverloadOfTheRun) {
    Simulation::reset(false);
    EXPECT_EQ(texts("GetSoaResults"), Texts{});  // no circuit yet
    EXPECT_EQ(reals("GetSoaOverloadResults"), std::vector<double>{});
    run("soaMode=brief");
    // Above 5 V from V1 = 7 to the end. Extremes 0 V at 0 and 7.5 V at 10;
    // the mean 0.75 * (1 + ... + 10) / 10 = 4.125; overload 7.5 / 5.
    EXPECT_EQ(texts("GetSoaResults"), Texts{"'outlim';7;10;over;5"});
    // The mean takes each of the ten steps at its end value: 0.75 * 55 / 10 = 4.125. The plain
    // average of the eleven points would be 3.75.
    EXPECT_EQ(texts("GetSoaMaxMinResults"), Texts{"outlim;0;0;7.5;10;4.125;violation"});
    EXPECT_EQ(texts("GetSoaDefinitions"), Texts{"outlim;-1e+100;5;0;1;Peak"});
    const std::vector<double> overload = reals("GetSoaOverloadResults");
    ASSERT_EQ(overload.size(), 1u);
    EXPECT_DOUBLE_EQ(overload[0], 1.5);
}

TEST_F(SoaFunctions, DeratedLimitAndTheOverloadAgainstEither) {
    run("soaMode=brief soaDerating=0.8");
    // The limit 4 is passed from V1 = 6 (4.5 V) on.
    EXPECT_EQ(texts("GetSoaResults"), Texts{"'outlim';6;10;over;4"});
    // The limit is listed already derated, 5 * 0.8 = 4, and the factor stands in the field that
    // reads 1 without soaDerating.
    EXPECT_EQ(texts("GetSoaDefinitions"), Texts{"outlim;-1e+100;4;0;0.8;Peak"});
    // Against the limit before derating 0.8 * 7.5 / 4; against the derated one 7.5 / 4.
    EXPECT_DOUBLE_EQ(reals("GetSoaOverloadResults")[0], 1.5);
    // The option word is matched without regard to case, as the next call's spelling shows, and
    // adding IgnoreWindow leaves the 1.875 unchanged here.
    EXPECT_DOUBLE_EQ(reals("GetSoaOverloadResults", {"DERATED"})[0], 1.875);
    EXPECT_DOUBLE_EQ(reals("GetSoaOverloadResults", {"Derated", "IgnoreWindow"})[0], 1.875);
}

TEST_F(SoaFunctions, NothingWhenChecksAreOff) {
    // Same sweep and limit as in the other tests, so out still reaches 7.5 V against 5; the empty
    // answers come from the mode alone, and the calls still answer 0.
    run("soaMode=off");
    EXPECT_EQ(texts("GetSoaResults"), Texts{});
    EXPECT_EQ(texts("GetSoaMaxMinResults"), Texts{});
    EXPECT_EQ(reals("GetSoaOverloadResults"), std::vector<double>{});
}

}  // namespace
