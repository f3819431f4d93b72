// The built-in types as the engine links them: their fixed indices, which
// decide the set-up and load order, and what their tables tell the circuit.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// The registry is shared by the whole process, so it is dropped before and after each test. The
// next registry call builds it again from the built-in list, which keeps types registered by one
// test out of another.
class BuiltInTypes : public ::testing::Test {
protected:
    void SetUp() override { dev_ReleaseRegistry(); }
    void TearDown() override { dev_ReleaseRegistry(); }
};

TEST_F(BuiltInTypes, IndicesAreTheirPositionsInTheFixedList) {
    struct Case {
        const char* name;
        int index;
    };
    // These indices are written as literals on purpose: the loop further down compares with
    // dev_BuiltInTypeOrder and would follow a reordered list without complaint, while this table
    // fails. Each entry is checked both ways, from name to index and from index to name.
    for (const Case& c :
         {Case{"ASRC", 11}, Case{"Capacitor", 12}, Case{"CCCS", 13}, Case{"CCVS", 14}, Case{"Inductor", 15},
          Case{"mutual", 16}, Case{"Isource", 17}, Case{"Resistor", 19}, Case{"Switch", 20}, Case{"VCCS", 22},
          Case{"VCVS", 23}, Case{"Vsource", 24}, Case{"HspiceRes", 25}}) {
        EXPECT_EQ(dev_FindDeviceType(c.name), c.index) << c.name;
        EXPECT_STREQ(dev_GetDevice(c.index)->DEVpublic.name, c.name);
    }
    // Every position holds its listed type or, for a type not built into
    // this engine, stays empty; nothing else is there.
    EXPECT_EQ(dev_GetDeviceCount(), dev_BuiltInTypeCount);
    for (int i = 0; i < dev_BuiltInTypeCount; ++i) {
        EXPECT_TRUE(dev_IsValidDeviceType(i)) << i;
        const char* name = dev_GetDevice(i)->DEVpublic.name;
        // A null name marks an empty position. It still counts as a valid index, so the types
        // after it keep their numbers.
        if (name) {
            EXPECT_STREQ(name, dev_BuiltInTypeOrder[i]) << i;
        }
    }
    // A fresh registry puts every type back where it was.
    std::vector<std::string> names;
    // Names are copied into strings because the registry is released before they are compared; an
    // empty position is stored as "" on both sides.
    for (int i = 0; i < dev_GetDeviceCount(); ++i) {
        const char* n = dev_GetDevice(i)->DEVpublic.name;
        names.push_back(n ? n : "");
    }
    dev_ReleaseRegistry();
    // Has to stop the test on a mismatch, since the loop below indexes names by the new count.
    ASSERT_EQ(dev_GetDeviceCount(), static_cast<int>(names.size()));
    for (int i = 0; i < dev_GetDeviceCount(); ++i) {
        const char* n = dev_GetDevice(i)->DEVpublic.name;
        EXPECT_EQ(names[static_cast<size_t>(i)], n ? n : "") << i;
    }
}

TEST_F(BuiltInTypes, ExitHookReleasesTheRegistryAndALaterUseStartsAfresh) {
    // The probe is a local object, and the "Exit" call releases the registry while it is still
    // alive.
    SPICEdev probe;
    probe.DEVpublic.name = "ExitProbe";
    ASSERT_EQ(dev_RegisterDevice(&probe), 0);
    const int count = dev_GetDeviceCount();
    EXPECT_GE(executeAutoFunction("Exit"), 1);
    // Registered types are gone; the built-ins come back at the same indices.
    EXPECT_EQ(dev_FindDeviceType("ExitProbe"), -1);
    // The failed lookup of ExitProbe has already rebuilt the registry, so the count is that of the
    // built-ins alone, one less than with the probe.
    EXPECT_EQ(dev_GetDeviceCount(), count - 1);
    EXPECT_EQ(dev_FindDeviceType("Resistor"), 19);
    IFparm* p = nullptr;
    // Finding a parameter by the literal index 19 shows that the type's table is back too, not
    // just its name.
    EXPECT_TRUE(dev_FindInstanceParam("resistance", 19, &p));
    // Running "Exit" again is harmless.
    executeAutoFunction("Exit");
    EXPECT_EQ(dev_FindDeviceType("Resistor"), 19);
}

TEST_F(BuiltInTypes, ResistorRowsGiveThePhysicalTypesOfTheirUnits) {
    const int res = dev_FindDeviceType("Resistor");
    ASSERT_GE(res, 0);
    struct Case {
        const char* keyword;
        int type;
    };
    // The temp row exists, yet its expected type is PT_UNKNOWN; a missing row, tried after the
    // loop, must give 0.
    for (const Case& k :
         {Case{"resistance", PT_OHM}, Case{"pwr", PT_WATT}, Case{"ip", PT_AMP}, Case{"temp", PT_UNKNOWN}}) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(k.keyword, res, &p)) << k.keyword;
        EXPECT_EQ(ckt_GetParamPhysType(res, p->paramId), k.type) << k.keyword;
    }
    EXPECT_EQ(ckt_GetParamPhysType(res, 29999), 0);  // no such row
}

// Rows are matched by position, so a moved row fails just as a changed word does. The words belong
// to the type and not to the keyword: "value" is 0x213004 on the resistor but 0x223004 on the
// sources.
TEST_F(BuiltInTypes, ParameterRowsCarryTheFlagWordsOfTheDeviceTables) {
    // The words as the device-type tables give them, row by row.
    struct Row {
        const char* keyword;
        int32_t dataType;
    };
    const Row resistor[] = {
        {"resistance", 0x223004},  {"temp", 0x3004}, {"tc1", 0x3004},     {"value_1", 0x213004}, {"tc2", 0x3004},
        {"value_2", 0x213004},     {"tc", 0x2104},   {"value", 0x213004}, {"r", 0x213004},       {"acRes", 0x83004},
        {"ac", 0x293004},          {"l", 0x3004},    {"w", 0x3004},       {"scale", 0x3004},     {"m", 0x3004},
        {"dtemp", 0x3004},         {"rr", 0x201004}, {"ip", 0x1004},      {"in", 0x1004},        {"pwr", 0x1004},
        {"$multiplier", 0x213004},
    };
    // Both sources start with these 24 rows, and their own rows follow: 24 + 4 = 28 for Vsource
    // and 24 + 2 = 26 for Isource. A row added here therefore has to appear at the same place in
    // both device tables.
    const Row sourceCommon[] = {
        {"dc", 0x3004},       {"pulse", 0x403104},  {"sine", 0x403104},   {"sin", 0x403104},    {"exp", 0x403104},
        {"pwl", 0x403104},    {"pwlfile", 0x2020},  {"pwls", 0x2120},     {"noise", 0x403104},  {"sffm", 0x403104},
        {"ac", 0x403104},     {"value", 0x223004},  {"ip", 0x1004},       {"pwr", 0x1004},      {"acmag", 0x81004},
        {"acphase", 0x81004}, {"pos_node", 0x1002}, {"neg_node", 0x1002}, {"function", 0x1002}, {"order", 0x1002},
        {"coeffs", 0x1104},   {"name", 0x1020},     {"acreal", 0x1004},   {"acimag", 0x1004},
    };
    const Row vsourceOnly[] = {{"branch", 0x1002}, {"dcop", 0x3001}, {"infcap", 0x3001}, {"$multiplier", 0x213004}};
    // The order differs from the resistor's, where m comes well before $multiplier.
    const Row isourceOnly[] = {{"$multiplier", 0x213004}, {"m", 0x3004}};

    auto expectTable = [](const char* type, std::vector<Row> rows) {
        const IFdevice& pub = dev_GetDevice(dev_FindDeviceType(type))->DEVpublic;
        // The size check comes first and leaves the lambda on a mismatch, so the loop cannot read
        // past the end of a shorter device table. The other types are still checked afterwards.
        ASSERT_EQ(pub.numInstanceParms, static_cast<int>(rows.size())) << type;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_STREQ(pub.instanceParms[i].keyword, rows[i].keyword) << type << " row " << i;
            EXPECT_EQ(pub.instanceParms[i].dataType, rows[i].dataType) << type << " " << rows[i].keyword;
        }
    };
    expectTable("Resistor", std::vector<Row>(std::begin(resistor), std::end(resistor)));
    std::vector<Row> v(std::begin(sourceCommon), std::end(sourceCommon));
    v.insert(v.end(), std::begin(vsourceOnly), std::end(vsourceOnly));
    expectTable("Vsource", v);
    std::vector<Row> i(std::begin(sourceCommon), std::end(sourceCommon));
    i.insert(i.end(), std::begin(isourceOnly), std::end(isourceOnly));
    expectTable("Isource", i);

    const IFdevice& res = dev_GetDevice(dev_FindDeviceType("Resistor"))->DEVpublic;
    // Every model row of the resistor carries the same word, so one constant replaces a row table
    // and the keyword in the message tells which row differs.
    for (int r = 0; r < res.numModelParms; ++r)
        EXPECT_EQ(res.modelParms[r].dataType, 0x13004) << res.modelParms[r].keyword;
}

}  // namespace
