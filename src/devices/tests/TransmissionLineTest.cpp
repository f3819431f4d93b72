// The lossless transmission line's passes called one by one on a single
// line: its parameter rules, the load at a predictor iteration (quadratic
// interpolation of the history, held inputs when the history has two
// entries of one time), the accept pass (compaction, the minimum spacing,
// the breakpoint one delay after a slope change) and the truncation bound.
#include <cmath>
#include <string>
#include <vector>

#include "Ckt/CktMode.h"
#include "Ckt/CktOptions.h"
#include "DeviceTestCircuit.h"
#include "analysis/Breakpoints.h"
#include "analysis/Integration.h"
#include "devices/TransmissionLine.h"
#include "platform/brismol/Memory.h"

namespace {

class Tranline : public DeviceTestCircuit {
public:
    TraInstance* line = nullptr;

    // T1 between a/0 and b/0, with the parameters given, set up and at
    // temperature, with solution vectors.
    void make(const std::vector<std::pair<const char*, double>>& params) {
        GENinstance* inst = instance(model("Tranline", "tl"), "T1", {"a", "0", "b", "0"});
        ASSERT_NE(inst, nullptr);
        for (const auto& [keyword, value] : params) ASSERT_EQ(setParam(inst, keyword, value), 0) << keyword;
        line = reinterpret_cast<TraInstance*>(inst);
        ASSERT_EQ(setup("Tranline"), 0);
        ASSERT_EQ(temperature("Tranline"), 0);
        allocVectors();
    }
    SPICEdev* dev() { return dev_GetDevice(type("Tranline")); }
    void setHistory(const std::vector<TraHistoryEntry>& entries) {
        if (static_cast<int32_t>(entries.size()) > line->capacity + 1) {
            line->capacity = static_cast<int32_t>(entries.size()) - 1;
            line->history = static_cast<TraHistoryEntry*>(
                trealloc(line->history, sizeof(TraHistoryEntry) * static_cast<size_t>(line->capacity + 1)));
        }
        for (size_t k = 0; k < entries.size(); ++k) line->history[k] = entries[k];
        line->lastIndex = static_cast<int32_t>(entries.size()) - 1;
    }
    // The port waves of a solution: wave 1 leaves port 2, wave 2 port 1.
    void setWaves(double w1, double w2) {
        rhsOld.assign(rhsOld.size(), 0.0L);
        rhsOld[static_cast<size_t>(node("b"))] = w1;
        rhsOld[static_cast<size_t>(node("a"))] = w2;
    }
    int accept(double time) {
        ckt->time = time;
        return dev()->DEVaccept(ckt, models("Tranline"), 0);
    }
};

TEST_F(Tranline, TakesSlotTwentyOneAndTheLetterT) {
    EXPECT_EQ(type("Tranline"), 21);
    EXPECT_EQ(std::string(dev()->DEVpublic.description), "Lossless transmission line");
    EXPECT_EQ(dev()->DEVpublic.numTerminals, 4);
    EXPECT_EQ(dev()->DEVpublic.numInstanceParms, 19);
    const DeviceNaming* naming = dev_GetDeviceNaming(type("Tranline"));
    ASSERT_NE(naming, nullptr);
    EXPECT_EQ(naming->letter, 'T');
    ASSERT_EQ(naming->types.size(), 1u);
    EXPECT_EQ(std::string(naming->types[0].word), "$$tl");
}

// The rows' access: z0's other keywords are set only, the port currents
// asked only; the head's multiplier is hidden.
TEST_F(Tranline, RowsCarryTheirAccessUnitsAndDefaults) {
    struct Row {
        const char* keyword;
        int32_t flags;
        const char* unit;
        double def;
    };
    const Row rows[] = {
        {"z0", 0x83004, "PT_OHM", 50},      {"zo", 0x12004, "PT_OHM", 50},
        {"value", 0x12004, "PT_OHM", 50},   {"td", 0x83004, "PT_SECOND", 1e-9},
        {"f", 0x13004, "PT_HERTZ", 0},      {"nl", 0x13004, "PT_NONE", 0.25},
        {"v1", 0x3004, "PT_VOLT", 0},       {"i2", 0x3004, "PT_AMP", 0},
        {"rel", 0x13004, "PT_NONE", 1},     {"abs", 0x13004, "PT_NONE", 1},
        {"voltTol", 0x13004, "PT_VOLT", 0}, {"ip1", 0x1004, "PT_AMP", 0},
        {"in2", 0x1004, "PT_AMP", 0},       {"$multiplier", 0x213004, "PT_NONE", 1},
        {"m", 0x3004, "PT_NONE", 1},
    };
    for (const Row& r : rows) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(r.keyword, type("Tranline"), &p)) << r.keyword;
        EXPECT_EQ(p->dataType, r.flags) << r.keyword;
        EXPECT_EQ(std::string(p->unitName), r.unit) << r.keyword;
        EXPECT_EQ(p->defaultValue.rValue, r.def) << r.keyword;
    }
    // Three names of one value.
    IFparm *z0 = nullptr, *zo = nullptr, *value = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("z0", type("Tranline"), &z0));
    ASSERT_TRUE(dev_FindInstanceParam("zo", type("Tranline"), &zo));
    ASSERT_TRUE(dev_FindInstanceParam("value", type("Tranline"), &value));
    EXPECT_EQ(zo->paramId, z0->paramId);
    EXPECT_EQ(value->paramId, z0->paramId);
}

// What temperature makes of the parameters given.
TEST_F(Tranline, DelayImpedanceAndVoltageToleranceFollowTheirRules) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> params;
        double z0, td, voltTol;
    };
    const Case cases[] = {
        {"defaults", {}, 50, 1e-9, 1e-6},
        {"z0 = 0 is the default", {{"z0", 0}, {"td", 2e-9}}, 50, 2e-9, 1e-6},
        {"zo names z0", {{"zo", 75}}, 75, 1e-9, 1e-6},
        {"value names z0", {{"value", 93}}, 93, 1e-9, 1e-6},
        {"td from f and nl", {{"f", 10e6}, {"nl", 0.5}}, 50, 50e-9, 1e-6},
        {"nl defaults to a quarter wave", {{"f", 10e6}}, 50, 25e-9, 1e-6},
        {"td given wins over f and nl", {{"f", 10e6}, {"nl", 0.5}, {"td", 20e-9}}, 50, 20e-9, 1e-6},
        {"f = 0 gives no delay of its own", {{"f", 0}, {"nl", 0.5}}, 50, 1e-9, 1e-6},
        {"voltTol given", {{"voltTol", 1e-3}}, 50, 1e-9, 1e-3},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        make(c.params);
        ASSERT_NE(line, nullptr);
        EXPECT_DOUBLE_EQ(line->z0, c.z0) << c.what;
        EXPECT_DOUBLE_EQ(line->conductance, 1.0 / c.z0) << c.what;
        EXPECT_DOUBLE_EQ(line->td, c.td) << c.what;
        EXPECT_DOUBLE_EQ(line->voltTol, c.voltTol) << c.what;
    }
    // Without voltTol the option vntol of the circuit.
    TearDown();
    SetUp();
    ckt->options->vntol = 2e-5;
    make({});
    EXPECT_DOUBLE_EQ(line->voltTol, 2e-5);
}

// Waves quadratic in time are interpolated exactly at time - td, also past
// the newest entry (the step may be longer than the delay).
TEST_F(Tranline, PredictorInterpolatesTheWavesOfOneDelayEarlier) {
    make({{"td", 1e-9}, {"m", 2}});
    auto w1 = [](double t) { return 3.0 + 2e9 * t - 4e18 * t * t; };
    auto w2 = [](double t) { return -1.0 + 5e17 * t * t; };
    std::vector<TraHistoryEntry> h;
    for (double t : {-2e-9, -1e-9, 0.0, 0.3e-9, 0.7e-9, 1.2e-9}) h.push_back({t, w1(t), w2(t)});
    ckt->mode = CktMode::Tran | CktMode::InitPredict;
    for (double time : {1.1e-9, 1.45e-9, 1.9e-9, 2.5e-9}) {
        setHistory(h);
        ckt->time = time;
        rhs.assign(rhs.size(), 0.0L);
        ASSERT_EQ(load("Tranline"), 0);
        const double at = time - 1e-9;
        EXPECT_NEAR(line->input1, w1(at), 1e-12) << time;
        EXPECT_NEAR(line->input2, w2(at), 1e-12) << time;
        // The sources' rows carry m x input.
        EXPECT_NEAR(static_cast<double>(rhs[static_cast<size_t>(line->branch1)]), 2 * w1(at), 1e-12) << time;
        EXPECT_NEAR(static_cast<double>(rhs[static_cast<size_t>(line->branch2)]), 2 * w2(at), 1e-12) << time;
    }
}

// A zero delay puts the three start entries at one time: nothing to
// interpolate. The inputs keep their values and everything stays stamped,
// so the matrix is not left with empty source rows.
TEST_F(Tranline, TwoHistoryEntriesOfOneTimeKeepTheHeldInputsStamped) {
    make({{"td", 0}});
    setHistory({{0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
    line->input1 = 0.25;
    line->input2 = -0.75;
    ckt->mode = CktMode::Tran | CktMode::InitPredict;
    ckt->time = 1e-12;
    ASSERT_EQ(load("Tranline"), 0);
    EXPECT_EQ(line->input1, 0.25);
    EXPECT_EQ(line->input2, -0.75);
    const int a = node("a"), b = node("b"), i1 = line->intNode1, i2 = line->intNode2;
    const int br1 = line->branch1, br2 = line->branch2;
    EXPECT_DOUBLE_EQ(static_cast<double>(rhs[static_cast<size_t>(br1)]), 0.25);
    EXPECT_DOUBLE_EQ(static_cast<double>(rhs[static_cast<size_t>(br2)]), -0.75);
    // Port resistors and source rows as at any other iteration.
    EXPECT_DOUBLE_EQ(element(a, a), 1.0 / 50);
    EXPECT_DOUBLE_EQ(element(a, i1), -1.0 / 50);
    EXPECT_DOUBLE_EQ(element(br1, i1), 1.0);
    EXPECT_DOUBLE_EQ(element(i1, br1), 1.0);
    EXPECT_DOUBLE_EQ(element(b, b), 1.0 / 50);
    EXPECT_DOUBLE_EQ(element(br2, i2), 1.0);
    EXPECT_DOUBLE_EQ(element(i2, br2), 1.0);
    // A transient iteration couples nothing directly.
    EXPECT_EQ(element(br1, b), 0.0);
    EXPECT_EQ(element(br1, br2), 0.0);
}

TEST_F(Tranline, AcceptKeepsTwoEntriesBeforeTheDelayAndSkipsPointsCloserThanTheMinimumSpacing) {
    make({{"td", 1e-9}});
    ckt->options->tlMinBreak = 0.05e-9;
    for (double& h : ckt->stepHistory) h = 0.1e-9;
    setHistory({{-2e-9, 0, 0}, {-1e-9, 0, 0}, {0, 0, 0}});
    setWaves(0, 0);
    // Points every 0.1 ns up to 3 ns: the history spans time - td and two
    // entries before it, never the whole run.
    for (int k = 1; k <= 30; ++k) {
        ASSERT_EQ(accept(k * 0.1e-9), 0);
        const TraHistoryEntry* h = line->history;
        const double at = ckt->time - 1e-9;
        EXPECT_DOUBLE_EQ(h[line->lastIndex].time, ckt->time);
        if (at > 0) {
            EXPECT_LT(h[1].time, at) << k;
            EXPECT_GE(h[2].time, at - 1e-21) << k;
        }
        EXPECT_LE(line->lastIndex, 13) << k;
    }
    // 0.04 ns after the newest entry: not stored; 0.06 ns after it: stored.
    const double newest = line->history[line->lastIndex].time;
    ASSERT_EQ(accept(newest + 0.04e-9), 0);
    EXPECT_EQ(line->history[line->lastIndex].time, newest);
    ASSERT_EQ(accept(newest + 0.06e-9), 0);
    EXPECT_EQ(line->history[line->lastIndex].time, newest + 0.06e-9);
}

TEST_F(Tranline, ASlopeChangeOfAWavePutsABreakpointOneDelayAfterItsCorner) {
    make({{"td", 1e-9}, {"rel", 0.1}, {"abs", 0.1}});
    ckt->options->tlMinBreak = 1e-15;
    for (double& h : ckt->stepHistory) h = 0.1e-9;
    num_ClearBreakpoints(ckt);
    setHistory({{-2e-9, 0, 0}, {-1e-9, 0, 0}, {0, 0, 0}, {0.1e-9, 0, 0}});
    // A steady wave adds none.
    setWaves(0, 0);
    ASSERT_EQ(accept(0.2e-9), 0);
    EXPECT_GT(num_NextBreakpoint(ckt, 0, nullptr, nullptr), 1e300);
    // Wave 2 leaves the corner at 0.2 ns rising: a breakpoint at 1.2 ns.
    setWaves(0, 0.5);
    ASSERT_EQ(accept(0.3e-9), 0);
    EXPECT_DOUBLE_EQ(num_NextBreakpoint(ckt, 0, nullptr, nullptr), 1.2e-9);
    // With the default rel = 1 the same corner is not a change: the test
    // then sees only a slope that reverses.
    TearDown();
    SetUp();
    make({{"td", 1e-9}});
    ckt->options->tlMinBreak = 1e-15;
    for (double& h : ckt->stepHistory) h = 0.1e-9;
    setHistory({{-2e-9, 0, 0}, {-1e-9, 0, 0}, {0, 0, 0}, {0.1e-9, 0, 0}, {0.2e-9, 0, 0}});
    setWaves(0, 0.5);
    ASSERT_EQ(accept(0.3e-9), 0);
    EXPECT_GT(num_NextBreakpoint(ckt, 0, nullptr, nullptr), 1e300);
    setWaves(0, 0);
    ASSERT_EQ(accept(0.4e-9), 0);
    EXPECT_DOUBLE_EQ(num_NextBreakpoint(ckt, 0, nullptr, nullptr), 1.3e-9);
}

// The bound B = max(td + t(n) - time, td / 50) while a wave changes.
TEST_F(Tranline, TruncationHoldsTheStepToAboutOneDelayWhileAWaveChanges) {
    struct Case {
        const char* what;
        double wave2Now;  // the present wave 2; the history is flat at 0
        double time;      // the point being tried; newest entry at 1 ns
        double proposal;  // both proposals before the line
        double expected;
    };
    const Case cases[] = {
        {"steady", 0.0, 1.2e-9, 1e-6, 1e-6},
        {"changing", 0.5, 1.2e-9, 1e-6, 0.8e-9},
        {"past one delay: td / 50", 0.5, 2.5e-9, 1e-6, 1e-9 / 50},
        {"smaller proposals stay", 0.5, 1.2e-9, 0.1e-9, 0.1e-9},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        make({{"td", 1e-9}, {"rel", 0.1}});
        for (double& h : ckt->stepHistory) h = 0.1e-9;
        setHistory({{0.8e-9, 0, 0}, {0.9e-9, 0, 0}, {1e-9, 0, 0}});
        setWaves(0, c.wave2Now);
        ckt->time = c.time;
        TruncationContext context;
        context.firstProposal = context.secondProposal = c.proposal;
        ASSERT_EQ(dev()->DEVtrunc(models("Tranline"), ckt, num_TruncationSlotArgument(&context)), 0);
        EXPECT_DOUBLE_EQ(context.firstProposal, c.expected) << c.what;
        EXPECT_DOUBLE_EQ(context.secondProposal, c.expected) << c.what;
    }
}

}  // namespace
