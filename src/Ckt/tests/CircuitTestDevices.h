#pragma once
// Small device types registered for the circuit-core tests.

#include <cstddef>
#include <cstdint>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/DevDefs.h"

struct CktCircuit;

// "CtValue": two terminals, a "value" parameter and reals served by the
// host's offset store; given flags in a separate array.
struct CtValueInstance {
    GENinstance head;
    int32_t nodes[2];
    double value;
    double extra;
    double count;     // integer row, default written as a real
    double readOnly;  // readable only
};
struct CtValueModel {
    GENmodel head;
    double rsh;
    double tc1;
    double hidden;  // writeable but not readable
};

// "CtPlain": no "value" parameter, three terminals, declared instance size
// smaller than the record head.
// "CtFlags": given flags inside the instance record.
struct CtFlagsInstance {
    GENinstance head;
    int32_t nodes[2];
    double a;
    double b;
    uint8_t given[2];
};

// "CtBin": model switching by a width range; models carry [wmin, wmax].
struct CtBinInstance {
    GENinstance head;
    int32_t nodes[2];
    double w;
};
struct CtBinModel {
    GENmodel head;
    double wmin;
    double wmax;
};

struct CtDevices {
    int value = -1;
    int plain = -1;
    int flags = -1;
    int bin = -1;
};

// Registers the test types once; safe to call from every test.
const CtDevices& ct_RegisterTestDevices();

// Counters the test devices bump.
struct CtCounters {
    int typeDataCreate = 0;
    int typeDataFree = 0;
    int instanceChanged = 0;
    int modelFitsCalls = 0;
    int branchAsked = 0;
    // CtValue's DEVsetup: calls, the model list it was given and the links
    // that model had during the call.
    int setupCalls = 0;
    GENmodel* setupModels = nullptr;
    GENinstance* setupFirstInstance = nullptr;
    GENmodel* setupNext = nullptr;
    CKTdeviceInterface* setupCircuit = nullptr;
};
CtCounters& ct_Counters();

#include <gtest/gtest.h>

#include "Ckt/CktCircuit.h"

// A fresh circuit that knows the test device types.
class CktTestCircuit : public ::testing::Test {
protected:
    void SetUp() override {
        devs = ct_RegisterTestDevices();
        ASSERT_EQ(ckt_NewCircuit(&c, "test", nullptr, 0), 0);
    }
    void TearDown() override {
        if (c) ckt_DeleteCircuit(c);
        c = nullptr;
    }
    CktCircuit* c = nullptr;
    CtDevices devs;
};
