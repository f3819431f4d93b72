// Convergence shunts: one device per used voltage node, states given back.
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "TestCircuit.h"
#include "analysis/ConvShunt.h"
#include "Ckt/DeviceRegistry.h"

namespace {
// The casts between GENinstance and Shunt work only while gen stays the first member. Nothing in
// this device's code writes pos and neg, yet the test reads equation numbers from them, so they
// keep their place and order behind gen.
struct Shunt {
    GENinstance gen;
    int32_t pos;
    int32_t neg;
    double value;
};

// Each instance takes two consecutive states, and the shared counter moves on by two. Two shunts
// therefore raise the circuit's state count by four, which is the amount the first test looks for
// and expects to see given back.
int shuntSetup(SparseMatrix*, GENmodel* models, CKTcircuit*, int* states) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* i = m->firstInstance; i; i = i->next) {
            i->firstState = *states;
            *states += 2;
        }
    return 0;
}

// Only id 10003 is accepted. Another id returns a nonzero code and leaves the instance as it was.
int shuntParam(CKTcircuit*, int id, IFvalue* value, GENinstance* inst, IFvalue*) {
    if (id != 10003) return 7;
    reinterpret_cast<Shunt*>(inst)->value = value->scalar.real;
    return 0;
}

int shuntType() {
    // The static initialiser runs once, so the device is registered on the first call and later
    // calls return the same index. The terminal array is static as well, because the descriptor
    // keeps a pointer to it after the lambda returns.
    static const int type = [] {
        static const char* terminals[] = {"p", "n"};
        auto* dev = new SPICEdev;
        dev->DEVpublic.name = "G2TestShunt";
        dev->DEVpublic.numTerminals = 2;
        dev->DEVpublic.terminalNames = terminals;
        dev->DEVsetup = shuntSetup;
        dev->DEVparam = shuntParam;
        dev->DEVinstSize = sizeof(Shunt);
        int index = -1;
        dev_RegisterDevice(dev, &index);
        return index;
    }();
    return type;
}

class ConvShunts : public CircuitFixture {
protected:
    void SetUp() override {
        shuntType();  // registered before the circuit is made
        CircuitFixture::SetUp();
    }
};
}  // namespace

TEST_F(ConvShunts, OneShuntPerVoltageNodeAndStatesComeBack) {
    vsource("V1", "a", "0", 1.0);
    resistor("R1", "a", "b", 1000.0);
    resistor("R2", "b", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    // The name is written in lower case although the type is registered as "G2TestShunt", so this
    // also checks that the lookup ignores case.
    ckt->options->ptaNodeDev = "g2testshunt";
    ckt->options->ptaNodeVal = 1e-10;
    // Taken after the set-up, so the difference further down counts the shunts' states alone.
    const int before = ckt->stateCount;
    num_AddShuntDevices(ckt);
    GENmodel* model = ckt->models[shuntType()];
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->name, "##nodeShuntModel");
    int count = 0;
    for (GENinstance* i = model->firstInstance; i; i = i->next, ++count) {
        const Shunt* s = reinterpret_cast<const Shunt*>(i);
        EXPECT_EQ(s->pos, 0);  // first terminal to ground
        // V1 brings a branch equation of its own. A shunt attached to that equation would match
        // neither a nor b here.
        EXPECT_TRUE(s->neg == eq("a") || s->neg == eq("b")) << s->neg;
        EXPECT_DOUBLE_EQ(s->value, 1e-10);
        EXPECT_EQ(std::string(i->name).rfind("G2TestShunt", 0), 0u);
    }
    EXPECT_EQ(count, 2);  // the branch equation gets none
    EXPECT_EQ(ckt->stateCount, before + 4);
    // Removal has to undo both effects: the model leaves the type's list and the state count
    // returns to its earlier value.
    num_RemoveShuntDevices(ckt);
    EXPECT_EQ(ckt->models[shuntType()], nullptr);
    EXPECT_EQ(ckt->stateCount, before);
}

// With a type name that matches no device, the call must leave the circuit alone. The list of the
// registered shunt type is checked to show that it is not used as a fallback.
TEST_F(ConvShunts, UnknownDeviceTypeAddsNothing) {
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    ckt->options->ptaNodeDev = "noSuchDevice";
    num_AddShuntDevices(ckt);
    EXPECT_EQ(ckt->models[shuntType()], nullptr);
}
