// Script functions over the model-type and letter tables: what they give
// for the built-in rows and the basic devices, and in which slot order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/VecStore.h"
#include "platform/gorlith/FuncDef.h"

namespace {

std::vector<std::string> call(const char* name, std::vector<std::vector<std::string>> strings,
                              std::vector<double> level = {}, std::vector<std::string> options = {}) {
    FuncArgs args;
    for (auto& s : strings) args.addStrings(s);
    if (!level.empty() || !options.empty()) args.addReals(level);
    if (!options.empty()) args.addStrings(options);
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction(name, args, result, mh), 0) << name;
    std::vector<std::string> out;
    for (int i = 0; i < result.size(); ++i) out.emplace_back(result.stringAt(i));
    return out;
}

using Texts = std::vector<std::string>;

TEST(DeviceFunctions, GetDeviceInfoByDeviceAndByLetter) {
    EXPECT_EQ(call("GetDeviceInfo", {{"Resistor"}}), (Texts{"r", "res", "r", "2", "2", "0", "r;res"}));
    EXPECT_EQ(call("GetDeviceInfo", {{"M1"}, {"letter"}}), (Texts{"nmos", "pmos", "m", "4", "4", "-1", "nmos;pmos"}));
    EXPECT_EQ(call("GetDeviceInfo", {{"q"}, {"LETTER"}}), (Texts{"npn", "pnp", "q", "4", "3", "-1", "npn;pnp;lpnp"}));
    // Unknown device: still seven texts.
    EXPECT_EQ(call("GetDeviceInfo", {{"nosuch"}}), (Texts{"", "", "", "-1", "-1", "-1", ""}));
    // A name that starts with no letter: nothing.
    EXPECT_EQ(call("GetDeviceInfo", {{"1abc"}, {"letter"}}), Texts{});
}

TEST(DeviceFunctions, ParameterNamesInTheirSlotOrder) {
    // Instance names are listed in table order, so the first added (and
    // slot 0) is the table's last.
    EXPECT_EQ(call("GetDeviceParameterNames", {{"R1"}}),
              (Texts{"DTEMP", "M", "SCALE", "W", "L", "ACRES", "TC2", "TC1", "TEMP"}));
    EXPECT_EQ(call("GetDeviceParameterNames", {{"Resistor"}}, {-1}, {"useInternalName", "readback"}),
              (Texts{"PWR", "IN", "IP"}));
    // Level 2.9 is level 2: the wire resistor, as asked by its name.
    const Texts wire = call("GetDeviceParameterNames", {{"HspiceRes"}}, {-1}, {"useInternalName"});
    EXPECT_FALSE(wire.empty());
    EXPECT_EQ(call("GetDeviceParameterNames", {{"r"}}, {2.9}), wire);
    EXPECT_EQ(call("GetDeviceParameterNames", {{"nosuch"}}, {-1}, {"useInternalName"}), Texts{});
    EXPECT_EQ(call("GetDeviceParameterNames", {{"x1"}}), Texts{});

    // Model names are listed in reverse table order: slot 0 is the first.
    EXPECT_EQ(call("GetModelParameterNames", {{"resistor"}}),
              (Texts{"TNOM", "TC1", "TC2", "TCE", "R", "KF", "EF", "RSH", "T_ABS", "T_REL_GLOBAL"}));
    const Texts defaults = call("GetModelParameterNames", {{"Resistor"}, {"default"}});
    ASSERT_EQ(defaults.size(), 10u);
    EXPECT_EQ(defaults[0], "27");  // tnom
    EXPECT_EQ(defaults[4], "1");   // r
    EXPECT_EQ(call("GetModelParameterNames", {{"nosuch"}}), Texts{});
}

TEST(DeviceFunctions, GetInternalDeviceNameFromTheModelTypeTable) {
    EXPECT_EQ(call("GetInternalDeviceName", {{"r", "2"}}), Texts{"HspiceRes"});
    EXPECT_EQ(call("GetInternalDeviceName", {{"R"}}), Texts{"Resistor"});
    EXPECT_EQ(call("GetInternalDeviceName", {{"vswitch", "0", ""}}), Texts{"Switch"});
    EXPECT_EQ(call("GetInternalDeviceName", {{"nosuch"}}), Texts{});
}

NullMessageHandler quiet;
const FteShellServices shell = {
    []() -> MessageHandler& { return quiet; },
    [] { return false; },
    [] { return 0; },
    [] { return false; },
};

std::string eng(double v) { return sp_ConvertRealToJSEng(v, 6, false).c_str(); }

TEST(DeviceFunctions, ParameterValuesOfTheCurrentCircuit) {
    namespace fs = std::filesystem;
    // Before any run there is no circuit: empty results.
    Simulation::reset(false);
    EXPECT_EQ(call("GetInstanceParamValues", {{"R1"}}), Texts{});
    EXPECT_EQ(call("GetModelParameterValues", {{"rm"}}), Texts{});

    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-devfn-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fte_SetShellServices(&shell);
    const fs::path netlist = dir / "values.cir";
    std::ofstream(netlist)
        << "Values\nV1 1 0 1\nR1 1 0 2k tc1=0.5 m=2\nR2 1 0 rm 1k\n.model rm r rsh=3 kf=0.25\n.op\n.end\n";
    int failed = 0;
    fte_ExecuteCommandLine(("Run " + netlist.string()).c_str(), &failed, false);
    ASSERT_EQ(failed, 0);

    EXPECT_EQ(call("GetInstanceParamValues", {{"R1"}, {"tc1"}}), Texts{eng(0.5)});
    EXPECT_EQ(call("GetInstanceParamValues", {{"R1"}, {"nosuch"}}), Texts{});
    EXPECT_EQ(call("GetInstanceParamValues", {{"R9"}}), Texts{});
    // In the order of the names: DTEMP, M, SCALE, W, L, ACRES, TC2, TC1, TEMP.
    const Texts all = call("GetInstanceParamValues", {{"r1"}});
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[1], eng(2));    // m
    EXPECT_EQ(all[7], eng(0.5));  // tc1
    EXPECT_EQ(all[6], eng(0));    // tc2
    // Read-only values: IP, IN, PWR reversed into PWR, IN, IP; 1 V across
    // 2k twice over (m = 2): 1 mA in, 1 mW.
    const Texts readback = call("GetInstanceParamValues", {{"R1"}, {""}, {"readback"}});
    ASSERT_EQ(readback.size(), 3u);
    EXPECT_EQ(readback[0], eng(1e-3)) << readback[0] << " " << readback[1] << " " << readback[2];
    EXPECT_EQ(readback[1], eng(-1e-3));
    EXPECT_EQ(readback[2], eng(1e-3));

    EXPECT_EQ(call("GetModelParameterValues", {{"rm"}, {"rsh"}}), Texts{eng(3)});
    // In the order of GetModelParameterNames: TNOM, TC1, TC2, TCE, R, KF, EF, RSH, ...
    const Texts model = call("GetModelParameterValues", {{"RM"}});
    ASSERT_EQ(model.size(), 10u);
    EXPECT_EQ(model[5], eng(0.25));  // kf
    EXPECT_EQ(model[7], eng(3));     // rsh
    EXPECT_EQ(model[4], eng(1));     // r, its default
    EXPECT_EQ(call("GetModelParameterValues", {{"nosuch"}}), Texts{});

    // The setter: a real from engineering text; an integer by atoi; a text
    // that is no number, an unknown parameter or a vector is refused.
    EXPECT_EQ(call("SetInstanceParamValue", {{"R1"}, {"tc1"}, {"2.5m"}}), Texts{"success"});
    EXPECT_EQ(call("GetInstanceParamValues", {{"R1"}, {"tc1"}}), Texts{eng(2.5e-3)});
    EXPECT_EQ(call("SetInstanceParamValue", {{"R1"}, {"tc1"}, {"abc"}}), Texts{"badparam"});
    EXPECT_EQ(call("GetInstanceParamValues", {{"R1"}, {"tc1"}}), Texts{eng(2.5e-3)});
    EXPECT_EQ(call("SetInstanceParamValue", {{"R1"}, {"nosuch"}, {"1"}}), Texts{"badparam"});
    EXPECT_EQ(call("SetInstanceParamValue", {{"R9"}, {"tc1"}, {"1"}}), Texts{"noinstance"});

    Simulation::reset(false);
    EXPECT_EQ(call("SetInstanceParamValue", {{"R1"}, {"tc1"}, {"1"}}), Texts{"nocircuit"});
    fte_SetShellServices(nullptr);
    vec_ClearCollection();
    fs::remove_all(dir);
}

}  // namespace
