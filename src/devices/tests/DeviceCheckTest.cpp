// The device consistency check over the built-in types, and what it says
// of a type that breaks the promises of its tables.
#include <gtest/gtest.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "devices/DeviceCheck.h"

namespace {

TEST(DeviceCheck, BuiltInTypesKeepTheirParameterPromises) {
    std::string out;
    EXPECT_FALSE(dev_CheckDevicesInto(false, out)) << out;
    // The sources' "pwlfile" cannot open the test text "test" as a file: a
    // warning, not an error.
    const std::string tail = "No errors found in device consistency check\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(out.find("error***"), std::string::npos) << out;
    // The warning says which file and why.
    EXPECT_NE(out.find("***Device warning***: Device Vsource, instance parameter pwlfile: write failed with error "
                       "\"Could not open file\" \n    PWL file 'test' cannot be opened: No such file or directory\n"),
              std::string::npos)
        << out;
}

IFparm g_brokenModelRows[] = {
    {"wo", 100, IF_REAL | PARAM_WRITEABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
};
IFparm g_brokenInstanceRows[] = {
    {"x", 20001, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
    {"s", 20002, IF_STRINGVEC | PARAM_WRITEABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
};

int refuseParam(CKTcircuit*, int, IFvalue*, GENinstance*, IFvalue*) { return E_BADPARM; }
int answerAsk(CKTcircuit*, GENinstance*, int, IFvalue*, IFvalue*) { return 0; }
int acceptModParam(CKTcircuit*, int, IFvalue*, GENmodel*, int) { return 0; }
int answerModAsk(CKTcircuit*, GENmodel*, int, IFvalue*, int) { return 0; }

TEST(DeviceCheck, FindingsOfABrokenType) {
    static SPICEdev broken;
    broken.DEVpublic.name = "CheckBroken";
    broken.DEVpublic.numTerminals = 2;
    broken.DEVpublic.numModelParms = 1;
    broken.DEVpublic.modelParms = g_brokenModelRows;
    broken.DEVpublic.numInstanceParms = 2;
    broken.DEVpublic.instanceParms = g_brokenInstanceRows;
    broken.DEVparam = refuseParam;
    broken.DEVask = answerAsk;
    broken.DEVmodParam = acceptModParam;
    broken.DEVmodAsk = answerModAsk;
    broken.DEVinstSize = sizeof(GENinstance) + 64;
    broken.DEVmodSize = sizeof(GENmodel) + 64;
    ASSERT_EQ(dev_RegisterLibraryDevice(&broken, 4711), 0);
    std::string out;
    EXPECT_TRUE(dev_CheckDevicesInto(true, out));
    dev_FreeLibrarySlots(4711);
    EXPECT_NE(out.find("***Device error***: Device CheckBroken, model parameter wo is write-only\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("***Device error***: Device CheckBroken, instance parameter x is marked as writeable but write "
                       "failed with bad param error\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("***Warning***: Device CheckBroken, instance parameter s has not been checked\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("No errors found"), std::string::npos);
}

}  // namespace
