// Script functions over the model-type and letter tables: what they give
// for the built-in rows and the basic devices, and in which slot order.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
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

// Any arguments, texts or reals, in order.
using Arg = std::variant<Texts, std::vector<double>>;
FuncResult::Kind lastKind = FuncResult::Empty;
Texts callWith(const char* name, std::vector<Arg> arguments) {
    FuncArgs args;
    for (auto& a : arguments) {
        if (auto* t = std::get_if<Texts>(&a))
            args.addStrings(*t);
        else
            args.addReals(std::get<std::vector<double>>(a));
    }
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction(name, args, result, mh), 0) << name;
    lastKind = result.kind();
    Texts out;
    for (int i = 0; i < result.size(); ++i) out.emplace_back(result.stringAt(i));
    return out;
}

// A device type of the tests: no terminals, and a model table with a row
// of each access and type, only some of which scripts are told about.
IFparm fakeModelRows[] = {
    {"rw", 1, IF_REAL | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "read and written", nullptr},
    {"readonly", 2, IF_REAL | PARAM_READABLE, nullptr, {0.0}, -1, 0, 0, "only read", nullptr},
    {"writeonly", 3, IF_REAL | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "only written", nullptr},
    {"hidden",
     4,
     IF_REAL | PARAM_READABLE | PARAM_WRITEABLE | PARAM_HIDDEN,
     nullptr,
     {0.0},
     -1,
     0,
     0,
     "hidden",
     nullptr},
    {"ints", 5, IF_VECTOR | IF_INTEGER | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "ints", nullptr},
    {"reals", 6, IF_REALVEC | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "reals", nullptr},
    {"text", 7, IF_STRING | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "a text", nullptr},
    {"on", 8, IF_FLAG | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "a flag", nullptr},
    {"count", 9, IF_INTEGER | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "a count", nullptr},
    {"expr", 10, IF_REAL2 | PARAM_READABLE | PARAM_WRITEABLE, nullptr, {0.0}, -1, 0, 0, "an expression", nullptr},
};

TEST(DeviceFunctions, ModelParametersAreTheReadAndWrittenRowsOfTheirTypes) {
    static SPICEdev fake{};
    fake.DEVpublic.name = "ScriptTestDevice";
    fake.DEVpublic.numModelParms = int32_t(std::size(fakeModelRows));
    fake.DEVpublic.modelParms = fakeModelRows;
    static const bool registered = dev_RegisterDevice(&fake) == 0;
    ASSERT_TRUE(registered);
    EXPECT_EQ(callWith("GetModelParameters", {Texts{"scripttestdevice"}}),
              (Texts{"rw;real;read and written", "ints;intvec;ints", "reals;realvec;reals", "on;bool;a flag",
                     "count;int;a count", "expr;real;an expression"}));
    // No terminals: an array of no texts.
    EXPECT_EQ(callWith("GetDevicePins", {Texts{"ScriptTestDevice"}}), Texts{});
    EXPECT_EQ(lastKind, FuncResult::Strings);

    const Texts resistor = callWith("GetModelParameters", {Texts{"Resistor"}});
    ASSERT_EQ(resistor.size(), 12u);
    EXPECT_EQ(resistor[0], "tnom;real;temperature of the measured values (Celsius)");
    EXPECT_EQ(resistor[4], "r;real;resistance multiplier");
    EXPECT_EQ(callWith("GetModelParameters", {Texts{"nosuch"}}), Texts{});
    EXPECT_EQ(lastKind, FuncResult::Empty);
    // By model name there is no circuit before a run.
    Simulation::reset(false);
    EXPECT_EQ(callWith("GetModelParameters", {Texts{"Resistor"}, Texts{"ModelName"}}), Texts{});
    EXPECT_EQ(lastKind, FuncResult::Empty);
}

TEST(DeviceFunctions, PinsOfADeviceType) {
    EXPECT_EQ(callWith("GetDevicePins", {Texts{"resistor"}}), (Texts{"p;inout;", "n;inout;"}));
    const Texts mos = callWith("GetDevicePins", {Texts{"MOS1"}});
    ASSERT_EQ(mos.size(), 4u);
    for (const std::string& pin : mos) EXPECT_NE(pin.find(";inout;"), std::string::npos) << pin;
    EXPECT_EQ(callWith("GetDevicePins", {Texts{"nosuch"}}), Texts{});
    EXPECT_EQ(lastKind, FuncResult::Empty);
}

TEST(DeviceFunctions, ModelsAndParametersOfTheCurrentCircuitSetAndRead) {
    namespace fs = std::filesystem;
    Simulation::reset(false);
    EXPECT_EQ(callWith("SetModelParamValue", {Texts{"rm"}, Texts{"r"}, Texts{"2"}}), Texts{"nocircuit"});
    EXPECT_EQ(callWith("GetModelName", {Texts{"R2"}}), Texts{});
    EXPECT_EQ(callWith("GetModelType", {Texts{"rm"}}), Texts{});

    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-devset-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fte_SetShellServices(&shell);
    const fs::path netlist = dir / "models.cir";
    std::ofstream(netlist) << "Models\nV1 in 0 4\nR1 in out 2k\nR2 out 0 rm 1k\n.model rm r r=3\n"
                              "D1 out 0 dm\n.model dm d is=1e-14\nM1 out in 0 0 nm\n.model nm nmos level=1 tpg=1\n"
                              ".op\n.end\n";
    int failed = 0;
    fte_ExecuteCommandLine(("Run " + netlist.string()).c_str(), &failed, false);
    ASSERT_EQ(failed, 0);

    EXPECT_EQ(callWith("GetModelName", {Texts{"r2"}}), Texts{"rm"});
    EXPECT_EQ(callWith("GetModelName", {Texts{"M1"}}), Texts{"nm"});
    EXPECT_EQ(callWith("GetModelName", {Texts{"R9"}}), Texts{});
    EXPECT_EQ(callWith("GetModelType", {Texts{"RM"}}), Texts{"Resistor"});
    EXPECT_EQ(callWith("GetModelType", {Texts{"dm"}}), Texts{"Diode"});
    EXPECT_EQ(callWith("GetModelType", {Texts{"nm"}}), Texts{"MOS1"});
    EXPECT_EQ(callWith("GetModelType", {Texts{"nosuch"}}), Texts{});
    EXPECT_EQ(callWith("GetDevicePins", {Texts{"D1"}, Texts{"other", "INSTNAME"}}), (Texts{"p;inout;", "n;inout;"}));
    EXPECT_EQ(callWith("GetDevicePins", {Texts{"D9"}, Texts{"instname"}}), Texts{});
    const Texts byModel = callWith("GetModelParameters", {Texts{"dm"}, Texts{"modelname"}});
    EXPECT_EQ(byModel, callWith("GetModelParameters", {Texts{"Diode"}}));
    ASSERT_FALSE(byModel.empty());
    EXPECT_EQ(byModel[0].rfind("d;bool;", 0), 0u) << byModel[0];

    // Instance parameters: a real from engineering text, a flag by atoi, a
    // vector refused.
    EXPECT_EQ(callWith("SetInstanceParamValue", {Texts{"R1"}, Texts{"resistance"}, Texts{"1k"}}), Texts{"success"});
    EXPECT_EQ(callWith("GetInstanceParamValues", {Texts{"R1"}, Texts{"resistance"}}), Texts{eng(1000)});
    EXPECT_EQ(callWith("SetInstanceParamValue", {Texts{"D1"}, Texts{"off"}, Texts{"1.9"}}), Texts{"success"});
    EXPECT_EQ(callWith("GetInstanceParamValues", {Texts{"D1"}, Texts{"off"}}), Texts{"1"});
    EXPECT_EQ(callWith("SetInstanceParamValue", {Texts{"R1"}, Texts{"tc"}, Texts{"1"}}), Texts{"badparam"});
    // An index out of every range is clamped, never converted out of range.
    for (double index : {1e300, -1e300, std::nan("")}) {
        const Texts w = callWith("SetInstanceParamValue",
                                 {Texts{"R1"}, Texts{"resistance"}, Texts{"1k"}, std::vector<double>{index}});
        ASSERT_EQ(w.size(), 1u);
        EXPECT_TRUE(w[0] == "success" || w[0] == "badparam") << w[0];
    }

    // Model parameters: a real, an integer by atoi (3.7 is 3), refusals.
    EXPECT_EQ(callWith("SetModelParamValue", {Texts{"rm"}, Texts{"r"}, Texts{"2.5"}}), Texts{"success"});
    EXPECT_EQ(callWith("GetModelParameterValues", {Texts{"rm"}, Texts{"r"}}), Texts{eng(2.5)});
    EXPECT_EQ(callWith("SetModelParamValue", {Texts{"NM"}, Texts{"tpg"}, Texts{"3.7"}, std::vector<double>{0.0}}),
              Texts{"success"});
    EXPECT_EQ(callWith("GetModelParameterValues", {Texts{"nm"}, Texts{"tpg"}}), Texts{"3"});
    EXPECT_EQ(callWith("SetModelParamValue", {Texts{"rm"}, Texts{"r"}, Texts{"abc"}}), Texts{"badparam"});
    EXPECT_EQ(callWith("GetModelParameterValues", {Texts{"rm"}, Texts{"r"}}), Texts{eng(2.5)});
    EXPECT_EQ(callWith("SetModelParamValue", {Texts{"rm"}, Texts{"nosuch"}, Texts{"1"}}), Texts{"badparam"});
    // A model that does not exist has no word of its own.
    EXPECT_EQ(callWith("SetModelParamValue", {Texts{"nosuch"}, Texts{"r"}, Texts{"1"}}), Texts{"nocircuit"});

    Simulation::reset(false);
    fte_SetShellServices(nullptr);
    vec_ClearCollection();
    fs::remove_all(dir);
}

}  // namespace
