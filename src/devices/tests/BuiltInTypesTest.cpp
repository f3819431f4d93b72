// The built-in types as the engine links them: their fixed indices, which
// decide the set-up and load order, and what their tables tell the circuit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/EngNumbers.h"

namespace {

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
    for (const Case& c : {Case{"Isource", 17}, Case{"Resistor", 19}, Case{"Vsource", 24}}) {
        EXPECT_EQ(dev_FindDeviceType(c.name), c.index) << c.name;
        EXPECT_STREQ(dev_GetDevice(c.index)->DEVpublic.name, c.name);
    }
    // Types not built here keep their positions empty, and nothing else is there.
    EXPECT_EQ(dev_GetDeviceCount(), 26);
    for (int i : {0, 1, 12, 18, 25}) {
        EXPECT_TRUE(dev_IsValidDeviceType(i)) << i;
        EXPECT_EQ(dev_GetDevice(i)->DEVpublic.name, nullptr) << i;
    }
    // A fresh registry puts every type back where it was.
    std::vector<std::string> names;
    for (int i = 0; i < dev_GetDeviceCount(); ++i) {
        const char* n = dev_GetDevice(i)->DEVpublic.name;
        names.push_back(n ? n : "");
    }
    dev_ReleaseRegistry();
    ASSERT_EQ(dev_GetDeviceCount(), static_cast<int>(names.size()));
    for (int i = 0; i < dev_GetDeviceCount(); ++i) {
        const char* n = dev_GetDevice(i)->DEVpublic.name;
        EXPECT_EQ(names[static_cast<size_t>(i)], n ? n : "") << i;
    }
}

TEST_F(BuiltInTypes, ExitHookReleasesTheRegistryAndALaterUseStartsAfresh) {
    SPICEdev probe;
    probe.DEVpublic.name = "ExitProbe";
    ASSERT_EQ(dev_RegisterDevice(&probe), 0);
    const int count = dev_GetDeviceCount();
    EXPECT_GE(executeAutoFunction("Exit"), 1);
    // Registered types are gone; the built-ins come back at the same indices.
    EXPECT_EQ(dev_FindDeviceType("ExitProbe"), -1);
    EXPECT_EQ(dev_GetDeviceCount(), count - 1);
    EXPECT_EQ(dev_FindDeviceType("Resistor"), 19);
    IFparm* p = nullptr;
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
    for (const Case& k : {Case{"resistance", PT_OHM}, Case{"pwr", PT_WATT}, Case{"ip", PT_AMP}, Case{"temp", PT_UNKNOWN}}) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(k.keyword, res, &p)) << k.keyword;
        EXPECT_EQ(ckt_GetParamPhysType(res, p->paramId), k.type) << k.keyword;
    }
    EXPECT_EQ(ckt_GetParamPhysType(res, 29999), 0);  // no such row
}

}  // namespace
