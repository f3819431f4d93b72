// Code-model lines over two test devices: "CmPair" with two scalar
// connections (in, out) and "CmBus" with one array connection of at most
// four ports, which allows null and the event type "d".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Ckt/DeviceLibraryAbi.h"
#include "Ckt/ErrorCodes.h"
#include "Ri/RiModelTypes.h"
#include "RiTestSupport.h"

namespace {

// Runs parallel to kTypeNames: entry i of one belongs to entry i of the other, so 0 is "v", 1 is
// "vd" and 9 is "d". The connection rows pass both arrays with the length 3, so a new type must be
// added to both arrays and to that number.
const int32_t kTypes[] = {0, 1, 9};
const char* const kTypeNames[] = {"v", "vd", "d"};

CodeModelConnInfo g_pairRows[] = {
    {"in", "input", 0, 0, "v", 3, kTypes, kTypeNames, 0, 0, 0, 0, 0, 0},
    {"out", "output", 1, 0, "v", 3, kTypes, kTypeNames, 0, 0, 0, 0, 0, 0},
};
// The 4 is the upper bound on ports: the case with five nodes in brackets must be refused. The row
// also lets null stand for the connection, which the rows of "CmPair" do not.
CodeModelConnInfo g_busRows[] = {
    {"bus", "ports", 2, 0, "v", 3, kTypes, kTypeNames, 1, 1, 1, 1, 4, 1},
};

// The head must stay the first member. The host holds a GENinstance pointer to head.gen, and the
// callbacks below cast that pointer straight back to CmInstance.
struct CmInstance {
    CodeModelInstance head;
    double gain;
};

// The row gives the offset of gain inside CmInstance. setParam and askParam compare ids with the
// paramId stored in this row instead of a constant of their own, so the row and the two callbacks
// cannot drift apart.
IFparm g_rows[] = {
    {"gain", int32_t(offsetof(CmInstance, gain)), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE, "PT_NONE",
     {.rValue = 1.0}, -1, 0, 0, "gain", nullptr},
};

// Looks the count up through the model's type, which lets one create and free pair serve both
// devices: 2 for "CmPair", 1 for "CmBus".
int connectionCount(GENmodel* model) { return dev_GetDevice(model->typeIndex)->DEVpublic.numConnections; }

// Memory comes zeroed from calloc, so each connection starts with no ports and a null port array.
// freeInstance can therefore run on an instance whose connections were never filled, as after a
// line error.
int createInstance(CKTcircuit*, GENmodel* model, const char* name, GENinstance** out, int* size) {
    auto* inst = static_cast<CmInstance*>(std::calloc(1, sizeof(CmInstance)));
    inst->head.gen.model = model;
    inst->head.gen.name = name;
    inst->head.gen.multiplier = 1.0;
    inst->head.connections = static_cast<CodeModelConn*>(std::calloc(connectionCount(model), sizeof(CodeModelConn)));
    *out = &inst->head.gen;
    *size = sizeof(CmInstance);
    return 0;
}
// Frees from the inside out, because each level holds the pointers to the next: ports, port array,
// connection array, instance. The model must still exist at this point, since the number of
// connections is read through it.
void freeInstance(CKTcircuit*, GENinstance* gen) {
    auto* inst = reinterpret_cast<CmInstance*>(gen);
    const int n = connectionCount(gen->model);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < inst->head.connections[i].portCount; ++k) std::free(inst->head.connections[i].ports[k]);
        std::free(inst->head.connections[i].ports);
    }
    std::free(inst->head.connections);
    // Must come before the instance is freed, since the hostData pointer lives inside it.
    ckt_FreeInstanceHostData(gen->hostData);
    std::free(inst);
}
int setParam(CKTcircuit*, int id, IFvalue* v, GENinstance* gen, IFvalue*) {
    if (id != g_rows[0].paramId) return E_BADPARM;
    reinterpret_cast<CmInstance*>(gen)->gain = v->scalar.real;
    return 0;
}

int askParam(CKTcircuit*, GENinstance* gen, int id, IFvalue* v, IFvalue*) {
    if (id != g_rows[0].paramId) return E_BADPARM;
    // The kind tells the caller which member of the scalar union to read, so it is set together
    // with the value.
    v->kind = PV_KIND_REAL;
    v->scalar.real = reinterpret_cast<CmInstance*>(gen)->gain;
    return 0;
}

// Stores the row pointers without copying the rows, so the arrays handed in must live as long as
// the device. The globals above do.
SPICEdev makeDevice(const char* name, CodeModelConnInfo* rows, int count) {
    SPICEdev d;
    d.DEVpublic.name = name;
    d.DEVpublic.numConnections = count;
    d.DEVpublic.connections = rows;
    d.DEVpublic.numInstanceParms = 1;
    d.DEVpublic.instanceParms = g_rows;
    d.DEVparam = setParam;
    d.DEVask = askParam;
    d.DEVinstCreate = createInstance;
    d.DEVinstFree = freeInstance;
    d.DEVinstSize = sizeof(CmInstance);
    // Eight bytes more than the common port structure, so a port block may be larger than
    // sizeof(CodeModelPort). Ports are reached through an array of pointers and never by stepping
    // from one block to the next.
    d.DEVportSize = sizeof(CodeModelPort) + 8;
    return d;
}

SPICEdev g_pair = makeDevice("CmPair", g_pairRows, 2);
SPICEdev g_bus = makeDevice("CmBus", g_busRows, 1);
// Both devices are registered under this one key, so a single dev_FreeLibrarySlots call in the
// teardown releases the two of them.
constexpr int kKey = 4721;

class CodeModelLines : public ::testing::Test {
protected:
    // Runs once for the suite. The devices are registered first, because the model type entries
    // that follow refer to them by name.
    static void SetUpTestSuite() {
        ASSERT_EQ(dev_RegisterLibraryDevice(&g_pair, kKey), 0);
        ASSERT_EQ(dev_RegisterLibraryDevice(&g_bus, kKey), 0);
        for (auto [type, device] : {std::pair{"cmpair", "CmPair"}, std::pair{"cmbus", "CmBus"}}) {
            DeviceMapEntry e;
            e.typeName = type;
            e.deviceName = device;
            e.letter = 0;
            ASSERT_EQ(ri_RegisterModelType(e), 0);
        }
    }
    // Undoes the setup in reverse: the model types go while the devices they name are still
    // registered.
    static void TearDownTestSuite() {
        ri_RemoveDeviceModelTypes("CmPair");
        ri_RemoveDeviceModelTypes("CmBus");
        dev_FreeLibrarySlots(kKey);
    }

    // Wraps one code-model line in a complete deck. The first string is the title, "mp" is the
    // scalar-pair model and "mb" the bus model; an extra line goes in ahead of the tested one.
    static RiBuild line(const std::string& text, const char* extra = nullptr) {
        std::vector<std::string> lines = {"* code models", ".model mp cmpair", ".model mb cmbus"};
        if (extra) lines.push_back(extra);
        lines.push_back(text);
        lines.push_back(".op");
        lines.push_back(".end");
        return build(lines);
    }
    // Gives null when the deck has no such instance. The cast relies on the GENinstance being the
    // first member of CodeModelInstance.
    static CodeModelConn* connections(const RiBuild& b, const char* name) {
        GENinstance* inst = instanceOf(b, name);
        return inst ? reinterpret_cast<CodeModelInstance*>(inst)->connections : nullptr;
    }
    // A std::string must not be built from a null pointer, so an unknown node becomes "?" and
    // shows up as a plain mismatch in the test.
    static std::string nodeName(const RiBuild& b, int number) {
        const char* n = ckt_GetNodeName(b.deck->circuit(), number);
        return n ? n : "?";
    }
};

TEST_F(CodeModelLines, TwoScalarSingleEndedPortsAreGroundedAtTheirNegativeNode) {
    RiBuild b = line("A1 a b mp params: gain=3");
    ASSERT_TRUE(b.ok) << b.messages();
    CodeModelConn* c = connections(b, "A1");
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(c[i].portCount, 1);
        EXPECT_EQ(c[i].isNull, 0);
        EXPECT_EQ(c[i].ports[0]->type, 0);
        EXPECT_STREQ(c[i].ports[0]->typeName, "v");
        EXPECT_EQ(c[i].ports[0]->negNode, 0);
    }
    EXPECT_EQ(nodeName(b, c[0].ports[0]->posNode), "a");
    EXPECT_EQ(nodeName(b, c[1].ports[0]->posNode), "b");
    // No line of this deck names node 0, so the two grounds counted are the negative nodes of the
    // two single-ended ports.
    EXPECT_EQ(b.deck->groundCount, 2);
    EXPECT_DOUBLE_EQ(askInstance(b, "A1", "gain"), 3.0);
}

TEST_F(CodeModelLines, ArraysTypesAndInversion) {
    RiBuild b = line("A1 [ a b c ] mb");
    ASSERT_TRUE(b.ok) << b.messages();
    CodeModelConn* c = connections(b, "A1");
    ASSERT_EQ(c[0].portCount, 3);
    EXPECT_EQ(nodeName(b, c[0].ports[2]->posNode), "c");

    // "%vd" before the bracket makes every port differential.
    RiBuild d = line("A1 %vd [ a b c d ] mb", "R0 a 0 1k");
    ASSERT_TRUE(d.ok) << d.messages();
    c = connections(d, "A1");
    // A differential port takes two nodes, so four nodes make two ports: a against b, and c
    // against d.
    ASSERT_EQ(c[0].portCount, 2);
    EXPECT_EQ(c[0].ports[1]->type, 1);
    EXPECT_EQ(nodeName(d, c[0].ports[1]->posNode), "c");
    EXPECT_EQ(nodeName(d, c[0].ports[1]->negNode), "d");

    // One port of another type; a node word with brackets is one word.
    RiBuild e = line("A1 [ a %vd x[1] y ] mb");
    ASSERT_TRUE(e.ok) << e.messages();
    c = connections(e, "A1");
    // Three nodes give two ports here: "a" alone with the default type, then "%vd" takes x[1] and
    // y as one pair.
    ASSERT_EQ(c[0].portCount, 2);
    EXPECT_EQ(c[0].ports[0]->type, 0);
    EXPECT_EQ(c[0].ports[1]->type, 1);
    EXPECT_EQ(nodeName(e, c[0].ports[1]->posNode), "x[1]");

    // Null connections in any case, counted against the lower bound.
    RiBuild n = line("A1 NuLL mb");
    // The row allows null, so the complaint is not about null itself: a connection given as null
    // has no ports, which is below its minimum.
    EXPECT_NE(n.messages().find("Too few ports in connection"), std::string::npos) << n.messages();
    RiBuild m = line("A1 [ a #null ] mb");
    ASSERT_TRUE(m.ok) << m.messages();
    c = connections(m, "A1");
    // Inside the brackets a null is a port of its own: it counts towards portCount and is marked
    // by isNull.
    ASSERT_EQ(c[0].portCount, 2);
    EXPECT_EQ(c[0].ports[1]->isNull, 1);
}

TEST_F(CodeModelLines, ErrorsOfTheConnectionList) {
    struct Case {
        std::string line;
        const char* message;
    };
    // The model decides what is expected: "mp" wants two scalars and "mb" one array, so a bracket
    // is missing in one case and unexpected in another. In "%vd [ a ]" the differential port finds
    // its first node but not the second, hence the missing node identifier.
    const Case cases[] = {
        {"A1 [] mb", "Array connection must have at least one port"},
        {"A1 [ a [ b ] ] mb", "Unexpected '['. Arrays of arrays not allowed"},
        {"A1 [ a b mb", "Missing ']' in array connection"},
        {"A1 a mb", "Missing '['. An array connection was expected"},
        {"A1 [ a b c d e ] mb", "Too many ports in connection"},
        {"A1 ~a b mp", "Tilde not allowed on analog nodes"},
        {"A1 [ %q a ] mb", "Port type is invalid"},
        {"A1 %vd [ a ] mb", "Expected node identifier"},
        {"A1 [ a ] %", "Missing model name"},
        {"A1 a mp", "Missing connections on XSPICE device"},
        {"A1 [ a b mp", "Scalar connection expected, '[' found"},
        {"A1 ] b mp", "Unexpected ']'"},
        {"A1 null b mp", "NULL connection found where not allowed"},
        {"A1 [ % ] mb", "Invalid port type specifier"},
    };
    for (const Case& c : cases) {
        RiBuild b = line(c.line);
        EXPECT_FALSE(b.ok) << c.line;
        // Looks for the text anywhere in the messages, so a further message caused by the same
        // line does not fail the case.
        EXPECT_NE(b.messages().find(c.message), std::string::npos) << c.line << "\n" << b.messages();
    }
}

TEST_F(CodeModelLines, ParametersAreAppliedAfterAConnectionError) {
    RiBuild b = line("A1 [] mb params: gain=5");
    EXPECT_NE(b.messages().find("Array connection must have at least one port"), std::string::npos);
    // The instance must exist and hold the value from the line although its connection was
    // refused.
    EXPECT_DOUBLE_EQ(askInstance(b, "A1", "gain"), 5.0);
}

TEST_F(CodeModelLines, EventPortsNeedACoSimulator) {
    RiBuild b = line("A1 [ %d ~clk data ] mb");
    // The inverted "~clk" belongs to an event type here, unlike the tilde on an analog node in the
    // error list above.
    EXPECT_NE(b.messages().find("Instance 'A1': No simulator available to handle ports of type 'd'"),
              std::string::npos)
        << b.messages();
}

TEST_F(CodeModelLines, ArrayPortsInsideASubcircuitAreDistinctPins) {
    RiBuild b = build({"* pins", ".model mb cmbus", ".subckt two p q", "A1 [ p q ] mb", ".ends", "X1 a b two", ".op",
                       ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    const SignalRef* pp = b.deck->signals.find("X1#p");
    const SignalRef* qq = b.deck->signals.find("X1#q");
    ASSERT_TRUE(pp && qq);
    // Takes copies of the member lists; "a" holds the pins on p and "q" those on q.
    const std::vector<std::string> a = (*pp)->members, q = (*qq)->members;
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(q.size(), 1u);
    // Both ports belong to the one connection "bus", so the pin name needs the port index. Without
    // it p and q would list the same pin.
    EXPECT_EQ(a[0], "X1.A1#bus0");
    EXPECT_EQ(q[0], "X1.A1#bus1");
}

}  // namespace
