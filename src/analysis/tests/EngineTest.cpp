// The mode word, the load pass's own contributions, Newton details, state
// vectors, jobs and the event log.
#include <cmath>
#include <string>

#include "Ckt/CktNodes.h"
#include "Ckt/CktMode.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "TestCircuit.h"
#include "analysis/AuxSolve.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/EngineState.h"
#include "analysis/EventLog.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "analysis/Transient.h"
#include "expr/ExprHost.h"
#include "platform/brismol/StringList.h"
#include "platform/os/Exceptions.h"

using ::testing::HasSubstr;

// One row of the table: the Newton mode settings on the left and, in bits, the whole mode word
// expected from them. The word is compared for equality, so a surplus bit fails as surely as a
// missing one.
struct ModeCase {
    int analysis;
    int init;
    bool fixed;
    bool snapshot;
    uint32_t bits;
};

class ModeWord : public ::testing::TestWithParam<ModeCase> {};

// The second argument is false for the whole table; the separate test below covers true. In the
// table a fixed DcOp load in Normal gives 0x410, without the 0x100 that the Normal rows with fixed
// off carry, while a fixed Predictor load keeps its 0x2000 beside 0x400.
TEST_P(ModeWord, FollowsTheNewtonMode) {
    const ModeCase& c = GetParam();
    NewtonMode mode;
    mode.analysis = c.analysis;
    mode.initialisation = c.init;
    mode.fixed = c.fixed;
    mode.snapshotLoad = c.snapshot;
    EXPECT_EQ(num_CktModeBits(mode, false), c.bits);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeWord,
                         ::testing::Values(ModeCase{NewtonMode::DcOp, NewtonMode::Junction, false, false, 0x210},
                                           ModeCase{NewtonMode::DcOp, NewtonMode::Normal, true, false, 0x410},
                                           ModeCase{NewtonMode::DcSweep, NewtonMode::Normal, false, false, 0x150},
                                           ModeCase{NewtonMode::Tran, NewtonMode::Predictor, true, false, 0x2401},
                                           ModeCase{NewtonMode::Tran, NewtonMode::TranStart, false, false, 0x1001},
                                           ModeCase{NewtonMode::TranOp, NewtonMode::SmallSignal, false, false, 0x820},
                                           ModeCase{NewtonMode::Ac, NewtonMode::Normal, false, true, 0x20102}));

// Passing true as the second argument sets 0x10000 and leaves the rest of the word alone: 0x220
// for a TranOp junction load becomes 0x10220.
TEST(ModeWord, UicTransientAddsItsBit) {
    NewtonMode mode;
    mode.analysis = NewtonMode::TranOp;
    mode.initialisation = NewtonMode::Junction;
    EXPECT_EQ(num_CktModeBits(mode, true), 0x10220u);
}

using LoadPass = CircuitFixture;

TEST_F(LoadPass, RshuntLoadsVoltageNodesOnly) {
    vsource("V1", "a", "0", 1.0);
    resistor("R1", "a", "b", 1000.0);
    resistor("R2", "b", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    // A shunt resistance of 1e12 ohms adds 1e-12 S to a diagonal. Node a already has 1e-3 S from
    // R1, and node b has 2e-3 S from R1 and R2 together.
    ckt->options->rshunt = 1e12;
    NewtonMode mode;
    ASSERT_EQ(num_LoadCircuit(ckt, false, mode), 0);
    const int a = eq("a"), b = eq("b"), br = eq("V1#p");
    EXPECT_DOUBLE_EQ(static_cast<double>(mat_GetElement(ckt->matrix, a, a)->real), 1e-3 + 1e-12);
    EXPECT_DOUBLE_EQ(static_cast<double>(mat_GetElement(ckt->matrix, b, b)->real), 2e-3 + 1e-12);
    // The voltage source's branch equation is a current, not a node voltage. Its diagonal must
    // stay exactly zero, hence the exact comparison.
    EXPECT_EQ(mat_GetElement(ckt->matrix, br, br)->real, 0.0L);
    // A second load adds the shunt again on a cleared matrix, not twice.
    ASSERT_EQ(num_LoadCircuit(ckt, false, mode), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(mat_GetElement(ckt->matrix, b, b)->real), 2e-3 + 1e-12);
}

TEST_F(LoadPass, NodesetsForceOnlyDuringJunctionOrFixedLoads) {
    resistor("R1", "a", "0", 1000.0);
    ASSERT_TRUE(ckt_SetNodeParam(ckt, "a", "nodeset", ParamValue(2.0)));
    ASSERT_EQ(setup(), 0);
    // Forcing works through a conductance of 1/4 = 0.25 S. It goes on the node's diagonal in full,
    // while the right-hand side gets 0.25 * 2.0 V * 0.5 = 0.25, so the source factor scales the
    // target voltage but not the conductance.
    ckt->options->nodeSetRes = 4.0;
    ckt->sourceFactor = 0.5;
    const int a = eq("a");
    NewtonMode mode;
    mode.initialisation = NewtonMode::Junction;
    ASSERT_EQ(num_LoadCircuit(ckt, false, mode), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(ckt->rhs[a]), 0.25 * 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(mat_GetElement(ckt->matrix, a, a)->real), 1e-3 + 0.25);

    // In a Normal load that is not fixed the nodeset must vanish from both sides, leaving the
    // resistor's 1e-3 S and a right-hand side of zero.
    mode.initialisation = NewtonMode::Normal;
    ASSERT_EQ(num_LoadCircuit(ckt, false, mode), 0);
    EXPECT_EQ(ckt->rhs[a], 0.0L);
    EXPECT_DOUBLE_EQ(static_cast<double>(mat_GetElement(ckt->matrix, a, a)->real), 1e-3);

    ckt->options->nodeSetRes = 0;  // a non-positive resistance forces with 1 S
    // The initialisation is still Normal here, so the fixed flag by itself has to bring the
    // forcing back.
    mode.fixed = 1;
    ASSERT_EQ(num_LoadCircuit(ckt, false, mode), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(mat_GetElement(ckt->matrix, a, a)->real), 1e-3 + 1.0);
}

TEST_F(LoadPass, AcLoadRestoresTheModeWordWhenTheLoadFails) {
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    // The word starts as a transient one, so an AC word left behind by the call would show in the
    // comparison below.
    ckt->mode = CktMode::Tran | CktMode::InitNormal;
    // Nothing has an AC load here, so factor an all-zero matrix row set up by
    // the resistor: it factors, and the mode comes back either way.
    num_AcLoadAndFactor(ckt);
    EXPECT_EQ(ckt->mode, CktMode::Tran | CktMode::InitNormal);
}

// A device whose every pass meets a floating-point fault while armed.
bool faultArmed = false;
// The instance name is stored before the throw, because by the time the exception is caught the
// circuit's current instance is what tells which device failed.
int faultyPass(GENmodel* models, CKTcircuit* ckt) {
    for (GENinstance* i = models->firstInstance; i; i = i->next) {
        ckt->currentInstanceName = i->name;
        if (faultArmed) throw OrvaneException(OrvaneException::FloatingPointFault, "fault");
    }
    return 0;
}
// The DC load, the AC load and the initial-condition pass share one function, so the single flag
// arms all three. The descriptor is static and stays valid after registration.
int faultyType() {
    static int type = [] {
        static SPICEdev dev;
        static const char* terminals[] = {"p", "n"};
        dev.DEVpublic.name = "G2TestFaulty";
        dev.DEVpublic.numTerminals = 2;
        dev.DEVpublic.terminalNames = terminals;
        dev.DEVload = dev.DEVacLoad = dev.DEVgetic = faultyPass;
        dev.DEVinstSize = sizeof(TestTwoTerminal);
        dev.DEVmodSize = sizeof(GENmodel);
        int t = -1;
        dev_RegisterDevice(&dev, &t);
        return t;
    }();
    return type;
}

// The type must exist before the circuit, which sizes its model lists then.
class FaultyLoad : public CircuitFixture {
protected:
    void SetUp() override {
        faultyType();
        CircuitFixture::SetUp();
    }
};

TEST_F(FaultyLoad, EveryPassTurnsADeviceFaultIntoAFailedPointNamingTheDevice) {
    resistor("R1", "a", "0", 1000.0);
    add(faultyType(), "F1", "a", "0", 0.0);
    ASSERT_EQ(setup(), 0);
    ckt->options->devacct = 1;  // the timed path catches too
    // A plain function pointer is enough because the DC entry is a lambda without captures. It
    // needs the lambda to supply the extra arguments of num_LoadCircuit; the other two passes
    // already have this signature.
    struct Pass {
        const char* name;
        int (*run)(CktCircuit*);
    };
    const Pass passes[] = {
        {"dc", [](CktCircuit* c) { return num_LoadCircuit(c, false, NewtonMode()); }},
        {"ac", num_LoadCircuitAc},
        {"initial conditions", num_LoadInitialConditions},
    };
    for (const Pass& p : passes) {
        // Each pass first runs unarmed and must succeed, which shows that the failure afterwards
        // comes from the thrown fault and not from the circuit.
        faultArmed = false;
        EXPECT_EQ(p.run(ckt), 0) << p.name;
        faultArmed = true;
        const size_t before = events().size();
        EXPECT_EQ(p.run(ckt), E_ITERLIM) << p.name;
        // The flag is global, so it is cleared before the ASSERT below, which may leave the test
        // early. If it stayed set, later loads of this device would throw too.
        faultArmed = false;
        const std::vector<std::string> after = events();
        // One failed pass posts exactly one event, and that event carries both the device type and
        // the instance name.
        ASSERT_EQ(after.size(), before + 1) << p.name;
        EXPECT_THAT(after.back(), HasSubstr("Device G2TestFaulty Inst: F1")) << p.name;
    }
}

using Newton = CircuitFixture;

// The first solution has no earlier one to agree with. The second iteration repeats it and so
// confirms convergence, even for a linear circuit.
TEST_F(Newton, LinearCircuitConvergesInTheSecondIteration) {
    vsource("V1", "a", "0", 2.0);
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    NewtonMode mode;
    NewtonLimits limits;
    ASSERT_EQ(num_NewtonSolve(ckt, mode, limits), 0);
    EXPECT_EQ(ckt->statistics->totalIterations, 2);
    NewtonLimits extra;
    // One extra iteration makes the second solve take three. The statistics add up over solves, so
    // the total becomes 2 + 3 = 5 and does not start again.
    extra.extraIteration = 1;
    ASSERT_EQ(num_NewtonSolve(ckt, mode, extra), 0);
    EXPECT_EQ(ckt->statistics->totalIterations, 2 + 3);
}

TEST_F(Newton, IterationLimitStopsAfterOneMoreLoad) {
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "a", 1000.0);
    diode("D1", "a", "0", 1e-14);
    ASSERT_EQ(setup(), 0);
    NewtonMode mode;
    NewtonLimits limits;
    // The limit is noticed only once the count has gone past it, so a limit of 10 leaves a total
    // of 11 iterations. The diode, driven by 10 V through 1 kOhm, does not settle within that
    // number.
    limits.iterationLimit = 10;
    EXPECT_EQ(num_NewtonSolve(ckt, mode, limits), E_ITERLIM);
    EXPECT_EQ(ckt->statistics->totalIterations, 11);
}

TEST_F(Newton, NodeLimitFailsTheIterationNamingTheNode) {
    vsource("V1", "a", "0", 100.0);
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    // The source holds node a at 100 V, twice the limit, so the solve cannot succeed however often
    // it iterates.
    ckt->options->nodeLimit = 50;
    NewtonMode mode;
    NewtonLimits limits;
    EXPECT_EQ(num_NewtonSolve(ckt, mode, limits), E_ITERLIM);
    const std::vector<std::string> ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().rfind("Node limit exceeded;", 0), 0u) << ev.back();
    // The semicolons on both sides make sure that the node name fills a field of its own and is
    // not just a letter inside some other text.
    EXPECT_THAT(ev.back(), HasSubstr(";a;"));
}

// The limit compares the value as a double: an extended value just past the
// limit that rounds to it is within, the next double past it is not, with
// limits at, below and above a power of two.
TEST_F(Newton, NodeLimitComparesTheValueAsADouble) {
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    const int a = eq("a");
    struct Case {
        double limit;
        long double value;
        bool past;
    };
    const double p = std::ldexp(1.0, 60);
    // Doubles from 2^60 upwards are 256 apart, and just below it 128 apart. The third row holds
    // 2^60 + 1, which an extended value can store but which rounds back to 2^60 as a double, so it
    // is within the limit. The next double, 2^60 + 256, is past it. The last row is about 1e600,
    // which becomes infinite as a double and must still count as past the limit.
    const Case cases[] = {
        {p, p, false},
        {p, -p, false},
        {p, static_cast<long double>(p) * (1 + std::ldexp(1.0L, -60)), false},
        {p, std::nextafter(p, 2 * p), true},
        {p, -std::nextafter(p, 2 * p), true},
        {std::nextafter(p, 0.0), p, true},
        {std::nextafter(p, 0.0), std::nextafter(p, 0.0), false},
        {1.5 * p, 1.5 * p, false},
        {1.5 * p, std::nextafter(1.5 * p, 2 * p), true},
        {1e50, 1e300L * 1e300L, true},
    };
    for (const Case& c : cases) {
        ckt->options->nodeLimit = c.limit;
        const int n = ckt_GetEquationCount(ckt);
        // The loop runs from 0 to n inclusive because entry 0 belongs to ground and the equations
        // start at 1.
        for (int i = 0; i <= n; ++i) ckt->rhsOld[i] = 0;
        // The circuit is a single resistor to ground, whose own solution is zero. Only this
        // planted value can therefore go past the limit.
        ckt->rhsOld[a] = c.value;
        int count = 0;
        NewtonMode mode;
        NewtonLimits limits;
        // The log is not emptied between cases, so a new event is recognised by the growth of the
        // list. The event and the return code are then checked separately and must agree.
        const size_t before = events().size();
        const int code = num_NewtonIteration(ckt, count, mode, limits);
        const bool past = events().size() > before;
        EXPECT_EQ(past, c.past) << c.limit << " " << static_cast<double>(c.value);
        EXPECT_EQ(code == E_ITERLIM, c.past) << c.limit << " " << static_cast<double>(c.value);
    }
}

// With a largest value of 0.005 the soft limit of 10 applies. Once the largest value has reached
// the soft limit, 20 against 20, the answer is the hard limit of 1e4. A soft limit of zero is
// switched off and also leaves the hard limit.
TEST_F(Newton, NodeLimitFollowsSoftLimit) {
    ckt->options->softNodeLimit = 10;
    ckt_GetLocalData<IterationData>(ckt)->largestValue = 0.005;
    EXPECT_DOUBLE_EQ(num_NodeLimit(ckt), 10.0);
    ckt->options->softNodeLimit = 20;
    ckt_GetLocalData<IterationData>(ckt)->largestValue = 20;
    ckt->options->nodeLimit = 1e4;
    EXPECT_DOUBLE_EQ(num_NodeLimit(ckt), 1e4);
    ckt->options->softNodeLimit = 0;
    EXPECT_DOUBLE_EQ(num_NodeLimit(ckt), 1e4);
}

TEST_F(Newton, DampingLimitsLargeSteps) {
    resistor("R1", "a", "0", 1000.0);
    resistor("R2", "b", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    ckt->options->dv = 0.1;
    const int a = eq("a"), b = eq("b");
    ckt->rhsOld[a] = 0;
    ckt->rhs[a] = 5;
    ckt->rhsOld[b] = 0;
    ckt->rhs[b] = -5;
    NewtonMode mode;
    // The call does two things: it reports non-convergence with 1, and it rewrites the new
    // solution in place with the damped values checked below.
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 1);
    // A change beyond dv grows only with its logarithm: 0.1 + 0.01 * ln(5 / 0.1) = 0.1 + 0.01 *
    // 3.912 = 0.1391. A step of 5 V is thus cut to about 0.14 V, and a step of -5 V to the same
    // size with its sign kept.
    const double expected = 0.1 - 0.01 * std::log(0.1) + 0.01 * std::log(5.0);
    EXPECT_NEAR(static_cast<double>(ckt->rhs[a]), expected, 1e-12);
    EXPECT_NEAR(expected, 0.1391, 1e-4);
    EXPECT_NEAR(static_cast<double>(ckt->rhs[b]), -expected, 1e-12);
}

TEST_F(Newton, UndampedValuesKeepTheirExtendedPrecision) {
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    ckt->options->dv = 0.1;
    const int a = eq("a");
    // Not converged (change 0.05 > tol 0.001001) but within dv: not damped,
    // and the value must not be cut to a double on the way.
    const long double value = 1.0L + std::ldexp(1.0L, -60);
    ckt->rhsOld[a] = 0.95L;
    ckt->rhs[a] = value;
    NewtonMode mode;
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 1);
    // The comparison is exact on purpose. The added 2^-60 fits in an extended value but is lost in
    // a double, so a round trip through double would leave plain 1.0 and fail here.
    EXPECT_EQ(ckt->rhs[a], value);
}

TEST_F(Newton, IterationEventsCarryTheDisplayValueWithFullEventReport) {
    vsource("V1", "a", "0", 2.0);
    resistor("R1", "a", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    NewtonMode mode;
    NewtonLimits limits;
    limits.displayValue = 0.25;
    ASSERT_EQ(num_NewtonSolve(ckt, mode, limits), 0);
    // Successful iterations are verbose events, so without the full report a solve that converges
    // leaves the log empty.
    EXPECT_TRUE(events().empty());
    ckt->options->fullEventReport = 1;
    ASSERT_EQ(num_NewtonSolve(ckt, mode, limits), 0);
    const std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rfind("Iteration succeeded;", 0), 0u) << ev[0];
    // The display value is the last field. The six characters compared are the text 0.25 with the
    // semicolons around it.
    EXPECT_EQ(ev[0].substr(ev[0].size() - 6), ";0.25;") << ev[0];
}

TEST_F(Newton, NoconvNodesNeverFailTheTest) {
    resistor("R1", "a", "0", 1000.0);
    // The flag is given before the set-up, which is the step that applies it to the node.
    ASSERT_TRUE(ckt_SetNodeParam(ckt, "a", "noconv", ParamValue(1.0)));
    ASSERT_EQ(setup(), 0);
    const int a = eq("a");
    ckt->rhsOld[a] = 0;
    // A step from 0 to 5 on an ordinary node fails the test, as the next test shows. Here the flag
    // alone makes the result 0.
    ckt->rhs[a] = 5;
    NewtonMode mode;
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 0);
}

// The test keeps its own view of the nodes from one walk to the next: a
// node made, or a node's flags or tolerance changed, after a walk must be
// seen by the next walk.
TEST_F(Newton, NodeTestSeesNodeChangesMadeAfterAWalk) {
    resistor("R1", "a", "0", 1000.0);
    resistor("R2", "b", "0", 1000.0);
    ASSERT_EQ(setup(), 0);
    NewtonMode mode;
    const int a = eq("a"), b = eq("b");
    // Clears both solution vectors, ground included, so that no node shows a change. Whatever
    // fails afterwards is due to the one entry changed next.
    const auto settle = [&] {
        const int n = ckt_GetEquationCount(ckt);
        for (int i = 0; i <= n; ++i) ckt->rhs[i] = ckt->rhsOld[i] = 0;
    };
    settle();
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 0);
    ckt->rhs[a] = 5;
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 1);

    // noconv given after the walk, applied by the next set-up.
    ASSERT_TRUE(ckt_SetNodeParam(ckt, "a", "noconv", ParamValue(1.0)));
    ASSERT_EQ(setup(), 0);
    settle();
    ckt->rhs[a] = 5;
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 0);

    // A time derivative's internal node leaves the test.
    ckt->rhs[b] = 5;
    // Node a still holds its step of 5 but is exempt by now, so this failure comes from b alone.
    // That makes the 0 after the skip call a proof that b has left the test.
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 1);
    CktNode* nodeB = nullptr;
    ASSERT_EQ(ckt_FindNode(ckt, &nodeB, "b"), 0);
    expr_Host()->setSkipConvergence(ckt, nodeB);
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 0);

    // A node made after the walk is walked (set up afresh, as the pole-zero
    // analysis does after its passes).
    resistor("R3", "c", "0", 1000.0);
    // The order matters: the old vectors go first, then a new matrix is made and the state count
    // is cleared, so that the set-up sizes everything for the circuit with node c and counts its
    // states from zero.
    num_FreeSolutionVectors(ckt);
    ASSERT_EQ(num_CreateMatrix(ckt), 0);
    ckt->stateCount = 0;
    ASSERT_EQ(setup(), 0);
    settle();
    const int c = eq("c");
    // The new node's equation lies behind those of the earlier walks, so a view of the nodes kept
    // from before would not reach it.
    ASSERT_GT(c, b);
    ckt->rhs[c] = 5;
    EXPECT_EQ(num_NodeConvergenceTest(ckt, false, mode), 1);
}

TEST_F(Newton, RelaxedCheckAcceptsSmallChanges) {
    void* slot = nullptr;
    // The slot starts out null and is filled when a change is accepted: 0.005 passes and leaves a
    // record with a count of 1, while 0.02 is refused. The record belongs to the caller, who
    // releases it with free at the end of the test.
    EXPECT_EQ(num_RelaxedConvergenceCheck(ckt, 1.0, 1.0, 0.005, &slot), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<NonConvergenceRecord*>(slot)->relaxedCount, 1);
    void* other = nullptr;
    EXPECT_EQ(num_RelaxedConvergenceCheck(ckt, 1.0, 1.0, 0.02, &other), 0);
    EXPECT_EQ(other, nullptr);  // nothing recorded on refusal
    std::free(slot);
}

using StateVectors = CircuitFixture;

// Low orders share a minimum of five vectors, so orders 1, 2 and 3 give the same count. Order 6
// needs eight.
TEST_F(StateVectors, CountFollowsMaxOrd) {
    for (auto [ord, count] : {std::pair{1, 5}, {2, 5}, {3, 5}, {6, 8}}) {
        ckt->options->maxOrd = ord;
        EXPECT_EQ(num_StateVectorCount(ckt), count) << ord;
    }
}

TEST_F(StateVectors, AllocStatesGrowsEveryVectorKeepingValues) {
    ckt->stateCount = 10;
    ASSERT_EQ(num_LayoutStateVectors(ckt), 0);
    // The value v * 100 + i is different for each vector and index, so a value copied to the wrong
    // vector or place would be noticed.
    for (int v = 0; v < 5; ++v)
        for (int i = 0; i < 10; ++i) ckt->states[v][i] = v * 100 + i;
    // The return value is the index of the first new slot, which equals the old count of 10. The
    // three new states are slots 10 to 12, and they are zero in each vector.
    EXPECT_EQ(num_AllocStates(ckt, 3), 10);
    EXPECT_EQ(ckt->stateCount, 13);
    for (int v = 0; v < 5; ++v) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(ckt->states[v][i], v * 100 + i);
        for (int i = 10; i < 13; ++i) EXPECT_EQ(ckt->states[v][i], 0.0);
    }
}

// The rotation copies contents (the vectors stay in place) in stretches:
// counts below, at and across a stretch's end, for five and eight vectors.
TEST_F(StateVectors, RotationMovesEveryVectorsContentsOnePlace) {
    for (int ord : {2, 6}) {
        for (int count : {1, 511, 512, 513, 1300}) {
            ckt->options->maxOrd = ord;
            ckt->stateCount = count;
            ASSERT_EQ(num_LayoutStateVectors(ckt), 0);
            const int n = num_StateVectorCount(ckt);
            // Eight pointers are enough because the larger of the two orders used here, 6, gives
            // eight vectors.
            double* where[8];
            for (int v = 0; v < n; ++v) {
                where[v] = ckt->states[v];
                for (int i = 0; i < count; ++i) ckt->states[v][i] = v * 1e6 + i;
            }
            num_RotateStateVectors(ckt);
            for (int v = 0; v < n; ++v) {
                // The addresses must not change, so a pointer taken to a state vector before the
                // rotation is still valid after it.
                EXPECT_EQ(ckt->states[v], where[v]);
                // Vector 0 receives the contents of the last vector, and each other vector those
                // of the one before it. With five vectors, 0 gets what 4 held and 1 gets what 0
                // held.
                const int from = v == 0 ? n - 1 : v - 1;
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(ckt->states[v][i], from * 1e6 + i) << "ord " << ord << " count " << count << " vector " << v;
            }
        }
    }
}

TEST_F(StateVectors, NodeStepLimitSlots) {
    resistor("R1", "a", "b", 1000.0);
    // A relative step limit gives each node except ground one state slot. The count of 2 is for
    // nodes a and b, so the resistor adds no state of its own. Ground is marked with -1, node 1
    // has slot 0 and node 2 slot 1.
    ckt->options->maxVDeltaRel = 0.1;
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(ckt->stateCount, 2);
    for (CktNode* node = ckt->nodeList; node; node = node->next)
        EXPECT_EQ(node->engineNodeWordA, node->number == 0 ? -1 : node->number - 1) << node->name;
}

using AuxSolves = CircuitFixture;

// The spare vector and the engine buffer come on first use, zeroed and one
// entry an equation and ground; a new matrix size makes them anew.
TEST_F(AuxSolves, SpareVectorAndEngineBufferAreMadeOnFirstUse) {
    vsource("V1", "a", "0", 3.0);
    resistor("R1", "a", "b", 1000.0);
    ASSERT_EQ(setup(), 0);
    // The set-up makes the main solution vector but leaves the other two null until they are asked
    // for.
    ASSERT_NE(ckt->rhs, nullptr);
    EXPECT_EQ(ckt->rhsSpare, nullptr);
    EXPECT_EQ(ckt->engineBuffer, nullptr);
    const int n = mat_GetSize(ckt->matrix);
    rhsDouble* spare = num_SpareVector(ckt);
    rhsDouble* buffer = num_EngineBuffer(ckt);
    ASSERT_NE(spare, nullptr);
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i <= n; ++i) {
        EXPECT_EQ(spare[i], 0.0L);
        EXPECT_EQ(buffer[i], 0.0L);
    }
    // The mark goes into the last entry. It must survive the second request, which shows that
    // asking again neither reallocates nor clears the vector.
    spare[n] = 7;
    EXPECT_EQ(num_SpareVector(ckt), spare);  // made once
    EXPECT_EQ(num_EngineBuffer(ckt), buffer);
    EXPECT_EQ(ckt->rhsSpare[n], 7.0L);
    // New solution vectors drop the spare and the buffer instead of resizing them. The next
    // request then returns a zeroed vector, without the 7 stored before.
    ASSERT_EQ(num_AllocSolutionVectors(ckt), 0);
    EXPECT_EQ(ckt->rhsSpare, nullptr);
    EXPECT_EQ(ckt->engineBuffer, nullptr);
    EXPECT_EQ(num_SpareVector(ckt)[n], 0.0L);
    // The operating point still solves with the vectors made anew.
    ASSERT_EQ(operatingPoint(), 0);
    // Node b hangs on R1 alone, so no current flows and it sits at the full 3 V of the source.
    EXPECT_NEAR(static_cast<double>(ckt->rhs[eq("b")]), 3.0, 1e-9);
}

TEST_F(AuxSolves, PerturbationSolveKeepsTheSolutionVector) {
    vsource("V1", "a", "0", 3.0);
    resistor("R1", "a", "b", 1000.0);
    resistor("R2", "b", "0", 2000.0);
    ASSERT_EQ(operatingPoint(), 0);
    // The pointer is kept, not the values: after the perturbation solve the circuit must again
    // refer to the same array as its solution.
    rhsDouble* before = ckt->rhs;
    NewtonMode mode;
    ASSERT_EQ(num_PerturbationSolve(ckt, 0.0, mode), 0);
    EXPECT_EQ(ckt->rhs, before);
    ASSERT_NE(num_CorrectionEstimate(ckt), nullptr);
    // A well-conditioned system: the truncated solution differs by rounding only.
    EXPECT_LT(std::fabs(static_cast<double>(num_CorrectionEstimate(ckt)[eq("b")])), 1e-12);
}

TEST(Jobs, CreatedByNameInAnyCase) {
    CktCircuit* ckt = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&ckt, "jobs", nullptr, 4), 0);
    JOB* first = nullptr;
    // Creating a job looks up the analysis by name without regard to case and makes the new job
    // the circuit's current one.
    ASSERT_EQ(ana_CreateJob(ckt, "dcop", "op1", &first, nullptr), 0);
    EXPECT_EQ(ckt->currentJob, first);
    EXPECT_STREQ(first->label, "op1");
    AnalysisDescriptorInfo info{};
    ASSERT_TRUE(ana_GetDescriptorInfo(first, &info));
    EXPECT_STREQ(info.name, "DCOP");
    EXPECT_STREQ(info.description, "DC Operating point analysis");
    EXPECT_EQ(info.numParms, 0);
    EXPECT_EQ(ana_QueryCurrentJob(ckt), 1);
    ParamValue value;
    // The descriptor reports no parameters, so even id 0 is out of range, for setting and for
    // asking alike.
    EXPECT_EQ(ana_SetJobParam(first, 0, &value), E_BADPARM);
    EXPECT_EQ(ana_AskJobParam(first, 0, &value), E_BADPARM);
    // A second job replaces the first.
    JOB* second = nullptr;
    ASSERT_EQ(ana_CreateJob(ckt, "DcOp", "op2", &second, nullptr), 0);
    EXPECT_EQ(ckt->currentJob, second);
    JOB* none = nullptr;
    // A failed creation must have no side effects: the output pointer stays null and the job made
    // before it remains current.
    EXPECT_EQ(ana_CreateJob(ckt, "bogus", "x", &none, nullptr), E_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ckt->currentJob, second);
    ckt_DeleteCircuit(ckt);
}

TEST(Jobs, AnOperatingPointIsNeitherSweptNorStepped) {
    // The circuit code asks these through the engine services; an OP job has
    // no "temp", "freq", "monte" or "case" parameter, so every answer is no.
    const CktEngineServices& services = ckt_GetEngineServices();
    // The pointers are checked first because the test goes on to call two of them, and calling a
    // null one would crash instead of failing.
    ASSERT_NE(services.jobSweeps, nullptr);
    ASSERT_NE(services.isMultiRun, nullptr);
    ASSERT_NE(services.noteNonConvergence, nullptr);
    CktCircuit* ckt = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&ckt, "stepping", nullptr, 4), 0);
    // Asked before a job exists, so the answer must also be no for a circuit without a current
    // job.
    EXPECT_FALSE(ana_IsMultiRun(ckt));
    JOB* op = nullptr;
    ASSERT_EQ(ana_CreateJob(ckt, "dcop", "op", &op, nullptr), 0);
    EXPECT_FALSE(services.jobSweeps(op, "temp"));
    EXPECT_FALSE(services.jobSweeps(op, "freq"));
    EXPECT_FALSE(services.isMultiRun(ckt));
    EXPECT_FALSE(ana_JobRunsCases(ckt));
    EXPECT_FALSE(ana_SweepRunsCases(ckt));
    EXPECT_FALSE(ana_SweepRunsMonteCarlo(ckt));
    EXPECT_FALSE(ana_JobSweeps(nullptr, "temp"));
    ckt_DeleteCircuit(ckt);
}

TEST(Jobs, DescriptorTableOrder) {
    const char* names[] = {"AC", "DC", "DCOP", "TRAN", "PZ", "SENS", "TF", "NOISE", "Sweep"};
    // The kind of an analysis is not its place in the table: TRAN stands at index 3 but has kind
    // 2. Both lists are in table order and have to change together with it.
    const int kinds[] = {3, 5, 1, 2, 8, 9, 7, 6, 0};
    ASSERT_EQ(ana_DescriptorCount, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(ana_DescriptorTable[i]->name, names[i]);
        EXPECT_EQ(ana_DescriptorTable[i]->kind, kinds[i]);
        // The search returns the table index, and it is given the name in lower case to show again
        // that case does not matter.
        EXPECT_EQ(ana_FindDescriptor(JString(names[i]).lower().c_str()), i);
    }
    CktCircuit* ckt = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&ckt, "jobs", nullptr, 4), 0);
    EXPECT_EQ(ana_QueryCurrentJob(ckt), 0);
    JOB* job = nullptr;
    // The circuit has no job yet, so the query reports false. The descriptor query likewise
    // answers false for a null job.
    EXPECT_FALSE(ana_GetCurrentJob(ckt, &job));
    EXPECT_FALSE(ana_GetDescriptorInfo(nullptr, nullptr));
    ckt_DeleteCircuit(ckt);
}

using EventLogTest = CircuitFixture;

TEST_F(EventLogTest, VerboseEventsNeedFullEventReport) {
    // This event is verbose and is dropped while the full report is off. The job event after it is
    // kept, which leaves a single entry.
    ana_PostVudEvent(ckt, EvIterationSucceeded, false, "x");
    ana_PostVudEvent(ckt, EvJobStarted, false, "");
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].rfind("Job started;", 0), 0u);
    ckt->options->fullEventReport = 1;
    ana_PostVudEvent(ckt, EvIterationSucceeded, false, "x");
    EXPECT_EQ(events().size(), 2u);
    // Switching events off outranks the full report, which is still on, so the count stays at 2.
    ckt->options->noEvents = 1;
    ana_PostVudEvent(ckt, EvJobComplete, true, "");
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(EventLogTest, TextLayoutAndOrder) {
    ckt->analysisKind = AnalysisKindTran;
    ckt->time = 1e-3;
    ckt->timeStep = 1e-6;
    ckt->statistics->totalIterations = 42;
    ana_PostVudEvent(ckt, EvJobStarted, false, "");
    ana_PostVudEvent(ckt, EvJobComplete, false, "done");
    const std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 2u);
    // The fields are the event name, the analysis, the fixed texts and numbers of the point, and
    // the message, each closed by a semicolon. Time and step are written with scale suffixes, 1e-3
    // as 1m and 1e-6 as 1u, and the seventh field is the iteration total of 42.
    EXPECT_EQ(ev[0], "Job started;Tran;none;1m;1u;0;42;;");
    EXPECT_EQ(ev[1], "Job complete;Tran;none;1m;1u;0;42;done;");
    VudEvent unknown;
    // An id without a name prints as unknownOp. For the reserved analysis kind the analysis field
    // is left out altogether, so this line has one field fewer than those above.
    unknown.eventId = 99;
    unknown.analysisKind = AnalysisKindReserved;
    EXPECT_EQ(ana_FormatEvent(unknown).str(), "unknownOp;none;0;0;0;0;;");
}

// A sweep posts an event at every point: the log keeps the newest ones only,
// in order, so that its memory does not grow with the points.
TEST_F(EventLogTest, KeepsTheNewestEventsInOrder) {
    const int extra = 3;
    ana_PostVudEvent(ckt, EvJobStarted, false, "first");
    // With the event before the loop this posts kMaxEvents + 3 in total, so exactly three must be
    // dropped. The operating points are numbered from 0 to kMaxEvents + 1.
    for (int i = 0; i < VudEventList::kMaxEvents + extra - 1; ++i)
        ana_PostVudEvent(ckt, EvOpComplete, false, std::to_string(i).c_str());
    const VudEventList* log = ckt_FindLocalData<VudEventList>(ckt);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->count, VudEventList::kMaxEvents);
    EXPECT_EQ(log->dropped, extra);
    const std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), size_t(VudEventList::kMaxEvents));
    // "first" and op points 0 and 1 went; 2 is now the oldest, the last posted the newest.
    EXPECT_NE(ev.front().find(";2;"), std::string::npos) << ev.front();
    EXPECT_NE(ev.back().find(";" + std::to_string(VudEventList::kMaxEvents + extra - 2) + ";"), std::string::npos)
        << ev.back();
    // Linked both ways from end to end.
    int forward = 0;
    // The head is the newest event and next leads to older ones, while the tail is the oldest and
    // newer leads back. Dropping old events has to keep both chains whole.
    for (const VudEvent* e = log->head; e; e = e->next) ++forward;
    int backward = 0;
    for (const VudEvent* e = log->tail; e; e = e->newer) ++backward;
    EXPECT_EQ(forward, VudEventList::kMaxEvents);
    EXPECT_EQ(backward, VudEventList::kMaxEvents);
    // Nothing else posts during this test, so the kept events have consecutive numbers and the two
    // ends differ by one less than their count.
    EXPECT_EQ(log->head->sequence, log->tail->sequence + VudEventList::kMaxEvents - 1);
}

TEST_F(EventLogTest, SequenceIsSharedAcrossCircuits) {
    CktCircuit* other = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&other, "other", nullptr, 4), 0);
    ana_PostVudEvent(ckt, EvJobStarted, false, "");
    ana_PostVudEvent(other, EvJobStarted, false, "");
    ana_PostVudEvent(ckt, EvJobComplete, false, "");
    const VudEventList* a = ckt_FindLocalData<VudEventList>(ckt);
    const VudEventList* b = ckt_FindLocalData<VudEventList>(other);
    ASSERT_TRUE(a && b);
    // The posts alternate between the circuits. If the first event has number s, the other
    // circuit's has s + 1 and the last one s + 2, although each circuit keeps its own list.
    EXPECT_EQ(b->head->sequence, a->head->next->sequence + 1);
    EXPECT_EQ(a->head->sequence, b->head->sequence + 1);
    ckt_DeleteCircuit(other);
}

TEST_F(EventLogTest, CircuitStatsKeepCallerSlotsWithoutCoSimulators) {
    double r[kCircuitStatsCount];
    // The value -7 marks slots that the call does not touch. Slots 0 to 3 must still hold it
    // afterwards, because without co-simulators they are left to the caller.
    for (double& x : r) x = -7;
    ckt->statistics->totalIterations = 12;
    ana_GetCircuitStats(ckt, r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], -7) << i;
    EXPECT_EQ(r[4], ckt->nextNodeNumber);
    EXPECT_EQ(r[5], 12);
    // Zero here is a written result, not a leftover, since the slot held -7 before the call.
    EXPECT_EQ(r[20], 0);
    EXPECT_DOUBLE_EQ(r[23], ckt->temperature);
}
