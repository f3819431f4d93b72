// The device consistency check over the built-in types, and what it says
// of a type that breaks the promises of its tables.
#include <gtest/gtest.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "devices/DeviceCheck.h"

#include <stdexcept>

namespace {

// The pass covers every registered type, so a library type left behind by another test would show
// up here. The expected warning also relies on no file called 'test' in the working directory.
TEST(DeviceCheck, BuiltInTypesKeepTheirParameterPromises) {
    std::string out;
    EXPECT_FALSE(dev_CheckDevicesInto(false, out)) << out;
    // The sources' "pwlfile" cannot open the test text "test" as a file: a
    // warning, not an error.
    const std::string tail = "No errors found in device consistency check\n";
    // Without this guard, the unsigned subtraction below would wrap when the output is shorter
    // than the closing line.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(out.find("error***"), std::string::npos) << out;
    // The warning says which file and why.
    EXPECT_NE(out.find("***Device warning***: Device Vsource, instance parameter pwlfile: write failed with error "
                       "\"Could not open file\" \n    PWL file 'test' cannot be opened: No such file or directory\n"),
              std::string::npos)
        << out;
}

// Writeable without being readable is what yields the write-only finding.
IFparm g_brokenModelRows[] = {
    {"wo", 100, IF_REAL | PARAM_WRITEABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
};
// Parameter x claims to be writeable, but refuseParam answers E_BADPARM, and that contradiction is
// an error. Parameter s is a string vector, which the check reports as not checked instead of
// trying it.
IFparm g_brokenInstanceRows[] = {
    {"x", 20001, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
    {"s", 20002, IF_STRINGVEC | PARAM_WRITEABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
};

int refuseParam(CKTcircuit*, int, IFvalue*, GENinstance*, IFvalue*) { return E_BADPARM; }
// Like the two model callbacks below, this reports success without touching the value, so the
// findings for this type come from its tables and from refuseParam.
int answerAsk(CKTcircuit*, GENinstance*, int, IFvalue*, IFvalue*) { return 0; }
int acceptModParam(CKTcircuit*, int, IFvalue*, GENmodel*, int) { return 0; }
int answerModAsk(CKTcircuit*, GENmodel*, int, IFvalue*, int) { return 0; }

TEST(DeviceCheck, FindingsOfABrokenType) {
    // Static, because the registry is handed the address of this descriptor and not a temporary
    // copy.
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
    // The sizes cover the common header plus 64 bytes of room for the type's own data.
    broken.DEVinstSize = sizeof(GENinstance) + 64;
    broken.DEVmodSize = sizeof(GENmodel) + 64;
    ASSERT_EQ(dev_RegisterLibraryDevice(&broken, 4711), 0);
    std::string out;
    EXPECT_TRUE(dev_CheckDevicesInto(true, out));
    // The slot is released before the expectations, using the number it was registered under, so
    // that a failure below can't leave the broken type to later tests.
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
    // An error withholds the closing verdict, while warnings alone leave it in place, as the
    // built-in types show.
    EXPECT_EQ(out.find("No errors found"), std::string::npos);
}

// A type whose callbacks answer as a device library's might: the value
// written to a bounded real, an illegal-value answer, and exceptions from
// every parameter callback.
double g_written = 0.0;
// The limits 2 and 6 give the test value (2 + 6) / 2 = 4. The order of rows matters: with a count
// of 1, throwingDevice exposes just this first, well-behaved row.
IFparm g_boundedModelRows[] = {
    {"bounded", 100, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 2.0, 6.0, "", nullptr},
    {"throwing", 101, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
    {"askthrows", 102, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
};
// The first row is again the one that doesn't throw, so a count of 1 leaves the throwing row out.
IFparm g_illegalInstanceRows[] = {
    {"illegal", 20001, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
    {"thrower", 20002, IF_REAL | PARAM_WRITEABLE | PARAM_READABLE, "PT_NONE", {.rValue = 0}, -1, 0, 0, "", nullptr},
};
// E_PARMVAL says the parameter exists but dislikes the value, which the check treats as a warning,
// unlike E_BADPARM.
int illegalParam(CKTcircuit*, int id, IFvalue*, GENinstance*, IFvalue*) {
    if (id == 20002) throw std::runtime_error("device failure");
    return E_PARMVAL;
}
// Id 102 is accepted here, so that its failure comes from the read in throwingModAsk.
int recordModParam(CKTcircuit*, int id, IFvalue* v, GENmodel*, int) {
    if (id == 101) throw std::runtime_error("device failure");
    if (id == 100) g_written = v->scalar.real;
    return 0;
}
// An int is thrown, not a std::exception, so a handler for the standard exception types alone
// would miss it.
int throwingModAsk(CKTcircuit*, GENmodel*, int id, IFvalue*, int) {
    if (id == 102) throw 7;
    return 0;
}

// Both tests share this one descriptor, and each call rewrites its row counts. A test must
// therefore free its registration before the next one asks for the other variant. Since the counts
// are set on every call, the tests can run in either order.
SPICEdev& throwingDevice(bool withThrowers) {
    static SPICEdev d;
    d.DEVpublic.name = "CheckThrowing";
    d.DEVpublic.numTerminals = 2;
    d.DEVpublic.numModelParms = withThrowers ? 3 : 1;
    d.DEVpublic.modelParms = g_boundedModelRows;
    d.DEVpublic.numInstanceParms = withThrowers ? 2 : 1;
    d.DEVpublic.instanceParms = g_illegalInstanceRows;
    d.DEVparam = illegalParam;
    d.DEVask = answerAsk;
    d.DEVmodParam = recordModParam;
    d.DEVmodAsk = throwingModAsk;
    d.DEVinstSize = sizeof(GENinstance) + 64;
    d.DEVmodSize = sizeof(GENmodel) + 64;
    return d;
}

TEST(DeviceCheck, BoundedRealGetsItsMidpointAndAnIllegalValueIsAWarning) {
    ASSERT_EQ(dev_RegisterLibraryDevice(&throwingDevice(false), 4712), 0);
    std::string out;
    // Reset first, so that the 4.0 expected below can only come from this run.
    g_written = 0.0;
    const bool error = dev_CheckDevicesInto(false, out);
    dev_FreeLibrarySlots(4712);
    EXPECT_FALSE(error) << out;
    EXPECT_DOUBLE_EQ(g_written, 4.0);
    EXPECT_NE(out.find("***Device warning***: Device CheckThrowing, instance parameter illegal: write failed with "
                       "error \"Parameter value is illegal.\" \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("No errors found in device consistency check\n"), std::string::npos) << out;
}

TEST(DeviceCheck, ExceptionsOfEveryParameterCallbackAreFindings) {
    ASSERT_EQ(dev_RegisterLibraryDevice(&throwingDevice(true), 4713), 0);
    std::string out;
    bool error = false;
    // If the check let an exception out, error would stay false and the test would still go on to
    // free its slot.
    EXPECT_NO_THROW(error = dev_CheckDevicesInto(false, out));
    dev_FreeLibrarySlots(4713);
    EXPECT_TRUE(error);
    // One finding for each throwing callback: the model write of id 101, the model read of id 102
    // and the instance write of id 20002.
    for (const char* finding :
         {"***Fatal device error***: Device CheckThrowing, model parameter throwing is marked as writeable but "
          "DEVmodParam threw an exception\n",
          "***Fatal device error***: Device CheckThrowing, model parameter askthrows is marked as readable but "
          "DEVmodAsk threw an exception\n",
          "***Fatal device error***: Device CheckThrowing, instance parameter thrower is marked as writeable but "
          "DEVparam threw an exception\n"})
        EXPECT_NE(out.find(finding), std::string::npos) << finding << "\n" << out;
    // The check went on with the other types.
    EXPECT_NE(out.find("Device Vsource, instance parameter pwlfile"), std::string::npos);
}

}  // namespace
