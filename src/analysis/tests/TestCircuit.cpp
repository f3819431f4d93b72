/*
 * Supplies minimal devices and a fixture that let the engine's set-up, load and solve steps run on
 * tiny circuits with results that can be worked out by hand. Each device's setup function stores
 * matrix element pointers in its instances, and its load function then adds into those elements on
 * every iteration, so setup has to come first. The fixture creates a circuit with ground as node
 * 0, adds instances by name, and reads solved voltages from the same rhsOld vector that the diode
 * linearises around.
 */
#include "TestCircuit.h"

#include <cmath>

#include "Ckt/CktErrors.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "analysis/CktSetup.h"
#include "analysis/EventLog.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OpSolver.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/StringList.h"

namespace {
const char* kTerminals[] = {"p", "n"};

// The casts rely on gen being the first member of TestTwoTerminal, so the list of generic
// instances can be walked as the larger type.
TestTwoTerminal* firstOf(GENmodel* m) { return reinterpret_cast<TestTwoTerminal*>(m->firstInstance); }
TestTwoTerminal* nextOf(TestTwoTerminal* i) { return reinterpret_cast<TestTwoTerminal*>(i->gen.next); }

// Expands to two nested loops: a return in the body leaves both, but a break leaves only the
// current model's instances.
#define FOR_EACH_INSTANCE(models, inst)              \
    for (GENmodel* m_ = (models); m_; m_ = m_->next) \
        for (TestTwoTerminal* inst = firstOf(m_); inst; inst = nextOf(inst))

int conductanceSetup(SparseMatrix*, GENmodel* models, CKTcircuit* c, int*) {
    CktCircuit* ckt = static_cast<CktCircuit*>(c);
    FOR_EACH_INSTANCE(models, in) {
        in->e[0] = num_GetMatrixElement(ckt, in->pos, in->pos);
        in->e[1] = num_GetMatrixElement(ckt, in->neg, in->neg);
        in->e[2] = num_GetMatrixElement(ckt, in->pos, in->neg);
        in->e[3] = num_GetMatrixElement(ckt, in->neg, in->pos);
    }
    return 0;
}

// Diagonal entries gain g and off-diagonal ones lose it, so each row sums to zero. A 2 ohm
// resistor adds 0.5 at (pos,pos) and (neg,neg) and -0.5 at the other two.
void stampConductance(TestTwoTerminal* in, long double g) {
    in->e[0]->real += g;
    in->e[1]->real += g;
    in->e[2]->real -= g;
    in->e[3]->real -= g;
}

int resistorLoad(GENmodel* models, CKTcircuit* c) {
    FOR_EACH_INSTANCE(models, in) {
        c->currentInstanceName = in->gen.name;
        stampConductance(in, 1.0L / in->value);
    }
    return 0;
}

int vsourceSetup(SparseMatrix*, GENmodel* models, CKTcircuit* c, int*) {
    CktCircuit* ckt = static_cast<CktCircuit*>(c);
    FOR_EACH_INSTANCE(models, in) {
        int32_t br = -1;
        // The source current is an extra unknown with its own row and column. Elements 0 and 1 put
        // that current into the node equations; elements 2 and 3 form the row v(pos) - v(neg) =
        // value.
        ckt_CreateInternalNode(ckt, in->gen.name, "p", nullptr, 0, &br);
        in->branch = br;
        in->e[0] = num_GetMatrixElement(ckt, in->pos, br);
        in->e[1] = num_GetMatrixElement(ckt, in->neg, br);
        in->e[2] = num_GetMatrixElement(ckt, br, in->pos);
        in->e[3] = num_GetMatrixElement(ckt, br, in->neg);
    }
    return 0;
}

int vsourceLoad(GENmodel* models, CKTcircuit* c) {
    FOR_EACH_INSTANCE(models, in) {
        in->e[0]->real += 1;
        in->e[1]->real -= 1;
        in->e[2]->real += 1;
        in->e[3]->real -= 1;
        // sourceFactor scales the source: a 5 V source at factor 0.2 asks for 1 V.
        c->rhs[in->branch] += in->value * c->sourceFactor;
    }
    return 0;
}

int vsourceFindBranch(CKTcircuit*, GENmodel* models, const char* name) {
    FOR_EACH_INSTANCE(models, in) if (std::string(in->gen.name) == name) return in->branch;
    // 0 means not found; it is the ground equation, so it cannot be a branch.
    return 0;
}

// Companion model of the exponential at the last solution: i = I0 + G (v - v0).
int diodeLoad(GENmodel* models, CKTcircuit* c) {
    FOR_EACH_INSTANCE(models, in) {
        c->currentInstanceName = in->gen.name;
        const double vd = static_cast<double>(c->rhsOld[in->pos] - c->rhsOld[in->neg]);
        const double ex = std::exp(vd / kTestVt);
        const double id = in->value * (ex - 1);
        const double gd = in->value * ex / kTestVt;
        stampConductance(in, gd);
        // The part of the current that the conductance does not cover goes to the right-hand side.
        // At vd = 0 the exponential is 1, so id and ieq are 0 and only gd = Is / Vt remains.
        const double ieq = id - gd * vd;
        c->rhs[in->pos] -= ieq;
        c->rhs[in->neg] += ieq;
    }
    return 0;
}

int diodeConvTest(GENmodel* models, CKTcircuit*, int) {
    // Counts the calls so a test can see that the engine asked; it raises no objection to
    // convergence itself.
    FOR_EACH_INSTANCE(models, in)++ in->convTestCalls;
    return 0;
}

SPICEdev* makeDevice(const char* name, DEVsetupFn setup, DEVloadFn load) {
    auto* dev = new SPICEdev;
    dev->DEVpublic.name = name;
    dev->DEVpublic.description = name;
    dev->DEVpublic.numTerminals = 2;
    dev->DEVpublic.terminalNames = kTerminals;
    dev->DEVsetup = setup;
    dev->DEVload = load;
    // The instance size covers the whole TestTwoTerminal, not just its generic head, so pos, neg,
    // value and the element pointers have room.
    dev->DEVinstSize = sizeof(TestTwoTerminal);
    dev->DEVmodSize = sizeof(GENmodel);
    return dev;
}

TestDeviceTypes registerTestDevices() {
    TestDeviceTypes t;
    dev_RegisterDevice(makeDevice("G2TestResistor", conductanceSetup, resistorLoad), &t.resistor);
    SPICEdev* v = makeDevice("G2TestVsource", vsourceSetup, vsourceLoad);
    v->DEVfindBranch = vsourceFindBranch;
    dev_RegisterDevice(v, &t.vsource);
    SPICEdev* d = makeDevice("G2TestDiode", conductanceSetup, diodeLoad);
    d->DEVconvTest = diodeConvTest;
    dev_RegisterDevice(d, &t.diode);
    SPICEdev* latch = makeDevice("G2TestLatch", conductanceSetup, resistorLoad);
    latch->DEVpublic.category = "SEMI;mos;latch";
    dev_RegisterDevice(latch, &t.latch);
    SPICEdev* oldLatch = makeDevice("G2TestOldLatch", conductanceSetup, resistorLoad);
    oldLatch->DEVpublic.category = "semi;MOS;oldlatch";
    dev_RegisterDevice(oldLatch, &t.oldLatch);
    return t;
}
}  // namespace

const TestDeviceTypes& testDeviceTypes() {
    // The function-local static registers the devices once per process, so later tests get the
    // same type numbers.
    static const TestDeviceTypes types = registerTestDevices();
    return types;
}

void CircuitFixture::SetUp() {
    testDeviceTypes();
    ASSERT_EQ(ckt_NewCircuit(&ckt, "test", nullptr, 10), 0);
    ASSERT_NE(ckt->matrix, nullptr);
    // The first node of a circuit is ground, as the reader makes it.
    CktNode* ground = nullptr;
    ASSERT_EQ(ckt_FindOrCreateNode(ckt, "0", nullptr, &ground), 0);
    ASSERT_EQ(ground->number, 0);
}

void CircuitFixture::TearDown() {
    if (ckt) ckt_DeleteCircuit(ckt);
    ckt = nullptr;
}

TestTwoTerminal* CircuitFixture::add(int type, const char* name, const char* pos, const char* neg, double value) {
    std::string modelName = std::string("model_") + dev_GetDevice(type)->DEVpublic.name;
    GENmodel* model = nullptr;
    int code = ckt_FindOrCreateModel(ckt, type, &model, modelName.c_str(), nullptr, nullptr, 0);
    // All instances of one type share a model, so from the second add onwards E_EXISTS is an
    // expected answer.
    EXPECT_TRUE(code == 0 || code == E_EXISTS) << code;
    GENinstance* inst = nullptr;
    EXPECT_EQ(ckt_CreateInstance(ckt, model, &inst, name, 0), 0);
    EXPECT_EQ(ckt_ConnectInstance(ckt, inst, {pos, neg}), 0);
    auto* t = reinterpret_cast<TestTwoTerminal*>(inst);
    t->value = value;
    return t;
}

int CircuitFixture::setup() {
    int code = num_DeviceSetupPass(ckt);
    // Precalculation runs only after a successful set-up pass; the first nonzero code is returned.
    if (code == 0) code = num_DevicePrecalc(ckt);
    return code;
}

int CircuitFixture::operatingPoint() {
    int code = setup();
    if (code) return code;
    ckt->analysisKind = AnalysisKindDcOp;  // the job runner copies the job's kind
    return num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
}

int CircuitFixture::eq(const char* node) {
    int32_t n = -1;
    EXPECT_EQ(ckt_FindNodeNumber(ckt, node, &n), 0) << node;
    return n;
}

double CircuitFixture::v(const char* node) { return static_cast<double>(ckt->rhsOld[eq(node)]); }

namespace {
std::vector<std::string> toVector(const StringList& list) {
    std::vector<std::string> out;
    for (const JString& s : list) out.push_back(s.str());
    return out;
}
}  // namespace

std::vector<std::string> CircuitFixture::events() {
    StringList list;
    ana_GetEventTexts(ckt, list);
    return toVector(list);
}

std::vector<std::string> CircuitFixture::errors() {
    StringList list;
    ckt_GetErrors(ckt, list);
    return toVector(list);
}

std::vector<std::string> CircuitFixture::warnings() {
    StringList list;
    ckt_GetWarnings(ckt, list);
    return toVector(list);
}

std::string readStream(FILE* f) {
    std::rewind(f);
    std::string text;
    // The int keeps EOF distinct from a byte of value 255, which a char could confuse.
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

std::string writtenBy(const std::function<void(FILE*)>& write) {
    FILE* f = std::tmpfile();
    write(f);
    // readStream rewinds first, which also makes the switch from writing to reading legal on the
    // same stream. Closing the temporary file removes it.
    std::string text = readStream(f);
    std::fclose(f);
    return text;
}
