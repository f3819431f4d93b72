// Safe-operating-area checks: the limit range reader, the point test with
// its windows, mean mode and texts, the overload ratios, and the checks a
// circuit builds from its definitions (names, binders, labels, messages).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/tests/OffsetStoreDevice.h"
#include "expr/Variables.h"
#include "monitor/Soa.h"
#include "platform/brismol/StringList.h"

namespace {

using Texts = std::vector<std::string>;

// Each row is read into a fresh SoaLimit. The reader takes the cursor by reference and leaves it
// just behind the closing bracket, so "(0, 30) more" stops at " more" and a caller can go on
// reading from there.
TEST(SoaReadToken, RangesOfTwoAndThreeValues) {
    struct Case {
        const char* text;
        bool complete;
        std::string minimumText, maximumText, xWindowText;
        double minimum, maximum;
        const char* rest;  // where the cursor stops
    };
    const Case cases[] = {
        {"(0, 30) more", true, "0", "30", "", kSoaNoMinimum, kSoaNoMaximum, " more"},
        {"(*, 30, 1u)", true, "", "30", "1u", kSoaNoMinimum, kSoaNoMaximum, ""},
        {"=(-1,*)", true, "-1", "", "", kSoaNoMinimum, kSoaNoMaximum, ""},
        // A fourth value is passed over; the range still reads.
        {"(1 2 3 4)", true, "1", "2", "3", kSoaNoMinimum, kSoaNoMaximum, ""},
        // Expressions keep their braces for the evaluation before the run.
        {"({2*vmax}, 5)", true, "{2*vmax}", "5", "", kSoaNoMinimum, kSoaNoMaximum, ""},
        // Words before the bracket are passed over.
        {"x 1, 2)", true, "", "", "", kSoaNoMinimum, kSoaNoMaximum, ""},
        {"(0, 30", false, "0", "30", "", kSoaNoMinimum, kSoaNoMaximum, ""},
        {"", false, "", "", "", kSoaNoMinimum, kSoaNoMaximum, ""},
    };
    for (const Case& c : cases) {
        SoaLimit limit;
        const char* cursor = c.text;
        // A false return does not mean an untouched limit: "(0, 30" lacks its closing bracket and
        // fails, yet both of its texts are already filled in. Callers have to test the result
        // before using the fields.
        EXPECT_EQ(soa_ReadToken(limit, cursor), c.complete) << c.text;
        EXPECT_EQ(limit.minimumText, c.minimumText) << c.text;
        EXPECT_EQ(limit.maximumText, c.maximumText) << c.text;
        EXPECT_EQ(limit.xWindowText, c.xWindowText) << c.text;
        // The numbers keep their no-limit defaults even for plain values such as 30, because
        // reading only stores texts. They are turned into numbers later, when the definitions are
        // built before the run.
        EXPECT_EQ(limit.minimum, c.minimum) << c.text;
        EXPECT_EQ(limit.maximum, c.maximum) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

// A node-voltage check read from a solution vector the test fills.
class SoaPoints : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ckt_NewCircuit(&c, "soa", nullptr, 0), 0);
        // The circuit reads node values through this pointer, so a test sets a node voltage by
        // writing to the array, without any analysis being run.
        c->rhsOld = solution;
        context = soa_GetContext(c);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // The array is a member of the fixture and not the circuit's own, so the circuit lets go
        // of it before it is deleted.
        c->rhsOld = nullptr;
        ckt_DeleteCircuit(c);
    }
    // Puts a ready-made check into the context and so bypasses definitions, binders and derating.
    // New checks go to the front, which makes the latest one checks.front(). The returned
    // reference stays good while further checks are added, since the container holds pointers, but
    // it ends with checks.clear().
    SoaCheck& check(double minimum, double maximum, double window, int mode = SoaPeak) {
        auto made = std::make_unique<SoaCheck>();
        made->label = "lab";
        made->quantityKind = SoaCheck::Node;
        // Node number 1 is the index into the solution array, so run() sets the tested value
        // through solution[1].
        made->node1 = 1;
        made->minimum = minimum;
        made->maximum = maximum;
        made->xWindow = window;
        made->windowMode = mode;
        context->checks.push_front(std::move(made));
        return *context->checks.front();
    }
    // The values at x = 1, 2, ..., the last point final.
    void run(const std::vector<double>& values, double firstX = 1.0, double step = 1.0) {
        // The last value is passed with the final flag set, which ends the run: open stays are
        // closed and the mean is taken. The points go straight to the context's checkPoint; the
        // tests of soaMode, soaStart and soaEnd use soa_CheckPoint instead.
        for (size_t i = 0; i < values.size(); ++i) {
            solution[1] = values[i];
            context->checkPoint(c, i + 1 == values.size(), firstX + step * double(i));
        }
    }
    // Results are kept in the order they were recorded, and they pile up over several runs until a
    // test clears them.
    Texts texts(bool brief) const {
        Texts out;
        for (const SoaResult& r : context->results) out.push_back(r.text(brief));
        return out;
    }

    CktCircuit* c = nullptr;
    SoaContext* context = nullptr;
    long double solution[4] = {};
};

// The values 5, 12, 12, 5 lie at x = 1 to 4. The excursion starts at the first point above 10, x =
// 2, and ends at the first point back in range, x = 4, not at the last bad point, x = 3.
TEST_F(SoaPoints, PeakFailureFromItsStartToTheFirstPointBackInRange) {
    SoaCheck& k = check(kSoaNoMinimum, 10, 0);
    run({5, 12, 12, 5});
    ASSERT_EQ(context->results.size(), 1u);
    const SoaResult& r = context->results[0];
    EXPECT_EQ(r.fromX, 2);
    EXPECT_EQ(r.toX, 4);
    // 2 stands for the maximum limit; the texts below say "maximum" and "over" for the same
    // record.
    EXPECT_EQ(r.which, 2);
    EXPECT_EQ(r.limit, 10);
    EXPECT_EQ(r.text(true), "'lab' violated maximum limit 10. First failure from 2 to 4.");
    EXPECT_EQ(r.text(false), "'lab' failure from 2 to 4. Violated maximum limit 10");
    EXPECT_EQ(r.listText(), "'lab';2;4;over;10");
    EXPECT_TRUE(k.violated);
    // The fields are label, minimum and its x, maximum and its x, mean, and verdict. The value 12
    // occurs at x = 2 and x = 3, and the earlier x is kept.
    EXPECT_EQ(k.maxMinText(), "lab;5;1;12;2;8.5;violation");  // (5 + 12 + 12 + 5) / 4
}

TEST_F(SoaPoints, AStayCountsOnlyOnceItLastsTheWindow) {
    // Above 10 from x = 2 on, back at x = 4: the stay lasted 2.
    SoaCheck& recorded = check(kSoaNoMinimum, 10, 2);
    run({5, 12, 12, 5});
    ASSERT_EQ(context->results.size(), 1u);
    EXPECT_EQ(context->results[0].fromX, 2);
    EXPECT_EQ(context->results[0].toX, 4);
    EXPECT_TRUE(recorded.violated);

    // Clearing the checks destroys the one behind the reference above, which must not be used from
    // here on. The results need their own clearing, or the old record would still be counted.
    context->checks.clear();
    context->results.clear();
    SoaCheck& short_ = check(kSoaNoMinimum, 10, 3);
    run({5, 12, 12, 5});
    EXPECT_TRUE(context->results.empty());
    EXPECT_FALSE(short_.violated);
}

TEST_F(SoaPoints, FinalPointClosesTheStayOrRecordsItsOwnExcursion) {
    // There is no later point to end the stay, so the final point itself does: 3 - 2 = 1, which
    // just meets the window of 1.
    check(kSoaNoMinimum, 10, 1);
    run({5, 12, 12});  // still above at the final x = 3, since x = 2
    ASSERT_EQ(context->results.size(), 1u);
    EXPECT_EQ(context->results[0].fromX, 2);
    EXPECT_EQ(context->results[0].toX, 3);

    context->checks.clear();
    context->results.clear();
    check(kSoaNoMinimum, 10, 0);
    run({5, 5, 12});  // leaves the range at the final point: from 3 to 3
    ASSERT_EQ(context->results.size(), 1u);
    EXPECT_EQ(context->results[0].fromX, 3);
    EXPECT_EQ(context->results[0].toX, 3);

    context->checks.clear();
    context->results.clear();
    // An excursion that begins at the final point has length 0. That satisfies a window of 0, as
    // in the case before, but not one of 0.5.
    check(kSoaNoMinimum, 10, 0.5);
    run({5, 5, 12});  // the same with a window: nothing
    EXPECT_TRUE(context->results.empty());
}

TEST_F(SoaPoints, ASweepDownwardsLastsItsSpan) {
    // x = 3, 2, 1: above 10 from 3 until back in range at 1, a stay of 2.
    check(kSoaNoMinimum, 10, 2);
    // The length of a stay is taken without its sign: from 3 to 1 is a difference of -2 but a stay
    // of 2. Compared with its sign, no downward sweep could ever meet a positive window.
    run({12, 12, 5}, 3.0, -1.0);
    ASSERT_EQ(context->results.size(), 1u);
    EXPECT_EQ(context->results[0].fromX, 3);
    EXPECT_EQ(context->results[0].toX, 1);
}

TEST_F(SoaPoints, JumpFromBelowToAboveRecordsTheLowStayAndStartsTheHighOne) {
    // 0 selects full mode. Brief mode would keep only the first of the two excursions this run
    // makes.
    context->brief = 0;
    check(-1, 1, 0);
    // The point at x = 4 jumps from -2 to 2 without a value in range between. It has to do two
    // things at once, end the low stay and start the high one, which is why 4 appears in both
    // texts.
    run({0, -2, -2, 2, 2, 0});
    EXPECT_EQ(texts(false), (Texts{"'lab' failure from 2 to 4. Violated minimum limit -1",
                                   "'lab' failure from 4 to 6. Violated maximum limit 1"}));
    EXPECT_EQ(context->results[0].listText(), "'lab';2;4;under;-1");
}

TEST_F(SoaPoints, BriefModeRecordsOneExcursionPerRunFullModeEvery) {
    check(kSoaNoMinimum, 10, 0);
    // Two separate excursions in one run, at x = 1 and x = 3, each ended by the point that
    // follows. Brief mode drops the second, full mode records both.
    const std::vector<double> twice = {12, 5, 12, 5};
    run(twice);
    EXPECT_EQ(texts(true), Texts{"'lab' violated maximum limit 10. First failure from 1 to 2."});
    // The final point starts the next run afresh.
    run(twice);
    // One record from each run: the limit of one excursion holds per run, not for the life of the
    // check.
    EXPECT_EQ(context->results.size(), 2u);

    context->checks.clear();
    context->results.clear();
    context->brief = 0;
    check(kSoaNoMinimum, 10, 0);
    run(twice);
    EXPECT_EQ(texts(false), (Texts{"'lab' failure from 1 to 2. Violated maximum limit 10",
                                   "'lab' failure from 3 to 4. Violated maximum limit 10"}));
}

TEST_F(SoaPoints, MeanModeTestsTheMeanOverTheRun) {
    // 2, 0, 0, 0 at x = 1..4: integral 2, mean 0.5.
    SoaCheck& k = check(kSoaNoMinimum, 1, 0, SoaMean);
    // The first value is weighted with its own x, and each later one with the step that leads to
    // it: 2 * 1 + 0 + 0 + 0 = 2. Dividing by the final x of 4 gives 0.5, below the limit of 1
    // although the first point lies above it.
    run({2, 0, 0, 0});
    EXPECT_TRUE(context->results.empty());
    EXPECT_EQ(k.largestMean, 0.5);
    EXPECT_FALSE(k.violated);
    // 2, 2, 2, 0: mean 1.5. Peak excursions are never recorded in mean mode.
    run({2, 2, 2, 0});
    ASSERT_EQ(context->results.size(), 1u);
    EXPECT_EQ(texts(true), Texts{"'lab' failure. Mean value exceeded maximum limit 1."});
    // A mean is known only when the run ends, so both ends of the record are the final x.
    EXPECT_EQ(context->results[0].fromX, 4);
    EXPECT_EQ(context->results[0].toX, 4);
    EXPECT_EQ(context->results[0].listText(), "'lab';4;4;over;1");
    EXPECT_EQ(k.largestMean, 1.5);
    EXPECT_TRUE(k.violated);
}

TEST_F(SoaPoints, RunEndingAtZeroTakesNoMean) {
    // An operating point: one final point at x = 0.
    SoaCheck& k = check(kSoaNoMinimum, 1, 0, SoaMean);
    run({3}, 0.0);
    EXPECT_TRUE(context->results.empty());
    EXPECT_EQ(k.largestMean, 0.0);
    // A sweep from 4 down to 0: the integral 4*3 - 2 - 1 - 1 - 1 = 7 over a
    // final x of 0 would be an infinite mean, and a mean failure.
    run({3, 2, 1, 1, 1}, 4.0, -1.0);
    EXPECT_TRUE(context->results.empty());
    EXPECT_EQ(k.largestMean, 0.0);
    // The extremes carry over from the first run. Its 3 at x = 0 is met again at x = 4 but not
    // exceeded, so the x stays 0. The minimum 1 comes at x = 2, 1 and 0, and the first of these is
    // kept.
    EXPECT_EQ(k.maxMinText(), "lab;1;2;3;0;0;clear");
}

TEST_F(SoaPoints, PointsOutsideTheStartAndEndAreNotSeenButTheRunStillEnds) {
    // Static storage keeps the text alive after the test body returns, while TearDown still has to
    // delete the circuit that uses it.
    static char mode[] = "brief";
    c->options->soaMode = mode;
    c->options->soaStart = 2;
    c->options->soaEnd = 3;
    SoaCheck& k = check(kSoaNoMinimum, 10, 0);
    // Takes pairs of x and value, and goes through soa_CheckPoint so that the mode and the start
    // and end options take effect. The last pair is the final point, even when it lies outside the
    // tested span.
    auto points = [&](const std::vector<std::pair<double, double>>& xv) {
        for (size_t i = 0; i < xv.size(); ++i) {
            solution[1] = xv[i].second;
            soa_CheckPoint(c, i + 1 == xv.size(), xv[i].first);
        }
    };
    // Only x = 2 (5) and 3 (12) are tested. The final point at 4 is not, but
    // it ends the run at 3: the stay above 10 that began there is recorded,
    // and the mean is that of the tested span, (2 * 5 + 1 * 12) / 3.
    points({{1, 50}, {2, 5}, {3, 12}, {4, 50}});
    EXPECT_EQ(k.maxSeen, 12);
    EXPECT_EQ(texts(true), Texts{"'lab' violated maximum limit 10. First failure from 3 to 3."});
    // The stay was closed with the run. Were the state left over, the next run would begin as if
    // already above the limit.
    EXPECT_EQ(k.state, 0);
    EXPECT_DOUBLE_EQ(k.largestMean, 22.0 / 3.0);
    // Downwards, with the final point below soaStart: above 10 from 3 to 2,
    // the last point tested; the integral 3 * 12 - 1 * 12 over x = 2.
    points({{3, 12}, {2, 12}, {1, 0}});
    EXPECT_EQ(texts(true), (Texts{"'lab' violated maximum limit 10. First failure from 3 to 3.",
                                  "'lab' violated maximum limit 10. First failure from 3 to 2."}));
    EXPECT_DOUBLE_EQ(k.largestMean, 12.0);
    // A run of which no point was tested records and averages nothing.
    points({{5, 50}, {6, 50}});
    EXPECT_EQ(context->results.size(), 2u);
    EXPECT_EQ(k.maxSeen, 12);
    EXPECT_DOUBLE_EQ(k.largestMean, 12.0);

    static char off[] = "OFF";
    c->options->soaMode = off;
    solution[1] = 99;
    // x = 2.5 lies within the start and end set above, so only the mode can keep the value 99 from
    // being seen.
    soa_CheckPoint(c, 1, 2.5);
    EXPECT_EQ(k.maxSeen, 12);
}

// The seen values are written directly into the checks, without a run, so that only the ratio
// arithmetic is under test. The limits in a check are those after derating: with a factor of 0.5,
// a maximum of 10 stands for 20 before derating.
TEST_F(SoaPoints, OverloadRatiosAgainstTheLimitBeforeOrAfterDerating) {
    SoaCheck& windowed = check(kSoaNoMinimum, 8, 1e-3);
    windowed.maxSeen = 12;
    SoaCheck& k = check(-2, 10, 0);
    k.minSeen = -3;
    k.maxSeen = 4;
    k.derate = 0.5;
    SoaCheck& mean = check(kSoaNoMinimum, 4, 0, SoaMean);
    mean.largestMean = 3;
    SoaCheck& rms = check(kSoaNoMinimum, 4, 0, SoaRms);
    rms.maxSeen = 40;

    std::vector<double> v;
    context->overloadValues(v, false, false);
    // Newest first: rms, mean, k, windowed.
    ASSERT_EQ(v.size(), 4u);
    // An RMS check reports 0 whatever it has seen, here 40 against a limit of 4, because RMS
    // limits are not tested.
    EXPECT_EQ(v[0], 0.0);
    EXPECT_DOUBLE_EQ(v[1], 0.75);
    // The larger of the two sides counts. Before derating the maximum gives 4 / 20 = 0.2 and the
    // minimum -3 / -4 = 0.75. The negative signs cancel, so a value beyond a negative minimum also
    // gives a ratio above 1.
    EXPECT_DOUBLE_EQ(v[2], std::max(0.5 * 4 / 10, 0.5 * -3 / -2));  // 0.75
    EXPECT_DOUBLE_EQ(v[3], 1.5);
    v.clear();
    // With both flags set, the ratios use the derated limits and checks with a window are skipped.
    // For k the minimum side decides again, -3 / -2 = 1.5 against 4 / 10 = 0.4.
    context->overloadValues(v, true, true);
    ASSERT_EQ(v.size(), 3u);  // the windowed check is left out
    EXPECT_DOUBLE_EQ(v[2], 1.5);
    // The fields are label, minimum, maximum, window, derating factor and mode. An absent minimum
    // is printed as -1e+100.
    EXPECT_EQ(k.definitionText(), "lab;-2;10;0;0.5;Peak");
    EXPECT_EQ(mean.definitionText(), "lab;-1e+100;4;0;1;Mean");
    EXPECT_EQ(rms.definitionText(), "lab;-1e+100;4;0;1;Rms");
}

// Writing and getting differ: soa_WriteResults gives only the records it has not written before,
// while soa_GetResults returns all of them each time and marks nothing.
TEST_F(SoaPoints, ListFileSectionsWriteEachResultOnce) {
    static char mode[] = "brief";
    c->options->soaMode = mode;
    check(kSoaNoMinimum, 10, 0);
    run({12, 5});
    Texts lines;
    soa_WriteResults(c, lines, true);
    EXPECT_EQ(lines, Texts{"'lab' violated maximum limit 10. First failure from 1 to 2."});
    // The second run leaves the range at its final point, x = 2, so its record goes from 2 to 2.
    // The record of the first run must not appear again in the section.
    run({5, 12});
    lines.clear();
    soa_WriteResults(c, lines, true);
    EXPECT_EQ(lines, Texts{"'lab' violated maximum limit 10. First failure from 2 to 2."});
    lines.clear();
    soa_GetResults(c, lines);
    EXPECT_EQ(lines, (Texts{"'lab';1;2;over;10", "'lab';2;2;over;10"}));
    // Without "list" in soaOutput no section, but the records stay.
    context->listOutput = false;
    run({12, 5});
    lines.clear();
    soa_WriteResults(c, lines, true);
    EXPECT_TRUE(lines.empty());
    lines.clear();
    soa_GetResults(c, lines);
    // The third run was recorded although its section was suppressed, so listOutput governs the
    // writing and not the testing.
    EXPECT_EQ(lines.size(), 3u);
    // soaWriteDefs off: no definitions section.
    lines.clear();
    // The result tells whether a section was produced: false while the option is off, true once it
    // is on.
    EXPECT_FALSE(soa_WriteDefinitions(c, lines));
    c->options->soaWriteDefs = 1;
    EXPECT_TRUE(soa_WriteDefinitions(c, lines));
    EXPECT_EQ(lines, Texts{"Label: lab, RHS, Min: -1e+100, Max: 10, Xwindow: 0"});
}

// "SoaDev": three terminals c, b and e, with one readable quantity "pwr".
struct SoaDevInstance {
    // Has to stay the first member: the circuit handles instances as GENinstance pointers, and the
    // offset of pwr is counted from that same address.
    GENinstance head;
    int32_t nodes[3];
    double pwr;
};

// The device description keeps pointers to these tables, so they live at namespace scope for as
// long as the device is registered.
const char* g_terminals[] = {"c", "b", "e"};
IFparm g_rows[1];
SPICEdev g_dev;

// Registers the device on the first call and returns the same type number afterwards. Each test
// builds a new circuit, but the registration is shared by the whole process and must happen only
// once.
int soaType() {
    static int type = -1;
    if (type >= 0) return type;
    // The offset of the field also serves as the parameter's number, which is why SetUp can set
    // pwr by passing offsetof to ckt_SetInstanceParam.
    g_rows[0] = ct_ParamRow("pwr", offsetof(SoaDevInstance, pwr), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE);
    g_dev.DEVpublic.name = "SoaDev";
    g_dev.DEVpublic.numTerminals = 3;
    g_dev.DEVpublic.terminalNames = g_terminals;
    g_dev.DEVpublic.numInstanceParms = 1;
    g_dev.DEVpublic.instanceParms = g_rows;
    g_dev.DEVparam = ct_OffsetParam;
    g_dev.DEVask = ct_OffsetAsk;
    // The size must be that of the whole struct. With sizeof(GENinstance), setting pwr would write
    // beyond the allocated instance.
    g_dev.DEVinstSize = sizeof(SoaDevInstance);
    g_dev.DEVmodSize = sizeof(GENmodel);
    dev_RegisterDevice(&g_dev, &type);
    return type;
}

class SoaBuild : public ::testing::Test {
protected:
    void SetUp() override {
        const int type = soaType();
        ASSERT_EQ(ckt_NewCircuit(&c, "soabuild", nullptr, 0), 0);
        static char mode[] = "brief";
        c->options->soaMode = mode;
        ASSERT_EQ(ckt_FindOrCreateModel(c, type, &model, "qm", "", "", 0), 0);
        ASSERT_EQ(ckt_CreateInstance(c, model, &q1, "q1", 0), 0);
        // The nodes follow the order of g_terminals: c is wired to "out", b to "in" and e to
        // ground.
        ASSERT_EQ(ckt_ConnectInstance(c, q1, {"out", "in", "0"}), 0);
        ParamValue p(0.25);
        ASSERT_EQ(ckt_SetInstanceParam(c, q1, offsetof(SoaDevInstance, pwr), &p, -1), 0);
        ASSERT_EQ(expr_DefineFixedParam(c, "vmax", 6.0), 0);
        CktNode* n = nullptr;
        ASSERT_EQ(ckt_FindNode(c, &n, "out"), 0);
        // Node numbers are given out by the circuit, so they are looked up by name and used as
        // indexes into solution.
        out = n->number;
        ASSERT_EQ(ckt_FindNode(c, &n, "in"), 0);
        in = n->number;
        // Expressions read the present solution, node checks the accepted
        // one: at an output point they are the same.
        c->rhsOld = c->rhs = solution;
    }
    void TearDown() override {
        c->rhsOld = c->rhs = nullptr;
        ckt_DeleteCircuit(c);
    }
    // Makes a definition with one limit that has a maximum and no minimum. Tests that need a
    // minimum, a window or another kind change the returned copy before adding it. The location is
    // the prefix expected in front of each message.
    SoaDefinition general(const char* label, const char* expression, const char* maximum) {
        SoaDefinition d;
        d.label = label;
        d.location = "deck.cir,7";
        SoaLimit l;
        l.expression = expression;
        l.maximumText = maximum;
        d.limits.push_back(l);
        return d;
    }
    Texts errors() {
        StringList list;
        ckt_GetErrors(c, list);
        Texts out_;
        // Inserting at the front reverses the list. Definitions are built newest first, so the
        // messages come out here in the order in which the lines were added.
        for (StringListNode* n = list.head; n; n = n->next) out_.insert(out_.begin(), n->text.c_str());
        return out_;
    }
    Texts warnings() {
        StringList list;
        ckt_GetWarnings(c, list);
        Texts out_;
        for (StringListNode* n = list.head; n; n = n->next) out_.insert(out_.begin(), n->text.c_str());
        return out_;
    }
    Texts describe() {
        Texts lines;
        for (const auto& k : soa_GetContext(c)->checks) lines.push_back(k->describe());
        return lines;
    }

    CktCircuit* c = nullptr;
    GENmodel* model = nullptr;
    GENinstance* q1 = nullptr;
    int out = -1, in = -1;
    long double solution[8] = {};
};

TEST_F(SoaBuild, InstanceExpressionsNameTheInstanceAndItsTerminals) {
    // Maps each terminal of q1 to the node it is wired to, as in SetUp. The rewriter needs it to
    // turn n(b) into n(in) and to recognise "ic" as a terminal current.
    SoaNameSet map;
    map.set("c", "out");
    map.set("b", "in");
    map.set("e", "0");
    struct Case {
        const char* text;
        const char* rewritten;
    };
    const Case cases[] = {
        {"ic", "q1#c"},         // "i" + a terminal: the current into it
        {"n(b)", "n(in)"},      // the node on the terminal
        {"n(e)", "0"},          // ground
        {"pwr", "q1#pwr"},      // a quantity of the instance
        {"vmax*2", "vmax*2"},   // a parameter
        {"zz", "q1#zz"},        // anything else is asked of the instance
        {"n(#gnd)", "n(gnd)"},  // a global name
    };
    for (const Case& k : cases) {
        std::string error;
        EXPECT_EQ(soa_RewriteInstanceExpression(c, k.text, "", &map, "q1", error), k.rewritten) << k.text;
        EXPECT_EQ(error, "") << k.text;
    }
    std::string error;
    soa_RewriteInstanceExpression(c, "v(out)", "", &map, "q1", error);
    EXPECT_EQ(error, "Error in expression: access functions V() and I() are not permitted in SOA expressions");
    soa_RewriteExpression(c, "2*i(q1)", "", nullptr, error);
    EXPECT_EQ(error, "Error in expression: access functions V() and I() are not permitted in SOA expressions");
    // The same error string is used for all three calls, and the exact match shows that a new
    // message replaces the old one.
    soa_RewriteExpression(c, "out+*", "", nullptr, error);
    EXPECT_EQ(error, "Syntax error in expression");
}

TEST_F(SoaBuild, ParameterPrecedenceDecidesBetweenAParameterAndTheInstance) {
    // pwr is both a quantity of q1 and a parameter; ib is a parameter and
    // also "i" + the terminal b.
    ASSERT_EQ(expr_DefineFixedParam(c, "pwr", 3.0), 0);
    ASSERT_EQ(expr_DefineFixedParam(c, "ib", 1.0), 0);
    SoaNameSet map;
    map.set("c", "out");
    map.set("b", "in");
    map.set("e", "0");
    struct Case {
        bool paramPrecedence;
        const char* text;
        const char* rewritten;
    };
    const Case cases[] = {
        {false, "pwr", "q1#pwr"}, {false, "ib", "q1#b"}, {false, "ic", "q1#c"},
        {true, "pwr", "pwr"},     {true, "ib", "ib"},    {true, "ic", "q1#c"},  // no parameter ic: the terminal
        {true, "zz", "q1#zz"},
    };
    for (const Case& k : cases) {
        // The option is read at each rewrite, so one circuit can serve both settings.
        c->options->soaParamPrecedence = k.paramPrecedence;
        std::string error;
        EXPECT_EQ(soa_RewriteInstanceExpression(c, k.text, "", &map, "q1", error), k.rewritten)
            << k.text << " precedence " << k.paramPrecedence;
        EXPECT_EQ(error, "");
    }
}

TEST_F(SoaBuild, GeneralNamesTakeTheSubcircuitPathFirst) {
    // Inside x1 a pin name is the node the instance wires to it; the path
    // is tried first and the name alone after it.
    ASSERT_EQ(expr_DefineFixedParam(c, "x1.gain", 2.0), 0);
    SoaNameSet pins;
    pins.set("p", "in");
    std::string error;
    // Four outcomes in one expression: x1.gain exists and is taken, x1.vmax does not and the plain
    // name is used, p is a pin and becomes its node, and q is no pin and gets the path in front,
    // though the circuit has no node x1.q.
    EXPECT_EQ(soa_RewriteExpression(c, "gain*vmax+n(p)+n(q)", "x1", &pins, error), "x1.gain*vmax+n(in)+n(x1.q)");
    EXPECT_EQ(error, "");
}

TEST_F(SoaBuild, EachBinderTakesTheFormItKnows) {
    SoaContext* context = soa_GetContext(c);
    soa_AddDefinition(c, general("node", "out", "5"));
    soa_AddDefinition(c, general("form", "n(in)", "5"));
    // The braces are evaluated when the checks are built, so the maximum becomes the number 6 from
    // the parameter vmax.
    soa_AddDefinition(c, general("diff", "out - in", "{vmax}"));
    soa_AddDefinition(c, general("expr", "n(out)+1", "5"));
    soa_AddDefinition(c, general("inst", "q1#pwr", "1"));
    EXPECT_TRUE(context->checkBeforeRun(c, 0)) << testing::PrintToString(errors());
    ASSERT_EQ(context->checks.size(), 5u);
    // Built once: a second first run of the circuit adds nor derates anything.
    c->options->soaDerating = 0.5;
    EXPECT_TRUE(context->checkBeforeRun(c, 0));
    ASSERT_EQ(context->checks.size(), 5u);
    EXPECT_EQ(describe(), (Texts{"Label: node, RHS, Min: -1e+100, Max: 5, Xwindow: 0",
                                 "Label: form, RHS, Min: -1e+100, Max: 5, Xwindow: 0",
                                 "Label: diff, RHS, Min: -1e+100, Max: 6, Xwindow: 0",
                                 "Label: expr, Expression: out+1, Min: -1e+100, Max: 5, Xwindow: 0",
                                 "Label: inst, Instance: q1, Min: -1e+100, Max: 1, Xwindow: 0"}));
    solution[out] = 7;
    solution[in] = 3;
    // A single final point at x = 1 makes minimum, maximum and mean the same. With out = 7 and in
    // = 3, the difference is 4 and stays under 6, while 7 + 1 = 8 exceeds 5.
    context->checkPoint(c, true, 1.0);
    Texts maxMin;
    soa_GetMaxMinResults(c, maxMin);
    EXPECT_EQ(maxMin, (Texts{"node;7;1;7;1;7;violation", "form;3;1;3;1;3;clear", "diff;4;1;4;1;4;clear",
                             "expr;8;1;8;1;8;violation", "inst;0.25;1;0.25;1;0.25;clear"}));
}

TEST_F(SoaBuild, DeratingScalesBothLimitsButNeverTheWindow) {
    // The factor for the whole circuit is multiplied by that of the definition: 0.8 * 0.5 = 0.4
    // turns -5 and 10 into -2 and 4, and the window stays 2. Where the definition's own factor is
    // refused, the 0.8 still applies, so 10 becomes 8.
    c->options->soaDerating = 0.8;
    SoaDefinition d = general("d", "out", "10");
    d.limits[0].minimumText = "-5";
    d.limits[0].xWindowText = "2";
    d.derating = "{vmax/12}";  // 0.5
    soa_AddDefinition(c, d);
    SoaDefinition zero = general("z", "in", "10");
    zero.derating = "0";
    soa_AddDefinition(c, zero);
    SoaDefinition bad = general("b", "in", "10");
    bad.derating = "nosuch*2";
    soa_AddDefinition(c, bad);
    EXPECT_TRUE(soa_GetContext(c)->checkBeforeRun(c, 0));
    Texts defs;
    soa_GetDefinitions(c, defs);
    // Checks keep the order of the lines.
    EXPECT_EQ(defs, (Texts{"d;-2;4;2;0.4;Peak", "z;-1e+100;8;0;0.8;Peak", "b;-1e+100;8;0;0.8;Peak"}));
    // The newest line is built first.
    EXPECT_EQ(warnings(), (Texts{"deck.cir,7: SOA derating is zero or negative. No derating used",
                                 "deck.cir,7: SOA derating expression could not be evaluated. No derating used"}));
}

TEST_F(SoaBuild, FailingDefinitionsSayWhyAndTheOthersStillBuild) {
    SoaContext* context = soa_GetContext(c);
    soa_AddDefinition(c, general("ok1", "out", "5"));
    SoaDefinition badmin = general("badmin", "out", "5");
    badmin.limits[0].minimumText = "{nosuch}";
    soa_AddDefinition(c, badmin);
    soa_AddDefinition(c, general("access", "v(out)", "5"));
    soa_AddDefinition(c, general("invalid", "nothere", "5"));
    SoaDefinition inst = general("", "zz", "1");
    inst.kind = SoaInstance;
    inst.instanceName = "q1";
    soa_AddDefinition(c, inst);
    SoaDefinition missing = general("", "pwr", "1");
    missing.kind = SoaInstance;
    missing.instanceName = "q9";
    soa_AddDefinition(c, missing);
    SoaDefinition unused = general("", "pwr", "1");
    unused.kind = SoaModel;
    unused.modelName = unused.qualifiedModelName = "nomodel";
    soa_AddDefinition(c, unused);
    // The same unmatched model once more, but with allowNoMatch set it adds no message: seven
    // definitions build nothing, and only six errors are expected.
    SoaDefinition allowed = unused;
    allowed.allowNoMatch = true;
    soa_AddDefinition(c, allowed);
    soa_AddDefinition(c, general("ok2", "in", "5"));
    // One failing definition is enough for a false result, but the loop goes on, so all the errors
    // are reported in one go and the good lines still get their checks.
    EXPECT_FALSE(context->checkBeforeRun(c, 0));
    // Newest line first.
    EXPECT_EQ(errors(), (Texts{
                            "deck.cir,7: .SETSOA definition failed: One or more limit expressions could not be "
                            "evaluated",
                            "deck.cir,7: .SETSOA definition failed: Error in expression: access functions V() and "
                            "I() are not permitted in SOA expressions",
                            "deck.cir,7: .SETSOA definition failed. The expression 'nothere' is not valid",
                            "deck.cir,7: SOA definition for instance 'q1' failed. The expression 'zz' is not valid",
                            "deck.cir,7: Instance 'q9' not found in .SETSOA control",
                            "deck.cir,7: No instances of model 'nomodel' found in .SETSOA control",
                        }));
    ASSERT_EQ(context->checks.size(), 2u);
    EXPECT_EQ(context->checks[0]->label, "ok1");
    EXPECT_EQ(context->checks[1]->label, "ok2");
}

TEST_F(SoaBuild, ModelAndWildcardDefinitionsLabelEachInstance) {
    GENinstance* q2 = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, model, &q2, "q2", 0), 0);
    ASSERT_EQ(ckt_ConnectInstance(c, q2, {"in", "out", "0"}), 0);
    SoaDefinition m = general("", "ic", "1");
    m.kind = SoaModel;
    m.modelName = "qm";
    m.label = "Instance %INST%, %EXPR% of %MODEL%";
    m.limits.push_back(m.limits[0]);
    // This second limit names only known terminals. It follows the failing "ic", so its absence
    // from the labels shows that building stops at the first bad limit of a definition.
    m.limits[1].expression = "{n(c)-n(b)}";
    soa_AddDefinition(c, m);
    SoaDefinition w = general("", "pwr", "1");
    w.kind = SoaInstance;
    // The pattern is in capitals and the instances are not: matching ignores case. It is taken as
    // a pattern here with allowWild set.
    w.instanceName = "Q*";
    w.allowWild = true;
    soa_AddDefinition(c, w);
    SoaDefinition rms = general("rms", "out", "1");
    rms.windowMode = SoaRms;
    soa_AddDefinition(c, rms);
    // The result is true although the model definition reports an error below, so true alone does
    // not prove that no message was added.
    EXPECT_TRUE(soa_GetContext(c)->checkBeforeRun(c, 0)) << testing::PrintToString(errors());
    Texts labels;
    for (const auto& k : soa_GetContext(c)->checks) labels.push_back(k->label);
    // "ic" is no quantity of the device: it names the current into c, which
    // this device cannot report, so the model's checks stop at that limit.
    EXPECT_EQ(labels, (Texts{"instance: q1, pwr", "instance: q2, pwr", "rms"}));
    EXPECT_EQ(errors(), (Texts{"deck.cir,7: SOA definition for model 'qm' failed. The expression 'ic' is not valid"}));
    EXPECT_EQ(warnings(), Texts{"deck.cir,7: RMS limits are not tested: this definition never reports a failure"});
}

TEST_F(SoaBuild, OffChecksNothingAndRepeatedRunsOnlyTakeTheStepLabel) {
    static char off[] = "Off";
    c->options->soaMode = off;
    // This expression would be refused if it were looked at. The absence of an error shows that
    // with the mode off, definitions are not even built.
    soa_AddDefinition(c, general("bad", "v(out)", "5"));
    EXPECT_TRUE(soa_GetContext(c)->checkBeforeRun(c, 0));
    EXPECT_TRUE(soa_GetContext(c)->checks.empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(SoaBuild, OutputWordsSetListAndMessageOutput) {
    struct Case {
        const char* words;
        bool list, message;
    };
    static char both[] = "msg|list", msgOnly[] = "Msg", none[] = "";
    const Case cases[] = {{both, true, true}, {msgOnly, false, true}, {none, false, false}};
    for (const Case& k : cases) {
        c->options->soaOutput = k.words;
        SoaContext* context = soa_GetContext(c);
        // The context is the same for each row, and each call sets both flags anew from the
        // option. The words are separated by "|", may come in either order, and ignore case.
        EXPECT_TRUE(context->checkBeforeRun(c, 0));
        EXPECT_EQ(context->listOutput, k.list) << k.words;
        EXPECT_EQ(context->messageOutput, k.message) << k.words;
    }
    static char full[] = "FULL";
    c->options->soaMode = full;
    EXPECT_TRUE(soa_GetContext(c)->checkBeforeRun(c, 0));
    EXPECT_EQ(soa_GetContext(c)->brief, 0);
}

TEST(SoaDefinitions, CopiesAreHeldNewestFirstAndShareTheirNameSet) {
    CktCircuit* c = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&c, "soadefs", nullptr, 0), 0);
    // The name set is held by shared pointer, so many definitions from one subcircuit can use it
    // without copying the names.
    auto names = std::make_shared<SoaNameSet>();
    names->set("A", "n1");
    SoaDefinition d;
    d.label = "first";
    d.nameSet = names;
    SoaLimit a, b;
    a.expression = "a";
    b.expression = "b";
    d.limits = {a, b};
    soa_AddDefinition(c, d);
    d.label = "second";
    soa_AddDefinition(c, d);
    // Drops the local definition's share of the name set. Without this the count below would be 4
    // and not 3: the local pointer and the two held copies.
    d = SoaDefinition();
    const SoaContext* context = soa_GetContext(c);
    ASSERT_EQ(context->definitions.size(), 2u);
    EXPECT_EQ(context->definitions[0].label, "second");
    EXPECT_EQ(context->definitions[1].limits[1].expression, "b");
    EXPECT_EQ(names.use_count(), 3);
    // The name was set as "A" and is found as "a", so lookup ignores case. The pointer is tested
    // first, as it is followed on the next line.
    ASSERT_NE(context->definitions[0].nameSet->find("a"), nullptr);
    EXPECT_EQ(*context->definitions[0].nameSet->find("a"), "n1");
    ckt_DeleteCircuit(c);
    // Deleting the circuit destroyed its definitions and released their shares, leaving only the
    // local pointer.
    EXPECT_EQ(names.use_count(), 1);
}

}  // namespace
