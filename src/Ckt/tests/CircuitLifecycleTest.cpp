/*
 * Tests the life of a circuit from creation to deletion: which circuit is current, the defaults,
 * the reset, job lookup, the device type list and the extension objects. Engine services are
 * replaced by small fakes that count calls or return a fixed answer, and hooks and probe objects
 * write events to global vectors that the tests compare in order. Because these vectors, the
 * counters and the installed services outlive a single test, each test clears what it reads and
 * puts back the services it replaced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Hooks.h"

namespace {

// ---------------------------------------------------------------------------
// "CktCreated" is run with 1 after construction and with no argument at the
// start of destruction.
std::vector<int> g_hookCalls;  // 1 for the argument 1, 0 for none
// Reads the argument during the call, as the pointer need not stay valid afterwards.
void onCktCreated(void* arg) { g_hookCalls.push_back(arg ? *static_cast<int*>(arg) : 0); }
// Registered for the whole test program, so circuits made by other tests are logged too; a test
// that reads the log has to clear it first.
AutoFunc g_hook("CktCreated", onCktCreated);

TEST(CircuitLifecycle, CurrentCircuitFollowsCreationAndDeletion) {
    // Counts are compared with the state found at the start, so circuits left by other code do not
    // matter.
    const int before = ckt_GetCircuitCount();
    CktCircuit* outer = ckt_GetCurrentCircuit();
    CktCircuit* a = nullptr;
    CktCircuit* b = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&a, "A", nullptr, 0), 0);
    ASSERT_EQ(ckt_NewCircuit(&b, "B", nullptr, 0), 0);
    EXPECT_EQ(ckt_GetCurrentCircuit(), b);
    EXPECT_EQ(ckt_GetCircuitCount(), before + 2);
    EXPECT_STREQ(b->titleText(), "B");

    // Deleting the current circuit makes the one created before it current; deleting the last of
    // the two brings back what was current at the start.
    ckt_DeleteCircuit(b);  // the current one
    EXPECT_EQ(ckt_GetCurrentCircuit(), a);
    ckt_DeleteCircuit(a);
    EXPECT_EQ(ckt_GetCurrentCircuit(), outer);
    EXPECT_EQ(ckt_GetCircuitCount(), before);
}

// The counterpart case: a circuit that is not current goes away, and the current one must not
// change.
TEST(CircuitLifecycle, DeletingAnOlderCircuitKeepsTheNewestCurrent) {
    CktCircuit* a = nullptr;
    CktCircuit* b = nullptr;
    ckt_NewCircuit(&a, "A", nullptr, 0);
    ckt_NewCircuit(&b, "B", nullptr, 0);
    ckt_DeleteCircuit(a);
    EXPECT_EQ(ckt_GetCurrentCircuit(), b);
    ckt_DeleteCircuit(b);
}

TEST(CircuitLifecycle, CktCreatedHookSeesConstructionThenDestruction) {
    g_hookCalls.clear();
    CktCircuit* a = nullptr;
    ckt_NewCircuit(&a, "A", nullptr, 0);
    ASSERT_EQ(g_hookCalls, std::vector<int>{1});
    ckt_DeleteCircuit(a);
    // The second entry is 0 because destruction runs the hook without an argument.
    EXPECT_EQ(g_hookCalls, (std::vector<int>{1, 0}));
}

TEST(CircuitLifecycle, NewCircuitDefaults) {
    CktCircuit* c = nullptr;
    // The owner is an arbitrary address that this test only compares. The null title is expected
    // to read back as an empty text.
    ckt_NewCircuit(&c, nullptr, reinterpret_cast<void*>(0x1234), 77);
    EXPECT_DOUBLE_EQ(c->temperature, 300.15);
    EXPECT_DOUBLE_EQ(c->sourceFactor, 1.0);
    EXPECT_EQ(c->integOrder, 1);
    EXPECT_EQ(c->nextNodeNumber, 1);
    EXPECT_EQ(c->sizeHint, 77);
    EXPECT_EQ(c->owner, reinterpret_cast<void*>(0x1234));
    EXPECT_STREQ(c->titleText(), "");
    EXPECT_EQ(c->deviceTypeCount, dev_GetDeviceCount());
    // Head pointers name the values inside the circuit's own option record.
    EXPECT_EQ(c->reltolRef, &c->options->reltol);
    EXPECT_EQ(c->tnomRef, &c->options->tnom);
    EXPECT_EQ(c->optionsAlias, c->options);
    EXPECT_DOUBLE_EQ(*c->reltolRef, 0.001);
    // 300.15 K is 27 degrees Celsius, the same value as the default circuit temperature above.
    EXPECT_DOUBLE_EQ(*c->tnomRef, 300.15);
    EXPECT_DOUBLE_EQ(c->gmin, c->options->gmin);
    EXPECT_DOUBLE_EQ(c->gmin, 1e-12);
    // The per-type arrays must have a slot for each registered device type, all empty in a new
    // circuit.
    for (int t = 0; t < c->deviceTypeCount; ++t) {
        EXPECT_EQ(c->models[t], nullptr);
        EXPECT_EQ(c->parkedModels[t], nullptr);
        EXPECT_EQ(c->typeData[t], nullptr);
    }
    EXPECT_EQ(c->statistics->perTypeBytes.count, c->deviceTypeCount);
    ckt_DeleteCircuit(c);
}

// Both circuits must point to the same list file record, and making the second must not replace
// the entries the first one set up.
TEST(CircuitLifecycle, ListFileRecordIsInitialisedOnce) {
    CktCircuit* a = nullptr;
    CktCircuit* b = nullptr;
    ckt_NewCircuit(&a, "A", nullptr, 0);
    CktListFile* rec = a->listFile;
    auto* entries = rec->entries;
    ckt_NewCircuit(&b, "B", nullptr, 0);
    EXPECT_EQ(b->listFile, rec);
    EXPECT_EQ(rec->entries, entries);
    EXPECT_EQ(rec->entryCapacity, 5);
    ckt_DeleteCircuit(b);
    ckt_DeleteCircuit(a);
}

// ---------------------------------------------------------------------------
// Reset, with a stand-in for the numerical engine's matrix.

int g_fakeSize = 0;
int g_fakeMatrixMade = 0;
int g_fakeMatrixDestroyed = 0;
// A marker address for comparisons; the fakes never look behind it.
SparseMatrix* const kFakeMatrix = reinterpret_cast<SparseMatrix*>(0x1000);
int fakeCreate(CktCircuit* c) {
    ++g_fakeMatrixMade;
    c->matrix = kFakeMatrix;
    return 0;
}
void fakeDestroy(CktCircuit* c) {
    ++g_fakeMatrixDestroyed;
    c->matrix = nullptr;
}
// Ignores the matrix, so a test chooses the number of equations through g_fakeSize alone.
int fakeSize(SparseMatrix*) { return g_fakeSize; }

// Gives each test a circuit whose vectors, states and run values all differ from their reset
// values, so that a value the reset forgets shows up.
class CircuitReset : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ckt_GetEngineServices();
        CktEngineServices s;
        s.createMatrix = fakeCreate;
        s.destroyMatrix = fakeDestroy;
        s.matrixSize = fakeSize;
        // Must come before ckt_NewCircuit, which already calls createMatrix. The counters are
        // cleared in between so that they cover this circuit only.
        ckt_SetEngineServices(s);
        g_fakeMatrixMade = g_fakeMatrixDestroyed = 0;
        ckt_NewCircuit(&c, "r", nullptr, 0);
        // Four entries go with a matrix size of 3: index 0 and the equations 1 to 3.
        for (int i = 0; i < 4; ++i) rhs[i] = rhsOld[i] = irhs[i] = spare[i] = 5.0L;
        for (double& s8 : state) s8 = 3.0;
        c->rhs = rhs;
        c->rhsOld = rhsOld;
        c->irhs = irhs;
        c->rhsSpare = spare;
        c->states[0] = state;
        // One less than the array holds, so the third state serves as a guard against clearing too
        // far.
        c->stateCount = 2;
        c->time = 1.0;
        c->timeStep = 0.5;
        c->mode = 0x20;
        c->nonConvergenceCount = 3;
        c->ptaActive = 1;
        c->sourceFactor = 0.5;
        c->integOrder = 2;
        c->integCoeffs[6] = 1.0;
        c->stepHistory[0] = 1.0;
    }
    void TearDown() override {
        // The vectors belong to the test, not to an extension object.
        c->rhs = c->rhsOld = c->irhs = c->rhsSpare = nullptr;
        c->states[0] = nullptr;
        ckt_DeleteCircuit(c);
        // Checked here for each test of the fixture: deletion must release the matrix exactly
        // once. The real services return only afterwards, as the deletion still needs the fake.
        EXPECT_EQ(g_fakeMatrixDestroyed, 1);
        ckt_SetEngineServices(saved_);
    }
    CktEngineServices saved_;
    CktCircuit* c = nullptr;
    rhsDouble rhs[4], rhsOld[4], irhs[4], spare[4];
    double state[3];
};

TEST_F(CircuitReset, CreationMakesTheMatrixLast) {
    // SetUp has made the circuit already; one creation must have asked for one matrix.
    EXPECT_EQ(g_fakeMatrixMade, 1);
    EXPECT_EQ(c->matrix, kFakeMatrix);
}

TEST_F(CircuitReset, MatrixWithEquationsZeroesVectorsAndStates) {
    g_fakeSize = 3;
    // Cleared first, so the check below proves that a reset with equations present does not raise
    // the VectorsMissing state.
    c->solverState = 0;
    ckt_ResetCircuit(c);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rhs[i], 0.0L);
        EXPECT_EQ(rhsOld[i], 0.0L);
        EXPECT_EQ(irhs[i], 0.0L);
        EXPECT_EQ(spare[i], 0.0L);
    }
    EXPECT_EQ(state[0], 0.0);
    EXPECT_EQ(state[1], 0.0);
    EXPECT_EQ(state[2], 3.0);  // beyond stateCount
    EXPECT_EQ(c->solverState, 0u);
    EXPECT_EQ(c->time, 0.0);
    EXPECT_EQ(c->timeStep, 0.0);
    EXPECT_EQ(c->mode, 0u);
    EXPECT_EQ(c->nonConvergenceCount, 0);
    EXPECT_EQ(c->ptaActive, 0);
    // The source factor and integration order go back to 1, as in a new circuit, not to zero like
    // the values around them.
    EXPECT_EQ(c->sourceFactor, 1.0);
    EXPECT_EQ(c->integOrder, 1);
    EXPECT_EQ(c->integCoeffs[6], 0.0);
    EXPECT_EQ(c->stepHistory[0], 0.0);
}

// Calls ckt_ResetSolution directly. With size 0 the vectors must keep their 5.0, and the solver
// state must report them as missing.
TEST_F(CircuitReset, MatrixWithoutEquationsLeavesVectorsAndSetsSolverState) {
    g_fakeSize = 0;
    ckt_ResetSolution(c);
    EXPECT_EQ(rhs[0], 5.0L);
    EXPECT_EQ(rhsOld[3], 5.0L);
    EXPECT_EQ(c->solverState, NumericState::VectorsMissing);
    EXPECT_EQ(state[0], 0.0);  // states are zeroed regardless of the matrix
}

// ---------------------------------------------------------------------------
// Jobs: the circuit reads a job's name through the engine services.

struct FakeJob {
    const char* name;
};
// Undoes the cast by which the tests pass a FakeJob off as a JOB.
const char* fakeJobName(JOB* j) { return reinterpret_cast<FakeJob*>(j)->name; }

TEST(CircuitJobs, FindJobByNameCurrentThenSweep) {
    CktEngineServices saved = ckt_GetEngineServices();
    CktEngineServices s = saved;
    s.jobName = fakeJobName;
    // The jobs are local variables, so the circuit must have no service with which to free them.
    s.freeJob = nullptr;
    ckt_SetEngineServices(s);
    FakeJob tran{"TRAN"}, sweep{"Step"};
    CktCircuit* c = nullptr;
    ckt_NewCircuit(&c, "j", nullptr, 0);
    // Starts as a non-null marker, so that the null seen after the failed search shows that the
    // function cleared it.
    JOB* out = reinterpret_cast<JOB*>(0x1);

    EXPECT_EQ(ckt_FindJob(c, &out, ""), E_NOTFOUND);  // no jobs at all
    EXPECT_EQ(out, nullptr);

    c->sweepJob = reinterpret_cast<JOB*>(&sweep);
    EXPECT_EQ(ckt_FindJob(c, &out, ""), E_NOTFOUND);  // empty name vs "Step"
    EXPECT_EQ(ckt_FindJob(c, &out, "step"), 0);
    EXPECT_EQ(out, reinterpret_cast<JOB*>(&sweep));

    c->currentJob = reinterpret_cast<JOB*>(&tran);
    // An empty name now finds the current job although that job is called "TRAN"; the sweep job
    // above was not found this way.
    EXPECT_EQ(ckt_FindJob(c, &out, ""), 0);
    EXPECT_EQ(out, reinterpret_cast<JOB*>(&tran));
    EXPECT_EQ(ckt_FindJob(c, &out, "tran"), 0);
    EXPECT_EQ(out, reinterpret_cast<JOB*>(&tran));
    // The current job does not match, so the search goes on to the sweep job, ignoring letter
    // case.
    EXPECT_EQ(ckt_FindJob(c, &out, "STEP"), 0);
    EXPECT_EQ(out, reinterpret_cast<JOB*>(&sweep));
    EXPECT_EQ(ckt_FindJob(c, &out, "ac"), E_NOTFOUND);

    c->currentJob = c->sweepJob = nullptr;  // not ours to free
    ckt_DeleteCircuit(c);
    ckt_SetEngineServices(saved);
}

// ---------------------------------------------------------------------------
// Branches and the device type list.

TEST_F(CktTestCircuit, FindBranchAsksOnlyTypesWithModels) {
    ct_Counters().branchAsked = 0;
    EXPECT_EQ(ckt_FindBranch(c, "R1"), 0);
    EXPECT_EQ(ct_Counters().branchAsked, 0);  // no CtValue model yet
    GENmodel* m = nullptr;
    GENinstance* i = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, devs.value, &m, "m", "", "", 0), 0);
    ASSERT_EQ(ckt_CreateInstance(c, m, &i, "R1", 0), 0);
    // The test device answers 42 for the branch of "R1"; an unknown name gives 0 even though the
    // type is now asked.
    EXPECT_EQ(ckt_FindBranch(c, "R1"), 42);
    EXPECT_EQ(ckt_FindBranch(c, "R2"), 0);
}

TEST_F(CktTestCircuit, DeviceTypeListRebuildListsTypesWithModelsInOrder) {
    GENmodel* m = nullptr;
    // The order of creation does not matter: the expected list is sorted by type index, which the
    // min and max below express.
    ckt_FindOrCreateModel(c, devs.bin, &m, "b", "", "", 0);
    ckt_FindOrCreateModel(c, devs.value, &m, "v", "", "", 0);
    EXPECT_EQ(c->deviceTypeList->valid, 0);
    c->deviceTypeList->rebuild(c);
    ASSERT_EQ(c->deviceTypeList->count, 2);
    EXPECT_EQ(c->deviceTypeList->types[0], std::min(devs.value, devs.bin));
    EXPECT_EQ(c->deviceTypeList->types[1], std::max(devs.value, devs.bin));
    // Set by hand so that the deletion has a valid list to invalidate. m holds the model "v" by
    // now, since the second creation overwrote it, so only the bin type remains.
    c->deviceTypeList->valid = 1;
    ckt_DeleteModel(c, m);
    EXPECT_EQ(c->deviceTypeList->valid, 0);
    c->deviceTypeList->rebuild(c);
    EXPECT_EQ(c->deviceTypeList->count, 1);
    EXPECT_EQ(c->deviceTypeList->types[0], devs.bin);
}

// ---------------------------------------------------------------------------
// Extension objects: reset, check and deletion visit the slots from the
// highest index down; the check stops at the first false.

std::vector<int> g_events;  // +index reset, 100+index check, -index-1 deleted

// The tag turns one template into separate classes, each with its own type index, object slot and
// answer.
template <int Tag>
class OrderProbe : public CktLocalData {
public:
    static constexpr const char* kClassName = "OrderProbe";
    static int typeIndex;
    static bool answer;
    // The offset of one keeps a deletion apart from a reset even for index 0, which is logged as
    // -1.
    ~OrderProbe() override { g_events.push_back(-typeIndex - 1); }
    void onCircuitReset() override { g_events.push_back(typeIndex); }
    bool checkBeforeRun(CktCircuit*, int) override {
        g_events.push_back(100 + typeIndex);
        return answer;
    }
};
template <int Tag>
int OrderProbe<Tag>::typeIndex = CktLocalData::allocateTypeIndex();
template <int Tag>
bool OrderProbe<Tag>::answer = true;
// Explicit instantiation makes sure both indices are allocated at program start, before a circuit
// sizes its slot array by their count.
template class OrderProbe<1>;
template class OrderProbe<2>;

TEST(CircuitLocalData, IndicesAreDenseAndSlotsCoverThem) {
    EXPECT_GE(OrderProbe<1>::typeIndex, 0);
    EXPECT_NE(OrderProbe<1>::typeIndex, OrderProbe<2>::typeIndex);
    EXPECT_LT(OrderProbe<2>::typeIndex, CktLocalData::typeIndexCount());
    CktCircuit* c = nullptr;
    ckt_NewCircuit(&c, "l", nullptr, 0);
    EXPECT_EQ(c->localDataCount, CktLocalData::typeIndexCount());
    ckt_DeleteCircuit(c);
}

TEST(CircuitLocalData, GetterCreatesOnceAndNamesTheObject) {
    CktCircuit* c = nullptr;
    ckt_NewCircuit(&c, "l", nullptr, 0);
    // Looking for an object must not create it; only the getter on the next line does.
    EXPECT_EQ(ckt_FindLocalData<OrderProbe<1>>(c), nullptr);
    auto* a = ckt_GetLocalData<OrderProbe<1>>(c);
    auto* b = ckt_GetLocalData<OrderProbe<2>>(c);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(static_cast<void*>(a), static_cast<void*>(b));
    EXPECT_EQ(ckt_GetLocalData<OrderProbe<1>>(c), a);
    EXPECT_STREQ(a->className, "OrderProbe");
    ckt_DeleteCircuit(c);
}

TEST(CircuitLocalData, HighestIndexFirstForResetCheckAndDelete) {
    CktCircuit* c = nullptr;
    ckt_NewCircuit(&c, "l", nullptr, 0);
    // Which probe has the higher index is not assumed, so the expected order is worked out from
    // the indices.
    const int lo = std::min(OrderProbe<1>::typeIndex, OrderProbe<2>::typeIndex);
    const int hi = std::max(OrderProbe<1>::typeIndex, OrderProbe<2>::typeIndex);
    ckt_GetLocalData<OrderProbe<1>>(c);
    ckt_GetLocalData<OrderProbe<2>>(c);

    g_events.clear();
    ckt_ResetCircuit(c);
    // Exact comparison of the whole log also shows that each probe was visited once.
    EXPECT_EQ(g_events, (std::vector<int>{hi, lo}));

    g_events.clear();
    EXPECT_TRUE(ckt_CheckLocalDataBeforeRun(c, 0));
    EXPECT_EQ(g_events, (std::vector<int>{100 + hi, 100 + lo}));

    // The higher slot refuses: the lower one is not asked.
    bool& hiAnswer = hi == OrderProbe<1>::typeIndex ? OrderProbe<1>::answer : OrderProbe<2>::answer;
    hiAnswer = false;
    g_events.clear();
    EXPECT_FALSE(ckt_CheckLocalDataBeforeRun(c, 1));
    EXPECT_EQ(g_events, (std::vector<int>{100 + hi}));
    hiAnswer = true;

    g_events.clear();
    ckt_DeleteCircuit(c);
    // With indices 3 and 5 the log would be {-6, -4}: the higher slot is deleted first.
    EXPECT_EQ(g_events, (std::vector<int>{-hi - 1, -lo - 1}));
}

// No probe is created in this circuit, so reset, check and deletion must all leave the log empty.
TEST(CircuitLocalData, EmptySlotsAreSkippedAndTheCheckAnswersTrue) {
    CktCircuit* c = nullptr;
    ckt_NewCircuit(&c, "l", nullptr, 0);
    g_events.clear();
    ckt_ResetCircuit(c);
    EXPECT_TRUE(ckt_CheckLocalDataBeforeRun(c, 0));
    ckt_DeleteCircuit(c);
    EXPECT_TRUE(g_events.empty());
}

}  // namespace
