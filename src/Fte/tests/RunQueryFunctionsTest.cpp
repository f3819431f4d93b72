// Script functions over the current run, called by name as a script calls
// them: what each gives before any run, and after a run of a small divider
// whose values are worked out by hand.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Ckt/CktErrors.h"
#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "Fte/tests/FteTestShell.h"
#include "platform/brismol/EthernetAddresses.h"
#include "platform/frandel/UserFiles.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

struct Answer {
    int status = 0;
    FuncResult::Kind kind = FuncResult::Empty;
    Texts texts;
    std::vector<double> reals;
    std::string said;
};

Answer call(const char* name, std::vector<Texts> strings = {}) {
    FuncArgs args;
    for (auto& s : strings) args.addStrings(s);
    FuncResult result;
    fte_test::Capture mh;
    Answer a;
    a.status = vec_CallFunction(name, args, result, mh);
    a.kind = result.kind();
    for (int i = 0; i < result.size(); ++i) {
        if (result.kind() == FuncResult::Reals)
            a.reals.push_back(result.realAt(i));
        else
            a.texts.emplace_back(result.stringAt(i));
    }
    a.said = mh.said;
    return a;
}

class RunQueryFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        Simulation::reset(false);
        dir = fs::path(::testing::TempDir()) / ("halvern-runquery-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fte_SetShellServices(&fte_test::consoleShell());
        fte_test::capture().said.clear();
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    std::string deck(const char* name, const std::string& text) { return fte_test::writeFile(dir, name, text); }
    fs::path dir;
};

// 4 V over 1k and 3k: out = 3 V. rbot is derived from rtop, so its value
// (3000) is only known once the parameters are evaluated.
const char* const kDivider =
    "Divider\n"
    ".param rtop=1k rbot={3*rtop}\n"
    "V1 in 0 4\n"
    "R1 in out {rtop}\n"
    "R2 out 0 {rbot}\n"
    ".op\n"
    ".tran 1u 20u\n"
    ".print tran v(in)\n"
    ".print tran v(out) i(R1)\n"
    ".print dc v(out)\n"
    ".end\n";

TEST_F(RunQueryFunctions, BeforeAnyRunTheRunIsIdleAndTheCircuitQueriesAreEmpty) {
    EXPECT_EQ(call("GetSimulatorStatus").texts, Texts{"None"});
    EXPECT_EQ(call("GetSimulationInfo").texts, (Texts{"", "", "False", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(call("SimulationHasErrors").reals, std::vector<double>{0.0});
    EXPECT_EQ(call("GetSimulatorStats").reals, std::vector<double>(32, 0.0));
    for (const char* f :
         {"GetSimulationSeeds", "GetRandomVarTable", "GetAnalysisInfo", "GetPrintValues", "GetDotParamNames",
          "GetSimulationErrors", "GetSimulatorEvents", "OpenListFile", "GetNonDefaultOptions", "GetDeviceStats"}) {
        const Answer a = call(f);
        EXPECT_EQ(a.status, 0) << f;
        EXPECT_EQ(a.kind, FuncResult::Empty) << f;
    }
    EXPECT_EQ(call("GetDotParamValue", {{"rtop"}}).kind, FuncResult::Empty);
    EXPECT_EQ(call("GetAnalysisInfo", {{"name"}}).kind, FuncResult::Empty);
    // Not an error: the netlist has no analysis lines yet.
    const Answer lines = call("GetAnalysisLines");
    EXPECT_EQ(lines.status, 0);
    EXPECT_TRUE(lines.texts.empty());
    EXPECT_EQ(call("SetInstanceParamValue", {{"R1"}, {"resistance"}, {"1k"}}).texts, Texts{"nocircuit"});
    EXPECT_EQ(call("SetModelParamValue", {{"rm"}, {"r"}, {"2"}}).texts, Texts{"nocircuit"});
}

TEST_F(RunQueryFunctions, GetKeepsIsObsoleteAndFailsWithItsName) {
    const Answer a = call("GetKeeps");
    EXPECT_EQ(a.status, 5);
    EXPECT_EQ(a.kind, FuncResult::Empty);
    EXPECT_NE(a.said.find("The function 'GetKeeps' is obsolete"), std::string::npos) << a.said;
    // Called under another spelling, the message names that spelling.
    EXPECT_NE(call("getkeeps").said.find("The function 'getkeeps' is obsolete"), std::string::npos);
}

TEST_F(RunQueryFunctions, TestPrintfWritesItsTextAndALineEnd) {
    ::testing::internal::CaptureStdout();
    const Answer a = call("TestPrintf", {{"hello 42", "ignored"}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello 42\n");
    EXPECT_EQ(a.reals, std::vector<double>{0.0});
}

TEST_F(RunQueryFunctions, AfterADividerRunTheQueriesDescribeItsLastAnalysis) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(fte_test::runLine("Run " + netlist + " /options \"reltol=1e-4\" /rev \"*R1* 0.1\" /collection results"))
        << fte_test::capture().said;

    EXPECT_EQ(call("GetSimulatorStatus").texts, Texts{"Complete"});
    EXPECT_EQ(call("SimulationHasErrors").reals, std::vector<double>{0.0});
    const Texts info = call("GetSimulationInfo").texts;
    ASSERT_EQ(info.size(), 11u);
    EXPECT_EQ(info[0], netlist);  // the full path, though the run read it by its name in its folder
    EXPECT_EQ(info[1], (dir / "divider.out").string());
    EXPECT_EQ(info[2], "True");
    EXPECT_EQ(info[3], (dir / "divider.raw").string());
    EXPECT_EQ(info[4], "results");
    EXPECT_EQ(info[5], ".OPTIONS reltol=1e-4");
    EXPECT_EQ(info[6], "");
    EXPECT_EQ(info[7], ".REVISE *R1* 0.1");
    EXPECT_EQ(Texts(info.begin() + 8, info.end()), (Texts{"", "", ""}));

    EXPECT_EQ(call("GetAnalysisLines").texts, (Texts{".op", ".tran 1u 20u"}));
    // The circuit is that of the last analysis line, the transient.
    const Texts names = call("GetAnalysisInfo", {{"NAME"}}).texts;
    const Texts values = call("GetAnalysisInfo").texts;
    ASSERT_EQ(names.size(), values.size());
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(Texts(names.begin(), names.begin() + 5),
              (Texts{"AnalysisName", "GroupName", "Reserved1", "Reserved2", "Reserved3"}));
    EXPECT_EQ(values[0], "TRAN");
    EXPECT_EQ(values[1], fte_GetCurrentJobOutputName());
    EXPECT_FALSE(values[1].empty());
    EXPECT_EQ(Texts(values.begin() + 2, values.begin() + 5), (Texts{"", "", ""}));
    auto valueOf = [&](const char* keyword) {
        for (size_t i = 5; i < names.size(); ++i)
            if (strcasecmp(names[i].c_str(), keyword) == 0) return values[i];
        return std::string("<none>");
    };
    EXPECT_EQ(valueOf("tstep"), "1u");
    EXPECT_EQ(valueOf("tstop"), "20u");

    // The transient's .PRINT items, the netlist's last first; the dc one is
    // another analysis's.
    const Texts print = call("GetPrintValues").texts;
    ASSERT_EQ(print.size(), 3u);
    EXPECT_NE(print[0].find("R1"), std::string::npos) << print[0];
    EXPECT_NE(print[1].find("out"), std::string::npos) << print[1];
    EXPECT_NE(print[2].find("in"), std::string::npos) << print[2];

    EXPECT_EQ(call("GetDotParamValue", {{"rbot"}}).reals, std::vector<double>{3000.0});
    EXPECT_EQ(call("GetDotParamValue", {{"RTOP"}}).reals, std::vector<double>{1000.0});
    EXPECT_EQ(call("GetDotParamValue", {{"nosuch"}}).kind, FuncResult::Empty);
    // Built-in constants first, then the netlist's in definition order.
    const Texts params = call("GetDotParamNames").texts;
    ASSERT_GE(params.size(), 2u);
    EXPECT_EQ(Texts(params.end() - 2, params.end()), (Texts{"rtop", "rbot"}));
    EXPECT_EQ(params.front(), "PLANCK");

    // One seed drawn for the run's single pass, an integer.
    const std::vector<double> seeds = call("GetSimulationSeeds").reals;
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(seeds[0], double(int(seeds[0])));
    // No Monte Carlo or case run: no random-variable table.
    EXPECT_EQ(call("GetRandomVarTable").kind, FuncResult::Empty);

    // No errors: an array of no texts, not an empty result.
    const Answer errors = call("GetSimulationErrors");
    EXPECT_EQ(errors.kind, FuncResult::Strings);
    EXPECT_TRUE(errors.texts.empty());
    const Texts events = call("GetSimulatorEvents").texts;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().rfind("Job started;", 0), 0u) << events.front();
    EXPECT_EQ(events.back().rfind("Job complete;", 0), 0u) << events.back();
}

TEST_F(RunQueryFunctions, ErrorsOfTheNetlistAndOfTheCircuit) {
    const std::string netlist = deck("bad.cir", "Bad\nV1 in 0 1\nR1 in 0 1k\nQ7 in\n.op\n.end\n");
    fte_test::runLine("Run " + netlist);
    EXPECT_EQ(call("SimulationHasErrors").reals, std::vector<double>{1.0});
    EXPECT_EQ(call("GetSimulatorStatus").texts, Texts{"NetlistErrors"});
}

TEST_F(RunQueryFunctions, TheCircuitsErrorsAreListedNewestFirst) {
    // A run moves the circuit's errors into its own report when an analysis
    // ends; what a script sees between are those still in the circuit.
    ASSERT_TRUE(fte_test::runLine("Run " + deck("divider.cir", kDivider))) << fte_test::capture().said;
    CktCircuit* circuit = Simulation::instance().circuit();
    ASSERT_NE(circuit, nullptr);
    ckt_AddError(circuit, "first %d", 1);
    ckt_AddError(circuit, "second %d", 2);
    const Texts errors = call("GetSimulationErrors").texts;
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("second 2"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("first 1"), std::string::npos) << errors[1];
}

TEST_F(RunQueryFunctions, MonteCarloSeedsAndTheRandomVariablesOfACaseRun) {
    // Seed 7: each run draws one value from the generator (x -> 48271 x mod
    // 2^31 - 1) and the next run is seeded with the value after it, so the
    // seed of run k is 7 * 48271^(2k) mod 2^31 - 1: 7, 1278240558, 518142577.
    ASSERT_TRUE(fte_test::runLine(
        "Run " + deck("mc.cir", "MC\nI1 0 1 1m\nR1 1 0 {1k*unif(0.1)}\n.options seed=7\n.op sweep monte=3\n.end\n")))
        << fte_test::capture().said;
    EXPECT_EQ(call("GetSimulationSeeds").reals, (std::vector<double>{7, 1278240558, 518142577}));
    // A Monte Carlo run keeps no table of its variables.
    EXPECT_EQ(call("GetRandomVarTable").kind, FuncResult::Empty);

    Simulation::reset(false);
    ASSERT_TRUE(fte_test::runLine("Run " + deck("case.cir",
                                                "Case\nV1 in 0 1\nR1 in out {1k*gauss(0.1)}\nR2 out 0 {1k*gauss(0.2)}\n"
                                                ".op sweep case=1\n.end\n")))
        << fte_test::capture().said;
    EXPECT_EQ(call("GetRandomVarTable").texts, (Texts{"PDF:gauss/Refdes:R1/Inst:Resistor/DevParam:resistance ; U",
                                                      "PDF:gauss/Refdes:R2/Inst:Resistor/DevParam:resistance ; U"}));
}

TEST_F(RunQueryFunctions, OpenListFileAppendsToTheRunsListFile) {
    const std::string netlist = deck("divider.cir", kDivider);
    ASSERT_TRUE(fte_test::runLine("Run " + netlist)) << fte_test::capture().said;
    const std::vector<double> number = call("OpenListFile").reals;
    ASSERT_EQ(number.size(), 1u);
    FILE* f = qrl_GetUserFile(int(number[0]));
    ASSERT_NE(f, nullptr);
    // Asked again while it is open, the same file: a handle is not spent
    // per call.
    EXPECT_EQ(call("OpenListFile").reals, number);
    std::fputs("written by a script\n", f);
    EXPECT_TRUE(qrl_CloseUserFile(int(number[0])));
    // Closed, it is opened anew.
    const std::vector<double> again = call("OpenListFile").reals;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(qrl_GetUserFile(int(again[0])), nullptr);
    EXPECT_TRUE(qrl_CloseUserFile(int(again[0])));
    const std::string list = fte_test::readFile(dir / "divider.out");
    EXPECT_EQ(list.rfind("written by a script\n"), list.size() - 20);
    EXPECT_NE(list.find("Divider"), std::string::npos);  // appended, not replaced

    Simulation::reset(false);
    ASSERT_TRUE(fte_test::runLine("Run /nolist " + netlist)) << fte_test::capture().said;
    EXPECT_EQ(call("OpenListFile").kind, FuncResult::Empty);
}

TEST_F(RunQueryFunctions, EthernetAddressesAreTheHostsWithOrWithoutARun) {
    StringList list;
    sp_GetEthernetAddresses(list, 2);
    Texts expected;
    for (const JString& a : list) expected.emplace_back(a.c_str());
    const Answer a = call("GetEthernetAddresses");
    EXPECT_EQ(a.kind, FuncResult::Strings);
    EXPECT_EQ(a.texts, expected);
}

TEST_F(RunQueryFunctions, TheRecordsAreRegisteredWithTheirArgumentShapes) {
    struct Row {
        const char* name;
        int minimum, maximum, flags;
    };
    for (const Row& r : {Row{"TestPrintf", 1, 1, 256}, Row{"GetKeeps", 0, 0, 256}, Row{"GetAnalysisInfo", 0, 1, 256},
                         Row{"GetDotParamValue", 1, 1, 256}, Row{"OpenListFile", 0, 0, 0},
                         Row{"ParseVudExpression", 1, 3, 256}, Row{"SetModelParamValue", 3, 4, 256},
                         Row{"GetSimulatorOptions", 0, 1, 256}, Row{"GetDevicePins", 1, 2, 256}}) {
        const FuncInfo* info = vec_FindFunction(r.name);
        ASSERT_NE(info, nullptr) << r.name;
        EXPECT_EQ(funcMinArgs(*info), r.minimum) << r.name;
        EXPECT_EQ(funcMaxArgs(*info), r.maximum) << r.name;
        EXPECT_EQ(info->flags, r.flags) << r.name;
    }
    // A real where a text is due is refused before the handler runs.
    FuncArgs args;
    args.addReals({1.0});
    FuncResult result;
    fte_test::Capture mh;
    EXPECT_EQ(vec_CallFunction("GetDotParamValue", args, result, mh), FUNC_CALL_BAD_ARGS);
}

}  // namespace
