// Script functions over the model-type and letter tables: what they give
// for the built-in rows and the basic devices, and in which slot order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/brismol/MessageHandler.h"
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

}  // namespace
