/*
 * Checks how a circuit's stages, queries and port bindings reach the registered external
 * simulators and how their answers are combined. The tests with fakes install them in slots 0 and
 * 1, create a ScopedCircuit, call ckt_ExtVud functions and compare the results and the shared call
 * log. Fakes have to be installed before the circuit is made, because the creation call hands out
 * the handle by which the later callbacks find their fake. The last test does the same work with a
 * library loaded from disk.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktErrors.h"
#include "Ckt/ExtSim.h"
#include "Ckt/tests/ScopedCircuit.h"

namespace {

// In-process co-simulators whose answers the tests choose. Each records
// the calls it received in one shared log, so order can be checked.
struct Fake {
    int id;
    const char* portTypes[2];
    ExtVudInterface iface{};
    // Returned by the creation, deletion, prepare, time check, output name and bind callbacks;
    // true means the simulator accepts.
    bool answer = true;
    double nextTime = 0;
    bool hasNext = false;
    unsigned char settled = 1;
    bool takesOutput = false;
    bool statistic = false;
    double statValue = 0;
    const char* text = nullptr;  // added to sinks
};

std::vector<std::string> g_log;
// Points to fakes on a test's stack. Tests declare them before the ScopedCircuit, so they are
// still alive when the circuit's destruction calls them.
Fake* g_fakes[kMaxExtSims] = {};

// Undoes the 1000 + N made at creation: handle 1001 finds g_fakes[1]. A cleared handle of 0 would
// index outside the array, so no callback that uses this may run after the handles are cleared.
Fake& fakeOf(ExtVudHandle h) { return *g_fakes[h - 1000]; }
void note(Fake& f, const char* what) { g_log.push_back(std::to_string(f.id) + ":" + what); }

// At creation there is no handle yet from which to find the fake, so each fake gets its own
// function with its index N compiled in.
template <int N>
struct Slots {
    static int created(ExtVudHandle* slot, CktCircuit*) {
        *slot = 1000 + N;
        note(*g_fakes[N], "created");
        return g_fakes[N]->answer;
    }
};

int deleted(ExtVudHandle h, CktCircuit*) {
    note(fakeOf(h), "deleted");
    return fakeOf(h).answer;
}
int prepareRun(ExtVudHandle h, CktCircuit*, unsigned char) {
    note(fakeOf(h), "prepareRun");
    return fakeOf(h).answer;
}
// Writes the flag even when it answers false, which lets a test show that the flag of a refusing
// simulator is ignored.
int checkTime(ExtVudHandle h, CktCircuit*, unsigned char* settled, double) {
    *settled = fakeOf(h).settled;
    return fakeOf(h).answer;
}
// Writes the time even when it reports no event, so the caller has to go by the return value and
// not by the time.
int nextTime(ExtVudHandle h, CktCircuit*, double* t) {
    *t = fakeOf(h).nextTime;
    return fakeOf(h).hasNext;
}
int advance(ExtVudHandle h, CktCircuit*, double) {
    note(fakeOf(h), "advance");
    return 1;
}
int outputNames(ExtVudHandle h, CktCircuit*, ExtVudTextSink* sink) {
    std::string a = std::to_string(fakeOf(h).id) + ".a", b = std::to_string(fakeOf(h).id) + ".b";
    // Both strings die when this function returns, so the sink must copy the text for the
    // collected list to stay valid.
    sink->add(sink, a.c_str());
    sink->add(sink, b.c_str());
    return fakeOf(h).answer;
}
int requestOutput(ExtVudHandle h, CktCircuit*, const char*, ExtVudOutputRequest*, unsigned char) {
    note(fakeOf(h), "request");
    return fakeOf(h).takesOutput;
}
// Leaves *v alone when it refuses, so a test can check that the caller's value survives.
int statistic(ExtVudHandle h, CktCircuit*, const char*, double* v) {
    note(fakeOf(h), "stat");
    if (fakeOf(h).statistic) *v = fakeOf(h).statValue;
    return fakeOf(h).statistic;
}
// The text goes to the sink whatever the answer is, and a null text adds nothing; this covers
// refusals with and without a reason.
int bind(ExtVudHandle h, GENinstance*, const char*, int, int, const char*, ExtVudTextSink* sink) {
    note(fakeOf(h), "bind");
    if (fakeOf(h).text) sink->add(sink, fakeOf(h).text);
    return fakeOf(h).answer;
}
int bridge(ExtVudHandle h, CktCircuit*, void*, int32_t* out) {
    *out += fakeOf(h).id;
    return 1;
}

// N selects both the g_fakes entry and the creation function, while id is only the label in the
// log. Installing 0 before 1 keeps N equal to the registration slot.
template <int N>
void install(Fake& f, int id) {
    f.id = id;
    g_fakes[N] = &f;
    f.iface.portTypeCount = 2;
    f.iface.portTypeNames = f.portTypes;
    f.iface.circuitCreated = Slots<N>::created;
    f.iface.circuitDeleted = deleted;
    f.iface.prepareRun = prepareRun;
    f.iface.checkTimePoint = checkTime;
    f.iface.getNextEventTime = nextTime;
    f.iface.advance = advance;
    f.iface.getOutputNames = outputNames;
    f.iface.requestOutput = requestOutput;
    f.iface.getStatistic = statistic;
    f.iface.bindPorts = bind;
    f.iface.getBridgeRequests = bridge;
    ASSERT_TRUE(ckt_RegisterExtVud(&f.iface));
}

class ExtSim : public ::testing::Test {
protected:
    void SetUp() override {
        ckt_ResetExtSimsForTest();
        g_log.clear();
    }
    // Runs after the test body's locals are destroyed. The registrations then refer to fakes that
    // no longer exist, so they must be dropped before another circuit is made.
    void TearDown() override { ckt_ResetExtSimsForTest(); }
};

// Outputs start with values unlike the expected ones (false, 7, "stale", "old"), so a function
// that returned without writing them would fail here.
TEST_F(ExtSim, WithNoCoSimulatorTheDefaultsHold) {
    ScopedCircuit c;
    bool settled = false;
    EXPECT_TRUE(ckt_ExtVudCheckTimePoint(c, &settled, 1e-9));
    EXPECT_TRUE(settled);
    double t = 0;
    int index = 7;
    EXPECT_FALSE(ckt_ExtVudNextEventTime(c, &t, &index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(t, DBL_MAX);
    EXPECT_TRUE(ckt_ExtVudPrepareRun(c, 0));
    EXPECT_TRUE(ckt_ExtVudBeginAnalysis(c, true, 3));
    // Succeeds because nobody is registered; once simulators are registered and all of them
    // refuse, the same request answers false.
    EXPECT_TRUE(ckt_ExtVudRequestOutput(c, JString("x"), nullptr, true));
    EXPECT_FALSE(ckt_ExtVudAdvance(c, 1.0, 0));
    EXPECT_FALSE(ckt_ExtVudGetStatistic(c, "numNodes", &t));
    JString reply("stale");
    EXPECT_FALSE(ckt_ExtVudExecuteCommand(nullptr, "anything", reply));
    EXPECT_EQ(reply, "");
    StringList names;
    names.prepend("old");
    EXPECT_TRUE(ckt_ExtVudGetCommandNames(names));
    EXPECT_EQ(names.count, 0);

    GENinstance inst{};
    inst.name = "A1";
    EXPECT_EQ(ckt_ExtVudFindPortType("d"), -1);
    EXPECT_FALSE(ckt_ExtVudBindPorts(c, &inst, "conn", 0, 0, "d"));
    EXPECT_EQ(errorsOf(c),
              std::vector<std::string>{"Instance 'A1': No simulator available to handle ports of type 'd'"});
}

TEST_F(ExtSim, StartUpWithoutTheLibraryRegistersNothingAndLoadsOnce) {
    StringList names;
    ckt_ExtVudPostInit(nullptr);  // no "XSpice" in the devices folder
    EXPECT_EQ(ckt_ExtVudCount(), 0);
    ckt_LoadExternalSimulators(names);
    EXPECT_EQ(names.count, 0);
    EXPECT_EQ(ckt_ExtVudCount(), 0);
}

TEST_F(ExtSim, HandlesAreGivenAtCreationPassedToStagesAndClearedAtDeletion) {
    Fake a, b;
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    SimulatorInstances* inst = ckt_GetSimulatorInstances(c);
    // Handles are stored by registration slot although creation runs in reverse: the simulator
    // created first gets 1001 in slot 1.
    EXPECT_EQ(inst->handles[0], 1000u);
    EXPECT_EQ(inst->handles[1], 1001u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"1:created", "0:created"}));  // last registered first
    g_log.clear();
    EXPECT_TRUE(ckt_ExtVudPrepareRun(c, 2));
    EXPECT_EQ(g_log, (std::vector<std::string>{"1:prepareRun", "0:prepareRun"}));
    g_log.clear();
    // This only tells the simulators. The circuit itself still exists, so inst can be read
    // afterwards.
    EXPECT_TRUE(ckt_ExtVudCircuitDeleted(c));
    EXPECT_EQ(g_log, (std::vector<std::string>{"1:deleted", "0:deleted"}));
    EXPECT_EQ(inst->handles[0], 0u);
    EXPECT_EQ(inst->handles[1], 0u);
    // The circuit's own teardown tells them again with the cleared handles;
    // nothing may call the fakes then.
    for (Fake* f : {&a, &b}) f->iface.circuitDeleted = nullptr;
}

// A refusal must not end a broadcast: b answers false first, yet a is still called, and the single
// false decides the result.
TEST_F(ExtSim, BroadcastsCallEveryCoSimulatorAndAnswerTheAnd) {
    Fake a, b;
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    g_log.clear();
    b.answer = false;  // the first one asked refuses
    EXPECT_FALSE(ckt_ExtVudPrepareRun(c, 0));
    EXPECT_EQ(g_log, (std::vector<std::string>{"1:prepareRun", "0:prepareRun"}));
    b.answer = true;
    EXPECT_TRUE(ckt_ExtVudPrepareRun(c, 0));
    // Had the caller's -5 been kept as the start, the total would be -5 + 1 + 0 = -4.
    int requests = -5;
    EXPECT_TRUE(ckt_ExtVudGetBridgeRequests(c, nullptr, &requests));
    EXPECT_EQ(requests, 1);  // starts from 0, each adds its id
}

TEST_F(ExtSim, TimeCheckCombinesSettledFlagsOfTheAcceptingOnes) {
    Fake a, b;
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    // The result is true only if both accept, while settled starts as true and is lowered only by
    // an accepting simulator. In the third case b refuses with flag 0, so the result is false but
    // settled stays true; in the second b accepts with 0, so the result is true and settled is
    // false.
    struct Case {
        bool answerA, answerB;
        unsigned char settledA, settledB;
        bool result, settled;
    } cases[] = {{true, true, 1, 1, true, true},    {true, true, 1, 0, true, false},  {true, false, 1, 0, false, true},
                 {false, false, 0, 0, false, true}, {false, true, 0, 1, false, true}, {true, true, 0, 0, true, false}};
    for (const Case& k : cases) {
        a.answer = k.answerA;
        b.answer = k.answerB;
        a.settled = k.settledA;
        b.settled = k.settledB;
        // Starting from the opposite of the expected value proves that the call writes it.
        bool settled = !k.settled;
        EXPECT_EQ(ckt_ExtVudCheckTimePoint(c, &settled, 0.5), k.result);
        EXPECT_EQ(settled, k.settled);
    }
    a.answer = b.answer = true;
}

TEST_F(ExtSim, NextEventTimeTakesTheEarliestAndOnTiesTheLaterRegistered) {
    Fake a, b;
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    double t = 0;
    int index = 9;
    a.hasNext = b.hasNext = true;
    a.nextTime = b.nextTime = 2e-6;
    EXPECT_TRUE(ckt_ExtVudNextEventTime(c, &t, &index));
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(t, 2e-6);
    a.nextTime = 1e-6;
    EXPECT_TRUE(ckt_ExtVudNextEventTime(c, &t, &index));
    EXPECT_EQ(index, 0);
    EXPECT_DOUBLE_EQ(t, 1e-6);
    // a still writes 1e-6, which is earlier than b's 2e-6; index 1 shows that a time given with a
    // false answer is not considered.
    a.hasNext = false;
    EXPECT_TRUE(ckt_ExtVudNextEventTime(c, &t, &index));
    EXPECT_EQ(index, 1);
    b.hasNext = false;
    EXPECT_FALSE(ckt_ExtVudNextEventTime(c, &t, &index));
    EXPECT_EQ(index, -1);

    g_log.clear();
    // -1 is the index reported when there is no event, and 2 is the first slot past the two fakes;
    // neither may reach a callback.
    EXPECT_FALSE(ckt_ExtVudAdvance(c, 1.0, -1));
    EXPECT_FALSE(ckt_ExtVudAdvance(c, 1.0, 2));
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(ckt_ExtVudAdvance(c, 1.0, 0));
    EXPECT_EQ(g_log, std::vector<std::string>{"0:advance"});
}

// Unlike a broadcast, a request goes on only after a refusal. When b takes the output, a is not
// asked at all.
TEST_F(ExtSim, FirstTakerStopsTheSearch) {
    Fake a, b;
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    g_log.clear();
    EXPECT_FALSE(ckt_ExtVudRequestOutput(c, JString("out"), nullptr, true));  // both refuse
    EXPECT_EQ(g_log, (std::vector<std::string>{"1:request", "0:request"}));
    g_log.clear();
    b.takesOutput = true;
    EXPECT_TRUE(ckt_ExtVudRequestOutput(c, JString("out"), nullptr, true));
    EXPECT_EQ(g_log, std::vector<std::string>{"1:request"});

    // b keeps refusing statistics, so the 42 has to come from a.
    a.statistic = true;
    a.statValue = 42;
    double v = -1;
    EXPECT_TRUE(ckt_ExtVudGetStatistic(c, "numInsts", &v));
    EXPECT_DOUBLE_EQ(v, 42);
    a.statistic = false;
    v = -1;
    EXPECT_FALSE(ckt_ExtVudGetStatistic(c, "numInsts", &v));
    EXPECT_DOUBLE_EQ(v, -1);  // untouched
}

TEST_F(ExtSim, CollectedTextsReplaceTheCallersListNewestFirst) {
    Fake a, b;
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    StringList out;
    out.prepend("stale");
    EXPECT_TRUE(ckt_ExtVudGetOutputNames(c, out));
    // b (asked first) adds 1.a, 1.b, then a adds 0.a, 0.b.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"0.b", "0.a", "1.b", "1.a"}));
}

TEST_F(ExtSim, PortTypesBindToTheDeclaringCoSimulatorWithoutRegardToCase) {
    Fake a, b;
    a.portTypes[0] = "analog_bus";
    a.portTypes[1] = "d";
    b.portTypes[0] = "real";
    b.portTypes[1] = "int";
    install<0>(a, 0);
    install<1>(b, 1);
    ScopedCircuit c;
    // The answer is the slot of the declaring simulator, not the position in its type list: "d" is
    // second in a's list but gives 0, "real" is first in b's list but gives 1.
    EXPECT_EQ(ckt_ExtVudFindPortType("D"), 0);
    EXPECT_EQ(ckt_ExtVudFindPortType("Real"), 1);
    // The whole name must match; a prefix match would have found "d" here.
    EXPECT_EQ(ckt_ExtVudFindPortType("digital"), -1);
    GENinstance inst{};
    inst.name = "U7";
    g_log.clear();
    EXPECT_TRUE(ckt_ExtVudBindPorts(c, &inst, "conn", 1, 2, "D"));
    // Only the owner of the type is called, although b was registered last and broadcasts reach it
    // first.
    EXPECT_EQ(g_log, std::vector<std::string>{"0:bind"});
    a.answer = false;
    a.text = "port 3 cannot be bound";
    EXPECT_FALSE(ckt_ExtVudBindPorts(c, &inst, "conn", 1, 2, "d"));
    b.answer = false;
    EXPECT_FALSE(ckt_ExtVudBindPorts(c, &inst, "conn", 1, 2, "int"));  // refusal without a text
    // One error per refusal and none for the bind that succeeded. A missing reason still leaves an
    // entry that names the instance.
    EXPECT_EQ(errorsOf(c), (std::vector<std::string>{"Instance 'U7': port 3 cannot be bound", "Instance 'U7': "}));
    a.answer = b.answer = true;
}

TEST_F(ExtSim, TwentyOneInterfacesAreNotRegistered) {
    // One more interface than the registry holds, so the last registration is refused and the
    // count stays at the limit. Their callbacks are all null.
    ExtVudInterface many[kMaxExtSims + 1] = {};
    for (int i = 0; i < kMaxExtSims; ++i) EXPECT_TRUE(ckt_RegisterExtVud(&many[i]));
    EXPECT_FALSE(ckt_RegisterExtVud(&many[kMaxExtSims]));
    EXPECT_EQ(ckt_ExtVudCount(), kMaxExtSims);
    ScopedCircuit c;  // empty slots count as accepting
    EXPECT_TRUE(ckt_ExtVudPrepareRun(c, 0));
}

// ---------------------------------------------------------------------------
// The test co-simulator library, built into the devices folder beside the
// test executable.

std::vector<std::string> g_registered;
void collectCommand(const char* name) { g_registered.emplace_back(name); }

// Fails the calling test if no simulator supplies the statistic, and then gives -1.
double statOf(CktCircuit* c, const char* name) {
    double v = -1;
    EXPECT_TRUE(ckt_ExtVudGetStatistic(c, name, &v)) << name;
    return v;
}

TEST_F(ExtSim, LibraryFromTheDevicesFolderRegistersAndReceivesTheStages) {
    g_registered.clear();
    // Commands are announced while the library loads, so the registrar has to be set before the
    // load.
    ckt_SetExtSimCommandRegistrar(collectCommand);
    ckt_LoadExtSimLibrary("halvern_extsim_test");
    ckt_SetExtSimCommandRegistrar(nullptr);
    ASSERT_EQ(ckt_ExtVudCount(), 1) << "halvern_extsim_test.so missing from bin/devices";
    EXPECT_EQ(g_registered, (std::vector<std::string>{"TestSimStatus", "TestSimEcho"}));

    StringList names;
    EXPECT_TRUE(ckt_ExtVudGetCommandNames(names));
    EXPECT_EQ(texts(names), (std::vector<std::string>{"TestSimStatus", "TestSimEcho"}));

    ScopedCircuit c;
    // The library's counters may include earlier circuits, so the checks use a lower bound or the
    // difference from a value read just before.
    double created = statOf(c, "created");
    EXPECT_GE(created, 1);
    ExtVudHandle handle = ckt_GetSimulatorInstances(c)->handles[0];
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(ckt_ExtVudPointAccepted(c, 2.5e-9));
    EXPECT_DOUBLE_EQ(statOf(c, "lastTime"), 2.5e-9);
    EXPECT_DOUBLE_EQ(statOf(c, "lastHandle"), static_cast<double>(handle));
    double prepared = statOf(c, "prepared");
    EXPECT_TRUE(ckt_ExtVudPrepareRun(c, 0));
    EXPECT_DOUBLE_EQ(statOf(c, "prepared"), prepared + 1);

    JString reply;
    EXPECT_TRUE(ckt_ExtVudExecuteCommand(c, "TestSimEcho hello", reply));
    // Builds "echo: hello handle=" followed by the number, which shows that the command received
    // this circuit's handle. Without a circuit the handle is 0.
    EXPECT_EQ(reply, (" hello handle=" + std::to_string(handle)).insert(0, "echo:").c_str());
    EXPECT_TRUE(ckt_ExtVudExecuteCommand(nullptr, "TestSimEcho x", reply));
    EXPECT_EQ(reply, "echo: x handle=0");
    // The reply still holds the previous echo at this point; an unknown command must empty it.
    EXPECT_FALSE(ckt_ExtVudExecuteCommand(c, "Unknown", reply));
    EXPECT_EQ(reply, "");

    GENinstance inst{};
    inst.name = "A1";
    EXPECT_TRUE(ckt_ExtVudBindPorts(c, &inst, "ok", 0, 0, "DIGITAL_BUS"));
    EXPECT_FALSE(ckt_ExtVudBindPorts(c, &inst, "bad", 0, 0, "d"));
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{"Instance 'A1': connection refused"});

    // Read before the circuit goes away. The count afterwards has to be asked through a second
    // circuit, because c can no longer be used.
    double deleted = statOf(c, "deleted");
    CktCircuit* raw = c.c;
    c.release();
    (void)raw;
    ScopedCircuit probe;
    EXPECT_DOUBLE_EQ(statOf(probe, "deleted"), deleted + 1);
}

}  // namespace
