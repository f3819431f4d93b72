/*
 * These tests check the circuit query calls: static options, error texts, device currents and
 * terminal data. The fixture gives each test a new circuit holding one model and one instance of
 * the two-terminal value type; the three-terminal type is used for contrast. Expected names and
 * counts come from the static tables built in CircuitTestDevices.cpp, so a change to those tables
 * changes the answers here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktQueries.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"

namespace {

class CircuitQueries : public CktTestCircuit {
protected:
    void SetUp() override {
        CktTestCircuit::SetUp();
        // The base SetUp must run first, because it fills devs and creates the circuit these two
        // calls use.
        ckt_FindOrCreateModel(c, devs.value, &model, "rm", "", "", 0);
        ckt_CreateInstance(c, model, &inst, "R1", 0);
    }
    GENmodel* model = nullptr;
    GENinstance* inst = nullptr;
};

TEST_F(CircuitQueries, StaticOptions) {
    ParamValue v;
    ASSERT_EQ(ckt_AskStaticOption(c, 1, &v), 0);
    EXPECT_NEAR(v.scalar.real, 27.0, 1e-12);
    ASSERT_EQ(ckt_AskStaticOption(c, 0, &v), 0);
    EXPECT_DOUBLE_EQ(v.scalar.real, 27.0);
    ASSERT_EQ(ckt_AskStaticOption(c, 2, &v), 0);
    EXPECT_DOUBLE_EQ(v.scalar.real, 1e-12);
    ASSERT_EQ(ckt_AskStaticOption(c, 5, &v), 0);
    EXPECT_STREQ(v.scalar.text, "trap");
    c->statistics->totalIterations = 17;
    ASSERT_EQ(ckt_AskStaticOption(c, 7, &v), 0);
    EXPECT_EQ(v.scalar.integer, 17);
    ASSERT_EQ(ckt_AskStaticOption(c, 9, &v), 0);
    EXPECT_EQ(v.scalar.integer, c->nextNodeNumber);
    // An id without an answer gives -1 even when it lies between supported ones, as 6 does between
    // 5 and 7.
    for (int id : {6, 21, 23, -1}) EXPECT_EQ(ckt_AskStaticOption(c, id, &v), -1) << id;
}

TEST_F(CircuitQueries, ErrorMessages) {
    EXPECT_STREQ(ckt_GetErrorMessage(0), "Unknown");
    EXPECT_STREQ(ckt_GetErrorMessage(99999), "Unknown");
    EXPECT_STRNE(ckt_GetErrorMessage(E_BADPARM), "Unknown");
}

TEST_F(CircuitQueries, PinCurrentsAreFoundWithTheirSuffix) {
    IFcurrentInfo info{};
    int negated = 0;
    // The table holds "I", so the pin letter is taken off before matching: "Ip" gives "I" with
    // negated 0, and "in" gives "I" with negated 1. Case is ignored.
    EXPECT_EQ(ckt_FindDeviceCurrent(c, inst, "Ip", &info, &negated), 0);
    EXPECT_STREQ(info.currentName, "I");
    EXPECT_EQ(negated, 0);
    info = IFcurrentInfo{};
    // The "n" pin has the opposite sign, so without a place to report it the lookup finds nothing
    // rather than return a current with the wrong sign.
    EXPECT_EQ(ckt_FindDeviceCurrent(c, inst, "In", &info, nullptr), E_NOTFOUND);
    EXPECT_EQ(info.currentName, nullptr);
    EXPECT_EQ(ckt_FindDeviceCurrent(c, inst, "in", &info, &negated), 0);
    EXPECT_STREQ(info.currentName, "I");
    EXPECT_EQ(negated, 1);
    EXPECT_EQ(ckt_FindDeviceCurrent(c, inst, "I", &info, nullptr), E_NOTFOUND);  // a pin needs its suffix
    // "X" is not a pin current, so its bare name is enough.
    EXPECT_EQ(ckt_FindDeviceCurrent(c, inst, "x", &info, nullptr), 0);
    EXPECT_STREQ(info.currentName, "X");
    EXPECT_EQ(ckt_FindDeviceCurrent(c, nullptr, "x", &info, nullptr), E_BADPARM);
}

TEST_F(CircuitQueries, MissesAnswerNotFoundEvenWithoutCurrents) {
    IFcurrentInfo info{};
    GENinstance* hidden = nullptr;
    ckt_CreateHiddenInstance(c, model, &hidden, "H1");
    EXPECT_EQ(ckt_FindDeviceCurrent(c, hidden, "Ip", &info, nullptr), E_NOTFOUND);
    int count = 5;
    // The type of this instance has two currents, yet a hidden instance reports none, and the
    // incoming 5 is overwritten.
    EXPECT_EQ(ckt_GetDeviceCurrents(c, hidden, &count, nullptr), 0);
    EXPECT_EQ(count, 0);

    GENmodel* pm = nullptr;
    GENinstance* pi = nullptr;
    ckt_FindOrCreateModel(c, devs.plain, &pm, "pm", "", "", 0);
    ckt_CreateInstance(c, pm, &pi, "P1", 0);
    EXPECT_EQ(ckt_FindDeviceCurrent(c, pi, "Ip", &info, nullptr), E_NOTFOUND);
    EXPECT_EQ(info.currentName, nullptr);
}

TEST_F(CircuitQueries, DeviceCurrentsCopyUpToTheRoomGiven) {
    IFcurrentInfo rec[2] = {};
    // On entry count is the room in rec, on return the full number: room for 1 gives count 2, with
    // rec[1] left untouched.
    int count = 1;
    EXPECT_EQ(ckt_GetDeviceCurrents(c, inst, &count, rec), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(rec[0].currentName, "I");
    EXPECT_EQ(rec[1].currentName, nullptr);
    EXPECT_EQ(ckt_GetDeviceCurrents(c, inst, nullptr, rec), E_BADPARM);
}

TEST_F(CircuitQueries, Terminals) {
    // A type of -1 takes the type from the instance; with no instance either, the count is 0.
    EXPECT_EQ(ckt_GetTerminalCount(c, inst, -1), 2);
    EXPECT_EQ(ckt_GetTerminalCount(c, nullptr, devs.plain), 3);
    EXPECT_EQ(ckt_GetTerminalCount(c, nullptr, -1), 0);
    VoltInfo d{};
    ckt_GetTerminalInfo(c, inst, -1, 1, &d);
    EXPECT_STREQ(d.voltName, "n");
    EXPECT_EQ(d.voltText, nullptr);
    d.voltName = "junk";
    ckt_GetTerminalInfo(c, inst, -1, 2, &d);
    EXPECT_EQ(d.voltName, nullptr);  // beyond the terminals: cleared
    JString name, disc;
    ckt_GetTerminalName(c, nullptr, devs.plain, 2, name, disc);
    EXPECT_EQ(name, "s");
    EXPECT_EQ(disc, "");
    JString s;
    EXPECT_EQ(ckt_GetTerminalNameString(s, c, nullptr, devs.plain, 0), "d");
}

}  // namespace
